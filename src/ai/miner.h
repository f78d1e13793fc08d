#pragma once
#include "ai/rule.h"
#include "ai/sample.h"

#include <QSet>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

class Throttle; // in mining_worker.h

// Searches the settled samples, segment by segment (mode|market|bookmaker|side), for indicator
// ranges that paid on the older 60 % of the matches and again on the newer 40 %. Synchronous;
// runs on the mining worker thread. Rules unstamped, best first.
std::vector<Rule> mine(const std::vector<Sample>& samples, const QString& goal,
                       const std::function<void(const QString&)>& progress, Throttle& throttle,
                       const std::optional<QSet<QString>>& only = std::nullopt,
                       const std::function<bool(const Sample&)>& where = {});

// The steps of the search, visible for the tests and the benchmark.
namespace MinerDetail {

inline constexpr int kMinMatches = 60; // per segment
inline constexpr int kMinSupport = 40; // samples and matches of a candidate
inline constexpr int kMinVerify = 20;  // matches of the verification part
inline constexpr int kBeamWidth = 5;

// One segment ready to search: samples oldest first, numbered matches and the value columns.
struct Segment {
    int matches = 0;
    int trainCut = 0;          // matches numbered below it train
    std::vector<int> matchOf;  // per sample
    std::vector<double> value; // unit profit per sample, negated for the goal "loss"
    std::vector<int> train, verify;
    std::vector<QString> keys;             // first appearance, without "_" keys
    std::vector<std::vector<double>> cols; // per key, NaN where a sample lacks it
};
// Nothing when the segment has too few matches or lacks a picked key.
std::optional<Segment> prepare(std::vector<const Sample*> samples, const QString& goal,
                               const std::optional<QSet<QString>>& only);

// At most nine cut values of the sorted values, repeats skipped.
std::vector<double> cutValues(const std::vector<double>& sorted);
// The candidate conditions of one key from its training values (NaN already left out).
std::vector<Cond> keyPool(const QString& key, std::vector<double> values, bool hasDir);

// Per-match statistics over the samples idx (time order): each match counts with its first sample.
Stat stat(const std::vector<double>& values, const std::vector<int>& idx, const std::vector<int>& matchOf);
double rank(const Rule& r);
double up(double x);   // the smallest two-decimal number not below x
double down(double x); // the largest two-decimal number not above x

// Picks up to width candidates by score, highest first, skipping a signature already taken.
std::vector<int> pickBeam(const std::vector<double>& scores, const std::function<QString(int)>& sigOf, int width);

std::vector<Rule> mineSeg(const QString& seg, std::vector<const Sample*> samples, Throttle& throttle,
                          const QString& goal, const std::optional<QSet<QString>>& only);

} // namespace MinerDetail
