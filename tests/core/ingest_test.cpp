/*
 * Drives Store's intake with single records through apply and with batches through applyDeltas,
 * then reads back quotes, events, metadata, scores and suspensions. A price record applied with
 * false replaces the stored one without events; with true it is compared with it and leaves
 * events, markers and history points. An empty number list withdraws what an earlier record set.
 * Order matters: a first record lays the base and the next ones are measured against it.
 * IngestTest holds the clock still, so times can be compared exactly.
 */
#include "core/clock.h"
#include "core/store.h"
#include "support/store_fixture.h"

#include <gtest/gtest.h>

namespace {

constexpr qint64 kNow = 1'700'000'000'000;
// Has the date and the " v " that Store::split needs; the goal test relies on both names coming
// out of it.
const QString kM = QStringLiteral("03-07 北城联 v 南港");

// Builds one price record. An empty p makes it a deletion, and t left at 0 means that the record
// has no server time, so the clock's time is used.
Q px(const QString& mk, const QString& b, double l, Prices p, qint64 t = 0, const QString& m = kM)
{
    Q q(m, mk, b, l, std::move(p));
    q.serverTime = t;
    return q;
}

// Gives a test its own Store and a clock that moves only through Clock::advance. Tests with
// several cases make a further Store for each, so that event counts start at nothing.
struct IngestTest : ::testing::Test {
    Store s;
    void SetUp() override
    {
        Clock::setFixed(kNow);
        StoreFixture(s).serverBooks.clear();
        StoreFixture(s).bookNames.clear();
    }
    void TearDown() override { Clock::reset(); }
    // Looks the quote up anew on each call and throws if the key is missing. Call it again after
    // an apply instead of keeping the reference, because an update can put another object under
    // the key.
    const Q& main(const QString& mk = "ah", const QString& b = "b1")
    {
        return *s.quotes().at(Store::quoteKey(kM, mk, b));
    }
    // Takes the batch by value so that a test can pass a braced list, while applyDeltas gets a
    // named vector.
    void deltas(std::vector<Q> batch, bool detect = true, bool complete = true)
    {
        s.applyDeltas(batch, detect, complete);
    }
};

} // namespace

TEST_F(IngestTest, PriceRiseMakesOneWaterEventAndIdenticalRecordCarriesMarkers)
{
    // The base: applied with false it raises no event but does start the history, which is why two
    // later updates bring it to three points.
    s.apply(px("ah", "b1", -0.5, {1.90, 1.96}), false);
    Clock::advance(1000);
    s.apply(px("ah", "b1", -0.5, {1.93, 1.96}), true);
    ASSERT_EQ(s.events().size(), 1u);
    const Ev& ev = s.events().back();
    EXPECT_EQ(ev.kind, "water");
    EXPECT_EQ(ev.idx, 0);
    EXPECT_EQ(ev.from, 1.90);
    EXPECT_EQ(ev.to, 1.93);
    EXPECT_EQ(ev.l, -0.5);
    EXPECT_EQ(ev.id, 1);
    EXPECT_EQ(ev.t, kNow + 1000);
    EXPECT_EQ(ev.q.get(), s.quotes().begin()->second.get());
    EXPECT_EQ(main().dirs[0], 1);
    EXPECT_EQ(main().dirs[1], 0);
    EXPECT_EQ(main().t, kNow + 1000);

    Clock::advance(1000);
    // Same prices a second later: no event, and both the marker and the time of the last change
    // stay. The history still gains a point, now its third.
    s.apply(px("ah", "b1", -0.5, {1.93, 1.96}), true);
    EXPECT_EQ(s.events().size(), 1u);
    EXPECT_EQ(main().dirs[0], 1);
    EXPECT_EQ(main().t, kNow + 1000);
    EXPECT_EQ(main().hist->size(), 3u);

    Clock::advance(1000);
    // 1.93 falls to 1.91 and 1.96 rises to 1.99, so this one record adds two events and turns the
    // markers to -1 and 1.
    s.apply(px("ah", "b1", -0.5, {1.91, 1.99}), true);
    EXPECT_EQ(s.events().size(), 3u); // one per moved price, in position order
    EXPECT_EQ(s.events()[1].idx, 0);
    EXPECT_EQ(s.events()[2].idx, 1);
    EXPECT_EQ(main().dirs[0], -1);
    EXPECT_EQ(main().dirs[1], 1);
}

