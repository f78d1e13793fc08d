#include "relay_fixture.h"
#include "support/store_fixture.h"

#include "core/feed_codec.h"
#include "core/relay_client.h"

#include <QSignalSpy>
#include <QWebSocket>
#include <gtest/gtest.h>

using namespace relaytest;

namespace {

class RelayHttp : public ::testing::Test {
protected:
    void SetUp() override
    {
        StoreFixture(store).serverBooks.clear();
        StoreFixture(store).bookNames.clear();
        relay = std::make_unique<Relay>(store, &radar);
        relay->activator = &activator;
        relay->themeKey = [] { return QStringLiteral("ocean"); };
        QObject::connect(&store, &Store::jumpRequested, [this](const QString& m, const QString& mk, const QString& b) {
            jumps << (m + '|' + mk + '|' + b);
        });
        relay->start();
        ASSERT_GT(relay->port(), 0);
        port = quint16(relay->port());
    }
    void TearDown() override
    {
        relay.reset();
        Clock::reset();
        StoreFixture(store).serverBooks.clear();
        StoreFixture(store).bookNames.clear();
    }
    Answer get(const QByteArray& target)
    {
        Http h;
        h.target = target;
        h.key = relay->token();
        return sendRaw(port, build(h, port));
    }
    Answer post(const QByteArray& target, const QByteArray& body)
    {
        Http h;
        h.method = "POST";
        h.target = target;
        h.body = body;
        h.key = relay->token();
        return sendRaw(port, build(h, port));
    }

