/*
 * Runs a radar window's process apart from its views. start() hooks the store's jumps, starts the
 * ping and, once the settings are loaded, opens a Feed that fills this process's Store through the
 * relay. The ping runs beside the feed and brings the theme, the low-power state and the order to
 * quit; its failures pass through pingFailed() and giveUpCheck(). The reasons to end meet in
 * exitNow(), which acts once, and runRadarChild() wraps all this in the event loop.
 */
#include "app/radar_child.h"

#include "core/clock.h"
#include "core/feed.h"
#include "core/json.h"
#include "core/perf.h"
#include "core/relay_client.h"
#include "core/session.h"
#include "core/store.h"
#include "platform/process.h"
#include "platform/win_ctl.h"
#include "platform/window_host.h"

#include <QCoreApplication>
#include <QFile>
#include <QPointer>
#include <QUrlQuery>

RadarChild::RadarChild(const ProcessMode& processMode, QByteArray key, QObject* parent)
    : QObject(parent), mode(processMode), engines(Services::Options{}),
      client(new RelayClient(processMode.relayPort, std::move(key), this))
{
    onExit = [](int code) { QCoreApplication::exit(code); };
    processAlive = [](qint64 pid, std::function<void(std::optional<bool>)> done) {
        WinCtl::processAlive(pid, std::move(done));
    };
    // Only the interval is set here. start() starts the timer without pinging itself, so the first
    // timed ping goes out 2 s later.
    pingTimer.setInterval(kPingMs);
    connect(&pingTimer, &QTimer::timeout, this, &RadarChild::ping);
}

RadarChild::~RadarChild()
{
    pingTimer.stop();
    // The relay client is a child object, deleted by the QObject base only after this body and the
    // members are done, so the session closed here can still use it.
    engines.closeLogins();
}

void RadarChild::start()
{
    store().startTick();
    // A jump from this window's tables moves the main window's board, never this store.
    store().onJump = [this](const QString& m, const QString& mk, const QString& b) {
        QUrlQuery q;
        q.addQueryItem(QStringLiteral("m"), m);
        q.addQueryItem(QStringLiteral("mk"), mk);
        q.addQueryItem(QStringLiteral("b"), b);
        // "/front" is sent from this answer and not beside it, so the board has moved before the
        // window comes forward. The answer itself is ignored: a failed jump still asks for the
        // window.
        client->get(QStringLiteral("/jump"), q, 0, [this](const RelayAnswer&) {
            // The main window comes forward with the time of the click here.
            QUrlQuery front;
            // A time of 0 is left out; the relay then finds no number in "t" and notes no click
            // time.
            if (const quint32 t = WindowActivator::lastUserTime())
                front.addQueryItem(QStringLiteral("t"), QString::number(t));
            client->get(QStringLiteral("/front"), front, 0, {}, this);
        }, this);
    };
    Perf::mark(QStringLiteral("小窗口开始初始化"));
    // Started before the settings are asked for, so that "quit" is also obeyed while they are
    // still loading.
    pingTimer.start();

    QPointer<RadarChild> self(this);
    auto onReady = [self] {
        // A loader that calls ready twice must not open a second feed, so an existing feed() ends
        // the call here.
        if (!self || self->exited || self->feed())
            return;
        Perf::mark(QStringLiteral("设置取完，雷达界面就绪"));
        self->ready = true;
        self->startFeed();
    };
    if (loadSettings)
        loadSettings(onReady);
    else
        onReady();
}

