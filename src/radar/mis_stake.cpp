#include "radar/mis_stake.h"

#include "core/markets.h"
#include "radar/dash_stake.h"
#include "radar/radar_settings.h"

#include <algorithm>
#include <cmath>

namespace {

bool quarterLine(double line)
{
    const double a = std::fabs(line) * 4;
    if (!(a < 9e15))
        return false;                  // no quarter of a goal is left at that size (or the line is not a number)
    return (std::llround(a) & 1) != 0; // halves away from zero
}

// ⌊x⌋ of a finite line, without a library call on the hot path.
double floorOf(double x)
{
    if (!(std::fabs(x) < 9e15))
        return std::floor(x);
    const double t = double(static_cast<qint64>(x));
    return t > x ? t - 1 : t;
}

double payWhole(double line, double margin, double win)
{
    const double r = margin + line;
    if (r > kEps)
        return win;
    if (std::fabs(r) < kEps)
        return 0;
    return -1;
}

double payLine(double line, bool quarter, double margin, double win)
{
    if (quarter)
        return 0.5 * payWhole(line - 0.25, margin, win) + 0.5 * payWhole(line + 0.25, margin, win);
    return payWhole(line, margin, win);
}

} // namespace

MisCalcSettings MisCalcSettings::from(const Json& g)
{
    using namespace RadarSettings;
    MisCalcSettings s;
    s.malay = JsonField::textOr(g, RadarKeys::kDisp) == u"my";
    s.stake = JsonField::numberOr(g, RadarKeys::kStake, 0.0);
    s.fixB = JsonField::textOr(g, RadarKeys::kFixedMode) == u"B";
    s.ratioA = JsonField::numberOr(g, RadarKeys::kRatioA, 0.0);
    s.ratioB = JsonField::numberOr(g, RadarKeys::kRatioB, 0.0);
    const double divisor = JsonField::isTrue(g, RadarKeys::kCalculatorPercent) ? 100.0 : 1.0;
    s.rebA = JsonField::numberOr(g, RadarKeys::kRebA, 0.0) / divisor;
    s.rebB = JsonField::numberOr(g, RadarKeys::kRebB, 0.0) / divisor;
    s.roundBase = JsonField::numberOr(g, RadarKeys::kRoundBase, 0.0);
    s.roundMode = roundModeOf(JsonField::textOr(g, RadarKeys::kRoundMode));
    return s;
}

MisCalcSettings MisCalcSettings::reversed() const
{
    MisCalcSettings r = *this;
    std::swap(r.ratioA, r.ratioB);
    std::swap(r.rebA, r.rebB);
    r.fixB = !fixB; // "A" when it was "B", "B" otherwise
    return r;
}

bool isQuarter(double line) { return quarterLine(line); }

double pay(double line, double margin, double win) { return payLine(line, quarterLine(line), margin, win); }

CalcRes calc(bool totals, const MisCalcSettings& s, double lineA, double oddsA, double lineB, double oddsB)
{
    if (s.malay) {
        const QString my = QStringLiteral("my");
        return calcShown(totals, s, lineA, oddsIn(my, oddsA), lineB, oddsIn(my, oddsB));
    }
    return calcShown(totals, s, lineA, oddsA, lineB, oddsB);
}

