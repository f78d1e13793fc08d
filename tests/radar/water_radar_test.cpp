/*
 * Drives the water radar by writing two-way prices into a store and running one radar step at a
 * time. price() makes the store log an event for a changed price; step() hands the events not yet
 * seen to onEvents, which raises hits, and then lets sweep end those that no longer hold. The hub
 * keeps the active hits, while history also retains the ended ones. cursor and ended carry state
 * from step to step, and settings are edited in place, so a rule can change while hits are open.
 */
#include "radar/water_radar.h"
#include "radar_fixture.h"
#include "support/store_fixture.h"
#include "support/radar_hub_probe.h"

using namespace radartest;

namespace {

class WaterRadarTest : public RadarFixture {
protected:
    WaterRadarTest() : RadarFixture("water") {}
    void SetUp() override
    {
        RadarFixture::SetUp();
        water()["on"] = true;
        water()["snd"] = true;
    }

    Json& water() { return settings(); }
    Json& rule() { return water()["allRule"]; }
    void price(double a, double b, double line = -0.5, const QString& mk = "ah", const QString& book = "X",
               const QString& m = kM)
    {
        store.apply(Q(m, mk, book, line, {a, b}), true);
    }
    // One radar step as the engine runs it: new events oldest first, the check, the sweep.
    bool step()
    {
        std::vector<const Ev*> fresh;
        for (const Ev& e : store.events())
            if (e.id > cursor)
                fresh.push_back(&e);
        // Moves on even while the radar is off, so events from that time are not raised once it is
        // switched on.
        cursor = store.evSeq();
        bool changed = false;
        if (JsonField::isTrue(water(), "on"))
            changed |= WaterRadar::onEvents(hub, fresh, Clock::nowMs(), recorder<WaterRec>());
        // The sweep comes after the check, so a hit raised and already reversed within one step
        // ends in that step. It runs with the radar off too.
        changed |= WaterRadar::sweep(hub, Clock::nowMs(), &ended);
        return changed;
    }
    size_t hits() const { return hub.water().hits.size(); }

    qint64 cursor = 0;
    std::vector<WaterRec> ended;
};

} // namespace

TEST_F(WaterRadarTest, APriceMoveBecomesAHit)
{
    price(1.90, 1.95);
    Clock::advance(1000);
    price(1.92, 1.95); // home up 0.02: exactly the default threshold
    EXPECT_TRUE(step());
    ASSERT_EQ(hits(), 1u);
    const WaterRec& h = RadarHubProbe(hub).water.hits[0];
    EXPECT_EQ(h.t, kNow + 1000);
    // Without a look-back the base time is that of the event itself, although 1.90 was seen a
    // second earlier; LookBackComparesWithAnOlderPrice gets the older time.
    EXPECT_EQ(h.baseT, kNow + 1000);
    EXPECT_EQ(h.m, kM);
    EXPECT_EQ(h.mk, "ah");
    EXPECT_EQ(h.book, "X");
    EXPECT_EQ(h.line, -0.5);
    EXPECT_EQ(h.idx, 0);
    EXPECT_EQ(h.price, 1.92);
    EXPECT_EQ(h.base, 1.90);
    EXPECT_NEAR(h.delta, 0.02, 1e-12);
    EXPECT_EQ(h.th, 0.02);
    EXPECT_EQ(h.row.get(), store.quotes().at(Store::quoteKey(kM, "ah", "X")).get()); // shared, not copied
    EXPECT_EQ(hub.water().history.size(), 1u);
    EXPECT_EQ(sounds, QStringList{"ding"});
    // Nothing new: the sweep keeps it, nothing changes.
    EXPECT_FALSE(step());
    EXPECT_EQ(hits(), 1u);
}

