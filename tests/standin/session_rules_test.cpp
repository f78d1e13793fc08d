// The session against the stand-in server in script mode, on loopback: the texts its answers
// become, renewal and denial as the server's counters see them, time-outs and redirects.
#include "core/clock.h"
#include "core/session.h"

#include "support/test_support.h"

#include "standin_fixture.h"

#include <QDateTime>
#include <QRegularExpression>
#include <gtest/gtest.h>

using standintest::StandinFixture;
using testsupport::waitFor;

namespace {

const QString kUser = QStringLiteral("demo");
const QString kPassword = QStringLiteral("demo1234"); // the default accounts file's documented test password
const QString kUnreachable = QStringLiteral("暂时无法连接服务器");

// Runs one asynchronous call and waits for the value its callback gives.
template <class T> T await(const std::function<void(std::function<void(T)>)>& call, int timeoutMs = 30000)
{
    std::optional<T> got;
    call([&](T v) { got = std::move(v); });
    EXPECT_TRUE(waitFor([&] { return got.has_value(); }, timeoutMs));
    return got.value_or(T{});
}

using Text = std::optional<QString>;

class SessionRules : public StandinFixture {
protected:
    void SetUp() override
    {
        startServer(Json{{"start", "listen"}, {"fresh", false}});
        session.server = address();
    }
    void TearDown() override { Clock::reset(); }

    QString address() const { return QStringLiteral("127.0.0.1:%1").arg(server_->port()); }
    Text login(Session& s, const QString& user = kUser, const QString& password = kPassword)
    {
        return await<Text>([&](auto done) { s.login(user, password, done); });
    }
    bool keepAlive()
    {
        return await<bool>([&](auto done) { session.keepAlive(done); });
    }
    int probe(Session& s)
    {
        return await<int>([&](auto done) { s.probe(done); });
    }
    std::optional<Json> get(const QString& path, int seconds = 20)
    {
        return await<std::optional<Json>>([&](auto done) { session.getJson(path, done, seconds); });
    }
    Session session;
};

} // namespace

TEST_F(SessionRules, LoginKeepsTokenExpiryCredentialsAndTheTypedName)
{
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    EXPECT_EQ(login(session), std::nullopt);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(session.token).hasMatch())
        << session.token.toStdString();
    EXPECT_GE(session.expires, before + 86400);
    EXPECT_LE(session.expires, QDateTime::currentSecsSinceEpoch() + 86400);
    EXPECT_EQ(session.user, kUser);
    EXPECT_EQ(session.password, kPassword);
    ASSERT_TRUE(session.account);
    EXPECT_EQ(session.account->login, kUser);

    // The account fetch gives the server's spelling; the token opens every authorised path.
    const auto me = await<std::optional<Me>>([&](auto done) { session.me(done); });
    ASSERT_TRUE(me);
    EXPECT_EQ(me->login, QStringLiteral("Demo"));
    EXPECT_EQ(probe(session), 200);
    const auto notices = get(QStringLiteral("/api/notices"));
    ASSERT_TRUE(notices);
    EXPECT_TRUE((*notices)["items"].is_array());

    Session stranger(address());
    stranger.token = QStringLiteral("0123456789abcdef0123456789abcdef");
    EXPECT_EQ(probe(stranger), 401);
}

TEST_F(SessionRules, LoginTextsOfTheServersFaults)
{
    const QString noServer = QStringLiteral("连不上服务器");
    const QString refusals[] = {QStringLiteral("invalid credentials"), QStringLiteral("此账号不能在这里登录"),
                                QStringLiteral("代理账号请登录代理平台"),
                                QStringLiteral("管理员已开启2FA，请从管理平台登录"), QStringLiteral("请输入2FA验证码")};
    struct Case {
        QString name, value;
        QString text;
        bool prefixOnly;      // the platform's error text follows
        bool connectionLevel; // shown as "暂时无法连接服务器"
        QString password = kPassword;
    };
    std::vector<Case> cases = {
        {"login.html", "1",
         QStringLiteral("连不上服务器：返回的不是正常数据（HTTP 200）："
                        "<!DOCTYPE html> <html> <head><title>502 Bad Gateway</title></head> <body> <h1>Ba"),
         false, true},
        {"login.redirect", "1",
         QStringLiteral("连不上服务器：返回的不是正常数据（HTTP 302，跳转到 http://127.0.0.1:%1/portal/login）："
                        "<html><body>Moved to the portal.</body></html>")
             .arg(server_->port()),
         false, true},
        {"login.notoken", "1", QStringLiteral("连不上服务器：登录响应缺少令牌"), false, true},
        {"login.notoken", "empty", QStringLiteral("连不上服务器：登录响应缺少令牌"), false, true},
        {"login.badjson", "1", QStringLiteral("连不上服务器："), true, true},
        {"login.status", "408", noServer, false, true},
        {"login.status", "429", noServer, false, true},
        {"login.status", "500", noServer, false, true},
        {"login.status", "503", noServer, false, true},
        {"login.status", "403.noerror", QStringLiteral("登录失败 (403)"), false, false},
        {"", "", refusals[0], false, false, QStringLiteral("wrong-password")},
    };
    for (int k = 1; k <= 5; ++k)
        cases.push_back({"login.refusal", QString::number(k), refusals[k - 1], false, false});

    for (const Case& c : cases) {
        SCOPED_TRACE((c.name + "=" + c.value).toStdString());
        if (!c.name.isEmpty())
            setSwitch(c.name, c.value.toStdString());
        Session s(address());
        const Text e = login(s, kUser, c.password);
        ASSERT_TRUE(e);
        if (c.prefixOnly)
            EXPECT_TRUE(e->startsWith(c.text)) << e->toStdString();
        else
            EXPECT_EQ(*e, c.text);
        EXPECT_EQ(loginErrorText(*e), c.connectionLevel ? kUnreachable : *e);
        EXPECT_EQ(s.token, "");
        EXPECT_EQ(s.user, "");
        if (!c.name.isEmpty())
            setSwitch(c.name, nullptr);
    }
    // The redirect was read, not followed.
    EXPECT_EQ(requestsTo("/portal/login"), 0);
}

