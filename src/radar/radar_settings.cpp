#include "radar/radar_settings.h"

#include <cmath>

namespace RadarSettings {
namespace {

Json emptyList() { return Json::array(); }

const char* const kTimingKeys[] = {"preFrom", "preTo", "liveFrom", "liveTo", "preMin", "skipMin", "endMin"};

Json dashBase()
{
    Json j = Json::object();
    j["scope"] = "full";
    j["on"] = false;
    j["snd"] = true;
    j["rules"] = emptyList();
    j["mixedNoHead"] = false;
    return j;
}

Json misBase()
{
    Json j = Json::object();
    j["scope"] = "full";
    j["on"] = false;
    j["snd"] = false;
    j["sndId"] = "chime";
    j["preMode"] = "pre";
    j["preMin"] = 0.0;
    j["skipMin"] = 0.0;
    j["minRate"] = -2.0;
    j["low"] = 0.7;
    j["disp"] = "hk";
    j["sameCo"] = true;
    j["onlyGap"] = true;
    j["minGap"] = 0.25;
    j["maxGap"] = 1.0;
    j["maxLoss"] = 5.0;
    j["stake"] = 1000.0;
    j["ratioA"] = 1.0;
    j["ratioB"] = 1.0;
    j["rebA"] = 0.0;
    j["rebB"] = 0.0;
    j["fUp"] = false;
    j["fDown"] = false;
    j["fAny"] = false;
    j["cos"] = emptyList();
    j["useCo"] = false;
    j["A"] = "";
    j["B"] = "";
    j["fixedMode"] = "A";
    j["roundBase"] = 0.0;
    j["roundMode"] = "round";
    j["legs"] = "both";
    j["calculatorPercent"] = false;
    return j;
}

Json euBase()
{
    Json j = Json::object();
    j["scope"] = "full";
    j["on"] = false;
    j["snd"] = false;
    j["sndId"] = "coin";
    j["preMode"] = "pre";
    j["preMin"] = 0.0;
    j["skipMin"] = 0.0;
    j["minRate"] = -2.0;
    j["low"] = 1.5;
    j["stake"] = 1000.0;
    j["sameCo"] = false;
    j["cos"] = emptyList();
    j["useCo"] = false;
    j["fee"] = 0.0;
    j["rebate"] = 0.0;
    j["fixSide"] = "none";
    j["fixAmt"] = 0.0;
    j["prio"] = "bank";
    j["roundBase"] = 0.0;
    j["roundMode"] = "round";
    j["balance"] = false;
    j["count"] = "legacy";
    j["A"] = "";
    j["B"] = "";
    j["C"] = "";
    j["feeA"] = 0.0;
    j["feeB"] = 0.0;
    j["feeC"] = 0.0;
    j["rebA"] = 0.0;
    j["rebB"] = 0.0;
    j["rebC"] = 0.0;
    return j;
}

Json waterBase()
{
    Json j = Json::object();
    j["scope"] = "full";
    j["on"] = false;
    j["preMode"] = "pre";
    j["minutes"] = 0.0;
    j["keep"] = false;
    j["fast"] = false;
    j["fastMax"] = 0.3;
    j["dec"] = 3.0;
    j["preMin"] = 0.0;
    j["endMin"] = 0.0;
    j["snd"] = false;
    j["sndId"] = "ding";
    j["disp"] = "mix";
    j["same"] = true;
    j["allRule"] = waterRuleDefaults();
    j["rules"] = emptyList();
    return j;
}

Json lineBase()
{
    Json j = Json::object();
    j["scope"] = "full";
    j["on"] = false;
    j["preMode"] = "pre";
    j["snd"] = false;
    j["sndId"] = "pop";
    j["dirUp"] = true;
    j["dirDown"] = true;
    j["limit"] = false;
    j["minutes"] = 0.0;
    j["thr"] = 0.0;
    j["preMin"] = 0.0;
    j["endMin"] = 0.0;
    j["disp"] = "mix";
    j["book"] = "";
    return j;
}

Json histBase()
{
    Json j = Json::object();
    j["scope"] = "full";
    j["q"] = "";
    return j;
}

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
        j["types"] = nullptr;
        j["ranges"] = nullptr;
    }
    return j;
}

