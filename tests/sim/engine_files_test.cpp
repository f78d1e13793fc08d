// The working engine's data folder: the load chain, set-aside copies, migrations, saves and tick.
#include "sim_fixture.h"
#include "support/store_fixture.h"

#include "core/session.h"
#include "platform/atomic_file.h"
#include "sim/bet_columns.h"

#include <QCoreApplication>
#include <QThreadPool>
#include <QDateTime>

using namespace simtest;

namespace {

// In the order the engine loads them. The tests rely on it: the index of a file is also the number
// of files read before it.
const char* const kFiles[] = {"plans.json", "bets.json", "jc_marks.json", "tracks.json"};

// Adds to the engine fixture a complete valid data folder, a count of the lists that were read and
// a search for set-aside copies.
class LoadChain : public EngineTest {
protected:
    // Every data file valid, with markers so that no migration touches bets.json.
    void writeValid()
    {
        // Each of the four files gets at least one entry, because readCount() takes an empty list
        // for one that was not read.
        Json plans = Json::array({Plan("A").toJson(), Plan("B").toJson()});
        writeFile(path("plans.json"), JsonUtil::dumpBytes(plans));
        Json bets = Json::array({betJson(1), betJson(2)});
        writeFile(path("bets.json"), JsonUtil::dumpBytes(bets));
        writeFile(path("jc_marks.json"), R"({"m1":"足彩","m2":"周一001"})");
        writeFile(path("tracks.json"), R"({"m1":{"pre":{"ah|皇冠":-0.5}}})");
        for (const char* m : {"resettle-1.txt", "resettle-2.txt", "resettle-3.txt"})
            writeFile(path(m), "0");
    }
    // How many of the four lists were read.
    int readCount() const
    {
        return int(!engine->plans().empty()) + int(!engine->bets().empty()) + int(!engine->jc().empty())
            + int(!SimEngineProbe(*engine).tracks().empty());
    }
    QStringList asideCopies(const QString& name) const
    {
        // A copy is named after its file, then ".unread-" and a time stamp, with "-2" added if
        // that name is taken.
        return QDir(dir.path()).entryList({name + ".unread-*"}, QDir::Files);
    }
};

TEST_F(LoadChain, ValidFolderReadsEverythingAndRaisesRevision)
{
    writeValid();
    loadNow();
    EXPECT_EQ(engine->plans().size(), 2u);
    EXPECT_EQ(engine->bets().size(), 2u);
    EXPECT_EQ(engine->jc().size(), 2u);
    EXPECT_EQ(SimEngineProbe(*engine).tracks().size(), 1u);
    EXPECT_EQ(engine->log(), "");
    // Four files were read but the revision is 1, so the load counts as a single change.
    EXPECT_EQ(engine->rev(), 1);
    EXPECT_FALSE(SimEngineProbe(*engine).loading());
    EXPECT_EQ(engine->dataPath(), dir.path());
}

// Sixteen cases, four faults for each of the four files. A missing file is normal and the load
// goes on past it; an unreadable one stops the load there, with a message in the log.
TEST_F(LoadChain, EachFileMissingCorruptOrTruncated)
{
    enum Fault { Missing, Corrupt, Truncated, WrongKind };
    for (int f = 0; f < 4; ++f) {
        for (Fault fault : {Missing, Corrupt, Truncated, WrongKind}) {
            SCOPED_TRACE(std::string(kFiles[f]) + " fault " + std::to_string(int(fault)));
            // All cases share one folder, so copies set aside in the case before must go or they
            // would be counted again.
            for (const QString& n : QDir(dir.path()).entryList(QDir::Files))
                QFile::remove(path(n));
            writeValid();
            const QString target = path(kFiles[f]);
            const QByteArray good = readFile(target);
            // WrongKind is valid JSON of the wrong shape: an array for the marks, a number where a
            // track is an object. One text serves both plans and bets, since its id is a number
            // where a plan has text and its stake is text where a bet has a number.
            QByteArray bad;
            if (fault == Missing)
                QFile::remove(target);
            else if (fault == Corrupt)
                bad = "{not json";
            else if (fault == Truncated)
                bad = good.left(good.size() / 2);
            else
                bad = f == 2 ? QByteArray("[1]")
                    : f == 3 ? QByteArray(R"({"m1":5})")
                             : QByteArray(R"([{"stake":"x","id":1}])");
            if (fault != Missing)
                writeFile(target, bad);
            // Taken after the fault is planted, so the copies are compared with the bytes the load
            // really met, damaged or not.
            std::map<QString, QByteArray> before;
            for (const char* n : kFiles)
                before[n] = readFile(path(n));

            restart();
            loadNow();
            if (fault == Missing) {
                EXPECT_EQ(engine->log(), "");
                EXPECT_EQ(readCount(), 3);
            } else {
                EXPECT_TRUE(engine->log().startsWith(QStringLiteral("读取本地数据失败：")))
                    << engine->log().toStdString();
                EXPECT_EQ(readCount(), f) << "files before the bad one are read, later ones are not";
            }
            EXPECT_EQ(engine->rev(), 1);

            // The first write sets aside every file the load left unread, then replaces them.
            engine->flush();
            EXPECT_FALSE(engine->log().startsWith(QStringLiteral("保存失败")));
            for (int i = 0; i < 4; ++i) {
                const QStringList copies = asideCopies(kFiles[i]);
                // With bets.json damaged, f is 1: plans.json was read and needs no copy, while the
                // other three get one each. Two of those are valid, but their lists in memory are
                // empty and the save would otherwise destroy their contents.
                const bool unread = fault != Missing && i >= f;
                ASSERT_EQ(copies.size(), unread ? 1 : 0) << kFiles[i];
                if (unread)
                    EXPECT_EQ(readFile(path(copies[0])), before[kFiles[i]]) << kFiles[i];
            }
            // Later saves set nothing more aside.
            engine->markDirty();
            engine->flush();
            for (const char* n : kFiles)
                EXPECT_LE(asideCopies(n).size(), 1);
        }
    }
}

TEST_F(LoadChain, SetAsideNeverReplacesAnEarlierCopy)
{
    writeValid();
    writeFile(path("plans.json"), "[{");
    // The copy's stamp comes from the test clock and goes down to seconds only, so the name can be
    // worked out here and a file planted under it to force a clash.
    const QString stamp = QDateTime::fromMSecsSinceEpoch(kT0).toString("yyyyMMdd-HHmmss");
    writeFile(path("plans.json.unread-" + stamp), "earlier copy");
    loadNow();
    engine->flush();
    EXPECT_EQ(readFile(path("plans.json.unread-" + stamp)), "earlier copy");
    EXPECT_EQ(readFile(path("plans.json.unread-" + stamp + "-2")), "[{");
    // Nothing was read from the damaged file, so the save writes an empty list over it.
    EXPECT_EQ(readFile(path("plans.json")), "[]");
}

// The same rule on the other path: here tick() starts the save on a worker instead of flush()
// writing at once.
TEST_F(LoadChain, BackgroundSaveSetsAsideToo)
{
    writeValid();
    writeFile(path("bets.json"), "[{\"id\":");
    loadNow();
    ASSERT_EQ(engine->plans().size(), 2u);
    engine->markDirty();
    // tick() saves only when more than 10,000 ms have passed since the last save, hence the one
    // extra millisecond.
    Clock::advance(10001);
    engine->tick();
    waitSaved();
    ASSERT_EQ(asideCopies("bets.json").size(), 1);
    EXPECT_EQ(readFile(path(asideCopies("bets.json")[0])), "[{\"id\":");
    // This file was valid, but it comes after the damaged one in the load order and so was not
    // read either.
    EXPECT_EQ(asideCopies("jc_marks.json").size(), 1);
    EXPECT_EQ(readFile(path("bets.json")), "[]");
}

// The old keys pa and po become the entries "ah|皇冠" and "ou|皇冠" under pre, and writing the tracks
// uses only the new form. A whole number comes back as a decimal: 3 is written as 3.0.
TEST_F(LoadChain, LegacyTrackKeysAndWrongTrackEntry)
{
    writeFile(path("tracks.json"), R"({"m1":{"pa":-0.5,"po":2.5},"m2":{"pre":{"ou|澳门":3}}})");
    loadNow();
    ASSERT_EQ(SimEngineProbe(*engine).tracks().size(), 2u);
    const Track& t = SimEngineProbe(*engine).tracks().find("m1")->second;
    EXPECT_EQ(t.pre.find(QStringLiteral("ah|皇冠"))->second, -0.5);
    EXPECT_EQ(t.pre.find(QStringLiteral("ou|皇冠"))->second, 2.5);
    EXPECT_EQ(JsonUtil::dump(SimEngine::tracksJson(SimEngineProbe(*engine).tracks())),
              R"({"m1":{"pre":{"ah|皇冠":-0.5,"ou|皇冠":2.5}},"m2":{"pre":{"ou|澳门":3.0}}})");
}

// A temporary file carries the process id after ".tmp-". Those of other processes are leftovers
// and are removed at load, but only for the engine's own data files; one with this process's id
// stays, as it can belong to a save still running.
TEST_F(LoadChain, StaleTemporaryFilesAreRemoved)
{
    const QString own = QString::number(QCoreApplication::applicationPid());
    writeFile(path("bets.json.tmp-999999-4"), "half");
    writeFile(path("plans.json.tmp-12-w1"), "half");
    writeFile(path("notes.txt.tmp-12-1"), "not ours");
    writeFile(path("bets.json.tmp-" + own + "-9"), "ours");
    loadNow();
    EXPECT_FALSE(QFile::exists(path("bets.json.tmp-999999-4")));
    EXPECT_FALSE(QFile::exists(path("plans.json.tmp-12-w1")));
    EXPECT_TRUE(QFile::exists(path("notes.txt.tmp-12-1")));
    EXPECT_TRUE(QFile::exists(path("bets.json.tmp-" + own + "-9")));
}

// ---------------------------------------------------------------- migrations

TEST_F(EngineTest, MigrationsRunOnceInOrderAndWriteMarkersAfterData)
{
    // 3 voids a pre-match bet placed after kick-off (it was settled, so 2 leaves it alone);
    // 2 reopens a settled half-time bet; 1 settles a live handicap bet placed at 1-0 again.
    Json late = betJson(1, "A", "settled");
    // The half-time market set below would also make this bet a case for 2, so the void status
    // expected at the end shows that the outcome of 3 stands.
    late["snap"]["planCfg"]["mode"] = "pre";
    late["mk"] = "ah_ht";
    late["result"] = "赢";
    late["profit"] = 900.0;
    Json half = betJson(2, "A", "settled");
    half["mk"] = "ah_ht";
    // ts is in milliseconds and kick in seconds, so this bet was placed one second before kick-off
    // and 3 has no reason to void it.
    half["ts"] = half["kick"].get<qint64>() * 1000 - 1000;
    half["fh"] = 1;
    half["fa"] = 0;
    Json live = betJson(3, "A", "settled");
    // The stored half win counts the whole 2-1: one goal ahead at -0.75 wins half, 1000 x 0.9 / 2
    // = 450. Counted from 1-0, the rest of the match is 1-1, which loses the full stake of 1000.
    live["h"] = 1;
    live["line"] = -0.75;
    live["result"] = "赢半";
    live["profit"] = 450.0;
    live["fh"] = 2;
    live["fa"] = 1; // one goal each after the bet: a loss
    Json plain = betJson(4, "A", "settled");
    plain["result"] = "赢";
    plain["profit"] = 900.0;
    plain["fh"] = 1;
    plain["fa"] = 0; // placed at 0-0: not re-settled
    writeFile(path("bets.json"), JsonUtil::dumpBytes(Json::array({late, half, live, plain})));
    loadNow();

    EXPECT_EQ(readFile(path("resettle-3.txt")), "1");
    EXPECT_EQ(readFile(path("resettle-2.txt")), "1");
    EXPECT_EQ(readFile(path("resettle-1.txt")), "1");
    // log() shows the latest message. They run in the order 3, 2, 1, so the message about the
    // voided bet has already been replaced by the one from 1.
    EXPECT_EQ(engine->log(), QStringLiteral("已按“滚球让球只算出单后进球”的规则重新结算 1 张以前的模拟单"));
    ASSERT_EQ(engine->bets().size(), 4u);
    EXPECT_EQ(engine->bets()[0]->status.text(), "void");
    EXPECT_EQ(engine->bets()[0]->result, QStringLiteral("作废(开赛后才出的赛前单)"));
    EXPECT_EQ(engine->bets()[0]->profit, 0.0);
    EXPECT_EQ(engine->bets()[1]->status.text(), "pending");
    // A reopened bet also loses its stored score, and -1 stands for no score, so it can be settled
    // afresh.
    EXPECT_EQ(engine->bets()[1]->fh, -1);
    EXPECT_EQ(engine->bets()[2]->result, QStringLiteral("输"));
    EXPECT_EQ(engine->bets()[2]->profit, -1000.0);
    EXPECT_EQ(engine->bets()[3]->profit, 900.0);
    const QByteArray onDisk = readFile(path("bets.json"));
    // The changed bets are on disk and not just in memory; a marker without them would keep the
    // change from ever being made again.
    EXPECT_EQ(onDisk, betsText(engine->bets()));

    // A second start runs none of them, whatever the markers hold.
    writeFile(path("resettle-1.txt"), "garbage");
    // The very bet that 3 voided above, in its first state. If it stays settled, 3 did not run
    // again.
    Json again = Json::array({late});
    writeFile(path("bets.json"), JsonUtil::dumpBytes(again));
    restart();
    loadNow();
    EXPECT_EQ(engine->bets()[0]->status.text(), "settled");
    EXPECT_EQ(engine->log(), "");
}

// A marker holds the number of bets its migration changed, here 1, 0 and 0. One that changed
// nothing still writes its marker, because it is the file's presence that stops a second run.
TEST_F(EngineTest, MigrationsLogCountsAndZeroMarkers)
{
    Json late = betJson(1);
    late["snap"]["planCfg"]["mode"] = "pre";
    writeFile(path("bets.json"), JsonUtil::dumpBytes(Json::array({late})));
    loadNow();
    EXPECT_EQ(readFile(path("resettle-3.txt")), "1");
    EXPECT_EQ(readFile(path("resettle-2.txt")), "0");
    EXPECT_EQ(readFile(path("resettle-1.txt")), "0");
    EXPECT_EQ(engine->log(), QStringLiteral("有 1 张“今日（赛前）”单是开赛以后才出的，已作废"));
}

// Without bets to look at no marker is written, so the migrations can still run on a bets file
// that turns up later.
TEST_F(EngineTest, NoBetsFileNoMigration)
{
    loadNow();
    for (const char* m : {"resettle-1.txt", "resettle-2.txt", "resettle-3.txt"})
        EXPECT_FALSE(QFile::exists(path(m))) << m;
}

TEST_F(EngineTest, FailedMigrationWriteLeavesNoMarker)
{
    writeFile(path("bets.json"), JsonUtil::dumpBytes(Json::array({betJson(1)})));
    // A directory where the marker goes: its write fails.
    ASSERT_TRUE(QDir().mkpath(path("resettle-3.txt") + "/x"));
    // One marker that cannot be written does not stop the load: the next migration still runs and
    // writes its own, and the bet stays in the list.
    loadNow();
    EXPECT_TRUE(QFileInfo(path("resettle-3.txt")).isDir());
    EXPECT_TRUE(QFile::exists(path("resettle-2.txt")));
    EXPECT_EQ(engine->bets().size(), 1u);
}

// ---------------------------------------------------------------- saves and tick

TEST_F(EngineTest, SynchronousSaveFailureKeepsOldFiles)
{
    loadNow();
    SimEngineProbe(*engine).addPlan(std::make_shared<Plan>("A"));
    SimEngineProbe(*engine).addBet(betOf(betJson(7)));
    ASSERT_TRUE(QDir().mkpath(path("bets.json") + "/blocker")); // bets.json cannot be replaced
    engine->flush();
    EXPECT_TRUE(engine->log().startsWith(QStringLiteral("保存失败："))) << engine->log().toStdString();
    EXPECT_TRUE(QFileInfo(path("bets.json")).isDir());
    EXPECT_FALSE(QFile::exists(path("tracks.json"))) << "writing stops at the failure";
    // A failed save also removes the temporary files it made.
    for (const QString& n : QDir(dir.path()).entryList(QDir::Files))
        EXPECT_FALSE(n.contains(".tmp-")) << n.toStdString();
}

// The dirty flag is cleared when a background save begins and set again if it fails, which is what
// lets a later tick() try once more.
TEST_F(EngineTest, BackgroundSaveFailureMarksDirtyAndKeepsOldFiles)
{
    loadNow();
    SimEngineProbe(*engine).addPlan(std::make_shared<Plan>("A"));
    engine->flush();
    const QByteArray oldPlans = readFile(path("plans.json"));
    SimEngineProbe(*engine).addPlan(std::make_shared<Plan>("B"));
    engine->markDirty();
    // The next save's temporary bets file cannot be made.
    const QString tmp = JsonSnapshotWriter::tempPathFor(path("bets.json"), SimEngineProbe(*engine).writer().gen() + 1);
    ASSERT_TRUE(QDir().mkpath(tmp + "/x"));
    Clock::advance(10001);
    engine->tick();
    EXPECT_TRUE(SimEngineProbe(*engine).saving());
    EXPECT_FALSE(SimEngineProbe(*engine).dirty());
    waitSaved();
    EXPECT_TRUE(engine->log().startsWith(QStringLiteral("保存失败："))) << engine->log().toStdString();
    EXPECT_TRUE(SimEngineProbe(*engine).dirty());
    // Only the temporary file for the bets was blocked, yet plans.json is unchanged too: no file
    // is replaced unless the save as a whole gets that far.
    EXPECT_EQ(readFile(path("plans.json")), oldPlans);
    QDir(tmp).removeRecursively();
    Clock::advance(10001);
    engine->tick();
    waitSaved();
    EXPECT_EQ(Json::parse(readFile(path("plans.json")).toStdString()).size(), 2u);
}

// The background save holds an older state and may finish after the flush. It must then not
// replace the newer files, or plan B would be lost.
TEST_F(EngineTest, SynchronousSaveWinsOverBackgroundSave)
{
    loadNow();
    SimEngineProbe(*engine).addPlan(std::make_shared<Plan>("A"));
    engine->markDirty();
    Clock::advance(10001);
    engine->tick(); // a background save with one plan starts
    SimEngineProbe(*engine).addPlan(std::make_shared<Plan>("B"));
    engine->flush(); // two plans, written now
    waitSaved();
    EXPECT_EQ(Json::parse(readFile(path("plans.json")).toStdString()).size(), 2u);
}

TEST_F(EngineTest, TickSavesAtMostEveryTenSeconds)
{
    loadNow();
    int notes = 0;
    QObject::connect(engine.get(), &SimEngine::changed, [&] { ++notes; });
    engine->tick(); // not dirty: nothing
    EXPECT_EQ(notes, 0);
    int saves = 0;
    for (int s = 1; s <= 25; ++s) {
        Clock::advance(1000);
        SimEngineProbe(*engine).addBet(betOf(betJson(100 + s)));
        SimEngineProbe(*engine).dirty() = true; // as a scan would
        // tick() does not report whether it saved, so a change of the last save time is taken as
        // the sign.
        const qint64 last = SimEngineProbe(*engine).lastSaveMs();
        engine->tick();
        if (SimEngineProbe(*engine).lastSaveMs() != last)
            ++saves;
        // Lets each save finish before the next second, so that only the ten-second spacing
        // decides when another one starts.
        waitSaved();
    }
    // More than 10 s apart: seconds 1, 12 and 23; one notification each.
    EXPECT_EQ(saves, 3);
    // After the save at second 1, second 11 is exactly 10,000 ms later and not enough, so the next
    // comes at 12; in the same way 22 is too early and 23 saves.
    EXPECT_EQ(notes, 3);
    const Json onDisk = Json::parse(readFile(path("bets.json")).toStdString());
    // The last save, at second 23, holds the 23 bets added by then. Those of seconds 24 and 25 are
    // in memory only.
    EXPECT_EQ(onDisk.size(), 23u);
}

// The worker writes the engine as it was when the save began, whatever changes meanwhile; the
// next save writes those changes (a bet replaced in the middle of a long list, one added, an edited
// plan, a changed and a new track).
TEST_F(EngineTest, BackgroundSaveWritesTheStateItBeganWith)
{
    loadNow();
    SimEngineProbe probe(*engine);
    probe.addPlan(std::make_shared<Plan>("A"));
    for (int i = 0; i < 2500; ++i)
        probe.addBet(betOf(betJson(1 + i)));
    probe.tracks()["m1"].pre["ah|皇冠"] = -0.5;
    engine->markDirty();
    // Builds the bytes the three files should hold for the engine's present state, to be compared
    // with onDisk(). The marks are left out because this test does not change them.
    auto files = [&] {
        return std::vector<QByteArray>{JsonUtil::dumpBytes(Json::array({engine->plans()[0]->toJson()})),
                                       betsText(engine->bets()),
                                       JsonUtil::dumpBytes(SimEngine::tracksJson(probe.tracks()))};
    };
    auto onDisk = [&] {
        return std::vector<QByteArray>{readFile(path("plans.json")), readFile(path("bets.json")),
                                       readFile(path("tracks.json"))};
    };
    // The second round starts from the changes made during the first save, so it shows both that
    // they reach the disk and that the save again ignores what changes after it began.
    for (int round = 0; round < 2; ++round) {
        const std::vector<QByteArray> began = files(); // the tick below changes none of it
        Clock::advance(10001);
        engine->tick();
        ASSERT_TRUE(probe.saving());
        probe.tracks()["m1"].pre["ah|皇冠"] = 1.5 + round;
        probe.tracks()["m" + QString::number(2 + round)].pre["ou|皇冠"] = 2.5;
        probe.setBet(1500, betOf(betJson(9000 + round, "A", "void")));
        probe.addBet(betOf(betJson(8000 + round)));
        // The plan is edited in place through its shared pointer, so a save that kept only the
        // pointer could write the new name.
        engine->plans()[0]->name = "改" + QString::number(round);
        engine->markDirty();
        waitSaved();
        EXPECT_EQ(onDisk(), began) << round;
    }
    // Nothing changes during this last save, so the files must match the engine as it now is.
    Clock::advance(10001);
    engine->tick();
    waitSaved();
    EXPECT_EQ(onDisk(), files());
}

// Every reason for tick() to act is present: unsaved changes, a mark in the store and a minute
// gone by. The loading flag has to outweigh them all, because lists not yet read would be saved as
// empty.
TEST_F(EngineTest, TickWhileLoadingChangesNothing)
{
    SimEngineProbe(*engine).loading() = true;
    SimEngineProbe(*engine).dataDir() = dir.path();
    SimEngineProbe(*engine).dirty() = true;
    StoreFixture(store).jcSet.insert("m1");
    Clock::advance(60000);
    engine->tick();
    EXPECT_TRUE(engine->jc().empty());
    EXPECT_EQ(SimEngineProbe(*engine).lastSaveMs(), 0);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 0);
}

