// The hit tables as data: records in, cell texts, colours and actions out.
#include "radar/ui/radar_tables.h"
#include "core/ui/theme.h"
#include "core/ui/widgets.h"
#include "radar/radar_hub.h"
#include "support/store_fixture.h"
#include "support/radar_hub_probe.h"

#include <QDateTime>
#include <QFontMetrics>
#include <gtest/gtest.h>

namespace {

// Checks what each table builder in RadarTables makes of hub and store records: row order, cell
// texts, colours, notices and callbacks. A test first plants hits, history or events through the
// probes, then builds a table definition from input(), and reads it back with texts() or cell(),
// which call the definition's own row builder. The records share one match text, from which the
// expected team names come and under which league lookups are keyed. Settings live in the hub, so
// they too must be in place before the builder runs. The last test measures texts in pixels and
// therefore needs a working font.
const QString kMatch = QStringLiteral("03-07 北城联 v 南港");

// The prices are decimal odds, so 1.95 here is 0.95 in a cell that shows the "hk" format. Their
// place in the list matters: in the two-way tables index 0 is the home price and index 1 the away
// price, and a list that is too short stands for a missing price.
QConstRef quote(const QString& mk, const QString& b, double l, Prices p)
{
    return std::make_shared<Q>(kMatch, mk, b, l, std::move(p));
}

class Tables : public ::testing::Test {
protected:
    // Each settings group starts as an empty object without "on", which the tables read as
    // switched off. Only "hg" gets a display name; "pin" has none, so the tests can see that a
    // bookmaker without a name is shown by its code.
    void SetUp() override
    {
        StoreFixture(store).bookNames = {};
        StoreFixture(store).bookNames.insert({QStringLiteral("hg"), QStringLiteral("皇冠")});
        hub.settingsForEdit() = Json::object();
        for (const char* t : {"dash", "mis", "eu", "water", "line", "hist"})
            hub.settingsForEdit()[t] = Json::object();
    }
    // Emptied after the test as well as before it, so that a name added by one test, such as 马会 in
    // the width test, can't change what a later one reads.
    void TearDown() override { StoreFixture(store).bookNames = {}; }

    // The copy callback holds this and the source points at the hub, so neither the input nor a
    // table made from it may outlive the fixture. Without an argument the live view is built; true
    // selects the history view.
    RadarTableInput input(bool history = false)
    {
        return {RadarSource(&hub), history, [this](const QString& t) { copied << t; }};
    }
    // Builds the whole row at the default widths, the same ones that the width test measures
    // against, and keeps only the texts. The list index is therefore the column number.
    static QStringList texts(const RadarTableDef& s, int row)
    {
        QStringList out;
        for (const RadarCell& c : s.build(row, s.widths))
            out << c.text;
        return out;
    }
    // Builds the row anew on each call and returns a copy, so a cell's callback can still be
    // called once the row is gone. The column is not range-checked and must be below the header
    // count.
    static RadarCell cell(const RadarTableDef& s, int row, int col) { return s.build(row, s.widths)[size_t(col)]; }

