/*
 * Checks the sample store from a single record up to whole folders: hashing and JSON reading
 * first, then files on disk, then profit settlement and the summary built on it. The folder tests
 * put sealed samples or plain bytes into the fixture's directory, call ResearchIO with the
 * fixture's vault, and compare what comes back or what is left on disk. Two ideas run through
 * them: a sample's key decides what is a duplicate, and its optional profit u separates settled
 * samples from open ones.
 */
#include "ai/settle_unit.h"
#include "research_fixture.h"

#include "support/test_support.h"

#include <QDateTime>
#include <QRegularExpression>

using namespace researchtest;

namespace {

using testsupport::keysOf;

// The text has to be valid JSON, because the parse result is dereferenced directly. A sample that
// fromJson refuses is reported as a failure with its message and replaced by a default Sample, so
// the caller's remaining checks still run.
Sample parsed(const char* json)
{
    QString err;
    auto s = Sample::fromJson(*JsonUtil::parse(std::string(json)), &err);
    EXPECT_TRUE(s) << err.toStdString();
    return s ? *s : Sample();
}

using Store = Folder;

} // namespace

TEST(SampleHash, Fnv63OverUtf16Units)
{
    // A literal value pins the algorithm. The hashes are stored in imported.idx, so a changed hash
    // would no longer match entries already written there.
    EXPECT_EQ(sampleHash(u"abc"), 7430836138530658123LL);
    Sample s = sample(QStringLiteral("比赛1"), 1700000000123);
    // The key joins m, mk, b, sd and ts with bars. Two samples that differ only in mo are
    // therefore duplicates.
    EXPECT_EQ(s.key(), QStringLiteral("比赛1|ah|b1|strong|1700000000123"));
    EXPECT_EQ(s.hash(), sampleHash(s.key()));
    Sample live = s;
    live.mo = "live";
    EXPECT_EQ(live.hash(), s.hash()) << "the mode is not part of the key";
}

TEST(SampleJson, KeyOrderKindsAndRoundTrip)
{
    Sample s = sample("m1", 1700000000000, "ou", "over", "live", 2.0, 1.95);
    s.fh = 2;
    const Json j = s.toJson();
    // The order of the keys is checked as well as their names. u is absent until it has a value
    // and then comes last.
    EXPECT_EQ(keysOf(j),
              (std::vector<std::string>{"m", "mk", "b", "mo", "sd", "ts", "k", "l", "p", "i", "fh", "fa", "hh", "ha"}));
    EXPECT_TRUE(j["ts"].is_number_integer());
    EXPECT_TRUE(j["l"].is_number_float());
    // A whole number in a real field keeps its decimal point, so 2.0 is not shortened to 2. The
    // same holds for indicator values such as _sh.
    EXPECT_EQ(JsonUtil::dump(j["l"]), "2.0");
    EXPECT_EQ(JsonUtil::dump(j["i"]), "{\"_sh\":1.0,\"x1\":0.25}");
    s.u = 0.95;
    EXPECT_EQ(keysOf(s.toJson()).back(), "u");

    const auto back = Sample::fromJson(s.toJson());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->toJson(), s.toJson());
}