CalcRes calcShown(bool totals, const MisCalcSettings& s, double lineA, double A, double lineB, double B)
{
    const double winA = winPerEff(A), lossA = lossPerEff(A);
    const double winB = winPerEff(B), lossB = lossPerEff(B);
    if (!std::isfinite(lineA) || !std::isfinite(lineB))
        return {};
    const double S = s.stake, rA = s.ratioA, rB = s.ratioB, bA = s.rebA, bB = s.rebB;
    if (!(S > 0) || !(rA > 0) || !(rB > 0))
        return {};

    auto amounts = [&](double k, double& sA, double& sB) {
        if (s.fixB) {
            sA = S / k;
            sB = S;
        } else {
            sA = S;
            sB = S * k;
        }
    };
    // The larger full result, not the smaller: the split leans towards the side that can win.
    auto extreme = [&](double k) {
        double sA, sB;
        amounts(k, sA, sB);
        const double R = bA * sA + bB * sB;
        const double resA = winA * rA * sA - lossB * rB * sB + R;
        const double resB = winB * rB * sB - lossA * rA * sA + R;
        return std::max(resA, resB);
    };

    double k = 0;
    bool chosen = false;
    double bestExtreme = 0;
    auto offer = [&](double cand) {
        if (!std::isfinite(cand) || !(cand > 0))
            return;
        const double e = extreme(cand);
        if (!(e >= -kEps))
            return;
        // Within 1e-9 the earlier candidate stays, so equal prices always give equal stakes.
        if (!chosen || e > bestExtreme + kEps) {
            k = cand;
            bestExtreme = e;
            chosen = true;
        }
    };
    if (bB < lossB * rB)
        offer((winA * rA + bA) / (lossB * rB - bB));
    if (bA < lossA * rA)
        offer((lossA * rA - bA) / (winB * rB + bB));
    if (!chosen)
        k = (winA + lossA) * rA / ((winB + lossB) * rB);

    double sA, sB;
    amounts(k, sA, sB);
    if (s.roundBase > 0) {
        sA = roundBase(sA, s.roundMode, s.roundBase);
        sB = roundBase(sB, s.roundMode, s.roundBase);
    }

    // Settle both bets for every score that matters: 0 and, around each line, the four scores
    // from one below its floor to two above; any other score settles as one of these does.
    // (A score met twice changes neither the smallest nor the largest result.)
    const bool qA = quarterLine(lineA), qB = quarterLine(lineB);
    const double rebate = bA * sA + bB * sB;
    const double wA = rA * sA, wB = rB * sB;
    double lo = 0, hi = 0;
    bool first = true;
    auto settle = [&](double m) {
        if (totals && m < 0)
            return; // goals are never negative
        double a = totals ? payLine(-lineA, qA, m, winA) : payLine(lineA, qA, m, winA);
        double b = totals ? payLine(lineB, qB, -m, winB) : payLine(-lineB, qB, -m, winB);
        if (a < 0)
            a *= lossA;
        if (b < 0)
            b *= lossB;
        const double r = a * wA + b * wB + rebate;
        if (first || r < lo)
            lo = r;
        if (first || r > hi)
            hi = r;
        first = false;
    };
    const double fA = floorOf(totals ? lineA : -lineA), fB = floorOf(totals ? lineB : -lineB);
    const double from = std::min(fA, fB) - 1, to = std::max(fA, fB) + 2;
    if (to - from <= 8) {
        // The two windows meet (lines less than about two goals apart): one run of scores.
        for (int d = 0; d <= int(to - from); ++d)
            settle(from + d);
        if (0 < from || 0 > to)
            settle(0);
    } else {
        settle(0);
        for (const double f : {fA, fB})
            for (int d = -1; d <= 2; ++d)
                settle(f + d);
    }
    return {sA, sB, lo, hi};
}

double rateCeiling(const MisCalcSettings& s, double A, double B)
{
    const double winA = winPerEff(A), lossA = lossPerEff(A);
    const double winB = winPerEff(B), lossB = lossPerEff(B);
    const double rA = s.ratioA, rB = s.ratioB, bA = s.rebA, bB = s.rebB;
    // Per unit of total stake with a share t on the home/over side, both outcomes are linear in t.
    const double a0 = bB - lossB * rB, a1 = winA * rA + bA - a0;
    const double b0 = winB * rB + bB, b1 = bA - lossA * rA - b0;
    auto worse = [&](double t) { return std::min(a0 + a1 * t, b0 + b1 * t); };
    double best = std::max(worse(0), worse(1));
    if (a1 != b1) {
        const double t = (b0 - a0) / (a1 - b1);
        if (t > 0 && t < 1)
            best = std::max(best, worse(t));
    }
    return best;
}

CalcRes calc(const QString& marketKey, const Json& settings, double lineA, double oddsA, double lineB, double oddsB)
{
    return calc(Markets::isTotals(marketKey), MisCalcSettings::from(settings), lineA, oddsA, lineB, oddsB);
}
