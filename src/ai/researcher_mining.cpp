// The researcher's side of a mining run: the start, the worker's reports and the rule merge.
#include "ai/researcher.h"

#include "ai/mining_worker.h"
#include "core/clock.h"
#include "sim/engine.h"

#include <algorithm>

// Starts a mining run, follows its reports and merges what it found into the rule list.
// startMining() returns an empty text once the worker runs, otherwise the reason it does not. The
// worker gets a job of copied values and speaks only through onReport(), where "p" is progress and
// "err" or "done" ends the run. stopMining() merely asks, so mining stays raised until that last
// report reaches endMining(). A run is tied to the dataGen of its start; after a wipe or folder
// change its reports change no rules.
QString Researcher::startMining(std::optional<Json> opts)
{
    if (mining)
        return QStringLiteral("正在研究中");
    if (!vault || !keyHex)
        return QStringLiteral("还没有拿到密钥，请先联网登录");
    flushAt(std::nullopt, false); // the worker reads the samples from the folder
    mining = true;
    // Noted before the start is known to work, so a failed start also counts for tick()'s six-hour
    // wait.
    lastMineAt = Clock::nowMs();
    progress = QStringLiteral("启动后台线程…");
    // Any options make this a custom run, and mergeRules() then leaves the earlier open-ended
    // rules alone.
    customRun = opts.has_value();
    runGen = dataGen;

    MiningJob job;
    job.keyHex = *keyHex;
    job.path = dir;
    job.cpu = cpu();
    job.keepDays = days();
    job.bets = eng.betSamples();
    job.opts = std::move(opts);
    job.rangeDays = range();
    job.books = eng.store.serverBooks();

    run = std::make_unique<MiningRun>();
    MiningRun* const current = run.get();
    const quint64 gen = runGen;
    // The pointer is compared, so a late report from a run already released or replaced is
    // ignored.
    run->onReport = [this, current, gen](const Json& report) {
        if (run.get() == current)
            onReport(gen, report);
    };
    QString err;
    if (!run->start(std::move(job), &err)) {
        // Puts back what was raised above, so that another start is possible.
        run.reset();
        mining = false;
        progress.clear();
        status = QStringLiteral("研究出错：") + (err.isEmpty() ? QStringLiteral("后台线程没有启动") : err);
        return status;
    }
    return {};
}

void Researcher::flush()
{
    flushAt(std::nullopt, false);
    stopMining();
}

void Researcher::stopMining()
{
    // The run's stop flag exists from its start, so a stop before the worker's first report holds.
    if (run)
        run->stop();
}

void Researcher::endMining()
{
    mining = false;
    // Called from inside the run's own report: it goes once the report has returned.
    if (run)
        run.release()->deleteLater();
}

void Researcher::onReport(quint64 gen, const Json& report)
{
    if (!report.is_object())
        return;
    // A key holding null counts as absent.
    auto has = [&](const char* k) {
        auto it = report.find(k);
        return it != report.end() && !it->is_null();
    };
    if (gen != dataGen) {
        // A run over a folder (or data) that is gone: it only ends.
        if (has("err") || has("done"))
            endMining();
        return;
    }
    if (has("p"))
        progress = JsonUtil::textOfQ(report["p"]);
    if (has("err")) {
        status = QStringLiteral("研究出错：") + JsonUtil::textOfQ(report["err"]);
        endMining();
        return;
    }
    if (!has("done"))
        return;
    const qint64 now = Clock::nowMs();
    std::vector<Rule> found;
    // Entries that do not parse are left out; the others share one time stamp.
    if (const Json& d = report["done"]; d.is_array())
        for (const Json& x : d)
            if (auto r = Rule::fromJson(x))
                found.push_back(r->stamped(now));
    const Json& m = report.contains("meta") ? report["meta"] : Json();
    meta = m.is_object() ? m : Json::object();
    const bool stopped = report.contains("stopped") && report["stopped"].is_boolean() && report["stopped"].get<bool>();
    const size_t nFound = found.size();
    // A stopped run's rules are not merged. For a default run the merge would first delete the
    // earlier open-ended rules in favour of an unfinished search.
    if (!stopped)
        mergeRules(std::move(found), !customRun, now);
    refreshSummary();
    if (stopped) {
        progress = QStringLiteral("已停止");
    } else if (nFound > 0) {
        progress = QStringLiteral("研究完成，新增/更新 %1 条").arg(nFound);
    } else {
        const bool why = meta.contains("why") && !meta["why"].is_null();
        progress = QStringLiteral("研究完成：")
            + (why ? JsonUtil::textOfQ(meta["why"])
                   : customRun
                   ? QStringLiteral("勾选的指标在现有数据里没找到“复核也成立”的范围（数据不够多，或确实没有规律）")
                   : QStringLiteral("没有找到新策略"));
    }
    endMining();
}

void Researcher::mergeRules(std::vector<Rule> found, bool defaultRun, qint64 now)
{
    // A default run replaces the open-ended rules of earlier runs: those not found again
    // disappear, unless pk is set.
    if (defaultRun)
        rules.erase(std::remove_if(rules.begin(), rules.end(), [](const Rule& r) { return r.openEnded() && !r.pk; }),
                    rules.end());
    for (Rule& f : found) {
        auto same = std::find_if(rules.begin(), rules.end(), [&](const Rule& r) { return r.id == f.id; });
        if (same != rules.end()) {
            f.ts = now;
            // pk survives the replacement: true in the old rule and false in the new one gives
            // true.
            f.pk = f.pk || same->pk;
            *same = std::move(f);
        } else {
            rules.push_back(std::move(f));
        }
    }
    // Newest first, so the cut below takes the oldest. Being stable, the sort keeps rules with
    // equal times in their present order.
    std::stable_sort(rules.begin(), rules.end(), [](const Rule& a, const Rule& b) { return a.ts > b.ts; });
    if (rules.size() > size_t(kMaxRules))
        rules.resize(size_t(kMaxRules));
    saveRules();
}