    // Must stay above the hub: the hub is constructed with this address, and members are destroyed
    // in reverse order, so the hub goes before the store it points at.
    Store store;
    RadarHub hub{&store};
    QStringList copied;
};

// The stakes always add up to 2234.5, the divisor of the rate column. winA is the smaller result
// in each call of this file, and it is the one the expected rates use. The odds are given as they
// are to be shown, not as decimals, with the format named beside them.
DashHit dashHit(const QString& key, const QString& mk, int side, double winA, double winB)
{
    DashHit h;
    h.key = key;
    h.m = kMatch;
    h.mk = mk;
    h.type = QStringLiteral("pre_") + mk;
    h.a = quote(mk, QStringLiteral("hg"), 2.5, {1.95, 1.95});
    h.b = quote(mk, QStringLiteral("pin"), 2.5, {1.95, 1.95});
    h.side = side;
    h.line = 2.5;
    h.oddsA = 0.95;
    h.oddsB = 0.97;
    h.fmtA = h.fmtB = QStringLiteral("hk");
    h.total = 1.92;
    // A whole stake and a broken one, because the cells differ: 1000 is written without decimals,
    // 1234.5 as 1234.50.
    h.stake.stakeA = 1000.0;
    h.stake.stakeB = 1234.5;
    h.stake.winIfA = winA;
    h.stake.winIfB = winB;
    return h;
}

// Four hits go in out of order and come out by falling rate, so each expected row number depends
// on the win figures given here: 40, 10, 0 and -5 over the same total stake.
TEST_F(Tables, DashRowsSidesStakesAndOrder)
{
    DashHit low = dashHit("k1", QStringLiteral("ou_ht"), 1, 10, 12);
    DashHit high = dashHit("k2", QStringLiteral("ah"), 0, 40, 50);
    // A type that has no label makes the cell fall back to the name of the market, 让球 for "ah".
    high.type = QStringLiteral("odd");
    high.score = QStringLiteral("1-0");
    DashHit my = dashHit("k3", QStringLiteral("ou"), 1, -5, 3);
    // The format name decides the suffix (马), and the negative price is printed as it stands. Only
    // leg A is Malay here; leg B keeps "hk".
    my.fmtA = QStringLiteral("my");
    my.oddsA = -0.85;
    DashHit stray = dashHit("k4", QStringLiteral("ah"), 7, 0, 0); // a side other than 0 reads as 1
    for (const DashHit* h : {&low, &high, &my, &stray})
        RadarHubProbe(hub).dash.hits[h->key] = *h;
    const RadarTableDef s = RadarTables::dash(input());
    ASSERT_EQ(s.headers.size(), 13);
    ASSERT_EQ(s.rowCount, 4);
    // Highest rate first: high (40/2234.5), low, stray (0), my (negative).
    const QStringList first = texts(s, 0);
    EXPECT_EQ(first[1], QStringLiteral("让球")); // a type without a label
    EXPECT_EQ(first[3], QStringLiteral("北城联 - 南港  [1-0]"));
    // Leg A is on side 0, the home team, so leg B must be on the other side, 客. In over/under
    // markets side 1 gives 小 for leg A and 大 for leg B, as the second row shows.
    EXPECT_EQ(first[6], QStringLiteral("主 0.95"));
    EXPECT_EQ(first[9], QStringLiteral("客 0.97"));
    EXPECT_EQ(first[7], QStringLiteral("1000"));
    EXPECT_EQ(first[10], QStringLiteral("1234.50"));
    EXPECT_EQ(first[5], QStringLiteral("皇冠"));
    EXPECT_EQ(first[8], QStringLiteral("pin"));
    // 40 / 2234.5 = 0.0179, shown as a percentage with two decimals.
    EXPECT_EQ(first[12], QStringLiteral("1.79%"));
    const QStringList second = texts(s, 1);
    EXPECT_EQ(second[1], QStringLiteral("单式半场大小"));
    EXPECT_EQ(second[6], QStringLiteral("小 0.95"));
    EXPECT_EQ(second[9], QStringLiteral("大 0.97"));
    // The stray hit has side 7 in a handicap market and is shown as side 1, the away team.
    EXPECT_EQ(texts(s, 2)[6], QStringLiteral("客 0.95"));
    EXPECT_EQ(cell(s, 2, 12).color, Pal::up()) << "a rate of 0 is coloured as up";
    EXPECT_EQ(texts(s, 3)[6], QStringLiteral("小 -0.85(马)"));
    EXPECT_EQ(cell(s, 3, 12).color, Pal::down());
    EXPECT_TRUE(cell(s, 3, 12).bold);
}

// The two notices are independent: a table that is off and has no rules raises both. The history
// view raises neither, whatever the settings say, and adds one last column for the time of
// recording.
TEST_F(Tables, NoticesOnlyInTheLiveView)
{
    struct Case {
        const char* name;
        Json dash;
        bool history;
        bool off, rules;
    };
    const std::vector<Case> cases = {
        {"off, no rules", Json::object(), false, true, true},
        {"on with rules", Json{{"on", true}, {"rules", Json::array({Json::object()})}}, false, false, false},
        {"on, rules not a list", Json{{"on", true}, {"rules", 3}}, false, false, true},
        {"history view", Json::object(), true, false, false},
    };
    for (const Case& k : cases) {
        hub.settingsForEdit()["dash"] = k.dash;
        const RadarTableDef s = RadarTables::dash(input(k.history));
        EXPECT_EQ(s.offNotice, k.off) << k.name;
        EXPECT_EQ(s.rulesNotice, k.rules) << k.name;
        EXPECT_EQ(s.headers.size(), k.history ? 14 : 13) << k.name;
        EXPECT_EQ(s.headers.last() == QStringLiteral("记录时间"), k.history) << k.name;
    }
    // SetUp left "mis" as an empty object, and the loop only touched "dash", so this shows the
    // default state of another table.
    EXPECT_TRUE(RadarTables::mis(input(), QStringLiteral("mis")).offNotice);
    // The eu table follows its own group: "dash" is an empty object again after the last case, and
    // still the eu notice goes away.
    hub.settingsForEdit()["eu"]["on"] = true;
    EXPECT_FALSE(RadarTables::eu(input()).offNotice);
}

// Leg A plays home and takes the first price of pa, leg B plays away and takes the second of pb.
// The other price in each list is a decoy that would show up if the sides were mixed.
MisHit misRec(const QString& key, double lineA, double lineB, double gap, double rate, Prices pa, Prices pb)
{
    MisHit r;
    r.key = key;
    r.m = kMatch;
    r.mk = QStringLiteral("ah");
    r.a = quote(r.mk, QStringLiteral("hg"), lineA, std::move(pa));
    r.b = quote(r.mk, QStringLiteral("pin"), lineB, std::move(pb));
    r.gap = gap;
    r.rate = rate;
    r.stakeA = 500;
    r.stakeB = 487.25;
    // Both are rounded to one decimal. -0.625 becomes -0.6; 12.25 is held exactly in binary and so
    // is a true tie, which is expected to go up to 12.3 and not to the even digit 12.2.
    r.minProfit = -0.625;
    r.maxProfit = 12.25;
    r.disp = QStringLiteral("hk");
    return r;
}

// Covers the live list first and then the history list with two of the same records. The rates
// 0.02, 0.01 and -0.01 fix the live order as gap, same, missing, whatever the keys or the order of
// insertion.
TEST_F(Tables, MisRowsLinesGapsPricesAndOrder)
{
    MisHit same = misRec("a", 0.5, 0.5, 0, 0.01, {1.80, 2.0}, {1.9, 2.25});
    // In Malay format 1.80 is 0.80 and stays so, since it is not above even money. 2.25 is 1.25 to
    // one, above even money, and turns into -1 / 1.25 = -0.800.
    same.disp = QStringLiteral("my");
    // The direction of the last move sets the colour of a price cell: 1 is up, -1 is down, and a
    // record without a move keeps the plain text colour.
    same.moveA = 1;
    same.moveB = -1;
    MisHit gap = misRec("b", 0.5, 0.75, 0.25, 0.02, {2.25, 1.9}, {1.9, 1.80});
    // Leg A has no prices at all, and leg B has a home price but no away price, which is the one
    // it needs. Both cells must come out empty instead of reading past the end of the list.
    MisHit missing = misRec("c", 0.5, 0.5, std::nan(""), -0.01, {}, {1.9});
    for (const MisHit* r : {&same, &gap, &missing})
        RadarHubProbe(hub).mis.hits[r->key] = *r;
    const RadarTableDef s = RadarTables::mis(input(), QStringLiteral("mis"));
    ASSERT_EQ(s.rowCount, 3);
    const QStringList g = texts(s, 0);
    EXPECT_EQ(g[1], QStringLiteral("让球 主↔客"));
    EXPECT_EQ(g[5], QStringLiteral("1.250"));
    EXPECT_EQ(g[6], QStringLiteral("0.5 / 0.5/1"));
    EXPECT_EQ(g[7], QStringLiteral("0.800"));
    EXPECT_EQ(g[9], QStringLiteral("500.00 / 487.25"));
    EXPECT_EQ(g[10], QStringLiteral("2.00%"));
    EXPECT_EQ(g[11], QStringLiteral("0.25"));
    EXPECT_EQ(g[12], QStringLiteral("-0.6 / 12.3"));
    const QStringList sm = texts(s, 1);
    EXPECT_EQ(sm[5], QStringLiteral("0.800"));
    EXPECT_EQ(sm[6], QStringLiteral("0.5"));
    EXPECT_EQ(sm[7], QStringLiteral("-0.800"));
    EXPECT_EQ(sm[11], QStringLiteral("同盘"));
    EXPECT_EQ(cell(s, 1, 5).color, Pal::up());
    EXPECT_EQ(cell(s, 1, 7).color, Pal::down());
    EXPECT_EQ(cell(s, 0, 5).color, Pal::text());
    // A missing price is an empty cell; a gap that is not a number is no gap.
    EXPECT_EQ(texts(s, 2)[5], QString());
    EXPECT_EQ(texts(s, 2)[7], QString());
    EXPECT_EQ(texts(s, 2)[11], QStringLiteral("同盘"));
    EXPECT_EQ(cell(s, 2, 10).color, Pal::down());

    // The history list is ordered by rate too; the league comes from the archive there.
    same.end = QDateTime(QDate(2026, 3, 7), QTime(20, 15, 3)).toMSecsSinceEpoch();
    same.why = QStringLiteral("命中");
    // Stored with the lower rate first, so row 0 showing 2.00% proves that the list was sorted and
    // not merely copied.
    RadarHubProbe(hub).mis.history = {same, gap};
    RadarHubProbe(hub).archivedMeta[kMatch] = Meta{0, QStringLiteral("英格兰超级联赛")};
    const RadarTableDef h = RadarTables::mis(input(true), QStringLiteral("mis"));
    ASSERT_EQ(h.rowCount, 2);
    EXPECT_EQ(texts(h, 0)[10], QStringLiteral("2.00%"));
    EXPECT_EQ(texts(h, 1)[13], QStringLiteral("20:15:03 命中"));
    RadarCell league = cell(h, 0, 2);
    // The assertion ends the test before an empty callback could be called in the next step.
    ASSERT_TRUE(league.onDouble);
    league.onDouble();
    RadarCell team = cell(h, 0, 3);
    ASSERT_TRUE(team.onDouble);
    team.onDouble();
    // A double click copies the full league name, or the team of leg A alone and not the whole
    // match text.
    EXPECT_EQ(copied, (QStringList{QStringLiteral("英格兰超级联赛"), QStringLiteral("北城联")}));
    // Live view without store metadata: the store's "其他", no kick-off.
    EXPECT_EQ(texts(s, 0)[2], QStringLiteral("其他"));
    EXPECT_EQ(texts(s, 0)[0], QString());
}

// A three-way hit: a, b and c are the home, draw and away legs, and each shows only its own price,
// at index 0, 1 and 2 of its quote.
TEST_F(Tables, EuRowsPricesStakesAndJump)
{
    EuRec r;
    r.key = "e";
    r.m = kMatch;
    r.mk = QStringLiteral("hh");
    r.line = -1;
    r.a = quote(r.mk, QStringLiteral("hg"), -1, {2.1, 3.3, 3.4});
    r.b = quote(r.mk, QStringLiteral("pin"), -1, {2.0, 3.45, 3.2});
    // One price where index 2 is needed, so the away cell stays empty, bookmaker name included.
    r.c = quote(r.mk, QStringLiteral("pin"), -1, {2.0}); // too short for the away price
    r.rate = 0.0123;
    // Shown as whole numbers, so 333.34 reads 333 and the three figures need not add up to the
    // full stake.
    r.stakes = {333.33, 333.33, 333.34};
    r.minProfit = -0.625;
    RadarHubProbe(hub).eu.hits["e"] = r;
    const RadarTableDef s = RadarTables::eu(input());
    ASSERT_EQ(s.headers.size(), 11);
    const QStringList t = texts(s, 0);
    EXPECT_EQ(t[1], QStringLiteral("让球胜平负"));
    EXPECT_EQ(t[4], QStringLiteral("-1"));
    EXPECT_EQ(t[5], QStringLiteral("皇冠 2.10"));
    EXPECT_EQ(t[6], QStringLiteral("pin 3.45"));
    EXPECT_EQ(t[7], QString());
    EXPECT_EQ(t[8], QStringLiteral("1.23%"));
    EXPECT_EQ(t[9], QStringLiteral("333 / 333 / 333"));
    EXPECT_EQ(t[10], QStringLiteral("-0.6"));
    EXPECT_FALSE(cell(s, 0, 10).bold);
    EXPECT_EQ(cell(s, 0, 10).color, Pal::down());

    QStringList jumps;
    // The slot runs inside the emitting call, so the result can be checked right after the tap. Of
    // the three legs only the bookmaker of the first, "hg", is passed on for the jump.
    QObject::connect(&store, &Store::jumpRequested,
                     [&](const QString& m, const QString& mk, const QString& b) { jumps << m + '|' + mk + '|' + b; });
    s.onTap(0);
    EXPECT_EQ(jumps, QStringList{kMatch + QStringLiteral("|hh|hg")});
}

// First the number of decimals taken from the settings, then how the water table uses it together
// with the Malay format.
TEST_F(Tables, WaterDecimalsAndDisplay)
{
    // The result stays between 1 and 4: 0 and 0.4 are raised to 1, and 7 is lowered to 4. A
    // missing setting gives 1, and 2.5 goes up to 3.
    const std::vector<std::pair<Json, int>> decimals = {
        {Json{{"dec", 0}}, 1},   {Json{{"dec", 0.4}}, 1}, {Json::object(), 1},
        {Json{{"dec", 2.5}}, 3}, {Json{{"dec", 7}}, 4},   {Json{{"dec", 3}}, 3},
    };
    for (const auto& [settings, want] : decimals)
        EXPECT_EQ(RadarTables::waterDecimals(settings), want) << settings.dump();

    hub.settingsForEdit()["water"] = Json{{"dec", 3}, {"disp", "my"}};
    auto rec = [](const QString& mk, int idx, double price, double base) {
        WaterRec r;
        r.m = kMatch;
        r.mk = mk;
        r.book = QStringLiteral("hg");
        r.line = 2.75;
        r.price = price;
        r.base = base;
        r.delta = price - base;
        r.idx = idx;
        return r;
    };
    // The list grows at its end and the table shows the newest first, so the third record here is
    // row 0 and the first is row 2.
    RadarHubProbe(hub).water.hits = {rec(QStringLiteral("ou_ht"), 1, 1.90, 2.0),
                                     rec(QStringLiteral("ah"), 0, 2.30, 2.2), rec(QStringLiteral("ou"), 1, 2.25, 2.1)};
    const RadarTableDef s = RadarTables::water(input());
    ASSERT_EQ(s.rowCount, 3);
    const QStringList newest = texts(s, 0);
    EXPECT_EQ(newest[1], QStringLiteral("大小 小"));
    // The arrow follows the change in decimal odds, 2.10 to 2.25, although the Malay figure for
    // 2.25 is negative. The size of the change is given in decimal odds as well, 0.150.
    EXPECT_EQ(newest[5], QStringLiteral("▲-0.800"));
    EXPECT_EQ(newest[6], QStringLiteral("2.5/3"));
    EXPECT_EQ(newest[9], QStringLiteral("0.150"));
    EXPECT_EQ(cell(s, 0, 9).color, Pal::up());
    EXPECT_FALSE(cell(s, 0, 9).bold);
    // 1 / 1.30 is 0.7692, yet the text is -0.770: the converted price is rounded to two decimals
    // first and then written with the three that the setting asks for.
    EXPECT_EQ(texts(s, 1)[5], QStringLiteral("▲-0.770"));
    EXPECT_EQ(texts(s, 1)[1], QStringLiteral("让球"));
    EXPECT_EQ(texts(s, 2)[1], QStringLiteral("大小(半) 小"));
    EXPECT_EQ(texts(s, 2)[5], QStringLiteral("▼0.900"));
    // The base of 2.0 is exactly even money, the boundary of the Malay format, and stays positive.
    EXPECT_EQ(texts(s, 2)[7], QStringLiteral("1.000"));
    EXPECT_EQ(cell(s, 2, 5).color, Pal::down());
    // The record's side index picks the team that is copied, in over/under markets too: index 1
    // gives the away team, index 0 the home team.
    cell(s, 0, 3).onDouble();
    cell(s, 1, 3).onDouble();
    EXPECT_EQ(copied, (QStringList{QStringLiteral("南港"), QStringLiteral("北城联")}));
}

// Both records move from -0.5 to -0.75 and differ in their up flag, so the arrow and the colour
// can only come from that flag and not from comparing the two lines.
TEST_F(Tables, LineRowsPricesAndAlternativeLines)
{
    LineRec one;
    one.m = kMatch;
    one.mk = QStringLiteral("ah_all");
    one.book = QStringLiteral("hg");
    one.line = -0.75;
    one.base = -0.5;
    one.up = true;
    one.steps = 1;
    // Only one price: the second price cell must be empty. The copy below gets two, and both are
    // shown in the "hk" format, 1.95 as 0.95.
    one.prices = {1.95};
    one.disp = QStringLiteral("hk");
    LineRec two = one;
    two.mk = QStringLiteral("ou");
    two.up = false;
    two.prices = {1.95, 1.9};
    // Only this record has a time for its base line; the other one leaves the field unset and gets
    // an empty cell. As it was added last, it is row 0.
    two.baseT = QDateTime(QDate(2026, 3, 7), QTime(9, 5, 0)).toMSecsSinceEpoch();
    RadarHubProbe(hub).line.hits = {one, two};
    const RadarTableDef s = RadarTables::line(input());
    const QStringList b = texts(s, 1);
    EXPECT_EQ(b[1], QStringLiteral("让球（副盘）"));
    EXPECT_EQ(b[5], QStringLiteral("0.95"));
    EXPECT_EQ(b[6], QString());
    // The sign is written once, in front of the pair: -0.75 is "-0.5/1".
    EXPECT_EQ(b[7], QStringLiteral("▲-0.5/1"));
    EXPECT_EQ(b[8], QStringLiteral("-0.5"));
    EXPECT_EQ(b[9], QString());
    EXPECT_EQ(b[10], QStringLiteral("1.0"));
    const QStringList a = texts(s, 0);
    EXPECT_EQ(a[1], QStringLiteral("大小"));
    EXPECT_EQ(a[6], QStringLiteral("0.90"));
    EXPECT_EQ(a[9], QStringLiteral("09:05:00"));
    EXPECT_EQ(cell(s, 0, 7).color, Pal::down());
}

// For a line move the event's own line is the new one, because from and to are lines there. For a
// water move they are decimal prices, and the line is a fixed 0.5. The time is left unset, so a
// caller that needs one must set it.
Ev event(qint64 id, const QString& kind, const QString& mk, const QString& b, double from, double to, int idx = 0)
{
    Ev e;
    e.id = id;
    e.kind = kind;
    e.m = kMatch;
    e.mk = mk;
    e.b = b;
    e.from = from;
    e.to = to;
    e.l = kind == u"line" ? to : 0.5;
    e.idx = idx;
    return e;
}

// A line event is named by how it moved: a change of sign is 换边, growing from 0.5 to 0.75 is 升盘,
// and falling from 2.75 to 2.5 is 降盘. A water event adds its side in brackets, worded for the
// market: 客 for handicap, 大 for over/under.
TEST_F(Tables, HistMoveTypesAndChanges)
{
    struct Case {
        Ev e;
        const char* type;
        const char* change;
    };
    const std::vector<Case> cases = {
        {event(1, "line", "ah", "hg", -0.5, 0.5), "换边", "-0.5 → 0.5"},
        {event(2, "line", "ah", "hg", 0.5, 0.75), "升盘", "0.5 → 0.5/1"},
        {event(3, "line", "ou", "hg", 2.75, 2.5), "降盘", "2.5/3 → 2.5"},
        {event(4, "water", "ah", "hg", 1.90, 1.95, 1), "升水(客)", "0.900 → 0.950"},
        {event(5, "water", "ou_all", "hg", 1.95, 1.90, 0), "降水(大)", "0.950 → 0.900"},
    };
    for (const Case& k : cases)
        StoreFixture(store).events.push_back(k.e);
    const RadarTableDef s = RadarTables::hist(input(), {});
    ASSERT_EQ(s.rowCount, int(cases.size()));
    for (size_t i = 0; i < cases.size(); ++i) {
        // The events were added in the order of the cases and the table starts with the newest, so
        // case 0 is in row 4 and case 4 in row 0.
        const QStringList t = texts(s, int(cases.size() - 1 - i));
        EXPECT_EQ(t[7], QString::fromUtf8(cases[i].type)) << i;
        EXPECT_EQ(t[8], QString::fromUtf8(cases[i].change)) << i;
    }
    // Row 4 is the change of sides, which is neither up nor down and keeps the text colour.
    EXPECT_EQ(cell(s, 4, 7).color, Pal::text());
    EXPECT_EQ(cell(s, 3, 7).color, Pal::up());
}

// Works on the event list without a table. The counts depend on the ids: each third event is a
// half-time one, giving 150 of them against 300 full-time, and the odd ids belong to "abc".
TEST_F(Tables, HistFilterScopeSearchClearAndCap)
{
    for (qint64 i = 1; i <= 450; ++i)
        StoreFixture(store).events.push_back(
            event(i, "water", i % 3 == 0 ? "ou_ht" : "ah", i % 2 ? "abc" : "hg", 1.9, 1.95));
    EXPECT_EQ(RadarTables::histEvents(store, 0, QStringLiteral("full"), {}).size(), 300u);
    const auto all = RadarTables::histEvents(store, 0, QStringLiteral("nonsense"), {});
    EXPECT_EQ(all.size(), 300u); // counted as "full"
    // Newest first; 450 is divisible by 3 and so a half-time event, which leaves 449 as the newest
    // full-time one.
    EXPECT_EQ(all.front().id, 449);
    EXPECT_EQ(RadarTables::histEvents(store, 0, QStringLiteral("half"), {}).size(), 150u);
    // The cap keeps the newest 400.
    StoreFixture(store).events.push_back(event(451, "water", "ah", "hg", 1.9, 1.95));
    for (qint64 i = 452; i <= 700; ++i)
        StoreFixture(store).events.push_back(event(i, "water", "ah_all", "hg", 1.9, 1.95));
    // 300 old events, number 451 and the 249 alternative-line ones make 550 matches, so the oldest
    // 150 fall away. That 700 comes first shows that "ah" takes in "ah_all".
    const auto capped = RadarTables::histEvents(store, 0, QStringLiteral("ah"), {});
    ASSERT_EQ(capped.size(), 400u);
    EXPECT_EQ(capped.front().id, 700);
    // Search: trimmed, any case, over id, league, code and name.
    const auto abc = RadarTables::histEvents(store, 0, QStringLiteral("full"), QStringLiteral("  ABC "));
    ASSERT_FALSE(abc.empty());
    for (const Ev& e : abc)
        EXPECT_EQ(e.b, QStringLiteral("abc"));
    EXPECT_FALSE(RadarTables::histEvents(store, 0, QStringLiteral("full"), QStringLiteral("皇冠")).empty());
    // No metadata was stored for the match, so its league is the store's default, and the search
    // finds that text too.
    EXPECT_FALSE(RadarTables::histEvents(store, 0, QStringLiteral("full"), QStringLiteral("其他")).empty());
    EXPECT_TRUE(RadarTables::histEvents(store, 0, QStringLiteral("full"), QStringLiteral("nomatch")).empty());
    // The clear mark ends the walk.
    EXPECT_TRUE(RadarTables::histEvents(store, 700, QStringLiteral("full"), {}).empty());
    // Only ids above the mark are left, 691 to 700; the event whose id equals the mark is already
    // cleared.
    EXPECT_EQ(RadarTables::histEvents(store, 690, QStringLiteral("full"), {}).size(), 10u);
}

// Puts one record with long values into each table, live and history, and measures each text
// against the default width of its column. When a label, a format or a width changes, this is the
// test that tells whether the text still fits.
TEST_F(Tables, EveryDefaultWidthHoldsItsHeaderAndTheTypicalTextsOfItsColumn)
{
    // Must come before anything is measured, since the pixel widths depend on the font that is
    // found for these characters.
    installFontFallback();
    // Long but ordinary values: a four-character bookmaker, half-time and alternative markets,
    // Malay prices, stakes in the thousands, negative results, the end texts of the archive.
    const QString m = QStringLiteral("03-07 曼彻斯特联 v 布莱顿");
    // The key must equal the match text of the records below, or the league cell would hold the
    // short default 其他 and prove little.
    StoreFixture(store).metas[m] = Meta{1709816400, QStringLiteral("英格兰超级联赛")};
    StoreFixture(store).bookNames.insert({QStringLiteral("马会"), QStringLiteral("香港马会")});
    const QString hkjc = QStringLiteral("马会"), b365 = QStringLiteral("bet365");
    auto q = [&](const QString& mk, const QString& b, double l, Prices p) {
        return std::make_shared<Q>(m, mk, b, l, std::move(p));
    };
    const qint64 end = QDateTime(QDate(2026, 3, 7), QTime(20, 15, 3)).toMSecsSinceEpoch();
    const QString hit = QStringLiteral("命中"), gone = QStringLiteral("赔率/盘口已不达标");

    DashHit d;
    d.key = "d";
    d.m = m;
    d.mk = QStringLiteral("ah_ht");
    d.type = QStringLiteral("live_ah_ht");
    d.score = QStringLiteral("1-0");
    d.line = -0.75;
    d.a = q(d.mk, hkjc, -0.75, {1.95, 1.95});
    d.b = q(d.mk, b365, -0.75, {1.95, 1.95});
    d.side = 1;
    d.oddsA = -0.85;
    d.fmtA = QStringLiteral("my");
    d.oddsB = 0.97;
    d.fmtB = QStringLiteral("hk");
    d.total = 1.92;
    // Not whole, so it is printed with its two decimals and takes more room than the even 10000 of
    // the other leg.
    d.stake.stakeA = 12345.5;
    d.stake.stakeB = 10000;
    d.stake.winIfA = -123.45;
    d.stake.winIfB = -98.7;
    d.end = end;
    d.why = hit;
    RadarHubProbe(hub).dash.hits[d.key] = d;
    RadarHubProbe(hub).dash.history = {d};

    MisHit r;
    r.key = "r";
    r.m = m;
    r.mk = QStringLiteral("ah_ht");
    r.a = q(r.mk, hkjc, -0.75, {2.25, 1.7});
    // Chosen so that both shown prices, 2.25 at home for leg A and 2.25 away for leg B, turn
    // negative in Malay format, and so that both lines are written as signed pairs.
    r.b = q(r.mk, b365, -1.25, {1.8, 2.25});
    r.gap = 0.5;
    r.rate = -0.0123;
    r.stakeA = 1000;
    r.stakeB = 1234.56;
    r.minProfit = -1234.56;
    r.maxProfit = 2500.3;
    r.disp = QStringLiteral("my");
    r.end = end;
    r.why = hit;
    RadarHubProbe(hub).mis.hits[r.key] = r;
    RadarHubProbe(hub).mis.history = {r};

    EuRec e;
    e.key = "e";
    e.m = m;
    e.mk = QStringLiteral("hh");
    e.line = -1.25;
    e.a = q(e.mk, hkjc, -1.25, {12.5, 13.25, 14.75});
    e.b = q(e.mk, b365, -1.25, {12.5, 13.25, 14.75});
    e.c = q(e.mk, hkjc, -1.25, {12.5, 13.25, 14.75});
    e.rate = -0.0123;
    e.stakes = {12345.4, 23456.6, 34567.7};
    e.minProfit = -1234.5;
    e.end = end;
    e.why = hit;
    RadarHubProbe(hub).eu.hits[e.key] = e;
    RadarHubProbe(hub).eu.history = {e};

    hub.settingsForEdit()["water"] = Json{{"dec", 3}, {"disp", "my"}};
    WaterRec w;
    w.m = m;
    w.mk = QStringLiteral("ou_ht");
    w.idx = 1;
    w.book = hkjc;
    w.line = -2.75;
    w.price = 2.25;
    w.base = 1.9;
    w.delta = 0.35;
    w.t = end;
    w.end = end;
    // The longer of the two end texts, used for the tables whose hits can stop meeting their
    // limits; the others get 命中.
    w.why = gone;
    RadarHubProbe(hub).water.hits = {w};
    RadarHubProbe(hub).water.history = {w};

    LineRec l;
    l.m = m;
    l.mk = QStringLiteral("ah_ht_all");
    l.book = hkjc;
    l.line = -2.75;
    l.base = -2.25;
    l.up = false;
    l.steps = 2;
    l.prices = {2.25, 2.25};
    l.disp = QStringLiteral("my");
    l.baseT = end;
    l.end = end;
    l.why = gone;
    RadarHubProbe(hub).line.hits = {l};
    RadarHubProbe(hub).line.history = {l};

    Ev water = event(1, "water", "ou", hkjc, 1.9, 2.25, 1);
    Ev line = event(2, "line", "ah_all", hkjc, -2.25, -2.75);
    // event() files its events under the short match text, so the long one is set here, along with
    // a time for the time column.
    for (Ev* ev : {&water, &line}) {
        ev->m = m;
        ev->t = end;
    }
    StoreFixture(store).events.push_back(water);
    StoreFixture(store).events.push_back(line);

    // Bold text is wider, so each cell is measured in the weight that it asks for, and headers
    // always in bold.
    const QFontMetrics normal(uiFont(12.5)), bold(uiFont(12.5, 700));
    struct Table {
        const char* name;
        RadarTableDef def;
    };
    const std::vector<Table> tables = {
        {"dash", RadarTables::dash(input())},      {"dash history", RadarTables::dash(input(true))},
        {"mis", RadarTables::mis(input(), "mis")}, {"mis history", RadarTables::mis(input(true), "mis")},
        {"eu", RadarTables::eu(input())},          {"eu history", RadarTables::eu(input(true))},
        {"water", RadarTables::water(input())},    {"water history", RadarTables::water(input(true))},
        {"line", RadarTables::line(input())},      {"line history", RadarTables::line(input(true))},
        {"hist", RadarTables::hist(input(), {})},
    };
    for (const Table& t : tables) {
        const RadarTableDef& s = t.def;
        // Without a row the loop over the cells would pass with nothing measured.
        ASSERT_GT(s.rowCount, 0) << t.name;
        // Checked first because the loops below use one index for both lists.
        ASSERT_EQ(size_t(s.headers.size()), s.widths.size()) << t.name;
        // A cell's text has the width less its margins of 8 px; a header gives up 2 px more to its grip.
        for (int c = 0; c < s.headers.size(); ++c)
            EXPECT_LE(bold.horizontalAdvance(s.headers[c]) + 18, s.widths[size_t(c)])
                << t.name << " header " << s.headers[c].toStdString();
        for (int row = 0; row < s.rowCount; ++row) {
            const RadarRow cells = s.build(row, s.widths);
            for (size_t c = 0; c < cells.size(); ++c)
                EXPECT_LE((cells[c].bold ? bold : normal).horizontalAdvance(cells[c].text) + 16, s.widths[c])
                    << t.name << " column " << s.headers[int(c)].toStdString() << ": " << cells[c].text.toStdString();
        }
    }
}

} // namespace
