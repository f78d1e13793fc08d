/*
 * Runs RadarHub's dash scan over a hand-filled Store and checks which hits it issues, in what
 * order, and what they leave in history, revision, sounds and guard counts. A test adds rules to
 * the hub's settings JSON, writes quotes straight into the store's maps, then calls scan(), which
 * takes its time from the fixed Clock. Hits stay active from one scan to the next, so many tests
 * scan, change one thing and scan again. The last test looks instead at needsScan, the throttle
 * that decides when a scan is due.
 */
#include "core/clock.h"
#include "core/prefs.h"
#include "radar/radar_hub.h"
#include "radar/radar_settings.h"
#include "support/store_fixture.h"
#include "support/test_support.h"
#include "support/radar_hub_probe.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

struct RadarHubTestAccess {
    static bool scan(RadarHub& h, qint64 now, bool sound = true)
    {
        // The cache holds the due time that needsScan consults; emptying it lets tests scan again
        // and again at one fixed instant with no remembered due time.
        RadarHubProbe(h).scanCache.clear();
        return h.scanDash(now, sound);
    }
    // Leaves the cache alone, unlike scan(), so a series of calls shows how the throttle moves its
    // due time.
    static bool needsScan(RadarHub& h, const QString& t, qint64 now) { return h.needsScan(t, now); }
    static QString guardFile() { return DashAuthority::file(); }
};

namespace {

// A whole number of seconds, so kNow / 1000 in the kick-off times below loses nothing.
constexpr qint64 kNow = 1750000000000; // ms

// The framework builds a new fixture for each test, so folder, store and hub start empty every
// time.
class DashScan : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // Set before init, so that what the hub loads and saves from its start on lies in the
        // temporary folder.
        qputenv("APPDATA", dir.path().toUtf8());
        Clock::setFixed(kNow);
        hub.init(&prefs);
        // init may return before loading has finished; a test that went on at once could meet a
        // hub that is not ready.
        ASSERT_TRUE(testsupport::waitFor([&] { return hub.ready(); }));
        dash()["on"] = true;
        QObject::connect(&hub, &RadarHub::sound, [this](const QString& id) { sounds << id; });
    }
    void TearDown() override
    {
        // Clock and environment belong to the whole process, so a fixed time left here would carry
        // over into later tests.
        Clock::reset();
        qunsetenv("APPDATA");
    }

    // Hands out the hub's own settings, so an edit counts at the next scan without a save.
    Json& dash() { return hub.settingsForEdit()["dash"]; }
    // Appends one rule. The returned reference points into the rules array, and a further addRule
    // can move the elements, so tests that add several go back through dash()["rules"][i].
    Json& addRule(const char* json = "{}")
    {
        Json r = Json::parse(json);
        // Presence decides, not content: {"A": ""} keeps its empty book, which RulesThatTakeNoPart
        // depends on.
        if (!r.contains("A"))
            r["A"] = "X";
        if (!r.contains("B"))
            r["B"] = "Y";
        dash()["rules"].push_back(r);
        return dash()["rules"].back();
    }
    // Stores one quote. Main-line keys leave out the line, so a second "ah" quote of the same
    // match and book replaces the first, while "_all" keys carry it, as in "M1|ah_all|X|-0.25".
    // The store's dataRev is not raised, so needsScan would not notice the new quote.
    QRef quote(const QString& m, const QString& mk, const QString& b, double l, Prices p, qint64 t = 0)
    {
        auto q = std::make_shared<Q>(m, mk, b, l, p);
        q->t = t;
        if (mk.endsWith("_all"))
            StoreFixture(store).altQuotes[m + "|" + mk + "|" + b + "|" + QString::number(l)] = q;
        else
            StoreFixture(store).quotes[m + "|" + mk + "|" + b] = q;
        return q;
    }
    // A pair on one line: X and Y both quote it.
    void pair(const QString& m, double line = 0, Prices x = {1.95, 1.90}, Prices y = {1.98, 1.97},
              const QString& mk = "ah")
    {
        quote(m, mk, "X", line, x);
        quote(m, mk, "Y", line, y);
    }
    // Reads the clock at each call, so Clock::advance moves the next scan forward.
    bool scan(bool sound = true) { return RadarHubTestAccess::scan(hub, Clock::nowMs(), sound); }
    // Keeps the order in which the hub holds its hits, so front() is the best-ranked one.
    QStringList keys() const
    {
        QStringList out;
        for (const auto& [k, h] : hub.dash().hits)
            out << k;
        return out;
    }

    QTemporaryDir dir;
    MemoryPrefs prefs;
    // Declared before the hub, which gets its address: members are destroyed in reverse order, so
    // the hub goes first.
    Store store;
    RadarHub hub{&store};
    QStringList sounds;
};

} // namespace

