/*
 * Checks how Relay decides between starting a radar window and fronting an open one. The clock is
 * fixed, the starter records launches without running a program, and the activator records what
 * would be fronted. Tests feed pings through handle() to report a window and its pid, then call
 * openTool, and read the outcome from starts, activator and the relay's own bookkeeping.
 */
#include "relay_fixture.h"

#include "app/ui/user_time.h"
#include "core/relay_client.h"

#include <QMouseEvent>

#include <gtest/gtest.h>

using namespace relaytest;

namespace {

class Launcher : public ::testing::Test {
protected:
    struct Start {
        QString program;
        QStringList args;
        QProcessEnvironment env;
    };
    void SetUp() override
    {
        // A fixed time makes the --t0 argument predictable and lets tests age a ping to the exact
        // millisecond.
        Clock::setFixed(1'700'000'000'000);
        relay = std::make_unique<Relay>(store, nullptr);
        relay->activator = &activator;
        relay->program = QStringLiteral("/opt/guanlan/guanlan");
        relay->starter = [this](const QString& p, const QStringList& a,
                                const QProcessEnvironment& e) -> std::optional<qint64> {
            // The attempt is recorded before the failure check, so a refused start still counts in
            // starts.
            starts.push_back({p, a, e});
            if (failStarts)
                return std::nullopt;
            // The size is read after the push, so the first start gets pid 5001 and the second
            // 5002.
            return 5000 + qint64(starts.size());
        };
        // Launching needs a bound port, because the child gets it as --relay; after stop()
        // openTool answers false.
        relay->start();
        ASSERT_GT(relay->port(), 0);
    }
    void TearDown() override { Clock::reset(); }

    bool open(const QString& type)
    {
        // An empty optional separates a callback that never ran from one that answered false.
        // Cases where the activator holds its callback have to call openTool directly.
        std::optional<bool> got;
        relay->openTool(type, [&](bool ok) { got = ok; });
        EXPECT_TRUE(got.has_value()); // no wait in these cases
        return got.value_or(false);
    }
    void ping(const QString& type, qint64 pid)
    {
        Relay::Request r;
        r.path = QStringLiteral("/ping");
        r.query.addQueryItem(QStringLiteral("tool"), type);
        r.query.addQueryItem(QStringLiteral("pid"), QString::number(pid));
        relay->handle(r, [](Relay::Reply) {});
    }

