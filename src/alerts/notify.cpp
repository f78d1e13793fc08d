/*
 * Builds push requests from the channel settings, sends them through a replaceable sender and
 * turns the answers into texts where empty means success. A push runs from send through
 * postWithRetry to postOnce, which calls cfg.body for the request and reads the per-channel
 * results. load and save split the settings between one JSON preference and the protected storage
 * for the two secrets. Work that waits for a callback holds its promise in a shared pointer and
 * the notifier in a QPointer, so an answer may arrive after the notifier is gone. load must
 * complete before a push can see secrets kept in protected storage.
 */
#include "alerts/notify.h"

#include "core/future_then.h"
#include "core/prefs.h"
#include "core/reply_deadline.h"
#include "core/secrets.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QPromise>
#include <QRegularExpression>
#include <QTimer>
#include <memory>

namespace {

const QString kTelegram = QStringLiteral("telegram");
const QString kEmail = QStringLiteral("email");

Json str(const QString& s) { return Json(s.toStdString()); }

QString unreachable(const QString& why) { return QStringLiteral("连不上服务器：") + why; }

template <class T> std::shared_ptr<QPromise<T>> started()
{
    // QPromise can only be moved, while std::function needs callables it can copy, so callbacks
    // share the promise through a pointer.
    auto p = std::make_shared<QPromise<T>>();
    p->start();
    return p;
}

void finishWith(const std::shared_ptr<QPromise<QString>>& p, const QString& v)
{
    // The result has to go in before finish(), because a finished promise takes no more results.
    p->addResult(v);
    p->finish();
}

} // namespace

// ---------------------------------------------------------------- NotifyCfg

void NotifyCfg::fromJson(const Json& obj)
{
    if (!obj.is_object())
        return;
    // A missing or non-boolean flag reads as false, so "tgOn": "true" with a string value switches
    // the channel off.
    auto flag = [&](const char* key) {
        const auto it = obj.find(key);
        return it != obj.end() && it->is_boolean() && it->get<bool>();
    };
    tgOn = flag("tgOn");
    mailOn = flag("mailOn");
    tgToken = JsonField::textOr(obj, "tgToken");
    tgChats = JsonField::textOr(obj, "tgChats");
    mailUser = JsonField::textOr(obj, "mailUser");
    mailPass = JsonField::textOr(obj, "mailPass");
    mailHost = JsonField::textOr(obj, "mailHost");
    const auto port = obj.find("mailPort");
    // A missing or null port falls back to "465"; other values are kept as text and turned into a
    // number only in body().
    mailPort = port == obj.end() || port->is_null() ? QStringLiteral("465") : JsonUtil::textOfQ(*port);
    mailTo = JsonField::textOr(obj, "mailTo");
}

Json NotifyCfg::toJson() const
{
    Json j = Json::object();
    j["tgOn"] = tgOn;
    j["mailOn"] = mailOn;
    j["tgToken"] = str(tgToken);
    j["tgChats"] = str(tgChats);
    j["mailUser"] = str(mailUser);
    j["mailPass"] = str(mailPass);
    j["mailHost"] = str(mailHost);
    j["mailPort"] = str(mailPort);
    j["mailTo"] = str(mailTo);
    return j;
}

bool NotifyCfg::tgReady() const { return tgOn && !tgToken.trimmed().isEmpty() && !tgChats.trimmed().isEmpty(); }

// Host and recipient are not required here; body() sends them even when they are empty. A password
// of blanks alone counts as not filled in.
bool NotifyCfg::mailReady() const { return mailOn && !mailUser.trimmed().isEmpty() && !mailPass.trimmed().isEmpty(); }

