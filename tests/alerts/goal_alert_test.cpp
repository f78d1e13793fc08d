/*
 * Drives GoalAlert by emitting the store's goal signal and watching two results: files handed to a
 * recording sound player at once, and cards that enter events() after cardDelayMs and leave after
 * cardMs. Settings and filters are read from the Store, and scorer names come from its timelines.
 * The timers need a running event loop, so the tests wait through waitFor and never sleep. The
 * current sound player and the runtime directory are process-wide, so the fixture sets them before
 * each test and puts them back after it.
 */
#include "alerts/goal_alert.h"
#include "alerts/sounds.h"
#include "core/store.h"
#include "platform/sound_player.h"
#include "support/store_fixture.h"
#include "support/test_support.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Favourites, hidden matches, timelines and goal events all refer to a match by this one string,
// so it must be the same text everywhere.
const QString kMatch = QStringLiteral("03-07 北城联 v 南港");

// The score follows the side: goal(0) gives 1:0 and goal(1) gives 0:1. The minute is fixed at 23.
GoalEvent goal(int side = 0, const QString& m = kMatch)
{
    GoalEvent e;
    e.m = m;
    e.home = QStringLiteral("北城联");
    e.away = QStringLiteral("南港");
    e.side = side;
    e.homeGoals = side == 0 ? 1 : 0;
    e.awayGoals = side == 1 ? 1 : 0;
    e.minute = 23;
    return e;
}

// One timeline entry. In the scorer table below, kinds 1, 7 and 8 count as goals and kind 3 does
// not.
TLine tl(int side, int kind, const QString& text)
{
    TLine t;
    t.side = side;
    t.kind = kind;
    t.text = text;
    return t;
}

// Runs the event loop for the given time, since the condition never holds. A plain sleep would
// keep the card timers from firing.
void pause(int ms)
{
    testsupport::waitFor([] { return false; }, ms);
}

// The player and the store are members, so they outlive the alerts, which are locals of each test
// body.
class GoalAlertTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(runtime.isValid());
        oldRuntime = qgetenv("XDG_RUNTIME_DIR");
        // The runtime directory points at a temporary one for the length of a test, so nothing is
        // put in the user's own.
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
        SoundPlayer::setCurrent(&player);
        store.editDisplay([&](DisplaySettings& d) { d.goalSound = true; });
        store.editDisplay([&](DisplaySettings& d) { d.goalTip = true; });
    }
    void TearDown() override
    {
        // The player is unset while it still exists, as the fixture's members are destroyed after
        // TearDown. The temporary directory is deleted then too, so sound file paths remembered
        // from it would lead nowhere in the next test.
        SoundPlayer::setCurrent(nullptr);
        Sounds::forgetFiles();
        qputenv("XDG_RUNTIME_DIR", oldRuntime);
    }
    // A fast alert: cards after 20 ms, for 200 ms.
    std::unique_ptr<GoalAlert> fastAlert()
    {
        auto a = std::make_unique<GoalAlert>(store);
        a->cardDelayMs = 20;
        a->cardMs = 200;
        return a;
    }

    QTemporaryDir runtime;
    QByteArray oldRuntime;
    RecordingSoundPlayer player;
    Store store;
};

} // namespace

// Sound and card have separate switches, but the board's filters silence both: a hidden match, or
// one outside the favourites while favsOnly is on, gives no play and no card even with both
// switches set.
TEST_F(GoalAlertTest, SettingsAndFiltersDecideSoundAndCard)
{
    const struct {
        const char* name;
        bool sound, tip, favsOnly, fav, hidden;
        int plays;
        bool card;
    } rows[] = {
        {"sound and card", true, true, false, false, false, 1, true},
        {"sound only", true, false, false, false, false, 1, false},
        {"card only", false, true, false, false, false, 0, true},
        {"both off", false, false, false, false, false, 0, false},
        {"hidden by the board", true, true, false, false, true, 0, false},
        {"not a favourite", true, true, true, false, false, 0, false},
        {"a favourite", true, true, true, true, false, 1, true},
    };
    for (const auto& r : rows) {
        // A new store per row keeps one row's favourites and hidden matches out of the next. The
        // player is shared with the fixture, so its list is cleared by hand.
        Store s;
        s.editDisplay([&](DisplaySettings& d) { d.goalSound = r.sound; });
        s.editDisplay([&](DisplaySettings& d) { d.goalTip = r.tip; });
        s.editDisplay([&](DisplaySettings& d) { d.favsOnly = r.favsOnly; });
        if (r.fav)
            s.editDisplay([&](DisplaySettings& d) { d.favs.insert(kMatch); });
        if (r.hidden)
            s.editDisplay([&](DisplaySettings& d) { d.hiddenM.insert(kMatch); });
        player.played.clear();
        GoalAlert a(s);
        a.cardDelayMs = 10;
        // Rows that expect silence would pass for the wrong reason if the alert were not
        // connected, so that is settled first.
        ASSERT_TRUE(s.goalListened()) << r.name;
        emit s.goal(goal());
        // 60 ms leaves room for the 10 ms card delay, while cardMs keeps its default, so a card
        // that came must still be up when it is counted.
        pause(60);
        EXPECT_EQ(player.played.size(), r.plays) << r.name;
        EXPECT_EQ(a.events().size(), r.card ? 1 : 0) << r.name;
    }
}

TEST_F(GoalAlertTest, PlaysTheChosenSound)
{
    store.editDisplay([&](DisplaySettings& d) { d.goalSoundId = QStringLiteral("horn"); });
    auto a = fastAlert();
    emit store.goal(goal());
    // There is no wait between the emit and this check: the sound is played inside the signal's
    // delivery, and only the card is delayed.
    ASSERT_EQ(player.played.size(), 1);
    EXPECT_TRUE(player.played[0].endsWith(QStringLiteral("/yfgl_snd_horn.wav")));
}

