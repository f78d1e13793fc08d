/*
 * Follows a push from its settings to the wire: NotifyCfg turns its fields into a JSON body,
 * Notifier posts it through a NotifySender, reads the answer into an error text (empty means
 * success) and may retry once. Most tests replace the sender with a queue of prepared replies and
 * count the bodies sent; the last ones run the real HTTP sender against a small local server.
 * Persistence is tested with in-memory preferences and secrets, where the token and mail password
 * are kept apart from the other settings. Replies and pauses arrive through the event loop, so
 * each future is awaited by running that loop.
 */
#include "alerts/notify.h"
#include "core/prefs.h"
#include "core/secrets.h"
#include "core/store.h"
#include "support/test_support.h"

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <deque>
#include <gtest/gtest.h>

namespace {

// The exact text post() returns when neither channel is ready. sendDash has its own wording for
// the same case.
const QString kNoChannel = QStringLiteral("还没有填好任何一种推送方式（或没有勾选启用）");

// Both channels are ready. The token, mail user and mail code have spaces around them, which
// body() trims and which saving keeps as typed. Host and recipient stay empty and the port keeps
// its default of 465.
NotifyCfg readyCfg()
{
    NotifyCfg c;
    c.tgOn = true;
    c.tgToken = QStringLiteral(" bot:1 ");
    c.tgChats = QStringLiteral("42");
    c.mailOn = true;
    c.mailUser = QStringLiteral(" me@example.com ");
    c.mailPass = QStringLiteral(" code ");
    return c;
}

// The text must be valid JSON, since the parse result is dereferenced without a check.
Json parse(const QByteArray& b) { return *JsonUtil::parse(b); }

// A sender that records each body and answers from a queue, at once or on the next turn.
struct FakeSender {
    // Every body in sending order; its size is how the tests count posts.
    std::vector<QByteArray> bodies;
    // Taken from the front, one per post. When it runs dry, further posts get a 200 with no
    // failures, so an unexpected extra post shows up in bodies and not as an error.
    std::deque<NotifyReply> replies;

    // The returned function keeps a pointer to this object, so the FakeSender must outlive the
    // Notifier that uses it.
    NotifySender fn()
    {
        return [this](const QByteArray& body, std::function<void(const NotifyReply&)> done) {
            bodies.push_back(body);
            NotifyReply r = replies.empty() ? NotifyReply{200, R"({"results":{}})", {}} : replies.front();
            if (!replies.empty())
                replies.pop_front();
            // The reply and callback are captured by copy because this call has returned by the
            // time they are used. Nothing can complete inside the send itself, only once the test
            // runs the event loop.
            QTimer::singleShot(0, [r, done] { done(r); });
        };
    }
};

// For tests that only save and load: any send fails the test, and the callback is never called.
NotifySender unusedSender()
{
    return
        [](const QByteArray&, std::function<void(const NotifyReply&)>) { ADD_FAILURE() << "nothing should be sent"; };
}

// "ok" means that an answer arrived, not that it was a good one: callers also pass 401, 500 and
// 503. The error text stays empty, which is what sets it apart from a lost connection.
NotifyReply ok(const QByteArray& body, int status = 200) { return NotifyReply{status, body, {}}; }

// Calling result() straight away would block this thread, whose event loop has to deliver the
// reply, so the loop runs until the future is finished.
template <class T> T await(QFuture<T> f, int ms = 5000)
{
    EXPECT_TRUE(testsupport::waitFor([&] { return f.isFinished(); }, ms));
    return f.result();
}
void awaitVoid(QFuture<void> f, int ms = 5000)
{
    EXPECT_TRUE(testsupport::waitFor([&] { return f.isFinished(); }, ms));
}

} // namespace

// ---------------------------------------------------------------- settings and their JSON form