TEST_F(WaterRadarTest, RuleTests)
{
    // Both JSON texts override single keys of the defaults. With fastMax 0.3 the move from 1.90 to
    // 2.25 is 0.35 and refused, while 2.15 makes 0.25 and passes. A range given as 2.0 to 0.9 is
    // read as 0.9 to 2.0.
    struct Case {
        const char* name;
        const char* setting; // over the water settings
        const char* rule;    // over the rule for all books
        double from, to;     // home price of the -0.5 line (the favourite's side)
        double line;
        int idx;
        bool hit;
    } cases[] = {
        {"threshold met", "{}", "{}", 1.90, 1.92, -0.5, 0, true},
        {"threshold missed by 1e-8", "{}", R"({"th":0.02000001})", 1.90, 1.92, -0.5, 0, false},
        {"rises refused", "{}", R"({"up":false})", 1.90, 1.95, -0.5, 0, false},
        {"falls refused", "{}", R"({"down":false})", 1.95, 1.90, -0.5, 0, false},
        {"too fast", R"({"fast":true,"fastMax":0.3})", "{}", 1.90, 2.25, -0.5, 0, false},
        {"fast within the limit", R"({"fast":true,"fastMax":0.3})", "{}", 1.90, 2.15, -0.5, 0, true},
        {"home side off", "{}", R"({"home":false})", 1.90, 1.95, -0.5, 0, false},
        {"away side off, home moved", "{}", R"({"away":false})", 1.90, 1.95, -0.5, 0, true},
        {"favourite off", "{}", R"({"fav":false})", 1.90, 1.95, -0.5, 0, false},
        {"underdog off, favourite moved", "{}", R"({"dog":false})", 1.90, 1.95, -0.5, 0, true},
        {"away at -0.5 is the underdog", "{}", R"({"dog":false})", 1.90, 1.95, -0.5, 1, false},
        {"level line is both: dog still on", "{}", R"({"fav":false})", 1.90, 1.95, 0, 0, true},
        {"level line is both: both off", "{}", R"({"fav":false,"dog":false})", 1.90, 1.95, 0, 0, false},
        {"level line uses the Fav range", "{}", R"({"preFav":[0,0.5]})", 1.90, 1.95, 0, 0, false},
        {"level line ignores the Dog range", "{}", R"({"preDog":[0,0.5]})", 1.90, 1.95, 0, 0, true},
        {"range swapped", "{}", R"({"preFav":[2.0,0.9]})", 1.90, 1.95, -0.5, 0, true},
        {"range upper bound only", "{}", R"({"preFav":[0,0.9]})", 1.90, 1.95, -0.5, 0, false},
        {"live range not used before kick-off", "{}", R"({"liveFav":[0,0.5]})", 1.90, 1.95, -0.5, 0, true},
        {"market type not selected", R"({"types":["pre_ou"]})", "{}", 1.90, 1.95, -0.5, 0, false},
        {"league filter", R"({"leagueOnly":true,"leagues":["L"]})", "{}", 1.90, 1.95, -0.5, 0, false},
        {"range live only", R"({"ranges":["live"]})", "{}", 1.90, 1.95, -0.5, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One hub and store serve all the cases, so quotes, events, hits and settings are reset
        // here. The cursor is set again so that just this case's events count as new, and on
        // because the defaults have it off.
        store.clearAll();
        StoreFixture(store).events.clear();
        cursor = store.evSeq();
        RadarHubProbe(hub).water.hits.clear();
        water() = RadarSettings::defaults("water");
        water()["on"] = true;
        const Json s = Json::parse(c.setting), r = Json::parse(c.rule);
        for (auto it = s.begin(); it != s.end(); ++it)
            water()[it.key()] = it.value();
        for (auto it = r.begin(); it != r.end(); ++it)
            rule()[it.key()] = it.value();
        if (c.idx == 0) {
            price(c.from, 1.95, c.line);
            price(c.to, 1.95, c.line);
        } else {
            price(1.95, c.from, c.line);
            price(1.95, c.to, c.line);
        }
        step();
        EXPECT_EQ(hits(), c.hit ? 1u : 0u);
    }
}

TEST_F(WaterRadarTest, TotalsSidesAndHalfTime)
{
    rule()["under"] = false;
    price(1.90, 1.90, 2.5, "ou");
    price(1.95, 1.85, 2.5, "ou"); // over up, under down: two events
    step();
    ASSERT_EQ(hits(), 1u);
    EXPECT_EQ(hub.water().hits[0].idx, 0);

    Live lv;
    lv.p = {0, 0, 2};
    StoreFixture(store).live[kM] = lv;
    // The match is live now, so live_ou lets the next event through the type filter. The over
    // price rises by 0.05, enough for a hit, which leaves half time as the reason for refusing it.
    water()["types"] = Json::array({"live_ou"});
    price(2.00, 1.80, 2.5, "ou");
    step();
    EXPECT_EQ(hub.water().history.size(), 1u); // at half time nothing is raised
    EXPECT_EQ(hits(), 1u);                     // the earlier hit still holds: live totals, price still up
}

TEST_F(WaterRadarTest, PerBookRules)
{
    // With same off, allRule is no longer consulted, and a book without its own entry in rules is
    // ignored.
    water()["same"] = false;
    water()["rules"] = Json::array({RadarSettings::waterRule(nullptr, "Y")});
    price(1.90, 1.95);
    price(1.95, 1.95);
    step();
    EXPECT_EQ(hits(), 0u); // X is not watched
    price(1.90, 1.95, -0.5, "ah", "Y");
    price(1.95, 1.95, -0.5, "ah", "Y");
    step();
    ASSERT_EQ(hits(), 1u);
    EXPECT_EQ(hub.water().hits[0].book, "Y");
}

TEST_F(WaterRadarTest, LookBackComparesWithAnOlderPrice)
{
    water()["minutes"] = 1.0;
    price(1.90, 1.95);
    Clock::advance(30000);
    price(1.91, 1.95); // +0.01 from the last price, +0.01 from the oldest
    step();
    EXPECT_EQ(hits(), 0u);
    // 70 s have now passed since kNow and 40 s since 1.91. That later point is too young to be the
    // base, and a rise of 0.01 from it would miss the threshold of 0.02.
    Clock::advance(40000);
    price(1.92, 1.95); // the point at kNow is now over a minute old: +0.02 from it
    step();
    ASSERT_EQ(hits(), 1u);
    EXPECT_EQ(hub.water().hits[0].base, 1.90);
    EXPECT_EQ(hub.water().hits[0].baseT, kNow);
}

TEST_F(WaterRadarTest, MovingBackEndsTheHit)
{
    price(1.90, 1.95);
    price(1.95, 1.95);
    step();
    ASSERT_EQ(hits(), 1u);
    Clock::advance(3000);
    price(1.94, 1.95); // still 0.04 above the base: stays (a fall of 0.01 is below the threshold)
    EXPECT_FALSE(step());
    EXPECT_EQ(hits(), 1u);
    Clock::advance(1000);
    price(1.90, 1.95); // back at the base; this fall of 0.04 is a new hit
    EXPECT_TRUE(step());
    // onEvents first adds the fall from 1.94 to 1.90, then the sweep ends the rise, whose base of
    // 1.90 has been reached again. The ended record keeps the time it was raised; its end is 3000
    // + 1000 ms later.
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].why, "赔率/盘口已不达标");
    EXPECT_EQ(ended[0].end, kNow + 4000);
    EXPECT_EQ(ended[0].t, kNow);
    ASSERT_EQ(hits(), 1u);
    EXPECT_EQ(hub.water().hits[0].base, 1.94);
    EXPECT_EQ(hub.water().history.size(), 2u);

    // A line change ends the other.
    price(1.90, 1.95, -0.75);
    EXPECT_TRUE(step());
    EXPECT_EQ(hits(), 0u);
    EXPECT_EQ(ended.size(), 2u);
}

