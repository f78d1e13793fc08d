#include "platform/machine_info.h"

#include "support/test_support.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>

using testsupport::waitFor;

namespace {

TEST(MachineInfo, ReadsTheIntegerACommandPrinted)
{
    const std::pair<QByteArray, int> cases[] = {
        {"15\r\n", 15}, {"15\n", 15}, {" 32 ", 32}, {"", 0}, {"15.5", 0}, {"16 GB", 0}, {"abc", 0},
    };
    for (const auto& [out, want] : cases)
        EXPECT_EQ(MachineInfo::parseIntOutput(out), want) << out.constData();
}

TEST(MachineInfo, ReadsMemTotalFromMeminfo)
{
    EXPECT_EQ(MachineInfo::parseMeminfoGb("MemTotal:       16318504 kB\nMemFree: 1 kB\n"), 16);
    EXPECT_EQ(MachineInfo::parseMeminfoGb("MemFree: 1 kB\nMemTotal: 3670016 kB\n"), 4); // 3.5 GB
    EXPECT_EQ(MachineInfo::parseMeminfoGb("MemFree: 1 kB\n"), 0);
    EXPECT_EQ(MachineInfo::parseMeminfoGb("MemTotal: lots\n"), 0);
}

int commandResult(const QString& program, const QStringList& args, int timeoutMs)
{
    QFuture<int> f = MachineInfo::commandInt(program, args, timeoutMs);
    EXPECT_TRUE(waitFor([&] { return f.isFinished(); }, 10000));
    return f.isFinished() ? f.result() : -1;
}

#ifndef Q_OS_WIN
TEST(MachineInfo, CommandAnswerOrZeroOnAnyFailure)
{
    EXPECT_EQ(commandResult("sh", {"-c", "printf '15\\r\\n'"}, 8000), 15);
    EXPECT_EQ(commandResult("sh", {"-c", "echo 15; exit 3"}, 8000), 0);
    EXPECT_EQ(commandResult("sh", {"-c", "echo not-a-number"}, 8000), 0);
    EXPECT_EQ(commandResult("/no/such/program", {}, 8000), 0);
}

TEST(MachineInfo, CommandPastItsTimeLimitGivesZero)
{
    QElapsedTimer t;
    t.start();
    EXPECT_EQ(commandResult("sh", {"-c", "sleep 30; echo 15"}, 300), 0);
    EXPECT_LT(t.elapsed(), 8000);
}
#endif

TEST(MachineInfo, MemoryIsKnownHere)
{
    QFuture<int> f = MachineInfo::memoryGb();
    ASSERT_TRUE(waitFor([&] { return f.isFinished(); }, 10000));
#ifdef Q_OS_LINUX
    EXPECT_GE(f.result(), 1);
#endif
}

} // namespace