TEST(SampleJson, LenientAndStrictReads)
{
    // Leniency differs by field: a numeric m turns into text, a null b or missing mo becomes
    // empty, null or missing scores become -1, 3.9 is truncated to 3, and unknown keys are
    // ignored.
    const Sample a = parsed(R"({"m":123,"mk":"ah","b":null,"sd":"weak","ts":1700000000000,"k":1.7e9,"l":-0.25,"p":2,
        "i":{"a":1,"b":null},"fh":null,"hh":3.9,"u":null,"extra":[1]})");
    EXPECT_EQ(a.m, "123");
    EXPECT_EQ(a.b, "");
    EXPECT_EQ(a.mo, "");
    EXPECT_EQ(a.k, 1700000000);
    EXPECT_EQ(a.fh, -1);
    EXPECT_EQ(a.fa, -1);
    EXPECT_EQ(a.hh, 3);
    EXPECT_FALSE(a.u);
    EXPECT_EQ(a.keys().size(), 1u) << "null indicator values are left out";

    // A timestamp this large is divided by 1000, so 1700000000000123 becomes 1700000000000. The
    // next line shows that 100000000000000 is still kept as it is.
    EXPECT_EQ(parsed(R"({"ts":1700000000000123,"k":0,"l":0,"p":2,"i":{}})").ts, 1700000000000);
    EXPECT_EQ(parsed(R"({"ts":100000000000000,"k":0,"l":0,"p":2,"i":{}})").ts, 100000000000000);

    // Here reading fails altogether: ts or i is missing, l or fh is a string, i is an array, or an
    // indicator is text. For fh and the indicators null is accepted, as above, but a wrong type is
    // not.
    for (const char* bad :
         {R"({"k":0,"l":0,"p":2,"i":{}})", R"({"ts":1,"k":0,"l":"x","p":2,"i":{}})", R"({"ts":1,"k":0,"l":0,"p":2})",
          R"({"ts":1,"k":0,"l":0,"p":2,"i":[]})", R"({"ts":1,"k":0,"l":0,"p":2,"i":{"a":"1"}})",
          R"({"ts":1,"k":0,"l":0,"p":2,"i":{},"fh":"2"})"})
        EXPECT_FALSE(Sample::fromJson(*JsonUtil::parse(std::string(bad)))) << bad;
}

TEST_F(Store, SegmentsAndImportDeduplicateThroughTheIndex)
{
    // An empty batch counts as success and leaves no segment behind.
    ASSERT_EQ(ResearchIO::writeSegment(vault, dir(), {}), QString());
    EXPECT_TRUE(ResearchIO::sampleFiles(dir()).isEmpty());

    const qint64 t = Clock::nowMs() - 3600000;
    Sample live = sample("m1", t);
    live.mo = "live";
    // Three samples but two keys, since live differs from the first only in mo, so the import
    // reports 2.
    std::vector<Sample> in = {sample("m1", t), live, sample("m2", t)};
    QString err;
    EXPECT_EQ(ResearchIO::importSamples(vault, dir(), in, &err), 2) << err.toStdString();
    EXPECT_EQ(ResearchIO::sampleFiles(dir()).size(), 1);
    // The index holds one decimal hash per line, each ended by a newline. Two entries therefore
    // split into three parts, the last one empty.
    const QList<QByteArray> lines = readBytes(path("imported.idx")).split('\n');
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0].toLongLong(), in[0].hash());
    EXPECT_EQ(lines[2], QByteArray());

    EXPECT_EQ(ResearchIO::importSamples(vault, dir(), in, &err), 0);
    EXPECT_EQ(ResearchIO::sampleFiles(dir()).size(), 1) << "nothing new, no file";
    in.push_back(sample("m3", t));
    EXPECT_EQ(ResearchIO::importSamples(vault, dir(), in, &err), 1);
    EXPECT_EQ(keys().size(), 3u);
    const QString name = QFileInfo(ResearchIO::sampleFiles(dir())[0]).fileName();
    EXPECT_TRUE(QRegularExpression("^s-[0-9]+-[0-9]+\\.yfv$").match(name).hasMatch()) << name.toStdString();
}

TEST_F(Store, EachVisitsASampleOnceFromTheFirstFileInPathOrder)
{
    const qint64 t = Clock::nowMs() - 3600000;
    Sample inDay = sample("m1", t, "ah", "strong", "pre", -0.5, 2.0);
    Sample inSeg = inDay;
    inSeg.p = 3.0;
    // The key of m1 sits in two files with different prices, so p tells which copy was used. d-
    // sorts before s-, so the day file's 2.0 wins over the segment's 3.0 even though the segment
    // was written first.
    writeFile("s-1-1.yfv", {inSeg, sample("m2", t + 1)});
    writeFile("d-20260101-10.yfv", {inDay});
    writeFile("s-2-2.yfv", {sample("m2", t + 1)});
    writeBytes(path("s-3-3.yfv"), "garbage");
    // this-> is required: the new variable is already in scope in its own initializer and hides
    // the fixture's method.
    const auto all = this->all();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].m, "m1");
    EXPECT_EQ(all[0].p, 2.0) << "the day file comes first";
    // Four files are found and three can be read; the garbage one does not stop the visit.
    EXPECT_EQ(ResearchIO::scan(vault, dir()), std::make_pair(4, 3));
}

