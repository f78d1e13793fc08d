// The main window's GUI thread over a minute of a busy evening, everything at once: 1,500 matches
// (300 live, taking four fifths of the changes) streamed at 10,000 records a second in the
// protocol's 250 ms batches by a server on a thread of its own (as a separate machine would be);
// the feed, the relay, the odds board shown at 1920 x 1080, 26 simulator plans ticking with the
// research sampling on, and the dash scan every second, as the home page's heartbeat runs them;
// two display changes (the board's tab) on the way.
//
// A GUI turn is a stretch in which the event loop did not wait: the events it handled one right
// after another. Reported: the median, 99th percentile and longest turn, and (in the label) the
// three causes that took the most time in the turns longer than a frame; the table of every cause
// goes to stderr.
#include "app/relay.h"
#include "support/store_fixture.h"
#include "bench_data.h"
#include "board/board_model.h"
#include "board/board_rows.h"
#include "core/clock.h"
#include "core/feed.h"
#include "core/feed_codec.h"
#include "core/prefs.h"
#include "core/session.h"
#include "core/store.h"
#include "support/radar_hub_probe.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <random>

namespace {

constexpr int kSeconds = 60;
constexpr int kWarmMs = 3000;
constexpr int kRecordsPerS = 10000;
constexpr int kBatchMs = 250;
constexpr int kLiveEvery = 5; // every fifth match is live: 300
constexpr QSize kViewport(1920, 1080);
// Events closer than this belong to one turn: the loop did not wait between them.
constexpr qint64 kSameTurnNs = 100'000;
constexpr double kFrameMs = 16;

constexpr int kSnapshotWaitMs = 120000;

bool isLive(int match) { return match % kLiveEvery == 0; }

// The evening as the server knows it: the board store with the live matches' states, as its
// snapshot text.
QByteArray eveningSnapshot(qint64 now)
{
    Store world;
    benchdata::fillBoardStore(world, now);
    for (int i = 0; i < benchdata::kBoardMatches; i += kLiveEvery)
        world.apply(Q(QString::fromStdString(benchdata::matchId(i)), "score", "titan", 10 + i % 70,
                      {double(i % 3), double(i % 2), i % 2 ? 3.0 : 1.0, 0, double(i % 7 == 0), 1, 2, double(i % 9), 3}),
                    false);
    world.setSeq(1000);
    return JsonUtil::dumpBytes(FeedCodec::snapshot(world, {}, now));
}

// The server side on its own thread: the snapshot to a new connection, then a deltas message every
// 250 ms: price moves of random quotes (four fifths on live matches) and now and then a live
// match's clock. Sent as binary frames: Qt checks a text message's UTF-8 frame by frame, and
// refuses a character that a frame boundary cuts.
class FeedServer : public QObject {
public:
    explicit FeedServer(QByteArray snapshot) : snapshot_(std::move(snapshot))
    {
        for (int i = 0; i < benchdata::kBoardMatches; ++i)
            (isLive(i) ? live_ : quiet_).push_back(i);
        for (int i = 0; i < benchdata::kBoardMatches; ++i)
            ids_.push_back(benchdata::matchId(i));
    }

    // On the server's thread: listens, and gives the port.
    quint16 listen()
    {
        server_ = new QWebSocketServer(QStringLiteral("bench"), QWebSocketServer::NonSecureMode, this);
        server_->listen(QHostAddress::LocalHost, 0);

        connect(server_, &QWebSocketServer::newConnection, this, [this] {
            while (QWebSocket* c = server_->nextPendingConnection()) {
                c->setParent(this);
                client_ = c;

                c->sendBinaryMessage(snapshot_);
            }
        });
        timer_ = new QTimer(this);
        timer_->setTimerType(Qt::PreciseTimer);
        timer_->setInterval(kBatchMs);
        connect(timer_, &QTimer::timeout, this, &FeedServer::send);
        timer_->start();
        return server_->serverPort();
    }

    std::atomic<qint64> sent{0};

private:
    void send()
    {
        if (!client_)
            return;
        const int n = kRecordsPerS * kBatchMs / 1000;
        const qint64 t = Clock::nowMs();
        std::string out = "{\"type\":\"deltas\",\"items\":[";
        out.reserve(size_t(n) * 140);
        for (int k = 0; k < n; ++k) {
            const bool live = rnd_() % 5 != 0;
            const std::vector<int>& pool = live ? live_ : quiet_;
            const int i = pool[rnd_() % pool.size()];
            if (k)
                out += ',';
            out += "{\"s\":" + std::to_string(++seq_) + ",\"q\":";
            if (live && rnd_() % 250 == 0) {
                // A live match's clock and score (about ten a second).
                benchdata::record(out, ids_[size_t(i)], "score", "titan", 10 + double(t / 60000 % 70),
                                  {double(i % 3), double(i % 2), i % 2 ? 3.0 : 1.0, 0, 0, 1, 2, 3, 3}, t);
            } else {
                const benchdata::BoardMove mv = benchdata::boardMove(rnd_, i);
                benchdata::record(out, ids_[size_t(i)], mv.mk, benchdata::kBooks[mv.book], mv.line, {mv.p0, mv.p1}, t);
            }
            out += '}';
        }
        out += "]}";
        client_->sendBinaryMessage(QByteArray(out.data(), qsizetype(out.size())));
        sent += n;
    }

