#include "core/feed.h"
#include "core/relay_client.h"
#include "core/session.h"
#include "core/store.h"
#include "support/test_support.h"

#include <QNetworkRequest>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>
#include <map>

using testsupport::waitFor;

namespace {

struct Seen {
    QByteArray method;
    QByteArray target;
    std::map<QByteArray, QByteArray> headers; // lower-case names
    QByteArray body;
    QByteArray header(const char* name) const
    {
        auto it = headers.find(QByteArray(name));
        return it == headers.end() ? QByteArray() : it->second;
    }
    bool has(const char* name) const { return headers.count(QByteArray(name)) > 0; }
};

struct Canned {
    int status = 200;
    QByteArray body = "ok";
    QList<QByteArray> headers; // whole header lines
    bool stall = false;        // never answer
};

// A loopback HTTP server that records each request and answers it from a handler, closing the
// connection after every answer as the relay does.
class FakeRelay : public QObject {
public:
    std::function<Canned(const Seen&)> handler = [](const Seen&) { return Canned{}; };
    std::vector<Seen> seen;

    FakeRelay()
    {
        server.listen(QHostAddress::LocalHost, 0);
        connect(&server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = server.nextPendingConnection())
                accept(s);
        });
    }
    int port() const { return server.serverPort(); }

private:
    QTcpServer server;

    void accept(QTcpSocket* s)
    {
        auto buf = std::make_shared<QByteArray>();
        connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
        connect(s, &QTcpSocket::readyRead, s, [this, s, buf] {
            buf->append(s->readAll());
            const qsizetype end = buf->indexOf("\r\n\r\n");
            if (end < 0)
                return;
            Seen req;
            const QList<QByteArray> lines = buf->left(end).split('\n');
            const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
            req.method = first.value(0);
            req.target = first.value(1);
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const qsizetype c = lines[i].indexOf(':');
                if (c > 0)
                    req.headers[lines[i].left(c).trimmed().toLower()] = lines[i].mid(c + 1).trimmed();
            }
            const qsizetype len = req.header("content-length").toLongLong();
            if (buf->size() < end + 4 + len)
                return;
            req.body = buf->mid(end + 4, len);
            buf->clear();
            seen.push_back(req);
            const Canned c = handler(req);
            if (c.stall)
                return;
            QByteArray out = "HTTP/1.1 " + QByteArray::number(c.status) + " X\r\n";
            for (const QByteArray& h : c.headers)
                out += h + "\r\n";
            out += "Content-Type: text/plain; charset=utf-8\r\nContent-Length: " + QByteArray::number(c.body.size())
                + "\r\nConnection: close\r\n\r\n" + c.body;
            s->write(out);
            s->disconnectFromHost();
        });
    }
};

const QByteArray kKey = "0123456789abcdef0123456789abcdef";

RelayAnswer getOnce(RelayClient& c, const QString& path, const QUrlQuery& q = {}, int timeoutMs = 5000)
{
    bool got = false;
    RelayAnswer res;
    c.get(path, q, timeoutMs, [&](const RelayAnswer& a) {
        res = a;
        got = true;
    });
    EXPECT_TRUE(waitFor([&] { return got; }, 15000));
    return res;
}

TEST(RelayClient, KeyComesFromTheEnvironmentOnly)
{
    QProcessEnvironment env;
    EXPECT_TRUE(RelayClient::keyFrom(env).isEmpty());
    env.insert(QStringLiteral("YUNFAN_RELAY_KEY"), QStringLiteral(" %1\n").arg(QString::fromLatin1(kKey)));
    EXPECT_EQ(RelayClient::keyFrom(env), kKey);
}

TEST(RelayClient, GetCarriesTheKeyAndTheLoopbackHostAndNothingABrowserWould)
{
    FakeRelay relay;
    RelayClient client(relay.port(), kKey);
    QUrlQuery q;
    q.addQueryItem(QStringLiteral("m"), QStringLiteral("03-07 北城联 v 南港"));
    q.addQueryItem(QStringLiteral("mk"), QStringLiteral("ah&x"));
    const RelayAnswer a = getOnce(client, QStringLiteral("/jump"), q);
    ASSERT_EQ(a.status, 200);
    EXPECT_EQ(a.body, "ok");
    ASSERT_EQ(relay.seen.size(), 1u);
    const Seen& r = relay.seen[0];
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.header("authorization"), "Bearer " + kKey);
    EXPECT_EQ(r.header("host"), "127.0.0.1:" + QByteArray::number(relay.port()));
    EXPECT_FALSE(r.has("origin"));
    EXPECT_FALSE(r.has("sec-fetch-site"));
    EXPECT_FALSE(r.has("cookie"));
    // The query survives the trip exactly, whatever characters the values hold.
    const QUrlQuery back(QUrl::fromEncoded("http://h" + r.target).query());
    EXPECT_EQ(QUrl::fromEncoded("http://h" + r.target).path(), QStringLiteral("/jump"));
    EXPECT_EQ(back.queryItemValue(QStringLiteral("m"), QUrl::FullyDecoded), QStringLiteral("03-07 北城联 v 南港"));
    EXPECT_EQ(back.queryItemValue(QStringLiteral("mk"), QUrl::FullyDecoded), QStringLiteral("ah&x"));
}

