/*
 * Runs Feed against a loopback server and checks how it handles messages, lost or refused
 * connections, silence and long outages. Frames sent through FakeServer cross a real socket into
 * Feed, which updates the store and emits signals; the tests then read the store, the recorded
 * signals and Feed's own fields. Delivery needs the event loop, so a send is followed by a wait on
 * its effect. Tests of time limits mostly fix the Clock and call tickWatchdog() themselves, and
 * most retries are started with runPendingRetry() instead of being waited for.
 */
#include "core/clock.h"
#include "core/feed.h"
#include "core/session.h"
#include "core/store.h"
#include "support/feed_watch.h"
#include "support/test_support.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <QUrlQuery>
#include <QtWebSockets/QWebSocket>
#include <QtWebSockets/QWebSocketServer>
#include <gtest/gtest.h>

using testsupport::waitFor;

namespace {

// The close reason that, together with close code 1008, ends the feed for good. It is compared as
// a whole: another reason with the same code is an ordinary loss.
const QString kKick = QStringLiteral("logged in elsewhere or device limit reached");
const QString kMatch = QStringLiteral("03-07 北城联 v 南港");

// One loopback port that upgrades "/ws" to a WebSocket and answers every other path as canned
// HTTP, so that the feed and its session's probe reach the same host as in production.
class FakeServer : public QObject {
public:
    struct Http {
        int status = 200;
        QByteArray body = "{}";
        // Even 0 goes through a timer, so the answer leaves in a later turn of the event loop than
        // the request.
        int delayMs = 0;
    };
    std::function<Http(const QByteArray& path)> http = [](const QByteArray&) { return Http{}; };
    // Paths of plain HTTP requests in arrival order, added before the answer is sent. Upgrades are
    // not recorded here.
    std::vector<QByteArray> httpPaths;
    // Entry n belongs to urls[n]. Entries are never removed, so indexes stay valid after later
    // reconnects.
    std::vector<QPointer<QWebSocket>> conns;
    std::vector<QUrl> urls;
    std::vector<QPointer<QTcpSocket>> refused; // upgrades answered 401, in arrival order
    bool refuseUpgrades = false;
    bool keepRefusedOpen = false; // a refused upgrade leaves the socket open

    FakeServer() : ws(QStringLiteral("fake"), QWebSocketServer::NonSecureMode)
    {
        tcp.listen(QHostAddress::LocalHost, 0);
        connect(&tcp, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = tcp.nextPendingConnection())
                route(s);
        });
        connect(&ws, &QWebSocketServer::newConnection, this, [this] {
            while (QWebSocket* c = ws.nextPendingConnection()) {
                // The FakeServer owns the connection from here on, so a test can still send on an
                // old one after a newer one has replaced it.
                c->setParent(this);
                urls.push_back(c->requestUrl());
                conns.push_back(c);
            }
        });
    }
    QString address() const { return QStringLiteral("127.0.0.1:%1").arg(tcp.serverPort()); }
    QWebSocket* last() const { return conns.empty() ? nullptr : conns.back().data(); }
    int count(const QByteArray& path) const { return int(std::count(httpPaths.begin(), httpPaths.end(), path)); }
    // n is the total since the server started, not the number of new connections: the first
    // reconnect is waitConns(2).
    bool waitConns(size_t n)
    {
        return waitFor([&] { return conns.size() >= n && conns[n - 1]; });
    }
    // Goes to the newest connection, so at least one must have been accepted; waitConns() makes
    // sure of that.
    void send(const QByteArray& text) { last()->sendTextMessage(QString::fromUtf8(text)); }

private:
    QTcpServer tcp;
    QWebSocketServer ws;

    void route(QTcpSocket* s)
    {
        connect(s, &QTcpSocket::readyRead, this, [this, s] {
            // Only peeks, because the WebSocket server has to read the handshake from the socket
            // itself. The other branches consume the bytes with readAll().
            const QByteArray head = s->peek(s->bytesAvailable());
            const qsizetype end = head.indexOf("\r\n\r\n");
            if (end < 0)
                return;
            // Stops this handler before the socket is handed on; otherwise it would also fire for
            // the WebSocket frames that follow. The deleteLater connection has the socket as its
            // receiver and stays in place.
            s->disconnect(this);
            // For "GET /ws?token=a HTTP/1.1" this gives "/ws?token=a", hence the prefix test
            // below.
            const QByteArray path = head.left(head.indexOf('\n')).split(' ').value(1);
            if (path.startsWith("/ws")) {
                if (refuseUpgrades) {
                    s->readAll();
                    // Leaves it to the client to end the connection, so a feed that only reacted
                    // to a disconnect would hang here.
                    if (keepRefusedOpen) {
                        s->write("HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n");
                        refused.push_back(s);
                        return;
                    }
                    s->write("HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                    s->disconnectFromHost();
                    return;
                }
                ws.handleConnection(s);
                return;
            }
            s->readAll();
            httpPaths.push_back(path);
            const Http h = http(path);
            // The client may give up during the delay and the socket be deleted; the guarded
            // pointer then turns null and no answer is written.
            QPointer<QTcpSocket> sock(s);
            QTimer::singleShot(h.delayMs, this, [sock, h] {
                if (!sock)
                    return;
                sock->write("HTTP/1.1 " + QByteArray::number(h.status) + " X\r\nContent-Length: "
                            + QByteArray::number(h.body.size()) + "\r\nConnection: close\r\n\r\n" + h.body);
                sock->disconnectFromHost();
            });
        });
        connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
    }
};