    QByteArray snapshot_;
    QWebSocketServer* server_ = nullptr;
    QWebSocket* client_ = nullptr;
    QTimer* timer_ = nullptr;
    std::vector<int> live_, quiet_;
    std::vector<std::string> ids_;
    std::mt19937 rnd_{11};
    qint64 seq_ = 1000;
};

// The GUI thread's events, timed, and gathered into turns. Each turn's time is split by cause:
// the parts noted by the benchmark's own steps, the rest by the event's receiver.
class TurnClock : public QApplication {
public:
    using QApplication::QApplication;

    struct Turn {
        qint64 startNs = 0;
        double ms = 0;
        std::map<QString, double> parts;
        QString cause() const
        {
            auto it = std::max_element(parts.begin(), parts.end(),
                                       [](const auto& a, const auto& b) { return a.second < b.second; });
            return it == parts.end() ? QString() : it->first;
        }
    };

    bool measuring = false;
    std::vector<Turn> turns;

    bool notify(QObject* receiver, QEvent* event) override
    {
        if (!measuring || depth_ > 0 || QThread::currentThread() != thread()) {
            const Nested nested(depth_);
            return QApplication::notify(receiver, event);
        }
        const QString what = causeOf(receiver, event); // the receiver may be gone afterwards
        const qint64 start = clock_.nsecsElapsed();
        noted_ = 0;
        bool done;
        {
            const Nested nested(depth_);
            done = QApplication::notify(receiver, event);
        }
        const qint64 end = clock_.nsecsElapsed();
        if (turns.empty() || start - lastEnd_ > kSameTurnNs)
            turns.emplace_back().startNs = start;
        Turn& turn = turns.back();
        turn.ms = double(end - turn.startNs) / 1e6;
        turn.parts[what] += double(end - start) / 1e6 - noted_;
        for (auto& [k, v] : notes_)
            turn.parts[k] += v;
        notes_.clear();
        lastEnd_ = end;
        return done;
    }

    // A part of the current event's time that one of the benchmark's steps took.
    void note(const QString& what, double ms)
    {
        if (!measuring)
            return;
        notes_[what] += ms;
        noted_ += ms;
    }

    void start()
    {
        clock_.start();
        lastEnd_ = 0;
        turns.clear();
        measuring = true;
    }

private:
    // An event within an event: not a turn of its own. Left also when a handler throws, so that a
    // caught exception does not leave every later event counted as nested.
    struct Nested {
        int& depth;
        explicit Nested(int& d) : depth(d) { ++depth; }
        ~Nested() { --depth; }
        Nested(const Nested&) = delete;
        Nested& operator=(const Nested&) = delete;
    };

    static QString causeOf(QObject* o, QEvent* e)
    {
        if (e->type() == QEvent::UpdateRequest || e->type() == QEvent::Paint)
            return QStringLiteral("board paint");
        for (QObject* p = o; p; p = p->parent()) {
            if (p->objectName().startsWith(u"bench:"))
                return p->objectName().mid(6);
            if (qobject_cast<Store*>(p))
                return QStringLiteral("store tick: board rows and model");
            if (qobject_cast<Feed*>(p))
                return QStringLiteral("feed: apply");
            if (qobject_cast<QWebSocket*>(p) || qobject_cast<QAbstractSocket*>(p))
                return QStringLiteral("feed: socket");
            if (qobject_cast<SimEngine*>(p))
                return QStringLiteral("simulator");
            if (qobject_cast<RadarHub*>(p))
                return QStringLiteral("radar");
            if (qobject_cast<QWidget*>(p))
                return QStringLiteral("widgets");
        }
        return QString::fromLatin1(o->metaObject()->className()) + u'/' + QString::number(int(e->type()));
    }

