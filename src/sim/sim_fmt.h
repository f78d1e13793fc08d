#pragma once
// Small number helpers of the simulator's statistics and searches.
#include <QString>
#include <optional>

// Fixed-point with that many decimals, then trailing zeros and a trailing point removed; "" for none.
QString fnum(std::optional<double> v, int digits = 3);

// floor and ceil that first snap a value within 1e-9 of a whole number to it, so that a product
// such as 0.1 x 30 or a ratio such as 0.3 / 0.1 lands on the step it stands for.
double snapFloor(double x);
double snapCeil(double x);
