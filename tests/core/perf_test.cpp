#include "core/perf.h"

#include "core/clock.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#endif

namespace {

QByteArray readBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QStringList linesOf(const QString& path)
{
    QStringList lines = QString::fromUtf8(readBytes(path)).split(u'\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

void writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// Every test logs into a temporary folder of its own through TMPDIR.
class PerfTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QByteArray savedTmp = qgetenv("TMPDIR");
    QString log;

    void SetUp() override
    {
        qputenv("TMPDIR", QFile::encodeName(dir.path()));
        Perf::stop();
        log = Perf::logPath();
    }
    void TearDown() override
    {
        Perf::stop();
        Clock::reset();
        if (savedTmp.isNull())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", savedTmp);
    }
};

TEST_F(PerfTest, LogLivesInTheTemporaryFolder)
{
    EXPECT_EQ(QFileInfo(log).fileName(), "guanlan_perf.log");
    EXPECT_EQ(QFileInfo(log).absolutePath(), QFileInfo(dir.path()).absoluteFilePath());
}

TEST_F(PerfTest, LinesHaveTimeOfDayLabelElapsedAndText)
{
    Clock::setFixed(QDateTime(QDate(2024, 3, 9), QTime(9, 41, 7, 52)).toMSecsSinceEpoch());
    Perf::start("主窗口");
    Perf::mark("登录接口完成");
    const QByteArray bytes = readBytes(log);
    ASSERT_TRUE(bytes.endsWith('\n'));
    const QStringList lines = linesOf(log);
    ASSERT_EQ(lines.size(), 2);
    const QRegularExpression shape(QStringLiteral("^09:41:07\\.052 \\[主窗口\\] \\+(\\d+)ms (.*)$"));
    const auto first = shape.match(lines[0]);
    ASSERT_TRUE(first.hasMatch()) << lines[0].toStdString();
    EXPECT_EQ(first.captured(2), "进程启动");
    const auto second = shape.match(lines[1]);
    ASSERT_TRUE(second.hasMatch()) << lines[1].toStdString();
    EXPECT_EQ(second.captured(2), "登录接口完成");
    EXPECT_LE(first.captured(1).toLongLong(), second.captured(1).toLongLong());
}

TEST_F(PerfTest, MarkBeforeStartWritesNothing)
{
    Perf::mark("首帧画出");
    EXPECT_FALSE(QFileInfo::exists(log));
}

TEST_F(PerfTest, LogOverTheLimitIsEmptiedAtStartOnly)
{
    struct Case {
        qsizetype size;
        bool emptied;
    };
    for (const Case c : {Case{200000, false}, Case{200001, true}}) {
        Perf::stop();
        writeBytes(log, QByteArray(c.size, 'x'));
        Perf::start("雷达窗口");
        const QByteArray bytes = readBytes(log);
        if (c.emptied) {
            const QStringList lines = linesOf(log);
            ASSERT_EQ(lines.size(), 1) << "size " << c.size;
            EXPECT_TRUE(
                QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d{3} \\[雷达窗口\\] \\+\\d+ms 进程启动$"))
                    .match(lines[0])
                    .hasMatch())
                << lines[0].toStdString();
        } else {
            EXPECT_TRUE(bytes.startsWith(QByteArray(c.size, 'x'))) << "size " << c.size;
            EXPECT_GT(bytes.size(), c.size);
        }
    }
    // Growth during a run is never cut.
    for (int i = 0; i < 10; ++i)
        Perf::mark(QString(30000, u'y'));
    EXPECT_GT(QFileInfo(log).size(), 200000);
}

TEST_F(PerfTest, LabelFollowsTheRadarSwitch)
{
    EXPECT_EQ(Perf::labelFor({"guanlan", "--radar=dash", "--relay=4100"}), "雷达窗口");
    EXPECT_EQ(Perf::labelFor({"guanlan", "--settings=dash", "--relay=4100"}), "主窗口");
    EXPECT_EQ(Perf::labelFor({"guanlan"}), "主窗口");
    EXPECT_EQ(Perf::labelFor({"guanlan", "--radar"}), "主窗口");
}

TEST_F(PerfTest, LaunchDelayIsLoggedForIntegerT0Only)
{
    const qint64 now = QDateTime(QDate(2024, 3, 9), QTime(20, 0)).toMSecsSinceEpoch();
    Clock::setFixed(now);
    Perf::start("雷达窗口");
    Perf::markLaunchDelays({"guanlan", "--radar=eu", "--t0=" + QString::number(now - 850), "--t0=abc", "--t0="});
    const QStringList lines = linesOf(log);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].endsWith("进程启动"));
    EXPECT_TRUE(lines[1].endsWith("ms 从点击雷达按钮到程序开始运行：850ms")) << lines[1].toStdString();
}

TEST_F(PerfTest, UnusableFolderLosesLinesSilently)
{
    qputenv("TMPDIR", QFile::encodeName(dir.filePath("no-such-folder")));
    Perf::start("主窗口");
    Perf::mark("登录完成");
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("no-such-folder")));
}

#ifndef Q_OS_WIN
TEST_F(PerfTest, LinkPlantedAtTheLogIsRefused)
{
    // Another user plants a link to a file of ours: it must be neither emptied nor written.
    const QString victim = dir.filePath("victim.txt");
    writeBytes(victim, QByteArray(250000, 'v'));
    ASSERT_TRUE(QFile::link(victim, log));
    Perf::start("主窗口");
    Perf::mark("登录完成");
    EXPECT_EQ(readBytes(victim), QByteArray(250000, 'v'));
    EXPECT_TRUE(QFileInfo(log).isSymLink());
}

TEST_F(PerfTest, DanglingLinkIsNotFollowedToCreateItsTarget)
{
    const QString target = dir.filePath("created-by-us.txt");
    ASSERT_TRUE(QFile::link(target, log));
    Perf::start("主窗口");
    Perf::mark("登录完成");
    EXPECT_FALSE(QFileInfo::exists(target));
}

TEST_F(PerfTest, LinkPlantedAfterStartIsRefused)
{
    Perf::start("主窗口");
    ASSERT_TRUE(QFile::remove(log));
    const QString victim = dir.filePath("victim.txt");
    writeBytes(victim, "keep");
    ASSERT_TRUE(QFile::link(victim, log));
    Perf::mark("首帧画出");
    EXPECT_EQ(readBytes(victim), "keep");
}

TEST_F(PerfTest, HardLinkOrPipeAtTheLogIsRefusedWithoutBlocking)
{
    const QString victim = dir.filePath("victim.txt");
    writeBytes(victim, QByteArray(250000, 'v'));
    ASSERT_EQ(::link(QFile::encodeName(victim).constData(), QFile::encodeName(log).constData()), 0);
    Perf::start("主窗口");
    Perf::mark("登录完成");
    EXPECT_EQ(readBytes(victim), QByteArray(250000, 'v'));

    ASSERT_TRUE(QFile::remove(log));
    ASSERT_EQ(::mkfifo(QFile::encodeName(log).constData(), 0600), 0);
    Perf::start("主窗口"); // a writer opening a pipe with no reader would hang here
    Perf::mark("登录完成");
    SUCCEED();
}
#endif

} // namespace
