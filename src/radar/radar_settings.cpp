/*
 * Builds complete settings maps from fixed defaults and lays stored JSON over them. A type's map
 * grows in layers: its own base keys, then "types" and "ranges" for scanning types, then the
 * notify, league and group keys that defaults adds. Groups branch off after the second layer, and
 * dash and water rules have default maps of their own. Stored values enter through overlayKnown,
 * where the default map serves as the schema: its keys decide what is kept and its JSON kinds
 * decide what is accepted.
 */
#include "radar/radar_settings.h"

#include "radar/radar_keys.h"

#include <cmath>

namespace RadarSettings {
namespace {

using namespace RadarKeys;

// The array kind matters: a default-built Json would be null, and fits lets a null default take
// any value.
Json emptyList() { return Json::array(); }

const char* const kTimingKeys[] = {kPreFrom, kPreTo, kLiveFrom, kLiveTo, kPreMin, kSkipMin, kEndMin};

Json dashBase()
{
    Json j = Json::object();
    j[kScope] = "full";
    j[kOn] = false;
    j[kSnd] = true;
    j[kRules] = emptyList();
    j[kMixedNoHead] = false;
    return j;
}

Json misBase()
{
    Json j = Json::object();
    j[kScope] = "full";
    j[kOn] = false;
    j[kSnd] = false;
    j[kSndId] = "chime";
    j[kPreMode] = "pre";
    j[kPreMin] = 0.0;
    j[kSkipMin] = 0.0;
    j[kMinRate] = -2.0;
    j[kLow] = 0.7;
    j[kDisp] = "hk";
    // A stored group that lacks this key reads as true, while radarGroup starts a new group with
    // false. kCalculatorPercent below is likewise false here and true in a new group.
    j[kSameCo] = true;
    j[kOnlyGap] = true;
    j[kMinGap] = 0.25;
    j[kMaxGap] = 1.0;
    j[kMaxLoss] = 5.0;
    j[kStake] = 1000.0;
    j[kRatioA] = 1.0;
    j[kRatioB] = 1.0;
    j[kRebA] = 0.0;
    j[kRebB] = 0.0;
    j[kFUp] = false;
    j[kFDown] = false;
    j[kFAny] = false;
    j[kCos] = emptyList();
    j[kUseCo] = false;
    j[kA] = "";
    j[kB] = "";
    j[kFixedMode] = "A";
    j[kRoundBase] = 0.0;
    j[kRoundMode] = "round";
    j[kLegs] = "both";
    j[kCalculatorPercent] = false;
    return j;
}

Json euBase()
{
    Json j = Json::object();
    j[kScope] = "full";
    j[kOn] = false;
    j[kSnd] = false;
    j[kSndId] = "coin";
    j[kPreMode] = "pre";
    j[kPreMin] = 0.0;
    j[kSkipMin] = 0.0;
    j[kMinRate] = -2.0;
    j[kLow] = 1.5;
    j[kStake] = 1000.0;
    j[kSameCo] = false;
    j[kCos] = emptyList();
    j[kUseCo] = false;
    j[kFee] = 0.0;
    j[kRebate] = 0.0;
    j[kFixSide] = "none";
    j[kFixAmt] = 0.0;
    j[kPrio] = "bank";
    j[kRoundBase] = 0.0;
    j[kRoundMode] = "round";
    j[kBalance] = false;
    // This value applies to settings and groups stored without the key; radarGroup gives a new
    // group "2" instead.
    j[kCount] = "legacy";
    j[kA] = "";
    j[kB] = "";
    j[kC] = "";
    j[kFeeA] = 0.0;
    j[kFeeB] = 0.0;
    j[kFeeC] = 0.0;
    j[kRebA] = 0.0;
    j[kRebB] = 0.0;
    j[kRebC] = 0.0;
    return j;
}

Json waterBase()
{
    Json j = Json::object();
    j[kScope] = "full";
    j[kOn] = false;
    j[kPreMode] = "pre";
    j[kMinutes] = 0.0;
    j[kKeep] = false;
    j[kFast] = false;
    j[kFastMax] = 0.3;
    j[kDec] = 3.0;
    j[kPreMin] = 0.0;
    j[kEndMin] = 0.0;
    j[kSnd] = false;
    j[kSndId] = "ding";
    j[kDisp] = "mix";
    j[kSame] = true;
    // A nested map is overlaid as one value, so a stored object replaces it whole, even if it
    // lacks some keys. waterRule can fill such an object up again.
    j[kAllRule] = waterRuleDefaults();
    j[kRules] = emptyList();
    return j;
}

Json lineBase()
{
    Json j = Json::object();
    j[kScope] = "full";
    j[kOn] = false;
    j[kPreMode] = "pre";
    j[kSnd] = false;
    j[kSndId] = "pop";
    j[kDirUp] = true;
    j[kDirDown] = true;
    j[kLimit] = false;
    j[kMinutes] = 0.0;
    j[kThr] = 0.0;
    j[kPreMin] = 0.0;
    j[kEndMin] = 0.0;
    j[kDisp] = "mix";
    j[kBook] = "";
    return j;
}

Json histBase()
{
    Json j = Json::object();
    j[kScope] = "full";
    j[kQ] = "";
    return j;
}

// "hist" is left out, so it gets neither the "types" and "ranges" layer nor the notify and league
// keys.
bool isScanning(const QString& type)
{
    return type == u"dash" || type == u"mis" || type == u"eu" || type == u"water" || type == u"line";
}

// Layer 1: the type's own keys.
Json baseDefaults(const QString& type)
{
    if (type == u"dash")
        return dashBase();
    if (type == u"mis")
        return misBase();
    if (type == u"eu")
        return euBase();
    if (type == u"water")
        return waterBase();
    if (type == u"line")
        return lineBase();
    return histBase();
}

// Layer 2: "types" and "ranges" for every scanning type.
Json layeredDefaults(const QString& type)
{
    Json j = baseDefaults(type);
    if (isScanning(type)) {
        // Null as the default means that nothing is chosen, and it also lets a stored value of
        // whatever kind through fits.
        j[kTypes] = nullptr;
        j[kRanges] = nullptr;
    }
    return j;
}

enum class Kind { Null, Bool, Number, String, Array, Object };

Kind kindOf(const Json& v)
{
    if (v.is_boolean())
        return Kind::Bool;
    // Integers and reals count as one kind, so a stored 5 fits a default of 5.0.
    if (v.is_number())
        return Kind::Number;
    if (v.is_string())
        return Kind::String;
    if (v.is_array())
        return Kind::Array;
    if (v.is_object())
        return Kind::Object;
    return Kind::Null;
}

// The default's kind decides: false refuses a stored 1, and 0.7 refuses the string "0.7". Only the
// kind is compared, not the range or the contents of a list or object.
bool fits(const Json& def, const Json& value)
{
    const Kind d = kindOf(def);
    if (d == Kind::Null)
        return true;
    const Kind v = kindOf(value);
    if (v == d)
        return true;
    // Explicit lists ("types", "rules", ...) may be stored as null: "not chosen".
    return d == Kind::Array && v == Kind::Null;
}

// Walks objects and lists recursively and stops at the first hit. A rule inside a list with
// kPreFrom at 15 makes the whole map timed; 0, a negative number or the string "15" does not.
bool timedIn(const Json& v)
{
    if (v.is_object()) {
        for (auto it = v.begin(); it != v.end(); ++it) {
            for (const char* k : kTimingKeys) {
                if (it.key() == k && it.value().is_number() && it.value().get<double>() > 0)
                    return true;
            }
            if ((it.value().is_object() || it.value().is_array()) && timedIn(it.value()))
                return true;
        }
    } else if (v.is_array()) {
        for (const Json& e : v)
            if (timedIn(e))
                return true;
    }
    return false;
}

} // namespace

bool isRadarType(const QString& type) { return radarTypes().contains(type); }

Json defaults(const QString& type)
{
    Json j = layeredDefaults(type);
    if (isScanning(type)) {
        j[kNotify] = false;
        j[kLeagueOnly] = false;
        j[kLeagues] = emptyList();
        // The key has to exist here, or overlayKnown would drop the stored groups of these types.
        // Dash and water keep a list under kRules instead.
        if (type == u"line" || type == u"mis" || type == u"eu")
            j[kGroups] = emptyList();
    }
    return j;
}

void overlayKnown(Json& defs, const Json& stored)
{
    if (!stored.is_object() || !defs.is_object())
        return;
    // Walking the defaults and not the stored map is what drops unknown keys and keeps the order.
    // The overlay is one level deep: a matching list or object is copied whole, not merged.
    for (auto it = defs.begin(); it != defs.end(); ++it) {
        auto found = stored.find(it.key());
        if (found != stored.end() && fits(it.value(), *found))
            it.value() = *found;
    }
}

Json radarGroup(const QString& type, const Json* source)
{
    Json g = layeredDefaults(type);
    // This must come before the overlay. With kOn gone from the map, the type's own switch in a
    // source map cannot get into the group, which has kEnabled instead. In the same way kEnabled
    // and kNotify are added first so that stored values for them are accepted.
    g.erase(kOn);
    g[kEnabled] = true;
    g[kNotify] = false;
    if (!source) {
        // These starting values are for a group made without a source. A source that lacks the
        // keys keeps the base defaults, so existing groups do not change their behaviour.
        if (type == u"eu")
            g[kCount] = "2";
        if (type == u"mis") {
            g[kCalculatorPercent] = true;
            g[kSameCo] = false;
        }
    } else {
        overlayKnown(g, *source);
    }
    return g;
}

// The result is never empty. Entries that are not objects are skipped and do not count towards the
// limit, so of twelve valid groups the first ten are returned.
std::vector<Json> radarGroups(const QString& type, const Json& settings)
{
    std::vector<Json> out;
    const Json* list = JsonField::member(settings, kGroups);
    if (list && list->is_array()) {
        for (const Json& e : *list) {
            if (!e.is_object())
                continue;
            out.push_back(radarGroup(type, &e));
            if (out.size() == size_t(kMaxGroups))
                break;
        }
    }
    // Without a usable group the settings map itself serves as the single group, so values stored
    // directly at its top level still apply. Keys that a group does not know, such as the league
    // list, are left behind by the overlay.
    if (out.empty())
        out.push_back(radarGroup(type, &settings));
    return out;
}

Json dashRuleDefaults()
{
    Json r = Json::object();
    r[kOn] = true;
    r[kNotify] = false;
    r[kScope] = "full";
    // A new rule starts with all eight market types listed, whereas a stored rule without this key
    // gets null from dashRule.
    r[kTypes] =
        Json::array({"pre_ah", "pre_ou", "pre_ah_ht", "pre_ou_ht", "live_ah", "live_ou", "live_ah_ht", "live_ou_ht"});
    r[kRanges] = nullptr;
    r[kNoHead] = false;
    r[kMatchLimit] = 0;
    r[kTypeLimit] = 0;
    r[kLineLimit] = 0;
    r[kSnd] = true;
    r[kSndId] = "bell";
    r[kPreMode] = "pre";
    r[kPreFrom] = 0.0;
    r[kPreTo] = 0.0;
    r[kLiveFrom] = 0.0;
    r[kLiveTo] = 0.0;
    r[kA] = "";
    r[kB] = "";
    r[kRatioA] = 1.0;
    r[kRatioB] = 1.0;
    r[kFixSide] = "A";
    r[kAmount] = 1000.0;
    r[kRound] = 1;
    r[kTotalMin] = 0.0;
    r[kTotalMax] = 0.0;
    r[kSumMode] = "add";
    r[kSideMin] = 0.0;
    r[kSideMax] = 0.0;
    r[kRebA] = 0.0;
    r[kRebB] = 0.0;
    r[kDisp] = "mix";
    return r;
}

Json dashRule(const Json* stored)
{
    Json r = dashRuleDefaults();
    if (stored && stored->is_object()) {
        // An absent key in a stored rule must not turn into the full list of the defaults, so it
        // is set to null before the overlay. If the key is there, overlayKnown takes a list or
        // null and keeps the eight types for other kinds.
        if (!stored->contains(kTypes))
            r[kTypes] = nullptr;
        overlayKnown(r, *stored);
    }
    return r;
}

Json waterRuleDefaults(const QString& book)
{
    Json r = Json::object();
    r[kNotify] = false;
    r[kBook] = JsonUtil::toStd(book);
    r[kTh] = 0.02;
    r[kSndId] = "ding";
    for (const char* k : {kUp, kDown, kFav, kDog, kHome, kAway, kOver, kUnder})
        r[k] = true;
    // Each of these holds a pair of numbers that starts at zero. A stored list replaces the pair
    // as a whole, and a stored null is accepted too.
    for (const char* k : {kPreFav, kPreDog, kPreOver, kPreUnder, kLiveFav, kLiveDog, kLiveOver, kLiveUnder})
        r[k] = Json::array({0.0, 0.0});
    return r;
}

// The book argument is only the fallback: a string stored under kBook replaces it. A stored value
// that is not an object leaves the defaults as they are.
Json waterRule(const Json* stored, const QString& book)
{
    Json r = waterRuleDefaults(book);
    if (stored)
        overlayKnown(r, *stored);
    return r;
}

bool isTimed(const Json& settings) { return timedIn(settings); }

} // namespace RadarSettings
