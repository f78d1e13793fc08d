// The research assistant over a scripted store and a fixed clock: sampling through the scan and
// its gates, writing and its hold, resolving and the settle requests, the commands as a table,
// the rule merge and the generation guard of the folder workers.
#include "ai/mining_worker.h"
#include "support/store_fixture.h"
#include "ai/researcher.h"
#include "core/fake_http.h"
#include "core/session.h"
#include "research_fixture.h"
#include "sim/sim_fixture.h"
#include "support/sim_engine_probe.h"

#include <QDir>
#include <atomic>
#include <cmath>
#include <thread>

using namespace simtest;
using researchtest::kKey;

namespace {

const QString kM = QStringLiteral("12-28 甲队 v 乙队");
const QString kPre = QStringLiteral("12-28 丙队 v 丁队");

// Puts a default limit of 15 s on the shared helper, long enough for the background workers of
// most tests here.
bool waitFor(const std::function<bool()>& pred, int ms = 15000) { return testsupport::waitFor(pred, ms); }

// Sets a Researcher on the simulated engine, with its data folder inside the fixture's temporary
// directory. The tests set its members directly to reach a state and then drive it through tick(),
// command() or onReport(). Work on the folder runs in the background and comes back through
// events, so its outcome has to be waited for.
class ResearcherTest : public EngineTest {
protected:
    void SetUp() override
    {
        // The base comes first because it provides the engine and the directory used in the next
        // two lines.
        EngineTest::SetUp();
        folder = dir.path() + "/ai";
        r = std::make_unique<Researcher>(*engine, folder);
    }
    void TearDown() override
    {
        if (r) {
            // Stops and waits before anything is destroyed, so that work in progress can deliver
            // its end to a living object and does not write into a folder that is being removed.
            r->stopMining();
            waitFor([&] { return !r->busy && !r->mining && !r->wiping && !r->moving; });
        }
        // Goes before the base is torn down, because the Researcher was built on a reference to
        // the engine.
        r.reset();
        MiningRun::waitAll(5000);
        // Cleared after the wait for the workers, as they are the ones calling the hook.
        ResearchIO::setFaultHookForTest({});
        EngineTest::TearDown();
    }
    // Research switched on with the key installed, without a boot.
    void unlocked()
    {
        r->cfg["enabled"] = true;
        r->cfg["consent"] = kT0;
        // Vault and key are put in by hand, so no boot follows and "booted" stays false. Tests
        // that need the boot go through useKey() or attachThen().
        r->vault = Vault::fromHex(kKey);
        r->keyHex = kKey;
    }
    QString ask(const Json& cmd)
    {
        std::optional<QString> answer;
        r->command(cmd, [&](QString a) { answer = a; });
        EXPECT_TRUE(waitFor([&] { return answer.has_value(); })) << cmd.dump();
        return answer.value_or("<none>");
    }
    std::vector<Sample> onDisk(const QString& d = {}) const
    {
        // Opens the folder with a vault of its own, so the result shows what was written and not
        // what the Researcher holds in memory.
        return ResearchIO::loadAll(*Vault::fromHex(kKey), d.isEmpty() ? folder : d, {}, 0).samples;
    }
    // A flush moves samples from pending into the written count. Adding the two gives a number
    // that does not depend on when a flush happened.
    qint64 total() const { return r->sum["n"].get<qint64>() + qint64(r->pending.size()); }
    // A match in play at kT0: kicked off 30 minutes ago, at minute 30, with feed data received
    // just now. Its single quote gives one sample for the strong side and one for the weak side,
    // using the first and the second price.
    void liveMatch(const QString& m, Prices p = {1.9, 2.0})
    {
        StoreFixture(store).metas[m] = Meta{kT0 / 1000 - 1800, QStringLiteral("英超")};
        Live L;
        L.p = {0, 0, 1};
        L.minute = 30;
        L.recvMs = kT0;
        StoreFixture(store).live[m] = L;
        StoreFixture(store).quotes[Store::quoteKey(m, "ah", "皇冠")] = std::make_shared<Q>(m, "ah", "皇冠", -0.5, p);
    }
    void preMatch(const QString& m)
    {
        // Kick-off lies two hours ahead and no live entry is made, which is what makes the match
        // pre-match.
        StoreFixture(store).metas[m] = Meta{kT0 / 1000 + 7200, QStringLiteral("英超")};
        StoreFixture(store).quotes[Store::quoteKey(m, "ah", "皇冠")] =
            std::make_shared<Q>(m, "ah", "皇冠", -0.5, Prices{1.9, 2.0});
    }
    // Builds a rule with one price condition from 0.85 to 1.1. With open set, the upper bound is
    // left out; the merge treats such open-ended rules differently.
    Rule rule(const QString& id, qint64 ts, bool open = false, bool pk = false, const QString& g = "win")
    {
        Rule x;
        x.seg = "live|ah|皇冠|strong";
        Cond c;
        c.k = "price";
        c.lo = 0.85;
        if (!open)
            c.hi = 1.1;
        x.c = {c};
        x.g = g;
        x.id = id;
        x.ts = ts;
        x.pk = pk;
        return x;
    }

