/*
 * Common ground for tests of the research store: a fixed key, a sample builder, raw file helpers
 * and a fixture with a temporary data folder. The fixture's vault comes from the fixed key, so
 * files written through it can be read back by any code given that key. Its loading helpers go
 * through the real loader and so show what is on disk.
 */
#pragma once
#include "ai/research_fs.h"
#include "ai/store.h"
#include "core/clock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <set>

namespace researchtest {

inline const QString kKey = QStringLiteral("abcdefabcdefabcdefabcdefabcdefabcdefabcdefabcdefabcdefabcdef0123");

inline Sample sample(const QString& m, qint64 ts, const QString& mk = "ah", const QString& sd = "strong",
                     const QString& mo = "pre", double l = -0.5, double p = 1.9)
{
    Sample s;
    s.m = m;
    s.mk = mk;
    s.b = "b1";
    s.mo = mo;
    s.sd = sd;
    s.ts = ts;
    // In seconds, an hour after the sample, whereas ts is in milliseconds.
    s.k = ts / 1000 + 3600;
    s.l = l;
    s.p = p;
    s.setInd(u"_sh", 1);
    s.setInd(u"x1", 0.25);
    return s;
}

inline QByteArray readBytes(const QString& path)
{
    QFile f(path);
    // A file that cannot be opened reads as empty, just like an empty one.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline void writeBytes(const QString& path, const QByteArray& b)
{
    QFile f(path);
    // A failed ASSERT leaves this helper but not the calling test.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(b);
}

inline void setAge(const QString& path, qint64 ageMs)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    // The age counts back from Clock::nowMs().
    ASSERT_TRUE(
        f.setFileTime(QDateTime::fromMSecsSinceEpoch(Clock::nowMs() - ageMs), QFileDevice::FileModificationTime));
}

struct Folder : ::testing::Test {
    QTemporaryDir tmp;
    Vault vault = *Vault::fromHex(kKey);
    QString dir() const { return tmp.path() + "/r"; }
    QString path(const QString& name) const { return dir() + "/" + name; }

    void SetUp() override { QDir().mkpath(dir()); }
    // The hook is global and would reach into the next test.
    void TearDown() override { ResearchIO::setFaultHookForTest({}); }

    void writeFile(const QString& name, const std::vector<Sample>& samples)
    {
        ASSERT_EQ(vault.writeFile(path(name), Sample::toJsonArray(samples)), QString());
    }

    QStringList names(const QString& sub = {}) const
    {
        return QDir(sub.isEmpty() ? dir() : dir() + "/" + sub)
            .entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }

    std::vector<Sample> all() const { return ResearchIO::loadAll(vault, dir(), {}, 0).samples; }

    // The sample keys loaded, with how often each came back.
    std::multiset<QString> keys() const
    {
        std::multiset<QString> out;
        for (const Sample& s : all())
            out.insert(s.key());
        return out;
    }
};

} // namespace researchtest
