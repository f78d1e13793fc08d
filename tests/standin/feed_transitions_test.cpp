// The live feed against the stand-in server in script mode, on loopback: every transition of the
// connection as the server drives it (snapshot and deltas, large messages on the worker and in
// slices, silence, drops, kicks, refused tokens, outages) and the client's own connect time-out
// and pings.
#include "core/clock.h"

#include "support/feed_watch.h"
#include "support/test_support.h"

#include "standin_fixture.h"

#include <QDateTime>
#include <QEvent>
#include <QtWebSockets/QWebSocket>
#include <gtest/gtest.h>
#include <algorithm>

using standintest::StandinFixture;
using testsupport::waitFor;

namespace {

using namespace std::chrono_literals;

constexpr int kWaitMs = 20000;
constexpr int kBigSnapshotMs = 60000; // megabytes through the in-process server and the worker
const QString kMatch = QStringLiteral("03-07 北城联 v 南港");
const QString kKick = QStringLiteral("logged in elsewhere or device limit reached");
const QString kConnected = QStringLiteral("已连接");
const QString kLost = QStringLiteral("已断开，重连中");
const QString kSilent = QStringLiteral("长时间没有数据，重连中");

Json price(const QString& m, const QString& b, double l, double home, double away)
{
    return Json{{"m", m.toStdString()},           {"mk", "ah"},
                {"b", b.toStdString()},           {"l", l},
                {"p", Json::array({home, away})}, {"t", QDateTime::currentMSecsSinceEpoch()}};
}

// One match with two prices, the server's counter at 100.
Json baseScenario()
{
    return Json{{"start", "listen"},
                {"fresh", false},
                {"seq", 100},
                {"snapshot",
                 Json::array({Json{{"m", kMatch.toStdString()},
                                   {"mk", "meta"},
                                   {"b", "main"},
                                   {"l", 1709816400},
                                   {"p", Json::array({1})},
                                   {"i", "英格兰超级联赛"}},
                              price(kMatch, "皇冠", -0.25, 1.92, 1.98), price(kMatch, "马会", -0.25, 1.90, 2.00)})}};
}

// Swallows a timer's events: the timer stays active and never fires by itself.
class TimerHold : public QObject {
protected:
    bool eventFilter(QObject*, QEvent* e) override { return e->type() == QEvent::Timer; }
};

class FeedTransitions : public StandinFixture, protected testsupport::FeedWatch {
protected:
    void TearDown() override
    {
        feed.reset();
        Clock::reset();
    }

    // The reconnect after a loss or a drop then waits for runPendingRetry(): a test that looks at
    // the state in between does not race the 1 s back-off on a loaded machine.
    void holdRetries() { feed->retryTimer->installEventFilter(&retryHold_); }
    // A snapshot of megabytes holds this thread (the server's too) for seconds under the
    // sanitizers on a loaded machine: neither the opening's time-out nor the silence check may
    // end the connection before the test's own loss.
    void startPatiently()
    {
        feed->connectTimeout = std::chrono::minutes(2);
        feed->start();
        feed->watchdog->stop();
    }

    // The stand-in with this scenario, a logged-in session and a feed that is not started yet.
    void serve(const Json& scenario = baseScenario(), QList<QPair<QString, QString>> switches = {})
    {
        startServer(scenario, switches);
        session.server = address();
        session.device = QStringLiteral("win-0000aaaa");
        makeFeed();
        ASSERT_EQ(login(session), std::nullopt);
    }
    QString address() const { return QStringLiteral("127.0.0.1:%1").arg(server_->port()); }
    std::optional<QString> login(Session& s)
    {
        std::optional<std::optional<QString>> got;
        s.login(QStringLiteral("demo"), QStringLiteral("demo1234"), [&](std::optional<QString> e) { got = e; });
        EXPECT_TRUE(waitFor([&] { return got.has_value(); }, kWaitMs));
        return got.value_or(QStringLiteral("no answer"));
    }
    // Started, with the first snapshot and the books list taken.
    void startAndSettle()
    {
        const size_t before = decoded.size();
        feed->start();
        ASSERT_TRUE(waitFor([&] { return decoded.size() >= before + 2; }, kWaitMs)) << store.status().toStdString();
        ASSERT_EQ(store.status(), kConnected);
    }
    bool waitFailures(int n, int ms = kWaitMs)
    {
        return waitFor([&] { return feed->failures == n && feed->retryTimer->isActive(); }, ms);
    }
    TimerHold retryHold_;
    // One deltas message of n records on as many matches, long enough to go to the worker.
    void publishBatch(int n, double p0)
    {
        for (int i = 0; i < n; ++i)
            server_->hub().publish(
                price(QStringLiteral("03-07 东岸联合竞技%1 v 西岭城市足球%1").arg(i), "皇冠", 0, p0, 1.9));
        server_->hub().flush();
    }
    // After a loss: the retry reconnects and the store is rebuilt from the new snapshot alone.
    void expectRebuilt(int snapshots)
    {
        ASSERT_TRUE(feed->runPendingRetry());
        ASSERT_TRUE(waitFor([&] { return count("snapshot") == snapshots && count("books") == snapshots; }, kWaitMs));
        EXPECT_EQ(store.status(), kConnected);
        EXPECT_EQ(store.quotes().size(), 2u);
        EXPECT_EQ(store.seq(), 100);
        EXPECT_EQ(feed->failures, 0);
    }
};

} // namespace

