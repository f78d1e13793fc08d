#include "core/local_data.h"

#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <gtest/gtest.h>

using testsupport::waitFor;

namespace {

void writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

QByteArray readBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

QStringList tempFiles(const QString& dir) { return QDir(dir).entryList({"*.tmp-*"}, QDir::Files | QDir::Hidden); }

template <typename T> bool finishes(const QFuture<T>& f)
{
    return waitFor([&] { return f.isFinished(); }, 10000);
}

// The error text of a failed future, or "" when it did not fail.
template <typename T> QString errorOf(QFuture<T> f)
{
    try {
        f.waitForFinished();
    } catch (const LocalFileError& e) {
        return e.message();
    }
    return {};
}

// A JSON document of exactly n bytes: {"a":"xxx…"}.
QByteArray jsonOfSize(qsizetype n)
{
    const QByteArray head = "{\"a\":\"";
    const QByteArray tail = "\"}";
    return head + QByteArray(n - head.size() - tail.size(), 'x') + tail;
}

// Holds every thread of the global pool until released, so work queued meanwhile cannot run.
class PoolBlocker {
public:
    PoolBlocker()
    {
        pool_->setMaxThreadCount(1);
        (void)QtConcurrent::run([this] {
            started_.release();
            release_.acquire();
        });
        started_.acquire();
    }
    ~PoolBlocker()
    {
        release();
        pool_->waitForDone();
        pool_->setMaxThreadCount(saved_);
    }
    void release()
    {
        if (!released_) {
            released_ = true;
            release_.release();
        }
    }

private:
    QThreadPool* pool_ = QThreadPool::globalInstance();
    int saved_ = QThreadPool::globalInstance()->maxThreadCount();
    QSemaphore started_, release_;
    bool released_ = false;
};

// ---- readLocalJson ----

TEST(ReadLocalJson, DecodesSmallFileAtOnceAndLargeFileOnWorkerWithEqualResults)
{
    QTemporaryDir dir;
    const QString small = dir.filePath("small.json");
    const QString large = dir.filePath("large.json");
    writeBytes(small, jsonOfSize(kWorkerReadBytes - 1));
    writeBytes(large, jsonOfSize(kWorkerReadBytes));
    ASSERT_EQ(QFileInfo(large).size(), 262144);

    PoolBlocker blocker;
    QFuture<Json> a = readLocalJson(small);
    EXPECT_TRUE(a.isFinished()) << "a file below 256 KiB is decoded on the calling thread";
    QFuture<Json> b = readLocalJson(large);
    EXPECT_FALSE(b.isFinished()) << "a file of 256 KiB waits for a worker";
    blocker.release();
    ASSERT_TRUE(finishes(b));
    EXPECT_EQ(a.result()["a"].get<std::string>().size(), std::size_t(kWorkerReadBytes - 1 - 8));
    EXPECT_EQ(b.result()["a"].get<std::string>().size(), std::size_t(kWorkerReadBytes - 8));
    EXPECT_EQ(a.result()["a"].get<std::string>() + "x", b.result()["a"].get<std::string>());
}

TEST(ReadLocalJson, KeepsKeyOrderAndNumberKinds)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("plans.json");
    writeBytes(path, R"({"z":1,"a":2.0,"m":[true,null,"文本"]})");
    QFuture<Json> f = readLocalJson(path);
    ASSERT_TRUE(finishes(f));
    const Json v = f.result();
    EXPECT_EQ(encodeJsonText(v), QByteArray(R"({"z":1,"a":2.0,"m":[true,null,"文本"]})"));
    EXPECT_TRUE(v["z"].is_number_integer());
    EXPECT_TRUE(v["a"].is_number_float());
}

