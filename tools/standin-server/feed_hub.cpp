/*
 * Keeps the open feed sockets and turns single records into numbered batches for them. A published
 * record passes through note() into the book and the history, takes the next seq_ and waits in
 * pending_ until flush() sends it, followed by any generated load. A new connection starts from a
 * snapshot of the book stamped with the same counter, then joins the batches. Fault switches are
 * mostly read at the moment of sending, and they alter the outgoing messages rather than the
 * records already booked.
 */
#include "feed_hub.h"

#include <QDateTime>
#include <algorithm>

namespace standin {

namespace {

qint64 nowMs() { return QDateTime::currentMSecsSinceEpoch(); }

} // namespace

QByteArray FeedHub::dump(const Json& j)
{
    // The replace handler swaps invalid UTF-8 for the replacement character; the default one would
    // throw.
    const std::string s = j.dump(-1, ' ', false, Json::error_handler_t::replace);
    return QByteArray(s.data(), qsizetype(s.size()));
}

FeedHub::FeedHub(Switches& switches, RecordBook& book, HistoryRecorder& history, QObject* parent)
    : QObject(parent), sw_(switches), book_(book), history_(history), load_(book)
{
    // Load records go through note() and not publish(), because flush() numbers them itself and
    // they must not enter pending_ as well.
    load_.file = [this](const Json& rec) { note(rec); };
    connect(&batchTimer_, &QTimer::timeout, this, &FeedHub::flush);
    connect(&freshTimer_, &QTimer::timeout, this, &FeedHub::sendFresh);
    connect(&junkTimer_, &QTimer::timeout, this, &FeedHub::sendJunk);
    connect(&flapTimer_, &QTimer::timeout, this, [this] { closeAll(1001, QStringLiteral("flap")); });
}

FeedHub::~FeedHub()
{
    for (auto& c : conns_)
        if (c->ws) {
            // Disconnect first: abort() can emit disconnected, and drop() would then erase from
            // conns_ while this loop walks it.
            c->ws->disconnect(this);
            c->ws->abort();
            delete c->ws.data();
        }
}

void FeedHub::start()
{
    // The clamp keeps the interval usable whatever the switch holds: 0 becomes 5 ms.
    batchTimer_.start(int(std::clamp(sw_.number(QStringLiteral("feed.batchMs"), 250), 5.0, 10000.0)));
    freshTimer_.start(5000);
    junkTimer_.start(3000);
    applyFlap();
}

void FeedHub::note(const Json& rec)
{
    book_.apply(rec);
    history_.record(rec, nowMs());
    const std::string mk = textField(rec, "mk");
    // Control records and records without a market say nothing about how fresh a bookmaker's
    // prices are, so they are not counted.
    if (!mk.empty() && !isControlKind(mk)) {
        auto& d = changes_[textField(rec, "b")];
        const qint64 t = nowMs();
        d.push_back(t);
        // Keeps the last ten minutes, the window that sendFresh() averages over. The time just
        // added has age 0, so the loop stops before the queue is empty.
        while (!d.empty() && t - d.front() > 600000)
            d.pop_front();
    }
}

void FeedHub::publish(const Json& rec)
{
    note(rec);
    load_.observe(recordKey(rec), rec);
    // Counts even with no connection open, so the "seq" of the next snapshot covers this record.
    ++seq_;
    if (conns_.empty())
        return; // nobody to tell: the next connection starts from a snapshot anyway
    Json item = Json::object();
    item["s"] = seq_;
    item["q"] = rec;
    pending_.push_back(std::move(item));
}

void FeedHub::publishAlert(const Json& item) { pendingAlerts_.push_back(item); }

// The silent flag is fixed when a connection is accepted, while ws.stall is read at each send and
// so stops and resumes connections that are already open.
bool FeedHub::quiet(const Conn& c) const { return c.silent || sw_.on(QStringLiteral("ws.stall")) || !c.ws; }

void FeedHub::send(Conn& c, const QString& text)
{
    if (!c.ws || c.ws->state() != QAbstractSocket::ConnectedState)
        return;
    c.ws->sendTextMessage(text);
    // Counts once per connection, so one batch sent to three clients adds three.
    ++messagesSent_;
}

void FeedHub::sendBytes(Conn& c, const QByteArray& bytes)
{
    if (!c.ws || c.ws->state() != QAbstractSocket::ConnectedState)
        return;
    c.ws->sendBinaryMessage(bytes);
    ++messagesSent_;
}

void FeedHub::sendText(const QByteArray& text)
{
    const QString message = QString::fromUtf8(text); // once for every connection
    for (auto& c : conns_)
        if (!quiet(*c))
            send(*c, message);
}

void FeedHub::sendBinary(const QByteArray& bytes)
{
    for (auto& c : conns_)
        if (!quiet(*c))
            sendBytes(*c, bytes);
}

int FeedHub::loadCount()
{
    const double rate = sw_.number(QStringLiteral("feed.rate"), 0);
    // The clock restarts even while the rate is 0, so switching the load on does not charge for
    // the idle time before it. The first call only starts the clock.
    const qint64 dt = loadClock_.isValid() ? loadClock_.restart() : 0;
    if (!loadClock_.isValid())
        loadClock_.start();
    if (rate <= 0 || conns_.empty()) {
        loadDebt_ = 0;
        return 0;
    }
    // Never more than a second's worth at once, so that a stalled timer causes no flood.
    loadDebt_ = std::min(loadDebt_ + rate * double(dt) / 1000.0, rate);
    // The fraction carries over to the next batch. At a rate of 30 and 250 ms, 7.5 records are
    // due: 7 go out now, and the remaining 0.5 makes 8 the next time.
    const int n = int(loadDebt_);
    loadDebt_ -= n;
    return n;
}

void FeedHub::flush()
{
    const int burst = int(sw_.number(QStringLiteral("deltas.burst"), 0));
    if (burst > 0) {
        // Cleared before the source runs, so one setting gives one burst. This comes before
        // pending_ is taken, so records the source publishes at once still go out in this batch.
        sw_.clear(QStringLiteral("deltas.burst"));
        if (fillerSource)
            fillerSource(burst);
    }
    if (!pendingAlerts_.empty() || sw_.on(QStringLiteral("alerts.flood"))) {
        Json items = std::move(pendingAlerts_);
        // A moved-from Json is null, so the list has to be made an array again.
        pendingAlerts_ = Json::array();
        if (sw_.on(QStringLiteral("alerts.flood"))) {
            sw_.clear(QStringLiteral("alerts.flood"));
            const qint64 t = nowMs();
            // The times run from t - 600 to t - 1, one millisecond apart and in ascending order.
            for (int i = 0; i < 600; ++i)
                items.push_back(Json{{"t", t - 600 + i},
                                     {"k", "water"},
                                     {"m", ""},
                                     {"mk", "ah"},
                                     {"b", "皇冠"},
                                     {"ob", ""},
                                     {"l", 0},
                                     {"ol", 0},
                                     {"o", 1.9},
                                     {"n", 1.8},
                                     {"oll", 0}});
        }
        // Puts one malformed alert in the middle, with valid ones around it: among 600 it lands at
        // index 300. The switch stays on and only acts when alerts are going out anyway.
        if (sw_.on(QStringLiteral("alerts.bad")) && !items.empty())
            items.insert(items.begin() + qint64(items.size() / 2), Json{{"t", nowMs()}, {"k", "water"}, {"l", "x"}});
        sendJson(Json{{"type", "alerts"}, {"items", items}});
    }
    const int due = loadCount();
    if (pending_.empty() && due == 0)
        return;
    Json items = std::move(pending_);
    // Must be an array again, not null: a batch of load alone dumps this list and relies on
    // getting "[]" to splice into.
    pending_ = Json::array();
    if (!items.empty())
        applyItemFaults(items);
    // The load's items come last: their numbers are the highest.
    QByteArray loadItems;
    // Runs after applyItemFaults(), which can take numbers from seq_ itself. Reading seq_ + 1 any
    // earlier could give two items the same number.
    const int load = load_.make(due, seq_ + 1, nowMs(), loadItems);
    seq_ += load;
    // Limits the sync to once a second while load flows. snapshotText() syncs for itself, so a
    // snapshot does not depend on this timing.
    if (load > 0 && (!syncClock_.isValid() || syncClock_.elapsed() >= 1000)) {
        load_.sync();
        syncClock_.start();
    }
    if (items.empty() && load == 0)
        return;
    QByteArray text = "{\"type\":\"deltas\",\"items\":" + dump(items);
    if (load > 0) {
        // Opens the dumped list again to append the load, which comes as ready text. "[a]" becomes
        // "[a," plus the load and "]"; an empty "[]" takes no comma.
        text.chop(1);
        if (!items.empty())
            text += ',';
        text += loadItems;
        text += ']';
    }
    text += '}';
    sendText(text);
}

void FeedHub::applyItemFaults(Json& items)
{
    // The switch is in seconds and "t" in milliseconds, so 0.5 shifts by 500. Only the outgoing
    // copies change: the book and the history took the record in publish().
    const qint64 skew = qint64(sw_.number(QStringLiteral("time.skew"), 0) * 1000);
    if (skew)
        for (Json& it : items)
            if (it["q"].contains("t"))
                it["q"]["t"] = it["q"]["t"].get<qint64>() + skew;
    if (sw_.on(QStringLiteral("deltas.dupes")) && items.size() > 1) {
        // Repeat about a tenth with their old "s", and swap a neighbouring pair.
        Json withDupes = Json::array();
        // Ten items numbered 1 to 10 leave as 1 3 2 4 5 6 3 7 8 9 10: the item at index 5 is
        // followed by a repeat of the one at index 2, then the second and third entries change
        // places. Batches of two or three pass unchanged.
        for (size_t i = 0; i < items.size(); ++i) {
            withDupes.push_back(items[i]);
            if (i % 10 == 5)
                withDupes.push_back(items[i - 3]);
        }
        if (withDupes.size() > 3)
            std::swap(withDupes[1], withDupes[2]);
        items = std::move(withDupes);
    }
    if (sw_.on(QStringLiteral("deltas.noS")))
        for (size_t i = 0; i < items.size(); i += 5)
            items[i].erase("s");
    if (sw_.on(QStringLiteral("quote.badL")) || sw_.on(QStringLiteral("quote.badP"))) {
        // Needs a non-empty batch, which flush() checks before the call. With both switches on,
        // the bad "l" wins and "p" stays as it was.
        Json& q = items[items.size() / 2]["q"];
        if (sw_.on(QStringLiteral("quote.badL")))
            q["l"] = "x";
        else
            q["p"] = Json::array({1.9, "x"});
    }
    // The extra items take real sequence numbers, so the numbering goes on without a gap, but they
    // never reach the book and no snapshot will contain them.
    if (sw_.on(QStringLiteral("quote.nonObject")))
        items.push_back(Json{{"s", ++seq_}, {"q", "not a record"}});
    if (sw_.on(QStringLiteral("quote.numericM")))
        items.push_back(Json{{"s", ++seq_},
                             {"q",
                              Json{{"m", 123},
                                   {"mk", "ah"},
                                   {"b", "皇冠"},
                                   {"l", 0.0},
                                   {"p", Json::array({1.9, 1.95})},
                                   {"t", nowMs()}}}});
}

QByteArray FeedHub::snapshotText()
{
    load_.sync(); // the snapshot holds every change up to its "seq"
    std::vector<std::string> order;
    if (booksSource)
        for (const BookInfo& b : booksSource())
            order.push_back(b.code.toStdString());
    Json msg = Json::object();
    msg["type"] = "snapshot";
    if (!sw_.on(QStringLiteral("snapshot.noSeq")))
        msg["seq"] = seq_;
    const QString noQuotes = sw_.value(QStringLiteral("snapshot.noQuotes"));
    // An unset switch sends the real quotes, "absent" leaves the key out, and other values send an
    // object in place of the list.
    if (noQuotes.isEmpty()) {
        Json quotes = book_.snapshotQuotes(order);
        const double mb = sw_.number(QStringLiteral("snapshot.bigMB"), 0);
        if (mb > 0) {
            // Padding with real-looking fixtures that exist only in this snapshot.
            const QString day = QDateTime::currentDateTime().toString(QStringLiteral("MM-dd"));
            // Reckons with 110 bytes a quote: 1 MB gives a target of 9532, and the real quotes
            // count towards it. The bound on i below stops very large settings.
            const size_t target = size_t(mb * 1024 * 1024 / 110);
            const qint64 t = nowMs();
            for (size_t i = 0; quotes.size() < target && i < 2000000; ++i) {
                // Thirteen quotes in a row share one match name, and the bookmaker moves on with
                // each quote, so with thirteen bookmakers each appears once per match.
                const std::string m = (day + QStringLiteral(" 填充%1 v 填充%1客").arg(i / 13)).toStdString();
                const std::string b = order.empty() ? std::string("皇冠") : order[i % order.size()];
                quotes.push_back(
                    Json{{"m", m}, {"mk", "ah"}, {"b", b}, {"l", -0.25}, {"p", Json::array({1.92, 1.96})}, {"t", t}});
            }
        }
        msg["quotes"] = std::move(quotes);
    } else if (noQuotes != QLatin1String("absent")) {
        msg["quotes"] = Json::object(); // not a list
    }
    return dump(msg);
}

QByteArray FeedHub::booksText() const
{
    Json items = Json::array();
    const QString drop = sw_.value(QStringLiteral("books.drop"));
    // books.empty outranks both books.drop and books.odd, leaving an empty list.
    if (!sw_.on(QStringLiteral("books.empty")) && booksSource)
        for (const BookInfo& b : booksSource())
            if (b.code != drop)
                items.push_back(Json{{"b", b.code.toStdString()}, {"n", b.name.toStdString()}});
    if (sw_.on(QStringLiteral("books.odd")) && !sw_.on(QStringLiteral("books.empty"))) {
        // Entries a client may not expect: a code equal to its name, an empty code, an item that
        // is no object, and a numeric code.
        items.push_back(Json{{"b", "同名"}, {"n", "同名"}});
        items.push_back(Json{{"b", ""}, {"n", "空代码"}});
        items.push_back(7);
        items.push_back(Json{{"b", 365}, {"n", "数字代码"}});
    }
    return dump(Json{{"type", "books"}, {"items", items}});
}

void FeedHub::accept(QWebSocket* ws, const QString& account, const QString& device)
{
    // Qt's receiver rejects a text frame that ends inside a UTF-8 sequence, so large messages
    // go out as one frame.
    ws->setOutgoingFrameSize(ws->maxOutgoingFrameSize());
    // One feed device per account: the newest connection wins. Decide first, close after:
    // a close may drop the connection (and its record) at once.
    const int limit = int(sw_.number(QStringLiteral("ws.deviceLimit"), 1));
    std::vector<std::pair<QPointer<QWebSocket>, bool>> toClose; // socket, kick
    std::vector<const Conn*> others;
    for (auto& c : conns_) {
        if (c->account != account || !c->ws)
            continue;
        // A reconnect from the same device replaces its old connection whatever the limit; only
        // other devices count towards it.
        if (c->device == device)
            toClose.emplace_back(c->ws, false);
        else
            others.push_back(c.get());
    }
    if (limit > 0) {
        std::sort(others.begin(), others.end(), [](const Conn* a, const Conn* b) { return a->openedMs < b->openedMs; });
        // Oldest first, leaving room for the new connection. With a limit of 2 and three other
        // devices, the two oldest go and one stays beside the newcomer. A limit of 0 or less turns
        // the check off.
        for (size_t i = 0; i + size_t(limit) <= others.size(); ++i)
            toClose.emplace_back(others[i]->ws, true);
    }
    // From here on only the guarded socket pointers are used: a close may free the Conn records
    // that "others" points to.
    for (auto& [sock, kick] : toClose)
        if (sock) {
            if (kick)
                sock->close(QWebSocketProtocol::CloseCodePolicyViolated, QString::fromLatin1(kKickReason));
            else
                sock->close(QWebSocketProtocol::CloseCodeNormal, QStringLiteral("replaced by a newer connection"));
        }

    auto c = std::make_unique<Conn>();
    c->ws = ws;
    c->account = account;
    c->device = device;
    c->openedMs = nowMs();
    // Read once, so the connection stays silent for its whole life even if the switch is turned
    // off later.
    c->silent = sw_.on(QStringLiteral("ws.silent"));
    ws->setParent(this);
    connect(ws, &QWebSocket::disconnected, this, [this, ws] { drop(ws); });
    // Stays valid after the move below, because the vector holds pointers and the Conn itself does
    // not move.
    Conn& ref = *c;
    conns_.push_back(std::move(c));
    // A silent connection is still registered, so it counts towards the device limit and
    // closeAll() reaches it, but connectionOpened is not emitted for it.
    if (ref.silent)
        return;
    // Sent directly, past quiet(), so ws.stall does not hold back these first two messages.
    // Records still in pending_ are already in this snapshot and arrive again in the next batch,
    // with "s" no higher than its "seq".
    send(ref, QString::fromUtf8(snapshotText()));
    send(ref, QString::fromUtf8(booksText()));
    if (sw_.on(QStringLiteral("snapshot.thenBurst")) && fillerSource) {
        fillerSource(200);
        // Sends the burst right behind the snapshot without waiting for the batch timer; the other
        // open connections receive it too.
        flush();
    }
    emit connectionOpened();
}

void FeedHub::drop(QWebSocket* ws)
{
    for (auto it = conns_.begin(); it != conns_.end(); ++it)
        if ((*it)->ws == ws) {
            conns_.erase(it);
            break;
        }
    // Deleted later and not here, because this runs inside the socket's own disconnected signal.
    ws->deleteLater();
}

void FeedHub::sendSnapshotToAll() { sendText(snapshotText()); }

void FeedHub::sendBooksToAll() { sendText(booksText()); }

void FeedHub::sendFresh()
{
    if (!autoFresh_)
        return;
    // The two fault switches replace the regular freshness message instead of adding to it.
    if (sw_.on(QStringLiteral("deltas.empty"))) {
        sendJson(Json{{"type", "deltas"}, {"items", Json::array()}});
        return;
    }
    if (sw_.on(QStringLiteral("fresh.bad"))) {
        sendJson(Json{{"type", "fresh"}, {"books", Json::array({1, 2})}});
        sendJson(Json{{"type", "fresh"}, {"books", Json{{"皇冠", 5}}}});
        return;
    }
    Json books = Json::object();
    const qint64 now = nowMs();
    if (booksSource)
        for (const BookInfo& b : booksSource()) {
            const std::string code = b.code.toStdString();
            auto it = changes_.find(code);
            // A bookmaker without a change in the last ten minutes is still listed, with 600
            // seconds for both figures.
            qint64 age = 600, avg = 600;
            if (it != changes_.end() && !it->second.empty()) {
                // note() trims a queue only when that bookmaker changes again, so a quiet one has
                // to be trimmed here.
                while (!it->second.empty() && now - it->second.front() > 600000)
                    it->second.pop_front();
                if (!it->second.empty()) {
                    age = (now - it->second.back()) / 1000;
                    // The mean gap in seconds over the window: 4 changes give 150. Above 600
                    // changes the division yields 0, which is raised to 1.
                    avg = std::max<qint64>(1, 600 / qint64(it->second.size()));
                }
            }
            books[code] = Json{{"age", age}, {"avg", avg}};
        }
    sendJson(Json{{"type", "fresh"}, {"books", books}});
}

void FeedHub::sendJunk()
{
    if (!sw_.on(QStringLiteral("junk")))
        return;
    // Takes the next kind on each timer run: an array at top level, cut-off JSON, a type not used
    // elsewhere here, a valid message in a binary frame, and binary data that is not UTF-8. The
    // step moves only while the switch is on.
    switch (junkStep_++ % 5) {
    case 0: sendText("[1,2]"); break;
    case 1: sendText("{\"type\":\"fresh\",\"books\":"); break;
    case 2: sendText("{\"type\":\"hello\"}"); break;
    case 3: sendBinary(dump(Json{{"type", "fresh"}, {"books", Json::object()}})); break;
    default: sendBinary(QByteArray("\xff\xfe{\"type\":\"fresh\"}")); break;
    }
}

void FeedHub::applyFlap()
{
    const double s = sw_.number(QStringLiteral("ws.flap"), 0);
    if (s > 0)
        flapTimer_.start(int(s * 1000));
    else
        flapTimer_.stop();
}

int FeedHub::closeAll(int code, const QString& reason, const QString& account)
{
    int n = 0;
    // Collects the sockets first, because closing one can run drop() and erase from conns_ during
    // the walk. An empty account selects all connections, and the guarded pointers skip sockets
    // destroyed in the meantime.
    std::vector<QPointer<QWebSocket>> list;
    for (auto& c : conns_)
        if (c->ws && (account.isEmpty() || c->account == account))
            list.push_back(c->ws);
    for (auto& ws : list) {
        if (!ws)
            continue;
        ++n;
        if (code == 0)
            ws->abort();
        else
            ws->close(QWebSocketProtocol::CloseCode(code), reason);
    }
    return n;
}

void FeedHub::onSwitch(const QString& name)
{
    if (name == QLatin1String("ws.flap")) {
        applyFlap();
    } else if (name == QLatin1String("feed.batchMs")) {
        batchTimer_.start(int(std::clamp(sw_.number(name, 250), 5.0, 10000.0)));
    } else if (name == QLatin1String("ws.close")) {
        // "<code>:<reason>", once, on every open connection.
        const QString v = sw_.value(name);
        const int colon = v.indexOf(QLatin1Char(':'));
        // "4000:a:b" gives code 4000 and reason "a:b", since only the first colon splits. Text
        // that is not a positive number falls back to 1000.
        const int code = (colon < 0 ? v : v.left(colon)).toInt();
        closeAll(code > 0 ? code : 1000, colon < 0 ? QString() : v.mid(colon + 1));
        sw_.clear(name);
    } else if (name == QLatin1String("ws.reset")) {
        closeAll(0, {});
        sw_.clear(name);
    } else if (name.startsWith(QLatin1String("books."))) {
        sendBooksToAll();
    } else if (name == QLatin1String("alerts.flood") || name == QLatin1String("deltas.burst")) {
        // Acts at once instead of at the next timer run; flush() clears both switches itself.
        flush();
    }
}

Json FeedHub::stateJson() const
{
    Json list = Json::array();
    // Silent connections are listed as well, since they stay in conns_ until their socket
    // disconnects.
    for (const auto& c : conns_)
        list.push_back(Json{{"account", c->account.toStdString()},
                            {"device", c->device.toStdString()},
                            {"openedMs", c->openedMs},
                            {"silent", c->silent}});
    return Json{{"seq", seq_},
                {"messagesSent", messagesSent_},
                {"records", book_.size()},
                {"loadLanes", load_.laneCount()},
                {"connections", list}};
}

} // namespace standin
