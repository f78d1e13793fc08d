/*
 * Runs compaction and purging on a temporary folder and checks which files and samples are left.
 * The tests write segments (s-), day files (d-) or backup files, call compact or purgeJunk, and
 * then look at the folder's names and sample keys. A compaction takes the segments in batches,
 * writes and reads back one file per day and batch, and only then retires the sources to backup,
 * so the next run can make good a stop in between. Faults are injected through a hook that is
 * called with the name of the step about to count.
 */
#include "research_fixture.h"

#include <QDateTime>
#include <QRandomGenerator>
#include <QRegularExpression>

using namespace researchtest;

namespace {

// 24 hours in ms. Day files go by the local calendar instead, so a sample kDay old is usually, but
// not by definition, in the day before.
constexpr qint64 kDay = 86400000;

// The time is read once per test: a sample built again later with the same offset from now gets
// the same key, which is how the tests look samples up.
struct Compact : Folder {
    qint64 now = Clock::nowMs();

    // Segments holding samples of a few days, some of them shared between segments.
    void seed()
    {
        // Sample a is in two segments with the same time, so five written samples have four keys.
        // At noon a and d are of today, b of yesterday and c of the day before: three days. At
        // 00:30 a moves to yesterday and joins b, and it is still three.
        writeFile("s-100-1.yfv", {sample("a", now - 3600000), sample("b", now - kDay - 60000)});
        writeFile("s-100-2.yfv", {sample("a", now - 3600000), sample("c", now - 2 * kDay)});
        writeFile("s-100-3.yfv", {sample("d", now - 1000)});
    }

    QStringList dayFiles() const { return names().filter(QRegularExpression("^d-.*\\.yfv$")); }
    QStringList segments() const { return names().filter(QRegularExpression("^s-.*\\.yfv$")); }
};

} // namespace

TEST_F(Compact, MergesSegmentsIntoVerifiedDayFilesAndRetiresThem)
{
    seed();
    const auto before = keys();
    ASSERT_EQ(before.size(), 4u);
    ASSERT_EQ(ResearchIO::compact(vault, dir(), 0), QString());
    EXPECT_TRUE(segments().isEmpty());
    EXPECT_EQ(dayFiles().size(), 3) << dayFiles().join(",").toStdString();
    // The digit before .yfv is the batch's number, counted from 0. Three small segments fit into
    // one batch, so each name ends in 0.
    for (const QString& d : dayFiles())
        EXPECT_TRUE(QRegularExpression("^d-[0-9]{8}-[0-9]+0\\.yfv$").match(d).hasMatch()) << d.toStdString();
    EXPECT_EQ(keys(), before);
    EXPECT_EQ(names("backup").size(), 3);
    EXPECT_TRUE(QFile::exists(path(".restored-2")));
    EXPECT_FALSE(QFile::exists(path(".compact.lock")));
    // The day of a sample is its local calendar day.
    const QString today = ResearchIO::day(now - 1000);
    // Sample d is of today, and a joins it only if an hour ago was the same day: 2 samples at
    // noon, 1 at 00:30.
    EXPECT_EQ(ResearchIO::readFile(vault, path(dayFiles().filter("d-" + today).value(0))).size(),
              today == ResearchIO::day(now - 3600000) ? 2u : 1u);
}

TEST_F(Compact, SameKeyInOneBatchIsWrittenOnceAndUnreadableSegmentsStay)
{
    Sample first = sample("a", now - 1000);
    Sample later = first;
    // Only p differs, so both samples still have one key and meet in the same batch.
    later.p = 3.3;
    writeFile("s-1-1.yfv", {first});
    writeFile("s-1-2.yfv", {later});
    writeBytes(path("s-1-3.yfv"), ""); // empty: retired without output
    // Written with another key than the fixture's, so the compaction cannot read it. It must
    // neither fail the run nor be retired, since its samples would then be in no day file.
    ASSERT_EQ(Vault::fromHex(QString(64, QLatin1Char('9')))->writeFile(path("s-1-4.yfv"), "[]"), QString());
    ASSERT_EQ(ResearchIO::compact(vault, dir(), 0), QString());
    EXPECT_EQ(segments(), QStringList{"s-1-4.yfv"}) << "another key's segment stays in place";
    ASSERT_EQ(dayFiles().size(), 1);
    const auto day = ResearchIO::readFile(vault, path(dayFiles()[0]));
    ASSERT_EQ(day.size(), 1u);
    EXPECT_EQ(day[0].p, 3.3) << "the later sample replaces the earlier";
}

