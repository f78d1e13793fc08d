#pragma once
#include "core/json.h"
#include "core/model.h"
#include "radar/radar_records.h"
#include "radar/type_filter.h"

#include <QHash>
#include <QString>
#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

class RadarHub;
class Store;

// A water rule as a step reads it.
struct WaterRule {
    bool notify = false;
    double th = 0;
    QString sndId;
    bool up = true, down = true, fav = true, dog = true, home = true, away = true, over = true, under = true;
    std::pair<double, double> ranges[2][4]; // by phase (pre, live) and side (fav, dog, over, under)
};

// The water settings as a step reads them, typed once per change of them (the JSON stays the file
// and relay form).
struct WaterSettings {
    Json json;
    ScanSupport::TypeFilter types;
    double minutes = 0;
    bool fast = false;
    double fastMax = 0;
    QString sndId;
    bool keep = false;
    bool same = true;                 // one rule for every book
    WaterRule all;                    // the rule of every book when same
    QHash<QString, WaterRule> byBook; // otherwise: the watched books' rules

    // The rule that applies to a bookmaker, or none (not watched).
    const WaterRule* ruleFor(const QString& book) const;
};

WaterSettings parseWaterSettings(const Json& waterSettings);

// The water radar: price moves of handicap and totals quotes while the line stayed. Also the time
// check and the look-back that the line radar shares.
namespace WaterRadar {

// Active water and line hits: past kMaxActive the oldest go until kKeepActive remain.
inline constexpr size_t kMaxActive = 800;
inline constexpr size_t kKeepActive = 600;
// The reason a water or line hit ends with.
QString endReason(); // "赔率/盘口已不达标"

// Archives a new hit (the engine's history and file).
using RecordFn = std::function<void(const WaterRec&)>;

// Runs the water check over the step's new events, oldest first (events of other kinds are
// skipped): each passing event becomes an active hit, is archived, pushed when its rule asks, and
// the step plays at most one sound whatever the number of hits. True when a hit was added.
bool onEvents(RadarHub& hub, const std::vector<const Ev*>& events, qint64 now, const RecordFn& record);
// Re-checks the active hits against the current quotes; a hit that fails ends with endReason().
// True when a hit left the active list. The ended hits, with end and why set, go to `ended` when given.
bool sweep(RadarHub& hub, qint64 now, std::vector<WaterRec>* ended = nullptr);

// ---- pieces shared with the line radar and the settings dialog ----

// In play at half time fails; then the setting's ranges, "preMin" (not in play) and "endMin" (in play).
bool timeOK(const Store& store, const Json& setting, const QString& matchId, qint64 now);
// The base point of a look-back over the first `count` points: the last one at or before
// now − minutes (rounded to whole ms), else the first; none for no points. Gives its index.
template <class Points> std::optional<size_t> baseAt(const Points& points, size_t count, double minutes, qint64 now)
{
    count = std::min(count, size_t(points.size()));
    if (count == 0)
        return std::nullopt;
    const qint64 cut = now - qint64(std::llround(minutes * 60000.0));
    size_t found = 0;
    for (size_t i = 0; i < count; ++i)
        if (points[i].t <= cut)
            found = i;
    return found;
}
template <class Points> std::optional<size_t> baseAt(const Points& points, double minutes, qint64 now)
{
    return baseAt(points, size_t(points.size()), minutes, now);
}

// The rule that applies to a bookmaker under the water settings, or none (not watched).
std::optional<Json> waterRuleFor(const Json& setting, const QString& book);
// [low, high] of one range key of a rule; [0, 0] unless the value is a list of two or more.
std::pair<double, double> rangeOf(const Json& rule, const char* key);
// The odds-range test on Hong Kong odds.
bool waterInRange(const Json& rule, bool favourite, bool inPlay, bool overUnder, int idx, double hk);

} // namespace WaterRadar
