#pragma once
#include <QByteArray>
#include <QString>

// Crash-safe whole-file writes: the bytes go to a temporary sibling that is flushed to the disk
// and then renamed over the target, so the target always holds either the old or the new content.
// Every operation returns an error text, empty on success.
namespace AtomicFile {

// Flushes an open file's data from the OS cache to the disk; false on failure.
bool syncToDisk(int fd);

// Writes bytes to path, replacing any file (or link) of that name, and flushes them to the disk.
// A failed write leaves no file at path.
[[nodiscard]] QString writeSynced(const QString& path, const QByteArray& bytes);

// Renames from over to, replacing an existing to in one step (POSIX rename, MoveFileExW on
// Windows; QFile::rename refuses to replace). An existing target's permissions carry over.
[[nodiscard]] QString replace(const QString& from, const QString& to);

// The whole write: a temporary sibling named path + ".tmp-<pid>-w<n>", flushed, then renamed
// over path. The temporary file is removed on any failure.
[[nodiscard]] QString write(const QString& path, const QByteArray& bytes);

// Removes a file; a missing file is not an error. Used to clear temporary files.
void removeQuietly(const QString& path);

} // namespace AtomicFile
