#pragma once
#include "core/store.h"
#include "radar/dash_rule.h"

#include <QHash>
#include <QVarLengthArray>
#include <utility>
#include <vector>

// The arithmetic the dash scan's steps share.
namespace DashMath {
// The dash markets, by index.
extern const char* const kMarkets[4];
// Index of a dash market (trailing "_all" ignored), or -1.
int marketIndex(const QString& mk);
double round2(double v);
// A value against optional bounds (0 = no bound; swapped when both are set the wrong way round).
bool withinBounds(double v, double lo, double hi);
double displayOdds(bool my, double hk);
} // namespace DashMath

// A parsed dash rule with what a scan adds: the books' display formats.
struct DashScanRule : DashRule {
    QString fmtA, fmtB;
    bool myA = false, myB = false;
};

// The dash scan's line groups, kept across scans: every price quote of a dash market, main and
// alternative lines, by (match, market, line), each group with its member quotes in the order a
// walk over the store offers them (main lines, then alternative lines, each in slot order), the
// newest quote per book taken from them, and the rate of each rule's two sides on it. It follows
// the store's touched set as the board rows do: a touched quote moves between groups and its groups
// are taken again from their members; a full change with data behind it (a snapshot, renumbered
// slots, a journal overflow) or writes the touched set did not note compare every quote with what
// its group holds, and take again those that differ. A display change is no full change here.
// The rates follow the rules and the books' formats, and are kept in order, highest first, as the
// changed ones come and go. What depends on the match and the clock (live state, league,
// suspensions, time windows) is no part of it: the scan asks each scan.
class DashIndex {
public:
    static constexpr int kMaxRules = 5;
    static constexpr int kSides = 2 * kMaxRules; // a rate per rule and side

    // A quote of a line group: its book, prices and time copied out as the store last wrote them.
    struct Entry {
        int book;
        double p0, p1;
        qint64 t;
        QuoteSlot slot;
    };

    struct Group {
        quint32 match = Store::kNoMatch;
        int market = 0;
        quint64 lineBits = 0;
        std::vector<Entry> members;      // in offer order; empty for a free group
        QVarLengthArray<Entry, 8> books; // the newest member per book
        // Hit keys made for the group so far, by rule, side and whether the match is live.
        QVarLengthArray<std::pair<quint16, QString>, 2> hitKeys;

        const Entry* find(int book) const
        {
            for (const Entry& e : books)
                if (e.book == book)
                    return &e;
            return nullptr;
        }
    };

    explicit DashIndex(const Store& store);
    DashIndex(const DashIndex&) = delete;
    DashIndex& operator=(const DashIndex&) = delete;

    // Brings the groups up to date with the store, and their rates with the rules (at most
    // kMaxRules); rulesRev is the revision of the settings the rules were parsed from. Without
    // order, the changed rates wait to be put in order by a later update that asks for it.
    void update(const std::vector<DashScanRule>& rules, qint64 rulesRev, bool order = true);

    const std::vector<Group>& groups() const { return groups_; }
    // The rates of group g, by rule * 2 + side; NaN where the rule takes no side.
    const double* rates(size_t g) const { return &rates_[g * kSides]; }
    // A rate of a group's rule and side.
    struct Rate {
        double rate;
        int group;
        qint16 rule;
        qint16 side;
    };
    // Every rate that is not NaN, highest first (equal ones by group, rule and side), as of the
    // last update that put them in order.
    const std::vector<Rate>& byRate() const { return byRate_; }
    // The interned id of a book code; -1 when no quote of the groups had it.
    int bookId(const QString& code) const { return bookIndex_.value(code, -1); }
    // The ids of each rule's books, as of the last update.
    std::pair<int, int> ruleBooks(int rule) const { return ruleBooks_[size_t(rule)]; }
    // Where the walk over the store offers a slot first: main lines before alternative ones.
    static quint64 rank(QuoteSlot s) { return quint64(s.map) << 32 | s.index; }
    // The hit key of group g's rule and side, kept with the group: make() gives it the first
    // time. What it is made of stands while the group and the rules do.
    template <class Make> const QString& hitKey(size_t g, int rule, int side, bool live, Make make)
    {
        Group& group = groups_[g];
        const auto code = quint16(rule * 4 + side * 2 + (live ? 1 : 0));
        for (const auto& [c, k] : group.hitKeys)
            if (c == code)
                return k;
        group.hitKeys.append({code, make()});
        return group.hitKeys.back().second;
    }
    const QRef& ref(QuoteSlot s) const
    {
        return (s.map == QuoteSlot::Main ? store_.quotes() : store_.altQuotes()).table().slot(s.index).v.second;
    }

    // Readings of the whole store, and groups taken again from their members, so far.
    qint64 storeReads = 0;
    qint64 groupsTaken = 0;

    // Working lists of one scan, kept so that their storage is reused.
    struct Cand {
        double rate;
        int rule;
        int group;
        int side;
        quint64 rank; // of the group: where a fresh walk would have made it
    };
    std::vector<Cand> cands;
    std::vector<QString> keys;

private:
    using Key = std::pair<quint64, quint64>; // match and market; line bits

    void build();
    void recheck();
    bool holds(int group, QuoteSlot slot, const Q& q);
    void prefetch(QuoteSlot slot) const;
    void prefetchSlot(QuoteSlot slot) const;
    void retake(QuoteSlot slot);
    void admit(QuoteSlot slot, const Q& q, int market);
    Entry entryOf(QuoteSlot slot, const Q& q, int known = -1);
    static bool staysBehind(const Group& g, const Entry& e);
    void release(int group, QuoteSlot slot);
    void dirty(int group);
    void takeEntries(Group& g);
    void takeRates(size_t g, const std::vector<DashScanRule>& rules, const QVarLengthArray<Entry, 8>* was);
    void orderRates(bool all);
    int bookOf(const QString& code);
    std::vector<int>& owners(QuoteSlot::Map map, size_t count);

    const Store& store_;
    TouchCursor cursor_;
    bool built_ = false;
    qint64 dataSeen_ = -1;
    qint64 structureSeen_ = -1;
    qint64 rulesRev_ = -1;
    std::vector<std::pair<QString, QString>> fmts_; // of the rules, as the rates took them
    size_t ruleCount_ = 0;

    std::vector<Group> groups_;
    QHash<Key, int> groupOf_;
    std::vector<int> free_;     // groups without members, to be reused
    std::vector<int> owner_[2]; // per map and quote slot: its group, -1 for none
    std::vector<int> dirty_;
    std::vector<char> isDirty_;
    std::vector<double> rates_;
    std::vector<Rate> byRate_, merged_;
    std::vector<Rate> came_;        // the changed rates' new values, while they are put in order
    std::vector<size_t> moved_;     // rates changed since they were last put in order, by slot
    std::vector<char> isMoved_;     // per rate slot
    QVarLengthArray<Entry, 8> was_; // a group's books before it is taken again
    std::vector<QString> bookCodes_;
    QHash<QString, int> bookIndex_;
    std::vector<std::pair<int, int>> ruleBooks_;
};
