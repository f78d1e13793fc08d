#pragma once
// The arithmetic of bet statistics: sums, grouped rows, betting ways, the lock search and the
// smart analysis's small judgements. Free functions over the settings of the statistics view
// (StatsFilter, owned by the page); nothing here changes a bet or a plan.
#include "sim/bet.h"
#include "sim/plan.h"
#include "sim/smart.h"
#include "core/pc_info.h"

#include <QString>
#include <QStringList>
#include <array>
#include <map>
#include <optional>
#include <vector>

class SimEngine;
class Store;

// Counts of a set of bets: won above 0.001 profit, lost below -0.001, the rest pushed.
struct BetSum {
    int n = 0;
    int win = 0;
    int loss = 0;
    int push = 0;
    double profit = 0;
    double stake = 0;
    BetList bets;

    void add(const BetRef& b);
    QString rate() const; // "57.1%", "-" without a decided bet
    QString roi() const;  // "-" without stake
};

// x x 100 with one decimal and "%".
QString pctText(double x);

// One row of grouped statistics.
struct StatRow {
    QString label;
    BetSum sum;
    std::optional<double> lo, hi;  // indicator buckets
    std::optional<QString> league; // league rows
    std::optional<int> weekday;    // weekday rows, 1 = Monday
};

// One betting way: the bets of one signature.
struct BetSource {
    QString text;
    BetList bets; // oldest first
    BetSum sum;
};

// One lock group.
struct LockRow {
    QString plan;
    std::map<QString, std::pair<double, double>> ranges; // chosen key -> (min, max)
    BetSum sum;
    BetList bets;
};

// The statistics view's settings.
struct StatsFilter {
    QString scope;  // plan id or "" for all
    QString group = QStringLiteral("plan");
    QString market; // "" for all
    QString mode;   // "", "live", "pre" or "jc"
    std::array<Rng, kIndCount> filters{}; // one per indicator, table order, all off at start
    QStringList lockKeys;
    QString lockRate = QStringLiteral("60");
    QString lockMin = QStringLiteral("3");
    QString lockWidth = QStringLiteral("0");
    // The smart analysis settings.
    QString pref = QStringLiteral("mid");
    int minConds = 1;
};

QString marketLabel(const QString& mk);
QString sideWayLabel(const QString& side); // "投强队" ...
QString prefLabel(const QString& pref);    // "多出单", "均衡", "少而精"

// "live" or "pre": the stored plan mode, else by whether the bet has a minute value.
QString betMode(const Bet& b);
// The stored plan side, else the pick.
QString cfgSide(const Bet& b);
QString betSig(const Bet& b);
QString betSigText(const Bet& b, const Store& store);
// A new plan rebuilt from the bet's stored settings (or its plan's, or the defaults), on the
// bet's market and bookmaker; id, name and switch are the caller's.
Plan planOfBet(const SimEngine& engine, const Bet& b);

// The statistics view's bet filter.
bool statsCounts(const StatsFilter& f, const SimEngine& engine, const Bet& b);
// Whether the indicator can have values under the view's market and mode.
bool statsUsable(const StatsFilter& f, const QString& key);
int statsFilterCount(const StatsFilter& f);
// Rows grouped by f.group ("plan", "league", "weekday", "mk" or an indicator key).
std::vector<StatRow> statsRows(const StatsFilter& f, const BetList& bets);
// The betting ways, largest first.
std::vector<BetSource> betSources(const BetList& bets, const Store& store);
// The lock search over the filtered bets.
std::vector<LockRow> lockFind(const StatsFilter& f, const BetList& bets);

// Hold-out test of a smart pick: its bets among the recent ones (rowRecent) against all recent bets.
bool smartGood(const BetSum& rowRecent, bool lose, const BetSum& recentBase);
// Why the smart analysis found nothing, for allN bets of the analysed way.
QString smartEmptyWhy(int allN, const QString& pref, int minConds);

// ---- the smart analysis panel's arithmetic ----

// The largest condition count offered for n bets on this computer (10 without its figures).
int smartCondCap(const std::optional<PcInfo>& pc, qint64 n);
// The indicators a search may use for a way whose newest bet rebuilt the plan base: not blocked
// under the bet's market and mode, and no direction indicator the base already switched on.
QStringList smartKeys(const Plan& base, const QString& market, const QString& mode);
// The search input as columns: one vector per key, NaN where the bet has no value.
struct SmartColumns {
    QStringList keys;
    std::vector<std::vector<double>> cols;
    std::vector<int> outcomes; // 1 won, -1 lost, 0 pushed
    std::vector<qint64> times;
};
SmartColumns smartColumns(const BetList& way, const QStringList& keys);
SmartInput smartInputOf(const SmartColumns& c);
struct SmartRow {
    SmartPick pick;
    BetSum all;    // bets of the way meeting every condition
    BetSum recent; // of them, those among the newest 30%
};
struct SmartResult {
    std::vector<SmartRow> rows; // hold-out passes first, then by score
    BetSum all, recent;
    QString error; // the search failed
};
// The rows of the picks over the way (oldest first), from the same columns.
SmartResult smartRowsOf(const SmartColumns& c, const BetList& way, std::vector<SmartPick> picks);
// The whole analysis of one way: columns, the winning then the losing search, rows. Runs on a worker.
SmartResult smartAnalyse(const BetList& way, const QStringList& keys, bool findWin, bool findLose, int maxConds,
                         int minConds, const QString& pref, bool slow);
// The share of the way's bets a row keeps, whole percent.
int smartKeepPct(int rowN, int allN);
// Lost share of the decided bets, 0 without any.
double lossShare(const BetSum& s);
// The pick's conditions put into a plan rebuilt from the way's newest bet (an intersection with
// a switched-on direction-free range already there); reverse flips for a losing pick.
void applySmartPick(Plan& plan, const SmartPick& pick, bool newestReversed);
// Win share of the decided bets in whole percent (the lock plan's name), 0 without any.
int winPctWhole(const BetSum& s);
