#pragma once
#include <QObject>
#include <QTimer>

// The process-wide one-second tick that live views redraw on; one timer serves them all.
class SecTick : public QObject {
    Q_OBJECT
public:
    int value() const { return value_; }
    // Adds one and notifies; the timer calls it every second.
    void tick();

signals:
    void changed(int value);

private:
    friend SecTick& secTick();
    SecTick();
    int value_ = 0;
    QTimer timer_;
};

// The tick, created and started on first use (on the UI thread) for the rest of the process.
SecTick& secTick();
