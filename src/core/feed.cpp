#include "core/feed.h"

#include "core/clock.h"
#include "core/decode.h"
#include "core/model.h"
#include "core/perf.h"
#include "core/session.h"
#include "core/store.h"

#include <QElapsedTimer>
#include <QFutureWatcher>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>
#include <QtWebSockets/QWebSocket>
#include <algorithm>
#include <climits>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

const QString kKickReason = QStringLiteral("logged in elsewhere or device limit reached");

// "items" of a message: absent or null gives an empty list; anything but a list fails the message.
const Json* itemsOf(const Json& msg, const Json& empty)
{
    auto it = msg.find("items");
    if (it == msg.end() || it->is_null())
        return &empty;
    return it->is_array() ? &*it : nullptr;
}

// One long-lived worker decodes every large message: the allocator's memory for a decode then
// stays with one thread instead of piling up in the arenas of ever new pool threads.
QThreadPool& decodePool()
{
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(1);
        p->setExpiryTimeout(-1);
        return p;
    }();
    return *pool;
}

// Hands the heap's free memory of a large decode back to the system. Only after a snapshot: the
// memory of one large deltas message is what the next one takes again, and handing it back makes
// this thread and the GUI thread fault it in afresh for every message.
void trimHeap()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

} // namespace

// A queued snapshot or deltas message being applied in slices.
struct Feed::SliceRun {
    std::shared_ptr<Decoded> d;
    qint64 noted = 0;
    size_t next = 0; // snapshot: next quote; deltas: next item
    std::function<void()> done;
};

Feed::Feed(Session* s, Store* st, QObject* parent)
    : QObject(parent), session(s), store(st), decoder(std::make_unique<FeedDecoder>()),
      slotIndex(std::make_shared<SlotIndex>())
{
    retryTimer = new QTimer(this);
    retryTimer->setSingleShot(true);
    // Back-offs and limits are minimums; coarse timers fire up to 5% early.
    retryTimer->setTimerType(Qt::PreciseTimer);
    connect(retryTimer, &QTimer::timeout, this, [this] {
        auto fn = std::move(retryAction);
        retryAction = nullptr;
        if (fn)
            fn();
    });
    watchdog = new QTimer(this);
    watchdog->setInterval(5000);
    connect(watchdog, &QTimer::timeout, this, [this] { tickWatchdog(); });
    outageTimer = new QTimer(this);
    outageTimer->setSingleShot(true);
    outageTimer->setTimerType(Qt::PreciseTimer);
    connect(outageTimer, &QTimer::timeout, this, [this] {
        if (checkOutage())
            return;
        // A timer that fired before the clock reached the deadline waits for the rest.
        if (!stopped && outageDeadline)
            outageTimer->start(int(std::clamp<qint64>(*outageDeadline - Clock::nowMs(), 1, INT_MAX)));
    });
}

Feed::~Feed()
{
    stopped = true;
    ++gen;
    closeChannel();
}

int Feed::backoffMs(int failures)
{
    if (failures < 3)
        return 1000;
    if (failures < 8)
        return 3000;
    return 6000;
}

// ---- public operations ----

void Feed::start()
{
    stop();
    stopped = false;
    failures = 0;
    beginOutage();
    watchdog->start();
    connectNow();
}

void Feed::stop()
{
    stopped = true;
    ++gen;
    endOutage();
    watchdog->stop();
    retryTimer->stop();
    retryAction = nullptr;
    closeChannel();
}

void Feed::refresh()
{
    if (stopped)
        return;
    store->setSeq(0);
    failures = 0;
    drop(QStringLiteral("刷新中…"), true);
}

void Feed::tickWatchdog()
{
    if (stopped || checkOutage() || !channel)
        return;
    const qint64 silence = Clock::nowMs() - lastMsgMs;
    if (silence > (connected ? 40000 : 15000))
        drop(QStringLiteral("长时间没有数据，重连中"));
}

bool Feed::checkOutage()
{
    if (stopped || !outageDeadline || Clock::nowMs() < *outageDeadline)
        return false;
    stop();
    // A listener may end this feed's owner; nothing here runs after it.
    emit outageExpired();
    return true;
}

bool Feed::runPendingRetry()
{
    if (!retryTimer->isActive())
        return false;
    retryTimer->stop();
    auto fn = std::move(retryAction);
    retryAction = nullptr;
    if (fn)
        fn();
    return true;
}

