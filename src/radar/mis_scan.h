#pragma once
#include "core/json.h"
#include "radar/mis_stake.h"
#include "radar/radar_records.h"

#include <QSet>
#include <QString>
#include <functional>
#include <vector>

class RadarHub;

// One settings group as the scan reads it, typed once per change of the mis settings (the JSON
// stays the file and relay form).
struct MisGroup {
    int index = 0;
    Json json; // the group over its defaults
    bool enabled = true;
    unsigned markets = 0; // bit per market index (ah, ou, ah_ht, ou_ht)
    unsigned preTypes = 0, liveTypes = 0;
    bool booksMode = false; // a book A or B is chosen
    bool nothing = false;   // books mode without two different books: finds nothing
    QString a, b;
    QString disp;
    int legs = 0; // 0 both, 1 book A home/over only, 2 book A away/under only
    bool sameCo = false;
    bool useCo = false;
    QSet<QString> cos;
    double maxGap = 0, minGap = 0, low = 0, maxLoss = 0, minRate = 0, preMin = 0, skipMin = 0;
    bool onlyGap = false, fUp = false, fDown = false, fAny = false;
    MisCalcSettings calc, calcRev;
};

// The groups of the mis settings that a scan works on, typed.
std::vector<MisGroup> parseMisGroups(const Json& misSettings);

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
