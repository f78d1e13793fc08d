#pragma once
#include "core/json.h"
#include "sim/coded.h"

#include <QString>
#include <QStringList>
#include <array>
#include <atomic>
#include <cmath>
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

// What the views read of every bet's snapshot, taken out once (and without building its tree when
// the snapshot is held as text).
struct SnapFacts {
    using Values = std::array<double, 63>;
    enum class Mode : quint8 { Other, Live, Pre };
    Values ind;                    // the "ind" numbers in table order, NaN where none
    Mode mode = Mode::Other;       // "planCfg"'s "mode" when it is the text "live" or "pre"
    bool hasSide = false;          // "planCfg" has a "side"
    QString side;                  // its text form
    bool reverse = false;          // "reverse" is true
    double weekday = std::nan(""); // "weekday" when it is a number
};

// A bet's snapshot, a JSON object. Held as its tree, or (as a pulled state document brings it) as
// its JSON text, parsed only when the tree is read. Copies share one immutable value.
class BetSnap {
public:
    BetSnap() = default; // {}
    BetSnap(Json tree);
    // The text of an object that a parser has accepted.
    static BetSnap fromText(std::string text);
    // The same with its facts, read by the caller from the parse it cut the text out of.
    static BetSnap fromText(std::string text, SnapFacts facts);

    // The tree, made from the text on first use and then kept.
    const Json& json() const;
    operator const Json&() const { return json(); }
    template <class K> Json::const_iterator find(K&& key) const { return json().find(std::forward<K>(key)); }
    Json::const_iterator begin() const { return json().begin(); }
    Json::const_iterator end() const { return json().end(); }
    template <class K> const Json& operator[](K&& key) const { return json()[std::forward<K>(key)]; }
    bool is_object() const { return json().is_object(); }
    bool empty() const { return json().empty(); }
    size_t size() const { return json().size(); }

    // The compact text of the tree (JsonUtil::dump), also when held as text in another spelling.
    void appendText(std::string& out) const;
    const SnapFacts& facts() const;
    bool heldAsText() const;

    bool operator==(const BetSnap& o) const { return json() == o.json(); }

private:
    struct Value;
    std::shared_ptr<const Value> v_; // null: the empty object
};

enum class BetStatus : quint8 { Pending, Settled, Void, Other };
inline const auto& codedTexts(BetStatus)
{
    static const std::array texts{QStringLiteral("pending"), QStringLiteral("settled"), QStringLiteral("void")};
    return texts;
}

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
    BetSnap snap; // "ind", "books", "strongHome", "plan", "planCfg", "reverse", "weekday", "kickHour"
    Coded<BetStatus> status = BetStatus::Pending;
    QString result;
    double profit = 0;
    int fh = -1;
    int fa = -1;
    BetTextCache text;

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
    // Every indicator value in table order (NaN where none), as the snapshot's facts hold them.
    const SnapFacts::Values& inds() const { return snap.facts().ind; }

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
};

using BetRef = std::shared_ptr<const Bet>;
using BetList = std::vector<BetRef>;

// Lists of more bets than this are made and freed on workers.
inline constexpr size_t kBetsOnWorker = 200;
// Frees a list of bets; a large one on a worker, so the UI thread never waits for it (the
// records are immutable and their counts atomic).
void dropBetsLater(BetList&& list);

// A bet list as a worker holds it: immutable parts of up to kPart records. Made again from a list
// that changed little, it shares each part that holds the same records with the one made before,
// so handing the list over costs a pass over pointers, not a reference taken on every record.
class SharedBets {
public:
    static constexpr size_t kPart = 1024;
    SharedBets() = default;
    SharedBets(const BetList& bets, const SharedBets& before);
    size_t size() const { return size_; }
    const std::vector<std::shared_ptr<const BetList>>& parts() const { return parts_; }

private:
    std::vector<std::shared_ptr<const BetList>> parts_;
    size_t size_ = 0;
};
void dropBetsLater(SharedBets&& list);

// The JSON array of the bets, compact; appendBetsText adds it to out.
QByteArray betsText(const BetList& bets);
QByteArray betsText(const SharedBets& bets);
void appendBetsText(QByteArray& out, const BetList& bets);
void appendBetsText(QByteArray& out, const SharedBets& bets);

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
