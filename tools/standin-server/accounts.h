#pragma once
#include "core/json.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <vector>

namespace standin {

// One login of the accounts file. Only a salted PBKDF2-HMAC-SHA256 hash of the password is kept.
struct Account {
    QString login;     // as written in the file
    QString canonical; // the spelling the server answers with
    QString outcome;   // "ok", "barred", "reseller", "admin2fa", "need2fa"
    QByteArray salt;
    QByteArray hash;
    int iterations = 0;
    bool demo = false;

    QString key() const { return login.trimmed().toLower(); }
};

// The refusal a login with the right password still gets; status 0 means none.
struct Refusal {
    int status = 0;
    QString error;
};

class Accounts {
public:
    static constexpr int kIterations = 60000;

    // Reads the accounts file; false with *error set when it is missing or malformed.
    bool load(const QString& path, QString* error);
    // Writes the default file (demo, demo2 and the four refused logins, all with `password`).
    static bool writeDefault(const QString& path, const QString& password, QString* error);
    static Account make(const QString& login, const QString& canonical, const QString& outcome, const QString& password,
                        bool demo);

    // Case-insensitive match of the trimmed name; nullptr when unknown.
    const Account* find(const QString& login) const;
    bool verify(const Account& a, const QString& password) const;
    void setPassword(const QString& key, const QString& password);
    static Refusal refusalOf(const Account& a);

    const Account* demoAccount() const;
    const std::vector<Account>& all() const { return accounts_; }

    // Failure bookkeeping for throttling (5 in the window gives 429).
    bool throttled(const QString& key, qint64 nowMs, qint64 windowMs, int limit) const;
    void noteFailure(const QString& key, qint64 nowMs);

private:
    std::vector<Account> accounts_;
    QHash<QString, QList<qint64>> failures_;
};

struct TokenInfo {
    QString account;    // Account::key()
    qint64 expires = 0; // seconds since the epoch
};

// Bearer tokens: 32 lower-case hex digits from the secure random source.
class Tokens {
public:
    QString issue(const QString& account, qint64 ttlSeconds, qint64 nowS);
    // nullptr when unknown, revoked or expired.
    const TokenInfo* check(const QString& token, qint64 nowS) const;
    void revokeAccount(const QString& account);
    void revokeAll() { tokens_.clear(); }
    void prune(qint64 nowS);
    int size() const { return int(tokens_.size()); }

private:
    QHash<QString, TokenInfo> tokens_;
};

} // namespace standin
