#pragma once
#include "core/json.h"

#include <QString>
#include <QStringList>
#include <utility>
#include <vector>

class Store;

// Market types and match ranges that a setting (radar settings, a group or a dash rule) selects,
// and the field tables of the grouped settings forms.
namespace RadarFilters {

using Labelled = std::vector<std::pair<QString, QString>>; // key, label, in menu order

// Market-type table of a radar type (1X2 types for "eu", handicap and totals for the others).
const Labelled& radarTypeNames(const QString& type);
// Match ranges: "today", "live", "early", "jc".
const Labelled& rangeNames();

QStringList radarSelectedTypes(const QString& type, const Json& setting);
QStringList dashSelectedTypes(const Json& setting);
QStringList radarSelectedRanges(const Json& setting);
void materializeRadarFilters(const QString& type, Json& setting);
bool radarRangeAllowed(const Store& store, const Json& setting, const QString& matchId);
QStringList radarMarkets(const QString& type, const Json& setting);
bool radarTypeAllowed(const QString& type, const Json& setting, const QString& marketKey, bool live);

// The alert sound ids and labels of the sound service, in menu order.
const Labelled& soundNames();

// One field of a settings form.
struct Fld {
    QString key;
    QString label;
    QString kind;     // "bool", "sel", "num", "gap" or "gapSteps"
    Labelled choices; // "sel" only; empty otherwise
};

// Field table of "mis", "eu" or "line"; empty for any other type.
const std::vector<Fld>& fieldsOf(const QString& type);

} // namespace RadarFilters