    QString folder;
    std::unique_ptr<Researcher> r;
};

// ---------------------------------------------------------------- sampling

TEST_F(ResearcherTest, SamplesThroughTheScanWithGatesPerModeAndKey)
{
    unlocked();
    liveMatch(kM);
    preMatch(kPre);
    // The first pass finds no earlier sample for any key, so both sides of both matches are taken
    // at once.
    r->tick(kT0);
    ASSERT_EQ(r->pending.size(), 4u) << "strong and weak of one live and one pre-match quote";
    const Sample& s = r->pending[0];
    EXPECT_EQ(s.m, kM);
    EXPECT_EQ(s.mk, "ah");
    EXPECT_EQ(s.b, "皇冠");
    EXPECT_EQ(s.mo, "live");
    EXPECT_EQ(s.sd, "strong");
    EXPECT_EQ(s.ts, kT0);
    EXPECT_EQ(s.k, kT0 / 1000 - 1800);
    EXPECT_EQ(s.l, -0.5);
    EXPECT_EQ(s.p, 1.9);
    EXPECT_EQ(s.fh, -1);
    EXPECT_FALSE(s.u);
    EXPECT_EQ(s.ind(u"_sh"), 1.0);
    // The indicator is the price without the stake, 1.9 - 1, and is compared with a tolerance
    // because of the subtraction.
    EXPECT_NEAR(*s.ind(u"price"), 0.9, 1e-12);
    EXPECT_EQ(r->pending[1].sd, "weak");
    EXPECT_EQ(r->pending[1].p, 2.0);
    EXPECT_TRUE(r->lastSampled.contains(kM + "|ah|皇冠|strong|live"));
    EXPECT_TRUE(r->lastSampled.contains(kPre + "|ah|皇冠|weak|pre"));
    // Counted per match, not per sample: four samples leave two matches waiting for a result.
    EXPECT_EQ(r->unresolved.size(), 2u);

    // Passes come every 20 s; the gate holds a key 5 min live, 30 min before kick-off.
    struct Step {
        qint64 at;
        qint64 total;
    };
    // The gate at work: at 20000 a pass runs but every key is still held. The pass at 299999 finds
    // the live keys 1 ms short of 5 minutes, and the next pass can come 20 s later, hence 320000,
    // where the two live keys add 2. At 1800000 the live keys are due again and the pre-match keys
    // reach their 30 minutes, which adds 4 and makes 10.
    const Step steps[] = {{19999, 4}, {20000, 4}, {299999, 4}, {320000, 6}, {1800000, 10}};
    for (const Step& st : steps) {
        r->tick(kT0 + st.at);
        EXPECT_EQ(total(), st.total) << st.at;
    }
}

// The virtual plans of one pass serve the next only while the collected books stay.
TEST_F(ResearcherTest, APassSamplesTheBooksCollectedAtItsTime)
{
    unlocked();
    liveMatch(kM);
    StoreFixture(store).quotes[Store::quoteKey(kM, "ah", "澳门")] =
        std::make_shared<Q>(kM, "ah", "澳门", -0.5, Prices{1.8, 2.1});
    // The gate counts per book, so switching to the second book at 20 s samples it although the
    // first was just taken. At 40 s both books are collected, but each was sampled less than 5
    // minutes ago.
    const struct {
        qint64 at;
        Json books;
        std::vector<const char*> sampled; // the books of the pass's samples
    } passes[] = {
        {0, Json::array({"皇冠"}), {"皇冠", "皇冠"}},
        {20000, Json::array({"澳门"}), {"澳门", "澳门"}},
        {40000, Json::array({"皇冠", "澳门"}), {}}, // both gated
    };
    for (const auto& p : passes) {
        r->cfg["books"] = p.books;
        // The samples of this pass are the ones behind the old size. That holds because all of
        // them are younger than a minute, and a flush keeps those in pending.
        const size_t before = r->pending.size();
        r->tick(kT0 + p.at);
        std::vector<QString> books;
        for (size_t i = before; i < r->pending.size(); ++i)
            books.push_back(r->pending[i].b);
        EXPECT_EQ(books, std::vector<QString>(p.sampled.begin(), p.sampled.end())) << p.at;
    }
}

// The sides of a market and book are valued in one walk, but what they ask of the server goes
// out as one scan per side would ask it: the strong side's quotes first.
TEST_F(ResearcherTest, ClosingLinesAreAskedInTheOrderOfOneScanPerSide)
{
    testhttp::FakeHttp http;
    // An empty object is a valid answer without data, so requests complete and the test sees just
    // which ones were made.
    http.handler = [](const testhttp::HttpReq&) { return testhttp::HttpResp{200, "{}"}; };
    Session session(http.address());
    session.token = "t";
    // Gives the engine's history requests a server to go to, so that their order can be observed.
    SimEngineProbe(*engine).historySession() = &session;
    unlocked();
    const QString kB = QStringLiteral("12-28 戊队 v 己队");
    liveMatch(kM);
    liveMatch(kB);
    // The strong side of the first match was sampled a minute ago: the strong pass values only kB.
    r->lastSampled.insert(kM + "|ah|皇冠|strong|live", kT0 - 60000);
    r->tick(kT0);
    // Two sides of the second match and the weak side of the first.
    EXPECT_EQ(r->pending.size(), 3u);
    // Waits for both the two requests and an empty queue, so that a third request still under way
    // could not be missed.
    ASSERT_TRUE(waitFor([&] { return SimEngineProbe(*engine).historyInFlight() == 0 && http.seen.size() == 2; }));
    // Three samples were taken, yet both requests must name the second match: the strong side
    // leads, and on that side the first match was held back.
    for (const auto& req : http.seen)
        EXPECT_TRUE(req.target.contains(Session::encodeQuery(kB).toUtf8())) << req.target.toStdString();
}

TEST_F(ResearcherTest, SamplesKeepTheScanFiltersAndRoundValues)
{
    unlocked();
    // Six decimals show the rounding: the price indicator 0.123456 is stored as 0.1235, to four
    // places.
    liveMatch(kM, {1.123456, 2.0});
    // Holds an infinity, a NaN and two values of 1e308, each finite but with a sum beyond the
    // largest double. Values that are not finite, read or computed, must be left out of the
    // sample.
    StoreFixture(store).tech[kM] = {INFINITY, 45, NAN, 5, 1e308, 1e308, 3, 1, 0, 0, 0, 0,
                                    0,        0,  0,   0, 0,     0,     0, 0, 0, 0, 0, 0};
    r->tick(kT0);
    ASSERT_FALSE(r->pending.empty());
    const Sample& s = r->pending[0];
    EXPECT_EQ(s.ind(u"price"), 0.1235);
    EXPECT_EQ(s.p, 1.123456) << "the price itself is kept";
    EXPECT_FALSE(s.ind(u"possStrong")) << "infinite";
    EXPECT_EQ(s.ind(u"possWeak"), 45.0);
    EXPECT_FALSE(s.ind(u"dangTotal")) << "overflows to infinity";
    // JSON has no way to write infinity or NaN, so one of them in a sample could not be stored and
    // read back.
    for (double v : s.values())
        EXPECT_TRUE(std::isfinite(v));

    // The scan's own filters: after a goal, and past minute 80 nothing is sampled.
    struct Case {
        const char* name;
        std::function<void()> set;
        size_t samples;
    };
    // Each boundary has a case on either side: a goal blocks sampling at 100 s and no longer at
    // 121 s, and minute 80 is sampled while 81 is not. A suspended book gives nothing. Two samples
    // mean that both sides got through.
    const Case cases[] = {
        {"goal 100 s ago", [&] { SimEngineProbe(*engine).matchStates()[kM].lastChangeMs = kT0 - 100000; }, 0},
        {"goal 121 s ago", [&] { SimEngineProbe(*engine).matchStates()[kM].lastChangeMs = kT0 - 121000; }, 2},
        {"minute 81",
         [&] {
             StoreFixture(store).live[kM].p = {0, 0, 3}, StoreFixture(store).live[kM].minute = 81;
         },
         0},
        {"minute 80",
         [&] {
             StoreFixture(store).live[kM].p = {0, 0, 3}, StoreFixture(store).live[kM].minute = 80;
         },
         2},
        {"suspended", [&] { StoreFixture(store).susp[kM]["皇冠"] = "book"; }, 0},
    };
    for (const Case& c : cases) {
        r->pending.clear();
        // Both gates have to be lifted between cases, the one per key here and the one between
        // passes further down, because every case ticks at the same kT0. Without that, the later
        // cases would give 0 samples for the wrong reason.
        r->lastSampled.clear();
        SimEngineProbe(*engine).matchStates().clear();
        StoreFixture(store).live[kM].minute = 30;
        StoreFixture(store).live[kM].p = {0, 0, 1};
        StoreFixture(store).susp.clear();
        // Comes after the defaults are restored, so a case changes just what it is about.
        c.set();
        r->lastSampleAt = 0;
        r->tick(kT0);
        EXPECT_EQ(r->pending.size(), c.samples) << c.name;
    }
}

// Each state lacks one thing that sampling needs, while a match that could be sampled is present
// throughout. A consent time of 0 counts as no consent.
TEST_F(ResearcherTest, NothingRunsLockedOffOrBusy)
{
    liveMatch(kM);
    const std::function<void()> states[] = {
        [&] { r->cfg["enabled"] = true; }, // no consent, no key
        [&] {
            unlocked();
            r->cfg["consent"] = 0;
        }, // no consent
        [&] {
            unlocked();
            r->vault.reset();
        }, // no key
        [&] {
            unlocked();
            r->busy = true;
        }, // a boot or purge runs
    };
    for (const auto& set : states) {
        r = std::make_unique<Researcher>(*engine, folder);
        set();
        r->tick(kT0);
        EXPECT_TRUE(r->pending.empty());
        // Set by hand with no worker behind it, so nothing else would clear it; TearDown waits for
        // this flag.
        r->busy = false;
    }
}

// A flush given a time writes just the samples older than a minute, because a goal may still take
// back the recent ones. A flush without a time writes everything.
TEST_F(ResearcherTest, FlushHoldsTheLastMinuteAndKeepsSamplesOnFailure)
{
    unlocked();
    const qint64 t = kT0;
    // The limit is strict: 60001 ms old is written, exactly 60000 ms is held.
    r->pending = {researchtest::sample("a", t - 60001), researchtest::sample("b", t - 60000),
                  researchtest::sample("c", t - 10)};
    r->flushAt(t, true);
    ASSERT_EQ(r->pending.size(), 2u);
    EXPECT_EQ(r->pending[0].m, "b");
    EXPECT_EQ(r->pending[1].m, "c");
    ASSERT_EQ(onDisk().size(), 1u);
    EXPECT_EQ(onDisk()[0].m, "a");
    EXPECT_EQ(r->sum["n"], 1);
    EXPECT_GT(r->sum["bytes"].get<qint64>(), 0);
    EXPECT_EQ(r->lastFlushAt, t);

    // A folder that cannot be written: nothing lost, the status says why.
    QFile blocker(dir.path() + "/plain");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    r->dir = dir.path() + "/plain/sub";
    r->results["x"] = {1, 0, 0, 0};
    r->resultsDirty = true;
    // No time is given, so the hold does not apply and both remaining samples are attempted.
    r->flushAt(std::nullopt, false);
    EXPECT_EQ(r->pending.size(), 2u);
    EXPECT_TRUE(r->status.startsWith("写本地数据失败：")) << r->status.toStdString();
    // The samples and this flag outlive the failure, and that is what lets the next flush try
    // again with the same data.
    EXPECT_TRUE(r->resultsDirty);

    r->dir = folder;
    r->flushAt(std::nullopt, false);
    EXPECT_TRUE(r->pending.empty());
    EXPECT_FALSE(r->resultsDirty);
    // One sample from the first flush and two from the last; the failed attempt left no
    // duplicates.
    EXPECT_EQ(onDisk().size(), 3u);
    EXPECT_EQ(ResearchIO::loadResults(*r->vault, folder).value("x"), (QList<int>{1, 0, 0, 0}));
}

TEST_F(ResearcherTest, GoalDropsOnlyTheMinuteBeforeIt)
{
    const qint64 g = kT0;
    r->pending = {researchtest::sample("m", g), researchtest::sample("m", g - 60000),
                  researchtest::sample("m", g - 60001), researchtest::sample("m", g + 1),
                  researchtest::sample("other", g - 5)};
    // The window runs from g - 60000 to g with both ends included, so two samples go. A sample 1
    // ms after the goal already has the new score and stays, as does the one of the other match.
    // The return value is the number dropped.
    EXPECT_EQ(r->dropNear("m", g), 2);
    std::vector<qint64> left;
    for (const Sample& s : r->pending)
        left.push_back(s.ts);
    EXPECT_EQ(left, (std::vector<qint64>{g - 60001, g + 1, g - 5}));
}

TEST_F(ResearcherTest, SampledKeysArePrunedAboveTheLimit)
{
    unlocked();
    // These entries fill the limit with keys 1 ms older than two hours. The "edge" entry then
    // takes the map one over the limit, and being exactly two hours old it is kept.
    for (int i = 0; i < Researcher::kSampledMax; ++i)
        r->lastSampled.insert(QString::number(i), kT0 - 7200001);
    r->lastSampled.insert("edge", kT0 - 7200000);
    r->tick(kT0);
    EXPECT_EQ(r->lastSampled.size(), 1);
    EXPECT_TRUE(r->lastSampled.contains("edge"));
}

// ---------------------------------------------------------------- resolving

TEST_F(ResearcherTest, SettleRequestsCarryAtMost400EligibleMatchesInOrder)
{
    testhttp::FakeHttp http;
    Session session(http.address());
    const qint64 nowS = kT0 / 1000;
    std::vector<QByteArray> bodies;
    http.handler = [&](const testhttp::HttpReq& req) {
        bodies.push_back(req.body);
        testhttp::HttpResp resp;
        // A result with "s" of -1 is taken as final, while e1 with 0 is still open and must go on
        // waiting. e0 comes without half-time goals, e2 has them. "young" was not asked for, so
        // its result must be ignored even though it looks final.
        resp.body = R"({"results":{"e0":{"s":-1,"h":2,"a":1},"e1":{"s":0,"h":0,"a":0},)"
                    R"("e2":{"s":-1,"h":1,"a":1,"hh":1,"ha":0},"young":{"s":-1,"h":5,"a":5}}})";
        return resp;
    };
    unlocked();
    r->session = &session;
    // Exactly three hours after kick-off is not enough to be asked for; the e matches are one
    // second past it.
    r->unresolved["young"] = nowS - 10800; // not yet eligible
    r->unresolved["nokick"] = 0;           // never asked, never forgotten
    for (int i = 0; i < 500; ++i)
        r->unresolved[QStringLiteral("e%1").arg(i)] = nowS - 10801;
    // One second more than three days after kick-off, where a match is given up.
    r->unresolved["old"] = nowS - 259201; // forgotten
    r->lastResolveAt = kT0 - 60000;
    r->tick(kT0);
    EXPECT_EQ(r->unresolved.count("old"), 0u);
    ASSERT_TRUE(waitFor([&] { return r->results.size() == 2; }));
    ASSERT_EQ(bodies.size(), 1u);
    const Json b1 = *JsonUtil::parse(bodies[0]);
    ASSERT_EQ(b1.size(), 1u);
    // 500 matches are eligible and a request takes 400, so it runs from e0 to e399 in the order
    // they were inserted.
    ASSERT_EQ(b1["items"].size(), 400u);
    EXPECT_EQ(JsonUtil::dump(b1["items"][0]), R"({"m":"e0","kick":)" + std::to_string(nowS - 10801) + "}");
    EXPECT_EQ(b1["items"][399]["m"], "e399");
    // Home and away goals, then the same at half-time, with -1 where the half-time score is
    // unknown.
    EXPECT_EQ(r->results.value("e0"), (QList<int>{2, 1, -1, -1}));
    EXPECT_EQ(r->results.value("e2"), (QList<int>{1, 1, 1, 0}));
    EXPECT_FALSE(r->results.contains("young")) << "not asked for";
    EXPECT_TRUE(r->resultsDirty);
    EXPECT_EQ(r->sum["settledMatches"], 2);
    EXPECT_EQ(r->unresolved.count("e1"), 1u);
    EXPECT_EQ(r->unresolved.count("nokick"), 1u);

    // Exactly 120 s after the request is still too early, so the count stays at one. The tick at
    // 180.001 s is late enough.
    r->tick(kT0 + 120000);
    QCoreApplication::processEvents();
    EXPECT_EQ(bodies.size(), 1u) << "at most every 120 s";
    r->tick(kT0 + 180001);
    ASSERT_TRUE(waitFor([&] { return bodies.size() == 2; }));
    const Json b2 = *JsonUtil::parse(bodies[1]);
    EXPECT_EQ(b2["items"].size(), 400u);
    // It was inserted before the e matches and so leads the list once it is old enough. e1 follows
    // because it had no final score, then e3, since e0 and e2 have been settled and removed.
    EXPECT_EQ(b2["items"][0]["m"], "young") << "eligible by now";
    EXPECT_EQ(b2["items"][1]["m"], "e1");
    EXPECT_EQ(b2["items"][2]["m"], "e3");
}

// No session is set, so the score can come from the engine's match states alone.
TEST_F(ResearcherTest, LocalResultsComeFromTheEngine)
{
    unlocked();
    r->unresolved[kM] = 0;
    r->unresolved["other"] = 0;
    MState st;
    st.updatedMs = kT0 - 200000; // over and gone from the feed
    // The away goals keep their default of 0, which gives the result 2, 0, 1, 0 below.
    st.home = 2;
    st.phase = 3;
    st.minute = 90;
    st.htHome = 1;
    st.htAway = 0;
    SimEngineProbe(*engine).matchStates()[kM] = st;
    r->tick(kT0);
    EXPECT_EQ(r->results.value(kM), (QList<int>{2, 0, 1, 0}));
    // A kick-off time of 0 keeps a match out of the requests to the server, but not out of this
    // local way of settling it.
    EXPECT_EQ(r->unresolved.count(kM), 0u);
    EXPECT_EQ(r->unresolved.count("other"), 1u) << "no score, no kick-off: waits";
    EXPECT_EQ(r->sum["settledMatches"], 1);
    EXPECT_TRUE(r->resultsDirty);
}

// ---------------------------------------------------------------- state and commands

TEST_F(ResearcherTest, FreshStateHasTheTwentyFourKeysInOrder)
{
    // The keys are compared as a list, so their order is part of what is checked, not just their
    // presence.
    const Json s = r->stateJson();
    std::vector<std::string> keys;
    for (auto it = s.begin(); it != s.end(); ++it)
        keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"enabled",    "keyOk",  "loading", "consent",  "cpu",     "keep",
                                              "range",      "locked", "lockErr", "note",     "vaultOk", "books",
                                              "auto",       "status", "mining",  "progress", "cores",   "sum",
                                              "unresolved", "path",   "meta",    "rules",    "rulesTs", "allBooks"}));
    EXPECT_EQ(s["enabled"], false);
    EXPECT_EQ(s["keyOk"], false);
    EXPECT_EQ(s["loading"], false);
    EXPECT_EQ(s["cpu"], 30);
    EXPECT_EQ(s["keep"], 0);
    EXPECT_EQ(s["range"], 0);
    EXPECT_EQ(JsonUtil::dump(s["books"]), R"(["皇冠"])");
    EXPECT_EQ(s["auto"], true);
    // Ten counters before any boot; a boot or a purge replaces them with a summary of twelve.
    EXPECT_EQ(
        JsonUtil::dump(s["sum"]),
        R"({"n":0,"settled":0,"matches":0,"settledMatches":0,"bytes":0,"files":0,"readable":0,"unreadable":0,"first":0,"last":0})");
    EXPECT_EQ(s["path"], folder.toStdString());
    EXPECT_TRUE(s["rulesTs"].is_null());

    unlocked();
    r->pending.push_back(researchtest::sample("a", kT0));
    const std::string text = JsonUtil::dump(r->stateJson());
    // The state adds pending samples to the count it shows; the stored summary itself covers
    // written samples only.
    EXPECT_EQ(r->stateJson()["sum"]["n"], 1) << "pending samples count";
    EXPECT_EQ(text.find(kKey.toStdString()), std::string::npos) << "never the key";
    EXPECT_EQ(r->stateJson()["loading"], true) << "until the first boot";
}

