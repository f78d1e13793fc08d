/*
 * Serves the child windows from the main process over loopback HTTP and WebSocket. RelayGate
 * listens and admits, RelayHttpServer turns requests into Relay::Request and sockets into
 * acceptSocket(), and Relay answers from the shared Store, the radar hub and the simulator engine.
 * A feed socket first gets a snapshot cut to its type and then every message that forward() passes
 * on. HTTP paths meet in handle(), where a reply may come later but goes out once. The key made at
 * construction ties the parts together: children get it through childEnvironment(), and both
 * entrances check it.
 */
#include "app/relay.h"

#include "core/clock.h"
#include "core/feed_codec.h"
#include "core/relay_client.h"
#include "core/session.h"
#include "core/store.h"
#include "platform/window_host.h"

#include <QAbstractHttpServer>
#include <QCoreApplication>
#include <QFutureWatcher>
#include <QHttpServerRequest>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QWebSocket>
#include <QtConcurrent>

// ---------------------------------------------------------------- HTTP server

class RelayHttpServer : public QAbstractHttpServer {
public:
    RelayHttpServer(Relay& relay, QObject* parent) : QAbstractHttpServer(parent), relay(relay)
    {
        connect(this, &QAbstractHttpServer::newWebSocketConnection, this, [this] {
            // One signal can stand for several waiting connections, so the queue is emptied each
            // time.
            while (hasPendingWebSocketConnections())
                this->relay.acceptSocket(nextPendingWebSocketConnection());
        });
    }

    // Filled in by Relay::start() before the gate is bound; while it is null, requests are judged
    // with port 0.
    RelayGate* gate = nullptr;

    // Sends one complete answer and closes the connection, so there is no keep-alive to manage.
    // disconnectFromHost() lets the pending bytes go out first. The low-power header appears only
    // when the reply carries a value, which the ping's answer does.
    static void write(QTcpSocket* socket, const Relay::Reply& r)
    {
        QByteArray out = "HTTP/1.1 " + QByteArray::number(r.status) + ' ' + reason(r.status) + "\r\n";
        out += "content-type: text/plain; charset=utf-8\r\n";
        if (r.lowPower)
            out += QByteArray("x-yunfan-lowpower: ") + (*r.lowPower ? "1" : "0") + "\r\n";
        out += "content-length: " + QByteArray::number(r.body.size()) + "\r\n";
        out += "connection: close\r\n\r\n";
        out += r.body;
        socket->write(out);
        socket->disconnectFromHost();
    }

protected:
    // Qt 6.4 hands a WebSocket upgrade request here first and upgrades only when this returns
    // true, so a refused upgrade never reaches the WebSocket layer.
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override
    {
        // The gate admitted this request already; the same checks again cost nothing.
        QByteArray head = methodName(request.method()) + ' '
            + request.url().toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority) + " HTTP/1.1";
        // Rebuilds the head as text because judge() reads that form, for example "GET
        // /ping?tool=mis HTTP/1.1" followed by one line per header.
        for (const auto& h : request.headers())
            head += "\r\n" + h.first + ": " + h.second;
        const auto verdict = RelayGate::judge(head, gate ? gate->serverPort() : 0, relay.key, RelayGate::Limits{});
        // For an upgrade the return value is the decision: true lets Qt go on with the handshake,
        // false passes the request to missingHandler(). Nothing may be written to the socket here.
        if (verdict.upgrade)
            return verdict.status == 0; // false: missingHandler refuses it
        if (verdict.status != 0) {
            refuse(socket, verdict.status);
            return true;
        }
        Relay::Request req;
        req.method = methodName(request.method());
        req.path = request.url().path();
        req.query = Session::decodeQuery(request.url().query(QUrl::FullyEncoded));
        req.body = request.body();
        // Some replies come long after this returns, from a worker or a notification callback, and
        // the child may have hung up by then. The guarded pointer turns such a reply into nothing.
        QPointer<QTcpSocket> guard(socket);
        relay.handle(req, [guard](const Relay::Reply& r) {
            if (guard && guard->state() == QAbstractSocket::ConnectedState)
                write(guard, r);
        });
        return true;
    }

    static void refuse(QTcpSocket* socket, int status)
    {
        socket->write(RelayGate::refusal(status));
        socket->disconnectFromHost();
    }

    void missingHandler(const QHttpServerRequest&, QTcpSocket* socket) override
    {
        refuse(socket, 403); // only refused upgrades come here
    }

