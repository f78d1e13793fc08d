/*
 * Turns plain values into what the board draws: league names into colours, instants into local
 * date texts, numbers and handicap lines into short labels, a cell's place into a card's place.
 * The functions keep no changing state, so the order of calls does not matter. They share small
 * steps, such as two() for padding and safeClamp() for limits.
 */
#include "board/board_text.h"

#include "core/markets.h"
#include "core/numfmt.h"

#include <QDateTime>
#include <array>
#include <cmath>

namespace BoardText {

quint32 leagueColor(const QString& name)
{
    // The mask holds the hash to 31 bits, so long names wrap. "A" (65) gives hue 65, sector 1 of
    // the switch, and the colour 0xff9ca630; an empty name gives hue 0.
    quint32 hash = 0;
    for (const QChar c : name)
        hash = (hash * 31u + c.unicode()) & 0x7fffffffu;
    const double hue = double(hash % 360u);
    const double s = 0.55, l = 0.42;
    const double c = (1.0 - std::fabs(2.0 * l - 1.0)) * s;
    const double hp = hue / 60.0;
    const double x = c * (1.0 - std::fabs(std::fmod(hp, 2.0) - 1.0));
    double r = 0, g = 0, b = 0;
    switch (int(hp)) {
    case 0: r = c, g = x; break;
    case 1: r = x, g = c; break;
    case 2: g = c, b = x; break;
    case 3: g = x, b = c; break;
    case 4: r = x, b = c; break;
    default: r = c, b = x; break;
    }
    const double m = l - c / 2.0;
    auto ch = [m](double v) { return quint32(std::lround(std::clamp((v + m) * 255.0, 0.0, 255.0))); };
    return 0xff000000u | (ch(r) << 16) | (ch(g) << 8) | ch(b);
}

QString two(int v) { return v < 10 && v >= 0 ? QStringLiteral("0") + QString::number(v) : QString::number(v); }

QString kickDate(qint64 kickoffSec)
{
    if (kickoffSec < 1)
        return {};
    const QDateTime d = QDateTime::fromSecsSinceEpoch(kickoffSec);
    return two(d.date().month()) + u'-' + two(d.date().day());
}

QString kickTime(qint64 kickoffSec)
{
    if (kickoffSec < 1)
        return {};
    const QDateTime d = QDateTime::fromSecsSinceEpoch(kickoffSec);
    return two(d.time().hour()) + u':' + two(d.time().minute());
}

QString stampText(qint64 ms)
{
    const QDateTime d = QDateTime::fromMSecsSinceEpoch(ms);
    return two(d.date().month()) + u'-' + two(d.date().day()) + u' ' + two(d.time().hour()) + u':'
        + two(d.time().minute()) + u':' + two(d.time().second());
}

QString typeLabel(const QString& mk)
{
    const Markets::Named* n = Markets::named(mk);
    return n ? n->label.toString() : mk;
}

Chip chipOf(const QString& mk)
{
    if (Markets::isHandicap(mk))
        return Chip::Ah;
    if (Markets::isTotals(mk))
        return Chip::Ou;
    if (Markets::isHandicap1x2(mk))
        return Chip::Hh;
    return Chip::X2;
}

QString avgText(double v) { return NumFmt::fixed(v, v < 100 ? 1 : 0); }

QString wholeOrOne(double v)
{
    // Infinity equals its own floor, so without the isfinite test it would reach the cast to
    // qint64, which is undefined for it.
    if (std::isfinite(v) && v == std::floor(v))
        return QString::number(qint64(v));
    return NumFmt::fixed(v, 1);
}

QString roundText(double v) { return QString::number(NumFmt::roundInt(v)); }

QString hcpText(bool known, double line)
{
    if (!known)
        return {};
    static const std::array<const char16_t*, 17> words{
        u"平手",    u"平/半",  u"半球",    u"半/一", u"一球",    u"一/球半", u"球半",    u"球半/两", u"两球",
        u"两/两半", u"两球半", u"两半/三", u"三球",  u"三/三半", u"三球半",  u"三半/四", u"四球"};
    const double a = std::fabs(line);
    // The table is indexed by quarter balls: -0.75 gives key 3 and "*半/一". From key 17 on (4.25)
    // there is no word and the number itself is shown.
    const qint64 key = NumFmt::roundInt(4 * a);
    const QString text =
        key >= 0 && key < qint64(words.size()) ? QString::fromUtf16(words[size_t(key)]) : NumFmt::shortestQ(a);
    return line < 0 ? QStringLiteral("*") + text : text;
}

QString menuEscaped(const QString& text)
{
    QString out = text;
    out.replace(u'&', QStringLiteral("&&"));
    return out;
}

CardPos hoverCardPos(int px, int py, int cw, int w, int sw, int sh, int h)
{
    CardPos pos;
    pos.left = px + cw + 6;
    // No room on the right puts the card left of the cell: px 700, cw 60, w 300, sw 900 give 766,
    // which would end at 1066, so left becomes 394.
    if (pos.left + w > sw)
        pos.left = safeClamp(px - w - 6, 4, sw - w - 4);
    pos.top = safeClamp(py - 10, 8, sh - 120);
    // A card that would run off the bottom goes up until it ends 8 above it.
    if (h > 0)
        pos.top = std::max(8, std::min(pos.top, sh - 8 - h));
    return pos;
}

} // namespace BoardText
