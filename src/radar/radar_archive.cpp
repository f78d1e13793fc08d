// The 24-hour radar history: one JSON-lines file per radar type, owned by one process.
#include "core/clock.h"
#include "core/local_data.h"
#include "platform/app_paths.h"
#include "platform/atomic_file.h"
#include "radar/radar_hub.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPromise>
#include <QTimer>
#include <QtConcurrent>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <unistd.h>
#endif
#include <cerrno>

namespace {

constexpr qint64 kDayMs = 86400000;
constexpr qint64 kPruneEveryMs = 60000;
constexpr int kLinesPerSlice = 250;

QByteArray joinLines(const std::vector<ArchiveLine>& lines)
{
    qsizetype size = 0;
    for (const ArchiveLine& l : lines)
        size += l.text.size() + 1;
    QByteArray out;
    out.reserve(size);
    for (const ArchiveLine& l : lines) {
        out += l.text;
        out += '\n';
    }
    return out;
}


// Writes the whole file through a ".next" sibling that is flushed and renamed over it.
QString rewriteFile(const QString& path, const QByteArray& bytes)
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return QStringLiteral("mkpath");
    const QString next = path + QStringLiteral(".next");
    QString err = AtomicFile::writeSynced(next, bytes);
    if (err.isEmpty()) {
        err = AtomicFile::replace(next, path);
        if (!err.isEmpty())
            AtomicFile::removeQuietly(next);
    }
    return err;
}

// Calls f with the history list of a radar type; false for a type without one.
template <class F> bool withHistory(RadarHub& hub, const QString& type, F&& f)
{
    if (type == u"dash")
        f(hub.dashHistory);
    else if (type == u"mis")
        f(hub.misHistory);
    else if (type == u"eu")
        f(hub.euHistory);
    else if (type == u"water")
        f(hub.waterHistory);
    else if (type == u"line")
        f(hub.lineHistory);
    else
        return false;
    return true;
}

} // namespace

QString RadarHub::radarArchiveFile(const QString& type)
{
    return AppPaths::join(AppPaths::join(AppPaths::productFolder(), QStringLiteral("radar-history")),
                          type + QStringLiteral(".jsonl"));
}

Json RadarHub::archiveItem(Json encoded, const QString& matchId) const
{
    auto it = store->metas.find(matchId);
    const bool known = it != store->metas.end();
    encoded["league"] = known ? Json(JsonUtil::toStd(it->second.league)) : Json(nullptr);
    encoded["kick"] = known ? Json(it->second.kickoff) : Json(nullptr);
    return encoded;
}

bool RadarHub::addArchived(const QString& type, const Json& item)
{
    QString matchId;
    bool ok = false;
    withHistory(*this, type, [&](auto& history) {
        using R = typename std::decay_t<decltype(history)>::value_type;
        auto rec = RadarRecords::decode<R>(item);
        if (!rec)
            return;
        rec->end = rec->t;
        rec->why = QStringLiteral("命中");
        matchId = rec->m;
        history.push_back(std::move(*rec));
        ok = true;
    });
    if (!ok)
        return false;
    Meta meta;
    if (auto k = item.find("kick"); k != item.end() && k->is_number())
        meta.kickoff = k->is_number_integer() ? k->get<qint64>() : qint64(k->get<double>());
    auto l = item.find("league");
    meta.league = (l == item.end() || l->is_null()) ? QStringLiteral("其他") : JsonUtil::textOfQ(*l);
    archivedMeta[matchId] = meta;
    return true;
}

void RadarHub::appendPending(const QString& type, const Json& item)
{
    qint64 t = 0;
    if (auto it = item.find("t"); it != item.end() && it->is_number_integer())
        t = it->get<qint64>();
    pendingLines[type].push_back({t, JsonUtil::dumpBytes(item)});
}

QString RadarHub::appendLines(const QString& type, const std::vector<ArchiveLine>& lines)
{
    const QString path = radarArchiveFile(type);
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return QStringLiteral("mkpath");
    QFile f(path);
    if (!f.open(QIODevice::ReadWrite))
        return f.errorString();
    const qint64 before = f.size();
    QByteArray data;
    // A line cut short by an earlier failure must not swallow the first new line.
    if (before > 0 && f.seek(before - 1)) {
        char last = '\n';
        if (f.read(&last, 1) == 1 && last != '\n')
            data += '\n';
    }
    data += joinLines(lines);
    QString err;
    if (!f.seek(before) || f.write(data) != data.size() || !f.flush() || !AtomicFile::syncToDisk(f.handle()))
        err = f.errorString().isEmpty() ? QStringLiteral("write") : f.errorString();
    if (!err.isEmpty())
        f.resize(before); // leave no half line behind
    f.close();
    return err;
}

QString RadarHub::replaceArchive(const QString& type, const std::vector<ArchiveLine>& lines)
{
    return rewriteFile(radarArchiveFile(type), joinLines(lines));
}

bool RadarHub::pruneHistory(const QString& type, qint64 cutoff)
{
    bool lost = false;
    withHistory(*this, type, [&](auto& history) {
        const auto end = std::remove_if(history.begin(), history.end(), [&](const auto& r) { return r.t < cutoff; });
        lost = end != history.end();
        history.erase(end, history.end());
    });
    return lost;
}

void RadarHub::emptyHistory(const QString& type)
{
    withHistory(*this, type, [](auto& history) { history.clear(); });
}

