#pragma once
// A research assistant that answers the tab from a state document the test sets, and records
// the commands it is sent.
#include "sim/research_hooks.h"

#include <functional>
#include <vector>

class ResearchStub : public SimResearch {
public:
    void tick(qint64) override {}
    void flush() override {}
    void attach(Session&) override {}
    void dropNearGoal(const QString&, qint64) override {}
    std::optional<qint64> summaryFirst() const override { return std::nullopt; }
    Json stateJson() const override { return state; }
    void command(const Json& cmd, std::function<void(QString)> done) override
    {
        cmds.push_back(cmd);
        done(answer ? answer(cmd) : QString());
    }

    Json state = Json::object();
    std::vector<Json> cmds;
    // The answer to a command; may throw, as a failing command does.
    std::function<QString(const Json&)> answer;
};
