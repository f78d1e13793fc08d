// The radar window's process state against a scriptable stand-in relay: start order, settings
// fetch and its fallback, the feed's start, the ping's answers and every exit rule.
#include "app/process_mode_radar.h"
#include "core/clock.h"
#include "core/feed.h"
#include "core/prefs.h"
#include "core/store.h"
#include "platform/process.h"
#include "radar/radar_hub.h"
#include "support/test_support.h"

#include "standin_relay.h"
#include "support/radar_hub_probe.h"

#include <QDateTime>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using testsupport::waitFor;

namespace {

// Handed to the state in make(); the requests it sends are expected to carry the same value.
const QByteArray kKey = "k3y-of-this-run";

// Owns one RadarWindowState at a time and replaces its callbacks with recorders, so an exit, a
// theme change or a snack becomes an entry the test can read while the process goes on.
class RadarWindowStateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        oldHome = qgetenv("HOME");
        // The history files land below HOME, so a temporary folder keeps the test's writes out of
        // the user's own data.
        qputenv("HOME", home.path().toLocal8Bit());
    }
    void TearDown() override
    {
        // The state goes first, while HOME still points at the temporary folder and before the
        // clock is put back.
        state.reset();
        Clock::reset();
        qputenv("HOME", oldHome);
    }
    // A negative port means the fixture's own relay. The returned reference is valid until the
    // next make() or state.reset(). Nothing is started here: a test calls start() for the full
    // sequence, or ping() alone to keep other requests out.
    RadarWindowState& make(const QString& type, std::optional<qint64> parent = std::nullopt, int port = -1)
    {
        ProcessMode m;
        m.kind = ProcessMode::Kind::Radar;
        m.type = type;
        m.relayPort = port < 0 ? relay.port() : port;
        m.parentPid = parent;
        state = std::make_unique<RadarWindowState>(m, kKey);
        state->onExit = [this](int code) { exits.push_back(code); };
        state->applyTheme = [this](const QString& k) { themes << k; };
        // Answers at once, with the value parentAlive has at the time of the call, so a test can
        // set it after make() and before the ping.
        state->processAlive = [this](qint64 pid, std::function<void(std::optional<bool>)> done) {
            askedAlive.push_back(pid);
            done(parentAlive);
        };
        state->onReady = [this] { ++readies; };
        state->showSnack = [this](const QString& t) { snacks << t; };
        state->shown = [] { return true; };
        return *state;
    }
    void pingOnce()
    {
        // The request runs on the event loop, so the turn is over only when pinging drops. By then
        // the answer or the failure has been dealt with and the checks can follow.
        state->ping();
        ASSERT_TRUE(waitFor([&] { return !state->pinging; }, 10000));
    }

    QTemporaryDir home;
    QByteArray oldHome;
    StandinRelay relay;
    std::unique_ptr<RadarWindowState> state;
    std::vector<int> exits;
    QStringList themes, snacks;
    std::vector<qint64> askedAlive;
    std::optional<bool> parentAlive = true;
    int readies = 0;
};

TEST_F(RadarWindowStateTest, StartOrderSettingsThenFeedAndTimersFromTheStart)
{
    // The answer is held back 600 ms, which leaves time to see the window started but not yet
    // ready, and makes a feed opened too early show up in the request order.
    relay.set(QStringLiteral("/cfgall"), {200, R"({"mis":{"on":true,"snd":true}})", {}, 600});
    RadarWindowState& s = make(QStringLiteral("mis"));
    s.start();
    // Both turns run from the start, before the window is ready.
    EXPECT_TRUE(s.tickTimer.isActive());
    EXPECT_TRUE(s.pingTimer.isActive());
    EXPECT_EQ(s.tickTimer.interval(), 1000);
    EXPECT_EQ(s.pingTimer.interval(), 2000);
    EXPECT_FALSE(s.ready);
    EXPECT_EQ(s.feed(), nullptr);
    ASSERT_TRUE(waitFor([&] { return s.ready; }, 10000));
    EXPECT_EQ(readies, 1);
    ASSERT_NE(s.feed(), nullptr);
    EXPECT_EQ(s.feed()->tool, QStringLiteral("mis"));
    EXPECT_FALSE(s.feed()->hasListener(QMetaMethod::fromSignal(&Feed::outageExpired)));
    ASSERT_TRUE(waitFor([&] { return relay.count(QStringLiteral("/ws")) > 0; }, 10000));
    // The settings were asked first, the feed only after their answer.
    EXPECT_LT(relay.first(QStringLiteral("/cfgall")), relay.first(QStringLiteral("/ws")));
    // A usable /cfgall answer makes the requests per type unnecessary.
    EXPECT_EQ(relay.count(QStringLiteral("/cfg")), 0);
    // The web socket upgrade carries the key as a query value, so the header check at the end of
    // this test skips upgrade requests.
    const StandinRequest& ws = relay.requests[size_t(relay.first(QStringLiteral("/ws")))];
    EXPECT_EQ(ws.query.queryItemValue(QStringLiteral("token")), QString::fromLatin1(kKey));
    EXPECT_EQ(ws.query.queryItemValue(QStringLiteral("device")), QStringLiteral("radar-mis"));
    // Settings of the type arrive with "on" switched off, as every start does.
    EXPECT_EQ(s.hub().settingsOf(QStringLiteral("mis"))["snd"], true);
    EXPECT_EQ(s.hub().settingsOf(QStringLiteral("mis"))["on"], false);
    EXPECT_TRUE(s.hub().soundListened()) << "new hits play through the alert sounds";
    // Every request carries the run's key.
    for (const StandinRequest& r : relay.requests)
        if (!r.upgrade)
            EXPECT_EQ(r.authorization, "Bearer " + kKey) << r.path.toStdString();
}

