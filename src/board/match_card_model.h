#pragma once
#include "core/model.h"

#include <QString>
#include <optional>
#include <vector>

// What the hover card of a live match shows, without the painting.
namespace MatchCardText {

// "67'" or "90'+3".
QString minuteText(const TLine& e);
// The event text with "（点球）" / "（乌龙）" for penalty and own goals (not for substitutions).
QString eventText(const TLine& e);

// A substitution: the player coming on and, when known, the one going off.
struct Sub {
    QString on;
    QString off;
};
Sub splitSub(const QString& text);

// Technical statistic rows of the card, negative pairs left out.
struct StatRow {
    int index = 0;
    QString label;
    QString home, away;
    int homeWeight = 500, awayWeight = 500; // 1..999 each
};
std::vector<StatRow> statRows(const std::vector<double>& values);

QString statLabel(int index);

} // namespace MatchCardText
