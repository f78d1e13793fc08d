#pragma once
// Continuations of futures on an object's thread that may outlive the object.
#include <QFuture>
#include <QFutureWatcher>
#include <QObject>
#include <utility>

// Runs fn(future) on ctx's thread once the future has finished, unless ctx has gone by then.
// QFuture::then(ctx, …) requires ctx to outlive the future (a debug build aborts otherwise, and
// a chained future never finishes); this does not.
template <class T, class F> void onFinished(QFuture<T> future, QObject* ctx, F fn)
{
    auto* w = new QFutureWatcher<T>(ctx);
    QObject::connect(w, &QFutureWatcherBase::finished, ctx, [w, fn = std::move(fn)]() mutable {
        w->deleteLater();
        fn(w->future());
    });
    w->setFuture(std::move(future));
}
