/*
 * Checks the search for two quotes on one match that can be backed on opposite sides, such as home
 * at 0 with one book and away at -0.5 with another. Tests file quotes, change settings and scan;
 * the hub then holds the hits by key, their history and the keys already pushed. Hits carry over
 * between scans, which lets a test tell a kept hit from a new or dropped one. With no groups the
 * radar's own settings act as group 0, the first part of the hit key.
 */
#include "radar/mis_scan.h"
#include "radar/mis_stake.h"
#include "radar_fixture.h"
#include "support/store_fixture.h"
#include "support/radar_hub_probe.h"

using namespace radartest;

namespace {

class MisScanTest : public RadarFixture {
protected:
    MisScanTest() : RadarFixture("mis") {}
    void SetUp() override
    {
        RadarFixture::SetUp();
        // A limit of 10 % lets the worked pair through, whose worst case loses 7.44 %.
        mis()["maxLoss"] = 10.0;
    }

    Json& mis() { return settings(); }
    Json& addGroup(const char* json = "{}")
    {
        Json src = Json::parse(json);
        if (!src.contains("maxLoss"))
            src["maxLoss"] = 10.0;
        Json g = RadarSettings::radarGroup("mis", &src);
        mis()["groups"].push_back(g);
        return mis()["groups"].back();
    }
    // Hides the fixture's quote to add the move directions, one entry per price, which are written
    // to the quote after it is filed.
    QRef quote(const QString& m, const QString& mk, const QString& b, double l, Prices p, qint64 t = 0,
               QVarLengthArray<int, 3> dirs = {})
    {
        QRef q = RadarFixture::quote(m, mk, b, l, p, t);
        q->dirs = dirs;
        return q;
    }
    // The worked pair: X home at 0 (0.95), Y away at -0.5 (0.90); stakes 1000 and 950, -145 to 855.
    void workedPair(const QString& m = kM, const QString& mk = "ah")
    {
        // An away win loses 1000 here and wins 950 * 0.90 = 855 at Y, which is -145. A home win
        // gives 950 - 950 = 0. On a draw the stake at 0 is returned and the away side at -0.5
        // wins, so the profit is 855.
        quote(m, mk, "X", 0, {1.95, 1.95});
        quote(m, mk, "Y", -0.5, {1.95, 1.90});
    }
    bool scan() { return MisScan::scanTool(hub, Clock::nowMs(), recorder<MisHit>()); }
    QStringList keys() const { return keysOf(hub.mis().hits); }
    QStringList pushed() const
    {
        QStringList out;
        // Looks the radar up with find, so a missing entry gives an empty list and is not created
        // by the lookup.
        if (auto it = RadarHubProbe(hub).pushedKeys.find("mis"); it != RadarHubProbe(hub).pushedKeys.end())
            for (const QString& k : it->second)
                out << k;
        return out;
    }
};

} // namespace

TEST_F(MisScanTest, FindsTheWorkedPair)
{
    workedPair();
    EXPECT_TRUE(scan());
    ASSERT_EQ(keys(), QStringList{"0|06-15 Home v Away|ah|X|0.0|Y|-0.5"});
    const MisHit& h = RadarHubProbe(hub).mis.hits.begin()->second;
    EXPECT_EQ(h.m, kM);
    EXPECT_EQ(h.mk, "ah");
    EXPECT_EQ(h.a->b, "X");
    EXPECT_EQ(h.b->b, "Y");
    // Stored prices include the stake; the hit holds them without it, so 1.95 becomes 0.95.
    EXPECT_NEAR(h.oddsA, 0.95, 1e-12);
    EXPECT_NEAR(h.oddsB, 0.90, 1e-12);
    EXPECT_DOUBLE_EQ(h.gap, 0.5);
    EXPECT_NEAR(h.stakeA, 1000, 1e-9);
    EXPECT_NEAR(h.stakeB, 950, 1e-9);
    EXPECT_NEAR(h.minProfit, -145, 1e-9);
    EXPECT_NEAR(h.maxProfit, 855, 1e-9);
    EXPECT_NEAR(h.rate, -145.0 / 1950, 1e-12);
    EXPECT_EQ(h.disp, "hk");
    EXPECT_EQ(h.t, kNow);
    EXPECT_EQ(h.end, 0);
    // The hit holds the store's quote objects, not copies.
    EXPECT_EQ(h.a.get(), store.quotes().at(Store::quoteKey(kM, "ah", "X")).get());
    ASSERT_EQ(hub.mis().history.size(), 1u);
    EXPECT_EQ(hub.mis().history[0].why, "命中");
    EXPECT_TRUE(pushed().isEmpty()); // "notify" is off by default
}

