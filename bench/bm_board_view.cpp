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
constexpr int kMatches = 1500;
constexpr int kBooks = 13;
constexpr QSize kViewport(1920, 1080);

// Main "ah" and "ou" quotes of every bookmaker (with the half-time pair), three alternative lines
// of each, every fourth match live with a score and cards, and a third of the handicap prices just
// moved so that their flashes show.
std::unique_ptr<Store> evening()
{
    Clock::setFixed(kT0);
    auto s = std::make_unique<Store>();
    for (int i = 0; i < kMatches; ++i) {
        const QString m = QString::fromStdString(benchdata::matchId(i));
        s->apply(Q(m, "meta", "main", double(kT0 / 1000 + 3600 + 60 * (i % 50)), {1}, QStringLiteral("联赛%1").arg(i % 40)),
                 false);
        for (int b = 0; b < kBooks; ++b) {
            const QString bk = QString::fromUtf8(benchdata::kBooks[b]);
            const double ah = -0.25 * (i % 5) + (b % 4 == 3 ? -0.25 : 0);
            const double ou = 2.5 + 0.25 * (i % 3) + (b % 5 == 4 ? 0.25 : 0);
            s->apply(Q(m, "ah", bk, ah, {1.90 + b * 0.005, 1.96 - b * 0.005}), false);
            s->apply(Q(m, "ou", bk, ou, {1.95, 1.91}), false);
            s->apply(Q(m, "ah_ht", bk, ah / 2, {1.90, 1.96}), false);
            s->apply(Q(m, "ou_ht", bk, 1.25, {1.95, 1.91}), false);
            for (int k = 1; k <= 3; ++k) {
                s->apply(Q(m, "ah_all", bk, ah - 0.25 * k, {1.7, 2.2}), false);
                s->apply(Q(m, "ou_all", bk, ou + 0.25 * k, {2.2, 1.7}), false);
            }
        }
        if (i % 4 == 0) {
            Live l;
            l.minute = 20 + i % 60;
            l.p = {double(i % 3), double(i % 2), 1, double(i % 8 == 0), 0, double(i % 3), 1, double(i % 7), 2};
            l.recvMs = kT0;
            StoreFixture(*s).live.insert_or_assign(m, l);
        }
    }
    for (int i = 0; i < kMatches; ++i) {
        const QString m = QString::fromStdString(benchdata::matchId(i));
        for (int b = i % 3; b < kBooks; b += 3) {
            const double ah = -0.25 * (i % 5) + (b % 4 == 3 ? -0.25 : 0);
            s->apply(Q(m, "ah", QString::fromUtf8(benchdata::kBooks[b]), ah, {1.86 + b * 0.005, 2.00 - b * 0.005}), true);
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
    OddsGrid grid{store.get(), {}, {}};
    QImage image{kViewport, QImage::Format_ARGB32_Premultiplied};

    Board()
    {
        grid.show();
        // Scroll bars are always on: size the widget so that the viewport is exactly 1920 x 1080.
        grid.resize(kViewport);
        const QSize extra = grid.size() - grid.viewport()->size();
        grid.resize(kViewport + extra);
        QCoreApplication::processEvents();
        // Start a few screens down, past the first row.
        grid.verticalScrollBar()->setValue(grid.verticalScrollBar()->maximum() / 3);
    }
    void paint()
    {
        grid.viewport()->render(&image);
    }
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