TEST_F(Compact, RetentionByDayFileNameAndTheCutDay)
{
    // Whole seconds are taken before the days are subtracted, and the result is turned into a
    // local day name. The two names are one day apart, on either side of the retention limit.
    const QString cutDay = ResearchIO::day((now / 1000 - 30 * 86400) * 1000);
    const QString dayBefore = ResearchIO::day((now / 1000 - 31 * 86400) * 1000);
    writeFile("d-" + dayBefore + "-10.yfv", {sample("old", now - 31 * kDay)});
    // The cut falls inside this day, and the sample lies a minute after it. The file has to stay,
    // since a day that is only partly too old still holds samples worth keeping.
    writeFile("d-" + cutDay + "-10.yfv", {sample("edge", now - 30 * kDay + 60000)});
    // A segment's name tells no day, so here the cut is applied to each sample while merging: the
    // one of 40 days goes, the new one stays.
    writeFile("s-1-1.yfv", {sample("older", now - 40 * kDay), sample("new", now - 1000)});
    ASSERT_EQ(ResearchIO::compact(vault, dir(), 30), QString());
    EXPECT_FALSE(QFile::exists(path("d-" + dayBefore + "-10.yfv")));
    EXPECT_TRUE(QFile::exists(path("d-" + cutDay + "-10.yfv")));
    std::set<QString> ms;
    for (const Sample& s : all())
        ms.insert(s.m);
    EXPECT_EQ(ms, (std::set<QString>{"edge", "new"})) << "samples below the cut are dropped";

    // Keep days 0: nothing retired, nothing dropped.
    writeFile("d-19990101-10.yfv", {sample("ancient", 915148800000)});
    writeFile("s-1-2.yfv", {sample("older", now - 40 * kDay)});
    ASSERT_EQ(ResearchIO::compact(vault, dir(), 0), QString());
    EXPECT_TRUE(QFile::exists(path("d-19990101-10.yfv")));
    EXPECT_EQ(keys().count(sample("older", now - 40 * kDay).key()), 1u);
}

TEST_F(Compact, BatchesOf4MiB)
{
    // Ten segments of just over 1 MiB (incompressible text) form batches of 4, 4 and 2.
    QRandomGenerator g(5);
    for (int i = 0; i < 10; ++i) {
        // A random letter carries about 4.7 bits, so 1,850,000 of them cannot be packed below some
        // 1.09 million bytes, just over 1 MiB. The generator's fixed seed keeps the sizes the same
        // in each run.
        QByteArray noise(1850000, '\0');
        for (char& c : noise)
            c = char('a' + g.bounded(26));
        Sample s = sample(QStringLiteral("seg%1-").arg(i) + QString::fromLatin1(noise.left(900000)), now - 1000 - i);
        s.b = QString::fromLatin1(noise.mid(900000));
        writeFile(QStringLiteral("s-1-%1.yfv").arg(i), {s});
        const qint64 size = QFileInfo(path(QStringLiteral("s-1-%1.yfv").arg(i))).size();
        // Both bounds are needed for batches of four: at 1 MiB or more, four segments reach 4 MiB
        // and close the batch, while below a third of 4 MiB three of them do not.
        ASSERT_GE(size, 1048576);
        ASSERT_LT(size, 4194304 / 3);
    }
    ASSERT_EQ(ResearchIO::compact(vault, dir(), 0), QString());
    const QStringList days = dayFiles();
    ASSERT_EQ(days.size(), 3);
    std::map<QChar, std::set<QString>> byBatch;
    // The fifth character from the end is the batch digit, and the first five letters of m name
    // the segment the sample came from.
    for (const QString& d : days)
        for (const Sample& s : ResearchIO::readFile(vault, path(d)))
            byBatch[d.at(d.size() - 5)].insert(s.m.left(5));
    EXPECT_EQ(byBatch['0'], (std::set<QString>{"seg0-", "seg1-", "seg2-", "seg3-"}));
    EXPECT_EQ(byBatch['1'], (std::set<QString>{"seg4-", "seg5-", "seg6-", "seg7-"}));
    EXPECT_EQ(byBatch['2'], (std::set<QString>{"seg8-", "seg9-"}));
}

