#pragma once
#include "core/json.h"
#include "radar/dash_stake.h"

#include <QString>
#include <vector>

// One dash rule as the scan reads it: the completed rule and its fields, typed once per change of
// the dash settings (the JSON stays the file and relay form).
struct DashRule {
    Json json; // the stored rule over the defaults
    QString a, b;
    QString disp;
    unsigned typeMask = 0; // bit live * 4 + market
    FixedSide fixed = FixedSide::A;
    double sideMin = 0, sideMax = 0, totalMin = 0, totalMax = 0;
    bool mul = false;
    qint64 round = 1;
    double amount = 0, ratioA = 0, ratioB = 0, rebA = 0, rebB = 0; // rebates as fractions
    bool active = false;
};

// A rule already completed over the defaults (a dialog's working copy), typed.
DashRule dashRuleOf(Json completed);
// The rules of the dash settings that a scan takes (at most maxRules, in order).
std::vector<DashRule> parseDashRules(const Json& dashSettings, int maxRules);
