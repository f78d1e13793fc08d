#pragma once
// The main window's simulator behind its real relay, and a strategy window's mirror engine with
// a client of that relay, all in process: the common ground of the tests that drive the mirror.
#include "app/relay.h"
#include "app/sim_home.h"
#include "core/relay_client.h"
#include "core/store.h"
#include "sim/engine.h"
#include "support/store_fixture.h"

#include "support/test_support.h"
#include "support/sim_engine_probe.h"

#include <QTemporaryDir>
#include <memory>

namespace testsupport {

// A bet record of the engine's file form, on the given plan with the given status.
inline Json simBetJson(qint64 id, const char* plan, const char* status = "pending")
{
    Json j = Json::parse(R"({"m":"12-28 甲队 v 乙队","league":"英超","mk":"ah","book":"皇冠","sk":"home","sl":"主队",
        "line":-0.5,"price":1.9,"stake":1000.0,"ts":1766996400000,"kick":1766992800,"minute":30,"h":0,"a":0,
        "snap":{"ind":{"price":0.9,"minute":30.0},"books":{"皇冠":{"l":-0.5,"p":[1.9,1.95]}},"strongHome":true,
        "plan":"A","planCfg":{"mode":"live"},"reverse":false,"weekday":1,"kickHour":20},"result":"","profit":0.0,
        "fh":-1,"fa":-1})");
    j["id"] = id;
    j["plan"] = plan;
    j["status"] = status;
    return j;
}

struct SimRelayRig {
    QTemporaryDir dir;
    Store mainStore;
    Store mirrorStore;
    std::unique_ptr<Relay> relay;
    std::unique_ptr<SimHome> home;
    std::unique_ptr<RelayClient> client;
    std::unique_ptr<SimEngine> mirror;

    // Starts the relay and loads the main engine over the temporary folder; the engine is handed
    // to the relay by serve(), once the test has set it up. False when either step failed.
    bool open()
    {
        if (!dir.isValid())
            return false;
        relay = std::make_unique<Relay>(mainStore, nullptr);
        relay->start();
        home = std::make_unique<SimHome>(mainStore);
        SimEngineProbe(main()).folderOverride() = dir.path();
        bool loaded = false;
        main().load([&] { loaded = true; });
        return waitFor([&] { return loaded; });
    }
    void serve()
    {
        relay->setSim(home.get());
        client = std::make_unique<RelayClient>(relay->port(), relay->token());
        mirror = std::make_unique<SimEngine>(mirrorStore);
    }
    // The mirror must go before the relay and the engine it mirrors.
    void close()
    {
        mirror.reset();
        if (relay)
            relay->setSim(nullptr);
        home.reset();
        relay.reset();
        StoreFixture(mainStore).serverBooks.clear();
        StoreFixture(mainStore).bookNames.clear();
    }
    SimEngine& main() { return home->engine(); }
    // Starts the mirror with its 2 s timer held, so each test pulls itself.
    void startMirror()
    {
        mirror->startRemote(client.get());
        SimEngineProbe(*mirror).mirror().pullTimer->stop();
    }
    bool pullDone()
    {
        mirror->pull();
        return waitFor([&] { return !SimEngineProbe(*mirror).mirror().pulling; });
    }
};

} // namespace testsupport
