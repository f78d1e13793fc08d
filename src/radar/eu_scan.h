#pragma once
#include "radar/radar_records.h"

#include <QString>
#include <functional>

class RadarHub;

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