TEST_F(SessionRules, RedirectsOfOtherRequestsAreNotFollowedEither)
{
    ASSERT_EQ(login(session), std::nullopt);
    // Followed, the redirect would land on an answer that counts.
    server_->setCanned(QStringLiteral("/api/notices"), {302, R"({"moved":true})", "application/json", "/api/me"});
    EXPECT_EQ(get(QStringLiteral("/api/notices")), std::nullopt);
    EXPECT_EQ(requestsTo("/api/notices"), 1);
    EXPECT_EQ(requestsTo("/api/me"), 0);
}

TEST_F(SessionRules, ATimeOutIsADeadlineForTheWholeExchange)
{
    ASSERT_EQ(login(session), std::nullopt);
    // The answer trickles in: a valid object when the client waits long enough...
    setSwitch("http.notices", "drip=1");
    const auto whole = get(QStringLiteral("/api/notices"), 15);
    ASSERT_TRUE(whole);
    EXPECT_TRUE(whole->contains("dripped"));
    // ...but bytes keep coming, so only a deadline on the whole request ends a longer one.
    setSwitch("http.notices", "drip=12");
    EXPECT_EQ(get(QStringLiteral("/api/notices"), 1), std::nullopt);
}

TEST_F(SessionRules, GenericAnswersCountOnlyAsA200Object)
{
    ASSERT_EQ(login(session), std::nullopt);
    for (const char* mode : {"500", "404", "html", "array", "badutf8"}) {
        SCOPED_TRACE(mode);
        setSwitch("http.notices", mode);
        EXPECT_EQ(get(QStringLiteral("/api/notices")), std::nullopt);
        const auto me = await<std::optional<Me>>([&](auto done) { session.me(done); });
        EXPECT_TRUE(me); // the switch is the path's own
    }
    setSwitch("http.all", "500");
    EXPECT_EQ(await<std::optional<Me>>([&](auto done) { session.me(done); }), std::nullopt);
    EXPECT_EQ(probe(session), 500);
    setSwitch("http.all", nullptr);
    setSwitch("http.notices", nullptr);

    server_->setResults(Json{{"03-07 北城联 v 南港", Json{{"kick", 1709816400}, {"s", -1}, {"h", 2}, {"a", 1}}}});
    const auto settled = await<std::optional<Json>>([&](auto done) {
        session.postJson(Json{{"items", Json::array({Json{{"m", "03-07 北城联 v 南港"}, {"kick", 1709816400}}})}},
                         done);
    });
    ASSERT_TRUE(settled);
    EXPECT_EQ((*settled)["results"]["03-07 北城联 v 南港"].value("h", -1), 2);
}

TEST_F(SessionRules, KeepAliveRenewsByTheTokensLifetime)
{
    struct Case {
        const char* ttl;
        bool refreshes;
    };
    // More than 8 hours left: nothing to do; less: one refresh, and its token is used from then on.
    for (const Case c : {Case{"29400", false}, Case{"28000", true}}) {
        SCOPED_TRACE(c.ttl);
        setSwitch("token.ttl", c.ttl);
        ASSERT_EQ(login(session), std::nullopt);
        const QString first = session.token;
        const qint64 refreshes = counter("refreshes");
        EXPECT_TRUE(keepAlive());
        EXPECT_EQ(counter("refreshes"), refreshes + (c.refreshes ? 1 : 0));
        EXPECT_EQ(session.token != first, c.refreshes);
        EXPECT_EQ(probe(session), 200);
    }

    // Without a known expiry every check renews, by refresh first.
    setSwitch("token.ttl", nullptr);
    setSwitch("login.noexpires", "1");
    ASSERT_EQ(login(session), std::nullopt);
    EXPECT_EQ(session.expires, 0);
    const qint64 refreshes = counter("refreshes"), logins = counter("logins");
    EXPECT_TRUE(keepAlive());
    EXPECT_EQ(counter("refreshes"), refreshes + 1);
    EXPECT_EQ(counter("logins"), logins);
    EXPECT_GT(session.expires, 0);
}

