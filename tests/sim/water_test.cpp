// The water history as the match tracking reads it: every read shows the points that recording
// each step in turn would have written (a point at a move, a "same price again" point once the
// last is more than 5 s old, the oldest dropped past 70 minutes with two always kept), however
// long the writing of unmoved quotes' points waited.
#include "water_rule.h"

#include "sim/water.h"

#include <QString>
#include <gtest/gtest.h>

#include <array>
#include <iterator>
#include <map>
#include <random>

namespace {

using watertest::Eager;
using watertest::expectSame;

TEST(WaterHistory, ReadsShowWhatEveryStepWouldHaveWritten)
{
    std::mt19937 rnd(17);
    auto chance = [&](int in) { return rnd() % unsigned(in) == 0; };
    const QString keys[] = {"a|ah|b", "b|ah|b", "c|ou|b", "d|ou|b", "e|ah|c", "f|ah|c"};
    WaterHistory kept;
    Eager eager;
    std::vector<int> ids(std::size(keys), -1);
    std::vector<std::array<double, 3>> prices(std::size(keys), {1.9, 1.9, -0.5});
    qint64 now = 1767000000000;
    // Longer than the step log, so that it is settled and begun again on the way.
    for (int step = 0; step < 10000; ++step) {
        now += chance(500) ? 600000 : chance(300) ? -2000 : 1000; // a pause; the clock set back
        kept.beginStep(now);
        for (size_t k = 0; k < std::size(keys); ++k) {
            if (k == 5 && step % 1000 < 500)
                continue; // a quote out of the plans' markets for a while
            if (chance(k < 2 ? 40 : 12))
                continue; // suspended or out of prices in this step
            if (chance(k == 0 ? 3 : 30))
                prices[k][chance(3) ? 2 : chance(2) ? 1 : 0] += chance(2) ? 0.01 : -0.01;
            if (ids[k] < 0 || chance(700))
                ids[k] = kept.idOf(keys[k], true);
            kept.visit(ids[k], prices[k][0], prices[k][1], prices[k][2]);
            eager.visit(keys[k], now, prices[k][0], prices[k][1], prices[k][2]);
        }
        if (chance(50)) {
            const size_t k = rnd() % std::size(keys);
            if (eager.lists.count(keys[k])) {
                const std::vector<WP>& want = eager.lists[keys[k]];
                expectSame(kept.find(keys[k]), want, keys[k], step);
                // The base point of a window: the one before the first later point.
                const qint64 at = now - qint64(rnd() % 4000) * 1000;
                size_t n = 0;
                while (n < want.size() && want[n].t <= at)
                    ++n;
                const WP* base = kept.find(keys[k])->lastUpTo(at);
                ASSERT_EQ(base ? size_t(base - kept.find(keys[k])->begin()) + 1 : 0, n) << "step " << step;
            }
        }
        if (step == 7000) {
            // Replaced by hand: the next steps go on from the new points.
            kept[keys[2]] = {WP{now - 1000, 2.0, 1.8, 2.5}};
            eager.lists[keys[2]] = {WP{now - 1000, 2.0, 1.8, 2.5}};
        }
        if (HasFatalFailure())
            return;
    }
    ASSERT_EQ(kept.size(), eager.lists.size());
    for (const auto& [key, list] : eager.lists)
        expectSame(kept.find(key), list, key, -1);

    const quint64 gen = kept.generation();
    kept.clear();
    EXPECT_TRUE(kept.empty());
    EXPECT_EQ(kept.find(keys[0]), nullptr);
    EXPECT_NE(kept.generation(), gen) << "numbers found before are void";
}

} // namespace
