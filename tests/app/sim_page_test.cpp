// The simulator page of the strategy window driven against the main window's engine over the
// real relay, in process: plan objects replaced by pulls while the editor is open, pushes of what
// was typed, arriving bets, clears and test runs.
#include "core/ui/widgets.h"
#include "sim/ui/bets_tab.h"
#include "sim/ui/plan_editor.h"
#include "sim/ui/sim_page.h"

#include "support/sim_relay_rig.h"
#include "support/sim_engine_probe.h"

#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

using namespace SimUi;
using testsupport::simBetJson;
using testsupport::waitFor;

// Puts a real SimPage on the mirror engine, with the main engine behind the relay. Tests act on
// the widgets and then check both sides: the mirror changes at once, the main window after a
// request.
class PageMirror : public ::testing::Test, protected testsupport::SimRelayRig {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(open());
        SimEngineProbe(main()).setPlans(PlanList{std::make_shared<Plan>("A"), std::make_shared<Plan>("B")});
        main().plans()[0]->name = "主窗口";
        SimEngineProbe(main()).setBets(BetList{std::make_shared<const Bet>(Bet::fromJson(simBetJson(1, "A")))});
        main().markDirty();
        serve();
        host.resize(1280, 800);
        // Marks the window as the place where overlays open; the tests later look up confirmation
        // dialogs with ModalOverlay::openOn(&host).
        host.setProperty(kOverlayHostProperty, true);
        page = std::make_unique<SimPage>(*mirror, mirrorStore, &host);
        page->resize(host.size());
        host.show();
    }
    void TearDown() override
    {
        // The page was built on *mirror, so it goes before close() takes the rig down.
        page.reset();
        close();
    }
    void start()
    {
        startMirror();
        // The end of a pull alone does not prove that a full state was taken, so fullSeen() is
        // checked as well.
        ASSERT_TRUE(waitFor([&] { return !SimEngineProbe(*mirror).mirror().pulling && mirror->fullSeen(); }));
    }
    void pullOnce() { ASSERT_TRUE(pullDone()); }

    QWidget host;
    // Declared after host, so the page is destroyed before the window it was given.
    std::unique_ptr<SimPage> page;
};

TEST_F(PageMirror, NothingIsMadeBeforeTheFirstFullState)
{
    mirror->startRemote(client.get());
    SimEngineProbe(*mirror).mirror().pullTimer->stop();
    page->refresh(); // before the first answer
    EXPECT_FALSE(page->plansTab()->newButton->isEnabled());
    // Called directly, past the disabled button, to show that newPlan() itself refuses while no
    // full state has arrived.
    page->plansTab()->newPlan();
    EXPECT_TRUE(mirror->plans().empty());
    ASSERT_TRUE(waitFor([&] { return !SimEngineProbe(*mirror).mirror().pulling && mirror->fullSeen(); }));
    EXPECT_TRUE(page->plansTab()->newButton->isEnabled());
    ASSERT_EQ(page->plansTab()->rows.size(), 2u);
    // The path shown is the main window's, since that is where the data is kept.
    EXPECT_EQ(page->status()->text(), "策略只在本机、软件打开时运行；数据保存在 " + main().dataPath());
}

TEST_F(PageMirror, TypingAfterAPullThatReplacedThePlansReachesTheMainWindow)
{
    start();
    page->select("A");
    PlanEditor* ed = page->plansTab()->editor();
    ASSERT_NE(ed, nullptr);
    // A weak pointer, because a shared one would keep the old plan alive and expired() could never
    // become true.
    std::weak_ptr<Plan> old = mirror->plans()[0];

    // The main window changes its plan list: the next full document brings new plan objects.
    ASSERT_TRUE(main().addPlan(std::make_shared<Plan>("Z")));
    pullOnce();
    ASSERT_EQ(mirror->plans().size(), 3u);
    // Expiry also proves that the editor keeps no shared pointer to the old plan. It has to find
    // the plan by id, or typing would change an object that is no longer in the list.
    EXPECT_TRUE(old.expired()) << "the pulled list replaced the objects the editor was opened on";
    EXPECT_EQ(page->plansTab()->editor(), ed) << "same plan id: the editor stays";

    ed->name->setFocus();
    // Moves the cursor to the end without selecting, so the typed "xy" is added after the name and
    // does not replace it.
    ed->name->end(false);
    QTest::keyClicks(ed->name, "xy");
    EXPECT_EQ(mirror->planById("A")->name, "主窗口xy");
    const qint64 r = main().rev();
    ASSERT_TRUE(waitFor([&] { return main().rev() != r && !SimEngineProbe(*mirror).mirror().pushing; }, 5000));
    EXPECT_EQ(main().planById("A")->name, "主窗口xy");
}

TEST_F(PageMirror, BetsArriveAndClearsReachTheMainWindow)
{
    start();
    page->setTab(1);
    BetsTab* t = page->betsTab();
    EXPECT_EQ(t->table->betModel()->rowCount(), 1);
    SimEngineProbe(main()).addBet(std::make_shared<const Bet>(Bet::fromJson(simBetJson(2, "B", "void"))));
    main().markDirty();
    pullOnce();
    EXPECT_EQ(t->table->betModel()->rowCount(), 2);
    // The void bet still counts: the title shows two bets and no running plan.
    EXPECT_EQ(page->title(), "策略雷达（模拟）  运行中方案 0 个  模拟单 2 张");
    t->askClearVoid();
    auto list = ModalOverlay::openOn(&host);
    ASSERT_FALSE(list.isEmpty());
    // askClearVoid() only opens the question. The bets stay until the confirm button is clicked.
    list.back()->findChild<QPushButton*>("confirmYes")->click();
    EXPECT_EQ(mirror->bets().size(), 1u);
    ASSERT_TRUE(waitFor([&] { return main().bets().size() == 1; }));
}

TEST_F(PageMirror, DeletingAPlanClearsItsBetsInTheMainWindow)
{
    start();
    page->select("A");
    page->plansTab()->deletePlan("A");
    auto list = ModalOverlay::openOn(&host);
    ASSERT_FALSE(list.isEmpty());
    list.back()->findChild<QPushButton*>("confirmYes")->click();
    EXPECT_EQ(page->selected(), "B");
    // Bet 1 was on plan A, so deleting A must leave the main window with no bets and one plan.
    // Both are awaited together because they arrive after the click.
    ASSERT_TRUE(waitFor([&] { return main().bets().empty() && main().plans().size() == 1; }, 5000));
}

TEST_F(PageMirror, HealthPanelRunsInTheMainWindowOrSaysItFailed)
{
    start();
    page->select("A");
    HealthPanel* h = page->plansTab()->editor()->health();
    h->run();
    ASSERT_TRUE(waitFor([&] { return !h->busy() && h->report(); }));
    EXPECT_FALSE(h->report()->failed);
    relay->setSim(nullptr);
    h->run();
    // This relies on run() setting busy() before it returns. Otherwise the wait would end at once
    // on the report of the first run.
    ASSERT_TRUE(waitFor([&] { return !h->busy(); }));
    ASSERT_TRUE(h->report()->failed);
    // A relay without an engine still answers, but the panel shows the same text as for a main
    // window it cannot reach, and the button stays usable for another try.
    EXPECT_EQ(h->lines(), QStringList{"测试失败：连不上主窗口，请确认主窗口还开着。"});
    EXPECT_TRUE(h->retest->isEnabled());
    relay->setSim(home.get());
}

} // namespace
