#include "app/process_mode_radar.h"

#include "alerts/sounds.h"
#include "core/clock.h"
#include "core/feed.h"
#include "core/feed_codec.h"
#include "core/future_then.h"
#include "core/json.h"
#include "core/perf.h"
#include "core/prefs.h"
#include "core/relay_client.h"
#include "core/session.h"
#include "core/store.h"
#include "platform/process.h"
#include "platform/win_ctl.h"
#include "platform/window_host.h"
#include "radar/radar_hub.h"
#include "radar/radar_message.h"
#include "radar/radar_source.h"
#include "sim/engine.h"

#include <QCoreApplication>
#include <QFile>
#include <QPointer>

namespace {

Services::Options radarOptions()
{
    Services::Options o;
    o.radar = true; // the window's own engine; it never reads or writes preferences
    return o;
}

// Types whose window writes its own history file.
bool ownsHistory(const QString& type) { return type == u"mis" || type == u"eu" || type == u"water" || type == u"line"; }

} // namespace

RadarWindowState::SimSlot& RadarWindowState::simSlot()
{
    static SimSlot slot;
    return slot;
}

void RadarWindowState::readDisplayPrefs(const QString& iniPath, Prefs& into)
{
    if (!QFile::exists(iniPath))
        return;
    SettingsPrefs saved(iniPath);
    for (const char* key : {"theme", "oddsFmt", "bookFmt"}) {
        const QString k = QString::fromLatin1(key);
        if (auto v = saved.getText(k))
            into.setText(k, *v);
    }
}

bool RadarWindowState::knownType(const QString& type)
{
    for (const auto& [t, name] : RadarMessage::radarNames())
        if (t == type)
            return true;
    return false;
}

QString RadarWindowState::titleFor(const QString& type) { return RadarMessage::radarName(type); }

RadarWindowState::RadarWindowState(const ProcessMode& processMode, QByteArray key, QObject* parent)
    : QObject(parent), mode(processMode), validType(knownType(processMode.type)), engines(radarOptions()),
      client(new RelayClient(processMode.relayPort, std::move(key), this))
{
    onExit = [](int code) { QCoreApplication::exit(code); };
    processAlive = [](qint64 pid, const std::function<void(std::optional<bool>)>& done) {
        WinCtl::processAlive(pid, done);
    };
    tickTimer.setInterval(kStepMs);
    pingTimer.setInterval(kPingMs);
    connect(&tickTimer, &QTimer::timeout, this, &RadarWindowState::step);
    connect(&pingTimer, &QTimer::timeout, this, &RadarWindowState::ping);
}

RadarWindowState::~RadarWindowState()
{
    close();
    engines.closeLogins();
}

RadarSource RadarWindowState::source() { return RadarSource(&hub()); }

QString RadarWindowState::base() const { return client->base(); }

void RadarWindowState::start()
{
    // 1. The store: the display formats once (read-only), then its notify tick.
    if (displayPrefs)
        store().init(displayPrefs);
    else
        store().startTick();
    // 2. A jump from this window's tables moves the main window's board, never this store.
    connect(&store(), &Store::jumpRequested, this, [this](const QString& m, const QString& mk, const QString& b) {
        const Session::QueryItems q{{QStringLiteral("m"), m}, {QStringLiteral("mk"), mk}, {QStringLiteral("b"), b}};
        client->get(
            QStringLiteral("/jump"), q, 0,
            [this](const RelayAnswer&) {
                // The main window comes forward with the time of the click here.
                Session::QueryItems front;
                if (const quint32 t = WindowActivator::lastUserTime())
                    front.append({QStringLiteral("t"), QString::number(t)});
                client->get(QStringLiteral("/front"), front, 0, {}, this);
            },
            this);
    });
    // 3. The engine, pointed at the relay; its new hits play through the alert sounds.
    if (validType) {
        RadarSource src = source();
        src.setRelay(base(), mode.type);
        src.setPrepareRequest([c = QPointer<RelayClient>(client)](QNetworkRequest& r) {
            if (c)
                c->prepare(r);
        });
        src.onSound(this, [](const QString& id) { Sounds::play(id); });
    }
    // 4. The strategy radar's mirror simulator.
    if (mode.type == u"sim") {
        simPtr = std::make_unique<SimEngine>(store());
        simPtr->startRemote(client);
    }
    // 5.-7. Timing marks (the first frame's comes from the view) and the settings.
    Perf::mark(QStringLiteral("小窗口开始初始化"));
    if (validType) {
        QPointer<RadarWindowState> self(this);
        onFinished(source().initRemote(mode.type), this, [self](const QFuture<void>&) {
            if (self)
                self->readyStep();
        });
    }
    // 8. Both periodic turns run from the start.
    tickTimer.start();
    pingTimer.start();
}

