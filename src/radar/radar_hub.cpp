/*
 * Runs the radars step by step over the store and serves their settings and the dash state to
 * child windows over relay paths. Start-up goes through init, with local preferences, or
 * initRemote, with settings fetched from a relay; tick does nothing until one of them has set
 * ready_. A tick gathers the events past eventCursor_, gives them to the water and line radars,
 * rescans dash, mis and eu where they are on, flushes the archive and notifies on a change.
 * relayBase_ decides where saves go: to Prefs without it, to the relay with it.
 */
#include "radar/radar_hub.h"

#include "radar/eu_scan.h"
#include "radar/line_radar.h"
#include "radar/mis_scan.h"
#include "radar/water_radar.h"

#include "core/clock.h"
#include "core/future_then.h"
#include "core/prefs.h"
#include "core/reply_deadline.h"
#include "core/session.h"
#include "radar/radar_settings.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPromise>
#include <QUrl>
#include <memory>
#include <stdexcept>


namespace {

QFuture<void> doneFuture()
{
    QPromise<void> p;
    p.start();
    p.finish();
    return p.future();
}

} // namespace

RadarHub::RadarHub(Store* s, QObject* parent) : QObject(parent), store_(s)
{
    // Starts out finished, so code waiting on it before the first relay save is not held up.
    pendingSave_ = doneFuture();
    if (store_) {
        // Every batch's quotes; their rates are put in order with the store's coalesced notice.
        connect(store_, &Store::written, this, [this] { followDash(false); });
        connect(store_, &Store::changed, this, [this] { followDash(true); });
    }
}

RadarHub::~RadarHub() = default;

// ---------------------------------------------------------------- start-up

QFuture<void> RadarHub::init(Prefs* p)
{
    prefs_ = p;
    config_.load([this](const QString& type) -> std::optional<Json> {
        if (!prefs_)
            return std::nullopt;
        const std::optional<QString> text = prefs_->getText(QStringLiteral("rt_") + type);
        if (!text)
            return std::nullopt;
        // Text that does not parse yields no value, and load ignores a value that is not an
        // object, so the type keeps its defaults in both cases.
        return JsonUtil::parse(text->toUtf8());
    });
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    // The dash history is loaded before the guard, and ready_ is set after both, so no step runs
    // on half-loaded dash data. The promise is shared to outlive this function until the inner
    // callback finishes it.
    onFinished(loadArchive(QStringLiteral("dash")), this, [this, promise](const QFuture<void>&) {
        onFinished(loadDashGuard(), this, [this, promise](const QFuture<void>&) {
            // Events that arrived while loading are skipped: with the sequence at 40 here, the
            // first tick starts from event 41.
            eventCursor_ = store_->evSeq();
            ready_ = true;
            promise->finish();
        });
    });
    return promise->future();
}

// Shared by the reply callbacks of one initRemote call and freed when the last of them lets go of
// it.
struct RadarHub::RemoteInit {
    std::optional<QString> type;
    std::shared_ptr<QPromise<void>> promise;
    OMap<QString, Json> got; // per-type answers of the fallback requests
};

QFuture<void> RadarHub::initRemote(std::optional<QString> type)
{
    auto st = std::make_shared<RemoteInit>();
    st->type = std::move(type);
    st->promise = std::make_shared<QPromise<void>>();
    st->promise->start();
    QNetworkReply* all = relayGet(QStringLiteral("/cfgall"), limits_.settingsMs);
    connect(all, &QNetworkReply::finished, this, [this, all, st] {
        all->deleteLater();
        // The body decides, not the status: a JSON object is taken whatever the code.
        std::optional<Json> received = JsonUtil::strictObject(all->readAll());
        // A relay that gives no JSON object for the whole set is asked type by type instead.
        if (!received) {
            fetchCfgFrom(0, st);
            return;
        }
        // load switches each type off whatever the relay says, and a type absent from the answer
        // keeps its defaults.
        config_.load([&](const QString& t) -> std::optional<Json> {
            auto it = received->find(JsonUtil::toStd(t));
            if (it == received->end())
                return std::nullopt;
            return *it;
        });
        finishRemote(st);
    });
    return st->promise->future();
}

