#pragma once
#include <QString>

// The stake split of a dash pair and the small odds functions the radars share.
// Prices here are in display form: Hong Kong (decimal − 1) or Malay (negative −x: win 1, lose x).

struct DashStake {
    double stakeA = 0;
    double stakeB = 0;
    double effA = 0;
    double effB = 0;
    double rebateA = 0;
    double rebateB = 0;
    double winIfA = 0;
    double winIfB = 0;

    // The smaller result over the sum of the stakes; 0 when that sum is not positive.
    double rate() const;
};

// Lines, prices and rates are compared with this tolerance.
inline constexpr double kEps = 1e-9;

double winPerEff(double price);
double lossPerEff(double price);
double toHk(double price);
// The Hong Kong price as shown in a format: "my" turns a price above 1 into −1/price (2 decimals).
double oddsIn(const QString& fmt, double hkPrice);

// An amount rounded to a multiple of step: "ceil", "floor", "bankers", anything else half away
// from zero. A quotient within 1e-9 of a whole (or half) step counts as on it, so that
// 899.9999999999999 floors to 900 at step 10. Step <= 0 or a non-finite amount: unchanged.
double roundBase(double amount, const QString& mode, double step);
enum class RoundMode { Round, Ceil, Floor, Bankers };
RoundMode roundModeOf(const QString& mode);
double roundBase(double amount, RoundMode mode, double step);

// fixSide "B" fixes book B, anything else book A; rebates as fractions.
DashStake dashStake(const QString& fixSide, qint64 roundStep, double priceA, double priceB, double amount,
                    double ratioA, double ratioB, double rebateA, double rebateB);
enum class FixedSide { A, B };
DashStake dashStake(FixedSide fixed, qint64 roundStep, double priceA, double priceB, double amount, double ratioA,
                    double ratioB, double rebateA, double rebateB);