TEST_F(IngestTest, LineMovesMakeOneLineEventAndLineDirectionBySize)
{
    struct Case {
        const char* name;
        QString mk;
        double from, to;
        int lineDir;
    };
    // The direction compares sizes. For handicaps the sign is dropped: -0.5 to -0.75 grows from
    // 0.5 to 0.75 and gives 1, while -0.5 to 0.5 gives 0 and still counts as a line move. Totals
    // fall from 2.5 to 2.25 and give -1.
    const Case cases[] = {
        {"handicap grows", "ah", -0.5, -0.75, 1},
        {"handicap changes side, same size", "ah", -0.5, 0.5, 0},
        {"totals fall", "ou", 2.5, 2.25, -1},
        {"half-time handicap shrinks", "ah_ht", 0.5, 0.25, -1},
    };
    for (const Case& c : cases) {
        Store st;
        st.apply(px(c.mk, "b1", c.from, {1.9, 1.9}), false);
        st.apply(px(c.mk, "b1", c.to, {1.8, 2.0}), true);
        // Both prices moved as well, from 1.9 to 1.8 and 2.0, yet they raise no water events: a
        // line move is reported alone.
        ASSERT_EQ(st.events().size(), 1u) << c.name;
        const Ev& ev = st.events().back();
        EXPECT_EQ(ev.kind, "line") << c.name;
        EXPECT_EQ(ev.from, c.from) << c.name;
        EXPECT_EQ(ev.to, c.to) << c.name;
        EXPECT_EQ(ev.l, c.to) << c.name;
        EXPECT_EQ(ev.idx, 0) << c.name;
        ASSERT_EQ(ev.p.size(), 2) << c.name;
        EXPECT_EQ(ev.p[0], 1.8) << c.name;
        const Q& q = *st.quotes().begin()->second;
        EXPECT_EQ(q.lineDir, c.lineDir) << c.name;
        EXPECT_EQ(q.t, kNow) << c.name;
        EXPECT_EQ(q.dirs[0], -1) << c.name; // price markers still follow the prices
        EXPECT_EQ(q.dirs[1], 1) << c.name;
    }
}

TEST_F(IngestTest, AlternativeLinePriceChangesAreWaterEvents)
{
    // In the _all markets the line is part of the key, written with a decimal as in 3.0. The same
    // line therefore finds the stored entry and can only change in price; another line would be
    // another entry. These quotes live in altQuotes, and quotes stays empty.
    s.apply(px("ou_all", "b1", 3.0, {1.9, 1.9}), false);
    s.apply(px("ou_all", "b1", 3.0, {1.8, 1.9}), true);
    ASSERT_EQ(s.events().size(), 1u);
    EXPECT_EQ(s.events()[0].kind, "water");
    EXPECT_EQ(s.events()[0].mk, "ou_all");
    EXPECT_TRUE(s.altQuotes().contains(Store::altKey(kM, "ou_all", "b1", 3.0)));
    EXPECT_EQ(Store::altKey(kM, "ou_all", "b1", 3.0), kM + "|ou_all|b1|3.0");
    EXPECT_TRUE(s.quotes().empty());
}

TEST_F(IngestTest, SnapshotRecordsReplaceWithoutHistoryEventsOrMarkers)
{
    s.apply(px("ah", "b1", -0.5, {1.9, 1.9}), false);
    s.apply(px("ah", "b1", -0.5, {2.0, 1.8}), true);
    const HistRef hist = main().hist;
    ASSERT_EQ(s.events().size(), 2u);
    // Line and prices all differ from the stored ones, yet nothing is reported. The quote is
    // replaced with markers, line direction and time at zero, while the history object is carried
    // over without a new point.
    s.apply(px("ah", "b1", -0.75, {1.7, 2.1}), false);
    EXPECT_EQ(s.events().size(), 2u);
    EXPECT_EQ(main().hist, hist);
    EXPECT_EQ(main().hist->size(), 2u);
    EXPECT_EQ(main().dirs[0], 0);
    EXPECT_EQ(main().t, 0);
    EXPECT_EQ(main().lineDir, 0);
}

TEST_F(IngestTest, HistoryIsSharedWithEarlierQuoteHolders)
{
    s.apply(px("ah", "b1", -0.5, {1.9, 1.9}), false);
    s.apply(px("ah", "b1", -0.5, {1.95, 1.9}), true);
    // A counted reference that outlives the next update. That update puts a new object under the
    // key, and both objects point at one history.
    const QConstRef held = s.events().back().q;
    s.apply(px("ah", "b1", -0.5, {1.99, 1.9}), true);
    EXPECT_NE(held.get(), &main());
    EXPECT_EQ(held->p[0], 1.95);       // the quote object keeps its moment
    EXPECT_EQ(held->hist->size(), 3u); // but sees the history grow
}

TEST_F(IngestTest, DeleteRemovesAndNextRecordStartsANewHistory)
{
    s.apply(px("ah", "b1", -0.5, {1.9, 1.9}), false);
    s.apply(px("ah", "b1", -0.5, {1.8, 1.9}), true);
    // No prices means delete. The history goes with the quote, so the record after it has nothing
    // to be compared with: it starts at one point and raises no event.
    s.apply(px("ah", "b1", -0.5, {}), true);
    EXPECT_TRUE(s.quotes().empty());
    s.apply(px("ah", "b1", -0.5, {1.7, 1.9}), true);
    EXPECT_EQ(main().hist->size(), 1u);
    EXPECT_EQ(s.events().size(), 1u);
    s.apply(px("ah_all", "b1", 1.0, {1.7, 1.9}), true);
    // The deletion has to name the same line, since 1.0 is part of the key.
    s.apply(px("ah_all", "b1", 1.0, {}), true);
    EXPECT_TRUE(s.altQuotes().empty());
}

