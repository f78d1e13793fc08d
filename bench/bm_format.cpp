// The formatting operations the views call for every cell.
#include "bench_data.h"
#include "core/store.h"

#include <benchmark/benchmark.h>

#include <random>

namespace {

// 1,000,000 mixed calls: a third each of fmtLine, shown and fmtGap.
void BM_Format(benchmark::State& state)
{
    Store s;
    // The two edits set a general odds format and an entry for b1 alone; b2 has none, so the shown
    // calls below cover a book with its own format and one without.
    s.editDisplay([&](DisplaySettings& d) { d.oddsFmt = "mix"; });
    s.editDisplay([&](DisplaySettings& d) { d.bookFmt.insert_or_assign("b1", "my"); });
    std::mt19937 rng(3);
    std::vector<double> lines, prices, gaps;
    for (int i = 0; i < 4096; ++i) {
        // 25 quarter steps, from -3.0 to 3.0. The gaps below convert to int before subtracting
        // 1000, since an unsigned subtraction would wrap instead of going negative.
        lines.push_back(-3.0 + 0.25 * double(rng() % 25));
        prices.push_back(1.5 + double(rng() % 150) / 100.0);
        gaps.push_back(double(int(rng() % 2000) - 1000) / 997.0);
    }
    const QString mks[] = {"ah", "ou", "1x2"};
    const QString books[] = {"b1", "b2"};
    size_t sink = 0;
    for (auto _ : state) {
        for (int i = 0; i < 1000000; ++i) {
            // The mask works as a modulo because the tables hold 4096 entries, a power of two.
            const size_t k = size_t(i) & 4095;
            switch (i % 3) {
            case 0: sink += size_t(Store::fmtLine(lines[k]).size()); break;
            // 4096 % 3 is 1, so the market changes with each pass over the tables: "ou" for the
            // first 4096 calls, then "ah", then "1x2".
            case 1: sink += size_t(s.shown(mks[k % 3], prices[k], books[k & 1]) * 100); break;
            default: sink += size_t(Store::fmtGap(gaps[k]).size()); break;
            }
        }
    }
    // Keeps the summed results observable, so the compiler cannot drop the calls.
    benchmark::DoNotOptimize(sink);
    state.counters["calls_per_s"] = benchmark::Counter(1e6 * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Format)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) { return benchdata::runBenchmarks(argc, argv); }