// One request per type, in list order; a failed one leaves that type at its defaults.
void RadarHub::fetchCfgFrom(int index, const std::shared_ptr<RemoteInit>& st)
{
    const QStringList& types = RadarSettings::radarTypes();
    if (index >= types.size()) {
        // The answers are applied together once the last request has ended, so the settings are
        // not replaced piecemeal.
        config_.load([&](const QString& t) -> std::optional<Json> {
            auto it = st->got.find(t);
            if (it == st->got.end())
                return std::nullopt;
            return it->second;
        });
        finishRemote(st);
        return;
    }
    const QString& type = types[index];
    QNetworkReply* r =
        relayGet(QStringLiteral("/cfg?") + Session::queryText({{QStringLiteral("tool"), type}}), limits_.settingsMs);
    connect(r, &QNetworkReply::finished, this, [this, r, st, index, type] {
        r->deleteLater();
        if (auto j = JsonUtil::strictObject(r->readAll()))
            st->got[type] = std::move(*j);
        // The next request starts when this one has ended. A failed or aborted reply also emits
        // finished, so the chain still reaches the end and initRemote completes.
        fetchCfgFrom(index + 1, st);
    });
}

void RadarHub::finishRemote(const std::shared_ptr<RemoteInit>& st)
{
    auto markReady = [this, st] {
        eventCursor_ = store_->evSeq();
        ready_ = true;
        st->promise->finish();
    };
    const std::optional<QString>& type = st->type;
    // A window for one radar loads that radar's file alone. "hist", "dash", an unknown type or no
    // type loads none and is ready at once.
    if (type && *type != u"hist" && *type != u"dash" && RadarSettings::isRadarType(*type))
        onFinished(loadArchive(*type), this, [markReady](const QFuture<void>&) { markReady(); });
    else
        markReady();
}

// ---------------------------------------------------------------- settings

const Json& RadarHub::settingsOf(const QString& type) const { return config_.of(type); }

void RadarHub::saveCfg(const QString& type)
{
    if (type == u"dash")
        authority_.touch();
    // Forgets the last scan, so the next step scans this type again without waiting for its due
    // time.
    scanCache_.erase(type);
    const QByteArray text = JsonUtil::dumpBytes(settingsOf(type).is_null() ? Json::object() : settingsOf(type));
    if (!relayBase_) {
        if (prefs_)
            prefs_->setText(QStringLiteral("rt_") + type, QString::fromUtf8(text));
    } else {
        auto promise = std::make_shared<QPromise<void>>();
        promise->start();
        QNetworkReply* r = relayPost(QStringLiteral("/cfgset?") + Session::queryText({{QStringLiteral("tool"), type}}),
                                     text, limits_.saveMs);
        connect(r, &QNetworkReply::finished, this, [r, promise] {
            r->deleteLater();
            // The status is looked at first because Qt also reports an HTTP error code as a reply
            // error, and this order gives it our own message. With no status, or a 200 whose
            // transfer broke off, the reply's error text is used.
            const QVariant status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            if (status.isValid() && status.toInt() != 200)
                promise->setException(std::make_exception_ptr(std::runtime_error("保存设置失败")));
            else if (r->error() != QNetworkReply::NoError)
                promise->setException(std::make_exception_ptr(std::runtime_error(r->errorString().toStdString())));
            // Reached on failure as well, so the future ends whether or not it carries an
            // exception.
            promise->finish();
        });
        // Replaced by each relay save, so it follows the newest one; a local save leaves it as it
        // was.
        pendingSave_ = promise->future();
    }
    notify();
}

// Changes the value in memory without saving or notifying; saveCfg must follow for it to be stored
// and shown.
void RadarHub::setSetting(const QString& type, const char* key, Json value)
{
    config_.set(type, key, std::move(value));
}

void RadarHub::updateSettings(const QString& type, const Json& entries, bool clearHits)
{
    if (!config_.merge(type, entries))
        return;
    // Hits go before the save, so the notice from saveCfg finds the old ones already gone.
    if (clearHits)
        clearAll(type);
    saveCfg(type);
}

// Merges without saveCfg, so settings received from elsewhere are not written or posted back.
void RadarHub::applyRemoteSettings(const QString& type, const Json& map)
{
    config_.merge(type, map);
    notify();
}

// ---------------------------------------------------------------- hits