TEST_F(IngestTest, HistoryBoundsByCountAndAge)
{
    s.apply(px("ah", "b1", 0, {1.0, 1.0}), false);
    // With the base record these 80 updates make 81 points. The limit is 80, so the base point at
    // kNow goes and the one from a second later becomes the oldest.
    for (int i = 1; i <= 80; ++i) {
        Clock::advance(1000);
        s.apply(px("ah", "b1", 0, {1.0 + i * 0.01, 1.0}), true);
    }
    ASSERT_EQ(main().hist->size(), 80u); // the 81st point dropped the oldest
    EXPECT_EQ(main().hist->front().t, kNow + 1000);

    Store st;
    const QString k = Store::quoteKey(kM, "ah", "b1");
    st.apply(px("ah", "b1", 0, {1.0, 1.0}), false);
    Clock::advance(60000);
    st.apply(px("ah", "b1", 0, {1.1, 1.0}), true);
    // Now the three points stand at 0, 1 and 46 minutes. The first is 46 minutes older than the
    // newest and is dropped, while the second, exactly 45 minutes older, stays.
    Clock::advance(45 * 60000);
    st.apply(px("ah", "b1", 0, {1.2, 1.0}), true); // oldest is 46 min older than the new point
    EXPECT_EQ(st.quotes().at(k)->hist->size(), 2u);
    // Both stored points are now at least 100 minutes older than the new one. Dropping both would
    // leave a single point, so the younger of them is kept.
    Clock::advance(100 * 60000);
    st.apply(px("ah", "b1", 0, {1.3, 1.0}), true); // two old points: two are always kept
    EXPECT_EQ(st.quotes().at(k)->hist->size(), 2u);
}

TEST_F(IngestTest, RecordTimeUsesServerTimeOnlyWithinFiveMinutes)
{
    struct Case {
        const char* name;
        qint64 serverTime;
        qint64 want;
    };
    // The limit applies in both directions and is exclusive: 240000 ms off is accepted, exactly
    // 300000 ms off is not, and the clock's time is used instead.
    const Case cases[] = {
        {"ten minutes old", kNow - 600000, kNow},
        {"four minutes old", kNow - 240000, kNow - 240000},
        {"four minutes ahead", kNow + 240000, kNow + 240000},
        {"exactly five minutes", kNow - 300000, kNow},
        {"absent", 0, kNow},
    };
    for (const Case& c : cases) {
        Store st;
        st.apply(px("ah", "b1", 0, {1.9, 1.9}), false);
        st.apply(px("ah", "b1", 0, {1.8, 1.9}, c.serverTime), true);
        EXPECT_EQ(st.events().back().t, c.want) << c.name;
        EXPECT_EQ(st.quotes().begin()->second->hist->back().t, c.want) << c.name;
    }
}

TEST_F(IngestTest, EventsAboveFourThousandKeepTheNewestThreeThousand)
{
    s.apply(px("ah", "b1", 0, {1.0, 1.0}), false);
    // The price alternates between 1.5 and 1.0, so every record moves it and raises one event. The
    // event numbered 4001 passes the limit, and the newest 3000 remain: 4001 - 3000 + 1 = 1002 is
    // the first id left. Numbering goes on from there, it does not restart.
    for (int i = 1; i <= 4001; ++i)
        s.apply(px("ah", "b1", 0, {1.0 + (i % 2) * 0.5, 1.0}), true);
    EXPECT_EQ(s.events().size(), 3000u);
    EXPECT_EQ(s.events().back().id, 4001);
    EXPECT_EQ(s.events().front().id, 1002);
    EXPECT_EQ(s.evSeq(), 4001);
}

TEST_F(IngestTest, MetaSourcesFollowTheFallbackRules)
{
    // The kick-off travels as a double; the added 0.4 shows that it is stored as a whole number,
    // 100 and not 100.4. With sets false the number list is empty, which withdraws the source's
    // metadata.
    auto meta = [&](const QString& src, qint64 kick, const QString& league, bool sets = true) {
        s.apply(Q(kM, "meta", src, double(kick) + 0.4, sets ? Prices{1} : Prices{}, league), true);
    };
    meta("main", 100, "P");
    // titan is a fallback source and does not replace what main has set, whatever the order of
    // arrival; in the next block main replaces titan.
    meta("titan", 200, "T");
    EXPECT_EQ(s.metas().at(kM).league, "P");
    EXPECT_EQ(s.metas().at(kM).kickoff, 100);
    EXPECT_FALSE(s.fallbackMetas().contains(kM));

    s.clearAll();
    meta("titan", 200, "T");
    EXPECT_EQ(s.metas().at(kM).league, "T");
    EXPECT_TRUE(s.fallbackMetas().contains(kM));
    meta("main", 100, "P");
    meta("titan", 0, "", false);
    EXPECT_EQ(s.metas().at(kM).league, "P"); // a fallback withdrawal leaves primary metadata

    s.clearAll();
    meta("jc", 300, "J");
    EXPECT_TRUE(s.jcSet().contains(kM));
    EXPECT_EQ(s.metas().at(kM).league, "J");
    meta("titan", 0, "", false);
    EXPECT_EQ(s.metas().at(kM).league, "J"); // lottery matches keep their fallback
    meta("titan", 400, "T");
    EXPECT_EQ(s.metas().at(kM).league, "T"); // fallback over fallback
    // The lottery withdrawal removes the match completely, although the league shown by now came
    // from titan, because that entry is still a fallback.
    meta("jc", 0, "", false);
    EXPECT_FALSE(s.jcSet().contains(kM));
    EXPECT_FALSE(s.metas().contains(kM));
    EXPECT_FALSE(s.fallbackMetas().contains(kM));

    s.clearAll();
    meta("main", 100, "P");
    meta("jc", 300, "J");
    meta("jc", 0, "", false);
    EXPECT_EQ(s.metas().at(kM).league, "P"); // primary metadata survives the lottery withdrawal
    // A source that is neither titan nor jc counts as primary, so its withdrawal removes the entry
    // main had set.
    meta("other", 0, "", false);
    EXPECT_FALSE(s.metas().contains(kM));
}