TEST(ReadLocalJson, FailuresReachTheCallerAsErrors)
{
    struct Case {
        const char* name;
        QByteArray bytes; // null: no file at all
    };
    const Case cases[] = {
        {"missing", QByteArray()},
        {"truncated json", R"({"plans":[{"id":1},{"id")"},
        {"empty", ""},
        {"cut inside a character", QByteArray(R"(["中)").chopped(1)},
        {"bad utf-8", "[\"\xff\xfe\"]"},
        {"trailing garbage", "[1] x"},
    };
    for (const Case& c : cases) {
        QTemporaryDir dir;
        const QString path = dir.filePath("bets.json");
        if (!c.bytes.isNull())
            writeBytes(path, c.bytes);
        QFuture<Json> f = readLocalJson(path);
        ASSERT_TRUE(finishes(f)) << c.name;
        const QString err = errorOf(f);
        EXPECT_FALSE(err.isEmpty()) << c.name;
        EXPECT_TRUE(err.contains("bets.json")) << c.name << ": " << err.toStdString();
    }
}

TEST(ReadLocalJson, LargeTruncatedFileFailsOnWorker)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("bets.json");
    writeBytes(path, jsonOfSize(kWorkerReadBytes + 100).chopped(2));
    QFuture<Json> f = readLocalJson(path);
    ASSERT_TRUE(finishes(f));
    EXPECT_FALSE(errorOf(f).isEmpty());
}

TEST(ReadLocalJson, ErrorCanBeHandledInAContinuation)
{
    QTemporaryDir dir;
    QString seen;
    QFuture<void> f =
        readLocalJson(dir.filePath("none.json")).then([](const Json&) {}).onFailed([&](const LocalFileError& e) {
            seen = e.message();
        });
    ASSERT_TRUE(finishes(f));
    EXPECT_TRUE(seen.contains("none.json"));
}

// ---- readRecentLines ----

RecentLines recent(const QString& path, qint64 cutoff)
{
    QFuture<RecentLines> f = readRecentLines(path, cutoff);
    EXPECT_TRUE(finishes(f));
    return f.result();
}

TEST(ReadRecentLines, KeepsOnlyObjectsWithIntegerTimeAtOrAfterCutoff)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("radar_dash.jsonl");
    writeBytes(path, "\n{\"t\":1.5,\"m\":\"a\"}\nnot json\n{\"t\":1000,\"m\":\"b\"}\n");
    const RecentLines r = recent(path, 1000);
    EXPECT_EQ(r.sourceCount, 4);
    ASSERT_EQ(r.rows.size(), 1u);
    EXPECT_EQ(r.rows[0].text, QString(R"({"t":1000,"m":"b"})"));
    EXPECT_EQ(r.rows[0].value["m"], "b");
}

TEST(ReadRecentLines, SkipsOtherShapesButCountsThem)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("h.jsonl");
    writeBytes(path,
               "{\"t\":999}\n"      // before the cutoff
               "{\"t\":\"2000\"}\n" // text
               "{\"t\":2000.0}\n"   // real
               "[{\"t\":2000}]\n"   // not an object
               "{\"m\":\"x\"}\n"    // no t
               "{\"t\":2000,\"m\":\"中文\"}\n"
               "{\"t\":18446744073709551615}\n");
    const RecentLines r = recent(path, 1000);
    EXPECT_EQ(r.sourceCount, 7);
    ASSERT_EQ(r.rows.size(), 2u);
    EXPECT_EQ(r.rows[0].text, QString::fromUtf8("{\"t\":2000,\"m\":\"中文\"}"));
    EXPECT_EQ(r.rows[1].text, QString("{\"t\":18446744073709551615}"));
}

TEST(ReadRecentLines, CountsLinesExactly)
{
    struct Case {
        const char* name;
        QByteArray bytes;
        qint64 count;
        int kept;
    };
    const QByteArray a = "{\"t\":5}";
    const Case cases[] = {
        {"empty file", "", 0, 0},
        {"one line with end", a + "\n", 1, 1},
        {"one line without end", a, 1, 1},
        {"lone line end", "\n", 1, 0},
        {"blank last line", a + "\n\n", 2, 1},
        {"crlf", a + "\r\n" + a + "\r\n", 2, 2},
        {"cr only", a + "\r" + a, 2, 2},
        {"mixed ends", a + "\n\r\n" + a + "\r", 3, 2},
        {"crlf blank lines", "\r\n\r\n", 2, 0},
        {"cr then lf is one end", a + "\r\n", 1, 1},
        {"lf then cr is two", a + "\n\r", 2, 1},
    };
    for (const Case& c : cases) {
        QTemporaryDir dir;
        const QString path = dir.filePath("h.jsonl");
        writeBytes(path, c.bytes);
        const RecentLines r = recent(path, 0);
        EXPECT_EQ(r.sourceCount, c.count) << c.name;
        EXPECT_EQ(int(r.rows.size()), c.kept) << c.name;
        for (const auto& row : r.rows)
            EXPECT_EQ(row.text, QString::fromUtf8(a)) << c.name;
    }
}