TEST_F(ResearcherTest, CfgClampsAndIgnoresWrongKinds)
{
    struct Case {
        const char* cmd;
        const char* key;
        const char* stored;
        const char* state; // the state's reading
    };
    // Numbers are cut to whole ones and clamped: cpu to 5..90, range to 0 or more, keep to
    // 30..3650. For keep, 0 and negative values become 0 and are not raised to 30. A value of the
    // wrong kind leaves the setting as it was, and so does an empty book list. Entries in the book
    // list are turned into text, so 3 becomes "3".
    const Case cases[] = {
        {R"({"cpu":3})", "cpu", "5", "5"},
        {R"({"cpu":95.7})", "cpu", "90", "90"},
        {R"({"cpu":"50"})", "cpu", "30", "30"},
        {R"({"keep":0})", "keep", "0", "0"},
        {R"({"keep":-5})", "keep", "0", "0"},
        {R"({"keep":10})", "keep", "30", "30"},
        {R"({"keep":5000})", "keep", "3650", "3650"},
        {R"({"range":-1})", "range", "0", "0"},
        {R"({"range":7.9})", "range", "7", "7"},
        {R"({"books":[]})", "books", R"(["皇冠"])", R"(["皇冠"])"},
        {R"({"books":["澳门",3]})", "books", R"(["澳门","3"])", R"(["澳门","3"])"},
        {R"({"auto":"no"})", "auto", "true", "true"},
        {R"({"auto":false})", "auto", "false", "false"},
    };
    for (const Case& c : cases) {
        // Each case gets its own folder, numbered by its place in the table, because the
        // constructor would read back the config.json that an earlier case wrote.
        r = std::make_unique<Researcher>(*engine, folder + QString::number(&c - cases));
        Json cmd = *JsonUtil::parse(std::string(c.cmd));
        cmd["cmd"] = "cfg";
        EXPECT_EQ(ask(cmd), "") << c.cmd;
        const Json file = *JsonUtil::parse(researchtest::readBytes(r->dir + "/config.json"));
        EXPECT_EQ(JsonUtil::dump(file.value(c.key, Json())), c.stored) << c.cmd;
        EXPECT_EQ(JsonUtil::dump(r->stateJson()[c.key == std::string("keep") ? "keep" : c.key]), c.state) << c.cmd;
    }
    // Every setting writes the seven keys in their order.
    EXPECT_EQ(ask({{"cmd", "cfg"}, {"range", 3}}), "");
    const Json file = *JsonUtil::parse(researchtest::readBytes(r->dir + "/config.json"));
    std::vector<std::string> keys;
    for (auto it = file.begin(); it != file.end(); ++it)
        keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"enabled", "consent", "cpu", "keep", "books", "auto", "range"}));

    // The server's list filters the collected books.
    StoreFixture(store).serverBooks = {"澳门"};
    EXPECT_EQ(JsonUtil::dump(r->stateJson()["books"]), "[]");
}

