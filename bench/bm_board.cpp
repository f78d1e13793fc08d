// Board rows over 78,000 main and 117,000 alternative quotes, market "ah+ou".
#include "bench_data.h"
#include "board/board_rows.h"
#include "core/clock.h"
#include "core/store.h"
#include "support/store_fixture.h"

#include <benchmark/benchmark.h>

namespace {

constexpr qint64 kT0 = 1'700'000'012'345;

// 1,500 matches x 13 bookmakers x ("ah", "ou", "ah_ht", "ou_ht") main quotes, and three
// alternative lines each of "ah_all" and "ou_all".
void fill(Store& s)
{
    for (int i = 0; i < 1500; ++i) {
        const QString m = QString::fromStdString(benchdata::matchId(i));
        s.apply(Q(m, "meta", "main", double(kT0 / 1000 + 3600 + 60 * (i % 50)), {1}, QStringLiteral("联赛%1").arg(i % 40)), false);
        for (int b = 0; b < 13; ++b) {
            const QString bk = QString::fromUtf8(benchdata::kBooks[b]);
            const double ah = -0.25 * (i % 5) + (b % 4 == 3 ? -0.25 : 0);
            const double ou = 2.5 + 0.25 * (i % 3) + (b % 5 == 4 ? 0.25 : 0);
            s.apply(Q(m, "ah", bk, ah, {1.90 + b * 0.005, 1.96 - b * 0.005}), false);
            s.apply(Q(m, "ou", bk, ou, {1.95, 1.91}), false);
            s.apply(Q(m, "ah_ht", bk, ah / 2, {1.90, 1.96}), false);
            s.apply(Q(m, "ou_ht", bk, 1.25, {1.95, 1.91}), false);
            for (int k = 1; k <= 3; ++k) {
                s.apply(Q(m, "ah_all", bk, ah - 0.25 * k, {1.7, 2.2}), false);
                s.apply(Q(m, "ou_all", bk, ou + 0.25 * k, {2.2, 1.7}), false);
            }
        }
    }
}

// The benchmark board: the full store on the "ah+ou" market of today's tab.
void boardStore(Store& s, int numLines)
{
    fill(s);
    s.editDisplay([&](DisplaySettings& d) { d.market = "ah+ou"; });
    s.editDisplay([&](DisplaySettings& d) { d.tab = "today"; });
    s.editDisplay([&](DisplaySettings& d) { d.numLines = numLines; });
}

void BM_BoardRows(benchmark::State& state)
{
    Clock::setFixed(kT0);
    Store s;
    boardStore(s, int(state.range(0)));
    size_t rows = 0;
    for (auto _ : state) {
        ++StoreFixture(s).dataRev; // as if a record had arrived
        rows = rowsOf(s)->size();
    }
    state.counters["rows"] = double(rows);
    state.counters["main_quotes"] = double(s.quotes().size());
    state.counters["alt_quotes"] = double(s.altQuotes().size());
    Clock::reset();
}
BENCHMARK(BM_BoardRows)->Arg(1)->Arg(5)->Unit(benchmark::kMillisecond);

// The board store's quotes read once: BM_BoardRows as a multiple of this.
void BM_QuotePass(benchmark::State& state)
{
    Clock::setFixed(kT0);
    Store s;
    boardStore(s, 1);
    for (auto _ : state)
        benchmark::DoNotOptimize(benchdata::quotePass(s));
    state.counters["quotes"] = double(s.quotes().size() + s.altQuotes().size());
    Clock::reset();
}
BENCHMARK(BM_QuotePass)->Unit(benchmark::kMillisecond);

// The same while another reader still holds the previous rows, so that none of their quote
// references can be taken over.
void BM_BoardRowsHeld(benchmark::State& state)
{
    Clock::setFixed(kT0);
    Store s;
    boardStore(s, int(state.range(0)));
    RowsRef held = rowsOf(s);
    for (auto _ : state) {
        ++StoreFixture(s).dataRev;
        RowsRef next = rowsOf(s);
        state.PauseTiming();
        held = std::move(next); // the previous rows are freed outside the timing
        state.ResumeTiming();
    }
    Clock::reset();
}
BENCHMARK(BM_BoardRowsHeld)->Arg(1)->Arg(5)->Unit(benchmark::kMillisecond);

void BM_BoardRowsCached(benchmark::State& state)
{
    Clock::setFixed(kT0);
    Store s;
    boardStore(s, 1);
    rowsOf(s);
    for (auto _ : state)
        benchmark::DoNotOptimize(rowsOf(s));
    Clock::reset();
}
BENCHMARK(BM_BoardRowsCached)->Unit(benchmark::kNanosecond);

} // namespace

int main(int argc, char** argv) { return benchdata::runBenchmarks(argc, argv); }
