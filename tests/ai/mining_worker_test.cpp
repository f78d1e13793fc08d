/*
 * Runs whole mining jobs in the background over temporary folders of encrypted samples and checks
 * the reports they send, besides trying the sample filters and the throttle on their own. A job
 * names a key, a folder and optional search options; its reports come back through this thread's
 * event loop, so a test has to keep pumping events to see them. A run that gets to its end sends a
 * control report first, then progress texts, then one last report holding either "done" or "err".
 * The stop tests interfere at different moments of that sequence and check what may still arrive.
 */
#include "ai/mining_worker.h"
#include "ai/rule.h"
#include "mine_data.h"
#include "research_fixture.h"
#include "support/test_support.h"

#include <QElapsedTimer>

using namespace researchtest;
using namespace minedata;

namespace {

using testsupport::keysOf;

// Looks at the last report alone. A progress text that arrived after the final report would
// therefore turn the answer back to false, which run() uses to notice late reports.
bool finished(const std::vector<Json>& got)
{
    return !got.empty() && (got.back().contains("done") || got.back().contains("err"));
}

// Keeps the texts in the order they arrived; the control report and the final one have no "p" and
// are passed over.
std::vector<std::string> progressOf(const std::vector<Json>& got)
{
    std::vector<std::string> out;
    for (const Json& r : got)
        if (r.contains("p"))
            out.push_back(r["p"].get<std::string>());
    return out;
}

// The result is dereferenced unchecked, so the text must be valid JSON.
Json parse(const char* text) { return *JsonUtil::parse(std::string(text)); }

// Every test gets its own temporary folder from the base, and jobs that carry the same key the
// folder's vault was made from, so that a run can open what store() wrote.
struct Worker : Folder {
    MiningJob job() const
    {
        MiningJob j;
        j.keyHex = kKey;
        j.path = dir();
        // A high share keeps ordinary runs short. The tests that must catch a run in the middle
        // lower it to 5.
        j.cpu = 90;
        return j;
    }

    // The default name is fixed, so a second call in one test has to pass another name to end up
    // with two files.
    void store(const std::vector<Sample>& samples, const QString& name = "s-1-1.yfv") { writeFile(name, samples); }

    // Runs the job to its end; each report also goes to onEach (with the run) as it arrives.
    std::vector<Json> run(const MiningJob& j, const std::function<void(MiningRun&, const Json&)>& onEach = {})
    {
        // Declared before the run because the callback writes into it by reference: locals die in
        // reverse order, so the list outlives the run.
        std::vector<Json> got;
        MiningRun r;
        r.onReport = [&](const Json& rep) {
            // Stored before onEach is called, so a callback that stops the run has its own trigger
            // on record already.
            got.push_back(rep);
            if (onEach)
                onEach(r, rep);
        };
        QString err;
        EXPECT_TRUE(r.start(j, &err)) << err.toStdString();
        EXPECT_TRUE(testsupport::waitFor([&] { return finished(got); }, 60000));
        // Waits for the worker threads as well, since the last report can be delivered while its
        // thread is still winding down.
        EXPECT_TRUE(MiningRun::waitAll(30000));
        EXPECT_FALSE(r.running());
        QCoreApplication::processEvents(); // anything still queued would show up now
        EXPECT_TRUE(finished(got)) << "nothing after the last report";
        return got;
    }
};

// Places a live sample on a common time line: the time stamp is a fixed base plus the minute in
// milliseconds, so minutes 30 and 32 lie 120000 ms apart. A NaN goal count leaves the indicator
// unset, which is not the same as a count of 0.
Sample live(const QString& m, double minute, double goals, const QString& mk = "ah")
{
    Sample s = settled(m, 1700000000000 + qint64(minute * 60000), 0.5, "b1", "live", mk);
    s.setInd(u"minute", minute);
    if (!std::isnan(goals))
        s.setInd(u"goalsTotal", goals);
    return s;
}

} // namespace