TEST_F(ResearcherTest, ConfigIsReadBackAtConstruction)
{
    QDir().mkpath(folder);
    // Covers a null, a value below its minimum, a missing setting and an unknown one. Values from
    // the file go through the same limits as those from a command, so keep rises from 12 to 30.
    researchtest::writeBytes(folder + "/config.json",
                             R"({"enabled":true,"consent":5,"cpu":null,"keep":12,"books":["澳门"],"range":4,"x":1})");
    r = std::make_unique<Researcher>(*engine, folder);
    const Json s = r->stateJson();
    EXPECT_EQ(s["enabled"], true);
    EXPECT_EQ(s["cpu"], 30) << "null keeps the default";
    EXPECT_EQ(s["keep"], 30);
    EXPECT_EQ(s["range"], 4);
    EXPECT_EQ(JsonUtil::dump(s["books"]), R"(["澳门"])");
    EXPECT_FALSE(r->cfg.contains("x"));

    // Valid JSON but not an object: the defaults apply as if there were no file.
    researchtest::writeBytes(folder + "/config.json", "[1]");
    r = std::make_unique<Researcher>(*engine, folder);
    EXPECT_EQ(r->stateJson()["enabled"], false);
}

TEST_F(ResearcherTest, EnableWithoutAKeyRecordsConsentOnly)
{
    // Enabling without a key stores the switch and the time of consent. No boot can follow, as
    // there is nothing to open the folder with.
    EXPECT_EQ(ask({{"cmd", "enable"}}), "");
    const Json file = *JsonUtil::parse(researchtest::readBytes(folder + "/config.json"));
    EXPECT_EQ(file["enabled"], true);
    EXPECT_EQ(file["consent"], kT0);
    EXPECT_FALSE(r->busy);
    EXPECT_FALSE(r->booted);
    EXPECT_EQ(r->stateJson()["enabled"], true);

    EXPECT_EQ(ask({{"cmd", "disable"}}), "");
    EXPECT_EQ(r->stateJson()["enabled"], false);
    // An unknown command gets an empty answer and no error.
    EXPECT_EQ(ask({{"cmd", "nothing"}}), "");
}

TEST_F(ResearcherTest, CommandRefusalsAndErrors)
{
    struct Case {
        const char* cmd;
        std::function<void()> set;
        QString answer;
    };
    const QString noKey = "还没有拿到密钥，请先联网登录";
    // The limit counts different keys: seven entries with "a" twice are six keys, so that command
    // gets past the limit and fails at the missing key instead. The order shows too: the arguments
    // of a custom run are checked before the key, and a purge asks about a running search before
    // it asks about loading.
    const Case cases[] = {
        {R"({"cmd":"mineCustom","only":["a","b","c","d","e","f","g"]})", {}, "一次最多勾选 6 个指标"},
        {R"({"cmd":"mineCustom","only":["a","b","c","d","e","f","a"]})", {}, noKey},
        {R"({"cmd":"mineCustom","goals":[]})", {}, "请至少选一个研究目标（高胜率 / 高输率）"},
        {R"({"cmd":"mineCustom","only":"price"})", {}, "出错了：“only”应该是一个列表"},
        {R"({"cmd":"mineCustom","modes":{}})", {}, "出错了：“modes”应该是一个列表"},
        {R"({"cmd":"mine"})", {}, noKey},
        {R"({"cmd":"mine"})", [&] { r->mining = true; }, "正在研究中"},
        {R"({"cmd":"purge"})", [&] { r->mining = true; }, "正在研究中，请等研究结束（或先停止研究）再清理"},
        {R"({"cmd":"purge"})", {}, "本地数据还在读取中，请稍后再试"},
        {R"({"cmd":"purge"})",
         [&] {
             unlocked();
             r->busy = true;
         },
         "本地数据还在读取中，请稍后再试"},
        {R"({"cmd":"make","id":"gone"})", {}, "这条策略已经不在了，请刷新"},
        {R"({"cmd":"setDir","path":"  "})", {}, "请先填写新的数据位置"},
        {R"({"cmd":"setDir","path":"/tmp/a\nb"})", {}, "切换失败：路径里有控制字符（原数据没有动）"},
    };
    for (const Case& c : cases) {
        // A fresh object per case, so that flags set by one case do not decide the answer of the
        // next.
        r = std::make_unique<Researcher>(*engine, folder);
        if (c.set)
            c.set();
        EXPECT_EQ(ask(*JsonUtil::parse(std::string(c.cmd))), c.answer) << c.cmd;
        EXPECT_FALSE(r->moving);
        // These flags were set without any work behind them and have to be cleared by hand, or
        // TearDown would wait for an end that does not come.
        r->mining = false;
        r->busy = false;
    }
}