TEST_F(DashScan, FindsBothSidesOfAPairWithTheirStakes)
{
    addRule();
    pair("M1");
    EXPECT_TRUE(scan());
    ASSERT_EQ(hub.dash().hits.size(), 2u);
    // The key reads rule index, book A, book B, match, type, line and side. Side 0 joins X's first
    // price with Y's second, side 1 X's second with Y's first.
    const DashHit& h0 = RadarHubProbe(hub).dash.hits.at("0|X|Y|M1|pre_ah|0.0|0");
    EXPECT_EQ(h0.type, "pre_ah");
    EXPECT_EQ(h0.score, "");
    // Decimal 1.95 less the stake is 0.95 in Hong Kong form; the total is the sum 0.95 + 0.97.
    EXPECT_DOUBLE_EQ(h0.oddsA, 0.95);
    EXPECT_DOUBLE_EQ(h0.oddsB, 0.97);
    EXPECT_DOUBLE_EQ(h0.total, 1.92);
    EXPECT_EQ(h0.fmtA, "hk");
    EXPECT_EQ(h0.t, kNow);
    EXPECT_EQ(h0.stake.stakeA, 1000);
    EXPECT_EQ(h0.stake.stakeB, 990); // 1000 * 1.95 / 1.97 rounded at step 1
    const DashHit& h1 = RadarHubProbe(hub).dash.hits.at("0|X|Y|M1|pre_ah|0.0|1");
    EXPECT_DOUBLE_EQ(h1.oddsA, 0.90);
    EXPECT_DOUBLE_EQ(h1.oddsB, 0.98);
    // Higher rate first: side 0 (0.95 / 0.97) beats side 1 (0.90 / 0.98).
    EXPECT_EQ(keys().front(), "0|X|Y|M1|pre_ah|0.0|0");
    EXPECT_EQ(hub.dash().history.size(), 2u);
    EXPECT_EQ(hub.dash().history[0].why, "命中");
    // Two hits found by one scan raise the revision once and ring once.
    EXPECT_EQ(hub.revision(), 1);
    EXPECT_EQ(sounds, QStringList{"bell"});
    // The guard counts a hit under several keys, and both sides share some of them, such as
    // ["match","M1"], so the number of keys is not the number of hits.
    EXPECT_EQ(hub.dashGuard().counts().size(), 5u);
    EXPECT_TRUE(QFileInfo::exists(RadarHubTestAccess::guardFile()));

    // Nothing moved: still true (hits are active) but no revision rise and no new history.
    EXPECT_TRUE(scan());
    EXPECT_EQ(hub.revision(), 1);
    EXPECT_EQ(hub.dash().history.size(), 2u);
    EXPECT_EQ(sounds.size(), 1);
}

TEST_F(DashScan, RulesThatTakeNoPart)
{
    // In turn: no book A, no book B, one book against itself, switched off, and a type list that
    // leaves out the pre-match handicap.
    const char* rules[] = {R"({"A": ""})", R"({"B": ""})", R"({"A": "X", "B": "X"})", R"({"on": false})",
                           R"({"types": ["live_ah"]})"};
    pair("M1");
    for (const char* r : rules) {
        // Each rule must stand alone, or an earlier one could answer for it.
        dash()["rules"] = Json::array();
        addRule(r);
        EXPECT_FALSE(scan()) << r;
        EXPECT_TRUE(hub.dash().hits.empty()) << r;
    }
    // Rules beyond the fifth are not read; a rule without "on" counts as on.
    dash()["rules"] = Json::array();
    for (int i = 0; i < 5; ++i)
        addRule(R"({"on": false})");
    // Lands at index 5. It would match M1 if it were read, so the empty result shows the limit.
    addRule();
    EXPECT_FALSE(scan());
    dash()["rules"][0] = Json::parse(R"({"A": "X", "B": "Y"})");
    EXPECT_TRUE(scan());
    EXPECT_EQ(hub.dash().hits.size(), 2u);
}

