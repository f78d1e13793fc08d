#include "core/clock.h"
#include "core/model.h"

#include <gtest/gtest.h>

namespace {

Json J(const char* text) { return Json::parse(text); }

struct ModelTest : ::testing::Test {
    void SetUp() override { Clock::setFixed(1'700'000'000'000); }
    void TearDown() override { Clock::reset(); }
};

} // namespace

TEST_F(ModelTest, QuoteFromJsonReadsTheWireForm)
{
    bool err = true;
    const auto q = Q::fromJson(J(R"({"m":"03-07 A v B","mk":"ah","b":"皇冠","l":-0.25,"p":[1.9,2.0]})"), &err);
    ASSERT_TRUE(q);
    EXPECT_FALSE(err);
    EXPECT_EQ(q->m, "03-07 A v B");
    EXPECT_EQ(q->b, QStringLiteral("皇冠"));
    EXPECT_EQ(q->l, -0.25);
    ASSERT_EQ(q->p.size(), 2);
    EXPECT_EQ(q->p[1], 2.0);
    ASSERT_EQ(q->dirs.size(), 2);
    EXPECT_EQ(q->dirs[0], 0);
    EXPECT_EQ(q->dirs[1], 0);
    EXPECT_TRUE(q->i.isEmpty());
    EXPECT_EQ(q->serverTime, 0);
    EXPECT_EQ(q->t, 0);
    EXPECT_FALSE(q->hist);
    EXPECT_FALSE(q->switches);
}

TEST_F(ModelTest, QuoteFromJsonFieldRules)
{
    struct Case {
        const char* name;
        const char* json;
        bool ok;
        QString m;
        double l;
        int prices;
        qint64 serverTime;
    };
    const Case cases[] = {
        {"absent l is 0", R"({"mk":"ah","p":[1.9,1.9]})", true, "", 0, 2, 0},
        {"null l is 0", R"({"l":null,"p":[1]})", true, "", 0, 1, 0},
        {"null p deletes", R"({"l":1,"p":null})", true, "", 1, 0, 0},
        {"object p deletes", R"({"p":{"a":1}})", true, "", 0, 0, 0},
        {"fractional t truncated", R"({"t":1234.9})", true, "", 0, 0, 1234},
        {"negative fractional t truncated", R"({"t":-5.7})", true, "", 0, 0, -5},
        {"string t ignored", R"({"t":"99"})", true, "", 0, 0, 0},
        {"numeric m as text", R"({"m":123})", true, "123", 0, 0, 0},
        {"real m as text", R"({"m":1.5})", true, "1.5", 0, 0, 0},
        {"bool m as text", R"({"m":true})", true, "true", 0, 0, 0},
        {"object m as JSON text", R"({"m":{"a":1}})", true, R"({"a":1})", 0, 0, 0},
        {"null m is empty", R"({"m":null})", true, "", 0, 0, 0},
        {"integer prices", R"({"p":[2,3]})", true, "", 0, 2, 0},
        {"string l fails", R"({"l":"0.5"})", false, "", 0, 0, 0},
        {"bool l fails", R"({"l":true})", false, "", 0, 0, 0},
        {"string price fails", R"({"p":[1.9,"2"]})", false, "", 0, 0, 0},
        {"null price fails", R"({"p":[1.9,null]})", false, "", 0, 0, 0},
    };
    for (const Case& c : cases) {
        bool err = false;
        const auto q = Q::fromJson(J(c.json), &err);
        EXPECT_EQ(bool(q), c.ok) << c.name;
        EXPECT_EQ(err, !c.ok) << c.name;
        if (!q)
            continue;
        EXPECT_EQ(q->m, c.m) << c.name;
        EXPECT_EQ(q->l, c.l) << c.name;
        EXPECT_EQ(q->p.size(), c.prices) << c.name;
        EXPECT_EQ(q->serverTime, c.serverTime) << c.name;
    }
}

TEST_F(ModelTest, QuoteFromJsonSkipsNonObjectsWithoutError)
{
    for (const char* text : {"[1,2]", "3", "\"x\"", "null"}) {
        bool err = true;
        EXPECT_FALSE(Q::fromJson(J(text), &err)) << text;
        EXPECT_FALSE(err) << text;
    }
}

