/*
 * Checks how Store turns stored numbers and keys into what is shown: line and price texts, market
 * classes, opening odds, suspensions, match names, betting days and tab ranges. Static helpers run
 * over tables of input and wanted result; the rest fill a fresh Store through apply, set it up
 * through editDisplay and read it back. Tests that depend on the date use DayTest and must fix
 * Clock before asking about days.
 */
#include "core/clock.h"
#include "core/store.h"
#include "support/store_fixture.h"

#include <QDateTime>
#include <QTimeZone>
#include <gtest/gtest.h>

#include <ctime>

TEST(Format, FmtLine)
{
    // A quarter value is written as the two halves around it: 2.25 lies between 2 and 2.5 and
    // gives "2/2.5". The minus sign stands once, in front. Values off the quarter grid, such as
    // 2.1, are printed plainly.
    const std::pair<double, const char*> cases[] = {
        {0, "0"},        {0.25, "0/0.5"},   {-0.25, "-0/0.5"}, {0.5, "0.5"},       {-0.75, "-0.5/1"},
        {1, "1"},        {2.25, "2/2.5"},   {-1.5, "-1.5"},    {3.75, "3.5/4"},    {-0.0, "0"},
        {0.75, "0.5/1"}, {-2.25, "-2/2.5"}, {-1.0, "-1"},      {10.25, "10/10.5"}, {2.1, "2.1"},
    };
    for (auto [x, want] : cases)
        EXPECT_EQ(Store::fmtLine(x), want) << x;
}

TEST(Format, FmtGap)
{
    // At most two decimals, with trailing zeros dropped: 1.999 becomes "2". 0.125 is exact in
    // binary, so "0.13" and "-0.13" show that a tie rounds away from zero.
    const std::pair<double, const char*> cases[] = {
        {0.5, "0.5"},           {0.25, "0.25"},     {1, "1"},        {10, "10"},
        {-0.75, "-0.75"},       {0.3333, "0.33"},   {0, "0"},        {2.345, "2.35"},
        {0.125, "0.13"},        {-0.125, "-0.13"},  {0.005, "0.01"}, {1.999, "2"},
        {123456.7, "123456.7"}, {0.1 + 0.2, "0.3"},
    };
    for (auto [x, want] : cases)
        EXPECT_EQ(Store::fmtGap(x), want) << x;
}

TEST(Format, ShownByFormat)
{
    Store s;
    struct Case {
        const char* mk;
        double price;
        const char* fmt;
        double want;
    };
    // For two-way markets hk is the price less 1. my is the same up to 1 and minus the reciprocal
    // above it: 2.25 gives 1.25, then -1 / 1.25 = -0.80, while 2.00 stays at 1.00. Three-way
    // markets keep their price.
    const Case cases[] = {
        {"ah", 1.90, "hk", 0.90}, {"ah", 1.90, "my", 0.90},  {"ou", 2.25, "hk", 1.25}, {"ou", 2.25, "my", -0.80},
        {"ah", 2.00, "my", 1.00}, {"1x2", 2.10, "my", 2.10}, {"hh", 3.40, "my", 3.40}, {"1x2_ht", 2.5, "hk", 2.5},
        {"ah", 1.0, "my", 0.0},   {"ah", 1.0, "hk", 0.0},
    };
    for (const Case& c : cases) {
        s.editDisplay([&](DisplaySettings& d) { d.oddsFmt = c.fmt; });
        EXPECT_NEAR(s.shown(c.mk, c.price), c.want, 1e-12) << c.mk << " " << c.price << " " << c.fmt;
    }
}

TEST(Format, MixedFormatPerBookmaker)
{
    Store s;
    s.editDisplay([&](DisplaySettings& d) { d.oddsFmt = "mix"; });
    s.editDisplay([&](DisplaySettings& d) { d.bookFmt.insert_or_assign("m", "my"); });
    s.editDisplay([&](DisplaySettings& d) { d.bookFmt.insert_or_assign("", "my"); });
    EXPECT_NEAR(s.shown("ou", 2.25, "m"), -0.8, 1e-12);
    EXPECT_NEAR(s.shown("ou", 2.25, "h"), 1.25, 1e-12);
    EXPECT_EQ(s.fmtOf("m"), "my");
    // Under mix, a bookmaker without an entry in bookFmt falls back to hk.
    EXPECT_EQ(s.fmtOf("h"), "hk");
    EXPECT_EQ(s.fmtOf(), "my"); // no bookmaker reads the entry for ""
    s.editDisplay([&](DisplaySettings& d) { d.oddsFmt = "my"; });
    EXPECT_EQ(s.fmtOf("h"), "my");
}

