#pragma once
#include "core/json.h"

#include <QByteArray>
#include <QFuture>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

class Prefs;
class QNetworkAccessManager;
class Secrets;
class Store;

// The push channel settings; "notify_cfg" holds their JSON form (with the two secrets blanked).
struct NotifyCfg {
    bool tgOn = false;
    bool mailOn = false;
    QString tgToken; // secret
    QString tgChats;
    QString mailUser;
    QString mailPass; // secret
    QString mailHost;
    QString mailPort = QStringLiteral("465");
    QString mailTo;

    // Applies a decoded object over these settings; a value of another kind is taken as its text.
    void fromJson(const Json& obj);
    // The nine keys in their fixed order.
    Json toJson() const;

    bool tgReady() const;
    bool mailReady() const;
    bool any() const { return tgReady() || mailReady(); }

    // The "/api/notify" request: title, text and a section per ready channel. With `only` given,
    // just the ready channels named in it ("telegram", "email").
    Json body(const QString& title, const QString& text, const QSet<QString>* only = nullptr) const;
};

// The answer of one "/api/notify" request as the transport saw it.
struct NotifyReply {
    int status = 0; // HTTP status; 0 when no answer came
    QByteArray body;
    QString error; // transport failure text (no connection, time-out); "" when an answer came
};

// Sends one request body (JSON, UTF-8) and calls back once with the reply.
using NotifySender = std::function<void(const QByteArray& body, std::function<void(const NotifyReply&)> done)>;

// POSTs to the address that url() gives at each request, with "Bearer " + token() and a limit on the
// whole request; an empty or invalid address (a server the session refuses) sends nothing.
// The manager must outlive the requests.
NotifySender httpNotifySender(QNetworkAccessManager* nam, std::function<QUrl()> url, std::function<QString()> token,
                              int timeoutMs = 45000);

// The "notify_cfg" preference (JSON text); read gives none when it is not set.
struct NotifyPrefs {
    std::function<std::optional<QString>()> read;
    std::function<void(const QString& json)> write;

    // The key "notify_cfg" of the process's preferences (which must outlive the notifier).
    static NotifyPrefs over(Prefs& prefs);
};

// What a bet push reads of a simulated bet and its plan.
struct NotifyBet {
    QString m;
    QString league;
    QString mk;
    QString sk;
    QString sl;
    double line = 0;
    double price = 0;
    QString book;
    qint64 ts = 0;   // ms
    qint64 kick = 0; // s; 0 when none
    int minute = 0;
    int h = 0;
    int a = 0;
    QString result; // "作废(" + reason + ")" for a void
    QString planId;

    // The line from the picked side's view.
    double myLine() const;
};

// What a dash push reads of a dash hit and its stake split.
struct NotifyDash {
    QString m;
    QString mk;
    QString type;
    int rule = 0; // from 0
    QString bookA;
    QString bookB;
    int side = 0; // price index of leg A
    double line = 0;
    double oddsA = 0;
    double oddsB = 0;
    QString fmtA;
    QString fmtB;
    double total = 0;
    qint64 t = 0; // ms
    double winIfA = 0;
    double winIfB = 0;
};

// Pushes simulated bets, voids and radar hits through the server to Telegram and e-mail.
class Notifier : public QObject {
    Q_OBJECT
public:
    // secrets: the protected storage of the bot token and the mail authorization code (not owned;
    // must outlive the notifier); nullptr when there is none, and then they are not kept.
    Notifier(NotifySender sender, Secrets* secrets, NotifyPrefs prefs, QObject* parent = nullptr);

    NotifyCfg cfg;
    QString lastError; // outcome of the last bet, void or dash push; "" when delivered

    // Pause before the one retry of a failed push.
    int retryDelayMs = 6000;

    // Reads the settings over the current ones; failures leave them as they were.
    QFuture<void> load();
    // Writes the settings (secrets blanked) and the secrets. Completes with "" or a warning for the
    // user when the protected storage could not keep a secret (which is then not kept at all).
    QFuture<QString> save();

    // One request; "" when every channel reported success, else the reasons.
    QFuture<QString> post(const QString& title, const QString& text);
    // post, and when that fails a second try after retryDelayMs: only to the channels the answer
    // named as failed, or to all when it named none. Completes with the last result.
    QFuture<QString> postWithRetry(const QString& title, const QString& text);

    QFuture<void> sendBet(const NotifyBet& bet, const Store& store);
    QFuture<void> sendVoid(const NotifyBet& bet, const Store& store);
    QFuture<void> sendDash(const NotifyDash& hit, const Store& store);

    // ---- message texts ----
    static QString betTitle(const NotifyBet& bet);
    static QString voidTitle(const NotifyBet& bet);
    static QString dashTitle(const NotifyDash& hit);
    static QString testTitle();
    static QString betText(const NotifyBet& bet, const Store& store);
    static QString voidText(const NotifyBet& bet, const Store& store);
    static QString dashText(const NotifyDash& hit, const Store& store);
    static QString testText(); // at Clock::nowMs()
    static QString dt(qint64 ms);
    static QString two(qint64 n);

    static constexpr const char* kCfgKey = "notify_cfg";
    static constexpr const char* kTokenKey = "notify_tg_token";
    static constexpr const char* kMailPassKey = "notify_mail_pass";

private:
    struct Outcome {
        QString text;
        QSet<QString> failed; // channels the server named as not delivered
    };
    void postOnce(const QString& title, const QString& text, const QSet<QString>* only,
                  const std::function<void(const Outcome&)>& done);
    QFuture<void> send(const QString& title, const QString& text);

    NotifySender sender;
    Secrets* secrets;
    NotifyPrefs prefs;
};