void RadarHub::clearAll(const QString& type)
{
    // Without this, unchanged quotes could keep the emptied list from being refilled until the
    // scan falls due, up to 30 seconds later.
    scanCache_.erase(type);
    // Forgotten keys may be pushed again when their hits come back.
    if (auto it = pushedKeys_.find(type); it != pushedKeys_.end())
        it.value().clear();
    if (type == u"dash") {
        authority_.touch();
        dashNotified_.clear();
        dash_.hits.clear();
    } else if (type == u"water") {
        water_.hits.clear();
    } else if (type == u"line") {
        line_.hits.clear();
    } else if (type == u"mis") {
        mis_.hits.clear();
    } else if (type == u"eu") {
        eu_.hits.clear();
    } else if (type == u"hist") {
        // There is no hit list for this type; clearing just notes the event sequence reached so
        // far.
        histCleared_ = store_->evSeq();
    }
    notify();
}

void RadarHub::clearHistory(const QString& type)
{
    if (type == u"dash")
        clearDashGuard();
    else
        archive_.clear(type);
    notify();
}

// ---------------------------------------------------------------- the step

bool RadarHub::allows(const QString& type) const { return !tool_ || *tool_ == type; }

bool RadarHub::isOn(const QString& type) const { return config_.typed(type).on; }

void RadarHub::tick()
{
    if (!ready_)
        return;
    const qint64 now = Clock::nowMs();
    std::vector<const Ev*> fresh;
    // Walks back from the newest event and stops at the first one already handled, which relies on
    // ids rising through the list. With the cursor at 40 and ids 39 to 43 it collects 43, 42, 41,
    // turned round below to 41, 42, 43.
    for (auto it = store_->events().rbegin(); it != store_->events().rend(); ++it) {
        if (it->id <= eventCursor_)
            break;
        fresh.push_back(&*it);
    }
    // Moves on even when the radars are off, so switching one on later does not replay the events
    // that passed meanwhile.
    eventCursor_ = store_->evSeq();
    // Results are joined with |=, which does not short-circuit, so an earlier change never keeps a
    // later scan from running.
    bool changedAny = false;
    const bool waterOn = allows(QStringLiteral("water")), lineOn = allows(QStringLiteral("line"));
    // Each radar takes the whole step's events at once, so a burst plays one sound.
    const std::vector<const Ev*> oldestFirst(fresh.rbegin(), fresh.rend());
    if (waterOn && isOn(QStringLiteral("water")))
        changedAny |= WaterRadar::onEvents(*this, oldestFirst, now,
                                           [this](const WaterRec& r) { recordAlert(QStringLiteral("water"), r.m, r); });
    if (lineOn && isOn(QStringLiteral("line")))
        changedAny |= LineRadar::onEvents(*this, oldestFirst, now,
                                          [this](const LineRec& r) { recordAlert(QStringLiteral("line"), r.m, r); });
    // The sweeps ask allows but not isOn, so they go on while the radar is switched off.
    if (waterOn)
        changedAny |= WaterRadar::sweep(*this, now);
    if (lineOn)
        changedAny |= LineRadar::sweep(*this, now);
    if (allows(QStringLiteral("dash")) && isOn(QStringLiteral("dash")))
        changedAny |= scanDash(now);
    if (allows(QStringLiteral("mis")) && isOn(QStringLiteral("mis")))
        changedAny |= scanTool(now);
    if (allows(QStringLiteral("eu")) && isOn(QStringLiteral("eu")))
        changedAny |= scanEu(now);
    changedAny |= flushArchive(now);
    // A history window shows the events themselves, so new ones are reason enough to notify.
    if (changedAny || (allows(QStringLiteral("hist")) && !fresh.empty()))
        notify();
}

bool RadarHub::flushArchive(qint64 now)
{
    const HistoryArchive::Flushed flushed = archive_.flush(now);
    if (flushed.dashPruned)
        authority_.historyPruned();
    return flushed.changed;
}

void RadarHub::tickDashNotifications()
{
    // Runs just in a ready hub without a relay; relayDashState calls it, so a child window's poll
    // also drives the scan.
    if (!ready_ || relayBase_)
        return;
    if (JsonField::isTrue(settingsOf(QStringLiteral("dash")), RadarKeys::kOn)) {
        const qint64 now = Clock::nowMs();
        scanDash(now, false);
        flushArchive(now);
        return;
    }
    // Touched just when there are hits to drop, so repeated polls of a switched-off dash do not
    // touch it each time.
    if (!dash_.hits.empty())
        authority_.touch();
    dash_.hits.clear();
    dashNotified_.clear();
    scanCache_.erase(QStringLiteral("dash"));
}

bool RadarHub::scanTool(qint64 now)
{
    if (!needsScan(QStringLiteral("mis"), now))
        return false;
    return MisScan::scanTool(*this, now, [this](const MisHit& r) { recordAlert(QStringLiteral("mis"), r.m, r); });
}

