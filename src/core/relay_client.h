#pragma once
#include "core/session.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QProcessEnvironment>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>

class QNetworkAccessManager;
class QNetworkRequest;

// One finished exchange with the relay.
struct RelayAnswer {
    int status = 0; // 0: no HTTP answer (error says why)
    QByteArray body;
    bool lowPower = false; // the low-power header was "1"
    QString error;         // the failure's text when status is 0
    bool ok() const { return status == 200; }
};

// How a child window (radar or settings window) talks to its main window's relay on
// 127.0.0.1: every HTTP request carries this run's key as "Authorization: Bearer <key>", and the
// feed's session carries it as its token. The key comes from the environment the relay gave the
// child; it is never put on a command line, logged or shown.
//
// Callbacks always run later from the event loop, never from inside the call; they are dropped
// when their guard object is gone or the client was destroyed.
class RelayClient : public QObject {
    Q_OBJECT
public:
    // The environment variable through which the relay hands its key to a child.
    static constexpr const char* kKeyEnv = "YUNFAN_RELAY_KEY";
    static constexpr const char* kLowPowerHeader = "X-Yunfan-LowPower";

    RelayClient(int port, QByteArray key, QObject* parent = nullptr);
    ~RelayClient() override;

    // The key from that environment; empty when it is not there.
    static QByteArray keyFrom(const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment());

    int port() const { return relayPort; }
    QByteArray key() const { return relayKey; }
    // "http://127.0.0.1:<port>"
    QString base() const;
    QUrl url(const QString& path, const Session::QueryItems& query = {}) const;

    // Adds the key to a request another engine builds for the relay.
    void prepare(QNetworkRequest& request) const;
    // The feed's session of a child window of that radar type: server "127.0.0.1:<port>",
    // token the key, device "radar-<type>", no credentials, no expiry.
    std::unique_ptr<Session> makeSession(const QString& type) const;

    using Done = std::function<void(const RelayAnswer&)>;
    // timeoutMs bounds the whole exchange; 0 waits as long as the relay takes.
    void get(const QString& path, const Session::QueryItems& query, int timeoutMs, const Done& done,
             QObject* guard = nullptr);
    void post(const QString& path, const Session::QueryItems& query, const QByteArray& body, int timeoutMs,
              const Done& done, QObject* guard = nullptr);

private:
    void send(const QByteArray& verb, const QUrl& url, const QByteArray* body, int timeoutMs, const Done& done,
              QObject* guard);

    int relayPort;
    QByteArray relayKey;
    QNetworkAccessManager* nam;
};
