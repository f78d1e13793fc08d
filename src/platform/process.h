#pragma once
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <functional>
#include <optional>

// Processes of this machine, in place of what the native host would answer.
namespace Process {

// True when a process with that id runs, false when it does not, empty when that cannot be told
// (a pid of 0 or less, or the system refuses to say).
std::optional<bool> alive(qint64 pid);

// This process's own id.
qint64 selfPid();

// Starts a program detached from this process (no pipes, it may outlive us), with exactly the
// given environment. Gives its process id, or empty when it could not be started.
std::optional<qint64> startDetached(const QString& program, const QStringList& args, const QProcessEnvironment& env);

// Replaceable by tests that must not start real programs.
using Starter = std::function<std::optional<qint64>(const QString& program, const QStringList& args,
                                                    const QProcessEnvironment& env)>;

} // namespace Process