bool RadarHub::flushArchive(qint64 now)
{
    const std::optional<QString> before = error;
    for (auto it = pendingLines.begin(); it != pendingLines.end(); ++it) {
        std::vector<ArchiveLine>& pending = it.value();
        if (pending.empty())
            continue;
        if (!appendLines(it->first, pending).isEmpty()) {
            error = QStringLiteral("历史记录暂时无法保存");
            continue; // stays pending; the next flush tries again, in order
        }
        std::vector<ArchiveLine>& lines = archiveLines[it->first];
        lines.insert(lines.end(), std::make_move_iterator(pending.begin()), std::make_move_iterator(pending.end()));
        pending.clear();
    }
    bool lostAny = false;
    if (now - lastPrune >= kPruneEveryMs) {
        lastPrune = now;
        const qint64 cutoff = now - kDayMs;
        for (auto it = archiveLines.begin(); it != archiveLines.end(); ++it) {
            const QString type = it->first;
            if (pruneHistory(type, cutoff)) {
                lostAny = true;
                if (type == u"dash") {
                    ++generation;
                    ++revision;
                }
            }
            std::vector<ArchiveLine>& lines = it.value();
            std::vector<ArchiveLine> kept;
            kept.reserve(lines.size());
            for (const ArchiveLine& l : lines)
                if (l.t >= cutoff)
                    kept.push_back(l);
            if (kept.size() == lines.size())
                continue;
            if (incompleteArchive.contains(type)) {
                lines = std::move(kept); // the file keeps the lines never read; it is not rewritten
                continue;
            }
            if (!replaceArchive(type, kept).isEmpty())
                error = QStringLiteral("过期历史无法从磁盘清除");
            else
                lines = std::move(kept);
        }
    }
    return lostAny || error != before;
}

void RadarHub::clearArchiveHistory(const QString& type)
{
    if (type == u"dash") {
        clearDashGuard();
        return;
    }
    if (!owns(type))
        return;
    if (!replaceArchive(type, {}).isEmpty()) {
        error = QStringLiteral("历史记录清空失败");
        return;
    }
    emptyHistory(type);
    archiveLines[type].clear();
    if (auto it = pendingLines.find(type); it != pendingLines.end())
        it.value().clear();
    incompleteArchive.erase(type);
    if (archiveLines.size() == 1)
        archivedMeta.clear();
    error.reset();
}

QFuture<void> RadarHub::loadArchive(const QString& type)
{
    archiveLines[type]; // from now on this process owns the file
    const qint64 cutoff = Clock::nowMs() - kDayMs;
    const QString path = radarArchiveFile(type);
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    if (!QFileInfo::exists(path)) {
        promise->finish();
        return promise->future();
    }
    auto failed = [this, type] {
        error = QStringLiteral("历史记录无法读取，请检查本地文件权限");
        incompleteArchive.insert(type);
    };
    struct Load {
        RecentLines read;
        size_t next = 0;
        std::vector<ArchiveLine> kept;
    };
    readRecentLines(path, cutoff)
        .then(this,
              [this, type, cutoff, path, promise, failed](QFuture<RecentLines> done) {
                  auto st = std::make_shared<Load>();
                  try {
                      st->read = done.takeResult(); // moved, not copied, onto the UI thread
                  } catch (...) {
                      failed();
                      promise->finish();
                      return;
                  }
                  st->kept.reserve(st->read.rows.size());
                  withHistory(*this, type, [&](auto& history) { history.reserve(history.size() + st->read.rows.size()); });
                  auto step = std::make_shared<std::function<void()>>();
                  *step = [this, st, step, type, cutoff, path, promise, failed] {
                      int added = 0;
                      auto& rows = st->read.rows;
                      while (st->next < rows.size() && added < kLinesPerSlice) {
                          const RecentLines::Row& row = rows[st->next++];
                          auto t = row.value.find("t");
                          if (t == row.value.end() || !t->is_number_integer() || t->get<qint64>() < cutoff)
                              continue;
                          if (!addArchived(type, row.value))
                              continue;
                          st->kept.push_back({t->get<qint64>(), row.text.toUtf8()});
                          ++added;
                      }
                      if (st->next < rows.size()) {
                          QTimer::singleShot(0, this, [step] { (*step)(); }); // give the event loop a turn
                          return;
                      }
                      // The parsed rows are freed on a worker: a hundred thousand small frees would
                      // otherwise hold up the event loop.
                      QtConcurrent::run([](std::shared_ptr<RecentLines> doomed) { doomed.reset(); },
                                        std::make_shared<RecentLines>(std::move(st->read)));
                      std::vector<ArchiveLine>& lines = archiveLines[type];
                      lines.insert(lines.end(), st->kept.begin(), st->kept.end());
                      const bool rewrite = qint64(st->kept.size()) != st->read.sourceCount;
                      auto done = [promise, step] {
                          promise->finish();
                          *step = nullptr;
                      };
                      if (!rewrite) {
                          QTimer::singleShot(0, this, done);
                          return;
                      }
                      // Expired or broken lines leave the file; the rewrite runs off the UI thread.
                      QtConcurrent::run([path, snapshot = st->kept] { return rewriteFile(path, joinLines(snapshot)); })
                          .then(this, [this, done](const QString& err) {
                              if (!err.isEmpty())
                                  error = QStringLiteral("历史记录无法读取，请检查本地文件权限");
                              done();
                          });
                  };
                  (*step)();
              })
        .onFailed(this, [promise, failed] {
            failed();
            promise->finish();
        });
    return promise->future();
}
