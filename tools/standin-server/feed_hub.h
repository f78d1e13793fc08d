#pragma once
#include "core/json.h"
#include "demo_sim.h"
#include "load_sender.h"
#include "record_book.h"
#include "switches.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWebSocket>
#include <deque>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

namespace standin {

// The /ws side: open feed connections, the sequence counter, the 250 ms delta batches (with the
// load of feed.rate), the 5 s freshness messages and every feed fault switch.
class FeedHub : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kKickReason = "logged in elsewhere or device limit reached";

    FeedHub(Switches& switches, RecordBook& book, HistoryRecorder& history, QObject* parent = nullptr);
    ~FeedHub() override;

    std::function<std::vector<BookInfo>()> booksSource;
    std::function<void(int)> fillerSource; // real price moves for bursts (demo only)

    void setAutoFresh(bool on) { autoFresh_ = on; }
    void start();

    // A record enters the book and the history at once and gets its sequence number; it goes
    // out with the next batch.
    void publish(const Json& rec);
    void publishAlert(const Json& item);
    void flush();

    void accept(QWebSocket* ws, const QString& account, const QString& device);
    void sendText(const QByteArray& text);
    void sendBinary(const QByteArray& bytes);
    void sendJson(const Json& msg) { sendText(dump(msg)); }
    void sendSnapshotToAll();
    void sendBooksToAll();
    void sendFresh();
    // code 0 aborts the connection without a close frame.
    int closeAll(int code, const QString& reason, const QString& account = {});
    void onSwitch(const QString& name);

    qint64 seq() const { return seq_; }
    void setSeq(qint64 s) { seq_ = s; }
    int connectionCount() const { return int(conns_.size()); }
    qint64 messagesSent() const { return messagesSent_; }
    Json stateJson() const;

    static QByteArray dump(const Json& j);

signals:
    void connectionOpened(); // after the snapshot and books of a new connection went out

private:
    struct Conn {
        QPointer<QWebSocket> ws;
        QString account, device;
        qint64 openedMs = 0;
        bool silent = false;
    };

    void send(Conn& c, const QString& text);
    void sendBytes(Conn& c, const QByteArray& bytes);
    // Into the book, the history and the freshness figures; no sequence number.
    void note(const Json& rec);
    int loadCount();                   // records of feed.rate due at this batch
    void applyItemFaults(Json& items); // the item fault switches on a batch
    bool quiet(const Conn& c) const;
    QByteArray snapshotText();
    QByteArray booksText() const;
    void sendJunk();
    void applyFlap();
    void drop(QWebSocket* ws);

    Switches& sw_;
    RecordBook& book_;
    HistoryRecorder& history_;
    std::vector<std::unique_ptr<Conn>> conns_;
    Json pending_ = Json::array();
    Json pendingAlerts_ = Json::array();
    qint64 seq_ = 0;
    qint64 messagesSent_ = 0;
    bool autoFresh_ = true;
    int junkStep_ = 0;
    QTimer batchTimer_, freshTimer_, junkTimer_, flapTimer_;
    std::unordered_map<std::string, std::deque<qint64>> changes_; // bookmaker -> change times (ms)
    LoadSender load_;
    QElapsedTimer loadClock_, syncClock_;
    double loadDebt_ = 0;
};

} // namespace standin
