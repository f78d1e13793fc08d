/*
 * Checks the rule miner from its single steps up to whole runs. prepare splits the matches of a
 * segment into older training and newer verification data, keyPool turns a key's training values
 * into candidate ranges, stat scores a selection with one sample per match, and pickBeam keeps the
 * best distinct candidates. The mineSeg tests then probe the support and verification floors on
 * hand-made data, and the mine tests run several segments with progress, filter and stop
 * callbacks. Sample data comes from the generators in mine_data.h, which are deterministic, so
 * exact counts can be expected.
 */
#include "ai/miner.h"
#include "ai/mining_worker.h"
#include "mine_data.h"
#include "sim/indicators.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace minedata;
using namespace MinerDetail;

namespace {

// The pointers refer to the elements of v, so the vector must outlive them and must not be resized
// while they are in use.
std::vector<const Sample*> ptrs(const std::vector<Sample>& v)
{
    std::vector<const Sample*> out;
    for (const Sample& s : v)
        out.push_back(&s);
    return out;
}

std::vector<QString> texts(const std::vector<Cond>& conds)
{
    std::vector<QString> out;
    for (const Cond& c : conds)
        out.push_back(c.toString());
    return out;
}

bool has(const std::vector<QString>& v, const char* text)
{
    return std::find(v.begin(), v.end(), QString::fromUtf8(text)) != v.end();
}

// Passing this as the picked keys limits the search to x and makes the resulting rules carry pk.
const QSet<QString> kOnlyX{QStringLiteral("x")};

// 100 matches (60 train, 40 verify). `trainWithX` of the training matches carry x: first a
// sample at x = 100 that wins 0.5, then one at a low distinct x that loses; the others lack x.
// `verifyWithX` verification matches hold one sample at x = 100 with the given profits in turn.
std::vector<Sample> floorCase(int trainWithX, int verifyWithX, std::vector<double> verifyU = {0.5})
{
    // With trainWithX = 40, matches 0 to 19 lack x and matches 20 to 59 carry it twice, at 100 and
    // at their own number. That gives 80 training values of x but only 40 matches, which lets the
    // tests tell a floor on matches from one on samples.
    std::vector<std::vector<std::pair<double, double>>> m(100);
    for (int i = 0; i < 60; ++i) {
        if (i < 60 - trainWithX)
            m[size_t(i)] = {{kNone, 0.5}};
        else
            m[size_t(i)] = {{100.0, 0.5}, {double(i), -1.0}};
    }
    for (int i = 60; i < 100; ++i) {
        const int k = i - 60;
        // The profits repeat in turn: with {0.5, -0.5}, even k wins and odd k loses. Matches past
        // verifyWithX still exist but have no x, so the 60/40 split stays the same in every case.
        m[size_t(i)] = {{k < verifyWithX ? 100.0 : kNone, verifyU[size_t(k) % verifyU.size()]}};
    }
    return matchesOf(m);
}

Throttle noPause;

} // namespace

TEST(MinerPrepare, SplitsByMatchInTimeOrder)
{
    struct Case {
        int matches;
        // The cut is 60 % of the matches as a whole number: 61 gives 36.6 and so 37, 101 gives
        // 60.6 and so 61.
        int trainCut; // 0: too few matches
    } cases[] = {{59, 0}, {60, 36}, {61, 37}, {101, 61}};
    for (const Case& c : cases) {
        std::vector<std::vector<std::pair<double, double>>> m(size_t(c.matches), {{1.0, 0.5}, {2.0, -1.0}});
        std::vector<Sample> samples = matchesOf(m);
        std::reverse(samples.begin(), samples.end()); // input order must not matter
        const auto seg = prepare(ptrs(samples), "win", std::nullopt);
        if (!c.trainCut) {
            EXPECT_FALSE(seg) << c.matches;
            continue;
        }
        ASSERT_TRUE(seg) << c.matches;
        EXPECT_EQ(seg->matches, c.matches);
        EXPECT_EQ(seg->trainCut, c.trainCut);
        // Both samples of a match land on the same side: 61 matches give 74 training and 48
        // verification samples.
        EXPECT_EQ(seg->train.size(), size_t(2 * c.trainCut));
        EXPECT_EQ(seg->verify.size(), size_t(2 * (c.matches - c.trainCut)));
        // The oldest matches train: match m0 starts first.
        EXPECT_EQ(seg->matchOf[size_t(seg->train.front())], 0);
        // The reversed input begins with a losing sample, so 0.5 in first place shows that the
        // samples were sorted by time.
        EXPECT_EQ(seg->value[0], 0.5);
    }
}

