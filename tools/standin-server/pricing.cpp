#include "pricing.h"

#include <algorithm>
#include <cmath>

namespace standin::pricing {

namespace {

std::vector<double> poisson(double lambda)
{
    std::vector<double> p(GoalDist::kMax + 1);
    lambda = std::max(lambda, 1e-6);
    double term = std::exp(-lambda);
    double sum = 0;
    for (int k = 0; k <= GoalDist::kMax; ++k) {
        p[size_t(k)] = term;
        sum += term;
        term *= lambda / (k + 1);
    }
    for (double& v : p)
        v /= sum;
    return p;
}

int sgn(double v) { return v > 1e-9 ? 1 : (v < -1e-9 ? -1 : 0); }

// W and L of the home/over side: the stake-weighted chance of winning and of losing.
void winLoss(const std::vector<double>& dist, int offset, double line, bool totals, double* w, double* lo)
{
    const bool quarter = std::fabs(std::fmod(std::fabs(line) * 4.0, 2.0) - 1.0) < 1e-6;
    const double h1 = quarter ? line - 0.25 : line;
    const double h2 = quarter ? line + 0.25 : line;
    *w = 0;
    *lo = 0;
    for (size_t i = 0; i < dist.size(); ++i) {
        const double v = double(int(i) + offset);
        const double r = totals ? 0.5 * (sgn(v - h1) + sgn(v - h2)) : 0.5 * (sgn(v + h1) + sgn(v + h2));
        if (r > 0)
            *w += dist[i] * r;
        else if (r < 0)
            *lo += dist[i] * -r;
    }
}

bool fair(double w, double lo, double* a, double* b)
{
    // A side that cannot win (or cannot lose) gets the extreme prices, so callers can still
    // tell which way to move the line.
    if (w < 1e-6) {
        *a = 51.0;
        *b = 1.01;
        return false;
    }
    if (lo < 1e-6) {
        *a = 1.01;
        *b = 51.0;
        return false;
    }
    *a = 1.0 + lo / w;
    *b = 1.0 + w / lo;
    return true;
}

} // namespace

GoalDist goalDist(double lambdaHome, double lambdaAway)
{
    const auto ph = poisson(lambdaHome);
    const auto pa = poisson(lambdaAway);
    GoalDist g;
    g.diff.assign(2 * GoalDist::kMax + 1, 0.0);
    g.total.assign(2 * GoalDist::kMax + 1, 0.0);
    for (int x = 0; x <= GoalDist::kMax; ++x)
        for (int y = 0; y <= GoalDist::kMax; ++y) {
            const double p = ph[size_t(x)] * pa[size_t(y)];
            g.diff[size_t(x - y + GoalDist::kMax)] += p;
            g.total[size_t(x + y)] += p;
        }
    return g;
}

bool fairHandicap(const GoalDist& g, int shift, double line, double* home, double* away)
{
    double w = 0, lo = 0;
    winLoss(g.diff, shift - GoalDist::kMax, line, false, &w, &lo);
    return fair(w, lo, home, away);
}

bool fairTotal(const GoalDist& g, int shift, double line, double* over, double* under)
{
    double w = 0, lo = 0;
    winLoss(g.total, shift, line, true, &w, &lo);
    return fair(w, lo, over, under);
}

std::array<double, 3> threeWay(const GoalDist& g, int shift, double handicap)
{
    std::array<double, 3> r{0, 0, 0};
    for (size_t i = 0; i < g.diff.size(); ++i) {
        const double d = double(int(i) - GoalDist::kMax + shift) + handicap;
        r[d > 0.5 ? 0 : (d < -0.5 ? 2 : 1)] += g.diff[i];
    }
    return r;
}

double balancedHandicap(const GoalDist& g, int shift, double lo, double hi)
{
    double best = 0, bestGap = 1e9;
    for (double l = lo; l <= hi + 1e-9; l += 0.25) {
        double w = 0, los = 0;
        winLoss(g.diff, shift - GoalDist::kMax, l, false, &w, &los);
        const double gap = std::fabs(w - los);
        if (gap < bestGap - 1e-12) {
            bestGap = gap;
            best = l;
        }
    }
    return best;
}

double balancedTotal(const GoalDist& g, int shift, double lo, double hi)
{
    double best = lo, bestGap = 1e9;
    for (double l = lo; l <= hi + 1e-9; l += 0.25) {
        double w = 0, los = 0;
        winLoss(g.total, shift, l, true, &w, &los);
        const double gap = std::fabs(w - los);
        if (gap < bestGap - 1e-12) {
            bestGap = gap;
            best = l;
        }
    }
    return best;
}

double floorPrice(double price)
{
    const double p = std::floor(price * 100.0 + 1e-7) / 100.0;
    return std::clamp(std::round(p * 100.0) / 100.0, 1.01, 51.0);
}

std::array<double, 2> bookTwoWay(double fair1, double fair2, double margin, double skew)
{
    double q1 = (1.0 / fair1) * (1.0 + margin) + skew;
    double q2 = (1.0 / fair2) * (1.0 + margin) - skew;
    q1 = std::clamp(q1, 0.02, 0.99);
    q2 = std::clamp(q2, 0.02, 0.99);
    return {floorPrice(1.0 / q1), floorPrice(1.0 / q2)};
}

std::array<double, 3> bookThreeWay(const std::array<double, 3>& probs, double margin, double skew)
{
    std::array<double, 3> out{};
    const double adj[3] = {skew, 0.0, -skew};
    for (int i = 0; i < 3; ++i) {
        const double q = std::clamp(probs[size_t(i)] * (1.0 + margin) + adj[i], 0.02, 0.99);
        out[size_t(i)] = floorPrice(1.0 / q);
    }
    return out;
}

} // namespace standin::pricing