TEST_F(SessionRules, AnExpiredTokenOrAFailedRefreshLogsInAgain)
{
    setSwitch("token.ttl", "60");
    ASSERT_EQ(login(session), std::nullopt);
    // The client's clock says the token has expired: no refresh, a new login with the kept name.
    Clock::setFixed(QDateTime::currentMSecsSinceEpoch() + 120000);
    qint64 refreshes = counter("refreshes"), logins = counter("logins");
    QString before = session.token;
    EXPECT_TRUE(keepAlive());
    EXPECT_EQ(counter("refreshes"), refreshes);
    EXPECT_EQ(counter("logins"), logins + 1);
    EXPECT_NE(session.token, before);
    Clock::reset();

    // A refused refresh falls back to the login as well.
    setSwitch("refresh.fail", "1");
    refreshes = counter("refreshes");
    logins = counter("logins");
    before = session.token;
    EXPECT_TRUE(keepAlive());
    EXPECT_EQ(counter("refreshes"), refreshes + 1);
    EXPECT_EQ(counter("logins"), logins + 1);
    EXPECT_NE(session.token, before);

    // Without kept credentials there is nothing to renew with.
    Session radar(address());
    radar.token = session.token;
    radar.expires = 1; // long past
    const qint64 requests = counter("requests");
    EXPECT_FALSE(await<bool>([&](auto done) { radar.keepAlive(done); }));
    EXPECT_EQ(counter("requests"), requests + 1); // only this look at the counters
}

TEST_F(SessionRules, RenewalsAtTheSameTimeShareOneRefresh)
{
    setSwitch("login.noexpires", "1");
    ASSERT_EQ(login(session), std::nullopt);
    setSwitch("http.delayMs", "400"); // keeps the refresh in flight
    const qint64 refreshes = counter("refreshes");
    int results = 0;
    bool allTrue = true;
    Text denial = QStringLiteral("unset");
    auto kept = [&](bool ok) {
        ++results;
        allTrue = allTrue && ok;
    };
    session.keepAlive(kept);
    session.keepAlive(kept);
    session.reconnectDenial(true, [&](Text d) {
        ++results;
        denial = d;
    });
    EXPECT_TRUE(session.renewing());
    ASSERT_TRUE(waitFor([&] { return results == 3; }, 30000));
    EXPECT_TRUE(allTrue);
    EXPECT_EQ(denial, std::nullopt);
    EXPECT_FALSE(session.renewing());
    EXPECT_EQ(counter("refreshes"), refreshes + 1);
}

TEST_F(SessionRules, ReconnectDenialFollowsTheAccount)
{
    ASSERT_EQ(login(session), std::nullopt);
    auto denial = [&](bool flag) { return await<Text>([&](auto done) { session.reconnectDenial(flag, done); }); };

    // No credential problem: nothing is asked.
    const qint64 requests = counter("requests");
    EXPECT_EQ(denial(false), std::nullopt);
    EXPECT_EQ(counter("requests"), requests + 1);

    // Revoked tokens: the refresh is refused, the login with the kept password renews.
    setSwitch("token.revokeAll", "demo");
    const QString revoked = session.token;
    EXPECT_EQ(probe(session), 401);
    EXPECT_EQ(denial(true), std::nullopt);
    EXPECT_NE(session.token, revoked);
    EXPECT_EQ(probe(session), 200);

    // A disabled account refuses the login for the credentials: the login has ended.
    setSwitch("account.disable", "demo");
    EXPECT_EQ(denial(true), QStringLiteral("登录已失效，请重新登录"));
}

TEST_F(SessionRules, ChangePasswordByTheServersAnswer)
{
    ASSERT_EQ(login(session), std::nullopt);
    auto change = [&](const QString& oldPw, const QString& newPw) {
        return await<Text>([&](auto done) { session.changePassword(oldPw, newPw, done); });
    };
    EXPECT_EQ(change(QStringLiteral("not-it-1"), QStringLiteral("new-pass-1")), QStringLiteral("原密码不对"));
    EXPECT_EQ(change(kPassword, QStringLiteral("short")), QStringLiteral("新密码至少要 8 位"));
    setSwitch("password.status", "500");
    EXPECT_EQ(change(kPassword, QStringLiteral("new-pass-1")), QStringLiteral("修改失败（服务器返回 500）"));
    EXPECT_EQ(session.password, kPassword);
    setSwitch("password.status", nullptr);

    EXPECT_EQ(change(kPassword, QStringLiteral("new-pass-1")), std::nullopt);
    EXPECT_EQ(session.password, QStringLiteral("new-pass-1"));
    Session next(address());
    EXPECT_EQ(login(next, kUser, QStringLiteral("new-pass-1")), std::nullopt);

    // Four more wrong passwords make five: the next attempt is throttled.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(change(QStringLiteral("not-it-2"), QStringLiteral("new-pass-2")), QStringLiteral("原密码不对"));
    EXPECT_EQ(change(QStringLiteral("new-pass-1"), QStringLiteral("new-pass-2")),
              QStringLiteral("尝试次数太多，请过几分钟再试"));
    EXPECT_EQ(session.password, QStringLiteral("new-pass-1"));
}
