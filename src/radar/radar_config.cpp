/*
 * Keeps the settings of the radar types as JSON and serves typed reads of them from caches checked
 * by revision. The writers raise a type's revision when a value really differs, and load raises it
 * for each type it fills. A reader compares the current revision with the one stored beside its
 * parsed form and parses again on a mismatch, so a write never has to clear a cache.
 */
#include "radar/radar_config.h"

#include "radar/radar_keys.h"
#include "radar/radar_settings.h"

using namespace RadarKeys;

namespace {

// One shared null with static lifetime, so of() can return a reference even for a type without an
// entry.
const Json& nullJson()
{
    static const Json n;
    return n;
}

RadarTypeSettings parseTyped(const Json& s)
{
    RadarTypeSettings t;
    t.on = JsonField::isTrue(s, kOn);
    t.sound = JsonField::isTrue(s, kSnd);
    t.mixedNoHead = JsonField::isTrue(s, kMixedNoHead);
    t.scope = JsonField::textOr(s, kScope, QStringLiteral("full"));
    t.leagueOnly = JsonField::isTrue(s, kLeagueOnly);
    if (const Json* l = JsonField::member(s, kLeagues); l && l->is_array()) {
        // Counts repeats and non-text entries too: ["A", "A", 3] gives 3 here but a single league
        // in the set.
        t.leaguesListed = int(l->size());
        for (const Json& e : *l)
            if (e.is_string())
                t.leagues.insert(JsonUtil::toQ(e.get_ref<const std::string&>()));
    }
    t.timed = RadarSettings::isTimed(s);
    return t;
}

} // namespace

const Json& RadarConfig::of(const QString& type) const
{
    auto it = cfg_.find(JsonUtil::toStd(type));
    return it == cfg_.end() ? nullJson() : *it;
}

bool RadarConfig::has(const QString& type) const { return cfg_.contains(JsonUtil::toStd(type)); }

qint64 RadarConfig::revision(const QString& type) const
{
    auto it = rev_.find(type);
    // edits_ is added to each type's count, so one in-place edit moves them together. The sum
    // starts at 0, which differs from the -1 of an unused Parsed slot and forces its first parse.
    return (it == rev_.end() ? 0 : it->second) + edits_;
}

void RadarConfig::load(const std::function<std::optional<Json>(const QString& type)>& stored)
{
    for (const QString& type : RadarSettings::radarTypes()) {
        Json map = RadarSettings::defaults(type);
        if (auto s = stored(type); s && s->is_object())
            RadarSettings::overlayKnown(map, *s);
        // Set after the overlay, so a stored "on" cannot switch a radar on at start-up.
        map[kOn] = false;
        cfg_[JsonUtil::toStd(type)] = std::move(map);
        changed(type);
    }
}

bool RadarConfig::merge(const QString& type, const Json& map)
{
    auto it = cfg_.find(JsonUtil::toStd(type));
    if (it == cfg_.end() || !it->is_object())
        return false;
    if (map.is_object())
        for (auto e = map.begin(); e != map.end(); ++e) {
            // A missing key is created as null here, so merging 5 into it counts as a change,
            // while merging an equal value leaves the revision alone.
            Json& slot = (*it)[e.key()];
            if (slot != e.value()) {
                slot = e.value();
                changed(type);
            }
        }
    return true;
}

void RadarConfig::adopt(const QString& type, const Json& map)
{
    // Creates a null entry for a new type; it must become an object first, because merge refuses
    // anything else.
    Json& mine = cfg_[JsonUtil::toStd(type)];
    if (!mine.is_object()) {
        mine = Json::object();
        changed(type);
    }
    merge(type, map);
}

void RadarConfig::set(const QString& type, const char* key, Json value)
{
    auto it = cfg_.find(JsonUtil::toStd(type));
    if (it == cfg_.end() || !it->is_object())
        return;
    Json& slot = (*it)[key];
    if (slot != value) {
        slot = std::move(value);
        changed(type);
    }
}

const RadarTypeSettings& RadarConfig::typed(const QString& type) const
{
    // A stale entry is overwritten in place, so a reference kept across a settings change shows
    // the new values after the next call.
    const qint64 rev = revision(type);
    auto it = typed_.find(type);
    if (it == typed_.end())
        it = typed_.emplace(type, std::pair{rev, parseTyped(of(type))}).first;
    else if (it->second.first != rev)
        it->second = {rev, parseTyped(of(type))};
    return it->second.second;
}

template <class T, class Parse> const T& RadarConfig::parsed(Parsed<T>& slot, const QString& type, Parse parse) const
{
    const qint64 rev = revision(type);
    if (slot.rev != rev) {
        slot.value = parse(of(type));
        slot.rev = rev;
    }
    return slot.value;
}

const std::vector<DashRule>& RadarConfig::dashRules(int maxRules) const
{
    return parsed(dashRules_, QStringLiteral("dash"), [&](const Json& s) { return parseDashRules(s, maxRules); });
}

const std::vector<MisGroup>& RadarConfig::misGroups() const
{
    return parsed(misGroups_, QStringLiteral("mis"), parseMisGroups);
}

const std::vector<EuGroup>& RadarConfig::euGroups() const
{
    return parsed(euGroups_, QStringLiteral("eu"), parseEuGroups);
}

const std::vector<LineGroup>& RadarConfig::lineGroups() const
{
    return parsed(lineGroups_, QStringLiteral("line"), parseLineGroups);
}

const WaterSettings& RadarConfig::waterSettings() const
{
    return parsed(water_, QStringLiteral("water"), parseWaterSettings);
}
