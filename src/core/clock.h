#pragma once
#include <QDateTime>
#include <QtGlobal>
#include <functional>

// The one source of time for every engine. Tests replace it with a fixed or stepped clock.
namespace Clock {

qint64 nowMs();

// Replaces the time source; an empty function restores the system clock.
void setSource(std::function<qint64()> source);

// A fake clock for tests: fixed at ms until advanced or reset.
void setFixed(qint64 ms);
void advance(qint64 ms);
void reset();

inline QDateTime localNow() { return QDateTime::fromMSecsSinceEpoch(nowMs()); }

} // namespace Clock
