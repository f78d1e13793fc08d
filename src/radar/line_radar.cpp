/*
 * Turns line-move events into hits and later drops the hits that no longer hold. onEvents hands an
 * event to checkGroup once per enabled group with a matching book; checkGroup measures the move
 * from a base line and appends a record to the hub's shared hit list. sweep works on that same
 * list, comparing the current line with the base stored in the hit. Both read the typed groups
 * that parseLineGroups builds from the settings.
 */
#include "radar/line_radar.h"

#include "core/store.h"
#include "radar/dash_stake.h"
#include "radar/radar_filters.h"
#include "radar/radar_hub.h"
#include "radar/radar_message.h"
#include "radar/radar_settings.h"
#include "radar/scan_support.h"
#include "radar/water_radar.h"

#include <QHash>
#include <cmath>

using namespace RadarSettings;

namespace LineRadar {
namespace {

// Also compared with Ev::kind: a spelling that differs from the event kind would make onEvents
// skip every event.
const QString kType = QStringLiteral("line");

LineGroup readGroup(Json j, int index)
{
    LineGroup g;
    g.index = index;
    g.enabled = JsonField::notFalse(j, RadarKeys::kEnabled);
    g.book = JsonField::textOr(j, RadarKeys::kBook);
    g.types = ScanSupport::TypeFilter(kType, j);
    g.limit = JsonField::isTrue(j, RadarKeys::kLimit);
    g.minutes = JsonField::numberOr(j, RadarKeys::kMinutes, 0.0);
    g.dirUp = JsonField::isTrue(j, RadarKeys::kDirUp);
    g.dirDown = JsonField::isTrue(j, RadarKeys::kDirDown);
    g.thr = JsonField::numberOr(j, RadarKeys::kThr, 0.0);
    g.disp = JsonField::textOr(j, RadarKeys::kDisp);
    g.notify = JsonField::isTrue(j, RadarKeys::kNotify);
    g.snd = JsonField::isTrue(j, RadarKeys::kSnd);
    g.sndId = JsonField::textOr(j, RadarKeys::kSndId);
    // Moved last, because the reads above still need j.
    g.json = std::move(j);
    return g;
}

// What checkGroup needs for one onEvents call, looked up once. The references point into the hub,
// whose store must exist.
struct Step {
    RadarHub& hub;
    const Store& store;
    qint64 now;
    const std::vector<LineGroup>& groups;
    bool leagueOnly;
    bool snd;

