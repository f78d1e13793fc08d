#pragma once
// White-box access to a radar hub for the suites and benchmarks: hits, histories, the dash
// authority's counters and the archive's lines as the hub and its parts keep them, to seed a state or to see
// what its operations keep to themselves. Product code reads through the hub's accessors and
// changes it through its operations only.
#include "radar/radar_hub.h"

struct RadarHubProbe {
    explicit RadarHubProbe(RadarHub& h)
        : hub(h), water(h.water_), line(h.line_), dash(h.dash_), mis(h.mis_), eu(h.eu_),
          dashAuthorityOk(h.authority_.ok_), dashGuard(h.authority_.dashGuard_), syncing(h.authority_.syncing_),
          generation(h.authority_.generation_), revision(h.authority_.revision_),
          remoteRevision(h.authority_.remoteRevision_), remoteGeneration(h.authority_.remoteGeneration_),
          eventCursor(h.eventCursor_), ready(h.ready_), archivedMeta(h.archive_.archivedMeta_),
          archiveLines(h.archive_.archiveLines_), pendingLines(h.archive_.pendingLines_),
          lastPrune(h.archive_.lastPrune_), error(h.error_), histCleared(h.histCleared_), relayBase(h.relayBase_),
          pushError(h.pushError_), pendingSave(h.pendingSave_), pushedKeys(h.pushedKeys_), tool(h.tool_),
          scanCache(h.scanCache_), dashNotified(h.dashNotified_), limits(h.limits_), prepareRequest(h.prepareRequest_)
    {}
    // Reading a hub a check holds as const.
    explicit RadarHubProbe(const RadarHub& h) : RadarHubProbe(const_cast<RadarHub&>(h)) {}
    RadarHubProbe(const RadarHubProbe&) = delete;
    RadarHubProbe& operator=(const RadarHubProbe&) = delete;

    RadarHub& hub;
    RadarKind<std::vector<WaterRec>, WaterRec>& water;
    RadarKind<std::vector<LineRec>, LineRec>& line;
    RadarKind<OMap<QString, DashHit>, DashHit>& dash;
    RadarKind<OMap<QString, MisHit>, MisHit>& mis;
    RadarKind<OMap<QString, EuRec>, EuRec>& eu;
    bool& dashAuthorityOk;
    DashGuard& dashGuard;
    bool& syncing;
    qint64& generation;
    qint64& revision;
    qint64& remoteRevision;
    qint64& remoteGeneration;
    qint64& eventCursor;
    bool& ready;
    OMap<QString, Meta>& archivedMeta;
    OMap<QString, std::vector<ArchiveLine>>& archiveLines;
    OMap<QString, std::vector<ArchiveLine>>& pendingLines;
    qint64& lastPrune;
    std::optional<QString>& error;
    qint64& histCleared;
    std::optional<QString>& relayBase;
    QString& pushError;
    QFuture<void>& pendingSave;
    OMap<QString, OSet<QString>>& pushedKeys;
    std::optional<QString>& tool;
    OMap<QString, std::pair<RadarHub::ScanKey, qint64>>& scanCache;
    OSet<QString>& dashNotified;
    RadarHub::RelayLimits& limits;
    std::function<void(QNetworkRequest&)>& prepareRequest;
};
