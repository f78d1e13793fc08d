/*
 * Checks how dash state is kept on disk by a main hub and mirrored by a window hub. An asker names
 * the generation, history count and revision it holds; the main hub answers with a short note or
 * with the active hits and the missing history, and the window applies that answer, either
 * directly or fetched through MiniRelay. The other tests break saves and restart hubs to check the
 * guard file, which holds the limit counts, against the history archive. The main hub goes through
 * init, while the window is set up by hand.
 */
#include "core/clock.h"
#include "core/prefs.h"
#include "radar/radar_hub.h"
#include "radar/radar_settings.h"
#include "support/store_fixture.h"
#include "support/test_support.h"
#include "support/radar_hub_probe.h"

#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>

struct RadarHubTestAccess {
    static bool scan(RadarHub& h, qint64 now)
    {
        RadarHubProbe(h).scanCache.clear();
        return h.scanDash(now, false);
    }
    // Feeds an answer to the window as if it had been fetched, so no network is needed.
    static bool apply(RadarHub& h, const QByteArray& body) { return h.authority_.apply(body); }
    static QString guardFile() { return DashAuthority::file(); }
    static QString archiveFile(const QString& t) { return HistoryArchive::file(t); }
    // Writes the history to its archive now; tests that read that file or restart from it call
    // this first.
    static bool flush(RadarHub& h, qint64 now) { return h.flushArchive(now); }
    static bool saveGuard(RadarHub& h, const DashGuard& g) { return h.saveDashGuard(g); }
};