bool RadarHub::scanEu(qint64 now)
{
    if (!needsScan(QStringLiteral("eu"), now))
        return false;
    return EuScan::scanEu(*this, now, [this](const EuRec& r) { recordAlert(QStringLiteral("eu"), r.m, r); });
}

// Answers whether the type must be scanned now, and records the scan as done when it says yes, so
// a caller given true has to scan. It says no while the data, the quote counts and the settings
// are unchanged and the due time has not come.
bool RadarHub::needsScan(const QString& type, qint64 now)
{
    const ScanKey key{store_->dataRev() + store_->touchRev(), store_->quotes().size(), store_->altQuotes().size(),
                      settingsRevision(type)};
    auto it = scanCache_.find(type);
    if (it != scanCache_.end() && it->second.first == key && now < it->second.second)
        return false;
    // Time alone can change a result, so unchanged data is still rescanned after 1 second with
    // timing settings, or 30 without.
    qint64 due = now + (config_.typed(type).timed ? 1000 : 30000);
    for (const auto& [m, meta] : store_->metas()) {
        // Kick-off is in seconds, now in milliseconds. At now = 100000 an untimed type is due at
        // 130000, but a kick-off of 112 brings that forward to 112000. Past and missing kick-offs
        // do not count.
        const qint64 kick = meta.kickoff * 1000;
        if (kick > now && kick < due)
            due = kick;
    }
    scanCache_[type] = {key, due};
    return true;
}

QString RadarHub::fmtFor(const QString& disp, const QString& book) const
{
    // "mix" follows the format the store holds for the book. Any value other than "mix" or "my"
    // ends as "hk".
    if (disp == u"mix")
        return store_->fmtOf(book) == u"my" ? QStringLiteral("my") : QStringLiteral("hk");
    if (disp == u"my")
        return QStringLiteral("my");
    return QStringLiteral("hk");
}

bool RadarHub::leagueAllowed(const QString& type, const QString& matchId) const
{
    const RadarTypeSettings& s = config_.typed(type);
    if (!s.leagueOnly)
        return true;
    auto meta = store_->metas().find(matchId);
    // Under leagueOnly a match without meta is refused, and an empty league list refuses every
    // match.
    return meta != store_->metas().end() && s.leagues.contains(meta->second.league);
}

void RadarHub::pushRadarText(const QString& type, const QString& key, const std::function<QString()>& makeText)
{
    OSet<QString>& keys = pushedKeys_[type];
    // The key is noted before anything is sent and stays noted if the post fails, so it is pushed
    // once until forgetPushed, keepPushed or clearAll removes it, or the limit below drops it.
    if (!keys.insert(key).second)
        return;
    // A call adds at most one key, so dropping one is enough to stay within the limit.
    if (keys.size() > size_t(kMaxPushedKeys))
        keys.erase(keys.begin());
    const QString text = makeText();
    if (!relayBase_) {
        pushError_.clear();
        return;
    }
    Json body = Json::object();
    body["type"] = JsonUtil::toStd(type);
    body["text"] = JsonUtil::toStd(text);
    QNetworkReply* r = relayPost(QStringLiteral("/radar/notify"), JsonUtil::dumpBytes(body), limits_.pushMs);
    connect(r, &QNetworkReply::finished, this, [this, r] {
        r->deleteLater();
        QString result;
        const QVariant status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (status.isValid() && status.toInt() != 200) {
            result = QStringLiteral("推送请求失败（HTTP %1）").arg(status.toInt());
        } else if (r->error() != QNetworkReply::NoError) {
            // Covers a failed connection and the time-out abort; a 200 reply whose body is not a
            // JSON object gets the same text below.
            result = QStringLiteral("无法连接主窗口发送消息");
        } else if (auto j = JsonUtil::strictObject(r->readAll())) {
            if (const Json* e = JsonField::member(*j, "error"))
                result = JsonUtil::textOfQ(*e);
        } else {
            result = QStringLiteral("无法连接主窗口发送消息");
        }
        // A successful push clears an earlier error without a notice; just a failure is announced
        // here.
        pushError_ = result;
        if (!pushError_.isEmpty())
            notify();
    });
}

void RadarHub::forgetPushed(const QString& type, const QString& key)
{
    if (auto it = pushedKeys_.find(type); it != pushedKeys_.end())
        it.value().erase(key);
}

