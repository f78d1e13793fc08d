/*
 * Wires a real RadarHub, through HubRelay, into a Relay and hands it requests as plain values,
 * reading each reply back through the callback of handle(). The hub has to report ready before the
 * first request, which is why the wait precedes the Relay.
 */
#include "app/hub_relay.h"
#include "app/relay.h"

#include "core/prefs.h"
#include "core/store.h"
#include "radar/radar_hub.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

// The real radar engine behind the relay: its settings paths answer through it.
TEST(HubRelay, ServesTheEnginesSettingsThroughTheRelay)
{
    MemoryPrefs prefs;
    Store store;
    RadarHub engine(&store);
    HubRelay hub(engine, &prefs);
    hub.init();
    ASSERT_TRUE(testsupport::waitFor([&] { return hub.hub().ready(); }, 10000));
    Relay relay(store, &hub);
    auto ask = [&](const char* path, const char* query = "", QByteArray method = "GET", QByteArray body = {}) {
        Relay::Request r;
        r.method = method;
        r.path = QString::fromLatin1(path);
        r.query = QUrlQuery(QString::fromLatin1(query));
        r.body = body;
        // Status -1 stands for no reply yet. ask() returns right after handle(), so it suits paths
        // that answer before handle() returns.
        Relay::Reply got{-1, {}, std::nullopt};
        relay.handle(r, [&](Relay::Reply x) { got = x; });
        return got;
    };
    const auto cfg = JsonUtil::parse(ask("/cfg", "tool=dash").body);
    ASSERT_TRUE(cfg && cfg->is_object());
    // The fallback is true, so a missing "on" fails here just as a wrong value does.
    EXPECT_EQ(cfg->value("on", true), false); // every radar starts switched off
    EXPECT_EQ(ask("/cfg", "tool=nope").body, "{}");
    EXPECT_EQ(ask("/cfgset", "tool=nope", "POST", "junk").body, "ok");
    EXPECT_EQ(ask("/cfgset", "tool=mis", "POST", "junk").status, 500);
    EXPECT_EQ(ask("/dash/clear", "", "GET").status, 405);
    const auto all = JsonUtil::parse(ask("/cfgall").body);
    ASSERT_TRUE(all && all->is_object());
    EXPECT_TRUE(all->contains("hist"));
}
