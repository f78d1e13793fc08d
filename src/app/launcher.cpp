// Starting radar windows, bringing windows to the front and telling radar windows to quit.
#include "app/process_mode.h"
#include "app/relay.h"
#include "core/clock.h"
#include "platform/window_host.h"

#include <QCoreApplication>

namespace {
constexpr qint64 kOpenForMs = 6000;
constexpr qint64 kQuitForMs = 12000;
} // namespace

bool Relay::isOpen(const QString& type) const
{
    auto it = seenAt.find(type);
    const qint64 seen = it == seenAt.end() ? 0 : it->second;
    return Clock::nowMs() - seen < kOpenForMs;
}

void Relay::openTool(const QString& type, const std::function<void(bool)>& done)
{
    auto finish = [done](bool ok) {
        if (done)
            done(ok);
    };
    if (port() == 0) {
        finish(false);
        return;
    }
    if (isOpen(type)) {
        frontTool(type, [finish] { finish(true); });
        return;
    }
    const qint64 now = Clock::nowMs();
    // Recorded before the start, in this same turn, so a second click fronts instead of starting
    // a second window that would write the same history file.
    const auto previous = seenAt.find(type);
    const bool seenBefore = previous != seenAt.end();
    const qint64 before = seenBefore ? previous->second : 0;
    seenAt[type] = now;
    const QStringList args = {
        QLatin1String(Switch::kRadar) + type,
        QLatin1String(Switch::kRelay) + QString::number(port()),
        QLatin1String(Switch::kParentPid) + QString::number(Process::selfPid()),
        QLatin1String(Switch::kT0) + QString::number(now),
    };
    const QString exe = program.isEmpty() ? QCoreApplication::applicationFilePath() : program;
    const std::optional<qint64> pid = starter ? starter(exe, args, childEnvironment()) : std::nullopt;
    if (!pid) {
        if (seenBefore)
            seenAt[type] = before;
        else
            seenAt.erase(type);
        finish(false);
        return;
    }
    finish(true);
}

void Relay::frontTool(const QString& type, const std::function<void()>& done)
{
    auto finish = [done] {
        if (done)
            done();
    };
    auto it = pids.find(type);
    // Only ids that a child reported with the key reach the activation.
    if (it == pids.end() || !activator || it->second <= 0) {
        finish();
        return;
    }
    activator->frontProcess(it->second, finish);
}

void Relay::bringToFront(const std::function<void()>& done)
{
    auto finish = [done] {
        if (done)
            done();
    };
    if (!activator) {
        finish();
        return;
    }
    activator->frontTitled(QString::fromUtf8(kMainTitle), finish);
}

void Relay::closeTools()
{
    quitUntil = Clock::nowMs() + kQuitForMs;
    seenAt.clear();
    pids.clear();
}

void Relay::allowTools() { quitUntil = 0; }
