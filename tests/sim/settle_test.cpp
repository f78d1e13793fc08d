// Settlement and voiding: scores to results and profits, server result maps, goal voids, expiry,
// offline voids, revival, half-time settlement and the server batches.
#include "sim_fixture.h"
#include "support/store_fixture.h"

#include "core/fake_http.h"
#include "core/session.h"

using namespace simtest;

// Must stand in the global namespace: googletest finds PrintTo by argument-dependent lookup, which
// for QString looks there and would not see an overload inside the unnamed namespace below. With
// it, a failed comparison shows readable text.
void PrintTo(const QString& s, std::ostream* os) { *os << s.toStdString(); }

namespace {

// Starts from the fixture's bet 1 and overrides what decides a result. The line is written from
// the home side's view even for an away bet, so "away" with -1.5 receives 1.5 goals and "away"
// with 0.25 gives 0.25. h and a are the score when the bet was placed.
Json bet(const char* mk, const char* sk, double line, double price, double stake, bool live, int h = 0, int a = 0)
{
    Json j = betJson(1);
    j["mk"] = mk;
    j["sk"] = sk;
    j["line"] = line;
    j["price"] = price;
    j["stake"] = stake;
    j["h"] = h;
    j["a"] = a;
    // The mode is set in two places that agree: the minute (30 or 0) and the plan settings in the
    // snapshot. One case below erases the settings so that the minute alone has to decide.
    j["minute"] = live ? 30 : 0;
    j["snap"]["planCfg"]["mode"] = live ? "live" : "pre";
    return j;
}

class Settle : public EngineTest {};

// Drives applyResult directly with a bet and a final score. A quarter line splits the stake over
// its two neighbours: over 2.25 with two goals pushes the half on 2 and loses the half on 2.5, so
// a stake of 100 gives -50.
TEST_F(Settle, ScoresToResultsAndProfits)
{
    struct Case {
        const char* name;
        Json bet;
        int H, A;
        const char* result; // nullptr: stays pending
        double profit;
    };
    // Live handicap bets count the goals after the bet, live totals count the whole score. Home
    // -0.75 taken at 1-0 and ending 2-1 is 1-1 since the bet, so it loses 1000; the same bet
    // before the match has a margin of 1 - 0.75 = 0.25 and wins half, 1000 * 0.9 / 2 = 450. Over
    // 2.5 taken at 1-0 still wins at 2-1, because all three goals count.
    const std::vector<Case> cases = {
        {"over 2.25, 1-1", bet("ou", "over", 2.25, 1.9, 100, false), 1, 1, "输半", -50},
        {"over 2.25, 2-1", bet("ou", "over", 2.25, 1.9, 100, false), 2, 1, "赢", 90},
        {"under 2.25, 1-1", bet("ou", "under", 2.25, 1.9, 100, false), 1, 1, "赢半", 45},
        {"live home -0.75 at 1-0, 2-1", bet("ah", "home", -0.75, 1.9, 1000, true, 1, 0), 2, 1, "输", -1000},
        {"pre home -0.75, 2-1", bet("ah", "home", -0.75, 1.9, 1000, false), 2, 1, "赢半", 450},
        {"live over 2.5 at 1-0, 2-1", bet("ou", "over", 2.5, 1.9, 1000, true, 1, 0), 2, 1, "赢", 900},
        {"quarter half win at 1.87", bet("ah", "away", -0.25, 1.87, 1000, false), 0, 0, "赢半", 435},
        {"away giving 0.25 loses half", bet("ah", "away", 0.25, 1.9, 1000, false), 1, 1, "输半", -500},
        {"level line push", bet("ah", "home", 0, 1.9, 1000, false), 1, 1, "走", 0},
        {"home -1 push", bet("ah", "home", -1, 2.0, 1000, false), 2, 1, "走", 0},
        {"away +1.5 wins", bet("ah", "away", -1.5, 2.05, 333, false), 1, 0, "赢", 349.65},
        {"profit rounded to cents", bet("ah", "home", -0.5, 1.333, 10.01, false), 1, 0, "赢", 3.33},
        {"live bet below its score", bet("ah", "home", -0.5, 1.9, 1000, true, 1, 1), 1, 0, nullptr, 0},
        {"pre bet has no score to fall below", bet("ah", "home", -0.5, 1.9, 1000, false, 1, 1), 1, 0, "赢", 900},
        {"mode from the minute without settings",
         [] {
             // The score does not move from 1-0 after the bet, so a live reading gives 0-0 and
             // loses 1000, while a pre-match reading would win 900. The expected loss therefore
             // shows that minute 30 made the bet live.
             Json j = bet("ah", "home", -0.5, 1.9, 1000, true, 1, 0);
             j["snap"].erase("planCfg");
             return j;
         }(),
         1, 0, "输", -1000},
    };
    for (const Case& c : cases) {
        const Bet b = Bet::fromJson(c.bet);
        const std::optional<Bet> r = engine->applyResult(b, c.H, c.A);
        if (!c.result) {
            // A final score below the score at the bet cannot be right for a live bet, so no
            // result comes back and the bet stays pending. A pre-match bet ignores its h and a and
            // settles at the same score.
            EXPECT_FALSE(r) << c.name;
            continue;
        }
        ASSERT_TRUE(r) << c.name;
        EXPECT_EQ(r->status.text(), "settled") << c.name;
        EXPECT_EQ(r->result, QString::fromUtf8(c.result)) << c.name;
        // The comparison allows only floating-point noise, so rounding to cents is really tested:
        // 10.01 * 0.333 is 3.33333, and the result has to be 3.33.
        EXPECT_DOUBLE_EQ(r->profit, c.profit) << c.name;
        EXPECT_EQ(r->fh, c.H);
        EXPECT_EQ(r->fa, c.A);
    }
}

// Feeds applySettlement one server answer per case, always against a home -0.5 bet of 1000. An
// empty optional means the answer did not apply and the bet must be left as it is.
TEST_F(Settle, ServerResultMaps)
{
    // Kick-offs are in seconds while the clock runs in milliseconds, hence the division; the match
    // starts two hours before kT0.
    const qint64 kick = (kT0 - 7200000) / 1000;
    struct Case {
        const char* name;
        const char* mk;
        Json r;
        const char* status; // nullptr: unchanged
        const char* result;
    };
    // Builds an answer with kick-off and status, plus whichever score fields the case needs. Cases
    // that need a missing kick-off or a status of the wrong type write their Json by hand instead.
    auto res = [&](qint64 k, double s, std::initializer_list<std::pair<const char*, Json>> more) {
        Json j = Json::object();
        j["kick"] = k;
        j["s"] = s;
        for (const auto& [key, v] : more)
            j[key] = v;
        return j;
    };
    // A kick-off may differ by up to 900 s, inclusive, and an answer without one is accepted.
    // Status -1 settles a full-time bet from h and a; 2 and 3 settle a half-time bet from hh and
    // ha. The half-time case carries a full score of 0-5 beside hh 1, ha 0, so reading the wrong
    // pair would turn its win into a loss. Scores that are missing, negative or text settle
    // nothing.
    const std::vector<Case> cases = {
        {"finished", "ah", res(kick, -1, {{"h", 1}, {"a", 0}}), "settled", "赢"},
        {"kick-off 900 s off", "ah", res(kick + 900, -1, {{"h", 1}, {"a", 0}}), "settled", "赢"},
        {"kick-off 901 s off", "ah", res(kick - 901, -1, {{"h", 1}, {"a", 0}}), nullptr, nullptr},
        {"postponed", "ah", res(kick, -100, {}), "void", "作废(赛事延期或取消)"},
        {"postponed half", "ah_ht", res(kick, -100, {}), "void", "作废(赛事延期或取消)"},
        {"half time settles a half bet", "ah_ht", res(kick, 2, {{"hh", 1}, {"ha", 0}, {"h", 0}, {"a", 5}}), "settled",
         "赢"},
        {"second half settles a half bet", "ah_ht", res(kick, 3, {{"hh", 0}, {"ha", 0}}), "settled", "输"},
        {"half time leaves a full bet", "ah", res(kick, 2, {{"h", 1}, {"a", 0}}), nullptr, nullptr},
        {"other status", "ah", res(kick, 1, {{"h", 1}, {"a", 0}}), nullptr, nullptr},
        {"no score", "ah", res(kick, -1, {}), nullptr, nullptr},
        {"score not a number", "ah", res(kick, -1, {{"h", "1"}, {"a", 0}}), nullptr, nullptr},
        {"negative score", "ah", res(kick, -1, {{"h", -1}, {"a", 0}}), nullptr, nullptr},
        {"status not a number", "ah", Json{{"s", "-1"}, {"h", 1}, {"a", 0}}, nullptr, nullptr},
        {"not an object", "ah", Json::array({1, 2}), nullptr, nullptr},
        {"no kick-off in the answer", "ah", Json{{"s", -1}, {"h", 2}, {"a", 2}}, "settled", "输"},
    };
    for (const Case& c : cases) {
        Json j = bet(c.mk, "home", -0.5, 1.9, 1000, false);
        // Gives the bet the kick-off that the answers are offset from, so the 900 s and 901 s
        // cases measure exactly that distance.
        j["kick"] = kick;
        const std::optional<Bet> r = engine->applySettlement(Bet::fromJson(j), c.r);
        if (!c.status) {
            EXPECT_FALSE(r) << c.name;
            continue;
        }
        ASSERT_TRUE(r) << c.name;
        EXPECT_EQ(r->status.text(), c.status) << c.name;
        EXPECT_EQ(r->result, QString::fromUtf8(c.result)) << c.name;
    }
}

// The window runs from 60000 ms before the goal up to the goal itself, both ends included. Of the
// six bets, 1 and 4 sit on the two edges, 2 and 3 lie one millisecond outside, 5 is already
// settled and 6 belongs to another match.
TEST_F(Settle, GoalVoidsOnlyBetsOfTheMinuteBefore)
{
    const qint64 t = Clock::nowMs();
    auto add = [&](qint64 id, qint64 ts, const char* status = "pending", const char* m = "12-28 甲队 v 乙队") {
        Json j = betJson(id, "A", status);
        j["ts"] = ts;
        j["m"] = m;
        SimEngineProbe(*engine).addBet(betOf(j));
    };
    add(1, t - 60000);
    add(2, t - 60001);
    add(3, t + 1);
    add(4, t);
    add(5, t - 1000, "settled");
    add(6, t - 1000, "pending", "12-28 丙 v 丁");
    auto plan = std::make_shared<Plan>("A");
    // The plan carries the same name, "A", as the bets, which is how the signal handler below
    // comes to receive it along with each voided bet.
    plan->notify = true;
    SimEngineProbe(*engine).addPlan(plan);
    std::vector<qint64> voided;
    // Collects ids in order of arrival, so the later comparison checks the order of the signals as
    // well as their number.
    QObject::connect(engine.get(), &SimEngine::onVoid, [&](const BetRef& b, const PlanRef& p) {
        EXPECT_EQ(p, plan);
        voided.push_back(b->id);
    });
    // The revision rises by one for the whole step, not by one per voided bet, and stays put when
    // a goal matches no bet.
    const qint64 rev = engine->rev();
    EXPECT_EQ(engine->voidNearGoal("12-28 甲队 v 乙队", t), 2);
    EXPECT_TRUE(voided.empty()) << "after the step";
    // onVoid is delivered through the event loop, after voidNearGoal has returned. Without this
    // call the list would still be empty.
    QCoreApplication::processEvents();
    EXPECT_EQ(voided, (std::vector<qint64>{1, 4}));
    std::vector<QString> status;
    for (const BetRef& b : engine->bets())
        status.push_back(b->status.text());
    EXPECT_EQ(status, (std::vector<QString>{"void", "pending", "pending", "void", "settled", "pending"}));
    EXPECT_EQ(engine->bets()[0]->result, "作废(进球前1分钟内出单，已进球)");
    EXPECT_EQ(engine->log(), "甲队 进球：2 张进球前 1 分钟内出的单已作废");
    EXPECT_EQ(engine->rev(), rev + 1);
    EXPECT_EQ(engine->voidNearGoal("12-28 无 v 人", t), 0);
    EXPECT_EQ(engine->rev(), rev + 1);
}

// A goal is recognised by comparing the tracked score with the one seen before, so the first
// sighting can only set the starting point. The bet is 10 s old then and 11 s old at the change,
// well within the minute that a goal voids.
TEST_F(Settle, GoalSeenByTrackingVoidsAfterTheFirstSightingOnly)
{
    Live L;
    L.p = {1, 0, 1};
    L.minute = 20;
    L.recvMs = Clock::nowMs();
    StoreFixture(store).live["m1"] = L;
    Json j = betJson(1);
    j["m"] = "m1";
    j["ts"] = Clock::nowMs() - 10000;
    SimEngineProbe(*engine).addBet(betOf(j));
    // Has to run before the score changes: it records 1-0 as the known score. Without it, 1-1
    // would itself be the first sighting and void nothing.
    engine->updateStates(Clock::nowMs());
    EXPECT_EQ(engine->bets()[0]->status.text(), "pending") << "the score at the first sighting is no goal";
    Clock::advance(1000);
    StoreFixture(store).live["m1"].p = {1, 1, 1};
    engine->updateStates(Clock::nowMs());
    EXPECT_EQ(engine->bets()[0]->status.text(), "void");
}

// Three separate rules share a limit of 3 days, and the bet list is emptied between them so that
// indexes start again at 0. Each part places bets on both sides of its limit.
TEST_F(Settle, ExpiryOfflineAndRevival)
{
    const qint64 now = Clock::nowMs();
    const qint64 day = 86400000;
    auto add = [&](qint64 id, qint64 ts, qint64 kickMs, const char* status = "pending", const char* result = "") {
        Json j = betJson(id, "A", status);
        j["ts"] = ts;
        // Kick-off is kept in whole seconds, so the smallest step that can put a bet on the other
        // side of the limit is 1000 ms. Bet time is in milliseconds and can be tested to 1 ms. A
        // kick-off of 0 counts as unknown.
        j["kick"] = kickMs / 1000;
        j["result"] = result;
        SimEngineProbe(*engine).addBet(betOf(j));
    };
    add(1, now - 4 * day, now - 3 * day);        // kick-off exactly 3 days ago: expired
    add(2, now - 4 * day, now - 3 * day + 1000); // a second short
    add(3, now - 3 * day - 5, 0);                // no kick-off: by bet time
    add(4, now - 1000, 0, "settled");
    EXPECT_EQ(engine->voidExpired(now), 2);
    EXPECT_EQ(engine->bets()[0]->result, "作废(3天内没有完场比分)");
    EXPECT_EQ(engine->bets()[1]->status.text(), "pending");
    EXPECT_EQ(engine->bets()[2]->status.text(), "void");

    SimEngineProbe(*engine).setBets({});
    add(1, now - 3 * day, 0);
    add(2, now - 3 * day + 1, 0);
    // The two limits differ at equality: an absence must be longer than 3 days to void anything,
    // whereas a bet placed exactly 3 days ago is old enough to be voided. An unknown last login
    // voids nothing.
    EXPECT_EQ(engine->voidOfflineBets(now - 3 * day, now), 0) << "exactly 3 days offline";
    EXPECT_EQ(engine->voidOfflineBets(std::nullopt, now), 0);
    EXPECT_EQ(engine->voidOfflineBets(now - 4 * day, now), 1);
    EXPECT_EQ(engine->bets()[0]->result, "作废(超过3天未登录)");
    EXPECT_EQ(engine->bets()[1]->status.text(), "pending");

    SimEngineProbe(*engine).setBets({});
    add(1, now - 2 * day, now - 2 * day, "void", "作废(超过2天未登录)");
    add(2, now - 4 * day, now - 4 * day, "void", "作废(无完场比分)");
    add(3, now - 2 * day, now - 2 * day, "void", "作废(3天内没有完场比分)");
    add(4, now - 5 * day, now - 2 * day, "void", "作废(无完场比分)");
    // Revival needs both a fitting void reason and a kick-off within the last 3 days. Bets 1 and 4
    // meet both; bet 2 kicked off 4 days ago, and bet 3 has a recent kick-off but was voided by
    // the expiry rule, whose reason is not revived. The result text is cleared on the way back to
    // pending.
    EXPECT_EQ(engine->reviveVoided(now), 2);
    EXPECT_EQ(engine->bets()[0]->status.text(), "pending");
    EXPECT_EQ(engine->bets()[0]->result, "");
    EXPECT_EQ(engine->bets()[1]->status.text(), "void");
    EXPECT_EQ(engine->bets()[2]->status.text(), "void");
    EXPECT_EQ(engine->bets()[3]->status.text(), "pending") << "by kick-off, not bet time";
}

// settle returns whether it changed a bet. It fills in half-time bets from the tracked score
// without a server: 1-0 at the break is one goal, which beats over 0.5. The last call returns
// false because the remaining full-time bet is not its business.
TEST_F(Settle, HalfTimeBetsFromTheTrackedHalfTimeScore)
{
    Json a = bet("ou_ht", "over", 0.5, 1.9, 1000, true);
    a["m"] = "m1";
    Json b = bet("ou", "over", 0.5, 1.9, 1000, true);
    b["m"] = "m1";
    SimEngineProbe(*engine).setBets(BetList{betOf(a), betOf(b)});
    EXPECT_FALSE(engine->settle());
    SimEngineProbe(*engine).matchStates()["m1"].htHome = 1;
    EXPECT_FALSE(engine->settle()) << "both half-time numbers are needed";
    SimEngineProbe(*engine).matchStates()["m1"].htAway = 0;
    EXPECT_TRUE(engine->settle());
    EXPECT_EQ(engine->bets()[0]->result, "赢");
    EXPECT_EQ(engine->bets()[1]->status.text(), "pending") << "full-time bets wait for the server";
    EXPECT_FALSE(engine->settle());
}

// finalOf answers only when the state has been quiet for more than 120000 ms, the match has left
// the live store and the half-time score is known. The array holds home, away, half-time home,
// half-time away.
TEST_F(Settle, FinalScoreOfAFollowedMatch)
{
    MState& s = SimEngineProbe(*engine).matchStates()["m1"];
    s.home = 2, s.away = 1, s.phase = 3, s.minute = 90, s.htHome = 1, s.htAway = 1;
    s.updatedMs = Clock::nowMs() - 120000;
    EXPECT_FALSE(engine->finalOf("m1")) << "updated only 120 s ago";
    s.updatedMs = Clock::nowMs() - 120001;
    EXPECT_EQ(engine->finalOf("m1"), (std::array<int, 4>{2, 1, 1, 1}));
    StoreFixture(store).live["m1"] = Live{};
    EXPECT_FALSE(engine->finalOf("m1")) << "still live";
    // The live entry has to go first, or the last check would pass because of it and prove nothing
    // about the missing half-time number.
    StoreFixture(store).live.clear();
    s.htAway.reset();
    EXPECT_FALSE(engine->finalOf("m1"));
}

// ---------------------------------------------------------------- the server

class ServerSettle : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        session = std::make_unique<Session>(http.address());
        session->token = "t";
    }
    // Runs one request to its end. The marker "unset" is needed because an empty string is a
    // normal answer, meaning there is nothing to report.
    QString ask()
    {
        QString text = "unset";
        engine->askServer(*session, [&](QString t) { text = t; });
        EXPECT_TRUE(testsupport::waitFor([&] { return text != "unset"; }));
        return text;
    }
    // Declared before the session, so it is destroyed after it and the server outlives the client
    // that talks to it.
    testhttp::FakeHttp http;
    std::unique_ptr<Session> session;
};

