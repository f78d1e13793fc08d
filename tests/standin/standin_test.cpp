#include "demo_sim.h"
#include "http_front.h"
#include "record_book.h"
#include "standin_server.h"

#include "core/session.h"
#include "support/test_support.h"

#include "standin_fixture.h"

#include <QDateTime>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QWebSocket>
#include <gtest/gtest.h>
#include <cmath>
#include <memory>
#include <set>

using namespace standin;
using standintest::Answer;
using standintest::StandinFixture;
using testsupport::waitFor;

namespace {

// The percent-encoded queries in the tests below spell out these same bytes, so a change here must
// be made there too.
const char* const kMatch = "03-07 北城联 v 南港";

// Stamped with one time near now, so that the history recorder keeps it.
const qint64 kNow = QDateTime::currentMSecsSinceEpoch();

// Two calls with the same arguments give equal records, because the time is a constant and not a
// look at the clock. The replay test relies on this when it compares a whole delta.
Json priceRecord(double line, double home, double away)
{
    return Json{{"m", kMatch}, {"mk", "ah"}, {"b", "皇冠"}, {"l", line}, {"p", Json::array({home, away})}, {"t", kNow}};
}

Json basicScenario()
{
    // The price stands before the metadata here although the feed sends metadata first; the replay
    // test checks that reordering. With "seq" at 100 the first change is numbered 101, and with no
    // steps the feed has nothing scripted after its opening messages.
    return Json{{"start", "connect"},
                {"fresh", false},
                {"seq", 100},
                {"books", Json::array({Json{{"b", "皇冠"}, {"n", "皇冠"}}, Json{{"b", "马会"}, {"n", "香港马会"}}})},
                {"snapshot",
                 Json::array({priceRecord(-0.25, 1.92, 1.98),
                              Json{{"m", kMatch},
                                   {"mk", "meta"},
                                   {"b", "main"},
                                   {"l", 1709816400},
                                   {"p", Json::array({1})},
                                   {"i", "英格兰超级联赛"}}})},
                {"steps", Json::array()}};
}

} // namespace

TEST(StandinQuery, DecodesFormStyleValues)
{
    // "+" is a blank, %XX a byte, bytes read as UTF-8; a literal "+" travels as %2B.
    const auto q = decodeQuery(
        "match=03-07+%E5%8C%97%E5%9F%8E%E8%81%94+v+%E5%8D%97%E6%B8%AF&from=2024-03-08T06%3A00%3A00&x=a%2Bb&flag");
    // Splitting at "&" gives four pairs, the last a bare name without "=".
    ASSERT_EQ(q.size(), 4);
    EXPECT_EQ(q[0].second, QString::fromUtf8(kMatch));
    EXPECT_EQ(q[1].second, QStringLiteral("2024-03-08T06:00:00"));
    // The blank must be put in for "+" before the escapes are decoded; the other way round, %2B
    // would become "+" and then a blank.
    EXPECT_EQ(q[2].second, QStringLiteral("a+b"));
    EXPECT_EQ(q[3].first, QStringLiteral("flag"));
    EXPECT_TRUE(q[3].second.isEmpty());
}

