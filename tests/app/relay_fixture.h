/*
 * Gives the relay tests both ends of a Relay. On the client side, an Http value goes through
 * build() to become raw bytes, sendRaw() exchanges them over a local socket, and parseAnswer()
 * splits up what came back. On the engine side, the fakes take the place of the radar, the
 * simulator, the researcher and the window activator: they record what reaches them and give fixed
 * or scripted answers. Callbacks can be held back there, so a test decides when slow work
 * finishes.
 */
#pragma once
// Shared pieces of the relay suites: a raw HTTP client (so tests control every header) and
// recording stand-ins for the engines behind the relay.
#include "app/relay.h"
#include "core/clock.h"
#include "core/store.h"
#include "platform/window_host.h"

#include "support/test_support.h"

#include <QTcpSocket>
#include <QUrl>
#include <map>

namespace relaytest {

struct Answer {
    int status = 0;
    std::map<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;
    // True when the relay ended the connection before the timeout, false when the wait ran out.
    bool closed = false;
};

inline Answer parseAnswer(const QByteArray& raw)
{
    Answer a;
    // Without the blank line that ends the headers the answer is incomplete, and status stays 0.
    const qsizetype end = raw.indexOf("\r\n\r\n");
    if (end < 0)
        return a;
    const QList<QByteArray> lines = raw.left(end).split('\n');
    // "HTTP/1.1 200 OK" splits into three parts and the second gives 200. value() yields an empty
    // array for a missing part, so a malformed line gives 0 and no out-of-range access.
    const QList<QByteArray> status = lines.value(0).trimmed().split(' ');
    a.status = status.value(1).toInt();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray l = lines[i].trimmed();
        const qsizetype c = l.indexOf(':');
        if (c > 0)
            a.headers[l.left(c).trimmed().toLower()] = l.mid(c + 1).trimmed();
    }
    // Skips the four bytes of the blank line. The body is whatever was received; it is not
    // measured against Content-Length.
    a.body = raw.mid(end + 4);
    return a;
}

// Sends raw bytes and reads until the relay closes the connection.
inline Answer sendRaw(quint16 port, const QByteArray& bytes, int timeoutMs = 5000)
{
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, port);
    if (!testsupport::waitFor([&] { return s.state() == QAbstractSocket::ConnectedState; }, timeoutMs))
        return {};
    s.write(bytes);
    QByteArray raw;
    // Reading goes on inside the wait, because the end of an answer is recognised by the
    // disconnect and not by a length.
    bool closed = testsupport::waitFor(
        [&] {
            raw += s.readAll();
            return s.state() == QAbstractSocket::UnconnectedState;
        },
        timeoutMs);
    // Picks up bytes that arrived after the last poll, which matters when the wait timed out.
    raw += s.readAll();
    Answer a = parseAnswer(raw);
    a.closed = closed;
    return a;
}

struct Http {
    QByteArray method = "GET";
    QByteArray target = "/";
    QByteArray body;
    std::optional<QByteArray> key;  // empty: no Authorization header
    std::optional<QByteArray> host; // empty: the right one
    QList<QByteArray> extra;        // further header lines
};

inline QByteArray build(const Http& h, quint16 port)
{
    QByteArray r = h.method + ' ' + h.target + " HTTP/1.1\r\n";
    // Setting host replaces the default, so a test can send a wrong Host header on purpose.
    r += "Host: " + h.host.value_or("127.0.0.1:" + QByteArray::number(port)) + "\r\n";
    if (h.key)
        r += "Authorization: Bearer " + *h.key + "\r\n";
    for (const QByteArray& e : h.extra)
        r += e + "\r\n";
    // A POST states its length even when the body is empty, as "Content-Length: 0"; a GET without
    // a body leaves the header out.
    if (!h.body.isEmpty() || h.method == "POST")
        r += "Content-Length: " + QByteArray::number(h.body.size()) + "\r\n";
    r += "\r\n" + h.body;
    return r;
}

// Answers every radar path from a table and records what reached it.
class FakeRadar : public RelayRadar {
public:
    struct Call {
        QString path;
        QString query;
        QByteArray body;
    };
    std::vector<Call> calls;
    // Answer here is the type inherited from RelayRadar, not the struct above, whose second member
    // is a map of headers.
    std::map<QString, Answer> answers; // by path; default 200 "ok"

