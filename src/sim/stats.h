#pragma once
// The arithmetic of bet statistics: sums, grouped rows, betting ways, the lock search and the
// smart analysis's small judgements. Free functions over the settings of the statistics view
// (StatsFilter, owned by the page) and passes over the columns of the bet list (BetColumns);
// nothing here changes a bet or a plan. Rows name bets by their row in the column view.
#include "sim/bet.h"
#include "sim/bet_columns.h"
#include "sim/plan.h"
#include "sim/smart.h"
#include "core/pc_info.h"

#include <QString>
#include <QStringList>
#include <array>
#include <functional>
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

    void add(double profit, double stake);
    void add(const Bet& b) { add(b.profit, b.stake); }
    void add(const BetColumns& c, uint32_t row) { add(c.profit[row], c.stake[row]); }
    QString rate() const; // "57.1%", "-" without a decided bet
    QString roi() const;  // "-" without stake
};
// The sum over those rows, in their order.
BetSum sumOf(const BetColumns& c, const BetRows& rows);

// x x 100 with one decimal and "%".
QString pctText(double x);

// One row of grouped statistics.
struct StatRow {
    QString label;
    BetSum sum;
    BetRows rows;                  // its bets, in input order
    std::optional<double> lo, hi;  // indicator buckets
    std::optional<QString> league; // league rows
    std::optional<int> weekday;    // weekday rows, 1 = Monday
};

// One betting way: the bets of one signature.
struct BetSource {
    QString text;
    BetRows rows; // oldest first
    BetSum sum;
};

// One lock group.
struct LockRow {
    QString plan;
    std::map<QString, std::pair<double, double>> ranges; // chosen key -> (min, max)
    BetSum sum;
    BetRows rows; // in input order
};

// The statistics view's settings.
struct StatsFilter {
    QString scope; // plan id or "" for all
    QString group = QStringLiteral("plan");
    QString market;                       // "" for all
    QString mode;                         // "", "live", "pre" or "jc"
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
QString betModeOf(const QString& cfgMode, bool hasMinute);
// The betting way: plan, mode, market, bookmaker, side and reversal joined by "|".
QString betSig(const Bet& b);
QString betSigOf(const QString& plan, bool live, const QString& mk, const QString& book, const QString& side,
                 bool reversed);
QString betSigText(const Bet& b, const Store& store);
// A new plan rebuilt from the bet's stored settings (or its plan's, or the defaults), on the
// bet's market and bookmaker; id, name and switch are the caller's.
Plan planOfBet(const SimEngine& engine, const Bet& b);

// The statistics view's bet filter: the rows it counts, in list order; isJc tells a match with a
// lottery mark.
BetRows statsFiltered(const StatsFilter& f, const BetColumns& c, const std::function<bool(const QString&)>& isJc);
// Whether the indicator can have values under the view's market and mode.
bool statsUsable(const StatsFilter& f, const QString& key);
int statsFilterCount(const StatsFilter& f);
// Rows grouped by f.group ("plan", "league", "weekday", "mk" or an indicator key) over the
// filtered rows.
std::vector<StatRow> statsRows(const StatsFilter& f, const BetColumns& c, const BetRows& rows);
// The number of betting ways among the rows.
int wayCount(const BetColumns& c, const BetRows& rows);
// The betting ways, largest first.
std::vector<BetSource> betSources(const BetColumns& c, const BetRows& rows, const Store& store);
// The lock search over the filtered rows.
std::vector<LockRow> lockFind(const StatsFilter& f, const BetColumns& c, const BetRows& rows);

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
// The search input of a way (rows oldest first) over the indicators of those keys.
SmartInput smartInputOf(const BetColumns& c, const BetRows& way, const QStringList& keys);
struct SmartRow {
    SmartPick pick;
    BetSum all;    // bets of the way meeting every condition
    BetSum recent; // of them, those among the newest 30%
    BetRows rows;  // the bets of all
};
struct SmartResult {
    std::vector<SmartRow> rows; // hold-out passes first, then by score
    BetSum all, recent;
    QString error; // the search failed
};
// The rows of the picks over the way (oldest first); a pick with a key outside keys keeps nothing.
SmartResult smartRowsOf(const BetColumns& c, const BetRows& way, const QStringList& keys, std::vector<SmartPick> picks);
// The whole analysis of one way: the winning then the losing search, rows. Runs on a worker.
SmartResult smartAnalyse(const BetColumns& c, const BetRows& way, const QStringList& keys, bool findWin, bool findLose,
                         int maxConds, int minConds, const QString& pref, bool slow);
// The share of the way's bets a row keeps, whole percent.
int smartKeepPct(int rowN, int allN);
// Lost share of the decided bets, 0 without any.
double lossShare(const BetSum& s);
// The pick's conditions put into a plan rebuilt from the way's newest bet (an intersection with
// a switched-on direction-free range already there); reverse flips for a losing pick.
void applySmartPick(Plan& plan, const SmartPick& pick, bool newestReversed);
// Win share of the decided bets in whole percent (the lock plan's name), 0 without any.
int winPctWhole(const BetSum& s);