TEST_F(Store, LoadAllCutsAtKeepDaysAndSortsOldestFirst)
{
    const qint64 now = Clock::nowMs();
    // The ages are one second, 40 days and 5 days, stored out of time order. With 30 keep days
    // only old drops out, while 0 switches the cut off and returns all three.
    writeFile("s-1-1.yfv",
              {sample("new", now - 1000), sample("old", now - 40LL * 86400000), sample("mid", now - 5LL * 86400000)});
    auto loaded = ResearchIO::loadAll(vault, dir(), {}, 30);
    ASSERT_EQ(loaded.samples.size(), 2u);
    EXPECT_EQ(loaded.samples[0].m, "mid");
    EXPECT_EQ(loaded.samples[1].m, "new");
    EXPECT_EQ(ResearchIO::loadAll(vault, dir(), {}, 0).samples.size(), 3u);
    loaded = ResearchIO::loadAll(
        vault, dir(), [](const Sample& s) { return s.m != "new"; }, 0);
    ASSERT_EQ(loaded.samples.size(), 2u);
    EXPECT_EQ(loaded.samples[0].m, "old");
}

TEST_F(Store, LoadAllKeepsOnlyTheNewestUpToItsCap)
{
    constexpr int kCap = 1000;
    struct Case {
        const char* name;
        int total;
    };
    // A quarter above the cap the list stops growing and drops its oldest while reading.
    const Case cases[] = {{"cut once at the end", kCap + 7}, {"cut while reading", 3 * kCap + 7}};
    const qint64 base = Clock::nowMs() - 86400000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both cases share one folder, so the previous case's files have to go before new ones are
        // written.
        ResearchIO::wipe(dir());
        std::vector<Sample> chunk;
        Sample proto;
        proto.mk = "ah";
        proto.sd = "strong";
        proto.p = 2;
        int written = 0;
        while (written < c.total) {
            chunk.clear();
            for (int i = 0; i < 300 && written < c.total; ++i, ++written) {
                // Stored out of order, so the cut has to sort.
                const int n = int((qint64(written) * 7919) % c.total);
                // 7919 shares no factor with 1007 or 3007, so n takes each value from 0 to total -
                // 1 once. Distinct keys matter here: duplicates would be dropped and the expected
                // bounds would shift.
                proto.m = QString::number(n);
                proto.ts = base + n;
                chunk.push_back(proto);
            }
            // written has already moved past the chunk, so the names run s-300-1, s-600-1 and so
            // on without colliding.
            writeFile(QStringLiteral("s-%1-1.yfv").arg(written), chunk);
        }
        const auto all = ResearchIO::loadAll(vault, dir(), {}, 0, kCap).samples;
        ASSERT_EQ(all.size(), size_t(kCap));
        // With 1007 samples the oldest 7 are dropped and the first one kept is base + 7; with 3007
        // it is base + 2007.
        EXPECT_EQ(all.front().ts, base + c.total - kCap);
        EXPECT_EQ(all.back().ts, base + c.total - 1);
        EXPECT_TRUE(
            std::is_sorted(all.begin(), all.end(), [](const Sample& a, const Sample& b) { return a.ts < b.ts; }));
    }
}

