/*
 * Runs one research job on a detached background thread and reports back to the MiningRun that
 * started it. Both sides share a MiningShared, which outlives whichever ends first; reports go
 * through post to the owner's thread and end in deliver. runJob validates the job, updates the
 * research folder, loads and filters samples, mines each goal and finishes with a done or err
 * report. Stopping is cooperative through an atomic flag that the job and its Throttle poll. A
 * process-wide count of threads lets waitAll wait for those that no object joins.
 */
#include "ai/mining_worker.h"

#include "ai/miner.h"
#include "ai/store.h"
#include "ai/vault.h"
#include "core/clock.h"
#include "core/numfmt.h"

#include <QHash>
#include <QPointer>
#include <QSet>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

// State shared by a run and its thread. The atomics are read without the mutex; owner and guard
// are set under m.
struct MiningShared {
    std::atomic<bool> stop{false};
    std::atomic<bool> alive{false};
    std::mutex m;
    MiningRun* owner = nullptr; // cleared by the owner's destructor, under m
    QPointer<MiningRun> guard;  // made on the owner's thread

    // Queued to the owner's thread, in order; dropped once the owner is gone.
    void post(Json report)
    {
        std::lock_guard lock(m);
        if (!owner)
            return;
        // Posting under m keeps the owner's destructor from completing meanwhile. The guard is
        // tested later, on the owner's thread, for a run deleted while the report was queued.
        QMetaObject::invokeMethod(
            owner,
            [g = guard, r = std::move(report)] {
                if (g)
                    g->deliver(r);
            },
            Qt::QueuedConnection);
    }
};

