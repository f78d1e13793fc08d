// The research folder: sealing and opening files, loading and summarising the samples.
#include "bench_data.h"
#include "ai/store.h"
#include "ai/vault.h"
#include "core/clock.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <sys/resource.h>

namespace {

// Both benchmarks dereference the result of `Vault::fromHex` on this, so it has to stay a string
// that parses as a key.
const QString kKey = QStringLiteral("0f1e2d3c4b5a69788796a5b4c3d2e1f00f1e2d3c4b5a69788796a5b4c3d2e1f0");
// `makeSamples` draws its index as `rng() % 10`, so the divisor has to change along with this
// list.
const char* kBooks[] = {"皇冠", "澳门", "沙巴", "马会", "1XBET", "bet365", "易胜博", "韦德", "利记", "188BET"};
// The order matters: odd indices are the "ou" markets, and `makeSamples` picks the side by that
// parity.
const char* kMarkets[] = {"ah", "ou", "ah_ht", "ou_ht"};

std::vector<QString> indicatorKeys()
{
    std::vector<QString> keys = {"_sh", "minute", "goalsStrong", "goalsWeak"};
    // Numbering goes on from the named keys, so the fillers run from ind4Water to ind64Water and
    // the total is 65.
    for (int i = keys.size(); i < 65; ++i)
        keys.push_back(QStringLiteral("ind%1Water").arg(i));
    return keys;
}

double round4(double v) { return std::round(v * 10000) / 10000; }

// Samples as the researcher takes them: values rounded to 4 decimals, 65 indicators each.
std::vector<Sample> makeSamples(int n, qint64 dayStartMs, std::mt19937& rng)
{
    // Built on the first call and shared by later ones, so key creation isn't repeated for each
    // file.
    static const std::vector<QString> keys = indicatorKeys();
    std::uniform_real_distribution<double> val(-3, 3);
    std::vector<Sample> out;
    out.reserve(size_t(n));
    for (int i = 0; i < n; ++i) {
        Sample s;
        const int match = int(rng() % 400);
        s.m = QStringLiteral("03-07 主队%1 v 客队%1").arg(match);
        const int mk = int(rng() % 4);
        s.mk = kMarkets[mk];
        s.b = QString::fromUtf8(kBooks[rng() % 10]);
        s.mo = rng() % 2 ? "live" : "pre";
        s.sd = mk % 2 ? (rng() % 2 ? "over" : "under") : (rng() % 2 ? "strong" : "weak");
        // 86,000,000 ms is 400 s short of a day, so a sample never spills past the day that starts
        // at `dayStartMs`.
        s.ts = dayStartMs + qint64(rng() % 86000000);
        // `ts` is in milliseconds and `k` in seconds, here half an hour after the sample.
        s.k = s.ts / 1000 + 1800;
        // Quarter steps from -2 to 2: a draw of 0 gives -2, 9 gives 0.25, 16 gives 2.
        s.l = 0.25 * int(rng() % 17) - 2;
        s.p = round4(1.6 + (rng() % 800) / 1000.0);
        // Key 0, "_sh", gets a plain 0 or 1; the others get a rounded value between -3 and 3.
        for (size_t k = 0; k < keys.size(); ++k)
            s.setInd(keys[k], k == 0 ? double(rng() % 2) : round4(val(rng)));
        out.push_back(std::move(s));
    }
    return out;
}

// Linux reports `ru_maxrss` in KiB. It is the process's high-water mark and doesn't drop when
// memory is freed, so only growth beyond an earlier reading shows up.
long peakRssMb()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss / 1024;
}

