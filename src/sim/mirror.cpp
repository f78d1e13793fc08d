// The strategy window's mirror of the main window's engine, fed through the relay.
#include "sim/mirror.h"

#include "sim/bet_columns.h"

#include <QDebug>

#include "core/future_then.h"
#include "core/relay_client.h"
#include "core/session.h"

#include <QtConcurrent/QtConcurrentRun>

namespace {

QString textAt(const Json& o, const char* key)
{
    auto it = o.find(key);
    return it == o.end() ? QString() : JsonUtil::textOfQ(*it);
}

Session::QueryItems planQuery(const QString& planId)
{
    if (planId.isEmpty())
        return {};
    return {{QStringLiteral("plan"), planId}};
}

} // namespace

SimEngine::Pulled SimEngine::decodeState(const QByteArray& utf8)
{
    Pulled out;
    std::optional<Json> doc = JsonUtil::parseLarge(utf8);
    if (!doc) // not strict UTF-8 JSON: read as the lenient UTF-8 text it decodes to
        doc = decodeJsonText(QString::fromUtf8(utf8));
    if (!doc || !doc->is_object())
        return out;
    out.ok = true;
    auto b = doc->find("bets");
    if (b != doc->end() && b->is_array()) {
        out.full = true;
        try {
            out.bets.reserve(b->size());
            for (Json& e : *b)
                out.bets.push_back(std::make_shared<const Bet>(Bet::fromJson(std::move(e))));
            out.columns = BetColumns::make(out.bets); // the views' columns, made here off the UI thread
        } catch (const std::exception& e) {
            out.betsError = QString::fromUtf8(e.what());
            out.bets.clear();
        }
        doc->erase("bets");
    }
    auto p = doc->find("plans");
    if (p != doc->end()) {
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
        doc->erase("plans");
    }
    out.head = std::move(*doc);
    return out;
}

// ---------------------------------------------------------------- the engine's mirror operations

bool SimEngine::isMirror() const { return mirror_->started(); }

bool SimEngine::fullSeen() const { return mirror_->fullSeen; }

void SimEngine::startRemote(RelayClient* client) { mirror_->start(client); }

void SimEngine::stopRemote() { mirror_->stop(); }

void SimEngine::pull() { mirror_->pull(); }

void SimEngine::applyPulled(Pulled&& doc) { mirror_->apply(std::move(doc)); }

void SimEngine::checkAsync(const Plan& plan, std::function<void(PlanReport)> done)
{
    if (isMirror()) {
        mirror_->check(plan, std::move(done));
        return;
    }
    PlanReport r = check(plan);
    QMetaObject::invokeMethod(this, [done = std::move(done), r = std::move(r)]() mutable { done(std::move(r)); },
                              Qt::QueuedConnection);
}

// ---------------------------------------------------------------- SimMirror

void SimMirror::start(RelayClient* client)
{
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
    pull();
}

void SimMirror::stop()
{
    if (pullTimer)
        pullTimer->stop();
    if (pushTimer)
        pushTimer->stop();
}

void SimMirror::pull()
{
    if (!remote_ || pulling)
        return;
    pulling = true;
    const Session::QueryItems q{{QStringLiteral("rev"), QString::number(engine_.rev_)}};
    QPointer<SimEngine> self(&engine_);
    remote_->get(QStringLiteral("/sim/state"), q, SimEngine::kPullTimeoutMs, [self](const RelayAnswer& a) {
        if (!self)
            return;
        SimMirror& m = *self->mirror_;
        if (!a.ok()) {
            m.pulling = false;
            return;
        }
        // A UTF-8 text has at most as many characters as bytes and at least a third of them.
        if (a.body.size() <= 3 * SimEngine::kWorkerDecodeChars) {
            if (QString::fromUtf8(a.body).size() <= SimEngine::kWorkerDecodeChars) {
                m.apply(SimEngine::decodeState(a.body));
                return;
            }
        }
        onFinished(QtConcurrent::run([body = a.body] { return SimEngine::decodeState(body); }), self.data(),
                   [self](QFuture<SimEngine::Pulled> f) {
                if (!self)
                    return;
                try {
                    self->mirror_->apply(f.takeResult());
                } catch (...) {
                    self->mirror_->pulling = false;
                }
            });
    }, &engine_);
}

