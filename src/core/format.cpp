#include "core/format.h"

#include "core/markets.h"
#include "core/numfmt.h"

#include <charconv>
#include <cmath>
#include <optional>

namespace {

// Shortest round-trip text of a finite number without a trailing ".0" (2.0 gives "2").
char* putNum(char* p, char* end, double v) { return std::to_chars(p, end, v).ptr; }

// Rounded hundredths of x, or nullopt near a tie where the decimal text must decide.
std::optional<qint64> fastCents(double x)
{
    if (!(std::fabs(x) < 1e12))
        return std::nullopt;
    const double y = x * 100.0;
    const double fl = std::floor(y);
    const double frac = y - fl;
    if (std::fabs(frac - 0.5) < 1e-6)
        return std::nullopt;
    const double r = frac > 0.5 ? fl + 1 : fl;
    if (r == 0 && std::signbit(x))
        return std::nullopt; // negative zero keeps its sign in the slow path
    return qint64(r);
}

} // namespace

namespace Format {

QString fmtLine(double x)
{
    const bool neg = x < 0;
    x = std::fabs(x);
    if (!std::isfinite(x))
        return (neg ? QStringLiteral("-") : QString()) + NumFmt::shortestQ(x);
    char buf[80];
    char* p = buf;
    char* const end = buf + sizeof buf;
    if (neg)
        *p++ = '-';
    const qint64 q = NumFmt::roundInt(4 * x);
    if (q % 2 != 0) {
        p = putNum(p, end, x - 0.25);
        *p++ = '/';
        p = putNum(p, end, x + 0.25);
    } else {
        p = putNum(p, end, x);
    }
    return QString::fromLatin1(buf, p - buf);
}

QString fmtGap(double x)
{
    if (const auto cents = fastCents(x)) {
        const qint64 c = *cents;
        const qint64 a = c < 0 ? -c : c;
        char buf[32];
        char* p = buf;
        if (c < 0)
            *p++ = '-';
        p = std::to_chars(p, buf + sizeof buf, a / 100).ptr;
        const int frac = int(a % 100);
        if (frac != 0) {
            *p++ = '.';
            *p++ = char('0' + frac / 10);
            if (frac % 10 != 0)
                *p++ = char('0' + frac % 10);
        }
        return QString::fromLatin1(buf, p - buf);
    }
    QString s = NumFmt::fixed(x, 2);
    if (s.contains(u'.')) {
        while (s.endsWith(u'0'))
            s.chop(1);
        if (s.endsWith(u'.'))
            s.chop(1);
    }
    return s;
}

bool is3(const QString& mk) { return Markets::isThreeWay(mk); }

bool is1x2(const QString& mk) { return Markets::is1x2(mk); }

double lineSize(const QString& mk, double x) { return Markets::isTotals(mk) ? x : std::fabs(x); }

double lineSteps(const QString& mk, double a, double b)
{
    return double(NumFmt::roundInt((lineSize(mk, b) - lineSize(mk, a)) / 0.25));
}

std::pair<QString, QString> split(const QString& m)
{
    // "^(\d\d-\d\d) (.*) v (.*)$" with the home team running to the last " v "; "." never
    // matches a line break, so a key holding one does not match.
    auto digit = [&](int i) { return m[i] >= u'0' && m[i] <= u'9'; };
    const bool prefix = m.size() >= 9 && digit(0) && digit(1) && m[2] == u'-' && digit(3) && digit(4) && m[5] == u' ';
    if (prefix) {
        const qsizetype p = m.lastIndexOf(QLatin1StringView(" v "));
        bool breaks = false;
        for (QChar c : m)
            if (c == u'\n' || c == u'\r' || c == QChar(0x2028) || c == QChar(0x2029)) {
                breaks = true;
                break;
            }
        if (p >= 6 && !breaks)
            return {m.mid(6, p - 6), m.mid(p + 3)};
    }
    return {m, QString()};
}

} // namespace Format