TEST(MinerPrepare, KeysValuesAndGoal)
{
    std::vector<Sample> s = matchesOf(std::vector<std::vector<std::pair<double, double>>>(60, {{1.5, 0.9}}));
    s[3].setInd(u"y", 7);
    // Each match has one sample here, so clearing this profit removes match 3 entirely and leaves
    // 59, one below the minimum.
    s[3].u.reset(); // unsettled samples take no part
    const auto seg = prepare(ptrs(s), "loss", std::nullopt);
    ASSERT_FALSE(seg) << "59 settled matches are too few";

    s[3].u = 0.9;
    const auto loss = prepare(ptrs(s), "loss", std::nullopt);
    ASSERT_TRUE(loss);
    EXPECT_EQ(loss->keys, (std::vector<QString>{"x", "y"})) << "the _sh key is left out";
    EXPECT_EQ(loss->value[0], -0.9) << "losses are searched as negated profits";
    EXPECT_TRUE(std::isnan(loss->cols[1][0]));
    // cols is indexed by key, then by sample. Only sample 3 has y; the others hold NaN, which
    // marks a missing key apart from a real zero.
    EXPECT_EQ(loss->cols[1][3], 7.0);

    // One sample with y is enough for a picked key to count as present.
    EXPECT_TRUE(prepare(ptrs(s), "win", QSet<QString>{"x", "y"}));
    EXPECT_FALSE(prepare(ptrs(s), "win", QSet<QString>{"x", "zz"})) << "a picked key no sample has";
}

TEST(MinerPool, CutPositionsOfFortyValues)
{
    std::vector<double> t;
    for (int i = 0; i < 40; ++i)
        t.push_back(i);
    // The cuts lie at the tenths of the sorted values, at position q × 39 rounded: 3.9 gives 4,
    // 19.5 gives 20 and 23.4 gives 23.
    EXPECT_EQ(cutValues(t), (std::vector<double>{4, 8, 12, 16, 20, 23, 27, 31, 35}));
    std::vector<double> repeats(40, 1.0);
    // The single 2.0 sits at position 39, beyond the last cut position 35, so it is not a cut.
    repeats.back() = 2.0;
    EXPECT_EQ(cutValues(repeats), (std::vector<double>{1.0})) << "a repeated cut value is taken once";
}

TEST(MinerPool, KeysGivingNoConditions)
{
    // 80 values are more than enough, so it is the lack of spread that empties the pool.
    EXPECT_TRUE(keyPool("x", std::vector<double>(80, 0.5), false).empty()) << "all values equal";
    std::vector<double> few;
    for (int i = 0; i < 39; ++i)
        few.push_back(i);
    EXPECT_TRUE(keyPool("x", few, false).empty()) << "39 values";
    few.push_back(39);
    EXPECT_FALSE(keyPool("x", few, false).empty()) << "40 values";
}

TEST(MinerPool, ConditionsOfOneKey)
{
    // Shuffled input: the pool sorts.
    std::vector<double> t;
    for (int i = 39; i >= 0; --i)
        t.push_back(i / 10.0);
    const auto pool = texts(keyPool("x", t, false));
    // One-sided from the first cut (0.4), then the pairs of the first cut.
    EXPECT_EQ(pool[0], "x[0.4,3.9]");
    EXPECT_EQ(pool[1], "x[0.0,0.4]");
    EXPECT_TRUE(has(pool, "x[0.4,0.8]"));
    EXPECT_TRUE(has(pool, "x[0.4,1.6]")) << "cut 1 with cut 4";
    EXPECT_FALSE(has(pool, "x[0.4,2.0]")) << "pairs reach three cuts ahead at most";
    // The nine cuts each give a lower-bound and an upper-bound range, 18 in all. Pairs one, two
    // and three cuts apart add 8 + 7 + 6 = 21.
    EXPECT_EQ(pool.size(), size_t(9 * 2 + 21));
}

TEST(MinerPool, KeysWithADirectionKeepOneSign)
{
    // Guards the premise of the test: lineMove must be a known indicator with a direction.
    ASSERT_TRUE(indOf("lineMove") && indOf("lineMove")->hasDir);
    std::vector<double> t;
    for (int i = 0; i < 14; ++i)
        t.push_back(-0.5);
    for (int i = 0; i < 13; ++i)
        t.push_back(0.0);
    for (int i = 0; i < 13; ++i)
        t.push_back(1.0);
    // The 40 values give the cuts -0.5, 0 and 1. A range may touch zero from either side but not
    // cross it, so [-0.5,1.0] is dropped here and kept for the same values without a direction.
    const auto dir = texts(keyPool("lineMove", t, true));
    EXPECT_TRUE(has(dir, "lineMove[0.0,1.0]"));
    EXPECT_TRUE(has(dir, "lineMove[-0.5,0.0]"));
    EXPECT_FALSE(has(dir, "lineMove[-0.5,1.0]"));
    const auto plain = texts(keyPool("zz", t, false));
    EXPECT_TRUE(has(plain, "zz[-0.5,1.0]"));
}