// The rows tell apart three kinds of outcome: a token, a 401 that reads the same for an unknown
// name and a wrong password, and a 403 with the account's own text. The last row shows the order
// of the checks: "barred" with a wrong password gets the 401, not its refusal.
TEST_F(StandinFixture, LoginOutcomesByAccount)
{
    startServer(basicScenario());
    struct Case {
        const char* login;
        const char* password;
        int status;
        const char* error;
    };
    const Case cases[] = {
        {"demo", "demo1234", 200, nullptr},
        {"  DeMo ", "demo1234", 200, nullptr}, // trimmed, any letter case
        {"demo", "demo1235", 401, "invalid credentials"},
        {"nobody", "demo1234", 401, "invalid credentials"},
        {"barred", "demo1234", 403, "此账号不能在这里登录"},
        {"reseller", "demo1234", 403, "代理账号请登录代理平台"},
        {"admin2fa", "demo1234", 403, "管理员已开启2FA，请从管理平台登录"},
        {"need2fa", "demo1234", 403, "请输入2FA验证码"},
        {"barred", "wrong", 401, "invalid credentials"}, // the refusal needs the right password
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.login);
        const Answer a = call("POST", QStringLiteral("/api/login"),
                              QByteArray::fromStdString(Json{{"login", c.login}, {"password", c.password}}.dump()));
        ASSERT_EQ(a.status, c.status) << a.body.toStdString();
        const Json j = a.json();
        if (c.status == 200) {
            EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$"))
                            .match(QString::fromStdString(j["token"].get<std::string>()))
                            .hasMatch());
            // The expiry is one day (86400 seconds) after the login; the 30 seconds leave room for
            // the time the test itself takes.
            EXPECT_NEAR(double(j["expires"].get<qint64>()), double(QDateTime::currentSecsSinceEpoch() + 86400), 30.0);
        } else {
            // Read in this branch alone, as the rows with status 200 hold a null pointer here.
            EXPECT_EQ(j["error"].get<std::string>(), c.error);
        }
    }
    // The default accounts file holds salted hashes, never the password itself.
    QFile f(dir_.filePath(QStringLiteral("accounts.json")));
    // The test did not write this file: the server made it in its state folder, which is the
    // fixture's temporary one.
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    EXPECT_FALSE(text.contains("demo1234"));
    // Without this check an empty file would pass the one above.
    EXPECT_TRUE(text.contains("\"salt\""));
    EXPECT_EQ(server_->demoLine(), QStringLiteral("demo account: demo / demo1234"));
}

TEST_F(StandinFixture, FiveWrongPasswordsThrottleTheLogin)
{
    startServer(basicScenario());
    // The fifth wrong password is still answered with 401; the limit shows from the sixth attempt
    // on.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(call("POST", QStringLiteral("/api/login"), R"({"login":"demo2","password":"nope"})").status, 401);
    // The password is right this time, so the 429 proves that the throttle is checked before the
    // password.
    const Answer a = call("POST", QStringLiteral("/api/login"), R"({"login":"demo2","password":"demo1234"})");
    EXPECT_EQ(a.status, 429);
    EXPECT_EQ(a.json()["error"], "too many attempts");
}

TEST_F(StandinFixture, TokensAreCheckedOnEveryPathAndOnTheFeedUpgrade)
{
    startServer(basicScenario());
    const QString token = login();
    ASSERT_FALSE(token.isEmpty());

    EXPECT_EQ(call("GET", QStringLiteral("/api/me")).status, 401);
    // This token has the right shape, 32 hex digits, but was not issued: the form alone opens
    // nothing.
    EXPECT_EQ(call("GET", QStringLiteral("/api/me"), {}, QStringLiteral("0123456789abcdef0123456789abcdef")).status,
              401);
    const Answer me = call("GET", QStringLiteral("/api/me"), {}, token);
    ASSERT_EQ(me.status, 200);
    EXPECT_EQ(me.json()["login"], "Demo"); // the server's spelling

    // Uses a raw socket to compare the refusal's status line and JSON body exactly as they were
    // sent.
    const QByteArray refused = rawUpgrade(QStringLiteral("not-a-token"));
    EXPECT_TRUE(refused.startsWith("HTTP/1.1 401")) << refused.toStdString();
    EXPECT_TRUE(refused.endsWith(R"({"error":"unauthorized"})")) << refused.toStdString();
    EXPECT_TRUE(rawUpgrade(token).startsWith("HTTP/1.1 101"));

    // A refreshed token works; the old one stays valid until its own expiry.
    const Answer fresh = call("POST", QStringLiteral("/api/refresh"), {}, token);
    ASSERT_EQ(fresh.status, 200);
    const QString newToken = QString::fromStdString(fresh.json()["token"].get<std::string>());
    EXPECT_NE(newToken, token);
    EXPECT_EQ(call("GET", QStringLiteral("/api/me"), {}, newToken).status, 200);
    EXPECT_EQ(call("GET", QStringLiteral("/api/me"), {}, token).status, 200);

    // Switched to refusing tokens: the same token is now turned away on both roads.
    setSwitch(QStringLiteral("token.refuse"), 1);
    EXPECT_EQ(call("GET", QStringLiteral("/api/me"), {}, token).status, 401);
    EXPECT_TRUE(rawUpgrade(token).startsWith("HTTP/1.1 401"));
    // Revoked while tokens are still being refused; the refusal is lifted next. The 401 that
    // follows can then come from the revocation alone, and it hits the refreshed token as well.
    setSwitch(QStringLiteral("token.revokeAll"), "demo");
    setSwitch(QStringLiteral("token.refuse"), false);
    EXPECT_EQ(call("GET", QStringLiteral("/api/me"), {}, newToken).status, 401);
}

