// The strategy window's mirror engine against the main window's real relay and engine, in process.
#include "core/clock.h"
#include "core/fake_http.h"
#include "core/relay_client.h"
#include "core/store.h"
#include "sim/engine.h"
#include "support/store_fixture.h"

#include "support/sim_relay_rig.h"
#include "support/sim_engine_probe.h"

#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

using testsupport::simBetJson;
using testsupport::waitFor;

using testsupport::keysOf;

// Each test begins with a main engine that holds plans A and B, bet 1 on A, and bet 2 on B, which
// is void. The data is set before serve(), and the mirror makes no request until a test starts it,
// so the first pull sees all of it.
class Mirror : public ::testing::Test, protected testsupport::SimRelayRig {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(open());
        SimEngineProbe(main()).setPlans(PlanList{std::make_shared<Plan>("A"), std::make_shared<Plan>("B")});
        // This name is what sets plan B apart from a freshly made one. StateDocumentForms hashes
        // two fresh plans with the same ids and expects a different result.
        main().plans()[1]->name = "第二";
        SimEngineProbe(main()).setBets(BetList{std::make_shared<const Bet>(Bet::fromJson(simBetJson(1, "A"))),
                                               std::make_shared<const Bet>(Bet::fromJson(simBetJson(2, "B", "void")))});
        serve();
    }
    void TearDown() override { close(); }
    // Starts the mirror and takes its first pull.
    void start()
    {
        startMirror();
        // The wait ends when the pull has been answered and taken in, so tests can read the
        // mirror's plans and bets straight after start().
        ASSERT_TRUE(waitFor([&] { return !SimEngineProbe(*mirror).mirror().pulling; }));
    }
    void pullOnce() { ASSERT_TRUE(pullDone()); }
    void settle(int ms = 700)
    {
        // The condition never holds, so this waits the full time. Tests use it before checking
        // that something did not happen, such as a second POST.
        waitFor([] { return false; }, ms);
    }
};

TEST_F(Mirror, StateDocumentForms)
{
    const qint64 r = main().rev();
    // The checks below need r to differ from 0. With r at 0, stateJson(r) and stateJson(0) would
    // be the same call and the short form could not be told from the full one.
    ASSERT_GT(r, 0) << "the load raised the revision";
    const std::vector<std::string> full = {"rev", "log", "path", "sb", "bn", "jc", "first", "plans", "ph", "bets"};
    // The form depends on the revision the caller says it has. 0 gives the full document with
    // first true, an unequal number such as r + 5 gives the full one with first false, and r
    // itself gives the five short keys without plans or bets.
    EXPECT_EQ(keysOf(main().stateJson(0)), full);
    EXPECT_TRUE(main().stateJson(0)["first"].get<bool>());
    EXPECT_FALSE(main().stateJson(r + 5)["first"].get<bool>());
    EXPECT_EQ(keysOf(main().stateJson(r + 5)), full);
    EXPECT_EQ(keysOf(main().stateJson(r)), (std::vector<std::string>{"rev", "log", "path", "sb", "bn"}));
    EXPECT_EQ(main().stateJson(0)["ph"], SimEngine::plansHash(main().plans()).toStdString());
    // The hash text begins with the number of plans and a dash, so an empty list gives "0-" and
    // the two seeded plans give "2-".
    EXPECT_EQ(SimEngine::plansHash(PlanList{}), "0-2914");
    EXPECT_EQ(SimEngine::plansHash(main().plans()).left(2), "2-");
    // Same count and same ids as the main list, with only B's name missing. A hash that covered
    // just the ids would be equal here and a rename would go unnoticed.
    PlanList renamed = {std::make_shared<Plan>("A"), std::make_shared<Plan>("B")};
    EXPECT_NE(SimEngine::plansHash(renamed), SimEngine::plansHash(main().plans()));

    // The relay sends the same text as the document's encoder, and both decode to stateJson.
    for (qint64 asked : {qint64(0), r}) {
        // Asked once with 0 and once with r, so both the full and the short form travel over HTTP.
        // The callback writes to this local, which is why the loop waits for it before going on.
        std::optional<RelayAnswer> got;
        const Session::QueryItems q{{"rev", QString::number(asked)}};
        client->get("/sim/state", q, 3000, [&](const RelayAnswer& a) { got = a; });
        ASSERT_TRUE(waitFor([&] { return got.has_value(); }));
        EXPECT_EQ(got->body, main().stateDoc(asked).encode());
        EXPECT_EQ(Json::parse(got->body.toStdString()), main().stateJson(asked));
    }
    EXPECT_EQ(JsonUtil::dump(Json::parse(main().stateDoc(0).encode().toStdString())),
              JsonUtil::dump(main().stateJson(0)));
}

