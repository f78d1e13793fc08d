// The main window's authority over dash hits: guard file, dash state for the dash window, and the
// dash window's mirror of it.
#include "core/clock.h"
#include "core/local_data.h"
#include "core/session.h"
#include "platform/app_paths.h"
#include "platform/atomic_file.h"
#include "radar/dash_authority.h"
#include "radar/radar_hub.h"
#include "radar/radar_settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPromise>


namespace {

// Keeps the dash guard on disk and carries dash state between two windows. On the main window's
// side, load() reads the guard or rebuilds it from history, save() writes it back, and stateText()
// answers a poll. On the mirror's side, sync() polls and hands the answer to apply(), which
// validates it before touching the hub. Both sides share the hub's hits, history and error text.
// Generation, history count and revision decide whether an answer is short, a tail of the history
// or a full restart, so they must move together with the data.
const QString kDash = QStringLiteral("dash");

// A promise destroyed unfinished cancels its future, so it is started and finished here; early
// returns then look to callers like completed work.
QFuture<void> finished()
{
    QPromise<void> p;
    p.start();
    p.finish();
    return p.future();
}

// Null stands for "no error"; optText() on the mirror's side turns it back into an empty optional.
Json errorJson(const std::optional<QString>& e) { return e ? Json(JsonUtil::toStd(*e)) : Json(nullptr); }

// A text-or-null member; false when it holds another kind.
bool optText(const Json& obj, const char* key, std::optional<QString>& out)
{
    auto it = obj.find(key);
    // A missing member counts as null, so out is cleared rather than left at its old value.
    if (it == obj.end() || it->is_null()) {
        out.reset();
        return true;
    }
    if (!it->is_string())
        return false;
    out = JsonUtil::toQ(it->get<std::string>());
    return true;
}

} // namespace

QString DashAuthority::file()
{
    return AppPaths::join(AppPaths::join(AppPaths::productFolder(), QStringLiteral("radar-history")),
                          QStringLiteral("dash-guards.json"));
}

QByteArray DashAuthority::stateText(qint64 gen, qint64 count, qint64 rev) const
{
    // Both numbers must match, since equal revisions of different generations describe different
    // histories. The error travels even in the short answer because it can change without a new
    // revision.
    if (rev == revision_ && gen == generation_) {
        Json shortAnswer = Json::object();
        shortAnswer["unchanged"] = true;
        shortAnswer["error"] = errorJson(hub_.error_);
        return JsonUtil::dumpBytes(shortAnswer);
    }
    const bool sameGen = gen == generation_;
    const qint64 size = qint64(hub_.dash_.history.size());
    // A mirror of another generation, or one claiming more records than exist here, cannot be
    // extended and starts over. With 120 records, count 100 sends records 100 to 119, while count
    // 150 sends all 120 with reset true.
    const bool reset = !sameGen || size < count;
    const qint64 from = reset ? 0 : std::max<qint64>(0, count);

    // Records are written one by one into the text: no tree of the whole answer is built.
    std::string out;
    // A rough guess of 512 bytes per record, to spare regrowth; longer text still fits because the
    // string grows.
    out.reserve(size_t(512 * (hub_.dash_.hits.size() + size_t(size - from)) + 256));
    out += "{\"revision\":" + std::to_string(revision_) + ",\"generation\":" + std::to_string(generation_)
        + ",\"active\":[";
    bool first = true;
    for (const auto& [key, hit] : hub_.dash_.hits) {
        if (!first)
            out += ',';
        first = false;
        RadarRecords::appendDashJson(out, hit);
    }
    out += "],\"history\":[";
    const OMap<QString, Meta>& archived = hub_.archive_.archivedMeta();
    for (qint64 i = from; i < size; ++i) {
        const DashHit& h = hub_.dash_.history[size_t(i)];
        const Meta* meta = nullptr;
        // The store's entry for the match wins; the archived one serves matches the store does not
        // hold. With neither, league and kick go out as null, which apply() accepts.
        if (auto it = hub_.store_->metas().find(h.m); it != hub_.store_->metas().end())
            meta = &it->second;
        else if (auto at = archived.find(h.m); at != archived.end())
            meta = &at->second;
        if (i > from)
            out += ',';
        // The false leaves the record's object open, so league and kick can be added before the
        // brace is closed below.
        RadarRecords::appendDashJson(out, h, false);
        out += ",\"league\":";
        // Dumped as JSON rather than appended raw, so quotes and backslashes in the name are
        // escaped.
        out += meta ? JsonUtil::dump(Json(JsonUtil::toStd(meta->league))) : std::string("null");
        out += ",\"kick\":";
        out += meta ? std::to_string(meta->kickoff) : std::string("null");
        out += '}';
    }
    out += "],\"reset\":";
    out += reset ? "true" : "false";
    out += ",\"cfg\":";
    const Json& c = hub_.settingsOf(kDash);
    out += c.is_object() ? JsonUtil::dump(c) : std::string("null");
    out += ",\"error\":" + JsonUtil::dump(errorJson(hub_.error_)) + "}";
    return QByteArray(out.data(), qsizetype(out.size()));
}