namespace {

constexpr qint64 kNow = 1750000000000;

// Tells a file that is absent from one that is empty, which matters after a clear: the history
// file must then exist with no content.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Builds a hit such as a scan would issue for side 0. The side is fixed, so two records with equal
// match and rule share one key.
DashHit record(const QString& m, int rule, qint64 t)
{
    DashHit h;
    h.key = QString("%1|X|Y|%2|pre_ah|0.0|0").arg(rule).arg(m);
    h.m = m;
    h.mk = "ah";
    h.type = "pre_ah";
    h.rule = rule;
    h.a = std::make_shared<const Q>(m, "ah", "X", 0, Prices{1.95, 1.9});
    h.b = std::make_shared<const Q>(m, "ah", "Y", 0, Prices{1.9, 1.97});
    h.t = t;
    h.end = t;
    h.why = "命中";
    // Uses X's first price and Y's second, 1.95 and 1.97, in Hong Kong form.
    h.stake = dashStake("A", 1, 0.95, 0.97, 1000, 1, 1, 0, 0);
    return h;
}

// A relay stand-in: answers every request with the main hub's /dash/state, /dash/clear or 404.
class MiniRelay : public QTcpServer {
public:
    explicit MiniRelay(RadarHub& main) : hub(main)
    {
        // No port is given, so the system picks a free one and base() reads it back.
        listen(QHostAddress::LocalHost);
        connect(this, &QTcpServer::newConnection, this, [this] {
            // One newConnection signal can stand for several waiting sockets, so all are taken.
            while (QTcpSocket* s = nextPendingConnection()) {
                // Takes what has arrived as one whole request and uses just its first line. For
                // "GET /dash/state?count=0 HTTP/1.1", value(0) is the method and value(1) the
                // target.
                connect(s, &QTcpSocket::readyRead, s, [this, s] {
                    const QByteArray req = s->readAll();
                    const QList<QByteArray> first = req.left(req.indexOf("\r\n")).split(' ');
                    const QUrl url(QString::fromUtf8(first.value(1)));
                    // Counted before the answer goes out; tests wait on this number to know how
                    // far an exchange has come.
                    ++requests;
                    RelayReply r{404, "ok"};
                    if (url.path() == "/dash/state")
                        r = hub.relayDashState(QUrlQuery(url));
                    else if (url.path() == "/dash/clear")
                        r = hub.relayDashClear(first.value(0));
                    s->write("HTTP/1.1 " + QByteArray::number(r.status) + " X\r\nContent-Length: "
                             + QByteArray::number(r.body.size()) + "\r\nConnection: close\r\n\r\n" + r.body);
                    // Closes only after the pending bytes are written, so the reply is not cut
                    // off.
                    s->disconnectFromHost();
                });
                // Deleted later rather than at once, because the socket is still in the middle of
                // its own signal.
                connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
    }
    QString base() const { return QString("http://127.0.0.1:%1").arg(serverPort()); }
    RadarHub& hub;
    int requests = 0;
};

// Holds two hubs with a store each. The window's store gets no quotes, so hits can reach that hub
// only through an applied answer.
class DashState : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        qputenv("APPDATA", dir.path().toUtf8());
        Clock::setFixed(kNow);
        main.init(&prefs);
        ASSERT_TRUE(testsupport::waitFor([&] { return main.ready(); }));
        // An address without a relay of this fixture; the exchange test puts MiniRelay's in its
        // place.
        RadarHubProbe(window).relayBase = "http://127.0.0.1:1";
        RadarHubProbe(window).tool = "dash";
        // The window never runs init, so its settings and ready flag are filled in by hand.
        window.settingsForEdit()["dash"] = RadarSettings::defaults("dash");
        RadarHubProbe(window).ready = true;
        QObject::connect(&window, &RadarHub::sound, [this](const QString& id) { sounds << id; });
    }
    void TearDown() override
    {
        Clock::reset();
        qunsetenv("APPDATA");
    }
    // Gives the main hub four active hits, two matches with two sides each, and four history
    // records. Replacing the rules makes it usable again after a clear.
    void mainHits()
    {
        Json& d = main.settingsForEdit()["dash"];
        d["on"] = true;
        d["rules"] = Json::array({Json{{"A", "X"}, {"B", "Y"}}});
        for (const char* m : {"M1", "M2"}) {
            StoreFixture(store).quotes[QString(m) + "|ah|X"] = std::make_shared<Q>(m, "ah", "X", 0, Prices{1.95, 1.90});
            StoreFixture(store).quotes[QString(m) + "|ah|Y"] = std::make_shared<Q>(m, "ah", "Y", 0, Prices{1.98, 1.97});
        }
        RadarHubTestAccess::scan(main, kNow);
    }
    Json state(qint64 gen, qint64 count, qint64 rev) { return main.dashState(gen, count, rev); }

    QTemporaryDir dir;
    MemoryPrefs prefs;
    Store store;
    RadarHub main{&store};
    Store windowStore;
    RadarHub window{&windowStore};
    QStringList sounds;
};

} // namespace

TEST_F(DashState, ShortAnswerWhenCurrent)
{
    RadarHubProbe(main).error = "e";
    // Generation, history count and revision all match what the hub holds, so there is nothing to
    // send.
    const Json s = state(RadarHubProbe(main).generation, 0, RadarHubProbe(main).revision);
    // The error travels even in the short answer, since it can change without a new revision.
    EXPECT_EQ(JsonUtil::dump(s), R"({"unchanged":true,"error":"e"})");
    // One revision behind is enough for the full answer.
    const Json full = state(RadarHubProbe(main).generation, 0, RadarHubProbe(main).revision - 1);
    std::vector<std::string> keys;
    for (auto it = full.begin(); it != full.end(); ++it)
        keys.push_back(it.key());
    // Json keeps the order of insertion, so this pins the order of the fields as well as their
    // names.
    EXPECT_EQ(keys, (std::vector<std::string>{"revision", "generation", "active", "history", "reset", "cfg", "error"}));
}

TEST_F(DashState, HistoryFromTheAskedCount)
{
    for (int i = 0; i < 5; ++i)
        RadarHubProbe(main).dash.history.push_back(record(QString("M%1").arg(i), 0, kNow + i));
    // League and kick-off can come from the store or from the archived metas. M2 is in neither and
    // gets null, while M1's known kick-off of 0 stays 0.
    StoreFixture(store).metas["M0"] = Meta{1750000100, "英超"};
    RadarHubProbe(main).archivedMeta["M1"] = Meta{0, "其他"};
    const qint64 g = RadarHubProbe(main).generation;

    // No generation is -1, so the asker is told to start over and gets the whole history.
    Json s = state(-1, 0, -1);
    EXPECT_TRUE(s["reset"].get<bool>());
    ASSERT_EQ(s["history"].size(), 5u);
    EXPECT_EQ(s["history"][0]["league"], "英超");
    EXPECT_EQ(s["history"][0]["kick"], 1750000100);
    EXPECT_EQ(s["history"][1]["league"], "其他");
    EXPECT_EQ(s["history"][1]["kick"], 0);
    EXPECT_TRUE(s["history"][2]["league"].is_null());
    EXPECT_TRUE(s["history"][2]["kick"].is_null());

    // The asker has records 0 to 2, so the answer starts at index 3 and carries two.
    s = state(g, 3, -1);
    EXPECT_FALSE(s["reset"].get<bool>());
    ASSERT_EQ(s["history"].size(), 2u);
    EXPECT_EQ(s["history"][0]["t"], kNow + 3);

    // A count beyond the five records cannot be continued from, so it resets even though the
    // generation matches.
    s = state(g, 7, -1);
    EXPECT_TRUE(s["reset"].get<bool>());
    EXPECT_EQ(s["history"].size(), 5u);

    // The relay's query: missing or non-integer values and a negative count.
    auto relay = [&](const char* q) {
        return JsonUtil::parse(main.relayDashState(QUrlQuery(QString(q))).body).value();
    };
    EXPECT_EQ(relay("count=x")["history"].size(), 5u);
    // A negative count reads from the start, but with the right generation it is no reset.
    const Json neg = relay(QString("generation=%1&count=-3&revision=-1").arg(g).toUtf8().constData());
    EXPECT_FALSE(neg["reset"].get<bool>());
    EXPECT_EQ(neg["history"].size(), 5u);
}

TEST_F(DashState, WindowMirrorsTheMainWindow)
{
    mainHits();
    ASSERT_EQ(main.dash().hits.size(), 4u);
    ASSERT_TRUE(RadarHubTestAccess::apply(window, main.dashStateText(-1, 0, -1)));
    EXPECT_EQ(window.dash().hits.size(), 4u);
    EXPECT_EQ(window.dash().history.size(), 4u);
    EXPECT_EQ(window.dash().history[0].why, "命中");
    EXPECT_EQ(RadarHubProbe(window).remoteRevision, main.revision());
    EXPECT_EQ(RadarHubProbe(window).remoteGeneration, main.generation());
    EXPECT_TRUE(window.settingsForEdit()["dash"]["on"].get<bool>());
    EXPECT_EQ(window.settingsForEdit()["dash"]["rules"].size(), 1u);
    // The store holds no league for M1, so the window shows the catch-all name.
    EXPECT_EQ(window.archivedMeta().at("M1").league, "其他");
    EXPECT_EQ(sounds, QStringList{"bell"}) << "one sound for several new hits";

    // Up to date: the short answer changes nothing.
    const auto before = RadarHubProbe(window).dash.hits.size();
    // The window asks with the values it took from the last answer, as a regular sync would.
    ASSERT_TRUE(RadarHubTestAccess::apply(window,
                                          main.dashStateText(RadarHubProbe(window).remoteGeneration,
                                                             qint64(RadarHubProbe(window).dash.history.size()),
                                                             RadarHubProbe(window).remoteRevision)));
    EXPECT_EQ(window.dash().hits.size(), before);

    // A clear in the main window: new generation, the window drops its history.
    main.clearHistory("dash");
    ASSERT_FALSE(main.error());
    // The window still asks with its old generation, and that mismatch is what makes it drop its
    // history.
    ASSERT_TRUE(RadarHubTestAccess::apply(window,
                                          main.dashStateText(RadarHubProbe(window).remoteGeneration,
                                                             qint64(RadarHubProbe(window).dash.history.size()),
                                                             RadarHubProbe(window).remoteRevision)));
    EXPECT_TRUE(window.dash().history.empty());
    EXPECT_TRUE(window.dash().hits.empty());
    EXPECT_EQ(RadarHubProbe(window).remoteGeneration, main.generation());
}

TEST_F(DashState, AMalformedAnswerChangesNothing)
{
    mainHits();
    ASSERT_TRUE(RadarHubTestAccess::apply(window, main.dashStateText(-1, 0, -1)));
    const qint64 rev = RadarHubProbe(window).remoteRevision;
    // A good answer with one bad record at its very end, where t is not an integer. The answer
    // must be checked as a whole before anything is taken over, or the records before it would
    // slip in.
    Json bad = main.dashState(-1, 0, -1);
    bad["history"].push_back(Json{{"t", 1.5}});
    // Valid JSON is not enough: a missing list, a generation written as 1.0, an empty hit and a
    // numeric error are refused too.
    const char* broken[] = {"not json",
                            "[]",
                            R"({"revision": 1})",
                            R"({"generation": 1.0, "active": [], "history": []})",
                            R"({"generation": 1, "active": [{}], "history": []})",
                            R"({"generation": 1, "active": [], "history": [], "error": 5})"};
    EXPECT_FALSE(RadarHubTestAccess::apply(window, JsonUtil::dumpBytes(bad)));
    for (const char* b : broken)
        EXPECT_FALSE(RadarHubTestAccess::apply(window, b)) << b;
    EXPECT_EQ(window.dash().hits.size(), 4u);
    EXPECT_EQ(window.dash().history.size(), 4u);
    // Had the revision moved, the next request would claim a state the window never took over.
    EXPECT_EQ(RadarHubProbe(window).remoteRevision, rev);
}

TEST_F(DashState, SoundOfTheFirstNewHitWhoseRuleAllowsIt)
{
    // The window's own rules and switch decide about sound, whatever the main hub does.
    window.settingsForEdit()["dash"]["rules"] = Json::array({Json{{"snd", false}}, Json{{"sndId", "coin"}}});
    window.settingsForEdit()["dash"]["snd"] = false;
    // The null cfg leaves the window's settings as they were just set.
    Json answer = Json::parse(R"({"revision": 1, "generation": 0, "active": [], "history": [], "reset": false,
                                   "cfg": null, "error": null})");
    for (int rule : {5, 0, 1}) // rule 5 lies beyond the window's rules, rule 0 is silent
        answer["active"].push_back(RadarRecords::encodeAlert(record(QString("M%1").arg(rule), rule, kNow)));
    ASSERT_TRUE(RadarHubTestAccess::apply(window, JsonUtil::dumpBytes(answer)));
    EXPECT_TRUE(sounds.isEmpty()) << "the window's dash sound is off";
    // Forgets the hits, so that the same answer brings them as new once more.
    RadarHubProbe(window).dash.hits.clear();
    window.settingsForEdit()["dash"]["snd"] = true;
    ASSERT_TRUE(RadarHubTestAccess::apply(window, JsonUtil::dumpBytes(answer)));
    // Rule 5 has no entry, rule 0 is silent, so the third hit supplies the sound.
    EXPECT_EQ(sounds, QStringList{"coin"});
    ASSERT_TRUE(RadarHubTestAccess::apply(window, JsonUtil::dumpBytes(answer)));
    EXPECT_EQ(sounds.size(), 1) << "hits already active make no sound";
}

