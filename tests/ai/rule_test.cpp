/*
 * Pins down how a rule's conditions, statistics and identity turn into text and JSON and back. The
 * exact strings matter because they build on one another: condition texts are sorted and joined
 * into the signature, and stamping uses that signature as the id of a rule that has none. A change
 * in number formatting therefore changes ids as well as display. The JSON cases separate input
 * that is tolerated from input that must be refused with an error message.
 */
#include "ai/rule.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using testsupport::keysOf;

// Dereferences the result unchecked, so the text must be well-formed JSON. The rejected inputs
// below are valid JSON of the wrong shape.
Json parse(const char* text) { return *JsonUtil::parse(std::string(text)); }

// The conditions stand out of alphabetical order, which the signature test relies on, and g, id,
// ts and pk keep their defaults.
Rule sampleRule()
{
    Rule r;
    r.seg = QStringLiteral("live|ah|皇冠|strong");
    r.c = {{"price", 1.85, 2.1}, {"goalsTotal", 0.0, 1.0}};
    r.tr = {120, 0.08, 0.03, 0.55};
    r.va = {40, 0.05, 0.04, 0.52};
    return r;
}

} // namespace

// Whole numbers keep a decimal part and other values print enough digits to tell 0.1 + 0.2 from
// 0.3. An absent bound prints as a signed ∞, while a real infinite bound prints as Infinity, so
// the two stay distinct.
TEST(Cond, TextForms)
{
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        Cond c;
        const char* text;
    } cases[] = {
        {{"price", 1.85, 2.1}, "price[1.85,2.1]"},
        {{"x", 2.0, 3.0}, "x[2.0,3.0]"},
        {{"x", 0.25, -0.0}, "x[0.25,-0.0]"},
        {{"x", std::nullopt, 1.0}, "x[-∞,1.0]"},
        {{"x", -1.5, std::nullopt}, "x[-1.5,+∞]"},
        {{"x", 0.1 + 0.2, 1e21}, "x[0.30000000000000004,1e+21]"},
        {{"x", -inf, std::nullopt}, "x[-Infinity,+∞]"},
    };
    for (const Case& t : cases)
        EXPECT_EQ(t.c.toString().toStdString(), t.text);
}

// Both ends are inclusive. NaN fails even with no bounds set, so rejecting only values below lo or
// above hi would not be enough: both comparisons are false for NaN.
TEST(Cond, PassRespectsBoundsAndNaN)
{
    const Cond both{"x", 0.0, 1.0};
    EXPECT_TRUE(both.pass(0.0));
    EXPECT_TRUE(both.pass(1.0));
    EXPECT_FALSE(both.pass(1.0000001));
    EXPECT_FALSE(both.pass(-0.1));
    EXPECT_FALSE(both.pass(std::nan("")));
    const Cond open{"x", std::nullopt, std::nullopt};
    EXPECT_TRUE(open.pass(-1e300));
    EXPECT_FALSE(open.pass(std::nan("")));
}

TEST(Cond, JsonOnlySetBoundsAndStrictKinds)
{
    EXPECT_EQ(JsonUtil::dump(Cond{"x", 1.0, std::nullopt}.toJson()), R"({"k":"x","lo":1.0})");
    EXPECT_EQ(JsonUtil::dump(Cond{"x", std::nullopt, 2.5}.toJson()), R"({"k":"x","hi":2.5})");
    // An integer bound is accepted and read as a double, and the missing lo stays unset rather
    // than becoming zero.
    const auto back = Cond::fromJson(parse(R"({"k":"x","hi":2})"));
    ASSERT_TRUE(back);
    EXPECT_FALSE(back->lo);
    EXPECT_EQ(*back->hi, 2.0);
    for (const char* bad : {R"({"k":"x","lo":"1"})", R"({"lo":1})", R"({"k":3})", "[]"}) {
        QString err;
        EXPECT_FALSE(Cond::fromJson(parse(bad), &err)) << bad;
        EXPECT_FALSE(err.isEmpty()) << bad;
    }
}

TEST(Stat, AllFourRequired)
{
    // A whole-valued 41.0 is accepted for n, yet it is written back as a JSON integer.
    const auto s = Stat::fromJson(parse(R"({"n":41.0,"roi":0.1,"se":0.02,"win":0.5})"));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->n, 41);
    EXPECT_EQ(keysOf(s->toJson()), (std::vector<std::string>{"n", "roi", "se", "win"}));
    EXPECT_TRUE(s->toJson()["n"].is_number_integer());
    for (const char* bad : {R"({"n":1,"roi":0.1,"se":0.02})", R"({"n":1,"roi":"0.1","se":0.02,"win":0})"}) {
        QString err;
        EXPECT_FALSE(Stat::fromJson(parse(bad), &err)) << bad;
        EXPECT_FALSE(err.isEmpty());
    }
}

TEST(Rule, JsonRoundTripAndKeyOrder)
{
    // The optional fields get values other than their defaults, so one lost in reading would show
    // up in the final comparison.
    Rule r = sampleRule();
    r.g = "loss";
    r.id = "abc";
    r.ts = 1700000000000;
    r.pk = true;
    const Json j = r.toJson();
    // The vectors compare in order, so the key sequence is checked as well as the set of keys.
    EXPECT_EQ(keysOf(j), (std::vector<std::string>{"seg", "c", "tr", "va", "g", "id", "ts", "pk"}));
    const auto back = Rule::fromJson(j);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->toJson(), j);
}

