// The real executable as a radar window and as a settings window, with no main window to talk
// to: a signal to end makes it end as a normal close does, and its folder of style-sheet images
// goes with it; the folder that a process killed outright left behind goes at the next start.
#include "core/ui/theme.h"
#include "support/test_support.h"

#include "e2e_support.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>

using testsupport::waitFor;

namespace {

class ChildEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        if (!QFile::exists(e2e::kProgram))
            GTEST_SKIP() << "guanlan must be built first";
        ASSERT_TRUE(QDir().mkpath(tmp()));
    }
    QString tmp() const { return dir.filePath(QStringLiteral("tmp")); }
    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        const QString home = dir.filePath(QStringLiteral("home"));
        QDir().mkpath(home);
        env.remove(QStringLiteral("APPDATA"));
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                   QStringLiteral("unix:path=") + dir.filePath(QStringLiteral("no-bus")));
        env.insert(QStringLiteral("TMPDIR"), tmp());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        return env;
    }
    QStringList glyphFolders() const
    {
        return QDir(tmp()).entryList({QLatin1String(GlyphFolder::kPrefix) + u'*'}, QDir::Dirs | QDir::NoDotAndDotDot);
    }

    QTemporaryDir dir;
};

TEST_F(ChildEnd, ASignalToEndIsANormalEndThatTakesTheImageFolderAlong)
{
    struct Case {
        const char* name;
        QStringList args;
        int signo;
    };
    // Port 1 answers nothing: the windows wait for a main window that never comes.
    const QStringList radar = {QStringLiteral("--radar=mis"), QStringLiteral("--relay=1")};
    const QStringList settings = {QStringLiteral("--settings=mis"), QStringLiteral("--relay=1")};
    const std::vector<Case> cases = {
        {"radar window, SIGTERM", radar, SIGTERM},
        {"radar window, SIGINT", radar, SIGINT},
        {"radar window, SIGHUP", radar, SIGHUP},
        {"settings window, SIGTERM", settings, SIGTERM},
    };
    for (const Case& c : cases) {
        // What a process killed outright leaves: a folder named by an id that no process has now.
        QProcess killed;
        killed.start(QStringLiteral("sleep"), {QStringLiteral("0")});
        ASSERT_TRUE(killed.waitForStarted()) << c.name;
        const QString stale =
            QLatin1String(GlyphFolder::kPrefix) + QString::number(killed.processId()) + QStringLiteral("-x1y2z3");
        ASSERT_TRUE(killed.waitForFinished()) << c.name;
        ASSERT_TRUE(QDir(tmp()).mkpath(stale + QStringLiteral("/sub"))) << c.name;

        QProcess child;
        child.setProcessEnvironment(environment());
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(e2e::kProgram, c.args);
        ASSERT_TRUE(child.waitForStarted(30000)) << c.name;
        const QString own = QLatin1String(GlyphFolder::kPrefix) + QString::number(child.processId()) + u'-';
        ASSERT_TRUE(waitFor(
            [&] { return child.state() == QProcess::NotRunning || glyphFolders().filter(own).size() == 1; }, 60000))
            << c.name << ": no image folder came";
        ASSERT_EQ(child.state(), QProcess::Running) << c.name << ": ended by itself";
        EXPECT_FALSE(glyphFolders().contains(stale)) << c.name;

        ::kill(pid_t(child.processId()), c.signo);
        ASSERT_TRUE(waitFor([&] { return child.state() == QProcess::NotRunning; }, 60000)) << c.name << ": did not end";
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << c.name;
        EXPECT_EQ(child.exitCode(), 0) << c.name;
        EXPECT_TRUE(glyphFolders().isEmpty()) << c.name << ": " << glyphFolders().join(u' ').toStdString();
    }
}

} // namespace
