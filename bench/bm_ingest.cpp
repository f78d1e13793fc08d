// Feed decode and ingest: raw simdjson parse, decode, decode + applyDeltas, snapshot slices,
// memory under a long run of deltas, and the ordered map's erase under key churn.
#include "bench_data.h"
#include "core/clock.h"
#include "core/decode.h"
#include "core/store.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>
#include <simdjson.h>
#include <tsl/ordered_map.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

// The value the clock is fixed at, also handed to the generators of most messages here, so runs do
// not depend on the wall clock.
constexpr qint64 kT0 = 1'700'000'000'000;
// Most benchmarks use this both as the number of records in a message and as the number of keys in
// the store, so a message averages one record per key.
constexpr int kDeltaRecords = 20000;

using Clk = std::chrono::steady_clock;
double msSince(Clk::time_point t) { return std::chrono::duration<double, std::milli>(Clk::now() - t).count(); }

// A store holding the snapshot's quotes as a live evening has them: the quotes that move hold
// full histories, so each one gets kHistMax updates before the timing starts.
void fillStore(Store& store, const QByteArray& snapshot)
{
    // The first pass puts each quote into the store; the rounds after it send the same set again
    // as deltas.
    FeedDecoder dec;
    const FeedMessage snap = dec.decode(snapshot);
    for (const Q& q : snap.quotes)
        store.apply(q, false);
    for (size_t round = 0; round < kHistMax; ++round) {
        // snap stays const and each round gets its own copy, so every round presents the full set
        // whatever applyDeltas does to the vector it receives.
        std::vector<Q> batch = snap.quotes;
        store.applyDeltas(batch, false);
    }
}