TEST_F(Mirror, FirstPullThenShortForms)
{
    StoreFixture(mainStore).serverBooks = {QStringLiteral("皇冠"), QStringLiteral("澳门")};
    StoreFixture(mainStore).bookNames = {};
    StoreFixture(mainStore).bookNames[QStringLiteral("皇冠")] = QStringLiteral("皇冠网");
    SimEngineProbe(main()).jc()["m9"] = QStringLiteral("足彩");
    SimEngineProbe(main()).log() = QStringLiteral("日志");
    start();
    EXPECT_EQ(mirror->rev(), main().rev());
    ASSERT_EQ(mirror->plans().size(), 2u);
    EXPECT_EQ(mirror->plans()[1]->name, QStringLiteral("第二"));
    ASSERT_EQ(mirror->bets().size(), 2u);
    // The mirror decodes its own Bet objects, so the values are compared here and not the
    // pointers.
    EXPECT_EQ(*mirror->bets()[1], *main().bets()[1]);
    EXPECT_EQ(mirror->jc().find("m9")->second, QStringLiteral("足彩"));
    EXPECT_EQ(mirror->log(), QStringLiteral("日志"));
    EXPECT_EQ(mirror->dataPath(), dir.path());
    // The mirror remembers the hash of the plans it took. A later full document with the same hash
    // then leaves its plan objects alone.
    EXPECT_EQ(SimEngineProbe(*mirror).mirror().lastPlansHash, SimEngine::plansHash(main().plans()));

    // Same revision: the short form changes the log only.
    const PlanRef held = mirror->plans()[0];
    // The held references allow a check by pointer: equal pointers after the pull mean the objects
    // were not rebuilt, which equal values alone would not show.
    const BetRef heldBet = mirror->bets()[0];
    SimEngineProbe(main()).log() = QStringLiteral("新日志");
    // The revision stays the same, so the answer is the short form, which has no "jc" key. The
    // main engine now has m9 and m10 while the mirror keeps one entry, yet the new log text still
    // arrives.
    SimEngineProbe(main()).jc()["m10"] = QStringLiteral("足彩");
    pullOnce();
    EXPECT_EQ(mirror->plans()[0], held);
    EXPECT_EQ(mirror->bets()[0], heldBet);
    EXPECT_EQ(mirror->jc().size(), 1u);
    EXPECT_EQ(mirror->log(), QStringLiteral("新日志"));
}

TEST_F(Mirror, EditsArePushedOnceAndPlanObjectsKept)
{
    start();
    const qint64 r = main().rev();
    // This is the mirror's own plan object. It is edited in place, and markDirty() is what tells
    // the engine that something changed.
    const PlanRef edited = mirror->plans()[0];
    edited->name = "改名";
    mirror->markDirty();
    QCoreApplication::processEvents();                                   // whatever the first edit queued has run
    ASSERT_TRUE(SimEngineProbe(*mirror).mirror().pushTimer->isActive()); // its push is still waiting
    edited->stake = 50;
    mirror->markDirty(); // while the first edit's push waits: one push
    EXPECT_EQ(main().rev(), r);
    // Both conditions are needed: the main revision moves when the POST is handled, but the mirror
    // finishes its push only when the answer is back, and its hash is checked below.
    ASSERT_TRUE(waitFor([&] { return main().rev() != r && !SimEngineProbe(*mirror).mirror().pushing; }, 15000));
    // Leaves time for a second POST, which would take the main revision to r + 2.
    settle(300);
    EXPECT_EQ(main().rev(), r + 1) << "one POST for the burst";
    EXPECT_EQ(main().plans()[0]->name, QStringLiteral("改名"));
    EXPECT_EQ(main().plans()[0]->stake, 50.0);
    // After the push the mirror holds the hash of what it sent. Without that, the next full
    // document would look like a foreign change and replace the object being edited.
    EXPECT_EQ(SimEngineProbe(*mirror).mirror().lastPlansHash, SimEngine::plansHash(main().plans()));
    // The mirror is still at r while the main engine is at r + 1, so the next pull asks with an
    // unequal number and gets a full document.
    EXPECT_EQ(mirror->rev(), r) << "the mirror's revision moves only with pulls";

    // The next full document carries the same hash: plan objects stay, bets are taken.
    SimEngineProbe(main()).addBet(std::make_shared<const Bet>(Bet::fromJson(simBetJson(3, "A"))));
    pullOnce();
    EXPECT_EQ(mirror->rev(), main().rev());
    // The same pointer as before the push: anyone still holding this plan goes on editing the live
    // object.
    EXPECT_EQ(mirror->plans()[0], edited);
    EXPECT_EQ(mirror->bets().size(), 3u);
}

