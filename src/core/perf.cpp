#include "core/perf.h"

#include "core/clock.h"
#include "platform/app_paths.h"

#include <QDir>
#include <QFile>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

QString Perf::label_;
QString Perf::path_;

namespace {

constexpr qint64 kResetAbove = 200000;

// The log sits in a folder that other users can write to. It is opened without following a link
// planted at its name, and anything but a plain file of our own with one name is refused.
#ifdef Q_OS_WIN

HANDLE openLog(const QString& path, DWORD access, DWORD disposition)
{
    const std::wstring w = QDir::toNativeSeparators(path).toStdWString();
    HANDLE h = ::CreateFileW(w.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             disposition, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return h;
    BY_HANDLE_FILE_INFORMATION info;
    const bool plain = ::GetFileType(h) == FILE_TYPE_DISK && ::GetFileInformationByHandle(h, &info)
        && !(info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))
        && info.nNumberOfLinks <= 1;
    if (!plain) {
        ::CloseHandle(h);
        ::SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    return h;
}

bool prepareLog(const QString& path)
{
    HANDLE h = openLog(path, GENERIC_WRITE, OPEN_EXISTING);
    if (h == INVALID_HANDLE_VALUE)
        return ::GetLastError() == ERROR_FILE_NOT_FOUND;
    LARGE_INTEGER size;
    bool ok = ::GetFileSizeEx(h, &size) != 0;
    if (ok && size.QuadPart > kResetAbove) {
        LARGE_INTEGER zero;
        zero.QuadPart = 0;
        ok = ::SetFilePointerEx(h, zero, nullptr, FILE_BEGIN) && ::SetEndOfFile(h);
    }
    ::CloseHandle(h);
    return ok;
}

void appendLog(const QString& path, const QByteArray& line)
{
    HANDLE h = openLog(path, FILE_APPEND_DATA, OPEN_ALWAYS);
    if (h == INVALID_HANDLE_VALUE)
        return;
    DWORD written = 0;
    ::WriteFile(h, line.constData(), DWORD(line.size()), &written, nullptr);
    ::CloseHandle(h);
}

#else

int openLog(const QString& path, int flags)
{
    const int fd = ::open(QFile::encodeName(path).constData(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0)
        return -1;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_nlink > 1) {
        ::close(fd);
        errno = EPERM;
        return -1;
    }
    return fd;
}

bool prepareLog(const QString& path)
{
    const int fd = openLog(path, O_WRONLY);
    if (fd < 0)
        return errno == ENOENT;
    struct stat st;
    bool ok = ::fstat(fd, &st) == 0;
    if (ok && st.st_size > kResetAbove)
        ok = ::ftruncate(fd, 0) == 0;
    ::close(fd);
    return ok;
}

void appendLog(const QString& path, const QByteArray& line)
{
    const int fd = openLog(path, O_WRONLY | O_APPEND | O_CREAT);
    if (fd < 0)
        return;
    const char* p = line.constData();
    qsizetype left = line.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        p += n;
        left -= n;
    }
    ::close(fd);
}

#endif

} // namespace

QElapsedTimer& Perf::watch()
{
    static QElapsedTimer w;
    return w;
}

QString Perf::logPath()
{
    return AppPaths::join(QDir::toNativeSeparators(QDir::tempPath()), QStringLiteral("guanlan_perf.log"));
}

void Perf::start(const QString& label)
{
    label_ = label;
    watch().start();
    path_.clear();
    const QString p = logPath();
    if (prepareLog(p))
        path_ = p;
    mark(QStringLiteral("进程启动"));
}

void Perf::mark(const QString& text)
{
    if (path_.isEmpty())
        return;
    const qint64 elapsed = watch().isValid() ? watch().elapsed() : 0;
    const QString line = Clock::localNow().toString(QStringLiteral("HH:mm:ss.zzz")) + QStringLiteral(" [") + label_
        + QStringLiteral("] +") + QString::number(elapsed) + QStringLiteral("ms ") + text + u'\n';
    appendLog(path_, line.toUtf8());
}

QString Perf::labelFor(const QStringList& args)
{
    for (const QString& a : args) {
        if (a.startsWith(QLatin1String("--radar=")))
            return QStringLiteral("雷达窗口");
    }
    return QStringLiteral("主窗口");
}

void Perf::markLaunchDelays(const QStringList& args)
{
    for (const QString& a : args) {
        if (!a.startsWith(QLatin1String("--t0=")))
            continue;
        bool ok = false;
        const qint64 t0 = a.mid(5).toLongLong(&ok);
        if (ok)
            mark(QStringLiteral("从点击雷达按钮到程序开始运行：%1ms").arg(Clock::nowMs() - t0));
    }
}

void Perf::stop() { path_.clear(); }
