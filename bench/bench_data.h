#pragma once
// Feed-like fixtures shared by the benchmarks.
#include "ai/researcher.h"
#include "board/ui/odds_grid.h"
#include "core/numfmt.h"
#include "core/store.h"
#include "radar/radar_hub.h"
#include "sim/engine.h"
#include "support/sim_engine_probe.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QScrollBar>
#include <QString>
#include <QTimer>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <string>

namespace benchdata {

// Google Benchmark's main, for programs that first make their Qt application.
inline int runBenchmarksIn(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

inline const char* kBooks[] = {"皇冠", "澳门", "沙巴",   "马会",  "1XBET", "bet365", "易胜博",
                               "韦德", "利记", "188BET", "10bet", "盈丰",  "立博"};

inline std::string matchId(int i) { return "03-07 主队" + std::to_string(i) + " v 客队" + std::to_string(i); }

// A message as the feed hands it to the decoder: the socket's text turned into UTF-8, whose spare
// capacity lets the parser read it in place.
inline QByteArray feedBytes(const std::string& json)
{
    return QString::fromUtf8(json.data(), qsizetype(json.size())).toUtf8();
}

inline std::string num(double v) { return NumFmt::shortest(NumFmt::roundHalfAway(v, 3)); }

inline void record(std::string& out, const std::string& m, const char* mk, const char* b, double l,
                   std::initializer_list<double> p, long long t)
{
    out += "{\"m\":\"" + m + "\",\"mk\":\"" + mk + "\",\"b\":\"" + b + "\",\"l\":" + num(l) + ",\"p\":[";
    bool first = true;
    for (double x : p) {
        if (!first)
            out += ',';
        out += num(x);
        first = false;
    }
    out += "],\"t\":" + std::to_string(t) + "}";
}

// A deltas message of n price records over `quotes` distinct keys (main ah/ou lines of
// quotes / 20 matches x 10 bookmakers), prices moving by a few hundredths.
inline QByteArray deltas(int n, int quotes, long long firstSeq, long long t, unsigned seed = 1)
{
    std::mt19937 rng(seed);
    std::string out = "{\"type\":\"deltas\",\"items\":[";
    out.reserve(size_t(n) * 130);
    const int matches = std::max(1, quotes / 20);
    for (int i = 0; i < n; ++i) {
        const int k = int(rng() % unsigned(quotes));
        const int match = k / 20 % matches;
        const char* mk = (k % 2) ? "ou" : "ah";
        const char* b = kBooks[(k / 2) % 10];
        const double line = (k % 2) ? 2.5 : -0.25;
        const double a = 1.80 + double(rng() % 30) / 100.0;
        if (i)
            out += ',';
        out += "{\"s\":" + std::to_string(firstSeq + i) + ",\"q\":";
        record(out, matchId(match), mk, b, line, {a, 3.80 - a}, t);
        out += '}';
    }
    out += "]}";
    return feedBytes(out);
}

// The snapshot of the same keys deltas() uses.
inline QByteArray keysSnapshot(int quotes, long long t)
{
    std::string out = "{\"type\":\"snapshot\",\"seq\":1,\"quotes\":[";
    const int matches = std::max(1, quotes / 20);
    for (int k = 0; k < quotes; ++k) {
        if (k)
            out += ',';
        record(out, matchId(k / 20 % matches), (k % 2) ? "ou" : "ah", kBooks[(k / 2) % 10], (k % 2) ? 2.5 : -0.25,
               {1.9, 1.9}, t);
    }
    out += "]}";
    return feedBytes(out);
}

// A start-of-evening snapshot: per match meta and score, then per bookmaker "ah", "ou", "1x2"
// and one alternative handicap line.
inline QByteArray eveningSnapshot(int matches, int books, long long t)
{
    std::string out = "{\"type\":\"snapshot\",\"seq\":48211,\"quotes\":[";
    out.reserve(size_t(matches) * size_t(books) * 4 * 110);
    bool first = true;
    auto sep = [&] {
        if (!first)
            out += ',';
        first = false;
    };
    for (int i = 0; i < matches; ++i) {
        const std::string m = matchId(i);
        sep();
        out += "{\"m\":\"" + m + "\",\"mk\":\"meta\",\"b\":\"main\",\"l\":" + std::to_string(t / 1000 + 3600)
            + ",\"p\":[1],\"i\":\"英格兰超级联赛\"}";
        for (int b = 0; b < books; ++b) {
            const char* bk = kBooks[b % 13];
            sep();
            record(out, m, "ah", bk, -0.25 * (i % 5), {1.92, 1.96}, t);
            sep();
            record(out, m, "ou", bk, 2.5 + 0.25 * (i % 3), {1.95, 1.91}, t);
            sep();
            record(out, m, "1x2", bk, 0, {2.1, 3.3, 3.4}, t);
            sep();
            record(out, m, "ah_all", bk, -0.25 * (i % 5) - 0.5, {1.7, 2.2}, t);
        }
    }
    out += "]}";
    return feedBytes(out);
}

// ---- the evening board: 1,500 matches x 13 bookmakers ----

constexpr int kBoardMatches = 1500;
constexpr int kBoardBooks = 13;
const char* const kBoardMarkets[] = {"ah", "ou", "ah_ht", "ou_ht"};

// The main lines of match i at bookmaker b; the half-time lines are half the handicap and 1.25.
inline double boardAh(int i, int b) { return -0.25 * (i % 5) + (b % 4 == 3 ? -0.25 : 0); }
inline double boardOu(int i, int b) { return 2.5 + 0.25 * (i % 3) + (b % 5 == 4 ? 0.25 : 0); }

// Every match with its kick-off over the next hours in one of 40 leagues, and per bookmaker the
// main "ah", "ou", "ah_ht" and "ou_ht" quotes and three alternative lines each of "ah_all" and
// "ou_all": 78,000 main and 117,000 alternative quotes.
inline void fillBoardStore(Store& s, qint64 t0)
{
    for (int i = 0; i < kBoardMatches; ++i) {
        const QString m = QString::fromStdString(matchId(i));
        s.apply(
            Q(m, "meta", "main", double(t0 / 1000 + 3600 + 60 * (i % 50)), {1}, QStringLiteral("联赛%1").arg(i % 40)),
            false);
        for (int b = 0; b < kBoardBooks; ++b) {
            const QString bk = QString::fromUtf8(kBooks[b]);
            const double ah = boardAh(i, b);
            const double ou = boardOu(i, b);
            s.apply(Q(m, "ah", bk, ah, {1.90 + b * 0.005, 1.96 - b * 0.005}), false);
            s.apply(Q(m, "ou", bk, ou, {1.95, 1.91}), false);
            s.apply(Q(m, "ah_ht", bk, ah / 2, {1.90, 1.96}), false);
            s.apply(Q(m, "ou_ht", bk, 1.25, {1.95, 1.91}), false);
            for (int k = 1; k <= 3; ++k) {
                s.apply(Q(m, "ah_all", bk, ah - 0.25 * k, {1.7, 2.2}), false);
                s.apply(Q(m, "ou_all", bk, ou + 0.25 * k, {2.2, 1.7}), false);
            }
        }
    }
}

// A price move of one quote of the evening board.
struct BoardMove {
    int match = 0;
    int book = 0;
    const char* mk = "ah";
    double line = 0;
    double p0 = 0, p1 = 0;
};

// A move of a random quote of match i: a main quote (one in ten also moves its line by a
// quarter) or an alternative line.
inline BoardMove boardMove(std::mt19937& rnd, int i)
{
    BoardMove mv;
    mv.match = i;
    mv.book = int(rnd() % kBoardBooks);
    const double ah = boardAh(i, mv.book), ou = boardOu(i, mv.book);
    const int k = int(rnd() % 10);
    if (k < 4) {
        mv.mk = kBoardMarkets[k];
        mv.line = k == 0 ? ah : k == 1 ? ou : k == 2 ? ah / 2 : 1.25;
        if (rnd() % 10 == 0)
            mv.line += rnd() % 2 ? 0.25 : -0.25;
    } else {
        const int alt = 1 + (k - 4) % 3;
        mv.mk = k < 7 ? "ah_all" : "ou_all";
        mv.line = k < 7 ? ah - 0.25 * alt : ou + 0.25 * alt;
    }
    mv.p0 = 1.80 + double(rnd() % 30) / 100.0;
    mv.p1 = 3.80 - mv.p0;
    return mv;
}

inline Q toRecord(const BoardMove& mv)
{
    return Q(QString::fromStdString(matchId(mv.match)), mv.mk, QString::fromUtf8(kBooks[mv.book]), mv.line,
             {mv.p0, mv.p1});
}

// The odds board of a store in a viewport of exactly `viewport`, shown offscreen and scrolled a
// few screens down, past the first row.
struct BoardView {
    OddsGrid grid;
    QImage image;

    BoardView(Store* store, QSize viewport) : grid(store, {}, {}), image(viewport, QImage::Format_ARGB32_Premultiplied)
    {
        grid.show();
        // Scroll bars are always on: size the widget so that the viewport is exactly as asked.
        grid.resize(viewport);
        const QSize extra = grid.size() - grid.viewport()->size();
        grid.resize(viewport + extra);
        QCoreApplication::processEvents();
        grid.verticalScrollBar()->setValue(grid.verticalScrollBar()->maximum() / 3);
    }
    void paint() { grid.viewport()->render(&image); }
};

// ---- the simulator, the research assistant and the dash radar ----

// Enabled plans (26 at most) over markets, books and modes; conditions that a few quotes meet.
inline void addPlans(SimEngine& e, int n = 26)
{
    for (int i = 0; i < n; ++i) {
        auto p = std::make_shared<Plan>(QString(QLatin1Char(char('A' + i))));
        p->enabled = true;
        p->market = kBoardMarkets[i % 4];
        p->book = QString::fromUtf8(kBooks[i % 13]);
        p->mode = i % 3 == 0 ? PlanMode::Pre : PlanMode::Live;
        p->side = p->isOu() ? (i % 2 ? PlanSide::Over : PlanSide::Under) : (i % 2 ? PlanSide::Strong : PlanSide::Home);
        p->condOf("price")->min = 0.97;
        p->condOf("price")->max = 0.99;
        if (p->mode == PlanMode::Live) {
            p->condOf("minute")->on = true;
            p->condOf("minute")->max = 80.0;
        }
        p->condOf("dashRate")->on = true;
        p->condOf("dashRate")->min = -8.0;
        SimEngineProbe(e).addPlan(p);
    }
}

// A research assistant on the engine, sampling the given bookmakers, with its folder in dir.
inline std::unique_ptr<Researcher> sampler(SimEngine& engine, const QString& dir, const QStringList& books,
                                           qint64 consent)
{
    static const QString key = QStringLiteral("abcdefabcdefabcdefabcdefabcdefabcdefabcdefabcdefabcdefabcdef0123");
    auto r = std::make_unique<Researcher>(engine, dir);
    r->cfg["enabled"] = true;
    r->cfg["consent"] = consent;
    Json list = Json::array();
    for (const QString& b : books)
        list.push_back(b.toStdString());
    r->cfg["books"] = list;
    r->vault = Vault::fromHex(key);
    r->keyHex = key;
    return r;
}

// The dash radar on, with a rule for each pair of bookmakers.
inline void dashRules(RadarHub& hub, const std::vector<std::pair<QString, QString>>& pairs)
{
    Json rules = Json::array();
    for (const auto& [a, b] : pairs)
        rules.push_back(Json{{"A", a.toStdString()}, {"B", b.toStdString()}});
    hub.settingsForEdit()["dash"]["rules"] = rules;
    hub.settingsForEdit()["dash"]["on"] = true;
}

// ---- the event loop ----

// Runs this thread's event loop for ms, as the GUI thread would.
inline void runFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the event loop until pred holds; false after ms without.
inline bool runUntil(const std::function<bool()>& pred, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// The value below which a share q of v lies (v is taken by value: it is sorted).
inline double pct(std::vector<double> v, double q)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(q * double(v.size())))];
}

// Lets the allocator tidy up after a step whose frees are not the work measured next: glibc merges
// the small chunks freed since (its fast bins) on the next large allocation, which would otherwise
// be the measured code's.
inline void settleHeap()
{
    void* p = std::malloc(4096);
    benchmark::DoNotOptimize(p);
    std::free(p);
}

// Resident set size of this process in MiB.
inline double rssMiB()
{
    std::ifstream f("/proc/self/statm");
    long pages = 0, resident = 0;
    f >> pages >> resident;
    return double(resident) * 4096.0 / (1024.0 * 1024.0);
}

// The whole main() of a benchmark program: the engine's timers and workers need an application.
// One plain pass over a store's quotes, reading each quote's prices: the floor under every scan
// and tick over the same store.
template <class S> double quotePass(const S& store)
{
    double sum = 0;
    for (const auto* map : {&store.quotes(), &store.altQuotes()})
        for (const auto& [k, q] : *map)
            for (double p : q->p)
                sum += p;
    return sum;
}

inline int runBenchmarks(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    return runBenchmarksIn(argc, argv);
}

} // namespace benchdata
