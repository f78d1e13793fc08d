/*
 * Splits a total over home win, draw and away win so that each outcome pays back about the same,
 * then works out what each outcome earns. EuCalcSettings::from turns a settings group into plain
 * values, and computeEu applies them in a fixed order: equal-return split, fixed stake, rounding,
 * balancing, validity check, profits. Nothing is kept between calls.
 */
#include "radar/eu_stake.h"

#include "radar/dash_stake.h"
#include "radar/radar_settings.h"

#include <algorithm>
#include <cmath>

EuCalcSettings EuCalcSettings::from(const Json& g)
{
    using namespace RadarSettings;
    EuCalcSettings s;
    const QString side = JsonField::textOr(g, RadarKeys::kFixSide);
    s.fixSide = side == u"H" ? 0 : side == u"D" ? 1 : side == u"A" ? 2 : -1;
    s.fixAmt = JsonField::numberOr(g, RadarKeys::kFixAmt, 0.0);
    s.prioFixed = JsonField::textOr(g, RadarKeys::kPrio) == u"fixed";
    s.roundBase = JsonField::numberOr(g, RadarKeys::kRoundBase, 0.0);
    s.roundMode = roundModeOf(JsonField::textOr(g, RadarKeys::kRoundMode));
    s.balance = JsonField::isTrue(g, RadarKeys::kBalance);
    return s;
}

std::optional<EuCalc> computeEu(const std::array<double, 3>& prices, const EuCalcSettings& s,
                                const std::array<double, 3>& fees, const std::array<double, 3>& rebates, double total)
{
    for (double p : prices)
        if (!std::isfinite(p) || !(p > 1))
            return std::nullopt;
    const double T = total;
    const double inv = 1 / prices[0] + 1 / prices[1] + 1 / prices[2];
    std::array<double, 3> base;
    // Stakes run inversely to price: prices 2, 4 and 5 give inv 0.95, so a total of 1000 splits
    // into 526.32, 263.16 and 210.53, each returning 1052.63.
    for (int i = 0; i < 3; ++i)
        base[i] = (1 / prices[i]) * T / inv;
    std::array<double, 3> st = base;

    const int e = s.fixSide;
    const double F = s.fixAmt;
    const bool fixed = e >= 0 && F > 0;
    if (fixed) {
        if (s.prioFixed) {
            // The fixed stake sets the common return and the total is ignored: 100 at price 4
            // returns 400, so price 2 takes 200.
            for (int i = 0; i < 3; ++i)
                st[i] = prices[e] * F / prices[i];
            st[e] = F;
        } else {
            double others = 0;
            for (int i = 0; i < 3; ++i)
                if (i != e)
                    others += base[i];
            double f = (T - F) / others;
            // A fixed stake that uses up the total would scale the others to zero or below; they
            // keep their base stakes instead.
            if (!std::isfinite(f) || !(f > 0))
                f = 1;
            for (int i = 0; i < 3; ++i)
                st[i] = i == e ? F : base[i] * f;
        }
    }
    for (double& x : st)
        x = roundBase(x, s.roundMode, s.roundBase);
    if (s.balance && !(fixed && s.prioFixed)) {
        // Balancing must not overwrite the fixed stake, so the draw takes the remainder when away
        // is fixed.
        const int bal = fixed && e == 2 ? 1 : 2;
        double rest = 0;
        for (int i = 0; i < 3; ++i)
            if (i != bal)
                rest += st[i];
        st[bal] = roundBase(T - rest, s.roundMode, s.roundBase);
    }
    for (double x : st)
        if (!std::isfinite(x) || !(x > 0))
            return std::nullopt;

    EuCalc r;
    r.stakes = st;
    double rebate = 0;
    for (int i = 0; i < 3; ++i) {
        r.outlay += st[i] * (1 + fees[i]);
        rebate += st[i] * rebates[i];
    }
    // The rebate counts on all three stakes whichever outcome comes.
    for (int i = 0; i < 3; ++i)
        r.profits[i] = st[i] * prices[i] - r.outlay + rebate;
    r.minProfit = *std::min_element(r.profits.begin(), r.profits.end());
    return r;
}

std::optional<EuCalc> computeEu(const std::array<double, 3>& prices, const Json& settings,
                                const std::array<double, 3>& fees, const std::array<double, 3>& rebates, double total)
{
    return computeEu(prices, EuCalcSettings::from(settings), fees, rebates, total);
}
