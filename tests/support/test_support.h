#pragma once
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTemporaryDir>
#include <QtGlobal>
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace testsupport {

// A deadline stretched by GL_TEST_TIME_SCALE: the thread-sanitizer build runs several times slower.
inline int scaledMs(int ms)
{
    static const int scale = std::max(1, qEnvironmentVariableIntValue("GL_TEST_TIME_SCALE"));
    return ms * scale;
}

// Runs the event loop until pred() holds or the time-out passes; returns pred().
inline bool waitFor(const std::function<bool()>& pred, int timeoutMs = 15000)
{
    QDeadlineTimer deadline(scaledMs(timeoutMs));
    while (!pred()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// The keys of a JSON object in their order (records are written with a fixed key order).
template <class JsonObject> std::vector<std::string> keysOf(const JsonObject& o)
{
    std::vector<std::string> out;
    for (auto it = o.begin(); it != o.end(); ++it)
        out.push_back(it.key());
    return out;
}

} // namespace testsupport
