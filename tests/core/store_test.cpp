/*
 * Feeds a Store with quotes, display edits, status changes and jumps, then checks its readable
 * state, how often it emits changed, and what reaches the preferences. Changes mark the store
 * dirty, and a tick turns them into at most one signal, while touch and jump signal at once.
 * StoreFixture reaches into a store to set state directly, and tests with several cases run them
 * from a table. The closing tests leave the store aside and check the ordered map and set and the
 * event log on their own, the map against a plain vector.
 */
#include "core/clock.h"
#include "core/prefs.h"
#include "core/store.h"
#include "support/store_fixture.h"
#include "support/test_support.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <random>

namespace {

// In milliseconds; the jump test divides it by 1000 to get seconds.
constexpr qint64 kNow = 1'700'000'000'000;

// Time stands still at kNow in each of these tests unless the test advances or resets the clock.
// TearDown resets it so that the fixed time doesn't carry over into the next test.
struct StoreTest : ::testing::Test {
    void SetUp() override { Clock::setFixed(kNow); }
    void TearDown() override { Clock::reset(); }
};

Q price(const QString& m, const QString& mk, const QString& b, double l, Prices p)
{
    return Q(m, mk, b, l, std::move(p));
}

} // namespace

TEST_F(StoreTest, DefaultsBeforeInit)
{
    Store s;
    EXPECT_EQ(s.display().market, "ah");
    EXPECT_EQ(s.display().numLines, 1);
    EXPECT_EQ(s.display().tab, "live");
    EXPECT_EQ(s.display().oddsFmt, "hk");
    EXPECT_EQ(s.status(), QStringLiteral("未连接"));
    EXPECT_EQ(s.display().goalSoundId, "whistle1");
    EXPECT_FALSE(s.ticking());
    s.save(); // no preferences yet: nothing to write, no crash
}

TEST_F(StoreTest, SettingsRoundTripThroughIniFile)
{
    // Declared before both SettingsPrefs objects, so the directory is removed only after they are
    // destroyed.
    QTemporaryDir dir;
    const QString path = dir.filePath("prefs.ini");
    {
        // The inner scope ends this store and its preferences before the second pair opens the
        // same path, so the values checked below can come only from the file. The preferences are
        // declared first and so outlive the store that was given their address.
        SettingsPrefs prefs(path);
        Store s;
        s.init(&prefs);
        EXPECT_TRUE(s.ticking());
        s.setLowPower(true);
        s.editDisplay([&](DisplaySettings& d) { d.market = "ah+ou"; });
        s.editDisplay([&](DisplaySettings& d) { d.numLines = 3; });
        s.editDisplay([&](DisplaySettings& d) { d.tab = "early"; });
        s.editDisplay([&](DisplaySettings& d) { d.commonOnly = true; });
        s.editDisplay([&](DisplaySettings& d) { d.oddsFmt = "mix"; });
        s.editDisplay(
            [&](DisplaySettings& d) { d.bookFmt.insert_or_assign(QStringLiteral("皇冠"), QStringLiteral("my")); });
        // The comma and space inside this one name would split it in two if the set were stored as
        // plain comma-joined text.
        s.editDisplay([&](DisplaySettings& d) { d.hiddenL.insert(QStringLiteral("英超, 甲组")); });
        // A set holding one empty string has to come back with size 1, distinct from an empty set.
        s.editDisplay([&](DisplaySettings& d) { d.hiddenM.insert(""); });
        s.editDisplay([&](DisplaySettings& d) { d.favs.insert("m1"); });
        s.editDisplay([&](DisplaySettings& d) { d.hiddenBooks.insert("b2"); });
        // Out of alphabetical order on purpose: a list sorted on the way through would fail the
        // check.
        s.editDisplay([&](DisplaySettings& d) { d.bookOrder = {"b3", "b1"}; });
        s.editDisplay([](DisplaySettings& d) { d.favsOnly = true; }); // not saved
        // Comes after the last edit, so that the save it makes includes all of them.
        s.touch();
        // Stops the test when the write fails, since everything below reads the file back.
        ASSERT_TRUE(prefs.sync());
    }
    SettingsPrefs prefs(path);
    Store s;
    s.init(&prefs);
    EXPECT_TRUE(s.lowPower());
    EXPECT_EQ(s.display().market, "ah+ou");
    EXPECT_EQ(s.display().numLines, 3);
    EXPECT_EQ(s.display().tab, "early");
    EXPECT_TRUE(s.display().commonOnly);
    EXPECT_EQ(s.display().oddsFmt, "mix");
    ASSERT_EQ(s.display().bookFmt.size(), 1u);
    EXPECT_EQ(s.display().bookFmt.at(QStringLiteral("皇冠")), "my");
    EXPECT_TRUE(s.display().hiddenL.contains(QStringLiteral("英超, 甲组")));
    EXPECT_EQ(s.display().hiddenM.size(), 1u);
    EXPECT_TRUE(s.display().hiddenM.contains(""));
    EXPECT_TRUE(s.display().favs.contains("m1"));
    EXPECT_TRUE(s.display().hiddenBooks.contains("b2"));
    EXPECT_EQ(s.display().bookOrder, QStringList({"b3", "b1"}));
    EXPECT_FALSE(s.display().favsOnly);
}

