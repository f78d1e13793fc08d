/*
 * Tests the stored history of radar hits: one JSON object per line, in a file for each type, that
 * a hub loads, appends to, prunes after a day and empties on a clear. A recorded hit enters the
 * history at once and, when the hub owns the file through a load, waits as a pending line until a
 * flush writes it. The fixture points APPDATA at a temporary folder and freezes the clock, so
 * expiry can be tested to the millisecond. Private calls go through RadarHubTestAccess and private
 * state through RadarHubProbe. Later helpers build one item of each type to compare the file
 * reader with the Json tree.
 */
#include "core/clock.h"
#include "radar/radar_hub.h"
#include "support/store_fixture.h"
#include "support/test_support.h"
#include "support/radar_hub_probe.h"

#include <QFuture>
#include <QThreadPool>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <set>
#include <gtest/gtest.h>

// Forwards to the hub's private archive calls, so that tests can drive load, record and flush one
// at a time and pass their own time to a flush.
struct RadarHubTestAccess {
    static bool load(RadarHub& h, const QString& type)
    {
        // The future finishes only after the event loop has run, so the wait has to keep it
        // turning; blocking on the future here would stall the load.
        auto f = h.loadArchive(type);
        return testsupport::waitFor([&] { return f.isFinished(); });
    }
    // The match id is taken from r.m, so a hit built by hand needs m set as well as its quotes.
    template <class R> static void record(RadarHub& h, const QString& type, const R& r) { h.recordAlert(type, r.m, r); }
    // The result tells whether something visible changed: true for a new error text or a pruned
    // hit, false when there was nothing to do.
    static bool flush(RadarHub& h, qint64 now) { return h.flushArchive(now); }
    // Skips the file and its reader: an already parsed item goes straight into the archive, which
    // answers whether it made a hit.
    static bool add(RadarHub& h, const QString& type, const Json& item) { return h.archive_.add(type, item); }
    // Returns without waiting, so a test can act while the load is still under way.
    static QFuture<void> startLoad(RadarHub& h, const QString& type) { return h.loadArchive(type); }
    static QString file(const QString& type) { return HistoryArchive::file(type); }
};
using A = RadarHubTestAccess;

namespace {

// Milliseconds, like each hit's t. The kick values in this test are in seconds: 1750000000 is the
// same instant.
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

// Gives the exact bytes expected in the file, without the line end. With withMeta false, league
// and kick are left out, and a load must then fall back to its defaults for the match.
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
    // The marker keeps a missing or unopenable file apart from an empty one; a clear has to leave
    // an empty file, not remove it.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    // A failed ASSERT leaves only this helper, not the calling test, which goes on with the file
    // unwritten.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

class RadarArchive : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The hub member is constructed before this runs, so APPDATA and the fixed clock only
        // count if the hub reads them later, when it loads or flushes. The path must likewise be
        // asked for after APPDATA is set.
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
    // Members are destroyed in reverse order: the hub goes before the store it points to, and the
    // folder goes last.
    QTemporaryDir dir;
    QString path;
    Store store;
    RadarHub hub{&store};
};

} // namespace

TEST_F(RadarArchive, MissingFileLoadsEmptyAndIsCreatedAtTheFirstFlush)
{
    ASSERT_TRUE(A::load(hub, "water"));
    EXPECT_TRUE(hub.water().history.empty());
    EXPECT_FALSE(hub.error());
    EXPECT_FALSE(QFileInfo::exists(path));
    // League and kickoff come from the store when the hit is recorded. They are the values lineOf
    // adds, which lets the file be compared byte for byte below.
    StoreFixture(store).metas["M1"] = Meta{1750000000, "英超"};
    A::record(hub, "water", water(kNow));
    EXPECT_EQ(hub.water().history.size(), 1u) << "in the history at once";
    EXPECT_EQ(hub.water().history[0].why, "命中");
    EXPECT_EQ(hub.water().history[0].end, kNow);
    A::flush(hub, kNow);
    EXPECT_EQ(readAll(path), lineOf(water(kNow)) + "\n");
    EXPECT_EQ(RadarHubProbe(hub).archiveLines.at("water").size(), 1u);
    EXPECT_TRUE(RadarHubProbe(hub).pendingLines.at("water").empty());
}

