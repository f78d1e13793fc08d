/*
 * Accepts loopback connections and passes a socket on to the HTTP server only when one complete,
 * acceptable request sits in its buffer. incomingConnection() sets a deadline and routes readyRead
 * to inspect(), which peeks at the bytes, has judge() check the head and then either calls
 * refuse() or queues the socket as a pending connection. Progress is kept in dynamic properties on
 * the socket, which inspect(), the deadline and the disconnect handler all read. Nothing is
 * consumed before admission, so the server still reads the request from its first byte.
 */
#include "app/relay_gate.h"

#include "core/session.h"

#include <QPointer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>
#include <openssl/crypto.h>

namespace {

// Dynamic property on the socket; while it is unset it reads as false, so a new connection counts
// as not admitted.
const char* kAdmitted = "relayAdmitted";

QByteArray reasonOf(int status)
{
    switch (status) {
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 408: return "Request Timeout";
    case 411: return "Length Required";
    case 413: return "Content Too Large";
    case 431: return "Request Header Fields Too Large";
    default: return "Error";
    }
}

} // namespace

RelayGate::RelayGate(QByteArray key, Limits limits, QObject* parent)
    : QTcpServer(parent), key(std::move(key)), limits(limits)
{}

// An empty key equals nothing, not even another empty key; otherwise a gate with no key would
// admit requests that present none. The size check returns early, so the constant time covers the
// contents of keys of equal length.
bool RelayGate::sameKey(const QByteArray& a, const QByteArray& b)
{
    if (a.size() != b.size() || a.isEmpty())
        return false;
    return CRYPTO_memcmp(a.constData(), b.constData(), size_t(a.size())) == 0;
}

QByteArray RelayGate::refusal(int status)
{
    return "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonOf(status)
        + "\r\ncontent-length: 0\r\nconnection: close\r\n\r\n";
}

RelayGate::Verdict RelayGate::judge(const QByteArray& head, quint16 port, const QByteArray& key, const Limits& limits)
{
    Verdict v;
    const QList<QByteArray> lines = head.split('\n');
    const QList<QByteArray> start = lines.value(0).trimmed().split(' ');
    // "GET /cfg HTTP/1.1" splits into exactly three parts; a doubled space yields an empty fourth
    // part and is answered 400.
    if (start.size() != 3 || !start[2].startsWith("HTTP/1.") || start[1].isEmpty()) {
        v.status = 400;
        return v;
    }
    const QByteArray& target = start[1];

    QByteArray host, authorization, upgrade, contentLength;
    int hosts = 0, lengths = 0;
    bool origin = false, fetchMeta = false, chunked = false;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].endsWith('\r') ? lines[i].chopped(1) : lines[i];
        if (line.isEmpty())
            continue;
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0) {
            v.status = 400;
            return v;
        }
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name == "host") {
            host = value;
            ++hosts;
        } else if (name == "origin") {
            origin = true;
        } else if (name.startsWith("sec-fetch-")) {
            fetchMeta = true;
        } else if (name == "authorization") {
            authorization = value;
        } else if (name == "upgrade") {
            upgrade = value;
        } else if (name == "content-length") {
            contentLength = value;
            ++lengths;
        } else if (name == "transfer-encoding") {
            chunked = true;
        }
    }

    // The port is part of the comparison: on port 5000 "LOCALHOST:5000" passes after lowercasing,
    // while "localhost" alone gets 403, as do a missing and a repeated Host header.
    const QByteArray p = QByteArray::number(port);
    const QByteArray lowerHost = host.toLower();
    if (hosts != 1 || (lowerHost != "127.0.0.1:" + p && lowerHost != "localhost:" + p)) {
        v.status = 403;
        return v;
    }
    // Browsers always send these; our own children never do.
    if (origin || fetchMeta) {
        v.status = 403;
        return v;
    }

    v.upgrade = upgrade.compare("websocket", Qt::CaseInsensitive) == 0;
    QByteArray presented;
    if (v.upgrade) {
        // The target is only a path and query, so a dummy scheme and host are put in front to let
        // QUrl parse it. An upgrade is judged by the token parameter alone; its Authorization
        // header is not consulted.
        const QUrlQuery q = Session::decodeQuery(QUrl::fromEncoded("http://h" + target).query(QUrl::FullyEncoded));
        presented = q.queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded).toUtf8();
    } else if (authorization.startsWith("Bearer ")) {
        presented = authorization.mid(7).trimmed();
    }
    if (!sameKey(presented, key)) {
        v.status = 403;
        return v;
    }

    // The body checks come after the key check, so a well-formed request without the key gets 403
    // whatever its body headers say.
    if (chunked) {
        v.status = 411;
        return v;
    }
    if (lengths > 1) {
        v.status = 400;
        return v;
    }
    if (lengths == 1) {
        bool ok = false;
        // The length is compared as a 64-bit number before it is narrowed to qsizetype. Without a
        // Content-Length header bodyLength stays 0.
        const qlonglong n = contentLength.toLongLong(&ok);
        if (!ok || n < 0) {
            v.status = 400;
            return v;
        }
        if (n > limits.maxBody) {
            v.status = 413;
            return v;
        }
        v.bodyLength = qsizetype(n);
    }
    if (v.upgrade && v.bodyLength > 0)
        v.status = 400;
    return v;
}