TEST_F(ResearcherTest, MakeTurnsARuleIntoASwitchedOffPlan)
{
    unlocked();
    // The place in this list gives the number in the plan's name, so r3 becomes "#3".
    r->rules = {rule("r1", 3), rule("r2", 2), rule("r3", 1, false, false, "loss")};
    // The four parts become the plan's mode, market, book and side, in that order.
    r->rules[2].seg = "pre|ou|澳门|over";
    Cond goals;
    goals.k = "goalsTotal";
    goals.hi = 1.0;
    r->rules[2].c.push_back(goals);
    // A condition the plan does not know must be skipped without failing the command.
    Cond stray;
    stray.k = "noSuchKey";
    stray.lo = 1;
    r->rules[2].c.push_back(stray);

    const QString a = ask({{"cmd", "make"}, {"id", "r3"}});
    EXPECT_EQ(a,
              "已生成方案「#3 " + segLabel("pre|ou|澳门|over")
                  + "（反投）」"
                    "（高输率策略，已默认勾选“反投”，可在方案里取消），在方案列表里，默认没有启用");
    ASSERT_EQ(engine->plans().size(), 1u);
    const Plan& p = *engine->plans()[0];
    EXPECT_EQ(p.id, "A");
    EXPECT_FALSE(p.enabled);
    // A rule for the losing goal is bet the other way round, so its plan starts out reversed.
    EXPECT_TRUE(p.reverse);
    EXPECT_EQ(p.mode.text(), "pre");
    EXPECT_EQ(p.market, "ou");
    EXPECT_EQ(p.book, "澳门");
    EXPECT_EQ(p.side.text(), "over");
    EXPECT_EQ(*p.condOf("price"), rngFor("price", 0.85, 1.1));
    // A missing lower bound stays open instead of becoming 0.
    EXPECT_EQ(*p.condOf("goalsTotal"), rngFor("goalsTotal", std::nullopt, 1.0));
    int on = 0;
    for (const Rng& c : p.cond)
        on += c.on;
    EXPECT_EQ(on, 2) << "every other condition off";

    // The "pid" in the command has no effect on the id the plan gets.
    EXPECT_EQ(ask({{"cmd", "make"}, {"id", "r1"}, {"pid", "Q"}}),
              "已生成方案「#1 " + segLabel("live|ah|皇冠|strong") + "」，在方案列表里，默认没有启用");
    EXPECT_EQ(engine->plans()[1]->id, "B") << "the engine gives the next free id";
    EXPECT_FALSE(engine->plans()[1]->reverse);
    // Number 0 leaves out the "#n" prefix, so the name is the bare segment label.
    EXPECT_EQ(Researcher::planFromRule(r->rules[0], "C", 0).name, segLabel("live|ah|皇冠|strong"));

    // Fills the list up to 26 plans, one for each letter, so the next request must be refused.
    while (engine->plans().size() < 26)
        SimEngineProbe(*engine).addPlan(std::make_shared<Plan>(QString(QChar('A' + int(engine->plans().size())))));
    EXPECT_EQ(ask({{"cmd", "make"}, {"id", "r2"}}), "方案已经满 26 个了，请先删掉一些不用的方案");
}

TEST_F(ResearcherTest, RuleCommandsWriteTheRules)
{
    unlocked();
    // Two rules share the id "x"; one delete removes both. Each command is checked in memory and
    // in the file, since a change kept only in memory would be back after the next load.
    r->rules = {rule("x", 3), rule("y", 2), rule("x", 1)};
    EXPECT_EQ(ask({{"cmd", "delRule"}, {"id", "x"}}), "");
    ASSERT_EQ(r->rules.size(), 1u);
    EXPECT_EQ(ResearchIO::loadRules(*r->vault, folder).rules.size(), 1u);
    EXPECT_EQ(ask({{"cmd", "clearRules"}}), "");
    EXPECT_TRUE(r->rules.empty());
    EXPECT_EQ(ResearchIO::loadRules(*r->vault, folder).rules.size(), 0u);
}

TEST_F(ResearcherTest, RuleMerge)
{
    unlocked();
    const qint64 now = kT0;
    // After a default run the open-ended rules not found by a custom run go.
    r->rules = {rule("open", 5, true), rule("openPk", 4, true, true), rule("keep", 3), rule("same", 2, false, true)};
    // The same rule found again: its new figures win, its time is renewed, and the mark from the
    // stored copy is kept although this one has none.
    Rule again = rule("same", 0);
    again.tr.n = 99;
    // "open" goes because it has no upper bound, was not picked and was not found again. "openPk"
    // is open-ended too but picked, and "keep" has both bounds.
    r->mergeRules({again, rule("new", now)}, true, now);
    std::vector<QString> ids;
    for (const Rule& x : r->rules)
        ids.push_back(x.id);
    // Newest first: the two with the current time, then times 4 and 3.
    EXPECT_EQ(ids, (std::vector<QString>{"same", "new", "openPk", "keep"}));
    EXPECT_EQ(r->rules[0].ts, now);
    EXPECT_TRUE(r->rules[0].pk) << "pk of either";
    EXPECT_EQ(r->rules[0].tr.n, 99);
    EXPECT_EQ(ResearchIO::loadRules(*r->vault, folder).rules.size(), 4u);

    // A custom run removes nothing.
    r->rules = {rule("open", 5, true)};
    r->mergeRules({}, false, now);
    EXPECT_EQ(r->rules.size(), 1u);

    // 290 stored and 20 new leave the 300 newest.
    r->rules.clear();
    // The times rise from 1000 to 1289. With the 20 new rules there are 310, so the ten oldest,
    // old0 to old9, fall off and old10 becomes the last.
    for (int i = 0; i < 290; ++i)
        r->rules.push_back(rule(QStringLiteral("old%1").arg(i), 1000 + i));
    std::vector<Rule> found;
    for (int i = 0; i < 20; ++i)
        found.push_back(rule(QStringLiteral("n%1").arg(i), now));
    r->mergeRules(found, true, now);
    ASSERT_EQ(r->rules.size(), 300u);
    EXPECT_EQ(r->rules.back().id, "old10");
}

// Feeds reports to the Researcher directly, without a worker. Each carries the generation of the
// data folder its run was started on; with the current one the report is applied, with another it
// just ends the run.
TEST_F(ResearcherTest, ReportsOfARun)
{
    unlocked();
    struct Case {
        bool custom;
        const char* report;
        QString progress;
        size_t rules;
    };
    // The rule as JSON text, put in place of the letter R in the report templates below.
    const QString rj = JsonUtil::toQ(JsonUtil::dump(rule("", 0).toJson()));
    // A completed run adds its rule to the one kept, which gives 2. A stopped run throws away what
    // it had found, so 1 remains. With nothing found, the text gives the worker's reason if there
    // is one, and otherwise depends on whether the run was custom.
    const Case cases[] = {
        {false, R"({"done":[R],"meta":{"ts":5},"stopped":false})", "研究完成，新增/更新 1 条", 2},
        {false, R"({"done":[R],"meta":{"ts":5},"stopped":true})", "已停止", 1},
        {false, R"({"done":[],"meta":{"why":"少"},"stopped":false})", "研究完成：少", 1},
        {false, R"({"done":[],"meta":{},"stopped":false})", "研究完成：没有找到新策略", 1},
        {true, R"({"done":[],"meta":{},"stopped":false})",
         "研究完成：勾选的指标在现有数据里没找到“复核也成立”的范围（数据不够多，或确实没有规律）", 1},
    };
    for (const Case& c : cases) {
        r->rules = {rule("kept", 1)};
        r->mining = true;
        r->customRun = c.custom;
        r->onReport(r->dataGen, Json{{"ctl", true}});
        r->onReport(r->dataGen, Json{{"p", "正在研究 1/2"}});
        EXPECT_EQ(r->progress, "正在研究 1/2");
        r->onReport(r->dataGen, *JsonUtil::parse(QString(c.report).replace("R", rj).toStdString()));
        EXPECT_EQ(r->progress, c.progress) << c.report;
        EXPECT_EQ(r->rules.size(), c.rules) << c.report;
        EXPECT_FALSE(r->mining);
    }
    // The last case came with an empty meta, which replaced the earlier one with its time of 5.
    EXPECT_EQ(r->stateJson()["rulesTs"], Json()) << "meta of the last report";
    r->mining = true;
    r->onReport(r->dataGen, Json{{"err", "坏了"}});
    EXPECT_EQ(r->status, "研究出错：坏了");
    EXPECT_FALSE(r->mining);

    // A report of a run over a folder that has gone only ends it.
    r->mining = true;
    r->meta = Json::object();
    // One generation behind: the run is over and the flag must fall, but its rules and meta belong
    // to another folder and may not be taken over.
    r->onReport(r->dataGen - 1, *JsonUtil::parse(QString(cases[0].report).replace("R", rj).toStdString()));
    EXPECT_FALSE(r->mining);
    EXPECT_EQ(r->meta, Json::object());
    EXPECT_EQ(r->rules.size(), 1u);
}