TEST(NotifyCfg, FromJsonTakesTextFormsAndOnlyRealTrue)
{
    // Starts from a filled configuration, so that a missing key can be seen to clear the old
    // value. The string "true" does not switch a channel on, 123 becomes "123", null becomes empty
    // and an array becomes its JSON text.
    NotifyCfg c = readyCfg();
    c.fromJson(parse(R"({"tgOn":"true","mailOn":true,"tgChats":123,"mailUser":null,"mailHost":["x"],"mailTo":"a@b"})"));
    EXPECT_FALSE(c.tgOn);
    EXPECT_TRUE(c.mailOn);
    EXPECT_EQ(c.tgChats, QStringLiteral("123"));
    EXPECT_EQ(c.tgToken, QString()); // missing keys become empty
    EXPECT_EQ(c.mailUser, QString());
    EXPECT_EQ(c.mailHost, QStringLiteral("[\"x\"]"));
    EXPECT_EQ(c.mailPort, QStringLiteral("465"));
    EXPECT_EQ(c.mailTo, QStringLiteral("a@b"));

    // A numeric port is taken as text, while a missing or null one falls back to 465 and not to
    // empty.
    c.fromJson(parse(R"({"mailPort":587})"));
    EXPECT_EQ(c.mailPort, QStringLiteral("587"));
    c.fromJson(parse(R"({"mailPort":null})"));
    EXPECT_EQ(c.mailPort, QStringLiteral("465"));
}

TEST(NotifyCfg, ToJsonHasNineKeysInOrder)
{
    const Json j = NotifyCfg{}.toJson();
    // The whole dump is compared, so the order of the keys is part of what is fixed here, and the
    // port is written as a string.
    EXPECT_EQ(
        JsonUtil::dump(j),
        R"({"tgOn":false,"mailOn":false,"tgToken":"","tgChats":"","mailUser":"","mailPass":"","mailHost":"","mailPort":"465","mailTo":""})");
    NotifyCfg back;
    back.fromJson(readyCfg().toJson());
    EXPECT_EQ(JsonUtil::dump(back.toJson()), JsonUtil::dump(readyCfg().toJson()));
}

// Each row changes one thing in a configuration where both channels are ready. Fields holding only
// white space count as empty, and any() is true when at least one channel is ready.
TEST(NotifyCfg, ChannelReadiness)
{
    const struct {
        const char* name;
        std::function<void(NotifyCfg&)> change;
        bool tg, mail;
    } rows[] = {
        {"both ready", [](NotifyCfg&) {}, true, true},
        {"switches off", [](NotifyCfg& c) { c.tgOn = c.mailOn = false; }, false, false},
        {"blank token", [](NotifyCfg& c) { c.tgToken = QStringLiteral("  "); }, false, true},
        {"blank chats", [](NotifyCfg& c) { c.tgChats = QStringLiteral(" \t"); }, false, true},
        {"blank mail user", [](NotifyCfg& c) { c.mailUser = QStringLiteral(" "); }, true, false},
        {"blank mail code", [](NotifyCfg& c) { c.mailPass.clear(); }, true, false},
        {"host and recipient may be empty",
         [](NotifyCfg& c) {
             c.mailHost.clear();
             c.mailTo.clear();
         },
         true, true},
    };
    for (const auto& r : rows) {
        NotifyCfg c = readyCfg();
        r.change(c);
        EXPECT_EQ(c.tgReady(), r.tg) << r.name;
        EXPECT_EQ(c.mailReady(), r.mail) << r.name;
        EXPECT_EQ(c.any(), r.tg || r.mail) << r.name;
    }
}