TEST(ReadRecentLines, LineCutShortByACrashIsSkippedNotFatal)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("h.jsonl");
    const QByteArray good = "{\"t\":7,\"m\":\"主队 v 客队\"}\n";
    // The last append stopped inside a multi-byte character.
    writeBytes(path, good + good + QByteArray("{\"t\":8,\"m\":\"主").chopped(1));
    const RecentLines r = recent(path, 0);
    EXPECT_EQ(r.sourceCount, 3);
    EXPECT_EQ(r.rows.size(), 2u);
}

TEST(ReadRecentLines, MissingFileIsEmptyAndUnreadableFileFails)
{
    QTemporaryDir dir;
    const RecentLines none = recent(dir.filePath("none.jsonl"), 0);
    EXPECT_EQ(none.sourceCount, 0);
    EXPECT_TRUE(none.rows.empty());

    ASSERT_TRUE(QDir(dir.path()).mkdir("folder.jsonl"));
    QFuture<RecentLines> f = readRecentLines(dir.filePath("folder.jsonl"), 0);
    ASSERT_TRUE(finishes(f));
    EXPECT_FALSE(errorOf(f).isEmpty());
}

// ---- JsonSnapshotWriter ----

class SnapshotWriterTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString plans = dir.filePath("plans.json");
    QString bets = dir.filePath("bets.json");

    void SetUp() override
    {
        writeBytes(plans, "old plans");
        writeBytes(bets, "old bets");
    }
};

TEST_F(SnapshotWriterTest, WritesEveryFileAndLeavesNoTemporaryFile)
{
    JsonSnapshotWriter w;
    EXPECT_EQ(w.gen(), 0);
    const Json p = Json::array({Json{{"id", 1}, {"stake", 10.0}}});
    const Json b = Json{{"z", "中文"}, {"a", 2}};
    QFuture<void> f = w.save({{plans, p}, {bets, b}});
    EXPECT_EQ(w.gen(), 1);
    ASSERT_TRUE(finishes(f));
    EXPECT_TRUE(errorOf(f).isEmpty());
    EXPECT_EQ(readBytes(plans), encodeJsonText(p));
    EXPECT_EQ(readBytes(bets), QByteArray(R"({"z":"中文","a":2})"));
    EXPECT_TRUE(tempFiles(dir.path()).isEmpty());
}

TEST_F(SnapshotWriterTest, TemporaryNamesCarryPidAndGeneration)
{
    JsonSnapshotWriter w;
    QStringList seen;
    w.afterWrite = [&](int, const QString& tmp) {
        seen << tmp;
        EXPECT_TRUE(QFileInfo::exists(tmp)) << "written and flushed before the check";
    };
    w.save({{plans, 1}});
    QFuture<void> f = w.save({{plans, 2}, {bets, 3}});
    ASSERT_TRUE(finishes(f));
    const QString pid = QString::number(QCoreApplication::applicationPid());
    EXPECT_EQ(seen, QStringList({plans + ".tmp-" + pid + "-2", bets + ".tmp-" + pid + "-2"}));
    EXPECT_EQ(JsonSnapshotWriter::tempPathFor(plans, 17), plans + ".tmp-" + pid + "-17");
}

TEST_F(SnapshotWriterTest, SaveSupersededWhileEncodingWritesNothing)
{
    JsonSnapshotWriter w;
    int writes = 0;
    w.afterWrite = [&](int, const QString& tmp) {
        ++writes;
        EXPECT_TRUE(tmp.endsWith("-2")) << tmp.toStdString();
    };
    QFuture<void> first = w.save({{plans, "first"}, {bets, "first"}});
    QFuture<void> second = w.save({{plans, "second"}, {bets, "second"}});
    ASSERT_TRUE(finishes(first));
    ASSERT_TRUE(finishes(second));
    EXPECT_TRUE(errorOf(first).isEmpty());
    EXPECT_EQ(writes, 2);
    EXPECT_EQ(readBytes(plans), "\"second\"");
    EXPECT_EQ(readBytes(bets), "\"second\"");
    EXPECT_TRUE(tempFiles(dir.path()).isEmpty());
}