TEST_F(DashScan, QuotesThatAreIgnored)
{
    addRule();
    quote("M1", "ah", "X", 0, {1.95, 1.90, 3.0}); // three prices
    quote("M1", "ah", "Y", 0, {1.98, 1.97});
    // Two prices, just like a handicap quote, so the market and not the price count keeps M2 out.
    quote("M2", "1x2", "X", 0, {1.95, 1.90});
    quote("M2", "1x2", "Y", 0, {1.95, 1.90});
    pair("M3");
    // Y is one of the rule's two books, so its suspension ends the pair.
    StoreFixture(store).susp["M3"]["Y"] = "1";
    pair("M4");
    // Z is not in the rule at all; the value "match" is what makes its entry hold for the whole
    // match.
    StoreFixture(store).susp["M4"]["Z"] = "match";
    pair("M5", 0, {1.0, 1.0}, {1.9, 1.9}); // Hong Kong price 0 on A's side skips both sides
    EXPECT_FALSE(scan());
    EXPECT_TRUE(hub.dash().hits.empty());

    // The league filter.
    pair("M6");
    StoreFixture(store).metas["M6"] = Meta{0, "英超"};
    dash()["leagueOnly"] = true;
    dash()["leagues"] = Json::array({"西甲"});
    EXPECT_FALSE(scan());
    dash()["leagues"] = Json::array({"英超"});
    EXPECT_TRUE(scan());
    // Both hits are the two sides of M6; M1 to M5 are still in the store and still give nothing.
    EXPECT_EQ(hub.dash().hits.size(), 2u);
}

TEST_F(DashScan, MainAndAlternativeLinesPairAndNewerQuoteWins)
{
    addRule();
    quote("M1", "ah", "X", -0.25, {1.95, 1.90});
    // Y offers this line only as an alternative, yet it pairs with X's main quote because match
    // and line agree.
    quote("M1", "ah_all", "Y", -0.25, {1.98, 1.97});
    quote("M1", "ah_all", "X", -0.25, {1.50, 1.50}, 0); // same time as the main-line quote: main stays
    EXPECT_TRUE(scan());
    ASSERT_TRUE(hub.dash().hits.contains("0|X|Y|M1|pre_ah|-0.25|0"));
    EXPECT_DOUBLE_EQ(hub.dash().hits.at("0|X|Y|M1|pre_ah|-0.25|0").oddsA, 0.95);
    EXPECT_EQ(hub.dash().hits.at("0|X|Y|M1|pre_ah|-0.25|0").mk, "ah");

    // The key stays the same, so the active hit takes the new price: 1.99 becomes 0.99.
    quote("M1", "ah_all", "X", -0.25, {1.99, 1.99}, 50); // strictly newer: replaces it
    EXPECT_TRUE(scan());
    EXPECT_DOUBLE_EQ(hub.dash().hits.at("0|X|Y|M1|pre_ah|-0.25|0").oddsA, 0.99);
}

TEST_F(DashScan, HalfTimeAndTimeWindows)
{
    addRule();
    pair("L1");
    StoreFixture(store).live["L1"] = Live{30, {1, 0, 1}, kNow};
    EXPECT_TRUE(scan());
    EXPECT_EQ(hub.dash().hits.begin()->second.type, "live_ah");
    EXPECT_EQ(hub.dash().hits.begin()->second.score, "1-0");

    StoreFixture(store).live["L1"] = Live{45, {1, 0, 2}, kNow}; // half time
    EXPECT_TRUE(scan()) << "ending hits is a change";
    EXPECT_TRUE(hub.dash().hits.empty());
    // One rise for the hits appearing and one for them ending.
    EXPECT_EQ(hub.revision(), 2);

    // Live window: minute 30 against liveFrom / liveTo (swapped when reversed).
    StoreFixture(store).live["L1"] = Live{30, {1, 0, 1}, kNow};
    // Both ends belong to the window: 30 to 30 takes minute 30, while a start of 31 or an end of
    // 29 misses it by one.
    const struct {
        const char* rule;
        bool hit;
    } live[] = {{R"({"liveFrom": 20, "liveTo": 40})", true},
                {R"({"liveFrom": 40, "liveTo": 20})", true},
                {R"({"liveFrom": 31})", false},
                {R"({"liveTo": 29})", false},
                {R"({"liveFrom": 30, "liveTo": 30})", true}};
    for (const auto& c : live) {
        dash()["rules"] = Json::array();
        addRule(c.rule);
        // The result is not checked, since a scan that merely ends hits also returns true.
        scan();
        EXPECT_EQ(!hub.dash().hits.empty(), c.hit) << c.rule;
    }

    // Before kick-off: minutes to kick-off against preFrom / preTo; no kick-off refuses.
    StoreFixture(store).live.clear();
    // Without live data L1 would count as a pre-match pair and add hits of its own.
    StoreFixture(store).quotes.clear();
    pair("P1");
    dash()["rules"] = Json::array();
    addRule(R"({"preFrom": 10, "preTo": 60})");
    scan();
    EXPECT_TRUE(hub.dash().hits.empty()) << "no kick-off known";
    // Kick-offs are in seconds while the clock is in milliseconds. Thirty minutes lies within 10
    // to 60; the five minutes tried next fall short of preFrom.
    StoreFixture(store).metas["P1"] = Meta{kNow / 1000 + 30 * 60, "L"};
    scan();
    EXPECT_EQ(hub.dash().hits.size(), 2u);
    StoreFixture(store).metas["P1"] = Meta{kNow / 1000 + 5 * 60, "L"};
    scan();
    EXPECT_TRUE(hub.dash().hits.empty());
}