TEST(Rule, LenientDefaultsAndStrictRequiredParts)
{
    // Absent g, id and ts take defaults and the unknown key is ignored. A numeric pk reads as
    // false without failing the rule, unlike a ts of the wrong type, which is refused below.
    const auto r = Rule::fromJson(
        parse(R"({"seg":"pre|ou|b|over","c":[{"k":"x","lo":1,"hi":2}],"tr":{"n":1,"roi":0,"se":1,"win":0},)"
              R"("va":{"n":1,"roi":0,"se":1,"win":0},"pk":1,"extra":5})"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->g, "win");
    EXPECT_EQ(r->id, "");
    EXPECT_EQ(r->ts, 0);
    EXPECT_FALSE(r->pk) << "only true itself marks a picked rule";

    // In order: c missing, c not an array, tr missing, va incomplete, a condition that is no
    // object, a numeric seg, a text ts.
    struct Bad {
        const char* json;
    } bad[] = {
        {R"({"seg":"s","tr":{"n":1,"roi":0,"se":1,"win":0},"va":{"n":1,"roi":0,"se":1,"win":0}})"},
        {R"({"seg":"s","c":{},"tr":{"n":1,"roi":0,"se":1,"win":0},"va":{"n":1,"roi":0,"se":1,"win":0}})"},
        {R"({"seg":"s","c":[],"va":{"n":1,"roi":0,"se":1,"win":0}})"},
        {R"({"seg":"s","c":[],"tr":{"n":1,"roi":0,"se":1,"win":0},"va":{"n":1}})"},
        {R"({"seg":"s","c":[5],"tr":{"n":1,"roi":0,"se":1,"win":0},"va":{"n":1,"roi":0,"se":1,"win":0}})"},
        {R"({"seg":7,"c":[],"tr":{"n":1,"roi":0,"se":1,"win":0},"va":{"n":1,"roi":0,"se":1,"win":0}})"},
        {R"({"seg":"s","c":[],"tr":{"n":1,"roi":0,"se":1,"win":0},"va":{"n":1,"roi":0,"se":1,"win":0},"ts":"x"})"},
    };
    for (const Bad& b : bad) {
        QString err;
        EXPECT_FALSE(Rule::fromJson(parse(b.json), &err)) << b.json;
        EXPECT_FALSE(err.isEmpty()) << b.json;
    }
}

TEST(Rule, SignatureSortsConditionTexts)
{
    Rule r = sampleRule();
    EXPECT_EQ(r.sig(), QStringLiteral("win|live|ah|皇冠|strong|goalsTotal[0.0,1.0]&price[1.85,2.1]"));
    // Swapping the conditions must not alter the signature, so rules differing only in condition
    // order get the same id.
    std::swap(r.c[0], r.c[1]);
    EXPECT_EQ(r.sig(), sampleRule().sig());
    // Code-unit order: upper case before lower case.
    EXPECT_EQ(condSig({{"b", 1.0, 2.0}, {"Z", 1.0, 2.0}}), "Z[1.0,2.0]&b[1.0,2.0]");
}

// An empty id and a zero ts count as unset. Stamping an already identified rule at 5000 leaves its
// ts at 7.
TEST(Rule, StampedFillsOnlyEmptyIdentity)
{
    const Rule fresh = sampleRule().stamped(5000);
    EXPECT_EQ(fresh.id, sampleRule().sig());
    EXPECT_EQ(fresh.ts, 5000);
    Rule old = sampleRule();
    old.id = "kept";
    old.ts = 7;
    const Rule again = old.stamped(5000);
    EXPECT_EQ(again.id, "kept");
    EXPECT_EQ(again.ts, 7);
}

TEST(Rule, OpenEndedAndLoss)
{
    Rule r = sampleRule();
    EXPECT_FALSE(r.openEnded());
    EXPECT_FALSE(r.loss());
    // One condition lacking one bound is enough to make the whole rule open-ended.
    r.c.push_back({"x", 1.0, std::nullopt});
    EXPECT_TRUE(r.openEnded());
    r.g = "loss";
    EXPECT_TRUE(r.loss());
}

TEST(SegLabel, Table)
{
    // Any first part other than live falls into the pre-match wording, as x does. Unknown market
    // or side codes pass through unchanged, and a text with fewer than four parts comes back
    // whole.
    struct Case {
        const char* seg;
        const char* label;
    } cases[] = {
        {"live|ah|皇冠|strong", "滚球 让球 · 皇冠 · 买强队"},
        {"pre|ou|b1|over", "赛前 大小球 · b1 · 买大球"},
        {"x|ah_ht|b|weak", "赛前 半场让球 · b · 买弱队"},
        {"live|ou_ht|b|under", "滚球 半场大小 · b · 买小球"},
        {"live|zz|b|left", "滚球 zz · b · left"},
        {"live|ah|b", "live|ah|b"},
        {"", ""},
    };
    for (const Case& t : cases)
        EXPECT_EQ(segLabel(QString::fromUtf8(t.seg)).toStdString(), t.label);
}