TEST_F(SnapshotWriterTest, InvalidateDuringWritingKeepsEveryTarget)
{
    JsonSnapshotWriter w;
    w.afterWrite = [&](int i, const QString&) {
        if (i == 0)
            w.invalidate();
    };
    QFuture<void> f = w.save({{plans, "new"}, {bets, "new"}});
    ASSERT_TRUE(finishes(f));
    EXPECT_TRUE(errorOf(f).isEmpty());
    EXPECT_EQ(w.gen(), 2);
    EXPECT_EQ(readBytes(plans), "old plans");
    EXPECT_EQ(readBytes(bets), "old bets");
    EXPECT_TRUE(tempFiles(dir.path()).isEmpty());
}

TEST_F(SnapshotWriterTest, NewerSaveStartedMidWriteWinsAndOlderLeavesNoTemporaryFile)
{
    JsonSnapshotWriter w;
    QFuture<void> newer;
    std::vector<int> order;
    w.afterWrite = [&](int i, const QString& tmp) {
        order.push_back(i);
        if (tmp.endsWith("-1") && i == 0)
            newer = w.save({{plans, "newer"}, {bets, "newer"}});
    };
    QFuture<void> older = w.save({{plans, "older"}, {bets, "older"}});
    ASSERT_TRUE(finishes(older));
    ASSERT_TRUE(waitFor([&] { return newer.isValid() && newer.isFinished(); }, 10000));
    EXPECT_EQ(order, (std::vector<int>{0, 0, 1})) << "the older save stops after its first write";
    EXPECT_EQ(readBytes(plans), "\"newer\"");
    EXPECT_EQ(readBytes(bets), "\"newer\"");
    EXPECT_TRUE(tempFiles(dir.path()).isEmpty());
}

TEST_F(SnapshotWriterTest, WriteErrorFailsAndChangesNoTarget)
{
    JsonSnapshotWriter w;
    const QString unwritable = dir.filePath("missing-folder/tracks.json");
    QFuture<void> f = w.save({{plans, "new"}, {unwritable, "new"}, {bets, "new"}});
    ASSERT_TRUE(finishes(f));
    const QString err = errorOf(f);
    EXPECT_TRUE(err.contains("tracks.json")) << err.toStdString();
    EXPECT_EQ(readBytes(plans), "old plans");
    EXPECT_EQ(readBytes(bets), "old bets");
    EXPECT_TRUE(tempFiles(dir.path()).isEmpty());
}

TEST_F(SnapshotWriterTest, RenameErrorKeepsEarlierRenamesAndRemovesTheRest)
{
    JsonSnapshotWriter w;
    const QString blocked = dir.filePath("tracks.json");
    ASSERT_TRUE(QDir(dir.path()).mkpath("tracks.json/inner")); // a folder cannot be replaced by a file
    QFuture<void> f = w.save({{plans, "new"}, {blocked, "new"}, {bets, "new"}});
    ASSERT_TRUE(finishes(f));
    EXPECT_FALSE(errorOf(f).isEmpty());
    EXPECT_EQ(readBytes(plans), "\"new\"");
    EXPECT_EQ(readBytes(bets), "old bets");
    EXPECT_TRUE(QFileInfo(blocked).isDir());
    EXPECT_TRUE(tempFiles(dir.path()).isEmpty()) << tempFiles(dir.path()).join(", ").toStdString();
}

TEST_F(SnapshotWriterTest, SamePathTwiceKeepsItsFirstPlaceAndLastValue)
{
    JsonSnapshotWriter w;
    QFuture<void> f = w.save({{plans, 1}, {bets, 2}, {plans, 3}});
    ASSERT_TRUE(finishes(f));
    EXPECT_TRUE(errorOf(f).isEmpty());
    EXPECT_EQ(readBytes(plans), "3");
    EXPECT_EQ(readBytes(bets), "2");
}

TEST_F(SnapshotWriterTest, SaveOutlivesItsWriter)
{
    QFuture<void> f;
    {
        JsonSnapshotWriter w;
        f = w.save({{plans, "kept"}});
    }
    ASSERT_TRUE(finishes(f));
    EXPECT_EQ(readBytes(plans), "\"kept\"");
}

TEST(EncodeJsonText, IsCompactOrderedUtf8)
{
    Json v = Json::object();
    v["b"] = 1.0;
    v["a"] = Json::array({1, 0.25, "队"});
    EXPECT_EQ(encodeJsonText(v), QByteArray(R"({"b":1.0,"a":[1,0.25,"队"]})"));
}

} // namespace
