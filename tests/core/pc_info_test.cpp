#include "core/pc_info.h"

#include "support/test_support.h"

#include <QThread>
#include <gtest/gtest.h>

using testsupport::waitFor;

namespace {

TEST(PcInfo, TextAndSlowAdvice)
{
    struct Case {
        int cores, memGb;
        bool slow;
        const char* text;
    };
    const Case cases[] = {
        {2, 16, true, "本机 2 核 / 16 GB 内存"},
        {4, 3, true, "本机 4 核 / 3 GB 内存"},
        {4, 1, true, "本机 4 核 / 1 GB 内存"},
        {4, 4, false, "本机 4 核 / 4 GB 内存"},
        {4, 0, false, "本机 4 核"},
        {8, 0, false, "本机 8 核"},
        {1, 0, true, "本机 1 核"},
    };
    for (const Case& c : cases) {
        const PcInfo p{c.cores, c.memGb};
        EXPECT_EQ(p.slowAdvised(), c.slow) << c.text;
        EXPECT_EQ(p.text(), QString::fromUtf8(c.text));
    }
}

TEST(PcInfo, ReadMeasuresOnceAndKeepsTheAnswer)
{
    QFuture<PcInfo> first = PcInfo::read();
    ASSERT_TRUE(waitFor([&] { return first.isFinished(); }, 10000));
    const PcInfo a = first.result();
    EXPECT_EQ(a.cores, QThread::idealThreadCount());
#ifdef Q_OS_LINUX
    EXPECT_GE(a.memGb, 1);
#endif
    QFuture<PcInfo> again = PcInfo::read();
    EXPECT_TRUE(again.isFinished()) << "later calls answer from the kept copy";
    EXPECT_EQ(again.result().cores, a.cores);
    EXPECT_EQ(again.result().memGb, a.memGb);
}

} // namespace
