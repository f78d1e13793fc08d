#pragma once
#include "core/feed_codec.h"
#include "core/json.h"

#include <QMetaMethod>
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
class SlotIndex;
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
    Feed(Session* session, Store* store, QObject* parent = nullptr);
    ~Feed() override;

    // Set by the creator.
    Session* session; // not owned
    Store* store;     // not owned
    std::chrono::milliseconds outageLimit{std::chrono::hours(1)};
    QString tool;                                    // radar type of a child window; empty in the main window
    std::chrono::milliseconds connectTimeout{10000}; // TCP connect and upgrade together
    std::chrono::milliseconds pingInterval{15000};   // the client's own WebSocket pings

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

    // Asked before a large message is decoded: true while a listener of batch() will read the
    // messages' JSON tree (the relay with a child connected), which is then built on the decoding
    // worker. None: never ahead.
    void setNeedsJson(std::function<bool()> ask) { needsJson = std::move(ask); }
    // Whether a signal of this feed has a listener (outageExpired: the outage clock runs).
    bool hasListener(const QMetaMethod& signal) const { return isSignalConnected(signal); }

signals:
    // Every accepted message, after it was applied (main window: the relay forwards it).
    void batch(const FeedBatch& message);
    // Once, after the feed stopped: the server or the session ended the login. A listener may
    // destroy the feed.
    void kicked(const QString& reason);
    // No connection worked for outageLimit; the feed has stopped. Without a listener there is no
    // outage clock. A listener may destroy the feed.
    void outageExpired();
    // A connection that had delivered data was lost.
    void clearQuotes();
    // A sliced snapshot or deltas message yields to the event loop after `applied` records (tests).
    void snapshotYield(int applied);
    void deltasYield(int applied);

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
    void yieldSlice(const std::shared_ptr<SliceRun>& run, void (Feed::*next)(const std::shared_ptr<SliceRun>&));
    void continueSnapshot(const std::shared_ptr<SliceRun>& run);
    void continueDeltas(const std::shared_ptr<SliceRun>& run);
    bool detectsSwitches() const;
    // Whether a decode now resolves deltas against the slot index (lent to one decode at a time).
    bool resolves() const;
    // The index for a decode on this thread (null: none), brought up to date with what the
    // store learnt.
    const SlotIndex* indexForDecode();
    void dispose(std::shared_ptr<Decoded> d);
    bool apply(Decoded& d); // false: dropped or failed part-way (not passed on)
    void applyDeltas(FeedMessage& msg, size_t from, size_t to, bool detect);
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

    std::function<bool()> needsJson;
    std::deque<Step> queue; // the ordered chain of large messages and those behind them
    bool stepRunning = false;
    bool pumping = false;
    std::function<void()> retryAction;
    std::unique_ptr<FeedDecoder> decoder; // the GUI thread's; workers make their own
    // The decode worker's copy of the store's slot hints. Used by one decode at a time: on this
    // thread while no worker decodes, else by the worker that was lent it (indexLent).
    std::shared_ptr<SlotIndex> slotIndex;
    bool indexLent = false;
};
