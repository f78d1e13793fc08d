/*
 * Checks how a change of a quoted line becomes a hit and how that hit ends. A test moves a quote
 * in the store, which records events; the fixture hands on those past its cursor, onEvents turns
 * them into hits for each group, and sweep removes hits that no longer hold. The cursor must
 * follow the store's event sequence, or old moves would be judged twice. Tests that add no group
 * run on the radar's own settings.
 */
#include "radar/line_radar.h"
#include "radar/water_radar.h"
#include "radar_fixture.h"
#include "support/store_fixture.h"
#include "support/radar_hub_probe.h"

using namespace radartest;

namespace {

class LineRadarTest : public RadarFixture {
protected:
    LineRadarTest() : RadarFixture("line") {}
    void SetUp() override
    {
        RadarFixture::SetUp();
        line()["on"] = true;
        line()["snd"] = true;
    }

    Json& line() { return settings(); }
    Json& addGroup(const char* json = "{}")
    {
        const Json src = Json::parse(json);
        line()["groups"].push_back(RadarSettings::radarGroup("line", &src));
        return line()["groups"].back();
    }
    void move(double l, const QString& mk = "ah", const QString& book = "X", Prices p = {1.90, 1.95})
    {
        store.apply(Q(kM, mk, book, l, p), true);
    }
    // Returns pointers into the store's event list and moves the cursor to the newest id, so a
    // second call without new moves gives nothing. Use the pointers before the store changes
    // again.
    std::vector<const Ev*> fresh()
    {
        std::vector<const Ev*> out;
        for (const Ev& e : store.events())
            if (e.id > cursor)
                out.push_back(&e);
        cursor = store.evSeq();
        return out;
    }
    bool check() { return LineRadar::onEvents(hub, fresh(), Clock::nowMs(), recorder<LineRec>()); }
    // One radar step as the engine runs it: the check over the new events, then the sweep.
    bool step()
    {
        const bool added = check();
        // sweep stands first in the "or", so it runs even when the check already added a hit.
        return LineRadar::sweep(hub, Clock::nowMs(), &ended) || added;
    }
    size_t hits() const { return hub.line().hits.size(); }

    qint64 cursor = 0;
    std::vector<LineRec> ended;
};

} // namespace

TEST_F(LineRadarTest, ALineMoveBecomesAHit)
{
    // The first quote of a book has no earlier line to compare with; the hit comes from the
    // second.
    move(-0.5);
    Clock::advance(2000);
    move(-0.75, "ah", "X", {1.80, 2.05});
    EXPECT_TRUE(step());
    ASSERT_EQ(hits(), 1u);
    const LineRec& h = RadarHubProbe(hub).line.hits[0];
    EXPECT_EQ(h.t, kNow + 2000);
    ASSERT_TRUE(h.baseT);
    EXPECT_EQ(*h.baseT, kNow); // the point before the move
    EXPECT_EQ(h.book, "X");
    EXPECT_EQ(h.line, -0.75);
    EXPECT_EQ(h.base, -0.5);
    EXPECT_TRUE(h.up);
    // One step is a quarter, here from -0.5 to -0.75. A handicap goes up when its size grows, so
    // this move to a lower number counts as up.
    EXPECT_EQ(h.steps, 1);
    EXPECT_EQ(h.thr, 0);
    EXPECT_FALSE(h.halfTime);
    EXPECT_EQ(h.prices, (std::vector<double>{1.80, 2.05}));
    EXPECT_EQ(h.disp, "mix");
    EXPECT_EQ(h.row.get(), store.quotes().at(Store::quoteKey(kM, "ah", "X")).get());
    EXPECT_EQ(hub.line().history.size(), 1u);
    EXPECT_EQ(sounds, QStringList{"pop"});
}

