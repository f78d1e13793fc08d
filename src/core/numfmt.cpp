#include "core/numfmt.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace NumFmt {

std::string shortest(double v)
{
    if (std::isnan(v))
        return "NaN";
    if (std::isinf(v))
        return v > 0 ? "Infinity" : "-Infinity";
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    std::string s(buf, res.ptr);
    if (s.find_first_of(".en") == std::string::npos)
        s += ".0";
    return s;
}

QString shortestQ(double v) { return QString::fromStdString(shortest(v)); }

double roundHalfAway(double v, int decimals)
{
    if (!std::isfinite(v))
        return v;
    const double scale = std::pow(10.0, decimals);
    // Away from a tie the text below and the scaled value round alike: the printed value is
    // within 0.5e-6 of it once scaled, far inside the margin.
    if (decimals >= 0 && decimals <= 9) {
        const double x = v * scale;
        if (std::fabs(x) < 1e9 && std::fabs(x - std::floor(x) - 0.5) > 1e-5)
            return std::round(x) / scale;
    }
    // The printed decimal text decides the tie, so 2.345 (stored as 2.34499..) still rounds up.
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals + 6, v);
    const double exact = std::strtod(buf, nullptr) * scale;
    const double r = std::round(exact);
    return r / scale;
}

QString fixed(double v, int decimals) { return QString::number(roundHalfAway(v, decimals), 'f', decimals); }

qint64 roundInt(double v)
{
    if (!std::isfinite(v))
        return 0;
    return static_cast<qint64>(std::llround(v));
}

} // namespace NumFmt
