#include "platform/atomic_file.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <atomic>
#include <cerrno>

#ifdef Q_OS_WIN
#include <io.h>
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#include <cstdio>
#endif

namespace AtomicFile {
namespace {

QString native(const QString& path) { return QDir::toNativeSeparators(path); }

QString writeError(const QString& path, const QString& reason)
{
    return QStringLiteral("无法写入 %1：%2").arg(native(path), reason);
}

} // namespace

// Flushes the file's data from the OS cache to the disk.
bool syncToDisk(int fd)
{
#ifdef Q_OS_WIN
    return ::_commit(fd) == 0;
#else
    int rc;
    do {
        rc = ::fsync(fd);
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
#endif
}


QString writeSynced(const QString& path, const QByteArray& bytes)
{
    // Unlink first and create exclusively, so a file or link of that name is replaced, never followed.
    QFile::remove(path);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered))
        return writeError(path, f.errorString());
    QString err;
    if (f.write(bytes) != bytes.size())
        err = writeError(path, f.errorString());
    else if (!syncToDisk(f.handle()))
        err = writeError(path, qt_error_string(errno));
    f.close();
    if (err.isEmpty() && f.error() != QFileDevice::NoError)
        err = writeError(path, f.errorString());
    if (!err.isEmpty())
        QFile::remove(path);
    return err;
}

QString replace(const QString& from, const QString& to)
{
#ifdef Q_OS_WIN
    const std::wstring src = QDir::toNativeSeparators(from).toStdWString();
    const std::wstring dst = QDir::toNativeSeparators(to).toStdWString();
    if (!::MoveFileExW(src.c_str(), dst.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return QStringLiteral("无法替换 %1：%2").arg(native(to), qt_error_string(int(::GetLastError())));
    return {};
#else
    const QByteArray src = QFile::encodeName(from);
    const QByteArray dst = QFile::encodeName(to);
    struct stat st;
    if (::stat(dst.constData(), &st) == 0 && S_ISREG(st.st_mode))
        (void)::chmod(src.constData(), st.st_mode & 07777);
    if (::rename(src.constData(), dst.constData()) != 0)
        return QStringLiteral("无法替换 %1：%2").arg(native(to), qt_error_string(errno));
    return {};
#endif
}

QString write(const QString& path, const QByteArray& bytes)
{
    static std::atomic<quint64> counter{0};
    const QString tmp = path + QStringLiteral(".tmp-%1-w%2").arg(QCoreApplication::applicationPid()).arg(++counter);
    QString err = writeSynced(tmp, bytes);
    if (!err.isEmpty())
        return err;
    err = replace(tmp, path);
    if (!err.isEmpty())
        removeQuietly(tmp);
    return err;
}

void removeQuietly(const QString& path) { QFile::remove(path); }

} // namespace AtomicFile
