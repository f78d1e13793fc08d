#pragma once
#include <QObject>

class QCoreApplication;

// Notes the time of every click, key press and touch of this process (on X11 the X server's time
// of the event) for the activations it asks for (WindowActivator::noteUserTime).
class UserTimeRecorder : public QObject {
public:
    explicit UserTimeRecorder(QCoreApplication& app);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};
