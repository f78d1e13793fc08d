#pragma once
#include "app/process_mode.h"
#include "app/services.h"

#include "core/json.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>

class Feed;
class Prefs;
class QWidget;
class RadarHub;
class RadarSource;
class RelayClient;
class SimEngine;
class Session;
class Store;

// The state of one radar-window process: its own Store, RadarHub and Feed, all reaching the main
// window only through its relay with this run's key. Start order: the store's tick, the jump
// hook, the engine, the settings fetch, then the 1 s radar step and the 2 s ping, both at once;
// the feed starts once the settings (and the type's own history file) are in. The process ends on
// "quit", on a failed ping while the main process is gone, after an hour of failed pings, on a
// kick and on close.
class RadarWindowState : public QObject {
    Q_OBJECT
public:
    static constexpr int kStepMs = 1000;
    static constexpr int kPingMs = 2000;
    static constexpr int kPingTimeoutMs = 2000;
    static constexpr qint64 kGiveUpMs = 3600LL * 1000;

    // The strategy window's page over the process's simulator mirror, set by the app; unset, the
    // strategy window keeps its waiting page.
    struct SimSlot {
        std::function<QWidget*(Store& store, SimEngine& sim)> page;
    };
    static SimSlot& simSlot();

    RadarWindowState(const ProcessMode& mode, QByteArray key, QObject* parent = nullptr);
    ~RadarWindowState() override; // as close()

    // ---- set by the creator before start() ----
    std::function<void(int code)> onExit;               // default: leaves the event loop
    std::function<void(const QString& key)> applyTheme; // the main window's theme key
    std::function<void(qint64 pid, std::function<void(std::optional<bool>)> done)> processAlive;
    std::function<void()> onReady;                      // the view shows its content
    std::function<void(const QString& text)> showSnack; // 4 s on the window
    std::function<bool()> shown;                        // the window is on screen
    Prefs* displayPrefs = nullptr;                      // read once at start, never written
    QString tracePath;                                  // feed trace (diagnostics)
    static constexpr const char* kTraceEnv = "GUANLAN_FEED_TRACE";

    // Copies the theme and the odds formats from the main window's preferences file into memory,
    // so that nothing this window does can write them.
    static void readDisplayPrefs(const QString& iniPath, Prefs& into);

    // One of the seven radar types; anything else shows "雷达" and asks the engine nothing.
    static bool knownType(const QString& type);
    static QString titleFor(const QString& type);

    // Appends one line to the trace file when there is one.
    void trace(const Json& line);

    void start();
    void step();
    void ping();
    // The window closes: timers, feed and simulator stop; pending history lines are written once.
    void close();

    const ProcessMode mode;
    const bool validType;
    Services& services() { return engines; }
    Store& store() { return engines.store(); }
    RadarHub& hub() { return *engines.hub(); }
    RadarSource source();
    RelayClient& relay() { return *client; }
    Feed* feed() const { return engines.feed(); }
    // The strategy window's mirror of the main window's simulator; null in other windows.
    SimEngine* sim() const { return simPtr.get(); }
    QString base() const;

    bool ready = false;
    bool pinging = false;
    bool closed = false;
    std::optional<qint64> pingFailSince; // ms
    QTimer tickTimer;
    QTimer pingTimer;

private:
    void readyStep();
    void startFeed();
    void pingAnswered(int status, const QByteArray& body, bool lowPower, qint64 t0);
    void pingFailed(qint64 t0);
    void giveUpCheck();
    void exitNow(int code);
    void writePending();
    void appendTrace(const QByteArray& line);

    Services engines; // store, radar engine and the feed's login of this process
    RelayClient* client;
    std::optional<QString> lastRelayTheme;
    bool exited = false;
    std::unique_ptr<SimEngine> simPtr;
};