private:
    static QByteArray methodName(QHttpServerRequest::Method m)
    {
        switch (m) {
        case QHttpServerRequest::Method::Get: return "GET";
        case QHttpServerRequest::Method::Put: return "PUT";
        case QHttpServerRequest::Method::Delete: return "DELETE";
        case QHttpServerRequest::Method::Post: return "POST";
        case QHttpServerRequest::Method::Head: return "HEAD";
        case QHttpServerRequest::Method::Options: return "OPTIONS";
        case QHttpServerRequest::Method::Patch: return "PATCH";
        case QHttpServerRequest::Method::Connect: return "CONNECT";
        case QHttpServerRequest::Method::Trace: return "TRACE";
        default: return "UNKNOWN";
        }
    }
    static QByteArray reason(int status)
    {
        switch (status) {
        case 200: return "OK";
        case 400: return "Bad Request";
        case 403: return "Forbidden";
        case 405: return "Method Not Allowed";
        case 500: return "Internal Server Error";
        // Radar answers bring their own status, so a number outside this list still needs some
        // reason text.
        default: return "Status";
        }
    }

    Relay& relay;
};

// ---------------------------------------------------------------- helpers

namespace {

// Four 32-bit words from the system generator make 16 bytes, written as 32 hex characters, which
// pass unchanged through an environment variable and a query string.
QByteArray newKey()
{
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    return QByteArray(reinterpret_cast<const char*>(words), sizeof words).toHex();
}

QString queryText(const QUrlQuery& q, const QString& key, const QString& fallback)
{
    if (!q.hasQueryItem(key))
        return fallback;
    return q.queryItemValue(key, QUrl::FullyDecoded);
}

// Missing and unreadable numbers both give the fallback: "rev=12" gives 12, while "rev=abc" and no
// "rev" at all give 0 when the fallback is 0.
qint64 queryInt(const QUrlQuery& q, const QString& key, qint64 fallback)
{
    if (!q.hasQueryItem(key))
        return fallback;
    bool ok = false;
    const qint64 v = q.queryItemValue(key, QUrl::FullyDecoded).toLongLong(&ok);
    return ok ? v : fallback;
}

// The body as JSON; throws on a body that is not strict UTF-8 or not JSON (the answer is then 500).
Json bodyJson(const QByteArray& body)
{
    if (!JsonUtil::isValidUtf8(body))
        throw std::runtime_error("body is not UTF-8");
    auto j = JsonUtil::parse(body);
    if (!j)
        throw std::runtime_error("body is not JSON");
    return std::move(*j);
}

Relay::Reply text(QByteArray body, int status = 200) { return {status, std::move(body), std::nullopt}; }

Relay::Reply radarAnswer(RelayRadar::Answer a) { return {a.status, std::move(a.body), std::nullopt}; }

} // namespace

// ---------------------------------------------------------------- lifecycle

Relay::Relay(Store& store, RelayRadar* hub, QObject* parent) : QObject(parent), store(store), hub(hub), key(newKey())
{
    starter = &Process::startDetached;
}

Relay::~Relay() { stop(); }

void Relay::detachSim(RelaySim* engine)
{
    // Clears only its own registration, so an old engine that detaches late does not unhook the
    // one that replaced it.
    if (simEngine == engine)
        simEngine = nullptr;
}

void Relay::start()
{
    if (server)
        return;
    auto* srv = new RelayHttpServer(*this, this);
    auto* gate = new RelayGate(key, RelayGate::Limits{}, srv);
    // Port 0 lets the system choose a free port, which port() reports afterwards. Only the
    // loopback address is bound, so other machines cannot connect.
    if (!gate->listen(QHostAddress::LocalHost, 0)) {
        // The gate is a child of the server object and goes with it. server stays null, so port()
        // gives 0 and a later start() can try again.
        delete srv; // a failed bind is swallowed: child windows then cannot be opened
        return;
    }
    srv->gate = gate;
    srv->bind(gate);
    server = srv;
}

