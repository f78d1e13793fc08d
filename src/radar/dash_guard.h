#pragma once
#include "core/json.h"
#include "core/store.h"

#include <optional>
#include <string>
#include <vector>

struct DashHit;

// Exposure counts and per-book side bits of the dash hits issued so far. Every key is the
// compact JSON text of a list (["match", m], [pair, m, type, line6], ...).
//
// The guard notes which entries each write touched, so that the text of a save follows them
// (DashGuardText). The maps are written only here; they never hold the holes an erase leaves, so
// an entry's slot in its map is its place in the text.
class DashGuard {
public:
    using Map = OMap<std::string, qint64>;

    DashGuard() = default;
    // A copy starts a history of its own: edits noted on one do not describe the other.
    DashGuard(const DashGuard& o) : counts_(o.counts_), directions_(o.directions_) {}
    DashGuard& operator=(const DashGuard& o);

    const Map& counts() const { return counts_; }
    const Map& directions() const { return directions_; }
    void setCount(const std::string& key, qint64 value);
    void setDirection(const std::string& key, qint64 value);

    // Nullopt when "counts" or "directions" is present but not a map, or a value is not a number.
    static std::optional<DashGuard> fromJson(const Json& map);
    Json toJson() const;
    // The text of toJson() with "generation" added last, as JsonUtil::dumpBytes writes it.
    QByteArray toBytes(qint64 generation) const;
    void replace(const DashGuard& other);

    // What record() changed, so a commit that fails can be taken back without a copy of the guard.
    struct Undo {
        struct Step {
            bool count; // else a direction
            std::string key;
            std::optional<qint64> before;
        };
        std::vector<Step> steps;
        bool empty() const { return steps.empty(); }
    };

    void record(const DashHit& hit, Undo* undo = nullptr);
    void undo(const Undo& u);
    bool allows(const DashHit& hit, const Json& rule, bool mixedNoHead) const;

    static std::string pair(const DashHit& hit);
    static QString type(const DashHit& hit);

    bool operator==(const DashGuard& o) const;

    // The edits since the content was last set as a whole (made, copied, replaced, an entry
    // taken out): the slots written, per map (0 counts, 1 directions), in order, repeats kept.
    // The era names that unbroken history; it is new after every whole change.
    quint64 era() const { return era_; }
    const std::vector<quint32>& edited(int map) const { return edited_[map]; }

private:
    void set(int map, const std::string& key, qint64 value);
    template <class Apply> void change(int map, const std::string& key, Undo* undo, Apply apply);
    void newEra();
    static quint64 nextEra();

    Map counts_;
    Map directions_; // bit 1: used on the first price, bit 2: on the second
    quint64 era_ = nextEra();
    std::vector<quint32> edited_[2];
};

// The text of a guard as toBytes writes it, kept from one call to the next. When the guard's
// edits since the text before are known, the entries they did not touch are copied from it, and
// new entries follow at the end; otherwise a run of entries whose keys and values are those of the
// text before is copied from it. Either way a save of a large guard escapes and numbers only the
// entries that changed.
class DashGuardText {
public:
    QByteArray bytes(const DashGuard& guard, qint64 generation);

private:
    struct Entry {
        std::string key;
        qint64 value;
        qsizetype at, size; // its text in text_
    };
    // A map's entries, between its braces, into out; now gets their places in it.
    void appendMap(QByteArray& out, const DashGuard::Map& map, std::vector<Entry>& was, std::vector<Entry>& now) const;
    void patchMap(QByteArray& out, const DashGuard::Map& map, std::vector<quint32> edited, std::vector<Entry>& was,
                  std::vector<Entry>& now) const;

    QByteArray text_;
    std::vector<Entry> entries_[2], next_[2]; // counts, directions
    quint64 era_ = 0;                         // the guard's era and edits the text follows
    size_t seen_[2] = {0, 0};
};
