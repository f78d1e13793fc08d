#include "radar/radar_hub.h"
#include "support/test_support.h"
#include "support/radar_hub_probe.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <functional>
#include <gtest/gtest.h>

namespace {

// A relay that answers the chosen path with a 200 head and then a body one byte every 100 ms, so
// the connection never goes quiet; every other path gets [] (no settings) at once. It notes, on the test's
// watch, when the client gave up on a trickled answer.
class TricklingRelay : public QTcpServer {
public:
    TricklingRelay(QString slowPath, const QElapsedTimer& watch) : slow(std::move(slowPath)), watch(watch)
    {
        listen(QHostAddress::LocalHost);
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = nextPendingConnection())
                serve(s);
        });
    }
    QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(serverPort()); }

    QStringList paths;
    qint64 droppedAt = -1; // ms on the watch when the trickled answer was cut off

private:
    QString slow;
    const QElapsedTimer& watch;

    void serve(QTcpSocket* s)
    {
        auto buf = std::make_shared<QByteArray>();
        connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
        connect(s, &QTcpSocket::readyRead, s, [this, s, buf] {
            *buf += s->readAll();
            const qsizetype head = buf->indexOf("\r\n\r\n");
            if (head < 0)
                return;
            qsizetype len = 0;
            for (const QByteArray& l : buf->left(head).split('\n'))
                if (l.toLower().startsWith("content-length:"))
                    len = l.mid(15).trimmed().toLongLong();
            if (buf->size() < head + 4 + len)
                return;
            const QString target = QString::fromUtf8(buf->left(buf->indexOf("\r\n")).split(' ').value(1));
            buf->clear();
            paths << target;
            if (target != slow) {
                s->write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n[]");
                s->disconnectFromHost();
                return;
            }
            s->write("HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\nConnection: close\r\n\r\n{");
            auto* drip = new QTimer(s);
            connect(drip, &QTimer::timeout, s, [s] { s->write(" "); });
            drip->start(100);
            connect(s, &QTcpSocket::disconnected, this, [this, drip] {
                drip->stop();
                if (droppedAt < 0)
                    droppedAt = watch.elapsed();
            });
        });
    }
};

struct Case {
    const char* name;
    QString slowPath;
    int limitMs;                                  // the limit in force
    std::function<void(RadarHub&, int)> setLimit; // shortens the real one; none keeps it
    std::function<void(RadarHub&)> start;
    std::function<bool(RadarHub&)> done; // what the caller got on the time-out
    int requests;                        // all the requests it makes (a cut-off
                                         // /cfgall is followed by one per type)
};

bool saveFailed(RadarHub& h)
{
    if (!RadarHubProbe(h).pendingSave.isFinished())
        return false;
    try {
        RadarHubProbe(h).pendingSave.waitForFinished();
    } catch (const std::exception&) {
        return true;
    }
    return false;
}

} // namespace

// A relay that keeps the bytes coming must not hold a request past its limit, and a limit must
// not cut a request short; the caller sees the same failure as for a silent relay.
TEST(RelayDeadline, EachRequestEndsAtItsLimitHoweverTheBytesCome)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    qputenv("APPDATA", dir.path().toUtf8());
    constexpr int kShort = 800;
    const std::vector<Case> cases = {
        {"/cfgall at its own 3 s", "/cfgall", 3000, nullptr, [](RadarHub& h) { h.initRemote(std::nullopt); },
         [](RadarHub& h) { return RadarHubProbe(h).ready; }, 7},
        {"/cfg of one type", "/cfg?tool=mis", kShort,
         [](RadarHub& h, int ms) { RadarHubProbe(h).limits.settingsMs = ms; },
         [](RadarHub& h) { h.initRemote(std::nullopt); }, [](RadarHub& h) { return RadarHubProbe(h).ready; }, 7},
        {"/cfgset", "/cfgset?tool=mis", kShort, [](RadarHub& h, int ms) { RadarHubProbe(h).limits.saveMs = ms; },
         [](RadarHub& h) { h.saveCfg("mis"); }, saveFailed, 1},
        {"/radar/notify", "/radar/notify", kShort, [](RadarHub& h, int ms) { RadarHubProbe(h).limits.pushMs = ms; },
         [](RadarHub& h) { h.pushRadarText("mis", "k", [] { return QStringLiteral("t"); }); },
         [](RadarHub& h) { return RadarHubProbe(h).pushError == "无法连接主窗口发送消息"; }, 1},
        {"/dash/state", "/dash/state?generation=-1&count=0&revision=-1", kShort,
         [](RadarHub& h, int ms) { RadarHubProbe(h).limits.dashStateMs = ms; },
         [](RadarHub& h) {
             RadarHubProbe(h).ready = true;
             h.syncDashState();
         },
         [](RadarHub& h) {
             return !RadarHubProbe(h).syncing && RadarHubProbe(h).error == "暂时无法同步主窗口，已暂停新增出单";
         },
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QElapsedTimer watch;
        TricklingRelay relay(c.slowPath, watch);
        Store store;
        RadarHub hub(&store);
        RadarHubProbe(hub).relayBase = relay.base();
        if (c.setLimit)
            c.setLimit(hub, c.limitMs);
        watch.start();
        c.start(hub);
        ASSERT_TRUE(testsupport::waitFor([&] { return relay.droppedAt >= 0; }, c.limitMs + 3000))
            << "the trickled answer was never cut off";
        EXPECT_GE(relay.droppedAt, c.limitMs) << "ended before its limit";
        EXPECT_LT(relay.droppedAt, c.limitMs + 1000) << "ended well after its limit";
        EXPECT_TRUE(testsupport::waitFor([&] { return c.done(hub); }));
        EXPECT_TRUE(relay.paths.contains(c.slowPath)) << relay.paths.join(' ').toStdString();
        EXPECT_EQ(relay.paths.size(), c.requests) << relay.paths.join(' ').toStdString();
    }
    qunsetenv("APPDATA");
}
