#pragma once
#include "core/json.h"
#include "core/model.h"
#include "core/store.h"
#include "radar/radar_hub.h"
#include "radar/radar_records.h"

#include <QFuture>
#include <QObject>
#include <QString>
#include <optional>
#include <vector>

// The one place where the radar windows read and drive the radar engine: the views, their row
// builders and the window process go through this and never touch the engine's fields directly.
class RadarSource {
public:
    explicit RadarSource(RadarHub* hub) : hub_(hub) {}

    RadarHub* hub() const { return hub_; }
    Store& store() const { return *hub_->store(); }
    // Runs fn after every change of settings, hits or histories, while ctx lives.
    QMetaObject::Connection onChanged(QObject* ctx, std::function<void()> fn) const
    {
        return QObject::connect(hub_, &RadarHub::changed, ctx, std::move(fn));
    }

    // ---- settings ----
    const Json& settings(const QString& type) const { return hub_->settingsOf(type); }
    // What the views read of a type's settings, typed once per change.
    const RadarTypeSettings& typedSettings(const QString& type) const { return hub_->typedSettings(type); }
    void setSetting(const QString& type, const char* key, Json value) const
    {
        hub_->setSetting(type, key, std::move(value));
    }
    // A settings dialog's save: its entries written over the type's settings and saved.
    void updateSettings(const QString& type, const Json& entries, bool clearHits = false) const
    {
        hub_->updateSettings(type, entries, clearHits);
    }
    void saveCfg(const QString& type) const { hub_->saveCfg(type); }
    // The last save sent to the main window (already finished when none was sent).
    QFuture<void> pendingSave() const { return hub_->pendingSave(); }
    void applyRemoteSettings(const QString& type, const Json& map) const { hub_->applyRemoteSettings(type, map); }
    QString fmtFor(const QString& disp, const QString& book) const { return hub_->fmtFor(disp, book); }

    // ---- hits and histories (copies: a table keeps the snapshot of its last build) ----
    std::vector<DashHit> dashHits() const { return values(hub_->dash().hits); }
    std::vector<MisHit> misHits() const { return values(hub_->mis().hits); }
    std::vector<EuRec> euHits() const { return values(hub_->eu().hits); }
    const std::vector<WaterRec>& waterHits() const { return hub_->water().hits; }
    const std::vector<LineRec>& lineHits() const { return hub_->line().hits; }
    const std::vector<DashHit>& dashHistory() const { return hub_->dash().history; }
    const std::vector<MisHit>& misHistory() const { return hub_->mis().history; }
    const std::vector<EuRec>& euHistory() const { return hub_->eu().history; }
    const std::vector<WaterRec>& waterHistory() const { return hub_->water().history; }
    const std::vector<LineRec>& lineHistory() const { return hub_->line().history; }
    std::optional<Meta> archivedMeta(const QString& matchId) const
    {
        auto it = hub_->archivedMeta().find(matchId);
        if (it == hub_->archivedMeta().end())
            return std::nullopt;
        return it->second;
    }
    qint64 histCleared() const { return hub_->histCleared(); }

    void clearAll(const QString& type) const { hub_->clearAll(type); }
    void clearHistory(const QString& type) const { hub_->clearHistory(type); }
    std::optional<QString> error() const { return hub_->error(); }

    // ---- the window process ----
    std::optional<QString> relayBase() const { return hub_->relayBase(); }
    void setRelay(const QString& base, const QString& type) const { hub_->setRelay(base, type); }
    void setPrepareRequest(std::function<void(QNetworkRequest&)> fn) const { hub_->setPrepareRequest(std::move(fn)); }
    // Runs fn with every alert sound the engine asks for, while ctx lives.
    QMetaObject::Connection onSound(QObject* ctx, std::function<void(const QString&)> fn) const
    {
        return QObject::connect(hub_, &RadarHub::sound, ctx, std::move(fn));
    }
    void playSound(const QString& id) const { hub_->playSound(id); }
    QFuture<void> initRemote(const QString& type) const { return hub_->initRemote(type); }
    bool ready() const { return hub_->ready(); }
    void tick() const { hub_->tick(); }
    QFuture<void> syncDashState() const { return hub_->syncDashState(); }
    void appendPendingNow() const { hub_->appendPendingNow(); }
    QString takePushError() const { return hub_->takePushError(); }

private:
    template <class Map> static std::vector<typename Map::mapped_type> values(const Map& map)
    {
        std::vector<typename Map::mapped_type> out;
        out.reserve(map.size());
        for (const auto& [k, v] : map)
            out.push_back(v);
        return out;
    }

    RadarHub* hub_;
};