TEST_F(ModelTest, QuoteToJsonWritesIOnlyWhenSetAndNoTime)
{
    Q q("m1", "ah", "b1", -0.25, {1.9, 2.0});
    q.serverTime = 5;
    EXPECT_EQ(JsonUtil::dump(q.toJson()), R"({"m":"m1","mk":"ah","b":"b1","l":-0.25,"p":[1.9,2.0]})");
    Q meta("m1", "meta", "main", 1700000000, {1}, QStringLiteral("英超"));
    EXPECT_EQ(JsonUtil::dump(meta.toJson()),
              R"({"m":"m1","mk":"meta","b":"main","l":1700000000.0,"p":[1.0],"i":"英超"})");
    const auto back = Q::fromJson(meta.toJson());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->i, QStringLiteral("英超"));
    EXPECT_EQ(back->l, 1700000000.0);
}

TEST_F(ModelTest, TimelineParseSkipsShortLinesAndSortsByMinuteThenExtra)
{
    const auto t = TLine::parse(QStringLiteral("0|1|30|0|A\n1|2|12|0|B|C\nword\n0|3|30|x|D\n1|1|12|-1|E"));
    ASSERT_EQ(t.size(), 4);
    EXPECT_EQ(t[0].minute, 12);
    EXPECT_EQ(t[0].extra, -1);
    EXPECT_EQ(t[0].text, "E");
    EXPECT_EQ(t[1].side, 1);
    EXPECT_EQ(t[1].kind, 2);
    EXPECT_EQ(t[1].text, "B|C");
    EXPECT_EQ(t[2].minute, 30);
    EXPECT_EQ(t[2].text, "A");
    EXPECT_EQ(t[3].extra, 0); // "x" reads as 0; stable after A
    EXPECT_EQ(t[3].text, "D");
    EXPECT_TRUE(TLine::parse(QString()).isEmpty());
}

TEST_F(ModelTest, LiveClockAndMinuteNow)
{
    const qint64 now = Clock::nowMs();
    struct Case {
        const char* name;
        std::vector<double> p;
        double minute;
        qint64 ageMs;
        QString clock;
        double minNow;
    };
    const Case cases[] = {
        {"first half near the end", {0, 0, 1}, 44.9, 10000, "45+", 45},
        {"second half fresh", {0, 0, 3}, 60, 0, "61'", 60},
        {"750 s into the match", {0, 0, 1}, 12.5, 0, "13'", 12.5},
        {"second half stoppage", {0, 0, 3}, 89.9, 60000, "90+", 90},
        {"half time", {1, 0, 2}, 45, 99999, QStringLiteral("中场"), 45},
        {"extra time", {1, 1, 4}, 100, 0, QStringLiteral("加时"), 90},
        {"not started", {0, 0, 0}, 0, 0, "", 0},
        {"no numbers", {}, 10, 0, "", 0},
        {"phase 2.5 rounds to the second half", {0, 0, 2.5}, 0, 0, "1'", 0},
    };
    for (const Case& c : cases) {
        Live st{c.minute, c.p, now - c.ageMs};
        EXPECT_EQ(st.clock(), c.clock) << c.name;
        EXPECT_DOUBLE_EQ(st.minNow(), c.minNow) << c.name;
    }
    Live empty;
    EXPECT_EQ(empty.g(0), 0);
    EXPECT_EQ(empty.g(-1), 0);
    EXPECT_EQ(empty.phase(), 0);
    Live st{0, {1.5, -1.5, 3}, now};
    EXPECT_EQ(st.g(0), 2);
    EXPECT_EQ(st.g(1), -2);
    EXPECT_EQ(st.g(9), 0);
}

TEST_F(ModelTest, LiveClockAdvancesWithTheClock)
{
    Live st{10, {0, 0, 1}, Clock::nowMs()};
    EXPECT_EQ(st.clock(), "11'");
    Clock::advance(60000);
    EXPECT_EQ(st.clock(), "12'");
    EXPECT_DOUBLE_EQ(st.minNow(), 11);
}

