#pragma once
// Small pieces shared by the mis, 1X2, water and line radars.
#include "core/json.h"
#include "core/store.h"
#include "radar/dash_stake.h"
#include "radar/radar_filters.h"

#include <QString>
#include <QStringList>
#include <QStringView>
#include <algorithm>
#include <cstddef>
#include <limits>
#include <vector>

namespace ScanSupport {

// The market key without a trailing "_all".
inline QStringView baseMarket(QStringView mk)
{
    if (mk.endsWith(u"_all"))
        mk.chop(4);
    return mk;
}

// radarTypeAllowed with the selected types worked out once, for checks that run per quote or event.
class TypeFilter {
public:
    TypeFilter() = default;
    TypeFilter(const QString& radarType, const Json& setting)
    {
        for (const QString& t : RadarFilters::radarSelectedTypes(radarType, setting)) {
            if (t.startsWith(u"live_"))
                live.append(t.mid(5));
            else if (t.startsWith(u"pre_"))
                pre.append(t.mid(4));
        }
    }
    bool allows(QStringView marketKey, bool isLive) const
    {
        const QStringView mk = baseMarket(marketKey);
        for (const QString& t : isLive ? live : pre)
            if (t == mk)
                return true;
        return false;
    }

private:
    QStringList pre, live;
};

// Keeps the `limit` best items (better(a, b): a ranks before b), in no particular order.
template <class T, class Better>
void pruneToTop(std::vector<T>& items, size_t limit, Better better)
{
    if (items.size() <= limit)
        return;
    std::nth_element(items.begin(), items.begin() + std::ptrdiff_t(limit), items.end(), better);
    items.resize(limit);
}

// The `limit` best items in rank order.
template <class T, class Better>
std::vector<T> rankTop(std::vector<T> items, size_t limit, Better better)
{
    pruneToTop(items, limit, better);
    std::sort(items.begin(), items.end(), better);
    return items;
}

// Rank by rate, highest first; equal rates by a fixed key, so that hits of equal rate keep their
// places from scan to scan (the same prices always give bit-identical rates).
template <class T, class Rate, class KeyLess>
auto byRateThenKey(Rate rate, KeyLess keyLess)
{
    return [rate, keyLess](const T& a, const T& b) {
        const double ra = rate(a), rb = rate(b);
        if (ra != rb)
            return ra > rb;
        return keyLess(a, b);
    };
}

// The kick-off window of a match not in play: with preMin > 0 kick-off must be known and at most
// preMin minutes away; with skipMin > 0 a known kick-off less than skipMin minutes away is skipped.
inline bool kickWindowOk(const Store& store, const QString& m, double preMin, double skipMin, qint64 now)
{
    bool known = false;
    double minutes = 0;
    if (auto it = store.metas.find(m); it != store.metas.end() && it->second.kickoff > 0) {
        known = true;
        minutes = double(it->second.kickoff * 1000 - now) / 60000.0;
    }
    if (preMin > 0 && (!known || minutes > preMin))
        return false;
    if (skipMin > 0 && known && minutes < skipMin)
        return false;
    return true;
}

// The current quote of a water or line hit: the alternative-line quote at the hit's line for a
// market key ending in "_all", else the main-line quote.
inline const Q* currentQuote(const Store& store, const QString& m, const QString& mk, const QString& b, double line)
{
    if (mk.endsWith(u"_all")) {
        const auto it = store.altQuotes.find(Store::altKey(m, mk, b, line));
        return it == store.altQuotes.end() ? nullptr : it->second.get();
    }
    const auto it = store.quotes.find(Store::quoteKey(m, mk, b));
    return it == store.quotes.end() ? nullptr : it->second.get();
}

} // namespace ScanSupport