// Reserved characters and CJK in a query that our client builds reach the server whole: each
// match and book below has its history found only when both texts arrive as they were.
TEST_F(StandinFixture, QueryTextsOfOurClientArriveWhole)
{
    // These texts each break in their own way if a layer escapes too little or decodes twice: "#1"
    // would cut the query off, "a&b" would split into two parameters, "%41" would turn into "A",
    // and the last has blanks at both ends that must survive.
    const QStringList texts = {"a+b", "a&b", "#1", "100%", "%41", "x=y", "北城联", " +&#%= 南港 "};
    Json snapshot = Json::array();
    for (const QString& t : texts)
        snapshot.push_back(Json{{"m", ("03-07 " + t + " v X").toStdString()},
                                {"mk", "ah"},
                                {"b", ("b" + t).toStdString()},
                                {"l", -0.25},
                                {"p", Json::array({1.9, 1.9})},
                                {"t", kNow}});
    startServer(Json{{"start", "listen"}, {"fresh", false}, {"snapshot", snapshot}, {"steps", Json::array()}});
    Session session(QStringLiteral("127.0.0.1:%1").arg(server_->port()));
    // The token comes from the fixture's own login, so this test uses the Session for building the
    // query and sending it, not for logging in.
    session.token = login();
    ASSERT_FALSE(session.token.isEmpty());
    for (const QString& t : texts) {
        const QString path =
            QStringLiteral("/api/history?")
            + Session::queryText(
                {{"match", "03-07 " + t + " v X"}, {"market", "ah"}, {"book", "b" + t}, {"hours", "1"}});
        // The outer optional tells whether the callback has run, the inner one whether it brought
        // an answer. A failed request thus ends the wait at once instead of running into the
        // time-out.
        std::optional<std::optional<Json>> got;
        session.getJson(path, [&](std::optional<Json> a) { got = std::move(a); });
        ASSERT_TRUE(waitFor([&] { return got.has_value(); }, 10000)) << t.toStdString();
        ASSERT_TRUE(got->has_value()) << t.toStdString();
        const Json points = (**got)["points"];
        // The snapshot holds one record for each text, and its time lies within the hour asked
        // for. A garbled match or book would find no points.
        ASSERT_EQ(points.size(), 1u) << path.toStdString();
        EXPECT_EQ(points[0]["b"], ("b" + t).toStdString());
    }
}