// The last usable live minute is 80 for a full-time market and 40 for one ending in "_ht", both
// inclusive. A live sample without a minute passes, and a pre-match sample is not limited even
// when it carries minute 89.
TEST(MiningFilters, UsableMinutes)
{
    struct Case {
        const char* mo;
        const char* mk;
        double minute; // NaN: no minute
        bool usable;
    } cases[] = {
        {"live", "ah", 80, true},      {"live", "ah", 81, false},   {"live", "ah_ht", 40, true},
        {"live", "ah_ht", 41, false},  {"live", "ou", kNone, true}, {"pre", "ah", 89, true},
        {"live", "ou_ht", 12.5, true},
    };
    for (const Case& c : cases) {
        Sample s = settled("m", 1700000000000, 0.5, "b1", c.mo, c.mk);
        // Setting NaN would store a value; the case needs the indicator to be absent.
        if (!std::isnan(c.minute))
            s.setInd(u"minute", c.minute);
        EXPECT_EQ(usable(s), c.usable) << c.mo << " " << c.mk << " " << c.minute;
    }
}

// The table fits one rule: a sample goes when another live sample of its match, at most 2 minutes
// away, has a different goal count. A probe at minute 40 with 1 goal is dropped because of 0 goals
// at minute 38, but kept when the 0 was seen at minute 37. A probe without any count cannot be
// compared and stays.
TEST(MiningFilters, DropsSamplesNearGoals)
{
    struct Case {
        const char* name;
        // Some lists run backwards in time (40, then 38), so the filter may not count on sorted
        // input.
        std::vector<Sample> match; // the probe first
        bool dropped;
    } cases[] = {
        {"goal 2 minutes after", {live("a", 30, 0), live("a", 32, 1)}, true},
        {"goal 3 minutes after", {live("a", 30, 0), live("a", 33, 1)}, false},
        {"goal 2 minutes before", {live("a", 40, 1), live("a", 38, 0)}, true},
        {"goal 3 minutes before", {live("a", 40, 1), live("a", 37, 0)}, false},
        {"another match", {live("a", 30, 0), live("b", 31, 1)}, false},
        {"no goal count", {live("a", 30, kNone), live("a", 31, 1)}, false},
        {"any market counts", {live("a", 30, 0, "ou"), live("a", 31, 1, "ah_ht")}, true},
    };
    for (const Case& c : cases) {
        const std::vector<Sample> kept = dropNearGoals(c.match);
        // The filter returns a new list, so the probe is found again by match and time. Whether
        // its neighbour survived is left open here.
        const bool probeKept = std::any_of(
            kept.begin(), kept.end(), [&](const Sample& s) { return s.ts == c.match[0].ts && s.m == c.match[0].m; });
        EXPECT_EQ(!probeKept, c.dropped) << c.name;
    }

    // Goal counts from strong + weak goals, pre-match samples untouched, order kept.
    Sample a = live("a", 30, kNone);
    // The sums are 0 + 0 here and 1 + 0 for the next sample one minute later, so the two differ
    // although neither has goalsTotal.
    a.setInd(u"goalsStrong", 0);
    a.setInd(u"goalsWeak", 0);
    Sample b = live("a", 31, kNone);
    b.setInd(u"goalsStrong", 1);
    b.setInd(u"goalsWeak", 0);
    Sample pre = settled("a", 1700000000001, 0.5);
    // Minute 31 with 0 goals would clash with b's 1 goal at the same minute if pre-match samples
    // took part in the comparison.
    pre.setInd(u"goalsTotal", 0);
    pre.setInd(u"minute", 31);
    const auto kept = dropNearGoals({pre, a, b});
    ASSERT_EQ(kept.size(), 1u) << "both live samples lie within 2 minutes of the goal";
    EXPECT_EQ(kept[0].mo, "pre");
}