TEST_F(IngestTest, ScoreSourceChoiceAndGoals)
{
    std::vector<GoalEvent> goals;
    QObject::connect(&s, &Store::goal, [&](const GoalEvent& g) { goals.push_back(g); });
    // Sent first so that the goal events can carry the league; the team names are split from the
    // match key.
    s.apply(Q(kM, "meta", "main", 1, {1}, "L1"), true);
    s.apply(Q(kM, "score", "a", 20, {0, 0, 1}), true);
    EXPECT_TRUE(goals.empty()); // the first state raises no goal
    // Sources are ranked by receive time, so the clock has to move between them for b to be newer
    // than a.
    Clock::advance(1000);
    s.apply(Q(kM, "score", "b", 21, {0, 0, 1}), true);
    EXPECT_EQ(s.live().at(kM).minute, 21); // the newest source
    Clock::advance(1000);
    s.apply(Q(kM, "score", "titan", 5, {0, 0, 1}), true);
    Clock::advance(1000);
    s.apply(Q(kM, "score", "a", 23, {0, 0, 1}), true);
    EXPECT_EQ(s.live().at(kM).minute, 5); // titan wins whatever its time

    // Goals are judged on the chosen state, so titan has to send this one. 30.4 becomes minute 30.
    s.apply(Q(kM, "score", "titan", 30.4, {1, 0, 1}), true);
    ASSERT_EQ(goals.size(), 1u);
    EXPECT_EQ(goals[0].m, kM);
    EXPECT_EQ(goals[0].league, "L1");
    EXPECT_EQ(goals[0].home, QStringLiteral("北城联"));
    EXPECT_EQ(goals[0].away, QStringLiteral("南港"));
    EXPECT_EQ(goals[0].side, 0);
    EXPECT_EQ(goals[0].homeGoals, 1);
    EXPECT_EQ(goals[0].awayGoals, 0);
    EXPECT_EQ(goals[0].minute, 30);
    EXPECT_TRUE(goals[0].scorer.isEmpty());

    // The highest score seen stays at 1-0 through the correction. A goal needs a number above that
    // maximum, so the return to 1-0 raises nothing.
    s.apply(Q(kM, "score", "titan", 31, {0, 0, 1}), true); // corrected down
    s.apply(Q(kM, "score", "titan", 32, {1, 0, 1}), true); // and up again: no second goal
    EXPECT_EQ(goals.size(), 1u);
    // Home and away both pass their maximum here. One event is raised, for the home side, but both
    // maxima rise, so 2-2 below is a goal for side 1 only.
    s.apply(Q(kM, "score", "titan", 33, {2, 1, 1}), true); // both at once: one event, side 0
    ASSERT_EQ(goals.size(), 2u);
    EXPECT_EQ(goals[1].side, 0);
    s.apply(Q(kM, "score", "titan", 34, {2, 2, 1}), true);
    ASSERT_EQ(goals.size(), 3u);
    EXPECT_EQ(goals[2].side, 1);
    EXPECT_EQ(s.goalMax().at(kM)[1], 2);
}

TEST_F(IngestTest, TieOnReceiveTimeKeepsTheFirstSource)
{
    s.apply(Q(kM, "score", "a", 10, {0, 0, 1}), true);
    s.apply(Q(kM, "score", "b", 11, {0, 0, 1}), true); // same clock: "a" came first
    EXPECT_EQ(s.live().at(kM).minute, 10);
    // An empty list withdraws this source's state, and the choice falls to b. When the last source
    // goes, the match leaves both maps.
    s.apply(Q(kM, "score", "a", 0, {}), true);
    EXPECT_EQ(s.live().at(kM).minute, 11);
    s.apply(Q(kM, "score", "b", 0, {}), true);
    EXPECT_FALSE(s.live().contains(kM));
    EXPECT_FALSE(s.liveBySource().contains(kM));
}

TEST_F(IngestTest, GoalsNeedAHandlerAndAnEarlierState)
{
    s.apply(Q(kM, "score", "a", 10, {1, 0, 1}), true); // first state: goalMax starts at 1-0
    EXPECT_EQ(s.goalMax().at(kM)[0], 1);
    // The maximum has to rise even when nobody listens. Otherwise the handler connected below
    // would be told of the second goal by a record that only repeats 2-0.
    s.apply(Q(kM, "score", "a", 11, {2, 0, 1}), true); // no handler: the maximum still rises
    EXPECT_EQ(s.goalMax().at(kM)[0], 2);
    int calls = 0;
    QObject::connect(&s, &Store::goal, [&](const GoalEvent&) { ++calls; });
    s.apply(Q(kM, "score", "a", 12, {2, 0, 1}), true);
    EXPECT_EQ(calls, 0);
}