    Step(RadarHub& h, qint64 n)
        : hub(h), store(*h.store()), now(n), groups(h.lineGroups()), leagueOnly(h.typedSettings(kType).leagueOnly),
          snd(h.typedSettings(kType).sound)
    {}
};

bool checkGroup(Step& st, const Ev& ev, const LineGroup& g, const RecordFn& record, std::optional<QString>& sound)
{
    const Store& store = st.store;
    const auto lv = store.live().find(ev.m);
    const bool live = lv != store.live().end();
    if (!g.types.allows(ev.mk, live))
        return false;
    if (!WaterRadar::timeOK(store, g.json, ev.m, st.now))
        return false;
    if (store.isSusp(ev.m, ev.b))
        return false;

    // The quote's points as they stood at this move: a later move of the same step appends to the
    // shared list and must not become this move's comparison point.
    const HistList* pts = nullptr;
    // The switches list is preferred as the source of comparison points; hist serves only when
    // switches is missing or empty.
    if (ev.q) {
        if (ev.q->switches && !ev.q->switches->empty())
            pts = ev.q->switches.get();
        else if (ev.q->hist)
            pts = ev.q->hist.get();
    }
    size_t n = pts ? pts->size() : 0;
    while (n > 0 && (*pts)[n - 1].t > ev.t)
        --n;

    // Without a usable time window the move is measured from the event's own previous line.
    double base = ev.from;
    std::optional<qint64> baseT;
    bool looked = false;
    if (g.limit && g.minutes > 0 && n > 0) {
        if (const auto i = WaterRadar::baseAt(*pts, n, g.minutes, st.now)) {
            base = (*pts)[*i].l;
            baseT = (*pts)[*i].t;
            looked = true;
        }
    }
    // The last point kept is at or before the event, so the one before it dates the old line; with
    // fewer than two points the time stays unset.
    if (!looked && n >= 2)
        baseT = (*pts)[n - 2].t;

    const double change = Store::lineSize(ev.mk, ev.to) - Store::lineSize(ev.mk, base);
    if (change == 0 || std::fabs(change) < 0.125)
        return false;
    const bool up = change > 0;
    if (up ? !g.dirUp : !g.dirDown)
        return false;
    // Counted in quarter lines: a change of 0.5 is 2 steps, which meets a threshold of 2. A
    // threshold of 0 or less switches this test off.
    const double steps = std::fabs(change) / 0.25;
    if (g.thr > 0 && steps < g.thr - kEps)
        return false;

    LineRec rec;
    rec.t = ev.t;
    rec.baseT = baseT;
    rec.m = ev.m;
    rec.mk = ev.mk;
    rec.book = ev.b;
    rec.line = ev.to;
    rec.base = base;
    rec.thr = g.thr;
    rec.up = up;
    rec.halfTime = live && lv->second.phase() == 2;
    rec.steps = steps;
    rec.prices.assign(ev.p.begin(), ev.p.end());
    rec.disp = g.disp;
    rec.row = ev.q;
    RadarScanAccess::lineHits(st.hub).push_back(rec);
    if (record)
        record(rec);
    // The key joins group index and event id, so two groups that report the same event push under
    // different keys.
    if (g.notify) {
        const QString key = QString::number(g.index) + u'|' + QString::number(ev.id);
        st.hub.pushRadarText(kType, key, [&] {
            return RadarMessage::capNotifyText(
                RadarMessage::radarMessage(kType, rec, store, g.index).value_or(QString()));
        });
    }
    // New hits are appended, so trimming from the front drops the oldest and leaves kKeepActive of
    // them.
    auto& hits = RadarScanAccess::lineHits(st.hub);
    if (hits.size() > WaterRadar::kMaxActive)
        hits.erase(hits.begin(), hits.begin() + std::ptrdiff_t(hits.size() - WaterRadar::kKeepActive));
    // The first hit of a group with sound on decides the step's sound; later ones find the
    // optional filled.
    if (g.snd && st.snd && !sound)
        sound = g.sndId;
    return true;
}

} // namespace

bool onEvents(RadarHub& hub, const std::vector<const Ev*>& events, qint64 now, const RecordFn& record)
{
    Step st(hub, now);
    std::optional<QString> sound;
    bool added = false;
    for (const Ev* ev : events) {
        if (!ev || ev->kind != kType)
            continue;
        if (st.leagueOnly && !hub.leagueAllowed(kType, ev->m))
            continue;
        for (const LineGroup& g : st.groups) {
            if (!g.enabled || !(g.book.isEmpty() || g.book == ev->b))
                continue;
            if (checkGroup(st, *ev, g, record, sound))
                added = true;
        }
    }
    ScanSupport::playStepSound(hub, sound);
    return added;
}

bool sweep(RadarHub& hub, qint64 now, std::vector<LineRec>* ended)
{
    auto& hits = RadarScanAccess::lineHits(hub);
    if (hits.empty())
        return false;
    const Store& store = *hub.store();
    const std::vector<LineGroup>& groups = hub.lineGroups();
    // Per group and match: does the group still take the match's range?
    QHash<QString, std::vector<signed char>> ranges;
    // The hit does not say which group made it, so one accepting group is enough. Range answers
    // are cached per match (-1 not asked, 0 no, 1 yes); the type test depends on the market too
    // and runs each time.
    auto accepted = [&](const LineRec& h) {
        const bool live = store.live().contains(h.m);
        auto it = ranges.find(h.m);
        if (it == ranges.end())
            it = ranges.insert(h.m, std::vector<signed char>(groups.size(), -1));
        std::vector<signed char>& ok = it.value();
        for (size_t i = 0; i < groups.size(); ++i) {
            const LineGroup& g = groups[i];
            if (!g.enabled || !g.types.allows(h.mk, live))
                continue;
            if (ok[i] < 0)
                ok[i] = RadarFilters::radarRangeAllowed(store, g.json, h.m) ? 1 : 0;
            if (ok[i])
                return true;
        }
        return false;
    };
    // Measures from the base stored in the hit, in the hit's own direction. An up hit from 0.5
    // with the line now at 0.75 stands at 1 step: it stays with threshold 1 and ends with
    // threshold 2. Thresholds below 1 count as 1 here.
    auto qualifies = [&](const LineRec& h) {
        const Q* q = ScanSupport::currentQuote(store, h.m, h.mk, h.book, h.line);
        if (!q)
            return false;
        const double d = Store::lineSize(h.mk, q->l) - Store::lineSize(h.mk, h.base);
        if (h.up ? !(d > 0) : !(d < 0))
            return false;
        if (std::fabs(d) / 0.25 < std::max(h.thr, 1.0) - kEps)
            return false;
        return accepted(h);
    };
    return ScanSupport::sweepHits(hits, qualifies, now, WaterRadar::endReason(), ended);
}

} // namespace LineRadar

// Groups are numbered by position, disabled ones included, so switching one off does not renumber
// the rest.
std::vector<LineGroup> parseLineGroups(const Json& lineSettings)
{
    std::vector<LineGroup> out;
    int i = 0;
    for (Json& j : radarGroups(LineRadar::kType, lineSettings))
        out.push_back(LineRadar::readGroup(std::move(j), i++));
    return out;
}