TEST_F(WaterRadarTest, KeepHoldsHitsUntilTheirRangeGoes)
{
    water()["keep"] = true;
    price(1.90, 1.95);
    price(1.95, 1.95);
    step();
    price(1.90, 1.95);
    step();
    EXPECT_EQ(hits(), 2u); // the moved-back hit stays
    // The match is not live, so both hits fall outside the selected ranges, which keep does not
    // override.
    water()["ranges"] = Json::array({"live"});
    EXPECT_TRUE(step());
    EXPECT_EQ(hits(), 0u);
}

TEST_F(WaterRadarTest, ABurstCapsTheListAndSoundsOnce)
{
    rule()["notify"] = true;
    rule()["sndId"] = "bell";
    price(1.90, 1.95);
    for (int i = 0; i < 801; ++i)
        price(i % 2 ? 1.90 : 1.95, 1.95); // 801 moves of 0.05, all in one step
    std::vector<const Ev*> fresh;
    for (const Ev& e : store.events())
        fresh.push_back(&e);
    // onEvents is called directly instead of through step(), so the trimmed list can be seen
    // before the sweep shortens it.
    EXPECT_TRUE(WaterRadar::onEvents(hub, fresh, Clock::nowMs(),
                                     [this](const WaterRec& r) { RadarHubTestAccess::record(hub, "water", r); }));
    ASSERT_EQ(hits(), WaterRadar::kKeepActive); // 801 passed 800: the newest 600 stay
    EXPECT_EQ(hub.water().hits.back().t, store.events().back().t);
    // The opening quote makes no event, so the 801 moves have indexes 0 to 800 and the newest 600
    // start at 201. Odd indexes are falls, so this price is 1.90.
    EXPECT_EQ(hub.water().hits.front().price, store.events()[201].to);
    // The price ends up: the 300 falls among them have moved back.
    EXPECT_TRUE(WaterRadar::sweep(hub, Clock::nowMs()));
    EXPECT_EQ(hits(), 300u);
    EXPECT_EQ(sounds, QStringList{"bell"});
    EXPECT_EQ(hub.water().history.size(), 801u);
    // Trimming touches the active list alone: history and the pushed keys still count all 801
    // hits. A key joins the event's id, the book and the side index.
    EXPECT_EQ(RadarHubProbe(hub).pushedKeys.at("water").size(), 801u);
    EXPECT_TRUE(RadarHubProbe(hub).pushedKeys.at("water").contains(QStringLiteral("%1|X|0").arg(store.evSeq())));
}
