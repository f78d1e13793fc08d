#pragma once
#include "core/feed_codec.h"
#include "core/json.h"

#include <QObject>
#include <QString>
#include <QUrl>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

class FeedDecoder;
class QTimer;
class QWebSocket;
class Session;
class Store;

// The live price feed of one process: one WebSocket at a time to the server (main window) or to
// the main window's relay (child window: tool set). Fills the Store, watches for silence,
// reconnects with back-off and ends the login on a kick or a whole outage.
//
// Every callback, timer and queued step notes the connection generation and does nothing once a
// newer connection (or a stop) has raised it.
class Feed : public QObject {
    Q_OBJECT
public:
    Feed(Session* session, Store* store, std::function<void(const QString& reason)> onKicked,
         QObject* parent = nullptr);
    ~Feed() override;

    // Set by the creator.
    Session* session;                                // not owned
    Store* store;                                    // not owned
    std::function<void(const QString&)> onKicked;    // once, after the feed stopped
    std::function<void()> onOutageExpired;           // none: no outage clock
    std::chrono::milliseconds outageLimit{std::chrono::hours(1)};
    // True while a listener of batch() will read the messages' JSON tree (the relay with a child
    // connected): large messages then get it built on their decoding worker. None: never ahead.
    std::function<bool()> needsJson;
    QString tool;                                    // radar type of a child window; empty in the main window
    std::function<void()> onClearQuotes;             // a connection that had delivered data was lost
    std::function<void(int applied)> onSnapshotYield; // a sliced snapshot yields to the event loop (tests)
    std::function<void(int applied)> onDeltasYield;   // a sliced deltas message yields (tests)
    std::chrono::milliseconds connectTimeout{10000};  // TCP connect and upgrade together
    std::chrono::milliseconds pingInterval{15000};    // the client's own WebSocket pings

    // The feed's own state (read by tests and views).
    QWebSocket* channel = nullptr;
    QTimer* retryTimer = nullptr;
    QTimer* watchdog = nullptr;
    QTimer* outageTimer = nullptr;
    std::optional<qint64> outageDeadline; // ms since the epoch
    bool stopped = true;
    qint64 lastMsgMs = 0;
    int failures = 0;
    bool connected = false;
    int pending = 0;
    qint64 gen = 0;

    static constexpr int kLargeMessage = 150000; // characters; decoded on a worker
    // Records applied between yields: the quotes of a queued snapshot, the items of a queued
    // deltas message (only where no alternative-line switch detection needs the whole batch).
    static constexpr int kSlice = 700;

    void start();
    void stop();
    void refresh();

    // The 5 s silence check; the watchdog timer calls it.
    void tickWatchdog();
    // True (after stopping and calling onOutageExpired) once the outage limit has passed.
    bool checkOutage();
    // Runs a pending reconnect at once instead of after its back-off; false when none is pending.
    bool runPendingRetry();
    // The address of the next connection.
    QUrl address() const;

    // Back-off before the reconnect after `failures` losses in a row.
    static int backoffMs(int failures);

signals:
    // Every accepted message, after it was applied (main window: the relay forwards it).
    void batch(const FeedBatch& message);

private:
    struct Step {
        QString text;
        qint64 gen = 0;
    };
    struct SliceRun; // a queued snapshot or deltas message being applied in slices

public:
    struct Decoded; // one message as decoded for the store and for batch()

private:

    void connectNow();
    void onFrame(QWebSocket* ws, const QString& text);
    void onEnd(QWebSocket* ws);
    void onMsg(const QString& text);
    void pumpQueue();
    void applyQueued(std::shared_ptr<Decoded> d, qint64 noted, std::function<void()> done);
    void yieldSlice(std::shared_ptr<SliceRun> run, void (Feed::*next)(std::shared_ptr<SliceRun>));
    void continueSnapshot(std::shared_ptr<SliceRun> run);
    void continueDeltas(std::shared_ptr<SliceRun> run);
    bool detectsSwitches() const;
    bool apply(Decoded& d); // false: dropped or failed part-way (not passed on)
    void passOn(Decoded& d);
    bool markConnected();
    void lost();
    void reconnectStep(qint64 noted);
    void offline(const QString& text);
    void drop(const QString& text, bool now = false);
    void kick(const QString& reason);
    void schedule(int ms, std::function<void()> fn);
    void closeChannel();
    void beginOutage();
    void endOutage();

    std::deque<Step> queue; // the ordered chain of large messages and those behind them
    bool stepRunning = false;
    bool pumping = false;
    std::function<void()> retryAction;
    std::unique_ptr<FeedDecoder> decoder; // the GUI thread's; workers make their own
};
