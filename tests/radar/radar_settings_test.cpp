/*
 * Fixes the settings a radar type starts with, how stored values are laid over them and how the
 * filters read the result. Defaults act as the list of known keys: overlays and rules take from
 * stored JSON what has a place there and drop the rest. The filter tests pass small JSON objects,
 * where an explicit list of types or ranges is used after screening and a null list is worked out
 * from scope and preMode. The range test also needs a Store, since its answer depends on what is
 * known about the match.
 */
#include "core/store.h"
#include "radar/radar_filters.h"
#include "radar/radar_settings.h"
#include "support/store_fixture.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

using namespace RadarSettings;
using namespace RadarFilters;

namespace {

using testsupport::keysOf;

// The preprocessor splits macro arguments at commas inside braces but not inside parentheses, so a
// bare {"a", "b"} could not stand in EXPECT_EQ; this call wraps it.
QStringList list(const QStringList& l) { return l; }

} // namespace

TEST(RadarSettings, DefaultsHaveEveryKeyInLayerOrder)
{
    const std::pair<const char*, size_t> sizes[] = {{"dash", 10},  {"mis", 38},  {"eu", 37},
                                                    {"water", 21}, {"line", 20}, {"hist", 2}};
    for (auto [type, n] : sizes) {
        const Json d = defaults(type);
        EXPECT_EQ(d.size(), n) << type;
        if (std::string(type) != "hist")
            EXPECT_FALSE(d["on"].get<bool>()) << type;
    }
    const auto mis = keysOf(defaults("mis"));
    const std::vector<std::string> tail(mis.end() - 6, mis.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"types", "ranges", "notify", "leagueOnly", "leagues", "groups"}));
    EXPECT_EQ(keysOf(defaults("dash")),
              (std::vector<std::string>{"scope", "on", "snd", "rules", "mixedNoHead", "types", "ranges", "notify",
                                        "leagueOnly", "leagues"}));
    EXPECT_EQ(defaults("nonsense"), defaults("hist"));

    // Reals are written as reals, the dash rule limits as integers.
    EXPECT_EQ(JsonUtil::dump(defaults("mis")["stake"]), "1000.0");
    EXPECT_EQ(JsonUtil::dump(dashRuleDefaults()["round"]), "1");
    EXPECT_EQ(defaults("water")["allRule"], waterRuleDefaults());
    EXPECT_EQ(defaults("water")["allRule"]["book"], "*");

    // A fresh map each call.
    Json a = defaults("mis");
    a["cos"].push_back("x");
    EXPECT_TRUE(defaults("mis")["cos"].empty());
}

TEST(RadarSettings, StoredValuesNeverAddKeysAndWrongKindsReadAsDefaults)
{
    Json d = defaults("mis");
    const Json stored = Json::parse(
        R"({"on": true, "low": 0.9, "alien": 1, "stake": "lots", "cos": null, "disp": 5, "types": ["pre_ah"]})");
    overlayKnown(d, stored);
    EXPECT_EQ(d["low"], 0.9);
    EXPECT_TRUE(d["on"].get<bool>()); // loading switches it off afterwards
    EXPECT_FALSE(d.contains("alien"));
    EXPECT_EQ(d["stake"], 1000.0);
    EXPECT_TRUE(d["cos"].is_null()); // a list setting may be "not chosen"
    EXPECT_EQ(d["disp"], "hk");
    EXPECT_EQ(d["types"], Json::array({"pre_ah"}));
    EXPECT_EQ(keysOf(d), keysOf(defaults("mis")));
}

TEST(RadarSettings, Groups)
{
    Json s = defaults("mis");
    s["notify"] = true;
    // Without groups the settings themselves become the single group. on is still false here, so
    // enabled does not come from it, and leagues stay with the outer settings.
    auto one = radarGroups("mis", s);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_TRUE(one[0]["enabled"].get<bool>());
    EXPECT_TRUE(one[0]["notify"].get<bool>());
    EXPECT_FALSE(one[0].contains("on"));
    EXPECT_FALSE(one[0].contains("leagues"));

    // The two entries that are not objects are skipped without using up a place, and the twelve
    // objects are cut to ten: low runs from 0.0 to 0.9.
    s["groups"] = Json::array({1, "x"});
    for (int i = 0; i < 12; ++i)
        s["groups"].push_back(Json{{"low", 0.1 * i}});
    auto many = radarGroups("mis", s);
    ASSERT_EQ(many.size(), 10u);
    EXPECT_DOUBLE_EQ(many[0]["low"].get<double>(), 0.0);
    EXPECT_DOUBLE_EQ(many[9]["low"].get<double>(), 0.9);

    EXPECT_EQ(radarGroup("eu")["count"], "2");
    const Json empty = Json::object();
    // Passing a source changes the fallback: a source without count reads as legacy, while no
    // source at all gives a new group with 2.
    EXPECT_EQ(radarGroup("eu", &empty)["count"], "legacy");
    EXPECT_TRUE(radarGroup("mis")["calculatorPercent"].get<bool>());
    EXPECT_FALSE(radarGroup("mis")["sameCo"].get<bool>());
}

