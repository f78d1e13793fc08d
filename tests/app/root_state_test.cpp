#include "app/root_state.h"

#include "relay_fixture.h"

#include "core/feed.h"
#include "core/prefs.h"
#include "core/secrets.h"
#include "platform/win_ctl.h"
#include "support/standin_process.h"

#include <QTcpServer>
#include <gtest/gtest.h>

using namespace relaytest;

// This has to be a macro: GTEST_SKIP and ASSERT_TRUE return from the function they stand in, so
// inside a helper they would leave only the helper and the test would run on without a server.
#define NEED_SERVER()                                                                                                  \
    do {                                                                                                               \
        if (!testsupport::StandinProcess::built())                                                                     \
            GTEST_SKIP() << "the stand-in server is not built";                                                        \
        ASSERT_TRUE(server.start({"--demo", "--matches", "3"})) << server.error().toStdString();                       \
    } while (0)

namespace {

// The saved address moves to the front and the rest keep their order: with b saved, a, b, c
// becomes b, a, c. A saved address that is no longer listed is not tried at all, even when the
// list is empty.
TEST(LoginCandidates, SavedAddressFirstOnlyWhenStillListed)
{
    const QStringList list = {"https://a", "https://b", "https://c"};
    EXPECT_EQ(RootState::candidates("https://b", list), (QStringList{"https://b", "https://a", "https://c"}));
    EXPECT_EQ(RootState::candidates("https://gone", list), list);
    EXPECT_EQ(RootState::candidates("", list), list);
    EXPECT_TRUE(RootState::candidates("https://a", {}).isEmpty());
}

// The start script leaves nothing behind in the environment that a child would inherit.
TEST(StartScript, TakesItsVariablesOutOfTheEnvironment)
{
    const QByteArray secret = "start-script-secret-42";
    qputenv(StartScript::kUserEnv, " demo ");
    qputenv(StartScript::kPasswordEnv, secret);
    // The line break is dropped on reading, while the user name above keeps its spaces until the
    // login.
    qputenv(StartScript::kRadarEnv, "mis\n");
    const StartScript s = StartScript::take();
    EXPECT_EQ(s.user, QStringLiteral(" demo ")); // trimmed by the login, as a typed name is
    EXPECT_EQ(s.password, QString::fromLatin1(secret));
    EXPECT_EQ(s.radar, QStringLiteral("mis"));
    EXPECT_TRUE(s.logsIn());
    for (const char* name : {StartScript::kUserEnv, StartScript::kPasswordEnv, StartScript::kRadarEnv})
        EXPECT_FALSE(qEnvironmentVariableIsSet(name)) << name;

    // The search goes through the values of all variables a child would get, so the password is
    // found under any name, not just its own.
    Store store;
    Relay relay(store, nullptr);
    const QProcessEnvironment child = relay.childEnvironment();
    for (const QString& k : child.keys())
        EXPECT_FALSE(child.value(k).toLatin1().contains(secret)) << k.toStdString();

    // Taken once: a second look finds nothing and logs nobody in.
    const StartScript again = StartScript::take();
    EXPECT_FALSE(again.logsIn());
    EXPECT_TRUE(again.password.isEmpty());
    EXPECT_TRUE(again.radar.isEmpty());
}

// RootState gets plain pointers to prefs and secrets, so both must outlive root. TearDown drops
// root before any member goes.
class RootStateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        WinCtl::reset();
        // WinCtl is static and keeps a pointer to this fixture's channel, so TearDown has to reset
        // it before the channel is destroyed.
        WinCtl::setChannel(&chan);
    }

    void TearDown() override
    {
        // Root goes while the channel is still set, so anything it sends on its way out has
        // somewhere to go.
        root.reset();
        WinCtl::reset();
    }
    void make(QStringList addresses)
    {
        RootState::Options o;
        o.prefs = &prefs;
        o.secrets = &secrets;
        o.serverAddresses = addresses;
        root = std::make_unique<RootState>(o);
        root->init();
    }
    // True means only that the attempt came to an end, as a refused login calls back too. Whether
    // it succeeded is read from loggedIn() and error().
    bool login(const QString& user, const QString& pass, bool remember = true)
    {
        bool done = false;
        root->login(user, pass, remember, [&] { done = true; });
        return testsupport::waitFor([&] { return done; }, 30000);
    }

    testsupport::StandinProcess server;
    MemoryPrefs prefs;
    MemorySecrets secrets;
    RecordingWinChannel chan;
    std::unique_ptr<RootState> root;
};

