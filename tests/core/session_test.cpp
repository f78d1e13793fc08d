/*
 * Exercises a login session over HTTP: signing in, renewing the token, decoding answers, building
 * addresses and queries, and dropping late callbacks. The fixture points a Session at an
 * in-process fake server; a test sets http.handler to a canned answer, starts a request, waits for
 * the callback and then reads the session's fields and the requests in http.seen. Login, refresh
 * and keepAlive work on the same token, expiry and credentials, so the order of steps inside a
 * test matters. Tests of expiry limits set the Clock to a fixed time first. Address, query, device
 * id and error text helpers are checked mostly without a server.
 */
#include "core/clock.h"
#include "core/prefs.h"
#include "core/session.h"
#include "support/test_support.h"

#include "fake_http.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTest>
#include <gtest/gtest.h>

using testhttp::FakeHttp;
using testhttp::HttpReq;
using testhttp::HttpResp;
using testsupport::waitFor;

namespace {

HttpResp json(int status, const QByteArray& body)
{
    return HttpResp{status, body, {{"Content-Type", "application/json"}}};
}

// Runs one login and waits for its result.
std::optional<QString> loginOnce(Session& s, const QString& user = "demo", const QString& pass = "pw")
{
    // A nullopt result means success but is also the initial value, so got is what shows that the
    // callback came at all.
    bool got = false;
    std::optional<QString> res;
    s.login(user, pass, [&](std::optional<QString> e) {
        res = e;
        got = true;
    });
    EXPECT_TRUE(waitFor([&] { return got; }, 25000));
    return res;
}

// Waits like loginOnce. The 25 s wait is longer than the default limit of 20 s, so a request that
// runs into its limit still delivers nullopt through the callback.
std::optional<Json> getOnce(Session& s, const QString& path, int seconds = 20)
{
    bool got = false;
    std::optional<Json> res;
    s.getJson(
        path,
        [&](std::optional<Json> j) {
            res = j;
            got = true;
        },
        seconds);
    EXPECT_TRUE(waitFor([&] { return got; }, 25000));
    return res;
}

// The server is declared before the session and is therefore destroyed after it. The clock is
// reset after each test so that a fixed time does not leak into the next one.
class SessionTest : public ::testing::Test {
protected:
    FakeHttp http;
    Session s;
    void SetUp() override { s.server = http.address(); }
    void TearDown() override { Clock::reset(); }
};

} // namespace