    // The store and the activator are declared before relay, so they are destroyed after it; relay
    // keeps a pointer to the activator.
    Store store;
    RecordingActivator activator;
    std::unique_ptr<Relay> relay;
    std::vector<Start> starts;
    bool failStarts = false;
};

TEST_F(Launcher, StartsOurExecutableWithTheKeyInItsEnvironmentOnly)
{
    ASSERT_TRUE(open(QStringLiteral("mis")));
    ASSERT_EQ(starts.size(), 1u);
    const Start& s = starts[0];
    EXPECT_EQ(s.program, QStringLiteral("/opt/guanlan/guanlan"));
    EXPECT_EQ(
        s.args,
        (QStringList{QStringLiteral("--radar=mis"), QStringLiteral("--relay=%1").arg(relay->port()),
                     QStringLiteral("--parent-pid=%1").arg(Process::selfPid()), QStringLiteral("--t0=1700000000000")}));
    EXPECT_EQ(RelayClient::keyFrom(s.env), relay->token());
    for (const QString& a : s.args)
        EXPECT_FALSE(a.contains(QString::fromLatin1(relay->token()))); // command lines are public
    EXPECT_TRUE(relay->isOpen(QStringLiteral("mis")));
}

// The first start already counts as open, so the second call succeeds without a launch although no
// ping has come.
TEST_F(Launcher, ASecondClickBeforeTheWindowPingsStartsNothing)
{
    ASSERT_TRUE(open(QStringLiteral("dash")));
    ASSERT_TRUE(open(QStringLiteral("dash")));
    EXPECT_EQ(starts.size(), 1u);
    EXPECT_TRUE(activator.pids.empty()); // no pid reported yet: nothing to front
}

TEST_F(Launcher, AnOpenWindowIsFrontedUntilItsPingsStop)
{
    ping(QStringLiteral("eu"), 4242);
    // The limit is exclusive: 5999 ms after the ping the window still counts as open, at 6000 ms a
    // click starts a new one.
    Clock::advance(5999);
    ASSERT_TRUE(open(QStringLiteral("eu")));
    EXPECT_TRUE(starts.empty());
    EXPECT_EQ(activator.pids, std::vector<qint64>{4242});

    // A fresh ping sets the age back to zero, so the next advance is measured from here and not
    // from the first ping.
    ping(QStringLiteral("eu"), 4242);
    Clock::advance(6000);
    ASSERT_TRUE(open(QStringLiteral("eu")));
    EXPECT_EQ(starts.size(), 1u);
}

// Window managers that guard against focus stealing refuse an activation with time 0: the
// request carries the time of the user's click, in this process or in the radar window.
TEST_F(Launcher, ActivationsCarryTheTimeOfTheUsersClick)
{
    // Being static and never deleted, the recorder is created once even when the test is repeated
    // in one process.
    static UserTimeRecorder* recorder = new UserTimeRecorder(*QCoreApplication::instance());
    (void)recorder;
    QObject target;
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    press.setTimestamp(4200123);
    QCoreApplication::sendEvent(&target, &press);
    EXPECT_EQ(WindowActivator::lastUserTime(), 4200123u);

    ping(QStringLiteral("eu"), 4242);
    ASSERT_TRUE(open(QStringLiteral("eu")));
    ASSERT_EQ(activator.times.size(), 1u);
    EXPECT_EQ(activator.times[0], 4200123u);

    // A radar window's "/front" names the time of its own click.
    Relay::Request r;
    // The "t" value takes precedence over the click recorded above: 4200999 is expected, not
    // 4200123.
    r.path = QStringLiteral("/front");
    r.query.addQueryItem(QStringLiteral("t"), QStringLiteral("4200999"));
    bool answered = false;
    relay->handle(r, [&](Relay::Reply) { answered = true; });
    ASSERT_TRUE(answered);
    ASSERT_EQ(activator.times.size(), 2u);
    EXPECT_EQ(activator.times[1], 4200999u);
    EXPECT_EQ(activator.titles, QStringList{QString::fromUtf8(Relay::kMainTitle)});
}

TEST_F(Launcher, FrontingWaitsForTheActivation)
{
    // With hold set the activator keeps the callback, so openTool must stay unanswered until the
    // test runs it.
    activator.hold = true;
    ping(QStringLiteral("water"), 77);
    std::optional<bool> got;
    relay->openTool(QStringLiteral("water"), [&](bool ok) { got = ok; });
    EXPECT_FALSE(got.has_value());
    ASSERT_EQ(activator.held.size(), 1u);
    activator.held[0]();
    EXPECT_EQ(got, true);
}

TEST_F(Launcher, AFailedStartGivesFalseAndLeavesTheBookkeeping)
{
    failStarts = true;
    EXPECT_FALSE(open(QStringLiteral("line")));
    // A type that never pinged must get no last-seen entry from a failed start, or it would look
    // open.
    EXPECT_EQ(relay->seenAt.count(QStringLiteral("line")), 0u);
    EXPECT_FALSE(relay->isOpen(QStringLiteral("line")));

    ping(QStringLiteral("hist"), 1);
    // At 7000 ms the ping is past the 6000 ms limit, so the click tries a start. Its failure must
    // leave the old time untouched.
    Clock::advance(7000);
    const qint64 before = relay->seenAt.at(QStringLiteral("hist"));
    EXPECT_FALSE(open(QStringLiteral("hist")));
    EXPECT_EQ(relay->seenAt.at(QStringLiteral("hist")), before);
}

TEST_F(Launcher, NothingStartsWhileTheRelayIsUnbound)
{
    relay->stop();
    EXPECT_FALSE(open(QStringLiteral("mis")));
    EXPECT_TRUE(starts.empty());
}

// Both pings are 0 ms old, so isOpen turns false because the entries are dropped, not because they
// expired.
TEST_F(Launcher, CloseToolsForgetsEveryWindow)
{
    ping(QStringLiteral("mis"), 1);
    ping(QStringLiteral("sim"), 2);
    relay->closeTools();
    EXPECT_FALSE(relay->isOpen(QStringLiteral("mis")));
    EXPECT_FALSE(relay->isOpen(QStringLiteral("sim")));
    EXPECT_TRUE(relay->pids.empty());
    // quitUntil is an absolute time 12 seconds ahead, exact here because the clock stands still;
    // allowTools() ends that period early by setting it to 0.
    EXPECT_EQ(relay->quitUntil, Clock::nowMs() + 12000);
    relay->allowTools();
    EXPECT_EQ(relay->quitUntil, 0);
}

// The callback still runs when there is nothing to front, so a caller waiting on it is not left
// hanging.
TEST_F(Launcher, FrontToolWithoutAPidDoesNothing)
{
    bool done = false;
    relay->frontTool(QStringLiteral("mis"), [&] { done = true; });
    EXPECT_TRUE(done);
    EXPECT_TRUE(activator.pids.empty());
}

} // namespace