TEST_F(RadarWindowStateTest, UnusableSettingsFallBackToOneRequestPerType)
{
    // Three ways to be unusable: JSON that is cut off, valid JSON that is not an object, and bytes
    // that are not UTF-8. The status is 200 each time, so the body alone has to trigger the
    // fallback.
    for (const QByteArray body : {QByteArray("{"), QByteArray("[]"), QByteArray("\xff\xfe{}")}) {
        // Requests of the previous body are dropped, otherwise the count of six below would add up
        // over the passes.
        relay.requests.clear();
        relay.set(QStringLiteral("/cfgall"), {200, body});
        relay.set(QStringLiteral("/cfg"), {200, R"({"dec":2})"});
        RadarWindowState& s = make(QStringLiteral("water"));
        s.start();
        ASSERT_TRUE(waitFor([&] { return s.ready; }, 20000)) << body.constData();
        // Checked as soon as ready is set, so the window must not become ready before all six
        // requests have gone out.
        EXPECT_EQ(relay.count(QStringLiteral("/cfg")), 6) << body.constData();
        EXPECT_EQ(s.hub().settingsOf(QStringLiteral("water"))["dec"], 2) << body.constData();
        for (const StandinRequest& r : relay.requests)
            if (r.path == u"/cfg")
                EXPECT_FALSE(r.query.queryItemValue(QStringLiteral("tool")).isEmpty());
        state.reset();
    }
}

TEST_F(RadarWindowStateTest, ARefusingRelayStillMakesTheWindowReadyOnDefaults)
{
    // Both the combined request and the fallback are refused, so no settings reach the window from
    // outside; the hub's own must serve.
    relay.set(QStringLiteral("/cfgall"), {0, {}, {}, 0, true});
    relay.set(QStringLiteral("/cfg"), {0, {}, {}, 0, true});
    RadarWindowState& s = make(QStringLiteral("line"));
    s.start();
    ASSERT_TRUE(waitFor([&] { return s.ready; }, 20000));
    EXPECT_TRUE(s.hub().settingsOf(QStringLiteral("line")).is_object());
}

TEST_F(RadarWindowStateTest, AWindowClosedBeforeItsSettingsMakesNoFeed)
{
    // The answer comes after 500 ms, but the window closes at once. Waiting 900 ms lets the late
    // answer arrive, and it must neither create a feed nor report ready.
    relay.set(QStringLiteral("/cfgall"), {200, "{}", {}, 500});
    RadarWindowState& s = make(QStringLiteral("eu"));
    s.start();
    s.close();
    QTest::qWait(900);
    EXPECT_EQ(s.feed(), nullptr);
    EXPECT_EQ(readies, 0);
    EXPECT_FALSE(s.pingTimer.isActive());
    EXPECT_EQ(relay.count(QStringLiteral("/ws")), 0);
}

