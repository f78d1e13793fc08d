#pragma once
#include "core/json.h"
#include "core/store.h"

#include <optional>
#include <string>
#include <vector>

struct DashHit;

// Exposure counts and per-book side bits of the dash hits issued so far. Every key is the
// compact JSON text of a list (["match", m], [pair, m, type, line6], ...).
class DashGuard {
public:
    OMap<std::string, qint64> counts;
    OMap<std::string, qint64> directions; // bit 1: used on the first price, bit 2: on the second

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
};

// The text of a guard as toBytes writes it, kept from one call to the next: a run of entries
// whose keys and values are those of the text before is copied from it, so that a save of a
// large guard escapes and numbers only the entries that changed.
class DashGuardText {
public:
    QByteArray bytes(const DashGuard& guard, qint64 generation);

private:
    struct Entry {
        std::string key;
        qint64 value;
        qsizetype at, size; // its text in text_
    };
    void appendMap(QByteArray& out, const char* name, const OMap<std::string, qint64>& map, std::vector<Entry>& was,
                   std::vector<Entry>& now) const;

    QByteArray text_;
    std::vector<Entry> entries_[2], next_[2]; // counts, directions
};