TEST_F(DashScan, BoundsAndSumModes)
{
    // Equal prices make both sides alike at 0.95 + 0.95, so a rule accepts both or neither.
    pair("M1", 0, {1.95, 1.95}, {1.95, 1.95});
    // A limit equal to the value passes. A reversed side range is swapped: 0.96 and 0.5 act as 0.5
    // to 0.96, which holds 0.95.
    const struct {
        const char* rule;
        size_t hits;
        double total;
    } cases[] = {
        {R"({})", 2, 1.9},
        {R"({"sumMode": "mul"})", 2, 1.9}, // 0.9025 rounds to 0.9, plus 1
        {R"({"totalMin": 1.9})", 2, 1.9},
        {R"({"totalMin": 1.91})", 0, 0},
        {R"({"totalMax": 1.89})", 0, 0},
        {R"({"sideMin": 0.8, "sideMax": 0.5})", 0, 0}, // acts as 0.5 to 0.8
        {R"({"sideMin": 0.96, "sideMax": 0.5})", 2, 1.9},
        {R"({"sideMin": 0.95})", 2, 1.9},
        {R"({"sideMax": 0.949})", 0, 0},
    };
    for (const auto& c : cases) {
        dash()["rules"] = Json::array();
        addRule(c.rule);
        scan();
        EXPECT_EQ(hub.dash().hits.size(), c.hits) << c.rule;
        // With no hits there is no first element to read.
        if (c.hits)
            EXPECT_DOUBLE_EQ(hub.dash().hits.begin()->second.total, c.total) << c.rule;
    }
}

TEST_F(DashScan, MalayDisplay)
{
    store.editDisplay([&](DisplaySettings& d) { d.oddsFmt = "my"; });
    addRule(R"({"disp": "mix"})");
    // X's 2.25 is 1.25 in Hong Kong form and -1 / 1.25 = -0.8 in Malay; Y's second price 2.0 is
    // 1.0 in both.
    pair("M1", 0, {2.25, 2.0}, {2.0, 2.0});
    scan();
    const DashHit& h = RadarHubProbe(hub).dash.hits.at("0|X|Y|M1|pre_ah|0.0|0");
    EXPECT_EQ(h.fmtA, "my");
    EXPECT_DOUBLE_EQ(h.oddsA, -0.8);
    EXPECT_DOUBLE_EQ(h.oddsB, 1.0); // exactly 1 stays 1
    EXPECT_EQ(h.stake.stakeB, 900); // 1000 * (1 + 0.8) / (1 + 1)
}

TEST_F(DashScan, AtMost400ActiveHitsInRateOrder)
{
    addRule();
    for (int i = 0; i < 210; ++i) // 420 candidates, better prices on later matches
        pair(QString("M%1").arg(i, 3, 10, QChar('0')), 0, {1.80 + i * 0.0005, 1.80 + i * 0.0005}, {1.95, 1.95});
    scan();
    EXPECT_EQ(hub.dash().hits.size(), 400u);
    // The 20 candidates over the cap are both sides of the ten weakest matches, M000 to M009.
    EXPECT_FALSE(hub.dash().hits.contains("0|X|Y|M000|pre_ah|0.0|0"));
    EXPECT_TRUE(hub.dash().hits.contains("0|X|Y|M209|pre_ah|0.0|0"));

    // A better newcomer pushes the weakest active hit out.
    pair("M999", 0, {1.99, 1.99}, {1.99, 1.99});
    scan();
    EXPECT_EQ(hub.dash().hits.size(), 400u);
    EXPECT_TRUE(hub.dash().hits.contains("0|X|Y|M999|pre_ah|0.0|0"));
    EXPECT_FALSE(hub.dash().hits.contains("0|X|Y|M010|pre_ah|0.0|0"));
}

