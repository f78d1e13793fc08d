#pragma once
#include "platform/win_ctl.h"

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QString>
#include <QTimer>
#include <deque>
#include <functional>
#include <memory>

// Brings windows of this machine to the front. Each call ends by running done exactly once.
class WindowActivator {
public:
    virtual ~WindowActivator() = default;
    // The top-level window of that process (nothing when it has none or is gone).
    virtual void frontProcess(qint64 pid, std::function<void()> done) = 0;
    // The top-level window with exactly this title.
    virtual void frontTitled(const QString& title, std::function<void()> done) = 0;
    // Gives up the attempt in flight (its helper process is killed); its done still runs.
    virtual void cancel() {}

    // The X server time of the user's latest input that asked for an activation (0: none).
    // Activation requests carry it: window managers that guard against focus stealing refuse a
    // request with time 0.
    static void noteUserTime(quint32 time);
    static quint32 lastUserTime();

    // The activator for this platform: X11 through xcb (when the library loads at run time),
    // the system's PowerShell on Windows, nothing on any other platform (offscreen included).
    // At most one activation runs at a time and none longer than 10 s.
    static std::unique_ptr<WindowActivator> forPlatform(const QString& qpaPlatform);
};

// Does nothing and reports done at once.
class NullActivator : public WindowActivator {
public:
    void frontProcess(qint64, std::function<void()> done) override { done(); }
    void frontTitled(const QString&, std::function<void()> done) override { done(); }
};

// Keeps at most one activation in flight: calls made meanwhile start nothing and complete with
// the running one. An activation that has not ended after the limit is cancelled.
class SerialActivator : public QObject, public WindowActivator {
    Q_OBJECT
public:
    explicit SerialActivator(std::unique_ptr<WindowActivator> inner, int limitMs = 10000);
    ~SerialActivator() override;
    void frontProcess(qint64 pid, std::function<void()> done) override;
    void frontTitled(const QString& title, std::function<void()> done) override;
    void cancel() override;
    bool busy() const { return running; }

private:
    void run(const std::function<void(std::function<void()>)>& start, std::function<void()> done);
    void finish(quint64 id);

    std::unique_ptr<WindowActivator> inner;
    QTimer limit;
    bool running = false;
    quint64 runId = 0;
    std::deque<std::function<void()>> waiting;
};

// The PowerShell activation command: the script as UTF-16 little-endian, then Base64.
namespace PowerShell {
QByteArray encodeCommand(const QString& script);
QString frontProcessScript(qint64 pid);
QString frontTitledScript(const QString& title);
QStringList arguments(const QString& script);
} // namespace PowerShell

// The host side of the window channel for one Qt window: carries out what WinCtl sends.
// Works on any QWindow through its meta-object, so this library needs no GUI module.
class WindowHost : public WinChannel {
public:
    // The part of the screen a window may take (the taskbar left out); empty when unknown.
    using ScreenArea = std::function<QRect()>;

    // window: the top-level QWindow (not owned). activator: used by "focusProcess" (not owned;
    // may be null). onForm: gives the window its login form (true) or main form (false); when
    // empty, the host restores the window, sizes it itself and centres it within area (the
    // available geometry of the window's screen; without one only the size is set).
    WindowHost(QObject* window, WindowActivator* activator, std::function<void(bool login)> onForm = {},
               ScreenArea area = {});
    void invoke(const QString& method, const QVariant& arg,
                std::function<void(std::optional<QVariant>)> reply) override;

    static constexpr QSize kLoginForm{980, 640};
    static constexpr QSize kMainForm{1440, 900};
    // Where a form of size want goes: no larger than area (but not below minimum), centred in
    // it. Without an area the size is want (the position is then left as it is).
    static QRect formGeometry(QSize want, QSize minimum, QRect area);

private:
    void form(bool login);

    QPointer<QObject> window;
    WindowActivator* activator;
    std::function<void(bool)> onForm;
    ScreenArea area;
};

namespace detail {
// Defined per platform; empty where the platform has none.
std::unique_ptr<WindowActivator> makeX11Activator();
std::unique_ptr<WindowActivator> makePowerShellActivator();
} // namespace detail
