/*
 * Checks how a Store tells its readers what has changed, through revisions that count inserts and
 * erases and through TouchCursor, which hands over the slots and matches touched since its
 * previous take(). Tests start from the same four quotes, apply delta batches and compare what
 * comes back. A take either lists the touched items or says full and lists nothing. Because a take
 * also moves the cursor on, the tests first take once to get past the full answer a new cursor
 * gives.
 */
#include "core/clock.h"
#include "core/store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace {

constexpr qint64 kNow = 1'700'000'000'000;

// The test framework builds a new fixture for each test, so the store starts fresh every time. The
// clock is set through static calls that outlive the fixture, which is why TearDown resets it.
struct TouchedTest : ::testing::Test {
    void SetUp() override
    {
        Clock::setFixed(kNow);
        // m1: a main quote of two books and one alternative line; m2: one main quote.
        s.apply(Q("m1", "ah", "b1", -0.5, {1.9, 2.0}), false);
        s.apply(Q("m1", "ah", "b2", -0.5, {1.8, 2.1}), false);
        s.apply(Q("m1", "ah_all", "b1", -0.75, {2.2, 1.7}), false);
        s.apply(Q("m2", "ou", "b1", 2.5, {1.95, 1.95}), false);
    }
    void TearDown() override { Clock::reset(); }

    // Finds a quote by key and turns its position in the map into a slot. The suffix _all picks
    // the alternative map, whose key includes the line l; a main key has no line, so l plays no
    // part there. The quote must be present at the time of the call.
    QuoteSlot slotOf(const QString& m, const QString& mk, const QString& b, double l = 0) const
    {
        const bool alt = mk.endsWith("_all");
        const auto& map = alt ? s.altQuotes() : s.quotes();
        const auto it = map.find(alt ? Store::altKey(m, mk, b, l) : Store::quoteKey(m, mk, b));
        EXPECT_NE(it, map.end()) << qPrintable(m + "|" + mk + "|" + b);
        return QuoteSlot{alt ? QuoteSlot::Alt : QuoteSlot::Main, quint32(it.index())};
    }
    // Sorted, so that a comparison depends on which matches were listed and not on the order they
    // were touched in.
    std::vector<QString> keysOf(const std::vector<quint32>& matches) const
    {
        std::vector<QString> out;
        for (quint32 m : matches)
            out.push_back(s.matchKey(m));
        std::sort(out.begin(), out.end());
        return out;
    }
    void deltas(std::vector<Q> batch) { s.applyDeltas(batch, false); }

    Store s;
};

} // namespace

TEST_F(TouchedTest, InsertsAndErasesMoveTheStructureRevisionUpdatesDoNot)
{
    struct Case {
        const char* name;
        std::vector<Q> batch;
        qint64 main, alt; // how far each map's revision moves
    };
    // The cases share one store and run in order, so each row builds on those before it. The main
    // line moving from -0.5 to -0.75 is an update, because the line is not part of a main key,
    // while an alternative line at -1 is a new key beside -0.75. A delete and a new insert in one
    // batch count 1 + 1 = 2, although the quote is there again at the end.
    const std::vector<Case> cases = {
        {"prices move", {Q("m1", "ah", "b1", -0.5, {1.7, 2.2}), Q("m1", "ah_all", "b1", -0.75, {2.1, 1.8})}, 0, 0},
        {"the main line moves", {Q("m1", "ah", "b2", -0.75, {1.9, 2.0})}, 0, 0},
        {"a new main quote", {Q("m3", "ah", "b1", 0, {1.9, 2.0})}, 1, 0},
        {"a new alternative line", {Q("m1", "ah_all", "b1", -1, {2.5, 1.5})}, 0, 1},
        {"an alternative line deleted", {Q("m1", "ah_all", "b1", -0.75, {})}, 0, 1},
        {"a main quote deleted and added again",
         {Q("m2", "ou", "b1", 2.5, {}), Q("m2", "ou", "b1", 2.5, {1.9, 2.0})},
         2,
         0},
        {"a delete of nothing", {Q("m9", "ah", "b1", 0, {})}, 0, 0},
        {"control records", {Q("m1", "meta", "x", 1700000000, {1}, "L"), Q("m1", "score", "x", 10, {0, 0, 1})}, 0, 0},
    };
    for (const Case& c : cases) {
        // Differences are compared because the inserts in SetUp and the earlier cases have already
        // moved both revisions.
        const qint64 main0 = s.structureRev(QuoteSlot::Main), alt0 = s.structureRev(QuoteSlot::Alt);
        deltas(c.batch);
        EXPECT_EQ(s.structureRev(QuoteSlot::Main) - main0, c.main) << c.name;
        EXPECT_EQ(s.structureRev(QuoteSlot::Alt) - alt0, c.alt) << c.name;
        EXPECT_EQ(s.structureRev(), s.structureRev(QuoteSlot::Main) + s.structureRev(QuoteSlot::Alt)) << c.name;
    }
    const qint64 before = s.structureRev();
    s.clearAll();
    // Clearing moves the revisions on instead of starting them again at zero, so a number kept
    // from before the clear does not match the one after it.
    EXPECT_GT(s.structureRev(QuoteSlot::Main), 0);
    EXPECT_EQ(s.structureRev(), before + 2);
}