TEST_F(LineRadarTest, GroupTests)
{
    // Handicaps are compared by size: -0.5 to 0.5 is no move, and -0.75 to -0.5 is down. A thr of
    // 2 asks for a change of 0.5, so -0.5 to -0.75 falls short and -0.5 to -1.0 meets it.
    struct Case {
        const char* name;
        const char* group;
        const char* mk;
        const char* book;
        double from, to;
        bool hit;
    } cases[] = {
        {"sign change at the same size", "{}", "ah", "X", -0.5, 0.5, false},
        {"quarter step up", "{}", "ah", "X", -0.5, -0.75, true},
        {"totals down", "{}", "ou", "X", 2.5, 2.25, true},
        {"totals down refused", R"({"dirDown":false})", "ou", "X", 2.5, 2.25, false},
        {"handicap size down refused", R"({"dirDown":false})", "ah", "X", -0.75, -0.5, false},
        {"up refused", R"({"dirUp":false})", "ou", "X", 2.5, 2.75, false},
        {"threshold 2, one step", R"({"thr":2})", "ah", "X", -0.5, -0.75, false},
        {"threshold 2, two steps", R"({"thr":2})", "ah", "X", -0.5, -1.0, true},
        {"another book's group", R"({"book":"Y"})", "ah", "X", -0.5, -0.75, false},
        {"its own book's group", R"({"book":"X"})", "ah", "X", -0.5, -0.75, true},
        {"disabled group", R"({"enabled":false})", "ah", "X", -0.5, -0.75, false},
        {"market not selected", R"({"scope":"ou"})", "ah", "X", -0.5, -0.75, false},
        {"live only", R"({"preMode":"live"})", "ah", "X", -0.5, -0.75, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        store.clearAll();
        StoreFixture(store).events.clear();
        // The cursor skips whatever the earlier cases left behind, so the check sees just the
        // moves made below.
        cursor = store.evSeq();
        RadarHubProbe(hub).line.hits.clear();
        line()["groups"] = Json::array();
        addGroup(c.group);
        move(c.from, c.mk, c.book);
        move(c.to, c.mk, c.book);
        // The sweep is left out, so the count shows whether a hit was made, not whether it would
        // stay.
        check();
        EXPECT_EQ(hits(), c.hit ? 1u : 0u);
    }
}

TEST_F(LineRadarTest, TwoGroupsMakeTwoHitsAndOneSound)
{
    addGroup(R"({"notify":true,"snd":true,"sndId":"horn"})");
    addGroup(R"({"notify":true,"snd":true,"sndId":"bell"})");
    move(2.5, "ou");
    move(2.75, "ou");
    check();
    ASSERT_EQ(hits(), 2u);
    // Both groups hit on the same event, so their push keys differ by the group index alone.
    const QString id = QString::number(store.evSeq());
    EXPECT_TRUE(RadarHubProbe(hub).pushedKeys.at("line").contains("0|" + id));
    EXPECT_TRUE(RadarHubProbe(hub).pushedKeys.at("line").contains("1|" + id));
    EXPECT_EQ(sounds, QStringList{"horn"});
    // The radar's own sound switch gates every group.
    line()["snd"] = false;
    move(3.0, "ou");
    check();
    EXPECT_EQ(hits(), 4u);
    EXPECT_EQ(sounds.size(), 1);
}

TEST_F(LineRadarTest, LookBackOnlyWhenLimited)
{
    addGroup(R"({"minutes":5})");
    move(-0.5);
    Clock::advance(60000);
    move(-0.75);
    Clock::advance(60000);
    move(-1.0);
    check();
    ASSERT_EQ(hits(), 2u);
    EXPECT_EQ(hub.line().hits[1].base, -0.75); // not limited: the previous line
    RadarHubProbe(hub).line.hits.clear();
    line()["groups"][0]["limit"] = true;
    Clock::advance(60000);
    move(-1.25);
    check();
    ASSERT_EQ(hits(), 1u);
    EXPECT_EQ(hub.line().hits[0].base, -0.5); // every point is newer than 5 minutes: the oldest
    EXPECT_EQ(*hub.line().hits[0].baseT, kNow);
    // From -0.5 to -1.25 is 0.75, which is three quarter steps.
    EXPECT_EQ(hub.line().hits[0].steps, 3);
}

TEST_F(LineRadarTest, ABurstComparesEachMoveWithItsOwnPreviousPoint)
{
    move(-0.5);
    Clock::advance(1000);
    move(-0.75);
    Clock::advance(1000);
    move(-1.0); // both moves reach the check in one step; the quote's list already holds both
    check();
    ASSERT_EQ(hits(), 2u);
    // Taking the last but one point of the list for both moves would give this hit kNow + 1000 as
    // well.
    EXPECT_EQ(*hub.line().hits[0].baseT, kNow);
    EXPECT_EQ(*hub.line().hits[1].baseT, kNow + 1000);
}

TEST_F(LineRadarTest, MovingBackEndsTheHit)
{
    move(2.5, "ou");
    move(2.75, "ou");
    step();
    ASSERT_EQ(hits(), 1u);
    Clock::advance(5000);
    move(3.0, "ou"); // further up: the first hit holds, a second one comes
    step();
    EXPECT_EQ(hits(), 2u);
    Clock::advance(5000);
    move(2.5, "ou"); // back to the first base: both up-hits end, this fall is a new hit
    EXPECT_TRUE(step());
    // At 2.5 the first hit is back at its base of 2.5 and the second is below its base of 2.75, so
    // neither is an up move any longer. The fall from 3.0 holds, as the line is still under 3.0.
    ASSERT_EQ(ended.size(), 2u);
    for (const LineRec& e : ended) {
        EXPECT_EQ(e.why, "赔率/盘口已不达标");
        EXPECT_EQ(e.end, kNow + 10000);
    }
    ASSERT_EQ(hits(), 1u);
    EXPECT_FALSE(hub.line().hits[0].up);
    // No enabled group takes the match's range any more: it ends too.
    line()["ranges"] = Json::array({"live"});
    // No line moved, so the change comes from the sweep alone.
    EXPECT_TRUE(step());
    EXPECT_EQ(hits(), 0u);
}

TEST_F(LineRadarTest, HitsNeedTheirThresholdToStay)
{
    addGroup(R"({"thr":2})");
    move(-0.5);
    move(-1.0);
    step();
    ASSERT_EQ(hits(), 1u);
    move(-0.75); // one step from the base, the hit asked for two
    step();
    // The fall from -1.0 to -0.75 is one step too, so it makes no hit of its own.
    EXPECT_EQ(hits(), 0u);
}

TEST_F(LineRadarTest, ABurstCapsTheList)
{
    // The first of the 802 moves sets the starting line and the other 801 each make a hit. The
    // list of active hits is cut, while the history keeps them all; one check gives one sound.
    for (int i = 0; i <= 801; ++i)
        move(i % 2 ? -0.75 : -0.5);
    check();
    EXPECT_EQ(hits(), WaterRadar::kKeepActive);
    EXPECT_EQ(hub.line().history.size(), 801u);
    EXPECT_EQ(sounds.size(), 1);
}
