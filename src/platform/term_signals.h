#pragma once
#include <QObject>
#include <functional>

// The signals that ask a process to end (SIGTERM, SIGINT, SIGHUP) as calls on its event loop,
// so that such an end runs the normal one (files written, temporary folders removed) instead of
// stopping the process where it stands. The handler itself only writes the signal's number into
// a socket pair, which is all a signal handler may safely do; a notifier reads it on the loop.
namespace TermSignals {

// From now on each of the three signals calls onSignal with its number on context's thread,
// until context goes; a later call takes the place of this one. False where they cannot be
// caught (they then end the process as before).
bool install(QObject* context, std::function<void(int signo)> onSignal);

} // namespace TermSignals
