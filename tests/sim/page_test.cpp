// The simulator page over a working engine: plans, the editor's rules and identity, condition
// rows, the health panel's wait, the bets tab and the statistics generators.
#include "sim/ui/bets_tab.h"
#include "sim/ui/plan_editor.h"
#include "sim/ui/sim_page.h"
#include "sim/ui/stats_tab.h"
#include "support/store_fixture.h"

#include "core/ui/theme.h"
#include "core/ui/widgets.h"
#include "sim_fixture.h"
#include "support/overlay_support.h"

#include "core/ui/chrome.h"

#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTest>
#include <gtest/gtest.h>

namespace {

using namespace SimUi;
using simtest::betJson;
using simtest::betOf;
using testsupport::waitFor;

// Builds a settled bet whose result text follows the sign of the profit: above zero a win, below
// zero a loss, zero a push. Weekday, market and minute are parameters because the statistics tests
// group and filter by them.
BetRef settled(qint64 id, const char* plan, double profit, int weekday = 1, const char* mk = "ah", double minute = 30)
{
    Json j = betJson(id, plan, "settled");
    j["profit"] = profit;
    j["result"] = profit > 0 ? "赢" : profit < 0 ? "输" : "走";
    j["mk"] = mk;
    // One second per id, starting an hour before kT0, so a higher id is a later bet.
    j["ts"] = simtest::kT0 - 3600000 + id * 1000;
    j["snap"]["weekday"] = weekday;
    j["snap"]["plan"] = plan;
    j["snap"]["ind"]["minute"] = minute;
    // Cycles through five prices from 0.8 to 1.0 by id; id 7 gives 0.8 + 2 * 0.05 = 0.9.
    j["snap"]["ind"]["price"] = 0.8 + (id % 5) * 0.05;
    return betOf(j);
}

// Holds a store, an engine on it and a host window. Tests fill the engine first and then call
// open(), so the page is built over data that is already there; what they change afterwards
// reaches it through engine.changed() or a refresh.
class Page : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // Points the engine at the temporary folder before a test adds plans or bets.
        SimEngineProbe(engine).folderOverride() = dir.path();
        host.resize(1280, 800);
        // overlay(), inOverlay() and snack() look on the host, so it is marked as the place for
        // dialogs and messages before a page exists.
        host.setProperty(kOverlayHostProperty, true);
    }
    // The page goes while the host, the engine and the store it was built with are still alive.
    void TearDown() override { page.reset(); }
    void open()
    {
        page = std::make_unique<SimPage>(engine, store, &host);
        page->resize(host.size());
        host.show();
    }
    // Open in an active window, so that focus moves as a user moves it.
    void openActive()
    {
        open();
        host.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&host));
    }
    void addPlans(std::initializer_list<const char*> ids)
    {
        for (const char* id : ids)
            SimEngineProbe(engine).addPlan(std::make_shared<Plan>(id));
    }
    ModalOverlay* overlay() const { return uitest::topOverlay(host); }
    template <class T> T* inOverlay(const char* name) const { return uitest::inTopOverlay<T>(host, name); }
    // Returns an empty string both when there is no message and when its label is hidden, so a
    // test can check silence with isEmpty().
    QString snack() const
    {
        QLabel* l = currentSnackOn(const_cast<QWidget*>(&host));
        return l && l->isVisible() ? l->text() : QString();
    }
    // Acts as a user picking an entry. In Qt setCurrentIndex() does not send activated, so it is
    // emitted by hand. An unknown value fails the test and leaves the box as it was.
    void choose(Drop* d, const QString& value)
    {
        const int i = d->findData(value);
        ASSERT_GE(i, 0) << value.toStdString();
        d->setCurrentIndex(i);
        emit d->activated(i);
    }

    QTemporaryDir dir;
    Store store;
    // Declared after the store it refers to and before the page that uses both; members are
    // destroyed in reverse, so this order matters.
    SimEngine engine{store};
    QWidget host;
    std::unique_ptr<SimPage> page;
};

// ---------------------------------------------------------------- plans tab

TEST_F(Page, NewPlanTakesTheFirstFreeLetterAndAppends)
{
    // With B and C taken the first free letter is A. The new plan still goes to the end of the
    // list, so list order is not letter order.
    addPlans({"B", "C"});
    open();
    page->plansTab()->newButton->click();
    ASSERT_EQ(engine.plans().size(), 3u);
    EXPECT_EQ(engine.plans().back()->id, "A");
    EXPECT_EQ(engine.plans().back()->name, "方案A");
    EXPECT_EQ(page->selected(), "A");
    ASSERT_NE(page->plansTab()->editor(), nullptr);
    EXPECT_EQ(page->plansTab()->editor()->planId(), "A");
}

// With all 26 letters used, both the new button and a copy do nothing and show no message. The
// statistics generators do report a full list.
TEST_F(Page, FullListMakesNothing)
{
    for (char c = 'A'; c <= 'Z'; ++c)
        SimEngineProbe(engine).addPlan(std::make_shared<Plan>(QString(QChar(c))));
    open();
    page->plansTab()->newButton->click();
    page->plansTab()->copyPlan("A");
    EXPECT_EQ(engine.plans().size(), 26u);
    EXPECT_TRUE(snack().isEmpty());
}

// A copy takes the stored name, not the one on display: plan A has an empty name, so its copy is
// called just "(复制)", while the row of A shows the fallback "方案A". The copy starts switched off
// but keeps reverse and notify.
TEST_F(Page, CopyNamesAndSwitches)
{
    addPlans({"A", "B"});
    engine.plans()[0]->name.clear();
    engine.plans()[1]->name = "稳";
    engine.plans()[1]->enabled = true;
    engine.plans()[1]->reverse = true;
    engine.plans()[1]->notify = true;
    open();
    page->plansTab()->copyPlan("A");
    page->plansTab()->copyPlan("B");
    ASSERT_EQ(engine.plans().size(), 4u);
    EXPECT_EQ(engine.plans()[2]->name, "(复制)");
    EXPECT_EQ(engine.plans()[3]->name, "稳(复制)");
    EXPECT_FALSE(engine.plans()[3]->enabled);
    EXPECT_TRUE(engine.plans()[3]->reverse);
    EXPECT_TRUE(engine.plans()[3]->notify);
    EXPECT_EQ(page->selected(), "D");
    const auto& row = page->plansTab()->rows[0].second;
    EXPECT_EQ(row.name->text(), "方案A");
}

