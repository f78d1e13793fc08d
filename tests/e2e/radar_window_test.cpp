// A radar window's process state against the real relay, both in this process.
#include "support/store_fixture.h"
#include "app/process_mode_radar.h"
#include "app/relay.h"
#include "core/clock.h"
#include "core/feed.h"
#include "core/relay_client.h"
#include "core/store.h"
#include "platform/process.h"
#include "platform/window_host.h"
#include "radar/radar_hub.h"
#include "radar/ui/radar_center.h"
#include "radar/ui/radar_column_table.h"
#include "support/test_support.h"
#include "support/radar_hub_probe.h"

#include <QDateTime>
#include <QApplication>
#include <QFile>
#include <QMouseEvent>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using testsupport::waitFor;

namespace {

// Both ends live in one test process: `main` and `relay` play the main window, `child` plays the
// radar window. The child's hooks only write to the vectors and lists below, so a test can see an
// exit, a theme or a parent check without the process ending or changing. `make` builds the child,
// `pingOnce` drives it, and tests that need the feed call `start` themselves.
class RadarWindowOverRelay : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        oldHome = qgetenv("HOME");
        qputenv("HOME", home.path().toLocal8Bit()); // the windows' history files go here
        StoreFixture(main).serverBooks.clear();
        StoreFixture(main).bookNames.clear();
        relay = std::make_unique<Relay>(main, nullptr);
        relay->themeKey = [] { return QStringLiteral("ocean"); };
        QObject::connect(&main, &Store::jumpRequested, [this](const QString& m, const QString& mk, const QString& b) {
            jumps << (m + '|' + mk + '|' + b);
        });
        // The theme callback and the jump connection are in place before the relay can answer
        // anybody. The port is read only after this call.
        relay->start();
        ASSERT_GT(relay->port(), 0);
    }
    void TearDown() override
    {
        // The window goes before the relay it talks to, and both go before the environment is put
        // back.
        child.reset();
        relay.reset();
        // Some tests install a clock that adds a local offset. It must not stay behind for the
        // next test, because that local went with its test.
        Clock::reset();
        StoreFixture(main).serverBooks.clear();
        StoreFixture(main).bookNames.clear();
        qputenv("HOME", oldHome);
    }

    ProcessMode radarMode(const QString& type, std::optional<qint64> parent = std::nullopt, int port = -1)
    {
        ProcessMode m;
        m.kind = ProcessMode::Kind::Radar;
        m.type = type;
        m.relayPort = port < 0 ? relay->port() : port;
        m.parentPid = parent;
        m.trustRoots = false;
        return m;
    }
    // A child with recording hooks; not started.
    RadarWindowState& make(const ProcessMode& m, std::optional<QByteArray> key = std::nullopt)
    {
        // Assigning here destroys the previous child, so a reference returned earlier is dead
        // after the next `make` or `child.reset()`. A given key replaces the relay's token even if
        // it is wrong, which is how a stranger is played.
        child = std::make_unique<RadarWindowState>(m, key.value_or(relay->token()));
        child->onExit = [this](int code) { exits.push_back(code); };
        child->applyTheme = [this](const QString& k) { themes << k; };
        // Answers inside the call, with the value `parentAlive` has at that moment, so a test sets
        // it before the ping. The asked ids are kept to show whether the question was put at all.
        child->processAlive = [this](qint64 pid, std::function<void(std::optional<bool>)> done) {
            askedAlive.push_back(pid);
            done(parentAlive);
        };
        return *child;
    }
    // One ping turn, to its end.
    void pingOnce()
    {
        // The wait runs the event loop until `pinging` falls again. If the turn never began, it
        // returns at once. A failed ASSERT leaves only this helper, and the test body goes on.
        child->ping();
        ASSERT_TRUE(waitFor([&] { return !child->pinging; }, 10000));
    }

    QTemporaryDir home;
    QByteArray oldHome;
    Store main;
    std::unique_ptr<Relay> relay;
    std::unique_ptr<RadarWindowState> child;
    std::vector<int> exits;
    QStringList themes;
    QStringList jumps;
    std::vector<qint64> askedAlive;
    // Three answers: true for alive, false for gone, empty when the host cannot tell.
    std::optional<bool> parentAlive = true;
};