    Store store;
    FakeRadar radar;
    RecordingActivator activator;
    std::unique_ptr<Relay> relay;
    quint16 port = 0;
    QStringList jumps;
};

// ---------------------------------------------------------------- the front door

struct GateCase {
    const char* name;
    QByteArray head;
    int status;
    bool upgrade;
};

class GateTable : public ::testing::TestWithParam<GateCase> {};

TEST_P(GateTable, Judges)
{
    const GateCase& c = GetParam();
    const auto v = RelayGate::judge(c.head, 4000, "0123456789abcdef0123456789abcdef", RelayGate::Limits{});
    EXPECT_EQ(v.status, c.status);
    if (c.status == 0)
        EXPECT_EQ(v.upgrade, c.upgrade);
}

#define KEY "0123456789abcdef0123456789abcdef"
INSTANTIATE_TEST_SUITE_P(
    Heads, GateTable,
    ::testing::Values(
        GateCase{"Good", "GET /ping HTTP/1.1\r\nHost: 127.0.0.1:4000\r\nAuthorization: Bearer " KEY, 0, false},
        GateCase{"LocalhostName", "GET /ping HTTP/1.1\r\nHost: LocalHost:4000\r\nAuthorization: Bearer " KEY, 0, false},
        GateCase{"NoKey", "GET /ping HTTP/1.1\r\nHost: 127.0.0.1:4000", 403, false},
        GateCase{"WrongKey",
                 "GET /ping HTTP/1.1\r\nHost: 127.0.0.1:4000\r\nAuthorization: Bearer 0123456789abcdef0123456789abcdee",
                 403, false},
        GateCase{"ShortKey", "GET /ping HTTP/1.1\r\nHost: 127.0.0.1:4000\r\nAuthorization: Bearer 0123", 403, false},
        GateCase{"KeyInQueryIsNotEnoughForHttp", "GET /ping?token=" KEY " HTTP/1.1\r\nHost: 127.0.0.1:4000", 403,
                 false},
        GateCase{"OtherPort", "GET / HTTP/1.1\r\nHost: 127.0.0.1:4001\r\nAuthorization: Bearer " KEY, 403, false},
        GateCase{"RebindingHost", "GET / HTTP/1.1\r\nHost: evil.example:4000\r\nAuthorization: Bearer " KEY, 403,
                 false},
        GateCase{"NoHost", "GET / HTTP/1.1\r\nAuthorization: Bearer " KEY, 403, false},
        GateCase{"TwoHosts",
                 "GET / HTTP/1.1\r\nHost: 127.0.0.1:4000\r\nHost: 127.0.0.1:4000\r\nAuthorization: Bearer " KEY, 403,
                 false},
        GateCase{
            "Origin",
            "GET / HTTP/1.1\r\nHost: 127.0.0.1:4000\r\nOrigin: http://127.0.0.1:4000\r\nAuthorization: Bearer " KEY,
            403, false},
        GateCase{"FetchMetadata",
                 "GET / HTTP/1.1\r\nHost: 127.0.0.1:4000\r\nSec-Fetch-Site: cross-site\r\nAuthorization: Bearer " KEY,
                 403, false},
        GateCase{"Upgrade",
                 "GET /ws?token=" KEY
                 "&tool=mis HTTP/1.1\r\nHost: 127.0.0.1:4000\r\nUpgrade: websocket\r\nConnection: Upgrade",
                 0, true},
        GateCase{
            "UpgradeWithoutToken",
            "GET /ws?tool=mis HTTP/1.1\r\nHost: 127.0.0.1:4000\r\nUpgrade: websocket\r\nAuthorization: Bearer " KEY,
            403, false},
        GateCase{"UpgradeWithOrigin",
                 "GET /ws?token=" KEY " HTTP/1.1\r\nHost: 127.0.0.1:4000\r\nUpgrade: websocket\r\nOrigin: null", 403,
                 false},
        GateCase{"UpgradeWithBody",
                 "GET /ws?token=" KEY " HTTP/1.1\r\nHost: 127.0.0.1:4000\r\nUpgrade: websocket\r\nContent-Length: 3",
                 400, false},
        GateCase{"BodyTooLarge",
                 "POST /cfgset HTTP/1.1\r\nHost: 127.0.0.1:4000\r\nAuthorization: Bearer " KEY
                 "\r\nContent-Length: 8388609",
                 413, false},
        GateCase{"BodyAtCap",
                 "POST /cfgset HTTP/1.1\r\nHost: 127.0.0.1:4000\r\nAuthorization: Bearer " KEY
                 "\r\nContent-Length: 8388608",
                 0, false},
        GateCase{"Chunked",
                 "POST /cfgset HTTP/1.1\r\nHost: 127.0.0.1:4000\r\nAuthorization: Bearer " KEY
                 "\r\nTransfer-Encoding: chunked",
                 411, false},
        GateCase{"BadLength",
                 "POST /cfgset HTTP/1.1\r\nHost: 127.0.0.1:4000\r\nAuthorization: Bearer " KEY "\r\nContent-Length: -1",
                 400, false},
        GateCase{"BadRequestLine", "GARBAGE\r\nHost: 127.0.0.1:4000", 400, false}),
    [](const ::testing::TestParamInfo<GateCase>& info) { return std::string(info.param.name); });
#undef KEY

TEST(RelayKey, IsRandom128BitsPerRun)
{
    Store store;
    Relay a(store, nullptr), b(store, nullptr);
    EXPECT_EQ(a.token().size(), 32);
    EXPECT_NE(a.token(), b.token());
    EXPECT_EQ(QByteArray::fromHex(a.token()).size(), 16);
    // The child reads the key where the relay puts it.
    EXPECT_EQ(RelayClient::keyFrom(a.childEnvironment()), a.token());
}

// Every path, refused without the key, with a wrong Host or with an Origin, and nothing happens.
TEST_F(RelayHttp, EveryPathRefusesStrangersBeforeAnySideEffect)
{
    const QList<QByteArray> paths = {
        "/ping?tool=mis&pid=5", "/jump?m=x",   "/front",         "/cfg?tool=dash",  "/cfgall",    "/cfgset?tool=dash",
        "/dash/state",          "/dash/clear", "/radar/notify",  "/settings/state", "/sim/state", "/sim/plans",
        "/sim/check",           "/sim/clear",  "/sim/clearvoid", "/ai/state",       "/ai/cmd",    "/nothing"};
    FakeSim sim;
    relay->setSim(&sim);
    for (const QByteArray& p : paths) {
        for (int variant = 0; variant < 4; ++variant) {
            Http h;
            h.method = "POST";
            h.target = p;
            h.body = R"({"on":true})";
            h.key = relay->token();
            if (variant == 0)
                h.key.reset();
            if (variant == 1)
                h.key = "deadbeefdeadbeefdeadbeefdeadbeef";
            if (variant == 2)
                h.host = "attacker.example:" + QByteArray::number(port);
            if (variant == 3)
                h.extra << "Origin: https://attacker.example";
            const Answer a = sendRaw(port, build(h, port));
            EXPECT_EQ(a.status, 403) << p.constData() << " variant " << variant;
            EXPECT_TRUE(a.body.isEmpty());
            EXPECT_EQ(a.headers.count("access-control-allow-origin"), 0u);
        }
    }
    EXPECT_TRUE(jumps.isEmpty());
    EXPECT_TRUE(relay->seenAt.empty());
    EXPECT_TRUE(relay->pids.empty());
    EXPECT_TRUE(radar.calls.empty());
    EXPECT_TRUE(sim.cleared.isEmpty());
    EXPECT_TRUE(sim.planLists.empty());
    EXPECT_TRUE(activator.titles.isEmpty());
}

TEST_F(RelayHttp, OversizedInputIsRefused)
{
    Http big;
    big.method = "PUT";
    big.target = "/cfgset?tool=dash";
    big.key = relay->token();
    big.extra << "Content-Length: 9000000";
    QByteArray head = build(big, port);
    EXPECT_EQ(sendRaw(port, head).status, 413);

    Http longHead;
    longHead.target = "/ping";
    longHead.key = relay->token();
    longHead.extra << ("X-Filler: " + QByteArray(20000, 'a'));
    EXPECT_EQ(sendRaw(port, build(longHead, port)).status, 431);
    EXPECT_TRUE(radar.calls.empty());
}

TEST_F(RelayHttp, ASecondRequestOnOneConnectionIsNotServed)
{
    Http h;
    h.target = "/jump?m=a";
    h.key = relay->token();
    const QByteArray one = build(h, port);
    const Answer a = sendRaw(port, one + one);
    EXPECT_EQ(a.status, 400);
    EXPECT_TRUE(jumps.isEmpty());
}

TEST_F(RelayHttp, AnswersArePlainTextAndClose)
{
    Answer a = get("/nothing/here");
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, "ok");
    EXPECT_EQ(a.headers["content-type"], "text/plain; charset=utf-8");
    EXPECT_TRUE(a.closed);
    EXPECT_EQ(a.headers.count("access-control-allow-origin"), 0u);
}

// ---------------------------------------------------------------- paths

