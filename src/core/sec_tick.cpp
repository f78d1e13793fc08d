#include "core/sec_tick.h"

SecTick::SecTick()
{
    timer_.setInterval(1000);
    connect(&timer_, &QTimer::timeout, this, &SecTick::tick);
    timer_.start();
}

void SecTick::tick()
{
    ++value_;
    emit changed(value_);
}

SecTick& secTick()
{
    // Never destroyed: it lives as long as the process, past the application object.
    static SecTick* tick = new SecTick;
    return *tick;
}