TEST_F(DashState, SwitchingOffEmptiesTheActiveHitsOnce)
{
    mainHits();
    const qint64 rev = RadarHubProbe(main).revision;
    main.settingsForEdit()["dash"]["on"] = false;
    // Ends the hits without a scan. The second call finds none left and so must not raise the
    // revision again.
    main.tickDashNotifications();
    EXPECT_TRUE(main.dash().hits.empty());
    EXPECT_EQ(main.revision(), rev + 1);
    main.tickDashNotifications();
    EXPECT_EQ(main.revision(), rev + 1);
    EXPECT_EQ(main.dash().history.size(), 4u);
}

TEST_F(DashState, ClearResetsHistoryGuardAndGeneration)
{
    mainHits();
    RadarHubTestAccess::flush(main, kNow);
    const QString history = RadarHubTestAccess::archiveFile("dash");
    // The archive holds one line for each of the four hits.
    ASSERT_EQ(readAll(history).count('\n'), 4);
    const qint64 gen = RadarHubProbe(main).generation;
    // Only POST clears; the GET changes nothing, as the single step in generation below confirms.
    EXPECT_EQ(main.relayDashClear("GET").status, 405);
    EXPECT_EQ(main.relayDashClear("POST").status, 200);
    EXPECT_EQ(main.generation(), gen + 1);
    EXPECT_TRUE(main.dash().hits.empty() && main.dash().history.empty());
    EXPECT_TRUE(main.dashGuard().counts().empty());
    // Emptied but still there, since a missing file would read as "<missing>".
    EXPECT_EQ(readAll(history), "");
    const Json guard = Json::parse(readAll(RadarHubTestAccess::guardFile()).toStdString());
    // The file carries the new generation along with its empty counts.
    EXPECT_EQ(JsonUtil::dump(guard), R"({"counts":{},"directions":{},"generation":)" + std::to_string(gen + 1) + "}");
    EXPECT_FALSE(QFileInfo::exists(history + ".next"));
}