TEST_F(EngineTest, OnlineMarkerOnlyAfterCatchUpAndOncePerMinute)
{
    writeFile(path("online.txt"), " 12345 \n");
    loadNow();
    // The spaces and the line break around the number are ignored when it is read.
    EXPECT_EQ(SimEngineProbe(*engine).lastOnlineMs(), std::optional<qint64>(12345));
    Clock::advance(61000);
    // Until catchUp() has run, the file keeps its old time; writing the present time sooner would
    // lose the moment the engine was last online.
    engine->tick();
    EXPECT_EQ(readFile(path("online.txt")), " 12345 \n");
    Session s;
    engine->catchUp(s, {});
    engine->tick();
    const qint64 first = Clock::nowMs();
    EXPECT_EQ(readFile(path("online.txt")), QByteArray::number(first));
    // The gap must be more than a minute: exactly 60,000 ms writes nothing, and one more
    // millisecond does.
    Clock::advance(60000);
    engine->tick();
    EXPECT_EQ(readFile(path("online.txt")), QByteArray::number(first));
    Clock::advance(1);
    engine->tick();
    EXPECT_EQ(readFile(path("online.txt")), QByteArray::number(first + 60001));
}

// ---------------------------------------------------------------- plans and bets

TEST_F(EngineTest, PlanIdsAndClears)
{
    // C is left out on purpose: nextId() gives the first free letter, not the one after the last
    // plan.
    for (const char* id : {"A", "B", "D"})
        SimEngineProbe(*engine).addPlan(std::make_shared<Plan>(id));
    EXPECT_EQ(engine->nextId(), "C");
    for (char c = 'E'; c <= 'Z'; ++c)
        SimEngineProbe(*engine).addPlan(std::make_shared<Plan>(QString(QLatin1Char(c))));
    // The id passed in is not kept. addPlan() gives the plan the next free letter, here C, which
    // is the 26th and last; after that nextId() is empty and a further plan is refused.
    EXPECT_TRUE(engine->addPlan(std::make_shared<Plan>("X")));
    EXPECT_EQ(engine->plans().back()->id, "C");
    EXPECT_EQ(engine->nextId(), "");
    EXPECT_FALSE(engine->addPlan(std::make_shared<Plan>("A")));
    EXPECT_EQ(engine->plans().size(), 26u);

    const qint64 r0 = engine->rev();
    SimEngineProbe(*engine).setBets(
        BetList{betOf(betJson(1, "A")), betOf(betJson(2, "B", "void")), betOf(betJson(3, "A", "void"))});
    const BetRef held = engine->bets()[0];
    EXPECT_EQ(engine->clearVoid("C"), 0);
    EXPECT_EQ(engine->rev(), r0);
    // Only bet 3 goes: bet 2 is void as well but belongs to B, and bet 1 of A is not void.
    EXPECT_EQ(engine->clearVoid("A"), 1);
    EXPECT_EQ(engine->rev(), r0 + 1);
    engine->clearBets("B");
    EXPECT_EQ(engine->bets().size(), 1u);
    engine->clearBets("");
    EXPECT_TRUE(engine->bets().empty());
    engine->clearBets("");
    // Four raises: one from clearVoid("A") and one from each of the three clearBets() calls, even
    // the last, which finds the list empty. clearVoid("C") removed nothing and raised nothing.
    EXPECT_EQ(engine->rev(), r0 + 4);
    EXPECT_EQ(held->id, 1) << "a view's bet outlives the list";
}