TEST_F(ModelTest, AlertFromJsonKeepsTimeAndRejectsBadNumbers)
{
    auto a = Alert::fromJson(J(R"({"t":1709815000000.9,"k":"water","m":"x","l":-0.25,"o":1.92,"n":1.8,"oll":0})"));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->t, 1709815000000);
    a = Alert::fromJson(J(R"({"k":5})"));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->t, 0);
    EXPECT_FALSE(Alert::fromJson(J(R"({"t":1,"o":"1.9"})")));
    EXPECT_FALSE(Alert::fromJson(J(R"({"t":"1"})")));
    EXPECT_FALSE(Alert::fromJson(J("[1]")));
}

TEST(HistList, RingKeepsOrderAcrossWrapAround)
{
    HistList h;
    for (int i = 0; i < 200; ++i) {
        if (h.size() == kHistMax)
            h.pop_front();
        h.push_back(HistPoint{i, double(i), {double(i)}});
    }
    ASSERT_EQ(h.size(), kHistMax);
    EXPECT_EQ(h.front().t, 120);
    EXPECT_EQ(h.back().t, 199);
    qint64 expect = 120;
    for (const HistPoint& p : h)
        EXPECT_EQ(p.t, expect++);
    EXPECT_EQ(h.end() - h.begin(), qsizetype(kHistMax));
    EXPECT_EQ(h.toVector()[5].t, 125);
    HistList copy = h; // copies are independent
    copy.pop_front();
    EXPECT_EQ(h.front().t, 120);
    EXPECT_EQ(copy.front().t, 121);
}

TEST(HistList, BoundedPushReusesTheOldestSlotAndKeepsEachPointsPrices)
{
    // Price lists of changing length go through the reused slots of a full ring.
    HistList h;
    auto pricesOf = [](int i) { return i % 3 == 0 ? Prices{double(i), 1.0, 2.0} : Prices{double(i), 1.5}; };
    for (int i = 0; i < 200; ++i)
        h.pushBounded(i, i * 0.25, pricesOf(i));
    ASSERT_EQ(h.size(), kHistMax);
    qint64 expect = 200 - qint64(kHistMax);
    for (const HistPoint& p : h) {
        EXPECT_EQ(p.t, expect);
        EXPECT_EQ(p.l, double(expect) * 0.25);
        EXPECT_EQ(p.p, pricesOf(int(expect))) << expect;
        ++expect;
    }

    HistList grown{HistPoint{1, 0, {1.0}}};
    for (int i = 2; i <= 90; ++i) // past the bound from a list that held more than kHistMax
        grown.push_back(HistPoint{i, 0, {double(i)}});
    grown.pushBounded(91, 0, {91.0});
    EXPECT_EQ(grown.size(), kHistMax);
    EXPECT_EQ(grown.front().t, 91 - qint64(kHistMax) + 1);
    EXPECT_EQ(grown.back().p, Prices{91.0});
}

// Markers past the in-place room move to the heap and back; copies never share storage.
TEST(Model, MoveMarksKeepOnePerPriceAtAnyLength)
{
    for (const qsizetype n : {qsizetype(0), qsizetype(3), MoveMarks::kInline, MoveMarks::kInline + 1, qsizetype(40)}) {
        MoveMarks a;
        a.resize(n);
        ASSERT_EQ(a.size(), n);
        EXPECT_TRUE(std::all_of(a.begin(), a.end(), [](qint8 v) { return v == 0; })) << n;
        for (qsizetype k = 0; k < n; ++k)
            a[k] = qint8(k % 2 ? 1 : -1);
        MoveMarks b = a;
        EXPECT_EQ(b, a) << n;
        if (n > 0) {
            b[0] = 0;
            EXPECT_EQ(a[0], -1) << n;
        }
        MoveMarks small{1, -1};
        small = a;
        EXPECT_EQ(small, a) << n;
        a = MoveMarks{1};
        ASSERT_EQ(a.size(), 1);
        EXPECT_EQ(a[0], 1);
        b.resize(n + 20);
        EXPECT_EQ(b.size(), n + 20);
        EXPECT_EQ(b[n + 19], 0);
    }
    const Q q("m", "tech", "titan", 0, Prices(24, 1.0));
    EXPECT_EQ(q.dirs.size(), 24);
}