// Builds one ah quote as JSON text. The pad goes into "i" and serves only to make a message large.
QByteArray quote(const QString& m, const QString& b, double l, double p0, double p1, const QString& pad = {})
{
    Json q = {{"m", JsonUtil::toStd(m)}, {"mk", "ah"}, {"b", JsonUtil::toStd(b)}, {"l", l}, {"p", {p0, p1}}};
    if (!pad.isEmpty())
        q["i"] = JsonUtil::toStd(pad);
    return JsonUtil::dumpBytes(q);
}

// The quotes are joined as raw text, so a caller decides their exact content.
QByteArray snapshot(qint64 seq, const QList<QByteArray>& quotes)
{
    return "{\"type\":\"snapshot\",\"seq\":" + QByteArray::number(seq) + ",\"quotes\":[" + quotes.join(',') + "]}";
}

// The sequence numbers are taken as given, without sorting or checking, which lets a test send
// stale ones. Each quote is inserted unparsed, so a bad record can be placed among good ones.
QByteArray deltas(const QList<std::pair<qint64, QByteArray>>& items)
{
    QList<QByteArray> parts;
    for (const auto& [s, q] : items)
        parts.append("{\"s\":" + QByteArray::number(s) + ",\"q\":" + q + "}");
    return "{\"type\":\"deltas\",\"items\":[" + parts.join(',') + "]}";
}

class FeedTest : public ::testing::Test, protected testsupport::FeedWatch {
protected:
    FakeServer server;

    void SetUp() override
    {
        session.server = server.address();
        // The blank and the plus sign are there because a query needs a different escape for each
        // of them.
        session.token = QStringLiteral("tok en+1");
        session.device = QStringLiteral("win-0123abcd");
        makeFeed();
    }
    void TearDown() override
    {
        // The feed belongs to a base class and would otherwise outlive the server, a member of
        // this class that is destroyed first. Resetting the clock keeps a fixed time from leaking
        // into the next test.
        feed.reset();
        Clock::reset();
    }
    // Starts the feed and waits for the server to see its connection.
    void startConnected()
    {
        feed->start();
        ASSERT_TRUE(server.waitConns(1));
    }
    bool waitStatus(const QString& s)
    {
        return waitFor([&] { return store.status() == s; });
    }
};

} // namespace

TEST_F(FeedTest, SnapshotThenDeltasFillTheStoreInSequence)
{
    startConnected();
    // An open socket is not enough for the connected status; that comes with the first accepted
    // message.
    EXPECT_EQ(store.status(), QStringLiteral("连接中…"));
    EXPECT_EQ(server.urls[0].path(), "/ws");
    // Form-style values: a blank as "+", a plus sign as %2B; no "since" or "tool".
    EXPECT_EQ(server.urls[0].query(QUrl::FullyEncoded), "token=tok+en%2B1&device=win-0123abcd");

    server.send(snapshot(4, {quote(kMatch, "皇冠", -0.25, 1.90, 1.95), quote(kMatch, "沙巴", -0.25, 1.88, 1.97)}));
    ASSERT_TRUE(waitStatus(QStringLiteral("已连接")));
    EXPECT_TRUE(store.connected());
    EXPECT_EQ(store.quotes().size(), 2u);
    EXPECT_EQ(store.seq(), 4);

    // s = 5, 4, 6 after seq 4: the 4 is stale and skipped.
    server.send(deltas({{5, quote(kMatch, "皇冠", -0.25, 1.80, 2.05)},
                        {4, quote(kMatch, "皇冠", -0.25, 9.99, 9.99)},
                        {6, quote(kMatch, "沙巴", -0.25, 1.70, 2.10)}}));
    // 6 is the last item of the message, so the whole batch has been handled once this holds.
    ASSERT_TRUE(waitFor([&] { return store.seq() == 6; }));
    EXPECT_DOUBLE_EQ(priceOf(kMatch, "皇冠"), 1.80);
    EXPECT_DOUBLE_EQ(priceOf(kMatch, "沙巴"), 1.70);

    server.send(R"({"type":"books","items":[{"b":"皇冠","n":"皇冠"},{"b":"沙巴","n":"沙巴体育"}]})");
    ASSERT_TRUE(waitFor([&] { return decoded.size() == 3; }));
    // The list takes "b" and not the display name "n": 沙巴, not 沙巴体育.
    EXPECT_EQ(store.serverBooks(), QStringList({"皇冠", "沙巴"}));
    EXPECT_EQ(decoded, (std::vector<std::string>{"snapshot", "deltas", "books"}));
    EXPECT_EQ(feed->failures, 0);
}