TEST_F(MisScanTest, PairTests)
{
    // Two books on the same line can be paired both ways round, hence 2 hits without onlyGap; with
    // a gap just one direction is accepted. The bounds are inclusive: a gap of 0.25 meets minGap
    // 0.25, and odds of 0.70 pass low while 0.69 do not. The low cases lift maxLoss to 100 so that
    // the loss cannot decide.
    struct Case {
        const char* name;
        const char* settings;
        std::vector<std::tuple<const char*, const char*, double, Prices>> quotes; // mk, book, line, prices
        int hits;
    } cases[] = {
        {"same line refused with onlyGap and minGap",
         "{}",
         {{"ah", "X", 0, {1.98, 1.98}}, {"ah", "Y", 0, {2.02, 2.02}}},
         0},
        {"same line judged by minRate",
         R"({"onlyGap":false})",
         {{"ah", "X", 0, {1.98, 1.98}}, {"ah", "Y", 0, {2.02, 2.02}}},
         2},
        {"gap 0.25 meets minGap 0.25", "{}", {{"ah", "X", 0, {1.95, 1.95}}, {"ah", "Y", -0.25, {1.95, 1.95}}}, 1},
        {"gap above maxGap", "{}", {{"ah", "X", 0, {1.95, 1.95}}, {"ah", "Y", -1.25, {1.95, 1.95}}}, 0},
        {"totals over 2.5 against under 3", "{}", {{"ou", "X", 2.5, {1.90, 1.90}}, {"ou", "Y", 3, {1.95, 1.95}}}, 1},
        {"low met", R"({"maxLoss":100})", {{"ah", "X", 0, {1.70, 1.70}}, {"ah", "Y", -0.5, {1.80, 1.80}}}, 1},
        {"low missed", R"({"maxLoss":100})", {{"ah", "X", 0, {1.69, 1.69}}, {"ah", "Y", -0.5, {1.90, 1.90}}}, 0},
        {"same book on two lines", "{}", {{"ah", "X", 0, {1.95, 1.95}}, {"ah_all", "X", -0.5, {1.95, 1.90}}}, 1},
        {"same book refused without sameCo",
         R"({"sameCo":false})",
         {{"ah", "X", 0, {1.95, 1.95}}, {"ah_all", "X", -0.5, {1.95, 1.90}}},
         0},
        {"one price is no quote", "{}", {{"ah", "X", 0, {1.95}}, {"ah", "Y", -0.5, {1.95, 1.90}}}, 0},
        {"market not selected",
         R"({"types":["pre_ou"]})",
         {{"ah", "X", 0, {1.95, 1.95}}, {"ah", "Y", -0.5, {1.95, 1.90}}},
         0},
        {"half-time market selected",
         R"({"scope":"half"})",
         {{"ah_ht", "X", 0, {1.95, 1.95}}, {"ah_ht", "Y", -0.5, {1.95, 1.90}}},
         1},
        {"company list",
         R"({"useCo":true,"cos":["X"]})",
         {{"ah", "X", 0, {1.95, 1.95}}, {"ah", "Y", -0.5, {1.95, 1.90}}},
         0},
        {"company list holding both",
         R"({"useCo":true,"cos":["X","Y"]})",
         {{"ah", "X", 0, {1.95, 1.95}}, {"ah", "Y", -0.5, {1.95, 1.90}}},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // quotes and altQuotes are separate lists, and a quote left in either could pair with one
        // of the next case.
        StoreFixture(store).quotes.clear();
        StoreFixture(store).altQuotes.clear();
        RadarHubProbe(hub).mis.hits.clear();
        mis() = RadarSettings::defaults("mis");
        // Set before the case's own values, so that a case can still replace it.
        mis()["maxLoss"] = 10.0;
        const Json over = Json::parse(c.settings);
        for (auto it = over.begin(); it != over.end(); ++it)
            mis()[it.key()] = it.value();
        for (const auto& [mk, b, l, p] : c.quotes)
            quote(kM, mk, b, l, p);
        scan();
        EXPECT_EQ(int(hub.mis().hits.size()), c.hits) << keys().join(", ").toStdString();
    }
}

TEST_F(MisScanTest, LossLimitOfGapPairs)
{
    workedPair();
    const double rate = -145.0 / 1950; // about -7.44 %
    // maxLoss is a positive percentage: a limit equal to the pair's loss of about 7.436 still
    // accepts it, and 0.001 less refuses it.
    mis()["maxLoss"] = -rate * 100;
    scan();
    EXPECT_EQ(hub.mis().hits.size(), 1u);
    mis()["maxLoss"] = -rate * 100 - 0.001;
    EXPECT_TRUE(scan()); // it dropped the hit
    EXPECT_TRUE(hub.mis().hits.empty());
    EXPECT_FALSE(scan());
}

TEST_F(MisScanTest, BooksModeLegsAndSwappedSettings)
{
    workedPair();
    // legs is the side that book A may take. X has the home side of this pair, so A = X fails with
    // "away" and A = Y fails with "home". The key names the home book first in both orders.
    struct Case {
        const char* a;
        const char* b;
        const char* legs;
        const char* key; // "" for none
    } cases[] = {
        {"X", "", "both", ""},
        {"X", "X", "both", ""},
        {"X", "Y", "both", "0|06-15 Home v Away|ah|X|0.0|Y|-0.5"},
        {"X", "Y", "away", ""},
        {"Y", "X", "both", "0|06-15 Home v Away|ah|X|0.0|Y|-0.5"}, // book A takes the away side
        {"Y", "X", "home", ""},
        {"Y", "X", "away", "0|06-15 Home v Away|ah|X|0.0|Y|-0.5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + "/" + c.b + " " + c.legs);
        RadarHubProbe(hub).mis.hits.clear();
        mis()["A"] = c.a;
        mis()["B"] = c.b;
        mis()["legs"] = c.legs;
        scan();
        EXPECT_EQ(keys().join(","), QString::fromUtf8(c.key));
    }
    // Reversed pair: the group's ratios follow its own books, so B's ratio applies to the home side.
    mis()["A"] = "Y";
    mis()["B"] = "X";
    mis()["legs"] = "both";
    mis()["ratioB"] = 2.0;
    // Wide enough that the uneven stakes are not refused for their loss.
    mis()["maxLoss"] = 100.0;
    scan();
    ASSERT_EQ(hub.mis().hits.size(), 1u);
    // The expected stakes come from calc with the home leg as its side A, so the two ratios and
    // the fixed side are exchanged to match.
    Json swapped = RadarSettings::radarGroups("mis", mis())[0];
    swapped["ratioA"] = 2.0;
    swapped["ratioB"] = 1.0;
    swapped["fixedMode"] = "B";
    const CalcRes expect = calc("ah", swapped, 0, 0.95, -0.5, 0.90);
    EXPECT_NEAR(hub.mis().hits.begin()->second.stakeA, expect.stakeA, 1e-9);
    EXPECT_NEAR(hub.mis().hits.begin()->second.stakeB, expect.stakeB, 1e-9);
}

TEST_F(MisScanTest, MatchWindowsAndHalfTime)
{
    workedPair();
    StoreFixture(store).metas[kM] = Meta{kNow / 1000 + 30 * 60, "L"}; // kick-off in 30 minutes
    // With kick-off 30 minutes away, preMin is the furthest time allowed and includes 30, while
    // skipMin drops matches nearer than its value. Hits are not cleared between cases, so each 0
    // after a 1 also shows that a scan drops what no longer fits.
    struct Case {
        const char* settings;
        int hits;
    } cases[] = {
        {R"({"preMin":20})", 0},
        {R"({"preMin":30})", 1},
        {R"({"skipMin":31})", 0},
        {R"({"skipMin":29})", 1},
        {R"({"ranges":["live"]})", 0},
        {R"({"ranges":["today","early"]})", 1},
        {R"({"leagueOnly":true,"leagues":["M"]})", 0},
        {R"({"leagueOnly":true,"leagues":["L"]})", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings);
        mis() = RadarSettings::defaults("mis");
        mis()["maxLoss"] = 10.0;
        const Json over = Json::parse(c.settings);
        for (auto it = over.begin(); it != over.end(); ++it)
            mis()[it.key()] = it.value();
        scan();
        EXPECT_EQ(int(hub.mis().hits.size()), c.hits);
    }
    // At half time the hit goes at the next scan, without an end time or an archive line.
    mis() = RadarSettings::defaults("mis");
    mis()["maxLoss"] = 10.0;
    scan();
    ASSERT_EQ(hub.mis().hits.size(), 1u);
    const size_t archived = RadarHubProbe(hub).mis.history.size();
    Live lv;
    lv.p = {0, 0, 2};
    StoreFixture(store).live[kM] = lv;
    EXPECT_TRUE(scan()); // something was dropped
    EXPECT_TRUE(hub.mis().hits.empty());
    EXPECT_EQ(hub.mis().history.size(), archived);
    EXPECT_FALSE(scan());
}

TEST_F(MisScanTest, MoveMarkersAndFilters)
{
    // A marker lasts for less than 60000 ms, so 59999 still counts and 60000 does not. dirs holds
    // the home move first and the away move second; X supplies the home leg and so shows 1.
    quote(kM, "ah", "X", 0, {1.95, 1.95}, kNow - 59999, {1, -1});
    quote(kM, "ah", "Y", -0.5, {1.95, 1.90}, kNow - 60000, {1, -1});
    scan();
    ASSERT_EQ(hub.mis().hits.size(), 1u);
    EXPECT_EQ(hub.mis().hits.begin()->second.moveA, 1);
    EXPECT_EQ(hub.mis().hits.begin()->second.moveB, 0); // moved a minute ago: no marker
    // The one marker left is X's 1: fUp and fAny accept it, fDown does not.
    struct Case {
        const char* settings;
        int hits;
    } cases[] = {{R"({"fUp":true})", 1},
                 {R"({"fDown":true})", 0},
                 {R"({"fAny":true})", 1},
                 {R"({"fDown":true,"fAny":false})", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings);
        // Cleared for each case, because mis() keeps the filters of the one before.
        mis()["fUp"] = mis()["fDown"] = mis()["fAny"] = false;
        const Json over = Json::parse(c.settings);
        for (auto it = over.begin(); it != over.end(); ++it)
            mis()[it.key()] = it.value();
        scan();
        EXPECT_EQ(int(hub.mis().hits.size()), c.hits);
    }
    // Markers (0, -1) pass "fUp" + "fDown"; (0, 0) do not.
    mis()["fUp"] = mis()["fDown"] = true;
    mis()["fAny"] = false;
    // X's 1 belongs to its away price, which this pair does not use, so the home marker is 0.
    quote(kM, "ah", "X", 0, {1.95, 1.95}, kNow - 1000, {0, 1});
    quote(kM, "ah", "Y", -0.5, {1.95, 1.90}, kNow - 1000, {0, -1});
    scan();
    EXPECT_EQ(hub.mis().hits.size(), 1u);
    quote(kM, "ah", "Y", -0.5, {1.95, 1.90}, kNow - 1000, {0, 0});
    scan();
    EXPECT_TRUE(hub.mis().hits.empty());
}

TEST_F(MisScanTest, ALaterMoveOfTheSameBookAndLineWins)
{
    // Two quotes of Y stand for the same line. The one that moved last, 1.90 on ah_all, replaces
    // 1.70 instead of making a second hit.
    quote(kM, "ah", "Y", -0.5, {1.95, 1.70}, kNow - 5000);
    quote(kM, "ah_all", "Y", -0.5, {1.95, 1.90}, kNow - 1000); // the same line on the alternative list
    quote(kM, "ah", "X", 0, {1.95, 1.95});
    scan();
    ASSERT_EQ(hub.mis().hits.size(), 1u);
    EXPECT_EQ(hub.mis().hits.begin()->second.b->mk, "ah_all");
    EXPECT_NEAR(hub.mis().hits.begin()->second.oddsB, 0.90, 1e-12);
    // A suspended book takes no part.
    StoreFixture(store).susp[kM].insert({QStringLiteral("Y"), QStringLiteral("x")});
    scan();
    EXPECT_TRUE(hub.mis().hits.empty());
}

TEST_F(MisScanTest, GroupsPushAndSound)
{
    workedPair();
    addGroup(R"({"notify":true,"snd":true,"sndId":"bell"})");
    addGroup(R"({"snd":true,"sndId":"pop"})");
    EXPECT_TRUE(scan());
    EXPECT_EQ(keys(), (QStringList{"0|06-15 Home v Away|ah|X|0.0|Y|-0.5", "1|06-15 Home v Away|ah|X|0.0|Y|-0.5"}));
    // Just the first group has notify on, so just its hit is pushed; the push key is the two book
    // names put before the hit key.
    EXPECT_EQ(pushed(), QStringList{"X|Y|0|06-15 Home v Away|ah|X|0.0|Y|-0.5"});
    EXPECT_TRUE(sounds.isEmpty()); // the radar's own "snd" is off
    EXPECT_EQ(hub.mis().history.size(), 2u);

    // Later scans keep the first-seen time and push nothing again.
    Clock::advance(5000);
    mis()["snd"] = true;
    scan();
    EXPECT_EQ(hub.mis().hits.begin()->second.t, kNow);
    EXPECT_EQ(pushed().size(), 1);
    EXPECT_TRUE(sounds.isEmpty()); // nothing new

    // Switching the second group's push on pushes its still-active hit once.
    mis()["groups"][1]["notify"] = true;
    scan();
    scan();
    EXPECT_EQ(pushed().size(), 2);

    // A hit that leaves forgets its push key, and comes back as new: archived, sounded, pushed.
    StoreFixture(store).quotes.erase(Store::quoteKey(kM, "ah", "Y"));
    // Without Y both groups lose their hit, and their push keys go with it. If the keys stayed,
    // the returning pair would not count as new for the push.
    scan();
    EXPECT_TRUE(hub.mis().hits.empty());
    EXPECT_TRUE(pushed().isEmpty());
    workedPair();
    scan();
    EXPECT_EQ(hub.mis().hits.size(), 2u);
    EXPECT_EQ(hub.mis().history.size(), 4u);
    EXPECT_EQ(sounds, QStringList{"bell"}); // one sound for the scan, the first group's
    EXPECT_EQ(pushed().size(), 2);
}

TEST_F(MisScanTest, CapKeepsTheBestAndEqualRatesByKey)
{
    // 200 matches with the same prices: equal rates, so the 150 kept go by key.
    QStringList all;
    for (int i = 0; i < 200; ++i) {
        const QString m = QStringLiteral("06-15 H%1 v A%1").arg(i, 3, 10, QChar(u'0'));
        workedPair(m);
        all << QStringLiteral("0|%1|ah|X|0.0|Y|-0.5").arg(m);
    }
    // One better pair.
    const QString top = QStringLiteral("06-15 Top v Pair");
    // The stakes are 1000 and 990, so the worst case is 990 * 0.99 - 1000 = -19.9, a rate of -1 %
    // against -7.44 % for the others.
    quote(top, "ah", "X", 0, {1.99, 1.99});
    quote(top, "ah", "Y", -0.5, {1.95, 1.99});
    scan();
    ASSERT_EQ(hub.mis().hits.size(), MisScan::kMaxHits);
    QStringList got = keys();
    EXPECT_TRUE(got.contains(QStringLiteral("0|%1|ah|X|0.0|Y|-0.5").arg(top)));
    got.removeAll(QStringLiteral("0|%1|ah|X|0.0|Y|-0.5").arg(top));
    all.sort();
    // One of the 150 places goes to the better pair, so 149 remain for the lowest keys. The list
    // is compared unsorted, so the order of the hits is checked too.
    EXPECT_EQ(got, all.mid(0, 149));
    // The same prices keep the same hits: nothing swaps at the cut.
    const QStringList before = keys();
    scan();
    EXPECT_EQ(keys(), before);
    // The 51 pairs beyond the cap are not archived, and the second scan adds nothing.
    EXPECT_EQ(hub.mis().history.size(), 150u);
}