// An address nobody answers on: a connection-level failure ("连不上服务器：…").
QString deadAddress()
{
    // Port 0 lets the system pick a free port. Once the probe is closed nothing listens there, so
    // a connection is refused quickly instead of timing out.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 p = probe.serverPort();
    probe.close();
    return QStringLiteral("http://127.0.0.1:%1").arg(p);
}

TEST_F(RootStateTest, MovesOnAfterAConnectionFailureAndRemembersTheAddress)
{
    NEED_SERVER();
    make({deadAddress(), server.url()});
    // The spaces around the name are cut before it is sent and stored, so the preference below
    // reads "demo".
    ASSERT_TRUE(login(QStringLiteral("  demo "), QStringLiteral("demo1234")));
    ASSERT_TRUE(root->loggedIn()) << root->error().toStdString();
    EXPECT_EQ(root->me()->login.compare(QStringLiteral("demo"), Qt::CaseInsensitive), 0); // the server spells it
    EXPECT_EQ(prefs.getText("server", ""), server.url());
    EXPECT_EQ(prefs.getText("user", ""), QStringLiteral("demo"));
    // The password belongs in the secrets only; the plain preferences must not hold a copy.
    EXPECT_EQ(secrets.values["pass"], QStringLiteral("demo1234"));
    EXPECT_FALSE(prefs.contains("pass"));
    ASSERT_NE(root->feed(), nullptr);
    // Login ends before the feed is connected, so the store's connection needs its own wait.
    EXPECT_TRUE(testsupport::waitFor([&] { return root->store().connected(); }, 15000));
}

TEST_F(RootStateTest, AServerRefusalStopsTheAttempt)
{
    NEED_SERVER();
    // A counting listener as the second address: it must never be asked.
    QTcpServer second;
    ASSERT_TRUE(second.listen(QHostAddress::LocalHost, 0));
    int asked = 0;
    QObject::connect(&second, &QTcpServer::newConnection, [&] { ++asked; });
    make({server.url(), QStringLiteral("http://127.0.0.1:%1").arg(second.serverPort())});
    ASSERT_TRUE(login(QStringLiteral("demo"), QStringLiteral("wrong-password")));
    EXPECT_FALSE(root->loggedIn());
    EXPECT_FALSE(root->error().isEmpty());
    // The server's own answer has to show. The general connection text is kept for the case where
    // no address could be reached.
    EXPECT_NE(root->error(), QStringLiteral("暂时无法连接服务器"));
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(root->feed(), nullptr);
}

TEST_F(RootStateTest, OnlyUnreachableAddressesShowTheConnectionText)
{
    // Both addresses fail at connection level, so the list runs out and the general text replaces
    // the detail of the single failures. No server is needed here.
    make({deadAddress(), deadAddress()});
    ASSERT_TRUE(login(QStringLiteral("demo"), QStringLiteral("demo1234")));
    EXPECT_EQ(root->error(), QStringLiteral("暂时无法连接服务器"));
}

TEST_F(RootStateTest, LoggingInWithoutRememberForgetsThePassword)
{
    NEED_SERVER();
    // An old password is planted in both places, since a login without remember has to clear the
    // secret and the plain preference alike.
    secrets.values["pass"] = QStringLiteral("old");
    prefs.setText("pass", QStringLiteral("older plain"));
    make({server.url()});
    ASSERT_TRUE(login(QStringLiteral("demo"), QStringLiteral("demo1234"), false));
    ASSERT_TRUE(root->loggedIn());
    EXPECT_EQ(secrets.values.count("pass"), 0u);
    EXPECT_FALSE(prefs.contains("pass"));
    // The password starts as "x", so an empty value afterwards proves that the callback ran and
    // passed an empty one. There is no wait: with the secrets in memory the callback runs inside
    // the call.
    QString user, pass = QStringLiteral("x");
    root->savedLogin([&](QString u, QString p) {
        user = u;
        pass = p;
    });
    EXPECT_EQ(user, QStringLiteral("demo"));
    EXPECT_TRUE(pass.isEmpty());
}

TEST_F(RootStateTest, AKickReturnsToTheLoginPageAndTellsTheWindowsToQuit)
{
    NEED_SERVER();
    make({server.url()});
    ASSERT_TRUE(login(QStringLiteral("demo"), QStringLiteral("demo1234")));
    // The kick travels over the live connection, so the store must be connected before the event
    // is sent.
    ASSERT_TRUE(testsupport::waitFor([&] { return root->store().connected(); }, 15000));
    int rebuilds = 0;
    QObject::connect(root.get(), &RootState::changed, [&] { ++rebuilds; });
    ASSERT_TRUE(server.control("/_ctl/event", Json{{"kind", "kick"}, {"login", "demo"}}));
    ASSERT_TRUE(testsupport::waitFor([&] { return !root->loggedIn(); }, 15000));
    EXPECT_EQ(root->error(), QStringLiteral("连接已结束：logged in elsewhere or device limit reached"));
    EXPECT_EQ(root->feed(), nullptr);
    // quitUntil is a time in milliseconds; as long as it lies ahead, the relay tells the strategy
    // windows to quit.
    EXPECT_GT(root->relay().quitUntil, Clock::nowMs());
    EXPECT_GE(rebuilds, 1);
    // A condition that is never true makes waitFor simply run the event loop for the given time.
    testsupport::waitFor([] { return false; }, 100); // the old feed is let go on a later turn
}

