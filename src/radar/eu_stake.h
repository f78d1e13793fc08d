#pragma once
#include "core/json.h"
#include "radar/dash_stake.h"

#include <QString>
#include <array>
#include <optional>

// The stake split of the 1X2 radar: a total over home win, draw and away win.

struct EuCalc {
    std::array<double, 3> stakes{};  // home, draw, away after rounding and balancing
    std::array<double, 3> profits{}; // if home wins, if the draw comes, if away wins
    double outlay = 0;               // the stakes with their fees
    double minProfit = 0;
};

// The calculator's reading of one 1X2 settings group, taken once per group.
struct EuCalcSettings {
    int fixSide = -1; // "fixSide": 0 "H", 1 "D", 2 "A", -1 none
    double fixAmt = 0;
    bool prioFixed = false; // "prio" "fixed"
    double roundBase = 0;
    RoundMode roundMode = RoundMode::Round;
    bool balance = false;

    static EuCalcSettings from(const Json& group);
};

// Nothing when a price is not a finite number above 1 or a resulting stake is not above 0.
// fees and rebates are fractions, one per outcome.
std::optional<EuCalc> computeEu(const std::array<double, 3>& prices, const EuCalcSettings& settings,
                                const std::array<double, 3>& fees, const std::array<double, 3>& rebates, double total);
std::optional<EuCalc> computeEu(const std::array<double, 3>& prices, const Json& settings,
                                const std::array<double, 3>& fees, const std::array<double, 3>& rebates, double total);
