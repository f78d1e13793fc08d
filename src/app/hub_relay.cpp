#include "app/hub_relay.h"

#include "radar/radar_hub.h"

namespace {
RelayRadar::Answer from(RelayReply r) { return {r.status, std::move(r.body)}; }
} // namespace

HubRelay::HubRelay(RadarHub& engine, Prefs* prefs) : engine(engine), prefs(prefs) {}
HubRelay::~HubRelay() = default;

void HubRelay::init() { engine.init(prefs); }
void HubRelay::tickDashNotifications() { engine.tickDashNotifications(); }
RelayRadar::Answer HubRelay::cfg(const QUrlQuery& query) const { return from(engine.relayCfg(query)); }
RelayRadar::Answer HubRelay::cfgAll() const { return from(engine.relayCfgAll()); }
RelayRadar::Answer HubRelay::cfgSet(const QUrlQuery& query, const QByteArray& body)
{
    return from(engine.relayCfgSet(query, body));
}
RelayRadar::Answer HubRelay::dashState(const QUrlQuery& query) { return from(engine.relayDashState(query)); }
RelayRadar::Answer HubRelay::dashClear(const QByteArray& method) { return from(engine.relayDashClear(method)); }