TEST_F(TouchedTest, ADeltaBatchMarksExactlyItsSlotsAndMatches)
{
    TouchCursor cursor(s);
    EXPECT_TRUE(cursor.take().full); // a new cursor knows nothing yet
    const StoreChanges quiet = cursor.take();
    EXPECT_FALSE(quiet.full);
    EXPECT_TRUE(quiet.quotes.empty());
    EXPECT_TRUE(quiet.matches.empty());

    const QuoteSlot b1 = slotOf("m1", "ah", "b1"), alt = slotOf("m1", "ah_all", "b1", -0.75);
    deltas({Q("m1", "ah", "b1", -0.5, {1.7, 2.2}), Q("m1", "ah_all", "b1", -0.75, {2.1, 1.8}),
            Q("m1", "ah", "b1", -0.5, {1.6, 2.3}),   // the same quote again: listed once
            Q("m3", "susp", "b1", 0, {1}, "book")}); // a control record: its match only
    const StoreChanges c = cursor.take();
    ASSERT_FALSE(c.full);
    // Slots come in the order of their first touch: b1 is touched first and third, stays at the
    // front and is not repeated after alt.
    EXPECT_EQ(c.quotes, (std::vector<QuoteSlot>{b1, alt}));
    EXPECT_EQ(keysOf(c.matches), (std::vector<QString>{"m1", "m3"}));
    EXPECT_EQ(s.matchOf(b1), s.matchSlot("m1"));
    // The pointers are compared, not the prices: quoteAt gives the very object that the map holds.
    EXPECT_EQ(s.quoteAt(b1), s.quotes().at(Store::quoteKey("m1", "ah", "b1")).get());

    // An erased quote is listed with its slot (now free) and its match.
    const QuoteSlot m2 = slotOf("m2", "ou", "b1");
    deltas({Q("m2", "ou", "b1", 2.5, {})});
    const StoreChanges erased = cursor.take();
    EXPECT_EQ(erased.quotes, (std::vector<QuoteSlot>{m2}));
    EXPECT_EQ(keysOf(erased.matches), (std::vector<QString>{"m2"}));
    EXPECT_EQ(s.quoteAt(m2), nullptr);
    EXPECT_EQ(s.matchOf(m2), Store::kNoMatch);
}

TEST_F(TouchedTest, EachCursorReadsFromWhereItStopped)
{
    TouchCursor fast(s), slow(s);
    fast.take();
    slow.take();
    const QuoteSlot b1 = slotOf("m1", "ah", "b1"), b2 = slotOf("m1", "ah", "b2"), m2 = slotOf("m2", "ou", "b1");
    deltas({Q("m1", "ah", "b1", -0.5, {1.7, 2.2})});
    EXPECT_EQ(fast.take().quotes, (std::vector<QuoteSlot>{b1}));
    deltas({Q("m2", "ou", "b1", 2.5, {1.9, 2.0}), Q("m1", "ah", "b2", -0.5, {1.7, 2.2})});
    // The order is that of the batch, m2 before b2, although SetUp inserted b2 first.
    EXPECT_EQ(fast.take().quotes, (std::vector<QuoteSlot>{m2, b2}));
    // This cursor sat out one take, so it gets both batches joined: b1 from the first, then m2 and
    // b2. The match m1 was touched in both and is listed once.
    const StoreChanges both = slow.take();
    EXPECT_EQ(both.quotes, (std::vector<QuoteSlot>{b1, m2, b2}));
    EXPECT_EQ(keysOf(both.matches), (std::vector<QString>{"m1", "m2"}));
    {
        TouchCursor late(s);
        EXPECT_TRUE(late.take().full);
    }
    EXPECT_FALSE(fast.take().full); // one cursor going leaves the others as they were
}