TEST(Settle, FromTheResultsMap)
{
    // An entry holds the full-time home and away goals, then the half-time ones, with -1 for
    // unknown. The three-number entry is ignored as a whole.
    const ResearchResults results = {{"full", {2, 1, -1, -1}}, {"end20", {2, 0, 1, 0}}, {"short", {1, 0, 1}}};
    struct Case {
        const char* name;
        Sample s;
        std::optional<double> u;
        int fh;
    };
    // Turns a sample into one taken during play, with the score and minute of that moment as
    // indicators. Live handicaps need the score because only goals scored afterwards count.
    auto live = [](Sample s, double gs, double gw, double minute) {
        s.mo = "live";
        s.setInd(u"goalsStrong", gs);
        s.setInd(u"goalsWeak", gw);
        s.setInd(u"minute", minute);
        return s;
    };
    Sample noSide = sample("full", 1, "ah", "strong");
    noSide.setInd(u"_sh", NAN);
    Sample awayStrong = sample("full", 1, "ah", "weak");
    awayStrong.setInd(u"_sh", 0); // the weak side is at home
    // u and fh are checked separately because scores can be copied without a profit being set: a
    // strong pick without _sh gets fh 2 but no u. Over 2.75 with three goals splits into 2.5, won
    // for 1.0, and 3.0, refunded, which averages 0.5. Live over 1.5 counts both goals and wins,
    // although only one came after the sample.
    Case cases[] = {
        {"full-time handicap, strong at home wins by one at -0.5", sample("full", 1), 0.9, 2},
        {"half-time market without a half-time score", sample("full", 1, "ah_ht"), std::nullopt, -1},
        {"short entry", sample("short", 1), std::nullopt, -1},
        {"no entry", sample("none", 1), std::nullopt, -1},
        {"strong or weak without _sh", noSide, std::nullopt, 2},
        {"weak side at home", awayStrong, 0.9, 2},
        {"totals over 2.75 with 3 goals", sample("full", 1, "ou", "over", "pre", 2.75, 2.0), 0.5, 2},
        {"live handicap settled on the goals after it", live(sample("end20", 1), 1, 0, 30), 0.9, 2},
        {"live half-time handicap at minute 46", live(sample("end20", 1, "ah_ht"), 0, 0, 46), std::nullopt, 2},
        {"live half-time handicap at minute 45", live(sample("end20", 1, "ah_ht", "strong", "live", 0.5), 0, 0, 45),
         0.9, 2},
        {"final score below the score at the sample", live(sample("end20", 1), 3, 0, 60), std::nullopt, 2},
        {"live totals count the whole period", live(sample("end20", 1, "ou", "over", "live", 1.5), 1, 0, 30), 0.9, 2},
        {"live handicap without goals",
         [] {
             // Only the mode is changed, so the goal indicators are absent and there is no score
             // to subtract.
             Sample s = sample("end20", 1);
             s.mo = "live";
             return s;
         }(),
         std::nullopt, 2},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sample s = c.s;
        ResearchIO::settle(s, results);
        ASSERT_EQ(s.u.has_value(), c.u.has_value());
        if (c.u) {
            EXPECT_NEAR(*s.u, *c.u, 1e-12);
        }
        EXPECT_EQ(s.fh, c.fh);
    }
    // A sample that arrives settled keeps its profit until the results can settle it.
    Sample bet = sample("none", 1);
    bet.u = -1;
    ResearchIO::settle(bet, results);
    EXPECT_EQ(bet.u, -1);
}

TEST(Settle, JunkTest)
{
    const qint64 now = 1700000000000;
    const ResearchResults results = {{"known", {-1, -1, -1, -1}}};
    Sample s = sample("known", now);
    EXPECT_TRUE(ResearchIO::isJunk(s, results, now)) << "unsettled with an entry";
    // Zero profit is a refund and still settled: what counts is whether u holds a value, not
    // whether it is non-zero.
    s.u = 0;
    EXPECT_FALSE(ResearchIO::isJunk(s, results, now));
    Sample open = sample("open", now);
    // k is in seconds and now in milliseconds. The limit is 345600 seconds, or four days: exactly
    // that age is kept, one second more is junk.
    open.k = now / 1000 - 345600;
    EXPECT_FALSE(ResearchIO::isJunk(open, results, now));
    open.k -= 1;
    EXPECT_TRUE(ResearchIO::isJunk(open, results, now));
    open.k = 0;
    open.ts = now - 345601000;
    EXPECT_TRUE(ResearchIO::isJunk(open, results, now)) << "the sample time stands in for a missing kick-off";
}

