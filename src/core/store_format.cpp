/*
 * Turns lines, gaps and prices into display form and answers questions about matches from the
 * store's maps. Number formatting builds short texts in stack buffers and leaves awkward values to
 * the NumFmt helpers. Price display depends on the market key and the odds format, which may vary
 * by bookmaker. The match filters share one rule for dates, dayOf, and treat a match without
 * metadata or kickoff as belonging to today.
 */
#include "core/clock.h"
#include "core/numfmt.h"
#include "core/store.h"

#include <QDateTime>
#include <algorithm>
#include <charconv>
#include <cmath>

namespace {

// Shortest round-trip text of a finite number without a trailing ".0" (2.0 gives "2").
char* putNum(char* p, char* end, double v) { return std::to_chars(p, end, v).ptr; }

// Rounded hundredths of x, or nullopt near a tie where the decimal text must decide.
std::optional<qint64> fastCents(double x)
{
    // Written as a negated comparison so that NaN is refused along with infinities and huge
    // values; below the limit, the hundredths fit a qint64.
    if (!(std::fabs(x) < 1e12))
        return std::nullopt;
    const double y = x * 100.0;
    const double fl = std::floor(y);
    const double frac = y - fl;
    // The multiplication can land on the wrong side of a half: 1.005 * 100 gives slightly less
    // than 100.5.
    if (std::fabs(frac - 0.5) < 1e-6)
        return std::nullopt;
    const double r = frac > 0.5 ? fl + 1 : fl;
    if (r == 0 && std::signbit(x))
        return std::nullopt; // negative zero keeps its sign in the slow path
    return qint64(r);
}

const QString kOther = QStringLiteral("其他");

} // namespace

QString Store::fmtLine(double x)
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
    // Counts quarters: an odd count is a split line, written as its two neighbours. 2.75 gives 11
    // and "2.5/3"; 2.5 gives 10 and stays "2.5". The sign was already written once for both
    // halves, so -0.25 becomes "-0/0.5".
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