TEST_F(Page, DeleteAsksWithTheCountAndSelectsTheFirst)
{
    addPlans({"A", "B", "C"});
    // Three bets belong to B and one to A, so both the dialog's count and what is left after the
    // deletion can be checked.
    SimEngineProbe(engine).setBets(
        BetList{betOf(betJson(1, "B")), betOf(betJson(2, "B")), betOf(betJson(3, "B")), betOf(betJson(4, "A"))});
    open();
    page->select("B");
    page->plansTab()->deletePlan("B");
    ASSERT_NE(overlay(), nullptr);
    EXPECT_EQ(inOverlay<QLabel>("confirmTitle")->text(), "删除方案 B（方案B）？");
    EXPECT_TRUE(inOverlay<QLabel>("confirmBody")->text().startsWith("这个方案下的 3 张出单"));
    EXPECT_EQ(inOverlay<QPushButton>("confirmYes")->text(), "确认删除方案和 3 张出单");
    // Deleting removes the plan together with its bets: 4 - 3 leaves one. The deleted plan was
    // selected, so the selection moves to the first plan.
    inOverlay<QPushButton>("confirmYes")->click();
    EXPECT_EQ(engine.plans().size(), 2u);
    EXPECT_EQ(engine.bets().size(), 1u);
    EXPECT_EQ(page->selected(), "A");

    // Cancel keeps everything; a plan without bets asks plainly.
    page->plansTab()->deletePlan("C");
    EXPECT_EQ(inOverlay<QPushButton>("confirmYes")->text(), "确认删除");
    EXPECT_EQ(inOverlay<QLabel>("confirmBody")->text(), "这个方案还没有出单。\n删除后不能恢复。");
    inOverlay<QPushButton>("confirmNo")->click();
    QApplication::processEvents();
    EXPECT_EQ(engine.plans().size(), 2u);
    EXPECT_EQ(page->selected(), "A");
}

// The bet count takes in every status, here one pending, one void and one settled, while the plan
// count takes enabled plans only.
TEST_F(Page, TitleCountsEnabledPlansAndAllBets)
{
    addPlans({"A", "B"});
    engine.plans()[0]->enabled = true;
    SimEngineProbe(engine).setBets(BetList{betOf(betJson(1, "A")), betOf(betJson(2, "A", "void")), settled(3, "B", 1)});
    open();
    EXPECT_EQ(page->title(), "策略雷达（模拟）  运行中方案 1 个  模拟单 3 张");
}

TEST_F(Page, ClosedBookmakerIsMarked)
{
    addPlans({"A"});
    open();
    EXPECT_TRUE(page->plansTab()->rows[0].second.err->isHidden());
    // The server now offers one bookmaker, which is not the plan's. The fixture writes this past
    // the engine, so changed() is emitted by hand to make the page look again.
    StoreFixture(store).serverBooks = {"澳门"};
    emit engine.changed();
    EXPECT_FALSE(page->plansTab()->rows[0].second.err->isHidden());
    EXPECT_FALSE(page->plansTab()->editor()->warning->isHidden());
}

// Opening a plan from another tab has to switch the tab as well as the selection, or the user
// would see no effect.
TEST_F(Page, OpenPlanShowsThePlansTab)
{
    addPlans({"A", "B"});
    open();
    page->setTab(2);
    page->openPlan("B");
    EXPECT_EQ(page->currentTab(), 0);
    EXPECT_EQ(page->plansTab()->editor()->planId(), "B");
}

// ---------------------------------------------------------------- identity

TEST_F(Page, RefreshKeepsTheEditorAndOnlyTheVisibleTab)
{
    addPlans({"A"});
    open();
    PlanEditor* ed = page->plansTab()->editor();
    TextBox* name = ed->name;
    // refreshes() counts by tab. Five changes leave the hidden bets tab alone, and showing it then
    // costs one refresh, so a hidden tab may be stale until it is opened.
    const int betsBefore = page->refreshes(1);
    for (int i = 0; i < 5; ++i)
        emit engine.changed();
    EXPECT_EQ(page->plansTab()->editor(), ed);
    EXPECT_EQ(ed->name, name);
    EXPECT_EQ(page->refreshes(1), betsBefore);
    page->setTab(1);
    EXPECT_EQ(page->refreshes(1), betsBefore + 1);
    // A refresh fills the boxes from the plan, and that must not count as an edit by the user.
    EXPECT_EQ(ed->changes(), 0);
}

// The plan is written at every keystroke, so "xy" makes two changes. While the box has the focus a
// refresh leaves its text alone, even though the plan's name was changed elsewhere; otherwise
// typing would be overwritten.
TEST_F(Page, TextBoxKeepsItsTextAndCountsEachKeystroke)
{
    addPlans({"A"});
    engine.plans()[0]->name = "原名";
    open();
    PlanEditor* ed = page->plansTab()->editor();
    ed->name->setFocus();
    ed->name->end(false);
    QTest::keyClicks(ed->name, "xy");
    EXPECT_EQ(engine.plans()[0]->name, "原名xy");
    EXPECT_EQ(ed->changes(), 2);
    engine.plans()[0]->name = "别处改的";
    emit engine.changed();
    EXPECT_EQ(ed->name->text(), "原名xy");
    EXPECT_EQ(ed->changes(), 2);
}