TEST_F(FeedTest, MessagesThatAreNotAcceptedHaveNoEffect)
{
    // With the clock fixed, the times below can be compared exactly.
    Clock::setFixed(1700000000000);
    startConnected();
    const qint64 before = feed->lastMsgMs;
    Clock::advance(1000);
    // The five messages that must be dropped are a list instead of an object, broken JSON, an
    // unknown type, a snapshot whose quotes are not a list, and a binary frame with the byte FF,
    // which cannot occur in UTF-8.
    server.send("[1,2]");
    server.send("{not json");
    server.send(R"({"type":"hello"})");
    server.send(R"({"type":"snapshot","seq":3,"quotes":{}})");
    server.last()->sendBinaryMessage(QByteArray(R"({"type":"deltas","items":[]})") + '\xFF');
    // A valid binary frame counts like text; it comes last so everything above has arrived.
    server.last()->sendBinaryMessage(R"({"type":"fresh","books":{"皇冠":{"age":3,"avg":5.9},"bad":7}})");
    ASSERT_TRUE(waitFor([&] { return !decoded.empty(); }));
    EXPECT_EQ(decoded, (std::vector<std::string>{"fresh"}));
    EXPECT_EQ(feed->lastMsgMs, before + 1000);
    // "bad" has a number where an object is expected, so it alone is left out and the rest of the
    // message counts.
    ASSERT_EQ(store.fresh().size(), 1u);
    const Fresh& f = store.fresh().at(QStringLiteral("皇冠"));
    EXPECT_EQ(f.age, 3);
    // The average 5.9 is cut to 5, not rounded to 6.
    EXPECT_EQ(f.avg, 5);
    EXPECT_EQ(f.at, before + 1000);
}

// Records are applied one by one: those before the bad one stay, those after it are lost. The next
// message is handled normally, and the connection is kept.
TEST_F(FeedTest, ABadRecordStopsItsMessageButNotTheFeed)
{
    startConnected();
    server.send(snapshot(0, {}));
    // The line is the text "-0.5" instead of a number, which makes the record unreadable.
    const QByteArray bad = R"({"m":"x","mk":"ah","b":"皇冠","l":"-0.5","p":[1.9,1.9]})";
    server.send(
        deltas({{1, quote(kMatch, "皇冠", 0, 1.91, 1.91)}, {2, bad}, {3, quote(kMatch, "沙巴", 0, 1.93, 1.93)}}));
    server.send(R"({"type":"alerts","items":[{"t":1},{"t":2,"l":"x"},{"t":3}]})");
    server.send(deltas({{4, quote(kMatch, "利记", 0, 1.95, 1.95)}}));
    ASSERT_TRUE(waitFor([&] { return store.seq() == 4; }));
    EXPECT_DOUBLE_EQ(priceOf(kMatch, "皇冠"), 1.91);
    EXPECT_DOUBLE_EQ(priceOf(kMatch, "沙巴"), -1); // lost with the rest of its message
    EXPECT_DOUBLE_EQ(priceOf(kMatch, "利记"), 1.95);
    // Alerts follow the same rule: the first stays, the second has a text that should be a number,
    // and the third is never reached.
    ASSERT_EQ(store.alerts().size(), 1u);
    EXPECT_EQ(store.alerts()[0].t, 1);
    // Messages that stopped half way are not reported as decoded, so only the snapshot and the
    // last deltas appear.
    EXPECT_EQ(decoded, (std::vector<std::string>{"snapshot", "deltas"}));
}

