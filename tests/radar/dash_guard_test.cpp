#include "radar/dash_guard.h"
#include "radar/radar_records.h"
#include "radar/radar_settings.h"

#include <gtest/gtest.h>

namespace {

DashHit hit(const QString& m, const QString& bookA, const QString& bookB, int side, double line = 0.5,
            const QString& type = QStringLiteral("pre_ah"))
{
    DashHit h;
    h.m = m;
    h.mk = QStringLiteral("ah");
    h.type = type;
    h.a = std::make_shared<const Q>(m, "ah", bookA, line, Prices{1.9, 2.0});
    h.b = std::make_shared<const Q>(m, "ah", bookB, line, Prices{1.95, 1.95});
    h.side = side;
    h.line = line;
    return h;
}

Json rule(const char* json) { return Json::parse(json); }

} // namespace

TEST(DashGuard, RecordsCountsAndSideBits)
{
    DashGuard g;
    g.record(hit("M1", "Y", "X", 0, -0.25));
    const Json j = g.toJson();
    const std::string pair = R"(["X","Y"])";
    EXPECT_EQ(j["counts"][R"(["match","M1"])"], 1);
    EXPECT_EQ(j["counts"][R"(["type","M1","pre_ah"])"], 1);
    EXPECT_EQ(j["counts"][JsonUtil::dump(Json::array({pair, "M1"}))], 1);
    EXPECT_EQ(j["counts"][JsonUtil::dump(Json::array({pair, "M1", "pre_ah", "-0.250000"}))], 1);
    EXPECT_EQ(j["counts"].size(), 5u);
    // Book A (Y) took the first price, book B (X) the second, in both scopes.
    EXPECT_EQ(j["directions"][JsonUtil::dump(Json::array({pair, "M1", "pre_ah", "Y"}))], 1);
    EXPECT_EQ(j["directions"][JsonUtil::dump(Json::array({pair, "M1", "pre_ah", "X"}))], 2);
    EXPECT_EQ(j["directions"][R"(["*","M1","pre_ah","X"])"], 2);

    // Keys keep Chinese unescaped and escape what JSON requires.
    DashGuard c;
    c.record(hit("甲 \"v\" 乙", "X", "Y", 1));
    EXPECT_TRUE(c.counts().contains(R"(["match","甲 \"v\" 乙"])"));
}

TEST(DashGuard, LimitsCountOverPairsAndRules)
{
    DashGuard g;
    g.record(hit("M1", "X", "Y", 0, 0.5));
    const struct {
        const char* name;
        DashHit h;
        const char* rule;
        bool allowed;
    } cases[] = {
        {"match limit 1, other pair and line", hit("M1", "P", "Q", 1, 1.0, "live_ou"), R"({"matchLimit": 1})", false},
        {"no limit", hit("M1", "P", "Q", 1), R"({})", true},
        {"limit 0", hit("M1", "X", "Y", 0), R"({"matchLimit": 0, "typeLimit": -1, "lineLimit": 0})", true},
        {"non-numeric limit", hit("M1", "X", "Y", 0), R"({"matchLimit": "1"})", true},
        {"limit 2.7 acts as 2", hit("M1", "X", "Y", 0), R"({"matchLimit": 2.7})", true},
        {"type limit", hit("M1", "P", "Q", 0), R"({"typeLimit": 1})", false},
        {"type limit, other type", hit("M1", "P", "Q", 0, 0.5, "live_ah"), R"({"typeLimit": 1})", true},
        {"line limit, other line", hit("M1", "X", "Y", 0, 0.75), R"({"lineLimit": 1})", true},
        {"line limit, other pair", hit("M1", "X", "Z", 0, 0.5), R"({"lineLimit": 1})", true},
        {"line limit, swapped books", hit("M1", "Y", "X", 1, 0.5), R"({"lineLimit": 1})", false},
        {"empty type counts as pre_", hit("M1", "X", "Y", 0, 0.5, ""), R"({"lineLimit": 1})", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(g.allows(c.h, rule(c.rule), false), c.allowed) << c.name;
    g.record(hit("M1", "X", "Y", 0, 0.75));
    EXPECT_FALSE(g.allows(hit("M1", "P", "Q", 0), rule(R"({"matchLimit": 2.7})"), false));
}

TEST(DashGuard, NoHeadWithinThePairAndAcrossPairs)
{
    DashGuard g;
    g.record(hit("M1", "X", "Y", 0, 0.5)); // X on home, Y on away
    const Json noHead = rule(R"({"noHead": true})");
    const Json off = rule(R"({})");
    // X on away of the same match and type, on another line, same pair: refused.
    EXPECT_FALSE(g.allows(hit("M1", "X", "Y", 1, 1.0), noHead, false));
    EXPECT_FALSE(g.allows(hit("M1", "Y", "X", 0, 1.0), noHead, false)); // same: Y on home, X on away
    EXPECT_TRUE(g.allows(hit("M1", "X", "Y", 0, 1.0), noHead, false));  // same direction again
    EXPECT_TRUE(g.allows(hit("M1", "X", "Y", 1, 1.0, "pre_ou"), noHead, false));
    EXPECT_TRUE(g.allows(hit("M1", "X", "Y", 1, 1.0), off, false));
    // Another pair: only the mixed flag looks across pairs.
    EXPECT_TRUE(g.allows(hit("M1", "X", "Z", 1), noHead, false));
    EXPECT_FALSE(g.allows(hit("M1", "X", "Z", 1), off, true));
    EXPECT_TRUE(g.allows(hit("M1", "Z", "X", 1), off, true)); // X on home again
}

TEST(DashGuard, JsonRoundTripAndMalformedForms)
{
    DashGuard g;
    g.record(hit("M1", "X", "Y", 0));
    g.record(hit("M2", "X", "Z", 1, -1.0, "live_ou"));
    auto back = DashGuard::fromJson(g.toJson());
    ASSERT_TRUE(back);
    EXPECT_TRUE(*back == g);
    EXPECT_EQ(JsonUtil::dump(back->toJson()), JsonUtil::dump(g.toJson()));

    auto empty = DashGuard::fromJson(Json::object());
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->counts().empty() && empty->directions().empty());
    auto cut = DashGuard::fromJson(Json::parse(R"({"counts": {"a": 2.9}})"));
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->counts().at("a"), 2);

    EXPECT_FALSE(DashGuard::fromJson(Json::parse(R"({"counts": []})")));
    EXPECT_FALSE(DashGuard::fromJson(Json::parse(R"({"directions": {"a": "1"}})")));
    EXPECT_FALSE(DashGuard::fromJson(Json::array()));

    DashGuard other;
    DashGuard* addr = &other;
    other.replace(g);
    EXPECT_EQ(addr, &other);
    EXPECT_TRUE(other == g);
}