void RadarWindowState::readyStep()
{
    Perf::mark(QStringLiteral("设置取完，雷达界面就绪"));
    if (closed || exited)
        return;
    ready = true;
    if (onReady)
        onReady();
    startFeed();
}

void RadarWindowState::startFeed()
{
    auto login = std::make_shared<Services::Login>();
    login->session = client->makeSession(mode.type);
    QPointer<RadarWindowState> self(this);
    login->feed = std::make_unique<Feed>(login->session.get(), &store());
    Feed* feedPtr = login->feed.get();
    connect(feedPtr, &Feed::kicked, this, [self](const QString&) {
        if (self)
            self->exitNow(0);
    });
    engines.setCurrent(std::move(login));
    feedPtr->tool = mode.type;
    feedPtr->outageLimit = std::chrono::milliseconds(kGiveUpMs);
    if (!tracePath.isEmpty()) {
        connect(feedPtr, &Feed::batch, this, [this](const FeedBatch& batch) {
            const Json& msg = batch.json();
            Json records = Json::array();
            auto add = [&records](const Json& q) {
                if (q.is_object())
                    records.push_back(JsonUtil::textOf(q.value("m", Json())) + '|'
                                      + JsonUtil::textOf(q.value("mk", Json())) + '|'
                                      + JsonUtil::textOf(q.value("b", Json())));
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
            line["seq"] = store().seq();
            line["records"] = std::move(records);
            appendTrace(JsonUtil::dumpBytes(line) + '\n');
        });
    }
    feedPtr->start();
}

void RadarWindowState::trace(const Json& line)
{
    if (!tracePath.isEmpty())
        appendTrace(JsonUtil::dumpBytes(line) + '\n');
}

void RadarWindowState::appendTrace(const QByteArray& line)
{
    QFile f(tracePath);
    if (f.open(QIODevice::WriteOnly | QIODevice::Append))
        f.write(line);
}

void RadarWindowState::step()
{
    if (exited || !validType)
        return;
    RadarSource src = source();
    if (mode.type == u"dash")
        src.syncDashState();
    else if (mode.type != u"sim")
        src.tick();
    if (shown && shown()) {
        const QString e = src.takePushError();
        if (!e.isEmpty() && showSnack)
            showSnack(QStringLiteral("推送失败：") + e);
    }
}

void RadarWindowState::ping()
{
    if (pinging || exited)
        return;
    pinging = true;
    const qint64 t0 = Clock::nowMs();
    const Session::QueryItems q{{QStringLiteral("tool"), mode.type},
                                {QStringLiteral("pid"), QString::number(Process::selfPid())}};
    client->get(
        QStringLiteral("/ping"), q, kPingTimeoutMs,
        [this, t0](const RelayAnswer& a) {
            if (!a.ok()) {
                pingFailed(t0);
                return;
            }
            pingAnswered(a.status, a.body, a.lowPower, t0);
        },
        this);
}

void RadarWindowState::pingAnswered(int, const QByteArray& body, bool lowPower, qint64)
{
    pingFailSince.reset();
    store().setLowPower(lowPower);
    pinging = false;
    // The body is strict UTF-8 or nothing.
    const QString text = JsonUtil::isValidUtf8(body) ? QString::fromUtf8(body).trimmed() : QString();
    if (text == u"quit") {
        exitNow(0);
        return;
    }
    if (text.isEmpty())
        return;
    // Only a change on the main window's side: a theme picked here is not flipped back.
    if (lastRelayTheme == text)
        return;
    lastRelayTheme = text;
    if (applyTheme)
        applyTheme(text);
}

void RadarWindowState::pingFailed(qint64 t0)
{
    if (!pingFailSince)
        pingFailSince = t0;
    if (!mode.parentPid || !processAlive) {
        giveUpCheck();
        return;
    }
    QPointer<RadarWindowState> self(this);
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

void RadarWindowState::giveUpCheck()
{
    pinging = false;
    if (pingFailSince && Clock::nowMs() - *pingFailSince >= kGiveUpMs)
        exitNow(0);
}

void RadarWindowState::writePending()
{
    if (validType && ownsHistory(mode.type) && engines.hub())
        source().appendPendingNow();
}

void RadarWindowState::exitNow(int code)
{
    if (exited)
        return;
    exited = true;
    tickTimer.stop();
    pingTimer.stop();
    writePending();
    if (onExit)
        onExit(code);
}

void RadarWindowState::close()
{
    if (closed)
        return;
    closed = true;
    tickTimer.stop();
    pingTimer.stop();
    if (Feed* f = engines.feed())
        f->stop();
    if (simPtr)
        simPtr->stopRemote();
    if (!exited) {
        exited = true;
        writePending();
    }
}
