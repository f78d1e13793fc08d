#include "platform/process.h"

#ifndef Q_OS_WIN
#include <cerrno>
#include <csignal>
#include <limits>
#include <sys/types.h>

namespace Process {

std::optional<bool> alive(qint64 pid)
{
    // kill(0) and negative ids address process groups, not one process.
    if (pid <= 0 || pid > qint64(std::numeric_limits<pid_t>::max()))
        return std::nullopt;
    if (::kill(pid_t(pid), 0) == 0)
        return true;
    if (errno == ESRCH)
        return false;
    if (errno == EPERM)
        return true; // it exists, it is just not ours to signal
    return std::nullopt;
}

} // namespace Process
#endif
