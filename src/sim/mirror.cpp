// The strategy window's mirror of the main window's engine, fed through the relay.
#include "sim/mirror.h"

#include "sim/bet_columns.h"

#include <QDebug>

#include "core/future_then.h"
#include "core/in_parts.h"
#include "core/json_dom.h"
#include "core/relay_client.h"
#include "core/session.h"
#include "sim/bet_dom.h"

#include <QtConcurrent/QtConcurrentRun>
#include <thread>

namespace {

// A missing key gives an empty text, so callers need no check of their own.
QString textAt(const Json& o, const char* key)
{
    auto it = o.find(key);
    return it == o.end() ? QString() : JsonUtil::textOfQ(*it);
}

Session::QueryItems planQuery(const QString& planId)
{
    // No plan means no query item at all, not an item with an empty value.
    if (planId.isEmpty())
        return {};
    return {{QStringLiteral("plan"), planId}};
}

// The raw texts of the "snap" objects of the document's bets (the last "bets" array), one per bet:
// empty for a bet whose snapshot is missing, null or not an object. The document has been parsed
// whole before, so this pass only finds where the texts are; it gives nothing on a surprise.
std::vector<std::string_view> snapTexts(const simdjson::padded_string& text)
{
    using namespace simdjson;
    // The parser may go when this returns: the collected texts are views into the caller's padded
    // text, which must outlive them.
    ondemand::parser parser;
    std::vector<std::string_view> out;
    // Each SIMDJSON_TRY leaves the lambda with the error, so a surprise at any depth ends up at
    // the one check below.
    auto walk = [&]() -> error_code {
        ondemand::document doc;
        ondemand::object root;
        SIMDJSON_TRY(parser.iterate(text).get(doc));
        SIMDJSON_TRY(doc.get_object().get(root));
        for (auto field : root) {
            std::string_view key;
            SIMDJSON_TRY(field.unescaped_key().get(key));
            if (key != "bets")
                continue;
            // A repeated "bets" starts the list over. If the last one is not an array the list
            // stays empty, which agrees with the choice of the last value in decodeState.
            out.clear();
            ondemand::value v;
            ondemand::json_type type;
            SIMDJSON_TRY(field.value().get(v));
            SIMDJSON_TRY(v.type().get(type));
            if (type != ondemand::json_type::array)
                continue;
            ondemand::array list;
            SIMDJSON_TRY(v.get_array().get(list));
            for (auto item : list) {
                ondemand::value bet;
                SIMDJSON_TRY(item.get(bet));
                SIMDJSON_TRY(bet.type().get(type));
                std::string_view snap;
                if (type == ondemand::json_type::object) {
                    ondemand::object o;
                    SIMDJSON_TRY(bet.get_object().get(o));
                    for (auto f : o) {
                        SIMDJSON_TRY(f.unescaped_key().get(key));
                        if (key != "snap")
                            continue;
                        snap = {}; // a repeated key: the last one counts
                        ondemand::value sv;
                        SIMDJSON_TRY(f.value().get(sv));
                        SIMDJSON_TRY(sv.type().get(type));
                        if (type != ondemand::json_type::object)
                            continue;
                        ondemand::object so;
                        SIMDJSON_TRY(sv.get_object().get(so));
                        SIMDJSON_TRY(so.raw_json().get(snap));
                        while (!snap.empty() && snap.back() != '}') // the blanks before the next token
                            snap.remove_suffix(1);
                    }
                }
                // Pushed even for an item that is not an object, so that entry i always belongs to
                // bet i.
                out.push_back(snap);
            }
        }
        return SUCCESS;
    };
    // A partly filled list would look like a valid one, so it is dropped whole.
    if (walk() != SUCCESS)
        out.clear();
    return out;
}

// Makes the document's bets with bet(i), a long list on a few threads at once (bet(i) reads only
// what it is given), and their columns; the first bet that does not parse leaves none and its error.
template <class MakeBet> void takeBets(SimEngine::Pulled& out, size_t count, MakeBet&& bet)
{
    constexpr size_t kManyBets = 2048;
    // Set before any bet is read: a document with bets that do not parse is told from one without
    // bets by betsError.
    out.full = true;
    out.bets.resize(count);
    // Each part writes only its own slot, so the threads need no lock. The index count, one past
    // the last bet, marks a part without an error.
    std::vector<std::pair<size_t, QString>> errors(partCount(count, kManyBets),
                                                   {count, QString()}); // each part's first
    inParts(count, kManyBets, [&](size_t from, size_t to, size_t part) {
        for (size_t i = from; i < to; ++i) {
            try {
                out.bets[i] = std::make_shared<const Bet>(bet(i));
            } catch (const std::exception& e) {
                // The exception is caught inside the part and kept as text; the rest of this part
                // is given up, while other parts run on.
                errors[part] = {i, QString::fromUtf8(e.what())};
                return;
            }
        }
    });
    // The slots are read in part order once the parts are through, so the reported error does not
    // depend on which thread failed first.
    for (const auto& [at, error] : errors)
        if (at < count) {
            out.betsError = error;
            out.bets.clear();
            return;
        }
    out.columns = BetColumns::make(out.bets); // the views' columns, made here off the UI thread
}

// The plans and lottery marks of a document without its bets, and the rest as the head.
void takePlansAndHead(SimEngine::Pulled& out, Json&& doc)
{
    // Plans fail apart from the bets: one bad plan empties the plan list and sets plansError, but
    // bets already taken stay.
    auto p = doc.find("plans");
    if (p != doc.end()) {
        out.hasPlans = true;
        try {
            if (!p->is_array())
                throw SimFormatError("plans");
            for (const Json& e : *p)
                out.plans.push_back(std::make_shared<Plan>(Plan::fromJson(e)));
        } catch (const std::exception& e) {
            out.plansError = QString::fromUtf8(e.what());
            out.plans.clear();
        }
        doc.erase("plans");
    }
    auto jc = doc.find("jc");
    // The optional is filled even for an empty object. So an empty "jc" later clears the engine's
    // marks, while a missing one leaves them as they are.
    if (jc != doc.end() && jc->is_object()) {
        OMap<QString, QString>& marks = out.jc.emplace();
        for (auto it = jc->begin(); it != jc->end(); ++it)
            marks[JsonUtil::toQ(it.key())] = JsonUtil::textOfQ(it.value());
    }
    out.head = std::move(doc);
}

} // namespace