TEST(SettleUnit, Table)
{
    // want is the profit on a stake of one. A quarter line is two half stakes: home at -0.25 in a
    // 1:1 draw gets one half back and loses the other, giving -0.5, and under 2.25 at 1.8 with two
    // goals gives (0 + 0.8) / 2 = 0.4. A handicap line belongs to the home side, even when the bet
    // is on away.
    struct Case {
        const char* mk;
        const char* side;
        double home, away, line, price, want;
    } cases[] = {
        {"ah", "home", 1, 1, -0.25, 2.0, -0.5},
        {"ou", "over", 2, 1, 2.75, 2.0, 0.5},
        {"ou", "under", 1, 1, 2.25, 1.8, 0.4},
        {"ah", "away", 0, 1, 0, 1.9, 0.9},
        {"ah", "home", 1, 0, -1.0, 1.9, 0},
        {"ah", "home", 2, 0, -1.0, 1.9, 0.9},
        {"ah_ht", "away", 1, 0, 0.5, 2.1, -1},
        {"ou_ht", "over", 0, 0, 0.001, 2.0, 0}, // margin -0.001: a push
        {"ou_ht", "under", 0, 0, 0.0011, 2.0, 1.0},
        {"ou", "over", 1, 1, 1.999, 2.0, 0}, // margin 0.001 exactly: a push
        {"ou", "over", 1, 1, 1.9989, 2.0, 1.0},
        {"ah", "away", 0, 0, 0.75, 2.0, -1}, // halves 0.5 and 1.0 for home: away loses both
    };
    for (const Case& c : cases)
        EXPECT_NEAR(settleUnit(QString::fromLatin1(c.mk), QString::fromLatin1(c.side), c.home, c.away, c.line, c.price),
                    c.want, 1e-12)
            << c.mk << " " << c.side << " " << c.line;
}

TEST_F(Store, SummaryCountsAndKeyOrder)
{
    const qint64 now = Clock::nowMs();
    Sample settledLater = sample("done", now - 7200000);
    Sample unresolved = sample("open", now - 3600000);
    Sample stale = sample("gone", now - 5LL * 86400000);
    stale.k = stale.ts / 1000;
    // The two done samples differ in side, so they have different keys but belong to one match.
    // unresolved is stored in two files and counted once, which gives n = 4 and three matches.
    writeFile("s-1-1.yfv", {settledLater, unresolved, stale, sample("done", now - 7100000, "ah", "weak")});
    writeFile("s-2-2.yfv", {unresolved});
    writeBytes(path("s-3-3.yfv"), "unreadable");
    ASSERT_EQ(ResearchIO::saveResults(vault, dir(), {{"done", {1, 0, 0, 0}}, {"void", {-1, -1, -1, -1}}}), QString());

    const Json sum = ResearchIO::summary(vault, dir(), 0);
    EXPECT_EQ(keysOf(sum),
              (std::vector<std::string>{"files", "readable", "unreadable", "first", "last", "n", "settled", "matches",
                                        "settledMatches", "junk", "junkMatches", "unresolved", "bytes"}));
    EXPECT_EQ(sum["files"], 3);
    EXPECT_EQ(sum["readable"], 2);
    EXPECT_EQ(sum["unreadable"], 1);
    EXPECT_EQ(sum["first"], stale.ts);
    EXPECT_EQ(sum["last"], unresolved.ts);
    EXPECT_EQ(sum["n"], 4);
    EXPECT_EQ(sum["settled"], 2);
    EXPECT_EQ(sum["matches"], 3);
    EXPECT_EQ(sum["settledMatches"], 1);
    EXPECT_EQ(sum["junk"], 1);
    EXPECT_EQ(sum["junkMatches"], 1);
    // Maps each unsettled match to its k. gone is listed although it also counts as junk.
    EXPECT_EQ(JsonUtil::dump(sum["unresolved"]),
              "{\"open\":" + std::to_string(unresolved.k) + ",\"gone\":" + std::to_string(stale.k) + "}");
    EXPECT_EQ(sum["bytes"], ResearchIO::bytes(dir()));
    EXPECT_GT(sum["bytes"].get<qint64>(), 0);
    EXPECT_EQ(ResearchIO::summary(vault, dir(), 2)["n"], 3) << "keep days cut";

    const Json none = ResearchIO::summary(vault, dir() + "/absent", 30);
    for (const char* k : {"files", "readable", "unreadable", "first", "last", "n", "settled", "matches",
                          "settledMatches", "junk", "junkMatches", "bytes"})
        EXPECT_EQ(none[k], 0) << k;
    EXPECT_TRUE(none["unresolved"].empty());
}