TEST_F(DashScan, RatesWithinToleranceKeepKeyOrder)
{
    // Rule 1 is a hair better (a rebate of 1e-10 %), but within 1e-9 the key decides: rule 0 first,
    // and with one hit per match only rule 0's hit is issued.
    addRule(R"({"matchLimit": 1, "round": 0})");
    // Unrounded stakes keep the gap between the rules tiny; rounding could hide or widen it.
    addRule(R"({"matchLimit": 1, "round": 0, "rebA": 1e-10})");
    // Side 1 pays only 0.50 + 0.50, so the single place is contested by side 0 of the two rules.
    pair("M1", 0, {1.95, 1.50}, {1.50, 1.97});
    scan();
    ASSERT_EQ(hub.dash().hits.size(), 1u);
    EXPECT_EQ(keys().front(), "0|X|Y|M1|pre_ah|0.0|0");
}

TEST_F(DashScan, GuardLimitsAndActiveHitsNeverRefused)
{
    Json& r = addRule(R"({"matchLimit": 1})");
    (void)r;
    pair("M1");
    scan();
    ASSERT_EQ(hub.dash().hits.size(), 1u);
    EXPECT_EQ(hub.dashGuard().counts().at(R"(["match","M1"])"), 1);

    // Two rules on the same books make separate hits and both count.
    dash()["rules"] = Json::array();
    addRule();
    addRule();
    pair("M2");
    scan();
    EXPECT_TRUE(hub.dash().hits.contains("1|X|Y|M2|pre_ah|0.0|0"));
    // Two rules times two sides. The count key names only the match, so hits of different rules
    // add up in it.
    EXPECT_EQ(hub.dashGuard().counts().at(R"(["match","M2"])"), 4);

    // Limits lowered afterwards hold back new keys only.
    dash()["rules"][0]["matchLimit"] = 1;
    dash()["rules"][1]["matchLimit"] = 1;
    const size_t before = RadarHubProbe(hub).dash.hits.size();
    scan();
    EXPECT_EQ(hub.dash().hits.size(), before);
}

TEST_F(DashScan, FailedGuardSaveCommitsNothing)
{
    addRule();
    pair("M1");
    QDir().mkpath(RadarHubTestAccess::guardFile() + ".next"); // a folder where the temporary file must go
    // The pair is good, but hits are committed only once the guard with their counts is on disk.
    EXPECT_FALSE(scan());
    EXPECT_TRUE(hub.dash().hits.empty());
    EXPECT_TRUE(hub.dash().history.empty());
    EXPECT_TRUE(hub.dashGuard().counts().empty());
    EXPECT_EQ(hub.revision(), 0);
    EXPECT_EQ(hub.error().value_or(""), "打水限制记录保存失败，已暂停新增出单");

    // The failed scan left nothing behind, so the same pair is found as new.
    QDir(RadarHubTestAccess::guardFile() + ".next").removeRecursively();
    EXPECT_TRUE(scan());
    EXPECT_EQ(hub.dash().hits.size(), 2u);
}