// Works from the bytes alone and touches no engine, which lets a pull run it on a worker thread.
// Strict JSON goes through the fast parser and anything else through the lenient one; both end in
// the same Pulled. A root that is not an object leaves ok false.
SimEngine::Pulled SimEngine::decodeState(const QByteArray& utf8)
{
    Pulled out;
    // A copy with the spare bytes simdjson reads past the end. The snapshot views point into it,
    // so it must live until the bets are made.
    const simdjson::padded_string text(utf8.constData(), size_t(utf8.size()));
    // A large document's snapshot texts are looked for while the parser checks it whole.
    std::vector<std::string_view> snapsFound;
    std::thread finder;
    // From 1048576 bytes on, the second pass runs beside the parser; below that it runs later, and
    // only if there are bets.
    const bool early = utf8.size() >= (1 << 20);
    if (early)
        finder = std::thread([&] { snapsFound = snapTexts(text); });
    simdjson::dom::parser parser;
    simdjson::dom::element root;
    const bool parsed = parser.parse(text).get(root) == simdjson::SUCCESS;
    // The join must come before any return: the thread uses this function's locals, and destroying
    // a std::thread that is still joinable ends the program.
    if (finder.joinable())
        finder.join();
    if (parsed) {
        if (root.type() != simdjson::dom::element_type::OBJECT)
            return out;
        out.ok = true;
        // The document as its tree would be, less the bets: a repeated key keeps its first place
        // and its last value.
        const simdjson::dom::object top = root.get_object().value_unsafe();
        std::optional<simdjson::dom::element> bets;
        for (auto field : top)
            if (field.key == "bets")
                bets = field.value;
        // A "bets" that is not an array is treated like any other field and ends up in the head.
        const bool full = bets && bets->type() == simdjson::dom::element_type::ARRAY;
        Json rest = Json::object();
        for (auto field : top)
            if (!(full && field.key == "bets"))
                rest[std::string(field.key)] = JsonUtil::fromDom(field.value);
        if (full) {
            const simdjson::dom::array list = bets->get_array().value_unsafe();
            std::vector<std::string_view> snaps = early ? std::move(snapsFound) : snapTexts(text);
            // With unequal counts, a snapshot could go to the wrong bet, so all of them are
            // blanked rather than some matched.
            if (snaps.size() != list.size())
                snaps.assign(list.size(), std::string_view()); // trees instead
            // A simdjson array can only be walked, so its elements are laid out for access by
            // index from several threads. They are light handles into the parser's memory, so the
            // parser must outlive takeBets.
            std::vector<simdjson::dom::element> items(list.begin(), list.end());
            takeBets(out, items.size(), [&](size_t i) { return betFromDom(items[i], snaps[i]); });
        }
        takePlansAndHead(out, std::move(rest));
        return out;
    }
    // Not strict UTF-8 JSON (or beyond the fast parser): read as the lenient UTF-8 text it decodes to.
    std::optional<Json> doc = decodeJsonText(QString::fromUtf8(utf8));
    if (!doc || !doc->is_object())
        return out;
    out.ok = true;
    auto b = doc->find("bets");
    if (b != doc->end() && b->is_array()) {
        Json::array_t& list = b->get_ref<Json::array_t&>();
        // Each index is visited once, so its tree can be moved out; the emptied array is erased
        // right after.
        takeBets(out, list.size(), [&list](size_t i) { return Bet::fromJson(std::move(list[i])); });
        doc->erase("bets");
    }
    takePlansAndHead(out, std::move(*doc));
    return out;
}