// The pause is the 40 ms of work scaled by the idle share, 40 * (100 - p) / p, rounded: 15 gives
// 40 * 85 / 15 = 226.7, so 227, and 70 gives 17.1, so 17. Percentages are held to 5..90 first,
// which is why 0 and -3 pause like 5 (760) and 100 pauses like 90 (4).
TEST(MiningThrottle, PausesByPercent)
{
    const std::pair<int, int> table[] = {{5, 760}, {10, 360}, {15, 227}, {20, 160}, {25, 120}, {30, 93},
                                         {40, 60}, {50, 40},  {60, 27},  {70, 17},  {75, 13},  {80, 10},
                                         {90, 4},  {100, 4},  {0, 760},  {-3, 760}};
    for (const auto& [p, pause] : table) {
        const Throttle t = Throttle::forPercent(p);
        EXPECT_EQ(t.sleepMs, pause) << p;
        EXPECT_EQ(t.workMs, 40);
    }
}

TEST(MiningThrottle, PausesOnlyAfterTheWorkTime)
{
    // Pauses far longer than any stall of a loaded machine, so that "no pause" cannot be mistaken.
    constexpr int kLongPauseMs = 60000, kNoPauseMs = 30000;
    QElapsedTimer clock;
    Throttle fresh = Throttle::forPercent(5);
    // With 30 s of work allowed, a first tick has no reason to pause; a wrong pause would take 60
    // s and overshoot the limit clearly.
    fresh.workMs = kNoPauseMs;
    fresh.sleepMs = kLongPauseMs;
    clock.start();
    fresh.tick();
    EXPECT_LT(clock.elapsed(), kNoPauseMs) << "no pause before the work time is used";

    Throttle half = Throttle::forPercent(50);
    clock.restart();
    // Spins for 45 ms to use up the 40 ms of work time, so that the next tick owes a pause.
    while (clock.elapsed() < 45) {}
    clock.restart();
    half.tick();
    // Asks for 35 rather than 40 ms to leave room for coarse timers.
    EXPECT_GE(clock.elapsed(), 35) << "the 40 ms pause";

    bool stop = false;
    // The predicate reads the flag by reference, so setting it later is seen by the throttle
    // without another call.
    Throttle stopping = Throttle::forPercent(5, [&] { return stop; });
    stopping.sleepMs = kLongPauseMs;
    EXPECT_FALSE(stopping.stopRequested());
    clock.restart();
    // Again past the work time, so a 60 s pause is due at the tick and only the stop can explain
    // an early return.
    while (clock.elapsed() < 45) {}
    stop = true;
    EXPECT_TRUE(stopping.stopRequested());
    clock.restart();
    stopping.tick();
    EXPECT_LT(clock.elapsed(), kNoPauseMs) << "a stop cuts the pause short";
}

// 59 matches are one short of the 60 needed. The run still ends normally with "done", an empty
// list and the reason in "why", after exactly five reports: control, three progress texts, result.
TEST_F(Worker, TooFewMatches)
{
    store(planted(59, 3, 1));
    const auto got = run(job());
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[0], parse(R"({"ctl":true})"));
    EXPECT_EQ(progressOf(got),
              (std::vector<std::string>{
                  "整理本地数据…", "读取并解密本地数据…",
                  "读到 59 条样本，其中 59 条已结算可用（59 场比赛；去掉进球前后 2 分钟的 0 条），全部历史"}));
    const Json& done = got.back();
    EXPECT_EQ(keysOf(done), (std::vector<std::string>{"done", "meta", "stopped"}));
    EXPECT_EQ(done["done"], Json::array());
    EXPECT_EQ(done["stopped"], false);
    // "why" is present because nothing was found; a run with rules has just the first four keys.
    EXPECT_EQ(keysOf(done["meta"]), (std::vector<std::string>{"ts", "n", "matches", "total", "why"}));
    EXPECT_EQ(done["meta"]["n"], 59);
    EXPECT_EQ(done["meta"]["matches"], 59);
    EXPECT_EQ(done["meta"]["total"], 59);
    EXPECT_EQ(done["meta"]["why"], "已结算的比赛只有 59 场，至少要 60 场才能研究（前 60% 找规律、后 40% 复核）");
    EXPECT_NEAR(done["meta"]["ts"].get<double>(), double(Clock::nowMs()), 60000);
}

