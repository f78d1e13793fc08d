/*
 * Turns numbers into short display text and rounds ratios to whole steps with a small tolerance,
 * so that binary rounding error does not move a result by one step.
 */
#include "sim/sim_fmt.h"

#include "core/numfmt.h"

#include <cmath>

QString fnum(std::optional<double> v, int digits)
{
    if (!v)
        return {};
    QString t = NumFmt::fixed(*v, digits);
    // Zeros are spare only after a point: with 0 digits, "100" has to stay "100".
    if (t.contains(QLatin1Char('.'))) {
        while (t.endsWith(QLatin1Char('0')))
            t.chop(1);
        if (t.endsWith(QLatin1Char('.')))
            t.chop(1);
    }
    if (t == QLatin1String("-0"))
        t = QStringLiteral("0");
    return t;
}

namespace {

double snapped(double x)
{
    const double r = std::round(x);
    return std::fabs(x - r) <= 1e-9 ? r : x;
}

} // namespace

double snapFloor(double x) { return std::floor(snapped(x)); }
double snapCeil(double x) { return std::ceil(snapped(x)); }