TEST_F(RelayHttp, PingRecordsTheWindowAndAnswersThemeOrQuit)
{
    Clock::setFixed(1'000'000);
    store.setLowPower(true);
    Answer a = get("/ping?tool=mis&pid=4321");
    EXPECT_EQ(a.body, "ocean");
    EXPECT_EQ(a.headers["x-yunfan-lowpower"], "1");
    EXPECT_EQ(relay->seenAt.at("mis"), 1'000'000);
    EXPECT_EQ(relay->pids.at("mis"), 4321);

    store.setLowPower(false);
    a = get("/ping?tool=eu&pid=abc");
    EXPECT_EQ(a.headers["x-yunfan-lowpower"], "0");
    EXPECT_EQ(relay->seenAt.count("eu"), 1u);
    EXPECT_EQ(relay->pids.count("eu"), 0u);

    relay->closeTools();
    a = get("/ping?tool=mis&pid=99");
    EXPECT_EQ(a.body, "quit");
    EXPECT_EQ(relay->pids.at("mis"), 99);
    EXPECT_EQ(relay->seenAt.count("mis"), 0u);
    EXPECT_FALSE(relay->isOpen("mis"));

    Clock::advance(12'000); // the quit window has passed
    EXPECT_EQ(get("/ping?tool=mis").body, "ocean");
    relay->closeTools();
    relay->allowTools();
    EXPECT_EQ(get("/ping").body, "ocean");
    EXPECT_EQ(relay->seenAt.count(""), 1u);
}

TEST_F(RelayHttp, JumpAndFront)
{
    EXPECT_EQ(get("/jump?m=03-07%20%E5%8C%97%E5%9F%8E%20v%20B&b=pin").body, "ok");
    EXPECT_EQ(get("/jump?m=x&mk=ou&b=").body, "ok");
    EXPECT_EQ(jumps, (QStringList{"03-07 北城 v B|ah|pin", "x|ou|"}));

    activator.hold = true;
    Http h;
    h.target = "/front";
    h.key = relay->token();
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(s.waitForConnected());
    s.write(build(h, port));
    ASSERT_TRUE(testsupport::waitFor([&] { return !activator.held.empty(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(s.bytesAvailable(), 0); // no answer before the activation has finished
    activator.held[0]();
    ASSERT_TRUE(
        testsupport::waitFor([&] { return s.bytesAvailable() > 0 || s.state() != QAbstractSocket::ConnectedState; }));
    EXPECT_EQ(parseAnswer(s.readAll()).body, "ok");
    EXPECT_EQ(activator.titles, QStringList{QStringLiteral("云帆观澜")});
}

// Texts that a child window puts in a relay query arrive whole, and a raw "+" reads as a blank.
TEST_F(RelayHttp, QueryTextsOfTheClientArriveWhole)
{
    RelayClient client(port, relay->token());
    const QString texts[] = {"+", "&", "#", "%", "=", "%41", "03-07 北城 v 南港", " +&#%= 中 "};
    QStringList expected;
    for (const QString& t : texts) {
        std::optional<RelayAnswer> got;
        client.get("/jump", {{"m", t}, {"mk", "ou"}, {"b", t}}, 5000, [&](const RelayAnswer& a) { got = a; });
        ASSERT_TRUE(testsupport::waitFor([&] { return got.has_value(); }));
        EXPECT_EQ(got->body, "ok");
        expected << (t + "|ou|" + t);
    }
    EXPECT_EQ(get("/jump?m=a+b%2Bc&b=x").body, "ok");
    expected << "a b+c|ah|x";
    EXPECT_EQ(jumps, expected);
}

// The radar engine owns these paths; the relay hands them over whole and answers what it says.
TEST_F(RelayHttp, RadarPathsReachTheEngineWhole)
{
    radar.answers["/cfg"] = {200, R"({"on":false})"};
    radar.answers["/cfgset"] = {500, {}};
    radar.answers["/dash/clear"] = {405, "ok"};
    EXPECT_EQ(get("/cfg?tool=dash").body, R"({"on":false})");
    EXPECT_EQ(get("/cfgall").body, "ok");
    const Answer set = post("/cfgset?tool=dash", "not json");
    EXPECT_EQ(set.status, 500);
    EXPECT_TRUE(set.body.isEmpty());
    EXPECT_EQ(get("/dash/state?generation=3&count=x&revision=7").status, 200);
    const Answer clear = get("/dash/clear");
    EXPECT_EQ(clear.status, 405);
    EXPECT_EQ(clear.body, "ok");
    post("/dash/clear", {});
    ASSERT_EQ(radar.calls.size(), 6u);
    EXPECT_EQ(radar.calls[0].query, QStringLiteral("tool=dash"));
    EXPECT_EQ(radar.calls[2].body, "not json");
    EXPECT_EQ(radar.calls[3].query, QStringLiteral("generation=3&count=x&revision=7"));
    EXPECT_EQ(radar.calls[4].body, "GET");
    EXPECT_EQ(radar.calls[5].body, "POST");
}

TEST_F(RelayHttp, RadarNotify)
{
    auto notify = [&](const QString& type, const QString& text) {
        Json j = Json::object();
        j["type"] = JsonUtil::toStd(type);
        j["text"] = JsonUtil::toStd(text);
        return post("/radar/notify", JsonUtil::dumpBytes(j));
    };
    Answer a = notify("mis", "x");
    EXPECT_EQ(a.body, R"({"error":"主窗口推送尚未就绪"})");

    QStringList titles;
    QStringList texts;
    std::optional<QString> result = QString();
    relay->onNotify = [&](const QString& title, const QString& text, std::function<void(std::optional<QString>)> done) {
        titles << title;
        texts << text;
        done(result);
    };
    const QString limit(12000, QChar(u'字'));
    a = notify("water", limit);
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, R"({"error":""})");
    EXPECT_EQ(titles.value(0), QStringLiteral("云帆观澜 · 升降水"));
    EXPECT_EQ(texts.value(0), limit);

    EXPECT_EQ(notify("eu", limit + u'x').status, 400);
    EXPECT_EQ(notify("dash", "x").status, 400);
    EXPECT_EQ(notify("dash", "x").body, "ok");
    EXPECT_EQ(titles.size(), 1);

    result = QStringLiteral("Telegram：bad token");
    EXPECT_EQ(notify("line", "x").body, R"({"error":"Telegram：bad token"})");
    result.reset();
    EXPECT_EQ(notify("eu", "x").body, R"({"error":"主窗口推送尚未就绪"})");
    EXPECT_EQ(titles.last(), QStringLiteral("云帆观澜 · 胜平负雷达"));
    EXPECT_EQ(post("/radar/notify", "{broken").status, 500);
}

TEST_F(RelayHttp, SettingsStateTakesTheBoardBooksWhenTheServerListIsEmpty)
{
    store.setBooks(QStringList{"pin", "sbo"});
    StoreFixture(store).bookNames.insert_or_assign(QStringLiteral("pin"), QStringLiteral("平博"));
    const Json j = *JsonUtil::parse(get("/settings/state").body);
    EXPECT_EQ(JsonUtil::dump(j["books"]), R"([{"b":"pin","n":"平博"},{"b":"sbo","n":"sbo"}])");
    EXPECT_EQ(j["snapshot"]["type"], "snapshot");
}

TEST_F(RelayHttp, SimulatorAndResearchPathsWithoutAnEngine)
{
    EXPECT_EQ(get("/sim/state?rev=3").body, "{}");
    EXPECT_EQ(post("/sim/plans", "[]").body, "ok");
    EXPECT_EQ(post("/sim/check", "{}").body, "ok");
    EXPECT_EQ(post("/sim/clear?plan=a", {}).body, "ok");
    EXPECT_EQ(post("/sim/clearvoid", {}).body, "ok");
    EXPECT_EQ(get("/ai/state").body,
              R"({"enabled":false,"keyOk":false,"sum":{},"rules":[],"status":"研究员没有运行"})");
    EXPECT_EQ(post("/ai/cmd", R"({"cmd":"start"})").body, "ok");

    FakeSim sim; // an engine whose research assistant is not made yet
    relay->setSim(&sim);
    EXPECT_EQ(get("/ai/state").body,
              R"({"enabled":false,"keyOk":false,"sum":{},"rules":[],"status":"研究员没有运行"})");
}

TEST_F(RelayHttp, SimulatorPaths)
{
    FakeSim sim;
    FakeResearch research;
    sim.research = &research;
    relay->setSim(&sim);

    EXPECT_EQ(get("/sim/state?rev=4").body, R"({"rev":4,"bets":[]})");
    EXPECT_EQ(get("/sim/state?rev=x").body, R"({"rev":0,"bets":[]})");
    EXPECT_EQ(post("/sim/plans", R"([{"id":"A"},{"id":"B"}])").body, "2-12345");
    EXPECT_EQ(post("/sim/plans", R"({"id":"A"})").body, "ok");
    EXPECT_EQ(post("/sim/plans", "[").status, 500);
    sim.throwOnPlans = true;
    EXPECT_EQ(post("/sim/plans", "[1]").status, 500);
    EXPECT_EQ(sim.planLists.size(), 1u);
    EXPECT_EQ(post("/sim/check", R"({"id":"A"})").body, R"({"cand":3,"pass":1,"id":"A"})");
    EXPECT_EQ(post("/sim/check", "[]").body, "ok");
    post("/sim/clear?plan=A", {});
    post("/sim/clear", {});
    post("/sim/clearvoid?plan=B", {});
    EXPECT_EQ(sim.cleared, (QStringList{"A", ""}));
    EXPECT_EQ(sim.clearedVoid, QStringList{"B"});

    EXPECT_EQ(get("/ai/state").body, R"({"enabled":true,"status":"运行中"})");
    Http h;
    h.method = "POST";
    h.target = "/ai/cmd";
    h.body = R"({"cmd":"mine"})";
    h.key = relay->token();
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(s.waitForConnected());
    s.write(build(h, port));
    ASSERT_TRUE(testsupport::waitFor([&] { return bool(research.pendingAnswer); }));
    research.pendingAnswer();
    ASSERT_TRUE(
        testsupport::waitFor([&] { return s.state() != QAbstractSocket::ConnectedState || s.bytesAvailable() > 0; }));
    testsupport::waitFor([&] { return s.state() == QAbstractSocket::UnconnectedState; }, 15000);
    EXPECT_EQ(parseAnswer(s.readAll()).body, "已执行 mine");

    // A detached engine is not reached any more.
    relay->detachSim(&sim);
    EXPECT_EQ(get("/sim/state").body, "{}");
}

TEST_F(RelayHttp, LargeSimulatorStateIsEncodedOnAWorkerToTheSameText)
{
    FakeSim sim;
    relay->setSim(&sim);
    sim.bets = 200;
    const Answer small = get("/sim/state?rev=1");
    EXPECT_EQ(small.body, JsonUtil::dumpBytes(sim.stateJson(1)));
    sim.bets = 201;
    const Answer large = get("/sim/state?rev=1");
    EXPECT_EQ(large.status, 200);
    EXPECT_EQ(large.body, JsonUtil::dumpBytes(sim.stateJson(1)));
}

TEST_F(RelayHttp, PathsWithoutARadarEngine)
{
    Relay bare(store, nullptr);
    Relay::Reply got;
    auto ask = [&](const char* path, QByteArray method = "GET", QByteArray body = {}) {
        Relay::Request r;
        r.method = method;
        r.path = QString::fromLatin1(path);
        r.body = body;
        bare.handle(r, [&](Relay::Reply x) { got = x; });
        return got;
    };
    EXPECT_EQ(ask("/cfg").body, "{}");
    EXPECT_EQ(ask("/cfgall").body, "{}");
    EXPECT_EQ(ask("/cfgset", "POST", "junk").body, "ok");
    EXPECT_EQ(ask("/dash/state").body, "{}");
    EXPECT_EQ(ask("/dash/clear", "POST").status, 200);
    EXPECT_EQ(ask("/dash/clear", "GET").status, 405);
    EXPECT_EQ(ask("/ping").body, "light");
}

// ---------------------------------------------------------------- WebSocket

class RelayFeed : public RelayHttp {
protected:
    struct Child {
        std::unique_ptr<QWebSocket> ws;
        QStringList frames;
        bool closed = false;
    };
    std::unique_ptr<Child> connectChild(const QString& query, const QString& origin = {})
    {
        auto c = std::make_unique<Child>();
        c->ws = std::make_unique<QWebSocket>(origin);
        Child* raw = c.get();
        QObject::connect(c->ws.get(), &QWebSocket::textMessageReceived, [raw](const QString& t) { raw->frames << t; });
        QObject::connect(c->ws.get(), &QWebSocket::disconnected, [raw] { raw->closed = true; });
        c->ws->open(QUrl(QStringLiteral("ws://127.0.0.1:%1/ws?%2").arg(port).arg(query)));
        return c;
    }
    QString keyed(const QString& rest = {}) const
    {
        return QStringLiteral("token=%1&device=radar-x%2").arg(QString::fromLatin1(relay->token()), rest);
    }
    static Json frame(const Child& c, int i) { return *JsonUtil::parse(c.frames.at(i).toUtf8()); }

    void fillStore()
    {
        store.apply(Q("m1", "ah", "pin", -0.5, {1.9, 1.95}), false);
        store.apply(Q("m1", "1x2", "pin", 0, {2.1, 3.2, 3.5}), false);
        store.apply(Q("m1", "meta", "main", 1709816400, {1}, QStringLiteral("英超")), false);
        store.apply(Q("m1", "score", "titan", 23, {1, 0, 1, 0, 0, 1, 2, 3, 1}), false);
        store.apply(Q("m1", "susp", "pin", 0, {1}, QStringLiteral("book")), false);
        store.apply(Q("m1", "stat", "titan", 0, {1, 0}), false);
        store.apply(Q("m1", "ev", "titan", 0, {1}, QStringLiteral("0|1|12|0|张三")), false);
    }
};

TEST_F(RelayFeed, RefusesAWebSocketWithoutTheKeyBeforeSendingAnything)
{
    fillStore();
    for (const QString& q : {QStringLiteral("tool=mis"), QStringLiteral("token=nope&tool=mis"),
                             QStringLiteral("token=%1x").arg(QString::fromLatin1(relay->token()))}) {
        auto c = connectChild(q);
        EXPECT_TRUE(
            testsupport::waitFor([&] { return c->closed || c->ws->state() == QAbstractSocket::UnconnectedState; }));
        QCoreApplication::processEvents();
        EXPECT_TRUE(c->frames.isEmpty()) << q.toStdString();
    }
    auto withOrigin = connectChild(keyed(), QStringLiteral("https://attacker.example"));
    EXPECT_TRUE(testsupport::waitFor(
        [&] { return withOrigin->closed || withOrigin->ws->state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_TRUE(withOrigin->frames.isEmpty());
    EXPECT_EQ(relay->socketCount(), 0);
}

TEST_F(RelayFeed, StrategyWindowGetsOnlyMetaAndScores)
{
    fillStore();
    auto c = connectChild(keyed("&tool=sim"));
    ASSERT_TRUE(testsupport::waitFor([&] { return !c->frames.isEmpty(); }));
    const Json snap = frame(*c, 0);
    EXPECT_EQ(snap["type"], "snapshot");
    QStringList kinds;
    for (const Json& r : snap["quotes"])
        kinds << JsonUtil::toQ(r["mk"].get<std::string>());
    EXPECT_EQ(kinds, (QStringList{"meta", "score"}));
    EXPECT_EQ(relay->socketCount(), 1);
}

TEST_F(RelayFeed, WindowWithoutToolGetsEverythingThenBooks)
{
    fillStore();
    StoreFixture(store).serverBooks = QStringList{"pin", "new"};
    StoreFixture(store).bookNames.insert_or_assign(QStringLiteral("pin"), QStringLiteral("平博"));
    auto c = connectChild(keyed());
    ASSERT_TRUE(testsupport::waitFor([&] { return c->frames.size() >= 2; }));
    const Json snap = frame(*c, 0);
    QStringList kinds;
    for (const Json& r : snap["quotes"])
        kinds << JsonUtil::toQ(r["mk"].get<std::string>());
    EXPECT_EQ(kinds, (QStringList{"ah", "1x2", "meta", "score", "susp", "stat", "ev"}));
    EXPECT_EQ(JsonUtil::dump(snap["quotes"][0]), R"({"m":"m1","mk":"ah","b":"pin","l":-0.5,"p":[1.9,1.95]})");
    EXPECT_EQ(JsonUtil::dump(snap["quotes"][6]["i"]), R"("0|1|12|0|张三")");
    EXPECT_EQ(c->frames.at(1),
              QStringLiteral(R"({"type":"books","items":[{"b":"pin","n":"平博"},{"b":"new","n":""}]})"));

    Json fresh = Json::parse(R"({"type":"fresh","books":{"pin":{"age":3,"avg":4}}})");
    relay->broadcastDecoded(fresh);
    ASSERT_TRUE(testsupport::waitFor([&] { return c->frames.size() >= 3; }));
    EXPECT_EQ(frame(*c, 2), fresh);
}

TEST_F(RelayFeed, NoBooksMessageWithAnEmptyServerList)
{
    auto c = connectChild(keyed("&tool=dash"));
    ASSERT_TRUE(testsupport::waitFor([&] { return !c->frames.isEmpty(); }));
    relay->clearQuotes();
    ASSERT_TRUE(testsupport::waitFor([&] { return c->frames.size() >= 2; }));
    EXPECT_EQ(c->frames.at(1), QStringLiteral(R"({"type":"snapshot","seq":0,"quotes":[]})"));
}

TEST_F(RelayFeed, ForwardedDeltasAreCutPerType)
{
    auto eu = connectChild(keyed("&tool=eu"));
    auto dash = connectChild(keyed("&tool=dash"));
    auto all = connectChild(keyed("&tool=hist"));
    ASSERT_TRUE(testsupport::waitFor([&] { return relay->socketCount() == 3; }));
    const Json deltas = Json::parse(R"({"type":"deltas","items":[
        {"s":5,"q":{"m":"a","mk":"1x2","b":"pin","l":0,"p":[2,3,4]}},
        {"s":6,"q":{"m":"a","mk":"1x2_ht","b":"pin","l":0,"p":[2,3,4]}},
        {"s":7,"q":"not an object"}]})");
    relay->broadcastDecoded(deltas);
    relay->clearQuotes();
    ASSERT_TRUE(testsupport::waitFor(
        [&] { return eu->frames.size() >= 3 && dash->frames.size() >= 3 && all->frames.size() >= 3; }));
    EXPECT_EQ(frame(*eu, 1)["items"].size(), 2u);
    EXPECT_EQ(JsonUtil::dump(frame(*dash, 1)), R"({"type":"deltas","items":[]})");
    EXPECT_EQ(frame(*all, 1)["items"].size(), 2u);
    EXPECT_EQ(frame(*all, 1)["items"][1]["s"], 6);
    for (auto* c : {eu.get(), dash.get(), all.get()})
        EXPECT_EQ(c->frames.at(2), QStringLiteral(R"({"type":"snapshot","seq":0,"quotes":[]})"));
}

// The feed's messages reach the relay as received; they are read again only for a child.
TEST_F(RelayFeed, ForwardedBatchesAreReadOnlyForAChild)
{
    FeedBatch alone;
    alone.type = FeedMessage::Type::Deltas;
    alone.utf8 = R"({"type":"deltas","items":[{"s":5,"q":{"m":"a","mk":"ah","b":"pin","l":0,"p":[2,3]}}]})";
    relay->forward(alone);
    EXPECT_FALSE(alone.parsed);

    auto dash = connectChild(keyed("&tool=dash"));
    ASSERT_TRUE(testsupport::waitFor([&] { return relay->socketCount() == 1 && !dash->frames.isEmpty(); }));
    FeedBatch seen = alone;
    relay->forward(seen);
    EXPECT_TRUE(seen.parsed);
    ASSERT_TRUE(testsupport::waitFor([&] { return dash->frames.size() >= 2; }));
    EXPECT_EQ(
        dash->frames.at(1),
        QStringLiteral(R"({"type":"deltas","items":[{"s":5,"q":{"m":"a","mk":"ah","b":"pin","l":0,"p":[2,3]}}]})"));
}

TEST_F(RelayFeed, FilterMessageTable)
{
    const Json snap =
        Json::parse(R"({"type":"snapshot","seq":9,"quotes":[{"mk":"ah"},{"mk":"stat"},{"b":"x"},7,{"mk":3}]})");
    EXPECT_EQ(JsonUtil::dump(Relay::filterMessage(snap, "mis")),
              R"({"type":"snapshot","seq":9,"quotes":[{"mk":"ah"}]})");
    EXPECT_EQ(JsonUtil::dump(Relay::filterMessage(snap, "")),
              R"({"type":"snapshot","seq":9,"quotes":[{"mk":"ah"},{"mk":"stat"},{"b":"x"},{"mk":3}]})");
    const Json noQuotes = Json::parse(R"({"type":"snapshot","seq":1})");
    EXPECT_EQ(JsonUtil::dump(Relay::filterMessage(noQuotes, "sim")), R"({"type":"snapshot","seq":1,"quotes":[]})");
    const Json alert = Json::parse(R"({"type":"alert","items":[{"mk":"ah"}]})");
    EXPECT_EQ(Relay::filterMessage(alert, "sim"), alert);
    EXPECT_TRUE(Relay::accepts("line", "ou_ht_all"));
    EXPECT_FALSE(Relay::accepts("eu", "ah"));
    EXPECT_TRUE(Relay::accepts("eu", "hh_all"));
    EXPECT_FALSE(Relay::accepts("water", "tech"));
    EXPECT_TRUE(Relay::accepts("hist", "open"));
    EXPECT_FALSE(Relay::accepts("sim", "susp"));
}

TEST_F(RelayFeed, AChildThatStopsReadingIsDropped)
{
    auto c = connectChild(keyed("&tool=hist"));
    ASSERT_TRUE(testsupport::waitFor([&] { return relay->socketCount() == 1; }));
    relay->maxBacklog = 0; // anything left unsent counts as a stalled reader
    Json big = Json::object();
    big["type"] = "alerts";
    big["items"] = Json::array({std::string(200000, 'x')});
    relay->broadcastDecoded(big);
    EXPECT_EQ(relay->socketCount(), 0);
}

TEST_F(RelayFeed, AClosedChildLeavesTheSet)
{
    auto c = connectChild(keyed("&tool=mis"));
    ASSERT_TRUE(testsupport::waitFor([&] { return relay->socketCount() == 1; }));
    c->ws->close();
    EXPECT_TRUE(testsupport::waitFor([&] { return relay->socketCount() == 0; }));
    relay->broadcastDecoded(Json::parse(R"({"type":"fresh","books":{}})")); // nothing to send to
}

TEST_F(RelayFeed, StopClosesEverything)
{
    auto c = connectChild(keyed("&tool=mis"));
    ASSERT_TRUE(testsupport::waitFor([&] { return relay->socketCount() == 1; }));
    relay->stop();
    EXPECT_EQ(relay->port(), 0);
    EXPECT_TRUE(testsupport::waitFor([&] { return c->closed; }));
    relay->start(); // can be started again
    EXPECT_GT(relay->port(), 0);
}

// ---------------------------------------------------------------- snapshot sources

// The child's store, built from the snapshot as a radar window's feed does.
void applySnapshot(Store& child, const Json& snap)
{
    child.clearAll();
    for (const Json& r : snap["quotes"])
        if (auto q = Q::fromJson(r))
            child.apply(*q, false);
}

TEST_F(RelayFeed, ScoresTravelUnderTheirOwnSource)
{
    Clock::setFixed(5'000'000);
    store.apply(Q("m1", "score", "live2", 10, {1, 0, 1, 0, 0, 0, 0, 0, 0}), false);
    Store child;
    applySnapshot(child, relay->snapshot(QStringLiteral("mis")));
    ASSERT_TRUE(child.liveBySource().contains(QStringLiteral("m1")));
    EXPECT_TRUE(child.liveBySource().at(QStringLiteral("m1")).contains(QStringLiteral("live2")));
    EXPECT_FALSE(child.liveBySource().at(QStringLiteral("m1")).contains(QStringLiteral("titan")));

    // The next score from the same source moves the child as it moves us (no frozen "titan").
    Clock::advance(60'000);
    const Q next("m1", "score", "live2", 11, {1, 0, 1, 1, 0, 0, 0, 0, 0});
    store.apply(next, true);
    child.apply(next, true);
    EXPECT_EQ(child.live().at(QStringLiteral("m1")).p, store.live().at(QStringLiteral("m1")).p);
}

TEST_F(RelayFeed, TheNewestSourceStaysTheChoiceInTheChild)
{
    Clock::setFixed(5'000'000);
    store.apply(Q("m1", "score", "live2", 10, {1, 0, 1, 0}), false);
    Clock::advance(1000);
    store.apply(Q("m1", "score", "live3", 10, {1, 0, 2, 0}), false);
    ASSERT_EQ(store.live().at(QStringLiteral("m1")).p[2], 2);
    Store child;
    applySnapshot(child, relay->snapshot(QString()));
    EXPECT_EQ(child.live().at(QStringLiteral("m1")).p[2], 2);
    EXPECT_EQ(child.liveBySource().at(QStringLiteral("m1")).size(), 2u);
}

TEST_F(RelayFeed, PrimaryMetadataIsNotSentAsAFallback)
{
    store.apply(Q("m1", "meta", "main", 1709816400, {1}, QStringLiteral("英超")), false);
    store.apply(Q("m2", "meta", "titan", 1709816400, {1}, QStringLiteral("西甲")), false);
    store.apply(Q("m3", "meta", "jc", 1709816400, {1}, QStringLiteral("意甲")), false);
    Store child;
    applySnapshot(child, relay->snapshot(QStringLiteral("sim")));
    EXPECT_EQ(child.fallbackMetas().contains(QStringLiteral("m1")),
              store.fallbackMetas().contains(QStringLiteral("m1")));
    EXPECT_TRUE(child.fallbackMetas().contains(QStringLiteral("m2")));
    EXPECT_TRUE(child.jcSet().contains(QStringLiteral("m3")));

    // A "titan" withdrawal removes only fallback metadata, in the child as with us.
    for (const char* m : {"m1", "m2", "m3"}) {
        const Q withdraw(m, "meta", "titan", 0, {});
        store.apply(withdraw, true);
        child.apply(withdraw, true);
    }
    for (const char* m : {"m1", "m2", "m3"})
        EXPECT_EQ(child.metas().contains(QString::fromLatin1(m)), store.metas().contains(QString::fromLatin1(m))) << m;
    EXPECT_TRUE(child.metas().contains(QStringLiteral("m1")));
}

// What a window of that type can know of a store, one text per entry, in the store's order.
QStringList stateOf(const Store& s, const QString& type)
{
    auto nums = [](const auto& v) {
        QStringList out;
        for (double x : v)
            out << QString::number(x);
        return out.join(QLatin1Char(','));
    };
    auto quote = [&](const char* tag, const QString& key, const Q& q) {
        return QStringLiteral("%1 %2 l=%3 p=%4 i=%5").arg(QLatin1String(tag), key).arg(q.l).arg(nums(q.p), q.i);
    };
    QStringList out;
    for (const auto& [k, q] : s.quotes())
        if (Relay::accepts(type, q->mk))
            out << quote("quote", k, *q);
    for (const auto& [k, q] : s.altQuotes())
        if (Relay::accepts(type, q->mk))
            out << quote("alt", k, *q);
    for (const auto& [m, md] : s.metas())
        out << QStringLiteral("meta %1 %2 %3 fallback=%4")
                   .arg(m)
                   .arg(md.kickoff)
                   .arg(md.league)
                   .arg(s.fallbackMetas().contains(m));
    for (const QString& m : s.jcSet())
        out << QStringLiteral("jc ") + m;
    // minNow, not the minute as sent: the child receives the minute as of the snapshot.
    for (const auto& [m, lv] : s.live())
        out << QStringLiteral("live %1 now=%2 p=%3").arg(m).arg(lv.minNow()).arg(nums(lv.p));
    for (const auto& [m, sources] : s.liveBySource()) {
        QStringList names;
        for (const auto& [src, lv] : sources)
            names << src;
        names.sort();
        out << QStringLiteral("sources %1 %2").arg(m, names.join(QLatin1Char(',')));
    }
    for (const QString& m : s.ended())
        out << QStringLiteral("ended ") + m;
    if (Relay::accepts(type, QStringLiteral("susp")))
        for (const auto& [m, books] : s.susp())
            for (const auto& [b, scope] : books)
                out << QStringLiteral("susp %1 %2 %3").arg(m, b, scope);
    if (Relay::accepts(type, QStringLiteral("stat")))
        for (const auto& [m, p] : s.stat())
            out << QStringLiteral("stat %1 %2").arg(m, nums(p));
    if (Relay::accepts(type, QStringLiteral("tech")))
        for (const auto& [m, p] : s.tech())
            out << QStringLiteral("tech %1 %2").arg(m, nums(p));
    if (Relay::accepts(type, QStringLiteral("ev")))
        for (const auto& [m, lines] : s.timelines())
            for (const TLine& t : lines)
                out << QStringLiteral("ev %1 %2|%3|%4|%5|%6")
                           .arg(m)
                           .arg(t.side)
                           .arg(t.kind)
                           .arg(t.minute)
                           .arg(t.extra)
                           .arg(t.text);
    return out;
}

// A child's store built from its snapshot holds what ours holds, as far as its cut reaches.
TEST_F(RelayFeed, TheChildStoreReproducesOursForEveryCut)
{
    Clock::setFixed(5'000'000);
    fillStore();
    store.apply(Q("m1", "ah_all", "pin", -0.75, {2.1, 1.75}), false);
    store.apply(Q("m1", "1x2_all", "pin", 0, {2.2, 3.1, 3.3}), false);
    store.apply(Q("m1", "tech", "titan", 0, {55, 45, 10, 8}), false);
    store.apply(Q("m2", "meta", "titan", 1709820000, {1}, QStringLiteral("西甲")), false);
    store.apply(Q("m3", "meta", "jc", 1709823600, {1}, QStringLiteral("意甲")), false);
    store.apply(Q("m3", "meta", "main", 1709823600, {1}, QStringLiteral("意甲联赛")), false);
    store.apply(Q("m2", "score", "live2", 10, {0, 0, 1}), false);
    store.apply(Q("m2", "susp", "pin", 0, {1}, QStringLiteral("match")), false);
    // m4 played and ended: no live state is left, only the mark.
    store.apply(Q("m4", "score", "titan", 88, {2, 2, 3}), false);
    store.apply(Q("m4", "score", "live2", 88, {2, 2, 3}), false);
    store.apply(Q("m4", "score", "titan", 90, {2, 2, -1}), false);
    ASSERT_TRUE(store.ended().contains(QStringLiteral("m4")));
    Clock::advance(30'000);

    for (const QString type : {"", "hist", "mis", "eu", "sim"}) {
        Store child;
        applySnapshot(child, relay->snapshot(type));
        EXPECT_EQ(stateOf(child, type).join(QLatin1Char('\n')).toStdString(),
                  stateOf(store, type).join(QLatin1Char('\n')).toStdString())
            << "type " << type.toStdString();
    }
}

// A late score for an ended match is ignored by us and must be ignored by the child too.
TEST_F(RelayFeed, EndedMatchesStayEndedInTheChild)
{
    store.apply(Q("m1", "score", "titan", 89, {1, 0, 3}), false);
    store.apply(Q("m1", "score", "titan", 90, {1, 0, -1}), false);
    Store child;
    applySnapshot(child, relay->snapshot(QStringLiteral("mis")));
    EXPECT_TRUE(child.ended().contains(QStringLiteral("m1")));

    for (const Q& late : {Q("m1", "score", "live2", 91, {1, 0, 3}), Q("m1", "score", "titan", 91, {1, 1, 3})}) {
        store.apply(late, true);
        child.apply(late, true);
    }
    EXPECT_FALSE(store.live().contains(QStringLiteral("m1")));
    EXPECT_FALSE(child.live().contains(QStringLiteral("m1")));
}

} // namespace
