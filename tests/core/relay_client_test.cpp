/*
 * Exercises the client of a local HTTP relay against an in-process fake server: what goes out on
 * the wire, how answers and failures come back, and when callbacks are dropped. Most tests start a
 * FakeRelay, point a RelayClient at its port, send a request and then compare the RelayAnswer and
 * the requests recorded in relay.seen. Answers come through the Qt event loop, so a test must wait
 * before it reads a result. The last test starts no relay and checks the addresses and headers
 * that carry the key.
 */
#include "core/feed.h"
#include "core/relay_client.h"
#include "core/session.h"
#include "core/store.h"
#include "support/test_support.h"

#include "fake_http.h"

#include <QNetworkRequest>
#include <QTcpServer>
#include <QTest>
#include <gtest/gtest.h>

using testhttp::FakeHttp;
using testhttp::HttpReq;
using testhttp::HttpResp;
using testsupport::waitFor;

namespace {

// The relay's answers: plain text, "ok" unless told otherwise.
HttpResp text(int status = 200, const QByteArray& body = "ok",
              std::vector<std::pair<QByteArray, QByteArray>> headers = {})
{
    headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
    return HttpResp{status, body, std::move(headers)};
}

// The relay stand-in of these tests.
struct FakeRelay : FakeHttp {
    FakeRelay()
    {
        handler = [](const HttpReq&) { return text(); };
    }
};

const QByteArray kKey = "0123456789abcdef0123456789abcdef";

// Turns the callback interface into a blocking call by running waitFor until the callback has
// filled the locals. The 15 s wait exceeds the default 5 s request limit, so a request that times
// out still comes back as an answer with status 0.
RelayAnswer getOnce(RelayClient& c, const QString& path, const Session::QueryItems& q = {}, int timeoutMs = 5000)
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
    // The blank and the newline around the key must be trimmed, or the comparison below fails.
    env.insert(QStringLiteral("YUNFAN_RELAY_KEY"), QStringLiteral(" %1\n").arg(QString::fromLatin1(kKey)));
    EXPECT_EQ(RelayClient::keyFrom(env), kKey);
}

TEST(RelayClient, GetCarriesTheKeyAndTheLoopbackHostAndNothingABrowserWould)
{
    FakeRelay relay;
    RelayClient client(relay.port(), kKey);
    // An unescaped & in the second value would split it into two query items.
    const Session::QueryItems q{{QStringLiteral("m"), QStringLiteral("03-07 北城联 v 南港")},
                                {QStringLiteral("mk"), QStringLiteral("ah&x")}};
    const RelayAnswer a = getOnce(client, QStringLiteral("/jump"), q);
    ASSERT_EQ(a.status, 200);
    EXPECT_EQ(a.body, "ok");
    ASSERT_EQ(relay.seen.size(), 1u);
    const HttpReq& r = relay.seen[0];
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.header("authorization"), "Bearer " + kKey);
    EXPECT_EQ(r.header("host"), "127.0.0.1:" + QByteArray::number(relay.port()));
    EXPECT_FALSE(r.has("origin"));
    EXPECT_FALSE(r.has("sec-fetch-site"));
    EXPECT_FALSE(r.has("cookie"));
    // The query survives the trip exactly, whatever characters the values hold.
    const QUrlQuery back = Session::decodeQuery(QUrl::fromEncoded("http://h" + r.target).query(QUrl::FullyEncoded));
    // The target holds only path and query, so a dummy scheme and host go in front to let QUrl
    // take it apart.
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
    const Session::QueryItems q{{QStringLiteral("tool"), QStringLiteral("mis")}};
    client.post(QStringLiteral("/cfgset"), q, body, 5000, [&](const RelayAnswer& a) {
        res = a;
        got = true;
    });
    ASSERT_TRUE(waitFor([&] { return got; }, 15000));
    ASSERT_EQ(relay.seen.size(), 1u);
    const HttpReq& r = relay.seen[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/cfgset?tool=mis");
    EXPECT_EQ(r.body, body);
    // The length counts UTF-8 bytes, not characters: the two Chinese characters take 6 bytes,
    // which makes 30 bytes for 26 characters.
    EXPECT_EQ(r.header("content-length"), QByteArray::number(body.size()));
    EXPECT_EQ(r.header("authorization"), "Bearer " + kKey);
    EXPECT_FALSE(r.has("transfer-encoding"));
    EXPECT_EQ(res.status, 200);
}

