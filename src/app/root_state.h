#pragma once
#include "app/relay.h"
#include "app/services.h"
#include "core/secrets.h"
#include "core/session.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class Feed;
class Prefs;
class Secrets;
class Store;
class WindowActivator;

// A scripted start of the main window for end-to-end runs of the real executable, handed in
// through the environment: log in with these credentials once the window is up (nothing is
// remembered), then open that radar window once the home page is shown.
struct StartScript {
    static constexpr const char* kUserEnv = "GUANLAN_LOGIN_USER";
    static constexpr const char* kPasswordEnv = "GUANLAN_LOGIN_PASSWORD";
    static constexpr const char* kRadarEnv = "GUANLAN_OPEN_RADAR";

    QString user;
    QString password;
    QString radar;

    bool logsIn() const { return !user.trimmed().isEmpty(); }

    // Reads the three variables and removes them from this process's environment at once, so
    // that no child process inherits the password; where the platform allows it, the password's
    // bytes in the environment block are overwritten too. Call it before anything starts a child.
    static StartScript take();
};

// The main window's root state below the shell window: holds the process's services (Store, radar
// engine, and from a successful login to logout the Session and the Feed) and the relay for the
// life of the window, and runs the login flow. The views bind to changed() and read loggedIn(),
// error(), session(), me().
class RootState : public QObject {
    Q_OBJECT
public:
    struct Options {
        Prefs* prefs = nullptr;      // not owned; required
        Secrets* secrets = nullptr;  // not owned; null: nothing is remembered
        QStringList serverAddresses; // tried in turn at login
        bool radar = false;          // run the radar engine (the real main window does)
        // The simulator slot of the services; empty: no simulator.
        std::function<std::unique_ptr<HomeSim>(Store&)> makeSim;
        WindowActivator* activator = nullptr; // not owned
        std::function<QString()> themeKey;    // AppTheme.key for the relay's pings
    };

    explicit RootState(Options options, QObject* parent = nullptr);
    ~RootState() override; // the window's end: renewal off, feed and relay stopped

    // Start-up, without waiting for any of them: the store's own start, the radar engine's load,
    // the relay.
    void init();

    Services& services() { return *engines; }
    Store& store() { return engines->store(); }
    Relay& relay() { return *relayPtr; }

    bool loggedIn() const { return sessionPtr && account.has_value(); }
    Session* session() const { return sessionPtr; }
    std::optional<Me> me() const { return account; }
    Feed* feed() const;
    QString error() const { return errorText; }

    // The login page's callback; done runs when the attempt is over.
    void login(const QString& user, const QString& password, bool remember, std::function<void()> done = {});
    // The home page's 退出.
    void logout();
    // The home page's refresh.
    void refresh();
    // Saves what must survive and tells the children to quit: simulator and research flush,
    // child windows told to quit, feed and relay stopped. The outage path and a normal close of
    // the main window both run it; it runs once.
    void closeDown();

    // The saved account name and remembered password for the login page (read once at start).
    void savedLogin(const std::function<void(QString user, QString password)>& done);

    // The views report the first frame and whether the root is still on screen.
    void firstFrameDrawn();
    bool onScreen = true;

    // The renewal period and the outage limit (tests shorten them).
    int renewMs = 1200 * 1000;
    std::chrono::milliseconds outageLimit{std::chrono::hours(1)};

    // The preference keys of the login.
    static constexpr const char* kServerKey = "server";
    static constexpr const char* kUserKey = "user";
    static constexpr const char* kPassKey = "pass";

    // The login candidates: the saved address first when it is in the list, then the others.
    static QStringList candidates(const QString& saved, const QStringList& addresses);

signals:
    void changed();        // rebuild
    void rememberFailed(); // remember was asked but no protected storage took the password
    void closeWindow();    // the outage path: the window is closed (WinCtl.close is sent too)

private:
    using Run = Services::Login;
    void rebuild();
    void winMode(bool login);
    void startRenew(Session* s);
    void tryCandidate(const std::shared_ptr<struct Attempt>& a, int index);
    void succeeded(const std::shared_ptr<struct Attempt>& a, const std::shared_ptr<Run>& run);
    void onKicked(Feed* from, const QString& reason);
    void onOutage(Feed* from);
    PlainValue plainPass() const;

    Options opts;
    std::unique_ptr<Services> engines; // before the relay, which refers to them
    std::unique_ptr<Relay> relayPtr;
    Session* sessionPtr = nullptr; // set when logged in (belongs to the current login)
    std::optional<Me> account;
    QString errorText;
    QTimer* renewTimer = nullptr;
    std::optional<bool> winLogin;
    bool closedDown = false;
};
