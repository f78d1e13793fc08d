/*
 * Turns price changes of a quote into active hits and ends those hits once their condition no
 * longer holds. onEvents sends each event of its kind through check, a chain of early exits that
 * appends a record to the hit list kept by the hub. sweep later walks the same list, measuring the
 * current price from the base and threshold stored in each record. Both read settings that
 * parseWaterSettings has typed beforehand, while timeOK and the range filter still read the JSON
 * kept inside them.
 */
#include "radar/water_radar.h"

#include "core/markets.h"
#include "core/store.h"
#include "radar/dash_stake.h"
#include "radar/radar_filters.h"
#include "radar/radar_hub.h"
#include "radar/radar_message.h"
#include "radar/radar_settings.h"
#include "radar/scan_support.h"

#include <QHash>
#include <cmath>

using namespace RadarSettings;

namespace WaterRadar {
namespace {

const QString kType = QStringLiteral("water");

// Range keys by phase (pre, live) and side (Fav, Dog, Over, Under).
const char* const kRangeKeys[2][4] = {
    {RadarKeys::kPreFav, RadarKeys::kPreDog, RadarKeys::kPreOver, RadarKeys::kPreUnder},
    {RadarKeys::kLiveFav, RadarKeys::kLiveDog, RadarKeys::kLiveOver, RadarKeys::kLiveUnder}};

// The result is a column of kRangeKeys and of WaterRule::ranges, so the three must keep one order.
// Totals ignore favourite: index 1 gives 3. A handicap ignores idx: the favourite gives 0.
int rangeSlot(bool favourite, bool overUnder, int idx)
{
    if (overUnder)
        return idx != 0 ? 3 : 2;
    return favourite ? 0 : 1;
}

// A bound of 0 or less leaves its side open, so {0.85, 0} accepts 0.85 and above. Both limits are
// inclusive, with kEps absorbing rounding.
bool inBounds(std::pair<double, double> r, double hk)
{
    auto [low, high] = r;
    if (low == 0 && high == 0)
        return true;
    // Limits entered in reverse are swapped, so {0.95, 0.80} accepts 0.90. Both must be set first:
    // swapping a lone minimum {0.85, 0} would make it a maximum.
    if (low > 0 && high > 0 && low > high)
        std::swap(low, high);
    if (low > 0 && hk < low - kEps)
        return false;
    if (high > 0 && hk > high + kEps)
        return false;
    return true;
}

// Notification must be switched on, while directions and sides count as on unless switched off, so
// a rule that leaves them out accepts moves of either direction and side.
WaterRule readRule(const Json& r)
{
    WaterRule t;
    t.notify = JsonField::isTrue(r, RadarKeys::kNotify);
    t.th = JsonField::numberOr(r, RadarKeys::kTh, 0.0);
    t.sndId = JsonField::textOr(r, RadarKeys::kSndId);
    t.up = JsonField::notFalse(r, RadarKeys::kUp);
    t.down = JsonField::notFalse(r, RadarKeys::kDown);
    t.fav = JsonField::notFalse(r, RadarKeys::kFav);
    t.dog = JsonField::notFalse(r, RadarKeys::kDog);
    t.home = JsonField::notFalse(r, RadarKeys::kHome);
    t.away = JsonField::notFalse(r, RadarKeys::kAway);
    t.over = JsonField::notFalse(r, RadarKeys::kOver);
    t.under = JsonField::notFalse(r, RadarKeys::kUnder);
    for (int p = 0; p < 2; ++p)
        for (int k = 0; k < 4; ++k)
            t.ranges[p][k] = rangeOf(r, kRangeKeys[p][k]);
    return t;
}

// What one step reads besides the typed water settings.
struct Step {
    // The references point into the hub, which needs a store and must outlive the step. The two
    // flags are read once, so the events of one step see the same values.
    RadarHub& hub;
    const Store& store;
    const WaterSettings& s;
    qint64 now;
    bool leagueOnly;
    bool snd;