namespace {

// Every mining thread of the process, for waitAll.
std::mutex gThreadsMutex;
// Paired with gThreadsMutex, which guards gThreads.
std::condition_variable gThreadsDone;
int gThreads = 0;

// Ends a job with a text for the user; runJob turns it into an err report.
struct JobError {
    QString text;
};

Json message(const char* key, Json value)
{
    Json j = Json::object();
    j[key] = std::move(value);
    return j;
}

// The goal count of a sample: its stated total if present, otherwise the sum of both sides.
// Nothing when neither is available, and such a sample is never dropped as near a goal.
std::optional<qint64> goalsOf(const Sample& s)
{
    static const auto total = SampleKeys::intern(std::string_view("goalsTotal"));
    if (total)
        if (const auto g = s.ind(*total))
            return NumFmt::roundInt(*g);
    const auto a = s.ind(SampleKeys::goalsStrong());
    const auto b = s.ind(SampleKeys::goalsWeak());
    if (a && b)
        return NumFmt::roundInt(*a + *b);
    return std::nullopt;
}

// Per match and goal count: the first and the last minute at which a live sample showed it.
struct GoalTimes {
    std::map<qint64, double> first, last;
};

// A goal shows as a change of count between samples of the same match. With 1 goal at minute 30, a
// count of 2 first seen at minute 32 drops the sample, at 33 it does not. With 2 goals at minute
// 32, a count of 1 last seen at minute 30 drops it. A long gap between samples leaves the goal's
// time open, so the sample stays.
bool nearGoal(const Sample& s, std::optional<qint64> goals, const GoalTimes* times)
{
    if (s.mo != QLatin1String("live") || !goals || !times)
        return false;
    const auto minute = s.ind(SampleKeys::minute());
    if (!minute)
        return false;
    const double t = *minute;
    for (const auto& [count, at] : times->first)
        if (count > *goals && at <= t + 2)
            return true; // a goal fell within 2 minutes after the sample
    for (const auto& [count, at] : times->last)
        if (count < *goals && at >= t - 2)
            return true; // a goal fell within 2 minutes before it
    return false;
}

// A missing key or a value that is no array throws, so a malformed option cannot pass as an empty
// list, which would mean no restriction.
QStringList textList(const Json& opts, const char* key)
{
    const auto it = opts.find(key);
    if (it == opts.end() || !it->is_array())
        throw JobError{QStringLiteral("研究选项缺少列表 %1").arg(QLatin1String(key))};
    QStringList out;
    for (const Json& v : *it)
        out << JsonUtil::textOfQ(v);
    return out;
}

// Options of a custom search. Empty modes, mks or books do not restrict; jc differs, as an absent
// or null one does not restrict while an empty list admits no match.
struct Custom {
    std::optional<QSet<QString>> only;
    QStringList goals;
    QSet<QString> modes, mks, books;
    std::optional<QSet<QString>> jc;
};

Custom readOptions(const Json& opts)
{
    if (!opts.is_object())
        throw JobError{QStringLiteral("研究选项不是对象")};
    Custom c;
    const QStringList only = textList(opts, "only");
    // An empty choice of keys becomes no choice. mineSeg takes its depth from the size of the set,
    // so an empty set would search nothing.
    if (!only.isEmpty())
        c.only = QSet<QString>(only.begin(), only.end());
    c.goals = textList(opts, "goals");
    const auto toSet = [](const QStringList& l) { return QSet<QString>(l.begin(), l.end()); };
    c.modes = toSet(textList(opts, "modes"));
    c.mks = toSet(textList(opts, "mks"));
    c.books = toSet(textList(opts, "books"));
    if (const auto jc = opts.find("jc"); jc != opts.end() && !jc->is_null())
        c.jc = toSet(textList(opts, "jc"));
    return c;
}

// Runs on the mining thread and touches the owner only through post. No exception may leave it,
// since one escaping a thread function terminates the process; the handlers at the end turn each
// into an err report.
void runJob(const MiningJob& job, MiningShared& sh)
{
    sh.post(message("ctl", true));
    const auto stopped = [&sh] { return sh.stop.load(std::memory_order_relaxed); };
    try {
        const std::optional<Vault> vault = Vault::fromHex(job.keyHex);
        if (!vault)
            throw JobError{QStringLiteral("数据密钥无效（应为 64 位十六进制数字）")};
        // Options are checked before anything touches the folder.
        const std::optional<Custom> custom = job.opts ? std::optional<Custom>(readOptions(*job.opts)) : std::nullopt;
        const QString& dir = job.path;

        sh.post(message("p", "整理本地数据…"));
        if (!job.bets.empty()) {
            std::vector<Sample> bets;
            bets.reserve(job.bets.size());
            for (const Json& j : job.bets) {
                QString err;
                auto s = Sample::fromJson(j, &err);
                if (!s)
                    throw JobError{QStringLiteral("模拟投注样本有误：") + err};
                bets.push_back(std::move(*s));
            }
            QString err;
            // Importing comes before compacting and loading so that the new bets take part in this
            // search.
            ResearchIO::importSamples(*vault, dir, bets, &err);
            if (!err.isEmpty())
                throw JobError{err};
        }
        if (const QString err = ResearchIO::compact(*vault, dir, job.keepDays); !err.isEmpty())
            throw JobError{err};

        sh.post(message("p", "读取并解密本地数据…"));
        const QSet<QString> books(job.books.begin(), job.books.end());
        // A range below one day means the whole history. The cast comes before the multiplication
        // because 25 days are already 2160000000 ms, beyond a 32-bit int.
        const qint64 from = job.rangeDays >= 1 ? Clock::nowMs() - qint64(job.rangeDays) * 86400000 : 0;
        qint64 total = 0;
        std::vector<Sample> loaded =
            ResearchIO::loadAll(
                *vault, dir,
                [&](const Sample& s) {
                    // Counted ahead of the tests, so total also includes samples that are
                    // unsettled, too old or of another bookmaker.
                    ++total;
                    return s.u && s.ts >= from && usable(s) && (books.isEmpty() || books.contains(s.b));
                },
                job.keepDays)
                .samples;
        // Taken before the move, which leaves loaded unfit for counting.
        const size_t before = loaded.size();
        const std::vector<Sample> samples = dropNearGoals(std::move(loaded));
        const qint64 dropped = qint64(before - samples.size());
        QSet<QString> matchIds;
        for (const Sample& s : samples)
            matchIds.insert(s.m);
        const qint64 n = qint64(samples.size());
        const qint64 matches = matchIds.size();

        sh.post(
            message("p",
                    JsonUtil::toStd(
                        QStringLiteral("读到 %1 条样本，其中 %2 条已结算可用（%3 场比赛；去掉进球前后 2 分钟的 %4 条）")
                            .arg(total)
                            .arg(n)
                            .arg(matches)
                            .arg(dropped)
                        + (job.rangeDays < 1 ? QStringLiteral("，全部历史")
                                             : QStringLiteral("，只用最近 %1 天").arg(job.rangeDays)))));

        const auto meta = [&](const std::optional<QString>& why) {
            Json m = Json::object();
            m["ts"] = Clock::nowMs();
            m["n"] = n;
            m["matches"] = matches;
            m["total"] = total;
            if (why)
                m["why"] = JsonUtil::toStd(*why);
            return m;
        };
        // The closing report of a job that did not fail. It carries the stopped flag, so rules
        // from a search cut short can be told from a full result.
        const auto done = [&](const std::vector<Rule>& rules, const std::optional<QString>& why) {
            Json list = Json::array();
            for (const Rule& r : rules)
                list.push_back(r.toJson());
            Json j = Json::object();
            j["done"] = std::move(list);
            j["meta"] = meta(why);
            j["stopped"] = stopped();
            sh.post(std::move(j));
        };

        // No segment can hold more matches than the whole set, so mining could not succeed. This
        // is a normal result with a reason, not an error.
        if (matches < MinerDetail::kMinMatches) {
            done({},
                 QStringLiteral("已结算的比赛只有 %1 场，至少要 60 场才能研究（前 60% 找规律、后 40% 复核）")
                     .arg(matches));
            return;
        }

        // One throttle serves all goals, so the work and pause rhythm carries over from one to the
        // next.
        Throttle throttle = Throttle::forPercent(job.cpu, stopped);
        std::vector<Rule> rules;
        const auto mineGoal = [&](const QString& goal, const std::optional<QSet<QString>>& only,
                                  const std::function<bool(const Sample&)>& where) {
            const QString head = goal == QLatin1String("win") ? QStringLiteral("高胜率：") : QStringLiteral("高输率：");
            std::vector<Rule> found = mine(
                samples, goal, [&](const QString& text) { sh.post(message("p", JsonUtil::toStd(head + text))); },
                throttle, only, where);
            std::move(found.begin(), found.end(), std::back_inserter(rules));
        };
        if (!custom) {
            // Without options both goals are searched over all samples. Each call adds to rules,
            // so the final list is ordered within a goal, not across goals.
            for (const char* goal : {"win", "loss"}) {
                if (stopped())
                    break;
                mineGoal(QString::fromLatin1(goal), std::nullopt, {});
            }
        } else {
            const Custom& c = *custom;
            // An empty set lets all samples through, and all four tests must pass.
            const auto where = [&c](const Sample& s) {
                return (c.modes.isEmpty() || c.modes.contains(s.mo)) && (c.mks.isEmpty() || c.mks.contains(s.mk))
                    && (c.books.isEmpty() || c.books.contains(s.b)) && (!c.jc || c.jc->contains(s.m));
            };
            for (const QString& goal : c.goals) {
                if (stopped())
                    break;
                mineGoal(goal, c.only, where);
            }
        }
        std::optional<QString> why;
        if (rules.empty())
            why =
                QStringLiteral(
                    "在 %1 "
                    "场已结算的比赛里，没找到“前期找到、后期复核也赚”的规律。数据越多越容易找到，几千场以上比较可靠。")
                    .arg(matches);
        done(rules, why);
    } catch (const JobError& e) {
        sh.post(message("err", JsonUtil::toStd(e.text)));
    } catch (const std::exception& e) {
        sh.post(message("err", e.what()));
    } catch (...) {
        sh.post(message("err", "未知错误"));
    }
}

// Arguments are moved into the inner block so that the job and this thread's share of the state
// are released before gThreads falls. waitAll can therefore return only after that clean-up.
void threadMain(std::shared_ptr<MiningShared> shared, MiningJob job)
{
    {
        // Everything of the run is gone before the thread counts as ended.
        const std::shared_ptr<MiningShared> sh = std::move(shared);
        const MiningJob j = std::move(job);
        runJob(j, *sh);
        sh->alive = false;
    }
    std::lock_guard lock(gThreadsMutex);
    --gThreads;
    gThreadsDone.notify_all();
}

} // namespace