TEST_F(Mirror, NoPushBeforeTheFirstFullDocument)
{
    // startRemote() is called directly, not through start(), so that the local edit happens while
    // the first pull is still unanswered.
    mirror->startRemote(client.get());
    // With the timer stopped, the pull begun by startRemote() is the one that brings the document.
    SimEngineProbe(*mirror).mirror().pullTimer->stop();
    auto local = std::make_shared<Plan>("A");
    local->name = "窗口里新建";
    SimEngineProbe(*mirror).setPlans(PlanList{local});
    mirror->markDirty();
    ASSERT_TRUE(waitFor([&] { return !SimEngineProbe(*mirror).mirror().pulling; }));
    // Gives a wrongly queued push time to reach the main window before its plans are checked.
    settle(800);
    ASSERT_EQ(main().plans().size(), 2u);
    for (const PlanRef& p : main().plans())
        EXPECT_NE(p->name, QStringLiteral("窗口里新建")) << "the local plan never reached the main window";
    ASSERT_EQ(mirror->plans().size(), 2u) << "the first full document replaced the local plans";
    EXPECT_NE(mirror->plans()[0]->name, QStringLiteral("窗口里新建"));
}

TEST_F(Mirror, PlansChangedInTheMainWindow)
{
    start();
    const PlanRef held = mirror->plans()[0];
    // A third plan changes the hash, so the mirror must take the whole list, and even the
    // unchanged plan A becomes a new object.
    ASSERT_TRUE(main().addPlan(std::make_shared<Plan>("Z")));
    pullOnce();
    ASSERT_EQ(mirror->plans().size(), 3u);
    EXPECT_NE(mirror->plans()[0], held) << "a different hash: the main window's plans are taken";

    // With a push pending, the local plans stay while the bets are taken.
    const PlanRef mine = mirror->plans()[0];
    mirror->markDirty();
    // The main list drops to two plans and no bets. The mirror must keep its three plans, because
    // its own edit has not been sent, but still take the empty bet list: plans and bets are
    // decided separately.
    SimEngineProbe(main()).plans().pop_back();
    SimEngineProbe(main()).setBets({});
    main().markDirty();
    pullOnce();
    EXPECT_EQ(mirror->plans().size(), 3u);
    EXPECT_EQ(mirror->plans()[0], mine);
    EXPECT_TRUE(mirror->bets().empty());
    mirror->stopRemote();
}

TEST_F(Mirror, RevisionZeroAlwaysFullAndFirst)
{
    // A main engine that never loaded: revision 0, so every answer is the first full document.
    SimHome fresh(mainStore);
    SimEngineProbe(fresh.engine()).setPlans(PlanList{std::make_shared<Plan>("Q")});
    // The swap comes before start(), so the first pull is already answered by the engine at
    // revision 0.
    relay->setSim(&fresh);
    start();
    ASSERT_EQ(mirror->plans().size(), 1u);
    mirror->plans()[0]->name = "本地";
    mirror->markDirty(); // a push is pending
    pullOnce();
    // The local name is lost on purpose here. A document marked first outranks a waiting push,
    // unlike the one in PlansChangedInTheMainWindow, where the pending edit wins.
    EXPECT_EQ(mirror->plans()[0]->name, "") << "first is true: taken even with a push pending";
    mirror->stopRemote();
    // The relay holds a pointer to fresh, a local that is destroyed when this test ends, so the
    // rig's own engine is put back first.
    relay->setSim(home.get());
}