// A message of at least kLargeMessage is decoded by a worker and applied in slices. Later messages
// must wait for it, even small ones.
TEST_F(FeedTest, LargeSnapshotIsDecodedOffThreadSlicedAndKeepsItsOrder)
{
    std::vector<int> yields;
    QObject::connect(feed.get(), &Feed::snapshotYield, [&](int applied) { yields.push_back(applied); });
    startConnected();
    QList<QByteArray> quotes;
    const QString pad(60, QLatin1Char('x'));
    for (int i = 0; i < 2000; ++i)
        quotes.append(quote(QStringLiteral("03-07 H%1 v A%1").arg(i), "皇冠", 0, 1.9, 1.9, pad));
    const QByteArray big = snapshot(10, quotes);
    // Guards the test itself: a smaller message would not take the worker's path.
    ASSERT_GE(big.size(), Feed::kLargeMessage);
    server.send(big);
    const QString first = QStringLiteral("03-07 H0 v A0");
    // Sent right behind the snapshot and about a quote in it. If it overtook, the snapshot would
    // put the price back to 1.9.
    server.send(deltas({{11, quote(first, "皇冠", 0, 2.5, 1.5)}}));
    ASSERT_TRUE(waitFor([&] { return decoded.size() == 2; }, 20000));
    EXPECT_EQ(decoded, (std::vector<std::string>{"snapshot", "deltas"}));
    // 2000 quotes go in slices of 700, so control returns after 700 and 1400; the last 600 finish
    // the message without another yield.
    EXPECT_EQ(yields, (std::vector<int>{700, 1400}));
    EXPECT_EQ(store.quotes().size(), 2000u);
    EXPECT_DOUBLE_EQ(priceOf(first, "皇冠"), 2.5);
    EXPECT_EQ(store.seq(), 11);
    EXPECT_EQ(feed->pending, 0);
}

TEST_F(FeedTest, ANewConnectionAbandonsAHalfAppliedSnapshot)
{
    // Reconnects from inside the first yield, when 700 of the 2000 quotes are applied and 1300 are
    // still to come.
    QObject::connect(feed.get(), &Feed::snapshotYield, [&](int applied) {
        if (applied == 700)
            feed->refresh();
    });
    startConnected();
    QList<QByteArray> quotes;
    const QString pad(60, QLatin1Char('x'));
    for (int i = 0; i < 2000; ++i)
        quotes.append(quote(QStringLiteral("03-07 H%1 v A%1").arg(i), "皇冠", 0, 1.9, 1.9, pad));
    server.send(snapshot(10, quotes));
    ASSERT_TRUE(server.waitConns(2)); // the refresh reconnects at once
    ASSERT_TRUE(waitFor([&] { return feed->pending == 0; }, 20000));
    // The abandoned snapshot is never reported and its number 10 never reaches the store, so the
    // new connection must ask without "since" and get everything.
    EXPECT_TRUE(decoded.empty());
    EXPECT_EQ(store.seq(), 0);
    EXPECT_FALSE(QUrlQuery(server.urls[1]).hasQueryItem("since"));
    // The old connection's late frames are ignored.
    server.conns[0]->sendTextMessage(QString::fromUtf8(snapshot(3, {})));
    server.send(R"({"type":"books","items":[]})");
    ASSERT_TRUE(waitFor([&] { return decoded.size() == 1; }));
    EXPECT_EQ(decoded[0], "books");
}

TEST_F(FeedTest, WorkerResultOfAnOldConnectionIsDropped)
{
    startConnected();
    // Right after the feed has queued the large frame, in the same turn of the event loop, the
    // connection changes: the worker's result can only arrive for an old generation.
    bool refreshed = false;
    // Qt calls slots in the order they were connected, so the feed's own handler has already run
    // when this one does. The channel must exist by now, hence startConnected() first.
    QObject::connect(feed->channel, &QWebSocket::textMessageReceived, feed.get(), [&](const QString& text) {
        if (text.size() >= Feed::kLargeMessage && !refreshed) {
            EXPECT_EQ(feed->pending, 1);
            refreshed = true;
            feed->refresh();
        }
    });
    QList<QByteArray> quotes;
    for (int i = 0; i < 3000; ++i)
        quotes.append(quote(QStringLiteral("03-07 H%1 v A%1").arg(i), "皇冠", 0, 1.9, 1.9, QString(80, 'y')));
    server.send(snapshot(10, quotes));
    ASSERT_TRUE(waitFor([&] { return refreshed; }, 10000));
    // A dropped result still lowers the counter; otherwise pending would stay above 0 for the new
    // connection.
    ASSERT_TRUE(waitFor([&] { return feed->pending == 0; }, 20000));
    EXPECT_TRUE(decoded.empty());
    EXPECT_TRUE(store.quotes().empty());
    EXPECT_EQ(store.seq(), 0);
}