// The history goes first and the guard last: a clear stopped between the two (here by a guard
// save that cannot write) leaves the old counts beside the emptied history, so after a restart
// the limits still count the hits that were had.
TEST_F(DashState, AClearStoppedBeforeItsGuardSaveKeepsTheLimits)
{
    mainHits();
    RadarHubTestAccess::flush(main, kNow);
    const QString history = RadarHubTestAccess::archiveFile("dash");
    const QByteArray guardOnDisk = readAll(RadarHubTestAccess::guardFile());
    const qint64 gen = RadarHubProbe(main).generation;
    const int counted = RadarHubProbe(main).dashGuard.counts().at(R"(["match","M1"])");
    ASSERT_GT(counted, 0);
    // The guard is saved through a ".next" sibling, and a folder of that name keeps it from being
    // opened for writing.
    QDir().mkpath(RadarHubTestAccess::guardFile() + ".next");
    EXPECT_EQ(main.relayDashClear("POST").status, 500);
    EXPECT_EQ(readAll(history), "");
    EXPECT_EQ(readAll(RadarHubTestAccess::guardFile()), guardOnDisk);
    // In memory nothing is cleared until both files are written, so generation, history and hits
    // stay although the history file is already empty.
    EXPECT_EQ(main.generation(), gen);
    EXPECT_EQ(main.dash().history.size(), 4u);
    EXPECT_EQ(main.dash().hits.size(), 4u);
    EXPECT_EQ(main.error().value_or(""), "打水限制记录保存失败，已暂停新增出单");

    QDir(RadarHubTestAccess::guardFile() + ".next").removeRecursively();
    // A new hub with its own store and prefs knows only what the files under APPDATA tell it.
    Store s2;
    RadarHub restarted(&s2);
    MemoryPrefs p2;
    restarted.init(&p2);
    ASSERT_TRUE(testsupport::waitFor([&] { return restarted.ready(); }));
    EXPECT_TRUE(restarted.dashAuthorityOk());
    EXPECT_TRUE(restarted.dash().history.empty());
    // The counts come from the guard file and are not lowered to fit the empty history.
    EXPECT_EQ(restarted.dashGuard().counts().at(R"(["match","M1"])"), counted);
}

