#pragma once
#include "app/relay_seams.h"

class Prefs;
class RadarHub;

// The main window's radar engine behind the relay's radar seam (the services own the engine).
class HubRelay : public RelayRadar {
public:
    HubRelay(RadarHub& engine, Prefs* prefs);
    ~HubRelay() override;

    RadarHub& hub() { return engine; }

    void init() override;
    void tickDashNotifications() override;
    Answer cfg(const QUrlQuery& query) const override;
    Answer cfgAll() const override;
    Answer cfgSet(const QUrlQuery& query, const QByteArray& body) override;
    Answer dashState(const QUrlQuery& query) override;
    Answer dashClear(const QByteArray& method) override;

private:
    RadarHub& engine;
    Prefs* prefs;
};
