#pragma once
#include "core/json.h"

#include <QPointer>
#include <QString>
#include <QUrl>
#include <QUrlQuery>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class Prefs;
class QNetworkAccessManager;
class QObject;

// The account record of the logged-in user.
struct Me {
    QString login;
};

// The logged-in connection to the operator's server. Its creator fills the fields directly.
//
// Every operation is asynchronous and reports through its callback, always from the event loop
// (never from inside the call). A callback is dropped when its guard object is gone or the session
// was destroyed; failures come back as nothing, false, 0 or a Chinese message text.
class Session {
public:
    Session();
    explicit Session(QString server, QString device = {});
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    QString server;     // as configured; may lack the scheme
    QString token;      // bearer token; "" until a login succeeds
    QString device;     // device id sent with the feed
    QString user;       // kept for renewal
    QString password;   // kept for renewal; never logged
    qint64 expires = 0; // token expiry, seconds since the epoch; 0 when not given
    std::optional<Me> account;

    using TextDone = std::function<void(std::optional<QString> error)>;
    using JsonDone = std::function<void(std::optional<Json> answer)>;

    // The base address: the trimmed server with "https://" put in front, or "http://" for a
    // loopback host. Plain http to a host that is not loopback is refused (see addressAllowed).
    QString base() const;
    // False when base() is plain http to a host that is not loopback: no request is sent there.
    bool addressAllowed() const;
    // base() followed by path (plain concatenation; path begins with "/").
    QUrl url(const QString& path) const;

    // POST /api/login (20 s). Nothing on success (token, expiry, credentials and account taken).
    void login(const QString& user, const QString& password, const TextDone& done, QObject* guard = nullptr);
    // GET /api/me (10 s).
    void me(const std::function<void(std::optional<Me>)>& done, QObject* guard = nullptr);
    // GET /api/me (8 s): the HTTP status, 0 on any failure.
    void probe(const std::function<void(int status)>& done, QObject* guard = nullptr);
    // POST /api/refresh (15 s): true when a new token was taken.
    void refresh(const std::function<void(bool)>& done, QObject* guard = nullptr);
    // POST /api/password (15 s). Nothing on success (the kept password is replaced).
    void changePassword(const QString& oldPassword, const QString& newPassword, const TextDone& done,
                        QObject* guard = nullptr);
    // POST /api/settle (25 s): the answer object or nothing.
    void postJson(const Json& body, const JsonDone& done, QObject* guard = nullptr);
    // Authorised GET of path (query already encoded, see encodeQuery): the answer object or nothing.
    void getJson(const QString& path, const JsonDone& done, int seconds = 20, QObject* guard = nullptr);

    // The renewal timer's check: nothing to do while the token is good for more than 8 hours;
    // otherwise renews. true when no renewal was needed or it succeeded.
    void keepAlive(const std::function<void(bool)>& done = {}, QObject* guard = nullptr);
    // After a refused reconnect: with credentialProblem, renews; when the renewal is refused for the
    // credentials gives "登录已失效，请重新登录". Nothing means: reconnect.
    void reconnectDenial(bool credentialProblem, const TextDone& done, QObject* guard = nullptr);
    // True while a renewal is in flight.
    bool renewing() const { return renewWaiters.has_value(); }

    // The computer's device id: the preference "device", or when it is absent or empty a new
    // "win-" + 8 lower-case hex digits from a secure random source, stored there.
    static QString deviceId(Prefs& prefs);

    // Form-style query value: UTF-8, unreserved characters kept, blank as "+", the rest %XX.
    static QString encodeQuery(const QString& value);
    // Keys and values of a query as plain texts, in order. (QUrlQuery is no such container: it
    // takes a value's "%41" as an encoded "A", and its text leaves "+" that servers read as a blank.)
    using QueryItems = QList<std::pair<QString, QString>>;
    // The query text ("k=v&k2=v2", no "?") of the items, each key and value through encodeQuery.
    // Every query we send, to the server or to the relay, is built here.
    static QString queryText(const QueryItems& items);
    // The items of a form-style query text: "+" is a blank, "%XX" that byte, read as UTF-8.
    static QUrlQuery decodeQuery(const QString& text);

    // The five credential refusals of the server's login.
    static bool isCredentialRefusal(const QString& error);

    struct Outcome; // one finished HTTP exchange

private:
    struct Req;
    void send(const Req& req, const std::function<void(const Outcome&)>& handle);
    void renewCredentials(TextDone done, QObject* guard);
    void renew(const std::function<void(std::optional<QString>)>& finish);

    std::unique_ptr<QObject> life; // context of internal callbacks; parent of the network manager
    QNetworkAccessManager* nam = nullptr;
    struct Waiter {
        TextDone done;
        QPointer<QObject> guard;
        bool guarded = false;
    };
    std::optional<std::vector<Waiter>> renewWaiters;
};

// Maps connection-level failures to the one user text "暂时无法连接服务器".
QString loginErrorText(const QString& text);

// A plain JSON decode of a text, free of shared state so that a worker can run it.
std::optional<Json> decodeJsonText(const QString& text);

// An integer as the server sends it (expiry, ages): fractions truncated, values beyond the 64-bit
// range saturated, anything that is not a number 0.
qint64 serverInt(const Json& value);
// serverInt of obj[key]; 0 when obj is not an object or lacks the key.
qint64 serverIntField(const Json& obj, const char* key);