QUrl Feed::address() const
{
    const QString base = session->base();
    const bool secure = base.startsWith(QLatin1String("https"), Qt::CaseInsensitive);
    QString rest = base;
    if (rest.startsWith(QLatin1String("https://"), Qt::CaseInsensitive))
        rest = rest.mid(8);
    else if (rest.startsWith(QLatin1String("http://"), Qt::CaseInsensitive))
        rest = rest.mid(7);
    Session::QueryItems q{{QStringLiteral("token"), session->token}, {QStringLiteral("device"), session->device}};
    if (!tool.isEmpty())
        q.append({QStringLiteral("tool"), tool});
    if (store->seq() > 0)
        q.append({QStringLiteral("since"), QString::number(store->seq())});
    return QUrl((secure ? QStringLiteral("wss://") : QStringLiteral("ws://")) + rest + QStringLiteral("/ws?")
                    + Session::queryText(q),
                QUrl::TolerantMode);
}

// ---- connection ----

void Feed::connectNow()
{
    if (stopped || checkOutage())
        return;
    ++gen;
    closeChannel();
    store->setStatus(QStringLiteral("连接中…"), false);
    const QUrl url = address();
    connected = false;
    lastMsgMs = Clock::nowMs();

    // No origin: the relay refuses upgrades that carry one.
    auto* ws = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, nullptr);
    channel = ws;
    connect(ws, &QWebSocket::textMessageReceived, this, [this, ws](const QString& text) { onFrame(ws, text); });
    connect(ws, &QWebSocket::binaryMessageReceived, this, [this, ws](const QByteArray& bytes) {
        if (JsonUtil::isValidUtf8(bytes))
            onFrame(ws, QString::fromUtf8(bytes));
    });
    connect(ws, &QWebSocket::disconnected, this, [this, ws] { onEnd(ws); });
    // An error before the upgrade completed (refused connect, refused or broken handshake) ends
    // the attempt at once: a server that answers 401 may keep the socket open, and Qt then never
    // reports an end. Errors on an open connection end it through disconnected.
    connect(ws, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
            [this, ws](QAbstractSocket::SocketError) {
                if (ws != channel || ws->state() == QAbstractSocket::ConnectedState)
                    return;
                ws->disconnect(this);
                ws->abort();
                onEnd(ws);
            });

    auto* opening = new QTimer(ws);
    opening->setSingleShot(true);
    opening->setTimerType(Qt::PreciseTimer);
    connect(opening, &QTimer::timeout, this, [this, ws] {
        if (ws != channel || ws->state() == QAbstractSocket::ConnectedState)
            return;
        ws->disconnect(this);
        ws->abort();
        onEnd(ws);
    });
    // Qt neither bounds the opening nor pings by itself.
    auto* pinger = new QTimer(ws);
    pinger->setInterval(int(std::clamp<qint64>(pingInterval.count(), 1, INT_MAX)));
    connect(pinger, &QTimer::timeout, ws, [ws] { ws->ping(); });
    connect(ws, &QWebSocket::connected, ws, [opening, pinger] {
        opening->stop();
        pinger->start();
    });

    if (!session->addressAllowed()) {
        // Plain ws to a host that is not loopback is never opened: handled as a failed connect.
        QTimer::singleShot(0, this, [this, ws] { onEnd(ws); });
        return;
    }
    opening->start(int(std::clamp<qint64>(connectTimeout.count(), 1, INT_MAX)));
    ws->open(url);
}

void Feed::closeChannel()
{
    QWebSocket* ws = channel;
    channel = nullptr;
    if (!ws)
        return;
    ws->disconnect(this);
    if (ws->state() == QAbstractSocket::ConnectedState)
        ws->close();
    else
        ws->abort();
    ws->deleteLater();
}

void Feed::onEnd(QWebSocket* ws)
{
    if (ws != channel || stopped)
        return;
    const auto code = ws->closeCode();
    const QString reason = ws->closeReason();
    channel = nullptr;
    ws->disconnect(this);
    ws->deleteLater();
    if (code == QWebSocketProtocol::CloseCodePolicyViolated && reason == kKickReason) {
        kick(reason);
        return;
    }
    lost();
}

void Feed::onFrame(QWebSocket* ws, const QString& text)
{
    if (ws != channel || stopped || checkOutage())
        return;
    onMsg(text);
}

// ---- messages ----

// The message for the store (simdjson records) and, for the listeners of batch(), the text it
// came in (and its JSON tree when a listener said ahead that it will read it).
struct Feed::Decoded {
    FeedMessage msg;
    FeedBatch out;
};

