/*
 * Settles one staked unit by turning score and line into a margin for the picked side, then
 * mapping that margin to a win, a loss or a push; quarter lines average two such results.
 */
#include "ai/settle_unit.h"

#include <cmath>

namespace {

double marginOf(bool totals, QStringView side, double home, double away, double line)
{
    if (totals)
        return side == u"over" ? (home + away) - line : line - (home + away);
    return side == u"home" ? (home - away) + line : (away - home) - line;
}

double outcome(double margin, double price)
{
    if (margin > 0.001)
        return price - 1;
    if (margin < -0.001)
        return -1;
    return 0;
}

} // namespace

double settleUnit(QStringView market, QStringView side, double home, double away, double line, double price)
{
    const bool totals = market.startsWith(u"ou");
    const bool quarter = (static_cast<long long>(std::round(std::fabs(line) * 4)) & 1) != 0;
    if (!quarter)
        return outcome(marginOf(totals, side, home, away, line), price);
    // Home at line -0.25 in a 0-0 match: -0.5 loses 1 and 0 is a push, so the result is -0.5.
    return (outcome(marginOf(totals, side, home, away, line - 0.25), price)
            + outcome(marginOf(totals, side, home, away, line + 0.25), price))
        / 2;
}
