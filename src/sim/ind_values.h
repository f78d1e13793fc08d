#pragma once
// The indicator values of one scanned quote: per table row missing, null or a number. Kept as a
// fixed array (the scan computes one per candidate every second) and written as a JSON object
// only for a bet or a sample, in the order in which the values are computed.
#include "core/json.h"
#include "sim/indicators.h"

#include <array>
#include <cstdint>
#include <optional>

// Table positions (indTable() order).
namespace IK {
enum : int {
    price,
    totalWater,
    preAh,
    preOu,
    liveAh,
    liveOu,
    lineDiff,
    lineGap,
    openAh,
    openOu,
    openSideWater,
    nowVsOpen,
    sideWaterVsOpen,
    preVsOpenAh,
    preVsOpenOu,
    waterMove,
    sideWaterMove,
    lineMove,
    dashRate,
    priceVsBest,
    bookCount,
    xOverAh,
    xUnderAh,
    xAhGap,
    xOuGap,
    minute,
    goalsTotal,
    goalsStrong,
    goalsWeak,
    goalDiff,
    goalsSame,
    htTotal,
    htStrong,
    htWeak,
    redStrong,
    redWeak,
    yellowTotal,
    yellowStrong,
    yellowWeak,
    cornerTotal,
    cornerStrong,
    cornerWeak,
    possStrong,
    possDiff,
    attTotal,
    dangTotal,
    dangDiff,
    shotTotal,
    shotDiff,
    onTotal,
    onDiff,
    offTotal,
    possWeak,
    attStrong,
    attWeak,
    dangStrong,
    dangWeak,
    shotStrong,
    shotWeak,
    onStrong,
    onWeak,
    offStrong,
    offWeak,
    count
};
static_assert(count == kIndCount);
} // namespace IK

struct IndMap {
    enum State : uint8_t { Missing = 0, Null = 1, Value = 2 };
    std::array<double, kIndCount> v{};
    std::array<uint8_t, kIndCount> st{};
    // The strong side flag of the quote: true home, false away, none undecided.
    std::optional<bool> strongHome;

    void set(int k, double x)
    {
        v[size_t(k)] = x;
        st[size_t(k)] = Value;
    }
    void setNull(int k) { st[size_t(k)] = Null; }
    void setOpt(int k, std::optional<double> x)
    {
        if (x)
            set(k, *x);
        else
            setNull(k);
    }
    bool has(int k) const { return st[size_t(k)] == Value; }
    std::optional<double> get(int k) const { return has(k) ? std::optional<double>(v[size_t(k)]) : std::nullopt; }
    State state(int k) const { return State(st[size_t(k)]); }

    // The written keys in computing order: numbers, or null for a value that could not be had.
    // withSh adds "_sh" (1, 0 or null from the strong side flag) at the end, as samples keep it.
    Json toJson(bool withSh = false) const;
};

// The table positions in the order in which the values enter the map.
const std::array<int, kIndCount>& indWriteOrder();
