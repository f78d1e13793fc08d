#pragma once
// Small pieces shared by the mis, 1X2, water and line radars.
#include "core/json.h"
#include "core/store.h"
#include "radar/dash_stake.h"
#include "radar/radar_filters.h"
#include "radar/radar_hub.h"
#include "radar/radar_message.h"
#include "radar/radar_settings.h"
#include "radar/type_filter.h"

#include <QString>
#include <QStringList>
#include <QStringView>
#include <algorithm>
#include <cstddef>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

namespace ScanSupport {

// Keeps the `limit` best items (better(a, b): a ranks before b), in no particular order.
template <class T, class Better> void pruneToTop(std::vector<T>& items, size_t limit, Better better)
{
    if (items.size() <= limit)
        return;
    std::nth_element(items.begin(), items.begin() + std::ptrdiff_t(limit), items.end(), better);
    items.resize(limit);
}

// The `limit` best items in rank order.
template <class T, class Better> std::vector<T> rankTop(std::vector<T> items, size_t limit, Better better)
{
    pruneToTop(items, limit, better);
    std::sort(items.begin(), items.end(), better);
    return items;
}

// Rank by rate, highest first; equal rates by a fixed key, so that hits of equal rate keep their
// places from scan to scan (the same prices always give bit-identical rates).
template <class T, class Rate, class KeyLess> auto byRateThenKey(Rate rate, KeyLess keyLess)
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
    if (auto it = store.metas().find(m); it != store.metas().end() && it->second.kickoff > 0) {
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
        const auto it = store.altQuotes().find(Store::altKey(m, mk, b, line));
        return it == store.altQuotes().end() ? nullptr : it->second.get();
    }
    const auto it = store.quotes().find(Store::quoteKey(m, mk, b));
    return it == store.quotes().end() ? nullptr : it->second.get();
}

// Merges one scan's ranked hits into the active hits of the mis or 1X2 radar. Each offered hit is
// pushed when its group asks (once per push key); a new key is archived and may choose the scan's
// sound; a known key keeps its first sighting time. finish() drops the keys not offered.
template <class R> class RankedMerge {
public:
    RankedMerge(RadarHub& hub, const QString& type, OMap<QString, R>& hits) : hub_(hub), type_(type), hits_(hits) {}

    void offer(R hit, const Json& group, int groupIndex, const QString& pushKey,
               const std::function<void(const R&)>& record)
    {
        const QString key = hit.key;
        bestKeys_.insert(key);
        bestPushKeys_.insert(pushKey);
        if (JsonField::isTrue(group, RadarKeys::kNotify)) {
            hub_.pushRadarText(type_, pushKey, [&] {
                return RadarMessage::capNotifyText(
                    RadarMessage::radarMessage(type_, hit, *hub_.store(), groupIndex).value_or(QString()));
            });
        } else {
            hub_.forgetPushed(type_, pushKey); // pushed again once the group's push is switched on
        }
        auto old = hits_.find(key);
        if (old == hits_.end()) {
            if (record)
                record(hit);
            if (!sound_ && JsonField::isTrue(group, RadarKeys::kSnd))
                sound_ = JsonField::textOr(group, RadarKeys::kSndId);
            hits_.insert({key, std::move(hit)});
        } else {
            hit.t = old.value().t;
            old.value() = std::move(hit);
        }
    }

    // Forgets the push keys and drops the hits not offered, plays the sound; true when a hit was
    // dropped or hits are active.
    bool finish()
    {
        hub_.keepPushed(type_, bestPushKeys_);
        bool dropped = false;
        for (auto it = hits_.begin(); it != hits_.end();) {
            if (bestKeys_.contains(it->first)) {
                ++it;
            } else {
                it = hits_.erase(it); // no end time, no archive line: it is simply gone
                dropped = true;
            }
        }
        if (sound_ && hub_.typedSettings(type_).sound)
            hub_.playSound(*sound_);
        return dropped || !hits_.empty();
    }

private:
    RadarHub& hub_;
    const QString type_;
    OMap<QString, R>& hits_;
    std::optional<QString> sound_;
    OSet<QString> bestKeys_, bestPushKeys_;
};

// Keeps the active water or line hits that still qualify, in order; each other one is handed to
// `ended` (when given) with end time `now` and reason `why`. True when a hit left.
template <class R, class Qualifies>
bool sweepHits(std::vector<R>& hits, Qualifies qualifies, qint64 now, const QString& why, std::vector<R>* ended)
{
    const size_t before = hits.size();
    auto out = hits.begin();
    for (auto it = hits.begin(); it != hits.end(); ++it) {
        if (qualifies(*it)) {
            if (out != it)
                *out = std::move(*it);
            ++out;
        } else if (ended) {
            // The history keeps its first sighting; only the caller sees how it ended.
            R gone = std::move(*it);
            gone.end = now;
            gone.why = why;
            ended->push_back(std::move(gone));
        }
    }
    hits.erase(out, hits.end());
    return hits.size() != before;
}

// The one sound of a radar step: after a reconnect a single step may bring thousands of hits.
inline void playStepSound(RadarHub& hub, const std::optional<QString>& sound)
{
    if (sound)
        hub.playSound(*sound);
}

} // namespace ScanSupport

// The scans' way into the hub they are part of: the active hits of the types they keep.
struct RadarScanAccess {
    static std::vector<WaterRec>& waterHits(RadarHub& hub) { return hub.water_.hits; }
    static std::vector<LineRec>& lineHits(RadarHub& hub) { return hub.line_.hits; }
    static OMap<QString, MisHit>& misHits(RadarHub& hub) { return hub.mis_.hits; }
    static OMap<QString, EuRec>& euHits(RadarHub& hub) { return hub.eu_.hits; }
};