// In the body the port is a number, the outer spaces are gone and the chat list is an array. "123,
// 456；789 ," splits at ASCII and full-width marks into three ids, and the trailing comma adds no
// empty one.
TEST(NotifyCfg, BodyKeysAndTrimming)
{
    NotifyCfg c = readyCfg();
    c.tgChats = QStringLiteral("123, 456；789 ,");
    c.mailHost = QStringLiteral(" smtp.example.com ");
    c.mailPort = QStringLiteral(" 587 ");
    EXPECT_EQ(JsonUtil::dump(c.body(QStringLiteral("T"), QStringLiteral("a\nb"))),
              R"({"title":"T","text":"a\nb","telegram":{"token":"bot:1","chat_ids":["123","456","789"]},)"
              R"("email":{"host":"smtp.example.com","port":587,"user":"me@example.com","pass":"code","to":""}})");
}

TEST(NotifyCfg, ChatListsAndPorts)
{
    const struct {
        const char* chats;
        const char* ids;
    } chatRows[] = {
        {"123, 456；789 ,", R"(["123","456","789"])"},
        {" ,，;；\u3000 ", "[]"}, // separators only: empty list, channel still ready
        {"-100123\n\t77", R"(["-100123","77"])"},
    };
    for (const auto& r : chatRows) {
        NotifyCfg c = readyCfg();
        c.tgChats = QString::fromUtf8(r.chats);
        const Json b = c.body({}, {});
        ASSERT_TRUE(b.contains("telegram")) << r.chats;
        EXPECT_EQ(JsonUtil::dump(b["telegram"]["chat_ids"]), r.ids) << r.chats;
    }
    // A port that is not a whole number becomes 465; "4.5" is not cut down to 4.
    for (const char* port : {"abc", "", "  ", "4.5"}) {
        NotifyCfg c = readyCfg();
        c.mailPort = QString::fromLatin1(port);
        EXPECT_EQ(c.body({}, {})["email"]["port"], 465) << port;
    }
}

// ---------------------------------------------------------------- one post

TEST(NotifierPost, AnswersBecomeTexts)
{
    const struct {
        const char* name;
        NotifyReply reply;
        const char* expected; // a trailing "…" means "begins with"
    } rows[] = {
        {"one failed channel", ok(R"({"results":{"telegram":"","email":"535 auth failed"}})"), "邮箱：535 auth failed"},
        {"both delivered", ok(R"({"results":{"telegram":"","email":""}})"), ""},
        {"no results", ok(R"({"ok":true})"), ""},
        {"lines in answer order", ok(R"({"results":{"email":"x","telegram":"y","sms":"z"}})"),
         "邮箱：x\nTelegram：y\n邮箱：z"},
        {"refused with reason", ok(R"({"error":"token expired"})", 401), "token expired (HTTP 401)"},
        {"refused without reason", ok("{}", 500), " (HTTP 500)"},
        {"html error page", ok("<html>bad gateway</html>", 502), "连不上服务器：…"},
        {"results not an object", ok(R"({"results":"fine"})"), "连不上服务器：…"},
        {"answer not an object", ok("[]"), "连不上服务器：…"},
        {"broken UTF-8", ok("{\"results\":{\"email\":\"\xff\"}}"), "连不上服务器：…"},
        {"no connection", NotifyReply{0, {}, QStringLiteral("Connection refused")}, "连不上服务器：Connection refused"},
    };
    for (const auto& r : rows) {
        FakeSender s;
        s.replies.push_back(r.reply);
        Notifier n(s.fn(), nullptr, {});
        n.cfg = readyCfg();
        const QString got = await(n.post(QStringLiteral("T"), QStringLiteral("x")));
        QString want = QString::fromUtf8(r.expected);
        // The detail after the prefix comes from the parser and may vary, so the mark is chopped
        // off and only the beginning compared.
        if (want.endsWith(u'…'))
            EXPECT_TRUE(got.startsWith(want.chopped(1))) << r.name << ": " << got.toStdString();
        else
            EXPECT_EQ(got, want) << r.name;
        // post() sends once even when it fails; retrying belongs to postWithRetry and the send
        // methods.
        EXPECT_EQ(s.bodies.size(), 1u) << r.name;
    }
}