TEST_F(Store, ResultsAndRulesFiles)
{
    EXPECT_TRUE(ResearchIO::loadResults(vault, dir()).isEmpty());
    ASSERT_EQ(ResearchIO::saveResults(vault, dir(), {{"m1", {2, 1, -1, -1}}}), QString());
    EXPECT_EQ(ResearchIO::loadResults(vault, dir()).value("m1"), (QList<int>{2, 1, -1, -1}));
    // Goes past saveResults, whose integer lists could not hold 2.7 or a string.
    ASSERT_EQ(vault.writeFile(path("res.yfv"), "{\"m1\":[2.7,1],\"m2\":[0]}"), QString());
    EXPECT_EQ(ResearchIO::loadResults(vault, dir()).value("m1"), (QList<int>{2, 1})) << "reals truncated";
    ASSERT_EQ(vault.writeFile(path("res.yfv"), "{\"m1\":[2,\"x\"]}"), QString());
    EXPECT_TRUE(ResearchIO::loadResults(vault, dir()).isEmpty());

    Json rules = Json::array({Json{{"id", "r1"}}});
    Json meta = Json{{"ts", 5}};
    ASSERT_EQ(ResearchIO::saveRules(vault, dir(), rules, meta), QString());
    // readFile returns the opened text, so the literal fixes compact output with meta ahead of
    // rules.
    EXPECT_EQ(vault.readFile(path("rules.yfv")), QByteArray("{\"meta\":{\"ts\":5},\"rules\":[{\"id\":\"r1\"}]}"));
    const auto back = ResearchIO::loadRules(vault, dir());
    EXPECT_EQ(back.meta, meta);
    EXPECT_EQ(back.rules, rules);
    ASSERT_EQ(vault.writeFile(path("rules.yfv"), "{\"meta\":[],\"rules\":[]}"), QString());
    EXPECT_TRUE(ResearchIO::loadRules(vault, dir()).meta.empty());
}

TEST_F(Store, WipeRemovesOnlyWhatTheStoreWrote)
{
    const qint64 t = Clock::nowMs();
    QString err;
    ASSERT_EQ(ResearchIO::importSamples(vault, dir(), {sample("m1", t)}, &err), 1);
    writeFile("d-20260101-10.yfv", {sample("m2", t)});
    writeBytes(path("s-9-9.yfv.tmp"), "x");
    writeBytes(path("config.json"), "{}");
    writeBytes(path("keyring.json"), "{}");
    writeBytes(path(".res-ht-1"), "x");
    writeBytes(path("notes.txt"), "mine");
    QDir().mkpath(path("backup"));
    writeBytes(path("backup/1700000000000-s-1-1.yfv"), "retired");
    writeBytes(path("backup/holiday.jpg"), "mine");
    // The outside file is named like a retired backup. It would be deleted if wipe walked through
    // backup/linked, so its survival shows that the link is not followed.
    QDir().mkpath(tmp.path() + "/outside");
    writeBytes(tmp.path() + "/outside/1700000000000-d-1.yfv", "not ours to delete");
    QFile::link(tmp.path() + "/outside", path("backup/linked"));
    QFile::link(tmp.path() + "/outside/1700000000000-d-1.yfv", path("linked.yfv"));

    ResearchIO::wipe(dir());
    EXPECT_EQ(names(),
              (QStringList{".res-ht-1", ".restored-2", "config.json", "keyring.json", "linked.yfv", "notes.txt"}));
    EXPECT_EQ(names("backup"), QStringList{"holiday.jpg"});
    EXPECT_TRUE(QFile::exists(tmp.path() + "/outside/1700000000000-d-1.yfv"));
    EXPECT_TRUE(QFileInfo(path("linked.yfv")).isSymLink()) << "a link is not one of the store's files";

    // An emptied backup folder goes too.
    QFile::remove(path("backup/holiday.jpg"));
    // Removes the link itself, not the folder it points to. Left in place, it would keep backup
    // from being empty.
    QFile::remove(path("backup/linked"));
    writeBytes(path("backup/1700000000000-d-20260101-10.yfv"), "retired");
    ResearchIO::wipe(dir());
    EXPECT_FALSE(QFileInfo::exists(path("backup")));
    // Wiping a missing folder must not create it.
    ResearchIO::wipe(dir() + "/absent");
    EXPECT_FALSE(QFileInfo::exists(dir() + "/absent"));
}