TEST(RadarSettings, Rules)
{
    EXPECT_EQ(dashRuleDefaults()["types"].size(), 8u);
    const Json stored = Json::parse(R"({"A": "x", "matchLimit": 2, "zz": 1})");
    const Json r = dashRule(&stored);
    // A given rule that omits types reads as null, not as the eight defaults; a null pointer,
    // tested below, does get all eight.
    EXPECT_TRUE(r["types"].is_null());
    EXPECT_EQ(r["A"], "x");
    EXPECT_EQ(r["matchLimit"], 2);
    EXPECT_FALSE(r.contains("zz"));
    EXPECT_EQ(dashRule(nullptr)["types"].size(), 8u);

    const Json w = Json::parse(R"({"th": 0.05, "extra": true})");
    const Json wr = waterRule(&w, "sb");
    EXPECT_EQ(wr["book"], "sb");
    EXPECT_EQ(wr["th"], 0.05);
    EXPECT_FALSE(wr.contains("extra"));
    // A range left out of the stored rule is filled from the defaults, while book came from the
    // argument.
    EXPECT_EQ(wr["preFav"], Json::array({0.0, 0.0}));
}

TEST(RadarSettings, TimedSettingsAtAnyDepth)
{
    Json s = defaults("mis");
    EXPECT_FALSE(isTimed(s));
    s["groups"] = Json::array({Json{{"preMin", 0}}, Json{{"nested", Json::array({Json{{"preMin", 5}}})}}});
    EXPECT_TRUE(isTimed(s));
    Json d = defaults("dash");
    d["rules"] = Json::array({Json{{"liveTo", "10"}}});
    EXPECT_FALSE(isTimed(d)) << "text is not a number above 0";
}

TEST(RadarFilters, SelectedTypesAndRanges)
{
    const Json t = Json::parse(R"({"types": ["pre_ah", "pre_ah", "nope", 3]})");
    EXPECT_EQ(radarSelectedTypes("mis", t), list({"pre_ah"}));
    // The dash variant drops unknown names as well, but keeps the duplicate.
    EXPECT_EQ(dashSelectedTypes(t), list({"pre_ah", "pre_ah"}));

    EXPECT_EQ(radarSelectedTypes("eu", Json::parse(R"({"types": null, "scope": "all", "preMode": "today"})")),
              list({"pre_1x2", "pre_1x2_ht", "pre_hh"}));
    // preMode pre does not narrow the choice to pre-match: the live types come too, whereas today
    // above leaves them out. The scope half picks the _ht types.
    EXPECT_EQ(dashSelectedTypes(Json::parse(R"({"types": null, "scope": "half", "preMode": "pre"})")),
              list({"pre_ah_ht", "pre_ou_ht", "live_ah_ht", "live_ou_ht"}));
    const Json single = Json::parse(R"({"preMode": "single"})");
    // single narrows dash to pre-match but leaves the live type in for eu; with no scope given,
    // the full-time types are taken.
    EXPECT_EQ(dashSelectedTypes(single), list({"pre_ah", "pre_ou"}));
    EXPECT_EQ(radarSelectedTypes("eu", single), list({"pre_1x2", "live_1x2"}));
    EXPECT_TRUE(radarSelectedTypes("mis", Json::parse(R"({"types": []})")).isEmpty());

    EXPECT_EQ(radarSelectedRanges(Json::parse(R"({"ranges": null, "preMode": "pre"})")),
              list({"today", "live", "early", "jc"}));
    EXPECT_EQ(radarSelectedRanges(Json::parse(R"({"ranges": null, "preMode": "jc"})")), list({"jc"}));
    EXPECT_EQ(radarSelectedRanges(Json::parse(R"({"ranges": ["jc", "jc", "x", "live"]})")), list({"jc", "live"}));

    EXPECT_EQ(radarMarkets("mis", Json::parse(R"({"scope": "full"})")), list({"ah", "ou"}));
    const Json liveAh = Json::parse(R"({"types": ["live_ah"]})");
    // ah_all is judged as ah, and the last argument picks live over pre.
    EXPECT_TRUE(radarTypeAllowed("mis", liveAh, "ah_all", true));
    EXPECT_FALSE(radarTypeAllowed("mis", liveAh, "ah", false));

    Json m = Json::parse(R"({"scope": "ou", "preMode": "live"})");
    materializeRadarFilters("water", m);
    EXPECT_EQ(m["types"], Json::array({"live_ou"}));
    EXPECT_EQ(m["ranges"], Json::array({"live"}));
}

TEST(RadarFilters, RangeNeedsAKickOffOnlyForExplicitLists)
{
    Store store;
    const QString m = "01-02 A v B";
    EXPECT_FALSE(radarRangeAllowed(store, Json::parse(R"({"ranges": ["today"]})"), m));
    EXPECT_TRUE(radarRangeAllowed(store, Json::parse(R"({"ranges": null, "preMode": "today"})"), m));
    EXPECT_TRUE(radarRangeAllowed(store, Json::object(), m));
    // A live entry is enough for the live range, though no kick-off was entered for the match.
    StoreFixture(store).live[m] = Live{};
    EXPECT_TRUE(radarRangeAllowed(store, Json::parse(R"({"ranges": ["live"]})"), m));
    EXPECT_FALSE(radarRangeAllowed(store, Json::parse(R"({"ranges": ["early", "today"]})"), m));
}

TEST(RadarFilters, FieldTables)
{
    EXPECT_EQ(fieldsOf("mis").size(), 17u);
    EXPECT_EQ(fieldsOf("eu").size(), 19u);
    EXPECT_EQ(fieldsOf("line").size(), 13u);
    EXPECT_TRUE(fieldsOf("dash").empty());
    // These lookups go by position, so moving a field within its table breaks them.
    const Fld& snd = fieldsOf("mis")[3];
    EXPECT_EQ(snd.key, "sndId");
    ASSERT_EQ(snd.choices.size(), 16u);
    EXPECT_EQ(snd.choices.front().first, "whistle1");
    EXPECT_EQ(snd.choices.back().second, "球迷喇叭");
    EXPECT_EQ(fieldsOf("line")[9].kind, "gapSteps");
    EXPECT_EQ(fieldsOf("eu")[17].choices.size(), 4u);
}
