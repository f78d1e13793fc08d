#pragma once
#include "app/home_sim.h"

#include <memory>

class SimEngine;
class Store;

// The main window's working simulator engine behind the home page's and the relay's seams.
class SimHome : public HomeSim {
public:
    explicit SimHome(Store& store);
    ~SimHome() override;

    SimEngine& engine() { return *sim; }

    // ---- RelaySim ----
    Json stateJson(qint64 revision) const override;
    StateText stateText(qint64 revision) const override;
    QString setPlansFromJson(const Json& list) override;
    Json check(const Json& plan) const override;
    void clearBets(const QString& planId) override;
    int clearVoid(const QString& planId) override;
    void flush() override;
    RelayResearch* researcher() override;

    // ---- HomeSim ----
    void load(std::function<void()> done) override;
    void catchUp(Session& session, std::function<void(QString report)> done) override;
    void syncJc(Session& session) override;
    void tick() override;
    void reattachResearch(Session& session) override;

private:
    class Research;
    std::unique_ptr<SimEngine> sim;
    std::unique_ptr<Research> research;
};
