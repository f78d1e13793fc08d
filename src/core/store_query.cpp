/*
 * Answers read-only questions about the store's matches, bookmakers and leagues. The methods look
 * up the containers by match key or bookmaker code and fall back to a default when an entry is
 * absent. The tab filters share dayOf(), which decides which playing day a kick-off belongs to.
 */
#include "core/clock.h"
#include "core/markets.h"
#include "core/numfmt.h"
#include "core/store.h"

#include <QDateTime>
#include <algorithm>
#include <charconv>
#include <cmath>

namespace {

const QString kOther = QStringLiteral("其他");

} // namespace

std::optional<OpenLine> Store::openOf(const QString& m, const QString& mk, const QString& b) const
{
    // off is where the market's three numbers start: the line, then two prices. Half-time totals,
    // for example, use entries 12 to 14.
    int off;
    if (mk == Markets::kHandicap)
        off = 0;
    else if (mk == Markets::kTotals)
        off = 3;
    else if (mk == Markets::kHandicapHalf)
        off = 9;
    else if (mk == Markets::kTotalsHalf)
        off = 12;
    else
        return std::nullopt;
    const auto it = openOdds_.find(openKey(m, b));
    if (it == openOdds_.end() || it->second.size() < 18)
        return std::nullopt;
    const auto& v = it->second;
    // An opening line counts only when both prices are above zero.
    if (!(v[off + 1] > 0 && v[off + 2] > 0))
        return std::nullopt;
    return OpenLine{v[off], {v[off + 1], v[off + 2]}};
}

bool Store::isSusp(const QString& m, const QString& b) const
{
    if (susp_.empty())
        return false;
    const auto it = susp_.find(m);
    if (it == susp_.end())
        return false;
    const auto& inner = it->second;
    // The bookmaker's own entry suffices, whatever its scope. Otherwise one entry of any bookmaker
    // with scope "match" suspends them all.
    if (inner.contains(b))
        return true;
    for (const auto& [book, scope] : inner)
        if (scope == u"match")
            return true;
    return false;
}

bool Store::goalShown(const QString& m) const
{
    const auto meta = metas_.find(m);
    const QString league = meta == metas_.end() || meta->second.league.isEmpty() ? kOther : meta->second.league;
    if (display_.hiddenL.contains(league) || display_.hiddenM.contains(m))
        return false;
    const OSet<QString>& f = focus();
    // An empty focus set means no restriction.
    if (!f.empty() && !f.contains(league))
        return false;
    const qint64 kick = meta == metas_.end() ? 0 : meta->second.kickoff;
    // An unknown kick-off counts as day 0, so the match appears under today.
    const int day = kick >= 1 ? dayOf(kick) : 0;
    if (display_.tab == u"jc")
        return jcSet_.contains(m);
    if (display_.tab == u"today")
        return day < 1;
    if (display_.tab == u"early")
        return day > 0;
    return true;
}

QStringList Store::allLeagues() const
{
    OSet<QString> seen;
    for (const auto& [m, meta] : metas_)
        seen.insert(meta.league.isEmpty() ? kOther : meta.league);
    // Hidden leagues are listed even when no current match belongs to them.
    for (const QString& l : display_.hiddenL)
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
    const auto it = bookNames_.find(code);
    return it == bookNames_.end() ? code : it->second;
}

int Store::dayOf(qint64 kickoffSec) const
{
    // Both times are moved back 12 hours, so a day runs from noon to noon, local time. At 13:00 on
    // the 1st, a kick-off at 11:00 on the 2nd gives 0 and one at 12:30 gives 1.
    const QDate kick = QDateTime::fromSecsSinceEpoch(kickoffSec - 43200).date();
    const QDate today = QDateTime::fromMSecsSinceEpoch(Clock::nowMs() - 43200000).date();
    return int(today.daysTo(kick));
}

bool Store::inRange(const QString& rangeTab, const QString& m) const
{
    if (rangeTab == u"jc")
        return jcSet_.contains(m);
    const bool isLive = live_.contains(m);
    if (rangeTab == u"live")
        return isLive;
    if (rangeTab != u"today" && rangeTab != u"early")
        return true;
    // Live matches belong to neither today nor early.
    if (isLive)
        return false;
    const auto meta = metas_.find(m);
    const qint64 kick = meta == metas_.end() ? 0 : meta->second.kickoff;
    const int day = kick >= 1 ? dayOf(kick) : 0;
    return rangeTab == u"today" ? day <= 0 : day >= 1;
}