QFuture<void> DashAuthority::sync()
{
    // One request at a time: a call during a running sync gets a finished future at once and does
    // not wait for that sync.
    if (!hub_.ready_ || syncing_ || !hub_.relayBase_)
        return finished();
    syncing_ = true;
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    // Sends what the mirror holds, in the terms stateText() compares: generation, number of
    // history records, revision.
    const QString path = QStringLiteral("/dash/state?")
        + Session::queryText({{QStringLiteral("generation"), QString::number(remoteGeneration_)},
                              {QStringLiteral("count"), QString::number(qint64(hub_.dash_.history.size()))},
                              {QStringLiteral("revision"), QString::number(remoteRevision_)}});
    QNetworkReply* r = hub_.relayGet(path, hub_.limits_.dashStateMs);
    // With the hub as context, Qt drops the connection when the hub is destroyed, so the handler
    // cannot run after it.
    QObject::connect(r, &QNetworkReply::finished, &hub_, [this, r, promise] {
        r->deleteLater();
        const QVariant status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // The order matters: apply() changes the hub, so it runs only once the transfer and the
        // status are known to be good.
        const bool ok = r->error() == QNetworkReply::NoError && status.toInt() == 200 && apply(r->readAll());
        if (!ok) {
            hub_.dash_.hits.clear();
            // The hits were just dropped, so the next answer must not be "unchanged". The main
            // window's revision counts up from 0 and cannot equal -1, which forces a full list of
            // hits. The history and its generation stay, so only new records are fetched.
            remoteRevision_ = -1;
            hub_.error_ = QStringLiteral("暂时无法同步主窗口，已暂停新增出单");
            hub_.notify();
        }
        // Cleared before the promise finishes, so that whoever waits on it can start the next
        // sync.
        syncing_ = false;
        promise->finish();
    });
    return promise->future();
}

