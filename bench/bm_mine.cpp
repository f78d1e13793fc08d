// The rule miner on one segment of 3,000 samples from 1,500 matches over the 63 indicators:
// wall time at 90 % CPU, the CPU share held at 30 %, and how fast a stop takes effect.
#include "bench_data.h"
#include "ai/miner.h"
#include "ai/mining_worker.h"
#include "ai/store.h"
#include "ai/vault.h"
#include "sim/indicators.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <ctime>
#include <random>
#include <thread>

namespace {

// Times the rule miner on generated samples, both called directly and inside its worker. data()
// builds one sample set that the benchmarks share read-only. Three of them call mine() with a
// Throttle that sets the CPU percentage and, in the stop test, also carries the stop check. The
// last one writes the samples to a folder through ResearchIO and drives a MiningRun, whose reports
// need this thread's event loop. The figures beyond plain run time leave as counters, so those are
// the numbers to compare.
const QString kKey = QStringLiteral("0f1e2d3c4b5a69788796a5b4c3d2e1f00f1e2d3c4b5a69788796a5b4c3d2e1f0");

// Two samples per match, values shaped like the indicators (lines in quarter steps, moves of
// both signs, minutes, counts); inside dashRate ∈ [1, 3] the side wins 60 % of the time, else 47 %.
std::vector<Sample> segment()
{
    std::mt19937 rng(42);
    std::uniform_real_distribution<double> unit(0, 1);
    std::vector<Sample> out;
    out.reserve(3000);
    const qint64 base = 1700000000000;
    for (int m = 0; m < 1500; ++m) {
        for (int j = 0; j < 2; ++j) {
            Sample s;
            s.m = QStringLiteral("03-07 主队%1 v 客队%1").arg(m);
            s.mk = "ah";
            s.b = QStringLiteral("皇冠");
            s.mo = "live";
            s.sd = "strong";
            // Strictly rising: 30,000 between the two samples of a match and 120,000 between
            // matches, so m = 1, j = 1 gives base + 150,000.
            s.ts = base + qint64(m) * 120000 + j * 30000;
            s.k = s.ts / 1000 - 1800;
            s.l = -0.5;
            s.p = 1.9;
            s.setInd(u"_sh", 1);
            double dash = 0;
            for (const Ind& ind : indTable()) {
                double v;
                // The first matching kind wins. Here the draw 0..8 becomes -4..4, hence -1 to 1 in
                // quarters; the int cast comes before the subtraction because the generator's type
                // is unsigned and 0 - 4 would wrap. The other branches give 0 to 3.75, 0 to 59,
                // and -3 to 7 in hundredths.
                if (ind.hasDir)
                    v = 0.25 * (int(rng() % 9) - 4);
                else if (ind.isLine)
                    v = 0.25 * int(rng() % 16);
                else if (ind.tech)
                    v = double(rng() % 60);
                else
                    v = std::round((unit(rng) * 10 - 3) * 100) / 100;
                if (QLatin1String(ind.key) == QLatin1String("minute"))
                    v = double(rng() % 80);
                if (QLatin1String(ind.key) == QLatin1String("dashRate"))
                    dash = v;
                s.setInd(ind.keyQ(), v);
            }
            // The one planted pattern: at 0.9 for a win and -1.0 for a loss, the band averages 0.6
            // * 0.9 - 0.4 = 0.14 and the rest 0.47 * 0.9 - 0.53 = -0.107. Both ends of the band
            // count as inside.
            s.u = unit(rng) < (dash >= 1 && dash <= 3 ? 0.6 : 0.47) ? 0.9 : -1.0;
            out.push_back(std::move(s));
        }
    }
    return out;
}

const std::vector<Sample>& data()
{
    // Built on the first call. The benchmarks call data() before their timed loops, which keeps
    // the generation out of the figures.
    static const std::vector<Sample> d = segment();
    return d;
}

double threadCpuSeconds()
{
    // Counts the CPU time of the calling thread alone, so both readings must be taken on the
    // thread that mines.
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

void BM_Mine(benchmark::State& state)
{
    const std::vector<Sample>& samples = data();
    size_t rules = 0;
    int segments = 0;
    for (auto _ : state) {
        Throttle t = Throttle::forPercent(90);
        segments = 0;
        rules = mine(
                    samples, "win", [&](const QString&) { ++segments; }, t)
                    .size();
    }
    state.counters["rules"] = double(rules);
    state.counters["segments"] = segments;
}
// Wall time is reported because time spent waiting under the throttle would not show up as CPU
// time.
BENCHMARK(BM_Mine)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// The miner on a thread of its own at 30 %, over ten searches (about a second of work): its CPU
// time over the wall time.
void BM_MineCpuShare(benchmark::State& state)
{
    const std::vector<Sample>& samples = data();
    double share = 0;
    for (auto _ : state) {
        double cpu = 0, wall = 0;
        std::thread worker([&] {
            Throttle t = Throttle::forPercent(int(state.range(0)));
            const auto start = std::chrono::steady_clock::now();
            const double cpu0 = threadCpuSeconds();
            // One Throttle serves all ten searches, five for each outcome, so the share is
            // measured over the whole stretch and not per search.
            for (int i = 0; i < 10; ++i)
                mine(samples, i % 2 ? "loss" : "win", {}, t);
            cpu = threadCpuSeconds() - cpu0;
            wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        });
        // cpu and wall are plain variables written by the worker; the join must come before they
        // are read. 0.3 s of CPU over 1 s of wall time gives 30.
        worker.join();
        share = wall > 0 ? cpu / wall : 0;
        state.counters["wall_s"] = wall;
    }
    state.counters["cpu_share_pct"] = share * 100;
}
BENCHMARK(BM_MineCpuShare)->Arg(30)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// A stop asked for mid-run (searches repeated until then): the time until the miner returns.
void BM_MineStopLatency(benchmark::State& state)
{
    const std::vector<Sample>& samples = data();
    double worst = 0;
    for (auto _ : state) {
        std::atomic<bool> stop{false};
        std::chrono::steady_clock::time_point end;
        std::thread worker([&] {
            Throttle t = Throttle::forPercent(int(state.range(0)), [&] { return stop.load(); });
            // A single search may end before the stop is asked for, so new ones start until the
            // flag is set.
            while (!stop)
                mine(samples, "win", {}, t);
            end = std::chrono::steady_clock::now();
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(450));
        // Taken before the flag is set, so the whole reaction counts. end is written by the worker
        // and may be read only after the join.
        const auto asked = std::chrono::steady_clock::now();
        stop = true;
        worker.join();
        worst = std::max(worst, std::chrono::duration<double, std::milli>(end - asked).count());
    }
    state.counters["stop_latency_ms"] = worst;
}
// The reported time includes the 450 ms run-up; stop_latency_ms holds the worst reaction of the
// three iterations.
BENCHMARK(BM_MineStopLatency)->Arg(90)->Arg(30)->Arg(5)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The whole worker over a sealed folder: a stop after the first segment started, until the
// final report arrives on this thread.
void BM_MiningRunStop(benchmark::State& state)
{
    QTemporaryDir tmp;
    const Vault vault = *Vault::fromHex(kKey);
    if (const QString err = ResearchIO::writeSegment(vault, tmp.path(), data()); !err.isEmpty()) {
        state.SkipWithError(err.toStdString().c_str());
        return;
    }
    double latency = 0;
    for (auto _ : state) {
        MiningRun run;
        bool done = false;
        bool asked = false;
        QElapsedTimer sinceStop;
        run.onReport = [&](const Json& r) {
            if (r.contains("done") || r.contains("err"))
                done = true;
            else if (!asked && r.contains("p") && r["p"].get<std::string>().find("正在研究") != std::string::npos) {
                // Passing run as the context drops the timer if run is destroyed first. The
                // stopwatch starts just before stop(), so the 300 ms delay is not counted.
                QTimer::singleShot(300, &run, [&] {
                    asked = true;
                    sinceStop.start();
                    run.stop();
                });
            }
        };
        MiningJob job;
        job.keyHex = kKey;
        job.path = tmp.path();
        job.cpu = int(state.range(0));
        run.start(job);
        QElapsedTimer limit;
        limit.start();
        // Reports and the timer reach this thread only while events are processed; the 120 s limit
        // ends the wait if no final report comes.
        while (!done && limit.elapsed() < 120000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // -1 marks a run that ended before a stop was asked for.
        latency = asked ? double(sinceStop.elapsed()) : -1;
        MiningRun::waitAll(5000);
    }
    state.counters["stop_to_done_ms"] = latency;
}
BENCHMARK(BM_MiningRunStop)->Arg(5)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

} // namespace

int main(int argc, char** argv) { return benchdata::runBenchmarks(argc, argv); }
