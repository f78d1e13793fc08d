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

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>

using testsupport::waitFor;
using namespace e2e;

namespace {

// The demo evening, on a port of the system's choice.
class DemoServer {
public:
    explicit DemoServer(const QString& stateDir)
    {
        proc.setProcessChannelMode(QProcess::SeparateChannels);
        proc.start(kStandin, {"--demo", "--matches", "40", "--preroll", "2", "--port", "0", "--state", stateDir});
        static const QRegularExpression listening(QStringLiteral("listening on 127\\.0\\.0\\.1:(\\d+)"));
        QByteArray out;
        waitFor([&] {
            out += proc.readAllStandardOutput();
            if (const auto m = listening.match(QString::fromUtf8(out)); m.hasMatch())
                port = m.captured(1).toInt();
            return port > 0 || proc.state() == QProcess::NotRunning;
        }, 90000);
    }
    ~DemoServer()
    {
        proc.kill();
        proc.waitForFinished(3000);
    }
    QString address() const { return QStringLiteral("127.0.0.1:%1").arg(port); }
    QProcess proc;
    int port = 0;
};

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
        if (!QFile::exists(kProgram) || !QFile::exists(kStandin))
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
    DemoServer server(dir.path());
    ASSERT_GT(server.port, 0) << "the stand-in server did not start";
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
    ASSERT_TRUE(waitFor([&] { return hub.ready; }, 30000));
    // The user's pairs of sites, switched on in the main window.
    Json rule = Json::object();
    rule["A"] = "皇冠";
    rule["B"] = "沙巴";
    rule["totalMin"] = 1.9;
    hub.cfg["dash"]["rules"] = Json::array({rule});
    hub.cfg["dash"]["on"] = true;

    bool loginDone = false;
    root->login(QStringLiteral("demo"), QStringLiteral("demo1234"), false, [&] { loginDone = true; });
    ASSERT_TRUE(waitFor([&] { return loginDone; }, 30000));
    ASSERT_TRUE(root->loggedIn()) << root->error().toStdString();
    ASSERT_TRUE(waitFor([&] { return root->store().quotes().size() > 100; }, 30000));

    for (const char* type : {"dash", "hist"}) {
        std::optional<bool> opened;
        relay.openTool(QString::fromLatin1(type), [&](bool ok) { opened = ok; });
        ASSERT_TRUE(waitFor([&] { return opened.has_value(); }, 10000));
        ASSERT_TRUE(*opened) << type;
    }
    ASSERT_EQ(children.size(), 2u);

    // The dash window mirrors the main window's live hits.
    ASSERT_TRUE(waitFor([&] { return shownRows(tracePath, "dash") > 0; }, 90000))
        << "the dash window never showed a hit; main window has " << hub.dash.hits.size();
    EXPECT_LE(shownRows(tracePath, "dash"), RadarHub::kMaxDashHits);
    // The odds-history window lists the odds moves its own feed brings.
    ASSERT_TRUE(waitFor([&] { return shownRows(tracePath, "hist") > 0; }, 90000)) << "no odds moves listed";
    EXPECT_LE(shownRows(tracePath, "hist"), 400);
    for (qint64 pid : children)
        EXPECT_FALSE(ended(pid));

    // Logging out tells every radar window to quit.
    root->logout();
    for (qint64 pid : children)
        EXPECT_TRUE(waitFor([&] { return ended(pid); }, 30000)) << "radar window " << pid << " did not quit";
}

} // namespace
