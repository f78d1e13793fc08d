#pragma once
#include <QString>
#include <string>

// Number texts used in keys, files and on screen.
namespace NumFmt {

// Shortest text that reads back to the same double, with ".0" for whole numbers
// (-0.25, 2.5, 0.0, 1.0, 1e+21 stays in exponent form). Non-finite values give "NaN", "Infinity", "-Infinity".
std::string shortest(double v);
QString shortestQ(double v);

// Rounds half away from zero to the given number of decimals (printf rounds ties to even).
double roundHalfAway(double v, int decimals);

// Fixed decimals after rounding half away from zero: fixed(2.345, 2) == "2.35".
QString fixed(double v, int decimals);

// Rounds to the nearest integer, halves away from zero.
qint64 roundInt(double v);

} // namespace NumFmt