// One editor for the page: selecting another plan binds it to that plan.
TEST_F(Page, AnotherPlanShowsItsOwnValuesAndNothingOfThePrevious)
{
    addPlans({"A", "B"});
    Plan& a = *engine.plans()[0];
    Plan& b = *engine.plans()[1];
    // B gets values that differ from A's in the boxes checked below, including an empty lower
    // price, so anything left over from A would show.
    a.name = "甲方案";
    a.condOf("price")->min = 0.8;
    b.name = "乙方案";
    b.stake = 250;
    b.maxPerMatch = 3;
    b.waterMoveMin = 9;
    b.leagueWords = "英超,西甲";
    b.kickFrom = "12:00";
    b.kickTo = "23:30";
    b.condOf("price")->min.reset();
    b.condOf("price")->max = 1.05;
    b.condOf("goalsTotal")->min = 2;
    b.condOf("goalsTotal")->on = true;
    openActive();
    PlanEditor* ed = page->plansTab()->editor();
    auto* price = dynamic_cast<RngRow*>(ed->conds->controls.at("price"));
    auto* goals = dynamic_cast<RngCell*>(ed->conds->controls.at("goalsTotal"));
    ASSERT_TRUE(price && goals);
    // Emitting edited() writes the plan but not the box, and setText() fills the box, so both are
    // needed to stand for typing.
    emit price->hi->edited("9");
    price->hi->setText("9");
    // A half-typed stake: the box still has the focus when the other plan is chosen.
    ed->stake->setFocus();
    ed->stake->selectAll();
    QTest::keyClicks(ed->stake, "12");
    // The typed digits are in plan A already, before the switch, so changing plans has nothing
    // left to save.
    ASSERT_EQ(a.stake, 12);
    ASSERT_GT(ed->changes(), 0);

    page->select("B");
    ASSERT_EQ(page->plansTab()->editor(), ed) << "the same editor, bound to B";
    EXPECT_EQ(ed->planId(), "B");
    // A bound that is not set must show as an empty box: the lower price of B was reset, and its
    // upper goals bound was not given.
    const std::pair<TextBox*, const char*> shown[] = {{ed->name, "乙方案"},
                                                      {ed->stake, "250"},
                                                      {ed->maxPerMatch, "3"},
                                                      {ed->waterMin, "9"},
                                                      {ed->leagueWords, "英超,西甲"},
                                                      {ed->kickFrom, "12:00"},
                                                      {ed->kickTo, "23:30"},
                                                      {price->lo, ""},
                                                      {price->hi, "1.05"},
                                                      {goals->lo, "2"},
                                                      {goals->hi, ""}};
    for (const auto& [box, text] : shown) {
        EXPECT_EQ(box->text(), QString::fromUtf8(text)) << text;
        // With undo left over, Ctrl+Z under plan B would bring back A's text and write it into B.
        EXPECT_FALSE(box->isUndoAvailable()) << "no undo back into plan A's text: " << text;
    }
    EXPECT_TRUE(goals->sw->isChecked());
    EXPECT_FALSE(ed->isAncestorOf(QApplication::focusWidget())) << "the half-typed box was left";
    EXPECT_EQ(ed->changes(), 0);
    // The run count starts again for the new plan, and the running timer shows that its check is
    // still to come.
    EXPECT_EQ(ed->health()->runs(), 0);
    EXPECT_TRUE(ed->health()->timer.isActive());
    const auto titles = ed->findChildren<PlainLabel*>();
    EXPECT_TRUE(
        std::any_of(titles.begin(), titles.end(), [](PlainLabel* l) { return l->text() == "方案 B：基础设置"; }));
    EXPECT_EQ(a.stake, 12) << "what was typed for A stays A's";
    EXPECT_EQ(b.stake, 250);

    // Typing now edits B, and going back shows A as it was left.
    emit ed->name->edited("乙方案2");
    EXPECT_EQ(b.name, "乙方案2");
    EXPECT_EQ(a.name, "甲方案");
    page->select("A");
    EXPECT_EQ(ed->name->text(), "甲方案");
    EXPECT_EQ(ed->stake->text(), "12");
    EXPECT_EQ(price->lo->text(), "0.8");
    EXPECT_EQ(price->hi->text(), "9");
    EXPECT_FALSE(goals->sw->isChecked());
}

// Sets two cases apart: refreshing the same plan must not disturb the user, while choosing another
// one starts clean, with scroll at zero, no focus and the new plan's text.
TEST_F(Page, ARefreshKeepsFocusAndScrollAnotherPlanStartsAtTheTop)
{
    addPlans({"A", "B"});
    openActive();
    PlanEditor* ed = page->plansTab()->editor();
    QApplication::processEvents();
    QScrollBar* bar = ed->verticalScrollBar();
    // The scroll range has to exceed 200, or the value set next would be cut and the later
    // comparison would prove little.
    ASSERT_GT(bar->maximum(), 200);
    bar->setValue(200);
    engine.plans()[1]->condOf("price")->min.reset();
    auto* price = dynamic_cast<RngRow*>(ed->conds->controls.at("price"));
    price->lo->setFocus();
    price->lo->selectAll();
    // "1." already reads as 1.0 in the plan. Writing that number back on a refresh would remove
    // the point and make it impossible to go on to 1.5.
    QTest::keyClicks(price->lo, "1.");
    for (int i = 0; i < 3; ++i)
        emit engine.changed();
    EXPECT_EQ(bar->value(), 200);
    EXPECT_TRUE(price->lo->hasFocus());
    EXPECT_EQ(price->lo->text(), "1.");
    page->select("B");
    EXPECT_EQ(bar->value(), 0);
    EXPECT_FALSE(price->lo->hasFocus());
    EXPECT_EQ(price->lo->text(), "");
    EXPECT_EQ(engine.plans()[0]->condOf("price")->min, 1.0);
}

// A reused letter must not bring back the old plan's state. editor() gives null while there is no
// plan, yet the widget itself lives on and is bound again, so its name, stake and change count
// have to be reset.
TEST_F(Page, AfterThePlanIsGoneANewPlanOfTheSameLetterStartsEmpty)
{
    addPlans({"A"});
    engine.plans()[0]->stake = 300;
    open();
    PlanEditor* ed = page->plansTab()->editor();
    emit ed->name->edited("旧的");
    // Removes the plan past the page, which learns of it only from the signal on the next line.
    SimEngineProbe(engine).plans().clear();
    emit engine.changed();
    EXPECT_EQ(page->plansTab()->editor(), nullptr);
    page->plansTab()->newPlan();
    ASSERT_EQ(page->plansTab()->editor(), ed);
    EXPECT_EQ(ed->planId(), "A");
    EXPECT_EQ(ed->name->text(), "方案A");
    EXPECT_EQ(ed->stake->text(), "1000");
    EXPECT_EQ(ed->changes(), 0);
}