TEST_F(Compact, FailuresBetweenStepsLoseAndDuplicateNothing)
{
    // One row per place where a compaction can stop. A failed retirement is not reported as an
    // error, because the day files already hold the samples by then.
    struct Case {
        const char* name;
        const char* step;
        bool kill; // stop there as a killed process would, instead of failing the step
        bool reportsError;
    } cases[] = {
        {"day file write fails", "day-write", false, true},
        {"day file reads back short", "day-verify", false, true},
        {"killed before the sources are retired", "retire", true, true},
        {"retiring fails", "retire", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(dir()).removeRecursively();
        QDir().mkpath(dir());
        seed();
        const auto before = keys();
        int calls = 0;
        // Only calls of the chosen step are counted, and the first one passes. The fault thus
        // strikes with one file already done, the state in which samples could be lost or doubled.
        // An empty answer lets the step go on, a text fails it.
        ResearchIO::setFaultHookForTest([&](const char* step, const QString&) -> QString {
            if (QLatin1String(step) != QLatin1String(c.step) || ++calls < 2)
                return {};
            if (c.kill)
                throw std::runtime_error("killed");
            return QStringLiteral("injected");
        });
        QString err;
        try {
            err = ResearchIO::compact(vault, dir(), 0);
        } catch (const std::runtime_error&) {
            err = "killed";
        }
        // The hook has to go before the second compaction: its counter is past 2, so it would fail
        // that run too, and it refers to locals of this pass.
        ResearchIO::setFaultHookForTest({});
        EXPECT_EQ(!err.isEmpty(), c.reportsError) << err.toStdString();
        EXPECT_EQ(keys(), before) << "every sample once, none lost";
        if (QLatin1String(c.step) != QLatin1String("retire")) {
            EXPECT_EQ(segments().size(), 3) << "no segment retired after a failed batch";
        }
        // The next compaction finishes the job.
        ASSERT_EQ(ResearchIO::compact(vault, dir(), 0), QString());
        EXPECT_EQ(keys(), before);
        EXPECT_TRUE(segments().isEmpty());
    }
}

TEST_F(Compact, LockInForceForTenMinutes)
{
    seed();
    writeBytes(path(".compact.lock"), "12345");
    // A lock of 9 minutes still counts, one of 10 does not. Compaction then returns without an
    // error and leaves the work for later, whereas the purge, which has to tell its caller,
    // reports that it is busy.
    setAge(path(".compact.lock"), 9 * 60000);
    ASSERT_EQ(ResearchIO::compact(vault, dir(), 0), QString());
    EXPECT_EQ(segments().size(), 3) << "a fresh lock holds compaction off";
    QString err;
    ResearchIO::purgeJunk(vault, dir(), &err);
    EXPECT_EQ(err, QStringLiteral("本地数据正在整理中，请过一会儿再试"));
    EXPECT_EQ(readBytes(path(".compact.lock")), QByteArray("12345"));

    setAge(path(".compact.lock"), 10 * 60000);
    ASSERT_EQ(ResearchIO::compact(vault, dir(), 0), QString());
    EXPECT_TRUE(segments().isEmpty()) << "a dead holder's lock is taken over";
    EXPECT_FALSE(QFile::exists(path(".compact.lock")));

    // While one compaction of the folder runs in this process, another returns at once.
    writeFile("s-2-1.yfv", {sample("z", now - 1000)});
    bool nestedRan = false;
    // The hook runs in the middle of the outer compaction, so the calls made in it meet a folder
    // that is truly in use. The flag is set first, which keeps the nested calls to a single round.
    ResearchIO::setFaultHookForTest([&](const char* step, const QString&) -> QString {
        if (QLatin1String(step) == QLatin1String("day-write") && !nestedRan) {
            nestedRan = true;
            EXPECT_EQ(ResearchIO::compact(vault, dir(), 0), QString());
            QString busy;
            ResearchIO::purgeJunk(vault, dir(), &busy);
            EXPECT_EQ(busy, QStringLiteral("本地数据正在整理中，请过一会儿再试"));
            // The nested calls have returned by now, and must not have taken the outer run's lock
            // with them.
            EXPECT_TRUE(QFile::exists(path(".compact.lock")));
        }
        return {};
    });
    ASSERT_EQ(ResearchIO::compact(vault, dir(), 0), QString());
    EXPECT_TRUE(nestedRan);
}

TEST_F(Compact, RestoresRetiredFilesOnce)
{
    QDir().mkpath(path("backup"));
    // A retired file's name is a time in ms followed by its old name. The file beside it lacks
    // that form and is not taken for a retired one.
    ASSERT_EQ(
        vault.writeFile(path("backup/1700000000000-s-1-1.yfv"), Sample::toJsonArray({sample("back", now - 1000)})),
        QString());
    writeBytes(path("backup/notes.yfv"), "the user's own");
    ASSERT_EQ(ResearchIO::compact(vault, dir(), 0), QString());
    EXPECT_EQ(keys().count(sample("back", now - 1000).key()), 1u);
    EXPECT_TRUE(QFile::exists(path(".restored-2")));
    const QStringList backup = names("backup");
    ASSERT_EQ(ResearchIO::compact(vault, dir(), 0), QString());
    EXPECT_EQ(names("backup"), backup) << "nothing restored the second time";
    EXPECT_TRUE(segments().isEmpty());
}

TEST_F(Compact, BackupPruneTouchesOnlyOldRetiredFiles)
{
    QDir().mkpath(path("backup"));
    const QStringList files = {"1700000000000-s-1-1.yfv", "1700000000001-d-20260101-10.yfv", "backup-2024.zip",
                               "my-s-file.yfv"};
    for (const QString& f : files) {
        // Age is taken from the file's time, not from the number in its name: the numbers are
        // nearly equal, yet the files of 15 days go and the one of 13 days stays.
        writeBytes(path("backup/" + f), "x");
        setAge(path("backup/" + f), 15 * kDay);
    }
    writeBytes(path("backup/1700000000002-s-2-2.yfv"), "x");
    setAge(path("backup/1700000000002-s-2-2.yfv"), 13 * kDay);
    QDir().mkpath(tmp.path() + "/elsewhere");
    writeBytes(tmp.path() + "/elsewhere/1700000000000-s-9-9.yfv", "x");
    setAge(tmp.path() + "/elsewhere/1700000000000-s-9-9.yfv", 30 * kDay);
    // The link has a retired file's name and leads to a file of 30 days. Neither the link nor its
    // target may be deleted.
    QFile::link(tmp.path() + "/elsewhere/1700000000000-s-9-9.yfv", path("backup/1700000000003-s-3-3.yfv"));

    ASSERT_EQ(ResearchIO::compact(vault, dir(), 0), QString());
    EXPECT_EQ(names("backup"),
              (QStringList{"1700000000002-s-2-2.yfv", "1700000000003-s-3-3.yfv", "backup-2024.zip", "my-s-file.yfv"}));
    EXPECT_TRUE(QFile::exists(tmp.path() + "/elsewhere/1700000000000-s-9-9.yfv"));
}

TEST_F(Compact, BackupFolderThatIsALinkIsNotFollowed)
{
    QDir().mkpath(tmp.path() + "/elsewhere");
    ASSERT_TRUE(QFile::link(tmp.path() + "/elsewhere", path("backup")));
    seed();
    const auto before = keys();
    ASSERT_EQ(ResearchIO::compact(vault, dir(), 0), QString());
    // Retired segments must not be moved through the link into a folder outside, and wiping later
    // leaves the link itself in place.
    EXPECT_TRUE(QDir(tmp.path() + "/elsewhere").isEmpty());
    EXPECT_EQ(keys(), before);
    ResearchIO::wipe(dir());
    EXPECT_TRUE(QFileInfo(path("backup")).isSymLink());
}

TEST_F(Compact, PurgeRemovesJunkAndVerifiesRewrites)
{
    // "done" is settled, "void" has a results entry but cannot settle, "stale" is too old, "fresh" may still settle.
    Sample stale = sample("stale", now - 5 * kDay);
    stale.k = stale.ts / 1000;
    writeFile("d-20260101-10.yfv",
              {sample("done", now - 1000), sample("void", now - 1000, "ah_ht"), sample("fresh", now - 1000)});
    writeFile("d-20260102-10.yfv", {stale});
    writeFile("d-20260103-10.yfv", {sample("fresh", now - 2000)});
    writeFile("s-1-1.yfv", {sample("done", now - 3000)});
    // The last two numbers of "void" are -1, so its ah_ht sample finds no score to settle by,
    // although the match has an entry.
    ASSERT_EQ(ResearchIO::saveResults(vault, dir(), {{"done", {1, 0, 0, 0}}, {"void", {1, 0, -1, -1}}}), QString());

    QString err;
    const auto r = ResearchIO::purgeJunk(vault, dir(), &err);
    ASSERT_EQ(err, QString());
    // Six samples go in: "void" and "stale" are removed, two each of "done" and "fresh" are kept.
    // The two removed are of different matches, hence matches is 2 as well.
    EXPECT_EQ(r.removed, 2);
    EXPECT_EQ(r.matches, 2);
    EXPECT_EQ(r.kept, 4);
    std::set<QString> ms;
    for (const Sample& s : all())
        ms.insert(s.m);
    EXPECT_EQ(ms, (std::set<QString>{"done", "fresh"}));
    EXPECT_FALSE(QFile::exists(path("d-20260101-10.yfv")));
    EXPECT_FALSE(QFile::exists(path("d-20260102-10.yfv"))) << "all junk: retired without a replacement";
    EXPECT_TRUE(QFile::exists(path("d-20260103-10.yfv"))) << "no junk: unchanged";
    // A rewritten day file keeps its day and gets a c before .yfv, so it can stand beside the
    // source until it has been checked.
    EXPECT_EQ(names().filter(QRegularExpression("^d-20260101-[0-9]+0c\\.yfv$")).size(), 1);
    EXPECT_TRUE(segments().isEmpty()) << "the purge compacts first";

    const auto again = ResearchIO::purgeJunk(vault, dir(), &err);
    EXPECT_EQ(err, QString());
    EXPECT_EQ(again.removed, 0);
    EXPECT_EQ(again.matches, 0);
    EXPECT_EQ(again.kept, 4);
}

TEST_F(Compact, FailedPurgeVerificationStopsAndKeepsTheRest)
{
    writeFile("d-20260101-10.yfv", {sample("void", now - 1000, "ah_ht"), sample("fresh", now - 1000)});
    writeFile("d-20260102-10.yfv", {sample("void", now - 2000, "ah_ht"), sample("fresh", now - 2000)});
    ASSERT_EQ(ResearchIO::saveResults(vault, dir(), {{"void", {1, 0, -1, -1}}}), QString());
    // Only the second file's check fails, after the first has been replaced, so the test sees a
    // purge that stops halfway.
    ResearchIO::setFaultHookForTest([&](const char* step, const QString& p) -> QString {
        return QLatin1String(step) == QLatin1String("purge-verify") && p.contains("d-20260102") ? QStringLiteral("x")
                                                                                                : QString();
    });
    QString err;
    ResearchIO::purgeJunk(vault, dir(), &err);
    EXPECT_EQ(err, QStringLiteral("新文件核对没通过，已停止（已处理的部分有效，其余原样保留）"));
    EXPECT_FALSE(QFile::exists(path("d-20260101-10.yfv"))) << "the file handled before stays rewritten";
    EXPECT_TRUE(QFile::exists(path("d-20260102-10.yfv")));
    EXPECT_EQ(names().filter("c.yfv").size(), 1) << "the failed rewrite is deleted";
    EXPECT_FALSE(QFile::exists(path(".compact.lock")));
    // One sample is left in the rewritten first file and two in the untouched second one.
    EXPECT_EQ(keys().size(), 3u);
}
