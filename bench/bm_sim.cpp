// The simulator's state document (main window and mirror) and its background save, with 20,000 bets.
#include "bench_data.h"

#include "core/clock.h"
#include "core/store.h"
#include "sim/engine.h"
#include "support/sim_engine_probe.h"
#include "sim/indicators.h"
#include "sim/stats.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtConcurrent/QtConcurrentRun>
#include <malloc.h>
#include <random>

namespace {

// In milliseconds: the bets divide it by 1000 where they need seconds, and the benchmarks that use
// Clock fix it to this value, so every run sees the same time.
constexpr qint64 kNow = 1767000000000;

// A bet as the scan makes it: all 63 indicators, 10 books, a plan with a few conditions.
BetRef realisticBet(int i, std::mt19937& rnd)
{
    std::uniform_real_distribution<double> u(0, 1);
    Bet b;
    // Ids fall as i grows and don't repeat, since each i has its own minute: i = 1 gives
    // 1766999940000 * 1000 + 1. The LL matters, because 100,000 bets times 60000 is 6,000,000,000,
    // too much for a 32-bit int.
    b.id = (kNow - i * 60000LL) * 1000 + i % 1000;
    b.plan = QString(QLatin1Char(char('A' + i % 6)));
    // One arg() call fills both %2 marks: i = 30 gives day 03 and number 30 on either side. The
    // pair of day and number comes back only after 21,000 bets, so 20,000 bets all have different
    // match names.
    b.m = QStringLiteral("12-%1 主队%2 v 客队%2").arg(1 + i % 28, 2, 10, QChar('0')).arg(i % 3000);
    b.league = QStringLiteral("英格兰超级联赛");
    b.mk = i % 2 ? QStringLiteral("ou") : QStringLiteral("ah");
    b.book = QStringLiteral("皇冠");
    b.sk = i % 2 ? QStringLiteral("over") : QStringLiteral("home");
    b.sl = i % 2 ? QStringLiteral("大球") : QStringLiteral("主队");
    b.line = i % 2 ? 2.5 : -0.25 * (i % 5);
    b.price = 1.8 + 0.2 * u(rnd);
    b.stake = 1000;
    b.ts = kNow - i * 60000LL;
    b.kick = b.ts / 1000 - 1800;
    b.minute = i % 90;
    b.h = i % 3;
    b.a = i % 2;
    Json ind = Json::object();
    for (const Ind& r : indTable())
        ind[r.key] = (i + r.key[0]) % 7 == 0 ? Json(nullptr) : Json(std::round(u(rnd) * 1000) / 100);
    Json books = Json::object();
    for (int k = 0; k < 10; ++k)
        books[benchdata::kBooks[k]] = Json{{"l", b.line}, {"p", Json::array({1.8 + 0.2 * u(rnd), 1.8 + 0.2 * u(rnd)})}};
    Plan p(b.plan);
    // condOf's result is used unchecked, so these three keys must be conditions that a new plan
    // has.
    p.condOf("minute")->on = true;
    p.condOf("minute")->max = 80.0;
    p.condOf("lineDiff")->on = true;
    p.condOf("lineDiff")->max = 0.25;
    p.condOf("dashRate")->on = true;
    p.condOf("dashRate")->min = -2.0;
    Json snap = Json::object();
    snap["ind"] = std::move(ind);
    snap["books"] = std::move(books);
    snap["strongHome"] = i % 3 != 0;
    snap["plan"] = JsonUtil::toStd(b.plan);
    snap["planCfg"] = p.snapshotJson();
    snap["reverse"] = false;
    snap["weekday"] = 1 + i % 7;
    snap["kickHour"] = i % 24;
    b.snap = std::move(snap);
    // Three bets in four are settled. Bets 0, 4, 8 and so on keep the status, result and profit
    // that a new Bet starts with.
    if (i % 4) {
        b.status = BetStatus::Settled;
        b.result = QStringLiteral("赢");
        b.profit = 900;
        b.fh = 2;
        b.fa = 1;
    }
    // The bet becomes const here, so every field has to be set before this line.
    return std::make_shared<const Bet>(std::move(b));
}

void fill(SimEngine& e, int bets)
{
    // The fixed seed gives the same bets in each run. The plans go from A to Z, while the bets
    // name only A to F.
    std::mt19937 rnd(7);
    for (int i = 0; i < 26; ++i)
        SimEngineProbe(e).addPlan(std::make_shared<Plan>(QString(QLatin1Char(char('A' + i)))));
    for (int i = 0; i < bets; ++i)
        SimEngineProbe(e).addBet(realisticBet(i, rnd));
    for (int i = 0; i < 3000; ++i) {
        Track t;
        t.pre[QStringLiteral("ah|皇冠")] = -0.5;
        t.pre[QStringLiteral("ou|皇冠")] = 2.5;
        SimEngineProbe(e).tracks()[QStringLiteral("12-01 主队%1 v 客队%1").arg(i)] = t;
    }
    // These are the first 2,000 of the 3,000 match names that the tracks above use.
    for (int i = 0; i < 2000; ++i)
        SimEngineProbe(e).jc()[QStringLiteral("12-01 主队%1 v 客队%1").arg(i)] = QStringLiteral("足彩");
}

double ms(const QElapsedTimer& t) { return double(t.nsecsElapsed()) / 1e6; }

// Runs the event loop until done, giving the longest turn of the loop (UI-thread blocking) in ms.
double spin(const std::function<bool()>& done)
{
    // If done() holds at once, the result is 0. There is no time limit, so a condition that never
    // comes true hangs the run. The 1 ms passed to processEvents can't interrupt a handler, so a
    // much longer turn shows one that held the thread.
    double worst = 0;
    QElapsedTimer turn;
    while (!done()) {
        turn.start();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        worst = std::max(worst, ms(turn));
    }
    return worst;
}

// Arg 0: the main window's side (the document made on the UI thread, encoded on a worker, and the
// short answer). Arg 1: the mirror's side (decoded on a worker, applied on the UI thread). Each side
// runs alone, as in its own process.
void BM_SimStateDoc(benchmark::State& state)
{
    Clock::setFixed(kNow);
    Store store;
    SimEngine main(store);
    fill(main, 20000);
    // A revision other than 0, so that stateDoc(0) asks for the full document and
    // stateDoc(main.rev()) gets the short answer.
    SimEngineProbe(main).rev() = 7;
    const bool mirrorSide = state.range(0) == 1;
    Store mirrorStore;
    SimEngine mirror(mirrorStore);
    QElapsedTimer t;
    // Made for both sides, since the mirror's side decodes this text. The first encoding is timed
    // apart because the ones in the loop find the bets' texts ready.
    t.start();
    const QByteArray text = main.stateDoc(0).encode(); // the bets' texts are made once (at load, on a worker)
    const double cold = ms(t);
    double ui = 0, enc = 0, shortUs = 0, parse = 0, apply = 0;
    for (auto _ : state) {
        if (!mirrorSide) {
            t.start();
            SimStateDoc doc = main.stateDoc(0);
            ui += ms(t);
            t.start();
            // result() blocks until the worker is done, so encode_ms includes the hand-over to the
            // thread pool and the wait.
            QByteArray out = QtConcurrent::run([d = std::move(doc)] { return d.encode(); }).result();
            enc += ms(t);
            benchmark::DoNotOptimize(out.data());
            t.start();
            const QByteArray shortText = main.stateDoc(main.rev()).encode();
            shortUs += ms(t) * 1000;
            benchmark::DoNotOptimize(shortText.data());
        } else {
            t.start();
            // The worker may hold text by reference because result() waits for it before anything
            // here goes out of scope.
            SimEngine::Pulled pulled = QtConcurrent::run([&text] { return SimEngine::decodeState(text); }).result();
            parse += ms(t);
            t.start();
            mirror.applyPulled(std::move(pulled)); // old bets are freed on a worker
            apply += ms(t);
            // Outside the timers: otherwise the freeing of the old bets could run alongside the
            // next pass's decode and slow it.
            QThreadPool::globalInstance()->waitForDone();
        }
    }
    const double n = double(state.iterations());
    state.counters["doc_MB"] = double(text.size()) / 1e6;
    if (!mirrorSide) {
        state.counters["cold_encode_ms"] = cold;
        state.counters["ui_ms"] = ui / n;
        state.counters["encode_ms"] = enc / n;
        state.counters["short_us"] = shortUs / n;
    } else {
        state.counters["parse_ms"] = parse / n;
        // Here ui_ms is the time to apply the pull; on the main window's side the same counter is
        // the time to make the document.
        state.counters["ui_ms"] = apply / n;
    }
    // The fixed time is shared by the whole process and would stay in force for the next
    // benchmark.
    Clock::reset();
}
BENCHMARK(BM_SimStateDoc)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);

