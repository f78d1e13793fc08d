/*
 * Eager writes its points at once on each visit, one list per key, and expectSame holds such a
 * list against a WaterList, point by point with exact equality.
 */
#pragma once
// The water history's rule as the match tracking states it, step by step: what the kept history
// must read the same as.
#include "sim/water.h"

#include <QString>
#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace watertest {

struct Eager {
    std::map<QString, std::vector<WP>> lists;
    void visit(const QString& key, qint64 now, double p0, double p1, double l)
    {
        std::vector<WP>& list = lists[key];
        // With unmoved values, a visit 5000 ms after the last point adds nothing, one at 5001
        // does; a clock set back gives a negative gap, so then only a move adds.
        if (list.empty() || now - list.back().t > 5000 || list.back().p0 != p0 || list.back().p1 != p1
            || list.back().l != l)
            list.push_back(WP{now, p0, p1, l});
        size_t drop = 0;
        // Stops at the first point young enough, so an older one behind it stays.
        while (list.size() - drop > 2 && list[drop].t < now - 4200000)
            ++drop;
        list.erase(list.begin(), list.begin() + qsizetype(drop));
    }
};

inline void expectSame(const WaterList* got, const std::vector<WP>& want, const QString& key, int step)
{
    ASSERT_NE(got, nullptr) << key.toStdString() << " at step " << step;
    // A failed ASSERT returns from this function only, before the loop could index past the end;
    // the caller runs on.
    ASSERT_EQ(got->size(), want.size()) << key.toStdString() << " at step " << step;
    for (size_t i = 0; i < want.size(); ++i) {
        const WP& a = (*got)[i];
        const WP& b = want[i];
        ASSERT_TRUE(a.t == b.t && a.p0 == b.p0 && a.p1 == b.p1 && a.l == b.l)
            << key.toStdString() << " point " << i << " at step " << step << ": " << a.t << " " << b.t;
    }
}

} // namespace watertest
