#include "platform/window_host.h"

#include "platform/process.h"

#include <QMetaObject>

#include <algorithm>

// ---------------------------------------------------------------- activators

namespace {
quint32 userTime = 0; // GUI thread only
} // namespace

void WindowActivator::noteUserTime(quint32 time)
{
    if (time != 0)
        userTime = time;
}

quint32 WindowActivator::lastUserTime() { return userTime; }

std::unique_ptr<WindowActivator> WindowActivator::forPlatform(const QString& qpaPlatform)
{
    std::unique_ptr<WindowActivator> inner;
#ifdef Q_OS_WIN
    Q_UNUSED(qpaPlatform);
    inner = detail::makePowerShellActivator();
#else
    if (qpaPlatform == QLatin1String("xcb"))
        inner = detail::makeX11Activator();
#endif
    if (!inner)
        return std::make_unique<NullActivator>();
    return std::make_unique<SerialActivator>(std::move(inner));
}

SerialActivator::SerialActivator(std::unique_ptr<WindowActivator> inner, int limitMs) : inner(std::move(inner))
{
    limit.setSingleShot(true);
    limit.setTimerType(Qt::PreciseTimer);
    limit.setInterval(limitMs);
    connect(&limit, &QTimer::timeout, this, [this] {
        if (running)
            this->inner->cancel();
    });
}

SerialActivator::~SerialActivator()
{
    if (running)
        inner->cancel();
}

void SerialActivator::frontProcess(qint64 pid, std::function<void()> done)
{
    run([this, pid](std::function<void()> end) { inner->frontProcess(pid, std::move(end)); }, std::move(done));
}

void SerialActivator::frontTitled(const QString& title, std::function<void()> done)
{
    run([this, title](std::function<void()> end) { inner->frontTitled(title, std::move(end)); }, std::move(done));
}

void SerialActivator::cancel()
{
    if (running)
        inner->cancel();
}

void SerialActivator::run(const std::function<void(std::function<void()>)>& start, std::function<void()> done)
{
    if (running) {
        // Only one helper at a time; this caller completes with the running one.
        waiting.push_back(std::move(done));
        return;
    }
    running = true;
    const quint64 id = ++runId;
    waiting.push_back(std::move(done));
    limit.start();
    QPointer<SerialActivator> self(this);
    start([self, id] {
        if (self)
            self->finish(id);
    });
}

void SerialActivator::finish(quint64 id)
{
    if (!running || id != runId)
        return; // a late second report
    running = false;
    limit.stop();
    std::deque<std::function<void()>> toRun;
    toRun.swap(waiting);
    for (auto& f : toRun)
        if (f)
            f();
}

// ---------------------------------------------------------------- PowerShell command

namespace PowerShell {

QByteArray encodeCommand(const QString& script)
{
    QByteArray bytes;
    bytes.reserve(script.size() * 2);
    for (QChar c : script) {
        const char16_t u = c.unicode();
        bytes.append(char(u & 0xff));
        bytes.append(char(u >> 8));
    }
    return bytes.toBase64();
}

QString frontProcessScript(qint64 pid)
{
    return QStringLiteral(
               "Add-Type @\"\n"
               "using System;\n"
               "using System.Runtime.InteropServices;\n"
               "public class WF {\n"
               "  [DllImport(\"user32.dll\")] public static extern bool ShowWindowAsync(IntPtr hWnd, int nCmdShow);\n"
               "  [DllImport(\"user32.dll\")] public static extern bool SetForegroundWindow(IntPtr hWnd);\n"
               "}\n"
               "\"@\n"
               "$p = Get-Process -Id %1 -ErrorAction SilentlyContinue\n"
               "if ($p) {\n"
               "  [void][WF]::ShowWindowAsync($p.MainWindowHandle, 9)\n"
               "  [void][WF]::SetForegroundWindow($p.MainWindowHandle)\n"
               "}\n")
        .arg(pid);
}

QString frontTitledScript(const QString& title)
{
    // Single quotes inside a PowerShell single-quoted string are doubled.
    QString quoted = title;
    quoted.replace(QLatin1Char('\''), QLatin1String("''"));
    return QStringLiteral("(New-Object -ComObject WScript.Shell).AppActivate('%1')").arg(quoted);
}

QStringList arguments(const QString& script)
{
    return {QStringLiteral("-NoProfile"), QStringLiteral("-WindowStyle"), QStringLiteral("Hidden"),
            QStringLiteral("-EncodedCommand"), QString::fromLatin1(encodeCommand(script))};
}

} // namespace PowerShell