TEST_F(TouchedTest, SnapshotsAndDisplayChangesMarkFull)
{
    const std::vector<std::pair<const char*, std::function<void(Store&)>>> cases = {
        {"clearAll", [](Store& st) { st.clearAll(); }},
        {"a snapshot",
         [](Store& st) {
             st.clearAll();
             st.apply(Q("m1", "ah", "b1", -0.5, {1.9, 2.0}), false);
         }},
        {"touch", [](Store& st) { st.touch(); }},
        {"a display edit", [](Store& st) { st.editDisplay([](DisplaySettings& d) { d.numLines = 3; }); }},
        {"a mirror's bookmakers", [](Store& st) { st.mirrorServerBooks({"b1"}); }},
        {"a display mutator", [](Store& st) { st.hideLeague("L"); }},
        {"a jump", [](Store& st) { st.jump("m1", "ah", "b1"); }},
        {"the server's bookmakers", [](Store& st) { st.setServerBooks(Json::parse(R"([{"b":"b1"}])")); }},
        {"a disconnect that clears", [](Store& st) { st.setStatus("x", false); }},
    };
    for (const auto& [name, change] : cases) {
        TouchCursor cursor(s);
        cursor.take();
        // After a case that cleared the store this same delta inserts the quote instead of
        // updating it, so the loop needs no new SetUp between cases.
        deltas({Q("m1", "ah", "b1", -0.5, {1.7, 2.2})}); // what came before the full mark is in it
        change(s);
        const StoreChanges c = cursor.take();
        EXPECT_TRUE(c.full) << name;
        // The lists stay empty although b1 was touched just before, so a reader has to look at
        // full before it relies on them.
        EXPECT_TRUE(c.quotes.empty() && c.matches.empty()) << name;
        // The take that reports the mark also uses it up.
        EXPECT_FALSE(cursor.take().full) << name;
    }
}

TEST_F(TouchedTest, ACursorThatTakesDisplayChangesApartKeepsTheDataChangesBesideThem)
{
    const std::vector<std::pair<const char*, std::function<void(Store&)>>> displayChanges = {
        {"touch", [](Store& st) { st.touch(); }},
        {"a display edit", [](Store& st) { st.editDisplay([](DisplaySettings& d) { d.numLines = 3; }); }},
        {"a display mutator", [](Store& st) { st.hideLeague("L"); }},
    };
    const QuoteSlot b1 = slotOf("m1", "ah", "b1"), m2 = slotOf("m2", "ou", "b1");
    for (const auto& [name, change] : displayChanges) {
        // The second argument makes a cursor report display changes in the display flag; without
        // it the same change reads as full.
        TouchCursor apart(s, true), plain(s);
        apart.take();
        plain.take();
        deltas({Q("m1", "ah", "b1", -0.5, {1.7, 2.2})});
        change(s);
        // A data change on each side of the display change shows that the display mark neither
        // drops what came before it nor hides what follows.
        deltas({Q("m2", "ou", "b1", 2.5, {1.9, 2.0})});
        const StoreChanges c = apart.take();
        EXPECT_FALSE(c.full) << name;
        EXPECT_TRUE(c.display) << name;
        EXPECT_EQ(c.quotes, (std::vector<QuoteSlot>{b1, m2})) << name;
        EXPECT_EQ(keysOf(c.matches), (std::vector<QString>{"m1", "m2"})) << name;
        EXPECT_TRUE(plain.take().full) << name; // the others read it as before
        const StoreChanges next = apart.take();
        EXPECT_FALSE(next.full || next.display) << name;
    }
    // What is full for everyone stays full for it.
    TouchCursor apart(s, true);
    apart.take();
    s.setServerBooks(Json::parse(R"([{"b":"b1"}])"));
    EXPECT_TRUE(apart.take().full);
    s.clearAll();
    EXPECT_TRUE(apart.take().full);
}