TEST_F(Mirror, ClearsAndVoids)
{
    start();
    const qint64 r = main().rev();
    // Bet 1 is the only bet on plan A and it is not void, so nothing is removed and no request
    // goes out.
    EXPECT_EQ(mirror->clearVoid("A"), 0);
    settle(300);
    EXPECT_EQ(main().rev(), r) << "nothing to clear: no request";
    EXPECT_EQ(mirror->clearVoid(""), 1);
    // The mirror drops the bet at once, while the main window follows when the request arrives;
    // hence a direct check here and a wait on the next line.
    EXPECT_EQ(mirror->bets().size(), 1u);
    ASSERT_TRUE(waitFor([&] { return main().bets().size() == 1u; }));
    EXPECT_EQ(main().rev(), r + 1);
    mirror->clearBets("A");
    EXPECT_TRUE(mirror->bets().empty());
    ASSERT_TRUE(waitFor([&] { return main().bets().empty(); }));
    EXPECT_EQ(main().rev(), r + 2);
    // Two clears account for r + 2. A plan push set off by a clear would show up as a further step
    // within this time.
    settle(600);
    EXPECT_EQ(main().rev(), r + 2) << "no plan push follows a clear";
}

TEST_F(Mirror, TestRunExchange)
{
    start();
    std::optional<PlanReport> rep;
    // The callback runs later and writes to rep, so the test must wait for it before rep is reset
    // or goes out of scope.
    mirror->checkAsync(*mirror->plans()[0], [&](PlanReport r) { rep = std::move(r); });
    ASSERT_TRUE(waitFor([&] { return rep.has_value(); }));
    EXPECT_FALSE(rep->failed);

    // A relay that answers "ok" (no engine) or nothing at all: a failed report.
    relay->setSim(nullptr);
    rep.reset();
    mirror->checkAsync(*mirror->plans()[0], [&](PlanReport r) { rep = std::move(r); });
    ASSERT_TRUE(waitFor([&] { return rep.has_value(); }));
    EXPECT_TRUE(rep->failed);
    relay->stop();
    rep.reset();
    mirror->checkAsync(*mirror->plans()[0], [&](PlanReport r) { rep = std::move(r); });
    // The relay no longer listens, so the failure comes from the connection and not from an
    // answer; the callback must still run once that is known.
    ASSERT_TRUE(waitFor([&] { return rep.has_value(); }, 8000));
    EXPECT_TRUE(rep->failed);
    relay->setSim(home.get());
}

TEST_F(Mirror, RefusedPlanListsChangeNothing)
{
    start();
    struct Case {
        const char* name;
        Json list;
    };
    Json many = Json::array();
    // There are only 26 capital letters, so i = 26 wraps round to 'A' again. The list is therefore
    // one too long and also repeats an id.
    for (int i = 0; i < 27; ++i)
        many.push_back(Plan(QString(QLatin1Char(char('A' + i % 26)))).toJson());
    Json dup = Json::array({Plan("A").toJson(), Plan("A").toJson()});
    Json lower = Json::array({Plan("a").toJson()});
    Json bad = Json::array({Json::parse(R"({"id":"A","stake":"x"})")});
    Json notObject = Json::array({1});
    const Case cases[] = {{"27 plans", many},
                          {"duplicate ids", dup},
                          {"not a capital", lower},
                          {"bad record", bad},
                          {"not an object", notObject}};
    const qint64 r = main().rev();
    for (const Case& c : cases) {
        std::optional<RelayAnswer> got;
        // The lists are posted straight through the client, since the mirror would send its own
        // plans and not these.
        client->post("/sim/plans", {}, JsonUtil::dumpBytes(c.list), 3000, [&](const RelayAnswer& a) { got = a; });
        ASSERT_TRUE(waitFor([&] { return got.has_value(); })) << c.name;
        EXPECT_EQ(got->status, 500) << c.name;
        EXPECT_EQ(main().plans().size(), 2u) << c.name;
    }
    // Checked after all five cases: a refused list must leave both the plans and the revision as
    // they were.
    EXPECT_EQ(main().rev(), r);
}