void RelayGate::incomingConnection(qintptr handle)
{
    auto* socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(handle)) {
        delete socket;
        return;
    }
    QPointer<QTcpSocket> guard(socket);
    // The deadline runs from accept and covers head and body together; arriving bytes do not
    // extend it. With the socket as context, the timer goes away with it.
    QTimer::singleShot(limits.completeWithinMs, Qt::PreciseTimer, socket, [this, guard] {
        if (guard && !guard->property(kAdmitted).toBool())
            refuse(guard, 408);
    });
    // Until admission the gate disposes of the socket; afterwards this handler leaves it alone, as
    // the server has taken it over.
    connect(socket, &QTcpSocket::disconnected, socket, [socket] {
        if (!socket->property(kAdmitted).toBool())
            socket->deleteLater();
    });
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { inspect(socket); });
}

void RelayGate::refuse(QTcpSocket* socket, int status)
{
    socket->setProperty(kAdmitted, false);
    // Further input must not reach inspect() while the answer is being sent; disconnectFromHost()
    // closes only after the pending bytes are written.
    disconnect(socket, &QTcpSocket::readyRead, this, nullptr);
    socket->write(refusal(status));
    socket->disconnectFromHost();
}

void RelayGate::inspect(QTcpSocket* socket)
{
    if (socket->property(kAdmitted).toBool()) {
        // Admitted requests are complete; a client that sends more (a second request on the
        // same connection) would pass by these checks, so it is cut off.
        const qsizetype expected = socket->property("relayExpected").toLongLong();
        // When the signal queued at admission arrives, it sets relayPrimed and passes. A further
        // readyRead, or more buffered bytes than the request's total, ends in abort().
        if (socket->property("relayPrimed").toBool() || socket->bytesAvailable() > expected) {
            disconnect(socket, &QTcpSocket::readyRead, nullptr, nullptr);
            socket->abort();
            return;
        }
        socket->setProperty("relayPrimed", true);
        return;
    }
    // The four extra bytes leave room for the blank line after a head of maximum size: with the
    // default 16384, up to 16388 bytes are looked at.
    const QByteArray seen = socket->peek(limits.maxHead + 4);
    const qsizetype end = seen.indexOf("\r\n\r\n");
    if (end < 0) {
        if (seen.size() > limits.maxHead)
            refuse(socket, 431);
        return;
    }
    const Verdict v = judge(seen.left(end), serverPort(), key, limits);
    if (v.status != 0) {
        refuse(socket, v.status);
        return;
    }
    // A head of 200 bytes with Content-Length 50 gives 200 + 4 + 50 = 254: fewer bytes wait for
    // the next readyRead, which judges the head afresh, and more are refused.
    const qsizetype total = end + 4 + v.bodyLength;
    const qsizetype have = socket->bytesAvailable();
    if (have < total)
        return; // wait for the rest of the body
    if (have > total) {
        refuse(socket, 400); // pipelined requests are not served
        return;
    }
    // Both properties must be set before newConnection, since inspect() stays connected and goes
    // by them from the next readyRead on.
    socket->setProperty(kAdmitted, true);
    socket->setProperty("relayExpected", qlonglong(total));
    addPendingConnection(socket);
    emit newConnection();
    // The server connected to readyRead just now; the request is already buffered.
    QMetaObject::invokeMethod(
        socket,
        [guard = QPointer<QTcpSocket>(socket)] {
            if (guard && guard->bytesAvailable() > 0)
                emit guard->readyRead();
        },
        Qt::QueuedConnection);
}