// The strategy window opens at 1180 x 680 (and may be made larger): the editor fits its width,
// its right column under the left one when both do not fit side by side.
TEST(PlanEditorLayout, FitsTheWindowWithoutScrollingSideways)
{
    struct C {
        int w, h;
        bool sideBySide;
    };
    // At the opening width the right column goes below the left one; at 1600 both fit next to each
    // other.
    for (const C c : {C{1180, 680, false}, C{1600, 900, true}}) {
        Store store;
        SimEngine engine(store);
        SimEngineProbe(engine).plans().push_back(std::make_shared<Plan>("A"));
        auto* page = new SimPage(engine, store);
        ThemedApp window(QStringLiteral("策略雷达"), page);
        window.resize(c.w, c.h);
        window.show();
        QApplication::processEvents();
        PlanEditor* ed = page->plansTab()->editor();
        ASSERT_NE(ed, nullptr);
        ASSERT_FALSE(ed->rightColumn->isHidden());
        EXPECT_FALSE(ed->horizontalScrollBar()->isVisible()) << c.w;
        const int right = ed->viewport()->width();
        // Checks the visible buttons, text boxes and drop-downs, since these must be reachable
        // without scrolling sideways. Labels are not measured.
        for (QWidget* w : ed->widget()->findChildren<QWidget*>()) {
            if (!w->isVisible()
                || !(qobject_cast<QAbstractButton*>(w) || qobject_cast<QLineEdit*>(w) || qobject_cast<QComboBox*>(w)))
                continue;
            const QRect r(w->mapTo(ed->viewport(), QPoint(0, 0)), w->size());
            EXPECT_LE(r.right(), right) << c.w << " " << w->metaObject()->className() << " "
                                        << (qobject_cast<QAbstractButton*>(w)
                                                ? qobject_cast<QAbstractButton*>(w)->text().toStdString()
                                                : "");
        }
        // The retest button has to lie wholly inside the view at the opening scroll position.
        const QRect retest(ed->health()->retest->mapTo(ed->viewport(), QPoint(0, 0)), ed->health()->retest->size());
        EXPECT_TRUE(ed->viewport()->rect().contains(retest)) << c.w;
        const QPoint rightAt = ed->rightColumn->mapTo(ed->widget(), QPoint(0, 0));
        const QPoint basicsAt = ed->name->mapTo(ed->widget(), QPoint(0, 0));
        // Both positions are taken in the scrolled content, so scrolling does not affect them. A
        // column starting more than 300 pixels right of the name box counts as side by side.
        EXPECT_EQ(rightAt.x() > basicsAt.x() + 300, c.sideBySide) << c.w;
    }
}

// ---------------------------------------------------------------- editor rules

TEST_F(Page, MarketChangeFixesTheSide)
{
    struct C {
        const char *from, *side, *to, *want;
        bool ht;
    };
    // A side survives if the new market knows it: under stays under, home stays home. Otherwise it
    // falls back to that market's default, so strong becomes over and over becomes strong.
    const C cases[] = {{"ah", "strong", "ou", "over", false},
                       {"ou", "under", "ou_ht", "under", false},
                       {"ah", "home", "ah_ht", "home", false},
                       {"ou", "over", "ah", "strong", false}};
    addPlans({"A"});
    open();
    PlanEditor* ed = page->plansTab()->editor();
    for (const C& c : cases) {
        // Each case writes its starting values straight into the plan and refreshes, so the
        // outcome of the previous case does not matter.
        engine.plans()[0]->market = c.from;
        engine.plans()[0]->side = Coded<PlanSide>::fromText(c.side);
        engine.plans()[0]->includeHT = true;
        ed->refresh();
        choose(ed->market, c.to);
        EXPECT_EQ(engine.plans()[0]->side.text(), c.want) << c.from << "->" << c.to;
        // includeHT was switched on above, so this shows that moving to a half-time market clears
        // it.
        if (QString(c.to).endsWith("_ht"))
            EXPECT_FALSE(engine.plans()[0]->includeHT);
    }
}

// Minute and goal count have no data before the match, so switching to pre-match turns them off,
// clears includeHT and hides the live column. The message names what was dropped, and the whole
// switch counts as a single edit.
TEST_F(Page, ModeChangeDropsBlockedConditionsAndSays)
{
    addPlans({"A"});
    engine.plans()[0]->condOf("minute")->on = true;
    engine.plans()[0]->condOf("goalsTotal")->on = true;
    engine.plans()[0]->includeHT = true;
    open();
    PlanEditor* ed = page->plansTab()->editor();
    EXPECT_FALSE(ed->rightColumn->isHidden());
    choose(ed->mode, "pre");
    EXPECT_FALSE(engine.plans()[0]->condOf("minute")->on);
    EXPECT_FALSE(engine.plans()[0]->condOf("goalsTotal")->on);
    EXPECT_FALSE(engine.plans()[0]->includeHT);
    EXPECT_EQ(snack(), "当前设置下取不到数据，已取消勾选：比赛分钟、进球总数");
    EXPECT_TRUE(ed->rightColumn->isHidden());
    EXPECT_EQ(ed->changes(), 1);
}

// The early range does not go with live mode, so the switch sets it back to "all" without a
// message.
TEST_F(Page, PreEarlyToLiveResetsTheRange)
{
    addPlans({"A"});
    engine.plans()[0]->mode = PlanMode::Pre;
    engine.plans()[0]->range = PlanRange::Early;
    open();
    PlanEditor* ed = page->plansTab()->editor();
    choose(ed->mode, "live");
    EXPECT_EQ(engine.plans()[0]->range.text(), "all");
    EXPECT_TRUE(snack().isEmpty());
    // A live plan read with "early" still offers it.
    engine.plans()[0]->range = PlanRange::Early;
    ed->refresh();
    EXPECT_EQ(ed->range->count(), 4);
    EXPECT_EQ(ed->range->currentText(), "早盘（明天以后）");
}

// A condition that does not apply to the market is hidden, unless it is switched on: under the
// half-time market htStrong goes away while htWeak stays visible, so the user can still turn it
// off.
TEST_F(Page, VisibilityFollowsMarketAndSwitch)
{
    addPlans({"A"});
    open();
    PlanEditor* ed = page->plansTab()->editor();
    EXPECT_TRUE(ed->conds->controls.at("lineGap")->isHidden());
    EXPECT_FALSE(ed->conds->controls.at("lineDiff")->isHidden());
    engine.plans()[0]->market = "ah_ht";
    engine.plans()[0]->condOf("htWeak")->on = true;
    ed->refresh();
    EXPECT_TRUE(ed->conds->controls.at("lineDiff")->isHidden());
    EXPECT_TRUE(ed->conds->controls.at("htStrong")->isHidden());
    EXPECT_FALSE(ed->conds->controls.at("htWeak")->isHidden());
    EXPECT_TRUE(ed->includeHT->isHidden());
}

