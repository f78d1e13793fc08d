#include "core/numfmt.h"

#include <gtest/gtest.h>
#include <tuple>

TEST(NumFmt, ShortestKeepsDotZeroForWholeNumbers)
{
    const std::pair<double, const char*> cases[] = {
        {-0.25, "-0.25"}, {2.5, "2.5"},    {0.0, "0.0"},
        {1.0, "1.0"},     {-3.0, "-3.0"},  {0.1 + 0.2, "0.30000000000000004"},
        {1.9, "1.9"},     {1e21, "1e+21"},
    };
    for (auto [v, want] : cases)
        EXPECT_EQ(NumFmt::shortest(v), want) << v;
}

TEST(NumFmt, RoundsHalfAwayFromZero)
{
    EXPECT_EQ(NumFmt::fixed(2.345, 2), "2.35");
    EXPECT_EQ(NumFmt::fixed(0.125, 2), "0.13");
    EXPECT_EQ(NumFmt::fixed(-0.125, 2), "-0.13");
    EXPECT_EQ(NumFmt::fixed(2.5, 0), "3");
    // Every "n decimals" on screen goes through fixed.
    const std::tuple<double, int, const char*> cases[] = {
        {-0.625, 2, "-0.63"}, {0.625, 2, "0.63"}, {1000.0, 2, "1000.00"}, {-0.8, 3, "-0.800"},
        {333.34, 0, "333"},   {-0.05, 1, "-0.1"}, {0.0, 1, "0.0"},        {1.0005, 3, "1.001"},
    };
    for (auto [v, d, want] : cases)
        EXPECT_EQ(NumFmt::fixed(v, d), want) << v << " at " << d;
    EXPECT_EQ(NumFmt::roundInt(-2.5), -3);
    EXPECT_EQ(NumFmt::roundInt(2.4999), 2);
}