TEST(RelayClient, AnswersKeepTheirStatusBodyAndLowPowerFlag)
{
    struct Case {
        const char* name;
        HttpResp canned;
        int status;
        QByteArray body;
        bool lowPower;
    };
    // Bodies are compared byte for byte, so the blank and newline around quit must survive. Only
    // the header value 1 turns the flag on here; yes, 0 and a missing header leave it off.
    const std::vector<Case> cases = {
        {"theme, normal power", text(200, "dark", {{"x-yunfan-lowpower", "0"}}), 200, "dark", false},
        {"lower-case header on", text(200, " quit\n", {{"x-yunfan-lowpower", "1"}}), 200, " quit\n", true},
        {"mixed-case header on", text(200, "auto", {{"X-Yunfan-LowPower", "1"}}), 200, "auto", true},
        {"other value is off", text(200, "auto", {{"X-Yunfan-LowPower", "yes"}}), 200, "auto", false},
        {"no header is off", text(200, "light"), 200, "light", false},
        {"refused", text(403, ""), 403, "", false},
        {"failed", text(500, ""), 500, "", false},
    };
    for (const Case& c : cases) {
        FakeRelay relay;
        relay.handler = [&](const HttpReq&) { return c.canned; };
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
    // The last flag keeps the fake from completing its answer, so the client's 300 ms limit has to
    // end the exchange.
    relay.handler = [](const HttpReq&) { return HttpResp{200, "", {}, 0, true}; };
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
    // Port 0 let the system pick a free port. It is read before close(), after which connecting to
    // it is refused and the client reports status 0 with an error text.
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

        // The guard dies before the event loop runs again, so no answer can have been delivered
        // yet. The request still reaches the relay as the second one seen, but its callback must
        // not raise calls.
        auto* guard = new QObject;
        client.get(
            QStringLiteral("/ping"), {}, 5000, [&](const RelayAnswer&) { ++calls; }, guard);
        delete guard;
        ASSERT_TRUE(waitFor([&] { return relay.seen.size() == 2; }, 15000));

        relay.handler = [](const HttpReq&) { return HttpResp{200, "", {}, 0, true}; };
        // The answer stalls and the limit of 0 must not end the request either, or the callback
        // would run while the client still exists.
        client.get(QStringLiteral("/ping"), {}, 0, [&](const RelayAnswer&) { ++calls; });
        ASSERT_TRUE(waitFor([&] { return relay.seen.size() == 3; }, 15000));
    } // the client goes with a request in flight
    // Leaves time for a late callback. The counter and the relay outlive the client, so such a
    // call would show up as a higher count.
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
    // The key serves as the token and no login stands behind it, so there are no credentials and
    // no known expiry.
    EXPECT_TRUE(s->user.isEmpty());
    EXPECT_TRUE(s->password.isEmpty());
    EXPECT_EQ(s->expires, 0);
    EXPECT_EQ(s->base(), QStringLiteral("http://127.0.0.1:45678"));
    EXPECT_TRUE(s->addressAllowed());

    Store store;
    Feed feed(s.get(), &store, nullptr);
    feed.tool = QStringLiteral("mis");
    EXPECT_EQ(
        feed.address().toString(),
        QStringLiteral("ws://127.0.0.1:45678/ws?token=%1&device=radar-mis&tool=mis").arg(QString::fromLatin1(kKey)));

    QNetworkRequest other(QUrl(client.base() + QStringLiteral("/cfg")));
    client.prepare(other);
    EXPECT_EQ(other.rawHeader("Authorization"), "Bearer " + kKey);
}

} // namespace
