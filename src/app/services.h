#pragma once
#include "app/home_sim.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <vector>

class Feed;
class GoalAlert;
class HubRelay;
class Notifier;
class Prefs;
class QNetworkAccessManager;
class RadarHub;
class RelayRadar;
class Secrets;
class Session;
class Store;
struct DashHit;
struct NotifyDash;

// The engines of one process, in one place: the Store and the radar engine for the life of the
// process, the Session and Feed of the current login, and the engines the main window's home page
// drives while a login is shown (push notifier, goal alerts, simulator). The main window's root
// state and a radar window's process each build one. Views are handed references; they never own
// an engine, and they hear from the engines through Qt signals.
class Services : public QObject {
    Q_OBJECT
public:
    struct Options {
        Prefs* prefs = nullptr;     // not owned; the radar settings and the push settings
        Secrets* secrets = nullptr; // not owned; the push settings' secrets; null: not kept
        bool radar = false;         // this process runs the radar engine (the main window does)
        // The simulator slot: makes the main window's engine over the store; empty: none.
        std::function<std::unique_ptr<HomeSim>(Store&)> makeSim;
    };

    explicit Services(Options options, QObject* parent = nullptr);
    ~Services() override; // every login let go (feed first), then the engines

    // ---- for the life of the process ----
    Store& store() { return *storePtr; }
    const Store& store() const { return *storePtr; }
    RadarHub* hub() const { return hubPtr.get(); } // null without the radar engine
    RelayRadar* relayRadar() const;                // the same engine behind the relay's seam

    // ---- the current login: its session and feed ----
    // One login's session and feed. The feed refers to the session, so it goes first.
    struct Login {
        std::unique_ptr<Session> session;
        std::unique_ptr<Feed> feed;
        ~Login();
    };
    std::shared_ptr<Login> current() const { return login; }
    void setCurrent(std::shared_ptr<Login> next) { login = std::move(next); }
    Session* session() const;
    Feed* feed() const;
    // Stops the current feed and lets the login go on the next turn: the feed may be calling us.
    void dropLogin();
    // Lets every login go now (the process's end).
    void closeLogins();

    // ---- the shown login's engines, each made on first use ----
    // The simulator through the slot; null when none is built into this process.
    HomeSim* sim();
    // The push notifier, posting through that session (which must outlive it).
    Notifier& notifier(Session& session);
    // The goal alerts; they listen to the store's goals.
    GoalAlert& goalAlert();
    // Lets the three go once the page that drove them has gone (its dispose wrote their data):
    // deleted on the next turn, as their callbacks may be on the stack.
    void endHome();

    // Hands each dash hit of the radar engine to fn as a push reads it, until the connection is
    // cut or context goes; an empty connection when there is no radar engine.
    QMetaObject::Connection connectDashPush(QObject* context, std::function<void(const NotifyDash&)> fn);
    static NotifyDash dashPush(const DashHit& hit);

private:
    Options opts;
    std::unique_ptr<Store> storePtr;
    std::unique_ptr<RadarHub> hubPtr;
    std::unique_ptr<HubRelay> hubSeam;
    std::shared_ptr<Login> login;
    std::vector<std::shared_ptr<Login>> retired; // stopped logins, let go on the next turn

    std::unique_ptr<HomeSim> simPtr;
    bool simMade = false;
    QNetworkAccessManager* nam = nullptr;
    QPointer<Notifier> notify;
    QPointer<GoalAlert> goals;
};
