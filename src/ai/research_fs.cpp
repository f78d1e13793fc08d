/*
 * Wraps folder and file operations so that callers get an error text, a list or a bool, with no
 * state kept between calls. The listing and the single-file test apply the same filter, so both
 * leave out links and junctions.
 */
#include "ai/research_fs.h"

#include "platform/atomic_file.h"

#include <QDir>
#include <QFile>

#ifndef Q_OS_WIN
#include <cerrno>
#include <sys/stat.h>
#endif

namespace ResearchFs {

QString ensureDir(const QString& dir)
{
    const QFileInfo fi(dir);
    if (fi.isDir())
        return {};
    const QString abs = fi.absoluteFilePath();
    const QString parent = QFileInfo(abs).absolutePath();
    if (!QDir().mkpath(parent))
        return QStringLiteral("无法创建目录 %1").arg(QDir::toNativeSeparators(parent));
#ifndef Q_OS_WIN
    // EEXIST is let through because something else may have made the folder since the check above.
    if (::mkdir(QFile::encodeName(abs).constData(), 0700) != 0 && errno != EEXIST)
        return QStringLiteral("无法创建目录 %1：%2").arg(QDir::toNativeSeparators(abs), qt_error_string(errno));
#else
    QDir().mkdir(abs);
#endif
    // EEXIST can also mean a file of that name, and the Windows branch drops its result, so this
    // test decides.
    if (!QFileInfo(abs).isDir())
        return QStringLiteral("无法创建目录 %1").arg(QDir::toNativeSeparators(abs));
    return {};
}

QList<QFileInfo> plainFiles(const QString& dir)
{
    QList<QFileInfo> out;
    const QDir d(dir);
    if (!d.exists())
        return out;
    const QFileInfoList all =
        d.entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
    for (const QFileInfo& fi : all) {
        // QDir::Files also lists links that point to files, so they are dropped here.
        if (fi.isSymLink() || fi.isJunction() || !fi.isFile())
            continue;
        out.push_back(fi);
    }
    return out;
}

bool isPlainFile(const QString& path)
{
    const QFileInfo fi(path);
    return fi.isFile() && !fi.isSymLink() && !fi.isJunction();
}

QString appendSynced(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        return QStringLiteral("无法写入 %1：%2").arg(QDir::toNativeSeparators(path), f.errorString());
    // A short write counts as a failure too, though some bytes may already be in the file.
    if (f.write(bytes) != bytes.size() || !AtomicFile::syncToDisk(f.handle()))
        return QStringLiteral("无法写入 %1：%2").arg(QDir::toNativeSeparators(path), f.errorString());
    return {};
}

} // namespace ResearchFs
