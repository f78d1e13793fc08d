#include "accounts.h"

#include "standin_crypto.h"

#include <QFile>
#include <QSaveFile>

namespace standin {

namespace {

const char* const kOutcomes[] = {"ok", "barred", "reseller", "admin2fa", "need2fa"};

bool knownOutcome(const QString& o)
{
    for (const char* k : kOutcomes)
        if (o == QLatin1String(k))
            return true;
    return false;
}

QString str(const Json& j, const char* key)
{
    auto it = j.find(key);
    if (it == j.end() || !it->is_string())
        return {};
    return QString::fromStdString(it->get<std::string>());
}

} // namespace

Account Accounts::make(const QString& login, const QString& canonical, const QString& outcome, const QString& password,
                       bool demo)
{
    Account a;
    a.login = login;
    a.canonical = canonical.isEmpty() ? login : canonical;
    a.outcome = outcome;
    a.salt = crypto::randomBytes(16);
    a.iterations = kIterations;
    a.hash = crypto::pbkdf2(password.toUtf8(), a.salt, a.iterations);
    a.demo = demo;
    return a;
}

bool Accounts::writeDefault(const QString& path, const QString& password, QString* error)
{
    const std::vector<Account> list = {
        make("demo", "Demo", "ok", password, true),
        make("demo2", "demo2", "ok", password, false),
        make("barred", "barred", "barred", password, false),
        make("reseller", "reseller", "reseller", password, false),
        make("admin2fa", "admin2fa", "admin2fa", password, false),
        make("need2fa", "need2fa", "need2fa", password, false),
    };
    Json arr = Json::array();
    for (const Account& a : list) {
        Json e = Json::object();
        e["login"] = a.login.toStdString();
        e["canonical"] = a.canonical.toStdString();
        e["outcome"] = a.outcome.toStdString();
        e["salt"] = a.salt.toHex().toStdString();
        e["hash"] = a.hash.toHex().toStdString();
        e["iterations"] = a.iterations;
        if (a.demo)
            e["demo"] = true;
        arr.push_back(e);
    }
    Json doc = Json::object();
    doc["format"] = "standin-accounts-1";
    doc["hash"] = "pbkdf2-hmac-sha256";
    doc["accounts"] = arr;

    // Written to a temporary sibling and renamed, so a crash never leaves half a file.
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly)) {
        if (error)
            *error = QStringLiteral("cannot write %1: %2").arg(path, f.errorString());
        return false;
    }
    const std::string text = doc.dump(2);
    f.write(text.data(), qint64(text.size()));
    if (!f.commit()) {
        if (error)
            *error = QStringLiteral("cannot write %1: %2").arg(path, f.errorString());
        return false;
    }
    return true;
}

bool Accounts::load(const QString& path, QString* error)
{
    auto fail = [&](const QString& why) {
        if (error)
            *error = QStringLiteral("accounts file %1: %2").arg(path, why);
        return false;
    };
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return fail(f.errorString());
    if (f.size() > 4 * 1024 * 1024)
        return fail(QStringLiteral("too large"));
    const QByteArray bytes = f.readAll();
    const Json doc = Json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
    if (doc.is_discarded() || !doc.is_object())
        return fail(QStringLiteral("not a JSON object"));
    auto arr = doc.find("accounts");
    if (arr == doc.end() || !arr->is_array())
        return fail(QStringLiteral("no \"accounts\" list"));
    std::vector<Account> list;
    for (const Json& e : *arr) {
        if (!e.is_object())
            return fail(QStringLiteral("an entry is not an object"));
        Account a;
        a.login = str(e, "login").trimmed();
        a.canonical = str(e, "canonical");
        if (a.canonical.isEmpty())
            a.canonical = a.login;
        a.outcome = str(e, "outcome");
        if (a.outcome.isEmpty())
            a.outcome = QStringLiteral("ok");
        a.salt = QByteArray::fromHex(str(e, "salt").toLatin1());
        a.hash = QByteArray::fromHex(str(e, "hash").toLatin1());
        a.iterations = e.value("iterations", 0);
        a.demo = e.value("demo", false);
        if (a.login.isEmpty() || a.salt.isEmpty() || a.hash.size() != 32 || a.iterations < 1000)
            return fail(
                QStringLiteral("entry \"%1\" lacks login, salt, a 32-byte hash or iterations >= 1000").arg(a.login));
        if (!knownOutcome(a.outcome))
            return fail(QStringLiteral("entry \"%1\" has unknown outcome \"%2\"").arg(a.login, a.outcome));
        list.push_back(a);
    }
    accounts_ = std::move(list);
    return true;
}

const Account* Accounts::find(const QString& login) const
{
    const QString k = login.trimmed().toLower();
    if (k.isEmpty())
        return nullptr;
    for (const Account& a : accounts_)
        if (a.key() == k)
            return &a;
    return nullptr;
}

bool Accounts::verify(const Account& a, const QString& password) const
{
    return crypto::sameBytes(crypto::pbkdf2(password.toUtf8(), a.salt, a.iterations, int(a.hash.size())), a.hash);
}

void Accounts::setPassword(const QString& key, const QString& password)
{
    for (Account& a : accounts_) {
        if (a.key() != key)
            continue;
        a.salt = crypto::randomBytes(16);
        a.iterations = kIterations;
        a.hash = crypto::pbkdf2(password.toUtf8(), a.salt, a.iterations);
    }
}

Refusal Accounts::refusalOf(const Account& a)
{
    if (a.outcome == QLatin1String("barred"))
        return {403, QStringLiteral("此账号不能在这里登录")};
    if (a.outcome == QLatin1String("reseller"))
        return {403, QStringLiteral("代理账号请登录代理平台")};
    if (a.outcome == QLatin1String("admin2fa"))
        return {403, QStringLiteral("管理员已开启2FA，请从管理平台登录")};
    if (a.outcome == QLatin1String("need2fa"))
        return {403, QStringLiteral("请输入2FA验证码")};
    return {};
}

const Account* Accounts::demoAccount() const
{
    for (const Account& a : accounts_)
        if (a.demo)
            return &a;
    return nullptr;
}

bool Accounts::throttled(const QString& key, qint64 nowMs, qint64 windowMs, int limit) const
{
    int n = 0;
    for (qint64 t : failures_.value(key))
        if (nowMs - t < windowMs)
            ++n;
    return n >= limit;
}

void Accounts::noteFailure(const QString& key, qint64 nowMs)
{
    QList<qint64>& l = failures_[key];
    l.append(nowMs);
    while (l.size() > 20)
        l.removeFirst();
}

QString Tokens::issue(const QString& account, qint64 ttlSeconds, qint64 nowS)
{
    QString t;
    do {
        t = crypto::randomHex(16);
    } while (tokens_.contains(t));
    tokens_.insert(t, TokenInfo{account, nowS + ttlSeconds});
    return t;
}

const TokenInfo* Tokens::check(const QString& token, qint64 nowS) const
{
    auto it = tokens_.constFind(token);
    if (it == tokens_.constEnd() || it->expires <= nowS)
        return nullptr;
    return &it.value();
}

void Tokens::revokeAccount(const QString& account)
{
    for (auto it = tokens_.begin(); it != tokens_.end();)
        it = it->account == account ? tokens_.erase(it) : std::next(it);
}

void Tokens::prune(qint64 nowS)
{
    for (auto it = tokens_.begin(); it != tokens_.end();)
        it = it->expires <= nowS ? tokens_.erase(it) : std::next(it);
}

} // namespace standin