// Only lower bounds are checked on the clock, since a loaded machine may fire timers late; the 15
// second limits just stop a hang. The clock starts before the goal is sent, so it can't read
// short.
TEST_F(GoalAlertTest, CardComesAfterItsDelayAndGoesAfterItsTime)
{
    GoalAlert a(store); // default delay
    a.cardMs = 300;
    int changes = 0;
    QObject::connect(&a, &GoalAlert::eventsChanged, [&] { ++changes; });
    QElapsedTimer clock;
    clock.start();
    emit store.goal(goal());
    ASSERT_TRUE(testsupport::waitFor([&] { return a.events().size() == 1; }, 15000));
    EXPECT_GE(clock.elapsed(), a.cardDelayMs); // never early
    ASSERT_TRUE(testsupport::waitFor([&] { return a.events().isEmpty(); }, 15000));
    EXPECT_GE(clock.elapsed(), a.cardDelayMs + a.cardMs);
    // One change for the card coming and one for its going; a further signal would mean needless
    // redraws.
    EXPECT_EQ(changes, 2);
}

// The timeline runs from oldest to newest. In the first row 赵六 is newest but on side 1, so for
// side 0 the search goes back to "张三 (点球)" and drops the bracket with the space before it. ASCII
// and full-width brackets are both cut.
TEST_F(GoalAlertTest, ScorerFromNewestGoalOfTheScoringSide)
{
    const struct {
        const char* name;
        QList<TLine> lines;
        int side;
        const char* scorer;
    } rows[] = {
        {"newest on the other side is passed over",
         {tl(0, 1, QStringLiteral("王五")), tl(0, 7, QStringLiteral("张三 (点球)")), tl(1, 1, QStringLiteral("赵六"))},
         0,
         "张三"},
        {"own goal, full-width bracket", {tl(1, 8, QStringLiteral("李四（乌龙）"))}, 1, "李四"},
        {"no bracket taken whole", {tl(1, 1, QStringLiteral("Smith J."))}, 1, "Smith J."},
        {"cards are not goals", {tl(0, 1, QStringLiteral("甲")), tl(0, 3, QStringLiteral("乙"))}, 0, "甲"},
        {"no goal on that side", {tl(0, 1, QStringLiteral("甲"))}, 1, ""},
    };
    for (const auto& r : rows) {
        StoreFixture(store).timelines[kMatch] = r.lines;
        auto a = fastAlert();
        emit store.goal(goal(r.side));
        ASSERT_TRUE(testsupport::waitFor([&] { return !a->events().isEmpty(); })) << r.name;
        EXPECT_EQ(a->events()[0]->scorer, QString::fromUtf8(r.scorer)) << r.name;
    }
    // With no timeline for the match at all, the card still comes and its scorer is empty.
    StoreFixture(store).timelines.erase(kMatch);
    auto a = fastAlert();
    emit store.goal(goal());
    ASSERT_TRUE(testsupport::waitFor([&] { return !a->events().isEmpty(); }));
    EXPECT_EQ(a->events()[0]->scorer, QString());
}

TEST_F(GoalAlertTest, EachGoalHasItsCardAndTapDropsOne)
{
    auto a = fastAlert();
    // Cards last 5 seconds here, so that none expires by itself while drops are being checked.
    a->cardMs = 5000;
    emit store.goal(goal(0));
    emit store.goal(goal(1));
    ASSERT_TRUE(testsupport::waitFor([&] { return a->events().size() == 2; }));
    const GoalRef first = a->events()[0];
    const GoalRef second = a->events()[1];
    EXPECT_EQ(first->side, 0);
    // A copy of the list taken before the drop, as a view holding the earlier list would have.
    const QList<GoalRef> before = a->events();
    a->drop(first);
    EXPECT_EQ(a->events(), QList<GoalRef>{second});
    EXPECT_EQ(before.size(), 2); // the earlier list is left as it was
    a->drop(first);              // a second drop changes nothing
    EXPECT_EQ(a->events(), QList<GoalRef>{second});
}

TEST_F(GoalAlertTest, DisposeStopsListening)
{
    auto a = fastAlert();
    a->dispose();
    EXPECT_FALSE(a->listening());
    EXPECT_FALSE(store.goalListened());
    emit store.goal(goal());
    // No wait is needed, because a sound would have been played during the emit itself.
    EXPECT_TRUE(player.played.isEmpty());

    // An alert that goes without dispose leaves nothing that reaches it.
    auto b = fastAlert();
    ASSERT_TRUE(store.goalListened());
    b.reset();
    EXPECT_FALSE(store.goalListened());
    emit store.goal(goal());
    EXPECT_TRUE(player.played.isEmpty());
}

// Qt calls slots in the order they were connected, so the goal reaches a, then the disposing
// listener, then would reach b, and last c. Two plays show that b was cut off in the middle of
// delivery and that c, behind it, was still served.
TEST_F(GoalAlertTest, EveryListenerHearsAGoalAndOneMayLeaveMidway)
{
    auto a = fastAlert();
    std::unique_ptr<GoalAlert> b;
    // A listener ahead of the second alert that disposes it while the goal is being delivered.
    QObject::connect(&store, &Store::goal, [&](const GoalEvent&) { b->dispose(); });
    b = fastAlert();
    auto c = fastAlert();
    emit store.goal(goal());
    EXPECT_TRUE(testsupport::waitFor([&] { return a->events().size() == 1 && c->events().size() == 1; }));
    EXPECT_TRUE(b->events().isEmpty());
    EXPECT_EQ(player.played.size(), 2);
}
