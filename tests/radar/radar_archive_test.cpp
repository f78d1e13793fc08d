#include "core/clock.h"
#include "radar/radar_hub.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <set>
#include <gtest/gtest.h>

struct RadarHubTestAccess {
    static bool load(RadarHub& h, const QString& type)
    {
        auto f = h.loadArchive(type);
        return testsupport::waitFor([&] { return f.isFinished(); });
    }
    template <class R> static void record(RadarHub& h, const QString& type, const R& r)
    {
        h.recordAlert(type, r.m, r);
    }
    static bool flush(RadarHub& h, qint64 now) { return h.flushArchive(now); }
    static QString file(const QString& type) { return RadarHub::radarArchiveFile(type); }
};
using A = RadarHubTestAccess;

namespace {

constexpr qint64 kNow = 1750000000000;
constexpr qint64 kDay = 86400000;

WaterRec water(qint64 t, const QString& m = "M1")
{
    WaterRec w;
    w.t = t;
    w.baseT = t - 1000;
    w.m = m;
    w.mk = "ah";
    w.book = "X";
    w.line = -0.5;
    w.price = 1.95;
    w.base = 1.9;
    w.delta = 0.05;
    w.th = 0.02;
    w.row = std::make_shared<const Q>(m, "ah", "X", -0.5, Prices{1.95, 1.9});
    return w;
}

QByteArray lineOf(const WaterRec& w, bool withMeta = true)
{
    Json j = RadarRecords::encodeAlert(w);
    if (withMeta) {
        j["league"] = "英超";
        j["kick"] = 1750000000;
    }
    return JsonUtil::dumpBytes(j);
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

class RadarArchive : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        qputenv("APPDATA", dir.path().toUtf8());
        Clock::setFixed(kNow);
        path = A::file("water");
    }
    void TearDown() override
    {
        Clock::reset();
        qunsetenv("APPDATA");
    }
    QTemporaryDir dir;
    QString path;
    Store store;
    RadarHub hub{&store};
};

} // namespace

TEST_F(RadarArchive, MissingFileLoadsEmptyAndIsCreatedAtTheFirstFlush)
{
    ASSERT_TRUE(A::load(hub, "water"));
    EXPECT_TRUE(hub.waterHistory.empty());
    EXPECT_FALSE(hub.error);
    EXPECT_FALSE(QFileInfo::exists(path));
    store.metas["M1"] = Meta{1750000000, "英超"};
    A::record(hub, "water", water(kNow));
    EXPECT_EQ(hub.waterHistory.size(), 1u) << "in the history at once";
    EXPECT_EQ(hub.waterHistory[0].why, "命中");
    EXPECT_EQ(hub.waterHistory[0].end, kNow);
    A::flush(hub, kNow);
    EXPECT_EQ(readAll(path), lineOf(water(kNow)) + "\n");
    EXPECT_EQ(hub.archiveLines.at("water").size(), 1u);
    EXPECT_TRUE(hub.pendingLines.at("water").empty());
}

TEST_F(RadarArchive, LoadDropsExpiredBrokenAndRealTimedLinesAndRewrites)
{
    Json realT = Json::parse(lineOf(water(kNow - 10)).toStdString());
    realT["t"] = 5.0;
    writeFile(path, lineOf(water(kNow - kDay - 1)) + "\n" + "not json\n" + lineOf(water(kNow - 20)) + "\n" +
                        JsonUtil::dumpBytes(realT) + "\n" + lineOf(water(kNow - 30, "M2"), false) + "\n");
    ASSERT_TRUE(A::load(hub, "water"));
    ASSERT_EQ(hub.waterHistory.size(), 2u);
    EXPECT_EQ(hub.waterHistory[0].t, kNow - 20);
    EXPECT_EQ(hub.waterHistory[1].m, "M2");
    EXPECT_EQ(hub.archivedMeta.at("M1").league, "英超");
    EXPECT_EQ(hub.archivedMeta.at("M2").league, "其他");
    EXPECT_EQ(hub.archivedMeta.at("M2").kickoff, 0);
    EXPECT_EQ(readAll(path), lineOf(water(kNow - 20)) + "\n" + lineOf(water(kNow - 30, "M2"), false) + "\n");
    EXPECT_FALSE(QFileInfo::exists(path + ".next"));
    EXPECT_FALSE(hub.error);
}

TEST_F(RadarArchive, AValidFileIsNotRewritten)
{
    const QByteArray bytes = lineOf(water(kNow - 20)) + "\r\n" + lineOf(water(kNow - 10)) + "\r\n";
    writeFile(path, bytes);
    ASSERT_TRUE(A::load(hub, "water"));
    EXPECT_EQ(hub.waterHistory.size(), 2u);
    EXPECT_EQ(readAll(path), bytes);
}

TEST_F(RadarArchive, ALargeFileLoadsInSlices)
{
    QByteArray bytes;
    for (int i = 0; i < 1000; ++i)
        bytes += lineOf(water(kNow - 1000 + i)) + "\n";
    writeFile(path, bytes);
    std::set<size_t> seen; // history sizes seen by the event loop while the load runs
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { seen.insert(hub.waterHistory.size()); });
    ticker.start(0);
    ASSERT_TRUE(A::load(hub, "water"));
    EXPECT_EQ(hub.waterHistory.size(), 1000u);
    EXPECT_EQ(hub.waterHistory.back().t, kNow - 1);
    EXPECT_TRUE(seen.count(250) && seen.count(500) && seen.count(750)) << "the event loop runs between slices";
}

