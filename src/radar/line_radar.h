#pragma once
#include "core/json.h"
#include "core/model.h"
#include "radar/radar_records.h"
#include "radar/type_filter.h"

#include <QString>
#include <functional>
#include <vector>

class RadarHub;

// One line settings group as a step reads it, typed once per change of the line settings (the
// JSON stays the file and relay form).
struct LineGroup {
    int index = 0;
    Json json; // the group over its defaults
    bool enabled = true;
    QString book; // empty: any book
    ScanSupport::TypeFilter types;
    bool limit = false;
    double minutes = 0;
    bool dirUp = false, dirDown = false;
    double thr = 0;
    QString disp;
    bool notify = false;
    bool snd = false;
    QString sndId;
};

// The groups of the line settings that a step works on, typed.
std::vector<LineGroup> parseLineGroups(const Json& lineSettings);

// The line radar: line moves of handicap and totals quotes, tested against each settings group.
namespace LineRadar {

// Archives a new hit (the engine's history and file).
using RecordFn = std::function<void(const LineRec&)>;

// Runs the line check over the step's new events, oldest first (events of other kinds are
// skipped): every enabled group that passes an event makes its own hit, archived and pushed when
// the group asks; the step plays at most one sound whatever the number of hits. True when a hit
// was added.
bool onEvents(RadarHub& hub, const std::vector<const Ev*>& events, qint64 now, const RecordFn& record);
// Re-checks the active hits against the current lines; a hit whose line moved back (or that no
// enabled group still accepts) ends with "赔率/盘口已不达标". True when a hit left the active list.
// The ended hits, with end and why set, go to `ended` when given.
bool sweep(RadarHub& hub, qint64 now, std::vector<LineRec>* ended = nullptr);

} // namespace LineRadar
