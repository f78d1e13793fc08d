// The plan scan over a small scripted store: each filter blocking a candidate, the indicator map of
// a hand-built quote, bet placement, the test run's texts and the research sink.
#include "sim_fixture.h"
#include "support/store_fixture.h"

#include "core/fake_http.h"
#include "core/session.h"
#include "sim/ind_values.h"
#include "sim/scan_index.h"

#include <QCoreApplication>
#include <QDateTime>

#include <ctime>

using namespace simtest;

namespace {

// The shape of the name matters to the tests: the date prefix is part of the key, and the league
// filter also looks for its words among the two team names.
const QString kM = QStringLiteral("12-28 甲队 v 乙队");

// A store with matches written straight into its maps.
struct Scene {
    // Only a reference, so the store must outlive the scene. Writing into the maps directly gives
    // a test exact control of the state, without going through Store::apply.
    Store& s;
    // The first numbers of p are home goals, away goals and the phase: 1 first half, 2 half time,
    // 3 second half, 4 extra time, -1 ended. A longer list goes on with home and away pairs of red
    // cards, yellow cards and corners. An existing entry for the match is replaced.
    void live(const QString& m, std::vector<double> p, double minute)
    {
        Live L;
        L.p = std::move(p);
        L.minute = minute;
        L.recvMs = Clock::nowMs();
        StoreFixture(s).live[m] = L;
    }
    // The kick-off is given as seconds from now, so -1800 is a match that began half an hour ago
    // and 600 one that starts in ten minutes.
    void meta(const QString& m, qint64 kickOffsetS, const QString& league = QStringLiteral("英超"))
    {
        StoreFixture(s).metas[m] = Meta{Clock::nowMs() / 1000 + kickOffsetS, league};
    }
    // Puts a new object under the key rather than changing the old one, so a quote already stored
    // for the same match, market and book is replaced.
    void quote(const QString& m, const QString& mk, const QString& b, double l, Prices p)
    {
        StoreFixture(s).quotes[Store::quoteKey(m, mk, b)] = std::make_shared<Q>(m, mk, b, l, p);
    }
    // A live handicap candidate at minute 30 of the first half.
    void liveMatch(const QString& m, double line = -0.5, Prices p = {1.9, 2.0})
    {
        meta(m, -1800);
        live(m, {0, 0, 1}, 30);
        quote(m, "ah", "皇冠", line, p);
    }
};

// Market, book, mode and the limit per match stay at the plan's defaults, which fit the quote
// written by Scene::liveMatch. The price condition is on by default too, which is why several
// tests change just its limits to make the plan refuse.
PlanRef livePlan(const char* side = "home")
{
    auto p = std::make_shared<Plan>("A");
    p->enabled = true;
    p->side = Coded<PlanSide>::fromText(side);
    return p;
}

class Scan : public EngineTest {
protected:
    Scene scene{store};
    // Counts the bets added by one scan. Earlier bets stay in the engine and go on counting
    // towards the limit per match, so a second call on an unchanged scene usually gives 0.
    int placed(const Plan& p)
    {
        const size_t before = engine->bets().size();
        engine->scan(p, Clock::nowMs());
        return int(engine->bets().size() - before);
    }
};

// One change at a time to a scene in which the plan places exactly one bet.
TEST_F(Scan, EachFilterBlocksItsCandidate)
{
    struct Case {
        const char* name;
        // The change runs after the engine is built and may touch the store, the plan or the
        // engine's own state, whichever the filter under test reads.
        std::function<void(Store&, Plan&, SimEngine&)> change;
        int bets;
    };
    // Uses the same offset of 1800 seconds as Scene::liveMatch, so the weekday and the minute of
    // day below are those of the scene's match on the local clock.
    const QDateTime kick = QDateTime::fromSecsSinceEpoch(Clock::nowMs() / 1000 - 1800);
    const int wd = kick.date().dayOfWeek();
    const int km = kick.time().hour() * 60 + kick.time().minute();
    // Wraps the minute of day into 0 to 1439, so that windows work whatever time the test runs.
    // The second modulo is needed because % keeps the sign in C++: -1 becomes 1439 and reads
    // 23:59. Minutes are padded to two digits, hours are not.
    auto hm = [](int minutes) {
        minutes = ((minutes % 1440) + 1440) % 1440;
        return QStringLiteral("%1:%2").arg(minutes / 60).arg(minutes % 60, 2, 10, QLatin1Char('0'));
    };
    // Scene::live writes to the store its scene holds, but each case has a store of its own, which
    // arrives here as an argument.
    auto setLive = [](Store& s, std::vector<double> p, double minute) {
        Live L;
        L.p = std::move(p);
        L.minute = minute;
        L.recvMs = Clock::nowMs();
        StoreFixture(s).live[kM] = L;
    };
    // The baseline places one bet, so a 0 in another row comes from the change in that row. Rows
    // expecting 1 mark the other side of a limit, or a change that looks relevant and must not
    // block. The price condition, for instance, fails at a minimum of 0.95 because 1.9 counts as
    // 0.9.
    const std::vector<Case> cases = {
        {"baseline", [](Store&, Plan&, SimEngine&) {}, 1},
        {"market ah never takes ah_ht",
         [](Store& s, Plan&, SimEngine&) {
             // The full-time quote has to go first; otherwise it would still give a bet and hide
             // whether the half-time quote was taken.
             StoreFixture(s).quotes.clear();
             StoreFixture(s).quotes[Store::quoteKey(kM, "ah_ht", "皇冠")] =
                 std::make_shared<Q>(kM, "ah_ht", "皇冠", -0.5, Prices{1.9, 2.0});
         },
         0},
        {"other book", [](Store&, Plan& p, SimEngine&) { p.book = "澳门"; }, 0},
        {"one price", [](Store& s, Plan&, SimEngine&) { StoreFixture(s).quotes.begin().value()->p = Prices{1.9}; }, 0},
        {"suspended for the book", [](Store& s, Plan&, SimEngine&) { StoreFixture(s).susp[kM]["皇冠"] = "book"; }, 0},
        {"suspended for another book", [](Store& s, Plan&, SimEngine&) { StoreFixture(s).susp[kM]["澳门"] = "book"; },
         1},
        {"live plan without live state", [](Store& s, Plan&, SimEngine&) { StoreFixture(s).live.clear(); }, 0},
        {"pre plan on a live match", [](Store&, Plan& p, SimEngine&) { p.mode = PlanMode::Pre; }, 0},
        {"pre plan after kick-off, not live",
         [](Store& s, Plan& p, SimEngine&) {
             p.mode = PlanMode::Pre;
             // Dropping the live state is not enough for a pre-match plan: the kick-off still lies
             // 1800 seconds back, and that alone refuses the match.
             StoreFixture(s).live.clear();
         },
         0},
        {"pre plan before kick-off",
         [](Store& s, Plan& p, SimEngine&) {
             p.mode = PlanMode::Pre;
             StoreFixture(s).live.clear();
             // The counterpart of the case before: no live state and a kick-off ten minutes ahead
             // make a valid pre-match candidate.
             StoreFixture(s).metas[kM].kickoff = Clock::nowMs() / 1000 + 600;
         },
         1},
        {"pre plan, kick-off 0",
         [](Store& s, Plan& p, SimEngine&) {
             p.mode = PlanMode::Pre;
             StoreFixture(s).live.clear();
             // A kick-off of 0 means that the time is not known. A pre-match plan refuses it, just
             // as it refuses a match without metadata, because it can't tell that the match is
             // still to come.
             StoreFixture(s).metas[kM].kickoff = 0;
         },
         0},
        {"pre plan without metadata",
         [](Store& s, Plan& p, SimEngine&) {
             p.mode = PlanMode::Pre;
             StoreFixture(s).live.clear();
             StoreFixture(s).metas.clear();
         },
         0},
        {"range jc, not a lottery match", [](Store&, Plan& p, SimEngine&) { p.range = PlanRange::Jc; }, 0},
        {"range jc, a lottery match",
         [](Store& s, Plan& p, SimEngine&) {
             p.range = PlanRange::Jc;
             StoreFixture(s).jcSet.insert(kM);
         },
         1},
        {"range early today", [](Store&, Plan& p, SimEngine&) { p.range = PlanRange::Early; }, 0},
        {"range today without kick-off",
         [](Store& s, Plan& p, SimEngine&) {
             p.range = PlanRange::Today;
             // Without metadata there is no kick-off to compare. Such a match counts as today's:
             // it passes here and is refused by the early range in the next case.
             StoreFixture(s).metas.clear();
         },
         1},
        {"range early without kick-off",
         [](Store& s, Plan& p, SimEngine&) {
             p.range = PlanRange::Early;
             StoreFixture(s).metas.clear();
         },
         0},
        {"include another league",
         [](Store&, Plan& p, SimEngine&) {
             p.leagueMode = LeagueMode::Include;
             // The full-width comma separates the words as well, so two leagues are searched for
             // and neither is the match's.
             p.leagueWords = "西甲，意甲";
         },
         0},
        {"include the league",
         [](Store&, Plan& p, SimEngine&) {
             p.leagueMode = LeagueMode::Include;
             p.leagueWords = "西甲；英超";
         },
         1},
        {"include by team name",
         [](Store&, Plan& p, SimEngine&) {
             p.leagueMode = LeagueMode::Include;
             // One word that hits is enough, and it may hit a team name: x is found nowhere, but
             // the away team is.
             p.leagueWords = "x 乙队";
         },
         1},
        {"include separators only",
         [](Store&, Plan& p, SimEngine&) {
             p.leagueMode = LeagueMode::Include;
             // Nothing is left after splitting, so there is no word that could hit. Include then
             // lets no match through, while exclude, two cases below, blocks none.
             p.leagueWords = " ,；，; ";
         },
         0},
        {"exclude separators only",
         [](Store&, Plan& p, SimEngine&) {
             p.leagueMode = LeagueMode::Exclude;
             p.leagueWords = " ,；，; ";
         },
         1},
        {"include words only separators and one word",
         [](Store&, Plan& p, SimEngine&) {
             p.leagueMode = LeagueMode::Include;
             // The separators leave one real word, which must be looked for without the empty
             // pieces around it; an empty piece would be found in any name and let the match in.
             p.leagueWords = " ,；，; x";
         },
         0},
        {"exclude a team",
         [](Store&, Plan& p, SimEngine&) {
             p.leagueMode = LeagueMode::Exclude;
             p.leagueWords = "甲队";
         },
         0},
        {"exclude no league",
         [](Store& s, Plan& p, SimEngine&) {
             p.leagueMode = LeagueMode::Exclude;
             p.leagueWords = "其他";
             // An empty league name is treated as 其他, so the matches without a league can be
             // excluded by that word.
             StoreFixture(s).metas[kM].league.clear();
         },
         0},
        {"weekday not chosen", [wd](Store&, Plan& p, SimEngine&) { p.days = {wd % 7 + 1}; }, 0},
        {"weekday chosen", [wd](Store&, Plan& p, SimEngine&) { p.days = {wd}; }, 1},
        {"window around the kick-off",
         [&](Store&, Plan& p, SimEngine&) {
             // One minute to either side of the kick-off. For a kick-off at 00:00 this runs from
             // 23:59 to 0:01, so the case can also cross midnight.
             p.kickFrom = hm(km - 1);
             p.kickTo = hm(km + 1);
         },
         1},
        {"window ending before it",
         [&](Store&, Plan& p, SimEngine&) {
             // Ends one minute too early. Shortly after midnight the window wraps, for 00:30 it is
             // 23:30 to 0:29, and it still leaves out the kick-off.
             p.kickFrom = hm(km - 60);
             p.kickTo = hm(km - 1);
         },
         0},
        {"window across midnight holding it",
         [&](Store&, Plan& p, SimEngine&) {
             // The end lies before the start, so the window runs over midnight. For a kick-off at
             // 10:00 it goes from 9:59 round to 9:58 and thus holds the kick-off.
             p.kickFrom = hm(km - 1);
             p.kickTo = hm(km - 2);
         },
         1},
        {"window across midnight without it",
         [&](Store&, Plan& p, SimEngine&) {
             // Starts a minute after the kick-off and ends a minute before it on the next day, so
             // the kick-off's own minute is the one left out: 10:01 to 9:59 for 10:00.
             p.kickFrom = hm(km + 1);
             p.kickTo = hm(km - 1);
         },
         0},
        {"window with one end", [&](Store&, Plan& p, SimEngine&) { p.kickFrom = hm(km + 1); }, 1},
        {"window with an invalid end",
         [&](Store&, Plan& p, SimEngine&) {
             // This start alone would shut out the kick-off. The bet is still placed because 24:00
             // is not a valid time, and a window without two valid ends is ignored, as in the case
             // above with one end.
             p.kickFrom = hm(km + 1);
             p.kickTo = "24:00";
         },
         1},
        {"half time without includeHT",
         [&](Store& s, Plan&, SimEngine&) {
             setLive(s, {0, 0, 2}, 45);
         },
         0},
        {"half time with includeHT",
         [&](Store& s, Plan& p, SimEngine&) {
             // Same state as the case before; the flag alone turns the refusal into a bet.
             setLive(s, {0, 0, 2}, 45);
             p.includeHT = true;
         },
         1},
        {"half-time market at half time",
         [&](Store& s, Plan& p, SimEngine&) {
             setLive(s, {0, 0, 2}, 45);
             // The flag is set so that the refusal must come from the market: a first-half bet
             // can't be placed once the first half is over, whatever the plan says about half
             // time.
             p.includeHT = true;
             p.market = "ah_ht";
             StoreFixture(s).quotes[Store::quoteKey(kM, "ah_ht", "皇冠")] =
                 std::make_shared<Q>(kM, "ah_ht", "皇冠", -0.25, Prices{1.9, 2.0});
         },
         0},
        {"half-time market in the second half",
         [&](Store& s, Plan& p, SimEngine&) {
             // The quote is still in the store here, so it is the phase that refuses the bet and
             // not a missing price.
             setLive(s, {0, 0, 3}, 50);
             p.market = "ah_ht";
             StoreFixture(s).quotes[Store::quoteKey(kM, "ah_ht", "皇冠")] =
                 std::make_shared<Q>(kM, "ah_ht", "皇冠", -0.25, Prices{1.9, 2.0});
         },
         0},
        {"half-time market at 40",
         [&](Store& s, Plan& p, SimEngine&) {
             // The limit for the first-half market includes minute 40 itself; the next case goes
             // 0.01 beyond it and is refused.
             setLive(s, {0, 0, 1}, 40);
             p.market = "ah_ht";
             StoreFixture(s).quotes[Store::quoteKey(kM, "ah_ht", "皇冠")] =
                 std::make_shared<Q>(kM, "ah_ht", "皇冠", -0.25, Prices{1.9, 2.0});
         },
         1},
        {"half-time market past 40",
         [&](Store& s, Plan& p, SimEngine&) {
             setLive(s, {0, 0, 1}, 40.01);
             p.market = "ah_ht";
             StoreFixture(s).quotes[Store::quoteKey(kM, "ah_ht", "皇冠")] =
                 std::make_shared<Q>(kM, "ah_ht", "皇冠", -0.25, Prices{1.9, 2.0});
         },
         0},
        {"phase 0",
         [&](Store& s, Plan&, SimEngine&) {
             setLive(s, {0, 0, 0}, 0);
         },
         0},
        {"extra time",
         [&](Store& s, Plan&, SimEngine&) {
             setLive(s, {0, 0, 4}, 95);
         },
         0},
        {"minute 85",
         [&](Store& s, Plan&, SimEngine&) {
             // The limit for full-time bets includes minute 85; 85.01 in the next case is too
             // late.
             setLive(s, {0, 0, 3}, 85);
         },
         1},
        {"minute 85.01",
         [&](Store& s, Plan&, SimEngine&) {
             setLive(s, {0, 0, 3}, 85.01);
         },
         0},
        {"goal 119 s ago",
         [](Store&, Plan&, SimEngine& e) {
             // One millisecond short of the pause of 120 seconds after a goal, so the case relies
             // on the clock not moving on before the scan. In the next case the pause is exactly
             // over and the bet goes through.
             SimEngineProbe(e).matchStates()[kM].lastChangeMs = Clock::nowMs() - 119999;
         },
         0},
        {"goal 120 s ago",
         [](Store&, Plan&, SimEngine& e) {
             SimEngineProbe(e).matchStates()[kM].lastChangeMs = Clock::nowMs() - 120000;
         },
         1},
        {"void bet of the plan on the match",
         [](Store&, Plan&, SimEngine& e) {
             // A void bet still uses up the plan's place on the match, so voiding a bet does not
             // cause a second one.
             Json j = betJson(1, "A", "void");
             // The helper's bet is on a match of its own choosing; without this line it would not
             // count against the scene's match.
             j["m"] = JsonUtil::toStd(kM);
             SimEngineProbe(e).addBet(betOf(j));
         },
         0},
        {"bet of another plan on the match",
         [](Store&, Plan&, SimEngine& e) {
             Json j = betJson(1, "B");
             j["m"] = JsonUtil::toStd(kM);
             SimEngineProbe(e).addBet(betOf(j));
         },
         1},
        {"bet of the plan on another market",
         [](Store&, Plan&, SimEngine& e) {
             Json j = betJson(1, "A", "settled");
             j["m"] = JsonUtil::toStd(kM);
             // The limit is counted per market, so a bet on totals leaves the handicap free.
             j["mk"] = "ou";
             SimEngineProbe(e).addBet(betOf(j));
         },
         1},
        {"maxPerMatch 2 over a settled bet",
         [](Store&, Plan& p, SimEngine& e) {
             Json j = betJson(1, "A", "settled");
             j["m"] = JsonUtil::toStd(kM);
             // The earlier bet is settled but still counted. With room for two, one more bet fits.
             SimEngineProbe(e).addBet(betOf(j));
             p.maxPerMatch = 2;
         },
         1},
        {"a condition that fails", [](Store&, Plan& p, SimEngine&) { p.condOf("price")->min = 0.95; }, 0},
        {"a condition without a value", [](Store&, Plan& p, SimEngine&) { p.condOf("openAh")->on = true; }, 0},
        {"strong side undecided",
         [](Store& s, Plan& p, SimEngine&) {
             p.side = PlanSide::Strong;
             // Level handicap: neither side is stronger, so a plan that bets the strong side has
             // nothing to pick.
             s.quotes().begin().value()->l = 0;
         },
         0},
        {"side does not fit the market", [](Store&, Plan& p, SimEngine&) { p.side = PlanSide::Over; }, 0},
    };
    // A new store, engine and plan for every row, so nothing that one case leaves behind can reach
    // the next. The engine is made before the change because some changes write into it.
    for (const Case& c : cases) {
        Store s;
        Scene sc{s};
        sc.liveMatch(kM);
        SimEngine e(s);
        PlanRef p = livePlan();
        c.change(s, *p, e);
        const size_t before = e.bets().size();
        e.scan(*p, Clock::nowMs());
        EXPECT_EQ(int(e.bets().size() - before), c.bets) << c.name;
    }
}

TEST_F(Scan, GoalPauseAndMinuteLimitsDifferForTestRunsAndSinks)
{
    scene.liveMatch(kM);
    // A goal one second ago is well inside the pause of 120 seconds. The same state is then used
    // for a bet, a test run and a sampling scan.
    SimEngineProbe(*engine).matchStates()[kM].lastChangeMs = Clock::nowMs() - 1000;
    PlanRef p = livePlan();
    EXPECT_EQ(placed(*p), 0);
    PlanReport r = engine->check(*p);
    EXPECT_EQ(r.cand, 1) << "a test run ignores the pause after a goal";
    int sunk = 0;
    // Passing a sink turns the scan into sampling. The generic lambda ignores the arguments,
    // because here just the number of calls matters.
    engine->scan(*p, Clock::nowMs(), nullptr, {}, [&](auto&&...) { ++sunk; });
    EXPECT_EQ(sunk, 0) << "the sampling keeps the pause";

    // Forgetting the match state lifts the pause, so from here on the minute alone decides.
    SimEngineProbe(*engine).matchStates().clear();
    scene.live(kM, {0, 0, 3}, 80);
    engine->scan(*p, Clock::nowMs(), nullptr, {}, [&](auto&&...) { ++sunk; });
    EXPECT_EQ(sunk, 1);
    scene.live(kM, {0, 0, 3}, 80.5);
    engine->scan(*p, Clock::nowMs(), nullptr, {}, [&](auto&&...) { ++sunk; });
    EXPECT_EQ(sunk, 1) << "the sampling stops at 80";
    // Minute 80.5 lies between the two limits. The bet also shows that the sampling scans before
    // it placed nothing, since the plan's one place on the match was still free.
    EXPECT_EQ(placed(*p), 1) << "bets go on to 85";
}

// The scene gives the values distinct numbers where it can, so that swapping home and away or
// reading a neighbouring slot shows up in the map. The line of -0.25 makes home the strong side,
// and strong values are therefore the first of each pair.
TEST_F(Scan, IndicatorMapOfAHandBuiltQuote)
{
    store.setBooks({"皇冠", "澳门", "沙巴"});
    scene.meta(kM, -3600);
    // Score 1:0 in the second half, then red cards 0 and 1, yellow cards 2 and 3, corners 4 and 5,
    // home before away.
    scene.live(kM, {1, 0, 3, 0, 1, 2, 3, 4, 5}, 60);
    scene.quote(kM, "ah", "皇冠", -0.25, {1.95, 1.95});
    scene.quote(kM, "ou", "皇冠", 2.75, {1.90, 2.00});
    scene.quote(kM, "ah", "澳门", -0.25, {1.90, 2.05});
    // On a different line, so this book enters the snapshot's books but not bookCount or
    // priceVsBest. Its 2.2 would otherwise be the best home price.
    scene.quote(kM, "ah", "沙巴", -0.5, {2.2, 1.7});
    // One price is no complete quote, and the next book is suspended. Both offer more than 1.95 on
    // the plan's line, so priceVsBest and dashRate would change if either were let in.
    scene.quote(kM, "ah", "马会", -0.25, {2.1});
    scene.quote(kM, "ah", "利记", -0.25, {2.5, 2.5});
    StoreFixture(store).susp[kM]["利记"] = "book";
    // The closing lines from before the kick-off, by market and book. The map shows handicaps from
    // the strong side, so -0.5 becomes 0.5, and lineDiff is the current 0.25 less this 0.5, or
    // -0.25.
    SimEngineProbe(*engine).tracks()[kM].pre["ah|皇冠"] = -0.5;
    SimEngineProbe(*engine).tracks()[kM].pre["ou|皇冠"] = 2.5;
    std::vector<double> open(18, 0);
    // The order is handicap line, home and away price, then totals line, over and under price. The
    // opening home price of 1.9 comes out as openSideWater 0.9.
    open[0] = -0.5, open[1] = 1.9, open[2] = 1.9, open[3] = 2.5, open[4] = 1.85, open[5] = 1.95;
    StoreFixture(store).openOdds[Store::openKey(kM, "皇冠")] = open;
    // Pairs of home and away. The -1 stands for a missing number: dangWeak is null and with it the
    // total and the difference, while dangStrong keeps its 40.
    StoreFixture(store).tech[kM] = {55, 45, 80, 60, 40, -1, 10, 5, 4, 2, 6, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    SimEngineProbe(*engine).matchStates()[kM].htHome = 1;
    SimEngineProbe(*engine).matchStates()[kM].htAway = 0;

    PlanRef p = livePlan("strong");
    // An assertion, because back() below must not be called on an empty list.
    ASSERT_EQ(placed(*p), 1);
    const Bet& b = *engine->bets().back();
    EXPECT_EQ(b.sk, "home");
    EXPECT_EQ(b.sl, "主队");
    EXPECT_EQ(b.price, 1.95);
    // The first bet of a step takes the current milliseconds times 1000 as its id, which leaves
    // room for further bets in the same millisecond.
    EXPECT_EQ(b.id, Clock::nowMs() * 1000);
    EXPECT_EQ(b.minute, 60);
    EXPECT_EQ(b.h, 1);
    EXPECT_EQ(b.league, "英超");
    const Json& ind = b.snap["ind"];
    // Marks a key that must be present with a null value, which is different from a key that is
    // absent from the map.
    const double N = std::nan("");
    // Listed in the order in which the engine writes the keys, which is checked too. Differences
    // are spelled out as subtractions to show their operands: xOverAh is the over price less the
    // strong side's price, 0.90 - 0.95. For dashRate the best away price, 2.05, comes from the
    // second book and the best home price, 1.95, from the plan's own.
    const std::vector<std::pair<const char*, double>> want = {{"totalWater", (1.95 - 1) + (1.95 - 1)},
                                                              {"preAh", 0.5},
                                                              {"preOu", 2.5},
                                                              {"liveAh", 0.25},
                                                              {"liveOu", 2.75},
                                                              {"openAh", 0.5},
                                                              {"openOu", 2.5},
                                                              {"nowVsOpen", -0.25},
                                                              {"preVsOpenAh", 0},
                                                              {"preVsOpenOu", 0},
                                                              {"lineDiff", -0.25},
                                                              {"xAhGap", 0},
                                                              {"xOverAh", (1.9 - 1) - (1.95 - 1)},
                                                              {"xUnderAh", (2.0 - 1) - (1.95 - 1)},
                                                              {"xOuGap", 1.9 - 2.0},
                                                              {"minute", 60},
                                                              {"goalsTotal", 1},
                                                              {"goalsStrong", 1},
                                                              {"goalsWeak", 0},
                                                              {"goalDiff", 1},
                                                              {"goalsSame", 0},
                                                              {"lineGap", N},
                                                              {"redStrong", 0},
                                                              {"redWeak", 1},
                                                              {"yellowTotal", 5},
                                                              {"yellowStrong", 2},
                                                              {"yellowWeak", 3},
                                                              {"cornerTotal", 9},
                                                              {"cornerStrong", 4},
                                                              {"cornerWeak", 5},
                                                              {"htTotal", 1},
                                                              {"htStrong", 1},
                                                              {"htWeak", 0},
                                                              {"possStrong", 55},
                                                              {"possWeak", 45},
                                                              {"possDiff", 10},
                                                              {"attStrong", 80},
                                                              {"attWeak", 60},
                                                              {"attTotal", 140},
                                                              {"dangStrong", 40},
                                                              {"dangWeak", N},
                                                              {"dangTotal", N},
                                                              {"dangDiff", N},
                                                              {"shotStrong", 10},
                                                              {"shotWeak", 5},
                                                              {"shotTotal", 15},
                                                              {"shotDiff", 5},
                                                              {"onStrong", 4},
                                                              {"onWeak", 2},
                                                              {"onTotal", 6},
                                                              {"onDiff", 2},
                                                              {"offStrong", 6},
                                                              {"offWeak", 3},
                                                              {"offTotal", 9},
                                                              {"price", 1.95 - 1},
                                                              {"openSideWater", 0.9},
                                                              {"sideWaterVsOpen", N},
                                                              {"bookCount", 2},
                                                              {"priceVsBest", 1.95 - 1.90},
                                                              {"dashRate", (1 / (1 / 2.05 + 1 / 1.95) - 1) * 100}};
    // Has to hold before the loop, which uses one index for both lists and would otherwise run
    // past the end of the shorter one.
    ASSERT_EQ(ind.size(), want.size()) << ind.dump();
    size_t i = 0;
    for (auto it = ind.begin(); it != ind.end(); ++it, ++i) {
        EXPECT_EQ(it.key(), want[i].first) << "key order at " << i;
        // NaN never equals anything, itself included, so these entries are checked for null
        // instead of being compared.
        if (std::isnan(want[i].second))
            EXPECT_TRUE(it.value().is_null()) << it.key();
        else
            EXPECT_NEAR(it.value().get<double>(), want[i].second, 1e-12) << it.key();
    }
    // A plain number next to the formula above: 1/2.05 + 1/1.95 is about 1.000626, so backing both
    // best prices returns 0.0625% less than was staked.
    EXPECT_NEAR(ind["dashRate"].get<double>(), -0.0625, 1e-4);
    EXPECT_EQ(b.snap["strongHome"], true);
    EXPECT_EQ(
        b.snap["books"].dump(),
        R"({"皇冠":{"l":-0.25,"p":[1.95,1.95]},"澳门":{"l":-0.25,"p":[1.9,2.05]},"沙巴":{"l":-0.5,"p":[2.2,1.7]}})");
    EXPECT_EQ(b.snap["planCfg"], p->snapshotJson());
    // Weekday and hour are those of the local clock, so they are computed here in the same way and
    // not written as constants.
    const QDateTime kick = QDateTime::fromSecsSinceEpoch(b.kick);
    EXPECT_EQ(b.snap["weekday"], kick.date().dayOfWeek());
    EXPECT_EQ(b.snap["kickHour"], kick.time().hour());
    // The keys are collected one by one because their order is part of what is checked; comparing
    // sets would not notice a change in it.
    std::vector<std::string> snapKeys;
    for (auto it = b.snap.begin(); it != b.snap.end(); ++it)
        snapKeys.push_back(it.key());
    EXPECT_EQ(
        snapKeys,
        (std::vector<std::string>{"ind", "books", "strongHome", "plan", "planCfg", "reverse", "weekday", "kickHour"}));
}

TEST_F(Scan, PreMatchMapAndUndecidedStrongSide)
{
    // No live state and a kick-off an hour ahead. The line of 0 in the next quote leaves the
    // strong side open.
    scene.meta(kM, 3600);
    scene.quote(kM, "ah", "皇冠", 0, {1.9, 1.9});
    scene.quote(kM, "ou", "皇冠", 2.5, {1.9, 1.9});
    SimEngineProbe(*engine).tracks()[kM].pre["ah|皇冠"] = 0;
    // Betting home needs no strong side, so a bet is placed and its map can be looked at.
    PlanRef p = livePlan("home");
    p->mode = PlanMode::Pre;
    ASSERT_EQ(placed(*p), 1);
    const Json& ind = engine->bets().back()->snap["ind"];
    EXPECT_EQ(engine->bets().back()->snap["strongHome"], nullptr);
    // These must be absent, not null: they need a live match or a strong side, and here there is
    // neither. Values that do apply but have no data, such as openAh, are present as null further
    // down.
    for (const char* k :
         {"preAh", "liveAh", "minute", "goalsStrong", "xAhGap", "xOverAh", "xUnderAh", "waterMove", "htTotal"})
        EXPECT_FALSE(ind.contains(k)) << k;
    EXPECT_EQ(ind["lineDiff"], 0.0) << "the tracked closing line equals the line";
    EXPECT_TRUE(ind["openAh"].is_null());
    EXPECT_EQ(ind["xOuGap"], 0.0);
    // The plan's own book is the only one on the line. With nobody to compare against, priceVsBest
    // and dashRate are null.
    EXPECT_EQ(ind["bookCount"], 1.0);
    EXPECT_TRUE(ind["priceVsBest"].is_null());
    EXPECT_TRUE(ind["dashRate"].is_null());
    p->side = PlanSide::Strong;
    // Leaves room for more bets, so that the refusal below can't be put down to the limit per
    // match.
    p->maxPerMatch = 5;
    EXPECT_EQ(placed(*p), 0) << "no strong side, no strong bet";
}

TEST_F(Scan, ReverseTechnicalThresholdAndWaterHistory)
{
    scene.liveMatch(kM, -0.5, {1.9, 2.0});
    // Too short a list must be ignored as a whole. The numbers are all 1, so possStrong would
    // appear in the map if they were read.
    StoreFixture(store).tech[kM] = std::vector<double>(23, 1);
    PlanRef p = livePlan("strong");
    p->reverse = true;
    // The movement is measured over one minute, so the reference must be a point at least that
    // old: the one from 120 seconds ago and not the one from 30 seconds ago.
    p->waterMoveMin = 1;
    SimEngineProbe(*engine).waterHistory()[Store::quoteKey(kM, "ah", "皇冠")] = {
        WP{Clock::nowMs() - 120000, 1.8, 2.1, -0.25}, WP{Clock::nowMs() - 30000, 1.85, 2.05, -0.5}};
    ASSERT_EQ(placed(*p), 1);
    const Bet& b = *engine->bets().back();
    EXPECT_EQ(b.sk, "away") << "reversed strong bets the weak side";
    EXPECT_EQ(b.price, 2.0);
    const Json& ind = b.snap["ind"];
    EXPECT_FALSE(ind.contains("possStrong")) << "23 numbers are no statistics";
    // Both recorded points have the same total of 1.9, so this result is 0 with either. The two
    // checks below tell them apart: measured from the later point, lineMove would be 0 and
    // sideWaterMove -0.05.
    EXPECT_NEAR(ind["waterMove"].get<double>(), (0.9 + 1.0) - (0.8 + 1.1), 1e-12);
    // The line went from -0.25 to -0.5. Seen from the strong side that is 0.25 to 0.5, so a
    // growing handicap gives a positive move.
    EXPECT_NEAR(ind["lineMove"].get<double>(), 0.25, 1e-12);
    // Follows the side actually bet. After the reversal that is away, whose price fell from 2.1 to
    // 2.0.
    EXPECT_NEAR(ind["sideWaterMove"].get<double>(), 2.0 - 2.1, 1e-12);
    EXPECT_EQ(b.snap["reverse"], true);
}

TEST_F(Scan, BetsOfOneStepGetDistinctIdsAndCallbacksRunAfterIt)
{
    // Three matches that qualify at the same moment, so their bets are placed within one step and
    // can't take their ids from the time alone.
    for (int i = 0; i < 3; ++i)
        scene.liveMatch(QStringLiteral("12-28 主%1 v 客%1").arg(i));
    PlanRef p = livePlan();
    p->notify = true;
    SimEngineProbe(*engine).addPlan(p);
    std::vector<std::pair<BetRef, PlanRef>> calls;
    QObject::connect(engine.get(), &SimEngine::onBet,
                     [&](const BetRef& b, const PlanRef& pl) { calls.emplace_back(b, pl); });
    ASSERT_EQ(placed(*p), 3);
    EXPECT_TRUE(calls.empty()) << "queued, not called inside the scan";
    // Delivers the queued calls. Receivers therefore run when the scan has finished and can't
    // disturb the lists it walks through.
    QCoreApplication::processEvents();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].second, p);
    // A set drops duplicates, so its size is 3 only if no two bets share an id.
    QSet<qint64> ids;
    for (const BetRef& b : engine->bets())
        ids.insert(b->id);
    EXPECT_EQ(ids.size(), 3);
    EXPECT_EQ(engine->bets()[0]->m, "12-28 主0 v 客0") << "store order";
    EXPECT_EQ(placed(*p), 0) << "one per match";
}

