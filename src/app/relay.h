#pragma once
#include "app/relay_gate.h"
#include "app/relay_seams.h"
#include "core/json.h"
#include "platform/process.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QProcessEnvironment>
#include <QString>
#include <QUrlQuery>
#include <functional>
#include <memory>
#include <optional>
#include <tsl/ordered_map.h>
#include <vector>

class Store;
struct FeedBatch;
class QWebSocket;
class QTcpSocket;
class WindowActivator;
class RelayHttpServer;

// The main window's loopback server: the only way in which its child windows (radar windows and
// the settings window) reach it. Serves market data, radar settings, dash, simulator and research
// state over HTTP, forwards the live feed over a WebSocket, starts radar windows and brings
// windows to the front.
//
// Only our own children get in: each run draws a random key that reaches the children in their
// environment; every request carries it (see RelayGate), and browsers are kept out.
class Relay : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kMainTitle = "云帆观澜";

    struct Request {
        QByteArray method; // "GET", "POST", ...
        QString path;
        QUrlQuery query;
        QByteArray body;
    };
    struct Reply {
        int status = 200;
        QByteArray body;
        std::optional<bool> lowPower; // sets the low-power header
    };
    using ReplyFn = std::function<void(Reply)>;
    // (title, text, done): done gets "" on success, an error text, or empty when not ready.
    using NotifyFn = std::function<void(const QString& title, const QString& text,
                                        std::function<void(std::optional<QString>)> done)>;

    Relay(Store& store, RelayRadar* hub, QObject* parent = nullptr);
    ~Relay() override;

    // ---- wiring (the root state and the home page) ----
    Store& store;
    RelayRadar* hub;                      // may be null: the paths answer as without one
    NotifyFn onNotify;                    // set by the home page
    std::function<QString()> themeKey;    // AppTheme.key; "light" when unset
    WindowActivator* activator = nullptr; // not owned; null: nothing comes to the front
    Process::Starter starter;             // starts radar windows; default the real one
    QString program;                      // the executable to start; default our own

    RelaySim* sim() const { return simEngine; }
    void setSim(RelaySim* engine) { simEngine = engine; }
    // Clears the simulator only when it is still that one (a newer home page may have set its own).
    void detachSim(RelaySim* engine);

    // ---- server ----
    void start();
    void stop();
    int port() const;
    bool running() const { return server != nullptr; }
    // This run's key (32 hex digits, 128 bits from the system's secure random source).
    QByteArray token() const { return key; }
    // The environment for a child process: ours plus the key (under RelayClient::kKeyEnv, where
    // the child reads it).
    QProcessEnvironment childEnvironment() const;

    // ---- feed forwarding ----
    // The cuts and the snapshot are the feed codec's (core/feed_codec.h).
    Json snapshot(const QString& type) const;
    static bool accepts(const QString& type, const QString& kind);
    static Json filterMessage(const Json& msg, const QString& type);
    // A message the feed applied (Feed::batch): parsed only when a child is connected.
    void forward(const FeedBatch& message);
    void broadcastDecoded(const Json& msg);
    void clearQuotes();

    // ---- child windows (launch, activation, quit window) ----
    void openTool(const QString& type, const std::function<void(bool)>& done = {});
    bool isOpen(const QString& type) const;
    void frontTool(const QString& type, const std::function<void()>& done = {});
    void bringToFront(const std::function<void()>& done = {});
    void closeTools();
    void allowTools();

    // ---- answering (the HTTP server calls it; tests may too) ----
    void handle(const Request& req, const ReplyFn& reply);

    // Bookkeeping, read by tests and the launcher.
    tsl::ordered_map<QString, qint64> seenAt;
    tsl::ordered_map<QString, qint64> pids;
    qint64 quitUntil = 0;
    int socketCount() const { return int(sockets.size()); }
    // A child socket that has this much unsent data has stopped reading and is dropped.
    qint64 maxBacklog = 64LL * 1024 * 1024;
    // Above this many bets, /sim/state is encoded on a worker.
    static constexpr int kWorkerBets = 200;

private:
    friend class RelayHttpServer;
    struct Socket {
        QWebSocket* ws;
        QString kind;
    };

    void acceptSocket(std::unique_ptr<QWebSocket> ws);
    void dropSocket(QWebSocket* ws);
    bool send(QWebSocket* ws, const QByteArray& text);
    Json booksMessage() const;

    void handlePing(const Request& req, const ReplyFn& reply);
    void handleNotify(const Request& req, const ReplyFn& reply);
    void handleSimState(const Request& req, const ReplyFn& reply);
    void handleSettingsState(const ReplyFn& reply);

    QByteArray key;
    RelaySim* simEngine = nullptr;
    RelayHttpServer* server = nullptr;
    std::vector<Socket> sockets; // in connection order
};