    Answer at(const QString& path, const QUrlQuery& q = {}, const QByteArray& body = {})
    {
        // The call is recorded before the lookup, so paths without a scripted answer are recorded
        // too. The query does not affect which answer is chosen.
        calls.push_back({path, q.toString(QUrl::FullyDecoded), body});
        auto it = answers.find(path);
        return it == answers.end() ? Answer{200, "ok"} : it->second;
    }
    // The interface makes this const while recording changes the object, hence the cast. It is
    // valid as long as the fake itself is not declared const.
    Answer cfg(const QUrlQuery& q) const override { return const_cast<FakeRadar*>(this)->at("/cfg", q); }
    Answer cfgAll() const override { return const_cast<FakeRadar*>(this)->at("/cfgall"); }
    Answer cfgSet(const QUrlQuery& q, const QByteArray& body) override { return at("/cfgset", q, body); }
    Answer dashState(const QUrlQuery& q) override { return at("/dash/state", q); }
    // The HTTP method is recorded in the body field of the call.
    Answer dashClear(const QByteArray& method) override { return at("/dash/clear", {}, method); }
};

class FakeResearch : public RelayResearch {
public:
    std::vector<Json> commands;
    // Holds one answer only: a second command replaces the first one's if that has not been run. A
    // test calls it to finish the work.
    std::function<void()> pendingAnswer;
    Json stateJson() const override { return Json::parse(R"({"enabled":true,"status":"运行中"})"); }
    void command(const Json& cmd, std::function<void(QString)> done) override
    {
        commands.push_back(cmd);
        // Answers later, as the real assistant does after its work.
        pendingAnswer = [done, cmd] {
            done(QStringLiteral("已执行 ") + JsonUtil::toQ(cmd.value("cmd", std::string())));
        };
    }
};

class FakeSim : public RelaySim {
public:
    // Sets how many bets stateJson() lists, so a test can make the answer as large as it needs.
    int bets = 0;
    std::vector<Json> planLists;
    QStringList cleared, clearedVoid;
    int flushes = 0;
    bool throwOnPlans = false;
    FakeResearch* research = nullptr;
    std::function<void()> onFlush;

    Json stateJson(qint64 rev) const override
    {
        Json j = Json::object();
        j["rev"] = rev;
        Json list = Json::array();
        for (int i = 0; i < bets; ++i)
            list.push_back(Json{{"id", i}, {"odds", 1.5 + i / 1000.0}, {"text", "注单"}});
        j["bets"] = std::move(list);
        return j;
    }
    QString setPlansFromJson(const Json& list) override
    {
        // Throws before recording, so a failed call leaves planLists unchanged.
        if (throwOnPlans)
            throw std::runtime_error("plan is not an object");
        planLists.push_back(list);
        // The number of plans followed by a fixed tail: two plans give "2-12345".
        return QStringLiteral("%1-12345").arg(list.size());
    }
    Json check(const Json& plan) const override
    {
        return Json{{"cand", 3}, {"pass", 1}, {"id", plan.value("id", std::string())}};
    }
    void clearBets(const QString& id) override { cleared << id; }
    int clearVoid(const QString& id) override
    {
        clearedVoid << id;
        return 2;
    }
    void flush() override
    {
        // Counted before the hook runs, so onFlush already sees the new number.
        ++flushes;
        if (onFlush)
            onFlush();
    }
    RelayResearch* researcher() override { return research; }
};

class RecordingActivator : public WindowActivator {
public:
    std::vector<qint64> pids;
    QStringList titles;
    // Shared by both kinds of activation in call order, while pids and titles are kept apart.
    // After one pid and then one title, times[1] belongs to titles[0].
    std::vector<quint32> times; // the user time each activation would carry
    std::vector<std::function<void()>> held;
    bool hold = false;
    void frontProcess(qint64 pid, std::function<void()> done) override
    {
        pids.push_back(pid);
        times.push_back(lastUserTime());
        // With hold set the callback is kept for the test to run later; otherwise the activation
        // completes before this returns.
        hold ? held.push_back(done) : done();
    }
    void frontTitled(const QString& t, std::function<void()> done) override
    {
        titles << t;
        times.push_back(lastUserTime());
        hold ? held.push_back(done) : done();
    }
};

} // namespace relaytest