QString Store::fmtGap(double x)
{
    if (const auto cents = fastCents(x)) {
        const qint64 c = *cents;
        const qint64 a = c < 0 ? -c : c;
        char buf[32];
        char* p = buf;
        if (c < 0)
            *p++ = '-';
        p = std::to_chars(p, buf + sizeof buf, a / 100).ptr;
        // Hundredths need their leading zero but not a trailing one: 105 gives "1.05", 150 gives
        // "1.5" and 200 just "2".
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

QString Store::fmtOf(const QString& book) const
{
    if (oddsFmt != u"mix")
        return oddsFmt;
    const auto it = bookFmt.find(book);
    return it == bookFmt.end() ? QStringLiteral("hk") : it->second;
}

// Three-way markets keep the full price; the others show the price less the stake. In "my" format,
// a profit above 1 turns into a negative reciprocal: 2.5 gives 1.5, then about -0.667. A profit of
// exactly 1 stays 1.
double Store::shown(const QString& mk, double price, const QString& book) const
{
    if (is3(mk))
        return price;
    const double h = price - 1;
    if (h > 1) {
        const bool my = oddsFmt == u"mix" ? fmtOf(book) == u"my" : oddsFmt == u"my";
        if (my)
            return -1 / h;
    }
    return h;
}

bool Store::is3(const QString& mk) { return mk.startsWith(u"1x2") || mk.startsWith(u"hh"); }

bool Store::is1x2(const QString& mk) { return mk.startsWith(u"1x2"); }

double Store::lineSize(const QString& mk, double x) { return mk.startsWith(u"ou") ? x : std::fabs(x); }

// Signed count of quarter steps by which the line's size grows from a to b. For "ah", -0.5 to -1
// is 2 steps, while 0.5 to -0.5 is 0 because only the magnitude counts.
double Store::lineSteps(const QString& mk, double a, double b)
{
    return double(NumFmt::roundInt((lineSize(mk, b) - lineSize(mk, a)) / 0.25));
}

std::optional<OpenLine> Store::openOf(const QString& m, const QString& mk, const QString& b) const
{
    // Start of the market's triple in the opening figures: the line, then its two prices.
    int off;
    if (mk == u"ah")
        off = 0;
    else if (mk == u"ou")
        off = 3;
    else if (mk == u"ah_ht")
        off = 9;
    else if (mk == u"ou_ht")
        off = 12;
    else
        return std::nullopt;
    const auto it = openOdds.find(openKey(m, b));
    if (it == openOdds.end() || it->second.size() < 18)
        return std::nullopt;
    const auto& v = it->second;
    // Both prices must be positive; the negated form also turns NaN away.
    if (!(v[off + 1] > 0 && v[off + 2] > 0))
        return std::nullopt;
    return OpenLine{v[off], {v[off + 1], v[off + 2]}};
}

// An entry for the bookmaker itself suspends it whatever the scope, and a "match" scope under any
// bookmaker suspends the match for all of them.
bool Store::isSusp(const QString& m, const QString& b) const
{
    if (susp.empty())
        return false;
    const auto it = susp.find(m);
    if (it == susp.end())
        return false;
    const auto& inner = it->second;
    if (inner.contains(b))
        return true;
    for (const auto& [book, scope] : inner)
        if (scope == u"match")
            return true;
    return false;
}

// Hidden leagues and matches and the league focus are checked before the tab, so they win even for
// "jc". Unlike inRange, it ignores whether the match is live.
bool Store::goalShown(const QString& m)
{
    const auto meta = metas.find(m);
    const QString league =
        meta == metas.end() || meta->second.league.isEmpty() ? kOther : meta->second.league;
    if (hiddenL.contains(league) || hiddenM.contains(m))
        return false;
    const OSet<QString>& f = focus();
    if (!f.empty() && !f.contains(league))
        return false;
    const qint64 kick = meta == metas.end() ? 0 : meta->second.kickoff;
    const int day = kick >= 1 ? dayOf(kick) : 0;
    if (tab == u"jc")
        return jcSet.contains(m);
    if (tab == u"today")
        return day < 1;
    if (tab == u"early")
        return day > 0;
    return true;
}

QStringList Store::allLeagues() const
{
    OSet<QString> seen;
    for (const auto& [m, meta] : metas)
        seen.insert(meta.league.isEmpty() ? kOther : meta.league);
    // Hidden leagues are added so they stay listed when no known match carries them.
    for (const QString& l : hiddenL)
        seen.insert(l);
    QStringList out;
    out.reserve(qsizetype(seen.size()));
    for (const QString& l : seen)
        out.append(l);
    std::sort(out.begin(), out.end());
    return out;
}

QString Store::bookLabel(const QString& code) const
{
    const auto it = bookNames.find(code);
    return it == bookNames.end() ? code : it->second;
}

std::pair<QString, QString> Store::split(const QString& m)
{
    // "^(\d\d-\d\d) (.*) v (.*)$" with the home team running to the last " v "; "." never
    // matches a line break, so a key holding one does not match.
    auto digit = [&](int i) { return m[i] >= u'0' && m[i] <= u'9'; };
    // Nine characters are the six of the date prefix plus the three of " v "; the size test comes
    // first to keep the indexing in bounds.
    const bool prefix = m.size() >= 9 && digit(0) && digit(1) && m[2] == u'-' && digit(3) && digit(4) && m[5] == u' ';
    if (prefix) {
        const qsizetype p = m.lastIndexOf(QLatin1StringView(" v "));
        bool breaks = false;
        for (QChar c : m)
            if (c == u'\n' || c == u'\r' || c == QChar(0x2028) || c == QChar(0x2029)) {
                breaks = true;
                break;
            }
        // A separator at 5 would share the space that ends the date, so it is refused. "05-12 A v
        // B v C" gives "A v B" and "C".
        if (p >= 6 && !breaks)
            return {m.mid(6, p - 6), m.mid(p + 3)};
    }
    return {m, QString()};
}

// Days from today to the kickoff, with each day running from local noon to noon, hence the twelve
// hours taken off both sides. At 20:00, a kickoff at 02:00 that night is still day 0, and one at
// 13:00 tomorrow is day 1. Earlier days are negative.
int Store::dayOf(qint64 kickoffSec) const
{
    const QDate kick = QDateTime::fromSecsSinceEpoch(kickoffSec - 43200).date();
    const QDate today = QDateTime::fromMSecsSinceEpoch(Clock::nowMs() - 43200000).date();
    return int(today.daysTo(kick));
}

bool Store::inRange(const QString& rangeTab, const QString& m) const
{
    if (rangeTab == u"jc")
        return jcSet.contains(m);
    const bool isLive = live.contains(m);
    if (rangeTab == u"live")
        return isLive;
    // Unknown tabs accept every match, live ones included; only "today" and "early" go on to
    // exclude live matches.
    if (rangeTab != u"today" && rangeTab != u"early")
        return true;
    if (isLive)
        return false;
    const auto meta = metas.find(m);
    const qint64 kick = meta == metas.end() ? 0 : meta->second.kickoff;
    const int day = kick >= 1 ? dayOf(kick) : 0;
    return rangeTab == u"today" ? day <= 0 : day >= 1;
}