TEST(NotifierPost, NoReadyChannelSendsNothing)
{
    FakeSender s;
    Notifier n(s.fn(), nullptr, {});
    EXPECT_EQ(await(n.post(QStringLiteral("T"), QStringLiteral("x"))), kNoChannel);
    EXPECT_TRUE(s.bodies.empty());
}

// ---------------------------------------------------------------- pushes and the one retry

namespace {
// A bet with just the fields the messages need. The plan id "C" is what appears as 方案C in the
// title checked below.
NotifyBet sampleBet()
{
    NotifyBet b;
    b.m = QStringLiteral("03-07 北城联 v 南港");
    b.mk = QStringLiteral("ah");
    b.sk = QStringLiteral("home");
    b.price = 1.9;
    b.book = QStringLiteral("皇冠");
    b.ts = 1700000000000;
    b.planId = QStringLiteral("C");
    return b;
}
} // namespace

TEST(NotifierSend, FailedFirstPostIsRetriedOnceAfterThePause)
{
    FakeSender s;
    s.replies = {NotifyReply{0, {}, QStringLiteral("timeout")}, ok(R"({"results":{"telegram":"","email":""}})")};
    Notifier n(s.fn(), nullptr, {});
    n.cfg = readyCfg();
    n.lastError = QStringLiteral("old");
    n.retryDelayMs = 1500; // long enough to be seen pausing on a loaded machine
    // The Store is a temporary that is gone after this line, while the retry comes 1.5 seconds
    // later, so sendBet has to take what it needs from it before returning.
    QFuture<void> f = n.sendBet(sampleBet(), Store());
    ASSERT_TRUE(testsupport::waitFor([&] { return !s.bodies.empty(); }, 20000));
    EXPECT_EQ(s.bodies.size(), 1u); // still pausing
    awaitVoid(f);
    ASSERT_EQ(s.bodies.size(), 2u);
    // The success of the retry wipes the older error text, so lastError tells only of the latest
    // push.
    EXPECT_EQ(n.lastError, QString());
    // Nothing named which channel failed, so both are sent to again.
    const Json second = parse(s.bodies[1]);
    EXPECT_TRUE(second.contains("telegram"));
    EXPECT_TRUE(second.contains("email"));
    EXPECT_EQ(second["title"], "云帆观澜 · 出单 · 方案C");
}

TEST(NotifierSend, TheRetryNeverComesBeforeItsPause)
{
    FakeSender s;
    s.replies = {NotifyReply{0, {}, QStringLiteral("timeout")}, ok(R"({"results":{"telegram":"","email":""}})")};
    Notifier n(s.fn(), nullptr, {});
    n.cfg = readyCfg();
    n.retryDelayMs = 1000;
    QElapsedTimer watch;
    // The clock starts before the first post, so the measured time covers the pause and a little
    // more; it must never be less than the pause.
    watch.start();
    QFuture<void> f = n.sendBet(sampleBet(), Store());
    awaitVoid(f);
    ASSERT_EQ(s.bodies.size(), 2u);
    EXPECT_GE(watch.elapsed(), 1000);
}

// The first answer names email as the only failure, so the second body has no telegram part.
// Sending to both again would deliver the Telegram message twice. The error kept is the one from
// the second answer.
TEST(NotifierSend, RetryGoesOnlyToTheChannelsThatFailed)
{
    FakeSender s;
    s.replies = {ok(R"({"results":{"telegram":"","email":"535 auth failed"}})"),
                 ok(R"({"results":{"email":"535 still failing"}})")};
    Notifier n(s.fn(), nullptr, {});
    n.cfg = readyCfg();
    n.retryDelayMs = 10;
    awaitVoid(n.sendVoid(sampleBet(), Store()));
    ASSERT_EQ(s.bodies.size(), 2u);
    const Json second = parse(s.bodies[1]);
    EXPECT_FALSE(second.contains("telegram")); // already delivered once
    EXPECT_TRUE(second.contains("email"));
    EXPECT_EQ(n.lastError, QStringLiteral("邮箱：535 still failing"));
}