void RadarHub::keepPushed(const QString& type, const OSet<QString>& keep)
{
    if (auto it = pushedKeys_.find(type); it != pushedKeys_.end()) {
        OSet<QString>& keys = it.value();
        // erase returns the next iterator, so the loop never steps from a removed entry.
        for (auto k = keys.begin(); k != keys.end();)
            k = keep.contains(*k) ? std::next(k) : keys.erase(k);
    }
}

// ---------------------------------------------------------------- relay paths

RelayReply RadarHub::relayCfg(const QUrlQuery& query) const
{
    const QString type = query.queryItemValue(QStringLiteral("tool"), QUrl::FullyDecoded);
    const Json& s = settingsOf(type);
    return {200, s.is_null() ? QByteArrayLiteral("{}") : JsonUtil::dumpBytes(s)};
}

RelayReply RadarHub::relayCfgAll() const { return {200, JsonUtil::dumpBytes(config_.all())}; }

RelayReply RadarHub::relayCfgSet(const QUrlQuery& query, const QByteArray& body)
{
    const QString type = query.queryItemValue(QStringLiteral("tool"), QUrl::FullyDecoded);
    // The checks run in a fixed order: broken UTF-8 gives 500 even for an unknown type, an unknown
    // type gives "ok" without parsing, and unparsable text gives 500. JSON that is not an object
    // is answered "ok" and changes nothing.
    if (!JsonUtil::isValidUtf8(body))
        return {500, {}};
    if (!config_.has(type))
        return {200, QByteArrayLiteral("ok")};
    auto j = JsonUtil::parse(body);
    if (!j)
        return {500, {}};
    if (j->is_object())
        updateSettings(type, *j);
    return {200, QByteArrayLiteral("ok")};
}

Json RadarHub::dashState(qint64 gen, qint64 count, qint64 rev) const
{
    return JsonUtil::parse(dashStateText(gen, count, rev)).value_or(Json::object());
}

RelayReply RadarHub::relayDashState(const QUrlQuery& query)
{
    // A missing or non-numeric value takes the fallback: "count=abc" gives 0, and no generation
    // gives -1.
    auto intOf = [&](const char* name, qint64 fallback) {
        bool ok = false;
        const qint64 v = query.queryItemValue(QString::fromLatin1(name)).toLongLong(&ok);
        return ok ? v : fallback;
    };
    const qint64 gen = intOf("generation", -1);
    const qint64 count = std::max<qint64>(0, intOf("count", 0)); // a negative count asks for everything
    const qint64 rev = intOf("revision", -1);
    // Scans before the state is written out, so the answer includes hits found by this very
    // request.
    tickDashNotifications();
    return {200, dashStateText(gen, count, rev)};
}

RelayReply RadarHub::relayDashClear(const QByteArray& method)
{
    if (method.toUpper() != "POST")
        return {405, QByteArrayLiteral("ok")};
    clearHistory(QStringLiteral("dash"));
    // clearHistory returns nothing, so failure is read from the shared error text as it stands
    // afterwards.
    return {error_ ? 500 : 200, QByteArrayLiteral("ok")};
}

// ---------------------------------------------------------------- child-window requests

QNetworkAccessManager* RadarHub::net()
{
    // Made on the first request and owned by the hub, so a hub that never calls a relay creates
    // none.
    if (!nam_)
        nam_ = new QNetworkAccessManager(this);
    return nam_;
}

QNetworkRequest RadarHub::request(const QString& path)
{
    QNetworkRequest req(QUrl(relayBase_.value_or(QString()) + path));
    // Applied to GET and POST alike, before the request is sent.
    if (prepareRequest_)
        prepareRequest_(req);
    return req;
}

// The limit bounds the whole exchange: a relay that trickles its answer is still cut off at it.
// A time-out reaches the caller as an aborted reply (an error, whatever status came first).
QNetworkReply* RadarHub::relayGet(const QString& path, int timeoutMs)
{
    QNetworkReply* r = net()->get(request(path));
    abortAfter(r, timeoutMs);
    return r;
}

QNetworkReply* RadarHub::relayPost(const QString& path, const QByteArray& body, int timeoutMs)
{
    QNetworkRequest req = request(path);
    // Set after request(), so for a body it replaces a content type that prepareRequest_ may have
    // set.
    if (!body.isEmpty())
        req.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    QNetworkReply* r = net()->post(req, body);
    abortAfter(r, timeoutMs);
    return r;
}
