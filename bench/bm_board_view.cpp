// The odds board over 1,500 matches x 13 bookmakers, market "ah+ou" with 5 lines: the model's
// rebuild and the painting of a full 1920 x 1080 viewport, offscreen.
#include "bench_data.h"
#include "board/board_model.h"
#include "board/ui/odds_grid.h"
#include "core/clock.h"
#include "core/store.h"
#include "support/store_fixture.h"

#include <QApplication>
#include <QImage>
#include <QScrollBar>
#include <benchmark/benchmark.h>
#include <memory>

namespace {

constexpr qint64 kT0 = 1'700'000'012'345;
constexpr int kMatches = benchdata::kBoardMatches;
constexpr int kBooks = benchdata::kBoardBooks;
constexpr QSize kViewport(1920, 1080);

// Main "ah" and "ou" quotes of every bookmaker (with the half-time pair), three alternative lines
// of each, every fourth match live with a score and cards, and a third of the handicap prices just
// moved so that their flashes show.
std::unique_ptr<Store> evening()
{
    Clock::setFixed(kT0);
    auto s = std::make_unique<Store>();
    benchdata::fillBoardStore(*s, kT0);
    for (int i = 0; i < kMatches; i += 4) {
        Live l;
        l.minute = 20 + i % 60;
        l.p = {double(i % 3), double(i % 2), 1, double(i % 8 == 0), 0, double(i % 3), 1, double(i % 7), 2};
        l.recvMs = kT0;
        StoreFixture(*s).live.insert_or_assign(QString::fromStdString(benchdata::matchId(i)), l);
    }
    for (int i = 0; i < kMatches; ++i) {
        const QString m = QString::fromStdString(benchdata::matchId(i));
        for (int b = i % 3; b < kBooks; b += 3) {
            s->apply(Q(m, "ah", QString::fromUtf8(benchdata::kBooks[b]), benchdata::boardAh(i, b),
                       {1.86 + b * 0.005, 2.00 - b * 0.005}),
                     true);
        }
    }
    s->editDisplay([&](DisplaySettings& d) { d.market = QStringLiteral("ah+ou"); });
    s->editDisplay([&](DisplaySettings& d) { d.tab = QStringLiteral("all"); });
    s->editDisplay([&](DisplaySettings& d) { d.numLines = 5; });
    StoreFixture(*s).connected = true;
    StoreFixture(*s).status = QStringLiteral("已连接");
    return s;
}

// A store notification with new data: the model takes the store's rows (already computed, as the
// store does in its tick) and lays out its snapshot.
void BM_BoardRebuild(benchmark::State& state)
{
    auto s = evening();
    BoardModel model(s.get());
    for (auto _ : state) {
        state.PauseTiming();
        ++StoreFixture(*s).dataRev;
        rowsOf(*s);
        state.ResumeTiming();
        model.rebuild();
    }
    state.counters["rows"] = double(model.rowCount());
    state.counters["columns"] = double(model.columnCount());
    state.counters["height_px"] = double(model.totalHeight());
    Clock::reset();
}
BENCHMARK(BM_BoardRebuild)->Unit(benchmark::kMillisecond);

// The same with the store's row computation inside the timing (its own figure is BM_BoardRows).
void BM_BoardRebuildWithRows(benchmark::State& state)
{
    auto s = evening();
    BoardModel model(s.get());
    for (auto _ : state) {
        ++StoreFixture(*s).dataRev;
        model.rebuild();
    }
    state.counters["rows"] = double(model.rowCount());
    Clock::reset();
}
BENCHMARK(BM_BoardRebuildWithRows)->Unit(benchmark::kMillisecond);

struct Board {
    std::unique_ptr<Store> store = evening();
    benchdata::BoardView view{store.get(), kViewport};
    OddsGrid& grid = view.grid;

    void paint() { view.paint(); }
};

// A repaint between rebuilds (the clock's tick, a scroll): every row's texts are cached already.
void BM_BoardPaint(benchmark::State& state)
{
    Board b;
    if (b.grid.viewport()->size() != kViewport) {
        state.SkipWithError("viewport is not 1920x1080");
        return;
    }
    b.paint();
    for (auto _ : state)
        b.paint();
    state.counters["cells"] = double(b.grid.paintedCells());
    state.counters["columns"] = double(b.grid.model()->columnCount());
    Clock::reset();
}
BENCHMARK(BM_BoardPaint)->Unit(benchmark::kMillisecond);

// The first paint after a rebuild, which formats the visible rows' texts.
void BM_BoardPaintAfterRebuild(benchmark::State& state)
{
    Board b;
    for (auto _ : state) {
        state.PauseTiming();
        b.grid.model()->rebuild();
        state.ResumeTiming();
        b.paint();
    }
    state.counters["cells"] = double(b.grid.paintedCells());
    Clock::reset();
}
BENCHMARK(BM_BoardPaintAfterRebuild)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // Painted offscreen, so the figures do not depend on a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return benchdata::runBenchmarksIn(argc, argv);
}
