#pragma once
#include "app/relay_seams.h"

#include <memory>

class Prefs;
class RadarHub;
class Store;

// The main window's radar engine behind the relay's radar seam.
class HubRelay : public RelayRadar {
public:
    HubRelay(Store& store, Prefs* prefs);
    ~HubRelay() override;

    RadarHub& hub() { return *engine; }

    void init() override;
    void tickDashNotifications() override;
    Answer cfg(const QUrlQuery& query) const override;
    Answer cfgAll() const override;
    Answer cfgSet(const QUrlQuery& query, const QByteArray& body) override;
    Answer dashState(const QUrlQuery& query) override;
    Answer dashClear(const QByteArray& method) override;

private:
    std::unique_ptr<RadarHub> engine;
    Prefs* prefs;
};
