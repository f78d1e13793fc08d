// The live feed over loopback: the stand-in server, a process of its own as a separate machine
// would be, streams price deltas at rising rates; the client's Feed decodes and applies them into
// its Store on this thread, the GUI thread. A 1 ms timer here measures the longest time the event
// loop was held (the stall). Reported: the highest rate the client keeps up with while no stall
// exceeds 16 ms, and the worst stall at that rate.
#include "bench_data.h"
#include "core/feed.h"
#include "core/json.h"
#include "core/session.h"
#include "core/store.h"
#include "support/standin_process.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>

namespace {

constexpr double kStallLimitMs = 16.0;
constexpr double kTargetRate = 200000.0;
constexpr int kWarmMs = 1500;
constexpr int kMeasureMs = 4000;

// The stand-in in demo mode as its own process, as a separate machine would be.
class ServerProcess : public testsupport::StandinProcess {
public:
    // The build's own stand-in, or the one named by GL_STANDIN_SERVER.
    ServerProcess()
    {
        const QString given = qEnvironmentVariable("GL_STANDIN_SERVER");
        if (!given.isEmpty())
            executable = given;
    }
    bool start(int batchMs)
    {
        return StandinProcess::start({"--demo", "--preroll", "0", "--matches", "12", "--switch",
                                      QStringLiteral("feed.batchMs=%1").arg(batchMs)});
    }
    bool setRate(double rate) { return setSwitch(QStringLiteral("feed.rate"), std::to_string(qint64(rate))); }
    // The server's sequence counter: one per record it published.
    qint64 seq()
    {
        const Answer a = request("GET", QStringLiteral("/_ctl/state"));
        const auto j = a.status == 200 ? a.json() : std::nullopt;
        if (!j || !j->contains("feed") || !(*j)["feed"].is_object())
            return -1;
        return (*j)["feed"].value("seq", qint64(-1));
    }
};

// The longest gap between two turns of a 1 ms timer on this thread.
class StallMeter {
public:
    StallMeter()
    {
        timer.setTimerType(Qt::PreciseTimer);
        timer.setInterval(1);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            const qint64 now = clock.nsecsElapsed();
            worstNs = std::max(worstNs, now - lastNs);
            lastNs = now;
        });
        clock.start();
        timer.start();
    }
    void reset()
    {
        lastNs = clock.nsecsElapsed();
        worstNs = 0;
    }
    double worstMs() const { return double(worstNs) / 1e6; }

private:
    QTimer timer;
    QElapsedTimer clock;
    qint64 lastNs = 0;
    qint64 worstNs = 0;
};

// Page faults this thread took so far (memory handed out afresh: a cost the GUI thread pays).
long threadFaults()
{
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return u.ru_minflt + u.ru_majflt;
}

struct Step {
    double asked = 0;
    double offered = 0; // records per second the server sent
    double applied = 0; // records per second the store took
    double stallMs = 0;
    double faults = 0; // page faults per second on this thread
    int backlog = 0;   // messages still queued in the feed at the end
    bool keptUp = false;
    bool smooth = false;
};

// state.range(0): the server's delta batch period in ms (250 is the protocol's).
void BM_FeedLoopback(benchmark::State& state)
{
    const int batchMs = int(state.range(0));
    for (auto _ : state) {
        ServerProcess server;
        if (!server.start(batchMs)) {
            state.SkipWithError(server.error().toStdString().c_str());
            return;
        }
        Session session(server.address(), QStringLiteral("bench"));
        std::optional<QString> loginError;
        bool loggedIn = false;
        session.login(QStringLiteral("demo"), QStringLiteral("demo1234"), [&](const std::optional<QString>& e) {
            loginError = e;
            loggedIn = true;
        });
        if (!benchdata::runUntil([&] { return loggedIn; }, 30000) || loginError) {
            state.SkipWithError("login failed");
            return;
        }
        Store store;
        store.startTick();
        Feed feed(&session, &store, nullptr);
        feed.start();
        if (!benchdata::runUntil([&] { return store.seq() > 0 && !store.quotes().empty(); }, 30000)) {
            state.SkipWithError("no snapshot");
            return;
        }

        StallMeter meter;
        std::vector<Step> steps;
        const double rates[] = {5000, 10000, 25000, 50000, 100000, 200000, 300000, 400000, 600000, 800000, 1000000};
        for (double rate : rates) {
            if (!server.setRate(rate)) {
                state.SkipWithError("the stand-in took no rate");
                return;
            }
            benchdata::runFor(kWarmMs);
            const qint64 seq0 = server.seq();
            if (seq0 < 0) {
                state.SkipWithError("the stand-in does not answer");
                return;
            }
            const qint64 rev0 = store.dataRev();
            meter.reset();
            const long faults0 = threadFaults();
            QElapsedTimer t;
            t.start();
            benchdata::runFor(kMeasureMs);
            const double secs = double(t.nsecsElapsed()) / 1e9;
            Step s;
            s.asked = rate;
            s.stallMs = meter.worstMs();
            s.faults = double(threadFaults() - faults0) / secs;
            s.offered = double(server.seq() - seq0) / secs;
            s.applied = double(store.dataRev() - rev0) / secs;
            s.backlog = feed.pending;
            s.keptUp = s.applied >= 0.9 * s.offered && s.backlog <= 2;
            s.smooth = s.stallMs <= kStallLimitMs;
            steps.push_back(s);
            std::fprintf(stderr,
                         "batch %d ms  asked %7.0f/s  sent %8.0f/s  applied %8.0f/s  worst stall %6.1f ms  faults "
                         "%7.0f/s  backlog %d%s\n",
                         batchMs, s.asked, s.offered, s.applied, s.stallMs, s.faults, s.backlog,
                         s.keptUp && s.smooth ? "" : (s.keptUp ? "  (stalls)" : "  (falls behind)"));
            if (!s.keptUp)
                break; // beyond this the queue only grows
        }
        server.setRate(0);
        feed.stop();

        double best = 0, bestStall = 0, worstOverall = 0, sentMax = 0;
        for (const Step& s : steps) {
            worstOverall = std::max(worstOverall, s.stallMs);
            sentMax = std::max(sentMax, s.offered);
            if (s.keptUp && s.smooth && s.applied > best) {
                best = s.applied;
                bestStall = s.stallMs;
            }
        }
        state.counters["max_rate_rps"] = best;
        state.counters["stall_at_max_ms"] = bestStall;
        state.counters["worst_stall_ms"] = worstOverall;
        state.counters["server_max_rps"] = sentMax; // what the stand-in managed to send
        state.counters["target_met"] = best >= kTargetRate ? 1 : 0;
    }
}
BENCHMARK(BM_FeedLoopback)->Arg(250)->Arg(20)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) { return benchdata::runBenchmarks(argc, argv); }
