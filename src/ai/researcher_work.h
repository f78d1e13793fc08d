#pragma once
// The researcher's one-shot workers: the work runs on the shared thread pool with copied inputs
// only; its result comes back to the UI thread as a queued call that is dropped once the owner
// is gone.
#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QThreadPool>
#include <memory>
#include <utility>

namespace researchwork {

template <class Work, class Back> void offThread(QObject* owner, Work work, Back back)
{
    QPointer<QObject> guard(owner);
    auto w = std::make_shared<Work>(std::move(work));
    auto b = std::make_shared<Back>(std::move(back));
    QThreadPool::globalInstance()->start([guard, w, b] {
        auto result = std::make_shared<decltype((*w)())>((*w)());
        QCoreApplication* app = QCoreApplication::instance();
        if (!app)
            return;
        QMetaObject::invokeMethod(
            app,
            [guard, b, result] {
                if (guard)
                    (*b)(std::move(*result));
            },
            Qt::QueuedConnection);
    });
}

} // namespace researchwork
