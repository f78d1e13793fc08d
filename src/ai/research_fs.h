#pragma once
#include <QFileInfo>
#include <QList>
#include <QString>

// File-system helpers of the research folder: only plain files directly in a folder count, and
// no symbolic link (or junction) is ever followed.
namespace ResearchFs {

// Creates dir with its missing parents; a research folder made here is private to the user
// (0700 on Linux). Returns an error text, empty on success.
[[nodiscard]] QString ensureDir(const QString& dir);

// The plain files directly in dir (no links, no folders), in listing order; empty when absent.
QList<QFileInfo> plainFiles(const QString& dir);

// True when path is a plain file and not a link.
bool isPlainFile(const QString& path);

// dir + "/" + name.
inline QString join(const QString& dir, const QString& name) { return dir + QLatin1Char('/') + name; }

// Appends bytes to a plain file (created when missing) and flushes them to the disk.
[[nodiscard]] QString appendSynced(const QString& path, const QByteArray& bytes);

} // namespace ResearchFs
