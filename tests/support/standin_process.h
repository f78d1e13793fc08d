#pragma once
// The stand-in server executable of this build as a child process, on a port it picks itself
// (--port 0) and announces on stdout. A failed start says whether the server was not built, ended
// (with its exit code and what it wrote to stderr) or was still starting when the time ran out.
#include "core/json.h"
#include "support/test_support.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <optional>

namespace testsupport {

class StandinProcess {
public:
    // Deriving the default accounts' keys takes a sanitizer build a while, more on a busy machine.
    static constexpr int kStartMs = 60000;
    static constexpr int kRequestMs = 20000;

    static QString program() { return QStringLiteral(GL_BINARY_DIR "/tools/standin-server/standin-server"); }
    static bool built() { return QFileInfo::exists(program()); }

    // The build's own server unless set otherwise (a benchmark may compare another build's).
    QString executable = program();

    StandinProcess()
    {
        QObject::connect(&proc_, &QProcess::readyReadStandardOutput, [this] { out_ += proc_.readAllStandardOutput(); });
        QObject::connect(&proc_, &QProcess::readyReadStandardError, [this] {
            err_ += proc_.readAllStandardError();
            if (err_.size() > kErrKeep)
                err_ = err_.right(kErrKeep);
        });
    }
    StandinProcess(const StandinProcess&) = delete;
    StandinProcess& operator=(const StandinProcess&) = delete;
    ~StandinProcess() { stop(); }

    // Starts the server with args (its mode and switches); its state lives in a folder of its own
    // unless args name one. True once it listens; otherwise error() says why.
    bool start(QStringList args, QProcessEnvironment env = QProcessEnvironment::systemEnvironment(),
               int timeoutMs = kStartMs)
    {
        if (!QFileInfo::exists(executable))
            return fail(executable + QStringLiteral(" is missing: build the standin-server target"));
        if (!state_.isValid())
            return fail(QStringLiteral("no temporary folder for the stand-in's state"));
        if (!args.contains(QStringLiteral("--state")))
            args << QStringLiteral("--state") << state_.path();
        args << QStringLiteral("--port") << QStringLiteral("0");
        if (!env.contains(QStringLiteral("ASAN_OPTIONS")))
            env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
        proc_.setProcessEnvironment(env);
        proc_.setProcessChannelMode(QProcess::SeparateChannels);
        QElapsedTimer clock;
        clock.start();
        proc_.start(executable, args);
        static const QRegularExpression listening(QStringLiteral("listening on 127\\.0\\.0\\.1:(\\d+)"));
        QRegularExpressionMatch m;
        waitFor(
            [&] {
                m = listening.match(QString::fromUtf8(out_));
                return m.hasMatch() || proc_.state() == QProcess::NotRunning;
            },
            timeoutMs);
        if (m.hasMatch()) {
            port_ = quint16(m.captured(1).toUInt());
            return true;
        }
        if (proc_.state() == QProcess::NotRunning) {
            proc_.waitForFinished(1000);
            err_ += proc_.readAllStandardError();
            const QString how = proc_.error() == QProcess::FailedToStart
                ? QStringLiteral("could not be run: ") + proc_.errorString()
                : proc_.exitStatus() == QProcess::CrashExit
                ? QStringLiteral("crashed")
                : QStringLiteral("exited with code %1").arg(proc_.exitCode());
            return fail(QStringLiteral("the stand-in server %1 after %2 ms; stderr: %3")
                            .arg(how)
                            .arg(clock.elapsed())
                            .arg(QString::fromUtf8(err_)));
        }
        return fail(QStringLiteral("the stand-in server still did not listen after %1 ms (running, so slow rather than "
                                   "dead); stdout: %2; stderr: %3")
                        .arg(clock.elapsed())
                        .arg(QString::fromUtf8(out_), QString::fromUtf8(err_)));
    }

    // Script mode: the scenario is written to the state folder and replayed.
    bool startScript(const Json& scenario, QStringList args = {},
                     const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment(),
                     int timeoutMs = kStartMs)
    {
        const QString path = state_.filePath(QStringLiteral("scenario.json"));
        QFile f(path);
        if (!state_.isValid() || !f.open(QIODevice::WriteOnly) || f.write(JsonUtil::dumpBytes(scenario)) < 0)
            return fail(QStringLiteral("cannot write the scenario: ") + f.errorString());
        f.close();
        args << QStringLiteral("--script") << path;
        return start(args, env, timeoutMs);
    }

    // Ends the server at once (a test that takes it away, or the end of the test).
    void stop()
    {
        if (proc_.state() == QProcess::NotRunning)
            return;
        proc_.kill();
        proc_.waitForFinished(5000);
    }

    bool running() const { return port_ > 0 && proc_.state() == QProcess::Running; }
    const QString& error() const { return error_; }
    quint16 port() const { return port_; }
    QString address() const { return QStringLiteral("127.0.0.1:%1").arg(port_); }
    QString url() const { return QStringLiteral("http://") + address(); }
    QString stateDir() const { return state_.path(); }

    struct Answer {
        int status = 0; // 0: no answer in time
        QByteArray body;
        std::optional<Json> json() const { return JsonUtil::parse(body); }
    };
    // A plain exchange with the server.
    Answer request(const QByteArray& method, const QString& pathAndQuery, const QByteArray& body = {},
                   const QString& token = {}, int timeoutMs = kRequestMs)
    {
        QNetworkRequest req(QUrl(url() + pathAndQuery, QUrl::StrictMode));
        if (!token.isEmpty())
            req.setRawHeader("Authorization", "Bearer " + token.toLatin1());
        if (!body.isEmpty())
            req.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        QNetworkReply* r = nam_.sendCustomRequest(req, method, body);
        Answer a;
        if (waitFor([r] { return r->isFinished(); }, timeoutMs)) {
            a.status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            a.body = r->readAll();
        }
        r->abort();
        r->deleteLater();
        return a;
    }
    // POST to a control path; true on status 200.
    bool control(const QString& path, const Json& body)
    {
        return request("POST", path, JsonUtil::dumpBytes(body)).status == 200;
    }
    bool setSwitch(const QString& name, const Json& value)
    {
        return control(QStringLiteral("/_ctl/switch"), Json{{"name", JsonUtil::toStd(name)}, {"value", value}});
    }

private:
    static constexpr qsizetype kErrKeep = 16384;

    bool fail(const QString& why)
    {
        error_ = why;
        return false;
    }

    QByteArray out_; // before proc_: its last output may come while it is destroyed
    QByteArray err_;
    QTemporaryDir state_;
    QProcess proc_;
    quint16 port_ = 0;
    QString error_;
    QNetworkAccessManager nam_;
};

} // namespace testsupport