TEST_F(RadarWindowOverRelay, PingIsRecordedByTheRelayAndCarriesThemeAndLowPower)
{
    RadarWindowState& c = make(radarMode(QStringLiteral("mis")));
    main.setLowPower(true);
    pingOnce();
    EXPECT_TRUE(relay->isOpen(QStringLiteral("mis")));
    ASSERT_TRUE(relay->pids.contains(QStringLiteral("mis")));
    // Window and relay share this process, so the id that came with the ping is our own.
    EXPECT_EQ(relay->pids.at(QStringLiteral("mis")), Process::selfPid());
    EXPECT_TRUE(c.store().lowPower());
    EXPECT_EQ(themes, QStringList{QStringLiteral("ocean")});
    EXPECT_FALSE(c.pingFailSince.has_value());

    // The second ping shows that the answer also switches low power off again, not just on.
    main.setLowPower(false);
    pingOnce();
    EXPECT_FALSE(c.store().lowPower());
    EXPECT_TRUE(exits.empty());
}

TEST_F(RadarWindowOverRelay, QuitAnswerEndsTheProcessOnce)
{
    make(radarMode(QStringLiteral("eu")));
    // Told to close before the first ping, the relay answers that very ping with the quit word, so
    // the window ends with code 0 and takes no theme.
    relay->closeTools();
    pingOnce();
    EXPECT_EQ(exits, std::vector<int>{0});
    EXPECT_TRUE(themes.isEmpty());
    EXPECT_FALSE(relay->isOpen(QStringLiteral("eu")));
    // Once ended, later turns do nothing.
    child->ping();
    EXPECT_FALSE(child->pinging);
    EXPECT_EQ(exits.size(), 1u);
}

TEST_F(RadarWindowOverRelay, BodyTrimmingDecidesQuitAndTheme)
{
    struct Case {
        QByteArray body;
        bool quits;
        QStringList themes;
    };
    // The body is trimmed first and then compared as a whole. " quit\r\n" becomes "quit" and ends
    // the window; "quitting" only begins with that word and is taken as a theme name; blanks trim
    // to nothing and do neither.
    const std::vector<Case> cases = {
        {" quit\r\n", true, {}},
        {"   \n", false, {}},
        {" dark \n", false, {QStringLiteral("dark")}},
        {"quitting", false, {QStringLiteral("quitting")}},
    };
    for (const Case& k : cases) {
        // A one-shot relay stand-in that answers the body as given.
        QTcpServer srv;
        srv.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&srv, &QTcpServer::newConnection, [&] {
            QTcpSocket* s = srv.nextPendingConnection();
            // The body is copied into the handler, and its length is counted untrimmed, so the
            // blanks really reach the window.
            QObject::connect(s, &QTcpSocket::readyRead, s, [s, body = k.body] {
                s->readAll();
                s->write("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(body.size())
                         + "\r\nConnection: close\r\n\r\n" + body);
                s->disconnectFromHost();
            });
        });
        exits.clear();
        themes.clear();
        make(radarMode(QStringLiteral("water"), std::nullopt, srv.serverPort()));
        pingOnce();
        EXPECT_EQ(exits.size(), k.quits ? 1u : 0u) << k.body.constData();
        EXPECT_EQ(themes, k.themes) << k.body.constData();
        // The window is dropped before its server leaves scope at the end of the turn.
        child.reset();
    }
}

