#pragma once
// Every text of the simulator page that carries data, built in one place. Pure functions.
#include "sim/bet.h"
#include "sim/plan.h"
#include "sim/stats.h"

#include <QString>

class Store;
#include <QStringList>
#include <optional>
#include <utility>
#include <vector>

namespace SimText {

// ---- page and plans tab
QString pageTitle(int enabledPlans, int bets);
QString statusLine(const QString& dataPath);
QString planName(const Plan& p); // the name, or "方案" + id
QString copyName(const Plan& source);
QString bookGoneTip(const QString& bookName);
QString bookGoneWarning(const QString& bookLabel);
QString deleteTitle(const Plan& p);
QString deleteBody(int bets);
QString deleteButton(int bets);

// ---- plan editor
QString editorBasicsTitle(const QString& id);
QString dropTell(const QStringList& labels);
QString weekdayChar(int day); // 1 一 ... 7 日
QString weekdayChip(int day);
QString numberText(double v); // at most 3 decimals, trailing zeros cut
std::vector<std::pair<QString, QString>> marketChoices();
std::vector<std::pair<QString, QString>> modeChoices();
std::vector<std::pair<QString, QString>> rangeChoices(PlanMode mode, PlanRange range);
std::vector<std::pair<QString, QString>> sideChoices(const QString& market);
std::vector<std::pair<QString, QString>> leagueModeChoices();
// The bookmaker choices of a plan: the server's list, else the built-in one and the store's.
std::vector<std::pair<QString, QString>> bookChoices(const Store& store, const QString& planBook);

// ---- numbers read from text boxes: finite only; whole numbers 32-bit after trimming
std::optional<double> readReal(const QString& text);
std::optional<int> readWhole(const QString& text);
// A bound box: full-width commas read as points.
std::optional<double> readBound(const QString& text);
// What a number box shows once it is left: the typed text while it reads as the value held (a
// blank box as none), else the held value as numberText ("" for none).
QString settledNumber(const QString& typed, std::optional<double> read, std::optional<double> held);

// ---- condition rows
QString lineValueText(double v, bool hasDir);
const std::vector<double>& lineValues(); // 0, 0.25 ... 15
QString boundText(std::optional<double> v);
QString rowTip(const QString& label, const QString& help);

// ---- health panel
QString healthBad(const QString& market, const QString& mode, const QStringList& bad);
QString healthTrial(int cand, int pass, int onConds, const QStringList& sampleHomes);
QString healthCond(const CondStat& c, int cand);
QString healthError(const QString& e);
QString healthNote(const QString& n);

// ---- bets
QString betsTotals(int count, double settledProfit, double settledStake);
QString clearVoidButton(int n);
QString clearVoidAsk(const QString& plan, int n);
QString clearVoidDone(int n);
QString clearAllButton(const QString& plan);
QString clearAllAsk(const QString& plan, int n);
QString hk(double price); // Hong Kong price
QString matchShort(const QString& m);
QString minuteScore(const Bet& b);
QString betStatus(const Bet& b);
QString finalScore(const Bet& b);
QString betProfit(const Bet& b);
QString kickText(qint64 kickSec);
QString tstr(qint64 ms);
QString betDialogTitle(const Bet& b);
QString indCell(const QString& label, std::optional<double> v);
QString bookLine(const QString& code, double line, const std::vector<double>& prices);
QString betListSummary(const QString& title, const BetSum& s);

// ---- statistics
QString scopeLabel(const Plan& p);
QString statsTotals(const BetSum& s);
QString filterToggle(int n);
QString mixedWarning(int ways);
QString sourceTitle(const QString& title, int ways);
QString sourceLine(const BetSum& s);
QString blocked(const QStringList& reasons);
QString genName(const QString& plan, const QString& desc, const BetSum& way);
QString filterGenName(const QString& plan, const BetSum& way);
QString bucketDesc(const QString& key, const QString& rowLabel);

// ---- lock
QString lockDesc(const QString& sigText, const LockRow& row);
QString lockGenName(const LockRow& row);

// ---- smart
QString prefChoice(const QString& pref);
QString capNote(const QString& pcText, int cap);
QString capTip(int n);
QString countChoice(int v, int cap);
QString tooFew(int n);
QString smartSummary(const QString& srcText, const BetSum& all, const BetSum& recent);
QString smartConds(const SmartPick& p);
QString smartKeep(const BetSum& row, const BetSum& all);
QString smartRate(const SmartRow& r);
QString smartRecentText(const SmartRow& r);
QString smartGenName(const QString& plan, const SmartRow& r, const BetSum& all);

} // namespace SimText