TEST_F(StoreTest, InitReadsBadValuesAsDefaults)
{
    // The two texts are put in the preferences before init, and fmtEntries is the number of
    // bookFmt entries expected afterwards.
    struct Case {
        const char* name;
        const char* bookFmt;
        const char* oddsFmt;
        qsizetype fmtEntries;
    };
    // The first row is valid JSON but not an object, the second is cut off in the middle. The
    // first also pairs a bad bookFmt with a good "my", so one bad value must not spoil the other.
    const Case cases[] = {
        {"array bookFmt ignored", "[1,2]", "my", 0},
        {"broken bookFmt ignored", "{\"a\":", "hk", 0},
        {"unknown oddsFmt reads hk", "{}", "eu", 0},
        {"number value as text", R"({"b1":1,"b2":"my"})", "mix", 2},
    };
    for (const Case& c : cases) {
        MemoryPrefs prefs;
        prefs.setText("bookFmt", c.bookFmt);
        prefs.setText("oddsFmt", c.oddsFmt);
        Store s;
        s.init(&prefs);
        EXPECT_EQ(qsizetype(s.display().bookFmt.size()), c.fmtEntries) << c.name;
        // The stored text is expected back unchanged, except "eu", which falls back to "hk".
        EXPECT_EQ(s.display().oddsFmt, QString(c.oddsFmt) == "eu" ? "hk" : c.oddsFmt) << c.name;
        // Only the row with two entries has a "b1" to look up; its JSON number 1 is read as the
        // text "1".
        if (c.fmtEntries == 2)
            EXPECT_EQ(s.display().bookFmt.at("b1"), "1") << c.name;
    }
}

TEST_F(StoreTest, TickCoalescesChangesIntoOneNotification)
{
    Store s;
    QSignalSpy spy(&s, &Store::changed);
    // A thousand quotes over ten keys, "0" to "9", with the second price climbing from 1.95 to
    // 2.949, so each key is overwritten many times before the first tick.
    for (int i = 0; i < 1000; ++i)
        s.apply(price("m", "ah", QString::number(i % 10), -0.5, {1.9, 1.95 + i * 0.001}), true);
    s.tick();
    // Nothing has changed since the first tick, so this one must stay silent.
    s.tick();
    EXPECT_EQ(spy.count(), 1);
    EXPECT_FALSE(s.dirty());
    EXPECT_EQ(s.lastNotifyMs(), kNow);
}