// The floor for the decode benchmarks: the same deltas text, parsed to a simdjson tree without
// building any records from it.
void BM_RawParse(benchmark::State& state)
{
    const QByteArray text = benchdata::deltas(kDeltaRecords, kDeltaRecords, 1, kT0);
    simdjson::dom::parser parser;
    // simdjson may read up to SIMDJSON_PADDING bytes past the end of the text. When the array's
    // spare capacity covers that, the parse runs in place; otherwise the third argument of parse
    // is true and the parser first copies the text into a padded buffer of its own.
    const bool padded =
        text.capacity() - text.size() >= qsizetype(simdjson::SIMDJSON_PADDING); // as the decoder reads it
    for (auto _ : state) {
        // root points into the parser's buffers and is valid until the next parse. The parser
        // lives outside the loop, so later iterations reuse those buffers instead of allocating
        // them again.
        simdjson::dom::element root;
        if (parser.parse(text.constData(), size_t(text.size()), !padded).get(root) != simdjson::SUCCESS)
            state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(root);
    }
    // kIsRate divides the total by the elapsed time, so the total has to be the records of one
    // message times the iterations.
    state.counters["records_per_s"] =
        benchmark::Counter(double(kDeltaRecords) * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["MB"] = double(text.size()) / 1e6;
}
BENCHMARK(BM_RawParse)->Unit(benchmark::kMillisecond);

// Decodes without a slot index, so the records come out whole in msg.quotes. The decoder is kept
// across iterations, while the message is built and destroyed inside each one and its release is
// part of the time.
void BM_DecodeDeltas(benchmark::State& state)
{
    const QByteArray text = benchdata::deltas(kDeltaRecords, kDeltaRecords, 1, kT0);
    FeedDecoder dec;
    for (auto _ : state) {
        FeedMessage msg = dec.decode(text);
        benchmark::DoNotOptimize(msg.quotes.data());
    }
    state.counters["records_per_s"] =
        benchmark::Counter(double(kDeltaRecords) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecodeDeltas)->Unit(benchmark::kMillisecond);

// The decode worker's part: the same message resolved against a copy of a store's slot hints.
void BM_DecodeResolved(benchmark::State& state)
{
    Clock::setFixed(kT0);
    Store store;
    fillStore(store, benchdata::keysSnapshot(kDeltaRecords, kT0));
    SlotIndex index;
    // The log has to be taken after fillStore, once the store has given its quotes their slots.
    // Nothing writes to the store afterwards, so one update of the index serves the whole loop.
    index.apply(store.takeSlotLog());
    const QByteArray text = benchdata::deltas(kDeltaRecords, kDeltaRecords, 1, kT0);
    FeedDecoder dec;
    for (auto _ : state) {
        FeedMessage msg = dec.decode(text, &index);
        benchmark::DoNotOptimize(msg.updates.data());
    }
    state.counters["records_per_s"] =
        benchmark::Counter(double(kDeltaRecords) * double(state.iterations()), benchmark::Counter::kIsRate);
    Clock::reset();
}
BENCHMARK(BM_DecodeResolved)->Unit(benchmark::kMillisecond);

// The main window's path: the decode resolves the records against its copy of the store's slot
// hints (brought up to date first, as the feed does), the store writes the compact updates.
void BM_IngestDeltas(benchmark::State& state)
{
    Clock::setFixed(kT0);
    Store store;
    fillStore(store, benchdata::keysSnapshot(kDeltaRecords, kT0));
    FeedDecoder dec;
    SlotIndex index;
    const QByteArray text = benchdata::deltas(kDeltaRecords, kDeltaRecords, 1, kT0);
    size_t whole = 0;
    double decodeMs = 0, applyMs = 0;
    for (auto _ : state) {
        const auto t0 = Clk::now();
        // Inside the timed part on purpose: bringing the index up to date counts towards
        // decode_ms, as does the decode that relies on it.
        index.apply(store.takeSlotLog());
        FeedMessage msg = dec.decode(text, &index);
        const auto t1 = Clk::now();
        // Declared inside the loop, so each replay of the same message starts from 0 again.
        qint64 seq = 0;
        // The range 0 to items.size() takes the whole message in one go.
        const std::vector<QuoteUpdate> batch = msg.takeNewerUpdates(seq, 0, msg.items.size());
        store.applyDeltas(batch, msg.quotes, msg.texts);
        // Overwritten on each pass, so the counter shows the last iteration's figure and not a
        // sum.
        whole = msg.quotes.size();
        decodeMs += std::chrono::duration<double, std::milli>(t1 - t0).count();
        applyMs += msSince(t1); // the message is freed after this, within the iteration
    }
    state.counters["records_per_s"] =
        benchmark::Counter(double(kDeltaRecords) * double(state.iterations()), benchmark::Counter::kIsRate);
    // Where an iteration's time goes: the worker's part and the GUI thread's.
    state.counters["decode_ms"] = decodeMs / double(state.iterations());
    state.counters["apply_ms"] = applyMs / double(state.iterations());
    state.counters["whole"] = double(whole); // records the index did not resolve
    state.counters["events"] = double(store.events().size());
    Clock::reset();
}
BENCHMARK(BM_IngestDeltas)->Unit(benchmark::kMillisecond);

// The same records whole, with switch detection: the line and history windows' path.
void BM_IngestDeltasWhole(benchmark::State& state)
{
    Clock::setFixed(kT0);
    Store store;
    fillStore(store, benchdata::keysSnapshot(kDeltaRecords, kT0));
    FeedDecoder dec;
    const QByteArray text = benchdata::deltas(kDeltaRecords, kDeltaRecords, 1, kT0);
    for (auto _ : state) {
        // No index is passed, so every record takes the whole-quote route through takeNewer,
        // unlike in BM_IngestDeltas.
        FeedMessage msg = dec.decode(text);
        qint64 seq = 0;
        std::vector<Q> batch = msg.takeNewer(seq);
        store.applyDeltas(batch, true, !msg.failed);
    }
    state.counters["records_per_s"] =
        benchmark::Counter(double(kDeltaRecords) * double(state.iterations()), benchmark::Counter::kIsRate);
    Clock::reset();
}
BENCHMARK(BM_IngestDeltasWhole)->Unit(benchmark::kMillisecond);

// Times applyDeltas alone on whole records. The first argument turns switch detection on or off,
// the second sets the number of keys: with 20000 keys a batch averages one record per key, with
// 2000 it averages ten.
void BM_ApplyDeltasOnly(benchmark::State& state)
{
    Clock::setFixed(kT0);
    Store store;
    const int keys = int(state.range(1));
    fillStore(store, benchdata::keysSnapshot(keys, kT0));
    FeedDecoder dec;
    const FeedMessage msg = dec.decode(benchdata::deltas(kDeltaRecords, keys, 1, kT0));
    for (auto _ : state) {
        // The copy is made off the clock. Each iteration needs a new one because the store gets a
        // mutable batch, while msg stays as decoded.
        state.PauseTiming();
        std::vector<Q> batch = msg.quotes;
        state.ResumeTiming();
        store.applyDeltas(batch, state.range(0) != 0);
    }
    state.counters["records_per_s"] =
        benchmark::Counter(double(kDeltaRecords) * double(state.iterations()), benchmark::Counter::kIsRate);
    Clock::reset();
}
// The values in Args follow the order of ArgNames: {1, 20000} is detection on with 20000 keys.
BENCHMARK(BM_ApplyDeltasOnly)
    ->ArgNames({"detect", "keys"})
    ->Args({0, 20000})
    ->Args({1, 20000})
    ->Args({0, 2000})
    ->Unit(benchmark::kMillisecond);

// The GUI thread's part of the main window's path: compact updates written into their slots.
void BM_ApplyResolvedOnly(benchmark::State& state)
{
    Clock::setFixed(kT0);
    Store store;
    fillStore(store, benchdata::keysSnapshot(kDeltaRecords, kT0));
    SlotIndex index;
    index.apply(store.takeSlotLog());
    FeedDecoder dec;
    // Decoded once, against an index built from this same store: the updates name slots of this
    // store and could not be applied to another one.
    FeedMessage msg = dec.decode(benchdata::deltas(kDeltaRecords, kDeltaRecords, 1, kT0), &index);
    for (auto _ : state) {
        state.PauseTiming();
        // Only the whole records are copied, off the clock; the compact updates and the texts are
        // passed from msg itself every time.
        std::vector<Q> whole = msg.quotes;
        state.ResumeTiming();
        store.applyDeltas(msg.updates, whole, msg.texts);
    }
    state.counters["records_per_s"] =
        benchmark::Counter(double(kDeltaRecords) * double(state.iterations()), benchmark::Counter::kIsRate);
    Clock::reset();
}
BENCHMARK(BM_ApplyResolvedOnly)->Unit(benchmark::kMillisecond);

// 1,500 matches x 10 bookmakers x ("ah", "ou", "1x2", one "ah_all" line) = 60,000 quotes.
void BM_Snapshot(benchmark::State& state)
{
    Clock::setFixed(kT0);
    const QByteArray text = benchdata::eveningSnapshot(1500, 10, kT0);
    Store store;
    // sliceMaxAt stays at -1 until a slice has been timed.
    double decodeMax = 0, sliceMax = 0, sliceSum = 0, sliceMaxAt = -1;
    const bool trace = std::getenv("GL_BENCH_TRACE") != nullptr;
    long slices = 0;
    size_t quotes = 0;
    for (auto _ : state) {
        auto t0 = Clk::now();
        FeedMessage msg = FeedDecoder::decodeOnce(text); // a worker's decoder: fresh buffers
        decodeMax = std::max(decodeMax, msSince(t0));
        quotes = msg.quotes.size();
        // Empties the store so that every iteration adds the quotes anew instead of updating those
        // of the last one. It falls between the decode and slice timings and counts in neither.
        store.clearAll();
        // 60,000 quotes make 86 slices: 85 of 700 and a last one of 500, which is why end is
        // clamped to the size.
        for (size_t i = 0; i < msg.quotes.size(); i += 700) {
            const auto s0 = Clk::now();
            const size_t end = std::min(msg.quotes.size(), i + 700);
            // The choice is made once per slice, so an untraced run does not pay for two clock
            // reads per record. Moving the quotes out is possible because msg is decoded afresh in
            // each iteration.
            if (!trace) {
                for (size_t k = i; k < end; ++k)
                    store.apply(std::move(msg.quotes[k]), false);
            } else { // GL_BENCH_TRACE: also find the slowest record of each slice
                double worst = 0;
                size_t worstAt = 0;
                for (size_t k = i; k < end; ++k) {
                    const auto a0 = Clk::now();
                    store.apply(std::move(msg.quotes[k]), false);
                    if (const double one = msSince(a0); one > worst) {
                        worst = one;
                        worstAt = k;
                    }
                }
                // Only records slower than 1 ms are printed. With tracing on, this output and the
                // clock reads per record are part of the slice's time, so compare slice figures
                // only between runs with the same setting.
                if (worst > 1)
                    std::fprintf(stderr, "  record %zu took %.2f ms\n", worstAt, worst);
            }
            const double ms = msSince(s0);
            // Has to come before sliceMax is raised below; after it the comparison could never
            // hold and the position would stay at -1. The position counts from the start of one
            // snapshot, not across iterations.
            if (ms > sliceMax)
                sliceMaxAt = double(i / 700);
            if (trace)
                std::fprintf(stderr, "slice %zu: %.2f ms\n", i / 700, ms);
            sliceMax = std::max(sliceMax, ms);
            sliceSum += ms;
            ++slices;
        }
    }
    state.counters["quotes"] = double(quotes);
    state.counters["MB"] = double(text.size()) / 1e6;
    state.counters["decode_ms_max"] = decodeMax;
    state.counters["slice700_ms_max"] = sliceMax;
    // The lower bound of 1 avoids a division by zero when no slice ran.
    state.counters["slice700_ms_avg"] = sliceSum / double(std::max(1L, slices));
    state.counters["slice700_max_at"] = sliceMaxAt;
    Clock::reset();
}

// A fixed count, so that the maxima are always taken over five snapshots.
BENCHMARK(BM_Snapshot)->Iterations(5)->Unit(benchmark::kMillisecond);

// 1,000,000 delta records over 100,000 quotes; the clock moves 27 ms per record (a quote's
// history then spans about 45 minutes of its own updates).
void BM_MemoryLongRun(benchmark::State& state)
{
    constexpr int kQuotes = 100000;
    constexpr int kBatch = 10000;
    constexpr int kBatches = 100;
    for (auto _ : state) {
        Clock::setFixed(kT0);
        Store store;
        FeedDecoder dec;
        FeedMessage snap = dec.decode(benchdata::keysSnapshot(kQuotes, kT0));
        for (Q& q : snap.quotes)
            store.apply(std::move(q), false);
        // Eight different messages are built ahead and used in turn. They exist before rss_start
        // is sampled, so their text belongs to the baseline and does not look like growth of the
        // store.
        std::vector<QByteArray> msgs;
        for (unsigned i = 0; i < 8; ++i)
            msgs.push_back(benchdata::deltas(kBatch, kQuotes, 1, 0, i + 1));
        const double rssStart = benchdata::rssMiB();
        double rssMid = 0, rssMax = 0;
        size_t eventsMax = 0;
        for (int b = 0; b < kBatches; ++b) {
            FeedMessage msg = dec.decode(msgs[size_t(b) % msgs.size()]);
            qint64 seq = 0;
            std::vector<Q> batch = msg.takeNewer(seq);
            store.applyDeltas(batch, true);
            // 27 ms times 10,000 records moves the clock 270 s per batch, or 7.5 hours over the
            // 100 batches.
            Clock::advance(27LL * kBatch);
            eventsMax = std::max(eventsMax, store.events().size());
            const double rss = benchdata::rssMiB();
            rssMax = std::max(rssMax, rss);
            // Batches count from 0, so b == 49 is the end of the fiftieth: 500,000 records
            // applied.
            if (b == kBatches / 2 - 1)
                rssMid = rss;
        }
        const double rssEnd = benchdata::rssMiB();
        state.counters["rss_start_MiB"] = rssStart;
        state.counters["rss_500k_MiB"] = rssMid;
        state.counters["rss_1M_MiB"] = rssEnd;
        state.counters["rss_max_MiB"] = rssMax;
        state.counters["events_max"] = double(eventsMax);
        state.counters["quotes"] = double(store.quotes().size());
    }
    Clock::reset();
}
// One iteration is the whole run; a second would start with memory the first had left in the
// allocator.
BENCHMARK(BM_MemoryLongRun)->Iterations(1)->Unit(benchmark::kMillisecond);

// Gives tsl::ordered_map Qt's own string hash, with the process-wide seed.
struct QtHash {
    size_t operator()(const QString& s) const noexcept { return qHash(s, QHashSeed::globalSeed()); }
};

// Deletes a random key and adds a new one, as the feed does when alternative lines move.
template <class Map> void churn(benchmark::State& state)
{
    const int n = int(state.range(0));
    Map map;
    std::vector<QString> keys;
    keys.reserve(size_t(n));
    for (int i = 0; i < n; ++i) {
        keys.push_back(QString::fromStdString(benchdata::matchId(i / 78)) + QStringLiteral("|ah_all|bet365|")
                       + QString::number(i % 78));
        map.insert({keys.back(), std::make_shared<Q>()});
    }
    // A fixed seed, so both map types meet the same sequence of picks.
    std::mt19937 rng(7);
    int gen = 0;
    for (auto _ : state) {
        const size_t j = rng() % keys.size();
        // Erase comes first, while keys[j] still holds the name the map knows; the digit appended
        // next makes it a new key, which the insert adds.
        map.erase(keys[j]);
        keys[j] += QString::number(++gen % 10);
        map.insert({keys[j], std::make_shared<Q>()});
    }
    // One item is an erase and an insert together.
    state.SetItemsProcessed(state.iterations());
}
// tsl::ordered_map keeps insertion order on erase by shifting the values behind the removed one,
// so its cost grows with the map; the two sizes make that visible next to OMap.
void BM_ChurnTslOrderedMap(benchmark::State& state) { churn<tsl::ordered_map<QString, QRef, QtHash>>(state); }
void BM_ChurnOMap(benchmark::State& state) { churn<OMap<QString, QRef>>(state); }
BENCHMARK(BM_ChurnTslOrderedMap)->Arg(10000)->Arg(117000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ChurnOMap)->Arg(10000)->Arg(117000)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) { return benchdata::runBenchmarks(argc, argv); }