TEST_F(IngestTest, TitanEndIgnoresLaterScoresUntilCleared)
{
    s.apply(Q(kM, "score", "a", 88, {1, 0, 3}), true);
    // A third number of -1 from titan ends the match: its states are dropped for all sources, and
    // the match is remembered in ended.
    s.apply(Q(kM, "score", "titan", 90, {1, 0, -1}), true);
    EXPECT_TRUE(s.ended().contains(kM));
    EXPECT_FALSE(s.live().contains(kM));
    EXPECT_FALSE(s.liveBySource().contains(kM));
    // Earlier records have set the flag, so it is lowered here to show that an ignored score does
    // not raise it.
    StoreFixture(s).dirty = false;
    s.apply(Q(kM, "score", "a", 91, {1, 0, 3}), true);
    EXPECT_FALSE(s.live().contains(kM));
    EXPECT_FALSE(s.dirty());
    s.apply(Q(kM, "score", "b", 90, {1, 0, -1}), true); // other sources never end a match...
    s.clearAll();
    // The same -1 from b is stored as an ordinary state, which is why the match is live
    // afterwards.
    s.apply(Q(kM, "score", "b", 90, {1, 0, -1}), true);
    EXPECT_TRUE(s.live().contains(kM));                 // ...and after a clear the match takes states again
    s.apply(Q("x", "score", "titan", 1, {0, 0}), true); // fewer than three numbers: an ordinary state
    EXPECT_TRUE(s.live().contains("x"));
}

TEST_F(IngestTest, ControlKindsAndWhichMarkTheStoreDirty)
{
    struct Case {
        const char* name;
        Q q;
        bool dirty;
    };
    // The last column says whether the kind raises the dirty flag. tech, open and stat do not, yet
    // dataRev goes up by one for all seven, so a reader of these three has to watch dataRev.
    const Case cases[] = {
        {"tech", Q(kM, "tech", "titan", 0, Prices(24, 1.0)), false},
        {"open", Q(kM, "open", "b1", 0, Prices(18, 1.0)), false},
        {"stat", Q(kM, "stat", "titan", 0, {1, 0}), false},
        {"ev", Q(kM, "ev", "titan", 0, {1}, "0|1|10|0|A"), true},
        {"susp", Q(kM, "susp", "b1", 0, {1}, "book"), true},
        {"meta", Q(kM, "meta", "main", 5, {1}, "L"), true},
        {"price", Q(kM, "ah", "b1", 0, {1.9, 1.9}), true},
    };
    for (const Case& c : cases) {
        // The flag stays up once raised, so it is lowered before each case.
        StoreFixture(s).dirty = false;
        const qint64 rev = s.dataRev();
        s.apply(c.q, true);
        EXPECT_EQ(s.dirty(), c.dirty) << c.name;
        EXPECT_EQ(s.dataRev(), rev + 1) << c.name;
    }
    EXPECT_EQ(s.tech().at(kM).size(), 24u);
    EXPECT_EQ(s.openOdds().at(Store::openKey(kM, "b1")).size(), 18u);
    EXPECT_EQ(s.stat().at(kM)[0], 1);
    ASSERT_EQ(s.timelines().at(kM).size(), 1);
    EXPECT_EQ(s.timelines().at(kM)[0].text, "A");
    EXPECT_EQ(s.susp().at(kM).at("b1"), "book");

    // Withdrawn in the name of b1 although titan sent three of them: tech, stat and ev are kept by
    // match alone. open is kept per bookmaker, so here the name has to be the one that set it.
    for (const char* mk : {"tech", "open", "stat", "ev"})
        s.apply(Q(kM, mk, "b1", 0, {}), true);
    EXPECT_TRUE(s.tech().empty() && s.openOdds().empty() && s.stat().empty() && s.timelines().empty());
}

TEST_F(IngestTest, SuspensionScopesAndLifting)
{
    s.apply(Q(kM, "susp", "b1", 0, {1}, "book"), true);
    s.apply(Q(kM, "susp", "titan", 0, {1}, "match"), true);
    // A scope text that is not known is stored as match, the wider of the two.
    s.apply(Q(kM, "susp", "b2", 0, {1}, "whatever"), true);
    EXPECT_EQ(s.susp().at(kM).at("b2"), "match");
    // Entries are kept by sender, so titan's withdrawal lifts its own suspension and leaves those
    // of b1 and b2.
    s.apply(Q(kM, "susp", "titan", 0, {}), true);
    s.apply(Q(kM, "susp", "b2", 0, {}), true);
    EXPECT_EQ(s.susp().at(kM).size(), 1u);
    s.apply(Q(kM, "susp", "b1", 0, {}), true);
    EXPECT_FALSE(s.susp().contains(kM));       // an emptied inner map goes
    s.apply(Q(kM, "susp", "b9", 0, {}), true); // lifting what was never set is harmless
    EXPECT_TRUE(s.susp().empty());
}

