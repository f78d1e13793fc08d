// The 24-hour radar history: one JSON-lines file per radar type, owned by one process.
#include "core/clock.h"
#include "core/decode.h"
#include "core/future_then.h"
#include "core/local_data.h"
#include "platform/app_paths.h"
#include "platform/atomic_file.h"
#include "radar/radar_hub.h"
#include "radar/record_decode.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPromise>
#include <QTimer>
#include <QtConcurrent>
#include <simdjson.h>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_map>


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


// Writes the whole file through a sibling that is flushed and renamed over it. The loader's
// worker and the GUI thread use different siblings, so a clear during a load never shares one.
QString rewriteFile(const QString& path, const QByteArray& bytes,
                    QLatin1String sibling = QLatin1String(".next"))
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return QStringLiteral("mkpath");
    const QString next = path + sibling;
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
        f(hub.dash.history);
    else if (type == u"mis")
        f(hub.mis.history);
    else if (type == u"eu")
        f(hub.eu.history);
    else if (type == u"water")
        f(hub.water.history);
    else if (type == u"line")
        f(hub.line.history);
    else
        return false;
    return true;
}

// The history copy of an archive item: the decoded record, ended at its own time.
template <class R, class V> std::optional<R> historyCopy(const V& item)
{
    auto rec = RadarRecords::DecodeFrom<R>::from(item);
    if (rec) {
        rec->end = rec->t;
        rec->why = QStringLiteral("命中");
    }
    return rec;
}

// The league and kick-off an archive item carries for its match.
template <class V> std::optional<Meta> archiveMeta(const V& item)
{
    Meta meta;
    if (const V k = item.member("kick"); k && !k.isNull()) {
        double d = 0;
        if (!k.getInt(meta.kickoff) && k.getNum(d))
            meta.kickoff = qint64(d);
    }
    const V l = item.member("league");
    if (!l || l.isNull())
        meta.league = QStringLiteral("其他");
    else if (!l.textForm(meta.league))
        return std::nullopt;
    return meta;
}

// Gives each distinct short text of one load a single QString, so the records of a large file
// share their keys and formats instead of holding a copy each; the quotes' texts (match ids,
// books, markets) are the feed's shared ones.
class TextPool {
public:
    QuoteReader quotes;

    QString get(std::string_view s)
    {
        if (s.size() > 96)
            return QString::fromUtf8(s.data(), qsizetype(s.size()));
        auto it = texts_.find(s);
        if (it == texts_.end())
            it = texts_.emplace(std::string(s), QString::fromUtf8(s.data(), qsizetype(s.size()))).first;
        return it->second;
    }

private:
    struct Hash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    std::unordered_map<std::string, QString, Hash, std::equal_to<>> texts_;
};

// The view over a simdjson value for the fast reading of history lines. It answers only for the
// plain forms this program writes (strings, integers, reals, lists, objects); for anything else it
// answers false, and the line is read again through the Json tree, which has the final word.
class FastView {
public:
    using Element = simdjson::dom::element;
    using Type = simdjson::dom::element_type;

    FastView() = default;
    FastView(Element e, TextPool* pool) : e_(e), pool_(pool), present_(true) {}

    explicit operator bool() const { return present_; }
    bool isObject() const { return is(Type::OBJECT); }
    bool isArray() const { return is(Type::ARRAY); }
    bool isNull() const { return is(Type::NULL_VALUE); }