// ---------------------------------------------------------------- the engine's mirror operations

bool SimEngine::isMirror() const { return mirror_->started(); }

bool SimEngine::fullSeen() const { return mirror_->fullSeen; }

void SimEngine::startRemote(RelayClient* client) { mirror_->start(client); }

void SimEngine::stopRemote() { mirror_->stop(); }

void SimEngine::pull() { mirror_->pull(); }

void SimEngine::applyPulled(Pulled&& doc) { mirror_->apply(std::move(doc)); }

// A mirror asks the main window. Otherwise the check runs here at once, but its answer is queued,
// so done is called from the event loop and not from inside this call.
void SimEngine::checkAsync(const Plan& plan, std::function<void(PlanReport)> done)
{
    if (isMirror()) {
        mirror_->check(plan, std::move(done));
        return;
    }
    PlanReport r = check(plan);
    QMetaObject::invokeMethod(
        this, [done = std::move(done), r = std::move(r)]() mutable { done(std::move(r)); }, Qt::QueuedConnection);
}

// ---------------------------------------------------------------- SimMirror

void SimMirror::start(RelayClient* client)
{
    // A null client changes nothing. A second start with another client keeps the timers and only
    // swaps the client and its base; the timers belong to the engine and go with it.
    if (!client)
        return;
    remote_ = client;
    remoteBase = client->base();
    if (!pullTimer) {
        pullTimer = new QTimer(&engine_);
        pullTimer->setInterval(SimEngine::kPullMs);
        QObject::connect(pullTimer, &QTimer::timeout, &engine_, [this] { pull(); });
    }
    if (!pushTimer) {
        pushTimer = new QTimer(&engine_);
        pushTimer->setSingleShot(true);
        pushTimer->setInterval(SimEngine::kPushDebounceMs);
        QObject::connect(pushTimer, &QTimer::timeout, &engine_, [this] { pushPlans(); });
    }
    pullTimer->start();
    // The timer first fires after a full interval, so the first pull is made by hand.
    pull();
}

// Only the timers stop. The client stays set, so the engine still counts as a mirror, and an
// answer already on its way is still applied.
void SimMirror::stop()
{
    if (pullTimer)
        pullTimer->stop();
    if (pushTimer)
        pushTimer->stop();
}

