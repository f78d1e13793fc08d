/*
 * Keeps research samples, results and rules as sealed files in one folder, read and written
 * through a Vault. New samples go into segment files under fresh names, and importSamples consults
 * a plain index of hashes so that known ones are skipped. On reading, each walks the sample files
 * in path order, drops repeats, joins the match results through settle and hands the samples to a
 * visitor; loadAll and summary are built on it and load the results first. The per-folder mutex
 * table and the test hook are process-wide, each behind its own mutex.
 */
#include "ai/store.h"

#include "ai/research_fs.h"
#include "ai/settle_unit.h"
#include "core/clock.h"
#include "platform/atomic_file.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <thread>
#include <unordered_set>

namespace {

const QString kResults = QStringLiteral("res.yfv");
const QString kRules = QStringLiteral("rules.yfv");
const QString kIndex = QStringLiteral("imported.idx");
const QString kRestored = QStringLiteral(".restored-2");
const QString kBackup = QStringLiteral("backup");

std::mutex& hookMutex()
{
    static std::mutex m;
    return m;
}

ResearchIO::FaultHook& hook()
{
    static ResearchIO::FaultHook h;
    return h;
}

bool isSampleName(const QString& name)
{
    return (name.startsWith(QLatin1String("s-")) || name.startsWith(QLatin1String("d-")))
        && name.endsWith(QLatin1String(".yfv"));
}

// Retired files are "{ms}-s-….yfv" and "{ms}-d-….yfv".
bool isRetiredName(const QString& name)
{
    static const QRegularExpression re(QStringLiteral("^[0-9]+-[sd]-.*\\.yfv$"));
    return re.match(name).hasMatch();
}

QString markerText() { return Clock::localNow().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")); }

// The bytes go to a sibling temporary file first and the finished file then replaces the target,
// so a failed write leaves the old content in place. The temporary file is removed when the
// replace fails.
QString writePlain(const QString& path, const QByteArray& bytes)
{
    const QString tmp = path + QStringLiteral(".tmp");
    QString err = AtomicFile::writeSynced(tmp, bytes);
    if (!err.isEmpty())
        return err;
    err = AtomicFile::replace(tmp, path);
    if (!err.isEmpty())
        AtomicFile::removeQuietly(tmp);
    return err;
}

bool existsAny(const QString& path)
{
    const QFileInfo fi(path);
    return fi.exists() || fi.isSymLink();
}

} // namespace

void ResearchIO::setFaultHookForTest(FaultHook h)
{
    std::lock_guard lock(hookMutex());
    hook() = std::move(h);
}

QString ResearchIO::fault(const char* step, const QString& path)
{
    // The hook is copied out and run after the mutex is released, so it may take its time, throw
    // or install another hook without a deadlock.
    FaultHook h;
    {
        std::lock_guard lock(hookMutex());
        h = hook();
    }
    return h ? h(step, path) : QString();
}

std::mutex& ResearchIO::folderMutex(const QString& dir)
{
    static std::mutex guard;
    static std::map<QString, std::unique_ptr<std::mutex>> mutexes;
    const QString abs = QDir::cleanPath(QFileInfo(dir).absoluteFilePath());
    std::lock_guard lock(guard);
    // Entries are never erased and the mutex sits behind a unique_ptr, so the returned reference
    // stays valid after the guard is released. Cleaned absolute paths make "a/b" and "a/x/../b"
    // share one mutex.
    auto& m = mutexes[abs];
    if (!m)
        m = std::make_unique<std::mutex>();
    return *m;
}

QString ResearchIO::day(qint64 ms)
{
    // Months and days are padded, so 5 March 2024 gives "20240305" and sorting the texts sorts the
    // dates.
    const QDate d = QDateTime::fromMSecsSinceEpoch(ms).date();
    return QStringLiteral("%1%2%3")
        .arg(d.year())
        .arg(d.month(), 2, 10, QLatin1Char('0'))
        .arg(d.day(), 2, 10, QLatin1Char('0'));
}

QStringList ResearchIO::sampleFiles(const QString& dir)
{
    QStringList out;
    for (const QFileInfo& fi : ResearchFs::plainFiles(dir))
        if (isSampleName(fi.fileName()))
            out.push_back(ResearchFs::join(dir, fi.fileName()));
    std::sort(out.begin(), out.end()); // code-unit order: "d-" before "s-"
    return out;
}

std::vector<Sample> ResearchIO::readFile(const Vault& vault, const QString& path, bool* opened)
{
    // opened tells whether the vault could read the file, whatever its content: a file that opens
    // but does not parse sets it to true and still yields no samples.
    const auto plain = vault.readFile(path);
    if (opened)
        *opened = plain.has_value();
    if (!plain)
        return {};
    auto samples = Sample::parseArray(*plain);
    return samples ? std::move(*samples) : std::vector<Sample>{};
}

QString ResearchIO::writeSegment(const Vault& vault, const QString& dir, const std::vector<Sample>& samples)
{
    if (std::none_of(samples.begin(), samples.end(), [](const Sample& s) { return s.writable(); }))
        return {};
    if (QString err = ResearchFs::ensureDir(dir); !err.isEmpty())
        return err;
    QString path;
    do {
        path = ResearchFs::join(
            dir,
            QStringLiteral("s-%1-%2.yfv").arg(Clock::nowMs()).arg(QRandomGenerator::global()->bounded(1073741824)));
    } while (existsAny(path)); // a sample file is never overwritten
    return vault.writeFile(path, Sample::toJsonArray(samples));
}

qint64 ResearchIO::importSamples(const Vault& vault, const QString& dir, const std::vector<Sample>& samples,
                                 QString* err)
{
    if (samples.empty())
        return 0;
    const QString idxPath = ResearchFs::join(dir, kIndex);
    std::unordered_set<qint64> known;
    {
        QFile f(idxPath);
        if (f.open(QIODevice::ReadOnly)) {
            while (!f.atEnd()) {
                const QByteArray line = f.readLine();
                // readLine gives an empty array on a read error while atEnd can stay false, so
                // without this exit the loop might not end.
                if (line.isEmpty() && f.error() != QFileDevice::NoError)
                    break;
                bool ok = false;
                const qint64 h = line.trimmed().toLongLong(&ok);
                if (ok)
                    known.insert(h);
            }
        }
    }
    std::vector<Sample> fresh;
    for (const Sample& s : samples) {
        if (!s.writable())
            continue;
        if (known.insert(s.hash()).second)
            fresh.push_back(s);
    }
    if (fresh.empty())
        return 0;
    // The segment is written before the index. Were the order reversed, a failed write would leave
    // hashes of samples that were not stored, and later imports would skip them.
    if (QString e = writeSegment(vault, dir, fresh); !e.isEmpty()) {
        if (err)
            *err = e;
        return 0;
    }
    QByteArray lines;
    for (const Sample& s : fresh)
        lines += QByteArray::number(s.hash()) + '\n';
    (void)ResearchFs::appendSynced(idxPath, lines); // a lost line only means a later re-import, deduplicated on read
    return qint64(fresh.size());
}

ResearchIO::Visit ResearchIO::each(const Vault& vault, const QString& dir, const ResearchResults& results,
                                   qint64 cutSecs, const Visitor& visit,
                                   const std::function<void(size_t, qint64, qint64)>& onFirst)
{
    struct Read {
        std::vector<Sample> samples;
        bool opened = false;
        qint64 bytes = 0;
    };
    const QStringList files = sampleFiles(dir);
    Visit v;
    v.files = int(files.size());
    std::unordered_set<qint64> seen;
    bool firstSeen = false;
    // Files are opened and decoded a few ahead on workers, and visited strictly in path order.
    const size_t window = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 4);
    std::deque<std::future<Read>> ahead;
    qsizetype next = 0;
    auto launch = [&] {
        const QString& path = files[next++];
        // The task copies the path but refers to the vault. That holds because futures from
        // std::async wait in their destructor, so even when the visitor throws, the workers finish
        // before control leaves this function.
        ahead.push_back(std::async(std::launch::async, [&vault, path] {
            Read r;
            r.samples = readFile(vault, path, &r.opened);
            r.bytes = QFileInfo(path).size();
            return r;
        }));
    };
    while (next < files.size() && ahead.size() < window)
        launch();
    while (!ahead.empty()) {
        // Taking the oldest future first keeps path order whatever order the workers finish in,
        // and starting the next file before visiting keeps up to four reads in flight.
        Read r = ahead.front().get();
        ahead.pop_front();
        if (next < files.size())
            launch();
        if (r.opened)
            ++v.readable;
        if (onFirst && !firstSeen && !r.samples.empty()) {
            firstSeen = true;
            qint64 all = 0;
            for (const QString& f : files)
                all += QFileInfo(f).size();
            onFirst(r.samples.size(), r.bytes, all);
        }
        for (Sample& s : r.samples) {
            // ts is in milliseconds and the cutoff in seconds. Samples exactly at the cutoff stay,
            // and loadAll and summary pass -1 when there is no age limit.
            if (s.ts / 1000 < cutSecs)
                continue;
            // Of equal hashes the first in path order wins, so a day file's copy is preferred to a
            // segment's.
            if (!seen.insert(s.hash()).second)
                continue;
            settle(s, results);
            visit(s);
        }
    }
    return v;
}

