// The 24-hour radar history: one JSON-lines file per radar type, owned by one process.
#include "core/clock.h"
#include "core/decode.h"
#include "core/future_then.h"
#include "core/local_data.h"
#include "platform/app_paths.h"
#include "platform/atomic_file.h"
#include "radar/archive_read.h"
#include "radar/radar_archive.h"
#include "radar/record_decode.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPromise>
#include <QTimer>
#include <QtConcurrent>
#include <limits>


namespace {

using RadarArchive::archiveMeta;
using RadarArchive::ArchiveRead;
using RadarArchive::historyCopy;

// A record or line is kept while its time is at or after now minus this; load and flush both
// derive their cutoff from it (24 × 60 × 60 × 1000 ms).
constexpr qint64 kDayMs = 86400000;
constexpr qint64 kPruneEveryMs = 60000;
// Records moved into a history per turn of the event loop: 600 loaded records take three turns of
// 250, 250 and 100.
constexpr int kLinesPerSlice = 250;

// Sums the sizes first so the buffer is allocated once. Each line gets its own newline, the last
// one too, so "ab" and "c" make 5 bytes and a later append starts on a fresh line. No lines give
// empty bytes, which is how a clear empties a file.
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


// Writes the whole file through a sibling that is flushed and renamed over it. The loader's
// worker and the GUI thread use different siblings, so a clear during a load never shares one.
QString rewriteFile(const QString& path, const QByteArray& bytes, QLatin1String sibling = QLatin1String(".next"))
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return QStringLiteral("mkpath");
    // The sibling lies in the target's own folder, so the rename stays on one volume.
    const QString next = path + sibling;
    // An empty string means success here and in the callers. The rename is tried only after the
    // new content was written without error, so a failed write leaves the target as it was.
    QString err = AtomicFile::writeSynced(next, bytes);
    if (err.isEmpty()) {
        err = AtomicFile::replace(next, path);
        if (!err.isEmpty())
            AtomicFile::removeQuietly(next);
    }
    return err;
}


// Worker entry: reads, decodes and filters a whole history file; rewrites it when lines left it.
template <class R> std::shared_ptr<ArchiveRead<R>> readArchive(const QString& path, qint64 cutoff)
{
    auto out = std::make_shared<ArchiveRead<R>>();
    QFile f(path);
    // A file that can't be opened is marked failed rather than returned as empty, because the
    // loader must know that unread lines may still be in it.
    if (!f.open(QIODevice::ReadOnly)) {
        out->failed = true;
        return out;
    }
    QByteArray bytes = f.readAll();
    // readAll returns whatever it got before an error. Decoding such a part and rewriting the file
    // from it would lose the rest, so the read counts as failed.
    if (f.error() != QFileDevice::NoError) {
        out->failed = true;
        return out;
    }
    // Closed before the rewrite below, since on Windows an open handle can block the rename over
    // this path.
    f.close();
    decodeArchive(std::move(bytes), cutoff, *out);
    // Allocates, on the worker, an empty vector with capacity for every loaded record; the loader
    // swaps it into a history that is still empty.
    out->room.reserve(out->records.size());
    // Fewer lines kept than the source held means some were dropped: with 1000 counted and 990
    // kept, the file is written again with the 990. Equal counts leave the disk alone.
    if (qint64(out->lines.size()) != out->sourceCount) {
        out->rewritten = true;
        out->rewriteError = rewriteFile(path, joinLines(out->lines), QLatin1String(".load"));
    }
    return out;
}

// Frees a worker's leftovers on a worker: a hundred thousand small frees would hold up the event loop.
template <class T> void freeElsewhere(std::shared_ptr<T> doomed)
{
    (void)QtConcurrent::run([doomed = std::move(doomed)]() mutable { doomed.reset(); });
}

} // namespace

HistoryArchive::HistoryArchive(const Store& store, std::optional<QString>& error, QObject* context, Histories histories)
    : store_(store), error_(error), context_(context), histories_(histories)
{}

// Maps a type name to its typed record list and hands that list to f. f is compiled against each
// of the lists, so callers pass generic lambdas. An unknown name returns false without calling f,
// and callers rely on that to leave everything unchanged.
template <class F> bool HistoryArchive::withHistory(const QString& type, F&& f)
{
    if (type == u"dash")
        f(histories_.dash);
    else if (type == u"mis")
        f(histories_.mis);
    else if (type == u"eu")
        f(histories_.eu);
    else if (type == u"water")
        f(histories_.water);
    else if (type == u"line")
        f(histories_.line);
    else
        return false;
    return true;
}