TEST_F(IngestTest, AlternativeLineSwitchIsDetectedInOneBatch)
{
    s.apply(px("ou", "b1", 2.75, {1.9, 1.9}), false);
    s.apply(px("ou_all", "b1", 2.25, {1.7, 2.1}), false);
    s.apply(px("ou_all", "b1", 3.25, {2.1, 1.7}), false);
    // Read before the batch, because the entry for 2.25 is gone after it.
    const qint64 goneStart = s.altQuotes().at(Store::altKey(kM, "ou_all", "b1", 2.25))->hist->front().t;
    Clock::advance(5000);
    deltas({px("ou_all", "b1", 2.25, {}), px("ou_all", "b1", 2.5, {1.8, 2.0})});
    ASSERT_EQ(s.events().size(), 1u);
    const Ev& ev = s.events().back();
    EXPECT_EQ(ev.kind, "line");
    EXPECT_EQ(ev.mk, "ou_all");
    EXPECT_EQ(ev.from, 2.25);
    EXPECT_EQ(ev.to, 2.5);
    EXPECT_EQ(ev.l, 2.5);
    EXPECT_EQ(ev.t, kNow + 5000);
    const Q& nq = *s.altQuotes().at(Store::altKey(kM, "ou_all", "b1", 2.5));
    EXPECT_EQ(ev.q.get(), &nq);
    ASSERT_TRUE(nq.switches);
    ASSERT_EQ(nq.switches->size(), 2u);
    EXPECT_EQ((*nq.switches)[0].t, goneStart);
    EXPECT_EQ((*nq.switches)[0].l, 2.25);
    EXPECT_EQ((*nq.switches)[1].t, kNow + 5000);
    EXPECT_EQ((*nq.switches)[1].l, 2.5);

    // The next switch starts from the new quote's list.
    Clock::advance(5000);
    // 2.5 goes and 2.0 comes. The list of the vanishing quote is continued, so it now holds 2.25,
    // 2.5 and 2.0.
    deltas({px("ou_all", "b1", 2.5, {}), px("ou_all", "b1", 2.0, {1.8, 2.0})});
    const Q& third = *s.altQuotes().at(Store::altKey(kM, "ou_all", "b1", 2.0));
    ASSERT_TRUE(third.switches);
    EXPECT_EQ(third.switches->size(), 3u);
    EXPECT_EQ(s.events().size(), 2u);
}

TEST_F(IngestTest, AlternativeLineSwitchSkipRules)
{
    struct Case {
        const char* name;
        std::vector<Q> batch;
        bool detect = true;
        bool complete = true;
        std::function<void(Store&)> prepare = nullptr;
    };
    std::vector<Case> cases;
    cases.push_back({"price change only", {px("ou_all", "b1", 2.25, {1.6, 2.2})}});
    cases.push_back({"detect off", {px("ou_all", "b1", 2.25, {}), px("ou_all", "b1", 2.5, {1.8, 2.0})}, false});
    cases.push_back(
        {"message broke off", {px("ou_all", "b1", 2.25, {}), px("ou_all", "b1", 2.5, {1.8, 2.0})}, true, false});
    // The main line moves to 2.5 in the same batch, so the alternative entry that appears at 2.5
    // only mirrors it.
    cases.push_back(
        {"new line is the main line after",
         {px("ou_all", "b1", 2.25, {}), px("ou_all", "b1", 2.5, {1.8, 2.0}), px("ou", "b1", 2.5, {1.9, 1.9})}});
    // Likewise before the batch: prepare adds an alternative entry at 2.75, equal to the main
    // line, and that entry is the one that goes.
    cases.push_back({"gone line is the main line before",
                     {px("ou_all", "b1", 2.75, {}), px("ou_all", "b1", 2.5, {1.8, 2.0})},
                     true,
                     true,
                     [](Store& st) {
                         st.apply(px("ou_all", "b1", 2.75, {1.9, 1.9}), false);
                     }});
    cases.push_back({"three prices", {px("ou_all", "b1", 2.25, {}), px("ou_all", "b1", 2.5, {1.8, 2.0, 3.0})}});
    // With 2.5 and 4.0 both new there is no telling which of them replaced 2.25.
    cases.push_back(
        {"two created",
         {px("ou_all", "b1", 2.25, {}), px("ou_all", "b1", 2.5, {1.8, 2.0}), px("ou_all", "b1", 4.0, {1.8, 2.0})}});
    cases.push_back(
        {"ended match", {px("ou_all", "b1", 2.25, {}), px("ou_all", "b1", 2.5, {1.8, 2.0})}, true, true, [](Store& st) {
             st.apply(Q(kM, "score", "titan", 90, {0, 0, -1}), true);
         }});
    cases.push_back({"suspended bookmaker",
                     {px("ou_all", "b1", 2.25, {}), px("ou_all", "b1", 2.5, {1.8, 2.0})},
                     true,
                     true,
                     [](Store& st) { st.apply(Q(kM, "susp", "b1", 0, {1}, "book"), true); }});
    cases.push_back({"another bookmaker's lines", {px("ou_all", "b1", 2.25, {}), px("ou_all", "b2", 2.5, {1.8, 2.0})}});
    cases.push_back({"1x2 is not tracked",
                     {px("1x2_all", "b1", 0, {}), px("1x2_all", "b1", 1, {1.8, 2.0})},
                     true,
                     true,
                     [](Store& st) {
                         st.apply(px("1x2_all", "b1", 0, {2, 3}), false);
                     }});
    for (Case& c : cases) {
        Store st;
        st.apply(px("ou", "b1", 2.75, {1.9, 1.9}), false);
        st.apply(px("ou_all", "b1", 2.25, {1.7, 2.1}), false);
        if (c.prepare)
            c.prepare(st);
        // Taken after prepare, so that only events of the batch are looked at.
        const size_t before = st.events().size();
        st.applyDeltas(c.batch, c.detect, c.complete);
        // Only events of _all markets count. In the case where the main line moves from 2.75 to
        // 2.5, the batch rightly raises a line event for ou itself.
        size_t lines = 0;
        for (size_t i = before; i < st.events().size(); ++i)
            lines += st.events()[i].kind == "line" && st.events()[i].mk.endsWith("_all") ? 1 : 0;
        EXPECT_EQ(lines, 0u) << c.name;
    }

    // Handicap lines of the same size on the other side do not count as a move.
    Store st;
    // -1.25 and 1.25 have the same size. Unlike a main line, which reports such a change of side
    // with direction 0, an alternative line reports nothing.
    st.apply(px("ah_all", "b1", -1.25, {1.9, 1.9}), false);
    std::vector<Q> batch{px("ah_all", "b1", -1.25, {}), px("ah_all", "b1", 1.25, {1.9, 1.9})};
    st.applyDeltas(batch, true);
    EXPECT_TRUE(st.events().empty());
}