namespace {

// Runs on the GUI thread with the feed's decoder, or on a worker with a decoder of its own.
template <class DecodeFn> std::shared_ptr<Feed::Decoded> decodeWith(DecodeFn decode, const QString& text, bool json)
{
    auto out = std::make_shared<Feed::Decoded>();
    out->out.utf8 = text.toUtf8();
    out->msg = decode(out->out.utf8);
    out->out.type = out->msg.type;
    out->out.typeName = out->msg.typeName;
    if (json && (out->msg.type == FeedMessage::Type::Snapshot || out->msg.type == FeedMessage::Type::Deltas))
        (void)out->out.json();
    return out;
}

} // namespace

void Feed::onMsg(const QString& text)
{
    if (pending > 0 || text.size() >= kLargeMessage) {
        ++pending;
        queue.push_back(Step{text, gen});
        pumpQueue();
        return;
    }
    try {
        // Parsed here only when a listener asks (on this thread either way).
        const SlotIndex* index = indexForDecode();
        auto d = decodeWith([this, index](const QByteArray& u) { return decoder->decode(u, index); }, text, false);
        if (apply(*d))
            passOn(*d);
    } catch (const std::exception&) {
        // A message that fails while applying is dropped; what was applied stays.
    }
}

void Feed::passOn(Decoded& d)
{
    FeedBatch& b = d.out;
    const FeedMessage::Type t = d.msg.type;
    b.body = t == FeedMessage::Type::Fresh || t == FeedMessage::Type::Books || t == FeedMessage::Type::Alerts
        ? &d.msg.body
        : nullptr;
    emit batch(b);
}

void Feed::pumpQueue()
{
    if (pumping)
        return;
    pumping = true;
    while (!stepRunning && !queue.empty()) {
        Step step = std::move(queue.front());
        queue.pop_front();
        stepRunning = true;
        auto finish = [this] {
            --pending;
            stepRunning = false;
            if (!pumping)
                pumpQueue();
        };
        if (step.gen != gen) {
            finish();
            continue;
        }
        QElapsedTimer watch;
        watch.start();
        const qsizetype chars = step.text.size();
        if (chars < kLargeMessage) {
            std::shared_ptr<Decoded> d;
            try {
                const SlotIndex* index = indexForDecode();
                d = decodeWith([this, index](const QByteArray& u) { return decoder->decode(u, index); }, step.text,
                               false);
            } catch (const std::exception&) {
                finish();
                continue;
            }
            applyQueued(std::move(d), step.gen, finish);
            continue;
        }
        // Large texts are decoded on a worker that gets only the text; the result comes back here.
        using Result = std::shared_ptr<Decoded>;
        const bool forward = needsJson && needsJson();
        auto* watcher = new QFutureWatcher<Result>(this);
        const qint64 noted = step.gen;
        // The worker gets the index for the time of its decode, and brings it up to date itself
        // (after a snapshot the store has learnt every slot).
        std::shared_ptr<SlotIndex> index;
        SlotLog log;
        if (resolves()) {
            index = slotIndex;
            log = store->takeSlotLog();
            indexLent = true;
        }
        connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, watch, chars, noted, finish] {
            watcher->deleteLater();
            indexLent = false;
            Result d = watcher->result();
            if (!d) {
                finish();
                return;
            }
            Perf::mark(QStringLiteral("快照 %1KB 后台解析完成 %2ms").arg(chars / 1024).arg(watch.elapsed()));
            const bool snapshot = d->msg.type == FeedMessage::Type::Snapshot;
            applyQueued(std::move(d), noted, [watch, finish, snapshot] {
                Perf::mark(QStringLiteral("快照应用完成（共 %1ms）").arg(watch.elapsed()));
                finish();
                if (snapshot)
                    decodePool().start(trimHeap);
            });
        });
        watcher->setFuture(QtConcurrent::run(
            &decodePool(), [text = std::move(step.text), forward, index, log = std::move(log)]() -> Result {
                try {
                    if (index)
                        index->apply(log);
                    return decodeWith([&](const QByteArray& u) { return FeedDecoder::decodeOnce(u, index.get()); },
                                      text, forward);
                } catch (const std::exception&) {
                    return nullptr;
                }
            }));
    }
    pumping = false;
}

bool Feed::detectsSwitches() const { return tool == QLatin1String("line") || tool == QLatin1String("hist"); }

// Switch detection reads each batch's records whole; a worker holding the index keeps it.
bool Feed::resolves() const { return !detectsSwitches() && !indexLent; }

