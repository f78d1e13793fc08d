/*
 * Checks how computeEu splits a total stake over three outcomes by their prices. Without options
 * each stake is proportional to the inverse of its price, so the return is equal whichever outcome
 * wins. A fixed side, rounding, balancing, fees and rebates then change the stakes or the profit,
 * and input that cannot be staked gives an empty result.
 */
#include "radar/eu_stake.h"

#include <gtest/gtest.h>

namespace {

Json group(const char* json = "{}")
{
    Json g =
        Json::parse(R"({"fixSide":"none","fixAmt":0,"prio":"bank","roundBase":0,"roundMode":"round","balance":false})");
    const Json over = Json::parse(json);
    for (auto it = over.begin(); it != over.end(); ++it)
        g[it.key()] = it.value();
    return g;
}

const std::array<double, 3> kPrices{2.10, 3.60, 4.00};
const std::array<double, 3> kNone{0, 0, 0};

// A missing result ends just this helper, before the loop would read an empty optional.
void expectStakes(const std::optional<EuCalc>& r, std::array<double, 3> s, double tol = 0.005)
{
    ASSERT_TRUE(r);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(r->stakes[i], s[i], tol) << i;
}

} // namespace

TEST(EuStake, EqualReturnSplit)
{
    const auto r = computeEu(kPrices, group(), kNone, kNone, 1000);
    expectStakes(r, {474.31, 276.68, 249.01});
    for (double p : r->profits)
        EXPECT_NEAR(p, -3.95, 0.01);
    EXPECT_NEAR(r->outlay, 1000, 1e-9);
}

TEST(EuStake, RoundedAndBalanced)
{
    const auto r = computeEu(kPrices, group(R"({"roundBase":10,"balance":true})"), kNone, kNone, 1000);
    // Home and draw round to 470 and 280, and balancing gives the away win the remaining 1000 -
    // 470 - 280 = 250. The returns are 987, 1008 and 1000, so home is the worst case.
    expectStakes(r, {470, 280, 250}, 1e-9);
    EXPECT_NEAR(r->profits[0], -13, 1e-9);
    EXPECT_NEAR(r->profits[1], 8, 1e-9);
    EXPECT_NEAR(r->profits[2], 0, 1e-9);
    EXPECT_NEAR(r->outlay, 1000, 1e-9);
    EXPECT_NEAR(r->minProfit, -13, 1e-9);
}

TEST(EuStake, FixedSideWithEachPriority)
{
    expectStakes(computeEu(kPrices, group(R"({"fixSide":"H","fixAmt":500})"), kNone, kNone, 1000),
                 {500, 263.16, 236.84});
    // With "fixed" the home return of 500 * 2.10 = 1050 sets the other stakes, 1050 / 3.60 =
    // 291.67 and 1050 / 4.00 = 262.50, so the outlay may pass 1000. The call above shares out just
    // the remaining 500.
    const auto fixed = computeEu(kPrices, group(R"({"fixSide":"H","fixAmt":500,"prio":"fixed"})"), kNone, kNone, 1000);
    expectStakes(fixed, {500, 291.67, 262.50});
    EXPECT_NEAR(fixed->outlay, 1054.17, 0.005);
    // A fixed stake at or above the total leaves the other two at their base stakes.
    expectStakes(computeEu(kPrices, group(R"({"fixSide":"D","fixAmt":1200})"), kNone, kNone, 1000),
                 {474.31, 1200, 249.01});
    // "none" or an amount of 0 ignores the fixed side.
    for (const char* s : {R"({"fixSide":"none","fixAmt":500,"prio":"fixed"})", R"({"fixSide":"H","fixAmt":0})"})
        expectStakes(computeEu(kPrices, group(s), kNone, kNone, 1000), {474.31, 276.68, 249.01});
}

TEST(EuStake, BalanceTakesTheRightOutcome)
{
    // In the first case the 690 left beside 310 splits into 435.79 and 254.21. Rounding by 20 then
    // gives 440 for home and 320 for away, and the draw becomes 1000 - 440 - 320 = 240 instead of
    // its own rounded 260.
    struct Case {
        const char* settings;
        std::array<double, 3> stakes;
    } cases[] = {
        // Away fixed: the draw takes up the rest.
        {R"({"fixSide":"A","fixAmt":310,"balance":true,"roundBase":20})", {440, 240, 320}},
        // Home fixed: the away win takes it.
        {R"({"fixSide":"H","fixAmt":515,"balance":true,"roundBase":10})", {520, 260, 220}},
        // Fixed priority: nothing is balanced.
        {R"({"fixSide":"H","fixAmt":500,"prio":"fixed","balance":true,"roundBase":10})", {500, 290, 260}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings);
        expectStakes(computeEu(kPrices, group(c.settings), kNone, kNone, 1000), c.stakes, 1e-9);
    }
}

TEST(EuStake, FeesAndRebates)
{
    const auto r = computeEu(kPrices, group(), {0.01, 0.01, 0.01}, {0.005, 0.005, 0.005}, 1000);
    ASSERT_TRUE(r);
    // The 1 % fee adds to the outlay; the 0.5 % rebate does not reduce it but is added to the
    // profit.
    EXPECT_NEAR(r->outlay, 1010, 1e-9);
    for (double p : r->profits)
        EXPECT_NEAR(p, 996.05 - 1010 + 5, 0.01);
}

TEST(EuStake, UnusablePricesOrStakesGiveNothing)
{
    // A price of exactly 1.00 is refused. In the last case 1.01 is accepted as a price, but the
    // stakes of 6.64 on the other two round down to 0.
    EXPECT_FALSE(computeEu({1.00, 3.6, 4.0}, group(), kNone, kNone, 1000));
    EXPECT_FALSE(computeEu({2.1, std::numeric_limits<double>::infinity(), 4.0}, group(), kNone, kNone, 1000));
    EXPECT_FALSE(computeEu({2.1, 3.6, std::nan("")}, group(), kNone, kNone, 1000));
    // Home fixed above the total with balance: the away stake would be 1000 - 1200 - 277 < 0.
    EXPECT_FALSE(computeEu(kPrices, group(R"({"fixSide":"H","fixAmt":1200,"balance":true})"), kNone, kNone, 1000));
    // Rounding a stake down to nothing.
    EXPECT_FALSE(computeEu({1.01, 150, 150}, group(R"({"roundBase":10,"roundMode":"floor"})"), kNone, kNone, 1000));
}
