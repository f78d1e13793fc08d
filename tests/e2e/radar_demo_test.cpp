// The main window's root state against the stand-in server's demo, with real radar-window
// processes started by its relay: the dash window mirrors the main window's live dash hits and
// the odds-history window lists the live odds moves, both within seconds; a logout ends them.
#include "app/services.h"
#include "app/relay.h"
#include "app/root_state.h"
#include "core/json.h"
#include "core/prefs.h"
#include "core/store.h"
#include "platform/process.h"
#include "platform/win_ctl.h"
#include "radar/radar_hub.h"
#include "support/test_support.h"

#include "e2e_support.h"

#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>

using testsupport::waitFor;
using namespace e2e;

namespace {

// The largest row count a window of that type reported, or -1 before any.
int shownRows(const QString& tracePath, const char* tool)
{
    int rows = -1;
    for (const Json& l : traceLines(tracePath))
        if (l.value("type", "") == "view" && l.value("tool", "") == tool)
            rows = std::max(rows, l.value("rows", 0));
    return rows;
}

class RadarDemo : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        if (!QFile::exists(kProgram) || !testsupport::StandinProcess::built())
            GTEST_SKIP() << "guanlan and standin-server must be built first";
        WinCtl::reset();
        WinCtl::setChannel(&channel);
        tracePath = dir.filePath(QStringLiteral("trace.jsonl"));
        qputenv("GUANLAN_FEED_TRACE", tracePath.toLocal8Bit());
        qputenv("QT_QPA_PLATFORM", "offscreen");
        oldHome = qgetenv("HOME");
        qputenv("HOME", dir.path().toLocal8Bit()); // the windows' history and layout files
    }
    void TearDown() override
    {
        root.reset();
        for (qint64 pid : children)
            if (!ended(pid))
                ::kill(pid_t(pid), SIGKILL);
        WinCtl::reset();
        qunsetenv("GUANLAN_FEED_TRACE");
        qputenv("HOME", oldHome);
    }

    QTemporaryDir dir;
    QByteArray oldHome;
    RecordingWinChannel channel;
    MemoryPrefs prefs;
    std::unique_ptr<RootState> root;
    std::vector<qint64> children;
    QString tracePath;
};

TEST_F(RadarDemo, RadarWindowsShowLiveHitsAndEndWithTheLogin)
{
    // Each step's budget; together they stay within the suite's ctest time-out (tests/CMakeLists.txt).
    constexpr int kStepMs = 20000, kOpenMs = 10000, kHitsMs = 60000, kQuitMs = 15000;
    testsupport::StandinProcess server;
    ASSERT_TRUE(server.start({"--demo", "--matches", "40", "--preroll", "2"})) << server.error().toStdString();
    RootState::Options o;
    o.prefs = &prefs;
    o.serverAddresses = {server.address()};
    o.radar = true;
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
    RadarHub& hub = *root->services().hub();
    ASSERT_TRUE(waitFor([&] { return hub.ready(); }, kStepMs)) << "the radar hub did not load";
    // The user's pairs of sites, switched on in the main window.
    Json rule = Json::object();
    rule["A"] = "皇冠";
    rule["B"] = "沙巴";
    rule["totalMin"] = 1.9;
    hub.settingsForEdit()["dash"]["rules"] = Json::array({rule});
    hub.settingsForEdit()["dash"]["on"] = true;

    bool loginDone = false;
    root->login(QStringLiteral("demo"), QStringLiteral("demo1234"), false, [&] { loginDone = true; });
    ASSERT_TRUE(waitFor([&] { return loginDone; }, kStepMs)) << "the login had no answer";
    ASSERT_TRUE(root->loggedIn()) << root->error().toStdString();
    ASSERT_TRUE(waitFor([&] { return root->store().quotes().size() > 100; }, kStepMs))
        << root->store().quotes().size() << " quotes; feed: " << root->store().status().toStdString();

    for (const char* type : {"dash", "hist"}) {
        std::optional<bool> opened;
        relay.openTool(QString::fromLatin1(type), [&](bool ok) { opened = ok; });
        ASSERT_TRUE(waitFor([&] { return opened.has_value(); }, kOpenMs)) << type;
        ASSERT_TRUE(*opened) << type;
    }
    ASSERT_EQ(children.size(), 2u);

    auto windows = [&] {
        std::string out;
        for (qint64 pid : children)
            out += " " + std::to_string(pid) + (ended(pid) ? " ended;" : " running;");
        return out;
    };
    // The dash window mirrors the main window's live hits.
    ASSERT_TRUE(waitFor([&] { return shownRows(tracePath, "dash") > 0; }, kHitsMs))
        << "the dash window never showed a hit; main window has " << hub.dash().hits.size()
        << "; windows:" << windows();
    EXPECT_LE(shownRows(tracePath, "dash"), RadarHub::kMaxDashHits);
    // The odds-history window lists the odds moves its own feed brings.
    ASSERT_TRUE(waitFor([&] { return shownRows(tracePath, "hist") > 0; }, kStepMs))
        << "no odds moves listed; windows:" << windows();
    EXPECT_LE(shownRows(tracePath, "hist"), 400);
    for (qint64 pid : children)
        EXPECT_FALSE(ended(pid));

    // Logging out tells every radar window to quit.
    root->logout();
    for (qint64 pid : children)
        EXPECT_TRUE(waitFor([&] { return ended(pid); }, kQuitMs)) << "radar window " << pid << " did not quit";
}

} // namespace
