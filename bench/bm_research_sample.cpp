// The research assistant's sampling pass (16 virtual plans for each of 3 collected books over a
// store of 1,000 matches x 4 markets x 20 books) and the write of 5,000 pending samples.
#include "bench_data.h"
#include "support/sim_engine_probe.h"
#include "support/store_fixture.h"

#include "ai/researcher.h"
#include "core/clock.h"
#include "core/store.h"
#include "sim/engine.h"

#include <QDir>
#include <QTemporaryDir>
#include <optional>
#include <random>

namespace {

constexpr qint64 kNow = 1767000000000;
constexpr int kMatches = 1000;
constexpr int kLive = 300;
constexpr int kBooks = 20;
const char* const kMarkets[] = {"ah", "ou", "ah_ht", "ou_ht"};

QString bookName(int b) { return b < 13 ? QString::fromUtf8(benchdata::kBooks[b]) : QStringLiteral("书%1").arg(b); }

void fillStore(Store& s)
{
    std::mt19937 rnd(7);
    std::uniform_real_distribution<double> u(0, 1);
    std::vector<QString> mkText, bookText;
    for (const char* mk : kMarkets)
        mkText.push_back(QString::fromLatin1(mk));
    for (int b = 0; b < kBooks; ++b)
        bookText.push_back(bookName(b));
    for (int i = 0; i < kMatches; ++i) {
        const QString m = QStringLiteral("12-29 主队%1 v 客队%1").arg(i);
        const bool live = i < kLive;
        StoreFixture(s).metas[m] = Meta{kNow / 1000 + (live ? -2400 : 3600 + i * 60), QStringLiteral("英格兰超级联赛")};
        if (live) {
            Live L;
            L.p = {double(i % 3), double(i % 2), 1.0 + 2.0 * (i % 2), 0, 0, 1, 2, 3, 4};
            L.minute = 10 + i % 60;
            L.recvMs = kNow;
            StoreFixture(s).live[m] = L;
            std::vector<double> tech(24);
            for (double& t : tech)
                t = std::round(u(rnd) * 50);
            StoreFixture(s).tech[m] = tech;
        }
        const double ah = -0.25 * (i % 7) + 0.75;
        for (int b = 0; b < kBooks; ++b) {
            for (const QString& mk : mkText) {
                const bool ou = mk.startsWith(u'o');
                const double line = ou ? 2.5 + 0.25 * (i % 3) : ah + (b % 4 == 3 ? 0.25 : 0);
                StoreFixture(s).quotes[Store::quoteKey(m, mk, bookText[size_t(b)])] = std::make_shared<Q>(
                    m, mk, bookText[size_t(b)], line, Prices{1.8 + 0.2 * u(rnd), 1.8 + 0.2 * u(rnd)});
            }
            if (b < 7) {
                std::vector<double> open(18, 0);
                open[0] = ah, open[1] = 1.9, open[2] = 1.9, open[3] = 2.5, open[4] = 1.9, open[5] = 1.9;
                open[9] = ah / 2, open[10] = 1.9, open[11] = 1.9, open[12] = 1.25, open[13] = 1.9, open[14] = 1.9;
                StoreFixture(s).openOdds[Store::openKey(m, bookText[size_t(b)])] = open;
            }
        }
    }
    s.setBooks(QStringList(bookText.begin(), bookText.end()));
}

struct Scene {
    QTemporaryDir tmp;
    Store store;
    SimEngine engine{store};
    std::unique_ptr<Researcher> r;
    Scene()
    {
        Clock::setFixed(kNow);
        fillStore(store);
        r = benchdata::sampler(engine, tmp.path() + "/ai", {bookName(0), bookName(1), bookName(2)}, kNow);
    }
    ~Scene() { Clock::reset(); }
    // One heartbeat that only samples.
    void pass(qint64 now)
    {
        r->lastSampleAt = 0;
        r->lastFlushAt = now;
        r->lastResolveAt = now;
        r->tick(now);
    }
};

// One sampling pass inside the engine's tick (which holds one view of the store for all its
// scans). Arg 0: no quote was sampled lately, so every one becomes a sample; Arg 1: the usual
// pass 20 s after the last, the gate refusing every quote.
void BM_ResearchSample(benchmark::State& state)
{
    Scene sc;
    SimEngine::ScanScope view(sc.engine);
    const bool gated = state.range(0) == 1;
    if (gated)
        sc.pass(kNow);
    size_t samples = 0;
    for (auto _ : state) {
        if (!gated) {
            state.PauseTiming();
            sc.r->pending.clear();
            sc.r->lastSampled.clear();
            sc.r->unresolved.clear();
            state.ResumeTiming();
        }
        const size_t before = sc.r->pending.size();
        sc.pass(gated ? kNow + 20000 : kNow);
        samples = sc.r->pending.size() - before;
    }
    state.counters["new_samples"] = double(samples);
    state.counters["scans"] = 48;
}
BENCHMARK(BM_ResearchSample)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The passes of a running evening: every 20 s a fifteenth of the live matches is due again (its
// last samples five minutes old) while the samples of the passes before wait for the hold.
void BM_ResearchSampleEvening(benchmark::State& state)
{
    constexpr int kBlocks = int(Researcher::kLiveGapMs / Researcher::kSampleEveryMs);
    Scene sc;
    SimEngine::ScanScope view(sc.engine);
    auto& states = SimEngineProbe(sc.engine).matchStates();
    // The first passes take one block of live matches each: the others are held back by a
    // change of their score (two minutes).
    qint64 t = kNow - Researcher::kLiveGapMs;
    for (int k = 0; k < kBlocks; ++k, t += Researcher::kSampleEveryMs) {
        for (int i = 0; i < kLive; ++i)
            states[QStringLiteral("12-29 主队%1 v 客队%1").arg(i)].lastChangeMs = i % kBlocks == k ? 0 : t;
        sc.pass(t);
    }
    for (int i = 0; i < kLive; ++i)
        states[QStringLiteral("12-29 主队%1 v 客队%1").arg(i)].lastChangeMs = 0;
    size_t samples = 0;
    for (auto _ : state) {
        const size_t before = sc.r->pending.size();
        sc.pass(t);
        samples += sc.r->pending.size() - before;
        t += Researcher::kSampleEveryMs;
    }
    state.counters["new_samples"] = double(samples) / double(state.iterations());
    state.counters["waiting"] = double(sc.r->pending.size());
}
// A simulated quarter of an hour: the pre-match quotes stay within their gap and before kick-off.
BENCHMARK(BM_ResearchSampleEvening)->Iterations(45)->Repetitions(5)->Unit(benchmark::kMillisecond);

// The same fresh pass outside a tick: it builds the store view itself.
void BM_ResearchSampleOwnView(benchmark::State& state)
{
    Scene sc;
    for (auto _ : state) {
        state.PauseTiming();
        sc.r->pending.clear();
        sc.r->lastSampled.clear();
        sc.r->unresolved.clear();
        state.ResumeTiming();
        sc.pass(kNow);
    }
}
BENCHMARK(BM_ResearchSampleOwnView)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// One write of 5,000 pending samples into a new sealed segment.
void BM_ResearchFlush(benchmark::State& state)
{
    Scene sc;
    sc.pass(kNow);
    std::vector<Sample> batch(sc.r->pending.begin(), sc.r->pending.begin() + 5000);
    for (auto _ : state) {
        state.PauseTiming();
        for (const QString& f : ResearchIO::sampleFiles(sc.r->dir))
            QFile::remove(f);
        sc.r->pending.assign(batch.begin(), batch.end());
        state.ResumeTiming();
        sc.r->flushAt(kNow + 100000, true);
    }
    state.counters["left"] = double(sc.r->pending.size());
    state.counters["bytes"] = double(ResearchIO::bytes(sc.r->dir));
}
BENCHMARK(BM_ResearchFlush)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

int main(int argc, char** argv) { return benchdata::runBenchmarks(argc, argv); }