TEST(RelayClient, PostSendsTheBodyWithItsLengthAndTheKey)
{
    FakeRelay relay;
    RelayClient client(relay.port(), kKey);
    bool got = false;
    RelayAnswer res;
    const QByteArray body = R"({"type":"mis","text":"错盘"})";
    QUrlQuery q;
    q.addQueryItem(QStringLiteral("tool"), QStringLiteral("mis"));
    client.post(QStringLiteral("/cfgset"), q, body, 5000, [&](const RelayAnswer& a) {
        res = a;
        got = true;
    });
    ASSERT_TRUE(waitFor([&] { return got; }, 15000));
    ASSERT_EQ(relay.seen.size(), 1u);
    const Seen& r = relay.seen[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/cfgset?tool=mis");
    EXPECT_EQ(r.body, body);
    EXPECT_EQ(r.header("content-length"), QByteArray::number(body.size()));
    EXPECT_EQ(r.header("authorization"), "Bearer " + kKey);
    EXPECT_FALSE(r.has("transfer-encoding"));
    EXPECT_EQ(res.status, 200);
}

TEST(RelayClient, AnswersKeepTheirStatusBodyAndLowPowerFlag)
{
    struct Case {
        const char* name;
        Canned canned;
        int status;
        QByteArray body;
        bool lowPower;
    };
    const std::vector<Case> cases = {
        {"theme, normal power", {200, "dark", {"x-yunfan-lowpower: 0"}}, 200, "dark", false},
        {"lower-case header on", {200, " quit\n", {"x-yunfan-lowpower: 1"}}, 200, " quit\n", true},
        {"mixed-case header on", {200, "auto", {"X-Yunfan-LowPower: 1"}}, 200, "auto", true},
        {"other value is off", {200, "auto", {"X-Yunfan-LowPower: yes"}}, 200, "auto", false},
        {"no header is off", {200, "light", {}}, 200, "light", false},
        {"refused", {403, "", {}}, 403, "", false},
        {"failed", {500, "", {}}, 500, "", false},
    };
    for (const Case& c : cases) {
        FakeRelay relay;
        relay.handler = [&](const Seen&) { return c.canned; };
        RelayClient client(relay.port(), kKey);
        const RelayAnswer a = getOnce(client, QStringLiteral("/ping"));
        EXPECT_EQ(a.status, c.status) << c.name;
        EXPECT_EQ(a.body, c.body) << c.name;
        EXPECT_EQ(a.lowPower, c.lowPower) << c.name;
        EXPECT_EQ(a.ok(), c.status == 200) << c.name;
    }
}

TEST(RelayClient, TimeOutEndsTheWholeExchange)
{
    FakeRelay relay;
    relay.handler = [](const Seen&) { return Canned{200, "", {}, true}; };
    RelayClient client(relay.port(), kKey);
    const RelayAnswer a = getOnce(client, QStringLiteral("/ping"), {}, 300);
    EXPECT_EQ(a.status, 0);
    EXPECT_FALSE(a.ok());
    EXPECT_FALSE(a.error.isEmpty());
}

TEST(RelayClient, NoRelayListeningIsAFailureNotAnAnswer)
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const int port = probe.serverPort();
    probe.close();
    RelayClient client(port, kKey);
    const RelayAnswer a = getOnce(client, QStringLiteral("/ping"));
    EXPECT_EQ(a.status, 0);
    EXPECT_FALSE(a.error.isEmpty());
}

TEST(RelayClient, CallbacksComeLaterAndNotAfterTheirGuardOrTheClientHasGone)
{
    FakeRelay relay;
    int calls = 0;
    {
        RelayClient client(relay.port(), kKey);
        client.get(QStringLiteral("/ping"), {}, 5000, [&](const RelayAnswer&) { ++calls; });
        EXPECT_EQ(calls, 0); // never from inside the call
        ASSERT_TRUE(waitFor([&] { return calls == 1; }, 15000));

        auto* guard = new QObject;
        client.get(QStringLiteral("/ping"), {}, 5000, [&](const RelayAnswer&) { ++calls; }, guard);
        delete guard;
        ASSERT_TRUE(waitFor([&] { return relay.seen.size() == 2; }, 15000));

        relay.handler = [](const Seen&) { return Canned{200, "", {}, true}; };
        client.get(QStringLiteral("/ping"), {}, 0, [&](const RelayAnswer&) { ++calls; });
        ASSERT_TRUE(waitFor([&] { return relay.seen.size() == 3; }, 15000));
    } // the client goes with a request in flight
    QTest::qWait(200);
    EXPECT_EQ(calls, 1);
}

TEST(RelayClient, ChildSessionAndFeedAddressCarryTheKey)
{
    RelayClient client(45678, kKey);
    std::unique_ptr<Session> s = client.makeSession(QStringLiteral("mis"));
    EXPECT_EQ(s->server, QStringLiteral("127.0.0.1:45678"));
    EXPECT_EQ(s->token, QString::fromLatin1(kKey));
    EXPECT_EQ(s->device, QStringLiteral("radar-mis"));
    EXPECT_TRUE(s->user.isEmpty());
    EXPECT_TRUE(s->password.isEmpty());
    EXPECT_EQ(s->expires, 0);
    EXPECT_EQ(s->base(), QStringLiteral("http://127.0.0.1:45678"));
    EXPECT_TRUE(s->addressAllowed());

    Store store;
    Feed feed(s.get(), &store, nullptr);
    feed.tool = QStringLiteral("mis");
    EXPECT_EQ(feed.address().toString(),
              QStringLiteral("ws://127.0.0.1:45678/ws?token=%1&device=radar-mis&tool=mis").arg(QString::fromLatin1(kKey)));

    QNetworkRequest other(QUrl(client.base() + QStringLiteral("/cfg")));
    client.prepare(other);
    EXPECT_EQ(other.rawHeader("Authorization"), "Bearer " + kKey);
}

} // namespace
