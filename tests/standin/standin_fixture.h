#pragma once
// The fixture of the suites that run the stand-in server inside the test process.
#include "standin_server.h"

#include "support/test_support.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QWebSocket>
#include <gtest/gtest.h>
#include <algorithm>
#include <memory>
#include <vector>

namespace standintest {

using standin::ServerConfig;
using standin::StandinServer;
using testsupport::waitFor;

// A status of 0 means that no HTTP answer arrived, for instance because call gave up waiting.
struct Answer {
    int status = 0;
    QByteArray body;
    // Parses without exceptions: a body that is not JSON gives a discarded value, for which
    // is_object() is false.
    Json json() const { return Json::parse(body.constBegin(), body.constEnd(), nullptr, false); }
};

// A stand-in on a free loopback port, with its own state folder, plus a small HTTP client.
class StandinFixture : public ::testing::Test {
protected:
    // The ASSERT macros need a void function and end this function alone, so after a failure here
    // the calling test's body still goes on.
    void startServer(const Json& scenario, QList<QPair<QString, QString>> switches = {})
    {
        ASSERT_TRUE(dir_.isValid());
        const QString path = dir_.filePath(QStringLiteral("scenario.json"));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray::fromStdString(scenario.dump()));
        // Closing flushes the text, so the server finds the whole scenario when it opens the path.
        f.close();
        ServerConfig cfg;
        cfg.mode = ServerConfig::Mode::Script;
        cfg.scriptPath = path;
        cfg.stateDir = dir_.path();
        cfg.switches = switches;
        server_ = std::make_unique<StandinServer>(cfg);
        QString error;
        ASSERT_TRUE(server_->start(&error)) << error.toStdString();
        // The port is read after start(), because the configuration above names none.
        base_ = QStringLiteral("http://127.0.0.1:%1").arg(server_->port());
    }

    // Sends one request and waits up to 10 seconds for its end. An empty token leaves out the
    // Authorization header, which is how the tests ask as an unknown client.
    Answer call(const QByteArray& method, const QString& path, const QByteArray& body = {}, const QString& token = {})
    {
        QNetworkRequest req(QUrl(base_ + path));
        if (!token.isEmpty())
            req.setRawHeader("Authorization", "Bearer " + token.toLatin1());
        if (!body.isEmpty())
            req.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        QNetworkReply* r = nam_.sendCustomRequest(req, method, body);
        const bool done = waitFor([r] { return r->isFinished(); }, 10000);
        Answer a;
        if (done) {
            a.status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            a.body = r->readAll();
        }
        // The reply belongs to the caller; deleteLater lets Qt finish with it before it is freed.
        r->deleteLater();
        return a;
    }

    // Gives an empty string for a refusal or an answer without a token, so callers can check
    // isEmpty().
    QString login(const QString& name = QStringLiteral("demo"), const QString& password = QStringLiteral("demo1234"))
    {
        const Answer a = call("POST", QStringLiteral("/api/login"),
                              QByteArray::fromStdString(
                                  Json{{"login", name.toStdString()}, {"password", password.toStdString()}}.dump()));
        const Json j = a.json();
        return a.status == 200 && j.is_object() && j.contains("token")
            ? QString::fromStdString(j["token"].get<std::string>())
            : QString();
    }

    // Takes a Json value, so a test can pass text, a number, or null or false to turn a switch
    // off.
    void setSwitch(const QString& name, const Json& value)
    {
        const Answer a = call("POST", QStringLiteral("/_ctl/switch"),
                              QByteArray::fromStdString(Json{{"name", name.toStdString()}, {"value", value}}.dump()));
        ASSERT_EQ(a.status, 200) << a.body.toStdString();
    }

    // One of the server's counters (requests, logins, refreshes ...); -1 when it has none such.
    qint64 counter(const char* name)
    {
        // Reading is itself a request: two reads of "requests" in a row differ by one.
        return call("GET", QStringLiteral("/_ctl/state")).json()["counters"].value(name, qint64(-1));
    }
    // How many requests of this path the server has answered.
    int requestsTo(const std::string& path)
    {
        // Copied out of the temporary answer, so that begin() and end() below belong to one living
        // array.
        const Json items = call("GET", QStringLiteral("/_ctl/log")).json()["items"];
        return int(std::count_if(items.begin(), items.end(),
                                 [&](const Json& e) { return e.value("path", std::string()) == path; }));
    }

    // The status line and body of a raw WebSocket upgrade request.
    QByteArray rawUpgrade(const QString& token)
    {
        QTcpSocket s;
        s.connectToHost(QStringLiteral("127.0.0.1"), server_->port());
        EXPECT_TRUE(s.waitForConnected(3000));
        s.write("GET /ws?token=" + token.toLatin1()
                + "&device=win-0000000a HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                  "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                  "Sec-WebSocket-Version: 13\r\n\r\n");
        QByteArray got;
        // A 101 answer is complete at the blank line, a refusal at the closing brace of its JSON
        // body. After a time-out the caller gets whatever has arrived.
        waitFor([&] {
            got += s.readAll();
            return got.contains("\r\n\r\n") && (got.contains(" 101 ") || got.endsWith("}"));
        });
        return got;
    }

    // The handlers set in open() capture this object's address, so it must stay in place while the
    // socket lives.
    struct FeedClient {
        std::unique_ptr<QWebSocket> ws = std::make_unique<QWebSocket>();
        std::vector<QString> texts;
        int closeCode = -1;
        QString closeReason;
        bool closed = false;

        void open(quint16 port, const QString& token, const QString& device)
        {
            // Connected before ws->open(), so that the first message cannot be missed.
            QObject::connect(ws.get(), &QWebSocket::textMessageReceived,
                             [this](const QString& t) { texts.push_back(t); });
            QObject::connect(ws.get(), &QWebSocket::disconnected, [this] {
                closed = true;
                closeCode = ws->closeCode();
                closeReason = ws->closeReason();
            });
            ws->open(QUrl(QStringLiteral("ws://127.0.0.1:%1/ws?token=%2&device=%3").arg(port).arg(token, device)));
        }
        // The index is not checked; wait for enough texts first.
        Json message(size_t i) const
        {
            const QByteArray b = texts[i].toUtf8();
            return Json::parse(b.constBegin(), b.constEnd(), nullptr, false);
        }
    };

    // Declared before server_: members are destroyed in reverse order, so the server is gone
    // before its folder is removed.
    QTemporaryDir dir_;
    std::unique_ptr<StandinServer> server_;
    QNetworkAccessManager nam_;
    QString base_;
};

} // namespace standintest