void Relay::stop()
{
    // Works on a copy with the list already empty, and cuts the signals before closing, so that no
    // close leads back into dropSocket() during the walk.
    const auto open = sockets;
    sockets.clear();
    for (const Socket& s : open) {
        s.ws->disconnect(this);
        s.ws->close();
        s.ws->deleteLater();
    }
    if (server) {
        RelayHttpServer* srv = server;
        // Cleared before the delete, so that port() called during the teardown gives 0 and does
        // not reach into a half-destroyed server.
        server = nullptr;
        delete srv; // drops open connections
    }
}

int Relay::port() const { return server && server->gate ? server->gate->serverPort() : 0; }

// Adds the key to a copy of the environment; the main process's own environment is not changed.
QProcessEnvironment Relay::childEnvironment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(RelayClient::kKeyEnv), QString::fromLatin1(key));
    return env;
}

// ---------------------------------------------------------------- records and cuts

bool Relay::accepts(const QString& type, const QString& kind) { return FeedCodec::accepts(type, kind); }

Json Relay::filterMessage(const Json& msg, const QString& type) { return FeedCodec::cut(msg, type); }

Json Relay::snapshot(const QString& type) const { return FeedCodec::snapshot(store, type, Clock::nowMs()); }

// Lists the server's bookmakers in their order. One without a known name goes out with an empty
// "n", while handleSettingsState() puts the code there.
Json Relay::booksMessage() const
{
    Json items = Json::array();
    for (const QString& code : store.serverBooks()) {
        auto it = store.bookNames().find(code);
        Json b = Json::object();
        b["b"] = JsonUtil::toStd(code);
        b["n"] = JsonUtil::toStd(it != store.bookNames().end() ? it->second : QString());
        items.push_back(std::move(b));
    }
    Json msg = Json::object();
    msg["type"] = "books";
    msg["items"] = std::move(items);
    return msg;
}

// ---------------------------------------------------------------- WebSocket

void Relay::acceptSocket(std::unique_ptr<QWebSocket> owned)
{
    // Ownership passes from the pointer to this object as Qt parent. From here on, each way out
    // that does not register the socket must schedule its deletion.
    QWebSocket* ws = owned.release();
    ws->setParent(this);
    // Qt's receiver rejects a text frame that ends inside a UTF-8 sequence, so large messages
    // go out as one frame.
    ws->setOutgoingFrameSize(ws->maxOutgoingFrameSize());
    const QUrlQuery q = Session::decodeQuery(ws->requestUrl().query(QUrl::FullyEncoded));
    const QByteArray presented = q.queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded).toUtf8();
    // The gate refused these before the upgrade; checked again where the socket is taken.
    if (!RelayGate::sameKey(presented, key) || !ws->origin().isEmpty()) {
        ws->abort();
        ws->deleteLater();
        return;
    }
    ws->setMaxAllowedIncomingFrameSize(64 * 1024);
    ws->setMaxAllowedIncomingMessageSize(64 * 1024);
    // Without "tool" the type is empty, and that empty type is what the snapshot and all later
    // messages are cut with.
    const QString kind = q.hasQueryItem(QStringLiteral("tool"))
        ? q.queryItemValue(QStringLiteral("tool"), QUrl::FullyDecoded)
        : QString();

    connect(ws, &QWebSocket::disconnected, this, [this, ws] { dropSocket(ws); });
    connect(ws, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this,
            [this, ws](QAbstractSocket::SocketError) { dropSocket(ws); });

    // Snapshot, books and registration in one step: whatever is forwarded later reaches this
    // socket, whatever was forwarded earlier is already in the store.
    if (!send(ws, JsonUtil::dumpBytes(snapshot(kind)))) {
        dropSocket(ws);
        return;
    }
    // An empty list is not sent at all. A failure here drops a socket that is not yet registered,
    // which dropSocket() allows: its search finds nothing and the rest still applies.
    if (!store.serverBooks().isEmpty() && !send(ws, JsonUtil::dumpBytes(booksMessage()))) {
        dropSocket(ws);
        return;
    }
    sockets.push_back({ws, kind});
}