// 1201 bets form 1200 groups, since the extra bet shares "m0". Three requests cover them as 500,
// 500 and 200, and the fourth starts again at "m0"; without grouping the third would hold 201.
TEST_F(ServerSettle, BatchesOf500WithACursor)
{
    for (int i = 0; i < 1200; ++i) {
        Json j = betJson(i);
        j["m"] = "m" + std::to_string(i);
        SimEngineProbe(*engine).addBet(betOf(j));
    }
    Json extra = betJson(5000);
    extra["m"] = "m0";
    SimEngineProbe(*engine).addBet(betOf(extra)); // same group as the first bet
    std::vector<std::pair<std::string, size_t>> batches;
    http.handler = [&](const testhttp::HttpReq& r) {
        const Json body = Json::parse(r.body.toStdString());
        EXPECT_EQ(body["resolve"], true);
        batches.emplace_back(body["items"][0]["m"].get<std::string>(), body["items"].size());
        return testhttp::HttpResp{200, R"({"results":{}})"};
    };
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(ask(), "");
    EXPECT_EQ(batches,
              (std::vector<std::pair<std::string, size_t>>{{"m0", 500}, {"m500", 500}, {"m1000", 200}, {"m0", 500}}));
    http.handler = [](const testhttp::HttpReq&) { return testhttp::HttpResp{500, "{}"}; };
    EXPECT_EQ(ask(), "");
    // The fourth batch left the cursor at 500. A failed request must not move it, or the bets of
    // that batch would be passed over until the next round.
    EXPECT_EQ(SimEngineProbe(*engine).settleCursor(), 500) << "no answer keeps the cursor";
}