TEST_F(StoreTest, LowPowerNotifiesEverySecondTick)
{
    Store s;
    s.setLowPower(true);
    QSignalSpy spy(&s, &Store::changed);
    // Puts the last notification 600 ms back, so the first tick is already due. With ticks 300 ms
    // apart, those at 0, 600, 1200 and 1800 ms notify and the ones between are held back: four out
    // of eight.
    StoreFixture(s).lastNotifyMs = kNow - 600;
    for (int i = 0; i < 8; ++i) {
        // Without a pending change a tick sends nothing whatever the power mode, so each round
        // needs its own.
        s.repaint();
        s.tick();
        Clock::advance(300);
    }
    EXPECT_EQ(spy.count(), 4);
    s.setLowPower(false);
    s.repaint();
    s.tick();
    EXPECT_EQ(spy.count(), 5);
}

TEST_F(StoreTest, TimerDrivesTheTick)
{
    // Undoes the fixed clock from SetUp, so that this test runs on real time.
    Clock::reset();
    Store s;
    QSignalSpy spy(&s, &Store::changed);
    s.startTick();
    s.startTick(); // one timer only
    s.repaint();
    EXPECT_TRUE(testsupport::waitFor([&] { return spy.count() == 1; }, 15000));
}

TEST_F(StoreTest, TickMovedApartFromAnotherTimerKeepsTicking)
{
    Store s;
    s.tickApartFrom(1000); // before the timer: nothing to move
    EXPECT_FALSE(s.ticking());
    QSignalSpy spy(&s, &Store::changed);
    s.startTick();
    s.tickApartFrom(1000);
    EXPECT_TRUE(s.ticking());
    // Each round waits for its own notification before asking for the next; otherwise several
    // repaints could merge into one tick and the count would never reach n.
    for (int n = 1; n <= 3; ++n) { // the moved tick, then the ticks of the usual period
        s.repaint();
        ASSERT_TRUE(testsupport::waitFor([&] { return spy.count() == n; }, 15000)) << n;
    }
    EXPECT_TRUE(s.ticking());
}

TEST_F(StoreTest, TouchNotifiesAtOnceAndSaves)
{
    MemoryPrefs prefs;
    Store s;
    s.init(&prefs);
    QSignalSpy spy(&s, &Store::changed);
    // Set by hand, so the later check proves that touch clears the flag.
    StoreFixture(s).dirty = true;
    s.editDisplay([&](DisplaySettings& d) { d.market = "ou"; });
    s.touch();
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(s.touchRev(), 1);
    EXPECT_FALSE(s.dirty());
    // Unlike a tick, touch leaves the time of the last notification alone.
    EXPECT_EQ(s.lastNotifyMs(), 0);
    EXPECT_EQ(prefs.getText("market", ""), "ou");
}

TEST_F(StoreTest, SetStatusClearsOnlyWhenMarketDataIsHeld)
{
    Store s;
    s.setStatus("x", false);
    EXPECT_EQ(s.dataRev(), 0);
    EXPECT_TRUE(s.dirty());

    s.apply(Q("m", "score", "a", 10, {0, 0, 1}), true);
    StoreFixture(s).events.push_back(Ev{});
    // Taken after the score quote, so that only what follows can move the revision.
    const qint64 rev = s.dataRev();
    s.setStatus("y", false);
    EXPECT_EQ(s.dataRev(), rev); // live states and events alone are not cleared
    EXPECT_EQ(s.live().size(), 1u);

    s.apply(price("m", "ah", "b", 0, {1.9, 1.9}), true);
    // A non-zero value, so the 0 expected below shows a real reset.
    s.setSeq(9);
    s.setStatus(QStringLiteral("已断开，重连中"), false);
    // One step for the applied quote and one for the clearing.
    EXPECT_EQ(s.dataRev(), rev + 2);
    EXPECT_TRUE(s.quotes().empty());
    EXPECT_TRUE(s.live().empty());
    EXPECT_EQ(s.seq(), 0);
    EXPECT_EQ(s.status(), QStringLiteral("已断开，重连中"));
    EXPECT_FALSE(s.connected());

    s.apply(price("m", "ah", "b", 0, {1.9, 1.9}), true);
    // Going to connected keeps the quotes; only the change to disconnected above dropped them.
    s.setStatus(QStringLiteral("已连接"), true);
    EXPECT_EQ(s.quotes().size(), 1u);
    EXPECT_TRUE(s.connected());
}