// ---------------------------------------------------------------- folder change

TEST_F(ResearcherTest, SetDirRefusesAndCopiesOnlyDataFiles)
{
    unlocked();
    QDir().mkpath(folder + "/backup");
    // Carried over are the segments, the key ring, the settings and the reset marker. The import
    // index, the unfinished .tmp file, the other marker, the notes and the backup folder stay
    // behind.
    for (const char* name : {"s-1.yfv", "d-20251229-x.yfv", "keyring.json", "config.json", "imported.idx",
                             "s-2.yfv.tmp", ".res-ht-1", ".restored-2", "notes.txt", "backup/1-s-1.yfv"})
        researchtest::writeBytes(folder + "/" + name, QByteArray("data of ") + name);
    std::vector<QString> told;
    r->onDirChanged = [&](const QString& d) { told.push_back(d); };

    // The current folder, also given relative to the working folder.
    const QString cwd = QDir::currentPath();
    // Relative paths are resolved against the working folder, which belongs to the whole process,
    // so the old one is restored further down.
    QDir::setCurrent(dir.path());
    EXPECT_EQ(ask({{"cmd", "setDir"}, {"path", "ai"}}), "这已经是当前的数据位置");
    // Spaces, "./" and the closing slash have to be cleaned away before the comparison with the
    // current folder.
    EXPECT_EQ(ask({{"cmd", "setDir"}, {"path", " ./ai/ "}}), "这已经是当前的数据位置");

    // A destination with data is not copied into.
    QDir().mkpath(dir.path() + "/full");
    researchtest::writeBytes(dir.path() + "/full/x.yfv", "x");
    EXPECT_EQ(ask({{"cmd", "setDir"}, {"path", "full"}}),
              "新位置里已经有数据文件，为避免覆盖没有复制。如果那就是你要用的数据，请选“只切换”。");
    EXPECT_EQ(r->dir, folder);
    // A refused move changes nothing, so the key is still in place.
    EXPECT_TRUE(r->vault);

    QDir().mkpath(dir.path() + "/new");
    // Settings alone do not count as data: this destination is accepted and its file overwritten.
    researchtest::writeBytes(dir.path() + "/new/config.json", "old settings");
    r->pending.push_back(researchtest::sample("p", kT0));
    const QString a = ask({{"cmd", "setDir"}, {"path", "new/"}});
    QDir::setCurrent(cwd);
    const QString target = QDir::toNativeSeparators(QDir::cleanPath(dir.path() + "/new"));
    EXPECT_EQ(a, "已切换到新的数据位置");
    EXPECT_EQ(r->status, "已复制 5 个文件到新位置。") << "the pending sample's new segment too";
    EXPECT_EQ(r->dir, target) << "made absolute";
    EXPECT_EQ(told, std::vector<QString>{target});
    QStringList names = QDir(target).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    ASSERT_EQ(names.size(), 6);
    // The new segment carries the flush time in its name and sorts last, so it is checked by its
    // beginning and removed before the fixed names are compared.
    EXPECT_TRUE(names.takeLast().startsWith(QStringLiteral("s-%1-").arg(kT0)));
    EXPECT_EQ(names, (QStringList{".res-ht-1", "config.json", "d-20251229-x.yfv", "keyring.json", "s-1.yfv"}));
    EXPECT_EQ(researchtest::readBytes(target + "/.res-ht-1"), "data of .res-ht-1")
        << "the reset marker goes with the results";
    EXPECT_EQ(researchtest::readBytes(target + "/config.json"), "data of config.json") << "replaced by the copy";
    // The other files hold plain text that the vault cannot open, so the one sample loaded is the
    // one that was pending.
    EXPECT_EQ(onDisk(folder).size(), 1u) << "the pending sample went to the old folder first";
    const Json s = r->stateJson();
    // The key belongs to the folder and is dropped on a change. With no session here, nothing
    // opens the new folder.
    EXPECT_EQ(s["keyOk"], false);
    EXPECT_EQ(s["path"], target.toStdString());
    EXPECT_TRUE(r->pending.empty());
    EXPECT_TRUE(QFileInfo::exists(folder + "/s-1.yfv")) << "the old folder is left alone";

    // Only switching copies nothing.
    EXPECT_EQ(ask({{"cmd", "setDir"}, {"path", (dir.path() + "/other").toStdString()}, {"copy", false}}),
              "已切换到新的数据位置");
    EXPECT_TRUE(QDir(dir.path() + "/other").entryList(QDir::Files | QDir::NoDotAndDotDot).isEmpty());
}

// A folder copied with research on keeps its settled results through the attach and the boot at
// the new place; a folder that was never reset goes without a marker, whatever lay there.
TEST_F(ResearcherTest, CopiedFolderKeepsItsSettlementsThroughAttachAndBoot)
{
    testhttp::FakeHttp http;
    http.handler = [](const testhttp::HttpReq&) {
        testhttp::HttpResp resp;
        resp.body = JsonUtil::dumpBytes(Json{{"key", std::string(64, 'a')}});
        return resp;
    };
    Session session(http.address());
    session.token = "t";
    session.user = "alice";
    r->cfg["enabled"] = true;
    r->cfg["consent"] = kT0;
    bool ended = false;
    // Fetches the key, creates the key ring and boots the folder; the callback fires when all of
    // it has ended.
    r->attachThen(session, [&] { ended = true; });
    ASSERT_TRUE(waitFor([&] { return ended; }, 60000));
    ASSERT_TRUE(r->vault);
    ASSERT_TRUE(QFileInfo::exists(folder + "/.res-ht-1")) << "booted once here";

    // A match settled five days ago (past the junk age), its samples on disk.
    const qint64 old = kT0 - 5 * 86400000LL;
    ASSERT_EQ(ResearchIO::writeSegment(*r->vault, folder,
                                       {researchtest::sample("m1", old), researchtest::sample("m1", old + 1000)}),
              "");
    // Saved after the first boot, which would have wiped it. From now on the marker protects the
    // file.
    ASSERT_EQ(ResearchIO::saveResults(*r->vault, folder, {{"m1", {2, 1, 1, 0}}}), "");
    // With a key in place, enabling boots again, and that brings the segment and the result just
    // written into the summary.
    EXPECT_EQ(ask({{"cmd", "enable"}}), "");
    ASSERT_EQ(r->sum["settledMatches"], 1);

    const QString next = dir.path() + "/next";
    // A session is attached, so the move goes on by itself: it copies, opens the key ring at the
    // new place and boots there before answering.
    EXPECT_EQ(ask({{"cmd", "setDir"}, {"path", next.toStdString()}}), "已切换到新的数据位置");
    EXPECT_TRUE(r->vault) << "the copied key ring opened";
    EXPECT_TRUE(r->booted);
    EXPECT_EQ(r->status, "");
    // These survive because the marker was copied with them. Without it, the boot at the new place
    // would count as the first and reset the results.
    EXPECT_EQ(r->results.value("m1"), (QList<int>{2, 1, 1, 0}));
    EXPECT_EQ(r->sum["n"], 2);
    // Two samples belong to one settled match, so the counts of samples and of matches differ.
    EXPECT_EQ(r->sum["settled"], 2);
    EXPECT_EQ(r->sum["settledMatches"], 1);
    EXPECT_EQ(r->sum["junk"], 0);
    EXPECT_TRUE(r->unresolved.empty());
    EXPECT_EQ(ResearchIO::loadResults(*r->vault, next).value("m1"), (QList<int>{2, 1, 1, 0}));
    EXPECT_EQ(researchtest::readBytes(next + "/.res-ht-1"), researchtest::readBytes(folder + "/.res-ht-1"));

    // A folder never booted here has no marker, and its copy none either: its first boot at the
    // new place resets it as it would have at the old one.
    const QString fresh = dir.path() + "/fresh", last = dir.path() + "/last";
    QDir().mkpath(fresh);
    researchtest::writeBytes(fresh + "/res.yfv", "sealed");
    r->session = nullptr; // no attach, so no boot
    EXPECT_EQ(ask({{"cmd", "setDir"}, {"path", fresh.toStdString()}, {"copy", false}}), "已切换到新的数据位置");
    QDir().mkpath(last);
    // A marker already lying at the destination has to go when the source has none; otherwise the
    // copied results would pass as reset and miss their first boot.
    researchtest::writeBytes(last + "/.res-ht-1", "stray");
    EXPECT_EQ(ask({{"cmd", "setDir"}, {"path", last.toStdString()}}), "已切换到新的数据位置");
    EXPECT_TRUE(QFileInfo::exists(last + "/res.yfv"));
    EXPECT_FALSE(QFileInfo::exists(last + "/.res-ht-1"));
}

