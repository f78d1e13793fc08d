#pragma once
#include <QString>
#include <utility>

// Texts and sizes of lines and prices that need no store; Store forwards to them under its own
// names (Store::fmtLine ...), which the views, radars and alerts use.
namespace Format {

// A line as the board writes it: quarter lines as their two halves ("0.5/1"), "-" before a
// negative one.
QString fmtLine(double x);
// A number with at most two decimals, rounded, without trailing zeros.
QString fmtGap(double x);
bool is3(const QString& mk); // three prices: 1X2 and handicap 1X2
bool is1x2(const QString& mk);
// The size of a line on its market's scale: totals as they are, handicaps by their size.
double lineSize(const QString& mk, double x);
// Quarter-goal steps from line a to line b.
double lineSteps(const QString& mk, double a, double b);
// The teams of a match key "MM-dd home v away"; the whole key and "" when it is not one.
std::pair<QString, QString> split(const QString& m);

} // namespace Format
