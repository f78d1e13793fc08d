#include "platform/atomic_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

void writePlain(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// Names in the folder other than the ones given: leftover temporary files.
QStringList leftovers(const QTemporaryDir& dir, const QStringList& expected)
{
    QStringList names = QDir(dir.path()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::System);
    for (const QString& e : expected)
        names.removeAll(e);
    return names;
}

TEST(AtomicFile, WritesNewFileAndReplacesExistingOneWithoutLeftovers)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("plans.json");
    EXPECT_EQ(AtomicFile::write(path, "[1]"), QString());
    EXPECT_EQ(readFile(path), "[1]");
    EXPECT_EQ(AtomicFile::write(path, "[1,2,3]"), QString());
    EXPECT_EQ(readFile(path), "[1,2,3]");
    EXPECT_EQ(AtomicFile::write(path, ""), QString());
    EXPECT_EQ(readFile(path), "");
    EXPECT_TRUE(leftovers(dir, {"plans.json"}).isEmpty()) << leftovers(dir, {"plans.json"}).join(", ").toStdString();
}

TEST(AtomicFile, ReplaceOverwritesWhereQFileRenameRefuses)
{
    QTemporaryDir dir;
    const QString from = dir.filePath("a.tmp");
    const QString to = dir.filePath("a.json");
    writePlain(from, "new");
    writePlain(to, "old");
    ASSERT_FALSE(QFile::rename(from, to)); // the reason this helper exists
    EXPECT_EQ(AtomicFile::replace(from, to), QString());
    EXPECT_EQ(readFile(to), "new");
    EXPECT_FALSE(QFileInfo::exists(from));
}

TEST(AtomicFile, MissingFolderGivesErrorTextAndLeavesNothing)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("no-such-folder/bets.json");
    const QString err = AtomicFile::write(path, "{}");
    EXPECT_FALSE(err.isEmpty());
    EXPECT_TRUE(err.contains("bets.json")) << err.toStdString();
    EXPECT_TRUE(leftovers(dir, {}).isEmpty());
}

TEST(AtomicFile, FailedRenameRemovesTemporaryFileAndKeepsTarget)
{
    QTemporaryDir dir;
    // A non-empty folder at the target's name cannot be replaced by a file.
    const QString target = dir.filePath("tracks.json");
    ASSERT_TRUE(QDir(dir.path()).mkpath("tracks.json/inner"));
    const QString err = AtomicFile::write(target, "[]");
    EXPECT_FALSE(err.isEmpty());
    EXPECT_TRUE(QFileInfo(target).isDir());
    EXPECT_TRUE(leftovers(dir, {"tracks.json"}).isEmpty()) << leftovers(dir, {"tracks.json"}).join(", ").toStdString();
}

#ifndef Q_OS_WIN
// A link planted at the name written (the target, or a guessed temporary name) must be
// replaced, never written through.
TEST(AtomicFile, LinkAtWrittenNameIsReplacedNotFollowed)
{
    const struct {
        const char* name;
        QString (*write)(const QString&, const QByteArray&);
        QByteArray bytes;
    } cases[] = {
        {"guard.json", &AtomicFile::write, "{}"},
        {"x.json.tmp-1-1", &AtomicFile::writeSynced, "data"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString victim = dir.filePath("victim.txt");
        const QString target = dir.filePath(c.name);
        writePlain(victim, "keep me");
        ASSERT_TRUE(QFile::link(victim, target));
        EXPECT_EQ(c.write(target, c.bytes), QString());
        EXPECT_EQ(readFile(victim), "keep me");
        EXPECT_FALSE(QFileInfo(target).isSymLink());
        EXPECT_EQ(readFile(target), c.bytes);
    }
}

TEST(AtomicFile, ReplacedFileKeepsTargetPermissions)
{
    QTemporaryDir dir;
    const QString target = dir.filePath("keyring.json");
    writePlain(target, "old");
    ASSERT_TRUE(QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    EXPECT_EQ(AtomicFile::write(target, "new"), QString());
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
        | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    EXPECT_EQ(QFile::permissions(target) & others, QFileDevice::Permissions());
    EXPECT_TRUE(QFile::permissions(target) & QFileDevice::WriteOwner);
}
#endif

} // namespace