// The folder's first boot resets its results and leaves the marker; a rule without id gets its
// signature and the meta's time.
TEST_F(ResearcherTest, KeyAndBoot)
{
    QDir().mkpath(folder);
    const Vault v = *Vault::fromHex(kKey);
    ASSERT_EQ(ResearchIO::saveResults(v, folder, {{"old", {1, 1, 1, 1}}}), "");
    Json rj = rule("", 0).toJson();
    // The stored rule has neither id nor time; the meta beside it has the time that will be filled
    // in.
    ASSERT_EQ(ResearchIO::saveRules(v, folder, Json::array({rj}), Json{{"ts", 777}}), "");
    ASSERT_EQ(ResearchIO::writeSegment(v, folder, {researchtest::sample("m1", kT0 - 1000)}), "");
    // A key of the wrong length is refused by the return value, with no boot.
    EXPECT_FALSE(r->useKey("short"));
    r->cfg["enabled"] = true;
    r->cfg["consent"] = 1;
    bool done = false;
    // The rules are read before the call returns, while the summary and the callback come with the
    // boot's end. That is why the rules can be checked while "busy" is still set.
    ASSERT_TRUE(r->useKey(kKey, [&] { done = true; }));
    ASSERT_EQ(r->rules.size(), 1u);
    EXPECT_EQ(r->rules[0].id, rule("", 0).sig());
    EXPECT_EQ(r->rules[0].ts, 777);
    EXPECT_TRUE(r->busy);
    EXPECT_EQ(r->stateJson()["loading"], true);
    ASSERT_TRUE(waitFor([&] { return done; }));
    EXPECT_FALSE(r->busy);
    EXPECT_TRUE(r->booted);
    EXPECT_EQ(r->bootedAt, kT0);
    // The result saved beforehand is gone, because this folder had no marker yet.
    EXPECT_TRUE(r->results.isEmpty()) << "reset once";
    EXPECT_TRUE(QFileInfo::exists(folder + "/.res-ht-1"));
    EXPECT_EQ(r->sum["n"], 1);
    EXPECT_EQ(r->sum.size(), 12u);
    // The sample's match has no result, so the boot puts it on the waiting list.
    EXPECT_EQ(r->unresolved.count("m1"), 1u);

    // Later boots keep the results file.
    ASSERT_EQ(ResearchIO::saveResults(v, folder, {{"m1", {1, 0, 0, 0}}}), "");
    // The marker exists now, so this second boot loads the results instead of wiping them.
    EXPECT_EQ(ask({{"cmd", "enable"}}), "");
    EXPECT_EQ(r->results.value("m1"), (QList<int>{1, 0, 0, 0}));
}

// A block in the compaction of one folder, released by the test.
struct Hold {
    // Atomic because the test changes it while a worker thread is polling it.
    std::atomic<bool> on{true};
    std::atomic<int> hits{0};
    explicit Hold(const QString& dirPrefix)
    {
        ResearchIO::setFaultHookForTest([this, dirPrefix](const char*, const QString& path) {
            // The prefix ends in a slash, so work in any other folder passes freely; a change to a
            // new folder can thus go on while the old one is held.
            if (path.startsWith(dirPrefix)) {
                // Counted before the wait, so a test that sees a hit knows that the worker is
                // standing here.
                ++hits;
                while (on)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            // An empty string means no fault, and the file operation goes on as usual.
            return QString();
        });
    }
};

TEST_F(ResearcherTest, FolderChangeDuringABootBootsTheNewFolder)
{
    const Vault v = *Vault::fromHex(kKey);
    QDir().mkpath(folder);
    // Several segments give the boot something to merge, which is where the hold takes effect.
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(ResearchIO::writeSegment(v, folder, {researchtest::sample(QStringLiteral("m%1").arg(i), kT0 - 1000)}),
                  "");
    Hold hold(folder + "/");
    r->cfg["enabled"] = true;
    r->cfg["consent"] = 1;
    ASSERT_TRUE(r->useKey(kKey));
    ASSERT_TRUE(waitFor([&] { return hold.hits > 0; }));
    const QString next = dir.path() + "/next";
    // Switching does not wait for the boot of the old folder, which is still blocked at this
    // point.
    EXPECT_EQ(ask({{"cmd", "setDir"}, {"path", next.toStdString()}, {"copy", false}}), "已切换到新的数据位置");
    EXPECT_TRUE(r->busy) << "the old boot still runs";
    ASSERT_TRUE(r->useKey(kKey)); // the new folder's key; its boot waits for the old one
    // No marker yet shows that the second boot has not begun.
    EXPECT_FALSE(QFileInfo::exists(next + "/.res-ht-1"));
    hold.on = false;
    ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(next + "/.res-ht-1") && !r->busy; }));
    // The old folder has three samples, so any other number here would mean that the old boot's
    // summary had been applied to the new folder.
    EXPECT_EQ(r->sum["n"], 0) << "the old folder's summary is not applied";
    EXPECT_TRUE(r->unresolved.empty());
    EXPECT_GT(r->bootedAt, 0);
}

TEST_F(ResearcherTest, FolderChangeDuringAMiningRunOnlyEndsIt)
{
    unlocked();
    const Vault v = *Vault::fromHex(kKey);
    // Two segments make the run start with a merge and so walk into the hold.
    for (int i = 0; i < 2; ++i)
        ASSERT_EQ(ResearchIO::writeSegment(v, folder, {researchtest::sample(QStringLiteral("m%1").arg(i), kT0 - 1000)}),
                  "");
    Hold hold(folder + "/");
    EXPECT_EQ(ask({{"cmd", "mine"}}), "");
    EXPECT_TRUE(r->mining);
    EXPECT_EQ(r->progress, "启动后台线程…");
    ASSERT_TRUE(waitFor([&] { return hold.hits > 0; }));
    EXPECT_EQ(ask({{"cmd", "setDir"}, {"path", (dir.path() + "/next").toStdString()}, {"copy", false}}),
              "已切换到新的数据位置");
    // The run is still counted as active until its last report comes, even though its folder is no
    // longer the current one.
    EXPECT_TRUE(r->mining);
    hold.on = false;
    ASSERT_TRUE(waitFor([&] { return !r->mining; }));
    // The late report came from an older generation, so it cleared the flag and left no result
    // text, no meta and no error.
    EXPECT_EQ(r->meta, Json::object());
    EXPECT_EQ(r->progress, "");
    EXPECT_EQ(r->status, "");
}

