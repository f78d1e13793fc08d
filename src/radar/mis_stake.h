#pragma once
#include "core/json.h"
#include "radar/dash_stake.h"

#include <QString>

// The stake calculator of the mis radar: two quotes of one handicap or totals market, one backed
// on the home/over side, the other on the away/under side, settled over every score that matters.
// Odds come in as Hong Kong odds (decimal price − 1).

struct CalcRes {
    double stakeA = 0; // home/over side, after rounding
    double stakeB = 0; // away/under side, after rounding
    double minProfit = 0;
    double maxProfit = 0;
};

// The calculator's reading of one mis settings group, taken once per group rather than per pair.
struct MisCalcSettings {
    bool malay = false; // "disp" "my"
    double stake = 0;   // "stake"
    bool fixB = false;  // "fixedMode" "B"
    double ratioA = 0;
    double ratioB = 0;
    double rebA = 0; // as fractions ("calculatorPercent" already applied)
    double rebB = 0;
    double roundBase = 0;
    RoundMode roundMode = RoundMode::Round;

    static MisCalcSettings from(const Json& group);
    // The same settings seen from the other side: ratios, rebates and the fixed side exchanged.
    MisCalcSettings reversed() const;
};

// A quarter line (…, −0.25, 0.25, 0.75, …): four times its size rounds to an odd whole number.
bool isQuarter(double line);

// Per unit staked: a bet that wins when margin + line is above 0; a quarter line is settled as two
// halves on its neighbouring lines. win is what one unit wins.
double pay(double line, double margin, double win);

// Stakes and the worst and best result of a pair. A totals market is one whose key begins with
// "ou". Unusable input (a non-finite line, stake or ratio of 0 or less) gives all zeros.
CalcRes calc(bool totals, const MisCalcSettings& settings, double lineA, double oddsA, double lineB, double oddsB);
// The same with both odds already in the settings' display form (oddsIn of "disp").
CalcRes calcShown(bool totals, const MisCalcSettings& settings, double lineA, double shownA, double lineB,
                  double shownB);
// No split of a pair reaches a better rate (worst result over the total stake) than this: the best,
// over all splits, of the worse of its two full outcomes (home/over side wins in full and the
// other loses in full, and the reverse). Both outcomes are among the scores a handicap pair is
// settled on, and those of a totals pair whose lines are both 0.75 or more. Odds in display form.
double rateCeiling(const MisCalcSettings& settings, double shownA, double shownB);
CalcRes calc(const QString& marketKey, const Json& settings, double lineA, double oddsA, double lineB, double oddsB);
