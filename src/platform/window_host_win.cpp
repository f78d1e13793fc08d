#include "platform/window_host.h"

#ifdef Q_OS_WIN
#include <QDir>
#include <QProcess>
#include <windows.h>

namespace {

// The system's own PowerShell by absolute path; a bare name would be looked up on the search path.
QString systemPowerShell()
{
    wchar_t dir[MAX_PATH];
    const UINT n = ::GetSystemDirectoryW(dir, MAX_PATH);
    if (n == 0 || n >= MAX_PATH)
        return {};
    return QDir::toNativeSeparators(QString::fromWCharArray(dir, int(n))
                                    + QStringLiteral("\\WindowsPowerShell\\v1.0\\powershell.exe"));
}

class PowerShellActivator : public WindowActivator {
public:
    void frontProcess(qint64 pid, std::function<void()> done) override
    {
        run(PowerShell::frontProcessScript(pid), std::move(done));
    }
    void frontTitled(const QString& title, std::function<void()> done) override
    {
        run(PowerShell::frontTitledScript(title), std::move(done));
    }
    void cancel() override
    {
        if (proc)
            proc->kill();
    }

private:
    void run(const QString& script, std::function<void()> done)
    {
        const QString exe = systemPowerShell();
        if (exe.isEmpty()) {
            done();
            return;
        }
        auto* p = new QProcess;
        proc = p;
        p->setProcessChannelMode(QProcess::MergedChannels);
        auto finished = std::make_shared<bool>(false);
        auto end = [this, p, done, finished] {
            if (*finished)
                return;
            *finished = true;
            if (proc == p)
                proc = nullptr;
            p->deleteLater();
            done();
        };
        QObject::connect(p, &QProcess::readyRead, p, [p] { p->readAll(); }); // output is dropped
        QObject::connect(p, &QProcess::finished, p, [end](int, QProcess::ExitStatus) { end(); });
        QObject::connect(p, &QProcess::errorOccurred, p, [end](QProcess::ProcessError e) {
            if (e == QProcess::FailedToStart)
                end();
        });
        p->start(exe, PowerShell::arguments(script));
    }

    QProcess* proc = nullptr;
};

} // namespace

namespace detail {
std::unique_ptr<WindowActivator> makePowerShellActivator() { return std::make_unique<PowerShellActivator>(); }
std::unique_ptr<WindowActivator> makeX11Activator() { return nullptr; }
} // namespace detail
#endif
