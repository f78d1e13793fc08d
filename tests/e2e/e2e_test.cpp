// The whole chain on loopback: the stand-in server as its own process, the main window's root
// state with its relay, and a real radar-window process of the executable, fed through the relay.
#include "app/relay.h"
#include "app/root_state.h"
#include "core/json.h"
#include "core/prefs.h"
#include "core/store.h"
#include "platform/process.h"
#include "platform/win_ctl.h"
#include "support/test_support.h"

#include "e2e_support.h"

#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>

using testsupport::waitFor;

using namespace e2e;

namespace {

const QString kPassword = QStringLiteral("e2e-pass-1");

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        if (!QFile::exists(kProgram) || !testsupport::StandinProcess::built())
            GTEST_SKIP() << "guanlan and standin-server must be built first";
        WinCtl::reset();
        WinCtl::setChannel(&channel);
        tracePath = dir.filePath(QStringLiteral("trace.jsonl"));
        // What the radar window inherits through the relay's child environment.
        qputenv("GUANLAN_FEED_TRACE", tracePath.toLocal8Bit());
        qputenv("QT_QPA_PLATFORM", "offscreen");
        qputenv("TMPDIR", dir.path().toLocal8Bit());
    }
    void TearDown() override
    {
        root.reset();
        // A window left behind by a failed run is ended here, by its own id.
        for (qint64 pid : children)
            if (!ended(pid))
                ::kill(pid_t(pid), SIGKILL);
        WinCtl::reset();
        qunsetenv("GUANLAN_FEED_TRACE");
        qunsetenv("TMPDIR");
    }

    QTemporaryDir dir;
    RecordingWinChannel channel;
    MemoryPrefs prefs;
    std::unique_ptr<RootState> root;
    std::vector<qint64> children;
    QString tracePath;
};

TEST_F(EndToEnd, RadarWindowGetsItsSnapshotAndDeltasThroughTheRelayAndQuitsWhenTold)
{
    // Each step's budget; together they stay within the suite's ctest time-out (tests/CMakeLists.txt).
    constexpr int kStepMs = 20000, kOpenMs = 10000, kWindowMs = 45000;
    testsupport::StandinProcess server;
    ASSERT_TRUE(startScenario(server, kPassword)) << server.error().toStdString();

    RootState::Options o;
    o.prefs = &prefs;
    o.serverAddresses = {server.address()};
    o.themeKey = [] { return QStringLiteral("dark"); };
    root = std::make_unique<RootState>(o);
    root->init();
    Relay& relay = root->relay();
    ASSERT_GT(relay.port(), 0);
    relay.program = kProgram;
    relay.starter = [this](const QString& program, const QStringList& args, const QProcessEnvironment& env) {
        auto pid = Process::startDetached(program, args, env);
        if (pid)
            children.push_back(*pid);
        return pid;
    };

    bool loginDone = false;
    root->login(QStringLiteral("demo"), kPassword, false, [&] { loginDone = true; });
    ASSERT_TRUE(waitFor([&] { return loginDone; }, kStepMs)) << "the login had no answer";
    ASSERT_TRUE(root->loggedIn()) << root->error().toStdString();
    const QString ahKey = kMatch + QStringLiteral("|ah|皇冠");
    ASSERT_TRUE(waitFor([&] { return root->store().quotes().contains(ahKey); }, kStepMs))
        << root->store().status().toStdString();

    // The home page's radar button.
    std::optional<bool> opened;
    relay.openTool(QStringLiteral("mis"), [&](bool ok) { opened = ok; });
    ASSERT_TRUE(waitFor([&] { return opened.has_value(); }, kOpenMs));
    ASSERT_TRUE(*opened);
    ASSERT_EQ(children.size(), 1u);
    const qint64 pid = children[0];

    // The key travels in the environment only.
    EXPECT_FALSE(procFile(pid, "cmdline").contains(relay.token()));

    // Its pings carry the key: the relay knows the window by its own process id.
    ASSERT_TRUE(waitFor([&] { return relay.pids.contains(QStringLiteral("mis")); }, kWindowMs))
        << "the radar window never pinged the relay; it " << (ended(pid) ? "ended" : "still runs");
    EXPECT_EQ(relay.pids.at(QStringLiteral("mis")), pid);

    // Its snapshot: the main store cut to the mis markets.
    auto snapshotLine = [&] { return traceLine(tracePath, "snapshot"); };
    ASSERT_TRUE(waitFor([&] { return snapshotLine().has_value(); }, kStepMs)) << "no snapshot reached the radar window";
    const Json snap = *snapshotLine();
    EXPECT_TRUE(hasRecord(snap, ahKey));
    EXPECT_TRUE(hasRecord(snap, kMatch + QStringLiteral("|ou|马会")));
    EXPECT_TRUE(hasRecord(snap, kMatch + QStringLiteral("|meta|main")));
    EXPECT_FALSE(hasRecord(snap, kMatch + QStringLiteral("|1x2|皇冠")));
    EXPECT_EQ(snap.value("seq", 0), root->store().seq());

    // New prices at the server reach the window through the main feed and the relay.
    ASSERT_TRUE(server.control(QStringLiteral("/_ctl/publish"), newPrices()));
    auto deltasLine = [&] { return traceLine(tracePath, "deltas", ahKey); };
    ASSERT_TRUE(waitFor([&] { return deltasLine().has_value(); }, kStepMs)) << "no deltas reached the radar window";
    const Json d = *deltasLine();
    EXPECT_FALSE(hasRecord(d, kMatch + QStringLiteral("|1x2|皇冠")));
    EXPECT_GT(d.value("seq", 0), snap.value("seq", 0));
    EXPECT_TRUE(ended(pid) == false);

    // The server ends the login: the main window logs out and tells its windows to quit.
    ASSERT_TRUE(server.control(QStringLiteral("/_ctl/event"), Json{{"kind", "kick"}, {"login", "demo"}}));
    ASSERT_TRUE(waitFor([&] { return !root->loggedIn(); }, kStepMs)) << "the kick did not end the login";
    ASSERT_TRUE(waitFor([&] { return ended(pid); }, kStepMs)) << "the radar window did not quit";
    EXPECT_FALSE(relay.isOpen(QStringLiteral("mis")));
}

} // namespace
