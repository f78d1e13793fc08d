#pragma once
#include "alerts/notify.h"
#include "app/relay_seams.h"

#include <QString>
#include <functional>

class Session;

// What the main window drives of its simulator engine, beyond what the relay asks of it: the home
// page loads it, catches it up, steps it and flushes it. The simulator fills it in and the
// services make it through their simulator slot; without one the main window runs with no engine.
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