TEST_F(FeedTransitions, SnapshotThenDeltasFollowTheServersCounter)
{
    Json scenario = baseScenario();
    scenario["start"] = "connect";
    scenario["steps"] = Json::array(
        {Json{{"at", 0}, {"deltas", Json::array({price(kMatch, "皇冠", -0.5, 2.02, 1.88)})}},
         Json{{"at", 0},
              {"deltas",
               Json::array({price(kMatch, "马会", -0.5, 2.05, 1.85), price(kMatch, "沙巴", -0.5, 2.01, 1.89)})}}});
    ASSERT_NO_FATAL_FAILURE(serve(scenario));
    feed->start();
    ASSERT_TRUE(waitFor([&] { return count("deltas") == 2; }, kWaitMs));
    EXPECT_EQ(decoded, (std::vector<std::string>{"snapshot", "books", "deltas", "deltas"}));
    EXPECT_EQ(store.status(), kConnected);
    EXPECT_EQ(store.seq(), 103);
    EXPECT_EQ(store.seq(), server_->hub().seq());
    EXPECT_DOUBLE_EQ(priceOf(kMatch, "皇冠"), 2.02);
    EXPECT_DOUBLE_EQ(priceOf(kMatch, "马会"), 2.05);
    EXPECT_DOUBLE_EQ(priceOf(kMatch, "沙巴"), 2.01);
    EXPECT_EQ(store.serverBooks().size(), 13); // the stand-in's default list
    const Json conns = server_->hub().stateJson()["connections"];
    ASSERT_EQ(conns.size(), 1u);
    EXPECT_EQ(conns[0]["device"], "win-0000aaaa");
}

TEST_F(FeedTransitions, LargeSnapshotIsDecodedOnTheWorkerAndWhatFollowsWaitsBehindIt)
{
    Json scenario = baseScenario();
    scenario["start"] = "connect";
    // Sent right after the snapshot and the books: it has to wait for the sliced snapshot.
    scenario["steps"] =
        Json::array({Json{{"at", 0}, {"deltas", Json::array({price(kMatch, "皇冠", -0.5, 2.02, 1.88)})}}});
    ASSERT_NO_FATAL_FAILURE(serve(scenario, {{QStringLiteral("snapshot.bigMB"), QStringLiteral("1")}}));
    std::vector<int> yields;
    bool firstPassedOn = true; // nothing behind the snapshot overtook it
    QObject::connect(feed.get(), &Feed::snapshotYield, [&](int applied) {
        yields.push_back(applied);
        firstPassedOn = firstPassedOn && decoded.empty();
    });
    startPatiently();
    ASSERT_TRUE(waitFor([&] { return count("deltas") == 1; }, kBigSnapshotMs)) << store.status().toStdString();
    EXPECT_EQ(decoded, (std::vector<std::string>{"snapshot", "books", "deltas"}));
    ASSERT_GE(yields.size(), 10u);
    EXPECT_EQ(yields[0], 700);
    EXPECT_EQ(yields[1], 1400);
    EXPECT_TRUE(firstPassedOn);
    EXPECT_GT(store.quotes().size(), yields.back()); // the padding records plus the two real ones
    EXPECT_EQ(store.seq(), 101);
    EXPECT_DOUBLE_EQ(priceOf(kMatch, "皇冠"), 2.02);
    EXPECT_EQ(feed->pending, 0);
}