// The strategy window's resident memory for 100,000 mirrored bets: the growth of the process from
// before the pull's decode to after it was applied (the document's text itself not counted), and
// again after the statistics read every bet's indicators, mode and side.
void BM_MirrorMemory(benchmark::State& state)
{
    constexpr int kBets = 100000;
    std::mt19937 rnd(7);
    // The document is joined from the bets' own texts, and each bet is dropped after its turn, so
    // no second list of bets sits in memory during the measurement.
    QByteArray text =
        R"({"rev":7,"log":"","path":"","sb":[],"bn":{},"jc":{},"first":true,"plans":[],"ph":"0-2914","bets":[)";
    for (int i = 0; i < kBets; ++i) {
        if (i)
            text += ',';
        const BetRef b = realisticBet(i, rnd);
        text.append(b->jsonText().data(), qsizetype(b->jsonText().size()));
    }
    text += "]}";
    Store store;
    SimEngine mirror(store);
    double held = 0, viewed = 0;
    for (auto _ : state) {
        // Gives freed heap pages back to the system. Without it, what building the text left
        // behind would be in the baseline and could be reused unseen by the decode.
        malloc_trim(0);
        const double before = benchdata::rssMiB();
        mirror.applyPulled(QtConcurrent::run([&text] { return SimEngine::decodeState(text); }).result());
        QThreadPool::globalInstance()->waitForDone();
        malloc_trim(0);
        held = benchdata::rssMiB() - before;
        double sum = 0;
        // A missing indicator counts as 0. The sum has no meaning of its own; it is handed to
        // DoNotOptimize so that the reads can't be dropped.
        for (const BetRef& b : mirror.bets()) {
            for (int k = 0; k < kIndCount; ++k)
                sum += b->indAt(k).value_or(0);
            sum += betMode(*b).size() + b->cfgSide().size();
        }
        benchmark::DoNotOptimize(sum);
        malloc_trim(0);
        viewed = benchdata::rssMiB() - before;
        if (mirror.bets().size() != size_t(kBets))
            state.SkipWithError("the bets did not arrive");
        SimEngineProbe(mirror).setBets({});
    }
    state.counters["doc_MB"] = double(text.size()) / 1e6;
    state.counters["rss_MB"] = held;
    state.counters["rss_viewed_MB"] = viewed;
}
BENCHMARK(BM_MirrorMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_SimSave(benchmark::State& state)
{
    // Declared before the engine, so the directory is removed only after the engine is gone. The
    // folder is set before load() so that loading already looks there.
    QTemporaryDir dir;
    Clock::setFixed(kNow);
    Store store;
    SimEngine e(store);
    SimEngineProbe(e).folderOverride() = dir.path();
    bool loaded = false;
    e.load([&] { loaded = true; });
    spin([&] { return loaded; });
    fill(e, int(state.range(0)));
    double tickMs = 0, wall = 0, worst = 0;
    for (auto _ : state) {
        // Each pass needs both steps before its tick: the state is marked as changed, and the
        // fixed clock moves on by 10,001 ms since the last save.
        SimEngineProbe(e).dirty() = true;
        Clock::advance(10001);
        QElapsedTimer t;
        t.start();
        e.tick(); // starts the background save
        tickMs += ms(t);
        // t keeps running through the wait, so wall_ms covers the tick and the save, while
        // ui_tick_ms is the tick() call alone. The worst turn covers only the event loop after the
        // tick.
        worst = std::max(worst, spin([&] { return !SimEngineProbe(e).saving(); }));
        wall += ms(t);
    }
    // Any text in the engine's log counts as a failed run, and it becomes the error message.
    if (!e.log().isEmpty())
        state.SkipWithError(e.log().toStdString().c_str());
    const double n = double(state.iterations());
    state.counters["ui_tick_ms"] = tickMs / n;
    // The maximum over all passes, so it isn't divided by n as the other two are.
    state.counters["ui_worst_turn_ms"] = worst;
    state.counters["wall_ms"] = wall / n;
    Clock::reset();
}
BENCHMARK(BM_SimSave)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char** argv) { return benchdata::runBenchmarks(argc, argv); }