TEST(MinerPool, TwoDecimalBounds)
{
    struct Case {
        double x, up, down;
    } cases[] = {
        {1.85, 1.85, 1.85},    {1.851, 1.86, 1.85}, {0.29, 0.29, 0.29},    {0.1 + 0.2, 0.31, 0.3},
        {-0.001, -0.0, -0.01}, {2.0, 2.0, 2.0},     {-1.25, -1.25, -1.25}, {-1.251, -1.25, -1.26},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(up(c.x), c.up) << c.x;
        EXPECT_EQ(down(c.x), c.down) << c.x;
        EXPECT_GE(up(c.x), c.x);
        EXPECT_LE(down(c.x), c.x);
    }
}

TEST(MinerStat, FirstSamplePerMatch)
{
    const std::vector<double> v{0.9, -1, 0.5, 7, 7};
    const std::vector<int> match{0, 1, 2, 0, 1};
    // Indices 3 and 4 belong to matches 0 and 1, which are already counted, so the two 7s must not
    // show up: 0.9 - 1 + 0.5 = 0.4 over three matches.
    const Stat three = stat(v, {0, 1, 2, 3, 4}, match);
    EXPECT_EQ(three.n, 3);
    EXPECT_DOUBLE_EQ(three.roi, 0.4 / 3);
    const double mean = 0.4 / 3;
    // Sample variance, divided by n - 1 = 2; the standard error then divides by n = 3.
    const double var = (0.81 + 1 + 0.25 - 3 * mean * mean) / 2;
    EXPECT_DOUBLE_EQ(three.se, std::sqrt(var / 3));
    EXPECT_DOUBLE_EQ(three.win, 2.0 / 3);

    // The order of the index list decides, not the smaller index: 3 comes first, so its 7 counts.
    // One match has no measurable spread, so se is 1 and win is 0 despite the profit.
    const Stat one = stat(v, {3, 0}, match);
    EXPECT_EQ(one.n, 1);
    EXPECT_EQ(one.roi, 7) << "the first index of the match counts";
    EXPECT_EQ(one.se, 1);
    EXPECT_EQ(one.win, 0);

    const Stat none = stat(v, {}, match);
    EXPECT_EQ(none.n, 0);
    EXPECT_EQ(none.roi, 0);
    EXPECT_EQ(none.se, 1);

    const Stat same = stat({0.5, 0.5, 0.5}, {0, 1, 2}, {0, 1, 2});
    EXPECT_EQ(same.se, 0) << "no spread";
    EXPECT_EQ(same.win, 1);
}

TEST(MinerBeam, SameConditionsInAnotherOrderOnce)
{
    const std::vector<QString> sig{"a&b", "a&b", "c", "d", "a&b", "e", "f", "g"};
    const std::vector<double> score{0.5, 0.5, 0.4, 0.45, 0.6, 0.1, 0.2, 0.3};
    const auto picked = pickBeam(
        score, [&](int i) { return sig[size_t(i)]; }, 5);
    // By score, index 4 leads with "a&b", so 0 and 1 are skipped as repeats without using up a
    // place. Then follow 3, 2, 7 and 6, and index 5 with 0.1 misses the five.
    EXPECT_EQ(picked, (std::vector<int>{4, 3, 2, 7, 6}));
}

TEST(MinerSegment, SupportFloors)
{
    struct Case {
        int trainWithX; // each of these matches has two samples with x
        // 39 matches still bring 78 samples with x, so finding nothing shows that the floor counts
        // matches.
        bool found;
    } cases[] = {{40, true}, {39, false}};
    for (const Case& c : cases) {
        const std::vector<Sample> s = floorCase(c.trainWithX, 40);
        const auto rules = mineSeg("pre|ah|b1|strong", ptrs(s), noPause, "win", kOnlyX);
        EXPECT_EQ(!rules.empty(), c.found) << c.trainWithX;
        for (const Rule& r : rules) {
            EXPECT_EQ(r.tr.n, 40);
            EXPECT_EQ(r.tr.roi, 0.5) << "each match counts with its first (winning) sample";
            EXPECT_EQ(r.va.n, 40);
            EXPECT_TRUE(r.pk);
            EXPECT_EQ(r.c.size(), 1u);
        }
    }
}

TEST(MinerSegment, VerificationFloors)
{
    struct Case {
        int verifyWithX;
        std::vector<double> u;
        bool found;
    } cases[] = {
        {20, {0.5}, true},
        {19, {0.5}, false},
        {20, {0.5, -0.5}, false}, // roi exactly 0
        {21, {0.5, -0.5}, true},
    };
    for (const Case& c : cases) {
        const std::vector<Sample> s = floorCase(40, c.verifyWithX, c.u);
        const auto rules = mineSeg("pre|ah|b1|strong", ptrs(s), noPause, "win", kOnlyX);
        EXPECT_EQ(!rules.empty(), c.found) << c.verifyWithX;
        for (const Rule& r : rules)
            EXPECT_EQ(r.va.n, c.verifyWithX);
    }
}