TEST_F(Scan, SinkGetsEveryQualifyingQuoteWithStrongSideAndGateText)
{
    scene.liveMatch(kM, -0.5);
    // The positive line makes away the strong side. The gate below refuses this match, which
    // leaves the home case for the checks on the sample.
    scene.liveMatch("12-28 丙 v 丁", 0.5);
    PlanRef p = livePlan("strong");
    p->condOf("price")->min = 5; // conditions are not tested for samples
    QStringList gated;
    std::vector<Json> got;
    // The third argument is not needed here. The gate gets match, market, book and side in one
    // text and can refuse the quote by returning false; the sink receives what is left, together
    // with the indicator map.
    engine->scan(
        *p, Clock::nowMs(), nullptr,
        [&](const QString& t) {
            gated << t;
            return !t.startsWith(QStringLiteral("12-28 丙"));
        },
        [&](const QString& m, const QString& pick, double line, double price, const IndMap& ind, qint64 kick,
            bool live) {
            Json j = ind.toJson(true);
            j["m"] = JsonUtil::toStd(m);
            j["pick"] = JsonUtil::toStd(pick);
            j["line"] = line;
            j["pr"] = price;
            j["kick"] = kick;
            j["live"] = live;
            got.push_back(j);
        });
    // Both quotes reach the gate although the price condition can't be met, and the text names the
    // plan's side as strong, not the home or away it resolves to.
    EXPECT_EQ(gated, (QStringList{kM + "|ah|皇冠|strong", "12-28 丙 v 丁|ah|皇冠|strong"}));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]["pick"], "home");
    // Home is the strong side on the line of -0.5, and the exported map carries this as the number
    // 1.
    EXPECT_EQ(got[0]["_sh"], 1.0);
    EXPECT_EQ(got[0]["live"], true);
    EXPECT_EQ(got[0]["pr"], 1.9);
    // A scan with a sink hands over samples and places no bets, even though the plan is enabled.
    EXPECT_TRUE(engine->bets().empty());
}

