/*
 * Talks to a server over HTTP and keeps the bearer token usable. Operations build a Req and pass
 * it to send(), which refuses clear-text http to other machines, sets a deadline and turns the
 * finished reply into an Outcome; each operation then decodes that and posts the caller's callback
 * through a Guard. Login and refresh write the token and expiry that later requests and the
 * renewal code read. Renewal tries a refresh first and falls back to a login with the kept user
 * and password, while callers arriving meanwhile share its result. Query and number helpers follow
 * at the end.
 */
#include "core/session.h"

#include "core/clock.h"
#include "core/prefs.h"
#include "core/reply_deadline.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <cmath>
#include <limits>

struct Session::Outcome {
    int status = 0; // 0: no HTTP answer (see error)
    QByteArray body;
    // Set only when the answer carried the header, so an absent Location differs from an empty
    // one.
    std::optional<QByteArray> location;
    QString error; // the failure's text when status is 0
};

struct Session::Req {
    QByteArray verb;
    QString path;
    int seconds = 20;
    // Login turns this off because it is the call that obtains the token.
    bool auth = true;
    std::optional<QByteArray> json; // body sent as application/json
};

namespace {

const QString kNoServer = QStringLiteral("连不上服务器");
const QString kNoServerPrefix = QStringLiteral("连不上服务器：");

// Whole seconds, rounded down: 1999 ms gives 1. This matches the unit of expires, so the two can
// be subtracted directly.
qint64 nowSec() { return qint64(std::floor(double(Clock::nowMs()) / 1000.0)); }

bool hasScheme(const QString& s)
{
    return s.startsWith(QLatin1String("http://"), Qt::CaseInsensitive)
        || s.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
}

bool isLoopbackHost(QString host)
{
    // QHostAddress takes an IPv6 address without its URL brackets, so "[::1]" is reduced to "::1"
    // before parsing.
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    QHostAddress addr;
    // setAddress only parses literal addresses and does no name lookup. Any name other than
    // "localhost" therefore counts as not loopback.
    return addr.setAddress(host) && addr.isLoopback();
}

// The host of an address given without a scheme ("127.0.0.1:8080", "[::1]:80", "::1").
bool isLoopbackAddress(const QString& noScheme)
{
    // Tried before URL parsing because a bare "::1" has colons that would be read as a port
    // separator.
    if (isLoopbackHost(noScheme))
        return true;
    // The borrowed scheme lets QUrl split off the port: "localhost:8080" yields the host
    // "localhost".
    const QUrl u(QStringLiteral("http://") + noScheme);
    return u.isValid() && isLoopbackHost(u.host());
}

// Runs a caller's callback later from the event loop, unless its guard has gone.
void deliver(const QPointer<QObject>& guard, bool guarded, std::function<void()> fn)
{
    // The flag tells a guard that has been destroyed from one that was not given. Both leave the
    // pointer null, but only the first must drop the callback.
    if (guarded && !guard)
        return;
    // Without a guard the application object serves as context, so the callback still runs from
    // the event loop.
    QObject* ctx = guarded ? guard.data() : QCoreApplication::instance();
    if (!ctx)
        return;
    // Queued even on the same thread, so the callback cannot run inside the caller's own call. Qt
    // also discards the queued call if the context dies before it is delivered.
    QMetaObject::invokeMethod(ctx, std::move(fn), Qt::QueuedConnection);
}

// Captures a guard at the time of the call.
struct Guard {
    QPointer<QObject> ptr;
    // Must be recorded at construction; later a null ptr alone could not tell whether there had
    // been a guard.
    bool guarded = false;
    explicit Guard(QObject* g) : ptr(g), guarded(g != nullptr) {}
    void post(std::function<void()> fn) const { deliver(ptr, guarded, std::move(fn)); }
};

QString textOfStatus(int status) { return QString::number(status); }

} // namespace