// The failed name "sms" matches neither channel in the body, so there is no telling what to leave
// out and the retry goes to both.
TEST(NotifierSend, UnknownFailedChannelRetriesAll)
{
    FakeSender s;
    s.replies = {ok(R"({"results":{"sms":"down"}})"), ok(R"({"results":{}})")};
    Notifier n(s.fn(), nullptr, {});
    n.cfg = readyCfg();
    n.retryDelayMs = 10;
    EXPECT_EQ(await(n.postWithRetry(QStringLiteral("T"), QStringLiteral("x"))), QString());
    ASSERT_EQ(s.bodies.size(), 2u);
    EXPECT_TRUE(parse(s.bodies[1]).contains("telegram"));
    EXPECT_TRUE(parse(s.bodies[1]).contains("email"));
}

TEST(NotifierSend, TwoFailuresKeepTheLastAndStop)
{
    FakeSender s;
    // The third reply would make another retry succeed and clear the error. It must stay unused:
    // the 100 ms wait is ten times the pause, enough for a third post to show.
    s.replies = {ok(R"({"error":"busy"})", 503), ok(R"({"error":"still busy"})", 503), ok("{}")};
    Notifier n(s.fn(), nullptr, {});
    n.cfg = readyCfg();
    n.retryDelayMs = 10;
    awaitVoid(n.sendDash(NotifyDash{}, Store()));
    testsupport::waitFor([] { return false; }, 100);
    EXPECT_EQ(s.bodies.size(), 2u);
    EXPECT_EQ(n.lastError, QStringLiteral("still busy (HTTP 503)"));
}

// With nothing ready, automatic pushes pass in silence and keep the earlier error, while sendDash
// sets a text telling the user what to fill in. No method sends anything.
TEST(NotifierSend, WithoutReadyChannel)
{
    FakeSender s;
    Notifier n(s.fn(), nullptr, {});
    n.lastError = QStringLiteral("earlier");
    awaitVoid(n.sendBet(sampleBet(), Store()));
    awaitVoid(n.sendVoid(sampleBet(), Store()));
    EXPECT_EQ(n.lastError, QStringLiteral("earlier"));
    Store store;
    awaitVoid(n.sendDash(NotifyDash{}, store));
    EXPECT_EQ(n.lastError, QStringLiteral("请在主窗口“推送”中启用并填写 Telegram 或邮箱"));
    EXPECT_TRUE(s.bodies.empty());
}

TEST(NotifierSend, NotifierGoneDuringThePauseSendsNoMore)
{
    FakeSender s;
    s.replies = {ok("{}", 500)};
    auto* n = new Notifier(s.fn(), nullptr, {});
    n->cfg = readyCfg();
    n->retryDelayMs = 50;
    QFuture<QString> f = n->postWithRetry(QStringLiteral("T"), QStringLiteral("x"));
    ASSERT_TRUE(testsupport::waitFor([&] { return s.bodies.size() == 1; }));
    // The first reply needs a turn of the event loop to arrive; after these 20 ms the notifier is
    // inside its 50 ms pause, and that is when it is deleted. The 150 ms that follow outlast the
    // rest of the pause.
    testsupport::waitFor([] { return false; }, 20);
    delete n;
    testsupport::waitFor([] { return false; }, 150);
    EXPECT_EQ(s.bodies.size(), 1u);
    // The future still finishes, so code waiting on it isn't left hanging when the notifier goes.
    EXPECT_TRUE(f.isFinished());
}

// ---------------------------------------------------------------- persistence

namespace {
// Storage that outlives a Notifier: a second one built over the same Persist reads what the first
// saved, as after a restart. stored() reads the preference text directly, so it shows what was
// written and not what load() makes of it.
struct Persist {
    MemoryPrefs prefs;
    MemorySecrets secrets;
    NotifyPrefs p() { return NotifyPrefs::over(prefs); }
    Json stored() { return parse(prefs.getText(QStringLiteral("notify_cfg")).value_or(QString()).toUtf8()); }
};
} // namespace

