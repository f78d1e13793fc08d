#pragma once
// The strategy window's link to the main window's engine through the relay: the pull every 2 s,
// the plan push 500 ms after the last edit, the clears and the test runs. Every engine holds one;
// startRemote makes the engine a mirror. It changes its engine's lists only as a pull says.
#include "sim/engine.h"

#include <QString>
#include <QTimer>
#include <utility>
#include <vector>

class RelayClient;

class SimMirror {
public:
    explicit SimMirror(SimEngine& engine) : engine_(engine) {}
    SimMirror(const SimMirror&) = delete;
    SimMirror& operator=(const SimMirror&) = delete;

    bool started() const { return remote_ != nullptr; }
    void start(RelayClient* client);
    void stop();
    void pull();
    // The UI thread's half of a pull.
    void apply(SimEngine::Pulled&& doc);
    // A burst of edits gives one push, 500 ms after the last.
    void schedulePush();
    // After the local list lost the bets of a clear: asks the main window for the same.
    void clear(const QString& path, const QString& planId);
    void check(const Plan& plan, std::function<void(PlanReport)> done);

    QString remoteBase;
    QString remotePath;
    bool pulling = false;
    bool pushing = false;
    bool fullSeen = false; // a full document has been applied
    QString lastPlansHash;
    QTimer* pullTimer = nullptr;
    QTimer* pushTimer = nullptr;

private:
    void pushPlans();
    // Asks the main window for a clear; a failed one is logged and asked again after the next
    // successful pull, so a later plan with the same letter never inherits the deleted bets.
    void sendClear(const QString& path, const QString& planId);

    SimEngine& engine_;
    RelayClient* remote_ = nullptr;
    std::vector<std::pair<QString, QString>> failedClears_;
};