TEST_F(StandinFixture, ScriptedFeedIsReplayedInOrder)
{
    Json sc = basicScenario();
    sc["results"] = Json{{kMatch, Json{{"kick", 1709816400}, {"s", -1}, {"h", 2}, {"a", 1}, {"hh", 1}, {"ha", 0}}}};
    // One step of each kind used here: numbered price changes, alerts, a text sent as it stands,
    // and a kick that ends the connection.
    sc["steps"] = Json::array({
        Json{{"at", 0}, {"deltas", Json::array({priceRecord(-0.25, 1.95, 1.95), priceRecord(-0.5, 2.02, 1.88)})}},
        Json{{"at", 40}, {"alerts", Json::array({Json{{"t", 1709815000000LL}, {"k", "water"}}})}},
        Json{{"at", 80}, {"raw", "[1,2]"}},
        Json{{"at", 120}, {"kick", true}},
    });
    startServer(sc);
    const QString token = login();
    FeedClient feed;
    feed.open(server_->port(), token, QStringLiteral("win-0000abcd"));
    // Waiting for the close, the last step, means that the messages before it have arrived.
    ASSERT_TRUE(waitFor([&] { return feed.closed; }, 8000));

    // Snapshot, books, deltas, alerts and the raw text; the kick adds no message, just the close.
    ASSERT_EQ(feed.texts.size(), 5u);
    const Json snap = feed.message(0);
    EXPECT_EQ(snap["type"], "snapshot");
    EXPECT_EQ(snap["seq"], 100);
    ASSERT_EQ(snap["quotes"].size(), 2u);
    EXPECT_EQ(snap["quotes"][0]["mk"], "meta"); // metadata before prices, whatever the file order
    EXPECT_EQ(snap["quotes"][1]["p"], Json::array({1.92, 1.98}));

    const Json books = feed.message(1);
    EXPECT_EQ(books["type"], "books");
    EXPECT_EQ(books["items"][1], (Json{{"b", "马会"}, {"n", "香港马会"}}));

    const Json deltas = feed.message(2);
    EXPECT_EQ(deltas["type"], "deltas");
    ASSERT_EQ(deltas["items"].size(), 2u);
    // Numbering goes on from the scenario's "seq": 100 in the snapshot, then 101 and 102 within
    // one message.
    EXPECT_EQ(deltas["items"][0]["s"], 101);
    EXPECT_EQ(deltas["items"][1]["s"], 102);
    EXPECT_EQ(deltas["items"][1]["q"], priceRecord(-0.5, 2.02, 1.88));

    EXPECT_EQ(feed.message(3)["type"], "alerts");
    // Compared as text, because the raw step must pass through without being wrapped in a message
    // object.
    EXPECT_EQ(feed.texts[4], QStringLiteral("[1,2]"));
    EXPECT_EQ(feed.closeCode, 1008);
    EXPECT_EQ(feed.closeReason, QStringLiteral("logged in elsewhere or device limit reached"));

    // The replayed changes are history, and the scripted result answers /api/settle.
    const Answer hist = call(
        "GET",
        QStringLiteral("/api/history?match=03-07+%E5%8C%97%E5%9F%8E%E8%81%94+v+%E5%8D%97%E6%B8%AF&market=ah&hours=1"),
        {}, token);
    ASSERT_EQ(hist.status, 200);
    const Json points = hist.json()["points"];
    // The snapshot's price (1.92 / 1.98) and the two changes. They all carry the same time, so the
    // last index holds the newest price because the history keeps the order of arrival.
    ASSERT_EQ(points.size(), 3u);
    EXPECT_EQ(points[2]["l"], -0.5);
    EXPECT_EQ(points[2]["p"], Json::array({2.02, 1.88}));
    const Answer settle =
        call("POST", QStringLiteral("/api/settle"),
             QByteArray::fromStdString(
                 Json{{"resolve", true},
                      {"items", Json::array({Json{{"m", kMatch}, {"kick", 0}}, Json{{"m", "x"}, {"kick", 0}}})}}
                     .dump()),
             token);
    ASSERT_EQ(settle.status, 200);
    // The unknown match "x" is left out of the results rather than given an empty entry. The known
    // one brings its scripted kick-off although the question said 0.
    EXPECT_EQ(settle.json()["results"],
              (Json{{kMatch, Json{{"kick", 1709816400}, {"s", -1}, {"h", 2}, {"a", 1}, {"hh", 1}, {"ha", 0}}}}));
}

