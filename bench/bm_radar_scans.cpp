// The mis calculator, the mis scan over a busy evening, a water/line burst after a reconnect, and
// the dash scan of the evening board while its prices move.
#include "bench_data.h"
#include "core/clock.h"
#include "core/store.h"
#include "radar/line_radar.h"
#include "radar/mis_scan.h"
#include "radar/mis_stake.h"
#include "radar/radar_hub.h"
#include "radar/radar_settings.h"
#include "radar/water_radar.h"
#include "support/store_fixture.h"
#include "support/radar_hub_probe.h"

#include <benchmark/benchmark.h>
#include <random>

// The archive hook of the engine, as the radar step calls it.
struct RadarHubTestAccess {
    template <class R> static void record(RadarHub& h, const QString& type, const R& r) { h.recordAlert(type, r.m, r); }
    static bool scanDash(RadarHub& h, qint64 now) { return h.scanDash(now, false); }
};

namespace {

constexpr qint64 kNow = 1750000000000;
const char* const kBooks[12] = {"b01", "b02", "b03", "b04", "b05", "b06", "b07", "b08", "b09", "b10", "b11", "b12"};

QString matchId(int i) { return QStringLiteral("06-15 主队%1 v 客队%1").arg(i); }

void BM_MisCalc(benchmark::State& state)
{
    std::mt19937 rng(7);
    constexpr int kN = 4096;
    struct In {
        bool totals;
        double lA, oA, lB, oB;
    };
    std::vector<In> in(kN);
    for (In& x : in) {
        x.totals = rng() % 2;
        const double base = x.totals ? 2.0 + 0.25 * double(rng() % 8) : -1.5 + 0.25 * double(rng() % 13);
        x.lA = base;
        x.lB = x.totals ? base + 0.25 * double(rng() % 5) : base - 0.25 * double(rng() % 5);
        x.oA = 0.80 + double(rng() % 30) / 100;
        x.oB = 0.80 + double(rng() % 30) / 100;
    }
    Json g = RadarSettings::radarGroups("mis", RadarSettings::defaults("mis"))[0];
    g["roundBase"] = 10.0;
    const MisCalcSettings s = MisCalcSettings::from(g);
    size_t i = 0;
    for (auto _ : state) {
        const In& x = in[i++ & (kN - 1)];
        benchmark::DoNotOptimize(calc(x.totals, s, x.lA, x.oA, x.lB, x.oB));
    }
}
BENCHMARK(BM_MisCalc)->Iterations(2000000);

// 500 matches x {ah, ou} x 12 books x (1 main + 4 alternative lines) = 60,000 quotes. Prices move
// about `step` a quarter line; a small step leaves many mismatched lines (a flood of hits).
void fillEvening(Store& store, double step)
{
    std::mt19937 rng(11);
    for (int m = 0; m < 500; ++m) {
        const QString id = matchId(m);
        StoreFixture(store).metas[id] = Meta{kNow / 1000 + 3600 * (1 + m % 10), QStringLiteral("联赛%1").arg(m % 20)};
        for (const char* mk : {"ah", "ou"}) {
            const bool ou = mk[0] == 'o';
            const double main = ou ? 2.5 + 0.25 * double(rng() % 5) - 0.5 : -0.25 * double(rng() % 7);
            for (const char* book : kBooks) {
                for (int k = -2; k <= 2; ++k) {
                    const double line = main + 0.25 * k;
                    // A larger handicap helps the home side (its price falls); a larger total
                    // makes the over harder (its price rises): about 0.22 a quarter step.
                    double home = 0.92 + (ou ? step : -step) * k + double(int(rng() % 13) - 6) / 100;
                    home = std::clamp(home, 0.35, 1.6);
                    const double away = std::clamp(1.86 - home + double(int(rng() % 5) - 2) / 100, 0.35, 1.6);
                    auto q =
                        std::make_shared<Q>(id, k == 0 ? QString::fromLatin1(mk) : QString::fromLatin1(mk) + "_all",
                                            QString::fromLatin1(book), line, Prices{1 + home, 1 + away});
                    q->t = kNow - qint64(rng() % 120000);
                    q->dirs = {int(rng() % 3) - 1, int(rng() % 3) - 1};
                    if (k == 0)
                        StoreFixture(store).quotes[Store::quoteKey(id, q->mk, q->b)] = q;
                    else
                        StoreFixture(store).altQuotes[Store::altKey(id, q->mk, q->b, line)] = q;
                }
            }
        }
    }
}

void BM_MisScan(benchmark::State& state)
{
    Clock::setFixed(kNow);
    Store store;
    fillEvening(store, state.range(1) ? 0.05 : 0.16);
    RadarHub hub(&store);
    hub.settingsForEdit()["mis"] = RadarSettings::defaults("mis");
    const int groups = int(state.range(0));
    if (groups > 1) {
        for (int i = 0; i < groups; ++i) {
            Json src = hub.settingsForEdit()["mis"];
            src["minGap"] = 0.25 * (i + 1);
            hub.settingsForEdit()["mis"]["groups"].push_back(RadarSettings::radarGroup("mis", &src));
        }
    }
    size_t hits = 0;
    for (auto _ : state) {
        RadarHubProbe(hub).mis.hits.clear(); // every hit new: the archive encodes all of them
        RadarHubProbe(hub).mis.history.clear();
        MisScan::scanTool(hub, kNow, [&](const MisHit& r) { RadarHubTestAccess::record(hub, "mis", r); });
        hits = RadarHubProbe(hub).mis.hits.size();
    }
    state.counters["quotes"] = double(store.quotes().size() + store.altQuotes().size());
    state.counters["hits"] = double(hits);
    state.counters["history"] = double(RadarHubProbe(hub).mis.history.size());
    Clock::reset();
}
// {groups, flood}
BENCHMARK(BM_MisScan)->Args({1, 0})->Args({3, 0})->Args({1, 1})->Args({3, 1})->Unit(benchmark::kMillisecond);

// The mis scan's store read once: BM_MisScan as a multiple of this.
void BM_QuotePass(benchmark::State& state)
{
    Clock::setFixed(kNow);
    Store store;
    fillEvening(store, 0.16);
    for (auto _ : state)
        benchmark::DoNotOptimize(benchdata::quotePass(store));
    state.counters["quotes"] = double(store.quotes().size() + store.altQuotes().size());
    Clock::reset();
}
BENCHMARK(BM_QuotePass)->Unit(benchmark::kMillisecond);

// 3,000 new events in one step (2,400 price moves, 600 line moves) with 800 active water and
// 800 active line hits to sweep.
void BM_WaterLineBurst(benchmark::State& state)
{
    Clock::setFixed(kNow);
    Store store;
    RadarHub hub(&store);
    hub.settingsForEdit()["water"] = RadarSettings::defaults("water");
    hub.settingsForEdit()["line"] = RadarSettings::defaults("line");
    hub.settingsForEdit()["water"]["on"] = hub.settingsForEdit()["line"]["on"] = true;
    hub.settingsForEdit()["water"]["snd"] = hub.settingsForEdit()["line"]["snd"] = true;
    hub.settingsForEdit()["water"]["allRule"]["notify"] = true;
    QObject::connect(&hub, &RadarHub::sound, [](const QString&) {});
    for (int m = 0; m < 300; ++m)
        for (const char* book : kBooks)
            for (const char* mk : {"ah", "ou"})
                store.apply(Q(matchId(m), mk, book, mk[0] == 'o' ? 2.5 : -0.5, {1.90, 1.95}), true);

    // The standing hits: 800 of each, on quotes that stay where they are.
    WaterRec w;
    LineRec l;
    std::vector<WaterRec> water;
    std::vector<LineRec> lines;
    for (int i = 0; i < 800; ++i) {
        const QString m = matchId(100 + i % 200);
        const QString b = QString::fromLatin1(kBooks[i % 12]);
        w.t = kNow - 1000;
        w.m = l.m = m;
        w.mk = l.mk = QStringLiteral("ah");
        w.book = l.book = b;
        w.line = -0.5;
        w.base = 1.85;
        w.price = 1.90;
        w.delta = 0.05;
        w.th = 0.02;
        w.row = store.quotes().at(Store::quoteKey(m, "ah", b));
        water.push_back(w);
        l.line = -0.5;
        l.base = -0.25;
        l.up = true;
        l.steps = 1;
        l.row = w.row;
        lines.push_back(l);
    }

    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        RadarHubProbe(hub).water.hits = water;
        RadarHubProbe(hub).line.hits = lines;
        RadarHubProbe(hub).water.history.clear();
        RadarHubProbe(hub).line.history.clear();
        RadarHubProbe(hub).pushedKeys.clear();
        const qint64 cursor = store.evSeq();
        ++round;
        // 2,400 price moves (two on each of 1,200 totals quotes) and 600 line moves.
        for (int rep = 0; rep < 2; ++rep)
            for (int m = 0; m < 100; ++m)
                for (const char* book : kBooks)
                    store.apply(Q(matchId(m), "ou", book, 2.5, {(round * 2 + rep) % 2 ? 1.90 : 1.93, 1.95}), true);
        for (int m = 0; m < 50; ++m)
            for (const char* book : kBooks)
                store.apply(Q(matchId(m), "ah", book, round % 2 ? -0.75 : -0.5, {1.90, 1.95}), true);
        std::vector<const Ev*> fresh;
        for (auto it = store.events().rbegin(); it != store.events().rend() && it->id > cursor; ++it)
            fresh.push_back(&*it);
        std::reverse(fresh.begin(), fresh.end());
        state.ResumeTiming();

        WaterRadar::onEvents(hub, fresh, kNow, [&](const WaterRec& r) { RadarHubTestAccess::record(hub, "water", r); });
        LineRadar::onEvents(hub, fresh, kNow, [&](const LineRec& r) { RadarHubTestAccess::record(hub, "line", r); });
        WaterRadar::sweep(hub, kNow);
        LineRadar::sweep(hub, kNow);
        state.counters["events"] = double(fresh.size());
    }
    Clock::reset();
}
BENCHMARK(BM_WaterLineBurst)->Unit(benchmark::kMillisecond);

