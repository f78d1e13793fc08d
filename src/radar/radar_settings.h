#pragma once
#include "core/json.h"

#include <QString>
#include <QStringList>

// Settings of every radar type: one JSON map per type, built from layered defaults.
namespace RadarSettings {

// The six radar types, in the fixed order that start-up walks.
inline const QStringList& radarTypes()
{
    static const QStringList types{QStringLiteral("dash"), QStringLiteral("mis"), QStringLiteral("eu"),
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

// A settings group of "mis", "eu" or "line"; without a source map, a new group.
Json radarGroup(const QString& type, const Json* source = nullptr);
// The groups that the scans and the grouped dialog work on (at most 10).
std::vector<Json> radarGroups(const QString& type, const Json& settings);

Json dashRuleDefaults();
// A stored rule made complete; a non-object (or none) gives the defaults.
Json dashRule(const Json* stored);

Json waterRuleDefaults(const QString& book = QStringLiteral("*"));
Json waterRule(const Json* stored, const QString& book = QStringLiteral("*"));

// ---- readers that never throw: a missing, null or wrongly typed value reads as the fallback ----

// The value under key as a real; 0 when missing, null or not a number.
double num0(const Json& map, const char* key);
double numOr(const Json& map, const char* key, double fallback);
// The integer part of a numeric value; fallback when missing or not a number.
qint64 intOr(const Json& map, const char* key, qint64 fallback);
// True only for the JSON value true.
bool isTrue(const Json& map, const char* key);
// False only for the JSON value false (a missing key counts as on).
bool notFalse(const Json& map, const char* key);
// The text form of a value ("" for missing or null; other kinds as their JSON text).
QString textOf(const Json& map, const char* key, const QString& fallback = {});
// The entry when the map is an object and has it, else nullptr.
const Json* entry(const Json& map, const char* key);

// Whether the settings, at any depth, hold one of the timing keys with a number above 0.
bool isTimed(const Json& settings);

} // namespace RadarSettings
