#pragma once
#include <QAbstractHttpServer>
#include <QHttpServerResponder>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <functional>
#include <memory>
#include <optional>

namespace standin {

// Query values decoded form-style: "+" is a blank, "%XX" a byte, the bytes read as UTF-8.
QList<QPair<QString, QString>> decodeQuery(const QByteArray& raw);

struct HttpRequest {
    QByteArray method;
    QString path;
    QList<QPair<QString, QString>> query;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    qint64 startMs = 0;

    QString queryValue(const QString& key) const;
    bool hasQuery(const QString& key) const;
    QByteArray header(const QByteArray& lowerName) const;
};

// One pending answer. It may be sent later (slow and stalled answers); a socket that went away
// in between is simply not written to.
class HttpReply {
public:
    static constexpr const char* kJson = "application/json; charset=utf-8";

    void send(int status, const QByteArray& body, const QByteArray& contentType = kJson,
              const QByteArray& location = {});
    // The head at once, then the body a byte at a time, spread over spanMs.
    void drip(int status, const QByteArray& body, int spanMs);
    bool sent() const { return sent_; }
    bool alive() const { return socket_ && socket_->state() == QAbstractSocket::ConnectedState; }
    std::function<void(int)> onSent;

private:
    friend class HttpEndpoint;
    std::optional<QHttpServerResponder> responder_;
    QPointer<QTcpSocket> socket_;
    bool sent_ = false;
};

// QHttpServer's request parsing and answering, with every request handed to one handler.
class HttpEndpoint : public QAbstractHttpServer {
public:
    std::function<void(const HttpRequest&, std::shared_ptr<HttpReply>)> handler;

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;
};

// The listening socket in front of the HTTP endpoint. QHttpServer 6.4 upgrades every WebSocket
// request without asking, so this reads each new connection's request head first: WebSocket
// upgrades go to upgradeRequested (where tokens are checked and refusals answered), all other
// requests go on to the HTTP endpoint untouched.
class FrontServer : public QTcpServer {
    Q_OBJECT
public:
    explicit FrontServer(QObject* parent = nullptr) : QTcpServer(parent) {}

    std::function<bool()> refuseAll; // the "down" switch
    qint64 maxBody = 8 * 1024 * 1024;

    static void writeRaw(QTcpSocket* socket, int status, const QByteArray& body,
                         const QByteArray& contentType = HttpReply::kJson);

signals:
    void upgradeRequested(QTcpSocket* socket, const QByteArray& target);

protected:
    void incomingConnection(qintptr handle) override;

private:
    void inspect(QTcpSocket* socket);
};

} // namespace standin