TEST_F(RadarArchive, LoadDropsExpiredBrokenAndRealTimedLinesAndRewrites)
{
    // A "t" written as 5.0 is a real number, and only integer times are accepted.
    Json realT = Json::parse(lineOf(water(kNow - 10)).toStdString());
    realT["t"] = 5.0;
    // The first line is one millisecond past the day limit. Of the five, only the second-last good
    // M1 line and the M2 line remain.
    writeFile(path,
              lineOf(water(kNow - kDay - 1)) + "\n" + "not json\n" + lineOf(water(kNow - 20)) + "\n"
                  + JsonUtil::dumpBytes(realT) + "\n" + lineOf(water(kNow - 30, "M2"), false) + "\n");
    ASSERT_TRUE(A::load(hub, "water"));
    ASSERT_EQ(hub.water().history.size(), 2u);
    EXPECT_EQ(hub.water().history[0].t, kNow - 20);
    EXPECT_EQ(hub.water().history[1].m, "M2");
    EXPECT_EQ(hub.archivedMeta().at("M1").league, "英超");
    EXPECT_EQ(hub.archivedMeta().at("M2").league, "其他");
    EXPECT_EQ(hub.archivedMeta().at("M2").kickoff, 0);
    // Kept lines are copied as they were read: M2 gets default metadata in memory, but its line
    // gains no league or kick.
    EXPECT_EQ(readAll(path), lineOf(water(kNow - 20)) + "\n" + lineOf(water(kNow - 30, "M2"), false) + "\n");
    // The rewrite goes through a neighbouring ".next" file, which must not be left behind.
    EXPECT_FALSE(QFileInfo::exists(path + ".next"));
    EXPECT_FALSE(hub.error());
}

TEST_F(RadarArchive, AValidFileIsNotRewritten)
{
    // A rewrite would end lines with "\n" alone, so the "\r\n" endings reveal one even when the
    // same hits survive.
    const QByteArray bytes = lineOf(water(kNow - 20)) + "\r\n" + lineOf(water(kNow - 10)) + "\r\n";
    writeFile(path, bytes);
    ASSERT_TRUE(A::load(hub, "water"));
    EXPECT_EQ(hub.water().history.size(), 2u);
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
    QObject::connect(&ticker, &QTimer::timeout, [&] { seen.insert(RadarHubProbe(hub).water.history.size()); });
    // A zero interval fires on each turn of the event loop, so sizes that exist only between two
    // slices get sampled.
    ticker.start(0);
    ASSERT_TRUE(A::load(hub, "water"));
    EXPECT_EQ(hub.water().history.size(), 1000u);
    EXPECT_EQ(hub.water().history.back().t, kNow - 1);
    // The 1000 lines are handed over 250 at a time; a load in one go would show no size between 0
    // and 1000.
    EXPECT_TRUE(seen.count(250) && seen.count(500) && seen.count(750)) << "the event loop runs between slices";
}

