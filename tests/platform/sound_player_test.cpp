#include "platform/sound_player.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#ifndef Q_OS_WIN
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>
#endif

// The path sits in single-quoted PowerShell strings; any quote character in it must stay text.
TEST(PowerShellScript, PathCannotCloseItsQuotes)
{
    const QString path = QStringLiteral("C:\\Users\\O'Brien\u2019s\\a.wav");
    const QString quoted = QStringLiteral("C:\\Users\\O''Brien\u2019\u2019s\\a.wav");
    EXPECT_EQ(
        ProcessSoundPlayer::powerShellScript(path),
        QStringLiteral("try { Add-Type -Namespace W -Name M -MemberDefinition "
                       "'[System.Runtime.InteropServices.DllImport(\"winmm.dll\")] "
                       "public static extern bool PlaySound(string p, System.IntPtr h, int f);'; [W.M]::PlaySound('")
            + quoted
            + QStringLiteral(
                "', [System.IntPtr]::Zero, 0x20000) | Out-Null } catch { (New-Object System.Media.SoundPlayer '")
            + quoted + QStringLiteral("').PlaySync() }"));
}

#ifndef Q_OS_WIN
namespace {

// Fake player programs in a folder of their own that becomes the whole PATH.
class SoundPlayerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(bin.isValid());
        ASSERT_TRUE(work.isValid());
        oldPath = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(bin.path()));
    }
    void TearDown() override { qputenv("PATH", oldPath); }

    void script(const QString& name, const QByteArray& body)
    {
        QFile f(bin.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\nPATH=/usr/bin:/bin\n" + body + "\n");
        f.close();
        ASSERT_TRUE(f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }
    // Plays and waits for the one outcome; fails the test when none or two arrive.
    QString play(ProcessSoundPlayer& p, const QString& path, int waitMs = 5000)
    {
        int calls = 0;
        QString out;
        p.play(path, [&](const QString& e) {
            ++calls;
            out = e;
        });
        EXPECT_TRUE(testsupport::waitFor([&] { return calls > 0; }, waitMs));
        QCoreApplication::processEvents();
        EXPECT_EQ(calls, 1);
        return out;
    }
    QByteArray read(const QString& name)
    {
        QFile f(work.filePath(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    QTemporaryDir bin;
    QTemporaryDir work;
    QByteArray oldPath;
};

} // namespace

TEST_F(SoundPlayerTest, PicksFirstPlayerInPreferenceOrder)
{
    EXPECT_EQ(ProcessSoundPlayer::findProgram(), QString());
    script(QStringLiteral("aplay"), "exit 0");
    EXPECT_EQ(ProcessSoundPlayer::findProgram(), bin.filePath(QStringLiteral("aplay")));
    script(QStringLiteral("paplay"), "exit 0");
    EXPECT_EQ(ProcessSoundPlayer::findProgram(), bin.filePath(QStringLiteral("paplay")));
    script(QStringLiteral("pw-play"), "exit 0");
    EXPECT_EQ(ProcessSoundPlayer::findProgram(), bin.filePath(QStringLiteral("pw-play")));
}

TEST_F(SoundPlayerTest, NoPlayerOnPathFails)
{
    ProcessSoundPlayer p;
    EXPECT_EQ(play(p, QStringLiteral("/x.wav")), QStringLiteral("找不到播放程序（pw-play、paplay 或 aplay）"));
}

// The path reaches the player as one argument, untouched by any shell.
TEST_F(SoundPlayerTest, FileIsOnePlainArgument)
{
    const QByteArray dump = "out=" + QFile::encodeName(work.path())
        + "/args; printf '%s\\n' \"$#\" > \"$out\"; "
          "for a in \"$@\"; do printf '[%s]\\n' \"$a\" >> \"$out\"; done";
    const QString path = work.filePath(QStringLiteral("it's $(touch pwned) a;b `x` *.wav"));
    struct Row {
        const char* program;
        QByteArray expected;
    } rows[] = {
        {"pw-play", "1\n[" + path.toUtf8() + "]\n"},
        {"aplay", "2\n[-q]\n[" + path.toUtf8() + "]\n"},
    };
    for (const Row& r : rows) {
        QDir(bin.path()).removeRecursively();
        QDir().mkpath(bin.path());
        script(QString::fromLatin1(r.program), dump);
        ProcessSoundPlayer p;
        EXPECT_EQ(play(p, path), QString()) << r.program;
        EXPECT_EQ(read(QStringLiteral("args")), r.expected) << r.program;
    }
    EXPECT_FALSE(QFileInfo::exists(bin.filePath(QStringLiteral("pwned"))));
    EXPECT_FALSE(QFileInfo::exists(work.filePath(QStringLiteral("pwned"))));
}

TEST_F(SoundPlayerTest, FailuresGiveTheirText)
{
    const struct {
        const char* name;
        QByteArray body;
        const char* expected;
    } rows[] = {
        {"exit code and trimmed error output", "echo '  device busy  ' >&2; exit 3", "paplay 退出码 3: device busy"},
        {"killed by a signal", "kill -9 $$", "paplay 异常退出"},
    };
    for (const auto& r : rows) {
        script(QStringLiteral("paplay"), r.body);
        ProcessSoundPlayer p;
        EXPECT_EQ(play(p, QStringLiteral("/a.wav")), QString::fromUtf8(r.expected)) << r.name;
    }
}

TEST_F(SoundPlayerTest, PlayerThatCannotStartFails)
{
    script(QStringLiteral("pw-play"), "exit 0");
    // A shebang that points nowhere: exec fails.
    QFile f(bin.filePath(QStringLiteral("pw-play")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("#!/nonexistent/interpreter\n");
    f.close();
    ProcessSoundPlayer p;
    EXPECT_TRUE(play(p, QStringLiteral("/a.wav")).startsWith(QStringLiteral("无法启动 pw-play：")));
}

TEST_F(SoundPlayerTest, HangingPlayerIsStopped)
{
    script(QStringLiteral("pw-play"),
           "echo $$ > " + QFile::encodeName(work.filePath(QStringLiteral("pid"))) + "; exec sleep 30");
    ProcessSoundPlayer p(300);
    const QString err = play(p, QStringLiteral("/a.wav"));
    EXPECT_TRUE(err.contains(QStringLiteral("超时"))) << err.toStdString();
    const pid_t pid = read(QStringLiteral("pid")).trimmed().toInt();
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(testsupport::waitFor([&] { return ::kill(pid, 0) != 0; }));
}

TEST_F(SoundPlayerTest, OverlappingPlaysEachReportTheirOwnOutcome)
{
    script(QStringLiteral("pw-play"), "case \"$1\" in *bad*) sleep 0.2; echo broken >&2; exit 2;; *) exit 0;; esac");
    ProcessSoundPlayer p;
    QString bad = QStringLiteral("pending"), good = QStringLiteral("pending");
    p.play(QStringLiteral("/bad.wav"), [&](const QString& e) { bad = e; });
    p.play(QStringLiteral("/good.wav"), [&](const QString& e) { good = e; });
    ASSERT_TRUE(testsupport::waitFor([&] { return bad != u"pending" && good != u"pending"; }));
    EXPECT_EQ(good, QString());
    EXPECT_EQ(bad, QStringLiteral("pw-play 退出码 2: broken"));
}

// ---------------------------------------------------------------- private folder

namespace {
class SoundFolderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        oldRuntime = qgetenv("XDG_RUNTIME_DIR");
        oldTmp = qgetenv("TMPDIR");
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(root.path()));
    }
    void TearDown() override
    {
        qputenv("XDG_RUNTIME_DIR", oldRuntime);
        qputenv("TMPDIR", oldTmp);
    }
    static int mode(const QString& path)
    {
        struct stat st {};
        return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
    }
    QTemporaryDir root;
    QByteArray oldRuntime, oldTmp;
};
} // namespace

TEST_F(SoundFolderTest, CreatedUnderRuntimeFolderForTheUserOnly)
{
    QString err;
    const QString dir = privateSoundFolder(&err);
    EXPECT_EQ(dir, root.path() + QStringLiteral("/yfgl-sounds"));
    EXPECT_EQ(mode(dir), 0700);
    EXPECT_EQ(privateSoundFolder(&err), dir); // a second call accepts its own folder
}

TEST_F(SoundFolderTest, LooseFolderOfOursIsTightened)
{
    const QString dir = root.path() + QStringLiteral("/yfgl-sounds");
    ASSERT_EQ(::mkdir(QFile::encodeName(dir).constData(), 0777), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(dir).constData(), 0777), 0);
    QString err;
    EXPECT_EQ(privateSoundFolder(&err), dir);
    EXPECT_EQ(mode(dir), 0700);
}

TEST_F(SoundFolderTest, LinkInItsPlaceIsRefused)
{
    QTemporaryDir elsewhere;
    const QString dir = root.path() + QStringLiteral("/yfgl-sounds");
    ASSERT_TRUE(QFile::link(elsewhere.path(), dir));
    QString err;
    EXPECT_EQ(privateSoundFolder(&err), QString());
    EXPECT_TRUE(err.contains(dir)) << err.toStdString();
}

TEST_F(SoundFolderTest, WithoutRuntimeFolderUsesTempWithUserId)
{
    QTemporaryDir tmp;
    qputenv("TMPDIR", QFile::encodeName(tmp.path()));
    qunsetenv("XDG_RUNTIME_DIR");
    QString err;
    const QString dir = privateSoundFolder(&err);
    EXPECT_EQ(
        QFileInfo(dir).canonicalFilePath(),
        QFileInfo(tmp.path() + QStringLiteral("/yfgl-sounds-") + QString::number(::getuid())).canonicalFilePath());
    EXPECT_EQ(mode(dir), 0700);
}
#endif
