// Plans, conditions, the indicator table, bets and test reports: their JSON forms and checks.
#include "sim/bet.h"
#include "sim/indicators.h"
#include "sim/plan.h"

#include "support/test_support.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <functional>
#include <iterator>

namespace {

// Parses inline test text. Malformed text throws and fails the test that holds it.
Json j(const char* text) { return Json::parse(text); }
// The literals hold Chinese text, so they must be decoded as UTF-8 before they are compared with
// what the model returns.
QString q(const char* s) { return QString::fromUtf8(s); }

using testsupport::keysOf;

// ---------------------------------------------------------------- indicator table

TEST(Indicators, TableShapeAndFlags)
{
    const auto& t = indTable();
    // An assert and not an expect, because the loop over rows 42 to 62 below indexes the table
    // directly.
    ASSERT_EQ(t.size(), 63u);
    std::set<std::string> keys;
    int tech = 0, line = 0, dir = 0, help = 0;
    std::vector<std::string> groups;
    for (const Ind& r : t) {
        keys.insert(r.key);
        tech += r.tech;
        line += r.isLine;
        dir += r.hasDir;
        // Counts rows whose help text is non-empty by looking at its first character.
        help += *r.help != 0;
        // Adds a group only when it differs from the row before. A group whose rows aren't
        // adjacent would appear twice and break the comparison below, so this checks grouping as
        // well as order.
        if (groups.empty() || groups.back() != r.group)
            groups.push_back(r.group);
    }
    // As many distinct keys as rows means no key is repeated.
    EXPECT_EQ(keys.size(), 63u);
    EXPECT_EQ(tech, 21);
    EXPECT_EQ(line, 12);
    EXPECT_EQ(dir, 5);
    EXPECT_EQ(help, 26);
    EXPECT_EQ(groups,
              (std::vector<std::string>{"盘口赔率", "初盘", "升降水·升降盘", "打水·多公司", "交叉印证", "比赛进程",
                                        "牌与角球", "技术指标"}));
    // Together with the count of 21 above, this shows that the technical rows are exactly the last
    // 21: 42 + 21 = 63. A new row placed before them shifts these indexes.
    for (int i = 42; i < 63; ++i)
        EXPECT_TRUE(t[size_t(i)].tech) << t[size_t(i)].key;
    // The count of 5 above makes this list complete: no other row has a direction.
    for (const char* k : {"lineDiff", "nowVsOpen", "preVsOpenAh", "preVsOpenOu", "lineMove"})
        EXPECT_TRUE(indOf(k)->hasDir) << k;
}

TEST(Indicators, LabelsAndLookup)
{
    // The first and last rows fix both ends of the index range. Inserting or moving rows changes
    // these numbers.
    EXPECT_EQ(indIndex("price"), 0);
    EXPECT_EQ(indIndex("offWeak"), 62);
    // "liveLine" isn't a table row. Plan reading turns it into liveAh or liveOu according to the
    // market, so a direct lookup must fail.
    EXPECT_EQ(indOf("liveLine"), nullptr);
    // Keys are matched with their case.
    EXPECT_EQ(indOf("Price"), nullptr);
    // These labels use the real minus sign U+2212, while possDiff below has a plain hyphen. The
    // two look alike but compare as different.
    EXPECT_EQ(indOf("xOverAh")->labelQ(), q("大球水位 \u2212 强队让球水位"));
    EXPECT_EQ(indOf("xOuGap")->labelQ(), q("大球水位 \u2212 小球水位"));
    EXPECT_EQ(indOf("possDiff")->labelQ(), q("控球差(强-弱)"));
    EXPECT_EQ(indOf("minute")->labelQ(), q("比赛分钟"));
    EXPECT_EQ(indOf("minute")->helpQ(),
              q("比赛已经进行的分钟数。滚球最晚 85 分钟出单（半场盘 40 分钟），再晚盘口快关了、价格不准。"));
    // A row without help gives an empty text, which callers can test for.
    EXPECT_TRUE(indOf("goalsTotal")->helpQ().isEmpty());
}

TEST(Indicators, Blocked)
{
    // Rows pair a key with a market and a mode. Where both reasons could apply, the mode's comes
    // first: lineGap on "ah" names the wrong market when live, but the missing pre-match data when
    // pre. An unknown mode such as "other" blocks nothing here.
    struct Case {
        const char* key;
        const char* market;
        const char* mode;
        const char* why; // nullptr: none
    } cases[] = {
        {"minute", "ah", "pre", "未开场没有这项数据"},
        {"minute", "ah", "live", nullptr},
        {"lineGap", "ah", "live", "只适用于大小球盘"},
        {"lineGap", "ou_ht", "live", nullptr},
        {"lineGap", "ah", "pre", "未开场没有这项数据"},
        {"lineDiff", "ou_ht", "live", "半场盘没有对应的临场盘口"},
        {"lineDiff", "ou", "live", nullptr},
        {"htStrong", "ah_ht", "live", "半场盘出单时上半场还没结束"},
        {"htStrong", "ah", "live", nullptr},
        {"dashRate", "ah", "pre", nullptr},
        {"dashRate", "ou_ht", "live", nullptr},
        {"preAh", "ah", "pre", "未开场没有这项数据"},
        {"lineMove", "ou", "pre", nullptr},
        {"minute", "ah", "other", nullptr},
    };
    for (const Case& c : cases) {
        auto why = indBlocked(c.key, c.market, c.mode);
        if (c.why)
            EXPECT_EQ(why, std::optional<QString>(q(c.why))) << c.key << c.market << c.mode;
        else
            EXPECT_FALSE(why) << c.key << c.market << c.mode;
    }
    // Counts the rows blocked before kick-off for the full-time over/under market: 46 of 63, which
    // leaves 17 usable.
    int preOnly = 0;
    for (const Ind& r : indTable())
        preOnly += indBlocked(r.key, "ou", "pre").has_value();
    EXPECT_EQ(preOnly, 46);
}

// ---------------------------------------------------------------- Rng

TEST(Rng, JsonForms)
{
    // min and max are written even when unset, as null, and come out as doubles, so 1 becomes 1.0.
    // The other fields are left out at their defaults: mode "range", empty picks and dir "any"
    // vanish on writing. A value that isn't an object reads as a default range, and "on" counts
    // only as a real true, so 1 reads as off.
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {R"({"on":true,"min":1,"max":2})", R"({"on":true,"min":1.0,"max":2.0})"},
        {R"({})", R"({"on":false,"min":null,"max":null})"},
        {R"("x")", R"({"on":false,"min":null,"max":null})"},
        {R"({"on":1,"min":null})", R"({"on":false,"min":null,"max":null})"},
        {R"({"on":true,"mode":"list","picks":[2.5,3],"dir":"down"})",
         R"({"on":true,"min":null,"max":null,"mode":"list","picks":[2.5,3.0],"dir":"down"})"},
        {R"({"on":true,"mode":"range","picks":[],"dir":"any"})", R"({"on":true,"min":null,"max":null})"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(JsonUtil::dump(Rng::fromJson(j(c.in)).toJson()), c.out) << c.in;
    // Unlike "on", a bound or pick of the wrong kind is an error and isn't replaced by a default.
    for (const char* bad : {R"({"min":"1"})", R"({"max":true})", R"({"picks":3})", R"({"picks":["a"]})"})
        EXPECT_THROW(Rng::fromJson(j(bad)), SimFormatError) << bad;
}

TEST(Rng, Ok)
{
    // A condition that is switched off passes even when the value is missing.
    Rng off;
    EXPECT_TRUE(off.ok(std::nullopt, false));
    // Switched on without bounds, it still demands that a value exists, but accepts any number
    // such as 5.
    Rng on;
    on.on = true;
    EXPECT_FALSE(on.ok(std::nullopt, false));
    EXPECT_TRUE(on.ok(5, false));

    // With a direction, the bounds hold the size of the move and dir its sign. For "down", -0.25
    // is checked as 0.25 and fits 0 to 0.25, zero passes as well, and +0.25 fails for going the
    // wrong way.
    Rng r;
    r.on = true;
    r.min = 0.0;
    r.max = 0.25;
    r.dir = "down";
    EXPECT_TRUE(r.ok(-0.25, true));
    EXPECT_TRUE(r.ok(0, true));
    EXPECT_FALSE(r.ok(0.25, true));
    // With "any", the size alone counts, so both signs pass. This holds only if the indicator has
    // a direction, which the second argument tells.
    r.dir = "any";
    EXPECT_TRUE(r.ok(-0.25, true));
    EXPECT_TRUE(r.ok(0.25, true));
    EXPECT_FALSE(r.ok(-0.25, false)); // without a direction the sign counts
    // The value exceeds the bound by 5e-10, the kind of gap that floating-point arithmetic leaves
    // behind.
    r.max = 0.25 - 5e-10;
    EXPECT_TRUE(r.ok(0.25, true)); // within the tolerance

    // A list has a wider tolerance than a range: a difference of 5e-7 still matches 2.5, while
    // 0.001 doesn't.
    Rng l;
    l.on = true;
    l.mode = RngMode::List;
    l.picks = {2.5};
    EXPECT_TRUE(l.ok(2.5000005, false));
    EXPECT_FALSE(l.ok(2.501, false));
    // An empty list matches nothing, unlike a range without bounds, which accepts any value.
    l.picks.clear();
    EXPECT_FALSE(l.ok(2.5, false));
}

TEST(Rng, SelfErrorAndRngFor)
{
    // Continues with one object, step by step: reversed bounds, no bounds, an empty list, then
    // switched off. Each step relies on the fields left by the one before.
    Rng r;
    r.on = true;
    r.min = 1.0;
    r.max = 0.5;
    EXPECT_EQ(r.selfError(), std::optional<QString>(q("最小值 1.0 大于最大值 0.5")));
    // A range without bounds is reported to the user even though ok() accepts any present value
    // for it.
    r.min.reset();
    r.max.reset();
    EXPECT_EQ(r.selfError(), std::optional<QString>(q("勾选了但没有填范围")));
    r.mode = RngMode::List;
    EXPECT_EQ(r.selfError(), std::optional<QString>(q("选了“指定盘口”但一个盘口都没选")));
    // The empty list is still there, but a condition that is switched off has nothing to report.
    r.on = false;
    EXPECT_FALSE(r.selfError());

    // Signed bounds become a size and a direction for indicators that have one. From -0.75 to
    // -0.25 becomes "down" with 0.25 to 0.75, so the ends swap. With an open lower end, up to
    // -0.25 becomes "down" from 0.25 upwards. Bounds on both sides of zero become "any" from 0 to
    // the larger size: -0.5 to 0.25 gives 0 to 0.5. Keys without a direction, or not in the table,
    // keep their bounds as given, negative ones included.
    struct Case {
        const char* key;
        std::optional<double> min, max;
        const char* dir;
        std::optional<double> wantMin, wantMax;
    } cases[] = {
        {"lineDiff", -0.5, 0.25, "any", 0.0, 0.5},
        {"lineDiff", -0.75, -0.25, "down", 0.25, 0.75},
        {"lineDiff", std::nullopt, -0.25, "down", 0.25, std::nullopt},
        {"lineDiff", 0.25, std::nullopt, "up", 0.25, std::nullopt},
        {"price", 0.8, std::nullopt, "any", 0.8, std::nullopt},
        {"nope", -1.0, 1.0, "any", -1.0, 1.0},
    };
    for (const Case& c : cases) {
        Rng g = rngFor(c.key, c.min, c.max);
        EXPECT_TRUE(g.on);
        EXPECT_EQ(g.dir, q(c.dir)) << c.key;
        EXPECT_EQ(g.min, c.wantMin) << c.key;
        EXPECT_EQ(g.max, c.wantMax) << c.key;
    }
}

// ---------------------------------------------------------------- Plan

TEST(Plan, NewPlanJson)
{
    Plan p("B");
    const Json o = p.toJson();
    // Key order is part of the saved form, so a new field must be added here in the place where it
    // is written.
    EXPECT_EQ(keysOf(o),
              (std::vector<std::string>{"id",          "name",        "enabled",      "range",     "reverse",
                                        "notify",      "market",      "book",         "mode",      "side",
                                        "stake",       "maxPerMatch", "waterMoveMin", "includeHT", "leagueMode",
                                        "leagueWords", "days",        "kickFrom",     "kickTo",    "cond"}));
    const std::string text = JsonUtil::dump(o);
    // The amount is written as a double and the counts as whole numbers. The text is compared
    // because 1000 and 1000.0 are equal as numbers.
    EXPECT_NE(text.find(R"("stake":1000.0,"maxPerMatch":1,"waterMoveMin":5,)"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("days":[1,2,3,4,5,6,7])"), std::string::npos);
    ASSERT_EQ(o["cond"].size(), 63u);
    EXPECT_EQ(o["cond"].begin().key(), "price");
    EXPECT_EQ(JsonUtil::dump(o["cond"]["price"]), R"({"on":true,"min":0.75,"max":8.0})");
    // With the price check above, a count of one shows that price is the only condition a new plan
    // switches on.
    int on = 0;
    for (const Rng& r : p.cond)
        on += r.on;
    EXPECT_EQ(on, 1);
    std::vector<std::string> order;
    for (const Ind& r : indTable())
        order.push_back(r.key);
    EXPECT_EQ(keysOf(o["cond"]), order);
    // The full form lists a condition for each table row, while the form for snapshots keeps just
    // those that are on: here one out of 63.
    EXPECT_EQ(keysOf(p.snapshotJson()["cond"]), std::vector<std::string>{"price"});
    EXPECT_EQ(JsonUtil::dump(Plan::fromJson(o).toJson()), text);
}

TEST(Plan, FromJsonFields)
{
    // Fields differ in how they treat odd input. The number 5 as id becomes the text "5", a null
    // name becomes empty, and "true" as a text doesn't switch the plan on. Whole numbers are cut
    // toward zero, so 2.9 gives 2 and -1.5 gives -1, not -2. Repeated days are merged.
    Plan p = Plan::fromJson(j(R"({"id":5,"name":null,"enabled":"true","notify":true,"stake":200,"maxPerMatch":2.9,
        "waterMoveMin":-1.5,"days":[3,3,5],"market":"ou_ht","book":"澳门","kickFrom":" 9:05"})"));
    EXPECT_EQ(p.id, "5");
    EXPECT_EQ(p.name, "");
    EXPECT_FALSE(p.enabled);
    EXPECT_TRUE(p.notify);
    EXPECT_EQ(p.stake, 200.0);
    EXPECT_EQ(p.maxPerMatch, 2);
    EXPECT_EQ(p.waterMoveMin, -1);
    EXPECT_EQ(p.days, (std::vector<int>{3, 5}));
    EXPECT_EQ(p.book, q("澳门"));
    EXPECT_TRUE(p.condOf("price")->on); // no cond: the default stays
    EXPECT_EQ(Plan::fromJson(j("{}")).id, "A");
    // An empty list of days is kept as the user's choice and isn't replaced by the default week.
    // problems() reports it.
    EXPECT_TRUE(Plan::fromJson(j(R"({"days":[]})")).days.empty());

    // Numbers given as texts or truth values, lists that aren't lists, and a plan that isn't an
    // object are refused. One bad bound within a condition rejects the whole plan.
    for (const char* bad : {R"({"stake":"1000"})", R"({"days":3})", R"({"days":["1"]})", R"({"maxPerMatch":true})",
                            R"({"cond":{"price":{"min":"x"}}})", R"([1])"})
        EXPECT_THROW(Plan::fromJson(j(bad)), SimFormatError) << bad;
}

// Every text of the coded fields, and texts the program does not know, come back out of a read and
// write byte for byte; the known ones read as their values.
TEST(Plan, CodedFieldsRoundTripByteForByte)
{
    // The order of the known texts matters: each one's position is compared with its enum value.
    struct Case {
        const char* key;
        std::vector<const char*> known;
        std::function<int(const Plan&)> value; // the field's enum value
    } cases[] = {
        {"mode", {"live", "pre"}, [](const Plan& p) { return int(p.mode.value()); }},
        {"range", {"all", "today", "early", "jc"}, [](const Plan& p) { return int(p.range.value()); }},
        {"side",
         {"strong", "weak", "home", "away", "over", "under"},
         [](const Plan& p) { return int(p.side.value()); }},
        {"leagueMode", {"off", "include", "exclude"}, [](const Plan& p) { return int(p.leagueMode.value()); }},
    };
    // A complete plan as the base means that reading and writing adds no defaults, so the two
    // texts can be compared whole.
    const Json base = Plan("B").toJson();
    for (const Case& c : cases) {
        std::vector<const char*> texts = c.known;
        // A known word in another case, the empty text and a foreign word must all count as
        // unknown.
        texts.insert(texts.end(), {"Live", "", "未知"});
        for (size_t i = 0; i < texts.size(); ++i) {
            Json in = base;
            in[c.key] = texts[i];
            const Plan p = Plan::fromJson(in);
            // Known texts map to their positions, and unknown ones share the next value. For
            // "mode", live is 0 and pre is 1, while "Live", the empty text and the foreign word
            // all give 2. Reordering the enum or adding to it means changing the list above.
            EXPECT_EQ(c.value(p), int(std::min(i, c.known.size()))) << c.key << " " << texts[i];
            EXPECT_EQ(JsonUtil::dump(p.toJson()), JsonUtil::dump(in)) << c.key << " " << texts[i];
        }
        // A number is read as its text, so 7 is saved as "7" and not as a number again.
        Json number = base;
        number[c.key] = 7;
        Json asText = base;
        asText[c.key] = "7";
        EXPECT_EQ(JsonUtil::dump(Plan::fromJson(number).toJson()), JsonUtil::dump(asText)) << c.key;
    }
    // "range" isn't in this list because, as the default, it is left out on writing and wouldn't
    // come back byte for byte.
    for (const char* mode : {"list", "Range", "", "未知"}) {
        // The joined text is a temporary that lives until the end of this statement, long enough
        // for j() to parse it.
        const Json in = j((std::string(R"({"on":true,"min":null,"max":null,"mode":")") + mode + "\"}").c_str());
        const Rng r = Rng::fromJson(in);
        EXPECT_EQ(r.isList(), mode == std::string("list")) << mode;
        EXPECT_EQ(JsonUtil::dump(r.toJson()), JsonUtil::dump(in)) << mode;
    }
}

TEST(Plan, FromJsonConditions)
{
    // A "cond" object that is present but empty switches off even the default price condition,
    // whereas a plan without "cond" keeps it.
    Plan empty = Plan::fromJson(j(R"({"cond":{}})"));
    for (const Rng& r : empty.cond)
        EXPECT_FALSE(r.on);

    // Two keys outside the table are translated on reading. "liveLine" goes to liveOu for
    // over/under markets and to liveAh for handicap ones. "sameAsPre" sets lineDiff: a min of 1
    // demands no difference, so 0 to 0, while a min of 0 or none gives 0 with an open end.
    // Switched off, it leaves the plan's own lineDiff alone. Switched on, it replaces that one.
    struct Case {
        const char* in;
        const char* key;
        const char* want; // Rng.toJson of key
    } cases[] = {
        {R"({"market":"ou_ht","cond":{"liveLine":{"on":true,"min":1,"max":2}}})", "liveOu",
         R"({"on":true,"min":1.0,"max":2.0})"},
        {R"({"market":"ah","cond":{"liveLine":{"on":true,"min":1,"max":2}}})", "liveAh",
         R"({"on":true,"min":1.0,"max":2.0})"},
        {R"({"cond":{"sameAsPre":{"on":true,"min":1}}})", "lineDiff", R"({"on":true,"min":0.0,"max":0.0})"},
        {R"({"cond":{"sameAsPre":{"on":true,"min":0}}})", "lineDiff", R"({"on":true,"min":0.0,"max":null})"},
        {R"({"cond":{"sameAsPre":{"on":true}}})", "lineDiff", R"({"on":true,"min":0.0,"max":null})"},
        {R"({"cond":{"sameAsPre":{"on":false,"min":1},"lineDiff":{"on":true,"max":1}}})", "lineDiff",
         R"({"on":true,"min":null,"max":1.0})"},
        {R"({"cond":{"lineDiff":{"on":true,"max":1},"sameAsPre":{"on":true,"min":1}}})", "lineDiff",
         R"({"on":true,"min":0.0,"max":0.0})"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(JsonUtil::dump(Plan::fromJson(j(c.in)).condOf(c.key)->toJson()), c.want) << c.in;

    // An unknown condition is dropped without an error and isn't saved again, unlike unknown texts
    // in the coded fields, which are kept.
    const Plan odd = Plan::fromJson(j(R"({"cond":{"unknownKey":{"on":true,"min":1}}})"));
    EXPECT_EQ(JsonUtil::dump(odd.toJson()).find("unknownKey"), std::string::npos);
}

TEST(Plan, CopyAs)
{
    // Sets non-default values first, so the checks can tell a copied field from a default one.
    Plan p("A");
    p.enabled = true;
    p.name = "原方案";
    p.condOf("minute")->on = true;
    Plan c = p.copyAs("C");
    EXPECT_EQ(c.id, "C");
    // A copy starts switched off even if its source is on.
    EXPECT_FALSE(c.enabled);
    EXPECT_EQ(c.name, p.name);
    EXPECT_EQ(c.cond, p.cond);
    // Changes the copy to show that the conditions are its own and not shared with the source.
    c.condOf("minute")->min = 3;
    EXPECT_FALSE(p.condOf("minute")->min);
}

TEST(Plan, Mins)
{
    // Minutes since midnight: 9 * 60 + 5 = 545 and 23 * 60 + 59 = 1439. Blanks around the time are
    // ignored.
    EXPECT_EQ(Plan::mins("9:05"), 545);
    EXPECT_EQ(Plan::mins(" 23:59 "), 1439);
    // The result -1 marks an unusable time, as 0 is a valid one. 24:00 is out of range and not the
    // end of the day, and minutes need two digits, so "7:5" is refused.
    for (const char* bad : {"24:00", "7:5", "12:60", "", "a:00", "123:00"})
        EXPECT_EQ(Plan::mins(bad), -1) << bad;
}

TEST(Plan, Problems)
{
    // Errors name a setting that makes the plan unable to work as configured, and notes one that
    // has no effect. A waterMoveMin of 0 is an error only along with a switched-on movement
    // condition, so the same value alone reports nothing. Two unusable times give a single note,
    // blank keywords count as missing, and a condition that lacks a range isn't listed here.
    struct Case {
        const char* in;
        std::vector<const char*> errors;
        std::vector<const char*> notes;
    } cases[] = {
        {R"({})", {}, {}},
        {R"({"market":"ah","side":"over"})",
         {"投注方向「大球」和扫描类别「让球」对不上，方案不会出单。请重新选投注方向"},
         {}},
        {R"({"market":"ou","side":"xx"})",
         {"投注方向「xx」和扫描类别「大小球」对不上，方案不会出单。请重新选投注方向"},
         {}},
        {R"({"mode":"live","range":"early","days":[],"maxPerMatch":0,"stake":0,"waterMoveMin":0,"cond":{"lineMove":{"on":true}}})",
         {"赛事类型是“滚球”，赛事范围却是“早盘”（明天以后才开赛）：滚球中的比赛不可能是早盘，方案不会出单",
          "星期一个都没选，方案不会出单", "每场最多出单是 0，方案不会出单（至少 1）", "模拟金额必须大于 0",
          "勾了升降水/升降盘条件，“监测分钟”却是 0：至少 1 分钟"},
         {}},
        {R"({"waterMoveMin":0})", {}, {}},
        {R"({"kickFrom":"19:30"})", {}, {"开赛时间只填了一头，这一项不起作用（要“从”和“到”都填）"}},
        {R"({"kickFrom":"19:30","kickTo":"24:00"})", {}, {"开赛时间要写成 时:分（例如 19:30），现在的写法不起作用"}},
        {R"({"kickFrom":"x","kickTo":"y","leagueMode":"include","leagueWords":"  ","includeHT":true,"market":"ah_ht"})",
         {},
         {"开赛时间要写成 时:分（例如 19:30），现在的写法不起作用", "联赛关键字选了“只投”但没填关键字，等于不过滤",
          "半场盘到中场就没有了，“中场休息也可出单”不起作用"}},
        {R"({"leagueMode":"exclude","includeHT":true,"mode":"pre"})",
         {},
         {"联赛关键字选了“不投”但没填关键字，等于不过滤", "“中场休息也可出单”只对滚球有用"}},
        {R"({"includeHT":true,"mode":"live","market":"ou","side":"under"})", {}, {}},
    };
    for (const Case& c : cases) {
        const Plan::Problems p = Plan::fromJson(j(c.in)).problems();
        QStringList e, n;
        for (const char* s : c.errors)
            e << q(s);
        for (const char* s : c.notes)
            n << q(s);
        // Both lists are compared in order, so the order in which problems() runs its checks is
        // part of the result.
        EXPECT_EQ(p.errors, e) << c.in;
        EXPECT_EQ(p.notes, n) << c.in;
    }
}

TEST(Plan, BadCondsAndBooks)
{
    // Three conditions are on, but only "minute" is blocked before kick-off. The entry joins the
    // label and the reason with a full-width colon.
    Plan p = Plan::fromJson(j(
        R"({"mode":"pre","cond":{"price":{"on":true,"min":1},"minute":{"on":true,"min":1},"dashRate":{"on":true}}})"));
    EXPECT_EQ(p.badConds(), QStringList{q("比赛分钟：未开场没有这项数据")});
    // An empty list of books says nothing about which exist, so the plan's book isn't reported as
    // gone. The plan names no book here, so its default is looked up in the two lists below.
    EXPECT_FALSE(p.bookGone({}));
    EXPECT_TRUE(p.bookGone({q("澳门")}));
    EXPECT_FALSE(p.bookGone({q("澳门"), q("皇冠")}));
}

// ---------------------------------------------------------------- Bet

const char* kBet = R"({"id":1700000000000003,"plan":"A","m":"03-07 甲 v 乙","league":"英超","mk":"ah","book":"皇冠",
  "sk":"away","sl":"客队","line":-0.5,"price":1.95,"stake":1000,"ts":1700000000000,"kick":1699999000,"minute":12,
  "h":0,"a":1,"snap":{"ind":{"price":0.95,"minute":null},"books":{},"strongHome":true,"plan":"A","planCfg":{},
  "reverse":false,"weekday":3,"kickHour":20},"status":"settled","result":"赢","profit":950,"fh":1,"fa":2})";

TEST(Bet, RoundTripAndKeyOrder)
{
    const Bet b = Bet::fromJson(j(kBet));
    const Json o = b.toJson();
    // The order of these 22 keys is fixed by the writer, whatever order the input had.
    EXPECT_EQ(keysOf(o), (std::vector<std::string>{"id",   "plan",   "m",      "league", "mk",   "book",   "sk", "sl",
                                                   "line", "price",  "stake",  "ts",     "kick", "minute", "h",  "a",
                                                   "snap", "status", "result", "profit", "fh",   "fa"}));
    EXPECT_EQ(
        keysOf(o["snap"]),
        (std::vector<std::string>{"ind", "books", "strongHome", "plan", "planCfg", "reverse", "weekday", "kickHour"}));
    // The input gives the stake as 1000, and it is written as 1000.0 because the amount is a
    // double. The times remain whole numbers.
    const std::string text = JsonUtil::dump(o);
    EXPECT_NE(text.find(R"("line":-0.5,"price":1.95,"stake":1000.0,"ts":1700000000000,"kick":1699999000,"minute":12)"),
              std::string::npos);
    EXPECT_NE(text.find(R"("profit":950.0,"fh":1,"fa":2})"), std::string::npos);
    EXPECT_EQ(Bet::fromJson(o), b);
    // appendJson() and toJson() both describe a bet's saved form and must agree to the byte. A new
    // field has to appear the same way in each.
    std::string direct;
    b.appendJson(direct);
    EXPECT_EQ(direct, text);
    // The list is joined from the bets' own texts, with bare commas and no blanks.
    EXPECT_EQ(betsText({std::make_shared<Bet>(b), std::make_shared<Bet>(b)}).toStdString(),
              "[" + text + "," + text + "]");
}

TEST(Bet, ChangedCopyNeverKeepsTheOldText)
{
    const Bet b = Bet::fromJson(j(kBet));
    // Asks for the text before copying, so a text kept with the bet would already exist when the
    // copy is made.
    const std::string before = b.jsonText();
    Bet c = b;
    c.status = BetStatus::Void;
    EXPECT_NE(c.jsonText(), before);
    // Being different from the old text isn't enough: the new one must match a fresh write through
    // the tree.
    EXPECT_EQ(c.jsonText(), JsonUtil::dump(c.toJson()));
    // The change to the copy must not reach the source's text either.
    EXPECT_EQ(b.jsonText(), before);
    // Assigning over the changed bet must also bring back the source's text, not leave the one
    // written for the void status.
    c = b;
    EXPECT_EQ(c.jsonText(), before);
}

TEST(Bet, Defaults)
{
    // Holds just the required numbers. Scores not yet known read as -1, since 0 is a real score,
    // and a missing plan becomes the text "null" and not an empty one.
    const Bet b =
        Bet::fromJson(j(R"({"id":1,"line":0,"price":1.9,"stake":10,"ts":5,"kick":0,"minute":2.7,"h":0,"a":0})"));
    EXPECT_EQ(b.status.text(), "pending");
    EXPECT_EQ(b.result, "");
    EXPECT_EQ(b.profit, 0.0);
    EXPECT_EQ(b.fh, -1);
    EXPECT_EQ(b.fa, -1);
    EXPECT_EQ(b.minute, 2);
    EXPECT_EQ(b.plan, "null");
    EXPECT_TRUE(b.snap.is_object() && b.snap.empty());

    Json full = j(kBet);
    // Each required field is tested twice, once missing and once as a text. A numeric text such as
    // "1" isn't converted.
    for (const char* key : {"id", "ts", "kick", "minute", "h", "a", "line", "price", "stake"}) {
        Json missing = full;
        missing.erase(key);
        EXPECT_THROW(Bet::fromJson(missing), SimFormatError) << key;
        Json wrong = full;
        wrong[key] = "1";
        EXPECT_THROW(Bet::fromJson(wrong), SimFormatError) << key;
    }
    // A missing snapshot reads as an empty object, but one of another kind is refused.
    Json snap = full;
    snap["snap"] = Json::array();
    EXPECT_THROW(Bet::fromJson(snap), SimFormatError);
    // An optional field may be left out, but its kind is still checked when it is there.
    Json profit = full;
    profit["profit"] = "x";
    EXPECT_THROW(Bet::fromJson(profit), SimFormatError);
}

TEST(Bet, StatusRoundTripsByteForByte)
{
    // Writes the sample once first, because its own spelling differs from the saved one: 1000
    // becomes 1000.0 and the line breaks go. After that, any difference in the loop comes from the
    // status.
    const std::string canonical = JsonUtil::dump(Bet::fromJson(j(kBet)).toJson());
    const std::vector<const char*> known = {"pending", "settled", "void"};
    const char* texts[] = {"pending", "settled", "void", "Void", "", "未知"};
    for (size_t i = 0; i < std::size(texts); ++i) {
        Json in = j(canonical.c_str());
        in["status"] = texts[i];
        const Bet b = Bet::fromJson(in);
        // The three known statuses map to 0, 1 and 2, and unknown texts share 3. The order of the
        // list must follow the enum.
        EXPECT_EQ(int(b.status.value()), int(std::min(i, known.size()))) << texts[i];
        // Checks the direct writer and the tree writer separately, as each has to give back an
        // unknown status unchanged.
        EXPECT_EQ(b.jsonText(), JsonUtil::dump(in)) << texts[i];
        EXPECT_EQ(JsonUtil::dump(b.toJson()), JsonUtil::dump(in)) << texts[i];
    }
    Json number = j(canonical.c_str());
    number["status"] = 3;
    EXPECT_EQ(Bet::fromJson(number).status.text(), "3");
}

TEST(Bet, PickTextAndInd)
{
    // The stored line is the home side's, so an away handicap bet flips its sign: -0.5 reads as
    // receiving 0.5, and 0.5 as giving 0.5. Over/under lines aren't flipped for either side.
    // Quarter lines print as the two halves around them: 2.75 as 2.5/3 and -0.75 as giving 0.5/1.
    // Zero reads as level for both sides.
    struct Case {
        const char* mk;
        const char* sk;
        const char* sl;
        double line;
        double myLine;
        const char* text;
    } cases[] = {
        {"ah", "away", "客队", -0.5, 0.5, "客队 受让0.5"},    {"ah", "away", "客队", 0.5, -0.5, "客队 让0.5"},
        {"ah", "home", "主队", -0.75, -0.75, "主队 让0.5/1"}, {"ah", "home", "主队", 0, 0, "主队 平手"},
        {"ah_ht", "away", "客队", 0, 0, "客队 平手"},         {"ou", "over", "大球", 2.75, 2.75, "大球 2.5/3"},
        {"ou", "under", "小球", 2.75, 2.75, "小球 2.5/3"},
    };
    for (const Case& c : cases) {
        Bet b;
        b.mk = c.mk;
        b.sk = c.sk;
        b.sl = q(c.sl);
        b.line = c.line;
        EXPECT_EQ(b.myLine(), c.myLine) << c.text;
        EXPECT_EQ(b.pickText(), q(c.text));
    }
    const Bet b = Bet::fromJson(j(kBet));
    // A null indicator and a missing one both read as no value, so callers can't mistake them for
    // 0.
    EXPECT_EQ(b.ind("price"), 0.95);
    EXPECT_FALSE(b.ind("minute"));
    EXPECT_FALSE(b.ind("lineGap"));
    // A bet made without a snapshot must be readable too, giving no value and no error.
    Bet bare;
    EXPECT_FALSE(bare.ind("price"));
}

// ---------------------------------------------------------------- PlanReport

TEST(PlanReport, Json)
{
    PlanReport r;
    EXPECT_EQ(JsonUtil::dump(r.toJson()), R"({"cand":0,"pass":0,"conds":[],"errors":[],"notes":[],"samples":[]})");
    // An empty object must give the same report as a new one, so missing fields are allowed.
    const PlanReport e = PlanReport::fromJson(Json::object());
    EXPECT_EQ(JsonUtil::dump(e.toJson()), JsonUtil::dump(r.toJson()));
    EXPECT_FALSE(e.failed);

    // The first call for a key creates its entry. Later calls return that same entry and ignore
    // the label passed, so "other" doesn't replace the first one.
    CondStat& s = r.stat("price", "投注赔率(港)");
    s.has = 3;
    EXPECT_EQ(&r.stat("price", "other"), &s);
    EXPECT_EQ(r.stat("price", "other").label, q("投注赔率(港)"));
    r.cand = 4;
    r.samples << "m1";
    const std::string text = JsonUtil::dump(r.toJson());
    // Each condition is saved as an array and not an object, so its positions carry the meaning:
    // key, label, then two counts. The raw literal needs its own delimiter because the label ends
    // in a bracket followed by a quote, which would close a plain one.
    EXPECT_EQ(
        text,
        R"x({"cand":4,"pass":0,"conds":[["price","投注赔率(港)",3,0]],"errors":[],"notes":[],"samples":["m1"]})x");
    EXPECT_EQ(JsonUtil::dump(PlanReport::fromJson(Json::parse(text)).toJson()), text);
    // The third entry shows that the counts inside a condition's array are checked for kind as
    // well as the outer shape.
    for (const char* bad :
         {R"({"cand":"1"})", R"({"conds":[1]})", R"({"conds":[["a","b","c",1]]})", R"({"errors":"x"})"})
        EXPECT_THROW(PlanReport::fromJson(j(bad)), SimFormatError) << bad;
    // A fraction is cut to 2, and a null count is accepted, unlike the text refused above.
    EXPECT_EQ(PlanReport::fromJson(j(R"({"cand":2.9,"pass":null})")).cand, 2);
}

} // namespace
