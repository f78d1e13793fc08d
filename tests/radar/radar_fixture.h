#pragma once
// What the tests of the water, line, mis and 1X2 radars share: a fixed clock, an engine over its
// own store with one radar type at its defaults, the sounds the engine plays, hits archived the
// way the engine archives them, and quotes put straight into the store.
#include "core/clock.h"
#include "radar/radar_hub.h"
#include "radar/radar_settings.h"
#include "support/store_fixture.h"

#include <QStringList>
#include <functional>
#include <gtest/gtest.h>

struct RadarHubTestAccess {
    template <class R> static void record(RadarHub& h, const QString& type, const R& r) { h.recordAlert(type, r.m, r); }
};

namespace radartest {

inline constexpr qint64 kNow = 1750000000000;
inline const QString kM = QStringLiteral("06-15 Home v Away");

class RadarFixture : public ::testing::Test {
protected:
    explicit RadarFixture(const char* type) : type_(QString::fromLatin1(type)) {}

    void SetUp() override
    {
        Clock::setFixed(kNow);
        settings() = RadarSettings::defaults(type_);
        QObject::connect(&hub, &RadarHub::sound, [this](const QString& id) { sounds << id; });
    }
    void TearDown() override { Clock::reset(); }

    // The settings of the fixture's radar type.
    Json& settings() { return hub.settingsForEdit()[JsonUtil::toStd(type_)]; }

    // The scans' record callback: each new hit goes into the engine's history.
    template <class R> std::function<void(const R&)> recorder()
    {
        return [this](const R& r) { RadarHubTestAccess::record(hub, type_, r); };
    }

    // A quote filed in the store as the feed files it, with its move time.
    QRef quote(const QString& m, const QString& mk, const QString& b, double l, Prices p, qint64 t = 0)
    {
        auto q = std::make_shared<Q>(m, mk, b, l, p);
        q->t = t;
        if (mk.endsWith("_all"))
            StoreFixture(store).altQuotes[Store::altKey(m, mk, b, l)] = q;
        else
            StoreFixture(store).quotes[Store::quoteKey(m, mk, b)] = q;
        return q;
    }

    // The keys of a map of active hits, in its order.
    template <class Map> static QStringList keysOf(const Map& hits)
    {
        QStringList out;
        for (const auto& [k, h] : hits)
            out << k;
        return out;
    }

    Store store;
    RadarHub hub{&store};
    QStringList sounds;

private:
    QString type_;
};

} // namespace radartest