const SlotIndex* Feed::indexForDecode()
{
    if (!resolves())
        return nullptr;
    slotIndex->apply(store->takeSlotLog());
    return slotIndex.get();
}

void Feed::dispose(std::shared_ptr<Decoded> d)
{
    // A large message's records and texts take a while to free: the decoding worker does it.
    if (d && d.use_count() == 1 && d->out.utf8.size() >= kLargeMessage)
        decodePool().start([d = std::move(d)]() mutable { d.reset(); });
}

void Feed::applyQueued(std::shared_ptr<Decoded> d, qint64 noted, std::function<void()> done)
{
    if (gen != noted) {
        done();
        return;
    }
    const FeedMessage::Type type = d->msg.type;
    // Alternative-line switches are recognised within one batch, so a detecting feed takes its
    // deltas whole.
    const bool sliced = type == FeedMessage::Type::Snapshot
        || (type == FeedMessage::Type::Deltas && !detectsSwitches() && d->msg.items.size() > size_t(kSlice));
    if (!sliced) {
        try {
            if (apply(*d))
                passOn(*d);
        } catch (const std::exception&) {}
        dispose(std::move(d));
        done();
        return;
    }
    try {
        markConnected();
        if (type == FeedMessage::Type::Snapshot)
            store->clearAll();
    } catch (const std::exception&) {
        done();
        return;
    }
    auto run = std::make_shared<SliceRun>();
    run->d = std::move(d);
    run->noted = noted;
    run->done = std::move(done);
    if (type == FeedMessage::Type::Snapshot)
        continueSnapshot(run);
    else
        continueDeltas(run);
}

void Feed::yieldSlice(const std::shared_ptr<SliceRun>& run, void (Feed::*next)(const std::shared_ptr<SliceRun>&))
{
    // Let the views breathe; a newer connection abandons the rest.
    QTimer::singleShot(0, this, [this, run, next] {
        if (gen != run->noted) {
            run->done();
            return;
        }
        (this->*next)(run);
    });
}

void Feed::continueSnapshot(const std::shared_ptr<SliceRun>& run)
{
    std::vector<Q>& quotes = run->d->msg.quotes;
    try {
        while (run->next < quotes.size()) {
            store->apply(std::move(quotes[run->next]), false);
            ++run->next;
            if (run->next % kSlice == 0) {
                yieldSlice(run, &Feed::continueSnapshot);
                emit snapshotYield(int(run->next));
                return;
            }
        }
        // A bad record ended the list: what came before stays, no sequence is taken, nothing is passed on.
        if (!run->d->msg.failed) {
            store->setSeq(run->d->msg.seq);
            passOn(*run->d);
        }
    } catch (const std::exception&) {}
    dispose(std::move(run->d));
    run->done();
}

void Feed::continueDeltas(const std::shared_ptr<SliceRun>& run)
{
    FeedMessage& msg = run->d->msg;
    try {
        const size_t end = std::min(msg.items.size(), run->next + size_t(kSlice));
        applyDeltas(msg, run->next, end, false);
        run->next = end;
        if (end < msg.items.size()) {
            yieldSlice(run, &Feed::continueDeltas);
            emit deltasYield(int(end));
            return;
        }
        if (!msg.failed)
            passOn(*run->d);
    } catch (const std::exception&) {}
    dispose(std::move(run->d));
    run->done();
}

void Feed::applyDeltas(FeedMessage& msg, size_t from, size_t to, bool detect)
{
    // The items [from, to) take the walk every deltas message gets, and the sequence number it
    // advances.
    qint64 seq = store->seq();
    if (msg.resolved) {
        const std::vector<QuoteUpdate> batch = msg.takeNewerUpdates(seq, from, to);
        store->setSeq(seq);
        store->applyDeltas(batch, msg.quotes, msg.texts);
        return;
    }
    if (from == 0 && to == msg.items.size()) {
        std::vector<Q> batch = msg.takeNewer(seq);
        store->setSeq(seq);
        store->applyDeltas(batch, detect, !msg.failed);
        return;
    }
    // A slice as a message of its own.
    FeedMessage part;
    part.type = FeedMessage::Type::Deltas;
    part.items.assign(msg.items.begin() + qsizetype(from), msg.items.begin() + qsizetype(to));
    part.quotes.reserve(part.items.size());
    for (FeedMessage::Item& item : part.items) {
        if (item.q < 0)
            continue;
        part.quotes.push_back(std::move(msg.quotes[size_t(item.q)]));
        item.q = int(part.quotes.size()) - 1;
    }
    std::vector<Q> batch = part.takeNewer(seq);
    store->setSeq(seq);
    store->applyDeltas(batch, detect);
}

