#pragma once
#include "core/json.h"

#include <QString>
#include <QStringList>
#include <array>
#include <atomic>
#include <memory>
#include <string>
#include <optional>
#include <vector>

// A bet's JSON text, made once and then shared by every save and state document. A copy starts
// empty, so a changed copy of a bet never carries the old text.
class BetTextCache {
public:
    BetTextCache() = default;
    BetTextCache(const BetTextCache&) noexcept {}
    BetTextCache& operator=(const BetTextCache&) noexcept
    {
        reset();
        return *this;
    }
    ~BetTextCache() { reset(); }
    const std::string* get() const { return text.load(std::memory_order_acquire); }
    // Keeps s unless another thread was first; gives the kept text.
    const std::string& put(std::string&& s) const;
    bool operator==(const BetTextCache&) const { return true; }

private:
    void reset() { delete text.exchange(nullptr); }
    mutable std::atomic<const std::string*> text{nullptr};
};

// The snapshot's indicator values in table order (NaN where none), read once from the JSON and
// then shared; a copy starts empty like the text cache.
class BetIndCache {
public:
    using Values = std::array<double, 63>;
    BetIndCache() = default;
    BetIndCache(const BetIndCache&) noexcept {}
    BetIndCache& operator=(const BetIndCache&) noexcept
    {
        reset();
        return *this;
    }
    ~BetIndCache() { reset(); }
    const Values* get() const { return vals.load(std::memory_order_acquire); }
    const Values& put(Values&& v) const;
    bool operator==(const BetIndCache&) const { return true; }

private:
    void reset() { delete vals.exchange(nullptr); }
    mutable std::atomic<const Values*> vals{nullptr};
};

// One simulated bet with the snapshot of what the plan saw when it placed it. Held as a shared
// pointer to const: a change makes a new bet that replaces the old one in the engine's list, so
// views and background encoders may keep the one they hold.
struct Bet {
    qint64 id = 0;
    QString plan;
    QString m;
    QString league;
    QString mk;
    QString book;
    QString sk;
    QString sl;
    double line = 0;
    double price = 0;
    double stake = 0;
    qint64 ts = 0;   // ms
    qint64 kick = 0; // s; 0 when unknown
    int minute = 0;
    int h = 0;
    int a = 0;
    Json snap = Json::object(); // "ind", "books", "strongHome", "plan", "planCfg", "reverse", "weekday", "kickHour"
    QString status = QStringLiteral("pending"); // "pending", "settled" or "void"
    QString result;
    double profit = 0;
    int fh = -1;
    int fa = -1;
    BetTextCache text;
    BetIndCache indCache;

    // SimFormatError when a required number is missing or a value has the wrong kind.
    static Bet fromJson(const Json& j);
    // The same, taking the snapshot out of j instead of copying it.
    static Bet fromJson(Json&& j);
    Json toJson() const;
    // toJson's compact text (the form of every file and state document), made on first use and
    // kept: change a bet only in a fresh copy.
    const std::string& jsonText() const;
    void appendJson(std::string& out) const { out += jsonText(); }

    bool isOu() const { return mk.startsWith(QLatin1String("ou")); }
    double myLine() const;
    QString pickText() const;
    // The snapshot's number under that indicator key, or none.
    std::optional<double> ind(const QString& key) const;
    // The same by table position (0 to 62), from values read once.
    std::optional<double> indAt(int index) const;
    // Every indicator value in table order (NaN where none): the one reader of the snapshot's
    // "ind" that the others go through. Keeps nothing (indAt keeps what it reads).
    void readInds(BetIndCache::Values& out) const;

    // The snapshot's stored plan settings ("planCfg"), null when it has none.
    const Json* planCfg() const;
    // The stored plan mode when it is "live" or "pre", else "".
    QString cfgMode() const;
    // The stored plan side as text, else the pick.
    QString cfgSide() const;
    // The snapshot's "reverse" is true: placed while the plan was reversed.
    bool reversed() const;
    // The snapshot's weekday taken as a whole number (1 = Monday), 0 without one in 1..7.
    int weekday() const;

    bool operator==(const Bet&) const = default;

private:
    static Bet fromJsonFrom(const Json& j, Json* owned);
};

using BetRef = std::shared_ptr<const Bet>;
using BetList = std::vector<BetRef>;

// Lists of more bets than this are made and freed on workers.
inline constexpr size_t kBetsOnWorker = 200;
// Frees a list of bets; a large one on a worker, so the UI thread never waits for it (the
// records are immutable and their counts atomic).
void dropBetsLater(BetList&& list);

// The JSON array of the bets, compact; appendBetsText adds it to out.
QByteArray betsText(const BetList& bets);
void appendBetsText(QByteArray& out, const BetList& bets);

// One condition's counts in a test run.
struct CondStat {
    QString key;
    QString label;
    int has = 0; // candidates with a value
    int ok = 0;  // candidates whose value passed
    bool operator==(const CondStat&) const = default;
};

// The result of a plan's test run.
struct PlanReport {
    int cand = 0;
    int pass = 0;
    std::vector<CondStat> conds; // in order of first use
    QStringList errors;
    QStringList notes;
    QStringList samples; // at most 5 match ids
    bool failed = false; // the main window gave no usable answer; never written

    CondStat& stat(const QString& key, const QString& label);
    Json toJson() const;
    // SimFormatError on a value of the wrong kind.
    static PlanReport fromJson(const Json& j);
};