// The waits after the first three losses are 1000, 1000 and 3000 ms, and the third retry asks
// /api/me before it connects. A 200 there means the login still holds, so the feed simply
// reconnects.
TEST_F(FeedTest, LossesBackOffAndEveryThirdProbesFirst)
{
    server.http = [](const QByteArray&) { return FakeServer::Http{200, R"({"login":"demo"})"}; };
    startConnected();
    server.send(snapshot(1, {quote(kMatch, "皇冠", 0, 1.9, 1.9)}));
    ASSERT_TRUE(waitStatus(QStringLiteral("已连接")));

    for (int n = 1; n <= 3; ++n) {
        SCOPED_TRACE(n);
        server.last()->close(QWebSocketProtocol::CloseCodeNormal, QStringLiteral("bye"));
        ASSERT_TRUE(waitFor([&] { return feed->failures == n; }));
        EXPECT_EQ(store.status(), QStringLiteral("已断开，重连中"));
        // The loss empties the store and sets its number to 0, so the next connection starts from
        // a full snapshot.
        EXPECT_EQ(store.seq(), 0);
        EXPECT_TRUE(store.quotes().empty());
        EXPECT_EQ(feed->retryTimer->interval(), n < 3 ? 1000 : 3000);
        // Runs the waiting retry now instead of letting the timer run out.
        ASSERT_TRUE(feed->runPendingRetry());
        ASSERT_TRUE(server.waitConns(size_t(n) + 1));
        EXPECT_EQ(server.count("/api/me"), n < 3 ? 0 : 1);
    }
    EXPECT_EQ(clears, 1); // only the loss of a connection that had delivered data
    EXPECT_TRUE(kicks.empty());
    // The wait doubles between the seventh and the eighth loss in a row.
    EXPECT_EQ(Feed::backoffMs(7), 3000);
    EXPECT_EQ(Feed::backoffMs(8), 6000);
}

TEST_F(FeedTest, AReconnectNeverComesBeforeItsBackOff)
{
    startConnected();
    server.send(snapshot(1, {quote(kMatch, "皇冠", 0, 1.9, 1.9)}));
    ASSERT_TRUE(waitStatus(QStringLiteral("已连接")));
    // Here the timer itself has to fire, so the test takes at least two seconds: both waits are
    // 1000 ms.
    for (int n = 1; n <= 2; ++n) {
        SCOPED_TRACE(n);
        QElapsedTimer watch; // started before the loss, so it can only run short of the wait
        watch.start();
        server.last()->close(QWebSocketProtocol::CloseCodeNormal, QStringLiteral("bye"));
        ASSERT_TRUE(waitFor([&] { return feed->failures == n; }));
        ASSERT_TRUE(server.waitConns(size_t(n) + 1));
        EXPECT_GE(watch.elapsed(), Feed::backoffMs(n));
    }
}

// An upgrade answered with 401 never opened a connection, yet it counts as a failure, removes the
// channel and starts the retry timer.
TEST_F(FeedTest, ARefusedUpgradeIsALoss)
{
    server.refuseUpgrades = true;
    feed->start();
    ASSERT_TRUE(waitFor([&] { return feed->failures == 1; }));
    EXPECT_EQ(store.status(), QStringLiteral("已断开，重连中"));
    EXPECT_EQ(feed->channel, nullptr);
    EXPECT_TRUE(feed->retryTimer->isActive());
}

// The connect time-out is far beyond the wait: only the refusal itself can end each attempt.
TEST_F(FeedTest, ARefusedUpgradeOnAnOpenSocketEndsTheAttemptAtOnce)
{
    server.refuseUpgrades = true;
    server.keepRefusedOpen = true;
    server.http = [](const QByteArray&) { return FakeServer::Http{200, R"({"login":"demo"})"}; };
    feed->connectTimeout = std::chrono::minutes(10);
    feed->start();
    for (int n = 1; n <= 8; ++n) {
        SCOPED_TRACE(n);
        ASSERT_TRUE(waitFor([&] { return feed->failures == n; }));
        // One refused upgrade for each failure: no attempt is made twice or counted twice.
        EXPECT_EQ(server.refused.size(), size_t(n));
        EXPECT_EQ(feed->channel, nullptr);
        EXPECT_EQ(store.status(), QStringLiteral("已断开，重连中"));
        EXPECT_EQ(feed->retryTimer->interval(), Feed::backoffMs(n));
        // Integer division: at failure 3 the probe has not run yet, (3 - 1) / 3 = 0; at failure 4
        // the one before the third retry has, (4 - 1) / 3 = 1.
        EXPECT_EQ(server.count("/api/me"), (n - 1) / 3); // the third, sixth... retry probes first
        ASSERT_TRUE(feed->runPendingRetry());
        // The probe is asynchronous, so its request is awaited here. After failure 3 one is
        // expected, after failure 6 two.
        if (n % 3 == 0) {
            ASSERT_TRUE(waitFor([&] { return server.count("/api/me") == n / 3; }));
        }
    }
    const std::vector<int> waits = {1000, 1000, 3000, 3000, 3000, 3000, 3000, 6000};
    for (int n = 1; n <= 8; ++n)
        EXPECT_EQ(Feed::backoffMs(n), waits[size_t(n - 1)]);
    EXPECT_TRUE(kicks.empty());
}