bool DashAuthority::apply(const QByteArray& body)
{
    if (!JsonUtil::isValidUtf8(body))
        return false;
    const auto parsed = JsonUtil::parse(body);
    if (!parsed || !parsed->is_object())
        return false;
    const Json& j = *parsed;
    std::optional<QString> newError;
    if (!optText(j, "error", newError))
        return false;
    if (auto u = j.find("unchanged"); u != j.end() && u->is_boolean() && u->get<bool>()) {
        // Notifies only on a real difference; otherwise each idle poll would wake the listeners.
        if (newError != hub_.error_) {
            hub_.error_ = newError;
            hub_.notify();
        }
        return true;
    }

    // Check the whole answer before anything of it is applied.
    qint64 newRevision = -1;
    if (auto it = j.find("revision"); it != j.end()) {
        if (!it->is_number_integer())
            return false;
        newRevision = it->get<qint64>();
    }
    auto gen = j.find("generation");
    if (gen == j.end() || !gen->is_number_integer())
        return false;
    auto active = j.find("active");
    auto history = j.find("history");
    if (active == j.end() || !active->is_array() || history == j.end() || !history->is_array())
        return false;
    bool reset = false;
    if (auto it = j.find("reset"); it != j.end() && !it->is_null()) {
        if (!it->is_boolean())
            return false;
        reset = it->get<bool>();
    }
    std::vector<DashHit> hits;
    hits.reserve(active->size());
    for (const Json& e : *active) {
        auto h = RadarRecords::decodeDash(e);
        if (!h)
            return false;
        hits.push_back(std::move(*h));
    }
    // Decoded here only as a check. The JSON itself is what goes to the archive later, since it
    // also carries league and kick.
    for (const Json& e : *history) {
        if (!RadarRecords::decodeDash(e))
            return false;
        auto league = e.find("league");
        auto kick = e.find("kick");
        if ((league != e.end() && !league->is_null() && !league->is_string())
            || (kick != e.end() && !kick->is_null() && !kick->is_number()))
            return false;
    }

    // The keys held before the update, taken now because the hits are replaced below; the sound
    // step needs them to tell new hits from known ones.
    OSet<QString> before;
    for (const auto& [key, h] : hub_.dash_.hits)
        before.insert(key);
    remoteRevision_ = newRevision;
    // After a reset the answer starts at record 0, so the held history must go first or its
    // records would stand twice.
    if (reset)
        hub_.dash_.history.clear();
    hub_.dash_.hits.clear();
    for (DashHit& h : hits) {
        const QString key = h.key;
        hub_.dash_.hits[key] = std::move(h);
    }
    for (const Json& e : *history)
        hub_.archive_.add(kDash, e);
    remoteGeneration_ = gen->get<qint64>();
    if (auto c = j.find("cfg"); c != j.end() && c->is_object()) {
        hub_.config_.adopt(kDash, *c);
    }
    hub_.error_ = newError;

    // Read after the adoption above, so the sound follows the settings that came with this answer.
    const Json& ds = hub_.settingsOf(kDash);
    if (JsonField::isTrue(ds, RadarKeys::kSnd)) {
        const Json* rules = JsonField::member(ds, RadarKeys::kRules);
        const size_t nRules = rules && rules->is_array() ? rules->size() : 0;
        for (const auto& [key, h] : hub_.dash_.hits) {
            // A rule index outside the current rules is skipped: the list may be shorter than when
            // the hit was made.
            if (before.contains(key) || h.rule < 0 || size_t(h.rule) >= nRules)
                continue;
            const Json& rule = (*rules)[size_t(h.rule)];
            if (!JsonField::notFalse(rule, RadarKeys::kSnd))
                continue;
            hub_.playSound(JsonField::textOr(rule, RadarKeys::kSndId, QStringLiteral("bell")));
            // One sound per answer, however many hits are new.
            break;
        }
    }
    hub_.notify();
    return true;
}

QFuture<void> DashAuthority::load()
{
    // An error already standing blocks the load: the guard is neither read nor rebuilt, and ok_
    // turns false.
    if (hub_.error_) {
        ok_ = false;
        return finished();
    }
    const QString path = file();
    if (hub_.archive_.owns(kDash))
        AtomicFile::removeQuietly(path + QStringLiteral(".next")); // left by an interrupted save
    // Without a file the counts are replayed from the history, so the limits do not restart from 0
    // while hits are kept.
    if (!QFileInfo::exists(path)) {
        DashGuard rebuilt;
        const OMap<QString, Meta>& archived = hub_.archive_.archivedMeta();
        for (const DashHit& rec : hub_.dash_.history) {
            DashHit copy = rec;
            if (copy.type.isEmpty()) {
                qint64 kick = 0;
                if (auto it = archived.find(rec.m); it != archived.end())
                    kick = it->second.kickoff;
                // The kick-off is in seconds and the hit's time in milliseconds: kick 1000 makes a
                // hit at 1000000 or later "live_", an earlier one "pre_". An unknown kick-off is 0
                // and gives "pre_".
                copy.type =
                    (kick >= 1 && rec.t >= kick * 1000 ? QStringLiteral("live_") : QStringLiteral("pre_")) + rec.mk;
            }
            rebuilt.record(copy);
        }
        dashGuard_.replace(rebuilt);
        if (!save(rebuilt))
            ok_ = false;
        return finished();
    }
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    auto fail = [this, path] {
        ok_ = false;
        hub_.error_ = QStringLiteral("打水限制记录读取失败，已暂停出单，请检查本地文件");
        // Keep the unreadable file aside before a later save replaces it.
        const QString aside = path + QStringLiteral(".unreadable");
        // QFile::copy does not overwrite, so an older copy has to go first. The original is
        // copied, not moved: were it gone, the next load would rebuild the guard instead of
        // failing.
        QFile::remove(aside);
        QFile::copy(path, aside);
    };
    readLocalJson(path)
        .then(&hub_,
              [this, promise, fail](const Json& value) {
                  auto guard = DashGuard::fromJson(value);
                  qint64 gen = 0;
                  bool genOk = true;
                  if (value.is_object()) {
                      auto g = value.find("generation");
                      if (g != value.end() && !g->is_null()) {
                          // A missing or null generation reads as 0; any other non-integer fails
                          // the whole file.
                          genOk = g->is_number_integer();
                          if (genOk)
                              gen = g->get<qint64>();
                      }
                  }
                  if (!guard || !genOk) {
                      fail();
                  } else {
                      dashGuard_.replace(*guard);
                      generation_ = gen;
                  }
                  promise->finish();
              })
        .onFailed(&hub_, [promise, fail] {
            fail();
            promise->finish();
        });
    return promise->future();
}