// The folder holds 30 old b1 samples, 20 recent b2 samples and two unusable ones, 52 in all.
// "total" stays 52 for every job, while "n" counts what remains after the usable, range and book
// filters.
TEST_F(Worker, RangeBooksAndUsableSamples)
{
    const qint64 now = Clock::nowMs();
    std::vector<Sample> s = planted(30, 2, 1, "b1", now - 10 * 86400000LL);
    const auto recent = planted(20, 2, 2, "b2", now - 3600000);
    s.insert(s.end(), recent.begin(), recent.end());
    Sample late = live("late", 85, 0);
    // Moved to a minute ago so that the 7-day range lets it through and minute 85 is what rules it
    // out.
    late.ts = now - 60000;
    Sample open = settled("open", now - 60000, 0.5);
    open.u.reset();
    // Removing the outcome makes the sample unsettled; it is read and counted but cannot be used.
    s.push_back(late);
    s.push_back(open);
    store(s);

    struct Case {
        int rangeDays;
        QStringList books;
        int n;
        const char* tail;
    } cases[] = {
        {0, {}, 50, "，全部历史"},
        {7, {}, 20, "，只用最近 7 天"},
        {-1, {"b1"}, 30, "，全部历史"},
        {7, {"b1"}, 0, "，只用最近 7 天"},
    };
    for (const Case& c : cases) {
        MiningJob j = job();
        j.rangeDays = c.rangeDays;
        j.books = c.books;
        const auto got = run(j);
        ASSERT_TRUE(got.back().contains("done"));
        const Json& meta = got.back()["meta"];
        EXPECT_EQ(meta["total"], 52) << "every sample read is counted";
        EXPECT_EQ(meta["n"], c.n) << c.rangeDays;
        // At most 50 matches remain, fewer than 60, so no mining text follows and the last
        // progress text is the one with the counts and the range.
        const std::string line = progressOf(got).back();
        EXPECT_TRUE(QString::fromStdString(line).endsWith(QString::fromUtf8(c.tail))) << line;
    }
}

// Without options a run searches both goals, winning first. The planted samples form a single
// segment, hence "1/1" in both progress texts.
TEST_F(Worker, DefaultRunMinesBothGoals)
{
    store(planted(400, 5, 7));
    const auto got = run(job());
    const Json& done = got.back();
    ASSERT_TRUE(done.contains("done")) << JsonUtil::dump(done);
    EXPECT_EQ(done["stopped"], false);
    EXPECT_EQ(keysOf(done["meta"]), (std::vector<std::string>{"ts", "n", "matches", "total"}));
    const auto p = progressOf(got);
    EXPECT_NE(std::find(p.begin(), p.end(), "高胜率：正在研究 1/1：赛前 让球 · b1 · 买强队"), p.end());
    EXPECT_NE(std::find(p.begin(), p.end(), "高输率：正在研究 1/1：赛前 让球 · b1 · 买强队"), p.end());
    ASSERT_FALSE(done["done"].empty());
    EXPECT_EQ(done["done"][0]["g"], "win") << "the goals in order";
    bool k2 = false;
    for (const Json& j : done["done"]) {
        const auto r = Rule::fromJson(j);
        ASSERT_TRUE(r);
        // The run leaves id and time blank and does not mark the rule as picked.
        EXPECT_EQ(r->id, "");
        EXPECT_EQ(r->ts, 0);
        EXPECT_FALSE(r->pk);
        // One winning rule with a k2 condition is enough; other rules may come along.
        if (r->g == "win")
            k2 = k2 || std::any_of(r->c.begin(), r->c.end(), [](const Cond& c) { return c.k == "k2"; });
    }
    EXPECT_TRUE(k2) << "the planted range";
}

