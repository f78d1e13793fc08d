// The simulator's tick with 26 plans over a full store (and with none, and over twice the
// matches), the research sampling's scan of 208 virtual plans, and the smart condition search
// over 5,000 settled bets.
#include "bench_data.h"
#include "support/store_fixture.h"

#include "core/clock.h"
#include "core/store.h"
#include "sim/engine.h"
#include "sim/ind_values.h"
#include "sim/smart.h"
#include "support/sim_engine_probe.h"

#include <QElapsedTimer>
#include <algorithm>
#include <random>
#include <sys/resource.h>

namespace {

constexpr qint64 kNow = 1767000000000;
const char* const kMarkets[] = {"ah", "ou", "ah_ht", "ou_ht"};
constexpr int kMatches = 1500;

// The store and the bets both take their names from here; a bet belongs to a match in the store
// only if the two texts are equal.
QString matchId(int i) { return QStringLiteral("12-29 主队%1 v 客队%1").arg(i); }

// 1,500 matches x 4 markets x 13 books, 40% of the matches in play with statistics.
void fillStore(Store& s, int matches = kMatches)
{
    std::mt19937 rnd(3);
    std::uniform_real_distribution<double> u(0, 1);
    // One text per market and bookmaker, shared by every quote, as the feed's decoder hands them out.
    std::vector<QString> mkText, bookText;
    for (const char* mk : kMarkets)
        mkText.push_back(QString::fromLatin1(mk));
    for (const char* b : benchdata::kBooks)
        bookText.push_back(QString::fromUtf8(b));
    for (int i = 0; i < matches; ++i) {
        const QString m = matchId(i);
        const bool live = i % 5 < 2;
        // Kick-off in seconds: matches in play began 50 minutes before kNow, the others start an
        // hour or more after it, each a minute later per match number (i = 2 starts 62 minutes
        // ahead).
        StoreFixture(s).metas[m] = Meta{kNow / 1000 + (live ? -3000 : 3600 + i * 60), QStringLiteral("英格兰超级联赛")};
        if (live) {
            Live L;
            L.p = {double(i % 3), double(i % 2), i % 7 == 0 ? 3.0 : 1.0, 0, 0, 1, 2, 3, 4};
            L.minute = 10 + i % 70;
            L.recvMs = kNow;
            StoreFixture(s).live[m] = L;
            std::vector<double> tech(24);
            for (double& t : tech)
                t = std::round(u(rnd) * 50);
            StoreFixture(s).tech[m] = tech;
        }
        // Runs from 0.75 at i % 7 = 0 down to -0.75 at 6, so either team can be the favourite.
        const double ah = -0.25 * (i % 7) + 0.75;
        for (int b = 0; b < 13; ++b) {
            const QString& book = bookText[size_t(b)];
            for (const QString& mk : mkText) {
                const bool ou = mk.startsWith(u'o');
                const double line = ou ? 2.5 + 0.25 * (i % 3) : ah + (b % 4 == 3 ? 0.25 : 0);
                const double p0 = 1.8 + 0.2 * u(rnd);
                s.apply(Q(m, mk, book, line, Prices{p0, 1.8 + 0.2 * u(rnd)}), false);
            }
            // Only the first 7 books have opening odds.
            if (b < 7) {
                std::vector<double> open(18, 0);
                // Slots not set here or on the next line stay 0. Slots 0 and 9 follow the match's
                // own line: for i = 0 they are 0.75 and 0.375.
                open[0] = ah, open[1] = 1.9, open[2] = 1.9, open[3] = 2.5, open[4] = 1.9, open[5] = 1.9;
                open[9] = ah / 2, open[10] = 1.9, open[11] = 1.9, open[12] = 1.25, open[13] = 1.9, open[14] = 1.9;
                StoreFixture(s).openOdds[Store::openKey(m, book)] = open;
            }
        }
    }
    QStringList books;
    for (const char* b : benchdata::kBooks)
        books << QString::fromUtf8(b);
    s.setBooks(books);
}

// Moves the prices of about 2,000 quotes, as a second of the feed would: through the store's
// ingest, so that the touched set and the structure revision say what a real batch says.
void jiggle(Store& s, std::mt19937& rnd)
{
    // The store must not be empty, as size() - 1 would wrap round to a huge number.
    std::uniform_int_distribution<size_t> pick(0, s.quotes().size() - 1);
    std::uniform_real_distribution<double> u(0, 1);
    std::vector<Q> batch;
    batch.reserve(2000);
    auto it = s.quotes().begin();
    for (int k = 0; k < 2000; ++k) {
        const Q& q = *it->second;
        const double p0 = 1.8 + 0.2 * u(rnd);
        const double p1 = 1.8 + 0.2 * u(rnd);
        // Match, market, book and line are taken over as they are, so only the prices differ from
        // the stored quote.
        batch.emplace_back(q.m, q.mk, q.b, q.l, Prices{p0, p1});
        // Skips 1 to 60 quotes, about 30 on average. 2,000 picks thus spread over some 61,000 of
        // the 78,000 quotes in the default store, and a quote can come twice in a batch only after
        // the walk has wrapped round.
        for (int step = int(pick(rnd) % 60) + 1; step > 0; --step)
            if (++it == s.quotes().end())
                it = s.quotes().begin();
    }
    s.applyDeltas(batch, false);
}

void addBets(SimEngine& e, int n, int matches = kMatches)
{
    std::mt19937 rnd(11);
    for (int i = 0; i < n; ++i) {
        Bet b;
        b.id = (kNow - i * 60000LL) * 1000 + i % 1000;
        b.plan = QString(QLatin1Char(char('A' + i % 26)));
        // Drawn from four times as many numbers as there are matches: with 1,500 matches, 0 to
        // 5999, of which those below 1500 are in the store. The caller must pass the same count to
        // fillStore.
        b.m = matchId(int(rnd() % unsigned(matches * 4))); // a quarter on the store's matches
        b.league = QStringLiteral("英格兰超级联赛");
        b.mk = kMarkets[i % 4];
        b.book = QStringLiteral("皇冠");
        b.sk = QStringLiteral("home");
        b.sl = QStringLiteral("主队");
        b.line = -0.5;
        b.price = 1.9;
        b.stake = 1000;
        b.ts = kNow - i * 60000LL;
        b.kick = b.ts / 1000;
        // Every third bet, starting with 0, is still pending.
        b.status = i % 3 ? BetStatus::Settled : BetStatus::Pending;
        b.snap = Json{{"ind", Json{{"price", 0.9}}}, {"planCfg", Json{{"mode", "live"}}}};
        SimEngineProbe(e).addBet(std::make_shared<const Bet>(std::move(b)));
    }
}

// benchdata::quotePass over the same store, in ms (median of 20).
double storePassMs(const Store& s)
{
    std::vector<double> ms;
    for (int r = 0; r < 20; ++r) {
        QElapsedTimer t;
        t.start();
        // Without DoNotOptimize the compiler could drop a pass whose result nobody reads.
        benchmark::DoNotOptimize(benchdata::quotePass(s));
        ms.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    return benchdata::pct(ms, 0.5);
}

// The tick's store read once: BM_SimTick as a multiple of this.
void BM_QuotePass(benchmark::State& state)
{
    Store store;
    fillStore(store);
    for (auto _ : state)
        benchmark::DoNotOptimize(benchdata::quotePass(store));
    state.counters["quotes"] = double(store.quotes().size());
}
BENCHMARK(BM_QuotePass)->Unit(benchmark::kMillisecond);

// Args: matches, plans.
void BM_SimTick(benchmark::State& state)
{
    // The engine runs on a fixed clock that the loop moves by hand, so 300 ticks are five
    // simulated minutes however long they take.
    Clock::setFixed(kNow);
    Store store;
    fillStore(store, int(state.range(0)));
    SimEngine engine(store);
    benchdata::addPlans(engine, int(state.range(1)));
    addBets(engine, 20000, int(state.range(0)));
    std::mt19937 rnd(5);
    std::vector<double> ms;
    // Taken after addBets, so bets_placed counts only what the ticks added.
    const size_t betsBefore = engine.bets().size();
    for (auto _ : state) {
        ms.clear();
        for (int i = 0; i < 300; ++i) {
            // The clock and the prices move before the timer starts; the sample holds the tick
            // alone. State carries over from tick to tick, including the bets placed earlier.
            Clock::advance(1000);
            jiggle(store, rnd);
            QElapsedTimer t;
            t.start();
            engine.tick();
            ms.push_back(double(t.nsecsElapsed()) / 1e6);
        }
    }
    // Measured on the store as the ticks left it. Dividing the median tick by it gives a figure
    // that depends less on the speed of the machine.
    const double pass = storePassMs(store);
    state.counters["median_ms"] = benchdata::pct(ms, 0.5);
    state.counters["p99_ms"] = benchdata::pct(ms, 0.99);
    state.counters["max_ms"] = benchdata::pct(ms, 1.0);
    // The first tick makes the grouping, every scanned quote's first water point and track, and
    // the bets of every plan that had none on a match yet; the others follow the feed.
    state.counters["first_ms"] = ms.front();
    // Leaves out the first sample, so ms must still be in tick order here, after the pct calls
    // above, and must hold at least two ticks.
    state.counters["max_later_ms"] = benchdata::pct(std::vector<double>(ms.begin() + 1, ms.end()), 1.0);
    state.counters["quote_pass_ms"] = pass;
    state.counters["median_x_pass"] = benchdata::pct(ms, 0.5) / pass;
    state.counters["bets_placed"] = double(engine.bets().size() - betsBefore);
    Clock::reset();
}
BENCHMARK(BM_SimTick)
    ->Args({kMatches, 26})
    ->Args({kMatches, 0})
    ->Args({2 * kMatches, 26})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// The research sampling's scan: 208 virtual plans in pairs that differ only in side, in one walk
// of the matches, every quote let through.
void BM_SimSamplingScan(benchmark::State& state)
{
    Clock::setFixed(kNow);
    Store store;
    fillStore(store);
    SimEngine engine(store);
    addBets(engine, 20000);
    std::vector<PlanRef> plans;
    // 4 markets x 13 books x 2 modes x 2 sides make the 208 plans. The side is the innermost loop,
    // so the two plans of a pair are neighbours in the list.
    for (const char* mk : kMarkets)
        for (const char* book : benchdata::kBooks)
            for (const PlanMode mode : {PlanMode::Live, PlanMode::Pre})
                for (int s = 0; s < 2; ++s) {
                    auto p = std::make_shared<Plan>("A");
                    p->market = mk;
                    p->book = QString::fromUtf8(book);
                    p->mode = mode;
                    // isOu() is asked after the market is set, as the choice between over/under
                    // and strong/weak depends on it.
                    p->side =
                        p->isOu() ? (s ? PlanSide::Over : PlanSide::Under) : (s ? PlanSide::Strong : PlanSide::Weak);
                    plans.push_back(p);
                }
    // Plain pointers without ownership: plans must stay alive and unchanged until the last scan is
    // over.
    std::vector<const Plan*> list;
    list.reserve(plans.size());
    for (const PlanRef& p : plans)
        list.push_back(p.get());
    qint64 samples = 0;
    qint64 gated = 0;
    // Counts each question before answering it, so gated would include a refused slot below 0 as
    // well.
    const SampleGate gate = [&](int, int slot, const QString&) {
        ++gated;
        return slot >= 0;
    };
    // Reads one indicator of each sample, so that the values handed over count as used.
    const SampleSink sink = [&](int, quint64, int, const QString&, double, double, const IndMap& ind, qint64) {
        ++samples;
        benchmark::DoNotOptimize(ind.v[0]);
    };
    for (auto _ : state) {
        SimEngine::ScanScope scope(engine);
        engine.scanSampling(list, kNow, gate, sink);
    }
    state.counters["plans"] = double(plans.size());
    // The library chooses the number of passes from the minimum time, so the totals are divided to
    // make runs comparable.
    state.counters["samples_per_pass"] = double(samples) / double(state.iterations());
    state.counters["gated_per_pass"] = double(gated) / double(state.iterations());
    Clock::reset();
}
BENCHMARK(BM_SimSamplingScan)->Unit(benchmark::kMillisecond)->MinTime(2.0);

SmartInput smartInput()
{
    std::mt19937 rnd(9);
    std::uniform_real_distribution<double> u(0, 1);
    SmartInput in;
    for (const Ind& r : indTable())
        in.keys << r.keyQ();
    for (int i = 0; i < 5000; ++i) {
        QHash<QString, double> m;
        for (const Ind& r : indTable()) {
            // A missing value is left out of the map altogether, not stored as 0 or null.
            if (u(rnd) < 0.05)
                continue; // some values missing
            // Line indicators move in quarter steps from -1.5 to 1.5: a draw of 0.9 gives 4.8,
            // rounded to 5, so 1.25. The others lie between 0 and 10 with two decimals.
            m.insert(r.keyQ(), r.isLine ? std::round(u(rnd) * 12 - 6) / 4 : std::round(u(rnd) * 1000) / 100);
        }
        // Read before m is moved into the list below. A missing minute counts as 0 and so brings
        // no edge.
        const double minute = m.value(QStringLiteral("minute"), 0);
        // Plants a pattern for the search to find: above 6 the chance of a win rises from 0.45 to
        // 0.57. A roll of 0.5 is a win at minute 7 but a loss at minute 3.
        const double edge = minute > 6 ? 0.12 : 0;
        const double roll = u(rnd);
        in.outcomes.push_back(roll < 0.45 + edge ? 1 : roll < 0.93 ? -1 : 0);
        in.times.push_back(kNow + i * 60000LL);
        // Outcomes, times and indicators belong together by position, so each bet adds exactly one
        // entry to each list.
        in.inds.push_back(std::move(m));
    }
    return in;
}

long maxRssKb()
{
    // This is the peak of the process so far, in kilobytes on Linux, and it never falls. A search
    // that stays below an earlier peak shows no growth, even if it used much memory.
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

void BM_SmartSearch(benchmark::State& state)
{
    const bool slow = state.range(0) != 0;
    const SmartInput in = smartInput();
    // Taken once the input exists, so that building it isn't counted as growth caused by the
    // search.
    const long rssBefore = maxRssKb();
    size_t picks = 0;
    for (auto _ : state) {
        const auto out = smartSearch(in, false, 4, 1, QStringLiteral("mid"), slow);
        // The result is freed at the end of each pass; only its size is kept for the counter.
        picks = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["picks"] = double(picks);
    state.counters["rss_growth_mb"] = double(maxRssKb() - rssBefore) / 1024.0;
    state.counters["rss_max_mb"] = double(maxRssKb()) / 1024.0;
}
BENCHMARK(BM_SmartSearch)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) { return benchdata::runBenchmarks(argc, argv); }
