/*
 * Runs a RadarHub over its own store and preferences and checks how it loads, saves, mirrors and
 * clears settings and hits, and when it notifies. Main-window tests call start(), which
 * initialises from prefs. Child-window tests point relayBase at a FakeRelay before they call
 * initRemote(), because the first request goes out from there. Start-up, saves and pushes finish
 * through the event loop, so the tests wait for a condition before they check results.
 * RadarHubProbe reaches the hub's inner state, both to arrange a case and to inspect it.
 */
#include "core/clock.h"
#include "core/prefs.h"
#include "radar/radar_hub.h"
#include "radar/radar_settings.h"
#include "support/store_fixture.h"
#include "support/test_support.h"
#include "support/radar_hub_probe.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUrl>
#include <functional>
#include <gtest/gtest.h>

struct RadarHubTestAccess {
    static bool needsScan(RadarHub& h, const QString& t, qint64 now) { return h.needsScan(t, now); }
};

namespace {

// Milliseconds since 1970, which is 2025-06-15 15:06:40 UTC. SetUp pins the clock to it, so real
// time passing during a wait does not alter what the hub sees.
constexpr qint64 kNow = 1750000000000;

// Answers HTTP requests with a handler (path and query, body) -> (status, body); logs the paths.
class FakeRelay : public QTcpServer {
public:
    using Handler = std::function<RelayReply(const QUrl&, const QByteArray&)>;
    explicit FakeRelay(Handler h) : handler(std::move(h))
    {
        // No port is given, so the system picks a free one and base() has to read it back. Two
        // relays can therefore run in one test.
        listen(QHostAddress::LocalHost);
        connect(this, &QTcpServer::newConnection, this, [this] {
            // One newConnection signal can stand for several waiting sockets, so the queue is
            // drained each time.
            while (QTcpSocket* s = nextPendingConnection()) {
                // A request may arrive in pieces over several readyRead signals. The buffer is
                // shared with the lambda so that it outlives this loop and keeps the earlier
                // pieces.
                auto buf = std::make_shared<QByteArray>();
                connect(s, &QTcpSocket::readyRead, s, [this, s, buf] {
                    *buf += s->readAll();
                    const qsizetype head = buf->indexOf("\r\n\r\n");
                    // Without the blank line the headers are incomplete; return and let the next
                    // readyRead try again on the longer buffer.
                    if (head < 0)
                        return;
                    // Stays 0 for a request without the header, such as a plain GET, which is then
                    // complete at the blank line. The name is matched in lower case, and 15 is the
                    // length of "content-length:".
                    qsizetype len = 0;
                    for (const QByteArray& l : buf->left(head).split('\n'))
                        if (l.toLower().startsWith("content-length:"))
                            len = l.mid(15).trimmed().toLongLong();
                    // The 4 is the blank-line separator itself. With head at 80 and a body of 10,
                    // nothing is answered until 94 bytes are there.
                    if (buf->size() < head + 4 + len)
                        return;
                    // The request line reads like "GET /cfg?tool=mis HTTP/1.1", so item 1 is path
                    // and query. Logging happens before the handler runs, so the log keeps arrival
                    // order.
                    const QList<QByteArray> first = buf->left(buf->indexOf("\r\n")).split(' ');
                    const QUrl url(QString::fromUtf8(first.value(1)));
                    paths << url.toString();
                    const RelayReply r = handler(url, buf->mid(head + 4, len));
                    s->write("HTTP/1.1 " + QByteArray::number(r.status) + " X\r\nContent-Length: "
                             + QByteArray::number(r.body.size()) + "\r\nConnection: close\r\n\r\n" + r.body);
                    // One answer per connection, matching the "Connection: close" header; the
                    // socket closes after the pending bytes are written, and the disconnected
                    // signal then deletes it.
                    s->disconnectFromHost();
                });
                connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
    }
    QString base() const { return QString("http://127.0.0.1:%1").arg(serverPort()); }
    Handler handler;
    QStringList paths;
};

// The hub holds a pointer to the store, so the store is declared first and destroyed last. Both
// are built before SetUp() runs, but the hub is not initialised until a test calls start() or
// initRemote().
class RadarHubCore : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // Set before any init, so that files located through APPDATA land in the temporary
        // directory and not in the user's profile.
        qputenv("APPDATA", dir.path().toUtf8());
        Clock::setFixed(kNow);
    }
    void TearDown() override
    {
        Clock::reset();
        qunsetenv("APPDATA");
    }
    // Main-window start-up. Readiness may come after init() returns, hence the wait. Prefs and
    // store contents that start-up should pick up must be in place before this call.
    void start()
    {
        hub.init(&prefs);
        ASSERT_TRUE(testsupport::waitFor([&] { return hub.ready(); }));
    }
    QTemporaryDir dir;
    MemoryPrefs prefs;
    Store store;
    RadarHub hub{&store};
};

} // namespace

TEST_F(RadarHubCore, InitLaysStoredKnownKeysOverDefaultsAndSwitchesAllOff)
{
    // Four kinds of stored text: an object with an unknown key, text that does not parse, valid
    // JSON that is not an object, and an object holding a nested list.
    prefs.setText("rt_mis", R"({"on": true, "low": 0.9, "alien": 1})");
    prefs.setText("rt_water", "not json");
    prefs.setText("rt_line", "[1, 2]");
    prefs.setText("rt_dash", R"({"on": true, "rules": [{"A": "X"}]})");
    QSignalSpy spy(&hub, &RadarHub::changed);
    // Set before start() so that the cursor begins at 42 and events already in the store count as
    // seen.
    StoreFixture(store).evSeq = 42;
    start();
    EXPECT_EQ(spy.count(), 0) << "start-up does not notify";
    EXPECT_EQ(RadarHubProbe(hub).eventCursor, 42);
    std::vector<std::string> order;
    for (auto it = hub.settings().begin(); it != hub.settings().end(); ++it)
        order.push_back(it.key());
    // The order is not alphabetical, so the settings object must keep insertion order. The child
    // window's per-type requests follow the same list.
    EXPECT_EQ(order, (std::vector<std::string>{"dash", "mis", "eu", "water", "line", "hist"}));
    // Equality with the defaults plus one changed value proves two things at once: "alien" was
    // dropped, and the stored "on" did not survive.
    Json mis = RadarSettings::defaults("mis");
    mis["low"] = 0.9;
    EXPECT_EQ(hub.settingsForEdit()["mis"], mis);
    EXPECT_EQ(hub.settingsForEdit()["water"], RadarSettings::defaults("water"));
    EXPECT_EQ(hub.settingsForEdit()["line"], RadarSettings::defaults("line"));
    EXPECT_FALSE(hub.settingsForEdit()["dash"]["on"].get<bool>());
    EXPECT_EQ(hub.settingsForEdit()["dash"]["rules"][0]["A"], "X");

    hub.settingsForEdit()["mis"]["on"] = true;
    hub.saveCfg("mis");
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(JsonUtil::parse(prefs.getText("rt_mis", "").toUtf8()).value()["on"], true);
    // Read after the first save, so the check isolates the single step that saving "dash" adds.
    const qint64 rev = RadarHubProbe(hub).revision;
    hub.saveCfg("dash");
    EXPECT_EQ(hub.revision(), rev + 1);
}

// The typed forms the scans read are parsed again after every kind of change, never served stale.
TEST_F(RadarHubCore, TypedSettingsFollowEveryChangeOfTheirType)
{
    start();
    // Pairs a setting's JSON key with a lambda that reads the same value from the parsed form.
    struct Case {
        const char* type;
        const char* key;
        std::function<double()> typed;
    };
    const std::vector<Case> cases{
        {"mis", "low", [&] { return hub.misGroups().at(0).low; }},
        {"eu", "low", [&] { return hub.euGroups().at(0).low; }},
        {"line", "thr", [&] { return hub.lineGroups().at(0).thr; }},
        {"water", "minutes", [&] { return hub.waterSettings().minutes; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        const QString type = QString::fromLatin1(c.type);
        // This read also makes the hub build its parsed form, so the later checks would catch a
        // kept copy. Each change writes a different number, from before + 1 to before + 3, so a
        // value left from the previous step cannot pass.
        const double before = c.typed();
        EXPECT_EQ(before, hub.settingsOf(type)[c.key].get<double>());
        hub.updateSettings(type, Json{{c.key, before + 1}});
        EXPECT_EQ(c.typed(), before + 1) << "a dialog's write";
        hub.applyRemoteSettings(type, Json{{c.key, before + 2}});
        EXPECT_EQ(c.typed(), before + 2) << "settings mirrored from another window";
        // The write goes through a reference and no call follows it, so handing out that reference
        // must be enough to make the next typed read parse again.
        hub.settingsForEdit()[c.type][c.key] = before + 3;
        EXPECT_EQ(c.typed(), before + 3) << "a write in place";
    }
}

TEST_F(RadarHubCore, RelayPaths)
{
    start();
    EXPECT_EQ(hub.relayCfg(QUrlQuery("tool=mis")).body, JsonUtil::dumpBytes(hub.settingsForEdit()["mis"]));
    // An unknown type and a missing tool parameter both give an empty object instead of an error.
    EXPECT_EQ(hub.relayCfg(QUrlQuery("tool=nope")).body, "{}");
    EXPECT_EQ(hub.relayCfg(QUrlQuery()).body, "{}");
    EXPECT_EQ(hub.relayCfgAll().body, JsonUtil::dumpBytes(hub.settings()));

    // Unlike loading from prefs, which drops unknown keys, this path stores "extra" as it comes.
    RelayReply r = hub.relayCfgSet(QUrlQuery("tool=mis"), R"({"low": 0.5, "extra": [1]})");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "ok");
    EXPECT_EQ(hub.settingsForEdit()["mis"]["low"], 0.5);
    EXPECT_EQ(hub.settingsForEdit()["mis"]["extra"], Json::array({1})) << "the relay copies every key";
    EXPECT_TRUE(prefs.contains("rt_mis"));
    // Valid JSON that is not an object is accepted with 200, while text that cannot be parsed,
    // including bytes that are not UTF-8, gives 500.
    EXPECT_EQ(hub.relayCfgSet(QUrlQuery("tool=mis"), "[1]").status, 200);
    EXPECT_EQ(hub.relayCfgSet(QUrlQuery("tool=mis"), "{bad").status, 500);
    EXPECT_EQ(hub.relayCfgSet(QUrlQuery("tool=mis"), "\xff\xfe").status, 500);
    EXPECT_EQ(hub.relayCfgSet(QUrlQuery("tool=nope"), "{bad").status, 200) << "no entry: the body is not read";
    // Checked through the read-only settings(), since indexing an editable JSON object with a
    // missing key would insert that key.
    EXPECT_FALSE(hub.settings().contains("nope"));
}

TEST_F(RadarHubCore, ChildWindowReadsCfgallOrFallsBackPerType)
{
    Json all = Json::object();
    all["mis"] = Json::parse(R"({"low": 0.8, "on": true})");
    FakeRelay relay([&](const QUrl& url, const QByteArray&) -> RelayReply {
        if (url.path() == "/cfgall")
            return {200, JsonUtil::dumpBytes(all)};
        return {200, "{}"};
    });
    // Both must be set before initRemote(), which sends its first request at once to this base.
    RadarHubProbe(hub).relayBase = relay.base();
    RadarHubProbe(hub).tool = "line";
    auto f = hub.initRemote(QString("line"));
    ASSERT_TRUE(testsupport::waitFor([&] { return hub.ready(); }));
    EXPECT_EQ(relay.paths, QStringList{"/cfgall"}) << "a type missing from /cfgall is not asked for";
    EXPECT_EQ(hub.settingsForEdit()["mis"]["low"], 0.8);
    // The answer said "on": true, but a child window also starts with its radars off.
    EXPECT_FALSE(hub.settingsForEdit()["mis"]["on"].get<bool>());
    EXPECT_EQ(hub.settingsForEdit()["line"], RadarSettings::defaults("line"));
    EXPECT_TRUE(RadarHubProbe(hub).archiveLines.contains("line")) << "the line window owns its history file";

    // A broken /cfgall: one /cfg per type, in list order.
    Store s2;
    RadarHub other(&s2);
    FakeRelay broken([&](const QUrl& url, const QByteArray&) -> RelayReply {
        // The body fails to parse despite the 200, which is what starts the per-type requests. Of
        // those, "eu" alone gets a usable answer.
        if (url.path() == "/cfgall")
            return {200, "not json"};
        if (url.query() == "tool=eu")
            return {200, R"({"low": 2.0})"};
        return {500, "x"};
    });
    RadarHubProbe(other).relayBase = broken.base();
    other.initRemote(std::nullopt);
    ASSERT_TRUE(testsupport::waitFor([&] { return other.ready(); }));
    EXPECT_EQ(broken.paths,
              (QStringList{"/cfgall", "/cfg?tool=dash", "/cfg?tool=mis", "/cfg?tool=eu", "/cfg?tool=water",
                           "/cfg?tool=line", "/cfg?tool=hist"}));
    EXPECT_EQ(other.settingsForEdit()["eu"]["low"], 2.0);
    // Started without a type, so this hub owns no history file.
    EXPECT_TRUE(RadarHubProbe(other).archiveLines.empty());
}

// The status code of a settings answer is not looked at: a JSON object body is taken.
TEST_F(RadarHubCore, SettingsAnswersAreTakenWhateverTheStatus)
{
    for (int status : {500, 404, 200}) {
        SCOPED_TRACE(status);
        Store st;
        RadarHub whole(&st);
        FakeRelay relay([&](const QUrl& url, const QByteArray&) -> RelayReply {
            if (url.path() == "/cfgall")
                return {status, R"({"eu": {"low": 2.5}})"};
            return {200, "{}"};
        });
        RadarHubProbe(whole).relayBase = relay.base();
        whole.initRemote(std::nullopt);
        ASSERT_TRUE(testsupport::waitFor([&] { return whole.ready(); }));
        EXPECT_EQ(relay.paths, QStringList{"/cfgall"});
        EXPECT_EQ(whole.settingsForEdit()["eu"]["low"], 2.5);

        // The per-type fallback reads its bodies the same way.
        Store st2;
        RadarHub perType(&st2);
        FakeRelay fallback([&](const QUrl& url, const QByteArray&) -> RelayReply {
            // An array parses but is not an object, so it leads to the fallback just as broken
            // text does.
            if (url.path() == "/cfgall")
                return {200, "[]"};
            if (url.query() == "tool=mis")
                return {status, R"({"low": 0.7})"};
            return {status, "x"};
        });
        RadarHubProbe(perType).relayBase = fallback.base();
        perType.initRemote(std::nullopt);
        ASSERT_TRUE(testsupport::waitFor([&] { return perType.ready(); }));
        // One /cfgall and one /cfg for each of the six types. The body "x" is not JSON, so "dash"
        // keeps its defaults.
        EXPECT_EQ(fallback.paths.size(), 7);
        EXPECT_EQ(perType.settingsForEdit()["mis"]["low"], 0.7);
        EXPECT_EQ(perType.settingsForEdit()["dash"], RadarSettings::defaults("dash"));
    }
}

TEST_F(RadarHubCore, ChildSaveAndPushGoThroughTheRelay)
{
    // The handler captures these by reference, so changing them between steps changes the next
    // answer.
    int status = 200;
    QByteArray notifyAnswer = R"({"error": ""})";
    QByteArray saved;
    FakeRelay relay([&](const QUrl& url, const QByteArray& body) -> RelayReply {
        if (url.path() == "/cfgset") {
            saved = body;
            return {status, "ok"};
        }
        if (url.path() == "/radar/notify")
            return {status, notifyAnswer};
        return {200, "{}"};
    });
    RadarHubProbe(hub).relayBase = relay.base();
    hub.initRemote(std::nullopt);
    ASSERT_TRUE(testsupport::waitFor([&] { return hub.ready(); }));

    hub.settingsForEdit()["mis"]["low"] = 0.6;
    hub.saveCfg("mis");
    // Finished covers failure too, so this wait also works for the refused save below, where the
    // outcome is read separately.
    ASSERT_TRUE(testsupport::waitFor([&] { return hub.pendingSave().isFinished(); }));
    EXPECT_EQ(JsonUtil::parse(saved).value()["low"], 0.6);
    EXPECT_TRUE(relay.paths.contains("/cfgset?tool=mis"));
    status = 500;
    hub.saveCfg("mis");
    ASSERT_TRUE(testsupport::waitFor([&] { return hub.pendingSave().isFinished(); }));
    bool failed = false;
    try {
        // Waiting on a failed future rethrows the stored exception here, and its text is what the
        // user is told.
        RadarHubProbe(hub).pendingSave.waitForFinished();
    } catch (const std::exception& e) {
        failed = QString::fromUtf8(e.what()) == "保存设置失败";
    }
    EXPECT_TRUE(failed);

    // Push: one request per key; the answer's error becomes pushError.
    QSignalSpy spy(&hub, &RadarHub::changed);
    status = 200;
    int built = 0;
    auto text = [&] {
        ++built;
        return QString("text");
    };
    hub.pushRadarText("mis", "k1", text);
    // The key was already pushed, so the text builder does not even run: built stays at 1.
    hub.pushRadarText("mis", "k1", text);
    ASSERT_TRUE(testsupport::waitFor([&] { return relay.paths.count("/radar/notify") == 1; }));
    // The condition is never true, so this simply runs the event loop for 100 ms and gives a
    // wrongly sent second request time to arrive.
    testsupport::waitFor([] { return false; }, 100);
    EXPECT_EQ(built, 1);
    EXPECT_EQ(RadarHubProbe(hub).pushError, "");
    EXPECT_EQ(spy.count(), 0);
    status = 500;
    hub.pushRadarText("mis", "k2", text);
    ASSERT_TRUE(testsupport::waitFor([&] { return !RadarHubProbe(hub).pushError.isEmpty(); }));
    EXPECT_EQ(RadarHubProbe(hub).pushError, "推送请求失败（HTTP 500）");
    EXPECT_EQ(spy.count(), 1);
    status = 200;
    notifyAnswer = R"({"error": "主窗口推送尚未就绪"})";
    hub.pushRadarText("mis", "k3", text);
    // pushError still holds the HTTP 500 text from k2, so the wait looks for the exact new text
    // and not merely a non-empty one.
    ASSERT_TRUE(testsupport::waitFor([&] { return RadarHubProbe(hub).pushError == "主窗口推送尚未就绪"; }));
}

TEST_F(RadarHubCore, PushedKeysAreCappedAndTheMainWindowSendsNothing)
{
    start();
    RadarHubProbe(hub).pushError = "old";
    // Keys "0" to "2000" are one more than the cap of 2000, so the oldest, "0", is dropped and the
    // newest stays.
    for (int i = 0; i < 2001; ++i)
        hub.pushRadarText("water", QString::number(i), [] { return QString(); });
    const auto& keys = RadarHubProbe(hub).pushedKeys.at("water");
    EXPECT_EQ(keys.size(), 2000u);
    EXPECT_FALSE(keys.contains("0"));
    EXPECT_TRUE(keys.contains("2000"));
    // No relay is involved here, and the earlier "old" error is cleared all the same.
    EXPECT_EQ(RadarHubProbe(hub).pushError, "");
}

TEST_F(RadarHubCore, ClearAllEmptiesOnlyLiveHits)
{
    start();
    // Raised after start(), so the mark that clearing "hist" leaves can be told from the cursor
    // taken at start-up.
    StoreFixture(store).evSeq = 77;
    RadarHubProbe(hub).dash.hits["k"] = DashHit{};
    RadarHubProbe(hub).dash.history.push_back(DashHit{});
    RadarHubProbe(hub).dashNotified.insert("a|b|k");
    RadarHubProbe(hub).pushedKeys["dash"].insert("x");
    RadarHubProbe(hub).scanCache["dash"] = {{}, kNow + 1000};
    const qint64 rev = RadarHubProbe(hub).revision;
    hub.clearAll("dash");
    // The notified and pushed keys go together with the hits, so a hit that appears again counts
    // as new. The pushed-key set for "dash" remains as an empty entry, which at() relies on.
    EXPECT_TRUE(hub.dash().hits.empty() && RadarHubProbe(hub).dashNotified.empty()
                && RadarHubProbe(hub).pushedKeys.at("dash").empty());
    EXPECT_FALSE(RadarHubProbe(hub).scanCache.contains("dash"));
    EXPECT_EQ(hub.dash().history.size(), 1u);
    EXPECT_EQ(hub.revision(), rev + 1);
    RadarHubProbe(hub).water.hits.push_back(WaterRec{});
    // Clearing "hist" records the current event number, 77, as its mark and removes no other
    // radar's hits.
    hub.clearAll("hist");
    EXPECT_EQ(hub.histCleared(), 77);
    EXPECT_EQ(hub.water().hits.size(), 1u);
}

TEST_F(RadarHubCore, LeagueFilterAndDisplayFormat)
{
    start();
    StoreFixture(store).metas["M1"] = Meta{0, "英超"};
    EXPECT_TRUE(hub.leagueAllowed("mis", "M1"));
    // With leagueOnly off, even a match without league data passes; once a list applies, such a
    // match is refused.
    EXPECT_TRUE(hub.leagueAllowed("mis", "unknown"));
    hub.settingsForEdit()["mis"]["leagueOnly"] = true;
    EXPECT_FALSE(hub.leagueAllowed("mis", "M1")) << "an empty list refuses every match";
    hub.settingsForEdit()["mis"]["leagues"] = Json::array({"英超"});
    EXPECT_TRUE(hub.leagueAllowed("mis", "M1"));
    EXPECT_FALSE(hub.leagueAllowed("mis", "unknown"));

    store.editDisplay([&](DisplaySettings& d) { d.oddsFmt = "mix"; });
    store.editDisplay([&](DisplaySettings& d) { d.bookFmt["X"] = "my"; });
    // "mix" takes the book's own format and falls back to "hk" for a book without one. A format
    // named directly applies to any book, and an unrecognised one becomes "hk" even though X has
    // its own.
    EXPECT_EQ(hub.fmtFor("mix", "X"), "my");
    EXPECT_EQ(hub.fmtFor("mix", "Y"), "hk");
    EXPECT_EQ(hub.fmtFor("my", "Y"), "my");
    EXPECT_EQ(hub.fmtFor("whatever", "X"), "hk");
}

TEST_F(RadarHubCore, TickNotifiesOnlyWhenSomethingChanged)
{
    QSignalSpy spy(&hub, &RadarHub::changed);
    hub.tick();
    EXPECT_EQ(spy.count(), 0) << "not ready";
    start();
    RadarHubProbe(hub).tool = "water";
    hub.tick();
    EXPECT_EQ(spy.count(), 0);

    Ev ev;
    // The id comes from raising evSeq, so it lies beyond the hub's cursor and the next tick sees
    // the event as new.
    ev.id = ++StoreFixture(store).evSeq;
    ev.kind = "water";
    StoreFixture(store).events.push_back(ev);
    hub.tick();
    // The cursor moves on even when nobody is notified; otherwise the next tick would go over the
    // same event again.
    EXPECT_EQ(RadarHubProbe(hub).eventCursor, store.evSeq());
    EXPECT_EQ(spy.count(), 0) << "a water window without a hit does not notify";
    RadarHubProbe(hub).tool = "hist";
    ev.id = ++StoreFixture(store).evSeq;
    StoreFixture(store).events.push_back(ev);
    hub.tick();
    EXPECT_EQ(spy.count(), 1) << "the odds-history window refreshes on new events";
    // No event was added since the last tick, so the count stays at 1.
    hub.tick();
    EXPECT_EQ(spy.count(), 1);
}
