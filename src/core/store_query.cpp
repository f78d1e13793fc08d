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
    const auto it = m_openOdds.find(openKey(m, b));
    if (it == m_openOdds.end() || it->second.size() < 18)
        return std::nullopt;
    const auto& v = it->second;
    if (!(v[off + 1] > 0 && v[off + 2] > 0))
        return std::nullopt;
    return OpenLine{v[off], {v[off + 1], v[off + 2]}};
}

bool Store::isSusp(const QString& m, const QString& b) const
{
    if (m_susp.empty())
        return false;
    const auto it = m_susp.find(m);
    if (it == m_susp.end())
        return false;
    const auto& inner = it->second;
    if (inner.contains(b))
        return true;
    for (const auto& [book, scope] : inner)
        if (scope == u"match")
            return true;
    return false;
}

bool Store::goalShown(const QString& m) const
{
    const auto meta = m_metas.find(m);
    const QString league = meta == m_metas.end() || meta->second.league.isEmpty() ? kOther : meta->second.league;
    if (m_display.hiddenL.contains(league) || m_display.hiddenM.contains(m))
        return false;
    const OSet<QString>& f = focus();
    if (!f.empty() && !f.contains(league))
        return false;
    const qint64 kick = meta == m_metas.end() ? 0 : meta->second.kickoff;
    const int day = kick >= 1 ? dayOf(kick) : 0;
    if (m_display.tab == u"jc")
        return m_jcSet.contains(m);
    if (m_display.tab == u"today")
        return day < 1;
    if (m_display.tab == u"early")
        return day > 0;
    return true;
}

QStringList Store::allLeagues() const
{
    OSet<QString> seen;
    for (const auto& [m, meta] : m_metas)
        seen.insert(meta.league.isEmpty() ? kOther : meta.league);
    for (const QString& l : m_display.hiddenL)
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
    const auto it = m_bookNames.find(code);
    return it == m_bookNames.end() ? code : it->second;
}

int Store::dayOf(qint64 kickoffSec) const
{
    const QDate kick = QDateTime::fromSecsSinceEpoch(kickoffSec - 43200).date();
    const QDate today = QDateTime::fromMSecsSinceEpoch(Clock::nowMs() - 43200000).date();
    return int(today.daysTo(kick));
}

bool Store::inRange(const QString& rangeTab, const QString& m) const
{
    if (rangeTab == u"jc")
        return m_jcSet.contains(m);
    const bool isLive = m_live.contains(m);
    if (rangeTab == u"live")
        return isLive;
    if (rangeTab != u"today" && rangeTab != u"early")
        return true;
    if (isLive)
        return false;
    const auto meta = m_metas.find(m);
    const qint64 kick = meta == m_metas.end() ? 0 : meta->second.kickoff;
    const int day = kick >= 1 ? dayOf(kick) : 0;
    return rangeTab == u"today" ? day <= 0 : day >= 1;
}