TEST_F(ResearcherTest, StopBeforeAndDuringARun)
{
    unlocked();
    // Enough settled matches for the worker to reach the mining.
    const Vault v = *Vault::fromHex(kKey);
    std::vector<Sample> samples;
    ResearchResults res;
    // 80 matches, above the 60 needed. Home goals of 0, 1 and 2 against 1 mix losses, draws and
    // wins.
    for (int i = 0; i < 80; ++i) {
        const QString m = QStringLiteral("m%1").arg(i);
        samples.push_back(researchtest::sample(m, kT0 - 86400000 + i * 1000));
        res.insert(m, {i % 3, 1, 0, 0});
    }
    ASSERT_EQ(ResearchIO::writeSegment(v, folder, samples), "");
    ASSERT_EQ(ResearchIO::saveResults(v, folder, res), "");

    EXPECT_EQ(ask({{"cmd", "mine"}}), "");
    EXPECT_EQ(ask({{"cmd", "stop"}}), "") << "before the worker's first report";
    // The run still ends through its own final report, not at the moment of the stop.
    ASSERT_TRUE(waitFor([&] { return !r->mining; }));
    EXPECT_EQ(r->progress, "已停止");

    {
        // One more segment, so that the second run has files to merge again and meets the hold.
        ASSERT_EQ(ResearchIO::writeSegment(v, folder, {researchtest::sample("late", kT0 - 5000)}), "");
        Hold hold(folder + "/");
        r->rules = {rule("kept", 1)};
        EXPECT_EQ(ask({{"cmd", "mine"}}), "");
        ASSERT_TRUE(waitFor([&] { return hold.hits > 0; }));
        EXPECT_EQ(ask({{"cmd", "mine"}}), "正在研究中");
        EXPECT_EQ(ask({{"cmd", "stop"}}), "");
        // Released before waiting: the held worker cannot see the stop or send its last report
        // until then.
        hold.on = false;
        ASSERT_TRUE(waitFor([&] { return !r->mining; }));
    }
    EXPECT_EQ(r->progress, "已停止");
    EXPECT_EQ(r->rules.size(), 1u) << "a stopped run leaves the rules";
}

TEST_F(ResearcherTest, WipeEmptiesMemoryAndFolder)
{
    unlocked();
    const Vault v = *Vault::fromHex(kKey);
    ASSERT_EQ(ResearchIO::writeSegment(v, folder, {researchtest::sample("m", kT0)}), "");
    researchtest::writeBytes(folder + "/keyring.json", "{}");
    // Gives everything a wipe has to clear a value first, so that an empty check below means it
    // was cleared.
    r->rules = {rule("a", 1)};
    r->meta = Json{{"ts", 1}};
    r->pending.push_back(researchtest::sample("p", kT0));
    r->unresolved["p"] = 1;
    r->results["p"] = {1, 1, 1, 1};
    r->sum["n"] = 5;
    EXPECT_EQ(ask({{"cmd", "wipe"}}), "");
    EXPECT_FALSE(r->wiping);
    EXPECT_TRUE(r->rules.empty());
    EXPECT_TRUE(r->pending.empty());
    EXPECT_TRUE(r->unresolved.empty());
    EXPECT_TRUE(r->results.isEmpty());
    EXPECT_EQ(r->meta, Json::object());
    // Back to the ten counters of a fresh state, without the fields that a boot adds.
    EXPECT_EQ(r->sum.size(), 10u);
    EXPECT_EQ(r->sum["n"], 0);
    EXPECT_TRUE(onDisk().empty());
    // The key ring is kept, so the emptied folder can still be opened with the same key.
    EXPECT_TRUE(QFileInfo::exists(folder + "/keyring.json"));
    EXPECT_TRUE(r->vault) << "the key stays";
}

TEST_F(ResearcherTest, PurgeAnswersAndLockRefusal)
{
    unlocked();
    // An empty folder has nothing to clean, but the purge still replaces the summary, seen in its
    // twelve fields.
    EXPECT_EQ(ask({{"cmd", "purge"}}), "没有残缺数据需要清理");
    EXPECT_FALSE(r->busy);
    EXPECT_EQ(r->sum.size(), 12u);
    std::optional<QString> answer;
    {
        // Holding the folder's lock on this thread keeps the background purge out. It has to give
        // up and say so; if it waited for the lock, the answer would not come before the lock is
        // released at the end of this block.
        std::lock_guard lock(ResearchIO::folderMutex(folder));
        r->command(Json{{"cmd", "purge"}}, [&](QString a) { answer = a; });
        ASSERT_TRUE(waitFor([&] { return answer.has_value(); }));
    }
    EXPECT_TRUE(answer->startsWith("没有清理：")) << answer->toStdString();
    EXPECT_FALSE(r->busy);
}

// Every condition fails once on its own, right at its limit. Boot and last run must lie more than
// 10 minutes and more than 6 hours back, so the exact times do not start a run, while 100 settled
// matches are enough.
TEST_F(ResearcherTest, AutomaticMiningWaitsForItsConditions)
{
    struct Case {
        const char* name;
        qint64 bootedAgo, mineAgo;
        int settled;
        bool autoOn, starts;
    };
    const Case cases[] = {
        {"all met", 600001, 21600001, 100, true, true},
        {"10 min after boot", 600000, 21600001, 100, true, false},
        {"6 h after the last", 600001, 21600000, 100, true, false},
        {"99 settled", 600001, 21600001, 99, true, false},
        {"auto off", 600001, 21600001, 100, false, false},
    };
    for (const Case& c : cases) {
        r = std::make_unique<Researcher>(*engine, folder);
        unlocked();
        r->cfg["auto"] = c.autoOn;
        r->bootedAt = kT0 - c.bootedAgo;
        r->lastMineAt = kT0 - c.mineAgo;
        r->sum["settledMatches"] = c.settled;
        r->tick(kT0);
        EXPECT_EQ(r->mining, c.starts) << c.name;
        // A run that did start works on the folder in the background, so it must end before the
        // next case replaces the object.
        ASSERT_TRUE(waitFor([&] { return !r->mining; }));
    }
}

} // namespace

namespace {

TEST_F(ResearcherTest, AttachFetchesTheKeyOnlyOverAllowedLinesAndUnlocks)
{
    // Plain http to another host: no request at all.
    Session remote(QStringLiteral("http://example.invalid"));
    remote.token = "t";
    bool ended = false;
    r->attachThen(remote, [&] { ended = true; });
    // Checked without pumping any events: the refusal has to call back before attachThen()
    // returns.
    EXPECT_TRUE(ended);
    EXPECT_EQ(r->status, "暂时拿不到本机数据的密钥（要联网登录）。");

    testhttp::FakeHttp http;
    Session session(http.address());
    session.token = "t";
    session.user = "alice";
    // The handler reads this variable at each request, so changing it changes what the server says
    // next.
    Json answer = Json::object();
    http.handler = [&](const testhttp::HttpReq&) {
        testhttp::HttpResp resp;
        resp.body = JsonUtil::dumpBytes(answer);
        return resp;
    };
    struct Case {
        Json answer;
        bool unlocked;
        QString status;
    };
    // An answer without a key and one with a key that is too short leave the same status as no
    // connection. The login in the third answer differs from the session's user on purpose.
    const Case cases[] = {
        {Json::object(), false, "暂时拿不到本机数据的密钥（要联网登录）。"},
        {Json{{"key", "12ab"}}, false, "暂时拿不到本机数据的密钥（要联网登录）。"},
        {Json{{"key", std::string(64, 'a')}, {"login", "bob"}}, true, ""},
    };
    for (const Case& c : cases) {
        answer = c.answer;
        ended = false;
        r->status.clear();
        r->attachThen(session, [&] { ended = true; });
        ASSERT_TRUE(waitFor([&] { return ended; }, 60000));
        EXPECT_EQ(r->vault.has_value(), c.unlocked) << c.answer.dump();
        EXPECT_EQ(r->status, c.status) << c.answer.dump();
    }
    // One request for each case, and the header shows the session's token being sent along.
    EXPECT_EQ(http.count("/api/vault/key"), 3);
    EXPECT_EQ(http.seen.back().header("authorization"), "Bearer t");
    EXPECT_TRUE(QFileInfo::exists(folder + "/keyring.json"));
    EXPECT_EQ(r->stateJson()["keyOk"], true);
    // Only the length is checked: the key in use need not be the text the server sent.
    EXPECT_EQ(r->keyHex->size(), 64);
    EXPECT_EQ(JsonUtil::dump(r->stateJson()).find(r->keyHex->toStdString()), std::string::npos);

    // The key ring was made for the answer's login: another login cannot open it.
    answer = Json{{"key", std::string(64, 'a')}, {"login", "carol"}};
    ended = false;
    r->attachThen(session, [&] { ended = true; });
    ASSERT_TRUE(waitFor([&] { return ended; }, 60000));
    EXPECT_FALSE(r->vault.has_value());
    // Unlike a failed fetch, a ring that does not open sets its own message, which also becomes
    // the status, and the state reports the folder as locked.
    EXPECT_FALSE(r->lockErr.isEmpty());
    EXPECT_EQ(r->status, r->lockErr);
    EXPECT_EQ(r->stateJson()["locked"], true);
}

} // namespace
