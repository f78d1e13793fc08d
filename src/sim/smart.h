#pragma once
// The smart condition search: small sets of indicator conditions under which the settled bets of
// one betting way won (or lost) clearly more often than overall. Learns only from the earliest
// 70% of the bets by time; the rest is left for checking the suggestions.
#include "sim/plan.h"

#include <QFuture>
#include <QHash>
#include <QString>
#include <QStringList>
#include <utility>
#include <vector>

struct SmartInput {
    std::vector<QHash<QString, double>> inds; // per sample: indicator values
    std::vector<int> outcomes;                // 1 won, -1 lost, 0 pushed
    std::vector<qint64> times;                // bet time, ms
    QStringList keys;                         // the indicators to use, table order
};

struct SmartPick {
    std::vector<std::pair<QString, Rng>> conds; // switched on, in the order of the input's keys
    double score = 0;
    bool lose = false;
};

// At most 15 picks, best first. pref: "more", "mid" or "high". slow: pause 4 ms every 32
// extension attempts past the first level.
std::vector<SmartPick> smartSearch(const SmartInput& in, bool lose, int maxConds, int minConds, const QString& pref,
                                   bool slow);
// The same on a worker of its own over a copy of the input.
QFuture<std::vector<SmartPick>> smartSearchAsync(SmartInput in, int maxConds, int minConds, QString pref, bool slow,
                                                 bool lose = false);
// The condition as the smart analysis shows it ("投注赔率(港) 0.8～0.95").
QString smartCondText(const QString& key, const Rng& r);

// The candidate conditions of one indicator from its training values (exposed for tests).
std::vector<Rng> smartCands(const QString& key, std::vector<double> values);