TEST_F(FeedTransitions, ALossInTheMiddleOfASlicedSnapshotAbandonsIt)
{
    ASSERT_NO_FATAL_FAILURE(serve(baseScenario(), {{QStringLiteral("snapshot.bigMB"), QStringLiteral("3")}}));
    holdRetries();
    std::vector<int> yields;
    QObject::connect(feed.get(), &Feed::snapshotYield, [&](int applied) {
        yields.push_back(applied);
        if (applied == 700) {
            server_->setSwitch(QStringLiteral("snapshot.bigMB"), {});
            server_->setSwitch(QStringLiteral("ws.reset"), QStringLiteral("1"));
        }
    });
    startPatiently();
    ASSERT_TRUE(waitFailures(1, kBigSnapshotMs));
    ASSERT_FALSE(yields.empty()) << "the connection was lost before its snapshot arrived";
    ASSERT_TRUE(waitFor([&] { return feed->pending == 0; }, kWaitMs));
    const size_t total = 3 * 1024 * 1024 / 110;
    EXPECT_LT(yields.size() * 700, total); // given up between slices
    EXPECT_TRUE(decoded.empty());          // neither it nor the books behind it
    EXPECT_EQ(store.status(), kLost);
    EXPECT_EQ(store.seq(), 0);
    EXPECT_TRUE(store.quotes().empty());
    EXPECT_EQ(clears, 1);
    expectRebuilt(1);
}

TEST_F(FeedTransitions, LargeDeltasAreSlicedInOrderUnlessTheWindowDetectsLineSwitches)
{
    ASSERT_NO_FATAL_FAILURE(serve());
    struct Case {
        const char* name;
        QString tool;
        std::vector<int> yields;
    };
    const std::vector<Case> cases = {
        {"main window: slices of 700", {}, {700, 1400}},
        {"line radar: the batch whole", QStringLiteral("line"), {}},
    };
    double p0 = 1.5;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        decoded.clear();
        feed->tool = c.tool;
        std::vector<int> yields;
        QObject::disconnect(feed.get(), &Feed::deltasYield, nullptr, nullptr); // the last case's
        QObject::connect(feed.get(), &Feed::deltasYield, [&](int applied) { yields.push_back(applied); });
        startAndSettle();
        p0 += 0.1;
        publishBatch(2000, p0);
        server_->hub().publish(price(kMatch, "皇冠", -0.75, p0, 1.9)); // a small message behind the large one
        server_->hub().flush();
        ASSERT_TRUE(waitFor([&] { return count("deltas") == 2; }, kWaitMs));
        EXPECT_EQ(yields, c.yields);
        EXPECT_EQ(store.seq(), server_->hub().seq());
        EXPECT_DOUBLE_EQ(priceOf(QStringLiteral("03-07 东岸联合竞技1999 v 西岭城市足球1999"), "皇冠"), p0);
        EXPECT_DOUBLE_EQ(priceOf(kMatch, "皇冠"), p0);
        EXPECT_EQ(feed->pending, 0);
        feed->stop();
    }
}

TEST_F(FeedTransitions, ANewConnectionAbandonsHalfAppliedDeltas)
{
    ASSERT_NO_FATAL_FAILURE(serve());
    startAndSettle();
    QObject::connect(feed.get(), &Feed::deltasYield, [&](int applied) {
        if (applied == 700)
            feed->refresh();
    });
    publishBatch(2000, 1.7);
    ASSERT_TRUE(waitFor([&] { return count("snapshot") == 2; }, kWaitMs)); // the refresh's new snapshot
    ASSERT_TRUE(waitFor([&] { return feed->pending == 0; }, kWaitMs));
    EXPECT_EQ(count("deltas"), 0);
    // The new snapshot carries what the abandoned message would have brought.
    EXPECT_EQ(store.seq(), server_->hub().seq());
    EXPECT_EQ(store.quotes().size(), 2u + 2000u);
    EXPECT_DOUBLE_EQ(priceOf(QStringLiteral("03-07 东岸联合竞技1999 v 西岭城市足球1999"), "皇冠"), 1.7);
}