TEST_F(StoreTest, ClearAllKeepsSettingsCountersAndServerLists)
{
    Store s;
    // The fixture is a temporary, yet the write stays: it acts on the store itself, as the evSeq
    // check below shows.
    StoreFixture(s).evSeq = 7;
    StoreFixture(s).fresh.insert_or_assign("b", Fresh{1, 2, 3});
    StoreFixture(s).alerts.push_back(Alert{5});
    StoreFixture(s).serverBooks = {"b"};
    s.editDisplay([&](DisplaySettings& d) { d.market = "ou"; });
    // The meta and open quotes fill two different containers, and both must be empty after
    // clearAll.
    s.apply(Q("m", "meta", "main", 1, {1}, "L"), true);
    s.apply(Q("m", "open", "b", 0, Prices(18, 1.0)), true);
    s.clearAll();
    EXPECT_TRUE(s.metas().empty());
    EXPECT_TRUE(s.openOdds().empty());
    EXPECT_EQ(s.evSeq(), 7);
    EXPECT_EQ(s.fresh().size(), 1u);
    EXPECT_EQ(s.alerts().size(), 1u);
    EXPECT_EQ(s.serverBooks(), QStringList{"b"});
    EXPECT_EQ(s.display().market, "ou");
}

TEST_F(StoreTest, FocusCreatesTheTabSet)
{
    Store s;
    s.editDisplay([&](DisplaySettings& d) { d.tab = "today"; });
    EXPECT_TRUE(s.focus().empty());
    // The focus() of the editable settings adds a set for the current tab when there is none, so
    // the insert lands under "today".
    s.editDisplay([&](DisplaySettings& d) { d.focus().insert("L1"); });
    ASSERT_TRUE(s.display().focusByTab.contains("today"));
    EXPECT_TRUE(s.display().focusByTab.at("today").contains("L1"));
    // Sets are kept per tab, so "early" starts empty while "today" still holds L1.
    s.editDisplay([&](DisplaySettings& d) { d.tab = "early"; });
    EXPECT_TRUE(s.focus().empty());
}