void SimMirror::apply(SimEngine::Pulled&& doc)
{
    SimEngine& e = engine_;
    pulling = false;
    if (!doc.ok)
        return;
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
        if (books.join(QLatin1Char('|')) != e.store.serverBooks.join(QLatin1Char('|'))) {
            e.store.serverBooks = books;
            auto bn = h.find("bn");
            if (bn != h.end() && bn->is_object()) {
                OMap<QString, QString> names;
                for (auto it = bn->begin(); it != bn->end(); ++it)
                    names[JsonUtil::toQ(it.key())] = JsonUtil::textOfQ(it.value());
                e.store.bookNames = std::move(names);
            }
            notify = true;
        }
    }
    qint64 r = 0;
    auto rv = h.find("rev");
    if (rv != h.end() && rv->is_number())
        r = rv->is_number_integer() ? rv->get<qint64>() : qint64(rv->get<double>());
    auto jcv = h.find("jc");
    if (jcv != h.end() && jcv->is_object()) {
        OMap<QString, QString> marks;
        for (auto it = jcv->begin(); it != jcv->end(); ++it)
            marks[JsonUtil::toQ(it.key())] = JsonUtil::textOfQ(it.value());
        e.jc_ = std::move(marks);
    }
    if (!doc.full || !doc.betsError.isEmpty()) {
        if (notify)
            emit e.changed();
        return;
    }
    e.replaceBets(std::move(doc.bets), std::move(doc.columns));
    const QString ph = textAt(h, "ph");
    const bool pushPending = (pushTimer && pushTimer->isActive()) || pushing;
    auto first = h.find("first");
    const bool isFirst = first != h.end() && first->is_boolean() && first->get<bool>();
    const bool keep = !e.plans_.empty() && !isFirst && (pushPending || ph.isEmpty() || ph == lastPlansHash);
    if (!keep) {
        if (!doc.plansError.isEmpty()) {
            emit e.changed(); // the bets are in; the plans stay until a document that parses
            return;
        }
        e.plans_ = std::move(doc.plans);
        lastPlansHash = ph;
    }
    e.rev_ = r;
    fullSeen = true;
    emit e.changed();
}

void SimMirror::schedulePush()
{
    if (!pushTimer)
        return;
    pushTimer->start(); // restarts a waiting one: a burst of edits gives one push
}

void SimMirror::pushPlans()
{
    if (!remote_ || !fullSeen)
        return; // the first full document replaces the plans anyway
    Json a = Json::array();
    for (const PlanRef& p : engine_.plans_)
        a.push_back(p->toJson());
    lastPlansHash = SimEngine::plansHash(a);
    pushing = true;
    QPointer<SimEngine> self(&engine_);
    remote_->post(QStringLiteral("/sim/plans"), {}, JsonUtil::dumpBytes(a), SimEngine::kPushTimeoutMs,
                  [self](const RelayAnswer& ans) {
                      if (!self)
                          return;
                      SimMirror& m = *self->mirror_;
                      if (ans.status == 200 && !ans.body.isEmpty())
                          m.lastPlansHash = QString::fromUtf8(ans.body);
                      m.pushing = false;
                  }, &engine_);
}

void SimMirror::clear(const QString& path, const QString& planId)
{
    sendClear(path, planId);
    emit engine_.changed();
}

void SimMirror::sendClear(const QString& path, const QString& planId)
{
    if (!remote_)
        return;
    remote_->post(path, planQuery(planId), {}, SimEngine::kPushTimeoutMs, [this, path, planId](const RelayAnswer& a) {
        if (a.ok())
            return;
        qWarning().noquote() << "simulator: clear" << path << planId << "failed:" << (a.status ? QString::number(a.status) : a.error);
        failedClears_.emplace_back(path, planId);
    }, &engine_);
}

void SimMirror::check(const Plan& plan, std::function<void(PlanReport)> done)
{
    remote_->post(QStringLiteral("/sim/check"), {}, JsonUtil::dumpBytes(plan.toJson()), SimEngine::kCheckTimeoutMs,
                  [done = std::move(done)](const RelayAnswer& a) {
                      PlanReport failed;
                      failed.failed = true;
                      if (a.status == 0) {
                          done(failed);
                          return;
                      }
                      std::optional<Json> j = decodeJsonText(QString::fromUtf8(a.body));
                      if (!j || !j->is_object()) {
                          done(failed);
                          return;
                      }
                      try {
                          done(PlanReport::fromJson(*j));
                      } catch (...) {
                          done(failed);
                      }
                  }, &engine_);
}
