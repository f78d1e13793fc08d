#pragma once
#include "radar/radar_records.h"

#include <QString>
#include <functional>

class RadarHub;

// The mis radar: two quotes of one handicap or totals market whose lines leave a gap in the
// bettor's favour (or are equal, when allowed), staked by the mis calculator.
namespace MisScan {

// The active hits are capped at the best this many over all settings groups.
inline constexpr size_t kMaxHits = 150;

// Archives a new hit (the engine's history and file).
using RecordFn = std::function<void(const MisHit&)>;

// One scan at `now`; the caller has already passed the scan throttle. Finds the hits of every
// enabled group, keeps the best 150 by rate in RadarHub.mis.hits (equal rates by key), archives and
// sounds new ones, pushes those of groups that ask, and drops hits that no longer qualify.
// True when a hit was dropped or hits are active.
bool scanTool(RadarHub& hub, qint64 now, const RecordFn& record);

} // namespace MisScan
