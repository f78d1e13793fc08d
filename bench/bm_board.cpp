// Board rows over 78,000 main and 117,000 alternative quotes, market "ah+ou".
#include "bench_data.h"
#include "board/board_rows.h"
#include "core/clock.h"
#include "core/store.h"
#include "support/store_fixture.h"

#include <benchmark/benchmark.h>
#include <memory>
#include <numeric>
#include <random>

namespace {

constexpr qint64 kT0 = 1'700'000'012'345;

// The benchmark board: the full store on the "ah+ou" market of today's tab.
void boardStore(Store& s, int numLines)
{
    benchdata::fillBoardStore(s, kT0);
    s.editDisplay([&](DisplaySettings& d) {
        d.market = "ah+ou";
        d.tab = "today";
        d.numLines = numLines;
    });
}

void BM_BoardRows(benchmark::State& state)
{
    Clock::setFixed(kT0);
    Store s;
    boardStore(s, int(state.range(0)));
    size_t rows = 0;
    for (auto _ : state) {
        s.touch(); // a display change: every row is computed again
        rows = rowsOf(s)->size();
    }
    state.counters["rows"] = double(rows);
    state.counters["main_quotes"] = double(s.quotes().size());
    state.counters["alt_quotes"] = double(s.altQuotes().size());
    state.counters["full"] = double(BoardRows::of(s).fullComputes);
    state.counters["store_reads"] = double(BoardRows::of(s).storeReads);
    Clock::reset();
}
BENCHMARK(BM_BoardRows)->Arg(1)->Arg(5)->Unit(benchmark::kMillisecond);

// The rows brought up to date after a batch of 2,000 price records over 200 matches (a second
// of a busy feed), main lines moving now and then.
void BM_BoardRowsBatch(benchmark::State& state)
{
    Clock::setFixed(kT0);
    Store s;
    boardStore(s, int(state.range(0)));
    rowsOf(s);
    std::mt19937 rnd(5);
    std::vector<int> matches(benchdata::kBoardMatches);
    std::iota(matches.begin(), matches.end(), 0);
    size_t rows = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Clock::advance(250);
        std::shuffle(matches.begin(), matches.end(), rnd);
        std::vector<Q> batch;
        batch.reserve(2000);
        for (int k = 0; k < 2000; ++k)
            batch.push_back(benchdata::toRecord(benchdata::boardMove(rnd, matches[size_t(k % 200)])));
        s.applyDeltas(batch, false);
        batch = {};
        benchdata::settleHeap();
        state.ResumeTiming();
        rows = rowsOf(s)->size();
    }
    state.counters["rows"] = double(rows);
    state.counters["full"] = double(BoardRows::of(s).fullComputes);
    state.counters["kept"] = double(BoardRows::of(s).keptComputes);
    Clock::reset();
}
BENCHMARK(BM_BoardRowsBatch)->Arg(1)->Arg(5)->Unit(benchmark::kMillisecond);

// A display change right after a few records the board had not looked at yet, as in a busy feed:
// the touched set starts afresh, so the grouping reads the store again (the rows are laid out again
// in place, their references handed over).
void BM_BoardRowsDisplayChange(benchmark::State& state)
{
    Clock::setFixed(kT0);
    Store s;
    boardStore(s, int(state.range(0)));
    rowsOf(s);
    std::mt19937 rnd(7);
    size_t rows = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<Q> batch;
        batch.reserve(10);
        for (int k = 0; k < 10; ++k)
            batch.push_back(benchdata::toRecord(benchdata::boardMove(rnd, int(rnd() % benchdata::kBoardMatches))));
        s.applyDeltas(batch, false);
        batch = {};
        benchdata::settleHeap();
        state.ResumeTiming();
        s.touch();
        rows = rowsOf(s)->size();
    }
    state.counters["rows"] = double(rows);
    state.counters["store_reads"] = double(BoardRows::of(s).storeReads);
    Clock::reset();
}
BENCHMARK(BM_BoardRowsDisplayChange)->Arg(1)->Arg(5)->Unit(benchmark::kMillisecond);

// The rows computed from nothing, as after a snapshot: every quote the board reads is read from
// the store (its main quotes, and with more than one line the alternative lines too).
void BM_BoardRowsCold(benchmark::State& state)
{
    Clock::setFixed(kT0);
    Store s;
    boardStore(s, int(state.range(0)));
    size_t rows = 0;
    for (auto _ : state) {
        auto board = std::make_unique<BoardRows>(s);
        rows = board->rows()->size();
        state.PauseTiming();
        board.reset();
        state.ResumeTiming();
    }
    state.counters["rows"] = double(rows);
    Clock::reset();
}
BENCHMARK(BM_BoardRowsCold)->Arg(1)->Arg(5)->Unit(benchmark::kMillisecond);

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
        s.touch();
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