TEST_F(RadarWindowStateTest, AnUnknownTypeAsksTheEngineNothing)
{
    // A type with path characters shows that it is neither accepted as a radar nor able to alter
    // the request path.
    RadarWindowState& s = make(QStringLiteral("../../etc"));
    EXPECT_FALSE(s.validType);
    EXPECT_EQ(RadarWindowState::titleFor(s.mode.type), QStringLiteral("雷达"));
    s.start();
    // An unknown type still pings, so the rules for quitting and for a lost relay go on working
    // for such a window.
    pingOnce();
    s.step();
    // Long enough for a stray request to arrive, yet well below the 2000 ms ping interval, so
    // exactly one /ping is expected.
    QTest::qWait(300);
    EXPECT_FALSE(s.ready);
    EXPECT_EQ(relay.count(QStringLiteral("/cfgall")), 0);
    EXPECT_EQ(relay.count(QStringLiteral("/ws")), 0);
    ASSERT_EQ(relay.count(QStringLiteral("/ping")), 1);
    // The type travels as a query value, encoded.
    EXPECT_EQ(relay.requests.back().query.queryItemValue(QStringLiteral("tool"), QUrl::FullyDecoded),
              QStringLiteral("../../etc"));
}

TEST_F(RadarWindowStateTest, TheStepByType)
{
    struct Case {
        const char* type;
        int dashStates; // "/dash/state" requests after a few steps
    };
    // Of these three types only "dash" asks for /dash/state; the others must get through a step
    // without it.
    const std::vector<Case> cases = {{"dash", 1}, {"sim", 0}, {"hist", 0}};
    for (const Case& k : cases) {
        snacks.clear();
        StandinRelay own; // a relay of its own: nothing of the previous case arrives late here
        RadarWindowState& s = make(QString::fromLatin1(k.type), std::nullopt, own.port());
        s.start();
        ASSERT_TRUE(waitFor([&] { return s.ready; }, 10000)) << k.type;
        // With the timer stopped, the steps from here on are those the test makes, so a snack can
        // be tied to one of them.
        s.tickTimer.stop();
        // Plants a push error in the hub. One step has to show it with its prefix and clear it, so
        // that the same error is not shown again every second.
        RadarHubProbe(s.hub()).pushError = QStringLiteral("主窗口推送尚未就绪");
        s.step();
        ASSERT_TRUE(waitFor(
            [&] { return own.count(QStringLiteral("/dash/state")) >= k.dashStates && !snacks.isEmpty(); }, 20000))
            << k.type;
        QTest::qWait(300); // and nothing more
        // Compares only whether there was a request at all, because the timer may have made some
        // steps before it was stopped.
        EXPECT_EQ(own.count(QStringLiteral("/dash/state")) >= 1, k.dashStates >= 1) << k.type;
        EXPECT_EQ(snacks, QStringList{QStringLiteral("推送失败：主窗口推送尚未就绪")}) << k.type;
        EXPECT_TRUE(RadarHubProbe(s.hub()).pushError.isEmpty()) << k.type;
        // The error is cleared by now, so the second step must leave the list at one snack.
        s.step();
        EXPECT_EQ(snacks.size(), 1) << k.type;
        state.reset();
    }
}

TEST_F(RadarWindowStateTest, PingAnswers)
{
    struct Case {
        // Names the row in failure messages.
        const char* name;
        StandinAnswer answer;
        bool exits;
        QStringList themes;
        bool lowPower;
        // True when the ping counts as failed, which must set pingFailSince; the other rows must
        // leave it empty.
        bool failed;
    };
    const QByteArray big(10 * 1024, 'x');
    // The body is trimmed first. Exactly "quit" ends the window, a blank body changes nothing, and
    // other text is passed on as a theme key, so "quitting" is a theme and not an exit. Bytes that
    // are not UTF-8 are ignored, but the ping still counts as answered. Status 500, a refused
    // connection and an answer after 2600 ms are failures, and their body is not obeyed even when
    // it says "quit".
    const std::vector<Case> cases = {
        {"quit", {200, "quit"}, true, {}, false, false},
        {"quit with blanks", {200, " quit\r\n"}, true, {}, false, false},
        {"only blanks", {200, "  \n\t"}, false, {}, false, false},
        {"theme", {200, " dark \n"}, false, {QStringLiteral("dark")}, false, false},
        {"not quit", {200, "quitting"}, false, {QStringLiteral("quitting")}, false, false},
        {"10 kB body", {200, big}, false, {QString::fromLatin1(big)}, false, false},
        {"not UTF-8", {200, "\xff\xfequit"}, false, {}, false, false},
        {"lower-case header",
         {200, "auto", {{"x-yunfan-lowpower", "1"}}},
         false,
         {QStringLiteral("auto")},
         true,
         false},
        {"upper-case header",
         {200, "auto", {{"X-YUNFAN-LOWPOWER", "1"}}},
         false,
         {QStringLiteral("auto")},
         true,
         false},
        {"header not 1", {200, "auto", {{"X-Yunfan-LowPower", "true"}}}, false, {QStringLiteral("auto")}, false, false},
        {"status 500", {500, "quit"}, false, {}, false, true},
        {"refused", {0, {}, {}, 0, true}, false, {}, false, true},
        {"too slow", {200, "quit", {}, 2600}, false, {}, false, true},
    };
    for (const Case& k : cases) {
        exits.clear();
        themes.clear();
        relay.set(QStringLiteral("/ping"), k.answer);
        RadarWindowState& s = make(QStringLiteral("mis"));
        // Starts from the opposite of the expected value, so the check below passes only if the
        // answer really set it. An answer without the header has to switch low power off. Failed
        // pings are left out of that check.
        s.store().setLowPower(!k.lowPower);
        pingOnce();
        EXPECT_EQ(!exits.empty(), k.exits) << k.name;
        EXPECT_EQ(themes, k.themes) << k.name;
        if (!k.failed)
            EXPECT_EQ(s.store().lowPower(), k.lowPower) << k.name;
        EXPECT_EQ(s.pingFailSince.has_value(), k.failed) << k.name;
        // start() was not called, so no settings or feed requests mix in and the last request is
        // this ping.
        const StandinRequest& r = relay.requests.back();
        EXPECT_EQ(r.query.queryItemValue(QStringLiteral("tool")), QStringLiteral("mis")) << k.name;
        EXPECT_EQ(r.query.queryItemValue(QStringLiteral("pid")), QString::number(Process::selfPid())) << k.name;
        state.reset();
    }
}