TEST_F(DashState, TheGuardIsWrittenOnlyWhenItsContentChanged)
{
    mainHits();
    const QString path = RadarHubTestAccess::guardFile();
    const QByteArray before = readAll(path);
    // Any write now fails: its sibling cannot be created.
    QDir().mkpath(path + ".next");
    // Succeeds although no write is possible, which shows that equal content is not written at
    // all.
    EXPECT_TRUE(RadarHubTestAccess::saveGuard(main, main.dashGuard()));
    EXPECT_FALSE(main.error());
    EXPECT_EQ(readAll(path), before);
    // A copy with one more hit, so its content differs and a real write is needed.
    DashGuard grown = RadarHubProbe(main).dashGuard;
    grown.record(record("M7", 0, kNow));
    EXPECT_FALSE(RadarHubTestAccess::saveGuard(main, grown));
    QDir(path + ".next").removeRecursively();
    RadarHubProbe(main).error.reset();
    EXPECT_TRUE(RadarHubTestAccess::saveGuard(main, grown));
    EXPECT_NE(readAll(path), before);
}

TEST_F(DashState, SiblingsOfAnInterruptedSaveAreRemovedAtStart)
{
    mainHits();
    RadarHubTestAccess::flush(main, kNow);
    const QString guard = RadarHubTestAccess::guardFile();
    const QString history = RadarHubTestAccess::archiveFile("dash");
    const QByteArray guardOnDisk = readAll(guard);
    const QByteArray historyOnDisk = readAll(history);
    // The guard has one kind of leftover, the history two: ".next" and ".load".
    for (const QString& stale : {guard + ".next", history + ".next", history + ".load"}) {
        QFile f(stale);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("{\"counts\":{"); // cut short by the crash
    }
    Store s2;
    RadarHub restarted(&s2);
    MemoryPrefs p2;
    restarted.init(&p2);
    ASSERT_TRUE(testsupport::waitFor([&] { return restarted.ready(); }));
    for (const QString& stale : {guard + ".next", history + ".next", history + ".load"})
        EXPECT_FALSE(QFileInfo::exists(stale)) << stale.toStdString();
    // The leftovers are thrown away, not read: the files proper are unchanged to the byte.
    EXPECT_EQ(readAll(guard), guardOnDisk);
    EXPECT_EQ(readAll(history), historyOnDisk);
    EXPECT_EQ(restarted.dash().history.size(), 4u);
}