// Three bets on one match go out as a single item, and its one answer is applied to each of them
// that is still pending when it arrives.
TEST_F(ServerSettle, AnswersSettleOnlyBetsStillPending)
{
    const qint64 kick = (kT0 - 7200000) / 1000;
    for (int i = 0; i < 3; ++i)
        SimEngineProbe(*engine).addBet(betOf(betJson(i)));
    Json other = betJson(9);
    other["m"] = "other";
    SimEngineProbe(*engine).addBet(betOf(other));
    http.handler = [&](const testhttp::HttpReq& r) {
        const Json body = Json::parse(r.body.toStdString());
        // Compares the serialised text, so the order of the keys and of the items counts too.
        EXPECT_EQ(body["items"].dump(),
                  R"([{"m":"12-28 甲队 v 乙队","kick":)" + std::to_string(kick) + R"(},{"m":"other","kick":)"
                      + std::to_string(kick) + "}]");
        return testhttp::HttpResp{200,
                                  QByteArray::fromStdString(R"({"results":{"12-28 甲队 v 乙队":{"kick":)"
                                                            + std::to_string(kick)
                                                            + R"(,"s":-1,"h":1,"a":0},"other":[1]}})")};
    };
    QString text = "unset";
    const qint64 rev = engine->rev();
    engine->askServer(*session, [&](QString t) { text = t; });
    // A bet settled meanwhile is left alone.
    Bet meanwhile = *engine->bets()[1];
    // Done between sending and answering: askServer has returned, but its answer is handled only
    // once waitFor lets events run.
    meanwhile.status = BetStatus::Void;
    // Bets are held as pointers to const, so a change means putting a new object in the slot.
    SimEngineProbe(*engine).setBet(1, std::make_shared<const Bet>(meanwhile));
    ASSERT_TRUE(testsupport::waitFor([&] { return text != "unset"; }));
    EXPECT_EQ(text, "已从服务器处理 2 张模拟单");
    EXPECT_EQ(engine->bets()[0]->result, "赢");
    EXPECT_EQ(engine->bets()[1]->status.text(), "void");
    EXPECT_EQ(engine->bets()[2]->profit, 900);
    EXPECT_EQ(engine->bets()[3]->status.text(), "pending") << "a result of the wrong shape is skipped";
    // The two bets settled by the answer raise the revision once together.
    EXPECT_EQ(engine->rev(), rev + 1);

    // Here the whole results value is an array instead of an object; it is ignored and reported
    // like an empty answer.
    http.handler = [](const testhttp::HttpReq&) { return testhttp::HttpResp{200, R"({"results":[1,2]})"}; };
    EXPECT_EQ(ask(), "");
    EXPECT_EQ(engine->bets()[3]->status.text(), "pending");
}