// A key is compared with the one applied last, not with all earlier ones: five answers give three
// changes, and the return to "dark" is applied again.
TEST_F(RadarWindowStateTest, ARepeatedThemeKeyIsAppliedOnce)
{
    RadarWindowState& s = make(QStringLiteral("mis"));
    for (const char* body : {"dark", "dark", "light", "light", "dark"}) {
        relay.set(QStringLiteral("/ping"), {200, body});
        pingOnce();
    }
    EXPECT_EQ(themes, (QStringList{QStringLiteral("dark"), QStringLiteral("light"), QStringLiteral("dark")}));
    EXPECT_TRUE(exits.empty());
    (void)s;
}

TEST_F(RadarWindowStateTest, FailedPingsAndTheParent)
{
    qint64 offset = 0;
    // Real time plus an offset: the clock keeps running during the waits, while the test can jump
    // an hour ahead by changing one number.
    Clock::setSource([&] { return QDateTime::currentMSecsSinceEpoch() + offset; });
    relay.set(QStringLiteral("/ping"), {503, {}});
    struct Case {
        const char* name;
        std::optional<qint64> parent;
        // What the host answers about the parent; nullopt means that it cannot tell.
        std::optional<bool> alive;
        bool endsAtOnce;
    };
    const std::vector<Case> cases = {
        {"parent gone", 4242, false, true},
        {"parent alive", 4242, true, false},
        {"host cannot tell", 4242, std::nullopt, false},
        {"no parent known", std::nullopt, false, false},
    };
    // Each row walks the same timeline: a first failure, one just under the limit, a good answer,
    // a new failure, and a last one a full limit later.
    for (const Case& k : cases) {
        exits.clear();
        askedAlive.clear();
        offset = 0;
        parentAlive = k.alive;
        RadarWindowState& s = make(QStringLiteral("water"), k.parent);
        pingOnce();
        // Only a definite "not alive" ends the window on the first failed ping. Not knowing is
        // treated like a living parent, so a host that cannot tell does not close windows.
        EXPECT_EQ(!exits.empty(), k.endsAtOnce) << k.name;
        // Without a parent pid there is nothing to ask about, so the false in the last row is
        // never used.
        EXPECT_EQ(askedAlive.size(), k.parent ? 1u : 0u) << k.name;
        if (k.endsAtOnce)
            continue;
        // One second short of the limit, measured from the first failure, so the window has to
        // stay.
        offset = RadarWindowState::kGiveUpMs - 1000;
        pingOnce();
        EXPECT_TRUE(exits.empty()) << k.name;
        // A good answer after 59 minutes restarts the hour.
        relay.set(QStringLiteral("/ping"), {200, "auto"});
        pingOnce();
        EXPECT_FALSE(s.pingFailSince.has_value()) << k.name;
        relay.set(QStringLiteral("/ping"), {503, {}});
        // More than the limit has passed since the very first failure, but the good answer cleared
        // it. This ping begins a new stretch at zero, so no exit may follow.
        offset = RadarWindowState::kGiveUpMs + 5000;
        pingOnce();
        EXPECT_TRUE(exits.empty()) << k.name;
        // Exactly one limit after the offset of the previous failure, plus the real time spent
        // between, so the new stretch has reached the limit and the window exits with code 0.
        offset = 2 * RadarWindowState::kGiveUpMs + 5000;
        pingOnce();
        EXPECT_EQ(exits, std::vector<int>{0}) << k.name;
        // Ended: later turns do nothing.
        s.ping();
        EXPECT_FALSE(s.pinging) << k.name;
        EXPECT_EQ(exits.size(), 1u) << k.name;
    }
}