TEST(DashGuard, BytesAreWhatTheJsonWriterWrites)
{
    const struct {
        const char* name;
        std::vector<std::pair<std::string, qint64>> counts, directions;
    } cases[] = {
        {"empty", {}, {}},
        {"recorded keys",
         {{R"(["match","M1"])", 3}, {R"(["[\"X\",\"Y\"]","M1"])", 1}},
         {{R"(["*","M1","pre_ah","X"])", 2}}},
        {"Chinese and backslashes", {{R"(["match","甲 \"v\" 乙"])", 1}, {"a\\b", -7}}, {{"中", 9000000000000000000}}},
        {"control and broken UTF-8", {{"tab\there", 1}, {"bad\xff\xfe", 2}, {"del\x7f", 3}}, {{"nl\n", 4}}},
    };
    for (const auto& c : cases) {
        DashGuard g;
        for (const auto& [k, v] : c.counts)
            g.setCount(k, v);
        for (const auto& [k, v] : c.directions)
            g.setDirection(k, v);
        Json doc = g.toJson();
        doc["generation"] = 42;
        EXPECT_EQ(g.toBytes(42), JsonUtil::dumpBytes(doc)) << c.name;
    }
}

TEST(DashGuard, UndoTakesBackWhatRecordChanged)
{
    DashGuard g;
    g.record(hit("M1", "X", "Y", 0));
    g.record(hit("M2", "X", "Z", 1, 1.0));
    const DashGuard before = g;

    // Counts that grow, side bits that gain a bit, keys that are new; one hit twice.
    const DashHit more[] = {hit("M1", "X", "Y", 1), hit("M1", "X", "Y", 1), hit("M3", "Y", "Z", 0),
                            hit("M2", "Z", "X", 0, 1.0)};
    DashGuard::Undo undo;
    for (const DashHit& h : more)
        g.record(h, &undo);
    ASSERT_FALSE(g == before);
    g.undo(undo);
    EXPECT_TRUE(g == before);
    EXPECT_EQ(g.toBytes(1), before.toBytes(1));

    // Recording again after the undo writes what a guard that never saw them writes.
    DashGuard fresh = before;
    for (const DashHit& h : more) {
        g.record(h);
        fresh.record(h);
    }
    EXPECT_EQ(g.toBytes(1), fresh.toBytes(1));
}

// Text kept across saves writes what a fresh write of the guard writes, whatever happened in
// between: new hits, hits again (counts that grow a digit), undone hits, a cleared or replaced
// guard, values written directly, a new generation, a copy of the guard edited apart.
TEST(DashGuardText, KeptTextIsTheFreshText)
{
    const DashHit hits[] = {hit("M1", "X", "Y", 0), hit("M1", "X", "Y", 1), hit("M2", "X", "Z", 1, 1.0),
                            hit("M3", "Y", "Z", 0, -0.25, "live_ah"), hit("甲 \"v\" 乙", "X", "W", 1)};
    DashGuard g;
    DashGuardText text;
    qint64 gen = 0;
    for (int step = 0; step < 200; ++step) {
        const int kind = step % 23 == 22 ? 4
            : step % 13 == 12            ? 5
            : step % 11 == 10            ? 3
            : step % 7 == 6              ? 2
            : step % 5 == 4              ? 1
                                         : 0;
        const DashHit& h = hits[size_t(step * 7 % 5)];
        switch (kind) {
        case 0: g.record(h); break;
        case 1: { // a save that failed: taken back
            DashGuard::Undo undo;
            g.record(h, &undo);
            g.record(hits[size_t(step % 5)], &undo);
            ASSERT_EQ(text.bytes(g, gen), g.toBytes(gen)) << step;
            g.undo(undo);
            break;
        }
        case 2: g.setCount(R"(["match","M1"])", 9 + step); break; // in place, one more digit now and then
        case 3: ++gen; break;
        case 5: { // a copy edited apart, its text made between two of the guard's
            DashGuard copy;
            if (step % 2)
                copy = g;
            else
                copy.replace(DashGuard(g));
            copy.record(hits[size_t(step % 5)]);
            ASSERT_EQ(text.bytes(copy, gen), copy.toBytes(gen)) << step;
            g.record(h);
            g.record(hits[size_t((step + 1) % 5)]);
            break;
        }
        default: {
            DashGuard other;
            other.record(h);
            g.replace(step % 2 ? DashGuard() : other);
        }
        }
        ASSERT_EQ(text.bytes(g, gen), g.toBytes(gen)) << step;
    }
    EXPECT_GT(g.counts().size(), 5u);
}