TEST_F(FeedTransitions, SilenceBeforeAndAfterTheFirstMessageDropsTheConnection)
{
    ASSERT_NO_FATAL_FAILURE(serve(baseScenario(), {{QStringLiteral("ws.silent"), QStringLiteral("1")}}));
    holdRetries();
    Clock::setFixed(QDateTime::currentMSecsSinceEpoch());
    feed->start();
    ASSERT_TRUE(waitFor([&] { return server_->hub().connectionCount() == 1; }, kWaitMs));
    Clock::advance(15000);
    feed->tickWatchdog();
    EXPECT_EQ(store.status(), QStringLiteral("连接中…"));
    Clock::advance(1);
    feed->tickWatchdog();
    EXPECT_EQ(store.status(), kSilent);
    EXPECT_EQ(feed->failures, 0);
    EXPECT_EQ(feed->retryTimer->interval(), 1000);
    ASSERT_TRUE(waitFor([&] { return server_->hub().connectionCount() == 0; }, kWaitMs));

    setSwitch("ws.silent", nullptr);
    ASSERT_TRUE(feed->runPendingRetry());
    ASSERT_TRUE(waitFor([&] { return count("books") == 1; }, kWaitMs));
    EXPECT_EQ(store.status(), kConnected);

    // Normal traffic, then nothing at all, not even "fresh".
    setSwitch("ws.stall", "1");
    Clock::advance(40000);
    feed->tickWatchdog();
    EXPECT_EQ(store.status(), kConnected);
    Clock::advance(1);
    feed->tickWatchdog();
    EXPECT_EQ(store.status(), kSilent);
    EXPECT_EQ(feed->failures, 0);
    EXPECT_TRUE(store.quotes().empty());
    EXPECT_EQ(clears, 1);

    setSwitch("ws.stall", nullptr);
    ASSERT_TRUE(feed->runPendingRetry());
    ASSERT_TRUE(waitFor([&] { return count("books") == 2; }, kWaitMs));
    EXPECT_EQ(store.status(), kConnected);
    EXPECT_EQ(server_->hub().connectionCount(), 1);
}

TEST_F(FeedTransitions, ADroppedConnectionIsRebuiltFromAFullSnapshot)
{
    ASSERT_NO_FATAL_FAILURE(serve());
    holdRetries();
    startAndSettle();
    setSwitch("ws.reset", "1");
    ASSERT_TRUE(waitFailures(1));
    EXPECT_EQ(store.status(), kLost);
    EXPECT_TRUE(store.quotes().empty());
    EXPECT_EQ(store.seq(), 0);
    EXPECT_EQ(clears, 1);
    EXPECT_EQ(feed->retryTimer->interval(), 1000);
    expectRebuilt(2);
}

TEST_F(FeedTransitions, ASecondDeviceOfTheAccountKicksThisOne)
{
    ASSERT_NO_FATAL_FAILURE(serve());
    startAndSettle();
    Session other(address(), QStringLiteral("win-0000bbbb"));
    ASSERT_EQ(login(other), std::nullopt);
    Store otherStore;
    std::vector<QString> otherKicks;
    Feed second(&other, &otherStore);
    QObject::connect(&second, &Feed::kicked, [&](const QString& r) { otherKicks.push_back(r); });
    second.start();
    ASSERT_TRUE(waitFor([&] { return !kicks.empty(); }, kWaitMs));
    EXPECT_EQ(kicks, (std::vector<QString>{kKick}));
    EXPECT_EQ(store.status(), QStringLiteral("连接已结束：") + kKick);
    EXPECT_TRUE(feed->stopped);
    EXPECT_FALSE(feed->retryTimer->isActive());
    ASSERT_TRUE(waitFor([&] { return otherStore.status() == kConnected; }, kWaitMs));
    EXPECT_TRUE(otherKicks.empty());
    EXPECT_EQ(server_->hub().connectionCount(), 1);
    second.stop();
}

TEST_F(FeedTransitions, RefusedTokensAreRenewedOnTheThirdLossOrEndTheLogin)
{
    ASSERT_NO_FATAL_FAILURE(serve());
    holdRetries();
    startAndSettle();
    const QString first = session.token;
    const int refreshes = requestsTo("/api/refresh");
    const qint64 logins = counter("logins");
    // Open feeds stay open when tokens are revoked; the next upgrades are refused.
    setSwitch("token.revokeAll", "demo");
    setSwitch("ws.reset", "1");
    const int backoffs[] = {1000, 1000, 3000};
    for (int n = 1; n <= 3; ++n) {
        SCOPED_TRACE(n);
        ASSERT_TRUE(waitFailures(n));
        EXPECT_EQ(feed->retryTimer->interval(), backoffs[n - 1]);
        ASSERT_TRUE(feed->runPendingRetry());
    }
    // The third: probe 401, the refresh refused, the login with the kept password renews.
    ASSERT_TRUE(waitFor([&] { return store.status() == kConnected; }, kWaitMs));
    EXPECT_EQ(requestsTo("/api/me"), 1);
    EXPECT_EQ(requestsTo("/api/refresh"), refreshes + 1);
    EXPECT_EQ(counter("logins"), logins + 1);
    EXPECT_NE(session.token, first);
    EXPECT_EQ(feed->failures, 0);
    EXPECT_TRUE(kicks.empty());

    // A disabled account closes the feed and refuses the login: the login has ended.
    setSwitch("account.disable", "demo");
    for (int n = 1; n <= 3; ++n) {
        SCOPED_TRACE(n);
        ASSERT_TRUE(waitFailures(n));
        ASSERT_TRUE(feed->runPendingRetry());
    }
    ASSERT_TRUE(waitFor([&] { return !kicks.empty(); }, kWaitMs));
    EXPECT_EQ(kicks, (std::vector<QString>{QStringLiteral("登录已失效，请重新登录")}));
    EXPECT_EQ(store.status(), QStringLiteral("连接已结束：登录已失效，请重新登录"));
    EXPECT_TRUE(feed->stopped);
}