    FastView member(std::string_view key) const
    {
        FastView found;
        if (isObject())
            for (const auto field : object())
                if (field.key == key)
                    found = FastView(field.value, pool_); // the last of equal keys wins, as in the tree
        return found;
    }
    FastView at(size_t i) const
    {
        if (!isArray())
            return {};
        auto r = array().at(i);
        return r.error() ? FastView() : FastView(r.value_unsafe(), pool_);
    }
    // Numbers convert exactly as the tree converts them (an unsigned integer wraps to signed).
    bool getInt(qint64& out) const
    {
        if (is(Type::INT64))
            out = e_.get_int64().value_unsafe();
        else if (is(Type::UINT64))
            out = qint64(e_.get_uint64().value_unsafe());
        else
            return false;
        return true;
    }
    bool getNum(double& out) const
    {
        if (is(Type::INT64))
            out = double(e_.get_int64().value_unsafe());
        else if (is(Type::UINT64))
            out = double(e_.get_uint64().value_unsafe());
        else if (is(Type::DOUBLE))
            out = e_.get_double().value_unsafe();
        else
            return false;
        return true;
    }
    bool getText(QString& out) const
    {
        if (!is(Type::STRING))
            return false;
        out = pool_->get(e_.get_string().value_unsafe());
        return true;
    }
    bool getBool(bool& out) const
    {
        if (!is(Type::BOOL))
            return false;
        out = e_.get_bool().value_unsafe();
        return true;
    }
    bool textForm(QString& out) const
    {
        if (isNull()) {
            out = JsonUtil::toQ(std::string());
            return true;
        }
        return getText(out);
    }
    bool numbers(std::vector<double>& out) const
    {
        if (!isArray())
            return false;
        std::vector<double> got;
        for (const Element e : array()) {
            double d = 0;
            if (!FastView(e, pool_).getNum(d))
                return false;
            got.push_back(d);
        }
        out = std::move(got);
        return true;
    }
    // A quote by the rules of Q::fromJson, read by the feed's own quote reader.
    bool quote(QConstRef& out) const
    {
        if (!isObject())
            return false;
        auto q = std::make_shared<Q>();
        if (!pool_->quotes.read(object(), *q))
            return false;
        out = std::move(q);
        return true;
    }

private:
    bool is(Type type) const { return present_ && e_.type() == type; }
    // By value: the range of a for loop must not hang on a temporary result.
    simdjson::dom::object object() const { return e_.get_object().value_unsafe(); }
    simdjson::dom::array array() const { return e_.get_array().value_unsafe(); }

    Element e_;
    TextPool* pool_ = nullptr;
    bool present_ = false;
};

// What the worker hands to the UI thread: everything is built and allocated off the event loop,
// so the hand-over only moves and swaps.
template <class R> struct ArchiveRead {
    bool failed = false;          // the file could not be read
    qint64 sourceCount = 0;       // every line of the file
    std::vector<R> records;       // history copies, in file order
    std::vector<R> room;          // empty, with room for every record: the history takes it over
    std::vector<ArchiveLine> lines;
    OMap<QString, Meta> metas;    // per match, the last line's
    bool rewritten = false;       // expired or broken lines left the file
    QString rewriteError;
};

// One line of the file, judged the way the generic reader judges it.
template <class R> void keepLineSlowly(const char* data, qsizetype size, qint64 cutoff, ArchiveRead<R>& out)
{
    const QByteArray line(data, size);
    if (!JsonUtil::isValidUtf8(line))
        return;
    const std::optional<Json> v = JsonUtil::parse(line);
    if (!v || !v->is_object())
        return;
    // A time past the 64-bit range wraps below the cutoff, as it does in the decoder.
    const auto t = v->find("t");
    if (t == v->end() || !t->is_number_integer() || t->get<qint64>() < cutoff)
        return;
    auto rec = historyCopy<R>(RadarRecords::TreeView(*v));
    if (!rec)
        return;
    out.metas[rec->m] = *archiveMeta(RadarRecords::TreeView(*v));
    out.lines.push_back({rec->t, line});
    out.records.push_back(std::move(*rec));
}