// Text that is not a usable number leaves the plan's value alone, but it still counts as a change
// because the user did edit the box.
TEST_F(Page, NumberBoxesKeepBadText)
{
    addPlans({"A"});
    open();
    PlanEditor* ed = page->plansTab()->editor();
    ed->stake->setText("abc");
    emit ed->stake->edited("abc");
    EXPECT_EQ(engine.plans()[0]->stake, 1000);
    EXPECT_EQ(ed->changes(), 1);
    emit ed->stake->edited("250.5");
    EXPECT_EQ(engine.plans()[0]->stake, 250.5);
    // Larger than a 32-bit int can hold (2147483647), so the limit keeps its old value of 1
    // instead of wrapping round. Blanks around a number, as in the next input, are accepted.
    emit ed->maxPerMatch->edited("3000000000");
    EXPECT_EQ(engine.plans()[0]->maxPerMatch, 1);
    emit ed->maxPerMatch->edited(" 4 ");
    EXPECT_EQ(engine.plans()[0]->maxPerMatch, 4);
    for (QPushButton* c : ed->dayChips)
        c->click();
    EXPECT_TRUE(engine.plans()[0]->days.empty());
    EXPECT_TRUE(SimEngineProbe(engine).dirty());
}

// A number box left with a text the plan did not take shows the value the plan uses.
TEST_F(Page, NumberBoxesShowWhatThePlanUsesOnceLeft)
{
    addPlans({"A"});
    openActive();
    PlanEditor* ed = page->plansTab()->editor();
    auto* price = dynamic_cast<RngRow*>(ed->conds->controls.at("price"));
    auto* goals = dynamic_cast<RngCell*>(ed->conds->controls.at("goalsTotal"));
    ASSERT_TRUE(price && goals);
    struct C {
        TextBox* box;
        const char* typed;
        const char* shown;
    };
    // Cases for one box build on each other: the emptied stake shows 250.5 because the case before
    // set it. "3000000000" ends as 300000000 because the plan is written per key, and the tenth
    // digit is the one that no longer fits. Text that reads as the plan's value, like "250.50" or
    // " 4 ", is left as typed.
    const C cases[] = {
        {ed->stake, "abc", "1000"},
        {ed->stake, "250.50", "250.50"},
        {ed->stake, "", "250.5"},
        {ed->maxPerMatch, "3000000000", "300000000"},
        {ed->maxPerMatch, " 4 ", " 4 "},
        {ed->waterMin, "五", "5"},
        {price->lo, "abc", ""},
        {price->lo, "1，5", "1，5"},
        {price->hi, "", ""},
        {goals->hi, "x", ""},
        {goals->lo, "2", "2"},
    };
    for (const C& c : cases) {
        c.box->setFocus();
        c.box->selectAll();
        // Clearing with a real key makes the empty case an edit as well, with no character typed
        // after it.
        QTest::keyClick(c.box, Qt::Key_Backspace);
        // Sent one by one as key events with text, because keyClicks() is not suited to characters
        // such as "五" or the full-width comma.
        for (QChar ch : QString::fromUtf8(c.typed))
            QTest::sendKeyEvent(QTest::Click, c.box, Qt::Key_unknown, QString(ch), Qt::NoModifier);
        ASSERT_EQ(c.box->text(), QString::fromUtf8(c.typed));
        const int changes = ed->changes();
        // Moving the focus away is what settles the box, and it must not add to the change count.
        ed->name->setFocus();
        EXPECT_EQ(c.box->text(), QString::fromUtf8(c.shown)) << c.typed;
        EXPECT_EQ(ed->changes(), changes) << "leaving a box is no edit";
    }
    const Plan& p = *engine.plans()[0];
    EXPECT_EQ(p.stake, 250.5);
    EXPECT_EQ(p.maxPerMatch, 4);
    EXPECT_EQ(p.waterMoveMin, 5);
    // The full-width comma is read as a decimal point, so "1，5" gives 1.5.
    EXPECT_EQ(p.condOf("price")->min, 1.5);
    EXPECT_FALSE(p.condOf("price")->max);
    EXPECT_EQ(p.condOf("goalsTotal")->min, 2.0);
    EXPECT_FALSE(p.condOf("goalsTotal")->max);
    // Enter settles the box too.
    ed->stake->setFocus();
    ed->stake->selectAll();
    QTest::keyClicks(ed->stake, "e");
    QTest::keyClick(ed->stake, Qt::Key_Return);
    EXPECT_EQ(ed->stake->text(), "250.5");
}

TEST_F(Page, ConditionRowsWriteInPlace)
{
    addPlans({"A"});
    open();
    PlanEditor* ed = page->plansTab()->editor();
    auto* row = dynamic_cast<RngRow*>(ed->conds->controls.at("price"));
    ASSERT_NE(row, nullptr);
    // A reference into the plan: the row has to change this very object, not replace it, for the
    // checks below to see the edits.
    Rng& r = *engine.plans()[0]->condOf("price");
    // Entering a bound switches the condition on. Clearing it again, further down, removes the
    // bound but leaves the switch alone.
    emit row->lo->edited("1，5");
    EXPECT_EQ(r.min, 1.5);
    EXPECT_TRUE(r.on);
    EXPECT_TRUE(row->sw->isChecked());
    emit row->lo->edited("");
    EXPECT_FALSE(r.min);
    EXPECT_TRUE(r.on);
    row->sw->click();
    EXPECT_FALSE(r.on);

    auto* line = dynamic_cast<SimUi::LineRow*>(ed->conds->controls.at("lineMove"));
    ASSERT_NE(line, nullptr);
    ASSERT_NE(line->dir, nullptr);
    EXPECT_EQ(line->lo->itemText(1), "0（没变）");
    EXPECT_EQ(line->lo->itemText(2), "0.25球 · 1档");
    // From index 1 on the entries go up by a quarter goal, so index i stands for (i - 1) * 0.25:
    // index 61 is 60 steps, or 15 goals.
    EXPECT_EQ(line->lo->itemText(61), "15球 · 60档");
    line->listChip->click();
    Rng& lm = *engine.plans()[0]->condOf("lineMove");
    EXPECT_EQ(lm.mode.text(), "list");
    EXPECT_TRUE(lm.on);
    // Set directly, so the row needs a refresh before its list of values to add is right.
    lm.picks = {0.5, 1};
    line->refresh();
    EXPECT_EQ(line->add->count(), 59);
    const int at = line->add->findData(0.25);
    ASSERT_GE(at, 0);
    emit line->add->activated(at);
    // The new value goes in at its place by size, not at the end.
    EXPECT_EQ(lm.picks, (std::vector<double>{0.25, 0.5, 1}));
    const int before = ed->changes();
    lm.on = false;
    line->refresh();
    choose(line->hi, QString());
    // The condition was off, yet choosing an empty upper bound must count as one edit, not two.
    EXPECT_EQ(ed->changes(), before + 1);
}