TEST_F(RadarWindowStateTest, AtMostOnePingInFlight)
{
    // This answer never comes, so the first ping stays in flight until its own deadline and the
    // later calls meet it there.
    relay.set(QStringLiteral("/ping"), {0, {}, {}, 0, false, true});
    RadarWindowState& s = make(QStringLiteral("mis"));
    s.ping();
    s.ping();
    ASSERT_TRUE(waitFor([&] { return relay.count(QStringLiteral("/ping")) >= 1; }, 5000));
    QTest::qWait(300);
    // Well inside the deadline, so this call must return without sending a second request.
    s.ping();
    EXPECT_EQ(relay.count(QStringLiteral("/ping")), 1);
    EXPECT_TRUE(s.pinging);
    ASSERT_TRUE(waitFor([&] { return !s.pinging; }, 10000)); // the 2 s deadline is a failure
    EXPECT_TRUE(s.pingFailSince.has_value());
}

TEST_F(RadarWindowStateTest, QuitWritesPendingHistoryOnceThenExits)
{
    RadarWindowState& s = make(QStringLiteral("water"));
    s.start();
    ASSERT_TRUE(waitFor([&] { return s.ready; }, 10000));
    // Stops the steps, so that the line planted below is still pending when "quit" arrives.
    s.tickTimer.stop();
    ArchiveLine line{QDateTime::currentMSecsSinceEpoch(), R"({"t":1,"m":"x"})"};
    RadarHubProbe(s.hub()).pendingLines[QStringLiteral("water")].push_back(line);
    relay.set(QStringLiteral("/ping"), {200, "quit"});
    pingOnce();
    // The exit is recorded and the process goes on, so the file can be read now: the pending line
    // must already be on disk.
    EXPECT_EQ(exits, std::vector<int>{0});
    QFile f(home.filePath(QStringLiteral("YunFanGuanLan/radar-history/water.jsonl")));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), line.text + '\n');
    // Closing after the quit goes through the ending a second time; the line must not be appended
    // again.
    s.close();
    f.seek(0);
    EXPECT_EQ(f.readAll(), line.text + '\n') << "written once";
}

TEST_F(RadarWindowStateTest, DisplayFormatsAreReadOnceAndNeverWritten)
{
    const QString ini = home.filePath(QStringLiteral("guanlan.ini"));
    {
        // The inner scope destroys the writer before the file is read, so its bytes can serve as
        // the reference for the last check.
        SettingsPrefs main(ini);
        main.setText(QStringLiteral("oddsFmt"), QStringLiteral("mix"));
        main.setText(QStringLiteral("bookFmt"), QStringLiteral(R"({"hg":"my"})"));
        main.setText(QStringLiteral("theme"), QStringLiteral("dark"));
        main.setText(QStringLiteral("token"), QStringLiteral("not for windows"));
        ASSERT_TRUE(main.sync());
    }
    QFile f(ini);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray before = f.readAll();
    f.close();
    MemoryPrefs display;
    // Copies into memory what the window needs for display. The token sits in the same file and
    // must stay behind.
    RadarWindowState::readDisplayPrefs(ini, display);
    EXPECT_FALSE(display.contains(QStringLiteral("token")));
    RadarWindowState& s = make(QStringLiteral("water"));
    // Set before start(), so the formats are in place when the window becomes ready.
    s.displayPrefs = &display;
    s.start();
    ASSERT_TRUE(waitFor([&] { return s.ready; }, 10000));
    // The entry for "hg" in bookFmt wins over the general "mix". "pin" has no entry of its own and
    // comes out as "hk".
    EXPECT_EQ(s.store().fmtOf(QStringLiteral("hg")), QStringLiteral("my"));
    EXPECT_EQ(s.store().fmtOf(QStringLiteral("pin")), QStringLiteral("hk"));
    // What the window changes stays in its memory.
    s.store().setServerBooks(Json::parse(R"([{"b":"hg","n":"皇冠"}])"));
    // The state is destroyed before the comparison, so a write made while it shuts down would be
    // noticed too.
    state.reset();
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), before);
}

} // namespace