void SimMirror::pull()
{
    // One pull at a time: ticks of the timer are skipped until the last answer has been applied or
    // has failed.
    if (!remote_ || pulling)
        return;
    pulling = true;
    const Session::QueryItems q{{QStringLiteral("rev"), QString::number(engine_.rev_)}};
    QPointer<SimEngine> self(&engine_);
    remote_->get(
        QStringLiteral("/sim/state"), q, SimEngine::kPullTimeoutMs,
        [self](const RelayAnswer& a) {
            if (!self)
                return;
            SimMirror& m = *self->mirror_;
            if (!a.ok()) {
                m.pulling = false;
                return;
            }
            // A UTF-8 text has at most as many characters as bytes and at least a third of them.
            if (a.body.size() <= 3 * SimEngine::kWorkerDecodeChars) {
                // With a limit of 1000 characters, a body of 3001 bytes surely has more and skips
                // this count; one of 3000 bytes is decoded to find out. Short documents are then
                // applied at once.
                if (QString::fromUtf8(a.body).size() <= SimEngine::kWorkerDecodeChars) {
                    m.apply(SimEngine::decodeState(a.body));
                    return;
                }
            }
            // The worker gets its own handle on the body, and the result comes back with the
            // engine as context. The pulling flag stays set meanwhile.
            onFinished(QtConcurrent::run([body = a.body] { return SimEngine::decodeState(body); }), self.data(),
                       [self](QFuture<SimEngine::Pulled> f) {
                           if (!self)
                               return;
                           // takeResult throws again what the worker threw. Without the reset in
                           // the handler, the flag would stay set and no further pull would start.
                           try {
                               self->mirror_->apply(f.takeResult());
                           } catch (...) {
                               self->mirror_->pulling = false;
                           }
                       });
        },
        &engine_);
}

// Brings the engine in line with a decoded document. The order matters: the small fields and marks
// first, then the bets, then the plans, and the revision last, so that any early return leaves the
// old revision for the next pull to send.
void SimMirror::apply(SimEngine::Pulled&& doc)
{
    SimEngine& e = engine_;
    pulling = false;
    if (!doc.ok)
        return;
    // The list is emptied before the loop because a clear that fails again is appended to it.
    for (auto& [path, planId] : std::exchange(failedClears_, {}))
        sendClear(path, planId);
    const Json& h = doc.head;
    e.log_ = textAt(h, "log");
    remotePath = textAt(h, "path");
    auto sb = h.find("sb");
    bool notify = false;
    if (sb != h.end() && sb->is_array()) {
        QStringList books;
        for (const Json& x : *sb)
            books << JsonUtil::textOfQ(x);
        // The joined texts compare order as well as content, so "a|b" against "b|a" counts as a
        // change. Book names are read only along with a changed list.
        if (books.join(QLatin1Char('|')) != e.store.serverBooks().join(QLatin1Char('|'))) {
            e.store.mirrorServerBooks(books);
            auto bn = h.find("bn");
            if (bn != h.end() && bn->is_object()) {
                OMap<QString, QString> names;
                for (auto it = bn->begin(); it != bn->end(); ++it)
                    names[JsonUtil::toQ(it.key())] = JsonUtil::textOfQ(it.value());
                e.store.mirrorBookNames(std::move(names));
            }
            notify = true;
        }
    }
    qint64 r = 0;
    auto rv = h.find("rev");
    // A revision written as 12.0 is read as 12; a missing one counts as 0.
    if (rv != h.end() && rv->is_number())
        r = rv->is_number_integer() ? rv->get<qint64>() : qint64(rv->get<double>());
    if (doc.jc)
        e.jc_ = std::move(*doc.jc);
    // Without usable bets the engine keeps its bets, plans and revision; only a changed book list
    // is worth a signal here.
    if (!doc.full || !doc.betsError.isEmpty()) {
        if (notify)
            emit e.changed();
        return;
    }
    e.replaceBets(std::move(doc.bets), std::move(doc.columns));
    const QString ph = textAt(h, "ph");
    // True from the first edit until the push is answered: first the timer waits, then the request
    // is under way.
    const bool pushPending = (pushTimer && pushTimer->isActive()) || pushing;
    auto first = h.find("first");
    const bool isFirst = first != h.end() && first->is_boolean() && first->get<bool>();
    // Keeps the local plans while an edit is undelivered, when no hash came, or when the hash is
    // the known one. For example, an edit made 200 ms ago still waits in the timer, and the
    // incoming plans would undo it. An empty local list or a document marked "first" takes the
    // incoming plans regardless.
    const bool keep = !e.plans_.empty() && !isFirst && (pushPending || ph.isEmpty() || ph == lastPlansHash);
    if (!keep) {
        if (!doc.plansError.isEmpty()) {
            emit e.changed(); // the bets are in; the plans stay until a document that parses
            return;
        }
        e.plans_ = std::move(doc.plans);
        lastPlansHash = ph;
    }
    // Reached only when the bets are in and the plans are settled. From here on pushPlans may
    // send.
    e.rev_ = r;
    fullSeen = true;
    emit e.changed();
}