Json NotifyCfg::body(const QString& title, const QString& text, const QSet<QString>* only) const
{
    Json j = Json::object();
    j["title"] = str(title);
    j["text"] = str(text);
    if (tgReady() && (!only || only->contains(kTelegram))) {
        // Splits at runs of ASCII or full-width commas and semicolons and at white space: "12,
        // 34；56" gives "12", "34" and "56".
        static const QRegularExpression sep(QStringLiteral("[,，;；\\s]+"),
                                            QRegularExpression::UseUnicodePropertiesOption);
        Json ids = Json::array();
        for (const QString& piece : tgChats.split(sep)) {
            const QString id = piece.trimmed();
            // A leading or trailing separator yields an empty piece, which must not become a chat
            // id.
            if (!id.isEmpty())
                ids.push_back(str(id));
        }
        j["telegram"] = Json{{"token", str(tgToken.trimmed())}, {"chat_ids", ids}};
    }
    if (mailReady() && (!only || only->contains(kEmail))) {
        bool ok = false;
        const int port = mailPort.trimmed().toInt(&ok);
        Json mail = Json::object();
        mail["host"] = str(mailHost.trimmed());
        // Text that is no integer, such as "" or "abc", is sent as 465; "587" is sent as 587.
        mail["port"] = ok ? port : 465;
        mail["user"] = str(mailUser.trimmed());
        mail["pass"] = str(mailPass.trimmed());
        mail["to"] = str(mailTo.trimmed());
        j["email"] = mail;
    }
    return j;
}

NotifyPrefs NotifyPrefs::over(Prefs& prefs)
{
    const QString key = QString::fromLatin1(Notifier::kCfgKey);
    return {[&prefs, key] { return prefs.getText(key); },
            [&prefs, key](const QString& json) { prefs.setText(key, json); }};
}

// ---------------------------------------------------------------- transport

NotifySender httpNotifySender(QNetworkAccessManager* nam, std::function<QUrl()> url, std::function<QString()> token,
                              int timeoutMs)
{
    return [nam, url = std::move(url), token = std::move(token),
            timeoutMs](const QByteArray& body, const std::function<void(const NotifyReply&)>& done) {
        const QUrl target = url();
        if (!target.isValid() || target.isEmpty()) {
            NotifyReply r;
            r.error = QStringLiteral("服务器地址不可用");
            // This callback runs before the sender returns, so callers must have their state ready
            // before they send.
            done(r);
            return;
        }
        QNetworkRequest req(target);
        req.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        req.setRawHeader("Authorization", "Bearer " + token().toUtf8());
        QNetworkReply* reply = nam->post(req, body);
        const std::shared_ptr<const bool> timedOut = abortAfter(reply, timeoutMs);
        QObject::connect(reply, &QNetworkReply::finished, reply, [reply, timedOut, timeoutMs, done] {
            NotifyReply r;
            const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            // Tested first because an aborted reply also emits finished, and its own error text
            // would not mention the time limit. The division keeps fractions: 45000 gives 45 and
            // 1500 gives 1.5.
            if (*timedOut) {
                r.error = QStringLiteral("请求超时（%1 秒）").arg(timeoutMs / 1000.0);
            } else if (status.isValid() && status.toInt() > 0) {
                // Any HTTP status counts as an answer, 404 and 500 included. The error stays empty
                // so that postOnce can read the server's own explanation from the body.
                r.status = status.toInt();
                r.body = reply->readAll();
            } else {
                r.error = reply->errorString();
            }
            // The reply is deleted once control is back in the event loop; r already holds what
            // done needs.
            reply->deleteLater();
            done(r);
        });
    };
}

// ---------------------------------------------------------------- Notifier

Notifier::Notifier(NotifySender sender, Secrets* secrets, NotifyPrefs prefs, QObject* parent)
    : QObject(parent), sender(std::move(sender)), secrets(secrets), prefs(std::move(prefs))
{}

