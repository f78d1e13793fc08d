/*
 * Checks the two-sided stake calculator: how a line pays at a score, which size the second stake
 * takes, and the profit range that follows. Tests lay overrides on a default settings object, run
 * calc and compare both stakes with the lowest and highest profit. Handicap lines are both written
 * from side A's view, so B wins where A's line would lose: with 0 against -0.5, a draw voids A and
 * pays B. The last test ties calc to rateCeiling, the bound that lets a scan skip pairs.
 */
#include "radar/dash_stake.h"
#include "radar/mis_stake.h"

#include <gtest/gtest.h>
#include <cmath>
#include <limits>
#include <random>

namespace {

// Overrides replace whole top-level keys and leave the others, so {"ratioA":2} still has ratioB 1
// and stake 1000.
Json group(const char* json = "{}")
{
    Json g = Json::parse(R"({"disp":"hk","stake":1000,"fixedMode":"A","ratioA":1,"ratioB":1,"rebA":0,"rebB":0,
                             "calculatorPercent":false,"roundBase":0,"roundMode":"round"})");
    const Json over = Json::parse(json);
    for (auto it = over.begin(); it != over.end(); ++it)
        g[it.key()] = it.value();
    return g;
}

void expectRes(const CalcRes& r, double sA, double sB, double lo, double hi)
{
    EXPECT_NEAR(r.stakeA, sA, 1e-6);
    EXPECT_NEAR(r.stakeB, sB, 1e-6);
    EXPECT_NEAR(r.minProfit, lo, 1e-6);
    EXPECT_NEAR(r.maxProfit, hi, 1e-6);
}

} // namespace

TEST(MisStake, QuarterLines)
{
    // Twice a quarter line is not a whole number: -0.75 gives -1.5, while -2.5 gives -5 and
    // settles as one line.
    for (double l : {0.25, -0.75, 1.25, -0.25, 2.75})
        EXPECT_TRUE(isQuarter(l)) << l;
    for (double l : {0.0, 0.5, -1.0, 1.5, -2.5})
        EXPECT_FALSE(isQuarter(l)) << l;
}

TEST(MisStake, SettlesEveryScoreAndSplitsQuarterLines)
{
    struct Case {
        double line, margin, win, expected;
    } cases[] = {
        {-0.25, 0, 0.9, -0.5}, // half lost
        {0.25, 0, 0.9, 0.45},  // half won
        {0, 0, 0.9, 0},        // stake back
        {-0.5, 0, 0.9, -1},    // lost
        {-0.5, 1, 0.9, 0.9},   // won
        {-1, 1, 0.9, 0},       // void on a whole line
        {-0.75, 1, 0.9, 0.45}, // -0.5 wins, -1 voids
        {-1.25, 1, 0.9, -0.5}, // -1 voids, -1.5 loses
        {1.75, -2, 0.9, -0.5}, // 1.5 loses, 2 voids
    };
    // Each row follows from line + margin: 0 voids, +0.25 wins half, -0.25 loses half, and 0.5 or
    // more either way settles in full. For 1.75 at -2 the sum is -0.25, so half the stake is lost.
    for (const Case& c : cases)
        EXPECT_NEAR(pay(c.line, c.margin, c.win), c.expected, 1e-12) << c.line << " at " << c.margin;
}

TEST(MisStake, WorkedHandicapPairPicksTheFirstCandidateOnATie)
{
    // k1 = 0.95 and k2 = 1/0.9 both reach an extreme of 0: the first stays.
    expectRes(calc("ah", group(), 0, 0.95, -0.5, 0.90), 1000, 950, -145, 855);
}

TEST(MisStake, TakesTheCandidateWithTheLargerExtreme)
{
    // k1 = 1.1 (extreme 210) beats k2 = 1/1.1 (about 190.9): the larger, not the smaller.
    expectRes(calc("ah", group(), 0, 1.10, -0.5, 1.10), 1000, 1100, 0, 1210);
    // Malay -0.8 on A: k2 = 0.8/0.9 (extreme 111.1) beats k1 = 1 (extreme 100).
    expectRes(calc("ah", group(R"({"disp":"my"})"), 0, 1.25, -0.5, 0.90), 1000, 1000 * 0.8 / 0.9, 0, 800);
}

TEST(MisStake, WorkedCasesOverMarketsAndSettings)
{
    // At 0.5 percent the rebate is earned on wins and losses alike, so B's stake is 1000 * (0.9 +
    // 0.005) / (1 - 0.005) = 909.5477. Read as a fraction, the same 0.5 gives 1000 * 1.4 / 0.5 =
    // 2800. With ratioA 2, A counts double: 2 * 1000 * 0.85 = 1700, already a multiple of 50.
    struct Case {
        const char* name;
        const char* mk;
        const char* settings;
        double lineA, oddsA, lineB, oddsB;
        double sA, sB, lo, hi;
    } cases[] = {
        // Totals over 2.5 and under 3: scores 0 to 5; at 3 goals the over wins and the under is void.
        {"totals", "ou", "{}", 2.5, 0.90, 3, 0.95, 1000, 900, -145, 900},
        {"quarter lines", "ah", "{}", -0.25, 0.92, -0.75, 0.88, 1000, 920, -190.4, 460},
        {"quarter totals", "ou_ht", "{}", 2.25, 0.90, 2.75, 0.90, 1000, 900, -190, 450},
        {"fixed B", "ah", R"({"fixedMode":"B"})", 0, 0.95, -0.5, 0.90, 1000 / 0.95, 1000, -152.63157894736855, 900},
        {"rebates in percent", "ah", R"({"rebA":0.5,"rebB":0.5,"calculatorPercent":true})", 0.25, 0.9, -0.25, 0.9, 1000,
         909.5477386934674, -171.85929648241196, 868.8442211055277},
        {"rebates as fractions", "ah", R"({"rebA":0.5,"rebB":0.5})", 0.25, 0.9, -0.25, 0.9, 1000, 2800, 0, 3610},
        {"ratio and rounding", "ah", R"({"ratioA":2,"roundBase":50})", 0.5, 0.85, 0, 0.96, 1000, 1700, -368, 1700},
    };
    for (const Case& c : cases) {
        // A mismatch is reported inside expectRes, the same place for every row, so the trace is
        // what names the row.
        SCOPED_TRACE(c.name);
        expectRes(calc(c.mk, group(c.settings), c.lineA, c.oddsA, c.lineB, c.oddsB), c.sA, c.sB, c.lo, c.hi);
    }
}