TEST(Format, MarketClassesAndLineSteps)
{
    for (const char* mk : {"1x2", "1x2_ht", "1x2_all", "hh", "hh_all"})
        EXPECT_TRUE(Store::is3(mk)) << mk;
    for (const char* mk : {"ah", "ou", "ah_ht", "x1x2"})
        EXPECT_FALSE(Store::is3(mk)) << mk;
    EXPECT_TRUE(Store::is1x2("1x2_ht"));
    EXPECT_FALSE(Store::is1x2("hh"));
    EXPECT_EQ(Store::lineSize("ou", -0.5), -0.5);
    EXPECT_EQ(Store::lineSize("ah", -0.5), 0.5);
    // EXPECT_EQ takes -0.0 and 0.0 as equal, so the sign bit is read directly.
    EXPECT_FALSE(std::signbit(Store::lineSize("ah", -0.0)));
    struct Case {
        const char* mk;
        double a, b, steps;
    };
    // A step is a quarter, counted on lineSize: ah from -0.5 to -0.75 grows from 0.5 to 0.75, one
    // step, and -0.5 to 0.5 is none. Half a step rounds away from zero, so 0.125 counts as 1 and,
    // for ou, -0.125 as -1.
    const Case cases[] = {
        {"ah", -0.5, -0.75, 1}, {"ah", -0.5, 0.5, 0}, {"ou", 2.5, 2.25, -1}, {"ou_ht", 1, 2, 4},
        {"ah", 0, -1.25, 5},    {"ah", 0, 0.125, 1},  {"ah", 0, -0.125, 1},  {"ou", 0, -0.125, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Store::lineSteps(c.mk, c.a, c.b), c.steps) << c.mk << " " << c.a << " " << c.b;
}

TEST(Format, OpenOddsSuspensionAndLabels)
{
    Store s;
    Prices open;
    // Read in groups of three, here a line and two prices: ah takes the first group, -0.5 with
    // 1.90 and 1.96, and ou_ht the fifth, 1.0 with 1.92 and 1.94.
    for (double v :
         {-0.5, 1.90, 1.96, 2.5, 1.95, 1.91, 0.0, 0.0, 0.0, -0.25, 1.88, 0.0, 1.0, 1.92, 1.94, 0.0, 0.0, 0.0})
        open.append(v);
    s.apply(Q("m", "open", "b", 0, open), false);
    auto ah = s.openOf("m", "ah", "b");
    ASSERT_TRUE(ah);
    EXPECT_EQ(ah->line, -0.5);
    EXPECT_EQ(ah->prices[1], 1.96);
    ASSERT_TRUE(s.openOf("m", "ou_ht", "b"));
    EXPECT_EQ(s.openOf("m", "ou_ht", "b")->line, 1.0);
    EXPECT_FALSE(s.openOf("m", "ah_ht", "b")); // a zero price
    EXPECT_FALSE(s.openOf("m", "1x2", "b"));
    EXPECT_FALSE(s.openOf("m", "ah", "other"));
    // Fifteen numbers instead of eighteen: ah gets nothing, though its own group is filled.
    s.apply(Q("m2", "open", "b", 0, Prices(15, 1.5)), false);
    EXPECT_FALSE(s.openOf("m2", "ah", "b"));

    EXPECT_FALSE(s.isSusp("m", "b"));
    // Scope book suspends b alone; the match scope sent by titan below reaches c as well, but not
    // m2.
    s.apply(Q("m", "susp", "b", 0, {1}, "book"), true);
    EXPECT_TRUE(s.isSusp("m", "b"));
    EXPECT_FALSE(s.isSusp("m", "c"));
    s.apply(Q("m", "susp", "titan", 0, {1}, "match"), true);
    EXPECT_TRUE(s.isSusp("m", "c"));
    EXPECT_FALSE(s.isSusp("m2", "c"));

    StoreFixture(s).bookNames.clear();
    StoreFixture(s).bookNames.insert_or_assign("hg", QStringLiteral("皇冠"));
    EXPECT_EQ(s.bookLabel("hg"), QStringLiteral("皇冠"));
    EXPECT_EQ(s.bookLabel("zz"), "zz");
    StoreFixture(s).bookNames.clear();
}

TEST(Format, SplitMatchKeys)
{
    struct Case {
        QString m, home, away;
    };
    // A key splits only after two digits, a dash, two digits and a space, and then at the last " v
    // ", so the second case gives "A v B" and "C". Either name may be empty. Where the pattern
    // fails, the whole key comes back as home and away stays empty.
    const Case cases[] = {
        {QStringLiteral("03-07 北城联 v 南港"), QStringLiteral("北城联"), QStringLiteral("南港")},
        {"03-07 A v B v C", "A v B", "C"},
        {"03-07 A v ", "A", ""},
        {"03-07  v B", "", "B"},
        {"A v B", "A v B", ""},
        {"3-07 A v B", "3-07 A v B", ""},
        {"03-07 AvB", "03-07 AvB", ""},
        {"03/07 A v B", "03/07 A v B", ""},
        {"03-07 v B", "03-07 v B", ""},
        {"03-07 A\n v B", "03-07 A\n v B", ""},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        const auto [home, away] = Store::split(c.m);
        EXPECT_EQ(home, c.home) << c.m.toStdString();
        EXPECT_EQ(away, c.away) << c.m.toStdString();
    }
}

namespace {

// Runs a test in the Asia/Shanghai zone, so that local dates do not depend on the machine. TZ
// belongs to the whole process, so the old value has to be put back for later tests.
struct DayTest : ::testing::Test {
    QByteArray oldTz;
    void SetUp() override
    {
        oldTz = qgetenv("TZ");
        qputenv("TZ", "Asia/Shanghai");
        // The C library keeps the zone it last read; tzset must follow the change to make it read
        // TZ again.
        tzset();
    }
    void TearDown() override
    {
        if (oldTz.isEmpty())
            qunsetenv("TZ");
        else
            qputenv("TZ", oldTz);
        tzset();
        Clock::reset();
    }
    static qint64 at(int y, int mo, int d, int h, int mi)
    {
        return QDateTime(QDate(y, mo, d), QTime(h, mi), QTimeZone("Asia/Shanghai")).toSecsSinceEpoch();
    }
};

} // namespace

TEST_F(DayTest, BettingDayRunsFromNoonToNoon)
{
    Store s;
    struct Case {
        const char* name;
        qint64 now, kick;
        int want;
    };
    // A day runs under the date of the noon that opened it. At 11:00 on 7 March the day of 6 March
    // still runs, so a 13:00 kick is 1; at 13:00 the next day has begun, so an 11:00 kick is -1.
    const Case cases[] = {
        {"11:00, kick 11:30 same day", at(2024, 3, 7, 11, 0), at(2024, 3, 7, 11, 30), 0},
        {"13:00, kick 11:30 next day", at(2024, 3, 7, 13, 0), at(2024, 3, 8, 11, 30), 0},
        {"13:00, kick 12:30 next day", at(2024, 3, 7, 13, 0), at(2024, 3, 8, 12, 30), 1},
        {"15:00, kick 02:00 next morning", at(2024, 3, 7, 15, 0), at(2024, 3, 8, 2, 0), 0},
        {"15:00, kick 13:00 next day", at(2024, 3, 7, 15, 0), at(2024, 3, 8, 13, 0), 1},
        {"11:00, kick 13:00 same day", at(2024, 3, 7, 11, 0), at(2024, 3, 7, 13, 0), 1},
        {"13:00, kick 11:00 same day", at(2024, 3, 7, 13, 0), at(2024, 3, 7, 11, 0), -1},
        {"across a month end", at(2024, 2, 29, 20, 0), at(2024, 3, 2, 20, 0), 2},
    };
    for (const Case& c : cases) {
        Clock::setFixed(c.now * 1000);
        EXPECT_EQ(s.dayOf(c.kick), c.want) << c.name;
    }
}

TEST_F(DayTest, GoalShownAndRangesFollowTheTab)
{
    Store s;
    const qint64 now = at(2024, 3, 7, 15, 0);
    Clock::setFixed(now * 1000);
    s.apply(Q("today", "meta", "main", double(at(2024, 3, 7, 20, 0)), {1}, "L1"), true);
    s.apply(Q("early", "meta", "main", double(at(2024, 3, 9, 20, 0)), {1}, ""), true);
    s.apply(Q("early", "score", "a", 0, {0, 0, 0}), true); // in play for the radars, phase 0
    s.apply(Q("jc", "meta", "jc", double(at(2024, 3, 9, 20, 0)), {1}, "L2"), true);

    s.editDisplay([&](DisplaySettings& d) { d.tab = "today"; });
    EXPECT_TRUE(s.goalShown("today"));
    EXPECT_FALSE(s.goalShown("early"));
    EXPECT_TRUE(s.goalShown("nometa"));
    s.editDisplay([&](DisplaySettings& d) { d.tab = "early"; });
    EXPECT_TRUE(s.goalShown("early")); // the live state plays no part here
    EXPECT_FALSE(s.goalShown("today"));
    s.editDisplay([&](DisplaySettings& d) { d.tab = "jc"; });
    EXPECT_TRUE(s.goalShown("jc"));
    EXPECT_FALSE(s.goalShown("today"));
    s.editDisplay([&](DisplaySettings& d) { d.tab = "live"; });
    EXPECT_TRUE(s.goalShown("today"));
    // The match early has an empty league name, which is counted as 其他.
    s.editDisplay([&](DisplaySettings& d) { d.hiddenL.insert(QStringLiteral("其他")); });
    EXPECT_FALSE(s.goalShown("early"));
    s.editDisplay([&](DisplaySettings& d) { d.hiddenL.clear(); });
    // With L2 in focus the L1 match drops out; hiding the match itself, below, outweighs the
    // focus.
    s.editDisplay([&](DisplaySettings& d) { d.focus().insert("L2"); });
    EXPECT_FALSE(s.goalShown("today"));
    EXPECT_TRUE(s.goalShown("jc"));
    s.editDisplay([&](DisplaySettings& d) { d.hiddenM.insert("jc"); });
    EXPECT_FALSE(s.goalShown("jc"));

    // inRange goes by its argument, not by the display settings: L2 is still in focus and jc still
    // hidden, yet today and jc are in range. Here the live state does count, so early, which has a
    // score, is in live and not in early.
    EXPECT_TRUE(s.inRange("live", "early"));
    EXPECT_FALSE(s.inRange("early", "early"));
    EXPECT_TRUE(s.inRange("today", "today"));
    EXPECT_TRUE(s.inRange("today", "nometa"));
    EXPECT_TRUE(s.inRange("early", "jc"));
    EXPECT_TRUE(s.inRange("jc", "jc"));
    EXPECT_FALSE(s.inRange("jc", "today"));
    EXPECT_TRUE(s.inRange("all", "anything"));
}

TEST(Format, AllLeaguesMergesHiddenAndSorts)
{
    Store s;
    s.apply(Q("a", "meta", "main", 1, {1}, "Zeta"), true);
    s.apply(Q("b", "meta", "main", 1, {1}, ""), true);
    s.apply(Q("c", "meta", "main", 1, {1}, "Alpha"), true);
    s.apply(Q("d", "meta", "main", 1, {1}, "Zeta"), true);
    s.editDisplay([&](DisplaySettings& d) { d.hiddenL.insert("Beta"); });
    s.editDisplay([&](DisplaySettings& d) { d.hiddenL.insert("Alpha"); });
    // Zeta appears once for its two matches, Beta is listed though no match has it, and the empty
    // name becomes 其他.
    EXPECT_EQ(s.allLeagues(), QStringList({"Alpha", "Beta", "Zeta", QStringLiteral("其他")}));
}
