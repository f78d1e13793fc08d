#include "core/local_data.h"

#include "platform/atomic_file.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPromise>
#include <QtConcurrent/QtConcurrentRun>
#include <QScopeGuard>
#include <algorithm>
#include <limits>
#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

QString native(const QString& path) { return QDir::toNativeSeparators(path); }

QByteArray readAllOrThrow(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw LocalFileError(QStringLiteral("无法读取 %1：%2").arg(native(path), f.errorString()));
    QByteArray bytes = f.readAll();
    if (f.error() != QFileDevice::NoError)
        throw LocalFileError(QStringLiteral("无法读取 %1：%2").arg(native(path), f.errorString()));
    return bytes;
}

// Worker entry: the whole file, decoded.
Json readLocalJsonNow(const QString& path)
{
    const QByteArray bytes = readAllOrThrow(path);
    if (!JsonUtil::isValidUtf8(bytes))
        throw LocalFileError(QStringLiteral("%1 不是有效的 UTF-8 文本").arg(native(path)));
    std::optional<Json> value = JsonUtil::parse(bytes);
    if (!value)
        throw LocalFileError(QStringLiteral("%1 不是有效的 JSON").arg(native(path)));
    return std::move(*value);
}

bool atOrAfter(const Json& t, qint64 cutoff)
{
    if (t.is_number_unsigned()) {
        const auto u = t.get<std::uint64_t>();
        return u > std::uint64_t(std::numeric_limits<qint64>::max()) || qint64(u) >= cutoff;
    }
    return t.get<std::int64_t>() >= cutoff;
}

void keepLine(const QByteArray& line, qint64 cutoff, RecentLines& out)
{
    ++out.sourceCount;
    if (line.isEmpty() || !JsonUtil::isValidUtf8(line))
        return;
    std::optional<Json> v = JsonUtil::parse(line);
    if (!v || !v->is_object())
        return;
    const auto t = v->find("t");
    if (t == v->end() || !t->is_number_integer() || !atOrAfter(*t, cutoff))
        return;
    out.rows.push_back({QString::fromUtf8(line), std::move(*v)});
}

// Worker entry: the counted and filtered lines.
RecentLines readRecentLinesNow(const QString& path, qint64 cutoff)
{
    RecentLines out;
    if (!QFileInfo::exists(path))
        return out;
    const QByteArray bytes = readAllOrThrow(path);
    const qsizetype n = bytes.size();
    qsizetype start = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const char c = bytes.at(i);
        if (c != '\n' && c != '\r')
            continue;
        keepLine(bytes.sliced(start, i - start), cutoff, out);
        if (c == '\r' && i + 1 < n && bytes.at(i + 1) == '\n')
            ++i;
        start = i + 1;
    }
    if (start < n)
        keepLine(bytes.sliced(start), cutoff, out);
    return out;
}

struct Encoded {
    std::vector<QByteArray> texts;
    QString error;
};

// Worker entry: every file's text, in the set's order.
Encoded encodeSnapshot(const std::vector<std::function<QByteArray()>>& encoders)
{
    Encoded out;
    try {
        out.texts.reserve(encoders.size());
        for (const auto& encode : encoders)
            out.texts.push_back(encode());
    } catch (const std::exception& e) {
        out.texts.clear();
        out.error = QStringLiteral("无法编码 JSON：%1").arg(QString::fromUtf8(e.what()));
    }
    return out;
}

// Runs fn(result) on the application's thread in a later turn of its event loop, never inside the
// call that started the work, so each step of a save sees every save or invalidate made before it.
template <typename T, typename F> void continueOnUi(QFuture<T> future, F fn)
{
    future.then([fn = std::move(fn)](T value) mutable {
        QCoreApplication* app = QCoreApplication::instance();
        if (!app)
            return; // shutting down: the save goes no further
        QMetaObject::invokeMethod(
            app, [fn = std::move(fn), value = std::move(value)]() mutable { fn(std::move(value)); },
            Qt::QueuedConnection);
    });
}

// One save under way. It lives in its continuations, which all run on the application's thread,
// so the generation is only read there.
struct SaveJob : std::enable_shared_from_this<SaveJob> {
    std::shared_ptr<qint64> gen;
    qint64 mine = 0;
    std::vector<QString> targets;
    std::vector<QString> temps;
    std::vector<QByteArray> texts;
    std::function<void(int, const QString&)> afterWrite;
    QPromise<void> promise;

    bool current() const { return *gen == mine; }

    void removeTemps()
    {
        // Each name carries this save's generation, so nothing of another save is touched.
        for (const QString& t : temps)
            AtomicFile::removeQuietly(t);
    }

    // The texts of a large save are freed on a worker: returning tens of MB to the system takes
    // longer than a UI turn should.
    void releaseTexts()
    {
        if (!texts.empty())
            (void)QtConcurrent::run([t = std::move(texts)] {});
        texts.clear();
    }