Session::Session() : life(std::make_unique<QObject>())
{
    // Owned by life, which is also the context of the reply handlers. Deleting life thus removes
    // the manager, its replies and the calls still queued on life.
    nam = new QNetworkAccessManager(life.get());
    // The client relies on no redirect, cookie or cache behaviour of the transport.
    nam->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

Session::Session(QString serverAddress, QString deviceId) : Session()
{
    server = std::move(serverAddress);
    device = std::move(deviceId);
}

Session::~Session()
{
    // Replies still in flight are aborted without reaching their callbacks.
    for (QNetworkReply* r : nam->findChildren<QNetworkReply*>()) {
        // abort() emits finished, so the connections must go first; otherwise the handlers would
        // run on a session under destruction.
        r->disconnect();
        r->abort();
    }
    // Done explicitly while the other members still exist, since the manager and its replies are
    // destroyed here.
    life.reset();
}

QString Session::base() const
{
    QString s = server.trimmed();
    if (hasScheme(s))
        return s;
    return (isLoopbackAddress(s) ? QStringLiteral("http://") : QStringLiteral("https://")) + s;
}

bool Session::addressAllowed() const
{
    const QString b = base();
    if (b.startsWith(QLatin1String("https://"), Qt::CaseInsensitive))
        return true;
    // Plain http only to this computer: credentials and tokens never cross the network in clear.
    return isLoopbackAddress(b.mid(7).section(QLatin1Char('/'), 0, 0));
}

QUrl Session::url(const QString& path) const { return QUrl(base() + path, QUrl::TolerantMode); }

void Session::send(const Req& req, const std::function<void(const Outcome&)>& handle)
{
    if (!addressAllowed()) {
        // The refusal is an Outcome with status 0, so operations handle it like any other failed
        // connection. It is queued on life to keep handle from running inside send(), and is
        // dropped if the session goes first.
        Outcome o;
        o.error = QStringLiteral("拒绝以不加密的 http 连接非本机服务器");
        QMetaObject::invokeMethod(
            life.get(), [handle, o] { handle(o); }, Qt::QueuedConnection);
        return;
    }
    QNetworkRequest rq(url(req.path));
    rq.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    rq.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    rq.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    rq.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    rq.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    if (req.auth)
        rq.setRawHeader("Authorization", QByteArray("Bearer ") + token.toUtf8());
    QNetworkReply* reply = nullptr;
    // An engaged json means a body is sent, whatever the verb. Without it, a POST such as the
    // refresh goes out with no body and no content type.
    if (req.json) {
        rq.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
        reply = nam->sendCustomRequest(rq, req.verb, *req.json);
    } else if (req.verb == "GET") {
        reply = nam->get(rq);
    } else {
        reply = nam->sendCustomRequest(rq, req.verb);
    }

    // At least one second is allowed, so 0 or a negative value still gives 1000 ms. The shared
    // flag is read when the reply finishes, to tell a timeout from other errors.
    const std::shared_ptr<const bool> timedOut = abortAfter(reply, std::max(1, req.seconds) * 1000);

    const int seconds = req.seconds;
    // With life as context, the handler cannot run after the session is destroyed, which is what
    // makes capturing this in the operations' handlers valid.
    QObject::connect(reply, &QNetworkReply::finished, life.get(), [reply, timedOut, seconds, handle] {
        Outcome o;
        const QVariant st = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // Checked before the status: a reply cut off at its deadline may already have its headers,
        // and its partial body must not pass for an answer.
        if (*timedOut) {
            o.error = QStringLiteral("请求超时（%1 秒）").arg(seconds);
        } else if (st.isValid() && st.toInt() > 0) {
            // Any HTTP status counts as an answer here, including 401 or 500, even though Qt
            // reports those as network errors. Judging the status is left to each operation.
            o.status = st.toInt();
            o.body = reply->readAll();
            if (reply->hasRawHeader("Location"))
                o.location = reply->rawHeader("Location");
        } else {
            o.error = reply->errorString();
        }
        // The reply is still emitting finished, so it may not be deleted directly.
        reply->deleteLater();
        handle(o);
    });
}

// ---- operations ----

namespace {

// The login answer by its fixed rules; on success the token and expiry come back through the pointers.
std::optional<QString> readLogin(const Session::Outcome& o, QString* tokenOut, qint64* expiresOut)
{
    if (o.status == 0)
        return kNoServerPrefix + o.error;
    const QString text = JsonUtil::lenientUtf8(o.body);
    const QString lead = text.trimmed();
    // Something other than an object, such as an HTML page from a proxy, is reported with its
    // status, redirect target and opening text, which helps to find a wrong server address.
    if (!lead.startsWith(QLatin1Char('{'))) {
        QString msg = QStringLiteral("连不上服务器：返回的不是正常数据（HTTP ") + textOfStatus(o.status);
        if (o.location)
            msg += QStringLiteral("，跳转到 ") + QString::fromUtf8(*o.location);
        msg += QStringLiteral("）");
        QString shown = text.simplified();
        if (shown.size() > 80) {
            // Never split a surrogate pair at the cut.
            int cut = 80;
            // If the character at index 79 is the first half of a pair, the cut moves to 79 and
            // the whole pair is left out.
            if (shown.at(cut - 1).isHighSurrogate())
                --cut;
            shown.truncate(cut);
        }
        if (!shown.isEmpty())
            msg += QStringLiteral("：") + shown;
        return msg;
    }
    const auto j = JsonUtil::parse(text.toUtf8());
    if (!j || !j->is_object())
        return kNoServerPrefix + QStringLiteral("返回的数据无法解析");
    if (o.status == 200) {
        // A 200 answer counts as a login only with a non-empty string token. The out parameters
        // are written after this check, so a failure leaves them untouched.
        const auto it = j->find("token");
        if (it == j->end() || !it->is_string() || it->get<std::string>().empty())
            return QStringLiteral("连不上服务器：登录响应缺少令牌");
        *tokenOut = JsonUtil::toQ(it->get<std::string>());
        *expiresOut = serverIntField(*j, "expires");
        return std::nullopt;
    }
    // Timeout, rate limit and server errors say nothing about the credentials. They get the
    // connection text, which isCredentialRefusal does not match, so a renewal failing this way
    // does not ask for a new login.
    if (o.status == 408 || o.status == 429 || o.status >= 500)
        return kNoServer;
    // The server's own error text is handed on without a prefix, because isCredentialRefusal
    // compares whole strings.
    const auto it = j->find("error");
    if (it == j->end() || it->is_null())
        return QStringLiteral("登录失败 (") + textOfStatus(o.status) + QStringLiteral(")");
    return JsonUtil::textOfQ(*it);
}

} // namespace

void Session::login(const QString& loginName, const QString& pass, const TextDone& done, QObject* guard)
{
    Json body = Json::object();
    body["login"] = JsonUtil::toStd(loginName);
    body["password"] = JsonUtil::toStd(pass);
    Req req{"POST", QStringLiteral("/api/login"), 20, false, JsonUtil::dumpBytes(body)};
    // Taken before the request goes out, so a guard destroyed while waiting for the answer is
    // noticed.
    const Guard g(guard);
    send(req, [this, loginName, pass, done, g](const Outcome& o) {
        QString tok;
        qint64 exp = 0;
        const auto err = readLogin(o, &tok, &exp);
        // All fields change together and only on success; a failed login leaves the previous token
        // and credentials in place. They are set before the callback is posted, so the callback
        // sees the new state.
        if (!err) {
            token = tok;
            expires = exp;
            user = loginName;
            password = pass;
            account = Me{loginName};
        }
        if (done)
            g.post([done, err] { done(err); });
    });
}


void Session::me(const std::function<void(std::optional<Me>)>& done, QObject* guard)
{
    const Guard g(guard);
    send({"GET", QStringLiteral("/api/me"), 10, true, std::nullopt}, [done, g](const Outcome& o) {
        std::optional<Me> rec;
        // Another status, an undecodable body and a missing or non-string login all give nothing;
        // the caller cannot tell them apart.
        if (o.status == 200) {
            if (auto j = JsonUtil::strictObject(o.body)) {
                auto it = j->find("login");
                if (it != j->end() && it->is_string())
                    rec = Me{JsonUtil::toQ(it->get<std::string>())};
            }
        }
        if (done)
            g.post([done, rec] { done(rec); });
    });
}

void Session::probe(const std::function<void(int)>& done, QObject* guard)
{
    const Guard g(guard);
    send({"GET", QStringLiteral("/api/me"), 8, true, std::nullopt}, [done, g](const Outcome& o) {
        // The body is ignored. A rejected token shows as its HTTP status, such as 401, while 0
        // means that no HTTP answer came.
        const int status = o.status;
        if (done)
            g.post([done, status] { done(status); });
    });
}

void Session::refresh(const std::function<void(bool)>& done, QObject* guard)
{
    const Guard g(guard);
    send({"POST", QStringLiteral("/api/refresh"), 15, true, std::nullopt}, [this, done, g](const Outcome& o) {
        bool ok = false;
        if (o.status == 200) {
            if (auto j = JsonUtil::strictObject(o.body)) {
                auto it = j->find("token");
                const QString tok = it == j->end() ? QString() : JsonUtil::textOfQ(*it);
                // A 200 without a usable token counts as a failure and keeps the old token and
                // expiry, so that renew() can go on to a login.
                if (!tok.isEmpty()) {
                    token = tok;
                    // An answer without an expiry stores 0, meaning unknown. keepAlive() then
                    // renews at each check, and renew() still tries a refresh first.
                    expires = serverIntField(*j, "expires");
                    ok = true;
                }
            }
        }
        if (done)
            g.post([done, ok] { done(ok); });
    });
}

void Session::changePassword(const QString& oldPassword, const QString& newPassword, const TextDone& done,
                             QObject* guard)
{
    Json body = Json::object();
    body["old"] = JsonUtil::toStd(oldPassword);
    body["new"] = JsonUtil::toStd(newPassword);
    const Guard g(guard);
    send({"POST", QStringLiteral("/api/password"), 15, true, JsonUtil::dumpBytes(body)},
         [this, newPassword, done, g](const Outcome& o) {
             std::optional<QString> err;
             // Each known status has a fixed text and the server's body is not shown. Only 200
             // replaces the kept password, which a later login in renew() must use; the token
             // stays the same.
             switch (o.status) {
             case 0: err = kNoServerPrefix + o.error; break;
             case 200: password = newPassword; break;
             case 400: err = QStringLiteral("新密码至少要 8 位"); break;
             case 401: err = QStringLiteral("原密码不对"); break;
             case 429: err = QStringLiteral("尝试次数太多，请过几分钟再试"); break;
             default: err = QStringLiteral("修改失败（服务器返回 ") + textOfStatus(o.status) + QStringLiteral("）");
             }
             if (done)
                 g.post([done, err] { done(err); });
         });
}

void Session::postJson(const Json& body, const JsonDone& done, QObject* guard)
{
    const Guard g(guard);
    send({"POST", QStringLiteral("/api/settle"), 25, true, JsonUtil::dumpBytes(body)}, [done, g](const Outcome& o) {
        std::optional<Json> ans;
        // Both a status other than 200 and a body that is not an object leave ans empty.
        if (o.status == 200)
            ans = JsonUtil::strictObject(o.body);
        if (done)
            g.post([done, ans] { done(ans); });
    });
}

void Session::getJson(const QString& path, const JsonDone& done, int seconds, QObject* guard)
{
    const Guard g(guard);
    send({"GET", path, seconds, true, std::nullopt}, [done, g](const Outcome& o) {
        std::optional<Json> ans;
        if (o.status == 200)
            ans = JsonUtil::strictObject(o.body);
        if (done)
            g.post([done, ans] { done(ans); });
    });
}

// ---- renewal ----

void Session::keepAlive(const std::function<void(bool)>& done, QObject* guard)
{
    // 28800 seconds are 8 hours. Exactly 28800 left already renews, 28801 does not, and an unknown
    // expiry of 0 renews too.
    if (expires > 0 && expires - nowSec() > 28800) {
        if (done)
            Guard(guard).post([done] { done(true); });
        return;
    }
    renewCredentials(
        [done](const std::optional<QString>& err) {
            // Called directly, because renewCredentials has already brought this wrapper to the
            // event loop and checked the guard.
            if (done)
                done(!err.has_value());
        },
        guard);
}

void Session::renewCredentials(TextDone done, QObject* guard)
{
    Waiter w{std::move(done), QPointer<QObject>(guard), guard != nullptr};
    // An engaged list marks a renewal in flight. Later callers only join it, so that one refresh
    // or login serves them all and they get the same result.
    if (renewWaiters) {
        renewWaiters->push_back(std::move(w));
        return;
    }
    renewWaiters.emplace();
    renewWaiters->push_back(std::move(w));
    renew([this](const std::optional<QString>& result) {
        // The list is taken out and reset before anything is delivered. By the time a callback
        // runs, renewing() is false and a new call starts a fresh renewal instead of joining a
        // finished one.
        std::vector<Waiter> waiters = std::move(*renewWaiters);
        renewWaiters.reset();
        for (const Waiter& w : waiters) {
            if (!w.done)
                continue;
            auto fn = w.done;
            deliver(w.guard, w.guarded, [fn, result] { fn(result); });
        }
    });
}

void Session::renew(const std::function<void(std::optional<QString>)>& finish)
{
    // finish must be reached once on each path, since it is what empties the waiter list; a path
    // without it would leave renewing() true.
    auto relogin = [this, finish] {
        if (!user.isEmpty() && !password.isEmpty()) {
            // life as guard keeps finish, which works on the session, from running after the
            // session is destroyed.
            login(user, password, finish, life.get());
            return;
        }
        QMetaObject::invokeMethod(
            life.get(), [finish] { finish(QStringLiteral("暂时无法续期")); }, Qt::QueuedConnection);
    };
    // A refresh needs a token that is still valid, so one known to be expired goes straight to
    // login. An expiry of 0 is unknown and worth a try.
    if (expires == 0 || expires > nowSec()) {
        refresh(
            [finish, relogin](bool ok) {
                if (ok)
                    finish(std::nullopt);
                else
                    relogin();
            },
            life.get());
        return;
    }
    relogin();
}

bool Session::isCredentialRefusal(const QString& error)
{
    static const QStringList refusals{
        QStringLiteral("invalid credentials"),    QStringLiteral("此账号不能在这里登录"),
        QStringLiteral("代理账号请登录代理平台"), QStringLiteral("管理员已开启2FA，请从管理平台登录"),
        QStringLiteral("请输入2FA验证码"),
    };
    // Whole-string match: a message with any prefix or suffix is not taken as a refusal.
    return refusals.contains(error);
}

void Session::reconnectDenial(bool credentialProblem, const TextDone& done, QObject* guard)
{
    if (!credentialProblem) {
        if (done)
            Guard(guard).post([done] { done(std::nullopt); });
        return;
    }
    renewCredentials(
        [done](std::optional<QString> err) {
            if (!done)
                return;
            // Only a refusal of the credentials asks the user to log in again. A timeout or
            // "暂时无法续期" gives nothing, so the caller reconnects.
            if (err && isCredentialRefusal(*err))
                done(QStringLiteral("登录已失效，请重新登录"));
            else
                done(std::nullopt);
        },
        guard);
}

// ---- device id, texts, decoding ----

QString Session::deviceId(Prefs& prefs)
{
    // An empty stored value counts as absent, so it is replaced rather than returned.
    QString stored = prefs.getText(QStringLiteral("device"), QString());
    if (!stored.isEmpty())
        return stored;
    static const char digits[] = "0123456789abcdef";
    QString id = QStringLiteral("win-");
    // Each digit holds 4 random bits, so the id has 32.
    for (int i = 0; i < 8; ++i)
        id += QLatin1Char(digits[QRandomGenerator::system()->bounded(16)]);
    prefs.setText(QStringLiteral("device"), id);
    prefs.sync();
    return id;
}

QString Session::encodeQuery(const QString& value)
{
    static const char hex[] = "0123456789ABCDEF";
    const QByteArray bytes = value.toUtf8();
    QString out;
    // Worst case: every byte becomes three characters.
    out.reserve(bytes.size() * 3);
    for (char ch : bytes) {
        // char may be signed; without the cast, a byte above 127 could make c >> 4 a negative
        // index into hex.
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
            || c == '_' || c == '~') {
            out += QLatin1Char(char(c));
        } else if (c == ' ') {
            out += QLatin1Char('+');
        } else {
            // Works on UTF-8 bytes, so one character may give several escapes: "é" becomes
            // "%C3%A9". A real plus becomes "%2B" and stays distinct from the blank.
            out += QLatin1Char('%');
            out += QLatin1Char(hex[c >> 4]);
            out += QLatin1Char(hex[c & 15]);
        }
    }
    return out;
}

