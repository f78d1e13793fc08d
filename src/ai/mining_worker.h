#pragma once
#include "ai/sample.h"
#include "core/json.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

struct MiningJob { // copied into the worker; nothing shared with the UI
    QString keyHex, path;
    int cpu = 30; // 5 … 90 (clamped again by the throttle)
    int keepDays = 0;
    std::vector<Json> bets;   // Sample JSON objects (SimEngine::betSamples)
    std::optional<Json> opts; // custom options object (only, goals, modes, mks, books[, jc]); none = default run
    int rangeDays = 0;
    QStringList books; // Store::serverBooks at the start
};

struct MiningShared;

// One mining run. The stop flag exists from construction, so stop() works before the worker has
// reported its control message. Reports are delivered in order on the thread that owns the run
// through onReport: {"ctl":true} first, then {"p":text}…, then exactly one of {"err":text} or
// {"done":[rule JSON…], "meta":{…}, "stopped":bool}. No report is delivered after the MiningRun
// is destroyed; destroying it also asks the worker to stop. The worker thread is never killed: a
// stopped thread finishes on its own (within about a second) and cleans up after itself.
class MiningRun : public QObject {
    Q_OBJECT
public:
    explicit MiningRun(QObject* parent = nullptr);
    ~MiningRun() override;
    // Called on the owner's thread; to drop the run from here, use deleteLater.
    std::function<void(const Json& report)> onReport;
    // Starts the worker thread with the job; false (and *err) when the thread cannot start.
    bool start(MiningJob job, QString* err = nullptr);
    void stop(); // sets the atomic stop flag; returns at once
    // True from start until the worker thread has finished.
    bool running() const;
    // For process exit and tests: waits up to ms for every mining thread of the process to end.
    static bool waitAll(int ms);

private:
    friend struct MiningShared;
    void deliver(const Json& report);
    std::shared_ptr<MiningShared> shared_;
    bool started_ = false;
};

// Holds the miner to a share of one processor: at most workMs of work, then a pause of sleepMs.
class Throttle {
public:
    // p clamped to 5 … 90; the pause is 40 × (100 − p) / p ms, rounded.
    static Throttle forPercent(int p, std::function<bool()> shouldStop = {});
    static int pauseFor(int percent);

    int workMs = 40;
    int sleepMs = 0;
    std::function<bool()> shouldStop;

    // Pauses when the work time is used up; the pause ends early once a stop is asked for.
    void tick();
    bool stopRequested() const { return shouldStop && shouldStop(); }

private:
    std::chrono::steady_clock::time_point since_ = std::chrono::steady_clock::now();
};

// Worker filters.
// Live samples late in the period say little: usable up to minute 80 (40 on half-time markets).
bool usable(const Sample& s);
// Drops the live samples taken within 2 minutes of a goal of their match; order kept.
std::vector<Sample> dropNearGoals(std::vector<Sample> samples);
