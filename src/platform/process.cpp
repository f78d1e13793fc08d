#include "platform/process.h"

#include <QCoreApplication>
#include <QProcess>

namespace Process {

qint64 selfPid() { return QCoreApplication::applicationPid(); }

std::optional<qint64> startDetached(const QString& program, const QStringList& args, const QProcessEnvironment& env)
{
    QProcess p;
    p.setProgram(program);
    p.setArguments(args);
    p.setProcessEnvironment(env);
    p.setStandardInputFile(QProcess::nullDevice());
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());
    qint64 pid = 0;
    if (!p.startDetached(&pid))
        return std::nullopt;
    return pid;
}

} // namespace Process