TEST_F(IngestTest, SetServerBooksReplacesListsAndPrunesSettings)
{
    s.editDisplay([&](DisplaySettings& d) { d.bookOrder = {"b3", "b1", "gone"}; });
    s.editDisplay([&](DisplaySettings& d) { d.hiddenBooks = {"gone", "b2"}; });
    s.editDisplay([&](DisplaySettings& d) { d.bookFmt.insert_or_assign("b1", "my"); });
    s.editDisplay([&](DisplaySettings& d) { d.bookFmt.insert_or_assign("gone", "my"); });
    // The entries that count are b1, b2 and the number 3, which becomes the text "3"; an empty
    // code, a bare 5 and an entry without b are passed over. The name of b1 is trimmed. b2 is
    // named like its code, so no name is stored and bookNames holds one entry.
    const Json items = Json::parse(R"([{"b":"b1","n":" 一号 "},{"b":"b2","n":"b2"},{"b":""},5,{"n":"x"},{"b":3}])");
    s.setServerBooks(items);
    EXPECT_EQ(s.serverBooks(), QStringList({"b1", "b2", "3"}));
    EXPECT_EQ(s.bookNames().size(), 1u);
    EXPECT_EQ(s.bookLabel("b1"), QStringLiteral("一号"));
    EXPECT_EQ(s.bookLabel("b2"), "b2");
    // Settings are cut down to the codes in the new list: b3 and gone leave the order, and gone
    // also leaves the hidden set and the formats.
    EXPECT_EQ(s.display().bookOrder, QStringList({"b1"}));
    EXPECT_EQ(s.display().hiddenBooks.size(), 1u);
    EXPECT_TRUE(s.display().hiddenBooks.contains("b2"));
    EXPECT_EQ(s.display().bookFmt.size(), 1u);
    EXPECT_EQ(s.touchRev(), 1);
    EXPECT_TRUE(s.dirty());

    s.setServerBooks(Json::object()); // not a list: nothing changes
    EXPECT_EQ(s.serverBooks().size(), 3);
    EXPECT_EQ(s.touchRev(), 1);
    // An empty list is valid, unlike the object above: it clears the bookmakers and with them the
    // settings that named them.
    s.setServerBooks(Json::array());
    EXPECT_TRUE(s.serverBooks().isEmpty());
    EXPECT_TRUE(s.display().bookOrder.isEmpty() && s.display().hiddenBooks.empty() && s.display().bookFmt.empty());
}

TEST_F(IngestTest, PushAlertsKeepsTheNewest500AndStopsAtABadItem)
{
    Json items = Json::array();
    // One more than the limit, with t from 0 to 500, so the entry with t 0 is dropped.
    for (int i = 0; i < 501; ++i)
        items.push_back(Json{{"t", i}});
    EXPECT_TRUE(s.pushAlerts(items));
    ASSERT_EQ(s.alerts().size(), 500u);
    EXPECT_EQ(s.alerts().front().t, 1);
    EXPECT_EQ(s.alerts().back().t, 500);
    // The 7 is not an alert, so the call returns false and leaves the rest unread, including the
    // well-formed 1002. What came before it is kept: 1000 is stored, and one old entry makes room.
    EXPECT_FALSE(s.pushAlerts(Json::parse(R"([{"t":1000}, 7, {"t":1001,"o":"x"}, {"t":1002}])")));
    EXPECT_EQ(s.alerts().back().t, 1000);
    EXPECT_EQ(s.alerts().size(), 500u);
}

