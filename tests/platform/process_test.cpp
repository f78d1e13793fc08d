#include "platform/process.h"

#include "support/test_support.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

TEST(ProcessAlive, ZeroAndNegativeIdsHaveNoAnswer)
{
    // kill(0) would test our own process group and say yes.
    EXPECT_EQ(Process::alive(0), std::nullopt);
    EXPECT_EQ(Process::alive(-1), std::nullopt);
    EXPECT_EQ(Process::alive(-12345), std::nullopt);
}

TEST(ProcessAlive, OwnProcessIsAlive) { EXPECT_EQ(Process::alive(Process::selfPid()), true); }

TEST(ProcessAlive, EndedProcessIsNotAlive)
{
    QProcess p;
    p.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("exit 0")});
    ASSERT_TRUE(p.waitForStarted());
    const qint64 pid = p.processId();
    ASSERT_TRUE(p.waitForFinished()); // reaped, so the id is free
    EXPECT_EQ(Process::alive(pid), false);
}

TEST(ProcessAlive, HugeIdIsNotAnAnswer) { EXPECT_EQ(Process::alive(qint64(1) << 40), std::nullopt); }

TEST(ProcessStart, DetachedChildGetsExactlyTheGivenEnvironment)
{
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("env.txt"));
    QProcessEnvironment env;
    env.insert(QStringLiteral("GL_TEST_VALUE"), QStringLiteral("secret-123"));
    env.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
    const auto pid = Process::startDetached(
        QStringLiteral("/bin/sh"),
        {QStringLiteral("-c"), QStringLiteral("echo \"$GL_TEST_VALUE:$HOME\" > \"$0\""), out}, env);
    ASSERT_TRUE(pid.has_value());
    EXPECT_GT(*pid, 0);
    ASSERT_TRUE(testsupport::waitFor([&] { return QFile(out).size() > 0; }));
    QFile f(out);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll().trimmed(), QByteArray("secret-123:"));
}

TEST(ProcessStart, MissingProgramGivesNothing)
{
    EXPECT_EQ(
        Process::startDetached(QStringLiteral("/nonexistent/program"), {}, QProcessEnvironment::systemEnvironment()),
        std::nullopt);
}