TEST(NotifierStore, SaveKeepsSecretsOutOfThePreference)
{
    Persist st;
    Notifier n(unusedSender(), &st.secrets, st.p());
    n.cfg = readyCfg();
    n.cfg.mailPort = QStringLiteral("587");
    // An empty text from save() means that everything was kept. The preference holds the two
    // secrets as empty strings and the other fields as they are.
    EXPECT_EQ(await(n.save()), QString());
    const Json j = st.stored();
    EXPECT_EQ(j["tgToken"], "");
    EXPECT_EQ(j["mailPass"], "");
    EXPECT_EQ(j["mailPort"], "587");
    EXPECT_EQ(j["tgOn"], true);
    EXPECT_EQ(st.secrets.values[QString::fromLatin1(Notifier::kTokenKey)], QStringLiteral(" bot:1 "));

    // A second notifier has to join both places again, and gets back the same configuration, outer
    // spaces included.
    Notifier again(unusedSender(), &st.secrets, st.p());
    awaitVoid(again.load());
    EXPECT_EQ(JsonUtil::dump(again.cfg.toJson()), JsonUtil::dump(n.cfg.toJson()));
}

// Saving an empty token removes its entry; an old token left there would come back at the next
// load.
TEST(NotifierStore, ClearedSecretIsRemoved)
{
    Persist st;
    Notifier n(unusedSender(), &st.secrets, st.p());
    n.cfg = readyCfg();
    await(n.save());
    n.cfg.tgToken.clear();
    EXPECT_EQ(await(n.save()), QString());
    EXPECT_EQ(st.secrets.values.count(QString::fromLatin1(Notifier::kTokenKey)), 0u);
}

// When secrets can't be protected they are not written in plain text instead: both stay empty in
// the preference and save() returns a message. A null secrets pointer is treated like storage that
// is unavailable.
TEST(NotifierStore, NoProtectedStorageMeansNotKeptAndTheUserIsTold)
{
    Persist st;
    st.secrets.available = false;
    Notifier n(unusedSender(), &st.secrets, st.p());
    n.cfg = readyCfg();
    EXPECT_FALSE(await(n.save()).isEmpty());
    EXPECT_EQ(st.stored()["tgToken"], "");
    EXPECT_EQ(st.stored()["mailPass"], "");

    Notifier none(unusedSender(), nullptr, st.p());
    none.cfg = readyCfg();
    EXPECT_FALSE(await(none.save()).isEmpty());
    // With both secrets empty nothing is lost by the missing storage, so save() has nothing to
    // report.
    none.cfg.tgToken.clear();
    none.cfg.mailPass.clear();
    EXPECT_EQ(await(none.save()), QString());
}

// load() itself does the move: plain values go into the configuration and the protected storage,
// and the preference is written again with those two emptied. Other keys, such as tgChats, stay
// where they are.
TEST(NotifierStore, PlainSecretsOfAnEarlierInstallationAreMoved)
{
    Persist st;
    st.prefs.setText(
        QStringLiteral("notify_cfg"),
        QStringLiteral(R"({"tgOn":true,"tgToken":"OLD","tgChats":"1","mailOn":true,"mailUser":"u","mailPass":"P"})"));
    Notifier n(unusedSender(), &st.secrets, st.p());
    awaitVoid(n.load());
    EXPECT_EQ(n.cfg.tgToken, QStringLiteral("OLD"));
    EXPECT_EQ(n.cfg.mailPass, QStringLiteral("P"));
    EXPECT_TRUE(n.cfg.any());
    EXPECT_EQ(st.secrets.values[QString::fromLatin1(Notifier::kTokenKey)], QStringLiteral("OLD"));
    EXPECT_EQ(st.secrets.values[QString::fromLatin1(Notifier::kMailPassKey)], QStringLiteral("P"));
    EXPECT_EQ(st.stored()["tgToken"], "");
    EXPECT_EQ(st.stored()["mailPass"], "");
    EXPECT_EQ(st.stored()["tgChats"], "1");
}

