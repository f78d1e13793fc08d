// Radar engine figures: the dash scan, the dash state answer and the history load.
#include "bench_data.h"
#include "core/clock.h"
#include "core/prefs.h"
#include "radar/radar_hub.h"
#include "support/store_fixture.h"
#include "support/radar_hub_probe.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <memory>

// Times the radar engine on synthetic quotes and a synthetic history file. DashBench fills a
// Store, starts a RadarHub on it and adds the rules; the scan and state benchmarks then time a
// single call on that ready engine. RadarHubTestAccess and RadarHubProbe reach engine internals
// that the setup and the counters need. Where a hub or store is involved, APPDATA is pointed at a
// temporary folder and the clock is fixed before either is built, and the clock is reset at the
// end so the next benchmark does not inherit it.
struct RadarHubTestAccess {
    static bool scan(RadarHub& h, qint64 now)
    {
        // Emptied before each scan, so that repeated scans at the same time cannot draw on what
        // the previous one left there.
        RadarHubProbe(h).scanCache.clear();
        return h.scanDash(now, false);
    }
    static QFuture<void> load(RadarHub& h, const QString& type) { return h.loadArchive(type); }
    static QString file(const QString& type) { return HistoryArchive::file(type); }
};

namespace {

constexpr qint64 kNow = 1750000000000;

struct Lcg {
    quint64 s = 12345;
    double next() // 0..1
    {
        // Unsigned overflow wraps, which gives the modulus of 2^64. The fixed start value makes
        // each DashBench of the same size identical.
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        // The shift leaves 53 bits, as many as a double holds exactly, so the result can be 0 but
        // never reaches 1.
        return double(s >> 11) / double(1ull << 53);
    }
};

QTemporaryDir& folder()
{
    static QTemporaryDir dir;
    return dir;
}

void spinUntil(const std::function<bool()>& done)
{
    // There is no time limit: the condition has to come true through events handled on this thread
    // or work done elsewhere.
    while (!done())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// A main-window engine over a store of matches x 4 markets x books x lines, with 5 unbounded rules.
struct DashBench {
    // The order of the members matters: hub keeps a pointer to store, so store must be built
    // before it and destroyed after it.
    Store store;
    MemoryPrefs prefs;
    RadarHub hub{&store};

    // Needs at least 8 books, since the rules below name B0 to B7.
    DashBench(int matches, int books, int lines)
    {
        Lcg rnd;
        const char* markets[] = {"ah", "ou", "ah_ht", "ou_ht"};
        for (int m = 0; m < matches; ++m) {
            // Month and day are padded to two digits: m = 13 gives "02-14 Home13 v Away13".
            const QString id = QString("%1-%2 Home%3 v Away%3")
                                   .arg(1 + m % 12, 2, 10, QChar('0'))
                                   .arg(1 + m % 28, 2, 10, QChar('0'))
                                   .arg(m);
            for (const char* mk : markets) {
                for (int b = 0; b < books; ++b) {
                    const QString book = QString("B%1").arg(b);
                    for (int l = 0; l < lines; ++l) {
                        const double line = -0.5 + 0.25 * l;
                        auto q = std::make_shared<Q>(id, l == 0 ? QString(mk) : QString(mk) + "_all", book, line,
                                                     Prices{1.80 + 0.25 * rnd.next(), 1.80 + 0.25 * rnd.next()});
                        q->t = kNow - qint64(rnd.next() * 100000);
                        if (l == 0)
                            StoreFixture(store).quotes[id + "|" + mk + "|" + book] = q;
                        else
                            StoreFixture(store)
                                .altQuotes[id + "|" + mk + "_all|" + book + "|" + QString::number(line)] = q;
                    }
                }
            }
        }
        hub.init(&prefs);
        // Rules are added only once the engine reports ready, which happens while events are
        // processed.
        spinUntil([&] { return RadarHubProbe(hub).ready; });
        std::vector<std::pair<QString, QString>> rules;
        // Four separate pairs and one that reuses B0, so that some books serve two rules: with 10
        // books the last pair is B0 and B9.
        const std::pair<int, int> pairs[] = {{0, 1}, {2, 3}, {4, 5}, {6, 7}, {0, books - 1}};
        for (auto [a, b] : pairs)
            rules.emplace_back(QString("B%1").arg(a), QString("B%1").arg(b));
        benchdata::dashRules(hub, rules);
    }
    size_t quotes() const { return store.quotes().size() + store.altQuotes().size(); }
};

void BM_DashScan(benchmark::State& state)
{
    qputenv("APPDATA", folder().path().toUtf8());
    Clock::setFixed(kNow);
    // 64,000 quotes: 1000 x 4 x 8 x (main + 1 alternative line); stress: 3000 x 4 x 10 x 3 = 360,000.
    const bool stress = state.range(0) == 1;
    DashBench b(stress ? 3000 : 1000, stress ? 10 : 8, stress ? 3 : 2);
    RadarHubTestAccess::scan(b.hub, kNow); // first scan records the hits and the guard
    for (auto _ : state)
        benchmark::DoNotOptimize(RadarHubTestAccess::scan(b.hub, kNow));
    state.counters["quotes"] = double(b.quotes());
    state.counters["active"] = double(RadarHubProbe(b.hub).dash.hits.size());
    Clock::reset();
}
// The library calls the function anew for each repetition; the board is rebuilt each time, but
// outside the timed loop.
BENCHMARK(BM_DashScan)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// The dash scan's stores read once: BM_DashScan as a multiple of this.
void BM_QuotePass(benchmark::State& state)
{
    qputenv("APPDATA", folder().path().toUtf8());
    Clock::setFixed(kNow);
    const bool stress = state.range(0) == 1;
    // The sizes must match those in BM_DashScan, or the ratio between the two means nothing.
    DashBench b(stress ? 3000 : 1000, stress ? 10 : 8, stress ? 3 : 2);
    for (auto _ : state)
        benchmark::DoNotOptimize(benchdata::quotePass(b.store));
    state.counters["quotes"] = double(b.quotes());
    Clock::reset();
}
BENCHMARK(BM_QuotePass)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_DashState(benchmark::State& state)
{
    qputenv("APPDATA", folder().path().toUtf8());
    Clock::setFixed(kNow);
    // Kept between calls, because the library enters this function several times and for both
    // arguments, and the setup is costly.
    static std::unique_ptr<DashBench> b;
    if (!b) {
        b = std::make_unique<DashBench>(1000, 8, 2);
        RadarHubTestAccess::scan(b->hub, kNow);
        // Pads the history to 5,000 entries by cycling through its first 400, so the first scan
        // must have left at least that many.
        for (int i = 0; RadarHubProbe(b->hub).dash.history.size() < 5000; ++i)
            RadarHubProbe(b->hub).dash.history.push_back(RadarHubProbe(b->hub).dash.history[size_t(i) % 400]);
        // Every second one of the first 1,000 entries gets its match a league and a time, so the
        // answer also has metadata to look up.
        for (int i = 0; i < 1000; i += 2)
            StoreFixture(b->store).metas[RadarHubProbe(b->hub).dash.history[size_t(i)].m] = Meta{kNow / 1000, "英超"};
    }
    RadarHub& hub = b->hub;
    const bool shortAnswer = state.range(0) == 1;
    // Passing the hub's current generation and revision marks the caller as up to date; a
    // generation one behind with revision -1 asks for the full answer.
    const qint64 gen = shortAnswer ? RadarHubProbe(hub).generation : RadarHubProbe(hub).generation - 1;
    const qint64 rev = shortAnswer ? RadarHubProbe(hub).revision : -1;
    size_t bytes = 0;
    for (auto _ : state) {
        const QByteArray text = hub.dashStateText(gen, 5000, rev);
        bytes = size_t(text.size());
        benchmark::DoNotOptimize(text.constData());
    }
    state.counters["active"] = double(RadarHubProbe(hub).dash.hits.size());
    state.counters["history"] = double(RadarHubProbe(hub).dash.history.size());
    state.counters["bytes"] = double(bytes);
    Clock::reset();
}
BENCHMARK(BM_DashState)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DashState)->Arg(1)->Unit(benchmark::kMicrosecond);

// The guard file's text at an evening's size (about 27,000 entries, 1.1 MB) after a scan's worth
// of changes: 60 counts and directions moved, 6 new entries.
void BM_DashGuardText(benchmark::State& state)
{
    DashGuard guard;
    // keys[0] holds the count entries and keys[1] the direction entries; the m loops below pick
    // the setter by the same index.
    std::vector<std::string> keys[2];
    for (int i = 0; i < 18000; ++i)
        keys[0].push_back("[\"pair\",\"m" + std::to_string(i) + "\",\"live_ah\",\"0.250000\"]");
    for (int i = 0; i < 9000; ++i)
        keys[1].push_back("[\"book\",\"m" + std::to_string(i) + "\",\"live_ah\",\"sbobet\"]");
    for (int m = 0; m < 2; ++m)
        for (size_t i = 0; i < keys[m].size(); ++i)
            m ? guard.setDirection(keys[m][i], qint64(i % 3 + 1)) : guard.setCount(keys[m][i], qint64(i % 3 + 1));
    DashGuardText text;
    // The first text is made before the timing, so the loop measures an update after changes and
    // not the first build.
    size_t bytes = text.bytes(guard, 1).size();
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ++round;
        for (int k = 0; k < 60; ++k) {
            // Every third pick is a direction, which makes 20 directions and 40 counts a round.
            const int m = k % 3 ? 0 : 1;
            // Spreads the picks over the keys and moves them each round: round 1, k = 1 gives
            // 112,648 % 18,000 = 4,648. The key was entered above, so at() finds it.
            const std::string& key = keys[m][size_t(k * 7919 + round * 104729) % keys[m].size()];
            m ? guard.setDirection(key, guard.directions().at(key) + 1)
              : guard.setCount(key, guard.counts().at(key) + 1);
        }
        for (int k = 0; k < 6; ++k)
            guard.setCount("[\"new\"," + std::to_string(round * 6 + k) + "]", 1);
        state.ResumeTiming();
        bytes = size_t(text.bytes(guard, 1).size());
    }
    state.counters["MB"] = double(bytes) / 1e6;
}
BENCHMARK(BM_DashGuardText)->Unit(benchmark::kMillisecond);

