#pragma once
#include <QStringView>

// Profit of one unit staked at decimal price p on a handicap or totals pick, from the goals
// that count for it; quarter lines are settled as two halves. line is the home side's handicap
// for handicap markets, the goal line for totals ("ou…" keys).
double settleUnit(QStringView market, QStringView side, double home, double away, double line, double price);