namespace {

// A missing reader, an unset or empty preference, text that does not parse and JSON that is no
// object all give nothing, so callers handle one case.
std::optional<Json> storedCfg(const NotifyPrefs& prefs)
{
    const std::optional<QString> text = prefs.read ? prefs.read() : std::nullopt;
    if (!text || text->isEmpty())
        return std::nullopt;
    std::optional<Json> j = JsonUtil::parse(text->toStdString());
    if (!j || !j->is_object())
        return std::nullopt;
    return j;
}

// The secret that an earlier installation left in the preference; removing it blanks that key
// in the stored text as it is then.
PlainValue plainSecret(const NotifyPrefs& prefs, const char* key)
{
    // Both functions keep the key as a bare pointer, so it must outlive them; the callers pass
    // string literals.
    return PlainValue{
        [prefs, key]() -> std::optional<QString> {
            const std::optional<Json> j = storedCfg(prefs);
            return j ? std::optional<QString>(JsonField::textOr(*j, key)) : std::nullopt;
        },
        [prefs, key] {
            // Reads the preference again instead of reusing an earlier copy. Otherwise blanking
            // the second secret would write back the first one, which may have been blanked in
            // between.
            std::optional<Json> j = storedCfg(prefs);
            if (!j || !prefs.write)
                return;
            (*j)[key] = "";
            prefs.write(JsonUtil::toQ(JsonUtil::dump(*j)));
        },
    };
}

} // namespace

QFuture<void> Notifier::load()
{
    auto promise = started<void>();
    QFuture<void> future = promise->future();
    if (const std::optional<Json> j = storedCfg(prefs))
        cfg.fromJson(*j);
    // The secrets come from protected storage; a value still in the preference is used when the
    // storage lacks it, and moved there.
    const QString oldToken = cfg.tgToken;
    const QString oldPass = cfg.mailPass;
    // Both fields stay empty until the storage answers. Until then tgReady() and mailReady() are
    // false for a channel whose secret has not arrived.
    cfg.tgToken.clear();
    cfg.mailPass.clear();
    if (!secrets) {
        cfg.tgToken = oldToken;
        cfg.mailPass = oldPass;
        promise->finish();
        return future;
    }
    QPointer<Notifier> self(this);
    // The callbacks use these local copies because the members go away with the notifier.
    Secrets* store = secrets;
    const NotifyPrefs p = prefs;
    SecretsUtil::readMigrating(*store, QString::fromLatin1(kTokenKey), plainSecret(p, "tgToken"),
                               [self, store, p, promise](const std::optional<QString>& token) {
                                   // Without a notifier the second lookup is pointless, but the
                                   // promise is still finished so that nobody waits on it forever.
                                   if (!self) {
                                       promise->finish();
                                       return;
                                   }
                                   self->cfg.tgToken = token.value_or(QString());
                                   // The second lookup starts from the first one's callback, since
                                   // moving either secret rewrites the same preference text. The
                                   // promise finishes only after both.
                                   SecretsUtil::readMigrating(*store, QString::fromLatin1(kMailPassKey),
                                                              plainSecret(p, "mailPass"),
                                                              [self, promise](const std::optional<QString>& pass) {
                                                                  if (self)
                                                                      self->cfg.mailPass = pass.value_or(QString());
                                                                  promise->finish();
                                                              });
                               });
    return future;
}

