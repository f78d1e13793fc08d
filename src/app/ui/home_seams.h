#pragma once
#include "alerts/notify.h"
#include "app/relay_seams.h"

#include <QString>
#include <functional>
#include <memory>

class Session;
class Store;

// What the home page drives of the main window's simulator engine, beyond what the relay asks of
// it. The simulator fills it in; without one the page runs with no engine.
class HomeSim : public RelaySim {
public:
    // Reads the engine's data; done runs once when it has finished (it never fails).
    virtual void load(std::function<void()> done) = 0;
    // Voids, revives and settles with the server; done gets the report ("" for nothing to say).
    virtual void catchUp(Session& session, std::function<void(QString report)> done) = 0;
    // Fetches the lottery marks; not awaited.
    virtual void syncJc(Session& session) = 0;
    // One simulator step (the page's heartbeat).
    virtual void tick() = 0;
    // Unlocks the research data again with the session's password (after a password change);
    // nothing when the engine has no research assistant.
    virtual void reattachResearch(Session& session) = 0;

    // Set by the page: a bet, or a void, of a plan that asks for a push.
    std::function<void(const NotifyBet&)> onBet;
    std::function<void(const NotifyBet&)> onVoid;
};

// How the page reaches the engines that live outside it.
struct HomeSeams {
    // Makes the page's simulator over the store; empty: no simulator.
    std::function<std::unique_ptr<HomeSim>(Store&)> makeSim;
    // Installs the radar engine's dash-hit callback, or clears it when given an empty function.
    std::function<void(std::function<void(const NotifyDash&)>)> setDashHook;
};
