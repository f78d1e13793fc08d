// The smart condition search on seeded sets with a known best condition.
#include "sim/smart.h"

#include "sim/indicators.h"

#include <QRandomGenerator>
#include <QSet>
#include <gtest/gtest.h>
#include <cmath>

// GoogleTest finds this by argument-dependent lookup, so it has to sit in QString's own namespace,
// the global one, and not in the unnamed namespace below. Failed comparisons then show readable
// text.
void PrintTo(const QString& s, std::ostream* os) { *os << s.toStdString(); }

namespace {

// Even samples have price 0.9 and win, odd ones have 0.5 and lose; from trainLosesFrom on, the
// outcomes swap. With n = 45 and trainLosesFrom = 31, samples 0 to 30 hold 16 wins and 15 losses
// that price separates perfectly. A trainLosesFrom of n or more means no swap. The three lists are
// reversed together, so they still match index by index.
SmartInput alternating(int n, int trainLosesFrom)
{
    SmartInput in;
    in.keys = {"price"};
    for (int i = 0; i < n; ++i) {
        const bool even = i % 2 == 0;
        in.inds.push_back({{"price", even ? 0.9 : 0.5}});
        // Newest samples contradict the pattern: a search that read them would score otherwise.
        in.outcomes.push_back(i >= trainLosesFrom ? (even ? -1 : 1) : (even ? 1 : -1));
        in.times.push_back(1000 + i * 10);
    }
    std::reverse(in.inds.begin(), in.inds.end()); // input order is not time order
    std::reverse(in.outcomes.begin(), in.outcomes.end());
    std::reverse(in.times.begin(), in.times.end());
    return in;
}

// Distance of the win rate w / (w + l) from the base rate p, in standard errors. The variance is
// held at 0.01 or more, so a p of 0 or 1 does not divide by zero. w + l must be above zero.
double zScore(double w, double l, double p)
{
    const double t = w + l;
    return (w / t - p) / std::sqrt(std::max(p * (1 - p), 0.01) / t);
}

TEST(Smart, TrainingSetIsTheEarliestSeventyPercent)
{
    // 45 × 0.7 comes out just below 31.5 in doubles, so 31 is the size whether it is rounded or
    // cut off; 30 gives 21.
    struct Case {
        int n, train;
    } cases[] = {{45, 31}, {30, 21}};
    for (const Case& c : cases) {
        const SmartInput in = alternating(c.n, c.train);
        const auto picks = smartSearch(in, false, 2, 1, "mid", false);
        ASSERT_FALSE(picks.empty()) << c.n;
        // Whole-number division on purpose of the odd sizes: 31 gives 16 wins and 15 losses, 21
        // gives 11 and 10. The best condition keeps just the winners, hence the zero losses passed
        // to zScore.
        const double w = (c.train + 1) / 2, l = c.train / 2;
        EXPECT_NEAR(picks[0].score, zScore(w, 0, w / (w + l)), 1e-12) << c.n;
        ASSERT_EQ(picks[0].conds.size(), 1u);
        EXPECT_EQ(smartCondText(picks[0].conds[0].first, picks[0].conds[0].second), "投注赔率(港) ≥ 0.9") << c.n;
        EXPECT_EQ(picks.size(), 1u) << "= 0.9 keeps the same bets as ≥ 0.9";
        // With the second argument true the search looks for losing conditions, and the score is
        // built from the losses in the same way.
        const auto lose = smartSearch(in, true, 2, 1, "mid", false);
        ASSERT_FALSE(lose.empty());
        EXPECT_TRUE(lose[0].lose);
        EXPECT_EQ(smartCondText("price", lose[0].conds[0].second), "投注赔率(港) ≤ 0.5");
        EXPECT_NEAR(lose[0].score, zScore(l, 0, l / (w + l)), 1e-12);
    }
}

TEST(Smart, TooFewSamplesOrDecidedBets)
{
    // The swap point 100 lies beyond the end, so the pattern holds throughout and only the sample
    // count, 19, can stop the search.
    SmartInput in = alternating(19, 100);
    EXPECT_TRUE(smartSearch(in, false, 3, 1, "mid", false).empty());
    in = alternating(20, 100);
    // Leaves outcomes at indexes 0, 3, 6 and so on, which is 7 decided bets out of 20. The
    // earliest 14 samples sit at indexes 6 to 19 and keep just 5 of them.
    for (size_t i = 0; i < in.outcomes.size(); ++i)
        if (i % 3)
            in.outcomes[i] = 0;
    EXPECT_TRUE(smartSearch(in, false, 3, 1, "mid", false).empty());
}

TEST(Smart, CandidatesOfOneIndicator)
{
    auto texts = [](const QString& key, std::vector<double> v) {
        QStringList out;
        for (const Rng& r : smartCands(key, std::move(v)))
            out << smartCondText(key, r);
        return out;
    };
    // Unsorted input with repeats: the distinct values 1, 2 and 3 each give a lower bound, an
    // upper bound and an exact match where these differ, plus the ranges between neighbours.
    EXPECT_EQ(texts("price", {3, 1, 2, 2, 1}),
              (QStringList{"投注赔率(港) ≤ 1", "投注赔率(港) = 1", "投注赔率(港) 1～2", "投注赔率(港) ≥ 2",
                           "投注赔率(港) ≤ 2", "投注赔率(港) = 2", "投注赔率(港) 2～3", "投注赔率(港) ≥ 3",
                           "投注赔率(港) = 3"}));
    EXPECT_TRUE(smartCands("price", {1, 2, 3, 4}).empty()) << "four values";
    EXPECT_TRUE(smartCands("price", {2, 2, 2, 2, 2}).empty()) << "one distinct value";
    // A direction indicator's bounds become up, down or either; repeats are dropped.
    const QStringList dir = texts("lineDiff", {-0.5, -0.25, 0, 0.25, 0.5});
    // The lowest value, -0.5, as an upper bound reads as a fall of at least 0.5.
    EXPECT_EQ(dir.first(), "滚球盘口与临场相差 降 ≥ 0.5");
    EXPECT_TRUE(dir.contains("滚球盘口与临场相差 升 ≥ 0.25"));
    EXPECT_TRUE(dir.contains("滚球盘口与临场相差 相差 0～0.5"));
    EXPECT_EQ(dir.size(), QSet<QString>(dir.begin(), dir.end()).size());
    std::vector<double> many;
    for (int i = 0; i < 100; ++i)
        many.push_back(i);
    const auto cands = smartCands("price", many);
    EXPECT_LE(cands.size(), 99u);
    EXPECT_EQ(smartCondText("price", cands.front()), "投注赔率(港) ≤ 0") << "deciles of the sorted values";
}

TEST(Smart, FindsTheKnownBestConditionDeterministically)
{
    QRandomGenerator rng(7);
    SmartInput in;
    in.keys = {"price", "totalWater", "minute"};
    for (int i = 0; i < 600; ++i) {
        const double minute = rng.bounded(90);
        const double price = 0.7 + rng.bounded(40) / 100.0;
        const double water = 1.8 + rng.bounded(20) / 100.0;
        // 21 of the 90 possible minutes are good; price and totalWater have no influence on the
        // outcome.
        const bool good = minute >= 60 && minute <= 80;
        const int roll = int(rng.bounded(100));
        in.inds.push_back({{"price", price}, {"totalWater", water}, {"minute", minute}});
        // A good minute wins on rolls 0 to 84, another minute on 0 to 39. Rolls up to 94 lose and
        // 95 to 99 are undecided in both cases.
        in.outcomes.push_back(roll < (good ? 85 : 40) ? 1 : roll < 95 ? -1 : 0);
        in.times.push_back(qint64(i) * 1000);
    }
    const auto picks = smartSearch(in, false, 3, 1, "high", false);
    ASSERT_FALSE(picks.empty());
    ASSERT_LE(picks.size(), 15u);
    bool minuteFirst = false;
    for (const auto& [k, r] : picks[0].conds)
        minuteFirst = minuteFirst || k == "minute";
    EXPECT_TRUE(minuteFirst) << smartCondText(picks[0].conds[0].first, picks[0].conds[0].second).toStdString();
    QHash<QString, int> combos;
    for (const SmartPick& p : picks) {
        QStringList keys;
        for (const auto& [k, r] : p.conds)
            keys << k;
        // Sorting makes the same set of keys count as one combination whatever the order of its
        // conditions. No combination may take more than three picks.
        keys.sort();
        EXPECT_LE(++combos[keys.join('+')], 3);
        EXPECT_FALSE(p.lose);
    }
    for (size_t i = 1; i < picks.size(); ++i)
        EXPECT_GE(picks[i - 1].score, picks[i].score);

    // Scores are compared exactly, since the asynchronous run must repeat the same arithmetic on
    // the same input.
    const auto again = smartSearchAsync(in, 3, 1, "high", false).result();
    ASSERT_EQ(again.size(), picks.size());
    for (size_t i = 0; i < picks.size(); ++i) {
        EXPECT_EQ(again[i].score, picks[i].score);
        ASSERT_EQ(again[i].conds.size(), picks[i].conds.size());
        for (size_t j = 0; j < picks[i].conds.size(); ++j)
            EXPECT_EQ(again[i].conds[j], picks[i].conds[j]);
    }

    const auto two = smartSearch(in, false, 3, 2, "mid", false);
    ASSERT_FALSE(two.empty());
    for (const SmartPick& p : two)
        EXPECT_GE(p.conds.size(), 2u) << "at least the smallest number of conditions";
}

TEST(Smart, ConditionTexts)
{
    EXPECT_EQ(smartCondText("price", rngFor("price", 0.8, 0.95)), "投注赔率(港) 0.8～0.95");
    EXPECT_EQ(smartCondText("lineDiff", rngFor("lineDiff", 0.25, std::nullopt)), "滚球盘口与临场相差 升 ≥ 0.25");
    // The signed range -0.75 to -0.25 turns into a fall, so the signs go and the bounds change
    // places.
    EXPECT_EQ(smartCondText("lineDiff", rngFor("lineDiff", -0.75, -0.25)), "滚球盘口与临场相差 降 0.25～0.75");
    EXPECT_EQ(smartCondText("price", rngFor("price", 0.75, 0.75)), "投注赔率(港) = 0.75");
    // Switched on without bounds, the range prints an empty limit.
    EXPECT_EQ(smartCondText("price", Rng{true}), "投注赔率(港) ≤ ");
    // A key without a known label is shown as it is.
    EXPECT_EQ(smartCondText("nokey", rngFor("nokey", std::nullopt, 2.0)), "nokey ≤ 2");
}

} // namespace