TEST_F(DashState, AClearWhoseHistoryRewriteFailsKeepsTheOldGuard)
{
    mainHits();
    RadarHubTestAccess::flush(main, kNow);
    const QByteArray guardOnDisk = readAll(RadarHubTestAccess::guardFile());
    // Blocks the history rewrite, which is the first step of a clear, so the guard save is never
    // reached.
    QDir().mkpath(RadarHubTestAccess::archiveFile("dash") + ".next");
    EXPECT_EQ(main.relayDashClear("POST").status, 500);
    // The text says that the history could not be cleared and the limits were not reset.
    EXPECT_EQ(main.error().value_or(""), "历史记录清空失败，未重置次数限制");
    EXPECT_EQ(readAll(RadarHubTestAccess::guardFile()), guardOnDisk);
    EXPECT_EQ(main.dash().history.size(), 4u);
    EXPECT_TRUE(main.dashAuthorityOk());
}

TEST_F(DashState, GuardRebuiltFromHistoryOrRefusedWhenUnreadable)
{
    // A fresh main window over a dash history of 3 hits on one match and no guard file.
    QDir().mkpath(QFileInfo(RadarHubTestAccess::archiveFile("dash")).absolutePath());
    {
        QFile f(RadarHubTestAccess::archiveFile("dash"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The times are one second before kick-off, exactly at it and one second after. A hit at
        // the kick-off itself counts as live, hence one pre_ah and two live_ah below.
        for (int i = 0; i < 3; ++i) {
            DashHit h = record("M9", i, kNow - 1000 + i * 1000);
            h.type.clear(); // typed from the kick-off
            Json item = RadarRecords::encodeAlert(h);
            item["league"] = "L";
            item["kick"] = kNow / 1000; // the first hit came before kick-off, the others after
            f.write(JsonUtil::dumpBytes(item) + "\n");
        }
    }
    // With a guard file in place the counts would be read from it instead of rebuilt.
    QFile::remove(RadarHubTestAccess::guardFile());
    Store s2;
    RadarHub fresh(&s2);
    MemoryPrefs p2;
    fresh.init(&p2);
    ASSERT_TRUE(testsupport::waitFor([&] { return fresh.ready(); }));
    EXPECT_TRUE(fresh.dashAuthorityOk());
    EXPECT_EQ(fresh.dashGuard().counts().at(R"(["match","M9"])"), 3);
    EXPECT_EQ(fresh.dashGuard().counts().at(R"(["type","M9","pre_ah"])"), 1);
    EXPECT_EQ(fresh.dashGuard().counts().at(R"(["type","M9","live_ah"])"), 2);
    // The rebuilt guard is saved during the start, not left for the next hit.
    EXPECT_TRUE(QFileInfo::exists(RadarHubTestAccess::guardFile()));

    // A malformed guard file stops dash scanning until a clear.
    QFile g(RadarHubTestAccess::guardFile());
    ASSERT_TRUE(g.open(QIODevice::WriteOnly));
    // Valid JSON, but counts must be an object, not a list.
    g.write(R"({"counts": []})");
    // Closed first, so that the bytes are on disk when the next hub reads them.
    g.close();
    Store s3;
    RadarHub broken(&s3);
    broken.init(&p2);
    ASSERT_TRUE(testsupport::waitFor([&] { return broken.ready(); }));
    EXPECT_FALSE(broken.dashAuthorityOk());
    EXPECT_EQ(broken.error().value_or(""), "打水限制记录读取失败，已暂停出单，请检查本地文件");
    // The unusable file is set aside under another name, so its content is still there to look at.
    EXPECT_TRUE(QFileInfo::exists(RadarHubTestAccess::guardFile() + ".unreadable"));
    // A clear writes a new guard, which gives the hub its authority back and removes the error.
    broken.clearHistory("dash");
    EXPECT_TRUE(broken.dashAuthorityOk());
    EXPECT_FALSE(broken.error());
}

TEST_F(DashState, ExchangeOverTheRelay)
{
    mainHits();
    MiniRelay relay(main);
    RadarHubProbe(window).relayBase = relay.base();
    window.syncDashState();
    // syncDashState only starts the request; the reply is handled while waitFor lets events run.
    ASSERT_TRUE(testsupport::waitFor([&] { return !RadarHubProbe(window).syncing; }));
    EXPECT_EQ(window.dash().hits.size(), 4u);
    EXPECT_FALSE(window.error());
    EXPECT_EQ(RadarHubProbe(window).remoteRevision, main.revision());

    // A window's clear goes through the relay and then re-syncs: a new generation, whose history
    // holds only what the main window's next scan found again.
    const qint64 gen = RadarHubProbe(main).generation;
    window.clearHistory("dash");
    // The three requests are the first sync, the clear and the sync after it. Waiting for syncing
    // alone could end before the last one has begun.
    ASSERT_TRUE(testsupport::waitFor([&] { return relay.requests >= 3 && !RadarHubProbe(window).syncing; }));
    EXPECT_EQ(main.generation(), gen + 1);
    EXPECT_EQ(RadarHubProbe(window).remoteGeneration, gen + 1);
    EXPECT_EQ(window.dash().history.size(), main.dash().history.size());
    EXPECT_FALSE(window.error());

    // The main window gone: no active hits, and the text says so.
    mainHits();
    RadarHubTestAccess::apply(window, main.dashStateText(-1, 0, -1));
    ASSERT_FALSE(window.dash().hits.empty());
    // Stops listening, and the window is pointed elsewhere, so the next sync fails.
    relay.close();
    RadarHubProbe(window).relayBase = "http://127.0.0.1:1";
    window.syncDashState();
    ASSERT_TRUE(testsupport::waitFor([&] { return !RadarHubProbe(window).syncing; }));
    EXPECT_TRUE(window.dash().hits.empty());
    // No revision is -1, so the next answer that arrives is a full one.
    EXPECT_EQ(RadarHubProbe(window).remoteRevision, -1);
    EXPECT_EQ(window.error().value_or(""), "暂时无法同步主窗口，已暂停新增出单");
    // Losing contact ends only the active hits; records already received stay.
    EXPECT_FALSE(window.dash().history.empty());
}