TEST_F(RadarArchive, FailedAppendsStayPendingAndNoHalfLineSurvives)
{
    store.metas["M1"] = Meta{1750000000, "英超"};
    ASSERT_TRUE(A::load(hub, "water"));
    QDir().mkpath(path); // a folder where the file must be
    A::record(hub, "water", water(kNow - 2));
    EXPECT_TRUE(A::flush(hub, kNow)) << "a new error text is a change";
    EXPECT_EQ(hub.error.value_or(""), "历史记录暂时无法保存");
    EXPECT_EQ(hub.pendingLines.at("water").size(), 1u);
    QDir(path).removeRecursively();

    // A line cut short by a crash must not swallow the next one.
    writeFile(path, lineOf(water(kNow - 5)).left(30));
    A::record(hub, "water", water(kNow - 1));
    A::flush(hub, kNow + 1000);
    EXPECT_TRUE(hub.pendingLines.at("water").empty());
    const QList<QByteArray> lines = readAll(path).split('\n');
    ASSERT_EQ(lines.size(), 4); // cut line, two appended lines, final empty
    EXPECT_EQ(lines[1], lineOf(water(kNow - 2)));
    EXPECT_EQ(lines[2], lineOf(water(kNow - 1)));

    Store s2;
    RadarHub again(&s2);
    ASSERT_TRUE(A::load(again, "water"));
    EXPECT_EQ(again.waterHistory.size(), 2u);
}

TEST_F(RadarArchive, PruneOncePerMinuteAndDashGenerationOncePerPrune)
{
    ASSERT_TRUE(A::load(hub, "water"));
    A::record(hub, "water", water(kNow - kDay + 30000));
    A::record(hub, "water", water(kNow));
    A::flush(hub, kNow); // first flush prunes (lastPrune 0): nothing expired yet
    EXPECT_EQ(hub.lastPrune, kNow);
    EXPECT_FALSE(A::flush(hub, kNow + 59999));
    EXPECT_EQ(hub.waterHistory.size(), 2u);
    EXPECT_TRUE(A::flush(hub, kNow + 60000));
    EXPECT_EQ(hub.waterHistory.size(), 1u);
    EXPECT_EQ(readAll(path).count('\n'), 1);
    EXPECT_TRUE(readAll(path).startsWith(R"({"t":1750000000000,)"));

    // Dash: two hits expire in one prune, generation and revision rise by one.
    ASSERT_TRUE(A::load(hub, "dash"));
    for (int i = 0; i < 2; ++i) {
        DashHit h;
        h.key = QString("0|X|Y|M%1|pre_ah|0.0|0").arg(i);
        h.m = QString("M%1").arg(i);
        h.mk = "ah";
        h.a = std::make_shared<const Q>(h.m, "ah", "X", 0, Prices{1.9, 1.9});
        h.b = h.a;
        h.t = kNow + 60000 - kDay - 1 + 100000;
        A::record(hub, "dash", h);
    }
    const qint64 gen = hub.generation, rev = hub.revision;
    A::flush(hub, kNow + 120000);
    EXPECT_EQ(hub.dashHistory.size(), 2u);
    EXPECT_TRUE(A::flush(hub, kNow + 200000));
    EXPECT_TRUE(hub.dashHistory.empty());
    EXPECT_EQ(hub.generation, gen + 1);
    EXPECT_EQ(hub.revision, rev + 1);
}

TEST_F(RadarArchive, ClearOnlyWhatThisProcessOwns)
{
    writeFile(path, lineOf(water(kNow - 20)) + "\n");
    hub.clearHistory("water");
    EXPECT_EQ(readAll(path), lineOf(water(kNow - 20)) + "\n") << "not owned: untouched";

    ASSERT_TRUE(A::load(hub, "water"));
    A::record(hub, "water", water(kNow - 10));
    hub.error = "old";
    hub.clearHistory("water");
    EXPECT_EQ(readAll(path), "");
    EXPECT_TRUE(hub.waterHistory.empty());
    EXPECT_TRUE(hub.pendingLines.at("water").empty());
    EXPECT_TRUE(hub.archivedMeta.empty());
    EXPECT_FALSE(hub.error);

    A::record(hub, "water", water(kNow - 5));
    QDir().mkpath(path + ".next");
    hub.clearHistory("water");
    EXPECT_EQ(hub.error.value_or(""), "历史记录清空失败");
    EXPECT_EQ(hub.waterHistory.size(), 1u);
    EXPECT_EQ(hub.pendingLines.at("water").size(), 1u);
}

TEST_F(RadarArchive, AFailedLoadNeverLetsAPruneEraseUnreadLines)
{
    QDir().mkpath(path); // unreadable as a file
    ASSERT_TRUE(A::load(hub, "water"));
    EXPECT_EQ(hub.error.value_or(""), "历史记录无法读取，请检查本地文件权限");
    QDir(path).removeRecursively();
    const QByteArray unread = lineOf(water(kNow - 100)) + "\n";
    writeFile(path, unread); // stands for the lines the failed load never read

    A::record(hub, "water", water(kNow - kDay + 1000));
    A::flush(hub, kNow);
    EXPECT_TRUE(A::flush(hub, kNow + 60000)) << "the expired hit leaves the history";
    EXPECT_TRUE(hub.waterHistory.empty());
    EXPECT_TRUE(readAll(path).startsWith(unread)) << "the file is never rewritten from memory";
}
