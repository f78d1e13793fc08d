#pragma once
#include "core/json.h"
#include "core/store_omap.h"
#include "radar/dash_rule.h"
#include "radar/eu_scan.h"
#include "radar/line_radar.h"
#include "radar/water_radar.h"
#include "radar/mis_scan.h"

#include <QSet>
#include <QString>
#include <functional>
#include <map>
#include <optional>
#include <vector>

// What the radar step and the views read of a type's settings, typed once per change of them.
struct RadarTypeSettings {
    bool on = false;
    bool sound = false; // "snd": the type's own sound switch
    bool mixedNoHead = false;
    QString scope; // "full" when missing
    bool leagueOnly = false;
    QSet<QString> leagues; // the text entries of "leagues"
    int leaguesListed = 0; // every entry of "leagues", as the leagues button counts them
    bool timed = false;    // a timing key above 0 at any depth: the type is scanned every second
};

// The settings of every radar type as the hub keeps them: one JSON map per type (the form of the
// file and of the relay), a revision per type that moves with every change, and the typed forms
// the scans read, parsed again only after a change.
class RadarConfig {
public:
    // The settings of a type (a null Json when the type has no entry).
    const Json& of(const QString& type) const;
    // Radar type -> settings map, in radar-type order.
    const Json& all() const { return cfg_; }
    // The whole map for a caller that writes it in place: every type counts as changed.
    Json& allForEdit()
    {
        ++edits_;
        return cfg_;
    }
    bool has(const QString& type) const;
    // Moves on with every change of a type's settings.
    qint64 revision(const QString& type) const;

    // Every radar type from its defaults, with the known entries stored gives, switched off.
    void load(const std::function<std::optional<Json>(const QString& type)>& stored);
    // Copies every entry of map into the type's settings; false when the type has none.
    bool merge(const QString& type, const Json& map);
    // merge, making the type's map first when it has none (settings mirrored from another window).
    void adopt(const QString& type, const Json& map);
    // Writes one key of a type's settings (nothing for a type without settings).
    void set(const QString& type, const char* key, Json value);

    const RadarTypeSettings& typed(const QString& type) const;
    // The dash rules as the scan reads them (at most maxRules).
    const std::vector<DashRule>& dashRules(int maxRules) const;
    // The mis settings groups as the scan reads them.
    const std::vector<MisGroup>& misGroups() const;
    // The 1X2 settings groups as the scan reads them.
    const std::vector<EuGroup>& euGroups() const;
    // The line settings groups as a step reads them.
    const std::vector<LineGroup>& lineGroups() const;
    // The water settings as a step reads them.
    const WaterSettings& waterSettings() const;

private:
    // A parsed form with the revision of its type it was parsed at.
    template <class T> struct Parsed {
        T value{};
        qint64 rev = -1;
    };
    template <class T, class Parse> const T& parsed(Parsed<T>& slot, const QString& type, Parse parse) const;

    void changed(const QString& type) { ++rev_[type]; }

    Json cfg_ = Json::object();
    OMap<QString, qint64> rev_;
    qint64 edits_ = 0;
    // Parsed forms with the revision they were parsed at; a node map, so that a reference
    // handed out stays valid while other types are parsed.
    mutable std::map<QString, std::pair<qint64, RadarTypeSettings>> typed_;
    mutable Parsed<std::vector<DashRule>> dashRules_;
    mutable Parsed<std::vector<MisGroup>> misGroups_;
    mutable Parsed<std::vector<EuGroup>> euGroups_;
    mutable Parsed<std::vector<LineGroup>> lineGroups_;
    mutable Parsed<WaterSettings> water_;
};