TEST_F(FeedTransitions, AnOutageLongerThanTheLimitStopsTheFeed)
{
    ASSERT_NO_FATAL_FAILURE(serve());
    int expired = 0;
    QObject::connect(feed.get(), &Feed::outageExpired, [&] { ++expired; });
    feed->outageLimit = 1500ms;
    startAndSettle();
    EXPECT_FALSE(feed->outageDeadline);
    setSwitch("down", "120"); // every connection refused from now on
    ASSERT_TRUE(waitFor([&] { return feed->failures >= 1; }, kWaitMs));
    ASSERT_TRUE(feed->outageDeadline);
    const qint64 deadline = *feed->outageDeadline;
    EXPECT_LE(deadline, Clock::nowMs() + 1500);
    // Reconnects keep failing on their own back-off; the clock is not restarted by them.
    ASSERT_TRUE(waitFor([&] { return expired == 1; }, kWaitMs));
    EXPECT_GE(Clock::nowMs(), deadline);
    EXPECT_TRUE(feed->stopped);
    EXPECT_FALSE(feed->retryTimer->isActive());
    EXPECT_FALSE(feed->watchdog->isActive());
    EXPECT_EQ(feed->channel, nullptr);
    EXPECT_TRUE(kicks.empty());
}

TEST_F(FeedTransitions, AShortOutageEndsAtTheFirstMessage)
{
    ASSERT_NO_FATAL_FAILURE(serve());
    int expired = 0;
    QObject::connect(feed.get(), &Feed::outageExpired, [&] { ++expired; });
    feed->outageLimit = 60s;
    startAndSettle();
    setSwitch("down", "1");
    ASSERT_TRUE(waitFor([&] { return feed->failures >= 1; }, kWaitMs));
    EXPECT_TRUE(feed->outageDeadline);
    // The back-off's own retries get through once the server is back.
    ASSERT_TRUE(waitFor([&] { return count("books") == 2; }, kWaitMs));
    EXPECT_EQ(store.status(), kConnected);
    EXPECT_FALSE(feed->outageDeadline);
    EXPECT_EQ(expired, 0);
}

TEST_F(FeedTransitions, TheClientBoundsTheOpeningAndPingsByItself)
{
    ASSERT_NO_FATAL_FAILURE(serve());
    holdRetries();
    {
        Feed plain(&session, &store, nullptr);
        EXPECT_EQ(plain.connectTimeout, 10000ms);
        EXPECT_EQ(plain.pingInterval, 15000ms);
    }
    // Taken and never upgraded: only the client's own time-out ends the attempt.
    setSwitch("ws.noUpgrade", "1");
    feed->connectTimeout = 1000ms;
    feed->start();
    ASSERT_TRUE(waitFailures(1));
    EXPECT_EQ(store.status(), kLost);
    EXPECT_EQ(feed->channel, nullptr);
    feed->stop();
    const Json log = call("GET", QStringLiteral("/_ctl/log")).json()["items"];
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back()["path"], "/ws"); // the request did arrive, and had no answer
    EXPECT_EQ(log.back()["status"], 0);

    // Pings go out on the client's interval; the server's pongs are not traffic.
    setSwitch("ws.noUpgrade", nullptr);
    feed->pingInterval = 100ms;
    startAndSettle();
    ASSERT_TRUE(feed->channel);
    int pongs = 0;
    QObject::connect(feed->channel, &QWebSocket::pong, feed.get(), [&] { ++pongs; });
    const qint64 last = feed->lastMsgMs;
    ASSERT_TRUE(waitFor([&] { return pongs >= 3; }, kWaitMs));
    EXPECT_EQ(feed->lastMsgMs, last);
    EXPECT_EQ(store.status(), kConnected);
}
