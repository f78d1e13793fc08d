#pragma once
#include "core/json.h"
#include "radar/radar_keys.h"

#include <QString>
#include <QStringList>

// Settings of every radar type: one JSON map per type, built from layered defaults.
namespace RadarSettings {

// The six radar types, in the fixed order that start-up walks.
inline const QStringList& radarTypes()
{
    static const QStringList types{QStringLiteral("dash"),  QStringLiteral("mis"),  QStringLiteral("eu"),
                                   QStringLiteral("water"), QStringLiteral("line"), QStringLiteral("hist")};
    return types;
}
bool isRadarType(const QString& type);

// A fresh settings map with every known key of the type ("hist" keys for any unknown type).
Json defaults(const QString& type);

// Start from `defaults` and take from `stored` exactly the entries whose key the defaults have.
// A stored value of the wrong JSON kind keeps the default (null defaults take anything; a list
// default also takes null). Order of keys stays that of the defaults.
void overlayKnown(Json& defaults, const Json& stored);

// The most settings groups a type keeps (the scans read no more, the dialog offers no more).
inline constexpr int kMaxGroups = 10;
// The most dash rules the dialog keeps (the scan reads the first RadarHub::kMaxDashRules).
inline constexpr int kMaxDashRulesKept = 10;

// A settings group of "mis", "eu" or "line"; without a source map, a new group.
Json radarGroup(const QString& type, const Json* source = nullptr);
// The groups that the scans and the grouped dialog work on (at most 10).
std::vector<Json> radarGroups(const QString& type, const Json& settings);

Json dashRuleDefaults();
// A stored rule made complete; a non-object (or none) gives the defaults.
Json dashRule(const Json* stored);

Json waterRuleDefaults(const QString& book = QStringLiteral("*"));
Json waterRule(const Json* stored, const QString& book = QStringLiteral("*"));

// Whether the settings, at any depth, hold one of the timing keys with a number above 0.
bool isTimed(const Json& settings);

} // namespace RadarSettings
