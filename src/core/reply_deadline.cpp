#include "core/reply_deadline.h"

#include <QNetworkReply>
#include <QTimer>

std::shared_ptr<const bool> abortAfter(QNetworkReply* reply, int ms)
{
    auto timedOut = std::make_shared<bool>(false);
    if (!reply || ms <= 0)
        return timedOut;
    auto* timer = new QTimer(reply);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer); // a limit must not end the exchange early
    QObject::connect(timer, &QTimer::timeout, reply, [reply, timedOut] {
        if (reply->isFinished())
            return;
        *timedOut = true;
        reply->abort();
    });
    QObject::connect(reply, &QNetworkReply::finished, timer, &QTimer::stop);
    timer->start(ms);
    return timedOut;
}
