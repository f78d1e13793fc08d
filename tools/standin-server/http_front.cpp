#include "http_front.h"

#include <QDateTime>
#include <QHttpServerRequest>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <memory>

namespace standin {

namespace {

QByteArray reasonOf(int status)
{
    switch (status) {
    case 200: return "OK";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

QByteArray methodName(QHttpServerRequest::Method m)
{
    switch (m) {
    case QHttpServerRequest::Method::Get: return "GET";
    case QHttpServerRequest::Method::Post: return "POST";
    case QHttpServerRequest::Method::Put: return "PUT";
    case QHttpServerRequest::Method::Delete: return "DELETE";
    case QHttpServerRequest::Method::Head: return "HEAD";
    case QHttpServerRequest::Method::Options: return "OPTIONS";
    case QHttpServerRequest::Method::Patch: return "PATCH";
    default: return "OTHER";
    }
}

} // namespace

QList<QPair<QString, QString>> decodeQuery(const QByteArray& raw)
{
    QList<QPair<QString, QString>> out;
    for (const QByteArray& part : raw.split('&')) {
        if (part.isEmpty())
            continue;
        const int eq = part.indexOf('=');
        QByteArray k = eq < 0 ? part : part.left(eq);
        QByteArray v = eq < 0 ? QByteArray() : part.mid(eq + 1);
        k.replace('+', ' ');
        v.replace('+', ' ');
        out.append({QString::fromUtf8(QByteArray::fromPercentEncoding(k)),
                    QString::fromUtf8(QByteArray::fromPercentEncoding(v))});
    }
    return out;
}

QString HttpRequest::queryValue(const QString& key) const
{
    for (const auto& [k, v] : query)
        if (k == key)
            return v;
    return {};
}

bool HttpRequest::hasQuery(const QString& key) const
{
    for (const auto& [k, v] : query)
        if (k == key)
            return true;
    return false;
}

QByteArray HttpRequest::header(const QByteArray& lowerName) const
{
    for (const auto& [k, v] : headers)
        if (k.toLower() == lowerName)
            return v;
    return {};
}

void HttpReply::send(int status, const QByteArray& body, const QByteArray& contentType, const QByteArray& location)
{
    if (sent_)
        return;
    sent_ = true;
    if (responder_ && alive()) {
        const auto code = static_cast<QHttpServerResponder::StatusCode>(status);
        if (location.isEmpty())
            responder_->write(body, {{"Content-Type", contentType}, {"Connection", "close"}}, code);
        else
            responder_->write(body, {{"Content-Type", contentType}, {"Location", location}, {"Connection", "close"}},
                              code);
        // One request per connection, so that the front inspects (and caps) every request.
        socket_->disconnectFromHost();
    }
    responder_.reset();
    if (onSent)
        onSent(status);
}

void HttpReply::drip(int status, const QByteArray& body, int spanMs)
{
    if (sent_)
        return;
    sent_ = true;
    if (alive() && !body.isEmpty()) {
        QTcpSocket* socket = socket_;
        socket->write("HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonOf(status) + "\r\nContent-Type: " + kJson
                      + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n");
        auto* timer = new QTimer(socket);
        auto next = std::make_shared<qsizetype>(0);
        QObject::connect(timer, &QTimer::timeout, socket, [socket, timer, body, next] {
            socket->write(body.mid((*next)++, 1));
            if (*next >= body.size()) {
                timer->stop();
                socket->disconnectFromHost();
            }
        });
        timer->start(std::max(1, int(spanMs / body.size())));
    }
    if (onSent)
        onSent(status);
}

bool HttpEndpoint::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket)
{
    HttpRequest r;
    r.method = methodName(request.method());
    const QUrl url = request.url();
    r.path = url.path();
    r.query = decodeQuery(url.query(QUrl::FullyEncoded).toLatin1());
    r.headers = request.headers();
    r.body = request.body();
    r.startMs = QDateTime::currentMSecsSinceEpoch();
    auto reply = std::make_shared<HttpReply>();
    reply->responder_.emplace(makeResponder(request, socket));
    reply->socket_ = socket;
    if (handler)
        handler(r, reply);
    else
        reply->send(404, R"({"error":"not found"})");
    return true;
}

void HttpEndpoint::missingHandler(const QHttpServerRequest& request, QTcpSocket* socket)
{
    makeResponder(request, socket)
        .write(QByteArray(R"({"error":"not found"})"), {{"Content-Type", HttpReply::kJson}},
               QHttpServerResponder::StatusCode::NotFound);
}

void FrontServer::writeRaw(QTcpSocket* socket, int status, const QByteArray& body, const QByteArray& contentType)
{
    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonOf(status) + "\r\n";
    head += "Content-Type: " + contentType + "\r\n";
    head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    head += "Connection: close\r\n\r\n";
    socket->write(head + body);
    socket->disconnectFromHost();
}

void FrontServer::incomingConnection(qintptr handle)
{
    auto* socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(handle)) {
        delete socket;
        return;
    }
    if (refuseAll && refuseAll()) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    auto* timer = new QTimer(socket);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, socket, [socket] { socket->abort(); });
    timer->start(10000);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { inspect(socket); });
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    if (socket->bytesAvailable())
        inspect(socket);
}

void FrontServer::inspect(QTcpSocket* socket)
{
    constexpr qint64 kMaxHead = 64 * 1024;
    const QByteArray head = socket->peek(std::min<qint64>(socket->bytesAvailable(), kMaxHead));
    const int end = head.indexOf("\r\n\r\n");
    if (end < 0) {
        if (head.size() >= kMaxHead) {
            disconnect(socket, nullptr, this, nullptr);
            writeRaw(socket, 431, R"({"error":"request head too large"})");
        }
        return;
    }
    const QList<QByteArray> lines = head.left(end).split('\n');
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    const QByteArray method = first.value(0);
    const QByteArray target = first.value(1);
    bool upgrade = false;
    bool chunked = false;
    qint64 length = 0;
    for (int i = 1; i < lines.size(); ++i) {
        const int colon = lines[i].indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArray name = lines[i].left(colon).trimmed().toLower();
        const QByteArray value = lines[i].mid(colon + 1).trimmed();
        if (name == "upgrade" && value.toLower().contains("websocket"))
            upgrade = true;
        else if (name == "content-length")
            length = value.toLongLong();
        else if (name == "transfer-encoding")
            chunked = true;
    }
    // From here on this connection belongs to the WebSocket side or to the HTTP endpoint.
    disconnect(socket, &QTcpSocket::readyRead, this, nullptr);
    for (QTimer* t : socket->findChildren<QTimer*>(Qt::FindDirectChildrenOnly))
        t->deleteLater();
    if (upgrade && method == "GET") {
        disconnect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        emit upgradeRequested(socket, target);
        return;
    }
    if (length > maxBody) {
        writeRaw(socket, 413, R"({"error":"request body too large"})");
        return;
    }
    if (chunked) { // the cap needs a length up front
        writeRaw(socket, 411, R"({"error":"length required"})");
        return;
    }
    disconnect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    addPendingConnection(socket);
    if (hasPendingConnections())
        emit newConnection();
    // The head was only peeked at: let the endpoint read it now.
    QMetaObject::invokeMethod(
        socket, [socket] { emit socket->readyRead(); }, Qt::QueuedConnection);
}

} // namespace standin