// Compares custom searches with the default one on the same data, which works only while a search
// over equal data gives equal rules in equal order.
TEST_F(Worker, CustomRuns)
{
    store(planted(400, 5, 7));
    const auto defaultRun = run(job()).back()["done"];
    Json winOnly = Json::array();
    for (const Json& r : defaultRun)
        if (r["g"] == "win")
            winOnly.push_back(r);

    MiningJob j = job();
    j.opts = parse(R"({"only":[],"goals":["win"],"modes":[],"mks":[],"books":[]})");
    EXPECT_EQ(run(j).back()["done"], winOnly) << "no picked keys searches as the default run";

    // With picked keys each rule is built from those keys alone and marked with "pk". A null "jc"
    // is accepted and does not restrict anything here.
    j.opts = parse(R"({"only":["k2"],"goals":["win","loss"],"modes":["pre"],"mks":["ah"],"books":["b1"],"jc":null})");
    const Json picked = run(j).back()["done"];
    ASSERT_FALSE(picked.empty());
    for (const Json& r : picked) {
        EXPECT_EQ(r["pk"], true);
        ASSERT_EQ(r["c"].size(), 1u);
        EXPECT_EQ(r["c"][0]["k"], "k2");
    }

    // Each set of options leaves nothing to find. Empty "modes", "mks" and "books" mean no
    // restriction, but an empty "goals" means that no goal is searched.
    struct Filtered {
        const char* opts;
    } filtered[] = {
        {R"({"only":[],"goals":["win"],"modes":["live"],"mks":[],"books":[]})"},
        {R"({"only":[],"goals":["win"],"modes":[],"mks":["ou"],"books":[]})"},
        {R"({"only":[],"goals":["win"],"modes":[],"mks":[],"books":["b9"]})"},
        {R"({"only":[],"goals":["win"],"modes":[],"mks":[],"books":[],"jc":["b1-m1","b1-m2"]})"},
        {R"({"only":["nothere"],"goals":["win"],"modes":[],"mks":[],"books":[]})"},
        {R"({"only":[],"goals":[],"modes":[],"mks":[],"books":[]})"},
    };
    for (const Filtered& f : filtered) {
        j.opts = parse(f.opts);
        const Json done = run(j).back();
        EXPECT_EQ(done["done"], Json::array()) << f.opts;
        // The count stays 400 for every filter: it tells how many settled matches were read, not
        // how many the options let through.
        EXPECT_EQ(
            done["meta"]["why"],
            "在 400 场已结算的比赛里，没找到“前期找到、后期复核也赚”的规律。数据越多越容易找到，几千场以上比较可靠。");
    }
}

// A bad job is not refused by start(), which run() expects to succeed. The failure comes as an
// "err" report in place of "done", so callers have one path for the end of a run.
TEST_F(Worker, ErrorsEndTheRun)
{
    // 70 matches are enough to mine, so a lack of data cannot end these runs first.
    store(planted(70, 2, 1));
    struct Case {
        const char* name;
        QString key;
        const char* opts; // null: default run
        const char* bet;  // null: no bets
    } cases[] = {
        {"short key", "abc", nullptr, nullptr},
        {"not hex", QString(64, u'g'), nullptr, nullptr},
        {"missing mks", kKey, R"({"only":[],"goals":["win"],"modes":[],"books":[]})", nullptr},
        {"goals not a list", kKey, R"({"only":[],"goals":"win","modes":[],"mks":[],"books":[]})", nullptr},
        {"options not an object", kKey, "[]", nullptr},
        {"bad bet", kKey, nullptr, R"({"m":"x","ts":"soon"})"},
    };
    for (const Case& c : cases) {
        MiningJob j = job();
        j.keyHex = c.key;
        if (c.opts)
            j.opts = parse(c.opts);
        if (c.bet)
            j.bets.push_back(parse(c.bet));
        const auto got = run(j);
        ASSERT_EQ(got.size(), c.bet ? 3u : 2u) << c.name; // a bad bet fails after the first progress text
        EXPECT_EQ(got[0], parse(R"({"ctl":true})"));
        ASSERT_TRUE(got.back().contains("err")) << c.name;
        EXPECT_FALSE(got.back()["err"].get<std::string>().empty()) << c.name;
    }
}