MiningRun::MiningRun(QObject* parent) : QObject(parent), shared_(std::make_shared<MiningShared>()) {}

// Does not wait for the thread. It asks for a stop and, under m, waits at most for a post in
// progress; later posts find no owner and do nothing.
MiningRun::~MiningRun()
{
    shared_->stop = true;
    std::lock_guard lock(shared_->m);
    shared_->owner = nullptr;
}

// A run starts at most once. If no thread can be created, the flag and the count are taken back
// and started_ stays false, so another attempt is possible.
bool MiningRun::start(MiningJob job, QString* err)
{
    if (started_) {
        if (err)
            *err = QStringLiteral("这次研究已经启动过");
        return false;
    }
    {
        std::lock_guard lock(shared_->m);
        shared_->owner = this;
        shared_->guard = this;
    }
    // Set before the thread exists, as a short job could otherwise clear it first and leave the
    // run looking alive for good.
    shared_->alive = true;
    {
        std::lock_guard lock(gThreadsMutex);
        // Counted before the launch so that waitAll cannot miss a thread that has not begun to
        // run.
        ++gThreads;
    }
    try {
        std::thread(threadMain, shared_, std::move(job)).detach();
    } catch (const std::system_error& e) {
        shared_->alive = false;
        {
            std::lock_guard lock(gThreadsMutex);
            --gThreads;
        }
        if (err)
            *err = QStringLiteral("无法启动后台线程：") + QString::fromLocal8Bit(e.what());
        return false;
    }
    started_ = true;
    return true;
}

