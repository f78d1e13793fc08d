#pragma once
#include "app/process_mode.h"
#include "app/services.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>

class Feed;
class RelayClient;
class Session;
class Store;

// The process of one radar window short of its views: its own services (a Store, and a Feed
// through the main window's relay, cut to the window's radar type), the 2 s ping with its exit
// rules, and the jump hook that sends the window's jumps to the main window. Everything reaches
// the relay with this run's key.
class RadarChild : public QObject {
    Q_OBJECT
public:
    static constexpr int kPingMs = 2000;
    static constexpr int kPingTimeoutMs = 2000;
    static constexpr qint64 kGiveUpMs = 3600LL * 1000; // pings failing this long end the process

    RadarChild(const ProcessMode& mode, QByteArray key, QObject* parent = nullptr);
    ~RadarChild() override; // stops the feed

    // ---- set by the creator before start() ----
    // Ends the process with that code; default: leaves the event loop with it.
    std::function<void(int code)> onExit;
    // The main window's theme key from a ping answer (trimmed, never empty); none: ignored.
    std::function<void(const QString& key)> onTheme;
    // Whether a process is alive: true, false, or empty when that cannot be told; default
    // WinCtl::processAlive.
    std::function<void(qint64 pid, std::function<void(std::optional<bool>)> done)> processAlive;
    // Loads the radar settings and calls ready once they are in; the feed starts after it. None:
    // the feed starts at once.
    std::function<void(std::function<void()> ready)> loadSettings;
    // When set, one JSON line per accepted feed message is appended to this file
    // ({"type", "seq", "records": ["match|market|book", ...]}): a trace for diagnosing a window.
    QString tracePath;

    // The environment variable that names the trace file.
    static constexpr const char* kTraceEnv = "GUANLAN_FEED_TRACE";

    // Store tick, jump hook, the ping timer, then the settings and the feed.
    void start();
    // One turn of the ping; the 2 s timer calls it.
    void ping();

    const ProcessMode mode;
    Services& services() { return engines; }
    Store& store() { return engines.store(); }
    RelayClient& relay() { return *client; }
    Feed* feed() const { return engines.feed(); }
    bool ready = false;
    bool pinging = false;
    std::optional<qint64> pingFailSince; // ms; start of the current run of failed pings
    QTimer pingTimer;

private:
    void startFeed();
    void pingFailed(qint64 t0);
    void giveUpCheck();
    void exitNow(int code);
    void appendTrace(const QByteArray& line);

    Services engines; // goes before the relay client (a child) that its session uses
    RelayClient* client;
    bool exited = false;
};

// Runs a radar-window process until it ends and gives its exit code. window: the process's
// top-level QWindow (not owned; may be null), which answers the window channel; without it the
// process runs without a window.
int runRadarChild(const ProcessMode& mode, QObject* window = nullptr);