TEST(NotifierStore, ProtectedValueWinsAndPlainOneStaysWithoutStorage)
{
    Persist st;
    const QString stored = QStringLiteral(R"({"tgOn":true,"tgToken":"OLD","tgChats":"1"})");
    st.prefs.setText(QStringLiteral("notify_cfg"), stored);
    // Both places hold a token; the protected "NEW" must win, or a leftover plain value would
    // override a later change.
    st.secrets.values[QString::fromLatin1(Notifier::kTokenKey)] = QStringLiteral("NEW");
    Notifier n(unusedSender(), &st.secrets, st.p());
    awaitVoid(n.load());
    EXPECT_EQ(n.cfg.tgToken, QStringLiteral("NEW"));

    Persist locked;
    locked.secrets.available = false;
    locked.prefs.setText(QStringLiteral("notify_cfg"), stored);
    Notifier m(unusedSender(), &locked.secrets, locked.p());
    awaitVoid(m.load());
    EXPECT_EQ(m.cfg.tgToken, QStringLiteral("OLD"));
    // Here the plain text is the only copy of the token, so blanking it would lose it. The
    // preference must stay exactly as it was, and the token is still used.
    EXPECT_EQ(locked.prefs.getText(QStringLiteral("notify_cfg")), stored); // nowhere safe to move it
}

// Text that isn't JSON, JSON that isn't an object, and an empty string are all ignored: load()
// finishes and the configuration equals a new one.
TEST(NotifierStore, BrokenPreferenceLeavesDefaults)
{
    for (const char* text : {"not json", "[1,2]", "\"x\"", ""}) {
        Persist st;
        st.prefs.setText(QStringLiteral("notify_cfg"), QString::fromLatin1(text));
        Notifier n(unusedSender(), &st.secrets, st.p());
        awaitVoid(n.load());
        EXPECT_EQ(JsonUtil::dump(n.cfg.toJson()), JsonUtil::dump(NotifyCfg{}.toJson())) << text;
    }
}

// ---------------------------------------------------------------- HTTP transport

namespace {
// Answers every request with one canned HTTP response (or never, when it is empty).
struct TinyServer {
    // The handlers hold a pointer to this object, so it must stay in place while requests run.
    // Bytes add up in request and are never cleared, so each server is good for one request.
    QTcpServer server;
    QByteArray response;
    QByteArray request;

    TinyServer()
    {
        // No port is given, so the system picks a free one and url() asks for it; tests running
        // side by side don't collide.
        server.listen(QHostAddress::LocalHost);
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            QTcpSocket* sock = server.nextPendingConnection();
            QObject::connect(sock, &QTcpSocket::readyRead, sock, [this, sock] {
                request += sock->readAll();
                const int headEnd = request.indexOf("\r\n\r\n");
                // A request may arrive in pieces, so the handler returns and waits for more until
                // the header's blank line is there. With an empty response it stops here each time
                // and leaves the connection open, which is what the timeout test needs.
                if (headEnd < 0 || response.isEmpty())
                    return;
                // The header name is matched in lower case and is 15 characters long with its
                // colon. From " 20" and the start of the next line, trimming and splitting at the
                // carriage return leave "20".
                const int len =
                    request.mid(request.toLower().indexOf("content-length:") + 15, 10).trimmed().split('\r')[0].toInt();
                // The 4 is the blank line's own length. Answering before the body is complete
                // would leave request cut short when the test looks at it.
                if (request.size() - headEnd - 4 < len)
                    return;
                sock->write(response);
                // Qt sends what is still waiting to be written before it closes the connection.
                sock->disconnectFromHost();
            });
        });
    }
    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/api/notify").arg(server.serverPort())); }
};