TEST_F(EngineTest, RemovePlanKeepsItsBetsAndRaisesTheRevision)
{
    SimEngineProbe(*engine).setPlans(PlanList{std::make_shared<Plan>("A"), std::make_shared<Plan>("B")});
    SimEngineProbe(*engine).setBets(BetList{betOf(betJson(1, "A"))});
    const qint64 r0 = engine->rev();
    EXPECT_FALSE(engine->removePlan("C"));
    EXPECT_EQ(engine->rev(), r0);
    EXPECT_TRUE(engine->removePlan("A"));
    ASSERT_EQ(engine->plans().size(), 1u);
    EXPECT_EQ(engine->plans()[0]->id, "B");
    EXPECT_EQ(engine->bets().size(), 1u) << "the caller clears the bets";
    EXPECT_EQ(engine->rev(), r0 + 1);
}

// Every change of the list leaves the column view equal to one made afresh from the list.
TEST_F(EngineTest, ColumnViewFollowsEveryChangeOfTheBets)
{
    auto expectInStep = [&](const char* step) {
        const auto cols = engine->betColumns();
        ASSERT_EQ(cols->bets(), engine->bets()) << step;
        const BetColumns fresh(engine->bets());
        EXPECT_EQ(cols->status, fresh.status) << step;
        EXPECT_EQ(cols->profit, fresh.profit) << step;
        EXPECT_EQ(cols->ts, fresh.ts) << step;
        for (size_t r = 0; r < cols->size(); ++r) {
            // The plan and way columns hold positions in a table of names. Two views may number
            // the same names differently, so the names are compared and not the positions.
            EXPECT_EQ(cols->plans[qsizetype(cols->plan[r])], fresh.plans[qsizetype(fresh.plan[r])]) << step;
            EXPECT_EQ(cols->ways[qsizetype(cols->way[r])], fresh.ways[qsizetype(fresh.way[r])]) << step;
            for (int k = 0; k < kIndCount; ++k) {
                const double a = cols->ind[size_t(k)][r], b = fresh.ind[size_t(k)][r];
                // An indicator can be NaN, which is not equal to itself, so two NaN values have to
                // be accepted separately.
                EXPECT_TRUE(a == b || (std::isnan(a) && std::isnan(b))) << step;
            }
        }
    };
    auto plan = std::make_shared<Plan>("A");
    SimEngineProbe(*engine).addPlan(plan);
    // Five days old at kT0, beyond the three-day limit, so this is the one bet that voidExpired()
    // takes.
    Json old = betJson(1, "A");
    old["ts"] = kT0 - 5 * 86400000LL;
    old["kick"] = (kT0 - 5 * 86400000LL) / 1000;
    Json goal = betJson(2, "B");
    goal["ts"] = kT0 - 30000;
    SimEngineProbe(*engine).setBets(
        BetList{betOf(old), betOf(goal), betOf(betJson(3, "A", "void")), betOf(betJson(4, "B"))});
    expectInStep("seeded");
    // The steps build on one another, so their order matters. Clearing the void bets of A gives 2
    // because the first step has just voided bet 1 beside bet 3, and the last step meets a list
    // that is already empty.
    const struct {
        const char* name;
        std::function<void()> step;
    } steps[] = {
        {"void after three days", [&] { EXPECT_EQ(engine->voidExpired(kT0), 1); }},
        {"void near a goal", [&] { EXPECT_EQ(engine->voidNearGoal("12-28 甲队 v 乙队", kT0), 1); }},
        {"clear the void bets of A", [&] { EXPECT_EQ(engine->clearVoid("A"), 2); }},
        {"clear the bets of B", [&] { engine->clearBets("B"); }},
        {"clear all", [&] { engine->clearBets(""); }},
    };
    for (const auto& s : steps) {
        (void)engine->betColumns(); // a view taken before the change must not be handed out after it
        s.step();
        expectInStep(s.name);
    }
}