TEST_F(RadarWindowOverRelay, FailedPingsEndTheWindowOnlyWhenTheParentIsGoneOrAfterAnHour)
{
    qint64 offset = 0;
    // Real time plus an offset: the hour passes by raising `offset`, while the waits for the
    // network still run on real time.
    Clock::setSource([&] { return QDateTime::currentMSecsSinceEpoch() + offset; });
    relay->stop(); // nothing answers any more

    struct Case {
        const char* name;
        std::optional<qint64> parent;
        std::optional<bool> alive;
        bool endsAtOnce;
    };
    // Only a known parent that is surely gone ends the window on the first failed ping. Alive,
    // cannot tell and no parent at all each leave it running until the hour is over.
    const std::vector<Case> cases = {
        {"parent gone", 4242, false, true},
        {"parent alive", 4242, true, false},
        {"host cannot tell", 4242, std::nullopt, false},
        {"no parent known", std::nullopt, false, false},
    };
    for (const Case& k : cases) {
        exits.clear();
        askedAlive.clear();
        // Each case starts its own run of failures at offset 0, with a fresh window and empty
        // records.
        offset = 0;
        parentAlive = k.alive;
        RadarWindowState& c = make(radarMode(QStringLiteral("line"), k.parent));
        pingOnce();
        EXPECT_EQ(!exits.empty(), k.endsAtOnce) << k.name;
        // One failed ping asks once about a known parent, and never when there is none to ask
        // about.
        EXPECT_EQ(askedAlive.size(), k.parent ? 1u : 0u) << k.name;
        if (k.endsAtOnce)
            continue;
        ASSERT_TRUE(c.pingFailSince.has_value()) << k.name;
        const qint64 since = *c.pingFailSince;
        // The minute left over also absorbs the real time the test has used since the first
        // failure.
        offset = RadarWindowState::kGiveUpMs - 60000; // 59 minutes on
        pingOnce();
        EXPECT_TRUE(exits.empty()) << k.name;
        EXPECT_EQ(*c.pingFailSince, since) << k.name; // still the first failure of the run
        // `since` was taken at offset 0, so the difference is now the whole limit plus the few
        // real milliseconds passed. That reaches the limit whatever the parent's state.
        offset = RadarWindowState::kGiveUpMs;
        pingOnce();
        EXPECT_EQ(exits, std::vector<int>{0}) << k.name;
    }
}

TEST_F(RadarWindowOverRelay, AGoodAnswerRestartsTheHour)
{
    // The course in minutes: a failure at 0, an answer at 59, a failure at 61. Counted from 0 the
    // last one would be past the hour and end the window; counted anew it is the first of its run.
    qint64 offset = 0;
    Clock::setSource([&] { return QDateTime::currentMSecsSinceEpoch() + offset; });
    // The relay's port, but the relay is closed for a while and then back on the same port.
    const int port = relay->port();
    RadarWindowState& c = make(radarMode(QStringLiteral("mis"), std::nullopt, port));
    relay->stop();
    pingOnce();
    ASSERT_TRUE(c.pingFailSince.has_value());

    // A relay stand-in on the same port answers once.
    QTcpServer srv;
    // The port is free again because the relay was stopped, so the window's fixed port now leads
    // here.
    ASSERT_TRUE(srv.listen(QHostAddress::LocalHost, quint16(port)));
    QObject::connect(&srv, &QTcpServer::newConnection, [&] {
        QTcpSocket* s = srv.nextPendingConnection();
        QObject::connect(s, &QTcpSocket::readyRead, s, [s] {
            s->readAll();
            s->write("HTTP/1.1 200 OK\r\nContent-Length: 4\r\nConnection: close\r\n\r\nauto");
            s->disconnectFromHost();
        });
    });
    offset = RadarWindowState::kGiveUpMs - 60000;
    pingOnce();
    EXPECT_FALSE(c.pingFailSince.has_value());
    // Closed again, so that the next ping fails.
    srv.close();

    offset = RadarWindowState::kGiveUpMs + 1000; // 61 minutes after the first failure, 2 after the answer
    pingOnce();
    EXPECT_TRUE(exits.empty());
    ASSERT_TRUE(c.pingFailSince.has_value());
}

TEST_F(RadarWindowOverRelay, AtMostOnePingInFlight)
{
    // A server that never answers: the first ping waits its whole time-out.
    QTcpServer srv;
    srv.listen(QHostAddress::LocalHost, 0);
    int connections = 0;
    std::vector<QTcpSocket*> held;
    QObject::connect(&srv, &QTcpServer::newConnection, [&] {
        ++connections;
        // The socket is taken but neither read nor answered. The server owns it, so the connection
        // stays open and the ping has to run into its time-out.
        held.push_back(srv.nextPendingConnection());
    });
    RadarWindowState& c = make(radarMode(QStringLiteral("mis"), std::nullopt, srv.serverPort()));
    c.ping();
    c.ping();
    ASSERT_TRUE(waitFor([&] { return connections >= 1; }, 5000));
    // Gives a wrongly started second ping time to show up as a connection before the count is
    // checked.
    QTest::qWait(300);
    c.ping();
    EXPECT_EQ(connections, 1);
    EXPECT_TRUE(c.pinging);
    ASSERT_TRUE(waitFor([&] { return !c.pinging; }, 10000)); // the 2 s time-out counts as a failure
    EXPECT_TRUE(c.pingFailSince.has_value());
}

