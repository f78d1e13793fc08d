// Compaction of the research folder (segments merged into verified day files, retention, the
// backup folder and its one-time restore) and the purge of samples that can never be settled.
#include "ai/research_fs.h"
#include "ai/store.h"
#include "core/clock.h"
#include "platform/atomic_file.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>

namespace {

const QString kLock = QStringLiteral(".compact.lock");
const QString kRestored = QStringLiteral(".restored-2");
const QString kBackup = QStringLiteral("backup");
const QString kBusy = QStringLiteral("本地数据正在整理中，请过一会儿再试");
const QString kNoLock = QStringLiteral("无法锁定本地数据");
const QString kVerifyFailed = QStringLiteral("新文件核对没通过，已停止（已处理的部分有效，其余原样保留）");
constexpr qint64 kLockFreshMs = 10 * 60 * 1000;

bool isRetiredName(const QString& name)
{
    static const QRegularExpression re(QStringLiteral("^[0-9]+-[sd]-.*\\.yfv$"));
    return re.match(name).hasMatch();
}

bool existsAny(const QString& path)
{
    const QFileInfo fi(path);
    return fi.exists() || fi.isSymLink();
}

// A real folder, not a link to one.
bool isRealDir(const QString& path)
{
    const QFileInfo fi(path);
    return fi.isDir() && !fi.isSymLink() && !fi.isJunction();
}

QString markerText() { return Clock::localNow().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")); }

// The folder's compaction lock: the process-wide mutex of the folder plus ".compact.lock",
// created atomically and touched at every batch so that only a dead holder's lock goes stale.
class CompactLock {
public:
    enum class State { Held, Busy, Failed };

    explicit CompactLock(const QString& dir)
        : dir_(dir), path_(ResearchFs::join(dir, kLock)), mutex_(ResearchIO::folderMutex(dir))
    {}
    ~CompactLock() { release(); }
    CompactLock(const CompactLock&) = delete;
    CompactLock& operator=(const CompactLock&) = delete;

    State take()
    {
        if (!mutex_.try_lock())
            return State::Busy;
        locked_ = true;
        const QFileInfo fi(path_);
        if (fi.exists() || fi.isSymLink()) {
            const qint64 age = Clock::nowMs() - fi.lastModified().toMSecsSinceEpoch();
            if (age < kLockFreshMs && age > -kLockFreshMs) {
                unlockMutex();
                return State::Busy;
            }
            QFile::remove(path_); // a dead holder's lock
        }
        QFile f(path_);
        if (!f.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            const bool taken = existsAny(path_);
            unlockMutex();
            return taken ? State::Busy : State::Failed;
        }
        const QByteArray pid = QByteArray::number(QCoreApplication::applicationPid());
        const bool ok = f.write(pid) == pid.size() && f.flush();
        f.close();
        if (!ok) {
            QFile::remove(path_);
            unlockMutex();
            return State::Failed;
        }
        held_ = true;
        return State::Held;
    }

    void refresh()
    {
        if (!held_)
            return;
        QFile f(path_);
        if (f.open(QIODevice::ReadWrite))
            f.setFileTime(QDateTime::fromMSecsSinceEpoch(Clock::nowMs()), QFileDevice::FileModificationTime);
    }

    void release()
    {
        if (held_)
            QFile::remove(path_);
        held_ = false;
        unlockMutex();
    }

private:
    void unlockMutex()
    {
        if (locked_)
            mutex_.unlock();
        locked_ = false;
    }

    QString dir_, path_;
    std::mutex& mutex_;
    bool locked_ = false;
    bool held_ = false;
};

QString backupDir(const QString& dir) { return ResearchFs::join(dir, kBackup); }

// Moves a file into the backup folder as "{ms}-{name}"; a failure leaves it where it was.
void retire(const QString& dir, const QString& path)
{
    if (!ResearchIO::fault("retire", path).isEmpty())
        return;
    const QString backup = backupDir(dir);
    if (!existsAny(backup))
        QDir().mkpath(backup);
    if (!isRealDir(backup))
        return;
    const QString name = QFileInfo(path).fileName();
    qint64 ms = Clock::nowMs();
    QString target;
    do {
        target = ResearchFs::join(backup, QStringLiteral("%1-%2").arg(ms++).arg(name));
    } while (existsAny(target));
    QFile::rename(path, target);
}

void pruneBackup(const QString& dir)
{
    const QString backup = backupDir(dir);
    if (!isRealDir(backup))
        return;
    const qint64 limit = Clock::nowMs() - ResearchIO::kBackupKeepSecs * 1000;
    for (const QFileInfo& fi : ResearchFs::plainFiles(backup))
        if (isRetiredName(fi.fileName()) && fi.lastModified().toMSecsSinceEpoch() < limit)
            QFile::remove(fi.filePath());
}

void restoreOnce(const QString& dir)
{
    const QString marker = ResearchFs::join(dir, kRestored);
    if (existsAny(marker))
        return;
    bool complete = true;
    const QString backup = backupDir(dir);
    if (isRealDir(backup)) {
        QStringList names;
        for (const QFileInfo& fi : ResearchFs::plainFiles(backup)) {
            const QString n = fi.fileName();
            if (isRetiredName(n)) // only what compaction retired, not the user's own files
                names.push_back(n);
        }
        std::sort(names.begin(), names.end());
        for (const QString& n : names) {
            const QString target = ResearchFs::join(dir, QStringLiteral("s-r") + n);
            if (existsAny(target))
                continue;
            const QString tmp = target + QStringLiteral(".tmp");
            QFile::remove(tmp);
            if (!ResearchIO::fault("restore", target).isEmpty() || !QFile::copy(ResearchFs::join(backup, n), tmp)
                || !AtomicFile::replace(tmp, target).isEmpty()) {
                QFile::remove(tmp);
                complete = false;
            }
        }
    }
    if (complete) {
        const QString tmp = marker + QStringLiteral(".tmp");
        if (AtomicFile::writeSynced(tmp, markerText().toUtf8()).isEmpty()
            && !AtomicFile::replace(tmp, marker).isEmpty())
            QFile::remove(tmp);
    }
}

// A fresh name "{prefix}{ms}{suffix}" for a new sample file; never one that exists.
QString freshName(const QString& dir, const QString& prefix, const QString& suffix)
{
    qint64 ms = Clock::nowMs();
    QString path;
    do {
        path = ResearchFs::join(dir, prefix + QString::number(ms++) + suffix);
    } while (existsAny(path));
    return path;
}

// Writes the samples and reads the file back; an error text when it does not hold them all.
QString writeVerified(const Vault& vault, const QString& path, const std::vector<const Sample*>& samples,
                      const char* writeStep, const char* verifyStep, bool* mismatch)
{
    *mismatch = false;
    QString err = ResearchIO::fault(writeStep, path);
    if (err.isEmpty())
        err = vault.writeFile(path, Sample::toJsonArray(samples));
    if (!err.isEmpty())
        return err;
    size_t back = ResearchIO::readFile(vault, path).size();
    if (!ResearchIO::fault(verifyStep, path).isEmpty())
        back = 0;
    if (back < samples.size()) {
        *mismatch = true;
        return kVerifyFailed;
    }
    return {};
}

struct DayBucket {
    std::vector<Sample> samples;
    QHash<QString, size_t> index;
};

// Merges one batch of segments into day files; the sources are retired only once every day file
// of the batch was read back whole. Returns an error text, empty on success.
QString mergeBatch(const Vault& vault, const QString& dir, const QStringList& files, qint64 cutSecs, int batch)
{
    QStringList retireList;
    QStringList days;
    QHash<QString, DayBucket> buckets;
    for (const QString& f : files) {
        std::vector<Sample> samples = ResearchIO::readFile(vault, f);
        if (samples.empty()) {
            if (QFileInfo(f).size() == 0)
                retireList.push_back(f);
            continue; // another key or damaged: stays in place
        }
        retireList.push_back(f);
        for (Sample& s : samples) {
            if (s.ts / 1000 < cutSecs)
                continue;
            const QString d = ResearchIO::day(s.ts);
            auto bit = buckets.find(d);
            if (bit == buckets.end()) {
                days.push_back(d);
                bit = buckets.insert(d, DayBucket{});
            }
            DayBucket& b = *bit;
            const QString key = s.key();
            auto ix = b.index.constFind(key);
            if (ix != b.index.constEnd()) {
                b.samples[*ix] = std::move(s);
            } else {
                b.index.insert(key, b.samples.size());
                b.samples.push_back(std::move(s));
            }
        }
    }
    const QString stamp = QString::number(batch);
    for (const QString& d : days) {
        const DayBucket& b = buckets[d];
        if (b.samples.empty())
            continue;
        std::vector<const Sample*> ptrs;
        ptrs.reserve(b.samples.size());
        for (const Sample& s : b.samples)
            if (s.writable())
                ptrs.push_back(&s);
        const QString path = freshName(dir, QStringLiteral("d-%1-").arg(d), stamp + QStringLiteral(".yfv"));
        bool mismatch = false;
        if (QString err = writeVerified(vault, path, ptrs, "day-write", "day-verify", &mismatch); !err.isEmpty())
            return err; // nothing of this batch is retired; day files already written stay
    }
    for (const QString& f : retireList)
        retire(dir, f);
    return {};
}

QString compactLocked(const Vault& vault, const QString& dir, int maxDays, CompactLock& lock)
{
    pruneBackup(dir);
    const qint64 cut = maxDays > 0 ? Clock::nowMs() / 1000 - qint64(maxDays) * 86400 : -1;
    const QStringList files = ResearchIO::sampleFiles(dir);
    if (cut > 0) {
        const QString cutDay = ResearchIO::day(cut * 1000);
        for (const QString& f : files) {
            const QString name = QFileInfo(f).fileName();
            if (name.startsWith(QLatin1String("d-")) && name.mid(2, 8) < cutDay)
                retire(dir, f);
        }
    }
    QStringList batchFiles;
    qint64 batchBytes = 0;
    int batch = 0;
    for (const QString& f : files) {
        if (!QFileInfo(f).fileName().startsWith(QLatin1String("s-")))
            continue;
        const QFileInfo fi(f);
        if (!fi.exists())
            continue;
        batchFiles.push_back(f);
        batchBytes += fi.size();
        if (batchBytes >= ResearchIO::kBatchBytes) {
            lock.refresh();
            if (QString err = mergeBatch(vault, dir, batchFiles, cut, batch); !err.isEmpty())
                return err;
            batchFiles.clear();
            batchBytes = 0;
            ++batch;
        }
    }
    if (!batchFiles.isEmpty()) {
        lock.refresh();
        return mergeBatch(vault, dir, batchFiles, cut, batch);
    }
    return {};
}

} // namespace

QString ResearchIO::compact(const Vault& vault, const QString& dir, int keepDays)
{
    if (!QFileInfo(dir).isDir())
        return {};
    CompactLock lock(dir);
    if (lock.take() != CompactLock::State::Held)
        return {}; // another compaction runs, or the lock cannot be written: the next run tries again
    restoreOnce(dir);
    return compactLocked(vault, dir, keepDays, lock);
}

ResearchIO::PurgeResult ResearchIO::purgeJunk(const Vault& vault, const QString& dir, QString* err)
{
    PurgeResult out;
    auto fail = [&](const QString& text) {
        if (err)
            *err = text;
        return out;
    };
    if (QString e = ResearchFs::ensureDir(dir); !e.isEmpty())
        return fail(e);
    CompactLock lock(dir);
    switch (lock.take()) {
    case CompactLock::State::Busy: out.lockRefused = true; return fail(kBusy);
    case CompactLock::State::Failed: out.lockRefused = true; return fail(kNoLock);
    case CompactLock::State::Held: break;
    }
    if (QString e = compactLocked(vault, dir, 0, lock); !e.isEmpty())
        return fail(e);
    const ResearchResults results = loadResults(vault, dir);
    const qint64 now = Clock::nowMs();
    QSet<QString> junkMatches;
    int rewritten = 0;
    for (const QString& f : sampleFiles(dir)) {
        const QString name = QFileInfo(f).fileName();
        if (!name.startsWith(QLatin1String("d-")))
            continue;
        const std::vector<Sample> samples = readFile(vault, f);
        if (samples.empty())
            continue;
        lock.refresh();
        std::vector<const Sample*> stay;
        qint64 junk = 0;
        for (const Sample& s : samples) {
            Sample copy = s;
            settle(copy, results);
            if (isJunk(copy, results, now)) {
                ++junk;
                junkMatches.insert(s.m);
            } else {
                stay.push_back(&s);
            }
        }
        out.kept += qint64(stay.size());
        if (junk == 0)
            continue;
        if (!stay.empty()) {
            const QString path = freshName(dir, QStringLiteral("d-%1-").arg(name.mid(2, 8)),
                                           QString::number(rewritten) + QStringLiteral("c.yfv"));
            bool mismatch = false;
            if (QString e = writeVerified(vault, path, stay, "purge-write", "purge-verify", &mismatch); !e.isEmpty()) {
                QFile::remove(path);
                out.kept -= qint64(stay.size());
                out.matches = junkMatches.size();
                return fail(mismatch ? kVerifyFailed : e);
            }
            ++rewritten;
        }
        retire(dir, f);
        out.removed += junk;
    }
    out.matches = junkMatches.size();
    return out;
}