TEST_F(RadarArchive, FailedAppendsStayPendingAndNoHalfLineSurvives)
{
    StoreFixture(store).metas["M1"] = Meta{1750000000, "英超"};
    // The load comes first because only a loaded type has its file written.
    ASSERT_TRUE(A::load(hub, "water"));
    QDir().mkpath(path); // a folder where the file must be
    A::record(hub, "water", water(kNow - 2));
    EXPECT_TRUE(A::flush(hub, kNow)) << "a new error text is a change";
    EXPECT_EQ(hub.error().value_or(""), "历史记录暂时无法保存");
    EXPECT_EQ(RadarHubProbe(hub).pendingLines.at("water").size(), 1u);
    QDir(path).removeRecursively();

    // A line cut short by a crash must not swallow the next one.
    writeFile(path, lineOf(water(kNow - 5)).left(30));
    A::record(hub, "water", water(kNow - 1));
    A::flush(hub, kNow + 1000);
    EXPECT_TRUE(RadarHubProbe(hub).pendingLines.at("water").empty());
    const QList<QByteArray> lines = readAll(path).split('\n');
    ASSERT_EQ(lines.size(), 4); // cut line, two appended lines, final empty
    // The hit from the failed flush is written before the newer one, so the retry keeps the
    // recording order.
    EXPECT_EQ(lines[1], lineOf(water(kNow - 2)));
    EXPECT_EQ(lines[2], lineOf(water(kNow - 1)));

    Store s2;
    RadarHub again(&s2);
    ASSERT_TRUE(A::load(again, "water"));
    // The cut line is dropped on reading, while both whole lines after it load.
    EXPECT_EQ(again.water().history.size(), 2u);
}

TEST_F(RadarArchive, PruneOncePerMinuteAndDashGenerationOncePerPrune)
{
    ASSERT_TRUE(A::load(hub, "water"));
    // This hit expires at kNow + 30000, halfway between the first prune and the next one allowed.
    A::record(hub, "water", water(kNow - kDay + 30000));
    A::record(hub, "water", water(kNow));
    A::flush(hub, kNow); // first flush prunes (lastPrune 0): nothing expired yet
    EXPECT_EQ(RadarHubProbe(hub).lastPrune, kNow);
    // The older hit has already been expired for 29999 ms, but less than a minute has passed since
    // the last prune, so it stays and nothing changes.
    EXPECT_FALSE(A::flush(hub, kNow + 59999));
    EXPECT_EQ(hub.water().history.size(), 2u);
    EXPECT_TRUE(A::flush(hub, kNow + 60000));
    EXPECT_EQ(hub.water().history.size(), 1u);
    // The prune shortens the file together with the history, leaving just the newer line.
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
        // Works out as kNow - kDay + 159999. The flush at kNow + 120000 is therefore 39999 ms too
        // early to expire it, and the one at kNow + 200000 is 40001 ms past.
        h.t = kNow + 60000 - kDay - 1 + 100000;
        A::record(hub, "dash", h);
    }
    // Read after both hits are recorded, so the comparison counts only what the two flushes do;
    // the first one prunes nothing and must raise neither number.
    const qint64 gen = RadarHubProbe(hub).generation, rev = RadarHubProbe(hub).revision;
    A::flush(hub, kNow + 120000);
    EXPECT_EQ(hub.dash().history.size(), 2u);
    EXPECT_TRUE(A::flush(hub, kNow + 200000));
    EXPECT_TRUE(hub.dash().history.empty());
    EXPECT_EQ(hub.generation(), gen + 1);
    EXPECT_EQ(hub.revision(), rev + 1);
}

TEST_F(RadarArchive, ClearOnlyWhatThisProcessOwns)
{
    writeFile(path, lineOf(water(kNow - 20)) + "\n");
    // No load has run yet, so the hub does not own the file and a clear may not touch it.
    hub.clearHistory("water");
    EXPECT_EQ(readAll(path), lineOf(water(kNow - 20)) + "\n") << "not owned: untouched";

    ASSERT_TRUE(A::load(hub, "water"));
    A::record(hub, "water", water(kNow - 10));
    // An old error is planted to show that a successful clear also removes it.
    RadarHubProbe(hub).error = "old";
    hub.clearHistory("water");
    EXPECT_EQ(readAll(path), "");
    EXPECT_TRUE(hub.water().history.empty());
    EXPECT_TRUE(RadarHubProbe(hub).pendingLines.at("water").empty());
    EXPECT_TRUE(hub.archivedMeta().empty());
    EXPECT_FALSE(hub.error());

    A::record(hub, "water", water(kNow - 5));
    // A folder in the place of the ".next" file makes the clear fail. History and pending line
    // must then survive, or memory would claim to be empty while the file was not.
    QDir().mkpath(path + ".next");
    hub.clearHistory("water");
    EXPECT_EQ(hub.error().value_or(""), "历史记录清空失败");
    EXPECT_EQ(hub.water().history.size(), 1u);
    EXPECT_EQ(RadarHubProbe(hub).pendingLines.at("water").size(), 1u);
}

