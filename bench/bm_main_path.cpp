// The main window's whole path for one 20,000-record deltas message: the socket's text to UTF-8,
// decode, apply, and the relay's forwarding, without and with a connected child window (a dash
// window over the loopback). "json_parses" counts the second reading of the message per
// iteration: none without a child.
#include "app/relay.h"
#include "bench_data.h"
#include "core/clock.h"
#include "core/decode.h"
#include "core/feed_codec.h"
#include "core/store.h"

#include <QCoreApplication>
#include <QWebSocket>
#include <benchmark/benchmark.h>

namespace {

constexpr qint64 kT0 = 1'700'000'000'000;
constexpr int kDeltaRecords = 20000;

void spinUntil(const std::function<bool()>& done)
{
    while (!done())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

void fillStore(Store& store, const QByteArray& snapshot)
{
    FeedDecoder dec;
    const FeedMessage snap = dec.decode(snapshot);
    for (const Q& q : snap.quotes)
        store.apply(q, false);
    for (size_t round = 0; round < kHistMax; ++round) {
        std::vector<Q> batch = snap.quotes;
        store.applyDeltas(batch, false);
    }
}

void BM_MainPathDeltas(benchmark::State& state)
{
    const bool child = state.range(0) != 0;
    Clock::setFixed(kT0);
    Store store;
    fillStore(store, benchdata::keysSnapshot(kDeltaRecords, kT0));
    Relay relay(store, nullptr);
    QWebSocket ws(QString(), QWebSocketProtocol::VersionLatest, nullptr);
    int frames = 0;
    QObject::connect(&ws, &QWebSocket::textMessageReceived, [&frames](const QString&) { ++frames; });
    if (child) {
        relay.start();
        ws.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/ws?token=%2&tool=dash")
                         .arg(relay.port())
                         .arg(QString::fromLatin1(relay.token()))));
        spinUntil([&] { return relay.socketCount() == 1 && frames >= 1; });
    }
    const QByteArray bytes = benchdata::deltas(kDeltaRecords, kDeltaRecords, 1, kT0);
    const QString text = QString::fromUtf8(bytes); // as the socket hands it over
    FeedDecoder dec;
    qint64 parses = 0;
    for (auto _ : state) {
        FeedBatch out;
        out.utf8 = text.toUtf8();
        FeedMessage msg = dec.decode(out.utf8);
        out.type = msg.type;
        out.typeName = msg.typeName;
        qint64 seq = 0;
        std::vector<Q> batch = msg.takeNewer(seq);
        store.applyDeltas(batch, false, !msg.failed);
        relay.forward(out);
        parses += out.parsed.has_value();
        if (child) {
            state.PauseTiming(); // the loopback transfer is not the main window's work
            const int want = frames + 1;
            spinUntil([&] { return frames >= want; });
            state.ResumeTiming();
        }
    }
    state.counters["records_per_s"] =
        benchmark::Counter(double(kDeltaRecords) * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["json_parses"] = double(parses) / double(std::max<benchmark::IterationCount>(1, state.iterations()));
    ws.close();
    relay.stop();
    Clock::reset();
}
BENCHMARK(BM_MainPathDeltas)->ArgName("child")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) { return benchdata::runBenchmarks(argc, argv); }
