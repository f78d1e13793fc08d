/*
 * Wraps a reference to one engine, so the engine must outlive the probe, and several short-lived
 * probes may share it. Most accessors hand out references to the engine's own members, so a write
 * through them takes effect at once. Bet edits also go through the engine's own change step, while
 * plan edits touch the list alone.
 */
#pragma once
// White-box access to a simulator engine for the suites and benchmarks: seeding its lists as a
// load or a pull would (no notification), and the state its operations keep to themselves.
#include "sim/engine.h"
#include "sim/mirror.h"

struct SimEngineProbe {
    explicit SimEngineProbe(SimEngine& engine) : e(engine) {}
    SimEngine& e;

    PlanList& plans() { return e.plans_; }
    void setPlans(PlanList plans) { e.plans_ = std::move(plans); }
    void addPlan(PlanRef plan) { e.plans_.push_back(std::move(plan)); }
    void setBets(BetList bets) { e.replaceBets(std::move(bets)); }
    void addBet(BetRef bet)
    {
        e.bets_.push_back(std::move(bet));
        e.betsChanged();
    }
    // Replaces in place and does not append, so i must index an existing bet.
    void setBet(size_t i, BetRef bet)
    {
        e.bets_[i] = std::move(bet);
        e.betsChanged();
    }

    // Each call marks the tracks as edited, even if the caller only reads; tracksRead() leaves
    // that flag alone.
    OMap<QString, Track>& tracks()
    {
        e.tracksEdited = true; // the caller may change them
        return e.tracks.edit();
    }
    const OMap<QString, Track>& tracksRead() const { return e.tracks.get(); }
    const ScanIndex* scanIndex() const { return e.scanIndex.get(); }
    OMap<QString, MState>& matchStates() { return e.matchStates; }
    WaterHistory& waterHistory() { return e.waterHistory; }
    OMap<QString, QString>& jc() { return e.jc_; }
    QString& log() { return e.log_; }
    bool& jcDirty() { return e.jcDirty; }
    qint64& rev() { return e.rev_; }
    QString& dataDir() { return e.dataDir; }
    QString& folderOverride() { return e.folderOverride; }
    bool& dirty() { return e.dirty; }
    qint64& lastSaveMs() { return e.lastSaveMs; }
    bool& loading() { return e.loading; }
    bool& saving() { return e.saving; }
    JsonSnapshotWriter& writer() { return e.writer; }
    // Refers to the owning pointer itself, so assigning to it destroys the previous researcher.
    std::unique_ptr<SimResearch>& researcher() { return e.researcher_; }
    std::optional<qint64>& lastOnlineMs() { return e.lastOnlineMs; }
    Session*& historySession() { return e.historySession; }
    int& historyInFlight() { return e.historyInFlight; }
    qint64& lastSettleAskMs() { return e.lastSettleAskMs; }
    bool& settling() { return e.settling; }
    int& settleCursor() { return e.settleCursor; }
    // Dereferences the engine's mirror, so it must exist first; SimRelayRig calls this after
    // startRemote().
    SimMirror& mirror() { return *e.mirror_; }
};