TEST(MinerSegment, DistinctRulesWithTheirStatistics)
{
    const std::vector<Sample> s = floorCase(40, 40);
    const auto rules = mineSeg("pre|ah|b1|strong", ptrs(s), noPause, "win", kOnlyX);
    // [16,100] comes both one-sided and as a pair; it is kept once.
    ASSERT_EQ(rules.size(), 5u);
    QSet<QString> sigs;
    for (const Rule& r : rules) {
        sigs.insert(r.sig());
        EXPECT_EQ(r.seg, "pre|ah|b1|strong");
        EXPECT_EQ(r.g, "win");
        // mineSeg leaves id and ts blank, so a caller that needs them has to fill them in.
        EXPECT_EQ(r.id, "");
        EXPECT_EQ(r.ts, 0);
        EXPECT_EQ(*r.c[0].hi, 100.0);
    }
    EXPECT_EQ(sigs.size(), 5);
}

TEST(Miner, FindsAPlantedRule)
{
    std::vector<Sample> s = planted(400, 5, 7);
    // This set carries the same k2 window as the first; only the seed, the b value and a 30 s
    // shift differ. Its matches interleave in time with those of b1 but form a segment of their
    // own.
    const std::vector<Sample> noise = planted(400, 5, 9, "b2", 1700000030000);
    s.insert(s.end(), noise.begin(), noise.end());
    std::vector<QString> progress;
    const auto rules = mine(
        s, "win", [&](const QString& p) { progress.push_back(p); }, noPause);
    EXPECT_EQ(progress,
              (std::vector<QString>{"正在研究 1/2：赛前 让球 · b1 · 买强队", "正在研究 2/2：赛前 让球 · b2 · 买强队"}));
    ASSERT_FALSE(rules.empty());
    EXPECT_LE(rules.size(), 6u) << "at most 3 per segment";
    for (size_t i = 1; i < rules.size(); ++i)
        EXPECT_GE(rank(rules[i - 1]), rank(rules[i])) << "best first";
    const Rule& best = rules.front();
    const auto k2 = std::find_if(best.c.begin(), best.c.end(), [](const Cond& c) { return c.k == "k2"; });
    ASSERT_NE(k2, best.c.end()) << best.sig().toStdString();
    // The planted window is [0.6, 0.9]. The bounds come from cuts of random values, so some slack
    // is allowed on both sides.
    EXPECT_GE(*k2->lo, 0.5);
    EXPECT_LE(*k2->hi, 1.0);
    EXPECT_GT(best.va.roi, 0);
    EXPECT_GE(best.va.n, kMinVerify);
    EXPECT_GE(best.tr.n, kMinSupport);
    // No keys were picked in this call, in contrast to the mineSeg tests.
    EXPECT_FALSE(best.pk);
    EXPECT_FALSE(best.openEnded());
    EXPECT_LE(best.c.size(), 3u);
}

TEST(Miner, FilterAndStop)
{
    std::vector<Sample> s = planted(300, 4, 7);
    const std::vector<Sample> other = planted(300, 4, 9, "b2", 1700000030000);
    s.insert(s.end(), other.begin(), other.end());

    int segments = 0;
    // Progress is reported once per segment, so the counter also shows that the filter removes b1
    // before its segment is announced.
    const auto onlyB2 = mine(
        s, "win", [&](const QString&) { ++segments; }, noPause, std::nullopt,
        [](const Sample& x) { return x.b == "b2"; });
    EXPECT_EQ(segments, 1);
    for (const Rule& r : onlyB2)
        EXPECT_EQ(r.seg, "pre|ah|b2|strong");

    // A stop after a few candidates ends the segment and skips the next one.
    int ticks = 0;
    Throttle stopping;
    // Turns true at the 51st call and stays true. The limit of 53 below leaves room for the few
    // checks made on the way out, but not for a search that carries on.
    stopping.shouldStop = [&] { return ++ticks > 50; };
    segments = 0;
    mine(
        s, "win", [&](const QString&) { ++segments; }, stopping);
    EXPECT_EQ(segments, 1);
    EXPECT_LE(ticks, 53) << "checked again before the next segment only";

    Throttle stopped;
    // Stopped from the start: the check comes before a segment is announced, so there is neither
    // progress nor a rule.
    stopped.shouldStop = [] { return true; };
    segments = 0;
    EXPECT_TRUE(mine(
                    s, "win", [&](const QString&) { ++segments; }, stopped)
                    .empty());
    EXPECT_EQ(segments, 0);
}
