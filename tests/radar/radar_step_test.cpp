/*
 * Runs four radars through RadarHub::tick against a real Store. init has to finish before the
 * settings are edited; after that each batch of quotes is followed by one tick, which turns the
 * changes into hits. The clock is fixed and moved by hand, so successive ticks see distinct times.
 */
#include "core/clock.h"
#include "core/prefs.h"
#include "radar/radar_hub.h"
#include "radar/radar_settings.h"
#include "support/test_support.h"
#include <QTemporaryDir>
#include <gtest/gtest.h>

TEST(Tick, WaterLineMisEuThroughTick)
{
    QTemporaryDir dir;
    qputenv("APPDATA", dir.path().toUtf8());
    Clock::setFixed(1750000000000);
    MemoryPrefs prefs;
    Store store;
    RadarHub hub(&store);
    QStringList sounds;
    QObject::connect(&hub, &RadarHub::sound, [&](const QString& s) { sounds << s; });
    hub.init(&prefs);
    ASSERT_TRUE(testsupport::waitFor([&] { return hub.ready(); }));
    for (const char* t : {"water", "line", "mis", "eu"}) {
        hub.settingsForEdit()[t]["on"] = true;
        hub.settingsForEdit()[t]["snd"] = true;
    }
    // maxLoss and snd are then set on this copy, because an explicit group takes the place of the
    // one derived from the outer settings.
    hub.settingsForEdit()["mis"]["groups"] =
        Json::array({RadarSettings::radarGroup("mis", &hub.settingsForEdit()["mis"])});
    hub.settingsForEdit()["mis"]["groups"][0]["maxLoss"] = 10.0;
    hub.settingsForEdit()["mis"]["groups"][0]["snd"] = true;
    const QString m = "06-15 A v B";
    store.apply(Q(m, "ah", "X", -0.5, {1.90, 1.95}), true);
    store.apply(Q(m, "ah", "Y", 0, {1.95, 1.95}), true);
    store.apply(Q(m, "1x2", "X", 0, {2.10, 3.30, 4.00}), true);
    // The best prices per outcome, 2.10, 3.60 and 4.00, have inverses summing to about 1.004, a
    // loss near 0.4% when split for equal returns.
    store.apply(Q(m, "1x2", "Y", 0, {2.00, 3.60, 3.80}), true);
    hub.tick();
    EXPECT_EQ(hub.mis().hits.size(), 1u);
    EXPECT_EQ(hub.eu().hits.size(), 1u);
    store.apply(Q(m, "ah", "X", -0.5, {1.95, 1.95}), true); // water
    store.apply(Q(m, "ah", "Y", 0.25, {1.95, 1.95}), true); // line
    Clock::advance(1000);
    hub.tick();
    EXPECT_EQ(hub.water().hits.size(), 1u);
    EXPECT_EQ(hub.line().hits.size(), 1u);
    store.apply(Q(m, "ah", "X", -0.5, {1.90, 1.95}), true); // water back
    Clock::advance(1000);
    hub.tick();
    EXPECT_EQ(hub.water().hits.size(), 1u); // the old one ended, the fall is new
    EXPECT_EQ(hub.water().hits[0].delta < 0, true);
    EXPECT_EQ(hub.water().history.size(), 2u);
    qDebug() << sounds;
    Clock::reset();
}