TEST_F(IngestTest, BatchesFindTheirQuotesAfterTheTablesChange)
{
    // Batches look quotes up by where their texts were last found; deletes leave holes, and
    // later inserts squeeze them out and move every entry. Updates must still reach their quote.
    // Shared texts, as the decoder gives them: the lookups go by their pointers.
    const QString ah = QStringLiteral("ah");
    std::vector<QString> books;
    for (int i = 0; i < 80; ++i)
        books.push_back(QStringLiteral("b") + QString::number(i));
    // A price of 0 stands for deletion and makes records with an empty price list.
    auto batch = [&](int from, int to, double price) {
        std::vector<Q> out;
        for (int i = from; i < to; ++i)
            out.push_back(px(ah, books[size_t(i)], -0.5, price > 0 ? Prices{price, 1.9} : Prices{}));
        return out;
    };
    for (Q& q : batch(0, 40, 1.80))
        s.apply(std::move(q), false);
    deltas(batch(0, 40, 1.81));
    deltas(batch(0, 30, 0));     // deletes the first 30
    deltas(batch(40, 80, 1.70)); // new keys: the table squeezes out the holes, moving the rest
    deltas(batch(30, 40, 1.82));
    deltas(batch(40, 80, 1.71));
    // 40 quotes less 30 deleted plus 40 new. Had an update reached a wrong entry, the prices,
    // history lengths or bookmaker codes below would not fit.
    ASSERT_EQ(s.quotes().size(), 50u);
    for (int i = 30; i < 40; ++i) {
        const Q& q = main("ah", books[size_t(i)]);
        EXPECT_EQ(q.p[0], 1.82) << i;
        EXPECT_EQ(q.hist->size(), 3u) << i; // the snapshot point and two updates
        EXPECT_EQ(q.b, books[size_t(i)]);
    }
    for (int i = 40; i < 80; ++i)
        EXPECT_EQ(main("ah", books[size_t(i)]).hist->size(), 2u) << i;
    EXPECT_EQ(s.events().back().q.get(), &main("ah", books[79]));
}

TEST_F(IngestTest, RecordsWithOneKeyUpdateOneQuoteWhateverTheirTexts)
{
    // "M|ah" + "ah" and "M" + "ah|ah" make the same key "M|ah|ah|b1": one quote, as the key says.
    const Q a = px("ah", "b1", 0, {1.90, 1.9}, 0, QStringLiteral("M|ah"));
    // The price differs from that of a by 0.01, so alternating the two changes the quote with each
    // record.
    Q b = px("ah|ah", "b1", 0, {1.91, 1.9}, 0, QStringLiteral("M"));
    s.apply(Q(a), false);
    // Four updates on top of the first record give five history points. The texts change between
    // neighbours in the batch, so a lookup by the texts alone would have made two quotes.
    deltas({b, a, b, a});
    ASSERT_EQ(s.quotes().size(), 1u);
    const Q& q = *s.quotes().begin()->second;
    EXPECT_EQ(q.hist->size(), 5u);
    EXPECT_EQ(q.m, "M|ah");
    EXPECT_EQ(q.mk, "ah");
    EXPECT_EQ(s.events().back().mk, "ah");
}

TEST_F(IngestTest, RecycledEventSlotsHoldOnlyTheNewEventAndDroppedEventsLetGo)
{
    s.apply(px("ou", "b1", 2.5, {1.9, 1.9}), false);
    s.apply(px("ou", "b1", 2.5, {1.8, 1.9}), true); // one event, dropped later
    s.apply(px("1x2", "b1", 0, {2.0, 3.0, 4.0}), false);
    for (int i = 1; i <= 4000; ++i)
        s.apply(px("1x2", "b1", 0, {2.0, 3.0, 4.0 + (i % 2)}), true);
    // Bound by reference, because a copy would raise the count itself. The 4000 updates before it
    // and the ou event make 4001, which drops the oldest, the ou event among them.
    const QRef& ou = s.quotes().at(Store::quoteKey(kM, "ou", "b1"));
    EXPECT_EQ(ou.use_count(), 1);   // its event was dropped: nothing holds the quote but the store
    for (int i = 1; i <= 1000; ++i) // past the ring's first round: its slots are reused
        s.apply(px("1x2", "b1", 0, {2.0, 3.0, 4.0 + (i % 2)}), true);
    s.apply(px("ah", "b1", -0.5, {1.9, 1.9}), false);
    // The reused slots held water events with index 2 and three prices. The new line event has
    // index 0 and two prices, so anything left over from a former event would show in the checks
    // below.
    s.apply(px("ah", "b1", -0.75, {1.8, 2.0}), true);
    const Ev& ev = s.events().back();
    EXPECT_EQ(ev.kind, "line");
    EXPECT_EQ(ev.mk, "ah");
    EXPECT_EQ(ev.idx, 0);
    EXPECT_EQ(ev.from, -0.5);
    EXPECT_EQ(ev.to, -0.75);
    EXPECT_EQ(ev.l, -0.75);
    EXPECT_EQ(ev.p, (Prices{1.8, 2.0}));
    EXPECT_EQ(ev.q.get(), &main());
    // The event just before the new one must be untouched by the reuse and still hold its own
    // three prices.
    const Ev& before = s.events()[StoreFixture(s).events.size() - 2];
    EXPECT_EQ(before.kind, "water");
    EXPECT_EQ(before.idx, 2);
    EXPECT_EQ(before.p.size(), 3);
}
