#pragma once
#include <QByteArray>
#include <QTcpServer>
#include <QtGlobal>

// The relay's front door. A connection reaches the HTTP server only once its whole request has
// arrived and passed the checks below; anything else is answered here and closed, before the
// server or any handler sees it. One request per connection (answers close the connection), so
// every request, the WebSocket upgrade included, passes through here.
class RelayGate : public QTcpServer {
    Q_OBJECT
public:
    struct Limits {
        qsizetype maxHead = 16 * 1024;       // request line and headers
        qsizetype maxBody = 8 * 1024 * 1024; // request body
        int completeWithinMs = 10000;        // the whole request must arrive within this time
    };

    struct Verdict {
        int status = 0;       // 0: admit; else the refusal status
        bool upgrade = false; // a WebSocket upgrade request
        qsizetype bodyLength = 0;
    };

    RelayGate(QByteArray key, Limits limits, QObject* parent = nullptr);

    // Judges a request head (request line and headers, without the blank line) for a relay
    // listening on port. Requires: Host 127.0.0.1:<port> or localhost:<port>; no Origin and no
    // Sec-Fetch-* header; the key, as "Authorization: Bearer <key>" or, for a WebSocket upgrade,
    // as the query parameter token; a Content-Length (no chunked bodies) within the cap.
    static Verdict judge(const QByteArray& head, quint16 port, const QByteArray& key, const Limits& limits);

    // Constant-time equality of two keys.
    static bool sameKey(const QByteArray& a, const QByteArray& b);

    static QByteArray refusal(int status);

protected:
    void incomingConnection(qintptr handle) override;

private:
    void inspect(class QTcpSocket* socket);
    void refuse(class QTcpSocket* socket, int status);

    QByteArray key;
    Limits limits;
};