// Each iteration seals and opens the same plaintext, with a stopwatch restarted between the halves
// so that each gets its own average beside the benchmark's combined time.
void BM_VaultSealOpen(benchmark::State& state)
{
    std::mt19937 rng(1);
    std::vector<Sample> samples;
    QByteArray plain;
    // Adds 2,000 samples at a time and serialises the whole set again until the JSON reaches 20
    // MB; this happens before the timed loop.
    while (plain.size() < 20 * 1000 * 1000) {
        auto more = makeSamples(2000, Clock::nowMs() - 86400000, rng);
        samples.insert(samples.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
        plain = Sample::toJsonArray(samples);
    }
    const Vault vault = *Vault::fromHex(kKey);
    qsizetype sealedSize = 0;
    qint64 sealNs = 0, openNs = 0;
    QElapsedTimer part;
    for (auto _ : state) {
        part.start();
        const auto sealed = vault.seal(plain);
        sealNs += part.nsecsElapsed();
        part.start();
        const auto opened = vault.open(*sealed);
        openNs += part.nsecsElapsed();
        // Compares sizes only, not contents.
        if (!opened || opened->size() != plain.size())
            state.SkipWithError("round trip failed");
        sealedSize = sealed->size();
        benchmark::DoNotOptimize(opened);
    }
    // Counts the plaintext once per iteration, so the reported throughput is that of a full round
    // trip.
    state.SetBytesProcessed(state.iterations() * plain.size());
    state.counters["seal_ms"] = double(sealNs) / 1e6 / double(state.iterations());
    state.counters["open_ms"] = double(openNs) / 1e6 / double(state.iterations());
    state.counters["plain_MB"] = double(plain.size()) / 1e6;
    state.counters["sealed_MB"] = double(sealedSize) / 1e6;

    // The keystream alone.
    QByteArray buf(32 * 1000 * 1000, '\0');
    const unsigned char nonce[16] = {};
    QElapsedTimer t;
    t.start();
    // Runs once, outside the benchmark loop, so its speed comes from its own timer: 32 MB in 16 ms
    // would give 2,000 MB/s.
    vault.applyStream(nonce, reinterpret_cast<unsigned char*>(buf.data()), buf.size());
    state.counters["keystream_MBps"] = double(buf.size()) / 1e6 / (double(t.nsecsElapsed()) / 1e9);
}
BENCHMARK(BM_VaultSealOpen)->Unit(benchmark::kMillisecond)->Iterations(5);

// 400,000 samples of 65 indicators in 100 day files; then the summary over 1,000,000.
void BM_ResearchLoad(benchmark::State& state)
{
    QTemporaryDir tmp;
    const QString dir = tmp.path() + "/r";
    QDir().mkpath(dir);
    const Vault vault = *Vault::fromHex(kKey);
    std::mt19937 rng(2);
    // Integer division drops the time of day, leaving midnight UTC.
    const qint64 today = Clock::nowMs() / 86400000 * 86400000;
    // Day d starts d + 1 days before today, so 0 is yesterday. Calls must use separate ranges of d
    // to add files instead of writing the same days again.
    auto writeDays = [&](int first, int count, int perFile) {
        for (int d = first; d < first + count; ++d) {
            const qint64 start = today - qint64(d + 1) * 86400000;
            const auto samples = makeSamples(perFile, start, rng);
            // The name is taken from noon, well away from both ends of the day; 1000 + d makes
            // each name distinct.
            const QString name = QStringLiteral("d-%1-%2.yfv").arg(ResearchIO::day(start + 43200000)).arg(1000 + d);
            if (!vault.writeFile(dir + "/" + name, Sample::toJsonArray(samples)).isEmpty())
                state.SkipWithError("write failed");
        }
    };
    writeDays(0, 100, 4000);
    // Read after writing, so the peak already includes building and sealing the files.
    const long rssBefore = peakRssMb();
    size_t loaded = 0;
    for (auto _ : state) {
        auto all = ResearchIO::loadAll(vault, dir, {}, 0);
        loaded = all.samples.size();
        state.counters["peak_rss_MB"] = double(peakRssMb());
        benchmark::DoNotOptimize(all);
    }
    state.counters["samples"] = double(loaded);
    state.counters["rss_before_MB"] = double(rssBefore);
    // Measured before the second batch is written, so it covers the first 100 files only.
    state.counters["folder_MB"] = double(ResearchIO::bytes(dir)) / 1e6;

    // Days 100 to 249 add 600,000 samples to the 400,000 already there. The summary is timed
    // separately, after the benchmark loop has ended.
    writeDays(100, 150, 4000);
    QElapsedTimer t;
    t.start();
    const Json sum = ResearchIO::summary(vault, dir, 0);
    state.counters["summary_s"] = double(t.nsecsElapsed()) / 1e9;
    state.counters["summary_n"] = double(sum["n"].get<qint64>());
}
// A single iteration, so the peak memory reading reflects one load.
BENCHMARK(BM_ResearchLoad)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv) { return benchdata::runBenchmarks(argc, argv); }
