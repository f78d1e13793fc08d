#pragma once
// How the research tab reaches the research assistant: directly where the engine runs in this
// process, through the relay (/ai/state, /ai/cmd with the run key) in the strategy window.
#include "core/json.h"

#include <QString>
#include <functional>
#include <memory>

class QObject;
class RelayClient;
class SimEngine;

class ResearchLink {
public:
    // How long the relay may take to answer; tests shorten them.
    struct Waits {
        int stateMs = 3000;
        int cmdMs = 60000;
        int longCmdMs = 900000; // "enable", "setDir" and "purge" may run for minutes
    };

    virtual ~ResearchLink() = default;
    // Hands over the state map, an object; nothing when it cannot be read.
    virtual void state(std::function<void(Json)> got) = 0;
    // Runs one command; done gets its answer or why it failed, always later than the call.
    virtual void command(const Json& cmd, std::function<void(QString)> done) = 0;

    // The engine's own researcher (none yet gives an empty state map and empty answers).
    static std::unique_ptr<ResearchLink> local(SimEngine& engine, QObject* context);
    // The relay; waits is read at each request. Answers stop with context.
    static std::unique_ptr<ResearchLink> relay(RelayClient& relay, const Waits& waits, QObject* context);
};