void SimMirror::schedulePush()
{
    // The timer exists only after start, so an engine that is no mirror does nothing here.
    if (!pushTimer)
        return;
    pushTimer->start(); // restarts a waiting one: a burst of edits gives one push
}

void SimMirror::pushPlans()
{
    if (!remote_ || !fullSeen)
        return; // the first full document replaces the plans anyway
    // Sends the whole list in its order, not just the edited plan.
    Json a = Json::array();
    for (const PlanRef& p : engine_.plans_)
        a.push_back(p->toJson());
    // Noted before the answer, so that a pull carrying these same plans is recognised by its hash.
    lastPlansHash = SimEngine::plansHash(a);
    pushing = true;
    QPointer<SimEngine> self(&engine_);
    remote_->post(
        QStringLiteral("/sim/plans"), {}, JsonUtil::dumpBytes(a), SimEngine::kPushTimeoutMs,
        [self](const RelayAnswer& ans) {
            if (!self)
                return;
            SimMirror& m = *self->mirror_;
            // The main window's own hash takes over from the local one, since later pulls are
            // compared with it.
            if (ans.status == 200 && !ans.body.isEmpty())
                m.lastPlansHash = QString::fromUtf8(ans.body);
            // Reset on failure too; otherwise apply would go on holding the local plans back from
            // every pull not marked "first".
            m.pushing = false;
        },
        &engine_);
}

void SimMirror::clear(const QString& path, const QString& planId)
{
    // The signal follows at once and does not wait for the answer, as the local bets are already
    // gone.
    sendClear(path, planId);
    emit engine_.changed();
}

void SimMirror::sendClear(const QString& path, const QString& planId)
{
    if (!remote_)
        return;
    remote_->post(
        path, planQuery(planId), {}, SimEngine::kPushTimeoutMs,
        [this, path, planId](const RelayAnswer& a) {
            if (a.ok())
                return;
            // Status 0 means that no HTTP answer came, so the error text is logged instead.
            qWarning().noquote() << "simulator: clear" << path << planId
                                 << "failed:" << (a.status ? QString::number(a.status) : a.error);
            failedClears_.emplace_back(path, planId);
        },
        &engine_);
}

// Needs a started mirror, as the client is used without a test; checkAsync calls it only then.
void SimMirror::check(const Plan& plan, std::function<void(PlanReport)> done)
{
    remote_->post(
        QStringLiteral("/sim/check"), {}, JsonUtil::dumpBytes(plan.toJson()), SimEngine::kCheckTimeoutMs,
        [done = std::move(done)](const RelayAnswer& a) {
            PlanReport failed;
            failed.failed = true;
            // Only a missing answer fails here. Any other status is judged by its body: it must be
            // a JSON object that reads as a report.
            if (a.status == 0) {
                done(failed);
                return;
            }
            std::optional<Json> j = decodeJsonText(QString::fromUtf8(a.body));
            if (!j || !j->is_object()) {
                done(failed);
                return;
            }
            // An object that is not a report makes fromJson throw, which becomes the failed
            // report, so the caller still hears back.
            try {
                done(PlanReport::fromJson(*j));
            } catch (...) {
                done(failed);
            }
        },
        &engine_);
}