// Each bet takes its own path. "fin" is settled by the server at 0-0; "old", placed 5 days ago,
// falls to the offline rule; "exp" was placed 2 days ago, which that rule spares, but its kick-off
// is over 3 days past, so it expires; "rev" stays void. The final text joins the three counts in
// that order.
TEST_F(ServerSettle, CatchUpAfterFourDaysOffline)
{
    const qint64 now = Clock::nowMs();
    const qint64 day = 86400000;
    auto add = [&](qint64 id, const char* m, qint64 ts, qint64 kickMs, const char* status = "pending",
                   const char* result = "") {
        Json j = betJson(id, "A", status);
        j["m"] = m;
        j["ts"] = ts;
        j["kick"] = kickMs / 1000;
        j["result"] = result;
        SimEngineProbe(*engine).addBet(betOf(j));
    };
    add(1, "old", now - 5 * day, now - 5 * day);
    add(2, "fin", now - 3600000, now - 3600000);
    add(3, "rev", now - 2 * day, now - 2 * day, "void", "作废(超过2天未登录)");
    add(4, "exp", now - 2 * day, now - 3 * day - 1);
    SimEngineProbe(*engine).lastOnlineMs() = now - 4 * day;
    http.handler = [&](const testhttp::HttpReq&) {
        return testhttp::HttpResp{200, QByteArray::fromStdString(R"({"results":{"fin":{"s":-1,"h":0,"a":0}}})")};
    };
    QString text = "unset";
    engine->catchUp(*session, [&](QString t) { text = t; });
    // The flag is up from the call until the answer has been handled, which is what keeps a second
    // settlement from starting in between.
    EXPECT_TRUE(SimEngineProbe(*engine).settling());
    ASSERT_TRUE(testsupport::waitFor([&] { return text != "unset"; }));
    EXPECT_FALSE(SimEngineProbe(*engine).settling());
    EXPECT_EQ(text,
              "已从服务器处理 1 张模拟单；超过3天未登录，已作废 1 张三天前的未结算单；有 1 "
              "张模拟单三天内未取得有效比分，已作废");
    EXPECT_EQ(engine->bets()[0]->result, "作废(超过3天未登录)");
    EXPECT_EQ(engine->bets()[1]->result, "输");
    EXPECT_EQ(engine->bets()[2]->status.text(), "void") << "no revival after more than 3 days away";
    EXPECT_EQ(engine->bets()[3]->result, "作废(3天内没有完场比分)");
    // The last-online time is used up by the catch-up, and the moment of asking is stored as the
    // start of the 60 s wait.
    EXPECT_FALSE(SimEngineProbe(*engine).lastOnlineMs());
    EXPECT_EQ(SimEngineProbe(*engine).lastSettleAskMs(), now);

    // The periodic settlement waits 60 s after the login, then asks once at a time.
    const size_t asked = http.seen.size();
    Clock::advance(59999);
    engine->periodicCatchUp(Clock::nowMs());
    EXPECT_EQ(http.seen.size(), asked);
    // Bets 1 to 4 are all settled or void by now, so this is the one pending bet for the next
    // request.
    SimEngineProbe(*engine).addBet(betOf(betJson(7)));
    Clock::advance(1);
    engine->periodicCatchUp(Clock::nowMs());
    EXPECT_TRUE(SimEngineProbe(*engine).settling());
    // A full minute later by the time passed in, so the wait alone would allow another request;
    // the one still running blocks it, and the server sees a single new request.
    engine->periodicCatchUp(Clock::nowMs() + 60000);
    ASSERT_TRUE(testsupport::waitFor([&] { return !SimEngineProbe(*engine).settling(); }));
    EXPECT_EQ(http.seen.size(), asked + 1);
}

// One day away is within the limit, so the voided bet, whose kick-off was also a day ago, returns
// to pending. The server has no result for it, and the empty text shows that a revival is not
// reported.
TEST_F(ServerSettle, CatchUpWithinThreeDaysRevives)
{
    const qint64 now = Clock::nowMs();
    Json j = betJson(1, "A", "void");
    j["result"] = "作废(无完场比分)";
    j["ts"] = now - 86400000;
    j["kick"] = (now - 86400000) / 1000;
    SimEngineProbe(*engine).addBet(betOf(j));
    SimEngineProbe(*engine).lastOnlineMs() = now - 86400000;
    http.handler = [](const testhttp::HttpReq&) { return testhttp::HttpResp{200, R"({"results":{}})"}; };
    QString text = "unset";
    engine->catchUp(*session, [&](QString t) { text = t; });
    ASSERT_TRUE(testsupport::waitFor([&] { return text != "unset"; }));
    EXPECT_EQ(text, "");
    EXPECT_EQ(engine->bets()[0]->status.text(), "pending");
}

} // namespace
