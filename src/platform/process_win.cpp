#include "platform/process.h"

#ifdef Q_OS_WIN
#include <windows.h>

namespace Process {

std::optional<bool> alive(qint64 pid)
{
    if (pid <= 0 || pid > qint64(MAXDWORD))
        return std::nullopt;
    HANDLE h = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(pid));
    if (!h) {
        const DWORD err = ::GetLastError();
        if (err == ERROR_INVALID_PARAMETER)
            return false; // no such process
        if (err == ERROR_ACCESS_DENIED)
            return true; // it exists but belongs to someone else
        return std::nullopt;
    }
    DWORD code = 0;
    const BOOL ok = ::GetExitCodeProcess(h, &code);
    ::CloseHandle(h);
    if (!ok)
        return std::nullopt;
    return code == STILL_ACTIVE;
}

} // namespace Process
#endif