// Edits restart a 900 ms timer, so a burst of typing leads to one check after the last key.
// Opening a plan starts the same timer, which is why the first run comes without an edit.
TEST_F(Page, HealthRunsOnceAfterTheLastEdit)
{
    addPlans({"A"});
    open();
    PlanEditor* ed = page->plansTab()->editor();
    HealthPanel* h = ed->health();
    EXPECT_TRUE(h->timer.isActive());
    EXPECT_EQ(h->timer.interval(), 900);
    ASSERT_TRUE(waitFor([&] { return h->runs() == 1 && !h->busy(); }));
    for (const char* t : {"a", "ab", "abc", "abcd", "abcde"})
        emit ed->name->edited(t);
    EXPECT_EQ(h->runs(), 1);
    ASSERT_TRUE(waitFor([&] { return h->runs() == 2 && !h->busy(); }));
    // Longer than the timer's 900 ms, so a stray extra run would have happened by now.
    QTest::qWait(1000);
    EXPECT_EQ(h->runs(), 2);
    ASSERT_TRUE(h->report().has_value());
    EXPECT_FALSE(h->report()->failed);
}

// ---------------------------------------------------------------- bets tab

TEST_F(Page, BetsTabTotalsAndClears)
{
    addPlans({"A", "B"});
    open();
    page->setTab(1);
    BetsTab* t = page->betsTab();
    // With nothing settled there is no stake to divide by, so the rate is shown as a dash.
    EXPECT_EQ(t->totals->text(), "共 0 张    已结算盈亏 0.00    回报率 -%");
    EXPECT_EQ(t->clearVoid->text(), "没有作废单");
    EXPECT_FALSE(t->clearVoid->isEnabled());
    SimEngineProbe(engine).setBets(BetList{settled(1, "A", 0), betOf(betJson(2, "A", "void")),
                                           betOf(betJson(3, "B", "void")), betOf(betJson(4, "A"))});
    emit engine.changed();
    EXPECT_EQ(t->table->betModel()->rowCount(), 4);
    // The table runs from the newest bet down: the one added last is in row 0.
    EXPECT_EQ(t->table->betModel()->bet(0)->id, 4);
    EXPECT_EQ(t->clearVoid->text(), "清除作废单（2 张）");
    choose(t->status, "pending");
    EXPECT_EQ(t->totals->text(), "共 1 张    已结算盈亏 0.00    回报率 -%");
    choose(t->plan, "A");
    // Clearing follows the plan filter but not the status filter: the table is down to one pending
    // bet, yet the question names all 3 bets of plan A. After that only the void bet of B is left.
    t->askClearAll();
    EXPECT_TRUE(inOverlay<QLabel>("confirmBody")->text().startsWith("清空方案 A 的全部 3 张模拟单"));
    inOverlay<QPushButton>("confirmYes")->click();
    ASSERT_EQ(engine.bets().size(), 1u);
    EXPECT_EQ(engine.bets()[0]->plan, "B");
    choose(t->plan, QString());
    t->askClearVoid();
    inOverlay<QPushButton>("confirmYes")->click();
    EXPECT_TRUE(engine.bets().empty());
    EXPECT_EQ(snack(), "已清除 1 张作废单");
}

// A push is neither won nor lost, so its 0.00 is bold but in the normal text colour. The last
// check shows that a pending bet leaves column 10 empty.
TEST_F(Page, BetCellsAndColours)
{
    const BetRef push = settled(1, "A", 0);
    EXPECT_EQ(BetModel::cellText(*push, 9), "走");
    EXPECT_EQ(BetModel::cellText(*push, 11), "0.00");
    BetModel m;
    m.setBets(BetColumns::make({push}));
    EXPECT_EQ(m.data(m.index(0, 11), Qt::ForegroundRole).value<QColor>(), Pal::text());
    EXPECT_TRUE(m.data(m.index(0, 11), BoldRole).toBool());
    EXPECT_EQ(BetModel::cellText(*betOf(betJson(2)), 10), "");
}

// A cell's text is drawn once and then copied, with the pixels drawText gives on that row.
TEST(CellPainting, TextDrawnOnceWithTheSamePixels)
{
    struct Case {
        const char* name;
        QString text;
        bool bold, link;
        QColor color;
    };
    const std::vector<Case> cases = {
        {"plain", "12-29 08:51:00", false, false, Pal::text()},
        {"bold coloured", "-1234.56", true, false, Pal::down()},
        {"link", "128", false, true, Pal::blueP()},
        {"cut with an ellipsis", "英格兰超级联赛 主队33 v 客队33 一行放不下的很长很长很长很长的文字", false, false,
         Pal::text2()},
    };
    CellDelegate d;
    QStandardItemModel m(2, 1);
    const QModelIndex odd = m.index(1, 0); // a zebra row: its background is known
    QStyleOptionViewItem opt;
    // The second row of a table with rows 28 pixels high, to match the index used.
    opt.rect = QRect(0, 28, 190, 28);
    for (const Case& c : cases) {
        m.setData(odd, c.text);
        m.setData(odd, c.bold, BoldRole);
        m.setData(odd, c.link, LinkRole);
        m.setData(odd, c.color, Qt::ForegroundRole);
        QImage want(190, 60, QImage::Format_ARGB32_Premultiplied);
        want.fill(Qt::white);
        {
            // Paints the expected cell by hand: zebra ground, bottom line, then the text with a 6
            // pixel margin on both sides, cut with an ellipsis if too long. The painter ends with
            // its block, before the image is compared.
            QPainter p(&want);
            p.fillRect(opt.rect, Pal::zebra());
            p.setPen(Pal::line());
            p.drawLine(opt.rect.bottomLeft(), opt.rect.bottomRight());
            QFont f = uiFont(d.fontPx, c.bold ? QFont::Bold : QFont::Normal);
            f.setUnderline(c.link);
            p.setFont(f);
            p.setPen(c.color);
            const QRect tr = opt.rect.adjusted(6, 0, -6, 0);
            p.drawText(tr, Qt::AlignVCenter | Qt::AlignLeft,
                       QFontMetrics(f).elidedText(c.text, Qt::ElideRight, tr.width()));
        }
        // The first pass has to draw the text, adding 1 to the counter, and the second has to
        // reuse it, adding 0. Both must give the same pixels.
        for (int pass = 0; pass < 2; ++pass) {
            // The counter is shared by all delegates, so the difference is compared and not its
            // value.
            const qint64 drawn = CellDelegate::textsDrawn.load();
            QImage got(190, 60, QImage::Format_ARGB32_Premultiplied);
            got.fill(Qt::white);
            {
                QPainter p(&got);
                d.paint(&p, opt, odd);
            }
            EXPECT_EQ(got, want) << c.name << " pass " << pass;
            EXPECT_EQ(CellDelegate::textsDrawn.load() - drawn, pass == 0 ? 1 : 0) << c.name << " pass " << pass;
        }
    }
}

