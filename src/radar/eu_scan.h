#pragma once
#include "core/json.h"
#include "radar/eu_stake.h"
#include "radar/radar_records.h"
#include "radar/type_filter.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <array>
#include <functional>
#include <optional>
#include <vector>

class RadarHub;

// One 1X2 settings group as the scan reads it, typed once per change of the 1X2 settings (the
// JSON stays the file and relay form).
struct EuGroup {
    int index = 0;
    Json json; // the group over its defaults
    bool enabled = true;
    QStringList markets;
    ScanSupport::TypeFilter types;
    std::optional<int> count;               // "count" as a number of books; none: the best price of any book
    bool nothing = false;                   // a count the named books cannot fill: finds nothing
    QHash<QString, int> letterOf;           // named book -> 0 "A", 1 "B", 2 "C" (a book named twice: the later)
    std::array<double, 3> feeAt{}, rebAt{}; // per letter, as fractions
    double fee = 0, rebate = 0;             // any book, as fractions
    bool useCo = false, sameCo = false;
    QSet<QString> cos;
    double total = 1000;         // "stake", when above 0
    double low = 0, minRate = 0; // minRate as a fraction
    double preMin = 0, skipMin = 0;
    EuCalcSettings calc;
};

// The groups of the 1X2 settings that a scan works on, typed.
std::vector<EuGroup> parseEuGroups(const Json& euSettings);

// The 1X2 radar: home-win, draw and away-win prices of one match and market from one to three
// bookmakers whose split by the 1X2 calculator returns at least the group's minimum rate.
namespace EuScan {

// The active hits are capped at the best this many over all settings groups.
inline constexpr size_t kMaxHits = 150;

// Archives a new hit (the engine's history and file).
using RecordFn = std::function<void(const EuRec&)>;

// One scan at `now`; the caller has already passed the scan throttle. Finds the best combination
// of every match, market and line for each enabled group, keeps the best 150 by rate in
// RadarHub.eu.hits (equal rates by key), archives and sounds new ones, pushes those of groups that
// ask, and drops hits that no longer qualify. True when a hit was dropped or hits are active.
bool scanEu(RadarHub& hub, qint64 now, const RecordFn& record);

} // namespace EuScan
