#pragma once
// Shared pieces of the main-window view tests: the stand-in server as a child process, a
// recording simulator; the pointer helpers come from support/ui_support.h.
#include "app/home_sim.h"
#include "core/session.h"
#include "core/ui/theme.h"
#include "platform/win_ctl.h"
#include "support/test_support.h"
#include "support/ui_support.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QMouseEvent>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>
#include <memory>

namespace uitest {

// The stand-in server, started from its executable on a free loopback port.
class Standin {
public:
    // A small demo evening unless other switches are given.
    explicit Standin(QStringList extra = {QStringLiteral("--demo"), QStringLiteral("--matches"), QStringLiteral("12"),
                                          QStringLiteral("--preroll"), QStringLiteral("1")})
    {
        const QString exe = QStringLiteral(GL_BINARY_DIR) + QStringLiteral("/tools/standin-server/standin-server");
        if (!QFileInfo::exists(exe)) {
            error = QStringLiteral("stand-in server not built: ") + exe;
            return;
        }
        proc.setProgram(exe);
        proc.setArguments(QStringList{QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--state"),
                                      state.path()} +
                          extra);
        proc.setProcessChannelMode(QProcess::SeparateChannels);
        proc.start();
        static const QRegularExpression listening(QStringLiteral("listening on 127\\.0\\.0\\.1:(\\d+)"));
        QByteArray out;
        testsupport::waitFor([&] {
            out += proc.readAllStandardOutput();
            const auto m = listening.match(QString::fromUtf8(out));
            if (m.hasMatch())
                port = m.captured(1).toInt();
            return port > 0 || proc.state() == QProcess::NotRunning;
        }, 40000);
        if (port <= 0)
            error = QStringLiteral("stand-in server did not start: ") + QString::fromUtf8(proc.readAllStandardError());
    }
    ~Standin()
    {
        proc.kill();
        proc.waitForFinished(3000);
    }
    bool ok() const { return port > 0; }
    QString address() const { return QStringLiteral("127.0.0.1:") + QString::number(port); }

    // POST to a control path; true on status 200.
    bool control(const QString& path, const QByteArray& json)
    {
        QNetworkRequest req(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path)));
        req.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        QNetworkReply* r = nam.post(req, json);
        testsupport::waitFor([r] { return r->isFinished(); }, 5000);
        const int status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        r->deleteLater();
        return status == 200;
    }
    bool setSwitch(const QString& name, const QString& value)
    {
        return control(QStringLiteral("/_ctl/switch"),
                       QStringLiteral("{\"name\":\"%1\",\"value\":\"%2\"}").arg(name, value).toUtf8());
    }
    bool addNotice(const QString& text)
    {
        return control(QStringLiteral("/_ctl/event"),
                       QStringLiteral("{\"kind\":\"notice\",\"text\":\"%1\"}").arg(text).toUtf8());
    }

    // A session logged in as the demo account.
    std::unique_ptr<Session> login(const QString& user = QStringLiteral("demo"),
                                   const QString& pass = QStringLiteral("demo1234"))
    {
        auto s = std::make_unique<Session>(address(), QStringLiteral("win-test0001"));
        bool done = false;
        std::optional<QString> err;
        s->login(user, pass, [&](std::optional<QString> e) {
            err = e;
            done = true;
        });
        testsupport::waitFor([&] { return done; }, 10000);
        if (!done || err)
            return nullptr;
        return s;
    }

    QTemporaryDir state;
    QProcess proc;
    QNetworkAccessManager nam;
    int port = 0;
    QString error;
};

// Records what the page asks of the simulator, in order.
class FakeSim : public HomeSim {
public:
    QStringList calls;
    std::function<void()> loadDone; // held until the test completes the load
    bool holdLoad = false;
    QString report;
    int ticks = 0;

    Json stateJson(qint64) const override { return Json::object(); }
    QString setPlansFromJson(const Json&) override { return {}; }
    Json check(const Json&) const override { return Json::object(); }
    void clearBets(const QString&) override {}
    int clearVoid(const QString&) override { return 0; }
    void flush() override { calls << QStringLiteral("flush"); }
    RelayResearch* researcher() override { return nullptr; }

    void load(std::function<void()> done) override
    {
        calls << QStringLiteral("load");
        if (holdLoad)
            loadDone = std::move(done);
        else
            done();
    }
    void catchUp(Session&, std::function<void(QString)> done) override
    {
        calls << QStringLiteral("catchUp");
        done(report);
    }
    void syncJc(Session&) override { calls << QStringLiteral("syncJc"); }
    void tick() override { ++ticks; }
    void reattachResearch(Session&) override { calls << QStringLiteral("reattach"); }
};

} // namespace uitest