    void succeed()
    {
        removeTemps();
        releaseTexts();
        promise.finish();
    }

    void fail(const QString& message)
    {
        removeTemps();
        releaseTexts();
        promise.setException(LocalFileError(message));
        promise.finish();
    }

    void writeNext(size_t i)
    {
        if (i == temps.size()) {
            renameAll();
            return;
        }
        continueOnUi(
            QtConcurrent::run([tmp = temps[i], bytes = texts[i]] { return AtomicFile::writeSynced(tmp, bytes); }),
            [job = shared_from_this(), i](const QString& err) {
                if (!err.isEmpty()) {
                    job->fail(err);
                    return;
                }
                if (job->afterWrite)
                    job->afterWrite(int(i), job->temps[i]);
                if (!job->current()) {
                    job->succeed();
                    return;
                }
                job->writeNext(i + 1);
            });
    }

    // Back to back, with no event processed in between: no newer save can start half way.
    void renameAll()
    {
#ifdef Q_OS_UNIX
        // The replaced files stay open until a worker closes them, so that freeing their blocks
        // (tens of ms for a large file) happens there rather than inside the rename.
        std::vector<int> old;
        for (const QString& t : targets) {
            const int fd = ::open(QFile::encodeName(t).constData(), O_RDONLY | O_CLOEXEC);
            if (fd >= 0)
                old.push_back(fd);
        }
        auto closeOld = qScopeGuard([&old] {
            if (!old.empty())
                (void)QtConcurrent::run([fds = std::move(old)] {
                    for (int fd : fds)
                        ::close(fd);
                });
        });
#endif
        for (size_t i = 0; i < temps.size(); ++i) {
            const QString err = AtomicFile::replace(temps[i], targets[i]);
            if (!err.isEmpty()) {
                fail(err);
                return;
            }
        }
        succeed();
    }
};

} // namespace

QFuture<Json> readLocalJson(const QString& path)
{
    if (QFileInfo(path).size() >= kWorkerReadBytes)
        return QtConcurrent::run(readLocalJsonNow, path);
    try {
        return QtFuture::makeReadyFuture(readLocalJsonNow(path));
    } catch (const LocalFileError& e) {
        return QtFuture::makeExceptionalFuture<Json>(e);
    }
}

QFuture<RecentLines> readRecentLines(const QString& path, qint64 cutoffMs)
{
    return QtConcurrent::run(readRecentLinesNow, path, cutoffMs);
}

QByteArray encodeJsonText(const Json& value) { return JsonUtil::dumpBytes(value); }

JsonSnapshotWriter::JsonSnapshotWriter() : gen_(std::make_shared<qint64>(0)) {}

void JsonSnapshotWriter::invalidate() { ++*gen_; }

QString JsonSnapshotWriter::tempPathFor(const QString& path, qint64 gen)
{
    return path + QStringLiteral(".tmp-%1-%2").arg(QCoreApplication::applicationPid()).arg(gen);
}

QFuture<void> JsonSnapshotWriter::save(JsonFileSet files) // NOLINT(performance-unnecessary-value-param): moved from
{
    TextFileSet encoders;
    encoders.reserve(files.size());
    for (auto& [path, value] : files)
        encoders.emplace_back(path,
                              [v = std::make_shared<const Json>(std::move(value))] { return encodeJsonText(*v); });
    return save(std::move(encoders));
}

QFuture<void> JsonSnapshotWriter::save(TextFileSet files) // NOLINT(performance-unnecessary-value-param): moved from
{
    Q_ASSERT(QCoreApplication::instance()); // continuations run on the application's thread
    auto job = std::make_shared<SaveJob>();
    job->gen = gen_;
    job->mine = ++*gen_;
    job->afterWrite = afterWrite;
    job->promise.start();
    QFuture<void> future = job->promise.future();

    std::vector<std::function<QByteArray()>> values;
    for (auto& [path, value] : files) {
        const auto same = std::find(job->targets.begin(), job->targets.end(), path);
        if (same != job->targets.end()) {
            values[size_t(same - job->targets.begin())] = std::move(value);
            continue;
        }
        job->targets.push_back(path);
        job->temps.push_back(tempPathFor(path, job->mine));
        values.push_back(std::move(value));
    }
    if (job->targets.empty()) {
        job->promise.finish();
        return future;
    }

    continueOnUi(QtConcurrent::run(encodeSnapshot, std::move(values)), [job](Encoded encoded) {
        if (!job->current()) {
            job->succeed();
            return;
        }
        if (!encoded.error.isEmpty()) {
            job->fail(encoded.error);
            return;
        }
        job->texts = std::move(encoded.texts);
        job->writeNext(0);
    });
    return future;
}
