/*
 * Checks the life of the objects that serve one login: simulator, notifier, goal alert and radar
 * hub. The options decide what can exist at all, as the simulator comes from a factory slot and
 * the hub from a flag. Objects are built when first asked for, kept for later calls and released
 * by endHome, which cuts the goal signal at once but destroys them on a later turn of the event
 * loop. Dash hits take their own path from the hub through a connection that the caller can cut.
 */
#include "app/services.h"

#include "alerts/goal_alert.h"
#include "alerts/notify.h"
#include "app/hub_relay.h"
#include "core/prefs.h"
#include "core/session.h"
#include "core/store.h"
#include "radar/radar_hub.h"
#include "support/test_support.h"

#include <QCoreApplication>
#include <QPointer>
#include <gtest/gtest.h>

namespace {

// A simulator that only counts itself.
class CountedSim : public HomeSim {
public:
    // Inside the constructor alive is the parameter, not the member, but both refer to the test's
    // counter, so the count is right.
    explicit CountedSim(int& alive) : alive(alive) { ++alive; }
    ~CountedSim() override { --alive; }
    Json stateJson(qint64) const override { return Json::object(); }
    QString setPlansFromJson(const Json&) override { return {}; }
    Json check(const Json&) const override { return Json::object(); }
    void clearBets(const QString&) override {}
    int clearVoid(const QString&) override { return 0; }
    void flush() override {}
    RelayResearch* researcher() override { return nullptr; }
    // Calls back at once, so loading never holds up the code under test.
    void load(std::function<void()> done) override { done(); }
    void catchUp(Session&, std::function<void(QString)> done) override { done({}); }
    void syncJc(Session&) override {}
    void tick() override {}
    void reattachResearch(Session&) override {}
    int& alive;
};

} // namespace

// The shown login's engines are made once on first use, go after endHome (on the next turn, not
// under a caller still running), and the next login gets fresh ones.
TEST(Services, TheShownLoginsEnginesAreMadeOnFirstUseAndLetGoAfterThePage)
{
    MemoryPrefs prefs;
    // sims counts the simulators alive now and made counts all that were ever built. Together they
    // tell a kept object from one that was replaced.
    int sims = 0, made = 0;
    Services::Options o;
    o.prefs = &prefs;
    o.makeSim = [&](Store&) {
        ++made;
        return std::make_unique<CountedSim>(sims);
    };
    Services s(o);
    Session session{QStringLiteral("127.0.0.1:1"), QStringLiteral("win-test0001")};

    HomeSim* sim = s.sim();
    ASSERT_TRUE(sim);
    EXPECT_EQ(s.sim(), sim);
    EXPECT_EQ(made, 1);
    // A QPointer turns null when its object is deleted, which is how the release is seen further
    // down.
    QPointer<Notifier> n = &s.notifier(session);
    EXPECT_EQ(&s.notifier(session), n.data());
    QPointer<GoalAlert> g = &s.goalAlert();
    EXPECT_EQ(&s.goalAlert(), g.data());
    // Building the goal alert is what connects a listener to the store's goal signal.
    EXPECT_TRUE(s.store().goalListened());

    s.endHome();
    EXPECT_FALSE(s.store().goalListened()); // no goal reaches the old alerts from now on
    EXPECT_EQ(sims, 1);                     // still there until the next turn
    ASSERT_TRUE(testsupport::waitFor([&] { return sims == 0; }));
    // Objects passed to deleteLater wait for a DeferredDelete event, which a plain processEvents
    // loop does not deliver, so it is sent by hand before the pointers are checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(n);
    EXPECT_FALSE(g);

    EXPECT_TRUE(s.sim());
    EXPECT_EQ(made, 2);
    EXPECT_EQ(sims, 1);
}

TEST(Services, WithoutASimulatorSlotThereIsNoEngineAndNoRadarUnlessAsked)
{
    // Default options have neither a simulator factory nor the radar flag, so the getters give
    // null and the connection below is an invalid one, which converts to false.
    Services child(Services::Options{});
    EXPECT_EQ(child.sim(), nullptr);
    EXPECT_EQ(child.hub(), nullptr);
    EXPECT_EQ(child.relayRadar(), nullptr);
    EXPECT_FALSE(bool(child.connectDashPush(&child, [](const NotifyDash&) {})));

    MemoryPrefs prefs;
    Services::Options o;
    o.prefs = &prefs;
    o.radar = true;
    Services main(o);
    ASSERT_TRUE(main.hub());
    // Hub and services must share one store, or the radar would work on quotes that the rest of
    // the window does not see.
    EXPECT_EQ(main.hub()->store(), &main.store());
    ASSERT_TRUE(main.relayRadar());
    EXPECT_EQ(&static_cast<HubRelay*>(main.relayRadar())->hub(), main.hub());
}

// Dash hits reach every connected push path as a push reads them, until it is cut.
TEST(Services, DashHitsReachThePushPathWhileItIsConnected)
{
    MemoryPrefs prefs;
    Services::Options o;
    o.prefs = &prefs;
    o.radar = true;
    Services s(o);
    std::vector<NotifyDash> got;
    QObject context;
    EXPECT_FALSE(s.hub()->dashListened());
    // The listener hangs on the context object as well as on the returned link, so either one can
    // end it.
    QMetaObject::Connection link = s.connectDashPush(&context, [&](const NotifyDash& d) { got.push_back(d); });
    EXPECT_TRUE(s.hub()->dashListened());

    DashHit h;
    h.m = QStringLiteral("06-15 Home v Away");
    h.mk = QStringLiteral("ah");
    h.type = QStringLiteral("dash");
    h.rule = 2;
    // Only side a gets a quote. The push form carries the book's name instead of the quote, so
    // bookA becomes "A" and bookB stays empty.
    h.a = std::make_shared<Q>(h.m, h.mk, QStringLiteral("A"), -0.5, Prices{1.9, 2.0});
    h.side = 1;
    h.line = -0.5;
    h.oddsA = 1.9;
    h.oddsB = 2.1;
    h.total = 1.04;
    h.fmtA = QStringLiteral("0.90");
    h.t = 123;
    h.stake.winIfA = 4.5;
    // The signal is delivered within the emit, so the result can be checked without a wait.
    emit s.hub()->dashHit(h);
    ASSERT_EQ(got.size(), 1u);
    const NotifyDash& d = got[0];
    EXPECT_EQ(d.m, h.m);
    EXPECT_EQ(d.mk, h.mk);
    EXPECT_EQ(d.rule, 2);
    EXPECT_EQ(d.bookA, QStringLiteral("A"));
    EXPECT_EQ(d.bookB, QString()); // no quote on that side
    EXPECT_EQ(d.side, 1);
    EXPECT_EQ(d.oddsB, 2.1);
    EXPECT_EQ(d.total, 1.04);
    EXPECT_EQ(d.fmtA, QStringLiteral("0.90"));
    EXPECT_EQ(d.t, 123);
    // The win amount sits inside stake in the hit and is lifted to the top level in the push form.
    EXPECT_EQ(d.winIfA, 4.5);

    // Cutting the link also has to lower dashListened, and the second emit below must leave the
    // count at one.
    QObject::disconnect(link);
    EXPECT_FALSE(s.hub()->dashListened());
    emit s.hub()->dashHit(h);
    EXPECT_EQ(got.size(), 1u);
}