QString HistoryArchive::file(const QString& type)
{
    return AppPaths::join(AppPaths::join(AppPaths::productFolder(), QStringLiteral("radar-history")),
                          type + QStringLiteral(".jsonl"));
}

// Writes the match's league and kickoff into the item itself, as the store knows them at this
// moment, so a later load can rebuild them from the line alone. A match the store doesn't know
// gets null for both.
Json HistoryArchive::archiveItem(Json encoded, const QString& matchId) const
{
    auto it = store_.metas().find(matchId);
    const bool known = it != store_.metas().end();
    encoded["league"] = known ? Json(JsonUtil::toStd(it->second.league)) : Json(nullptr);
    encoded["kick"] = known ? Json(it->second.kickoff) : Json(nullptr);
    return encoded;
}

// Adds an item to the in-memory history only, by decoding it to the type's record. An unknown type
// or an item that doesn't decode returns false before either the history or archivedMeta_ is
// touched.
bool HistoryArchive::add(const QString& type, const Json& item)
{
    QString matchId;
    bool ok = false;
    withHistory(type, [&](auto& history) {
        using R = typename std::decay_t<decltype(history)>::value_type;
        auto rec = historyCopy<R>(RadarRecords::TreeView(item));
        if (!rec)
            return;
        matchId = rec->m;
        history.push_back(std::move(*rec));
        ok = true;
    });
    if (!ok)
        return false;
    // Keyed by match and not by type, so a newer item of any type replaces what was held for that
    // match.
    archivedMeta_[matchId] = *archiveMeta(RadarRecords::TreeView(item));
    return true;
}

// The history in memory is updated in every process, but a line is queued for disk only where this
// process owns the type's file. Nothing is written here; the queue waits for the next flush.
void HistoryArchive::record(const QString& type, const QString& matchId, Json encoded)
{
    Json item = archiveItem(std::move(encoded), matchId);
    add(type, item);
    if (owns(type))
        appendPending(type, item);
}

void HistoryArchive::appendPending(const QString& type, const Json& item)
{
    // The time is stored beside the text so that pruning needn't parse the line again. An item
    // without an integer "t" keeps 0, which lies before any real cutoff, so its line leaves at the
    // next prune.
    qint64 t = 0;
    if (auto it = item.find("t"); it != item.end() && it->is_number_integer())
        t = it->get<qint64>();
    pendingLines_[type].push_back({t, JsonUtil::dumpBytes(item)});
}

// Appends the lines as one unit: either all of them are written and synced and the result is
// empty, or an error comes back and the file is cut to its former size.
QString HistoryArchive::appendLines(const QString& type, const std::vector<ArchiveLine>& lines)
{
    const QString path = file(type);
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return QStringLiteral("mkpath");
    // Opened for reading as well, because the last byte has to be inspected; this mode also
    // creates a missing file.
    QFile f(path);
    if (!f.open(QIODevice::ReadWrite))
        return f.errorString();
    // Both the position the new data goes to and the size to return to after a failure.
    const qint64 before = f.size();
    QByteArray data;
    // A line cut short by an earlier failure must not swallow the first new line.
    if (before > 0 && f.seek(before - 1)) {
        // Starts as a newline so that a failed read adds no extra line break.
        char last = '\n';
        if (f.read(&last, 1) == 1 && last != '\n')
            data += '\n';
    }
    data += joinLines(lines);
    QString err;
    // The order matters: flush hands Qt's buffer to the system before the sync asks for it to
    // reach the disk. Comparing the written size catches a short write.
    if (!f.seek(before) || f.write(data) != data.size() || !f.flush() || !AtomicFile::syncToDisk(f.handle()))
        err = f.errorString().isEmpty() ? QStringLiteral("write") : f.errorString();
    if (!err.isEmpty())
        f.resize(before); // leave no half line behind
    f.close();
    return err;
}

QString HistoryArchive::replace(const QString& type, const std::vector<ArchiveLine>& lines) const
{
    return rewriteFile(file(type), joinLines(lines));
}

// Tests every record instead of stopping at the first fresh one, because load puts older records
// behind those added while it ran. A record exactly at the cutoff stays, matching the line filter
// in flush. Returns whether any record went.
bool HistoryArchive::pruneHistory(const QString& type, qint64 cutoff)
{
    bool lost = false;
    withHistory(type, [&](auto& history) {
        const auto end = std::remove_if(history.begin(), history.end(), [&](const auto& r) { return r.t < cutoff; });
        lost = end != history.end();
        history.erase(end, history.end());
    });
    return lost;
}