TEST(MisStake, RoundingSnapsBeforeFloor)
{
    // 1.90 - 1 is 0.8999999999999999: the stake 899.99999999999989 is 900 at step 10, not 890.
    const CalcRes r = calc("ah", group(R"({"roundBase":10,"roundMode":"floor"})"), 0, 1.90 - 1, 0, 1.90 - 1);
    EXPECT_EQ(r.stakeB, 900);
    expectRes(r, 1000, 900, -190, 0);
}

TEST(MisStake, EqualPricesAlwaysGiveEqualStakes)
{
    // A candidate that beats the first by float noise only does not take over.
    for (double odds : {1.90 - 1, 0.9, 1.95 - 1, 1.85 - 1}) {
        // Both candidates, odds and 1/odds, have an extreme of 0 here. Letting noise decide would
        // turn a stake of 900 into 1111.11 at odds of 0.9.
        const CalcRes r = calc("ah", group(), 0, odds, -0.5, odds);
        EXPECT_DOUBLE_EQ(r.stakeB, 1000 * odds) << odds;
    }
}

TEST(MisStake, UnusableInputGivesZeros)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // A NaN in any result field would fail expectRes, so these inputs must be turned away before
    // the arithmetic.
    for (const CalcRes& r : {calc("ah", group(R"({"stake":0})"), 0, 0.9, -0.5, 0.9),
                             calc("ah", group(R"({"ratioA":0})"), 0, 0.9, -0.5, 0.9),
                             calc("ah", group(R"({"ratioB":-1})"), 0, 0.9, -0.5, 0.9),
                             calc("ah", group(), nan, 0.9, -0.5, 0.9), calc("ou", group(), 2.5, 0.9, inf, 0.9)})
        expectRes(r, 0, 0, 0, 0);
}

TEST(MisStake, HugeLinesEndWithoutHanging)
{
    // Beyond 2^53 adding 1 changes nothing; the score window must still end.
    const CalcRes r = calc("ah", group(), 1e300, 0.9, 1e300, 0.9);
    EXPECT_TRUE(std::isfinite(r.minProfit));
}

TEST(MisStake, NoSplitBeatsTheCeiling)
{
    // The scan skips pairs by the ceiling: it must hold for every pair it is used on.
    std::mt19937 rng(3);
    // The fixed seed draws the same pairs on each run. Handicap lines span -2 to 2 and totals 0.75
    // to 3.5, both in quarter steps.
    for (int i = 0; i < 20000; ++i) {
        const bool totals = rng() % 2;
        const double lineA = totals ? 0.75 + 0.25 * double(rng() % 12) : -2 + 0.25 * double(rng() % 17);
        const double lineB = totals ? 0.75 + 0.25 * double(rng() % 12) : -2 + 0.25 * double(rng() % 17);
        const double oddsA = 0.3 + double(rng() % 150) / 100, oddsB = 0.3 + double(rng() % 150) / 100;
        Json g = group();
        g["disp"] = rng() % 4 ? "hk" : "my";
        g["fixedMode"] = rng() % 2 ? "A" : "B";
        g["ratioA"] = 0.5 + double(rng() % 4) / 2;
        g["ratioB"] = 0.5 + double(rng() % 4) / 2;
        g["rebA"] = double(rng() % 3) / 100;
        g["rebB"] = double(rng() % 3) / 100;
        g["roundBase"] = double(rng() % 3) * 10;
        g["roundMode"] = rng() % 2 ? "floor" : "round";
        const MisCalcSettings s = MisCalcSettings::from(g);
        const CalcRes r = calc(totals, s, lineA, oddsA, lineB, oddsB);
        // Without two positive stakes there is no rate to compare, and the division below could be
        // by zero.
        if (!(r.stakeA > 0) || !(r.stakeB > 0))
            continue;
        // calc takes both prices in one form, but the ceiling wants them as displayed: under Malay
        // settings 1.25 becomes -0.8.
        const double shownA = s.malay ? oddsIn("my", oddsA) : oddsA, shownB = s.malay ? oddsIn("my", oddsB) : oddsB;
        ASSERT_LE(r.minProfit / (r.stakeA + r.stakeB), rateCeiling(s, shownA, shownB) + 1e-9)
            << totals << " " << lineA << " " << oddsA << " " << lineB << " " << oddsB;
    }
}