TEST_F(StoreTest, JumpSelectsMarketTabAndClearsFilters)
{
    // Fixes the local zone, so that where a day begins doesn't depend on the machine; tzset makes
    // the C library take up the new value.
    qputenv("TZ", "Asia/Shanghai");
    tzset();
    MemoryPrefs prefs;
    Store s;
    s.init(&prefs);
    QSignalSpy spy(&s, &Store::changed);
    // In seconds and two full days ahead: 1,700,000,000 + 172,800 = 1,700,172,800. That is past
    // the current day, which gives the "early" tab.
    const qint64 tomorrow = kNow / 1000 + 2 * 86400;
    s.apply(Q("m1", "meta", "main", double(tomorrow), {1}, "L1"), true);
    s.apply(Q("m2", "meta", "main", double(tomorrow), {1}, "L2"), true);
    // Gives m2 a live state, which must win over its later start time.
    s.apply(Q("m2", "score", "x", 10, {0, 0, 1}), true);

    struct Case {
        const char* name;
        QString market, m, mk;
        QString wantMarket, wantTab;
    };
    // "ou+1x2" doesn't contain "ah", so a jump to "ah_all" switches the market to "ah", without
    // the suffix. "ah+ou" already contains it and stays. "zz" has no meta quote, so it has no
    // start time to go by.
    const Case cases[] = {
        {"alternative market switches", "ou+1x2", "m1", "ah_all", "ah", "early"},
        {"held market stays", "ah+ou", "m1", "ah", "ah+ou", "early"},
        {"live wins over tomorrow", "ah", "m2", "ou", "ou", "live"},
        {"unknown match is today", "ah", "zz", "ah", "ah", "today"},
    };
    qint64 seqBefore = s.jumpSeq();
    for (const Case& c : cases) {
        // This and the edits below set up filters that could hide the target, so that the jump has
        // something to clear.
        s.editDisplay([&](DisplaySettings& d) { d.market = c.market; });
        s.editDisplay([&](DisplaySettings& d) { d.search = "x"; });
        s.editDisplay([&](DisplaySettings& d) { d.favsOnly = d.commonOnly = true; });
        s.editDisplay([&](DisplaySettings& d) { d.hiddenM.insert(c.m); });
        s.editDisplay([&](DisplaySettings& d) { d.hiddenL.insert("L1"); });
        // Filled for the tab the jump will land on, since focus() reads the set of the tab
        // selected by then.
        s.editDisplay([&](DisplaySettings& d) { d.focusByTab[c.wantTab].insert("L9"); });
        s.jump(c.m, c.mk, "bk");
        EXPECT_EQ(s.display().market, c.wantMarket) << c.name;
        EXPECT_EQ(s.display().tab, c.wantTab) << c.name;
        EXPECT_TRUE(s.display().search.isEmpty()) << c.name;
        EXPECT_FALSE(s.display().favsOnly || s.display().commonOnly) << c.name;
        EXPECT_FALSE(s.display().hiddenM.contains(c.m)) << c.name;
        EXPECT_TRUE(s.focus().empty()) << c.name;
        EXPECT_EQ(s.jumpMatch().value_or(""), c.m) << c.name;
        EXPECT_EQ(s.jumpBook().value_or(""), "bk") << c.name;
        EXPECT_EQ(s.jumpSeq(), ++seqBefore) << c.name;
        // Only m1 belongs to L1; m2 is in L2 and "zz" has no known league, so nothing is expected
        // of L1 for them.
        if (c.m == "m1")
            EXPECT_FALSE(s.display().hiddenL.contains("L1")) << c.name;
    }
    // One signal for each of the four jumps; the edits between them send none without a tick.
    EXPECT_EQ(spy.count(), 4);
    EXPECT_EQ(prefs.getText("tab", ""), "today");
}

TEST_F(StoreTest, JumpGoesToTheHandlerWhenSet)
{
    Store s;
    QStringList got;
    // The lambda runs inside the jump call, in the same thread, so got is filled by the time jump
    // returns.
    QObject::connect(&s, &Store::jumpRequested, [&](const QString& m, const QString& mk, const QString& b) {
        got = {m, mk, b};
    });
    s.editDisplay([&](DisplaySettings& d) { d.market = "ou"; });
    // The listener receives "ah_all" as passed, not shortened to "ah", and the store keeps its own
    // market and jump counter unchanged.
    s.jump("m", "ah_all", "b");
    EXPECT_EQ(got, QStringList({"m", "ah_all", "b"}));
    EXPECT_EQ(s.display().market, "ou");
    EXPECT_EQ(s.jumpSeq(), 0);
}