void Relay::dropSocket(QWebSocket* ws)
{
    for (auto it = sockets.begin(); it != sockets.end(); ++it) {
        if (it->ws == ws) {
            sockets.erase(it);
            break;
        }
    }
    // Must come before abort(), whose disconnected signal would otherwise call this method again
    // for the same socket.
    ws->disconnect(this);
    if (ws->state() != QAbstractSocket::UnconnectedState)
        ws->abort();
    // Deleted later and not now, because this often runs inside a signal of that very socket.
    ws->deleteLater();
}

// False means that the caller should drop the socket: it is not connected, the write failed, or
// more than maxBacklog bytes are waiting. In the last case the message was already queued; a
// backlog of exactly maxBacklog is still accepted.
bool Relay::send(QWebSocket* ws, const QByteArray& text)
{
    if (ws->state() != QAbstractSocket::ConnectedState)
        return false;
    const qint64 n = ws->sendTextMessage(QString::fromUtf8(text));
    if (n < 0)
        return false;
    // A child that stops reading would make us hold its backlog without limit; it reconnects
    // and gets a fresh snapshot.
    return ws->bytesToWrite() <= maxBacklog;
}

void Relay::forward(const FeedBatch& message)
{
    // Without a child nothing is read: the message was applied from the decoder's records.
    if (sockets.empty())
        return;
    const Json& msg = message.json();
    if (msg.is_object())
        broadcastDecoded(msg);
}

void Relay::broadcastDecoded(const Json& msg)
{
    if (sockets.empty())
        return;
    FeedCodec::Cuts cuts(msg);
    // A copy, because dropSocket() erases from the list that would otherwise be walked.
    const auto walk = sockets;
    for (const Socket& s : walk)
        if (!send(s.ws, cuts.textFor(s.kind)))
            dropSocket(s.ws);
}

// Empties the children's view only: the message takes the same path as a forwarded one, and this
// object's store is not touched.
void Relay::clearQuotes() { broadcastDecoded(FeedCodec::emptySnapshot()); }

// ---------------------------------------------------------------- HTTP paths