// ---------------------------------------------------------------- the test run

TEST_F(Scan, TestRunTexts)
{
    // Expected wherever no candidate is found. It comes after the errors about the plan itself, so
    // several cases below list it last.
    const QString none = QStringLiteral("现在没有一场比赛符合这个方案的扫描设置（类别、公司、赛事类型/"
                                        "范围、联赛、开赛时间），没法试跑。可能是这家公司此刻没有开这个盘口。");
    // Home prices climb from 1.8 to 2.3 and the away price stays at 2.0, so the plan sees prices
    // from 0.8 to 1.3 and totals from 1.8 to 2.3. The limits in the cases are chosen to cut these
    // ranges at known places.
    for (int i = 0; i < 6; ++i)
        scene.liveMatch(QStringLiteral("12-28 主%1 v 客%1").arg(i), -0.5, {1.8 + 0.1 * i, 2.0});
    // Opening odds for two of the six matches make a third. That is below half, the point from
    // which the note about missing data is no longer given.
    std::vector<double> open(18, 0);
    open[0] = -0.5, open[1] = 1.9, open[2] = 1.9;
    StoreFixture(store).openOdds[Store::openKey("12-28 主0 v 客0", "皇冠")] = open;
    StoreFixture(store).openOdds[Store::openKey("12-28 主1 v 客1", "皇冠")] = open;

    struct Case {
        const char* name;
        std::function<void(Plan&)> set;
        int cand, pass;
        QStringList errors, notes;
    };
    const std::vector<Case> cases = {
        {"no candidate", [](Plan& p) { p.book = "bet365"; }, 0, 0, {none}, {}},
        {"side against market",
         [](Plan& p) { p.side = PlanSide::Over; },
         0,
         0,
         {"投注方向「大球」和扫描类别「让球」对不上，方案不会出单。请重新选投注方向", none},
         {}},
        {"no condition", [](Plan& p) { p.condOf("price")->on = false; }, 6, 6, {}, {}},
        {"blocked and self errors",
         [](Plan& p) {
             // The matches are live, so a pre-match plan finds no candidate. The errors about the
             // conditions must be reported all the same, since they follow from the plan alone.
             p.mode = PlanMode::Pre;
             p.condOf("minute")->on = true;
             p.condOf("minute")->min = 0;
             p.condOf("totalWater")->on = true;
             p.condOf("totalWater")->min = 2;
             p.condOf("totalWater")->max = 1;
         },
         0,
         0,
         {"「总水位」最小值 2.0 大于最大值 1.0", "「比赛分钟」未开场没有这项数据，请取消勾选", none},
         {}},
        {"no data anywhere",
         [](Plan& p) {
             p.condOf("waterMove")->on = true;
             // Any value would pass this limit. The refusal therefore comes from the missing price
             // history, and the error can give that as the reason.
             p.condOf("waterMove")->min = -10;
         },
         6,
         0,
         {"「总水位变化(0.01=1水)」：试跑的 6 "
          "场比赛全都取不到这项数据，方案不会出单。原因：监测分钟内还没有足够的水位记录（软件要连续运行一段时间）"},
         {}},
        {"data in a third",
         [](Plan& p) {
             p.condOf("openAh")->on = true;
             // The opening line of 0.5 passes wherever it is known, so the two matches with
             // opening odds are the two that pass.
             p.condOf("openAh")->min = 0;
         },
         6,
         2,
         {},
         {"「初盘让球盘」只有 2/6 场有数据，其余的比赛会被排除。"}},
        {"never satisfied",
         [](Plan& p) {
             // No price reaches 5 and no total falls to 0.5, so neither condition is met by any
             // match, and one sentence names both.
             p.condOf("price")->min = 5;
             p.condOf("totalWater")->on = true;
             p.condOf("totalWater")->max = 0.5;
         },
         6,
         0,
         {"「投注赔率(港)」、「总水位」：没有任何一场满足，放宽它。"},
         {}},
        {"conflicting",
         [](Plan& p) {
             // Each limit is met somewhere: the first match has a price of 0.8, the last two have
             // totals of 2.2 and 2.3. No match meets both, which calls for the text about
             // conflicting conditions instead of the one naming a single condition.
             p.condOf("price")->max = 0.85;
             p.condOf("totalWater")->on = true;
             p.condOf("totalWater")->min = 2.15;
         },
         6,
         0,
         {"每个条件单独都有比赛满足，但全部一起满足的是 0 场：条件之间可能互相冲突，或组合太严。"},
         {}},
    };
    // The store and the engine are shared by the cases, which works because check leaves both as
    // they are; the plan is built anew each time.
    for (const Case& c : cases) {
        PlanRef p = livePlan();
        c.set(*p);
        const PlanReport r = engine->check(*p);
        EXPECT_EQ(r.cand, c.cand) << c.name;
        EXPECT_EQ(r.pass, c.pass) << c.name;
        EXPECT_EQ(r.errors, c.errors) << c.name;
        EXPECT_EQ(r.notes, c.notes) << c.name;
    }
    PlanRef p = livePlan();
    p->condOf("price")->on = false;
    // Six matches pass but five names are kept as samples.
    const PlanReport all = engine->check(*p);
    EXPECT_EQ(
        all.samples,
        (QStringList{"12-28 主0 v 客0", "12-28 主1 v 客1", "12-28 主2 v 客2", "12-28 主3 v 客3", "12-28 主4 v 客4"}));
    EXPECT_TRUE(engine->bets().empty()) << "a test run places nothing";

    // Exactly half of the candidates with a value: no note.
    StoreFixture(store).openOdds[Store::openKey("12-28 主2 v 客2", "皇冠")] = open;
    PlanRef half = livePlan();
    half->condOf("openAh")->on = true;
    half->condOf("openAh")->min = 0;
    const PlanReport h = engine->check(*half);
    EXPECT_TRUE(h.notes.isEmpty()) << h.notes.join("\n").toStdString();
    // Guards the index below. The price condition, on by default, comes first and openAh second,
    // with 3 matches having a value and the same 3 passing.
    ASSERT_EQ(h.conds.size(), 2u);
    EXPECT_EQ(h.conds[1], (CondStat{"openAh", "初盘让球盘", 3, 3}));

    // The blocked condition leaves no count behind.
    PlanRef pre = livePlan();
    pre->mode = PlanMode::Pre;
    pre->condOf("minute")->on = true;
    pre->condOf("minute")->min = 0;
    for (int i = 0; i < 6; ++i) {
        const QString m = QStringLiteral("12-28 主%1 v 客%1").arg(i);
        // Turns the six matches into pre-match candidates. Unlike in the table above there is
        // something to count now, so the blocked condition could show up among the counts.
        StoreFixture(store).live.erase(m);
        StoreFixture(store).metas[m].kickoff = Clock::nowMs() / 1000 + 600;
    }
    const PlanReport b = engine->check(*pre);
    EXPECT_EQ(b.cand, 6);
    ASSERT_EQ(b.conds.size(), 1u);
    EXPECT_EQ(b.conds[0].key, "price");
    EXPECT_EQ(b.errors, QStringList{"「比赛分钟」未开场没有这项数据，请取消勾选"});
}