TEST_F(RadarArchive, AFailedLoadNeverLetsAPruneEraseUnreadLines)
{
    QDir().mkpath(path); // unreadable as a file
    // The load still finishes when the file can't be read; the failure shows in the hub's error,
    // not in the future.
    ASSERT_TRUE(A::load(hub, "water"));
    EXPECT_EQ(hub.error().value_or(""), "历史记录无法读取，请检查本地文件权限");
    QDir(path).removeRecursively();
    const QByteArray unread = lineOf(water(kNow - 100)) + "\n";
    writeFile(path, unread); // stands for the lines the failed load never read

    // Expires at kNow + 1000, so the first flush keeps it and the prune a minute later drops it.
    A::record(hub, "water", water(kNow - kDay + 1000));
    A::flush(hub, kNow);
    EXPECT_TRUE(A::flush(hub, kNow + 60000)) << "the expired hit leaves the history";
    EXPECT_TRUE(hub.water().history.empty());
    // Only the start is compared, since the flush may add its own line behind the unread ones.
    EXPECT_TRUE(readAll(path).startsWith(unread)) << "the file is never rewritten from memory";
}

namespace {

QConstRef sampleQuote(const QString& m, const QString& mk, const QString& b)
{
    return std::make_shared<const Q>(m, mk, b, -0.25, Prices{1.95, 1.9}, "1-0");
}

// One recent hit of each radar type in its archive line form.
Json sampleItem(const QString& type, qint64 t)
{
    // The Chinese characters are there for the edits below, which swap one of them for escapes and
    // broken bytes.
    const QString m = "01-02 甲 v 乙";
    Json j;
    if (type == "dash") {
        DashHit h;
        h.t = t;
        h.key = "0|X|Y|" + m + "|pre_ah|-0.25|0";
        h.mk = "ah";
        h.type = "pre_ah";
        h.score = "0-0";
        h.a = sampleQuote(m, "ah", "X");
        h.b = sampleQuote(m, "ah_all", "Y");
        h.line = -0.25;
        h.oddsA = 0.95;
        h.oddsB = 0.93;
        h.total = 1.88;
        h.fmtA = "hk";
        h.fmtB = "my";
        h.stake = dashStake("A", 1, 0.95, 0.93, 1000, 1, 1, 0, 0);
        j = RadarRecords::encodeAlert(h);
    } else if (type == "mis") {
        MisHit r;
        r.t = t;
        r.key = "0|" + m + "|ah|X|0.0|Y|-0.5";
        r.mk = "ah";
        r.a = sampleQuote(m, "ah", "X");
        r.b = sampleQuote(m, "ah", "Y");
        r.rate = 1.5;
        r.moveA = -1;
        r.disp = "my";
        j = RadarRecords::encodeAlert(r);
    } else if (type == "eu") {
        EuRec r;
        r.t = t;
        r.key = "0|" + m + "|1x2|0.0";
        r.mk = "1x2";
        r.a = r.b = r.c = std::make_shared<const Q>(m, "1x2", "X", 0, Prices{2.5, 3.2, 3.0});
        r.stakes = {400, 300, 300};
        r.profits = {0, -40, -10};
        j = RadarRecords::encodeAlert(r);
    } else if (type == "water") {
        // Water reuses the earlier builder, so its line is -0.5; edits that look for "-0.25" leave
        // its text as it is.
        j = RadarRecords::encodeAlert(water(t, m));
    } else {
        LineRec r;
        r.t = t;
        r.row = sampleQuote(m, "ou", "X");
        r.line = 2.75;
        r.base = 2.5;
        r.up = true;
        r.prices = {1.9, 1.9};
        r.disp = "hk";
        j = RadarRecords::encodeAlert(r);
    }
    j["league"] = "英超";
    j["kick"] = 1750000000;
    return j;
}

// Every field of a history copy as text, so two histories compare as lists of strings.
template <class R> std::vector<std::string> describe(const std::vector<R>& history)
{
    std::vector<std::string> out;
    for (const R& r : history) {
        // end, why and m are added beside the encoded form, so a difference in them shows even
        // where encodeAlert does not write them.
        std::string line = JsonUtil::dump(RadarRecords::encodeAlert(r)) + " end=" + std::to_string(r.end)
            + " why=" + r.why.toStdString() + " m=" + r.m.toStdString();
        // Water and line records hold one quote in row, the others start with a. The branch is
        // chosen at compile time, because the member not present would not compile.
        if constexpr (requires { r.row; })
            line += " rowT=" + std::to_string(r.row->serverTime) + " book=" + r.book.toStdString();
        else
            line += " aT=" + std::to_string(r.a->serverTime);
        out.push_back(line);
    }
    return out;
}

std::vector<std::string> describeHistory(const RadarHub& h, const QString& type)
{
    if (type == "dash")
        return describe(h.dash().history);
    if (type == "mis")
        return describe(h.mis().history);
    if (type == "eu")
        return describe(h.eu().history);
    if (type == "water")
        return describe(h.water().history);
    return describe(h.line().history);
}

std::vector<std::string> describeMeta(const RadarHub& h)
{
    // Each entry reads match=kickoff/league, such as M1=1750000000/英超, so a wrong default in
    // either field shows.
    std::vector<std::string> out;
    for (auto it = h.archivedMeta().begin(); it != h.archivedMeta().end(); ++it)
        out.push_back(it->first.toStdString() + "=" + std::to_string(it->second.kickoff) + "/"
                      + it->second.league.toStdString());
    return out;
}

// The first quote member of an item ("a", or "row" for water and line).
std::string quoteKey(const Json& item) { return item.contains("a") ? "a" : "row"; }

} // namespace