// The probe is denied, the refresh is denied, and the login with the stored name and password is
// denied as well. Only then does the feed stop and report a kick.
TEST_F(FeedTest, ProbeDeniedWithRefusedCredentialsEndsTheLogin)
{
    session.user = QStringLiteral("demo");
    session.password = QStringLiteral("pw");
    server.http = [](const QByteArray& path) {
        if (path == "/api/login")
            return FakeServer::Http{401, R"({"error":"invalid credentials"})"};
        return FakeServer::Http{401, R"({"error":"unauthorized"})"};
    };
    server.refuseUpgrades = true;
    feed->start();
    for (int n = 1; n <= 3; ++n) {
        // Waits for the timer as well as the count, so that a retry is really pending when it is
        // asked to run.
        ASSERT_TRUE(waitFor([&] { return feed->failures == n && feed->retryTimer->isActive(); }));
        ASSERT_TRUE(feed->runPendingRetry());
    }
    ASSERT_TRUE(waitFor([&] { return !kicks.empty(); }));
    EXPECT_EQ(kicks, (std::vector<QString>{QStringLiteral("登录已失效，请重新登录")}));
    EXPECT_TRUE(feed->stopped);
    // The status shows the same reason that the kick carries, behind a fixed prefix.
    EXPECT_EQ(store.status(), QStringLiteral("连接已结束：登录已失效，请重新登录"));
    EXPECT_EQ(server.count("/api/me"), 1);
    EXPECT_EQ(server.count("/api/refresh"), 1); // expires 0: refresh first, then login
    EXPECT_EQ(server.count("/api/login"), 1);
}

// A denied probe does not end the feed if the refresh brings a new token; the feed then connects
// with that one.
TEST_F(FeedTest, ProbeDeniedButRenewedReconnects)
{
    server.http = [](const QByteArray& path) {
        if (path == "/api/refresh")
            return FakeServer::Http{200, R"({"token":"renewed"})"};
        return FakeServer::Http{401, R"({"error":"unauthorized"})"};
    };
    server.refuseUpgrades = true;
    feed->start();
    for (int n = 1; n <= 3; ++n) {
        ASSERT_TRUE(waitFor([&] { return feed->failures == n && feed->retryTimer->isActive(); }));
        // Upgrades are accepted only from the third retry on, so the first accepted connection is
        // the one made after the probe and the renewal.
        if (n == 3)
            server.refuseUpgrades = false;
        ASSERT_TRUE(feed->runPendingRetry());
    }
    ASSERT_TRUE(server.waitConns(1));
    EXPECT_EQ(QUrlQuery(server.urls[0]).queryItemValue("token"), "renewed");
    EXPECT_TRUE(kicks.empty());
}

TEST_F(FeedTest, AProbeAnswerAfterStopChangesNothing)
{
    // The 300 ms keep the answer on its way while the test stops the feed.
    server.http = [](const QByteArray&) { return FakeServer::Http{401, "{}", 300}; };
    server.refuseUpgrades = true;
    feed->start();
    for (int n = 1; n <= 3; ++n) {
        ASSERT_TRUE(waitFor([&] { return feed->failures == n && feed->retryTimer->isActive(); }));
        ASSERT_TRUE(feed->runPendingRetry());
    }
    // The path is recorded when the request arrives, so this returns before the delayed answer is
    // sent.
    ASSERT_TRUE(waitFor([&] { return server.count("/api/me") == 1; }));
    feed->stop();
    // Longer than the 300 ms delay, so the 401 has had time to arrive. On a running feed it would
    // lead to a refresh; after stop() it must not.
    QTest::qWait(500);
    EXPECT_EQ(server.count("/api/refresh"), 0);
    EXPECT_TRUE(kicks.empty());
    EXPECT_FALSE(feed->retryTimer->isActive());
    EXPECT_EQ(feed->channel, nullptr);
}