TEST_F(Scan, RefusedQuotesStillAskForClosingLines)
{
    testhttp::FakeHttp http;
    // An empty object is a valid answer without any lines, enough to let the requests finish.
    http.handler = [](const testhttp::HttpReq&) { return testhttp::HttpResp{200, "{}"}; };
    Session session(http.address());
    session.token = "t";
    SimEngineProbe(*engine).historySession() = &session;
    scene.liveMatch(kM);
    PlanRef p = livePlan();
    p->condOf("price")->min = 5; // refuses before any other value is needed
    EXPECT_EQ(placed(*p), 0);
    // One request for each of the two markets, although the quote was refused. The lines then have
    // a chance to be there for a later scan.
    EXPECT_EQ(SimEngineProbe(*engine).historyInFlight(), 2) << "the closing handicap and totals lines are asked for";
    // The requests run asynchronously, so the list of seen requests is complete only when none is
    // in flight.
    ASSERT_TRUE(testsupport::waitFor([&] { return SimEngineProbe(*engine).historyInFlight() == 0; }));
    ASSERT_EQ(http.seen.size(), 2u);
    EXPECT_TRUE(http.seen[0].target.contains("market=ah"));
    EXPECT_TRUE(http.seen[1].target.contains("market=ou"));
}

// The view of the store outlives a scan; what the store's methods change in between shows.
TEST_F(Scan, KeptViewFollowsTheStoreBetweenScans)
{
    const QString m2 = QStringLiteral("12-28 丙队 v 丁队");
    // For metadata the number is the kick-off in seconds and the last text the league; for a score
    // it is the minute, with the goals and the phase in the prices.
    store.apply(Q(kM, "meta", "main", double(Clock::nowMs() / 1000 - 1800), Prices{1}, QStringLiteral("英超")), false);
    store.apply(Q(kM, "score", "titan", 30, Prices{0, 0, 1}), false);
    store.apply(Q(kM, "ah", "皇冠", -0.5, Prices{1.9, 2.0}), false);
    PlanRef p = livePlan();
    // The same match is bet again by scan after scan, so the usual limit of one per match would
    // end the test after the first.
    p->maxPerMatch = 100;
    // Runs one scan and returns the prices of just the bets it added. That shows which quotes the
    // scan saw and in which order.
    auto prices = [&] {
        QList<double> out;
        const size_t before = engine->bets().size();
        engine->scan(*p, Clock::nowMs());
        for (size_t i = before; i < engine->bets().size(); ++i)
            out << engine->bets()[i]->price;
        return out;
    };
    EXPECT_EQ(prices(), QList<double>{1.9});
    // Events hold the moved quotes, so each move puts a new quote under the key.
    store.apply(Q(kM, "ah", "皇冠", -0.5, Prices{1.95, 2.0}), true);
    EXPECT_EQ(prices(), QList<double>{1.95});
    store.apply(Q(kM, "ah", "皇冠", -0.5, Prices{2.05, 1.8}), true);
    EXPECT_EQ(prices(), QList<double>{2.05});
    // A new fixture, then its kick-off.
    store.apply(Q(m2, "meta", "main", double(Clock::nowMs() / 1000 + 600), Prices{1}, QStringLiteral("英超")), false);
    store.apply(Q(m2, "ah", "皇冠", -0.25, Prices{1.85, 2.0}), false);
    // The second match has a quote but no live state yet, so the live plan still takes the first
    // alone.
    EXPECT_EQ(prices(), QList<double>{2.05});
    // Phase 1 makes the match live, and the next scan has to pick it up although neither its quote
    // nor its metadata changed.
    store.apply(Q(m2, "score", "titan", 1, Prices{0, 0, 1}), false);
    EXPECT_EQ(prices(), (QList<double>{2.05, 1.85}));
    // Gone from the store, gone from the scan; a match that ends leaves the live plan.
    store.apply(Q(kM, "ah", "皇冠", 0, Prices{}), true);
    EXPECT_EQ(prices(), QList<double>{1.85});
    // Phase -1 ends the match. Its quote stays in the store, as the pre-match scan at the end
    // shows.
    store.apply(Q(m2, "score", "titan", 90, Prices{0, 0, -1}), false);
    EXPECT_EQ(prices(), QList<double>{});
    p->mode = PlanMode::Pre;
    EXPECT_EQ(prices(), QList<double>{1.85}) << "no longer live, its kick-off ahead: a pre-match candidate";
}

