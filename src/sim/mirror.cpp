// The strategy window's mirror of the main window's engine, fed through the relay.
#include "sim/engine.h"

#include <QDebug>

#include "core/future_then.h"
#include "core/relay_client.h"
#include "core/session.h"

#include <QUrlQuery>
#include <QtConcurrent/QtConcurrentRun>

namespace {

QString textAt(const Json& o, const char* key)
{
    auto it = o.find(key);
    return it == o.end() ? QString() : JsonUtil::textOfQ(*it);
}

QUrlQuery planQuery(const QString& planId)
{
    QUrlQuery q;
    if (!planId.isEmpty())
        q.addQueryItem(QStringLiteral("plan"), planId);
    return q;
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

void SimEngine::startRemote(RelayClient* client)
{
    if (!client)
        return;
    remote = client;
    remoteBase = client->base();
    if (!pullTimer) {
        pullTimer = new QTimer(this);
        pullTimer->setInterval(kPullMs);
        connect(pullTimer, &QTimer::timeout, this, &SimEngine::pull);
    }
    if (!pushTimer) {
        pushTimer = new QTimer(this);
        pushTimer->setSingleShot(true);
        pushTimer->setInterval(kPushDebounceMs);
        connect(pushTimer, &QTimer::timeout, this, &SimEngine::pushPlans);
    }
    pullTimer->start();
    pull();
}

void SimEngine::stopRemote()
{
    if (pullTimer)
        pullTimer->stop();
    if (pushTimer)
        pushTimer->stop();
}

void SimEngine::pull()
{
    if (!remote || pulling)
        return;
    pulling = true;
    QUrlQuery q;
    q.addQueryItem(QStringLiteral("rev"), QString::number(rev));
    QPointer<SimEngine> self(this);
    remote->get(QStringLiteral("/sim/state"), q, kPullTimeoutMs, [self](const RelayAnswer& a) {
        if (!self)
            return;
        if (!a.ok()) {
            self->pulling = false;
            return;
        }
        // A UTF-8 text has at most as many characters as bytes and at least a third of them.
        if (a.body.size() <= 3 * kWorkerDecodeChars) {
            if (QString::fromUtf8(a.body).size() <= kWorkerDecodeChars) {
                self->applyPulled(decodeState(a.body));
                return;
            }
        }
        onFinished(QtConcurrent::run([body = a.body] { return decodeState(body); }), self.data(),
                   [self](QFuture<Pulled> f) {
                if (!self)
                    return;
                try {
                    self->applyPulled(f.takeResult());
                } catch (...) {
                    self->pulling = false;
                }
            });
    }, this);
}

void SimEngine::applyPulled(Pulled&& doc)
{
    pulling = false;
    if (!doc.ok)
        return;
    for (auto& [path, planId] : std::exchange(failedClears, {}))
        sendClear(path, planId);
    const Json& h = doc.head;
    log = textAt(h, "log");
    remotePath = textAt(h, "path");
    auto sb = h.find("sb");
    bool notify = false;
    if (sb != h.end() && sb->is_array()) {
        QStringList books;
        for (const Json& e : *sb)
            books << JsonUtil::textOfQ(e);
        if (books.join(QLatin1Char('|')) != store.serverBooks().join(QLatin1Char('|'))) {
            store.mirrorServerBooks(books);
            auto bn = h.find("bn");
            if (bn != h.end() && bn->is_object()) {
                OMap<QString, QString> names;
                for (auto it = bn->begin(); it != bn->end(); ++it)
                    names[JsonUtil::toQ(it.key())] = JsonUtil::textOfQ(it.value());
                store.mirrorBookNames(std::move(names));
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
        jc = std::move(marks);
    }
    if (!doc.full) {
        if (notify)
            emit changed();
        return;
    }
    if (!doc.betsError.isEmpty()) {
        if (notify)
            emit changed();
        return;
    }
    BetList old = std::exchange(bets, std::move(doc.bets));
    dropBetsLater(std::move(old));
    betsReplaced();
    const QString ph = textAt(h, "ph");
    const bool pushPending = (pushTimer && pushTimer->isActive()) || pushing;
    auto first = h.find("first");
    const bool isFirst = first != h.end() && first->is_boolean() && first->get<bool>();
    const bool keep = !plans.empty() && !isFirst && (pushPending || ph.isEmpty() || ph == lastPlansHash);
    if (!keep) {
        if (!doc.plansError.isEmpty()) {
            emit changed(); // the bets are in; the plans stay until a document that parses
            return;
        }
        plans = std::move(doc.plans);
        lastPlansHash = ph;
    }
    rev = r;
    fullSeen = true;
    emit changed();
}

void SimEngine::schedulePush()
{
    if (!pushTimer)
        return;
    pushTimer->start(); // restarts a waiting one: a burst of edits gives one push
}

void SimEngine::pushPlans()
{
    if (!remote || !fullSeen)
        return; // the first full document replaces the plans anyway
    Json a = Json::array();
    for (const PlanRef& p : plans)
        a.push_back(p->toJson());
    lastPlansHash = plansHash(a);
    pushing = true;
    QPointer<SimEngine> self(this);
    remote->post(QStringLiteral("/sim/plans"), {}, JsonUtil::dumpBytes(a), kPushTimeoutMs,
                 [self](const RelayAnswer& ans) {
                     if (!self)
                         return;
                     if (ans.status == 200 && !ans.body.isEmpty())
                         self->lastPlansHash = QString::fromUtf8(ans.body);
                     self->pushing = false;
                 }, this);
}

void SimEngine::mirrorClear(const QString& path, const QString& planId)
{
    if (path == QLatin1String("/sim/clear")) {
        BetList keep;
        for (const BetRef& b : bets)
            if (!planId.isEmpty() && b->plan != planId)
                keep.push_back(b);
        BetList old = std::exchange(bets, std::move(keep));
        dropBetsLater(std::move(old));
    }
    sendClear(path, planId);
    emit changed();
}

void SimEngine::sendClear(const QString& path, const QString& planId)
{
    if (!remote)
        return;
    remote->post(path, planQuery(planId), {}, kPushTimeoutMs, [this, path, planId](const RelayAnswer& a) {
        if (a.ok())
            return;
        qWarning().noquote() << "simulator: clear" << path << planId << "failed:" << (a.status ? QString::number(a.status) : a.error);
        failedClears.emplace_back(path, planId);
    }, this);
}

void SimEngine::checkAsync(const Plan& plan, std::function<void(PlanReport)> done)
{
    if (!isMirror()) {
        PlanReport r = check(plan);
        QMetaObject::invokeMethod(this, [done = std::move(done), r = std::move(r)]() mutable { done(std::move(r)); },
                                  Qt::QueuedConnection);
        return;
    }
    remote->post(QStringLiteral("/sim/check"), {}, JsonUtil::dumpBytes(plan.toJson()), kCheckTimeoutMs,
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
                 }, this);
}