// The file is read by a fast reader that hands odd lines to the Json tree; whatever the line, the
// history, the match metadata and the kept lines must be what the tree alone makes of it.
TEST_F(RadarArchive, OddLinesLoadExactlyAsTheTreeReadsThem)
{
    using Edit = std::function<std::string(Json)>;
    auto dump = [](const Json& j) { return JsonUtil::dump(j); };
    // Changes the first occurrence only and returns the text unchanged if there is none, so one
    // list of edits serves all types.
    auto replaced = [](std::string text, const std::string& from, const std::string& to) {
        const size_t at = text.find(from);
        return at == std::string::npos ? text : text.replace(at, from.size(), to);
    };
    const std::vector<Edit> edits = {
        [&](Json j) { return dump(j); },
        [&](Json j) { return "\xEF\xBB\xBF" + dump(j); }, // a byte-order mark
        [&](Json j) { return "  " + dump(j) + " \t"; },
        [&](Json j) { return replaced(dump(j), "{", R"({"t":5,)"); }, // an earlier, old "t"
        [&](Json j) {
            std::string t = dump(j);
            // Overwrites the closing brace to add a second "t" behind the rest. A Json object
            // can't hold a key twice, so this has to be done on the text.
            t.back() = ',';
            return t + R"("t":5})";
        }, // a later, old "t"
        [&](Json j) {
            // 2^64 - 1 is an integer, but it lies outside the signed range that times are read
            // into.
            j["t"] = 18446744073709551615ull;
            return dump(j);
        },
        [&](Json j) {
            // The time itself is recent, so only its being a real number can reject the line.
            j["t"] = double(kNow);
            return dump(j);
        },
        [&](Json j) {
            j["kick"] = 1750000000.9;
            return dump(j);
        },
        [&](Json j) {
            j["kick"] = "soon";
            return dump(j);
        },
        [&](Json j) {
            j["kick"] = 18446744073709551615ull;
            return dump(j);
        },
        [&](Json j) {
            j["kick"] = nullptr;
            j["league"] = nullptr;
            return dump(j);
        },
        [&](Json j) {
            j.erase("kick");
            j.erase("league");
            return dump(j);
        },
        [&](Json j) {
            j["league"] = 5;
            return dump(j);
        },
        [&](Json j) {
            j["league"] = Json::array({"x"});
            return dump(j);
        },
        [&](Json j) {
            j[quoteKey(j)]["t"] = 12.7;
            return dump(j);
        },
        [&](Json j) {
            j[quoteKey(j)]["t"] = 99;
            return dump(j);
        },
        [&](Json j) {
            j[quoteKey(j)]["l"] = nullptr;
            return dump(j);
        },
        [&](Json j) {
            j[quoteKey(j)]["l"] = "x";
            return dump(j);
        },
        [&](Json j) {
            j[quoteKey(j)]["p"] = "x";
            return dump(j);
        },
        [&](Json j) {
            j[quoteKey(j)]["p"] = Json::array({1, 2.5, 1e2});
            return dump(j);
        },
        [&](Json j) {
            j[quoteKey(j)]["m"] = 5;
            return dump(j);
        },
        [&](Json j) {
            j[quoteKey(j)]["b"] = nullptr;
            j[quoteKey(j)].erase("i");
            return dump(j);
        },
        [&](Json j) { return replaced(dump(j), "甲", "\\u7532\\u00e9"); },
        [&](Json j) { return replaced(dump(j), "甲", "\\ud800"); }, // a lone surrogate: not JSON
        [&](Json j) { return replaced(dump(j), "-0.25", "-0"); },
        [&](Json j) { return replaced(dump(j), "-0.25", "-0.0"); },
        [&](Json j) { return replaced(dump(j), "甲", "\xC3\x28"); }, // bad UTF-8
        [&](Json j) { return dump(j).substr(0, 40); },
        [&](Json j) { return dump(j) + "}"; },
        [&](Json j) {
            j["v"] = Json::array();
            return dump(j);
        },
        [&](Json j) {
            j["type"] = 3;
            j["score"] = nullptr;
            return dump(j);
        },
        [&](Json j) {
            j["v"].push_back("extra");
            return dump(j);
        },
        [&](Json j) {
            j["s"] = Json::array({1, 2, 3, 4, 5, 6, 7, 8u});
            return dump(j);
        },
        [&](Json) { return std::string("[1,2]"); },
        [&](Json) { return std::string(); },
    };
    for (const QString type : {"dash", "mis", "eu", "water", "line"}) {
        SCOPED_TRACE(type.toStdString());
        QByteArray bytes;
        std::vector<std::string> lines;
        for (size_t i = 0; i < edits.size(); ++i) {
            // Each line gets its own millisecond, so a hit lost or out of order on one side shows
            // in the comparison.
            lines.push_back(edits[i](sampleItem(type, kNow - 1000 + qint64(i))));
            bytes += QByteArray::fromStdString(lines.back()) + "\n";
        }
        writeFile(A::file(type), bytes);
        Store s1, s2;
        // One hub loads the file; the other never does and is fed by hand with what the Json tree
        // makes of the same lines.
        RadarHub fast(&s1), tree(&s2);
        ASSERT_TRUE(A::load(fast, type));
        const qint64 cutoff = kNow - kDay;
        std::vector<QByteArray> kept;
        for (const std::string& text : lines) {
            const QByteArray line = QByteArray::fromStdString(text);
            if (!JsonUtil::isValidUtf8(line))
                continue;
            auto v = JsonUtil::parse(line);
            // The order matters: the value must exist and be an object before "t" is looked up,
            // and be an integer before it is read as one. A time equal to the cutoff is kept.
            if (!v || !v->is_object() || !v->contains("t") || !(*v)["t"].is_number_integer()
                || (*v)["t"].get<qint64>() < cutoff)
                continue;
            // The original bytes are kept, not a fresh dump, so spaces and escapes must come
            // through the load unchanged.
            if (A::add(tree, type, *v))
                kept.push_back(line);
        }
        EXPECT_EQ(describeHistory(fast, type), describeHistory(tree, type));
        EXPECT_EQ(describeMeta(fast), describeMeta(tree));
        std::vector<QByteArray> fastLines;
        for (const ArchiveLine& l : RadarHubProbe(fast).archiveLines.at(type))
            fastLines.push_back(l.text);
        EXPECT_EQ(fastLines, kept);
        // Guards the comparisons above: if both sides refused nearly everything, they would agree
        // without proving much.
        EXPECT_GT(kept.size(), edits.size() / 2) << "most edits still make a hit";
        QByteArray rewritten;
        for (const QByteArray& l : kept)
            rewritten += l + "\n";
        // Some edits never make a hit, "[1,2]" for one, so the load has to rewrite the file with
        // just the kept lines.
        EXPECT_EQ(readAll(A::file(type)), rewritten);
    }
}

