#pragma once
// Feed-like fixtures shared by the benchmarks.
#include "core/numfmt.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QString>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <fstream>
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

inline const char* kBooks[] = {"皇冠", "澳门", "沙巴", "马会", "1XBET", "bet365", "易胜博", "韦德", "利记", "188BET", "10bet", "盈丰", "立博"};

inline std::string matchId(int i)
{
    return "03-07 主队" + std::to_string(i) + " v 客队" + std::to_string(i);
}

// A message as the feed hands it to the decoder: the socket's text turned into UTF-8, whose spare
// capacity lets the parser read it in place.
inline QByteArray feedBytes(const std::string& json) { return QString::fromUtf8(json.data(), qsizetype(json.size())).toUtf8(); }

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
