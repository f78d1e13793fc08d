// The real executable in main mode, offscreen, against the stand-in server: it logs in and opens a
// radar window by its start script, the window is fed through the relay, and SIGTERM closes the
// main window as its close button does, which ends the radar window too.
#include "core/json.h"
#include "core/relay_client.h"
#include "support/test_support.h"

#include "e2e_support.h"

#include <QProcess>
#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>

using testsupport::waitFor;

using namespace e2e;

namespace {

const QString kPassword = QStringLiteral("e2e-main-pass-7");

class MainProcess : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        if (!QFile::exists(kProgram) || !testsupport::StandinProcess::built())
            GTEST_SKIP() << "guanlan and standin-server must be built first";
        tracePath = dir.filePath(QStringLiteral("trace.jsonl"));
    }
    void TearDown() override
    {
        // Whatever a failed run left behind is ended here, by its own id.
        if (main.state() != QProcess::NotRunning) {
            main.kill();
            main.waitForFinished(10000);
        }
        for (qint64 pid : radars)
            if (!ended(pid))
                ::kill(pid_t(pid), SIGKILL);
    }

    // The main window's environment: its own home, no session bus (the user's keychain is never
    // touched), the stand-in's address and the start script.
    QProcessEnvironment mainEnvironment(const QString& server) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        const QString home = dir.filePath(QStringLiteral("home"));
        QDir().mkpath(home);
        env.remove(QStringLiteral("APPDATA"));
        env.insert(QStringLiteral("HOME"), home);
        for (const char* xdg : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
            env.insert(QString::fromLatin1(xdg), home + QLatin1Char('/') + QString::fromLatin1(xdg).toLower());
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                   QStringLiteral("unix:path=") + dir.filePath(QStringLiteral("no-bus")));
        env.insert(QStringLiteral("TMPDIR"), dir.path());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("GUANLAN_SERVER_ADDRESSES"), server);
        env.insert(QStringLiteral("GUANLAN_LOGIN_USER"), QStringLiteral("demo"));
        env.insert(QStringLiteral("GUANLAN_LOGIN_PASSWORD"), kPassword);
        env.insert(QStringLiteral("GUANLAN_OPEN_RADAR"), QStringLiteral("mis"));
        // Inherited by the radar window, which traces what its feed receives.
        env.insert(QStringLiteral("GUANLAN_FEED_TRACE"), tracePath);
        return env;
    }

    QTemporaryDir dir;
    QString tracePath;
    QProcess main;
    std::vector<qint64> radars;
};

TEST_F(MainProcess, OpensARadarWindowThatIsFedThroughTheRelayAndQuitsWithTheMainWindow)
{
    // Each step's budget; together they stay within the suite's ctest time-out (tests/CMakeLists.txt).
    constexpr int kStepMs = 20000, kWindowMs = 60000;
    testsupport::StandinProcess server;
    ASSERT_TRUE(startScenario(server, kPassword)) << server.error().toStdString();

    main.setProcessEnvironment(mainEnvironment(server.address()));
    main.setProcessChannelMode(QProcess::ForwardedChannels);
    main.start(kProgram, {});
    ASSERT_TRUE(main.waitForStarted(kStepMs)) << main.errorString().toStdString();
    const qint64 mainPid = main.processId();

    // The radar window is a detached process of the same executable that names us as its parent.
    const QList<QByteArray> radarArgs = {"--radar=mis", "--parent-pid=" + QByteArray::number(mainPid)};
    ASSERT_TRUE(waitFor(
        [&] {
            radars = processesWith(radarArgs);
            return !radars.empty() || main.state() == QProcess::NotRunning;
        },
        kWindowMs))
        << "no radar window was started";
    ASSERT_EQ(main.state(), QProcess::Running) << "the main window ended early";
    ASSERT_EQ(radars.size(), 1u);
    const qint64 radar = radars[0];

    // The password went nowhere: not to the child, not left readable in our own start block.
    const QByteArray childEnv = procFile(radar, "environ");
    ASSERT_FALSE(childEnv.isEmpty());
    EXPECT_TRUE(childEnv.contains(QByteArray(RelayClient::kKeyEnv) + '='));
    EXPECT_FALSE(childEnv.contains(kPassword.toUtf8()));
    EXPECT_FALSE(childEnv.contains("GUANLAN_LOGIN_"));
    EXPECT_FALSE(childEnv.contains("GUANLAN_OPEN_RADAR"));
    EXPECT_FALSE(procFile(mainPid, "environ").contains(kPassword.toUtf8()));
    EXPECT_FALSE(procFile(radar, "cmdline").contains(kPassword.toUtf8()));

    // Its snapshot: the main store cut to the mis markets.
    const QString ahKey = kMatch + QStringLiteral("|ah|皇冠");
    const QString euKey = kMatch + QStringLiteral("|1x2|皇冠");
    ASSERT_TRUE(waitFor([&] { return traceLine(tracePath, "snapshot", ahKey).has_value(); }, kStepMs))
        << "no snapshot reached the radar window";
    const Json snap = *traceLine(tracePath, "snapshot", ahKey);
    EXPECT_TRUE(hasRecord(snap, kMatch + QStringLiteral("|ou|马会")));
    EXPECT_TRUE(hasRecord(snap, kMatch + QStringLiteral("|meta|main")));
    EXPECT_FALSE(hasRecord(snap, euKey));
    EXPECT_GE(snap.value("seq", 0), 100);

    // New prices at the server reach the window through the main feed and the relay, cut.
    ASSERT_TRUE(server.control(QStringLiteral("/_ctl/publish"), newPrices()));
    ASSERT_TRUE(waitFor([&] { return traceLine(tracePath, "deltas", ahKey).has_value(); }, kStepMs))
        << "no deltas reached the radar window";
    const Json d = *traceLine(tracePath, "deltas", ahKey);
    EXPECT_FALSE(hasRecord(d, euKey));
    EXPECT_GT(d.value("seq", 0), snap.value("seq", 0));
    EXPECT_FALSE(ended(radar));

    // SIGTERM is a normal close: the process ends by itself, with success, and its window goes.
    main.terminate();
    ASSERT_TRUE(waitFor([&] { return main.state() == QProcess::NotRunning; }, kStepMs))
        << "the main window did not close on SIGTERM";
    EXPECT_EQ(main.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(main.exitCode(), 0);
    EXPECT_TRUE(waitFor([&] { return ended(radar); }, kStepMs)) << "the radar window did not quit";

    // The login was kept without its password.
    QFile ini(dir.filePath(QStringLiteral("home/YunFanGuanLan/guanlan.ini")));
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    const QByteArray prefs = ini.readAll();
    EXPECT_TRUE(prefs.contains("demo"));
    EXPECT_FALSE(prefs.contains(kPassword.toUtf8()));
}

} // namespace