// The store's ordered containers against a plain reference under random churn: order, lookups
// and erase-while-iterating must agree across the small (unhashed) and hashed sizes.
TEST(OrderedContainers, MatchAReferenceUnderChurn)
{
    // A fixed seed repeats the same sequence on each run, so a failing step can be reached again.
    std::mt19937 rng(11);
    for (int keySpace : {6, 40, 3000}) {
        OMap<QString, int> map;
        std::vector<std::pair<QString, int>> ref;
        for (int step = 0; step < 20000; ++step) {
            const QString k = QString::number(int(rng() % unsigned(keySpace)));
            auto at = std::find_if(ref.begin(), ref.end(), [&](const auto& p) { return p.first == k; });
            // Out of ten values, five insert or overwrite, three erase, one looks up, and one
            // walks the whole map erasing odd values. In that walk erase returns the next entry,
            // so the iterator is never advanced from a removed one.
            const unsigned op = rng() % 10;
            if (op < 5) {
                // A new key goes to the end, while a known key keeps its place and only its value
                // changes; the reference does the same.
                map.insert_or_assign(k, step);
                if (at == ref.end())
                    ref.emplace_back(k, step);
                else
                    at->second = step;
            } else if (op < 8) {
                EXPECT_EQ(map.erase(k), at == ref.end() ? 0u : 1u);
                if (at != ref.end())
                    ref.erase(at);
            } else if (op < 9) {
                const auto it = map.find(k);
                // Both must agree on whether the key is there before the iterator is dereferenced
                // below.
                ASSERT_EQ(it == map.end(), at == ref.end());
                if (at != ref.end())
                    EXPECT_EQ(it->second, at->second);
            } else {
                // Erase every entry with an odd value while walking.
                for (auto it = map.begin(); it != map.end();)
                    it = it->second % 2 ? map.erase(it) : std::next(it);
                // remove_if keeps the survivors in order, which the final comparison relies on.
                ref.erase(std::remove_if(ref.begin(), ref.end(), [](const auto& p) { return p.second % 2; }),
                          ref.end());
            }
            ASSERT_EQ(map.size(), ref.size()) << keySpace << " step " << step;
        }
        // Sizes are compared after each step, but the full order only here, once per key range.
        size_t i = 0;
        for (const auto& [k, v] : map) {
            // Stops before ref is read past its end if the map yields too many entries; the check
            // after the loop catches too few.
            ASSERT_LT(i, ref.size());
            EXPECT_EQ(k, ref[i].first);
            EXPECT_EQ(v, ref[i].second);
            ++i;
        }
        EXPECT_EQ(i, ref.size());
    }
}

TEST(OrderedContainers, SetKeepsFirstPlaceAndReAddGoesLast)
{
    OSet<QString> s{"a", "b", "c"};
    // Adding a member that is already there changes nothing; only erasing it first, as below,
    // moves it to the end.
    s.insert("a");
    EXPECT_EQ(QStringList(s.begin(), s.end()), QStringList({"a", "b", "c"}));
    s.erase("a");
    s.insert("a");
    EXPECT_EQ(QStringList(s.begin(), s.end()), QStringList({"b", "c", "a"}));
    EXPECT_EQ(s.back(), "a");
    EXPECT_EQ(*s.rbegin(), "a");
    OMap<QString, int> m;
    m["x"] = 1;
    // at() returns a reference, so this overwrites the 1 in place. For a missing key it throws
    // instead of adding an entry, as [] does.
    m.at("x") = 2;
    EXPECT_EQ(m.begin().value(), 2);
    EXPECT_THROW(m.at("y"), std::out_of_range);
}

TEST(EventLogTest, RingKeepsOrderThroughTrimsAndGrowth)
{
    EventLog log;
    // The first trim comes at id 701 and leaves 501 entries, and then one follows every 200
    // pushes, the last at 4901. That makes 22 trims and 4400 dropped entries, so the log ends with
    // ids 4401 to 5000.
    for (int i = 1; i <= 5000; ++i) {
        Ev e;
        e.id = i;
        log.push_back(std::move(e));
        if (log.size() > 700)
            log.pop_front(200);
    }
    EXPECT_EQ(log.back().id, 5000);
    // Starts one below the oldest id, so the first comparison holds and each later id must be
    // exactly one higher; a gap or a swap anywhere fails.
    qint64 prev = log.front().id - 1;
    for (const Ev& e : log)
        EXPECT_EQ(e.id, ++prev);
    // Stepping back from the end and walking in reverse must both reach the newest entry.
    EXPECT_EQ(std::prev(log.end())->id, 5000);
    EXPECT_EQ(log.rbegin()->id, 5000);
    log.clear();
    EXPECT_TRUE(log.empty());
}