// No file is stored beforehand, so all 60 samples come from the job's bets. The same job run again
// must still give 60, which takes a record of what was imported.
TEST_F(Worker, ImportsSettledBets)
{
    MiningJob j = job();
    for (const Sample& s : planted(60, 2, 3))
        j.bets.push_back(s.toJson());
    auto got = run(j);
    EXPECT_EQ(got.back()["meta"]["total"], 60);
    EXPECT_EQ(got.back()["meta"]["matches"], 60);
    EXPECT_TRUE(QFile::exists(path("imported.idx")));
    got = run(j);
    EXPECT_EQ(got.back()["meta"]["total"], 60) << "imported once";
}

// A stop given before start() must not be forgotten by it, and one given right after must work
// before any report was seen. Either way a final report still arrives, marked as stopped and
// without rules. The 200 matches would be enough to mine otherwise.
TEST_F(Worker, StopBeforeTheWorkerReports)
{
    store(planted(200, 3, 7));
    for (const bool beforeStart : {true, false}) {
        std::vector<Json> got;
        MiningRun r;
        r.onReport = [&](const Json& rep) { got.push_back(rep); };
        if (beforeStart)
            r.stop();
        ASSERT_TRUE(r.start(job()));
        if (!beforeStart)
            r.stop(); // no report has been delivered yet: they arrive through this thread's events
        ASSERT_TRUE(testsupport::waitFor([&] { return finished(got); }, 60000));
        EXPECT_EQ(got.back()["stopped"], true);
        EXPECT_EQ(got.back()["done"], Json::array());
        for (const std::string& p : progressOf(got))
            EXPECT_EQ(p.find("正在研究"), std::string::npos) << p;
    }
    EXPECT_TRUE(MiningRun::waitAll(30000));
}

// Stops from inside the report callback, at the first text that shows mining has begun.
TEST_F(Worker, StopWhileMining)
{
    store(planted(1000, 40, 7));
    MiningJob j = job();
    // The lowest share stretches the search, so that the stop falls into it and not after its end.
    j.cpu = 5;
    std::vector<Json> after;
    bool stopped = false;
    QElapsedTimer sinceStop;
    run(j, [&](MiningRun& r, const Json& rep) {
        if (stopped) {
            // Progress the worker had already queued when stop() was called must be swallowed;
            // what is left is the final report alone.
            after.push_back(rep);
        } else if (rep.contains("p") && rep["p"].get<std::string>().find("正在研究") != std::string::npos) {
            r.stop();
            stopped = true;
            sinceStop.start();
        }
    });
    ASSERT_TRUE(stopped);
    ASSERT_EQ(after.size(), 1u) << "no progress after the stop";
    EXPECT_EQ(after[0]["stopped"], true);
    EXPECT_LT(sinceStop.elapsed(), 30000) << "the run went on long after the stop";
}

// Destroys the run object while its worker is busy. The object lives on the heap so that the test
// can choose that moment.
TEST_F(Worker, NothingArrivesAfterTheRunIsGone)
{
    store(planted(1000, 40, 7));
    MiningJob j = job();
    j.cpu = 5;
    int reports = 0;
    bool gone = false;
    auto* r = new MiningRun;
    r->onReport = [&](const Json&) {
        EXPECT_FALSE(gone);
        ++reports;
    };
    ASSERT_TRUE(r->start(j));
    // Two reports prove that the worker is running and that delivery works before the object goes.
    ASSERT_TRUE(testsupport::waitFor([&] { return reports >= 2; }, 60000));
    delete r;
    gone = true;
    EXPECT_TRUE(MiningRun::waitAll(30000)) << "the worker stops on its own";
    // The condition stays false on purpose: it pumps events for 200 ms so that a report still
    // queued would reach the callback and fail there.
    testsupport::waitFor([] { return false; }, 200);
}