TEST_F(Mirror, LargeDocumentsOffTheUiThread)
{
    BetList many;
    for (int i = 0; i < 2000; ++i)
        many.push_back(std::make_shared<const Bet>(Bet::fromJson(simBetJson(100 + i, "A"))));
    SimEngineProbe(main()).setBets(many);
    main().markDirty();
    // Makes sure the document is more than three times the size named by kWorkerDecodeChars, so
    // the test does not quietly fall back to a small one.
    ASSERT_GT(main().stateDoc(0).encode().size(), SimEngine::kWorkerDecodeChars * 3);
    start();
    ASSERT_EQ(mirror->bets().size(), 2000u);
    // The last bet has id 2099 (100 + 1999). Finding it at the same index shows that the list
    // arrived whole and in order.
    EXPECT_EQ(*mirror->bets()[1999], *many[1999]);
    EXPECT_EQ(mirror->rev(), main().rev());
}

// The mirror's own book list follows the document (a stand-in relay: the real one shares this
// process's list with the main engine).
TEST(MirrorBooks, ServerBooksReplacedAndNotified)
{
    Store store;
    // The book lists are shared within the process, so they are emptied here and again at the end
    // to keep this test and its neighbours apart.
    StoreFixture(store).serverBooks.clear();
    StoreFixture(store).bookNames.clear();
    testhttp::FakeHttp http;
    int answer = 0;
    http.handler = [&](const testhttp::HttpReq& req) {
        EXPECT_EQ(req.header("authorization"), "Bearer k1");
        ++answer;
        // The first answer is valid JSON but an array, and every later one is the same short
        // document with revision 3.
        if (answer == 1)
            return testhttp::HttpResp{200, "[1,2]"};
        return testhttp::HttpResp{200, R"({"rev":3,"log":"","path":"p","sb":["皇冠","澳门"],"bn":{"皇冠":"皇冠网"}})"};
    };
    RelayClient client(http.port(), "k1");
    // Declared after the client, so it is destroyed first and never outlives the client it was
    // started with.
    SimEngine mirror(store);
    int notes = 0;
    QObject::connect(&mirror, &SimEngine::changed, [&] { ++notes; });
    mirror.startRemote(&client);
    SimEngineProbe(mirror).mirror().pullTimer->stop();
    ASSERT_TRUE(waitFor([&] { return !SimEngineProbe(mirror).mirror().pulling; }));
    EXPECT_EQ(notes, 0) << "not an object: nothing changes";
    mirror.pull();
    ASSERT_TRUE(waitFor([&] { return !SimEngineProbe(mirror).mirror().pulling; }));
    EXPECT_EQ(store.serverBooks(), (QStringList{QStringLiteral("皇冠"), QStringLiteral("澳门")}));
    EXPECT_EQ(store.bookLabel(QStringLiteral("皇冠")), QStringLiteral("皇冠网"));
    EXPECT_EQ(notes, 1);
    // The document said 3, but without plans and bets the mirror cannot claim to be at that
    // revision. It stays at 0, so the next pull asks for rev=0 again, as checked below.
    EXPECT_EQ(mirror.rev(), 0) << "a short document leaves the revision";
    EXPECT_EQ(SimEngineProbe(mirror).mirror().remotePath, "p");
    mirror.pull();
    ASSERT_TRUE(waitFor([&] { return !SimEngineProbe(mirror).mirror().pulling; }));
    EXPECT_EQ(notes, 1) << "the same list: no notification";
    EXPECT_NE(http.seen.back().target.indexOf("/sim/state?rev=0"), -1);
    StoreFixture(store).serverBooks.clear();
    StoreFixture(store).bookNames.clear();
}

TEST(MirrorPush, NothingSentWhileNoFullDocumentArrived)
{
    Store store;
    testhttp::FakeHttp http;
    http.handler = [](const testhttp::HttpReq& req) {
        testhttp::HttpResp r;
        // Only the state request is left hanging. A POST would be answered and recorded, so its
        // absence below means that none was sent.
        r.stall = req.target.startsWith("/sim/state"); // the main window never answers the pull
        return r;
    };
    RelayClient client(http.port(), "k1");
    SimEngine mirror(store);
    mirror.startRemote(&client);
    SimEngineProbe(mirror).mirror().pullTimer->stop();
    SimEngineProbe(mirror).setPlans(PlanList{std::make_shared<Plan>("A")});
    mirror.markDirty();
    waitFor([] { return false; }, 900);
    for (const auto& req : http.seen)
        EXPECT_NE(req.method, "POST") << req.target.toStdString();
    // The hash is still empty because no full document was taken and no push was made.
    EXPECT_EQ(SimEngineProbe(mirror).mirror().lastPlansHash, "");
}

} // namespace
