// The research assistant from consent to a running plan against the stand-in server: the data
// key from /api/vault/key, consent and boot, sampling through the working engine's tick, results
// from /api/settle, a mining run over what was sampled, and a found rule made into a plan that
// the simulator then bets with.
#include "ai/mining_worker.h"
#include "ai/researcher.h"
#include "core/clock.h"
#include "core/session.h"
#include "core/store.h"
#include "sim/engine.h"
#include "support/store_fixture.h"

#include "standin/standin_fixture.h"
#include "support/sim_engine_probe.h"

#include <QDateTime>
#include <QTemporaryDir>

using standintest::StandinFixture;
using testsupport::waitFor;

namespace {

constexpr int kMatches = 80;

QString matchId(int i) { return QStringLiteral("12-28 主队%1 v 客队%1").arg(i); }

class ResearchEndToEnd : public StandinFixture {
protected:
    void TearDown() override
    {
        // The engine's background save must end before the engine goes.
        if (engine)
            waitFor([&] { return !SimEngineProbe(*engine).saving(); }, 20000);
        engine.reset();
        MiningRun::waitAll(5000);
        SimEngine::setResearchFactory({});
        Clock::reset();
    }
    QString ask(const Json& cmd, int ms = 30000)
    {
        std::optional<QString> answer;
        engine->researcher()->command(cmd, [&](QString a) { answer = a; });
        EXPECT_TRUE(waitFor([&] { return answer.has_value(); }, ms)) << cmd.dump();
        return answer.value_or("<none>");
    }
    Researcher& res() { return *static_cast<Researcher*>(engine->researcher()); }

    Store store;
    std::unique_ptr<SimEngine> engine;
};

TEST_F(ResearchEndToEnd, ConsentSamplesSettlesMinesAndRunsAPlan)
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const qint64 kick = now / 1000 - 4 * 3600; // old enough for the server's results
    Json results = Json::object();
    for (int i = 0; i < kMatches; ++i)
        results[matchId(i).toStdString()] = Json{{"kick", kick}, {"s", -1}, {"h", 2}, {"a", 0}, {"hh", 1}, {"ha", 0}};
    startServer(Json{{"start", "listen"},
                     {"fresh", false},
                     {"books", Json::array({Json{{"b", "皇冠"}, {"n", "皇冠"}}})},
                     {"snapshot", Json::array()},
                     {"results", results},
                     {"steps", Json::array()}});
    Session session(QStringLiteral("127.0.0.1:%1").arg(server_->port()));
    std::optional<std::optional<QString>> loggedIn;
    session.login(QStringLiteral("demo"), QStringLiteral("demo1234"), [&](std::optional<QString> e) { loggedIn = e; });
    ASSERT_TRUE(waitFor([&] { return loggedIn.has_value(); }, 20000));
    ASSERT_FALSE(loggedIn->has_value()) << loggedIn->value().toStdString();

    Clock::setFixed(now);
    SimEngine::setResearchFactory([](SimEngine& e, const QString& dir) -> std::unique_ptr<SimResearch> {
        return std::make_unique<Researcher>(e, dir);
    });
    QTemporaryDir folder;
    engine = std::make_unique<SimEngine>(store);
    SimEngineProbe(*engine).folderOverride() = folder.path();
    bool loaded = false;
    engine->load([&] { loaded = true; });
    ASSERT_TRUE(waitFor([&] { return loaded; }));
    ASSERT_TRUE(engine->researcher());

    // The login's catch-up fetches the data key and unlocks the folder's new key ring.
    std::optional<QString> caught;
    engine->catchUp(session, [&](QString t) { caught = t; });
    ASSERT_TRUE(waitFor([&] { return caught.has_value() && res().vault.has_value(); }, 30000))
        << res().status.toStdString();
    EXPECT_TRUE(QFileInfo::exists(res().dir + "/keyring.json"));
    EXPECT_EQ(ask({{"cmd", "enable"}}), "");
    EXPECT_TRUE(res().booted);
    EXPECT_EQ(res().stateJson()["enabled"], true);

    // An evening in play: the feed's quotes as the store holds them.
    for (int i = 0; i < kMatches; ++i) {
        const QString m = matchId(i);
        StoreFixture(store).metas[m] = Meta{kick, QStringLiteral("英格兰超级联赛")};
        Live L;
        L.p = {0, 0, 1};
        L.minute = 20 + i % 20;
        L.recvMs = now;
        StoreFixture(store).live[m] = L;
        StoreFixture(store).quotes[Store::quoteKey(m, "ah", "皇冠")] =
            std::make_shared<Q>(m, "ah", "皇冠", -0.5, Prices{1.80 + 0.004 * i, 2.0});
    }
    // The engine's tick drives the heartbeat: samples at once, a settle request, the write later.
    engine->tick();
    EXPECT_EQ(res().pending.size(), size_t(2 * kMatches));
    ASSERT_TRUE(waitFor([&] { return res().results.size() == kMatches; }, 20000));
    EXPECT_EQ(res().results.value(matchId(0)), (QList<int>{2, 0, 1, 0}));
    Clock::advance(150000); // past the goal pause of the first sighting and the write's hold
    engine->tick();
    EXPECT_TRUE(res().pending.empty()) << res().status.toStdString();
    EXPECT_FALSE(ResearchIO::sampleFiles(res().dir).isEmpty());
    EXPECT_EQ(res().stateJson()["sum"]["n"], 2 * kMatches);

    // Mining over the sealed samples finds the strong side's rule.
    EXPECT_EQ(ask({{"cmd", "mine"}}), "");
    ASSERT_TRUE(waitFor([&] { return !res().mining; }, 60000));
    ASSERT_FALSE(res().rules.empty()) << res().progress.toStdString() << " / " << res().status.toStdString();
    EXPECT_TRUE(res().progress.startsWith("研究完成，新增/更新 ")) << res().progress.toStdString();
    EXPECT_EQ(ResearchIO::loadRules(*res().vault, res().dir).rules.size(), res().rules.size());

    // The best rule becomes a plan; switched on, the simulator bets with it.
    const Rule best = res().rules[0];
    const QString made = ask({{"cmd", "make"}, {"id", best.id.toStdString()}});
    EXPECT_TRUE(made.startsWith("已生成方案「#1 ")) << made.toStdString();
    ASSERT_EQ(engine->plans().size(), 1u);
    PlanRef plan = engine->plans()[0];
    EXPECT_FALSE(plan->enabled);
    plan->enabled = true;
    for (int step = 0; step < 3 && engine->bets().empty(); ++step) {
        Clock::advance(1000);
        engine->tick();
    }
    ASSERT_FALSE(engine->bets().empty());
    EXPECT_EQ(engine->bets()[0]->plan, plan->id);
    EXPECT_EQ(engine->bets()[0]->book, "皇冠");
}

} // namespace