TEST_F(EngineTest, AllBooks)
{
    // With no list from the server, a name the engine does not know is added at the end. Once the
    // server gives a list, it replaces the whole result, as the last check shows.
    store.setBooks({QStringLiteral("皇冠"), QStringLiteral("新公司")});
    const QStringList books = engine->allBooks();
    ASSERT_EQ(books.size(), 14);
    EXPECT_EQ(books.first(), QStringLiteral("皇冠"));
    EXPECT_EQ(books.last(), QStringLiteral("新公司"));
    StoreFixture(store).serverBooks = {QStringLiteral("澳门")};
    EXPECT_EQ(engine->allBooks(), QStringList{QStringLiteral("澳门")});
}

// Two of six bets become samples. The others drop out because they are pending, have no stake, are
// reversed, or are a handicap bet without a known strong side.
TEST_F(EngineTest, BetSamples)
{
    Json ok = betJson(1, "A", "settled");
    ok["profit"] = 450.0;
    ok["fh"] = 2;
    ok["fa"] = 1;
    // An indicator without a value is left out of the sample: "bad" does not appear in the
    // expected text.
    ok["snap"]["ind"]["bad"] = nullptr;
    Json pending = betJson(2);
    Json noStake = betJson(3, "A", "settled");
    noStake["stake"] = 0.0;
    Json reversed = betJson(4, "A", "settled");
    reversed["snap"]["reverse"] = true;
    Json noSide = betJson(5, "A", "settled");
    noSide["snap"]["strongHome"] = nullptr;
    Json totals = betJson(6, "A", "settled");
    totals["mk"] = "ou";
    totals["sk"] = "under";
    // A total has no strong side, so the lack of this key does not rule the bet out; it only means
    // that the sample has no "_sh".
    totals["snap"].erase("strongHome");
    totals["snap"]["planCfg"] = Json::object();
    totals["minute"] = 0;
    for (const Json& b : {ok, pending, noStake, reversed, noSide, totals})
        SimEngineProbe(*engine).addBet(betOf(b));
    const std::vector<Json> s = engine->betSamples();
    ASSERT_EQ(s.size(), 2u);
    // "u" is the profit per unit of stake, 450 / 1000 = 0.45, which is why a bet with a stake of
    // zero cannot be a sample.
    EXPECT_EQ(
        JsonUtil::dump(s[0]),
        R"({"m":"12-28 甲队 v 乙队","mk":"ah","b":"皇冠","mo":"live","sd":"strong","ts":1766996400000,"k":1766992800,"l":-0.5,"p":1.9,"i":{"price":0.9,"_sh":1.0},"fh":2,"fa":1,"hh":-1,"ha":-1,"u":0.45})");
    EXPECT_EQ(s[1]["sd"], "under");
    EXPECT_EQ(s[1]["mo"], "pre");
    EXPECT_FALSE(s[1]["i"].contains("_sh"));
}

} // namespace

namespace {

TEST_F(EngineTest, AnEngineDestroyedDuringABackgroundSaveLeavesNoTemporaryFiles)
{
    loadNow();
    // A long list gives the worker enough to write that the engine is likely to be gone before the
    // save ends.
    for (int i = 0; i < 2000; ++i)
        SimEngineProbe(*engine).addBet(betOf(betJson(100 + i)));
    engine->markDirty();
    Clock::advance(10001);
    engine->tick();
    ASSERT_TRUE(SimEngineProbe(*engine).saving());
    engine.reset(); // while the worker writes
    // This waits only for the steps on workers. Those due on this thread need its event loop, so
    // the check below keeps waiting with waitFor().
    QThreadPool::globalInstance()->waitForDone(20000);
    // The save goes on without its engine, a step on a worker, the next on this thread; from its
    // first write to its end it has a temporary file, and none is left once it is over.
    auto temporaries = [&] {
        QStringList out;
        for (const QString& n : QDir(dir.path()).entryList(QDir::Files))
            if (n.contains(".tmp-"))
                out << n;
        return out;
    };
    EXPECT_TRUE(testsupport::waitFor([&] { return temporaries().isEmpty(); }, 30000))
        << temporaries().join(u' ').toStdString();
}

} // namespace