QFuture<QString> Notifier::save()
{
    auto promise = started<QString>();
    QFuture<QString> future = promise->future();
    // The secrets are cleared in a copy; cfg keeps them, so pushes go on working after a save.
    NotifyCfg blanked = cfg;
    blanked.tgToken.clear();
    blanked.mailPass.clear();
    if (prefs.write)
        prefs.write(JsonUtil::toQ(JsonUtil::dump(blanked.toJson())));

    // Taken now, so edits to cfg while the storage is working do not alter what this save stores
    // or reports.
    const QString token = cfg.tgToken;
    const QString pass = cfg.mailPass;
    const QString warning =
        QStringLiteral("本机没有可用的受保护存储，Telegram 令牌和邮箱授权码没有保存，下次启动需要重新填写");
    if (!secrets) {
        // With no storage there is a warning only if a secret was filled in; two empty fields lose
        // nothing.
        finishWith(promise, token.isEmpty() && pass.isEmpty() ? QString() : warning);
        return future;
    }
    Secrets* store = secrets;
    // The preference above no longer holds either secret, so there is no plain value to remove.
    SecretsUtil::remember(*store, QString::fromLatin1(kTokenKey), token, !token.isEmpty(), PlainValue{},
                          [store, token, pass, warning, promise](bool tokenOk) {
                              // A failed call matters only if there was a token to keep. The
                              // result is carried into the second callback, so a lost token still
                              // gives the warning when the password was stored.
                              const bool tokenLost = !tokenOk && !token.isEmpty();
                              SecretsUtil::remember(*store, QString::fromLatin1(kMailPassKey), pass, !pass.isEmpty(),
                                                    PlainValue{}, [tokenLost, pass, warning, promise](bool passOk) {
                                                        const bool lost = tokenLost || (!passOk && !pass.isEmpty());
                                                        finishWith(promise, lost ? warning : QString());
                                                    });
                          });
    return future;
}

// Reports through done with an empty text for success. The failed set is filled only from a 200
// answer with per-channel reasons; other failures leave it empty, which postWithRetry takes as a
// reason to try all channels.
void Notifier::postOnce(const QString& title, const QString& text, const QSet<QString>* only,
                        const std::function<void(const Outcome&)>& done)
{
    const Json body = cfg.body(title, text, only);
    // Also reached on a retry when the channels named in only have been switched off or emptied
    // since the first try.
    if (!body.contains("telegram") && !body.contains("email")) {
        done({QStringLiteral("还没有填好任何一种推送方式（或没有勾选启用）"), {}});
        return;
    }
    sender(JsonUtil::dumpBytes(body), [done](const NotifyReply& r) {
        if (!r.error.isEmpty() || r.status == 0) {
            done({unreachable(r.error.isEmpty() ? QStringLiteral("没有回应") : r.error), {}});
            return;
        }
        if (!JsonUtil::isValidUtf8(r.body)) {
            done({unreachable(QStringLiteral("回应不是有效的 UTF-8（HTTP %1）").arg(r.status)), {}});
            return;
        }
        const std::optional<Json> ans = JsonUtil::parse(r.body);
        if (!ans) {
            done({unreachable(QStringLiteral("回应不是 JSON（HTTP %1）").arg(r.status)), {}});
            return;
        }
        // Checked after parsing, so an error page that is not JSON has already been reported above
        // with its status.
        if (r.status != 200) {
            QString err;
            if (ans->is_object())
                err = JsonField::textOr(*ans, "error");
            // The status is appended even without an error field, so the text is not empty and the
            // refusal cannot pass for success.
            done({err + QStringLiteral(" (HTTP %1)").arg(r.status), {}});
            return;
        }
        // A 200 answer that is no object is as unreadable as one that is no JSON.
        if (!ans->is_object()) {
            done({unreachable(QStringLiteral("回应不是 JSON 对象")), {}});
            return;
        }
        const auto results = ans->find("results");
        // A missing or null results is accepted and ends as success with no lines.
        if (results != ans->end() && !results->is_null() && !results->is_object()) {
            done({unreachable(QStringLiteral("回应中的 results 不是对象")), {}});
            return;
        }
        Outcome out;
        QStringList lines;
        if (results != ans->end() && results->is_object()) {
            for (auto it = results->begin(); it != results->end(); ++it) {
                // An empty reason means delivered. For {"telegram": "", "email": "refused"} the
                // text gets one line, for e-mail, and failed holds just "email".
                const QString reason = JsonUtil::textOfQ(it.value());
                if (reason.isEmpty())
                    continue;
                const QString channel = JsonUtil::toQ(it.key());
                // Any key other than "telegram" gets the e-mail label, but failed keeps the key
                // itself, so postWithRetry can still recognise an unknown name.
                lines << (channel == kTelegram ? QStringLiteral("Telegram") : QStringLiteral("邮箱"))
                        + QStringLiteral("：") + reason;
                out.failed.insert(channel);
            }
        }
        out.text = lines.join(u'\n');
        done(out);
    });
}

