#pragma once
#include <array>
#include <vector>

// The fair-price model of the simulation: independent Poisson goals for the rest of a match.
namespace standin::pricing {

// Distribution of the goal difference (home - away) and of the goal total of the remaining goals.
struct GoalDist {
    static constexpr int kMax = 10;
    std::vector<double> diff;  // index d + kMax
    std::vector<double> total; // index t
};

GoalDist goalDist(double lambdaHome, double lambdaAway);

// Fair decimal prices of a two-way line. Handicap: the home side with `shift` goals already
// counted and the home handicap `line`. Totals: over `line` with `shift` goals already scored.
// Quarter lines count as two half stakes. Returns false when one side cannot lose or win;
// that side then gets 1.01 and the other 51.
bool fairHandicap(const GoalDist& g, int shift, double line, double* home, double* away);
bool fairTotal(const GoalDist& g, int shift, double line, double* over, double* under);

// Probabilities of home, draw and away after a whole-number home handicap (0 for 1X2).
std::array<double, 3> threeWay(const GoalDist& g, int shift, double handicap);

// The quarter line at which the two sides are closest to even, within [lo, hi].
double balancedHandicap(const GoalDist& g, int shift, double lo, double hi);
double balancedTotal(const GoalDist& g, int shift, double lo, double hi);

// A bookmaker's prices from fair prices: probabilities inflated by the margin, a skew moved
// from one side to the other, rounded down to 0.01 (in the bookmaker's favour).
std::array<double, 2> bookTwoWay(double fair1, double fair2, double margin, double skew);
std::array<double, 3> bookThreeWay(const std::array<double, 3>& probs, double margin, double skew);
double floorPrice(double price);

} // namespace standin::pricing