// Only raises the flag, which is not lowered again. The thread ends at its next check, still
// sending its closing report.
void MiningRun::stop() { shared_->stop = true; }

bool MiningRun::running() const { return shared_->alive; }

// Covers the threads of all runs in the process. Returns true once none is left and false when the
// time runs out; a negative time only checks. It does not ask the threads to stop.
bool MiningRun::waitAll(int ms)
{
    std::unique_lock lock(gThreadsMutex);
    return gThreadsDone.wait_for(lock, std::chrono::milliseconds(std::max(0, ms)), [] { return gThreads == 0; });
}

void MiningRun::deliver(const Json& report)
{
    // A copy: the handler may replace itself or delete this run.
    const auto handler = onReport;
    if (handler)
        handler(report);
}

// The pause that makes 40 ms of work the given share of the time. 50 % gives (4000 + 50) / 100 =
// 40 ms, 30 % gives (5600 + 30) / 60 = 93 ms. The clamp also keeps the divisor above zero.
int Throttle::pauseFor(int percent)
{
    const int p = std::clamp(percent, 5, 90);
    // 40 × (100 − p) / p rounded half away from zero, in integers.
    return (2 * 40 * (100 - p) + p) / (2 * p);
}

Throttle Throttle::forPercent(int p, std::function<bool()> shouldStop)
{
    Throttle t;
    // Has to match the 40 in pauseFor, or the share of time no longer fits the percentage.
    t.workMs = 40;
    t.sleepMs = pauseFor(p);
    t.shouldStop = std::move(shouldStop);
    t.since_ = std::chrono::steady_clock::now();
    return t;
}

// Cheap enough to call per candidate: until the work slice is used up it only reads the clock.
void Throttle::tick()
{
    if (sleepMs <= 0)
        return;
    using namespace std::chrono;
    auto now = steady_clock::now();
    if (now - since_ < milliseconds(workMs))
        return;
    // Slept in short slices so that a stop ends the pause early.
    const auto until = now + milliseconds(sleepMs);
    while (now < until && !stopRequested()) {
        std::this_thread::sleep_for(std::min<steady_clock::duration>(until - now, milliseconds(10)));
        now = steady_clock::now();
    }
    // The next slice starts after the pause, so time asleep is not taken for work.
    since_ = steady_clock::now();
}

// Live samples from late in the period are left out: past minute 40 for markets ending in "_ht",
// past minute 80 for others. Minute 80 itself is still used. Samples that are not live or state no
// minute stay.
bool usable(const Sample& s)
{
    if (s.mo != QLatin1String("live"))
        return true;
    const auto minute = s.ind(SampleKeys::minute());
    if (!minute)
        return true;
    if (std::isnan(*minute))
        return false;
    return *minute <= (s.mk.endsWith(QLatin1String("_ht")) ? 40 : 80);
}

// Needs two passes: a goal is often shown only by a later sample, so the times of all matches must
// be complete before any sample is judged. The order of the kept samples does not change.
std::vector<Sample> dropNearGoals(std::vector<Sample> samples)
{
    QHash<QString, GoalTimes> times;
    // Parallel to samples by index, so the second pass need not work the counts out again.
    std::vector<std::optional<qint64>> goals(samples.size());
    for (size_t i = 0; i < samples.size(); ++i) {
        const Sample& s = samples[i];
        goals[i] = goalsOf(s);
        const auto minute = s.ind(SampleKeys::minute());
        if (s.mo != QLatin1String("live") || !goals[i] || !minute)
            continue;
        GoalTimes& t = times[s.m];
        const auto f = t.first.find(*goals[i]);
        // Minutes are compared instead of relying on input order, so samples may arrive unsorted.
        if (f == t.first.end() || *minute < f->second)
            t.first[*goals[i]] = *minute;
        const auto l = t.last.find(*goals[i]);
        if (l == t.last.end() || *minute > l->second)
            t.last[*goals[i]] = *minute;
    }
    std::vector<Sample> kept;
    kept.reserve(samples.size());
    for (size_t i = 0; i < samples.size(); ++i) {
        const auto it = times.constFind(samples[i].m);
        if (!nearGoal(samples[i], goals[i], it == times.constEnd() ? nullptr : &*it))
            kept.push_back(std::move(samples[i]));
    }
    return kept;
}