// A failed save after earlier hits: the guard and its file stay as they were, and the next scan
// counts as if the failed one never happened.
TEST_F(DashScan, FailedGuardSaveKeepsEarlierCounts)
{
    addRule();
    pair("M1");
    ASSERT_TRUE(scan());
    // A copy, so the hub's later changes do not reach it.
    const DashGuard kept = hub.dashGuard();
    auto fileBytes = [] {
        QFile f(RadarHubTestAccess::guardFile());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    const QByteArray onDisk = fileBytes();
    ASSERT_FALSE(onDisk.isEmpty());

    pair("M2");
    pair("M3", 0.25);
    QDir().mkpath(RadarHubTestAccess::guardFile() + ".next");
    EXPECT_FALSE(scan());
    EXPECT_TRUE(hub.dashGuard() == kept);
    EXPECT_EQ(fileBytes(), onDisk);

    QDir(RadarHubTestAccess::guardFile() + ".next").removeRecursively();
    ASSERT_TRUE(scan());
    // Replays just the new hits onto the old copy; M1's are counted in it already. Had the failed
    // scan left counts behind, the two guards would differ.
    DashGuard expected = kept;
    for (const auto& [k, h] : hub.dash().hits)
        if (h.m != "M1")
            expected.record(h);
    EXPECT_TRUE(hub.dashGuard() == expected);
    EXPECT_EQ(fileBytes(), hub.dashGuard().toBytes(hub.generation()));
}

TEST_F(DashScan, PushHandOffOncePerStay)
{
    std::vector<QString> pushed;
    QObject::connect(&hub, &RadarHub::dashHit, [&](const DashHit& h) { pushed.push_back(h.key); });
    addRule(R"({"notify": true})");
    pair("M1");
    scan();
    EXPECT_EQ(pushed.size(), 2u);
    scan();
    EXPECT_EQ(pushed.size(), 2u);

    // Without Y's quote the pair breaks and its hits end.
    StoreFixture(store).quotes.erase("M1|ah|Y");
    scan();
    EXPECT_TRUE(hub.dash().hits.empty());
    // The pushed keys go with their hits, which is why the returning pair is pushed afresh, from 2
    // to 4.
    EXPECT_TRUE(RadarHubProbe(hub).dashNotified.empty());
    pair("M1");
    scan();
    EXPECT_EQ(pushed.size(), 4u);

    // Push switched off forgets the keys; on again hands the hits off again.
    dash()["rules"][0]["notify"] = false;
    scan();
    EXPECT_TRUE(RadarHubProbe(hub).dashNotified.empty());
    dash()["rules"][0]["notify"] = true;
    scan();
    // The hits never ended here, so it is the remembered keys, not being active, that hold a
    // second push back.
    EXPECT_EQ(pushed.size(), 6u);
}

TEST_F(DashScan, ChangesOfAnActiveHitKeepItsFirstSighting)
{
    addRule();
    pair("M1");
    scan();
    const qint64 rev = RadarHubProbe(hub).revision;
    Clock::advance(5000);
    // Only X's first price moves, so side 0 changes while side 1 stays at 0.90 and 0.98.
    pair("M1", 0, {1.96, 1.90}, {1.98, 1.97});
    scan();
    const DashHit& h = RadarHubProbe(hub).dash.hits.at("0|X|Y|M1|pre_ah|0.0|0");
    EXPECT_EQ(h.t, kNow);
    EXPECT_DOUBLE_EQ(h.oddsA, 0.96);
    EXPECT_EQ(hub.revision(), rev + 1);
    EXPECT_EQ(hub.dash().history.size(), 2u);
}

TEST_F(DashScan, NothingWhileAuthorityIsLost)
{
    addRule();
    pair("M1");
    // Rules and quotes would give two hits; the lost authority alone stops the scan.
    RadarHubProbe(hub).dashAuthorityOk = false;
    EXPECT_FALSE(scan());
    EXPECT_TRUE(hub.dash().hits.empty());
}

TEST_F(DashScan, ThrottleWaitsForChangesDueTimesAndKickOffs)
{
    addRule();
    const QString d = "dash";
    // A call that answers true also sets the next due time, here 30 seconds on.
    EXPECT_TRUE(RadarHubTestAccess::needsScan(hub, d, kNow));
    EXPECT_FALSE(RadarHubTestAccess::needsScan(hub, d, kNow + 900));
    EXPECT_FALSE(RadarHubTestAccess::needsScan(hub, d, kNow + 29999));
    EXPECT_TRUE(RadarHubTestAccess::needsScan(hub, d, kNow + 30000));
    // Raised by hand, since edits to the store's maps do not do it. The new due time has just been
    // set, so only the change can make the next call true.
    StoreFixture(store).dataRev++;
    EXPECT_TRUE(RadarHubTestAccess::needsScan(hub, d, kNow + 30001));
    hub.saveCfg(d);
    EXPECT_TRUE(RadarHubTestAccess::needsScan(hub, d, kNow + 30002));

    // Kick-off 20 s away pulls the due time forward.
    StoreFixture(store).metas["K"] = Meta{(kNow + 20000) / 1000, ""};
    // The kick-off was added without raising dataRev, so the due time must be worked out anew.
    RadarHubProbe(hub).scanCache.clear();
    EXPECT_TRUE(RadarHubTestAccess::needsScan(hub, d, kNow));
    EXPECT_EQ(RadarHubProbe(hub).scanCache.at(d).second, kNow + 20000);

    // Timed settings are due after 1 s.
    dash()["rules"][0]["preTo"] = 15;
    EXPECT_TRUE(RadarHubTestAccess::needsScan(hub, d, kNow));
    // One second comes before both the kick-off at 20 seconds and the usual 30.
    EXPECT_EQ(RadarHubProbe(hub).scanCache.at(d).second, kNow + 1000);
}