// Turns the callback form into a plain return value. If no answer comes in time, the test is
// marked as failed and an empty reply is returned.
NotifyReply send(const NotifySender& sender, const QByteArray& body, int ms = 5000)
{
    std::optional<NotifyReply> got;
    sender(body, [&](const NotifyReply& r) { got = r; });
    EXPECT_TRUE(testsupport::waitFor([&] { return got.has_value(); }, ms));
    return got.value_or(NotifyReply{});
}
} // namespace

// A 401 is an answer and not a transport error: the error text stays empty, and status and body
// are passed on for Notifier to read the reason. The Content-Length of 25 is the exact size of the
// body below it and must change with it.
TEST(NotifyHttp, PostsJsonWithBearerAndReadsAnyStatus)
{
    TinyServer srv;
    srv.response = "HTTP/1.1 401 Unauthorized\r\nContent-Type: application/json\r\nContent-Length: 25\r\n"
                   "Connection: close\r\n\r\n{\"error\":\"token expired\"}";
    QNetworkAccessManager nam;
    const NotifySender s = httpNotifySender(
        &nam, [&] { return srv.url(); }, [] { return QStringLiteral("tok-1"); });
    const NotifyReply r = send(s, R"({"title":"标题"})");
    EXPECT_EQ(r.error, QString());
    EXPECT_EQ(r.status, 401);
    EXPECT_EQ(r.body, R"({"error":"token expired"})");
    EXPECT_TRUE(srv.request.startsWith("POST /api/notify HTTP/1.1\r\n"));
    EXPECT_TRUE(srv.request.contains("\r\nAuthorization: Bearer tok-1\r\n"));
    EXPECT_TRUE(srv.request.toLower().contains("\r\ncontent-type: application/json\r\n"));
    // The body goes out byte for byte, with the Chinese title as UTF-8.
    EXPECT_TRUE(srv.request.endsWith(QByteArray(R"({"title":"标题"})")));
}

TEST(NotifyHttp, WholeRequestTimesOut)
{
    // Two limits show that the value passed in is the one that counts. Only the lower bound is
    // timed; the 5 second wait in send() catches a limit that never fires.
    for (int limit : {300, 1000}) {
        SCOPED_TRACE(limit);
        TinyServer srv; // accepts, never answers
        QNetworkAccessManager nam;
        const NotifySender s = httpNotifySender(
            &nam, [&] { return srv.url(); }, [] { return QString(); }, limit);
        QElapsedTimer watch;
        watch.start();
        const NotifyReply r = send(s, "{}");
        EXPECT_GE(watch.elapsed(), limit) << "a limit must not end the request early";
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(r.error.contains(QStringLiteral("超时"))) << r.error.toStdString();
    }
}

TEST(NotifyHttp, NoServerOrNoAddress)
{
    QTcpServer closed;
    closed.listen(QHostAddress::LocalHost);
    // Listening and closing again yields a port number on which nothing answers, so the connection
    // is refused at once.
    const quint16 port = closed.serverPort();
    closed.close();
    QNetworkAccessManager nam;
    const NotifyReply refused =
        send(httpNotifySender(
                 &nam, [&] { return QUrl(QStringLiteral("http://127.0.0.1:%1/api/notify").arg(port)); },
                 [] { return QString(); }),
             "{}");
    EXPECT_EQ(refused.status, 0);
    EXPECT_FALSE(refused.error.isEmpty());

    // An empty address is reported through the same callback with a fixed text, so callers handle
    // it like any other failed send.
    const NotifyReply none = send(httpNotifySender(
                                      &nam, [] { return QUrl(); }, [] { return QString(); }),
                                  "{}");
    EXPECT_EQ(none.error, QStringLiteral("服务器地址不可用"));
}
