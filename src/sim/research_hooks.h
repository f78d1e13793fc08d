#pragma once
#include "core/json.h"

#include <QString>
#include <functional>
#include <memory>
#include <optional>

class Session;
class SimEngine;

// What the simulator engine asks of its research assistant. The assistant lives in src/ai, which
// builds on sim; the engine reaches it only through this interface and the factory the
// application installs (SimEngine::setResearchFactory).
class SimResearch {
public:
    virtual ~SimResearch() = default;

    // The engine's 1 s step, after match tracking and before the plan scans.
    virtual void tick(qint64 nowMs) = 0;
    // Writes pending research data synchronously (the process is ending).
    virtual void flush() = 0;
    // The logged-in session: the data key is fetched and the key ring unlocked; not awaited.
    virtual void attach(Session& session) = 0;
    // A goal was seen at goalMs: drops the samples of the match taken just before it.
    virtual void dropNearGoal(const QString& m, qint64 goalMs) = 0;
    // The summary's "first" value (time of the oldest sample, in s or ms as stored), or none.
    virtual std::optional<qint64> summaryFirst() const = 0;

    // The relay's research paths.
    virtual Json stateJson() const = 0;
    virtual void command(const Json& cmd, std::function<void(QString)> done) = 0;

    // Set by the engine: the research folder changed (written to ai_path.txt).
    std::function<void(const QString& dir)> onDirChanged;
};

// Makes the research assistant of a working engine over its research folder.
using SimResearchFactory = std::function<std::unique_ptr<SimResearch>(SimEngine& engine, const QString& dir)>;