TEST_F(StandinFixture, OversizedOrChunkedBodiesAreRefusedBeforeReading)
{
    startServer(basicScenario());
    struct Case {
        QByteArray head;
        QByteArray status;
    };
    // Both refusals must follow from the headers alone: the first announces 9,000,000 bytes, the
    // second no length at all.
    const Case cases[] = {
        {"Content-Length: 9000000\r\n", "HTTP/1.1 413"},
        {"Transfer-Encoding: chunked\r\n", "HTTP/1.1 411"},
    };
    for (const Case& c : cases) {
        QTcpSocket s;
        s.connectToHost(QStringLiteral("127.0.0.1"), server_->port());
        ASSERT_TRUE(s.waitForConnected(3000));
        // A single byte of the body is sent. A server that waited for the rest would not answer,
        // and the check below would find no status line.
        s.write("POST /api/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" + c.head + "\r\n{");
        QByteArray got;
        // The answer's JSON body ends in a brace, which marks it complete; a time-out leaves the
        // text short and the status check fails.
        waitFor([&] {
            got += s.readAll();
            return got.contains("\r\n\r\n") && got.endsWith("}");
        });
        EXPECT_TRUE(got.startsWith(c.status)) << got.toStdString();
    }
    EXPECT_FALSE(login().isEmpty()); // and the server carries on
}