// Weekday and time of day of kick-offs around a change of summer time, as the local clock shows them.
TEST_F(Scan, LocalKickOffAcrossSummerTime)
{
    // Kept so that the zone can be put back; a null value, meaning not set at all, is told apart
    // from an empty one at the end.
    const QByteArray tz = qgetenv("TZ");
    qputenv("TZ", "Europe/London");
    // The C library reads the variable again on this call, so it has to follow each change of TZ.
    tzset();
    // One object serves both periods, so anything it keeps from one call to the next is also
    // tested across the change of the clocks.
    LocalDays days;
    // Each start is the midnight before a change in London, on 29 March and 25 October 2026, and
    // the three days lie around it. The steps are uneven, 425, 423 and 426 seconds in turn, so the
    // samples fall on varying seconds of a minute. Qt's local time is the reference.
    for (qint64 from : {qint64(1774656000), qint64(1792800000)}) // 2026-03-28 and 2026-10-24, 00:00 UTC
        for (qint64 t = from; t < from + 3 * 86400; t += 420 + t % 7) {
            const QDateTime local = QDateTime::fromSecsSinceEpoch(t);
            const LocalDays::Local got = days.of(t);
            ASSERT_EQ(got.weekday, local.date().dayOfWeek()) << t;
            ASSERT_EQ(got.minutes, local.time().hour() * 60 + local.time().minute()) << t;
        }
    if (tz.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", tz);
    tzset();
}

TEST_F(Scan, WordsSplitOnEverySeparator)
{
    // Blank, tab, comma and semicolon separate words, the last two in both widths. Blanks at the
    // ends and separators in a row leave no empty words.
    EXPECT_EQ(SimEngine::splitWords(" 英超,西甲，意甲;德甲；法甲\t荷甲  "),
              (QStringList{"英超", "西甲", "意甲", "德甲", "法甲", "荷甲"}));
    // A word hits when it is found anywhere in the text, so one character of the league name is
    // enough. Without any words there is no hit, and upper and lower case are different.
    EXPECT_TRUE(SimEngine::wordsHit("x，超", "英超 甲 乙"));
    EXPECT_FALSE(SimEngine::wordsHit("，；, ;", "英超"));
    EXPECT_FALSE(SimEngine::wordsHit("EPL", "epl"));
}

} // namespace