    Step(RadarHub& h, qint64 n)
        : hub(h), store(*h.store()), s(h.waterSettings()), now(n), leagueOnly(h.typedSettings(kType).leagueOnly),
          snd(h.typedSettings(kType).sound)
    {}
};

// One event; the sound of a new hit goes into `sound` unless one is already chosen this step.
bool check(Step& st, const Ev& ev, const RecordFn& record, std::optional<QString>& sound)
{
    const Store& store = st.store;
    if (st.leagueOnly && !st.hub.leagueAllowed(kType, ev.m))
        return false;
    const bool live = store.live().contains(ev.m);
    if (!st.s.types.allows(ev.mk, live))
        return false;
    if (!timeOK(store, st.s.json, ev.m, st.now))
        return false;
    if (store.isSusp(ev.m, ev.b))
        return false;
    // A null rule means this bookmaker is not watched.
    const WaterRule* rule = st.s.ruleFor(ev.b);
    if (!rule)
        return false;

    // Without a look-back the move is measured from the event's own previous price. With one, it
    // starts at the history point baseAt picks: for 5 minutes, with 1.90 six minutes ago and an
    // event from 1.94 to 1.97, the delta is 0.07 instead of 0.03.
    double base = ev.from;
    qint64 baseT = ev.t;
    if (st.s.minutes > 0 && ev.q && ev.q->hist) {
        const HistList& pts = *ev.q->hist;
        if (const auto i = baseAt(pts, st.s.minutes, st.now)) {
            const HistPoint& pt = pts[*i];
            base = ev.idx >= 0 && ev.idx < pt.p.size() ? pt.p[ev.idx] : ev.from;
            baseT = pt.t;
        }
    }
    const double delta = ev.to - base;
    // The tolerance lets a move equal to the threshold pass: 1.90 to 1.95 may come out just under
    // 0.05 in binary.
    if (std::fabs(delta) < rule->th - kEps)
        return false;
    if (delta > 0 ? !rule->up : !rule->down)
        return false;
    // In fast mode fastMax is an upper limit, so a larger move is dropped even though it met the
    // threshold.
    if (st.s.fast && std::fabs(delta) > st.s.fastMax)
        return false;

    const bool overUnder = Markets::isTotals(ev.mk);
    bool favourite = false;
    if (overUnder) {
        if (ev.idx != 0 ? !rule->under : !rule->over)
            return false;
    } else {
        if (ev.idx != 0 ? !rule->away : !rule->home)
            return false;
        bool isFav, isDog;
        // The line is seen from index 0, the home side. At -0.5 index 0 is the favourite and index
        // 1 the underdog; at +0.5 it is the other way round.
        if (ev.l != 0) {
            isFav = (ev.idx == 0 && ev.l < 0) || (ev.idx != 0 && ev.l > 0);
            isDog = !isFav;
        } else {
            isFav = isDog = true; // a level line is both
        }
        if (!((isFav && rule->fav) || (isDog && rule->dog)))
            return false;
        // On a level line isFav is true, so the odds are tested against the Fav range.
        favourite = isFav;
    }
    // The ranges hold Hong Kong odds, which leave out the returned stake, so a decimal price of
    // 1.95 is tested as 0.95.
    if (!inBounds(rule->ranges[live ? 1 : 0][rangeSlot(favourite, overUnder, ev.idx)], ev.to - 1))
        return false;

    WaterRec rec;
    rec.t = ev.t;
    rec.baseT = baseT;
    rec.m = ev.m;
    rec.mk = ev.mk;
    rec.book = ev.b;
    rec.line = ev.l;
    rec.idx = ev.idx;
    rec.price = ev.to;
    rec.base = base;
    rec.delta = delta;
    // sweep judges the hit by this copy, so a later change of the rule's threshold does not affect
    // hits already active.
    rec.th = rule->th;
    rec.row = ev.q;
    RadarScanAccess::waterHits(st.hub).push_back(rec);
    if (record)
        record(rec);
    if (rule->notify) {
        // The text callback holds references to rec and store, so it has to run before check
        // returns.
        const QString key = QString::number(ev.id) + u'|' + ev.b + u'|' + QString::number(ev.idx);
        st.hub.pushRadarText(kType, key, [&] {
            return RadarMessage::capNotifyText(
                RadarMessage::radarMessage(kType, rec, store, std::nullopt).value_or(QString()));
        });
    }
    auto& hits = RadarScanAccess::waterHits(st.hub);
    // New hits are appended, so the front holds the oldest and the one just added survives. At 801
    // entries 201 go; cutting down to 600 means the next trim comes only after another 201 hits.
    if (hits.size() > kMaxActive)
        hits.erase(hits.begin(), hits.begin() + std::ptrdiff_t(hits.size() - kKeepActive));
    // The first hit to get here fixes the sound of the step: its rule's own sound, else the one of
    // the settings, else "ding".
    if (st.snd && !sound)
        sound = !rule->sndId.isEmpty() ? rule->sndId : !st.s.sndId.isEmpty() ? st.s.sndId : QStringLiteral("ding");
    return true;
}

int sign(double x) { return x > 0 ? 1 : x < 0 ? -1 : 0; }

} // namespace

QString endReason() { return QStringLiteral("赔率/盘口已不达标"); }

bool timeOK(const Store& store, const Json& setting, const QString& matchId, qint64 now)
{
    const auto lv = store.live().find(matchId);
    const bool live = lv != store.live().end();
    // Phase 2 is the half-time break.
    if (live && lv->second.phase() == 2)
        return false;
    if (!RadarFilters::radarRangeAllowed(store, setting, matchId))
        return false;
    const double preMin = JsonField::numberOr(setting, RadarKeys::kPreMin, 0.0),
                 endMin = JsonField::numberOr(setting, RadarKeys::kEndMin, 0.0);
    // Kickoff is in seconds and now in milliseconds. With preMin 30 a match 45 minutes away fails
    // and one 20 minutes away passes; an unknown kickoff fails.
    if (preMin > 0 && !live) {
        const auto meta = store.metas().find(matchId);
        if (meta == store.metas().end() || meta->second.kickoff <= 0)
            return false;
        if (double(meta->second.kickoff * 1000 - now) / 60000.0 > preMin)
            return false;
    }
    // With endMin 15 a match in play passes from minute 75, and in phase 3 only. The iterator may
    // be read here because live has been tested first.
    if (endMin > 0 && live)
        return lv->second.phase() == 3 && lv->second.minNow() >= 90 - endMin - kEps;
    return true;
}

std::optional<Json> waterRuleFor(const Json& setting, const QString& book)
{
    // A shared rule gives a result for any book, falling back to the defaults. Separate rules are
    // searched in order, and the first one naming the book wins.
    if (JsonField::notFalse(setting, RadarKeys::kSame)) {
        const Json* all = JsonField::member(setting, RadarKeys::kAllRule);
        if (all && all->is_object())
            return *all;
        return waterRuleDefaults();
    }
    const Json* rules = JsonField::member(setting, RadarKeys::kRules);
    if (!rules || !rules->is_array())
        return std::nullopt;
    for (const Json& r : *rules)
        if (r.is_object() && JsonField::textOr(r, RadarKeys::kBook) == book)
            return r;
    return std::nullopt;
}

std::pair<double, double> rangeOf(const Json& rule, const char* key)
{
    const Json* v = JsonField::member(rule, key);
    if (!v || !v->is_array() || v->size() < 2)
        return {0, 0};
    // An entry that is not a number becomes 0, an open bound, so ["x", 0.95] keeps just its upper
    // limit.
    auto num = [](const Json& x) { return x.is_number() ? x.get<double>() : 0.0; };
    return {num((*v)[0]), num((*v)[1])};
}

bool waterInRange(const Json& rule, bool favourite, bool inPlay, bool overUnder, int idx, double hk)
{
    return inBounds(rangeOf(rule, kRangeKeys[inPlay ? 1 : 0][rangeSlot(favourite, overUnder, idx)]), hk);
}

bool onEvents(RadarHub& hub, const std::vector<const Ev*>& events, qint64 now, const RecordFn& record)
{
    Step st(hub, now);
    std::optional<QString> sound;
    bool added = false;
    for (const Ev* ev : events)
        if (ev && ev->kind == kType && check(st, *ev, record, sound))
            added = true;
    // Played after the loop, so several hits in one step make one sound.
    ScanSupport::playStepSound(hub, sound);
    return added;
}

bool sweep(RadarHub& hub, qint64 now, std::vector<WaterRec>* ended)
{
    auto& hits = RadarScanAccess::waterHits(hub);
    if (hits.empty())
        return false;
    const Store& store = *hub.store();
    const WaterSettings& s = hub.waterSettings();
    // Hits often share a match, so the range filter's answer is remembered per match for this
    // sweep.
    QHash<QString, bool> rangeOk;
    auto inRange = [&](const QString& m) {
        auto it = rangeOk.find(m);
        if (it == rangeOk.end())
            it = rangeOk.insert(m, RadarFilters::radarRangeAllowed(store, s.json, m));
        return it.value();
    };
    auto qualifies = [&](const WaterRec& h) {
        if (!inRange(h.m) || !s.types.allows(h.mk, store.live().contains(h.m)))
            return false;
        // With keep on, a hit stays whatever its price does, as long as the match and market
        // filters still accept it.
        if (s.keep)
            return true;
        const Q* q = ScanSupport::currentQuote(store, h.m, h.mk, h.book, h.line);
        if (!q || h.idx < 0 || h.idx >= q->p.size() || std::fabs(q->l - h.line) > kEps)
            return false;
        // The price must still be off the base in the hit's direction. With base 1.90, threshold
        // 0.05 and a rise to 1.97, a price of 1.96 stays, 1.93 ends, and 1.84 ends because the
        // move has turned.
        const double d = q->p[h.idx] - h.base;
        return sign(d) == sign(h.delta) && std::fabs(d) >= h.th - kEps;
    };
    return ScanSupport::sweepHits(hits, qualifies, now, endReason(), ended);
}

} // namespace WaterRadar

