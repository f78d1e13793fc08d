#include "core/clock.h"

#include <atomic>

namespace Clock {
namespace {
std::function<qint64()>& source()
{
    static std::function<qint64()> fn;
    return fn;
}
std::atomic<qint64> fixedMs{0};
} // namespace

qint64 nowMs()
{
    const auto& fn = source();
    return fn ? fn() : QDateTime::currentMSecsSinceEpoch();
}

void setSource(std::function<qint64()> fn) { source() = std::move(fn); }

void setFixed(qint64 ms)
{
    fixedMs = ms;
    source() = [] { return fixedMs.load(); };
}

void advance(qint64 ms) { fixedMs += ms; }

void reset() { source() = nullptr; }

} // namespace Clock
