// The simulator's working engine against the stand-in server: login catch-up, bets placed by the
// tick, closing lines from /api/history, a goal void, settlement through /api/settle and the
// lottery marks from /api/jc/marks.
#include "core/clock.h"
#include "core/session.h"
#include "core/store.h"
#include "sim/engine.h"
#include "support/store_fixture.h"

#include "standin_fixture.h"
#include "support/sim_engine_probe.h"

#include <QDateTime>
#include <QTemporaryDir>

using standintest::StandinFixture;
using testsupport::waitFor;

namespace {

const QString kA = QStringLiteral("12-28 北城联 v 南港");
const QString kB = QStringLiteral("12-28 东山 v 西河");

class SimStandin : public StandinFixture {
protected:
    void TearDown() override { Clock::reset(); }
};

TEST_F(SimStandin, BetsSettleAndVoidAgainstTheServer)
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const qint64 kick = now / 1000 + 120; // the closing line lies before it in the history
    const qint64 before = now - 60000;    // time of the history points
    auto price = [&](const QString& m, const char* mk, double l, double h, double a) {
        return Json{{"m", JsonUtil::toStd(m)},  {"mk", mk},   {"b", "皇冠"}, {"l", l},
                    {"p", Json::array({h, a})}, {"t", before}};
    };
    auto meta = [&](const QString& m) {
        return Json{{"m", JsonUtil::toStd(m)}, {"mk", "meta"},         {"b", "main"}, {"l", kick},
                    {"p", Json::array({1})},   {"i", "英格兰超级联赛"}};
    };
    Json scenario{
        {"start", "listen"},
        {"fresh", false},
        {"books", Json::array({Json{{"b", "皇冠"}, {"n", "皇冠"}}})},
        {"snapshot",
         Json::array({meta(kA), price(kA, "ah", -0.75, 1.9, 1.95), price(kA, "ou", 2.5, 1.9, 1.9), meta(kB),
                      price(kB, "ah", -0.25, 1.9, 1.95)})},
        {"results",
         Json{{JsonUtil::toStd(kA), Json{{"kick", kick}, {"s", -1}, {"h", 2}, {"a", 1}, {"hh", 1}, {"ha", 0}}}}},
        {"steps", Json::array()}};
    startServer(scenario);

    Session session(QStringLiteral("127.0.0.1:%1").arg(server_->port()));
    std::optional<std::optional<QString>> loggedIn;
    session.login(QStringLiteral("demo"), QStringLiteral("demo1234"), [&](std::optional<QString> e) { loggedIn = e; });
    ASSERT_TRUE(waitFor([&] { return loggedIn.has_value(); }, 10000));
    ASSERT_FALSE(loggedIn->has_value()) << loggedIn->value().toStdString();

    QTemporaryDir folder;
    Store store;
    SimEngine engine(store);
    SimEngineProbe(engine).folderOverride() = folder.path();
    bool loaded = false;
    engine.load([&] { loaded = true; });
    ASSERT_TRUE(waitFor([&] { return loaded; }));
    std::optional<QString> caught;
    engine.catchUp(session, [&](QString t) { caught = t; });
    ASSERT_TRUE(waitFor([&] { return caught.has_value(); }, 10000));
    EXPECT_EQ(*caught, "");

    // Our view: both matches in play, with the quotes the feed would have brought.
    for (const QString& m : {kA, kB}) {
        StoreFixture(store).metas[m] = Meta{kick, QStringLiteral("英格兰超级联赛")};
        Live L;
        L.p = {1, 0, 1};
        L.minute = 20;
        L.recvMs = Clock::nowMs();
        StoreFixture(store).live[m] = L;
    }
    StoreFixture(store).quotes[Store::quoteKey(kA, "ah", "皇冠")] =
        std::make_shared<Q>(kA, "ah", "皇冠", -0.5, Prices{1.9, 1.95});
    StoreFixture(store).quotes[Store::quoteKey(kA, "ou", "皇冠")] =
        std::make_shared<Q>(kA, "ou", "皇冠", 2.75, Prices{1.9, 1.9});
    StoreFixture(store).quotes[Store::quoteKey(kB, "ah", "皇冠")] =
        std::make_shared<Q>(kB, "ah", "皇冠", -0.25, Prices{1.9, 1.95});
    auto plan = std::make_shared<Plan>("A");
    plan->enabled = true;
    plan->side = PlanSide::Home;
    plan->notify = true;
    SimEngineProbe(engine).addPlan(plan);
    std::vector<QString> voids;
    QObject::connect(&engine, &SimEngine::onVoid, [&](const BetRef& b, const PlanRef&) { voids.push_back(b->m); });

    engine.tick(); // first sighting of both live states, then the bets
    ASSERT_EQ(engine.bets().size(), 2u);
    EXPECT_TRUE(engine.bets()[0]->snap["ind"]["preAh"].is_null()) << "the closing line is still being fetched";
    ASSERT_TRUE(waitFor(
        [&] {
            return SimEngineProbe(engine).historyInFlight() == 0
                && SimEngineProbe(engine).tracks().find(kA) != SimEngineProbe(engine).tracks().end()
                && SimEngineProbe(engine).tracks().find(kA)->second.pre.size() == 2;
        },
        10000));
    EXPECT_EQ(SimEngineProbe(engine).tracks().find(kA)->second.pre.find("ah|皇冠")->second, -0.75);
    EXPECT_EQ(SimEngineProbe(engine).tracks().find(kA)->second.pre.find("ou|皇冠")->second, 2.5);

    // A goal in match B within the minute after its bet.
    StoreFixture(store).live[kB].p = {2, 0, 1};
    engine.tick();
    EXPECT_EQ(engine.bets()[1]->status.text(), "void");
    EXPECT_EQ(engine.log(), "东山 进球：1 张进球前 1 分钟内出的单已作废");
    ASSERT_TRUE(waitFor([&] { return voids.size() == 1; }));

    // A minute later the periodic settlement asks the server: A ended 2-1, one goal each after the bet.
    Clock::setFixed(QDateTime::currentMSecsSinceEpoch() + 61000);
    engine.tick();
    EXPECT_TRUE(SimEngineProbe(engine).settling());
    ASSERT_TRUE(waitFor([&] { return !SimEngineProbe(engine).settling(); }, 10000));
    const Bet& a = *engine.bets()[0];
    EXPECT_EQ(a.status.text(), "settled");
    EXPECT_EQ(a.result, "输") << "home -0.5 placed at 1-0, final 2-1";
    EXPECT_EQ(a.fh, 2);
    EXPECT_EQ(a.profit, -1000);

    // A check of a plan that places nothing explains why.
    auto idle = std::make_shared<Plan>("B");
    idle->book = "bet365";
    PlanReport rep;
    bool checked = false;
    engine.checkAsync(*idle, [&](PlanReport r) {
        rep = std::move(r);
        checked = true;
    });
    ASSERT_TRUE(waitFor([&] { return checked; }));
    EXPECT_EQ(rep.cand, 0);
    ASSERT_FALSE(rep.errors.isEmpty());
    EXPECT_TRUE(rep.errors.last().startsWith("现在没有一场比赛符合这个方案的扫描设置"));

    // Lottery marks page through the server.
    engine.syncJc(session);
    EXPECT_TRUE(waitFor([&] { return requestsTo("/api/jc/marks") > 0; }, 10000));
    EXPECT_EQ(requestsTo("/api/settle"), 1) << "the login's catch-up had no pending bet to ask about";
    EXPECT_GE(requestsTo("/api/history"), 2);
}

} // namespace