// ---------------------------------------------------------------- host side of the channel

namespace {
// QWindow::Visibility::Maximized; the value is part of Qt's API.
constexpr int kVisibilityMaximized = 4;

std::optional<Qt::Edges> edgesOf(const QString& e)
{
    if (e == QLatin1String("l"))
        return Qt::LeftEdge;
    if (e == QLatin1String("r"))
        return Qt::RightEdge;
    if (e == QLatin1String("t"))
        return Qt::TopEdge;
    if (e == QLatin1String("b"))
        return Qt::BottomEdge;
    if (e == QLatin1String("tl"))
        return Qt::TopEdge | Qt::LeftEdge;
    if (e == QLatin1String("tr"))
        return Qt::TopEdge | Qt::RightEdge;
    if (e == QLatin1String("bl"))
        return Qt::BottomEdge | Qt::LeftEdge;
    if (e == QLatin1String("br"))
        return Qt::BottomEdge | Qt::RightEdge;
    return std::nullopt;
}
} // namespace

WindowHost::WindowHost(QObject* window, WindowActivator* activator, std::function<void(bool)> onForm, ScreenArea area)
    : window(window), activator(activator), onForm(std::move(onForm)), area(std::move(area))
{}

QRect WindowHost::formGeometry(QSize want, QSize minimum, QRect area)
{
    if (area.isEmpty())
        return {QPoint(), want.expandedTo(minimum)};
    const QSize size = want.boundedTo(area.size()).expandedTo(minimum);
    // A form larger than the area (its minimum) keeps its top-left corner inside the area.
    const int x = area.x() + std::max(0, (area.width() - size.width()) / 2);
    const int y = area.y() + std::max(0, (area.height() - size.height()) / 2);
    return {QPoint(x, y), size};
}

void WindowHost::form(bool login)
{
    if (onForm) {
        onForm(login);
        return;
    }
    QMetaObject::invokeMethod(window, "showNormal");
    const QSize minimum(window->property("minimumWidth").toInt(), window->property("minimumHeight").toInt());
    const QRect screen = area ? area() : QRect();
    const QRect g = formGeometry(login ? kLoginForm : kMainForm, minimum, screen);
    if (!screen.isEmpty()) {
        window->setProperty("x", g.x());
        window->setProperty("y", g.y());
    }
    window->setProperty("width", g.width());
    window->setProperty("height", g.height());
}

void WindowHost::invoke(const QString& method, const QVariant& arg, std::function<void(std::optional<QVariant>)> reply)
{
    auto answer = [&reply](std::optional<QVariant> v) {
        if (reply)
            reply(std::move(v));
    };
    if (method == QLatin1String("processAlive")) {
        bool ok = false;
        const qint64 pid = arg.toLongLong(&ok);
        const auto alive = ok ? Process::alive(pid) : std::nullopt;
        answer(alive ? std::optional<QVariant>(QVariant(*alive)) : std::nullopt);
        return;
    }
    if (method == QLatin1String("focusProcess")) {
        bool ok = false;
        const qint64 pid = arg.toLongLong(&ok);
        if (ok && pid > 0 && activator)
            activator->frontProcess(pid, [] {});
        answer(QVariant());
        return;
    }
    if (!window) {
        answer(std::nullopt);
        return;
    }
    if (method == QLatin1String("minimize")) {
        QMetaObject::invokeMethod(window, "showMinimized");
    } else if (method == QLatin1String("maximize")) {
        const bool wasMax = window->property("visibility").toInt() == kVisibilityMaximized;
        QMetaObject::invokeMethod(window, wasMax ? "showNormal" : "showMaximized");
        answer(QVariant(!wasMax));
        return;
    } else if (method == QLatin1String("close")) {
        QMetaObject::invokeMethod(window, "close");
    } else if (method == QLatin1String("drag")) {
        bool started = false;
        QMetaObject::invokeMethod(window, "startSystemMove", Q_RETURN_ARG(bool, started));
    } else if (method == QLatin1String("resize")) {
        const auto edges = edgesOf(arg.toString());
        if (!edges) {
            answer(std::nullopt);
            return;
        }
        bool started = false;
        QMetaObject::invokeMethod(window, "startSystemResize", Q_RETURN_ARG(bool, started), Q_ARG(Qt::Edges, *edges));
    } else if (method == QLatin1String("login") || method == QLatin1String("main")) {
        form(method == QLatin1String("login"));
    } else {
        answer(std::nullopt);
        return;
    }
    answer(QVariant());
}