// Worker entry: reads, decodes and filters a whole history file; rewrites it when lines left it.
template <class R> std::shared_ptr<ArchiveRead<R>> readArchive(const QString& path, qint64 cutoff)
{
    auto out = std::make_shared<ArchiveRead<R>>();
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        out->failed = true;
        return out;
    }
    QByteArray bytes = f.readAll();
    if (f.error() != QFileDevice::NoError) {
        out->failed = true;
        return out;
    }
    f.close();
    // simdjson reads a little past the end of what it parses.
    bytes.reserve(bytes.size() + qsizetype(simdjson::SIMDJSON_PADDING));
    const char* base = bytes.constData();
    simdjson::dom::parser parser;
    TextPool pool;
    auto keep = [&](qsizetype start, qsizetype size) {
        ++out->sourceCount;
        if (size == 0)
            return;
        const auto doc = parser.parse(base + start, size_t(size), false);
        if (!doc.error()) {
            const FastView item(doc.value_unsafe(), &pool);
            qint64 t = 0;
            if (item.isObject() && item.member("t").getInt(t)) {
                if (t < cutoff)
                    return;
                auto rec = historyCopy<R>(item);
                auto meta = rec ? archiveMeta(item) : std::nullopt;
                if (meta) {
                    out->metas[rec->m] = std::move(*meta);
                    out->lines.push_back({rec->t, QByteArray(base + start, size)});
                    out->records.push_back(std::move(*rec));
                    return;
                }
            }
        }
        keepLineSlowly(base + start, size, cutoff, *out);
    };
    // Line ends "\n", "\r\n" and "\r"; a last line without an end counts.
    const qsizetype n = bytes.size();
    qsizetype start = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const char c = base[i];
        if (c != '\n' && c != '\r')
            continue;
        keep(start, i - start);
        if (c == '\r' && i + 1 < n && base[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    if (start < n)
        keep(start, n - start);
    out->room.reserve(out->records.size());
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

QString RadarHub::radarArchiveFile(const QString& type)
{
    return AppPaths::join(AppPaths::join(AppPaths::productFolder(), QStringLiteral("radar-history")),
                          type + QStringLiteral(".jsonl"));
}

Json RadarHub::archiveItem(Json encoded, const QString& matchId) const
{
    auto it = store->metas().find(matchId);
    const bool known = it != store->metas().end();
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
        auto rec = historyCopy<R>(RadarRecords::TreeView(item));
        if (!rec)
            return;
        matchId = rec->m;
        history.push_back(std::move(*rec));
        ok = true;
    });
    if (!ok)
        return false;
    archivedMeta[matchId] = *archiveMeta(RadarRecords::TreeView(item));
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

void RadarHub::appendPendingNow()
{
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
}

bool RadarHub::flushArchive(qint64 now)
{
    const std::optional<QString> before = error;
    appendPendingNow();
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
    ++archiveClears[type];
    if (archiveLines.size() == 1)
        archivedMeta.clear();
    error.reset();
}

QFuture<void> RadarHub::loadArchive(const QString& type)
{
    archiveLines[type]; // from now on this process owns the file
    const qint64 cutoff = Clock::nowMs() - kDayMs;
    const QString path = radarArchiveFile(type);
    // Siblings of a save that a crash interrupted; only the owner writes them, and not yet.
    AtomicFile::removeQuietly(path + QStringLiteral(".next"));
    AtomicFile::removeQuietly(path + QStringLiteral(".load"));
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    const qint64 clearsBefore = archiveClears[type];
    const bool reading = QFileInfo::exists(path) && withHistory(*this, type, [&](auto& history) {
        using R = typename std::decay_t<decltype(history)>::value_type;
        using Read = ArchiveRead<R>;
        std::vector<R>* target = &history;
        // Each turn of the event loop moves one slice of records into the history. The step gets
        // itself as an argument, so the pending turn is the only owner of the load's state.
        auto step = [this, type, target, promise, clearsBefore](auto self, std::shared_ptr<Read> read,
                                                                 size_t next) -> void {
            if (archiveClears[type] != clearsBefore) {
                // Cleared meanwhile: what was read is history no more; the worker's rewrite (even
                // one that failed half-way) may have landed after the clear on disk.
                if (!replaceArchive(type, {}).isEmpty())
                    error = QStringLiteral("历史记录清空失败");
                freeElsewhere(std::move(read));
                promise->finish();
                return;
            }
            if (next == 0) {
                if (archivedMeta.empty())
                    std::swap(archivedMeta, read->metas);
                else
                    for (auto it = read->metas.begin(); it != read->metas.end(); ++it)
                        archivedMeta[it->first] = it->second;
                if (target->empty())
                    target->swap(read->room); // room made by the worker: no large allocation here
            }
            const size_t end = std::min(read->records.size(), next + kLinesPerSlice);
            for (; next < end; ++next)
                target->push_back(std::move(read->records[next]));
            if (next < read->records.size()) {
                // Moved along, never copied: the last share must go to the worker that frees it.
                QTimer::singleShot(0, this, [self, read = std::move(read), next]() mutable {
                    self(self, std::move(read), next);
                });
                return;
            }
            std::vector<ArchiveLine>& lines = archiveLines[type];
            if (lines.empty())
                lines.swap(read->lines);
            else
                lines.insert(lines.end(), std::make_move_iterator(read->lines.begin()),
                             std::make_move_iterator(read->lines.end()));
            if (!read->rewriteError.isEmpty())
                error = QStringLiteral("历史记录无法读取，请检查本地文件权限");
            freeElsewhere(std::move(read));
            promise->finish();
        };
        onFinished(QtConcurrent::run([path, cutoff] { return readArchive<R>(path, cutoff); }), this,
                   [this, type, promise, step](QFuture<std::shared_ptr<Read>> done) {
                std::shared_ptr<Read> read;
                try {
                    read = done.takeResult(); // taken, so the future keeps no share of it
                } catch (...) {
                }
                if (!read || read->failed) {
                    error = QStringLiteral("历史记录无法读取，请检查本地文件权限");
                    incompleteArchive.insert(type); // the file may hold lines never read
                    promise->finish();
                    return;
                }
                step(step, std::move(read), 0);
            });
    });
    if (!reading)
        promise->finish();
    return promise->future();
}