TEST_F(SessionTest, LoginSuccessKeepsTokenCredentialsAndSendsTheFixedRequest)
{
    http.handler = [](const HttpReq&) { return json(200, R"({"token":"tok-1","expires":1700000000})"); };
    // The blanks around the password belong to it: they must be kept in the session and sent
    // unchanged.
    EXPECT_EQ(loginOnce(s, "demo", " pass word "), std::nullopt);
    EXPECT_EQ(s.token, "tok-1");
    EXPECT_EQ(s.expires, 1700000000);
    EXPECT_EQ(s.user, "demo");
    EXPECT_EQ(s.password, " pass word ");
    ASSERT_TRUE(s.account);
    EXPECT_EQ(s.account->login, "demo");

    ASSERT_EQ(http.seen.size(), 1u);
    const HttpReq& r = http.seen[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/api/login");
    EXPECT_EQ(r.header("content-type"), "application/json");
    EXPECT_FALSE(r.has("authorization"));
    EXPECT_FALSE(r.has("cookie"));
    // Compared as text, so the key order and the lack of blanks between the JSON tokens are part
    // of the check.
    EXPECT_EQ(r.body, R"({"login":"demo","password":" pass word "})");
}

TEST_F(SessionTest, LoginFailureTexts)
{
    const QString longBody = QStringLiteral("<html>\n  <body>   ") + QString(100, QLatin1Char('x')) + "</body></html>";
    // White space runs shrink to one blank before the cut at 80 characters: the two opening tags
    // with their blanks take 14, which leaves 66 of the 100 x and none of the closing tags.
    const QString collapsed = QString(longBody).simplified().left(80);
    struct Case {
        const char* name;
        HttpResp resp;
        QString expected;
    };
    // The expected text depends on the kind of answer. One that is not JSON gives the connection
    // text with the status, plus the start of the body or the redirect target, which is not
    // followed. The statuses 408, 429 and 503 give the bare connection text even when the body
    // names an error. A 401 or 403 passes its error on, with the number 7 turned into text, and
    // falls back to the status if there is none.
    const std::vector<Case> cases = {
        {"html with status", HttpResp{200, longBody.toUtf8(), {}},
         QStringLiteral("连不上服务器：返回的不是正常数据（HTTP 200）：") + collapsed},
        {"redirect without body", HttpResp{302, "", {{"Location", "https://other.example/login"}}},
         QStringLiteral("连不上服务器：返回的不是正常数据（HTTP 302，跳转到 https://other.example/login）")},
        {"blank body", HttpResp{502, " \n ", {}}, QStringLiteral("连不上服务器：返回的不是正常数据（HTTP 502）")},
        {"empty token", json(200, R"({"token":""})"), QStringLiteral("连不上服务器：登录响应缺少令牌")},
        {"token not text", json(200, R"({"token":123})"), QStringLiteral("连不上服务器：登录响应缺少令牌")},
        {"408 ignores error", json(408, R"({"error":"slow"})"), QStringLiteral("连不上服务器")},
        {"429 ignores error", json(429, R"({"error":"too many attempts"})"), QStringLiteral("连不上服务器")},
        {"503", json(503, R"({"error":"down"})"), QStringLiteral("连不上服务器")},
        {"2FA text", json(403, R"({"error":"请输入2FA验证码"})"), QStringLiteral("请输入2FA验证码")},
        {"refusal", json(401, R"({"error":"invalid credentials"})"), QStringLiteral("invalid credentials")},
        {"no error key", json(401, R"({})"), QStringLiteral("登录失败 (401)")},
        {"error not text", json(403, R"({"error":7})"), QStringLiteral("7")},
        // The login answer is read leniently: a malformed byte becomes U+FFFD instead of failing.
        {"lenient utf-8", json(403, "{\"error\":\"\xE5\x9D\x8F\xFF\"}"), QStringLiteral("坏") + QChar(0xFFFD)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new session for each case makes the empty token and user below prove that this failure
        // stored nothing.
        Session t(http.address());
        http.handler = [&](const HttpReq&) { return c.resp; };
        EXPECT_EQ(loginOnce(t), c.expected);
        EXPECT_EQ(t.token, "");
        EXPECT_EQ(t.user, "");
    }
}

TEST_F(SessionTest, LoginParseAndTransportFailuresBeginWithTheConnectionPrefix)
{
    // The JSON breaks off after the key. Only the prefix of the message is compared, since the
    // rest is the detail of the failure.
    http.handler = [](const HttpReq&) { return json(200, "{\"token\": "); };
    auto e = loginOnce(s);
    ASSERT_TRUE(e);
    EXPECT_TRUE(e->startsWith(QStringLiteral("连不上服务器："))) << e->toStdString();

    QTcpServer closed;
    closed.listen(QHostAddress::LocalHost, 0);
    // The system chose a free port; once the listener is closed, connecting to that number is
    // refused.
    const quint16 port = closed.serverPort();
    closed.close();
    Session refused(QStringLiteral("127.0.0.1:%1").arg(port));
    e = loginOnce(refused);
    ASSERT_TRUE(e);
    EXPECT_TRUE(e->startsWith(QStringLiteral("连不上服务器："))) << e->toStdString();
    // The session returns the detailed text, and loginErrorText turns it into the short one for
    // the user.
    EXPECT_EQ(loginErrorText(*e), QStringLiteral("暂时无法连接服务器"));
}

TEST_F(SessionTest, LoginWithoutExpiresLeavesZero)
{
    // Starts from a value other than 0, so the check shows that a login without an expiry resets
    // the field instead of keeping the earlier one.
    s.expires = 55;
    http.handler = [](const HttpReq&) { return json(200, R"({"token":"a"})"); };
    EXPECT_EQ(loginOnce(s), std::nullopt);
    EXPECT_EQ(s.expires, 0);
}

TEST_F(SessionTest, OtherAnswersAreDecodedStrictly)
{
    struct Case {
        const char* name;
        HttpResp resp;
        bool ok;
    };
    // Only a JSON object with status 200 gets through. Malformed UTF-8 fails the whole answer even
    // inside a string, where the login answer would get a replacement character, and a top-level
    // array is refused although it is valid JSON.
    const std::vector<Case> cases = {
        {"object", json(200, R"({"items":[1],"x":"中"})"), true},
        {"invalid utf-8 inside a string", json(200, "{\"x\":\"\xFF\xFE\"}"), false},
        {"bom-like bytes", json(200, "\xFF\xFE"), false},
        {"array", json(200, "[]"), false},
        {"html", HttpResp{200, "<html></html>", {}}, false},
        {"not 200", json(500, R"({"x":1})"), false},
        {"404", json(404, R"({"error":"not found"})"), false},
    };
    s.token = "secret-token";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The handler refers to the current case, which is fine because each request ends before
        // the loop moves on.
        http.handler = [&](const HttpReq&) { return c.resp; };
        const auto j = getOnce(s, "/api/notices");
        EXPECT_EQ(j.has_value(), c.ok);
    }
    ASSERT_FALSE(http.seen.empty());
    EXPECT_EQ(http.seen.back().method, "GET");
    EXPECT_EQ(http.seen.back().header("authorization"), "Bearer secret-token");
    EXPECT_TRUE(http.seen.back().body.isEmpty());
}

TEST_F(SessionTest, GetJsonGivesUpAtItsTimeOut)
{
    http.handler = [](const HttpReq&) {
        HttpResp r;
        r.stall = true;
        return r;
    };
    QElapsedTimer watch;
    watch.start();
    // The limit is given in seconds, so 1 means that the nullopt may come after 1000 ms at the
    // earliest.
    EXPECT_EQ(getOnce(s, "/api/history?match=a", 1), std::nullopt);
    EXPECT_GE(watch.elapsed(), 1000) << "a limit must not end the request early";
    ASSERT_EQ(http.seen.size(), 1u);
    EXPECT_EQ(http.seen[0].target, "/api/history?match=a");
}

TEST_F(SessionTest, MeAndProbe)
{
    // me keeps its value between the calls, so the checks for an empty one after the first success
    // show that a bad answer really delivers nullopt.
    std::optional<Me> me;
    int calls = 0;
    auto fetch = [&] {
        bool got = false;
        s.me([&](std::optional<Me> m) {
            me = m;
            got = true;
            ++calls;
        });
        EXPECT_TRUE(waitFor([&] { return got; }));
    };
    http.handler = [](const HttpReq&) { return json(200, R"({"login":"Demo"})"); };
    fetch();
    ASSERT_TRUE(me);
    EXPECT_EQ(me->login, "Demo");
    // A login that is not text makes the whole answer unusable; the step after it refuses a
    // well-formed body because of its status 401.
    http.handler = [](const HttpReq&) { return json(200, R"({"login":5})"); };
    fetch();
    EXPECT_FALSE(me);
    http.handler = [](const HttpReq&) { return json(401, R"({"login":"Demo"})"); };
    fetch();
    EXPECT_FALSE(me);

    // The handler still answers 401, and probe hands on the bare status. The marker for no answer
    // yet is -1 because 0 is a real result: it means that no HTTP answer came.
    int status = -1;
    s.probe([&](int st) { status = st; });
    EXPECT_TRUE(waitFor([&] { return status != -1; }));
    EXPECT_EQ(status, 401);
    EXPECT_EQ(http.seen.back().target, "/api/me");

    // Nothing is expected to listen on port 1, so the connection fails and the status is 0.
    Session nowhere(QStringLiteral("127.0.0.1:1"));
    status = -1;
    nowhere.probe([&](int st) { status = st; });
    EXPECT_TRUE(waitFor([&] { return status != -1; }));
    EXPECT_EQ(status, 0);
}

TEST_F(SessionTest, RefreshTakesOnlyANonEmptyToken)
{
    s.token = "old";
    s.expires = 10;
    struct Case {
        const char* name;
        HttpResp resp;
        bool ok;
        QString token;
        qint64 expires;
    };
    // One session goes through all rows, so their order matters: the two refused answers must
    // leave the starting values old and 10, and each later row overwrites what the row before it
    // stored. A missing expiry becomes 0, and 99.9 is cut to 99.
    const std::vector<Case> cases = {
        {"empty token", json(200, R"({"token":""})"), false, "old", 10},
        {"not 200", json(401, R"({"token":"x"})"), false, "old", 10},
        {"no expires", json(200, R"({"token":"new1"})"), true, "new1", 0},
        {"fraction truncated", json(200, R"({"token":"new2","expires":99.9})"), true, "new2", 99},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        http.handler = [&](const HttpReq&) { return c.resp; };
        // An int rather than a bool, since false is a possible result and -1 has to mean that the
        // callback has not run.
        int ok = -1;
        s.refresh([&](bool b) { ok = b; });
        ASSERT_TRUE(waitFor([&] { return ok != -1; }));
        EXPECT_EQ(ok == 1, c.ok);
        EXPECT_EQ(s.token, c.token);
        EXPECT_EQ(s.expires, c.expires);
    }
    const HttpReq& r = http.seen.back();
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/api/refresh");
    // The refresh has no body and therefore names no content type.
    EXPECT_FALSE(r.has("content-type"));
    EXPECT_TRUE(r.body.isEmpty());
}

TEST_F(SessionTest, ChangePasswordByStatus)
{
    s.password = "old-pass";
    struct Case {
        int status;
        std::optional<QString> expected;
    };
    // The status alone decides, as the body is not JSON even for 200. The row with 200 comes last
    // because it replaces the kept password, which the rows before it expect to find unchanged.
    const std::vector<Case> cases = {
        {400, QStringLiteral("新密码至少要 8 位")},
        {401, QStringLiteral("原密码不对")},
        {429, QStringLiteral("尝试次数太多，请过几分钟再试")},
        {500, QStringLiteral("修改失败（服务器返回 500）")},
        {200, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        http.handler = [&](const HttpReq&) { return HttpResp{c.status, "not json at all", {}}; };
        bool got = false;
        std::optional<QString> res;
        s.changePassword("old-pass", "new-pass-1", [&](std::optional<QString> e) {
            res = e;
            got = true;
        });
        ASSERT_TRUE(waitFor([&] { return got; }));
        EXPECT_EQ(res, c.expected);
        EXPECT_EQ(s.password, c.status == 200 ? "new-pass-1" : "old-pass");
    }
    EXPECT_EQ(http.seen.back().body, R"({"old":"old-pass","new":"new-pass-1"})");
    EXPECT_EQ(http.seen.back().header("content-type"), "application/json");
}

TEST_F(SessionTest, PostJsonSettle)
{
    http.handler = [](const HttpReq&) { return json(200, R"({"results":{}})"); };
    Json body = {{"resolve", true}, {"items", Json::array()}};
    bool got = false;
    std::optional<Json> ans;
    s.postJson(body, [&](std::optional<Json> j) {
        ans = j;
        got = true;
    });
    ASSERT_TRUE(waitFor([&] { return got; }));
    ASSERT_TRUE(ans);
    EXPECT_TRUE(ans->contains("results"));
    EXPECT_EQ(http.seen.back().target, "/api/settle");
    // The keys go out in the order they were inserted; sorted keys would put items before resolve.
    // The call names no path, so the target checked above is the one postJson chooses itself.
    EXPECT_EQ(http.seen.back().body, R"({"resolve":true,"items":[]})");
}

TEST_F(SessionTest, KeepAliveRenewsOnlyWithinEightHours)
{
    const qint64 now = 1700000000;
    // The clock stands 999 ms into the second now. Rounding that up would turn the 28801 s left in
    // the first step into 28800 s and cause a refresh that the test does not expect.
    Clock::setFixed(now * 1000 + 999);
    http.handler = [](const HttpReq& r) {
        // Each path gives its own token, so the token shows whether a refresh or a login took
        // place.
        if (r.target == "/api/refresh")
            return json(200, R"({"token":"fresh","expires":1700090000})");
        return json(200, R"({"token":"relogged","expires":1700090000})");
    };
    auto run = [&] {
        int res = -1;
        s.keepAlive([&](bool ok) { res = ok; });
        EXPECT_TRUE(waitFor([&] { return res != -1; }));
        return res == 1;
    };

    // Eight hours are 28800 s. One second more than that means no renewal is due, and keepAlive
    // reports success without any request.
    s.expires = now + 28801;
    EXPECT_TRUE(run());
    EXPECT_TRUE(http.seen.empty());

    s.expires = now + 28800; // not more than 8 hours left
    EXPECT_TRUE(run());
    EXPECT_EQ(http.count("/api/refresh"), 1);
    EXPECT_EQ(s.token, "fresh");

    // The refresh has just moved the expiry 90000 s ahead, far beyond the limit, so it is set back
    // by hand to make another renewal due.
    s.expires = 0; // no known expiry: renew every time, by refresh first
    EXPECT_TRUE(run());
    EXPECT_EQ(http.count("/api/refresh"), 2);
    EXPECT_EQ(http.count("/api/login"), 0);
}

// An expired token is not offered for a refresh: keepAlive goes straight to a login with the kept
// credentials. Without them it reports false and sends nothing.
TEST_F(SessionTest, ExpiredTokenLogsInAgainOrCannotRenew)
{
    const qint64 now = 1700000000;
    Clock::setFixed(now * 1000);
    http.handler = [](const HttpReq&) { return json(200, R"({"token":"relogged","expires":1700090000})"); };
    s.expires = now; // not after now: expired
    int res = -1;
    s.keepAlive([&](bool ok) { res = ok; });
    ASSERT_TRUE(waitFor([&] { return res != -1; }));
    EXPECT_EQ(res, 0); // no kept credentials
    EXPECT_TRUE(http.seen.empty());

    // With credentials in place, the same expired state now leads to exactly one login request and
    // no refresh.
    s.user = "demo";
    s.password = "pw";
    res = -1;
    s.keepAlive([&](bool ok) { res = ok; });
    ASSERT_TRUE(waitFor([&] { return res != -1; }));
    EXPECT_EQ(res, 1);
    EXPECT_EQ(http.count("/api/refresh"), 0);
    EXPECT_EQ(http.count("/api/login"), 1);
    EXPECT_EQ(s.token, "relogged");
    EXPECT_EQ(http.seen.back().body, R"({"login":"demo","password":"pw"})");
}

// No expiry is set, so keepAlive tries a refresh first. The 401 does not end the renewal: a login
// with the kept credentials follows, and the callback hears only the final result.
TEST_F(SessionTest, FailedRefreshFallsBackToLogin)
{
    s.user = "demo";
    s.password = "pw";
    http.handler = [](const HttpReq& r) {
        if (r.target == "/api/refresh")
            return json(401, R"({"error":"unauthorized"})");
        return json(200, R"({"token":"relogged"})");
    };
    int res = -1;
    s.keepAlive([&](bool ok) { res = ok; });
    ASSERT_TRUE(waitFor([&] { return res != -1; }));
    EXPECT_EQ(res, 1);
    EXPECT_EQ(http.count("/api/refresh"), 1);
    EXPECT_EQ(http.count("/api/login"), 1);
    EXPECT_EQ(s.token, "relogged");
}

TEST_F(SessionTest, ConcurrentRenewalsShareOneRefresh)
{
    http.handler = [](const HttpReq&) {
        // The delay of 100 ms keeps the first refresh open while the two other calls join it. The
        // expiry of 0 makes the later keepAlive renew again instead of finding the token good for
        // hours.
        HttpResp r = json(200, R"({"token":"fresh","expires":0})");
        r.delayMs = 100;
        return r;
    };
    int a = -1, b = -1;
    bool denialDone = false;
    // Starts with a text so that nullopt at the end can only come from the callback.
    std::optional<QString> denial = QStringLiteral("unset");
    s.keepAlive([&](bool ok) { a = ok; });
    EXPECT_TRUE(s.renewing());
    s.keepAlive([&](bool ok) { b = ok; });
    s.reconnectDenial(true, [&](std::optional<QString> e) {
        denial = e;
        denialDone = true;
    });
    ASSERT_TRUE(waitFor([&] { return a != -1 && b != -1 && denialDone; }));
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 1);
    EXPECT_EQ(denial, std::nullopt);
    // Three callers were answered, yet the server saw a single refresh.
    EXPECT_EQ(http.count("/api/refresh"), 1);
    EXPECT_FALSE(s.renewing());

    // Once it has ended, the next renewal is a new one.
    a = -1;
    s.keepAlive([&](bool ok) { a = ok; });
    ASSERT_TRUE(waitFor([&] { return a != -1; }));
    EXPECT_EQ(http.count("/api/refresh"), 2);
}

// Decides whether a refused renewal should end the reconnecting. Without the flag no request is
// made and there is no denial. With it the session logs in, and a denial comes back only for the
// known refusal texts sent with 401 or 403. The row with 500 carries the same text as the first
// denial but gives none, so status and text both count.
TEST_F(SessionTest, ReconnectDenial)
{
    const qint64 now = 1700000000;
    Clock::setFixed(now * 1000);
    s.user = "demo";
    s.password = "pw";
    s.expires = now - 1; // expired: the renewal logs in
    struct Case {
        const char* name;
        bool flag;
        HttpResp loginAnswer;
        std::optional<QString> expected;
    };
    const std::vector<Case> cases = {
        {"no credential problem", false, json(401, R"({"error":"invalid credentials"})"), std::nullopt},
        {"invalid credentials", true, json(401, R"({"error":"invalid credentials"})"),
         QStringLiteral("登录已失效，请重新登录")},
        {"barred", true, json(403, R"({"error":"此账号不能在这里登录"})"), QStringLiteral("登录已失效，请重新登录")},
        {"reseller", true, json(403, R"({"error":"代理账号请登录代理平台"})"),
         QStringLiteral("登录已失效，请重新登录")},
        {"admin 2FA", true, json(403, R"({"error":"管理员已开启2FA，请从管理平台登录"})"),
         QStringLiteral("登录已失效，请重新登录")},
        {"2FA code", true, json(403, R"({"error":"请输入2FA验证码"})"), QStringLiteral("登录已失效，请重新登录")},
        {"server trouble keeps reconnecting", true, json(500, R"({"error":"invalid credentials"})"), std::nullopt},
        {"other refusal keeps reconnecting", true, json(403, R"({"error":"too many devices"})"), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Requests pile up over the rows, so each row is measured from here: one login with the
        // flag, none without. No row signs in successfully, so the expiry stays in the past for
        // the next one.
        const size_t before = http.seen.size();
        http.handler = [&](const HttpReq&) { return c.loginAnswer; };
        bool got = false;
        std::optional<QString> res;
        s.reconnectDenial(c.flag, [&](std::optional<QString> e) {
            res = e;
            got = true;
        });
        ASSERT_TRUE(waitFor([&] { return got; }));
        EXPECT_EQ(res, c.expected);
        EXPECT_EQ(http.seen.size(), before + (c.flag ? 1 : 0));
    }
}

// The markers are found regardless of case and also in the middle of a text, as with the WSS and
// Https addresses. A text without a marker comes back unchanged, even the one that speaks of an
// ended connection, so that the user still sees the reason.
TEST(LoginErrorText, MapsConnectionLevelFailures)
{
    const QString unreachable = QStringLiteral("暂时无法连接服务器");
    struct Case {
        QString in;
        QString out;
    };
    const std::vector<Case> cases = {
        {QStringLiteral("连不上服务器：Connection refused"), unreachable},
        {QStringLiteral("连不上服务器"), unreachable},
        {QStringLiteral("SocketException: OS Error"), unreachable},
        {QStringLiteral("出错：WSS://example.com/ws 关闭"), unreachable},
        {QStringLiteral("see Https://x"), unreachable},
        {QStringLiteral("timeoutexception after 20s"), unreachable},
        {QStringLiteral("FormatException: Unexpected character"), unreachable},
        {QStringLiteral("连接已结束：登录已失效，请重新登录"), QStringLiteral("连接已结束：登录已失效，请重新登录")},
        {QStringLiteral("invalid credentials"), QStringLiteral("invalid credentials")},
        {QStringLiteral("请输入2FA验证码"), QStringLiteral("请输入2FA验证码")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(loginErrorText(c.in), c.out) << c.in.toStdString();
}

TEST(SessionAddress, SchemesAndLoopback)
{
    struct Case {
        QString server;
        QString base;
        bool allowed;
    };
    // An address without a scheme gets http for a loopback host and https for others, after blanks
    // around it are trimmed; a given scheme is kept. Plain http is allowed for loopback hosts
    // only, and the whole host name counts: localhost.example.com merely begins like one.
    const std::vector<Case> cases = {
        {"127.0.0.1:8080", "http://127.0.0.1:8080", true},
        {"  localhost:9000 ", "http://localhost:9000", true},
        {"[::1]:80", "http://[::1]:80", true},
        {"odds.example.com", "https://odds.example.com", true},
        {"odds.example.com:8443", "https://odds.example.com:8443", true},
        {"https://odds.example.com", "https://odds.example.com", true},
        {"http://127.0.0.1:5000", "http://127.0.0.1:5000", true},
        // Plain http to another host is refused: no request goes out in clear.
        {"http://odds.example.com", "http://odds.example.com", false},
        {"http://localhost.example.com", "http://localhost.example.com", false},
    };
    for (const Case& c : cases) {
        Session s(c.server);
        EXPECT_EQ(s.base(), c.base) << c.server.toStdString();
        EXPECT_EQ(s.addressAllowed(), c.allowed) << c.server.toStdString();
    }
    Session s(QStringLiteral("127.0.0.1:8080"));
    EXPECT_EQ(s.url("/api/me").toString(), "http://127.0.0.1:8080/api/me");
}

// The refused address comes back through the normal login callback with the usual connection
// prefix, so callers need no separate path for it.
TEST(SessionAddress, PlainHttpToARemoteHostFailsWithoutConnecting)
{
    Session s(QStringLiteral("http://odds.example.com"));
    auto e = loginOnce(s);
    ASSERT_TRUE(e);
    EXPECT_TRUE(e->startsWith(QStringLiteral("连不上服务器："))) << e->toStdString();
    EXPECT_EQ(s.token, "");
}

TEST(SessionDevice, MadeOnceAndKept)
{
    MemoryPrefs prefs;
    prefs.setText("device", ""); // stored empty: made anew
    const QString id = Session::deviceId(prefs);
    // A new id is win- followed by eight lower-case hex digits. It is written to the preferences,
    // which is why the second call below returns the same one.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^win-[0-9a-f]{8}$")).match(id).hasMatch()) << id.toStdString();
    EXPECT_EQ(prefs.getText("device", ""), id);
    EXPECT_EQ(Session::deviceId(prefs), id);

    MemoryPrefs other;
    // An id that is already stored is returned as it is and not made anew.
    other.setText("device", "win-0badf00d");
    EXPECT_EQ(Session::deviceId(other), "win-0badf00d");
}

// In the form encoding a blank becomes +, so a real plus has to go out as %2B. Other characters
// become the upper-case hex of their UTF-8 bytes, for example E5 8C 97 for the first Chinese one,
// while the hyphen, dot, underscore and tilde stay.
TEST(SessionQuery, FormEncoding)
{
    EXPECT_EQ(Session::encodeQuery(QStringLiteral("03-07 北城 v 南港")),
              "03-07+%E5%8C%97%E5%9F%8E+v+%E5%8D%97%E6%B8%AF");
    EXPECT_EQ(Session::encodeQuery(QStringLiteral("a+b/c&d=e~f_g.h")), "a%2Bb%2Fc%26d%3De~f_g.h");
    EXPECT_EQ(Session::encodeQuery(QStringLiteral("2024-03-07T06:00:00")), "2024-03-07T06%3A00%3A00");
}

// Every query we build goes out in the form encoding, and the relay reads it back the same way:
// "+" a blank, "%2B" a plus; a text survives the round trip whatever it holds.
TEST(SessionQuery, QueryTextsRoundTrip)
{
    EXPECT_EQ(Session::queryText({{"from", "2024-05-18T12:00:00+08:00"}, {"a b", "中"}}),
              "from=2024-05-18T12%3A00%3A00%2B08%3A00&a+b=%E4%B8%AD");
    EXPECT_EQ(Session::queryText({}), "");
    // These texts contain the separators and the escape sign itself. The text %41, for example,
    // must come back as those three characters and not as the letter A.
    const QString texts[] = {"+", "&", "#", "%", "=", "%41", "a b", " 北城 v 南港 ", "+&#%= 中", ""};
    for (const QString& t : texts) {
        // Each text is used once as a value and once as a key, since both sides of the equals sign
        // need the same escaping. The check of the second item also relies on the items keeping
        // their order.
        const QUrlQuery back = Session::decodeQuery(Session::queryText({{"k", t}, {t, "v"}}));
        ASSERT_EQ(back.queryItems(QUrl::FullyDecoded).size(), 2) << t.toStdString();
        EXPECT_EQ(back.queryItemValue("k", QUrl::FullyDecoded), t);
        EXPECT_EQ(back.queryItems(QUrl::FullyDecoded)[1].first, t);
    }
    EXPECT_EQ(Session::decodeQuery("m=a+b%2Bc").queryItemValue("m", QUrl::FullyDecoded), "a b+c");
}

// Covers the two ways a callback can lose its receiver: its guard object is deleted, or the
// session itself goes. Both times the answer is still on its way.
TEST_F(SessionTest, CallbacksOfAGoneGuardOrSessionAreDropped)
{
    http.handler = [](const HttpReq&) {
        HttpResp r = json(200, R"({"login":"x"})");
        // The delay leaves time to remove the receiver after the request has gone out. The later
        // waits of 150 ms are three times as long, so a callback that was still to come would have
        // run by then.
        r.delayMs = 50;
        return r;
    };
    bool called = false;
    auto* guard = new QObject;
    s.me([&](std::optional<Me>) { called = true; }, guard);
    delete guard;
    ASSERT_TRUE(waitFor([&] { return http.seen.size() == 1; }));
    QTest::qWait(150);
    EXPECT_FALSE(called);

    auto gone = std::make_unique<Session>(http.address());
    gone->me([&](std::optional<Me>) { called = true; });
    ASSERT_TRUE(waitFor([&] { return http.seen.size() == 2; }));
    gone.reset();
    QTest::qWait(150);
    EXPECT_FALSE(called);
}