TEST_F(RadarArchive, AClearDuringTheLoadWins)
{
    // The expired line makes the load want to rewrite the file, and a rewrite after the clear
    // would bring the recent line back.
    writeFile(path, lineOf(water(kNow - kDay - 1)) + "\n" + lineOf(water(kNow - 20)) + "\n"); // to be rewritten
    for (int wait = 0; wait < 2; ++wait) {
        Store s;
        RadarHub h(&s);
        auto f = A::startLoad(h, "water");
        // Without the wait, the clear may come while the worker is still reading. With it, the
        // result is ready but not yet handed over, because the event loop has not run.
        if (wait) // let the worker finish first, so the clear falls between the read and the hand-over
            QThreadPool::globalInstance()->waitForDone();
        h.clearHistory("water");
        // A clear must not leave the load hanging: its future still has to finish.
        ASSERT_TRUE(testsupport::waitFor([&] { return f.isFinished(); }));
        EXPECT_TRUE(h.water().history.empty());
        EXPECT_TRUE(RadarHubProbe(h).archiveLines.at("water").empty());
        EXPECT_EQ(readAll(path), "");
        EXPECT_FALSE(h.error());
        // The clear emptied the file, so the second pass needs its lines again.
        writeFile(path, lineOf(water(kNow - kDay - 1)) + "\n" + lineOf(water(kNow - 20)) + "\n");
    }
}

TEST_F(RadarArchive, AHistoryHeldBeforeTheLoadKeepsItsPlace)
{
    writeFile(path, lineOf(water(kNow - 20)) + "\n" + lineOf(water(kNow - 10)) + "\n");
    A::record(hub, "water", water(kNow - 30, "M0")); // not owned yet: memory only
    ASSERT_TRUE(A::load(hub, "water"));
    // Lines from the file go in behind what memory already held, so M0 stays first and the file's
    // order follows it.
    ASSERT_EQ(hub.water().history.size(), 3u);
    EXPECT_EQ(hub.water().history[0].m, "M0");
    EXPECT_EQ(hub.water().history[2].t, kNow - 10);
    // The store knows nothing of M0, so it gets the default league, while M1 takes the league
    // stored in its line.
    EXPECT_EQ(hub.archivedMeta().at("M0").league, "其他");
    EXPECT_EQ(hub.archivedMeta().at("M1").league, "英超");
}