TEST_F(TouchedTest, SqueezedSlotsMarkFull)
{
    // Enough alternative lines that erasing most of them leaves more holes than entries; the
    // next insert squeezes them out and renumbers the slots.
    std::vector<Q> add;
    // The lines run from 0 to 9.75 in steps of 0.25. Quarters are exact in binary, so 0.25 * i
    // names the same line again in the deletes and lookups below.
    for (int i = 0; i < 40; ++i)
        add.push_back(Q("m5", "ou_all", "b1", 0.25 * i, {1.9, 1.9}));
    deltas(add);
    TouchCursor cursor(s);
    cursor.take();
    std::vector<Q> drop;
    // Drops 0 to 9.5 and keeps 9.75. With the -0.75 line of m1 from SetUp, the alternative map is
    // left with 2 entries against 39 holes.
    for (int i = 0; i < 39; ++i)
        drop.push_back(Q("m5", "ou_all", "b1", 0.25 * i, {}));
    deltas(drop);
    EXPECT_FALSE(cursor.take().full); // erasing leaves holes: no slot moves
    deltas({Q("m5", "ou_all", "b1", 30, {1.9, 1.9})});
    EXPECT_TRUE(cursor.take().full);
    // After the squeeze the slots and their matches are right again.
    const QuoteSlot kept = slotOf("m5", "ou_all", "b1", 0.25 * 39);
    EXPECT_EQ(s.quoteAt(kept)->l, 0.25 * 39);
    EXPECT_EQ(s.matchKey(s.matchOf(kept)), "m5");
}

TEST_F(TouchedTest, ACursorTooFarBehindReadsAFullChangeTheOthersDoNot)
{
    TouchCursor behind(s), current(s);
    behind.take();
    current.take();
    const QuoteSlot b1 = slotOf("m1", "ah", "b1");
    // The journal is bounded by the store's size (with a floor): far more updates than that.
    for (int round = 0; round < 100; ++round) {
        // The price steps from 1.80 to 1.86 and starts over, so it differs from one round to the
        // next. In total 100 * 400 = 40000 updates are applied, all to one quote.
        std::vector<Q> batch(400, Q("m1", "ah", "b1", -0.5, {1.8 + 0.01 * (round % 7), 2.0}));
        deltas(std::move(batch));
        // Taking after each batch keeps this cursor from falling behind, and 400 updates of one
        // quote come back as a single slot.
        const StoreChanges c = current.take();
        ASSERT_FALSE(c.full) << round;
        EXPECT_EQ(c.quotes, (std::vector<QuoteSlot>{b1})) << round;
    }
    // This cursor took nothing during the rounds, so it can no longer be told the details. The
    // full answer brings it up to date, and the next take is quiet.
    EXPECT_TRUE(behind.take().full);
    EXPECT_FALSE(behind.take().full);
}

TEST_F(TouchedTest, MatchSlotsLastUntilClearAll)
{
    const quint32 m1 = s.matchSlot("m1");
    ASSERT_NE(m1, Store::kNoMatch);
    EXPECT_EQ(s.matchKey(m1), "m1");
    EXPECT_EQ(s.matchSlot("nowhere"), Store::kNoMatch);
    EXPECT_TRUE(s.matchKey(Store::kNoMatch).isEmpty());
    // Removes all three quotes of m1, main and alternative, so nothing but the match itself is
    // left to hold the slot number.
    deltas({Q("m1", "ah", "b1", -0.5, {}), Q("m1", "ah", "b2", -0.5, {}), Q("m1", "ah_all", "b1", -0.75, {})});
    EXPECT_EQ(s.matchSlot("m1"), m1); // the match outlives its quotes
    s.clearAll();
    EXPECT_EQ(s.matchCount(), 0u);
    EXPECT_EQ(s.matchSlot("m1"), Store::kNoMatch);
}

TEST_F(TouchedTest, ACursorMayOutliveItsStore)
{
    // Held by pointer so that the store can be destroyed while the cursor lives on. The cursor
    // must then answer without it, and full is the answer that promises no detail.
    auto store = std::make_unique<Store>();
    TouchCursor cursor(*store);
    cursor.take();
    store.reset();
    EXPECT_TRUE(cursor.take().full);
}