QFuture<QString> Notifier::post(const QString& title, const QString& text)
{
    auto promise = started<QString>();
    QFuture<QString> future = promise->future();
    postOnce(title, text, nullptr, [promise](const Outcome& o) { finishWith(promise, o.text); });
    return future;
}

QFuture<QString> Notifier::postWithRetry(const QString& title, const QString& text)
{
    auto promise = started<QString>();
    QFuture<QString> future = promise->future();
    QPointer<Notifier> self(this);
    postOnce(title, text, nullptr, [self, promise, title, text](const Outcome& first) {
        // With the notifier gone there are no settings to retry with, so the first result is
        // final.
        if (first.text.isEmpty() || !self) {
            finishWith(promise, first.text);
            return;
        }
        // Channels that were delivered are not sent to again; a failure that names no known
        // channel (refused request, no connection) retries them all.
        auto only = std::make_shared<std::optional<QSet<QString>>>();
        // A single unknown name is enough to retry all: {"email"} repeats e-mail alone, {"email",
        // "x"} repeats every ready channel.
        const bool named = !first.failed.isEmpty()
            && std::all_of(first.failed.begin(), first.failed.end(),
                           [](const QString& c) { return c == kTelegram || c == kEmail; });
        if (named)
            *only = first.failed;
        // The timer belongs to the notifier. If that is destroyed during the pause, the callback
        // is discarded, and with it the last hold on the promise, which cancels the future without
        // a result.
        QTimer::singleShot(self->retryDelayMs, Qt::PreciseTimer, self, [self, promise, title, text, only] {
            // The pointer into only is needed just while postOnce builds the body, and this
            // callback keeps the set alive that long. The body comes from cfg as it is now, so
            // changes made during the pause apply.
            self->postOnce(title, text, *only ? &**only : nullptr,
                           [promise](const Outcome& second) { finishWith(promise, second.text); });
        });
    });
    return future;
}

QFuture<void> Notifier::send(const QString& title, const QString& text)
{
    auto promise = started<void>();
    QFuture<void> future = promise->future();
    QPointer<Notifier> self(this);
    // The application as context: the promise finishes even when the notifier went first.
    onFinished(postWithRetry(title, text), QCoreApplication::instance(), [self, promise](const QFuture<QString>& f) {
        // A cancelled future holds no result to read, so the count is checked before result() is
        // called.
        if (self)
            self->lastError = f.isValid() && f.resultCount() > 0 ? f.result() : QString();
        promise->finish();
    });
    return future;
}

QFuture<void> Notifier::sendBet(const NotifyBet& bet, const Store& store)
{
    // With no channel ready nothing is sent, and lastError keeps the outcome of the previous push.
    if (!cfg.any())
        return QtFuture::makeReadyFuture();
    return send(betTitle(bet), betText(bet, store));
}

QFuture<void> Notifier::sendVoid(const NotifyBet& bet, const Store& store)
{
    if (!cfg.any())
        return QtFuture::makeReadyFuture();
    return send(voidTitle(bet), voidText(bet, store));
}

QFuture<void> Notifier::sendDash(const NotifyDash& hit, const Store& store)
{
    // Unlike the bet and void pushes, this one sets lastError when no channel is ready, so the
    // caller can tell that nothing went out.
    if (!cfg.any()) {
        lastError = QStringLiteral("请在主窗口“推送”中启用并填写 Telegram 或邮箱");
        return QtFuture::makeReadyFuture();
    }
    return send(dashTitle(hit), dashText(hit, store));
}