ResearchIO::Loaded ResearchIO::loadAll(const Vault& vault, const QString& dir,
                                       const std::function<bool(const Sample&)>& keep, int keepDays, int maxLoaded)
{
    Loaded out;
    out.results = loadResults(vault, dir);
    const qint64 cut = keepDays > 0 ? Clock::nowMs() / 1000 - qint64(keepDays) * 86400 : -1;
    auto byTs = [](const Sample& a, const Sample& b) { return a.ts < b.ts; };
    // Only the newest maxLoaded are returned; trim as we go so memory stays bounded.
    auto trim = [&] {
        auto& v = out.samples;
        // The list must be longer than maxLoaded here; otherwise this unsigned subtraction would
        // wrap. nth_element then moves the oldest to the front without a full sort, which is
        // enough for dropping them.
        const auto drop = v.size() - size_t(maxLoaded);
        std::nth_element(v.begin(), v.begin() + qsizetype(drop), v.end(), byTs);
        v.erase(v.begin(), v.begin() + qsizetype(drop));
    };
    // Room for what the folder likely holds, up to a quarter above the limit; once that is full the
    // oldest are dropped instead of growing the list.
    const size_t roomMax = size_t(maxLoaded) / 4 * 5;
    auto reserve = [&](size_t samples, qint64 fileBytes, qint64 allBytes) {
        // If the first file has 1,000 samples in 1 MB and all files take 10 MB, the estimate is
        // 10,500 with the 5% margin. For the default limit of 400,000 the cap is 500,000.
        const double estimate = fileBytes > 0 ? double(samples) * double(allBytes) / double(fileBytes) * 1.05 : 0;
        out.samples.reserve(size_t(std::min(estimate, double(roomMax))));
    };
    each(
        vault, dir, out.results, cut,
        [&](Sample& s) {
            if (keep && !keep(s))
                return;
            // Trimming waits until the next push would reallocate. With room for 500,000 and a
            // limit of 400,000, a trim drops 100,000 at once, so its cost is spread over many
            // samples.
            if (out.samples.size() > size_t(maxLoaded) && out.samples.size() == out.samples.capacity())
                trim();
            out.samples.push_back(std::move(s));
        },
        reserve);
    if (out.samples.size() > size_t(maxLoaded))
        trim();
    std::sort(out.samples.begin(), out.samples.end(), byTs);
    return out;
}