// ---------------------------------------------------------------- statistics

TEST_F(Page, StatisticsWithoutASettledBetSaySo)
{
    addPlans({"A"});
    SimEngineProbe(engine).setBets({betOf(betJson(1, "A"))});
    open();
    page->setTab(2);
    Table* t = page->statsTab()->groupTable;
    QApplication::processEvents();
    // Takes a pixel near the bottom left as the ground colour and looks for one that differs. This
    // shows that the message is really painted, which emptyText() alone does not.
    auto inked = [t] {
        const QImage img = t->viewport()->grab().toImage();
        const QColor ground = img.pixelColor(2, img.height() - 3);
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                if (img.pixelColor(x, y) != ground)
                    return true;
        return false;
    };
    EXPECT_EQ(t->model()->rowCount(), 0);
    EXPECT_EQ(t->emptyText(), "没有符合条件的已结算模拟单");
    EXPECT_TRUE(inked()) << "the empty table says why";
    SimEngineProbe(engine).addBet(settled(2, "A", 10));
    emit engine.changed();
    EXPECT_GT(t->model()->rowCount(), 0);
}

// Three bets on weekday 3, two of them won, give the 66.7% in the new plan's name. The plan starts
// switched off, is limited to that day, and the page moves to it.
TEST_F(Page, WeekdayRowMakesAPlanForThatDay)
{
    addPlans({"A"});
    SimEngineProbe(engine).setBets(
        BetList{settled(1, "A", 10, 3), settled(2, "A", -10, 3), settled(3, "A", 10, 3), settled(4, "A", 5, 1)});
    open();
    page->setTab(2);
    StatsTab* s = page->statsTab();
    choose(s->group, "weekday");
    // The row is looked up by its weekday, so the test does not rest on the order of the rows.
    int wed = -1;
    for (size_t i = 0; i < s->rows.size(); ++i)
        if (s->rows[i].weekday == 3)
            wed = int(i);
    ASSERT_GE(wed, 0);
    s->gen(wed);
    ASSERT_EQ(engine.plans().size(), 2u);
    const Plan& p = *engine.plans().back();
    EXPECT_EQ(p.id, "B");
    EXPECT_FALSE(p.enabled);
    EXPECT_EQ(p.days, std::vector<int>{3});
    EXPECT_EQ(p.name, "由A统计生成：周三（3单 胜率66.7%）");
    EXPECT_EQ(page->currentTab(), 0);
    EXPECT_EQ(page->selected(), "B");
}

// The weekday row mixes two markets, and a plan has one, so the user is asked which to take. The
// full list is reported after the choice, and nothing is added.
TEST_F(Page, MixedLineAsksFirstThenSaysFull)
{
    for (char c = 'A'; c <= 'Z'; ++c)
        SimEngineProbe(engine).addPlan(std::make_shared<Plan>(QString(QChar(c))));
    SimEngineProbe(engine).setBets(
        BetList{settled(1, "A", 10, 3), settled(2, "A", -10, 3, "ou"), settled(3, "A", 10, 3, "ou")});
    open();
    page->setTab(2);
    StatsTab* s = page->statsTab();
    choose(s->group, "weekday");
    EXPECT_FALSE(s->mixed->isHidden());
    s->gen(0);
    ASSERT_NE(overlay(), nullptr);
    auto picks = overlay()->findChildren<QPushButton*>("sourcePick");
    ASSERT_EQ(picks.size(), 2);
    picks[0]->click();
    EXPECT_EQ(snack(), "方案已满 26 个");
    EXPECT_EQ(engine.plans().size(), 26u);
}

TEST_F(Page, FilterPlanCarriesTheWholeRange)
{
    addPlans({"A"});
    SimEngineProbe(engine).setBets(BetList{settled(1, "A", 10, 1, "ah", 30), settled(2, "A", -10, 1, "ah", 60)});
    open();
    page->setTab(2);
    StatsTab* s = page->statsTab();
    // A reference to the page's own filter, so the later change of f.max works on the same object;
    // refresh() has to follow before it takes effect.
    Rng& f = s->f.filters[size_t(indIndex("minute"))];
    f.on = true;
    f.max = 45;
    s->refresh();
    EXPECT_EQ(s->filtered.size(), 1u);
    s->genFilter();
    ASSERT_EQ(engine.plans().size(), 2u);
    // The range is compared as a whole, so the switch and the missing lower bound have to be
    // carried over along with the 45.
    EXPECT_EQ(*engine.plans().back()->condOf("minute"), f);
    EXPECT_EQ(engine.plans().back()->name, "由A筛选生成：胜率100.0%（1单）");

    // Nothing left: say so.
    f.max = 1;
    s->refresh();
    s->genFilter();
    EXPECT_EQ(snack(), "没有命中的单");
}

