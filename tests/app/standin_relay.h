#pragma once
// A scriptable stand-in for the main window's relay: plain HTTP on loopback, one scripted answer
// per path (status, headers, body, delay, or a refusal), every request recorded with its query
// and its Authorization header. A WebSocket upgrade is recorded and refused.
#include "core/session.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>
#include <functional>
#include <vector>

struct StandinAnswer {
    int status = 200;
    QByteArray body;
    QList<std::pair<QByteArray, QByteArray>> headers;
    int delayMs = 0;
    bool refuse = false; // close the connection without an answer
    bool hold = false;   // never answer
};

struct StandinRequest {
    QByteArray method;
    QString path;
    QUrlQuery query;
    QByteArray authorization;
    bool upgrade = false;
    QByteArray body;
};

class StandinRelay : public QObject {
public:
    StandinRelay()
    {
        server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = server.nextPendingConnection())
                serve(s);
        });
    }
    int port() const { return server.serverPort(); }
    void set(const QString& path, StandinAnswer a) { answers[path] = std::move(a); }
    int count(const QString& path) const
    {
        int n = 0;
        for (const StandinRequest& r : requests)
            n += r.path == path;
        return n;
    }
    // Index of the first request of that path, or -1.
    int first(const QString& path) const
    {
        for (size_t i = 0; i < requests.size(); ++i)
            if (requests[i].path == path)
                return int(i);
        return -1;
    }

    std::vector<StandinRequest> requests;
    QHash<QString, StandinAnswer> answers; // path -> answer; unknown paths answer "ok"

private:
    void serve(QTcpSocket* s)
    {
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
        QObject::connect(s, &QTcpSocket::readyRead, s, [this, s, buffer] {
            *buffer += s->readAll();
            const qsizetype end = buffer->indexOf("\r\n\r\n");
            if (end < 0)
                return;
            const QList<QByteArray> lines = buffer->left(end).split('\n');
            qsizetype length = 0;
            for (const QByteArray& l : lines)
                if (l.toLower().startsWith("content-length:"))
                    length = l.mid(15).trimmed().toLongLong();
            if (buffer->size() < end + 4 + length)
                return; // the rest of the body is still on its way
            const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
            StandinRequest r;
            r.method = requestLine.value(0);
            const QUrl url(QString::fromLatin1(requestLine.value(1)));
            r.path = url.path();
            r.query = Session::decodeQuery(url.query(QUrl::FullyEncoded)); // as the relay reads it
            for (const QByteArray& l : lines.mid(1)) {
                const qsizetype colon = l.indexOf(':');
                const QByteArray name = l.left(colon).trimmed().toLower();
                const QByteArray value = l.mid(colon + 1).trimmed();
                if (name == "authorization")
                    r.authorization = value;
                if (name == "upgrade")
                    r.upgrade = true;
            }
            r.body = buffer->mid(end + 4, length);
            buffer->clear();
            requests.push_back(r);
            if (r.upgrade) {
                s->disconnectFromHost();
                return;
            }
            const StandinAnswer a = answers.value(r.path, StandinAnswer{200, "ok"});
            if (a.hold)
                return;
            if (a.refuse) {
                s->abort();
                return;
            }
            QByteArray out = "HTTP/1.1 " + QByteArray::number(a.status)
                + " X\r\nContent-Length: " + QByteArray::number(a.body.size()) + "\r\nConnection: close\r\n";
            for (const auto& [k, v] : a.headers)
                out += k + ": " + v + "\r\n";
            out += "\r\n" + a.body;
            QTimer::singleShot(a.delayMs, s, [s, out] {
                s->write(out);
                s->disconnectFromHost();
            });
        });
    }

    QTcpServer server;
};