// Fills in the scores and the profit s.u for a sample whose match result is known. An early return
// leaves s.u as it was, which isJunk and summary read as unsettled when it is empty; the scores
// may be set even then, as they are stored before the side and goal checks.
void ResearchIO::settle(Sample& s, const ResearchResults& results)
{
    const auto it = results.constFind(s.m);
    if (it == results.constEnd() || it->size() < 4)
        return;
    const QList<int>& r = *it;
    const bool half = s.mk.endsWith(QLatin1String("_ht"));
    const int periodHome = half ? r[2] : r[0];
    const int periodAway = half ? r[3] : r[1];
    if (periodHome < 0 || periodAway < 0)
        return;
    s.fh = r[0];
    s.fa = r[1];
    s.hh = r[2];
    s.ha = r[3];

    const auto sh = s.ind(SampleKeys::sh());
    QString side;
    // "strong" and "weak" become home or away through the sh indicator, where a value above 0.5
    // puts the strong side at home. With sh at 1, "weak" gives away; without sh the side stays
    // empty and no profit is computed.
    if (s.sd == QLatin1String("strong") || s.sd == QLatin1String("weak")) {
        if (sh)
            side = ((*sh > 0.5) == (s.sd == QLatin1String("strong"))) ? QStringLiteral("home") : QStringLiteral("away");
    } else {
        side = s.sd;
    }
    if (side.isEmpty())
        return;

    const bool live = s.mo == QLatin1String("live");
    const auto gs = s.ind(SampleKeys::goalsStrong());
    const auto gw = s.ind(SampleKeys::goalsWeak());
    const bool hasGoals = gs && gw && sh;
    double homeAt = 0, awayAt = 0;
    // Live handicap picks count just the goals after the sample, so the score at that time is
    // subtracted: taken at 1-0 and finished 2-1, the match settles as 1-1. Totals keep the whole
    // score.
    if (live && !s.mk.startsWith(QLatin1String("ou"))) {
        if (!hasGoals)
            return;
        // After minute 45 the current score may include second-half goals, which cannot be taken
        // off a half-time score.
        if (half && s.ind(SampleKeys::minute()).value_or(0) > 45)
            return;
        const bool strongHome = *sh > 0.5;
        homeAt = std::round(strongHome ? *gs : *gw);
        awayAt = std::round(strongHome ? *gw : *gs);
    }
    if (live && hasGoals) {
        const bool strongHome = *sh > 0.5;
        const double h = std::round(strongHome ? *gs : *gw);
        const double a = std::round(strongHome ? *gw : *gs);
        // A period score below the one seen at sampling means the two disagree, so no profit is
        // computed from them.
        if (periodHome < h || periodAway < a)
            return;
    }
    s.u = settleUnit(s.mk, side, periodHome - homeAt, periodAway - awayAt, s.l, s.p);
}