void BM_ArchiveLoad(benchmark::State& state)
{
    qputenv("APPDATA", folder().path().toUtf8());
    Clock::setFixed(kNow);
    const QString path = RadarHubTestAccess::file("dash");
    QDir().mkpath(QFileInfo(path).absolutePath());
    {
        // The inner block closes the file, which flushes it, before the load reads it.
        QFile f(path);
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        DashHit h;
        h.mk = "ah";
        h.type = "pre_ah";
        h.stake = dashStake("A", 1, 0.95, 0.93, 1000, 1, 1, 0, 0);
        for (int i = 0; i < 100000; ++i) {
            h.m = QString("01-02 Home%1 v Away%1").arg(i % 2000);
            // i % 2000 and i % 2 share their parity, so a match has a single key: i = 2001 gives
            // Home1 with ending 1. The file holds 2,000 keys, 50 lines each.
            h.key = QString("0|B0|B1|%1|pre_ah|-0.25|%2").arg(h.m).arg(i % 2);
            h.t = kNow - 3600000 + i;
            h.a = std::make_shared<const Q>(h.m, "ah", "B0", -0.25, Prices{1.95, 1.9});
            h.b = std::make_shared<const Q>(h.m, "ah", "B1", -0.25, Prices{1.92, 1.93});
            Json item = RadarRecords::encodeAlert(h);
            item["league"] = "英超";
            item["kick"] = kNow / 1000;
            f.write(JsonUtil::dumpBytes(item) + "\n");
        }
    }
    double worstSlice = 0;
    size_t loaded = 0;
    for (auto _ : state) {
        // A new store and hub per iteration, so each load starts from an empty history.
        Store store;
        RadarHub hub(&store);
        QElapsedTimer gap;
        gap.start();
        double worst = 0;
        QTimer probe; // measures the longest stretch without a turn of the event loop
        QObject::connect(&probe, &QTimer::timeout, [&] {
            worst = std::max(worst, double(gap.nsecsElapsed()) / 1e6);
            gap.restart();
        });
        // Started before the load, so that work done inside the load call itself counts towards
        // the first gap.
        probe.start(0);
        auto f = RadarHubTestAccess::load(hub, "dash");
        spinUntil([&] { return f.isFinished(); });
        probe.stop();
        worstSlice = std::max(worstSlice, worst);
        // Read from the hub's history, so the counter shows what was kept and not what was
        // written.
        loaded = RadarHubProbe(hub).dash.history.size();
    }
    state.counters["lines"] = double(loaded);
    state.counters["max_slice_ms"] = worstSlice;
    Clock::reset();
}
BENCHMARK(BM_ArchiveLoad)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv) { return benchdata::runBenchmarks(argc, argv); }