WaterSettings parseWaterSettings(const Json& s)
{
    using namespace WaterRadar;
    WaterSettings t;
    t.json = s;
    t.types = ScanSupport::TypeFilter(kType, s);
    t.minutes = JsonField::numberOr(s, RadarKeys::kMinutes, 0.0);
    t.fast = JsonField::isTrue(s, RadarKeys::kFast);
    t.fastMax = JsonField::numberOr(s, RadarKeys::kFastMax, 0.0);
    t.sndId = JsonField::textOr(s, RadarKeys::kSndId);
    t.keep = JsonField::isTrue(s, RadarKeys::kKeep);
    t.same = JsonField::notFalse(s, RadarKeys::kSame);
    if (t.same) {
        // waterRuleFor reads the same switch and gives a rule whenever it is on, so the optional
        // can be dereferenced; the book name is not looked at in that case.
        t.all = readRule(*waterRuleFor(s, QString()));
    } else if (const Json* rules = JsonField::member(s, RadarKeys::kRules); rules && rules->is_array()) {
        // A book listed twice follows its first rule.
        for (const Json& r : *rules)
            if (r.is_object())
                if (const QString book = JsonField::textOr(r, RadarKeys::kBook); !t.byBook.contains(book))
                    t.byBook.insert(book, readRule(r));
    }
    return t;
}

// The pointer leads into these settings, so it must not be kept after they are replaced or byBook
// changes.
const WaterRule* WaterSettings::ruleFor(const QString& book) const
{
    if (same)
        return &all;
    auto it = byBook.constFind(book);
    return it == byBook.constEnd() ? nullptr : &it.value();
}
