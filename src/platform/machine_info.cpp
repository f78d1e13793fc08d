#include "platform/machine_info.h"

#include <QFile>
#include <QProcess>
#include <QPromise>
#include <QTimer>
#include <cmath>
#include <memory>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace MachineInfo {

int parseIntOutput(const QByteArray& out)
{
    bool ok = false;
    const int v = QString::fromLocal8Bit(out).trimmed().toInt(&ok);
    return ok ? v : 0;
}

int parseMeminfoGb(const QByteArray& meminfo)
{
    for (const QByteArray& line : meminfo.split('\n')) {
        if (!line.startsWith("MemTotal:"))
            continue;
        const QList<QByteArray> parts = line.mid(9).simplified().split(' ');
        bool ok = false;
        const double kb = parts.value(0).toDouble(&ok);
        if (!ok || kb <= 0)
            return 0;
        return int(std::llround(kb / (1024.0 * 1024.0)));
    }
    return 0;
}

QFuture<int> commandInt(const QString& program, const QStringList& args, int timeoutMs)
{
    struct Run {
        QPromise<int> promise;
        bool done = false;
        void finish(int v)
        {
            if (done)
                return;
            done = true;
            promise.addResult(v);
            promise.finish();
        }
    };
    auto run = std::make_shared<Run>();
    run->promise.start();
    QFuture<int> future = run->promise.future();

    auto* proc = new QProcess;
#ifdef Q_OS_WIN
    // A console child of a GUI process would otherwise flash a window.
    proc->setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments* a) { a->flags |= CREATE_NO_WINDOW; });
#endif
    QObject::connect(proc, &QProcess::finished, proc, [run, proc](int code, QProcess::ExitStatus status) {
        const bool ok = status == QProcess::NormalExit && code == 0;
        run->finish(ok ? parseIntOutput(proc->readAllStandardOutput()) : 0);
        proc->deleteLater();
    });
    QObject::connect(proc, &QProcess::errorOccurred, proc, [run, proc](QProcess::ProcessError e) {
        run->finish(0);
        if (e == QProcess::FailedToStart)
            proc->deleteLater();
    });
    QTimer::singleShot(timeoutMs, Qt::PreciseTimer, proc, [run, proc] {
        run->finish(0);
        // A killed process ends at once; reaping it here lets the object go without a warning.
        proc->kill();
        proc->waitForFinished(2000);
        proc->deleteLater();
    });
    proc->start(program, args, QIODevice::ReadOnly);
    return future;
}

QFuture<int> memoryGb()
{
#if defined(Q_OS_WIN)
    return commandInt(QStringLiteral("powershell"),
                      {QStringLiteral("-NoProfile"), QStringLiteral("-Command"),
                       QStringLiteral("[math]::Round((Get-CimInstance Win32_ComputerSystem).TotalPhysicalMemory/1GB)")},
                      8000);
#elif defined(Q_OS_LINUX)
    QFile f(QStringLiteral("/proc/meminfo"));
    if (!f.open(QIODevice::ReadOnly))
        return QtFuture::makeReadyFuture(0);
    return QtFuture::makeReadyFuture(parseMeminfoGb(f.readAll()));
#else
    return QtFuture::makeReadyFuture(0);
#endif
}

} // namespace MachineInfo