// Pre-match bets have no minute, so the filter is switched off and the grouping falls back to
// "plan". The raised generation marks the filters as changed. Going back to all types does not
// restore the dropped filter.
TEST_F(Page, MatchTypePreDropsLiveFilters)
{
    addPlans({"A"});
    open();
    page->setTab(2);
    StatsTab* s = page->statsTab();
    s->f.filters[size_t(indIndex("minute"))].on = true;
    s->f.group = "minute";
    const int gen = s->filterGen;
    choose(s->mode, "pre");
    EXPECT_FALSE(s->f.filters[size_t(indIndex("minute"))].on);
    EXPECT_EQ(s->f.group, "plan");
    EXPECT_GT(s->filterGen, gen);
    choose(s->mode, QString());
    EXPECT_FALSE(s->f.filters[size_t(indIndex("minute"))].on);
}

// Four wins, one loss and two pushes: pushes stay out of the rate, 4 / 5 = 80%, but are in the
// count of 7.
TEST_F(Page, LockGroupMakesANamedPlan)
{
    addPlans({"A"});
    SimEngineProbe(engine).setBets(BetList{settled(1, "A", 10, 1, "ah", 55), settled(2, "A", 10, 1, "ah", 56),
                                           settled(3, "A", 10, 1, "ah", 55), settled(4, "A", 10, 1, "ah", 56),
                                           settled(5, "A", -10, 1, "ah", 55), settled(6, "A", 0, 1, "ah", 55),
                                           settled(7, "A", 0, 1, "ah", 56)});
    open();
    page->setTab(2);
    StatsTab* s = page->statsTab();
    s->showLock = true;
    s->toggleLockKey("minute", true);
    s->f.lockWidth = "5";
    s->lockFindNow();
    ASSERT_TRUE(s->lockRows);
    ASSERT_EQ(s->lockRows->size(), 1u);
    s->genLock(0);
    ASSERT_EQ(engine.plans().size(), 2u);
    EXPECT_EQ(engine.plans().back()->name, "由A锁定：胜率80%（7单）");
    const Rng& r = *engine.plans().back()->condOf("minute");
    // The plan gets the lowest and highest minute found in the group, 55 and 56, not the full
    // width of 5 that was asked for.
    EXPECT_EQ(r.min, 55);
    EXPECT_EQ(r.max, 56);
}

// The refusals come in a fixed order: no scope, then neither direction chosen, then too few bets.
// Each step mends one of them to reach the next.
TEST_F(Page, SmartRefusalsAndAResult)
{
    addPlans({"A"});
    for (int i = 1; i <= 29; ++i)
        SimEngineProbe(engine).addBet(settled(i, "A", i % 3 == 0 ? -10 : 10, 1, "ah", 20 + i));
    open();
    page->setTab(2);
    StatsTab* s = page->statsTab();
    s->showSmart = true;
    s->refresh();
    s->runSmart();
    EXPECT_EQ(snack(), "先在“统计范围”里选一个方案");
    choose(s->scope, "A");
    s->findWin = false;
    s->runSmart();
    EXPECT_EQ(snack(), "“高胜率”“高负率”至少勾一个");
    s->findWin = true;
    s->runSmart();
    EXPECT_EQ(snack(), "这个方案已结算的单只有 29 张，至少要 30 张才能分析");
    // Brings the total to 80 settled bets, well past the minimum of 30.
    for (int i = 30; i <= 80; ++i)
        SimEngineProbe(engine).addBet(settled(i, "A", i % 3 == 0 ? -10 : 10, 1, "ah", 20 + i));
    s->refresh();
    s->runSmart();
    // The run goes on after runSmart() returns, so the button is disabled meanwhile and the result
    // has to be waited for.
    EXPECT_TRUE(s->smartBusy);
    EXPECT_FALSE(s->smartRun->isEnabled());
    ASSERT_TRUE(waitFor([&] { return !s->smartBusy; }, 60000));
    ASSERT_TRUE(s->smartRows.has_value());
    EXPECT_EQ(s->smartAll.n, 80);
    // 56 is seven tenths of 80, which leaves the last 24 bets for the recent figures.
    EXPECT_EQ(s->smartRecent.n, 80 - 56);
    // Finding a combination is not guaranteed, so the plan's name is checked only if there is a
    // row.
    if (!s->smartRows->empty()) {
        s->genSmart(0);
        EXPECT_TRUE(engine.plans().back()->name.startsWith("由A智能分析"));
    }
    // The rows belong to the scope they were computed for, so another scope throws them away.
    s->chooseScope(QString());
    EXPECT_FALSE(s->smartRows.has_value());
}

TEST_F(Page, SmartCapFollowsTheComputer)
{
    struct C {
        int cores, mem;
        qint64 n;
        int cap;
    };
    // Cores, memory and the number of bets all count. With 8 cores and 600000 bets, 32 of memory
    // allows 10 conditions and 8 allows 8; two cores get 5 even for ten bets.
    const C cases[] = {{4, 16, 10, 8},      {2, 0, 10, 5},     {8, 0, 200001, 6},
                       {8, 32, 600000, 10}, {8, 8, 600000, 8}, {16, 4, 10, 8}};
    for (const C& c : cases)
        EXPECT_EQ(smartCondCap(PcInfo{c.cores, c.mem}, c.n), c.cap) << c.cores << " " << c.mem << " " << c.n;
    EXPECT_EQ(smartCondCap(std::nullopt, 10), 10);
    Plan base("A");
    base.condOf("lineMove")->on = true;
    const QStringList keys = smartKeys(base, "ah", "pre");
    // A condition the plan already uses is not searched again, and the minute is left out because
    // it has no meaning before the match.
    EXPECT_FALSE(keys.contains("lineMove"));
    EXPECT_FALSE(keys.contains("minute"));
    EXPECT_TRUE(keys.contains("price"));
}

// A found range narrows the plan's own one instead of replacing it: 0.8 to 1.0 met with "from 0.9"
// gives 0.9 to 1.0, the upper bound staying since the pick has none. A losing pick turns reverse
// on.
TEST_F(Page, SmartPickIntersectsARange)
{
    Plan p("A");
    Rng& r = *p.condOf("price");
    r.on = true;
    r.min = 0.8;
    r.max = 1.0;
    SmartPick pick;
    Rng q;
    q.on = true;
    q.min = 0.9;
    pick.conds = {{"price", q}};
    pick.lose = true;
    applySmartPick(p, pick, false);
    EXPECT_EQ(p.condOf("price")->min, 0.9);
    EXPECT_EQ(p.condOf("price")->max, 1.0);
    EXPECT_TRUE(p.reverse);
}

} // namespace