TEST_F(StandinFixture, ScenarioErrorsNameTheStep)
{
    // Sets the server up by hand, since the fixture's startServer asserts that the start succeeds.
    ASSERT_TRUE(dir_.isValid());
    const QString path = dir_.filePath(QStringLiteral("bad.json"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Steps are counted from 0: the step at 0 is valid, and the one with the misspelt key is
    // therefore step 1.
    f.write(R"({"steps":[{"at":0,"deltas":[]},{"at":5,"delta":[]}]})");
    f.close();
    ServerConfig cfg;
    cfg.mode = ServerConfig::Mode::Script;
    cfg.scriptPath = path;
    cfg.stateDir = dir_.path();
    StandinServer s(cfg);
    QString error;
    EXPECT_FALSE(s.start(&error));
    EXPECT_TRUE(error.contains(QStringLiteral("step 1"))) << error.toStdString();
    EXPECT_TRUE(error.contains(QStringLiteral("\"delta\""))) << error.toStdString();
}

TEST_F(StandinFixture, SecondDeviceKicksTheFirstAndSameDeviceReplacesQuietly)
{
    startServer(basicScenario());
    const QString token = login();
    FeedClient first, same, second;
    first.open(server_->port(), token, QStringLiteral("win-00000001"));
    // Two messages, the snapshot and the books, show that the first connection is established
    // before the next one competes with it.
    ASSERT_TRUE(waitFor([&] { return first.texts.size() >= 2; }));
    same.open(server_->port(), token, QStringLiteral("win-00000001"));
    // The same device name again: the older connection is closed with 1000, a normal end, and the
    // newer one gets its opening messages.
    ASSERT_TRUE(waitFor([&] { return first.closed && same.texts.size() >= 2; }));
    EXPECT_EQ(first.closeCode, 1000);
    // Logs in again, so this client has another device name and another token. The older
    // connection is still closed, which shows that the limit counts by account and not by token.
    second.open(server_->port(), login(), QStringLiteral("win-00000002"));
    ASSERT_TRUE(waitFor([&] { return same.closed && second.texts.size() >= 2; }));
    EXPECT_EQ(same.closeCode, 1008);
    EXPECT_EQ(same.closeReason, QStringLiteral("logged in elsewhere or device limit reached"));
    // The newcomer stays; the one that was there before has to go.
    EXPECT_FALSE(second.closed);
}

TEST_F(StandinFixture, HttpFaultSwitchFlipsAtRunTime)
{
    startServer(basicScenario());
    const QString token = login();
    struct Case {
        const char* mode;
        int status;
        QByteArray body;
    };
    // The last body is built with its length because it is two raw bytes that are not valid UTF-8,
    // not a text.
    const Case cases[] = {
        {"500", 500, R"({"error":"x"})"}, {"array", 200, "[]"}, {"badutf8", 200, QByteArray("\xff\xfe", 2)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        // Setting a new mode replaces the one before; no reset is needed between the rows.
        setSwitch(QStringLiteral("http.notices"), c.mode);
        const Answer a = call("GET", QStringLiteral("/api/notices"), {}, token);
        EXPECT_EQ(a.status, c.status);
        EXPECT_EQ(a.body, c.body);
        EXPECT_EQ(call("GET", QStringLiteral("/api/me"), {}, token).status, 200); // other paths unaffected
    }
    // Turning the switch off brings the real answer back in the same running server.
    setSwitch(QStringLiteral("http.notices"), false);
    const Answer ok = call("GET", QStringLiteral("/api/notices"), {}, token);
    ASSERT_EQ(ok.status, 200);
    const Json items = ok.json()["items"];
    ASSERT_EQ(items.size(), 5u);
    EXPECT_GT(items[0]["id"].get<int>(), items[1]["id"].get<int>()); // newest first

    // A control request from a web page is refused.
    QNetworkRequest req(QUrl(base_ + QStringLiteral("/_ctl/state")));
    req.setRawHeader("Origin", "http://evil.example");
    // Sent without call(), which cannot add headers. The Origin header is what sets this request
    // apart from the reads that counter() makes of the same path.
    QNetworkReply* r = nam_.get(req);
    ASSERT_TRUE(waitFor([r] { return r->isFinished(); }));
    EXPECT_EQ(r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 403);
    r->deleteLater();
}

TEST_F(StandinFixture, WsCloseSwitchClosesWithThatCodeAndReason)
{
    startServer(basicScenario());
    FeedClient feed;
    feed.open(server_->port(), login(), QStringLiteral("win-00000003"));
    // There must be an open connection for the switch to close.
    ASSERT_TRUE(waitFor([&] { return feed.texts.size() >= 2; }));
    // The value is the close code and the reason, parted by a colon; both must reach the client
    // unchanged.
    setSwitch(QStringLiteral("ws.close"), "1008:maintenance");
    ASSERT_TRUE(waitFor([&] { return feed.closed; }));
    EXPECT_EQ(feed.closeCode, 1008);
    EXPECT_EQ(feed.closeReason, QStringLiteral("maintenance"));
}

namespace {

// True for multiples of 0.25 within rounding error: -0.75 * 4 is -3, a whole number, while 0.3 * 4
// is 1.2 and fails.
bool isQuarter(double l) { return std::fabs(l * 4 - std::round(l * 4)) < 1e-9; }

} // namespace

TEST_F(StandinFixture, LoadSwitchStreamsNumberedPriceMovesThatTheNextSnapshotHolds)
{
    // The switches are given at the start, so the load runs from the beginning without a control
    // request.
    startServer(basicScenario(),
                {{QStringLiteral("feed.batchMs"), QStringLiteral("20")},
                 {QStringLiteral("feed.rate"), QStringLiteral("3000")}});
    const QString token = login();
    FeedClient first;
    first.open(server_->port(), token, QStringLiteral("win-0000abcd"));
    // Items after the snapshot and the books, across many batches.
    auto items = [&] {
        size_t n = 0;
        for (size_t i = 2; i < first.texts.size(); ++i)
            n += first.message(i)["items"].size();
        return n;
    };
    ASSERT_TRUE(waitFor([&] { return items() >= 600; }, 20000));
    // The load has to stop before the hub's number is read. While it ran, the number would move on
    // and the comparison with the client's last item would have no fixed end.
    setSwitch(QStringLiteral("feed.rate"), nullptr);
    // Read straight from the server object, which lives in this process, so it is the true end of
    // the numbering and not what the client believes.
    const qint64 last = server_->hub().seq();
    // Gives -1, which matches no real number, when the newest message is not a filled deltas
    // message. It needs at least one message; the wait for 600 items has seen to that.
    auto lastSeen = [&] {
        const Json m = first.message(first.texts.size() - 1);
        return m["type"] == "deltas" && !m["items"].empty() ? m["items"].back()["s"].get<qint64>() : qint64(-1);
    };
    ASSERT_TRUE(waitFor([&] { return lastSeen() == last; }, 20000));

    ASSERT_EQ(first.message(0)["type"], "snapshot");
    // From here s is the number of the last item seen, across message borders as well: 100 from
    // the snapshot, so the first item must be 101.
    qint64 s = first.message(0)["seq"].get<qint64>();
    EXPECT_EQ(s, 100);
    Json latest;
    size_t batches = 0;
    for (size_t i = 2; i < first.texts.size(); ++i) {
        const Json m = first.message(i);
        ASSERT_EQ(m["type"], "deltas") << first.texts[i].toStdString();
        ++batches;
        for (const Json& it : m["items"]) {
            SCOPED_TRACE(it.dump());
            ASSERT_EQ(it["s"].get<qint64>(), s + 1); // no gap, no repeat
            s = it["s"].get<qint64>();
            const Json& q = it["q"];
            EXPECT_EQ(q["m"], kMatch);
            EXPECT_EQ(q["mk"], "ah");
            EXPECT_EQ(q["b"], "皇冠");
            // The load moves the prices and leaves the line as the scenario set it.
            EXPECT_EQ(q["l"].get<double>(), -0.25);
            ASSERT_EQ(q["p"].size(), 2u);
            for (const Json& v : q["p"])
                EXPECT_TRUE(v.is_number() && v.get<double>() >= 1.01 && v.get<double>() <= 51);
            EXPECT_TRUE(q["t"].is_number_integer());
            // The scenario prices a single market, so the last item's prices are the ones the next
            // snapshot must show.
            latest = q;
        }
    }
    EXPECT_GE(batches, 5u); // spread over the batch period, not one burst

    // A new connection's snapshot carries every move up to its "seq".
    FeedClient second;
    // The same token and device as the first client, so this counts as a reconnection and not as a
    // second device.
    second.open(server_->port(), token, QStringLiteral("win-0000abcd"));
    ASSERT_TRUE(waitFor([&] { return !second.texts.empty(); }, 20000));
    const Json snap = second.message(0);
    // Equal to the last number because the load is off; the snapshot and its "seq" must describe
    // the same moment.
    EXPECT_EQ(snap["seq"].get<qint64>(), last);
    bool found = false;
    for (const Json& q : snap["quotes"])
        if (q["mk"] == "ah" && q["b"] == "皇冠") {
            found = true;
            EXPECT_EQ(q["p"], latest["p"]);
        }
    // Guards the loop above, which would pass without a comparison if the quote were absent.
    EXPECT_TRUE(found);
}

TEST(StandinDemo, TicksProduceValidRecords)
{
    Archive archive;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    archive.build(7, now);
    Switches sw;
    sw.set(QStringLiteral("arb.rate"), QStringLiteral("0.000001")); // no soft prices: every line keeps a margin
    DemoSim sim(archive, sw, 7, 30, 1.0);
    std::vector<Json> out;
    RecordBook book;
    // Each record goes to the list for the checks of form and to the book for the checks of state
    // at the end. It is set before start(), which already publishes.
    sim.publish = [&](const Json& r) {
        out.push_back(r);
        book.apply(r);
    };
    sim.start(now, 0.5);
    // Drops the opening records from the list, so that the checks below judge what the ticks
    // produce. The book keeps them and still has the full state.
    out.clear();
    // The time is passed in, so 40 steps of 250 ms cover ten simulated seconds without any
    // waiting.
    for (int i = 1; i <= 40; ++i)
        sim.tick(now + i * 250);
    ASSERT_FALSE(out.empty());
    EXPECT_GE(sim.liveCount(), 2);

    const QRegularExpression id(QStringLiteral("^\\d\\d-\\d\\d .+ v .+$"));
    // The two sets do not overlap. A record whose "mk" is in neither fails the test, so a new kind
    // of record has to be added here.
    const std::set<std::string> markets = {"ah",     "ou",     "1x2",    "hh",        "ah_ht",     "ou_ht",
                                           "1x2_ht", "ah_all", "ou_all", "ah_ht_all", "ou_ht_all", "hh_all"};
    const std::set<std::string> controls = {"meta", "ev", "tech", "stat", "susp", "open", "score"};
    for (const Json& r : out) {
        SCOPED_TRACE(r.dump());
        ASSERT_TRUE(r["m"].is_string() && r["mk"].is_string() && r["b"].is_string());
        ASSERT_TRUE(r["l"].is_number());
        ASSERT_TRUE(r["p"].is_array());
        for (const Json& v : r["p"])
            ASSERT_TRUE(v.is_number());
        EXPECT_TRUE(id.match(QString::fromStdString(r["m"].get<std::string>())).hasMatch());
        EXPECT_TRUE(r["t"].is_number_integer());
        const std::string mk = r["mk"];
        if (controls.count(mk)) {
            // A score record may be empty; one with numbers must have 9, the third being the
            // phase.
            if (mk == "score" && !r["p"].empty()) {
                EXPECT_EQ(r["p"].size(), 9u);
                const int phase = r["p"][2];
                EXPECT_TRUE(phase == -1 || (phase >= 1 && phase <= 4));
            }
            continue;
        }
        ASSERT_TRUE(markets.count(mk)) << mk;
        const double l = r["l"];
        EXPECT_TRUE(isQuarter(l));
        if (r["p"].empty())
            continue; // a withdrawal carries its line
        // rfind(..., 0) == 0 asks whether the name starts with that text, so "1x2_ht" and "hh_all"
        // have three prices as well, while "ah_ht" has two.
        const size_t n = mk.rfind("1x2", 0) == 0 || mk.rfind("hh", 0) == 0 ? 3 : 2;
        ASSERT_EQ(r["p"].size(), n);
        double book = 0;
        for (const Json& v : r["p"]) {
            EXPECT_GE(v.get<double>(), 1.01);
            // Prices have two decimals: a hundred times the price must be whole, give or take
            // rounding error.
            EXPECT_NEAR(v.get<double>() * 100, std::round(v.get<double>() * 100), 1e-6);
            // Sums the inverse prices; this local number hides the RecordBook of the same name
            // inside the loop. With 1.90 and 1.95 it gives 0.526 + 0.513 = 1.039, a margin of
            // about 4 percent.
            book += 1.0 / v.get<double>();
        }
        EXPECT_GT(book, 1.0); // a margin on every priced line
    }

    // The current state of a live match opens with its metadata and carries 9 live numbers.
    const Json snap = book.snapshotQuotes({"皇冠"});
    // Gathers the matches that have a score record from "titan", so the check of the order below
    // covers just these.
    std::set<std::string> withScore;
    for (const Json& r : snap)
        if (r["mk"] == "score" && r["b"] == "titan")
            withScore.insert(r["m"].get<std::string>());
    // With no such match the loop below would check nothing and pass.
    ASSERT_FALSE(withScore.empty());
    for (const std::string& m : withScore) {
        const auto recs = book.matchRecords(m);
        ASSERT_FALSE(recs.empty());
        // Metadata comes first even though the score and the prices may have changed since.
        EXPECT_EQ((*recs.front())["mk"], "meta");
    }
}

TEST(StandinDemo, SameSeedSameFixtures)
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // The time is taken once and shared by the three runs, which leaves the seed as the sole
    // difference. Each run builds its own archive, switches and simulation, so nothing carries
    // over.
    auto ids = [now](uint64_t seed) {
        Archive archive;
        archive.build(seed, now);
        Switches sw;
        DemoSim sim(archive, sw, seed, 20, 1.0);
        std::set<std::string> out;
        sim.publish = [&](const Json& r) {
            // The metadata records name the fixtures; a set makes the comparison independent of
            // the order they are published in.
            if (r["mk"] == "meta")
                out.insert(r["m"].get<std::string>());
        };
        // No tick follows: the fixtures are already published by the start.
        sim.start(now, 0);
        return out;
    };
    const auto a = ids(3), b = ids(3), c = ids(4);
    // Two empty sets would be equal, so this has to hold for the next line to mean something.
    EXPECT_FALSE(a.empty());
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
}