bool Feed::apply(Decoded& d)
{
    FeedMessage& msg = d.msg;
    switch (msg.type) {
    case FeedMessage::Type::Invalid: return false;
    case FeedMessage::Type::Snapshot:
        markConnected();
        store->clearAll();
        for (Q& q : msg.quotes)
            store->apply(std::move(q), false);
        if (msg.failed)
            return false;
        store->setSeq(msg.seq);
        return true;
    case FeedMessage::Type::Deltas:
        markConnected();
        applyDeltas(msg, 0, msg.items.size(), detectsSwitches());
        return !msg.failed;
    case FeedMessage::Type::Fresh: {
        markConnected();
        auto books = msg.body.find("books");
        if (books != msg.body.end() && books->is_object()) {
            const qint64 now = Clock::nowMs();
            for (auto it = books->begin(); it != books->end(); ++it) {
                if (!it.value().is_object())
                    continue;
                store->setFresh(JsonUtil::toQ(it.key()),
                                Fresh{serverIntField(it.value(), "age"), serverIntField(it.value(), "avg"), now});
            }
        }
        store->repaint();
        return true;
    }
    case FeedMessage::Type::Books: {
        markConnected();
        static const Json empty = Json::array();
        const Json* items = itemsOf(msg.body, empty);
        if (!items)
            return false;
        store->setServerBooks(*items);
        return true;
    }
    case FeedMessage::Type::Alerts: {
        markConnected();
        static const Json empty = Json::array();
        const Json* items = itemsOf(msg.body, empty);
        if (!items)
            return false;
        // The store keeps the items before a bad one; the message then is not passed on.
        return store->pushAlerts(*items);
    }
    }
    return false;
}

bool Feed::markConnected()
{
    lastMsgMs = Clock::nowMs();
    if (connected)
        return false;
    connected = true;
    failures = 0;
    endOutage();
    Perf::mark(QStringLiteral("行情连接建立，收到第一条消息"));
    store->setStatus(QStringLiteral("已连接"), true);
    return true;
}

// ---- losses, drops, kicks ----

void Feed::lost()
{
    ++failures;
    ++gen;
    offline(QStringLiteral("已断开，重连中"));
    const qint64 noted = gen;
    schedule(backoffMs(failures), [this, noted] { reconnectStep(noted); });
}

void Feed::reconnectStep(qint64 noted)
{
    if (stopped || gen != noted || checkOutage())
        return;
    // A child window's feed and most reconnects of the main feed go straight ahead.
    if (!tool.isEmpty() || failures % 3 != 0) {
        connectNow();
        return;
    }
    session->probe(
        [this, noted](int status) {
            if (stopped || gen != noted || checkOutage())
                return;
            if (status != 401 && status != 403) {
                connectNow();
                return;
            }
            session->reconnectDenial(
                true,
                [this, noted](std::optional<QString> denial) {
                    if (stopped || gen != noted || checkOutage())
                        return;
                    if (denial)
                        kick(*denial);
                    else
                        connectNow();
                },
                this);
        },
        this);
}

void Feed::offline(const QString& text)
{
    const bool wasConnected = store->connected();
    store->setStatus(text, false);
    store->setSeq(0);
    beginOutage();
    if (wasConnected)
        emit clearQuotes();
}

void Feed::drop(const QString& text, bool now)
{
    retryTimer->stop();
    retryAction = nullptr;
    closeChannel();
    ++gen;
    offline(text);
    schedule(now ? 0 : 1000, [this] { connectNow(); });
}

void Feed::kick(const QString& reason)
{
    offline(QStringLiteral("连接已结束：") + reason);
    stop();
    // A listener may end this feed's owner; nothing here runs after it.
    emit kicked(reason);
}

void Feed::schedule(int ms, std::function<void()> fn)
{
    retryTimer->stop();
    retryAction = std::move(fn);
    retryTimer->start(ms);
}

// ---- outage clock ----

void Feed::beginOutage()
{
    if (!hasListener(QMetaMethod::fromSignal(&Feed::outageExpired)) || outageDeadline)
        return;
    const qint64 limit = outageLimit.count();
    outageDeadline = Clock::nowMs() + limit;
    outageTimer->start(int(std::clamp<qint64>(limit, 0, INT_MAX)));
}

void Feed::endOutage()
{
    outageTimer->stop();
    outageDeadline.reset();
}
