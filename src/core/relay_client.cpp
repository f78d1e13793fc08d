#include "core/relay_client.h"

#include "core/reply_deadline.h"
#include "core/session.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>

RelayClient::RelayClient(int port, QByteArray key, QObject* parent)
    : QObject(parent), relayPort(port), relayKey(std::move(key)), nam(new QNetworkAccessManager(this))
{
    nam->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    nam->setProxy(QNetworkProxy::NoProxy); // loopback only: nothing may sit between
}

RelayClient::~RelayClient()
{
    // Replies still in flight end here without reaching their callbacks.
    for (QNetworkReply* r : nam->findChildren<QNetworkReply*>()) {
        r->disconnect();
        r->abort();
    }
}

QByteArray RelayClient::keyFrom(const QProcessEnvironment& env)
{
    return env.value(QString::fromLatin1(kKeyEnv)).trimmed().toLatin1();
}

QString RelayClient::base() const { return QStringLiteral("http://127.0.0.1:%1").arg(relayPort); }

QUrl RelayClient::url(const QString& path, const Session::QueryItems& query) const
{
    if (query.isEmpty())
        return QUrl(base() + path);
    return QUrl(base() + path + QLatin1Char('?') + Session::queryText(query));
}

void RelayClient::prepare(QNetworkRequest& request) const
{
    request.setRawHeader("Authorization", QByteArray("Bearer ") + relayKey);
}

std::unique_ptr<Session> RelayClient::makeSession(const QString& type) const
{
    auto s = std::make_unique<Session>(QStringLiteral("127.0.0.1:%1").arg(relayPort), QStringLiteral("radar-") + type);
    s->token = QString::fromLatin1(relayKey);
    s->user.clear();
    s->password.clear();
    s->expires = 0;
    return s;
}

void RelayClient::get(const QString& path, const Session::QueryItems& query, int timeoutMs, const Done& done,
                      QObject* guard)
{
    send("GET", url(path, query), nullptr, timeoutMs, done, guard);
}

void RelayClient::post(const QString& path, const Session::QueryItems& query, const QByteArray& body, int timeoutMs,
                       const Done& done, QObject* guard)
{
    send("POST", url(path, query), &body, timeoutMs, done, guard);
}

void RelayClient::send(const QByteArray& verb, const QUrl& u, const QByteArray* body, int timeoutMs, const Done& done,
                       QObject* guard)
{
    QNetworkRequest rq(u);
    rq.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    rq.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    rq.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    rq.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    rq.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    prepare(rq);
    QNetworkReply* reply = nullptr;
    if (body) {
        rq.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        reply = nam->sendCustomRequest(rq, verb, *body);
    } else {
        reply = nam->get(rq);
    }

    const std::shared_ptr<const bool> timedOut = abortAfter(reply, timeoutMs);

    const bool guarded = guard != nullptr;
    QPointer<QObject> keep(guard);
    connect(reply, &QNetworkReply::finished, this, [reply, timedOut, timeoutMs, done, guarded, keep] {
        reply->deleteLater();
        if (guarded && !keep)
            return;
        RelayAnswer a;
        const QVariant st = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (*timedOut) {
            a.error = QStringLiteral("请求超时（%1 毫秒）").arg(timeoutMs);
        } else if (st.isValid() && st.toInt() > 0) {
            a.status = st.toInt();
            a.body = reply->readAll();
            a.lowPower = reply->rawHeader(kLowPowerHeader) == "1";
        } else {
            a.error = reply->errorString();
        }
        if (done)
            done(a);
    });
}