bool ResearchIO::isJunk(const Sample& s, const ResearchResults& results, qint64 nowMs)
{
    // settle must have run on the sample first: being unsettled although a result is stored is
    // what marks it as junk below, without waiting for its age.
    if (s.u)
        return false;
    if (results.contains(s.m))
        return true;
    // When k is below 1 the sample's own time stands in. The limit is 345,600 seconds, four days,
    // and a match exactly that old is not junk yet.
    const qint64 kick = s.k < 1 ? s.ts / 1000 : s.k;
    return nowMs / 1000 - kick > kJunkAgeSecs;
}

ResearchResults ResearchIO::loadResults(const Vault& vault, const QString& dir)
{
    ResearchResults out;
    const auto plain = vault.readFile(ResearchFs::join(dir, kResults));
    if (!plain)
        return out;
    const auto j = JsonUtil::parse(*plain);
    if (!j || !j->is_object())
        return out;
    for (auto it = j->begin(); it != j->end(); ++it) {
        // One entry of the wrong shape discards the whole table, so callers get either all results
        // or none.
        if (!it->is_array())
            return {};
        QList<int> v;
        for (const Json& x : *it) {
            if (!x.is_number())
                return {};
            const double d = x.get<double>();
            // Converting a double outside the int range is undefined, so it is cut and clamped
            // first: 2.7 becomes 2 and 1e12 becomes 2147483647.
            v.push_back(int(std::clamp(std::trunc(d), -2147483648.0, 2147483647.0)));
        }
        out.insert(JsonUtil::toQ(it.key()), v);
    }
    return out;
}

QString ResearchIO::saveResults(const Vault& vault, const QString& dir, const ResearchResults& results)
{
    if (QString err = ResearchFs::ensureDir(dir); !err.isEmpty())
        return err;
    Json j = Json::object();
    for (auto it = results.constBegin(); it != results.constEnd(); ++it) {
        Json a = Json::array();
        for (int x : *it)
            a.push_back(x);
        j[it.key().toStdString()] = std::move(a);
    }
    return vault.writeFile(ResearchFs::join(dir, kResults), JsonUtil::dumpBytes(j));
}

