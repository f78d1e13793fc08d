#pragma once
#include "core/json.h"

#include <QByteArray>
#include <QString>
#include <QUrlQuery>
#include <functional>
#include <memory>
#include <optional>

// What the relay and the root state ask of the engines of the main window. Each engine that is
// built fills its interface; where none is attached, the relay answers as a process without it.

// The radar engine: its settings and dash-state paths, whole (the engine owns their logic).
class RelayRadar {
public:
    struct Answer {
        int status = 200;
        QByteArray body;
    };
    virtual ~RelayRadar() = default;
    // Loads the saved settings; the root state starts it and does not wait.
    virtual void init() {}
    // The main window's dash step (the home page runs it every second).
    virtual void tickDashNotifications() {}
    virtual Answer cfg(const QUrlQuery& query) const = 0;                      // GET /cfg?tool=
    virtual Answer cfgAll() const = 0;                                         // GET /cfgall
    virtual Answer cfgSet(const QUrlQuery& query, const QByteArray& body) = 0; // POST /cfgset?tool=
    virtual Answer dashState(const QUrlQuery& query) = 0;                      // /dash/state (runs the dash step first)
    virtual Answer dashClear(const QByteArray& method) = 0;                    // /dash/clear
};

// The research assistant owned by the simulator.
class RelayResearch {
public:
    virtual ~RelayResearch() = default;
    virtual Json stateJson() const = 0;
    // Carries out one command object; done gets the text to show ("" for none).
    virtual void command(const Json& cmd, std::function<void(QString)> done) = 0;
};

// The working simulator engine of the main window. Errors are thrown (the relay answers 500).
class RelaySim {
public:
    virtual ~RelaySim() = default;
    virtual Json stateJson(qint64 revision) const = 0;
    // The state document to send: its number of bets and an encoder that owns copies of what it
    // reads (the relay runs it on a worker for a large document). By default stateJson's text.
    struct StateText {
        size_t bets = 0;
        std::function<QByteArray()> encode;
    };
    virtual StateText stateText(qint64 revision) const
    {
        auto doc = std::make_shared<const Json>(stateJson(revision));
        StateText t;
        if (doc->is_object())
            if (auto it = doc->find("bets"); it != doc->end() && it->is_array())
                t.bets = it->size();
        t.encode = [doc] { return JsonUtil::dumpBytes(*doc); };
        return t;
    }
    // Replaces the plans by the list's elements; gives the plans hash of the new plans.
    virtual QString setPlansFromJson(const Json& list) = 0;
    // The test run of one plan object, as the report's JSON.
    virtual Json check(const Json& plan) const = 0;
    virtual void clearBets(const QString& planId) = 0;
    virtual int clearVoid(const QString& planId) = 0;
    // Writes everything pending synchronously (plans, bets, tracks, research data).
    virtual void flush() = 0;
    // Null until the engine's load made it.
    virtual RelayResearch* researcher() = 0;
};