void HistoryArchive::emptyHistory(const QString& type)
{
    withHistory(type, [](auto& history) { history.clear(); });
}

// A batch moves from pendingLines_ to archiveLines_ only after its append succeeded, so a failed
// batch is neither lost nor listed as saved. Each type is handled by itself; one failing file
// doesn't hold up the others.
void HistoryArchive::appendPendingNow()
{
    for (auto it = pendingLines_.begin(); it != pendingLines_.end(); ++it) {
        std::vector<ArchiveLine>& pending = it.value();
        if (pending.empty())
            continue;
        if (!appendLines(it->first, pending).isEmpty()) {
            error_ = QStringLiteral("历史记录暂时无法保存");
            continue; // stays pending; the next flush tries again, in order
        }
        std::vector<ArchiveLine>& lines = archiveLines_[it->first];
        lines.insert(lines.end(), std::make_move_iterator(pending.begin()), std::make_move_iterator(pending.end()));
        pending.clear();
    }
}

// Saves waiting lines on each call, but prunes at most once a minute: after a prune at 100000, a
// call at 159999 skips it and one at 160000 runs it. Appending comes first, so fresh lines are
// already in archiveLines_ if a prune rewrites the file from it.
HistoryArchive::Flushed HistoryArchive::flush(qint64 now)
{
    const std::optional<QString> before = error_;
    appendPendingNow();
    Flushed out;
    if (now - lastPrune_ >= kPruneEveryMs) {
        // Set before the work, so a rewrite that fails is tried again after a minute and not on
        // every flush.
        lastPrune_ = now;
        const qint64 cutoff = now - kDayMs;
        // Walks the types that have an entry here, which load creates, so files this process
        // hasn't taken over are left alone.
        for (auto it = archiveLines_.begin(); it != archiveLines_.end(); ++it) {
            const QString type = it->first;
            if (pruneHistory(type, cutoff)) {
                out.changed = true;
                if (type == u"dash")
                    out.dashPruned = true;
            }
            std::vector<ArchiveLine>& lines = it.value();
            // Copies the surviving lines instead of moving them, because the full list must remain
            // intact if the rewrite fails. The size difference then remains too, and the next
            // prune tries again.
            std::vector<ArchiveLine> kept;
            kept.reserve(lines.size());
            for (const ArchiveLine& l : lines)
                if (l.t >= cutoff)
                    kept.push_back(l);
            if (kept.size() == lines.size())
                continue;
            if (incompleteArchive_.contains(type)) {
                lines = std::move(kept); // the file keeps the lines never read; it is not rewritten
                continue;
            }
            if (!replace(type, kept).isEmpty())
                error_ = QStringLiteral("过期历史无法从磁盘清除");
            else
                lines = std::move(kept);
        }
    }
    // A changed error message counts as a change even when no record was pruned.
    out.changed = out.changed || error_ != before;
    return out;
}

// The disk goes first: if the file can't be emptied, the history and the pending lines stay as
// they were and only the error is set.
void HistoryArchive::clear(const QString& type)
{
    if (!owns(type))
        return;
    if (!replace(type, {}).isEmpty()) {
        error_ = QStringLiteral("历史记录清空失败");
        return;
    }
    emptyHistory(type);
    forget(type);
    // archivedMeta_ is shared by all types, so it is dropped only when this is the sole type with
    // an entry; otherwise records of another type may still refer to it.
    if (archiveLines_.size() == 1)
        archivedMeta_.clear();
    error_.reset();
}

// Empties the lists but keeps their map entries, since the entry in archiveLines_ marks ownership.
// Pending lines must go as well, or the next flush would write items from before the clear. The
// raised counter tells a load still under way that its data is outdated.
void HistoryArchive::forget(const QString& type)
{
    if (auto it = archiveLines_.find(type); it != archiveLines_.end())
        it.value().clear();
    if (auto it = pendingLines_.find(type); it != pendingLines_.end())
        it.value().clear();
    incompleteArchive_.erase(type);
    ++archiveClears_[type];
}