TEST_F(RadarWindowOverRelay, FeedGetsItsCutSnapshotAndForwardedDeltasThroughTheRelay)
{
    // Applied before the window starts, so these can reach it only in the snapshot. The 1x2 quote
    // is there to be cut.
    main.apply(Q("m1", "ah", "pin", -0.5, {1.9, 1.95}), false);
    main.apply(Q("m1", "1x2", "pin", 0, {2.1, 3.2, 3.5}), false);
    main.apply(Q("m1", "meta", "main", 1709816400, {1}, QStringLiteral("英超")), false);
    QTemporaryDir dir;
    RadarWindowState& c = make(radarMode(QStringLiteral("mis")));
    // Set before `start`, so the trace has the snapshot as its first line.
    c.tracePath = dir.filePath(QStringLiteral("trace.jsonl"));
    c.start();
    ASSERT_TRUE(waitFor([&] { return c.ready; }, 15000));
    ASSERT_NE(c.feed(), nullptr);
    EXPECT_EQ(c.feed()->tool, QStringLiteral("mis"));
    EXPECT_EQ(c.feed()->outageLimit, std::chrono::milliseconds(RadarWindowState::kGiveUpMs));
    EXPECT_FALSE(c.feed()->hasListener(QMetaMethod::fromSignal(&Feed::outageExpired)));
    EXPECT_FALSE(c.feed()->hasListener(QMetaMethod::fromSignal(&Feed::clearQuotes)));
    // `ready` alone does not mean the quotes are in, so their arrival is waited for separately.
    ASSERT_TRUE(waitFor([&] { return c.store().quotes().contains(QStringLiteral("m1|ah|pin")); }, 15000));
    EXPECT_FALSE(c.store().quotes().contains(QStringLiteral("m1|1x2|pin")));
    EXPECT_TRUE(c.store().metas().contains(QStringLiteral("m1")));

    // What the main feed applies next reaches the window, cut to its markets.
    Json deltas = Json::parse(R"({"type":"deltas","items":[
        {"s":5,"q":{"m":"m1","mk":"ah","b":"pin","l":-0.75,"p":[2.01,1.83]}},
        {"s":6,"q":{"m":"m1","mk":"1x2","b":"pin","l":0,"p":[2.0,3.3,3.6]}}]})");
    // Handed straight to the relay, as no main feed runs here. Item 5 is ah and passes, item 6 is
    // 1x2 and is cut, so the window must stop at 5.
    relay->broadcastDecoded(deltas);
    // The cut item's number never reaches the window.
    ASSERT_TRUE(waitFor([&] { return c.store().seq() == 5; }, 15000));
    EXPECT_DOUBLE_EQ(c.store().quotes().at(QStringLiteral("m1|ah|pin"))->l, -0.75);
    EXPECT_FALSE(c.store().quotes().contains(QStringLiteral("m1|1x2|pin")));

    QFile f(c.tracePath);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = f.readAll().split('\n');
    ASSERT_GE(lines.size(), 2);
    const Json first = Json::parse(lines[0].toStdString());
    EXPECT_EQ(first["type"], "snapshot");
    // Arrays compare in order, so this fixes the order of the keys as well as the absence of the
    // 1x2 record.
    EXPECT_EQ(first["records"], Json::parse(R"(["m1|ah|pin","m1|meta|main"])"));
    bool sawDeltas = false;
    for (const QByteArray& l : lines) {
        // The text ends in a line break, which leaves an empty last piece, and parsing that would
        // throw.
        if (l.isEmpty())
            continue;
        const Json j = Json::parse(l.toStdString());
        if (j["type"] == "deltas") {
            sawDeltas = true;
            EXPECT_EQ(j["seq"], 5);
            EXPECT_EQ(j["records"], Json::parse(R"(["m1|ah|pin"])"));
        }
    }
    EXPECT_TRUE(sawDeltas);
}

