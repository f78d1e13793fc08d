#pragma once
#include <QString>
#include <QtGlobal>
#include <algorithm>

// Small texts, colours and sizes shared by the board and its dialogs. No widgets here.
namespace BoardText {

// A clamp that never asserts: when the range is crossed (hi < lo, as on a tiny window) lo wins.
template <class T> constexpr T safeClamp(T v, T lo, T hi) { return std::max(lo, std::min(v, hi)); }

// The stable colour of a league chip, opaque ARGB (HSL hue from a 31-hash, s 0.55, l 0.42).
quint32 leagueColor(const QString& name);

// Two digits with a leading zero below 10.
QString two(int v);
// Kick-off (seconds) in local time: "MM-DD" and "HH:MM"; both empty below 1 s.
QString kickDate(qint64 kickoffSec);
QString kickTime(qint64 kickoffSec);
// Local "MM-DD HH:MM:SS" of an instant in ms.
QString stampText(qint64 ms);

// Market-type chip: label ("让球" …, else the key) and colour family.
enum class Chip { Ah, Ou, Hh, X2 };
QString typeLabel(const QString& mk);
Chip chipOf(const QString& mk);

// Mean or value texts: one decimal below 100, none from 100 up.
QString avgText(double v);
// No decimals for a whole number, else one.
QString wholeOrOne(double v);
// Rounded to the nearest integer, halves away from zero.
QString roundText(double v);

// Handicap words in quarter balls ("平手", "半/一" …); "*" before a negative line; "" unless known.
QString hcpText(bool known, double line);

// "&" doubled so a menu shows it instead of taking it as a shortcut mark.
QString menuEscaped(const QString& text);

// Placement of a hover card beside a cell: child top-left (px, py) and width cw in window
// coordinates, card width w, window size sw x sh; h > 0, the card's height, moves a card that
// would run off the bottom up as far as it fits. Never fails on a window smaller than the card.
struct CardPos {
    int left = 0;
    int top = 0;
};
CardPos hoverCardPos(int px, int py, int cw, int w, int sw, int sh, int h = 0);

} // namespace BoardText