    int depth_ = 0;
    QElapsedTimer clock_;
    qint64 lastEnd_ = 0;
    double noted_ = 0;
    std::map<QString, double> notes_;
};

TurnClock& app() { return *static_cast<TurnClock*>(QCoreApplication::instance()); }

// Times fn as a noted part of the current event.
template <class Fn> void timed(const QString& what, Fn fn)
{
    QElapsedTimer t;
    t.start();
    fn();
    app().note(what, double(t.nsecsElapsed()) / 1e6);
}

void BM_MainWindowEvening(benchmark::State& state)
{
    QTemporaryDir dir;
    qputenv("APPDATA", dir.path().toUtf8()); // the radars' archive
    const qint64 t0 = Clock::nowMs();

    // The server and its thread; the server is deleted on its thread, before the thread ends.
    struct ServerThread {
        QThread thread;
        FeedServer* server;
        quint16 port = 0;
        explicit ServerThread(QByteArray snapshot) : server(new FeedServer(std::move(snapshot)))
        {
            server->moveToThread(&thread);
            thread.start();
            QMetaObject::invokeMethod(
                server, [this] { port = server->listen(); }, Qt::BlockingQueuedConnection);
        }
        ~ServerThread()
        {
            QMetaObject::invokeMethod(
                server, [this] { delete server; }, Qt::BlockingQueuedConnection);
            thread.quit();
            thread.wait();
        }
    } serverSide(eveningSnapshot(t0));
    const quint16 port = serverSide.port;

    Store store;
    store.editDisplay([](DisplaySettings& d) {
        d.market = QStringLiteral("ah+ou");
        d.tab = QStringLiteral("all");
    });
    store.startTick();
    Session session(QStringLiteral("127.0.0.1:%1").arg(port), QStringLiteral("bench"));
    session.token = QStringLiteral("bench");
    Feed feed(&session, &store, nullptr);
    Relay relay(store, nullptr);
    QObject::connect(&feed, &Feed::batch, &relay, &Relay::forward);
    feed.setNeedsJson([&relay] { return relay.socketCount() > 0; });

    MemoryPrefs prefs;
    RadarHub hub(&store);
    hub.init(&prefs);
    benchdata::runUntil([&] { return RadarHubProbe(hub).ready; }, 30000);
    std::vector<std::pair<QString, QString>> rules;
    for (auto [a, b] : {std::pair{0, 1}, {2, 3}, {4, 5}, {6, 7}, {0, benchdata::kBoardBooks - 1}})
        rules.emplace_back(QString::fromUtf8(benchdata::kBooks[a]), QString::fromUtf8(benchdata::kBooks[b]));
    benchdata::dashRules(hub, rules);

    SimEngine engine(store);
    SimEngineProbe(engine).folderOverride() = dir.path() + QStringLiteral("/sim");
    bool loaded = false;
    engine.load([&] { loaded = true; });
    benchdata::runUntil([&] { return loaded; }, 30000);
    benchdata::addPlans(engine);
    auto researcher =
        benchdata::sampler(engine, dir.path() + QStringLiteral("/ai"),
                           {QString::fromUtf8(benchdata::kBooks[0]), QString::fromUtf8(benchdata::kBooks[1]),
                            QString::fromUtf8(benchdata::kBooks[2])},
                           t0);
    const Researcher& research = *researcher;
    SimEngineProbe(engine).researcher() = std::move(researcher);

    benchdata::BoardView board(&store, kViewport);

    // The home page's heartbeat.
    QTimer heartbeat;
    heartbeat.setObjectName(QStringLiteral("bench:heartbeat"));
    heartbeat.setTimerType(Qt::PreciseTimer);
    heartbeat.setInterval(1000);
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        timed(QStringLiteral("simulator tick (with research sampling)"), [&] { engine.tick(); });
        timed(QStringLiteral("dash scan"), [&] { hub.tickDashNotifications(); });
    });

    feed.start();
    const size_t quotes = size_t(benchdata::kBoardMatches) * benchdata::kBoardBooks * 4;
    if (!benchdata::runUntil([&] { return store.quotes().size() >= quotes && feed.pending == 0 && store.seq() > 1000; },
                             120000)) {
        std::fprintf(stderr, "quotes %zu pending %d seq %lld status %s\n", store.quotes().size(), feed.pending,
                     (long long)store.seq(), qPrintable(store.status()));
        state.SkipWithError("the snapshot did not arrive");
        return;
    }
    heartbeat.start();
    store.tickApartFrom(heartbeat.interval()); // as the home page does
    benchdata::runFor(kWarmMs);

    QTimer tabs;
    tabs.setObjectName(QStringLiteral("bench:display change"));
    int changes = 0;
    QObject::connect(&tabs, &QTimer::timeout, [&] {
        store.editDisplay(
            [&](DisplaySettings& d) { d.tab = ++changes % 2 ? QStringLiteral("live") : QStringLiteral("all"); });
        store.touch();
        if (changes == 2)
            tabs.stop();
    });
    tabs.start(kSeconds * 1000 / 3);

    const qint64 rev0 = store.dataRev();
    const BoardRows& rows = BoardRows::of(store);
    const qint64 kept0 = rows.keptComputes, full0 = rows.fullComputes, reads0 = rows.storeReads;
    const size_t bets0 = engine.bets().size();
    for (auto _ : state) {
        app().start();
        benchdata::runFor(kSeconds * 1000);
        app().measuring = false;
    }
    tabs.stop();
    heartbeat.stop();
    feed.stop();

    std::vector<double> ms;
    for (const auto& t : app().turns)
        ms.push_back(t.ms);
    state.counters["p50_ms"] = benchdata::pct(ms, 0.5);
    state.counters["p99_ms"] = benchdata::pct(ms, 0.99);
    state.counters["max_ms"] = benchdata::pct(ms, 1.0);
    state.counters["turns"] = double(ms.size());
    state.counters["records_per_s"] = double(store.dataRev() - rev0) / kSeconds;
    state.counters["rows_kept"] = double(rows.keptComputes - kept0);
    state.counters["rows_full"] = double(rows.fullComputes - full0);
    state.counters["rows_store_reads"] = double(rows.storeReads - reads0);
    state.counters["board_rows"] = double(board.grid.model()->rowCount());
    state.counters["sim_bets"] = double(engine.bets().size() - bets0);
    state.counters["research_pending"] = double(research.pending.size());

    // What the turns longer than a frame spent their time on: each cause's share of those turns,
    // and per cause over all turns its part's 99th percentile and longest.
    struct Cause {
        double longMs = 0;         // within turns longer than a frame
        int longTurns = 0;         // turns longer than a frame it took a millisecond or more of
        std::vector<double> parts; // its part of every turn it was in
    };
    std::map<QString, Cause> causes;
    for (const auto& t : app().turns) {
        for (const auto& [what, v] : t.parts) {
            Cause& c = causes[what];
            c.parts.push_back(v);
            if (t.ms > kFrameMs && v >= 1) {
                c.longMs += v;
                ++c.longTurns;
            }
        }
    }
    std::vector<std::pair<QString, Cause>> top(causes.begin(), causes.end());
    std::sort(top.begin(), top.end(), [](const auto& a, const auto& b) { return a.second.longMs > b.second.longMs; });
    QString label;
    int longTurns = 0;
    for (const double v : ms)
        longTurns += v > kFrameMs;
    std::fprintf(stderr,
                 "%d of %zu turns longer than %.0f ms; by cause (time in those turns, turns, p99 and longest part):\n",
                 longTurns, ms.size(), kFrameMs);
    for (size_t i = 0; i < top.size(); ++i) {
        const auto& [what, c] = top[i];
        double sum = 0;
        for (const double v : c.parts)
            sum += v;
        if (sum < 1)
            continue;
        std::fprintf(stderr, "  %-42s %9.1f ms %5d turns  p99 %7.1f ms  max %7.1f ms  (all turns %8.1f ms)\n",
                     qPrintable(what), c.longMs, c.longTurns, benchdata::pct(c.parts, 0.99),
                     benchdata::pct(c.parts, 1.0), sum);
        if (i < 3 && c.longTurns > 0)
            label += (label.isEmpty() ? QString() : QStringLiteral("; ")) + what
                + QStringLiteral(" (%1 ms in %2 long turns, max %3 ms)")
                      .arg(c.longMs, 0, 'f', 0)
                      .arg(c.longTurns)
                      .arg(benchdata::pct(c.parts, 1.0), 0, 'f', 1);
    }
    // With GL_TURNS set, every turn longer than a frame, part by part, with the millisecond of the
    // second it began at: turns that keep meeting at one phase are timers that meet.
    if (qEnvironmentVariableIsSet("GL_TURNS"))
        for (const auto& t : app().turns) {
            if (t.ms <= kFrameMs)
                continue;
            std::fprintf(stderr, "turn %.1f ms at %lld:", t.ms, (long long)(t.startNs / 1000000 % 1000));
            for (const auto& [what, v] : t.parts)
                if (v >= 0.3)
                    std::fprintf(stderr, " %s %.1f ms;", qPrintable(what), v);
            std::fprintf(stderr, "\n");
        }
    // The longest turn, part by part: what a max_ms above the frame is made of.
    if (!app().turns.empty()) {
        const auto& longest = *std::max_element(app().turns.begin(), app().turns.end(),
                                                [](const auto& a, const auto& b) { return a.ms < b.ms; });
        std::fprintf(stderr, "longest turn %.1f ms:", longest.ms);
        for (const auto& [what, v] : longest.parts)
            if (v >= 0.5)
                std::fprintf(stderr, " %s %.1f ms;", qPrintable(what), v);
        std::fprintf(stderr, "\n");
    }
    state.SetLabel(label.toStdString());
}
BENCHMARK(BM_MainWindowEvening)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    // Painted offscreen, so the figures do not depend on a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    TurnClock app(argc, argv);
    return benchdata::runBenchmarksIn(argc, argv);
}
