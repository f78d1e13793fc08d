/*
 * A filter on the whole application hands the timestamp of each button press or release, key press
 * and touch start to WindowActivator, and lets the events go on unchanged.
 */
#include "app/ui/user_time.h"

#include "platform/window_host.h"

#include <QCoreApplication>
#include <QInputEvent>

UserTimeRecorder::UserTimeRecorder(QCoreApplication& app) : QObject(&app) { app.installEventFilter(this); }

bool UserTimeRecorder::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::KeyPress:
    case QEvent::TouchBegin:
        WindowActivator::noteUserTime(quint32(static_cast<QInputEvent*>(event)->timestamp()));
        break;
    default: break;
    }
    return QObject::eventFilter(watched, event);
}