// The dash scan of the main window's evening board (195,000 quotes, five rules) once a second, with
// the 2,500 price moves of a busy second between scans (applied outside the timing); with arg 1 a
// display change comes after the moves; with arg 2 the moves come as the feed's batches, which the
// hub follows before the scan, as in the main window.
void BM_DashScanEvening(benchmark::State& state)
{
    Store store;
    benchdata::fillBoardStore(store, kNow);
    RadarHub hub(&store);
    hub.settingsForEdit()["dash"] = RadarSettings::defaults("dash");
    std::vector<std::pair<QString, QString>> rules;
    for (auto [a, b] : {std::pair{0, 1}, {2, 3}, {4, 5}, {6, 7}, {0, benchdata::kBoardBooks - 1}})
        rules.emplace_back(QString::fromUtf8(benchdata::kBooks[a]), QString::fromUtf8(benchdata::kBooks[b]));
    benchdata::dashRules(hub, rules);
    std::mt19937 rnd(11);
    qint64 now = kNow;
    RadarHubTestAccess::scanDash(hub, now); // the first scan reads the whole store
    for (auto _ : state) {
        state.PauseTiming();
        now += 1000;
        Clock::setFixed(now);
        if (state.range(0) == 2) {
            // As the feed writes them: the hub follows each batch, and the store's tick puts the
            // rates in order, so that the scan is the heartbeat's part.
            for (int b = 0; b < 4; ++b) {
                std::vector<Q> batch;
                for (int k = 0; k < 625; ++k)
                    batch.push_back(
                        benchdata::toRecord(benchdata::boardMove(rnd, int(rnd() % benchdata::kBoardMatches))));
                store.applyDeltas(batch, false);
            }
            store.tick();
        } else {
            for (int k = 0; k < 2500; ++k)
                store.apply(benchdata::toRecord(benchdata::boardMove(rnd, int(rnd() % benchdata::kBoardMatches))),
                            true);
        }
        if (state.range(0) == 1)
            store.touch();
        state.ResumeTiming();
        benchmark::DoNotOptimize(RadarHubTestAccess::scanDash(hub, now));
    }
    state.counters["hits"] = double(hub.dash().hits.size());
    Clock::reset();
}
BENCHMARK(BM_DashScanEvening)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);


} // namespace

int main(int argc, char** argv) { return benchdata::runBenchmarks(argc, argv); }
