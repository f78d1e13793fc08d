#pragma once
#include "core/json.h"
#include "core/store.h"

#include <optional>
#include <string>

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
    void replace(const DashGuard& other);

    void record(const DashHit& hit);
    bool allows(const DashHit& hit, const Json& rule, bool mixedNoHead) const;

    static std::string pair(const DashHit& hit);
    static QString type(const DashHit& hit);

    bool operator==(const DashGuard& o) const;
};