void RadarChild::startFeed()
{
    auto login = std::make_shared<Services::Login>();
    login->session = client->makeSession(mode.type);
    QPointer<RadarChild> self(this);
    // The callback's text is not used: whatever the feed reports through it, the process ends with
    // 0.
    login->feed = std::make_unique<Feed>(login->session.get(), &store(), [self](const QString&) {
        if (self)
            self->exitNow(0);
    });
    // Taken before the login is moved into the services; the fields below must be set before
    // start().
    Feed* feedPtr = login->feed.get();
    engines.setCurrent(std::move(login));
    feedPtr->tool = mode.type;
    feedPtr->outageLimit = std::chrono::milliseconds(kGiveUpMs);
    if (!tracePath.isEmpty()) {
        // Connected only when a trace is wanted, so batch.json() is not asked for otherwise, and
        // before start(), so that the first message is traced too.
        connect(feedPtr, &Feed::batch, this, [this](const FeedBatch& batch) {
            const Json& msg = batch.json();
            Json records = Json::array();
            auto add = [&records](const Json& q) {
                // One record is the three fields joined by bars: m "7", mk "ah" and b "x" give
                // "7|ah|x".
                if (q.is_object())
                    records.push_back(JsonUtil::textOf(q.value("m", Json())) + '|' + JsonUtil::textOf(q.value("mk", Json()))
                                      + '|' + JsonUtil::textOf(q.value("b", Json())));
            };
            const std::string type = msg.is_object() ? JsonUtil::textOf(msg.value("type", Json())) : std::string();
            if (type == "snapshot" && msg.contains("quotes") && msg["quotes"].is_array()) {
                for (const Json& q : msg["quotes"])
                    add(q);
            } else if (type == "deltas" && msg.contains("items") && msg["items"].is_array()) {
                for (const Json& item : msg["items"])
                    if (item.is_object() && item.contains("q"))
                        add(item["q"]);
            }
            Json line = Json::object();
            line["type"] = type;
            line["seq"] = store().seq;
            line["records"] = std::move(records);
            appendTrace(JsonUtil::dumpBytes(line) + '\n');
        });
    }
    feedPtr->start();
}

void RadarChild::appendTrace(const QByteArray& line)
{
    // Opened and closed for each line, so that a line does not wait in a buffer if the process
    // dies. A file that cannot be opened loses the line without further notice.
    QFile f(tracePath);
    if (f.open(QIODevice::WriteOnly | QIODevice::Append))
        f.write(line);
}

void RadarChild::ping()
{
    // One ping at a time: the flag stays set through the request and, after a failure, through the
    // parent check, and timer turns in between do nothing.
    if (pinging || exited)
        return;
    pinging = true;
    const qint64 t0 = Clock::nowMs();
    QUrlQuery q;
    q.addQueryItem(QStringLiteral("tool"), mode.type);
    q.addQueryItem(QStringLiteral("pid"), QString::number(Process::selfPid()));
    client->get(QStringLiteral("/ping"), q, kPingTimeoutMs, [this, t0](const RelayAnswer& a) {
        if (!a.ok()) {
            pingFailed(t0);
            return;
        }
        pingFailSince.reset();
        store().lowPower = a.lowPower;
        const QString body = QString::fromUtf8(a.body).trimmed();
        pinging = false;
        if (body == QLatin1String("quit")) {
            exitNow(0);
            return;
        }
        if (!body.isEmpty() && onTheme)
            onTheme(body);
    }, this);
}

void RadarChild::pingFailed(qint64 t0)
{
    // Only the first failure of a run sets the start, and it uses the time the ping was sent. A
    // good answer clears it, so separate short outages never add up.
    if (!pingFailSince)
        pingFailSince = t0;
    if (!mode.parentPid || !processAlive) {
        giveUpCheck();
        return;
    }
    QPointer<RadarChild> self(this);
    // An empty optional does not compare equal to false, so an unknown answer goes on to
    // giveUpCheck() just as true does.
    processAlive(*mode.parentPid, [self](std::optional<bool> alive) {
        if (!self)
            return;
        // Only a definite "gone" ends the window; no answer proves nothing.
        if (alive == false) {
            self->pinging = false;
            self->exitNow(0);
            return;
        }
        self->giveUpCheck();
    });
}

void RadarChild::giveUpCheck()
{
    pinging = false;
    // With a first failed ping sent at 10,000 ms, a failure handled at 3,609,999 ms keeps the
    // process and one at 3,610,000 ms ends it.
    if (pingFailSince && Clock::nowMs() - *pingFailSince >= kGiveUpMs)
        exitNow(0);
}

void RadarChild::exitNow(int code)
{
    if (exited)
        return;
    // Set before onExit runs, so that a second reason to end, arriving meanwhile, cannot call it
    // again.
    exited = true;
    pingTimer.stop();
    if (onExit)
        onExit(code);
}

int runRadarChild(const ProcessMode& mode, QObject* window)
{
    RadarChild child(mode, RelayClient::keyFrom());
    child.tracePath = qEnvironmentVariable(RadarChild::kTraceEnv);
    // The ping's parent check asks the window channel; this process serves it itself.
    WindowHost host(window, nullptr);
    const bool ownChannel = WinCtl::channel() == nullptr;
    if (ownChannel)
        WinCtl::setChannel(&host);
    child.start();
    const int rc = QCoreApplication::exec();
    // The host lives on this stack frame, so the channel must let go of it before the function
    // returns.
    if (ownChannel)
        WinCtl::setChannel(nullptr);
    return rc;
}
