/*
 * Lets a test run real HTTP exchanges inside its own event loop. FakeHttp listens from its
 * constructor on, gathers the bytes of a connection until one whole request is there, stores it in
 * seen and sends what handler returns. A test sets handler, points its client at address() and
 * then keeps the event loop running, because accepting, reading and answering are all driven by
 * signals. Afterwards it checks seen or count().
 */
#pragma once
// A loopback HTTP/1.1 server with canned answers, for the clients of the server and of the relay.
#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace testhttp {

struct HttpReq {
    QByteArray method;
    QByteArray target;                        // path and query as sent
    std::map<QByteArray, QByteArray> headers; // lower-case names
    QByteArray body;
    bool has(const char* name) const { return headers.count(QByteArray(name)) > 0; }
    // The name must be given in lower case, since the keys are stored that way. A missing header
    // and an empty one both give an empty array; has() tells them apart.
    QByteArray header(const char* name) const
    {
        auto it = headers.find(QByteArray(name));
        return it == headers.end() ? QByteArray() : it->second;
    }
};

struct HttpResp {
    int status = 200;
    QByteArray body;
    std::vector<std::pair<QByteArray, QByteArray>> headers;
    // With 0 the answer is written at once, inside the readyRead handler.
    int delayMs = 0;
    bool stall = false; // never answer
};

// Records each request and answers it from the handler, one request per connection (the
// connection is closed after every answer, as the relay and the stand-in do).
class FakeHttp : public QObject {
public:
    std::function<HttpResp(const HttpReq&)> handler = [](const HttpReq&) { return HttpResp{}; };
    std::vector<HttpReq> seen;

    FakeHttp()
    {
        // Port 0 lets the system pick a free port, so tests running side by side do not collide;
        // port() gives the number picked.
        server.listen(QHostAddress::LocalHost, 0);
        connect(&server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = server.nextPendingConnection())
                accept(s);
        });
    }
    quint16 port() const { return server.serverPort(); }
    QString address() const { return QStringLiteral("127.0.0.1:%1").arg(port()); }
    int count(const QByteArray& target) const
    {
        int n = 0;
        for (const auto& r : seen)
            n += r.target == target;
        return n;
    }

private:
    QTcpServer server;

    void accept(QTcpSocket* s)
    {
        // A request may arrive in several pieces, so the bytes are kept between readyRead signals;
        // the buffer lives as long as the lambda that holds it.
        auto buf = std::make_shared<QByteArray>();
        connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
        connect(s, &QTcpSocket::readyRead, s, [this, s, buf] {
            buf->append(s->readAll());
            const qsizetype end = buf->indexOf("\r\n\r\n");
            if (end < 0)
                return;
            HttpReq req;
            const QList<QByteArray> lines = buf->left(end).split('\n');
            const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
            req.method = first.value(0);
            req.target = first.value(1);
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const qsizetype c = lines[i].indexOf(':');
                if (c > 0)
                    req.headers[lines[i].left(c).trimmed().toLower()] = lines[i].mid(c + 1).trimmed();
            }
            // Without a Content-Length the empty value converts to 0 and the request ends at the
            // blank line. With the header end at 50 and a length of 10, 64 bytes are needed.
            const qsizetype len = req.header("content-length").toLongLong();
            if (buf->size() < end + 4 + len)
                return;
            req.body = buf->mid(end + 4, len);
            buf->clear();
            // Stored before the handler runs, so a handler that looks at seen finds the current
            // request there, and stalled requests are counted too.
            seen.push_back(req);
            const HttpResp resp = handler(req);
            if (resp.stall)
                return;
            QPointer<QTcpSocket> sock(s);
            auto answer = [sock, resp] {
                if (!sock)
                    return;
                QByteArray out = "HTTP/1.1 " + QByteArray::number(resp.status) + " X\r\n";
                for (const auto& [k, v] : resp.headers)
                    out += k + ": " + v + "\r\n";
                out += "Content-Length: " + QByteArray::number(resp.body.size()) + "\r\nConnection: close\r\n\r\n";
                out += resp.body;
                sock->write(out);
                // Qt closes the socket only after the pending bytes are written.
                sock->disconnectFromHost();
            };
            if (resp.delayMs > 0)
                QTimer::singleShot(resp.delayMs, s, answer);
            else
                answer();
        });
    }
};

} // namespace testhttp