TEST_F(RadarWindowOverRelay, WithoutTheKeyNothingGetsIn)
{
    RadarWindowState& c = make(radarMode(QStringLiteral("mis")), QByteArray("wrong"));
    c.start();
    pingOnce();
    EXPECT_TRUE(c.pingFailSince.has_value());
    EXPECT_FALSE(relay->isOpen(QStringLiteral("mis")));
    // Something that must not happen cannot be waited for, so the feed gets a fixed time to try
    // its connection.
    QTest::qWait(500);
    EXPECT_EQ(relay->socketCount(), 0);
    EXPECT_TRUE(c.store().quotes().empty());
}

TEST_F(RadarWindowOverRelay, JumpsMoveTheMainBoardNotTheWindow)
{
    RadarWindowState& c = make(radarMode(QStringLiteral("mis")));
    c.start();
    // The window's own counter must stay put: the jump travels over the relay to `main`, whose
    // signal the fixture records in `jumps`.
    const qint64 jumpsBefore = c.store().jumpSeq();
    c.store().jump(QStringLiteral("03-07 北城联 v 南港"), QStringLiteral("ah_all"), QStringLiteral("皇冠"));
    ASSERT_TRUE(waitFor([&] { return !jumps.isEmpty(); }, 10000));
    EXPECT_EQ(jumps, QStringList{QStringLiteral("03-07 北城联 v 南港|ah_all|皇冠")});
    EXPECT_EQ(c.store().jumpSeq(), jumpsBefore);
}

// Counts the activations of the main window that the relay asks for.
class CountingActivator : public WindowActivator {
public:
    // Calls `done` at once, so whoever waits for it goes on. Only activations by title are
    // counted.
    void frontProcess(qint64, std::function<void()> done) override { done(); }
    void frontTitled(const QString&, std::function<void()> done) override
    {
        ++fronts;
        done();
    }
    int fronts = 0;
};

TEST_F(RadarWindowOverRelay, ADoubleClickOnAHitCopiesAndNeitherMovesNorRaisesTheMainWindow)
{
    CountingActivator activator;
    relay->activator = &activator;
    RadarWindowState& c = make(radarMode(QStringLiteral("mis")));
    c.start();
    ASSERT_TRUE(waitFor([&] { return c.ready; }, 10000));
    for (int i = 0; i < 2; ++i) {
        MisHit r;
        r.key = QStringLiteral("hit-%1").arg(i);
        r.m = QStringLiteral("03-07 主队%1 v 客队%1").arg(i);
        r.mk = QStringLiteral("ah");
        // The hits are put straight into the hub, without a feed. The rates are 0.02 and 0.01, so
        // the higher one gives row 0 and the lower one row 1.
        r.rate = 0.02 - 0.01 * i; // row i
        RadarHubProbe(c.hub()).mis.hits[r.key] = r;
    }
    QStringList copied;
    RadarCenter center(c.source(), QStringLiteral("mis"), &c.relay());
    // Copied text lands in a list here, not on the clipboard.
    center.hooks.copyText = [&](QWidget*, const QString& text) { copied << text; };
    center.resize(1100, 600);
    center.show();
    center.refresh();
    RadarColumnTable* t = center.table();
    ASSERT_EQ(t->rowCount(), 2);
    auto send = [t](QEvent::Type type, QPoint at) {
        // A release reports no button as held any more, while a press and a double click report
        // the left one.
        const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent e(type, QPointF(at), t->viewport()->mapToGlobal(QPointF(at)), Qt::LeftButton, held, Qt::NoModifier);
        QApplication::sendEvent(t->viewport(), &e);
    };

    // A double click on the team of row 0: press, release, double click, release.
    const QPoint team = t->cellRect(0, 3).center();
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::MouseButtonDblClick,
                              QEvent::MouseButtonRelease})
        send(type, team);
    EXPECT_EQ(copied, QStringList{QStringLiteral("主队0")});
    EXPECT_FALSE(t->tapPending()); // nothing left to jump later either

    // A single click on row 1 moves the main board and raises it, once.
    const QPoint other = t->cellRect(1, 0).center();
    send(QEvent::MouseButtonPress, other);
    send(QEvent::MouseButtonRelease, other);
    ASSERT_TRUE(waitFor([&] { return activator.fronts > 0; }, 10000));
    // The lists are not emptied after the double click, so exactly one jump and one activation
    // also prove that the double click caused neither.
    EXPECT_EQ(jumps, QStringList{QStringLiteral("03-07 主队1 v 客队1|ah|")});
    EXPECT_EQ(activator.fronts, 1);
}

} // namespace