TEST_F(FeedTest, CloseCodeAndReasonDecideKickOrLoss)
{
    // A kick needs both the code and the reason, so each of the two loss cases changes just one of
    // them.
    struct Case {
        const char* name;
        QWebSocketProtocol::CloseCode code;
        QString reason;
        bool kick;
    };
    const std::vector<Case> cases = {
        {"kick", QWebSocketProtocol::CloseCodePolicyViolated, kKick, true},
        {"1008 other reason", QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("device limit"), false},
        {"other code", QWebSocketProtocol::CloseCodeGoingAway, kKick, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kicks.clear();
        // The same feed is started and stopped for each case while the server keeps old
        // connections, so new ones are counted from here.
        const size_t before = server.conns.size();
        feed->start();
        ASSERT_TRUE(server.waitConns(before + 1));
        // Even deltas without items are an accepted message and enough to reach the connected
        // status.
        server.send(R"({"type":"deltas"})");
        ASSERT_TRUE(waitStatus(QStringLiteral("已连接")));
        server.last()->close(c.code, c.reason);
        // Waits for either outcome, so a wrong decision fails in the checks below and not as a
        // time-out.
        ASSERT_TRUE(waitFor([&] { return !kicks.empty() || feed->failures == 1; }));
        if (c.kick) {
            EXPECT_EQ(kicks, (std::vector<QString>{kKick}));
            EXPECT_EQ(store.status(), QStringLiteral("连接已结束：") + kKick);
            EXPECT_TRUE(feed->stopped);
            EXPECT_FALSE(feed->retryTimer->isActive());
        } else {
            EXPECT_TRUE(kicks.empty());
            EXPECT_EQ(store.status(), QStringLiteral("已断开，重连中"));
            EXPECT_TRUE(feed->retryTimer->isActive());
        }
        feed->stop();
    }
}

// The limit is 15 s until a connection delivers its first message and 40 s after that. Both must
// be exceeded: exactly 15000 or 40000 ms of silence is still allowed, one more is not.
TEST_F(FeedTest, WatchdogDropsASilentConnectionWithoutCountingAFailure)
{
    Clock::setFixed(1700000000000);
    startConnected();
    Clock::advance(15000);
    feed->tickWatchdog();
    EXPECT_EQ(store.status(), QStringLiteral("连接中…")); // not more than 15 s yet
    Clock::advance(1);
    feed->tickWatchdog();
    EXPECT_EQ(store.status(), QStringLiteral("长时间没有数据，重连中"));
    // Silence is not a failure, so the wait stays at 1000 ms and the count that triggers probes
    // does not grow.
    EXPECT_EQ(feed->failures, 0);
    EXPECT_EQ(feed->retryTimer->interval(), 1000);
    ASSERT_TRUE(feed->runPendingRetry());
    ASSERT_TRUE(server.waitConns(2));

    // This first message moves the new connection from the short limit to the long one.
    server.send(R"({"type":"fresh","books":{}})");
    ASSERT_TRUE(waitStatus(QStringLiteral("已连接")));
    Clock::advance(40000);
    feed->tickWatchdog();
    EXPECT_EQ(store.status(), QStringLiteral("已连接"));
    Clock::advance(1);
    feed->tickWatchdog();
    EXPECT_EQ(store.status(), QStringLiteral("长时间没有数据，重连中"));
    EXPECT_EQ(feed->failures, 0);
}

TEST_F(FeedTest, OutageClockRunsFromStartUntilAMessageAndAgainFromTheLoss)
{
    Clock::setFixed(1700000000000);
    int expired = 0;
    // Connected before start(), because the outage clock runs only if someone listens to this
    // signal.
    QObject::connect(feed.get(), &Feed::outageExpired, [&] { ++expired; });
    feed->outageLimit = std::chrono::milliseconds(3600000);
    startConnected();
    ASSERT_TRUE(feed->outageDeadline);
    EXPECT_EQ(*feed->outageDeadline, 1700000000000 + 3600000);

    Clock::advance(3000000);
    server.send(R"({"type":"deltas","items":[]})");
    ASSERT_TRUE(waitStatus(QStringLiteral("已连接")));
    // Any accepted message ends the outage, here 3000000 ms into a limit of 3600000.
    EXPECT_FALSE(feed->outageDeadline);

    server.last()->close();
    ASSERT_TRUE(waitFor([&] { return feed->failures == 1; }));
    ASSERT_TRUE(feed->outageDeadline);
    // Counted from the loss and not from the start: the clock had moved on by 3000000 ms when the
    // connection closed.
    EXPECT_EQ(*feed->outageDeadline, 1700000000000 + 3000000 + 3600000);

    // Reconnects in between do not restart it.
    ASSERT_TRUE(feed->runPendingRetry());
    ASSERT_TRUE(server.waitConns(2));
    EXPECT_EQ(*feed->outageDeadline, 1700000000000 + 3000000 + 3600000);
    // One millisecond short of the limit nothing happens. Reaching it exactly is enough, unlike
    // the silence limits, which must be passed.
    Clock::advance(3599999);
    feed->tickWatchdog();
    EXPECT_EQ(expired, 0);
    Clock::advance(1);
    feed->tickWatchdog();
    EXPECT_EQ(expired, 1);
    EXPECT_TRUE(feed->stopped);
    EXPECT_FALSE(feed->watchdog->isActive());
    // Once stopped, the check returns false and does not emit the signal a second time.
    EXPECT_FALSE(feed->checkOutage());
    EXPECT_EQ(expired, 1);
}

// This test uses the real clock and never calls tickWatchdog(): the feed has to notice by itself
// that 400 ms have passed, although no connection ever succeeds.
TEST_F(FeedTest, OutageLimitEndsAFeedThatNeverConnects)
{
    int expired = 0;
    QObject::connect(feed.get(), &Feed::outageExpired, [&] { ++expired; });
    feed->outageLimit = std::chrono::milliseconds(400);
    server.refuseUpgrades = true;
    feed->start();
    ASSERT_TRUE(waitFor([&] { return expired == 1; }));
    EXPECT_TRUE(feed->stopped);
    EXPECT_FALSE(feed->retryTimer->isActive());
}

// With a tool set, the third retry goes straight to the connection instead of probing. The upgrade
// is refused again, which gives the fourth failure without any request to /api/me.
TEST_F(FeedTest, ChildWindowFeedReconnectsWithoutAskingTheServer)
{
    feed->tool = QStringLiteral("line");
    server.refuseUpgrades = true;
    feed->start();
    for (int n = 1; n <= 3; ++n) {
        ASSERT_TRUE(waitFor([&] { return feed->failures == n && feed->retryTimer->isActive(); }));
        ASSERT_TRUE(feed->runPendingRetry());
    }
    ASSERT_TRUE(waitFor([&] { return feed->failures == 4; }));
    EXPECT_EQ(server.count("/api/me"), 0);
    EXPECT_FALSE(feed->outageDeadline); // no outage clock without a listener of outageExpired
}

TEST(FeedAddress, QueryOrderSinceAndScheme)
{
    Session s(QStringLiteral("127.0.0.1:8080"));
    s.token = QStringLiteral("t/1");
    s.device = QStringLiteral("radar-line");
    Store st;
    // The feed is never started; address() only builds the URL from the session, the tool and the
    // store's number, so no server is needed.
    Feed f(&s, &st);
    EXPECT_EQ(f.address().toString(QUrl::FullyEncoded), "ws://127.0.0.1:8080/ws?token=t%2F1&device=radar-line");
    f.tool = QStringLiteral("line");
    // "since" appears only for a number other than 0, and it comes last, after token, device and
    // tool.
    st.setSeq(42);
    EXPECT_EQ(f.address().toString(QUrl::FullyEncoded),
              "ws://127.0.0.1:8080/ws?token=t%2F1&device=radar-line&tool=line&since=42");
    // A server without a scheme gives ws, one with https gives wss. The slash in the token is
    // escaped as %2F in both.
    s.server = QStringLiteral("https://odds.example.com");
    f.tool.clear();
    st.setSeq(0);
    EXPECT_EQ(f.address().toString(QUrl::FullyEncoded), "wss://odds.example.com/ws?token=t%2F1&device=radar-line");
}

// Although the store has reached 9, the new connection asks without "since", so the server sends
// everything again. The refresh is not a loss: the wait is 0 and the failure count stays as it
// was.
TEST_F(FeedTest, RefreshReconnectsAtOnceWithoutSince)
{
    startConnected();
    server.send(snapshot(9, {quote(kMatch, "皇冠", 0, 1.9, 1.9)}));
    ASSERT_TRUE(waitFor([&] { return store.seq() == 9; }));
    feed->refresh();
    EXPECT_EQ(store.status(), QStringLiteral("刷新中…"));
    EXPECT_EQ(feed->retryTimer->interval(), 0);
    ASSERT_TRUE(server.waitConns(2));
    EXPECT_FALSE(QUrlQuery(server.urls[1]).hasQueryItem("since"));
    EXPECT_EQ(feed->failures, 0);
}