ResearchIO::Rules ResearchIO::loadRules(const Vault& vault, const QString& dir)
{
    const auto plain = vault.readFile(ResearchFs::join(dir, kRules));
    if (!plain)
        return {};
    const auto j = JsonUtil::parse(*plain);
    if (!j || !j->is_object())
        return {};
    Rules r;
    auto meta = j->find("meta");
    if (meta != j->end() && !meta->is_null()) {
        if (!meta->is_object())
            return {};
        r.meta = *meta;
    }
    auto rules = j->find("rules");
    if (rules != j->end() && !rules->is_null()) {
        if (!rules->is_array())
            return {};
        for (const Json& x : *rules)
            if (!x.is_object())
                return {};
        r.rules = *rules;
    }
    return r;
}

QString ResearchIO::saveRules(const Vault& vault, const QString& dir, const Json& rules, const Json& meta)
{
    if (QString err = ResearchFs::ensureDir(dir); !err.isEmpty())
        return err;
    Json j = Json::object();
    // A value of the wrong type is written as an empty object or array, since loadRules would
    // otherwise reject the whole file.
    j["meta"] = meta.is_object() ? meta : Json::object();
    j["rules"] = rules.is_array() ? rules : Json::array();
    return vault.writeFile(ResearchFs::join(dir, kRules), JsonUtil::dumpBytes(j));
}

Json ResearchIO::summary(const Vault& vault, const QString& dir, int keepDays)
{
    const ResearchResults results = loadResults(vault, dir);
    const qint64 now = Clock::nowMs();
    const qint64 cut = keepDays > 0 ? now / 1000 - qint64(keepDays) * 86400 : -1;
    qint64 first = 0, last = 0, n = 0, settled = 0, junk = 0;
    QSet<QString> matches, settledMatches, junkMatches;
    Json unresolved = Json::object();
    QSet<QString> unresolvedSeen;
    const Visit v = each(vault, dir, results, cut, [&](Sample& s) {
        if (n == 0 || s.ts < first)
            first = s.ts;
        if (n == 0 || s.ts > last)
            last = s.ts;
        ++n;
        matches.insert(s.m);
        if (s.u) {
            ++settled;
            settledMatches.insert(s.m);
        } else if (!results.contains(s.m) && !unresolvedSeen.contains(s.m)) {
            unresolvedSeen.insert(s.m);
            unresolved[s.m.toStdString()] = s.k;
        }
        if (isJunk(s, results, now)) {
            ++junk;
            junkMatches.insert(s.m);
        }
    });
    Json out = Json::object();
    out["files"] = v.files;
    out["readable"] = v.readable;
    out["unreadable"] = v.files - v.readable;
    out["first"] = first;
    out["last"] = last;
    out["n"] = n;
    out["settled"] = settled;
    out["matches"] = matches.size();
    out["settledMatches"] = settledMatches.size();
    out["junk"] = junk;
    out["junkMatches"] = junkMatches.size();
    out["unresolved"] = std::move(unresolved);
    out["bytes"] = bytes(dir);
    return out;
}

std::pair<int, int> ResearchIO::scan(const Vault& vault, const QString& dir)
{
    const QStringList files = sampleFiles(dir);
    int opened = 0;
    for (const QString& f : files)
        if (vault.readFile(f))
            ++opened;
    return {int(files.size()), opened};
}

qint64 ResearchIO::bytes(const QString& dir)
{
    qint64 total = 0;
    for (const QFileInfo& fi : ResearchFs::plainFiles(dir))
        total += fi.size();
    return total;
}

void ResearchIO::wipe(const QString& dir)
{
    if (!QFileInfo(dir).isDir())
        return;
    std::lock_guard lock(folderMutex(dir));
    for (const QFileInfo& fi : ResearchFs::plainFiles(dir)) {
        const QString name = fi.fileName();
        if (name.endsWith(QLatin1String(".yfv")) || name.endsWith(QLatin1String(".yfv.tmp")) || name == kIndex)
            QFile::remove(fi.filePath());
    }
    const QString backup = ResearchFs::join(dir, kBackup);
    const QFileInfo bi(backup);
    // A backup that is a link or junction is left alone, as deleting through it would remove files
    // in some other folder.
    if (bi.isDir() && !bi.isSymLink() && !bi.isJunction()) {
        for (const QFileInfo& fi : ResearchFs::plainFiles(backup))
            if (isRetiredName(fi.fileName()))
                QFile::remove(fi.filePath());
        QDir(dir).rmdir(kBackup); // only when nothing else is in it
    }
    (void)writePlain(ResearchFs::join(dir, kRestored), markerText().toUtf8());
}