TEST_F(RootStateTest, TheWindowModeIsSentOnceAndThenOnlyOnChange)
{
    NEED_SERVER();
    make({server.url()});
    // Waits for at least n calls. The full list is compared afterwards, so an extra or repeated
    // call still fails the test.
    auto sent = [&](qsizetype n) { return testsupport::waitFor([&] { return chan.methods().size() >= n; }, 15000); };
    ASSERT_TRUE(sent(1));
    EXPECT_EQ(chan.methods(), (QStringList{"login"}));
    ASSERT_TRUE(login(QStringLiteral("demo"), QStringLiteral("wrong")));
    // Leaves time for a wrong extra call to arrive before the count is checked.
    testsupport::waitFor([] { return false; }, 50);
    EXPECT_EQ(chan.methods().count(QStringLiteral("login")), 1); // a failed login changes nothing
    ASSERT_TRUE(login(QStringLiteral("demo"), QStringLiteral("demo1234")));
    ASSERT_TRUE(sent(2));
    EXPECT_EQ(chan.methods(), (QStringList{"login", "main"}));
    FakeSim sim;
    root->relay().setSim(&sim);
    root->logout();
    // The third call is the return to the login mode, which must be sent again because "main" came
    // in between.
    ASSERT_TRUE(sent(3));
    EXPECT_EQ(chan.methods(), (QStringList{"login", "main", "login"}));
    EXPECT_GT(root->relay().quitUntil, Clock::nowMs());
    EXPECT_EQ(root->relay().sim(), nullptr); // the old engine is not reached after logout
}

TEST_F(RootStateTest, AfterAnOutageTheSimulatorIsFlushedBeforeTheWindowCloses)
{
    NEED_SERVER();
    make({server.url()});
    // Shortened before the login so that the outage runs out within the test's wait.
    root->outageLimit = std::chrono::milliseconds(1500);
    FakeSim sim;
    std::vector<QString> order;
    // Each flush notes how many channel calls had been made by then. If two calls came before it,
    // the note is "flush:2"; close is then the third call, and 3 - 1 gives the same 2 in the check
    // below.
    sim.onFlush = [&] { order.push_back(QStringLiteral("flush:%1").arg(chan.calls.size())); };
    root->relay().setSim(&sim);
    ASSERT_TRUE(login(QStringLiteral("demo"), QStringLiteral("demo1234")));
    ASSERT_TRUE(testsupport::waitFor([&] { return root->store().connected(); }, 15000));
    bool closed = false;
    QObject::connect(root.get(), &RootState::closeWindow, [&] { closed = true; });
    server.stop(); // the server goes away for good
    ASSERT_TRUE(testsupport::waitFor([&] { return closed; }, 20000));
    EXPECT_EQ(sim.flushes, 1);
    ASSERT_FALSE(chan.calls.empty());
    EXPECT_EQ(chan.calls.back().method, QStringLiteral("close"));
    // One entry with this number shows that the flush came directly before the close call, with
    // nothing sent in between.
    EXPECT_EQ(order, (std::vector<QString>{QStringLiteral("flush:%1").arg(chan.calls.size() - 1)}));
    EXPECT_EQ(root->relay().port(), 0); // stopped
}

TEST_F(RootStateTest, ANormalCloseSavesAsTheOutageDoes)
{
    NEED_SERVER();
    make({server.url()});
    FakeSim sim;
    root->relay().setSim(&sim);
    ASSERT_TRUE(login(QStringLiteral("demo"), QStringLiteral("demo1234")));
    // Closing can be asked for more than once; the second call must not flush again.
    root->closeDown();
    root->closeDown();
    EXPECT_EQ(sim.flushes, 1);
    EXPECT_GT(root->relay().quitUntil, 0);
    // Unlike after a logout or a kick, the feed object is still there, only stopped.
    EXPECT_TRUE(root->feed()->stopped);
    EXPECT_EQ(root->relay().port(), 0);
}

} // namespace