void Relay::handle(const Request& req, const ReplyFn& replyOnce)
{
    // Shared by all copies of reply, including those kept by later callbacks. If a handler answers
    // and then throws, the 500 from the catch below finds the flag set and is not sent.
    auto done = std::make_shared<bool>(false);
    ReplyFn reply = [done, replyOnce](Reply r) {
        if (*done)
            return;
        *done = true;
        replyOnce(std::move(r));
    };
    // Covers only what runs before handle() returns. A callback that runs later is outside this
    // try and must deal with its own exceptions, as the one in handleSimState() does.
    try {
        const QString& p = req.path;
        const QUrlQuery& q = req.query;
        if (p == QLatin1String("/ping")) {
            handlePing(req, reply);
        } else if (p == QLatin1String("/jump")) {
            // A jump without "mk" goes to the "ah" market; missing "m" and "b" are passed on
            // empty.
            store.jump(queryText(q, QStringLiteral("m"), {}), queryText(q, QStringLiteral("mk"), QStringLiteral("ah")),
                       queryText(q, QStringLiteral("b"), {}));
            reply(text("ok"));
        } else if (p == QLatin1String("/front")) {
            // "t": the X server time of the child window's click that asked for it.
            bool ok = false;
            const uint clickTime = q.queryItemValue(QStringLiteral("t")).toUInt(&ok);
            if (ok)
                WindowActivator::noteUserTime(clickTime);
            // The reply is handed to bringToFront() as its callback, so the child gets "ok" when
            // that runs and not before.
            bringToFront([reply] { reply(text("ok")); });
        } else if (p == QLatin1String("/cfg")) {
            reply(hub ? radarAnswer(hub->cfg(q)) : text("{}"));
        } else if (p == QLatin1String("/cfgall")) {
            reply(hub ? radarAnswer(hub->cfgAll()) : text("{}"));
        } else if (p == QLatin1String("/cfgset")) {
            reply(hub ? radarAnswer(hub->cfgSet(q, req.body)) : text("ok"));
        } else if (p == QLatin1String("/dash/state")) {
            reply(hub ? radarAnswer(hub->dashState(q)) : text("{}"));
        } else if (p == QLatin1String("/dash/clear")) {
            if (hub)
                reply(radarAnswer(hub->dashClear(req.method)));
            else
                reply(text("ok", req.method == "POST" ? 200 : 405));
        } else if (p == QLatin1String("/radar/notify")) {
            handleNotify(req, reply);
        } else if (p == QLatin1String("/settings/state")) {
            handleSettingsState(reply);
        } else if (p == QLatin1String("/sim/state")) {
            handleSimState(req, reply);
        } else if (p == QLatin1String("/sim/plans")) {
            // Parsed before the engine is looked at, so a broken body gives 500 even without a
            // simulator, while valid JSON of the wrong shape gives a plain "ok".
            const Json body = bodyJson(req.body);
            if (body.is_array() && simEngine)
                reply(text(simEngine->setPlansFromJson(body).toUtf8()));
            else
                reply(text("ok"));
        } else if (p == QLatin1String("/sim/check")) {
            const Json body = bodyJson(req.body);
            if (body.is_object() && simEngine)
                reply(text(JsonUtil::dumpBytes(simEngine->check(body))));
            else
                reply(text("ok"));
        } else if (p == QLatin1String("/sim/clear")) {
            if (simEngine)
                simEngine->clearBets(queryText(q, QStringLiteral("plan"), {}));
            reply(text("ok"));
        } else if (p == QLatin1String("/sim/clearvoid")) {
            if (simEngine)
                simEngine->clearVoid(queryText(q, QStringLiteral("plan"), {}));
            reply(text("ok"));
        } else if (p == QLatin1String("/ai/state")) {
            RelayResearch* r = simEngine ? simEngine->researcher() : nullptr;
            if (r) {
                reply(text(JsonUtil::dumpBytes(r->stateJson())));
            } else {
                reply(text(R"({"enabled":false,"keyOk":false,"sum":{},"rules":[],"status":"研究员没有运行"})"));
            }
        } else if (p == QLatin1String("/ai/cmd")) {
            const Json body = bodyJson(req.body);
            RelayResearch* r = simEngine ? simEngine->researcher() : nullptr;
            if (body.is_object() && r) {
                r->command(body, [reply](const QString& answer) { reply(text(answer.toUtf8())); });
            } else {
                reply(text("ok"));
            }
        } else {
            // Unknown paths are answered with "ok" and status 200, so a child cannot tell from the
            // status whether a path exists.
            reply(text("ok"));
        }
    } catch (...) {
        reply(text({}, 500));
    }
}

void Relay::handlePing(const Request& req, const ReplyFn& reply)
{
    const QString tool = queryText(req.query, QStringLiteral("tool"), {});
    const qint64 now = Clock::nowMs();
    // Kept per type, so two windows of the same type share one entry and the later ping overwrites
    // the time and the process id.
    seenAt[tool] = now;
    if (req.query.hasQueryItem(QStringLiteral("pid"))) {
        bool ok = false;
        const qint64 pid = req.query.queryItemValue(QStringLiteral("pid")).toLongLong(&ok);
        if (ok)
            pids[tool] = pid;
    }
    Reply r;
    r.lowPower = store.lowPower();
    // Until quitUntil passes, each ping is told to quit and its type is forgotten, so a leaving
    // window no longer counts as seen. With quitUntil at 5,000, a ping at 4,999 gets "quit" and
    // one at 5,000 gets the theme key, "light" if no hook is set.
    if (now < quitUntil) {
        seenAt.erase(tool);
        r.body = "quit";
    } else {
        r.body = (themeKey ? themeKey() : QStringLiteral("light")).toUtf8();
    }
    reply(std::move(r));
}

