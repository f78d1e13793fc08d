#include "radar/dash_stake.h"

#include "core/numfmt.h"

#include <cmath>

double DashStake::rate() const
{
    const double sum = stakeA + stakeB;
    if (!(sum > 0))
        return 0;
    return std::min(winIfA, winIfB) / sum;
}

double winPerEff(double price) { return price >= 0 ? price : 1.0; }
double lossPerEff(double price) { return price >= 0 ? 1.0 : std::fabs(price); }
double toHk(double price) { return price >= 0 ? price : 1.0 / -price; }

double oddsIn(const QString& fmt, double hkPrice)
{
    if (fmt == u"my" && hkPrice > 1)
        return NumFmt::roundHalfAway(-1.0 / hkPrice, 2);
    return hkPrice;
}

RoundMode roundModeOf(const QString& mode)
{
    if (mode == u"ceil")
        return RoundMode::Ceil;
    if (mode == u"floor")
        return RoundMode::Floor;
    if (mode == u"bankers")
        return RoundMode::Bankers;
    return RoundMode::Round;
}

double roundBase(double amount, const QString& mode, double step) { return roundBase(amount, roundModeOf(mode), step); }

double roundBase(double amount, RoundMode mode, double step)
{
    if (!(step > 0) || !std::isfinite(amount))
        return amount;
    double q = amount / step;
    // Division leaves the quotient a hair off a whole or half step (0.9 * 1000 / 10); snap it.
    const double whole = std::round(q);
    if (std::fabs(q - whole) < kEps)
        q = whole;
    const double f = std::floor(q);
    const bool onHalf = std::fabs(q - f - 0.5) < kEps;
    switch (mode) {
    case RoundMode::Ceil: return std::ceil(q) * step;
    case RoundMode::Floor: return f * step;
    case RoundMode::Bankers:
        if (onHalf)
            return (std::fmod(f, 2.0) == 0 ? f : f + 1) * step;
        break;
    case RoundMode::Round: break;
    }
    if (onHalf)
        return (q >= 0 ? f + 1 : f) * step; // half away from zero
    return std::round(q) * step;
}

DashStake dashStake(const QString& fixSide, qint64 roundStep, double priceA, double priceB, double amount,
                    double ratioA, double ratioB, double rebateA, double rebateB)
{
    return dashStake(fixSide == u"B" ? FixedSide::B : FixedSide::A, roundStep, priceA, priceB, amount, ratioA, ratioB,
                     rebateA, rebateB);
}

DashStake dashStake(FixedSide fixed, qint64 roundStep, double priceA, double priceB, double amount, double ratioA,
                    double ratioB, double rebateA, double rebateB)
{
    if (!(std::isfinite(ratioA) && ratioA > 0))
        ratioA = 1;
    if (!(std::isfinite(ratioB) && ratioB > 0))
        ratioB = 1;
    if (!(std::isfinite(amount) && amount > 0))
        amount = 0;
    const double wA = winPerEff(priceA), lA = lossPerEff(priceA);
    const double wB = winPerEff(priceB), lB = lossPerEff(priceB);
    DashStake s;
    if (fixed == FixedSide::B) {
        s.stakeB = amount;
        s.stakeA = amount * ratioB * (wB + lB) / (wA + lA) / ratioA;
        if (roundStep > 0)
            s.stakeA = roundBase(s.stakeA, RoundMode::Round, double(roundStep));
    } else {
        s.stakeA = amount;
        s.stakeB = amount * ratioA * (wA + lA) / (wB + lB) / ratioB;
        if (roundStep >= 1)
            s.stakeB = roundBase(s.stakeB, RoundMode::Round, double(roundStep));
    }
    s.effA = ratioA * s.stakeA;
    s.effB = ratioB * s.stakeB;
    s.rebateA = rebateA * s.stakeA;
    s.rebateB = rebateB * s.stakeB;
    s.winIfA = wA * s.effA - lB * s.effB + s.rebateA + s.rebateB;
    s.winIfB = wB * s.effB - lA * s.effA + s.rebateA + s.rebateB;
    return s;
}
