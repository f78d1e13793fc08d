#include "core/numfmt.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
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

// The rounding's rule: the value printed to six more decimals decides, ties away from zero. Values
// near a tie and far from one, of every size the screens show, round exactly by that rule, sign of
// a zero included.
TEST(NumFmt, RoundingFollowsThePrintedDecimalsEverywhere)
{
    auto byText = [](double v, int d) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.*f", d + 6, v);
        const double scale = std::pow(10.0, d);
        return std::round(std::strtod(buf, nullptr) * scale) / scale;
    };
    auto same = [](double a, double b) { return std::bit_cast<quint64>(a) == std::bit_cast<quint64>(b); };
    std::mt19937_64 rnd(7);
    std::uniform_real_distribution<double> unit(-1, 1);
    for (int i = 0; i < 200000; ++i) {
        const int d = int(rnd() % 7);
        const double size = std::pow(10.0, double(rnd() % 8) - 3);
        double v = unit(rnd) * size;
        if (i % 3 == 0) // on a tie of the d-th decimal, or a hair beside it
            v = (std::round(v * std::pow(10.0, d)) + 0.5) / std::pow(10.0, d) + double(int(rnd() % 5) - 2) * 1e-12;
        ASSERT_TRUE(same(NumFmt::roundHalfAway(v, d), byText(v, d))) << v << " at " << d;
    }
    for (const double v : {0.0, -0.0, -0.001, 0.005, -0.005, 1.005, 2.675, 1e12 + 0.5, -1e-300})
        for (int d = 0; d <= 4; ++d)
            EXPECT_TRUE(same(NumFmt::roundHalfAway(v, d), byText(v, d))) << v << " at " << d;
}
