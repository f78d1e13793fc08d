/*
 * Checks the arithmetic behind a dash hit: splitting an amount over two opposing prices, rounding
 * stakes to a step, and turning Hong Kong odds into Malay and back. Tables of inputs and worked
 * results run through free functions that share no state. A last test covers the number reader for
 * JSON settings.
 */
#include "radar/dash_stake.h"
#include "radar/radar_settings.h"

#include <gtest/gtest.h>

namespace {

// One split: fix names the side that takes amount as its stake, and the other side's stake is
// derived from it. The rate is the smaller of the two wins over the sum of both stakes.
struct StakeCase {
    const char* name;
    const char* fix;
    qint64 step;
    double priceA, priceB, amount, ratioA, ratioB, rebA, rebB;
    double stakeA, stakeB, winIfA, winIfB, rate;
};

} // namespace

TEST(DashStake, WorkedCases)
{
    // In "malay A", B's stake is 1000 * (1 + 0.8) / (1 + 0.9) = 947.4, rounded to 947. If A wins,
    // 1000 - 947 = 53; if B wins, 947 * 0.9 - 800 = 52.3.
    const StakeCase cases[] = {
        {"even prices", "A", 1, 0.95, 0.95, 1000, 1, 1, 0, 0, 1000, 1000, -50, -50, -0.025},
        {"malay A, step 1", "A", 1, -0.8, 0.9, 1000, 1, 1, 0, 0, 1000, 947, 53, 52.3, 52.3 / 1947},
        {"B fixed, step 10", "B", 10, -0.8, 0.9, 1000, 1, 1, 0, 0, 1060, 1000, 60, 52, 52.0 / 2060},
        {"no rounding", "A", 0, 0.95, 0.92, 1000, 1, 1, 0, 0, 1000, 1015.625, 0, 0, 0},
        {"ratio and rebates", "A", 100, 0.95, 0.95, 1000, 2, 1, 0.01, 0.005, 1000, 2000, -80, -80, -80.0 / 3000},
        {"ratio 0 acts as 1", "A", 1, 0.95, 0.95, 1000, 0, -3, 0, 0, 1000, 1000, -50, -50, -0.025},
        {"no amount", "A", 1, 0.95, 0.95, 0, 1, 1, 0.01, 0.01, 0, 0, 0, 0, 0},
        {"negative amount", "B", 10, 0.95, 0.95, -5, 1, 1, 0, 0, 0, 0, 0, 0, 0},
    };
    for (const StakeCase& c : cases) {
        const DashStake s = dashStake(c.fix, c.step, c.priceA, c.priceB, c.amount, c.ratioA, c.ratioB, c.rebA, c.rebB);
        EXPECT_NEAR(s.stakeA, c.stakeA, 1e-9) << c.name;
        EXPECT_NEAR(s.stakeB, c.stakeB, 1e-9) << c.name;
        // The zeros in that row are fillers: unrounded wins are compared with each other instead.
        if (std::string(c.name) != "no rounding") {
            EXPECT_NEAR(s.winIfA, c.winIfA, 1e-9) << c.name;
            EXPECT_NEAR(s.winIfB, c.winIfB, 1e-9) << c.name;
            EXPECT_NEAR(s.rate(), c.rate, 1e-12) << c.name;
        } else {
            EXPECT_NEAR(s.winIfA, s.winIfB, 1e-9) << "unrounded split balances both outcomes";
        }
    }
    // Ratio 2 makes A's 1000 count as 2000, but A's rebate is taken on the 1000 staked: 1000 *
    // 0.01 = 10. B's is 2000 * 0.005 = 10.
    const DashStake r = dashStake("A", 100, 0.95, 0.95, 1000, 2, 1, 0.01, 0.005);
    EXPECT_DOUBLE_EQ(r.effA, 2000);
    EXPECT_DOUBLE_EQ(r.rebateA, 10);
    EXPECT_DOUBLE_EQ(r.rebateB, 10);
}

TEST(DashStake, RoundingStepSnapsQuotientsThatAreAHairOff)
{
    // 1000 * (1.90 - 1) is 899.9999999999999: a plain floor at step 10 would give 890.
    const double stake = 1000 * (1.90 - 1);
    // Makes sure the product really falls short, or the next check would prove nothing.
    ASSERT_LT(stake, 900.0);
    EXPECT_DOUBLE_EQ(roundBase(stake, "floor", 10), 900);
    EXPECT_DOUBLE_EQ(roundBase(900.0000000000001, "ceil", 10), 900);

    // "bankers" sends a half to the even multiple: 1025 / 50 = 20.5 goes to 20, 1075 / 50 = 21.5
    // to 22. Step 0 leaves the amount as it is.
    const struct {
        double amount;
        const char* mode;
        double step;
        double want;
    } cases[] = {
        {1025, "bankers", 50, 1000},
        {1075, "bankers", 50, 1100},
        {1030, "bankers", 50, 1050},
        {1025, "round", 50, 1050},
        {1049, "floor", 50, 1000},
        {1001, "ceil", 50, 1050},
        {-25, "round", 50, -50},
        {1055.5555, "round", 10, 1060},
        {123.4, "round", 0, 123.4},
        // A half step computed a hair short still rounds away from zero.
        {0.3 * 3 * 1050, "round", 10, 950},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(roundBase(c.amount, c.mode, c.step), c.want) << c.amount << " " << c.mode;
}

TEST(DashStake, OddsFunctions)
{
    EXPECT_DOUBLE_EQ(toHk(-0.8), 1.25);
    EXPECT_DOUBLE_EQ(toHk(0.95), 0.95);
    EXPECT_DOUBLE_EQ(oddsIn("my", 1.25), -0.8);
    EXPECT_DOUBLE_EQ(oddsIn("my", 1.0), 1.0);
    EXPECT_DOUBLE_EQ(oddsIn("hk", 1.25), 1.25);
    // -1 / 3 is cut to two decimals.
    EXPECT_DOUBLE_EQ(oddsIn("my", 3.0), -0.33);
    // At negative Malay odds one unit wins 1 and risks only 0.8; at positive odds it wins the
    // price and risks 1.
    EXPECT_DOUBLE_EQ(winPerEff(-0.8), 1);
    EXPECT_DOUBLE_EQ(lossPerEff(-0.8), 0.8);
    EXPECT_DOUBLE_EQ(winPerEff(0.9), 0.9);
    EXPECT_DOUBLE_EQ(lossPerEff(0.9), 1);
}

TEST(DashStake, Num0ReadsNumbersAndNothingElse)
{
    // Text and booleans are not converted: "7" and true both give the fallback.
    const Json m = Json::parse(R"({"i": 3, "r": 2.5, "n": null, "s": "7", "b": true})");
    EXPECT_EQ(JsonField::numberOr(m, "i", 0.0), 3.0);
    EXPECT_EQ(JsonField::numberOr(m, "r", 0.0), 2.5);
    EXPECT_EQ(JsonField::numberOr(m, "n", 0.0), 0.0);
    EXPECT_EQ(JsonField::numberOr(m, "missing", 0.0), 0.0);
    EXPECT_EQ(JsonField::numberOr(m, "s", 0.0), 0.0);
    EXPECT_EQ(JsonField::numberOr(m, "b", 0.0), 0.0);
    EXPECT_EQ(JsonField::numberOr(Json("not a map"), "i", 0.0), 0.0);
}