// Reads the file on a worker, then moves the records into the history in slices on the event loop.
// The returned future finishes on each path: no file, unknown type, failed read, a clear in
// between, or the last slice. Records may be added meanwhile; loaded ones go behind them.
QFuture<void> HistoryArchive::load(const QString& type)
{
    // The lookup creates the entry even when there is no file yet; flush and clear go by its
    // presence.
    archiveLines_[type]; // from now on this process owns the file
    const qint64 cutoff = Clock::nowMs() - kDayMs;
    const QString path = file(type);
    // Siblings of a save that a crash interrupted; only the owner writes them, and not yet.
    AtomicFile::removeQuietly(path + QStringLiteral(".next"));
    AtomicFile::removeQuietly(path + QStringLiteral(".load"));
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    // Taken before the worker starts, so a clear at any later point makes the counts differ.
    const qint64 clearsBefore = archiveClears_[type];
    const bool reading = QFileInfo::exists(path) && withHistory(type, [&](auto& history) {
                             using R = typename std::decay_t<decltype(history)>::value_type;
                             using Read = ArchiveRead<R>;
                             // A plain pointer kept across event loop turns, so the history object
                             // must stay in place until the load ends.
                             std::vector<R>* target = &history;
                             // Each turn of the event loop moves one slice of records into the history. The step gets
                             // itself as an argument, so the pending turn is the only owner of the load's state.
                             auto step = [this, type, target, promise,
                                          clearsBefore](auto self, std::shared_ptr<Read> read, size_t next) -> void {
                                 // Checked at every slice, because a clear can arrive between two
                                 // turns.
                                 if (archiveClears_[type] != clearsBefore) {
                                     // Cleared meanwhile: what was read is history no more; the worker's rewrite (even
                                     // one that failed half-way) may have landed after the clear on disk.
                                     if (!replace(type, {}).isEmpty())
                                         error_ = QStringLiteral("历史记录清空失败");
                                     freeElsewhere(std::move(read));
                                     promise->finish();
                                     return;
                                 }
                                 // The match data goes in with the first slice, so records that
                                 // are already visible can be matched to it. Where both sides know
                                 // a match, the loaded entry wins.
                                 if (next == 0) {
                                     if (archivedMeta_.empty())
                                         std::swap(archivedMeta_, read->metas);
                                     else
                                         for (auto it = read->metas.begin(); it != read->metas.end(); ++it)
                                             archivedMeta_[it->first] = it->second;
                                     if (target->empty())
                                         target->swap(read->room); // room made by the worker: no large allocation here
                                 }
                                 const size_t end = std::min(read->records.size(), next + kLinesPerSlice);
                                 for (; next < end; ++next)
                                     target->push_back(std::move(read->records[next]));
                                 if (next < read->records.size()) {
                                     // Moved along, never copied: the last share must go to the worker that frees it.
                                     QTimer::singleShot(0, context_, [self, read = std::move(read), next]() mutable {
                                         self(self, std::move(read), next);
                                     });
                                     return;
                                 }
                                 // The raw lines follow only after the last record. Lines already
                                 // here were appended by flushes during the load, so the loaded
                                 // ones are added to them.
                                 std::vector<ArchiveLine>& lines = archiveLines_[type];
                                 if (lines.empty())
                                     lines.swap(read->lines);
                                 else
                                     lines.insert(lines.end(), std::make_move_iterator(read->lines.begin()),
                                                  std::make_move_iterator(read->lines.end()));
                                 // The records stay loaded; only the rewrite of the file failed.
                                 if (!read->rewriteError.isEmpty())
                                     error_ = QStringLiteral("历史记录无法读取，请检查本地文件权限");
                                 freeElsewhere(std::move(read));
                                 promise->finish();
                             };
                             // The worker captures just the path and the cutoff, so it touches no
                             // member of this object.
                             onFinished(QtConcurrent::run([path, cutoff] { return readArchive<R>(path, cutoff); }),
                                        context_, [this, type, promise, step](QFuture<std::shared_ptr<Read>> done) {
                                            std::shared_ptr<Read> read;
                                            // takeResult rethrows what the worker threw; read then
                                            // stays null and is handled like a failed read.
                                            try {
                                                read = done.takeResult(); // taken, so the future keeps no share of it
                                            } catch (...) {}
                                            if (!read || read->failed) {
                                                error_ = QStringLiteral("历史记录无法读取，请检查本地文件权限");
                                                // While the type is in this set, flush prunes memory
                                                // but never rewrites the file; new lines are still
                                                // appended. A successful clear takes it out.
                                                incompleteArchive_.insert(type); // the file may hold lines never read
                                                promise->finish();
                                                return;
                                            }
                                            step(step, std::move(read), 0);
                                        });
                         });
    // No worker was started, so nothing else would finish the promise.
    if (!reading)
        promise->finish();
    return promise->future();
}