QString Session::queryText(const QueryItems& items)
{
    QString out;
    for (const auto& [k, v] : items) {
        // Even an item with empty key and value adds "=", so out is empty only before the first
        // item.
        if (!out.isEmpty())
            out += QLatin1Char('&');
        out += encodeQuery(k) + QLatin1Char('=') + encodeQuery(v);
    }
    return out;
}

QUrlQuery Session::decodeQuery(const QString& text)
{
    // QUrlQuery decodes "%XX" of an encoded text exactly but keeps "+"; a form's blank is spelled
    // out first.
    QString spelled = text;
    // Must happen before any decoding: "a+b%2Bc" becomes "a%20b%2Bc", and the escaped plus is not
    // mistaken for a blank.
    spelled.replace(QLatin1Char('+'), QLatin1String("%20"));
    return QUrlQuery(spelled);
}

QString loginErrorText(const QString& text)
{
    static const QRegularExpression connectionLevel(
        QStringLiteral(
            "https?://|wss?://|SocketException|HandshakeException|TimeoutException|ClientException|FormatException"),
        QRegularExpression::CaseInsensitiveOption);
    // Login failures built from kNoServer and kNoServerPrefix are caught by their opening words,
    // and raw exception texts or URLs by the pattern. Other messages, such as a credential
    // refusal, reach the user unchanged.
    if (text.startsWith(QStringLiteral("连不上")) || connectionLevel.match(text).hasMatch())
        return QStringLiteral("暂时无法连接服务器");
    return text;
}

std::optional<Json> decodeJsonText(const QString& text) { return JsonUtil::parse(text.toUtf8()); }

qint64 serverInt(const Json& j)
{
    if (j.is_number_integer())
        return j.get<qint64>();
    if (j.is_number_unsigned()) {
        const auto u = j.get<quint64>();
        return u > quint64(std::numeric_limits<qint64>::max()) ? std::numeric_limits<qint64>::max() : qint64(u);
    }
    if (j.is_number_float()) {
        const double d = j.get<double>();
        if (!std::isfinite(d))
            return 0;
        // 9.2e18 lies just below the 64-bit limit of about 9.223e18. Saturating from there keeps
        // the cast below in range, as converting a double outside it is undefined.
        if (d >= 9.2e18)
            return std::numeric_limits<qint64>::max();
        if (d <= -9.2e18)
            return std::numeric_limits<qint64>::min();
        // Cuts towards zero: 12.9 gives 12 and -1.5 gives -1.
        return qint64(std::trunc(d));
    }
    return 0;
}

qint64 serverIntField(const Json& obj, const char* key)
{
    if (!obj.is_object())
        return 0;
    const auto it = obj.find(key);
    return it == obj.end() ? 0 : serverInt(*it);
}