enum class Kind { Null, Bool, Number, String, Array, Object };

Kind kindOf(const Json& v)
{
    if (v.is_boolean())
        return Kind::Bool;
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
        j["notify"] = false;
        j["leagueOnly"] = false;
        j["leagues"] = emptyList();
        if (type == u"line" || type == u"mis" || type == u"eu")
            j["groups"] = emptyList();
    }
    return j;
}

void overlayKnown(Json& defs, const Json& stored)
{
    if (!stored.is_object() || !defs.is_object())
        return;
    for (auto it = defs.begin(); it != defs.end(); ++it) {
        auto found = stored.find(it.key());
        if (found != stored.end() && fits(it.value(), *found))
            it.value() = *found;
    }
}

Json radarGroup(const QString& type, const Json* source)
{
    Json g = layeredDefaults(type);
    g.erase("on");
    g["enabled"] = true;
    g["notify"] = false;
    if (!source) {
        if (type == u"eu")
            g["count"] = "2";
        if (type == u"mis") {
            g["calculatorPercent"] = true;
            g["sameCo"] = false;
        }
    } else {
        overlayKnown(g, *source);
    }
    return g;
}

std::vector<Json> radarGroups(const QString& type, const Json& settings)
{
    std::vector<Json> out;
    const Json* list = JsonField::member(settings, "groups");
    if (list && list->is_array()) {
        for (const Json& e : *list) {
            if (!e.is_object())
                continue;
            out.push_back(radarGroup(type, &e));
            if (out.size() == 10)
                break;
        }
    }
    if (out.empty())
        out.push_back(radarGroup(type, &settings));
    return out;
}

Json dashRuleDefaults()
{
    Json r = Json::object();
    r["on"] = true;
    r["notify"] = false;
    r["scope"] = "full";
    r["types"] =
        Json::array({"pre_ah", "pre_ou", "pre_ah_ht", "pre_ou_ht", "live_ah", "live_ou", "live_ah_ht", "live_ou_ht"});
    r["ranges"] = nullptr;
    r["noHead"] = false;
    r["matchLimit"] = 0;
    r["typeLimit"] = 0;
    r["lineLimit"] = 0;
    r["snd"] = true;
    r["sndId"] = "bell";
    r["preMode"] = "pre";
    r["preFrom"] = 0.0;
    r["preTo"] = 0.0;
    r["liveFrom"] = 0.0;
    r["liveTo"] = 0.0;
    r["A"] = "";
    r["B"] = "";
    r["ratioA"] = 1.0;
    r["ratioB"] = 1.0;
    r["fixSide"] = "A";
    r["amount"] = 1000.0;
    r["round"] = 1;
    r["totalMin"] = 0.0;
    r["totalMax"] = 0.0;
    r["sumMode"] = "add";
    r["sideMin"] = 0.0;
    r["sideMax"] = 0.0;
    r["rebA"] = 0.0;
    r["rebB"] = 0.0;
    r["disp"] = "mix";
    return r;
}

Json dashRule(const Json* stored)
{
    Json r = dashRuleDefaults();
    if (stored && stored->is_object()) {
        if (!stored->contains("types"))
            r["types"] = nullptr;
        overlayKnown(r, *stored);
    }
    return r;
}

Json waterRuleDefaults(const QString& book)
{
    Json r = Json::object();
    r["notify"] = false;
    r["book"] = JsonUtil::toStd(book);
    r["th"] = 0.02;
    r["sndId"] = "ding";
    for (const char* k : {"up", "down", "fav", "dog", "home", "away", "over", "under"})
        r[k] = true;
    for (const char* k : {"preFav", "preDog", "preOver", "preUnder", "liveFav", "liveDog", "liveOver", "liveUnder"})
        r[k] = Json::array({0.0, 0.0});
    return r;
}

Json waterRule(const Json* stored, const QString& book)
{
    Json r = waterRuleDefaults(book);
    if (stored)
        overlayKnown(r, *stored);
    return r;
}

bool isTimed(const Json& settings) { return timedIn(settings); }

} // namespace RadarSettings