namespace {

// True when the file already holds exactly these bytes (only read when the size matches).
bool sameFileContent(const QFileInfo& info, const QByteArray& bytes)
{
    if (!info.isFile() || info.size() != bytes.size())
        return false;
    QFile f(info.filePath());
    return f.open(QIODevice::ReadOnly) && f.readAll() == bytes;
}

} // namespace

bool DashAuthority::save(const DashGuard& guard)
{
    // A process that does not own the archive reports success without writing, so its callers
    // carry on.
    if (!hub_.archive_.owns(kDash))
        return true;
    const QString path = file();
    // The text includes generation_, so a caller that changes the generation must do so before
    // saving.
    const QByteArray bytes = text_.bytes(guard, generation_);
    // The file as this process left it holds what it wrote last; one changed since is read back.
    const QFileInfo info(path);
    // The size starts at -1, so the first save cannot match and compares with the file itself.
    const bool asLeft =
        info.isFile() && info.size() == saved_.size && info.lastModified().toMSecsSinceEpoch() == saved_.modified;
    if (asLeft ? bytes == saved_.bytes : sameFileContent(info, bytes))
        return true; // nothing changed: no rewrite, no flush
    QString err;
    if (!QDir().mkpath(info.absolutePath()))
        err = QStringLiteral("mkpath");
    const QString next = path + QStringLiteral(".next");
    // Written in full beside the target first, so a failed write leaves the current guard file as
    // it was.
    if (err.isEmpty())
        err = AtomicFile::writeSynced(next, bytes);
    if (err.isEmpty()) {
        err = AtomicFile::replace(next, path);
        if (!err.isEmpty())
            AtomicFile::removeQuietly(next);
    }
    if (!err.isEmpty()) {
        hub_.error_ = QStringLiteral("打水限制记录保存失败，已暂停新增出单");
        return false;
    }
    // A fresh QFileInfo, because the one above may still hold the size and time from before the
    // write.
    const QFileInfo written(path);
    saved_ = {bytes, written.size(), written.lastModified().toMSecsSinceEpoch()};
    return true;
}

void DashAuthority::clear()
{
    // The mirror changes nothing of its own here; once the main window confirms, sync() fetches
    // the emptied state.
    if (hub_.relayBase_) {
        QNetworkReply* r = hub_.relayPost(QStringLiteral("/dash/clear"), QByteArray(), 0);
        QObject::connect(r, &QNetworkReply::finished, &hub_, [this, r] {
            r->deleteLater();
            const QVariant status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            if (r->error() == QNetworkReply::NoError && status.toInt() == 200) {
                sync();
            } else {
                hub_.error_ = QStringLiteral("清空失败，未重置次数限制");
                hub_.notify();
            }
        });
        return;
    }
    // History first, then the generation, then the guard: a stop in between leaves the old
    // counts beside an emptied history, so the limits never restart from 0 over kept hits.
    if (hub_.archive_.owns(kDash) && !hub_.archive_.replace(kDash, {}).isEmpty()) {
        hub_.error_ = QStringLiteral("历史记录清空失败，未重置次数限制");
        return;
    }
    // Raised before the save, which writes the number into the file. A failed save takes the
    // generation back but not the revision, which costs the mirrors no more than one full answer.
    ++generation_;
    ++revision_;
    const DashGuard empty;
    if (!save(empty)) {
        --generation_; // the error text of the failed save stays
        return;
    }
    // Memory follows only after the empty guard is on disk, so a failed save leaves the counts in
    // force.
    dashGuard_.replace(empty);
    hub_.dash_.hits.clear();
    hub_.dash_.history.clear();
    hub_.archive_.forget(kDash);
    hub_.dashNotified_.clear();
    hub_.scanCache_.erase(kDash);
    ok_ = true;
    hub_.error_.reset();
}