void Relay::handleNotify(const Request& req, const ReplyFn& reply)
{
    const Json body = bodyJson(req.body);
    // Thrown errors become a 500 in handle(); a readable body with an unknown type or a text that
    // is too long gets 400 below.
    if (!body.is_object())
        throw std::runtime_error("notify body is not an object");
    auto field = [&body](const char* k) {
        auto it = body.find(k);
        return it == body.end() ? QString() : JsonUtil::textOfQ(*it);
    };
    const QString type = field("type");
    const QString msg = field("text");
    static const QHash<QString, QString> names = {
        {QStringLiteral("mis"), QStringLiteral("错盘雷达")},
        {QStringLiteral("water"), QStringLiteral("升降水")},
        {QStringLiteral("line"), QStringLiteral("升降盘")},
        {QStringLiteral("eu"), QStringLiteral("胜平负雷达")},
    };
    // The length counts UTF-16 units, so a text of exactly 12000 still passes and a character
    // outside the basic plane counts twice.
    if (!names.contains(type) || msg.size() > 12000) {
        reply(text("ok", 400));
        return;
    }
    // Puts the hook's result into "error" of a 200 answer, so the child must read the body to
    // learn how the push went. An empty optional becomes the text saying that the main window's
    // push is not ready yet.
    auto answer = [reply](std::optional<QString> result) {
        Json j = Json::object();
        j["error"] = JsonUtil::toStd(result ? *result : QStringLiteral("主窗口推送尚未就绪"));
        reply(text(JsonUtil::dumpBytes(j)));
    };
    if (!onNotify) {
        answer(std::nullopt);
        return;
    }
    onNotify(QStringLiteral("云帆观澜 · ") + names.value(type), msg, answer);
}

void Relay::handleSettingsState(const ReplyFn& reply)
{
    // Before the server has sent its list, the store's own bookmakers stand in, so the dialog
    // still has choices.
    const QStringList& codes = store.serverBooks().isEmpty() ? store.books() : store.serverBooks();
    Json books = Json::array();
    for (const QString& code : codes) {
        auto it = store.bookNames().find(code);
        Json b = Json::object();
        b["b"] = JsonUtil::toStd(code);
        b["n"] = JsonUtil::toStd(it != store.bookNames().end() ? it->second : code);
        books.push_back(std::move(b));
    }
    Json j = Json::object();
    j["books"] = std::move(books);
    // Cut with the "sim" type whichever window asks, since the request's own type is not passed to
    // this method.
    j["snapshot"] = snapshot(QStringLiteral("sim"));
    reply(text(JsonUtil::dumpBytes(j)));
}

void Relay::handleSimState(const Request& req, const ReplyFn& reply)
{
    if (!simEngine) {
        reply(text("{}"));
        return;
    }
    RelaySim::StateText state = simEngine->stateText(queryInt(req.query, QStringLiteral("rev"), 0));
    // Small states are encoded right here, kWorkerBets itself included; larger ones go to a worker
    // thread so that the interface does not stall.
    if (state.bets <= size_t(kWorkerBets)) {
        reply(text(state.encode()));
        return;
    }
    // The encoder owns its copies; nothing it touches is shared with the UI thread.
    auto* watcher = new QFutureWatcher<QByteArray>(this);
    connect(watcher, &QFutureWatcher<QByteArray>::finished, this, [watcher, reply] {
        watcher->deleteLater();
        // result() rethrows what the encoder threw on the worker. handle() has returned by now, so
        // the 500 has to be sent from here.
        try {
            reply(text(watcher->result()));
        } catch (...) {
            reply(text({}, 500));
        }
    });
    // The encoder is moved in whole, so it no longer depends on the local state, which ends with
    // this call. The watcher lives in this thread, so the reply is sent from here and not from the
    // worker.
    watcher->setFuture(QtConcurrent::run(std::move(state.encode)));
}
