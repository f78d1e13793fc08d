/*
 * Drives a real HomePage against an in-memory Store and a fake simulator, and checks both
 * directions: what clicks and keys write to the Store, and what Store changes show on the page.
 * The HomeTest fixture owns the services, the relay and the host widget, and a test calls make()
 * to put the page on that host. Input goes from a widget to the Store and comes back to the
 * widgets through touch() or refresh(). Work that ends later, such as loading the push settings,
 * is awaited with waitFor(). Values the fake simulator copies when it is created have to be set
 * before make().
 */
#include "app/ui/home_page.h"
#include "support/store_fixture.h"

#include "alerts/goal_alert.h"
#include "alerts/notify.h"
#include "alerts/ui/goal_card.h"
#include "core/ui/widgets.h"
#include "app/relay.h"
#include "app/services.h"
#include "core/ui/chrome.h"
#include "core/ui/controls.h"
#include "app/ui/league_dialog.h"
#include "app/ui/notice_bar.h"
#include "app_ui/ui_fixture.h"
#include "board/board_fixture.h"
#include "board/board_model.h"
#include "board/ui/books_dialog.h"
#include "board/ui/history_dialog.h"
#include "board/ui/odds_grid.h"
#include "board/ui/team_history_dialog.h"
#include "board/board_fetch.h"
#include "core/league.h"
#include "core/prefs.h"
#include "core/store.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QPushButton>
#include <QTimer>

using testsupport::waitFor;
using uitest::click;

namespace {

// Member order matters here: prefs comes before services, which takes its address, and host comes
// before page, so that the page is destroyed first. The page is a child of host but is owned by
// the unique_ptr; were host to go first, it would delete the page and leave the pointer dangling.
class HomeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        WinCtl::reset();
        // The theme object is shared by all tests in the process, so a pointer to the prefs of an
        // earlier fixture must not stay in it when the theme is applied.
        AppTheme::I().setPrefs(nullptr);
        AppTheme::I().apply(QStringLiteral("light"));
        // Ties the Store to the in-memory prefs, which lets a test read a toolbar choice back from
        // prefs.
        store.init(&prefs);
        // snack() and ModalOverlay::openOn() look on this widget, so it has to be marked as the
        // place for snacks and dialogs.
        host.setProperty(kOverlayHostProperty, true);
        host.resize(1300, 800);
    }
    // Ends the page while the host, relay and services it refers to still exist, also for tests
    // that never call dispose().
    void TearDown() override { page.reset(); }

    // Builds the page, connects its dash signal and, when show is set, waits for the window to be
    // exposed. The returned pointer is borrowed: it is valid until page is reset.
    HomePage* make(bool show = true)
    {
        HomePage::Options o;
        o.prefs = &prefs;
        // Logout and refresh only count their calls, so the page stays in place after either
        // action and the test can go on using it.
        page = std::make_unique<HomePage>(
            services, Me{QStringLiteral("tester")}, session, relay, [this] { ++logouts; }, [this] { ++refreshes; }, o,
            &host);
        // What the composition root does with the page's dash pushes.
        QObject::connect(page.get(), &HomePage::dashPushWanted, [this, p = page.get()](bool wanted) {
            // Emptied first, so that a false value leaves no hook at all. The new hook holds a
            // bare page pointer and therefore must be cleared before the page is destroyed.
            dashHook = nullptr;
            if (wanted)
                dashHook = [p](const NotifyDash& hit) { p->dashHit(hit); };
            // Records the resulting state rather than the argument, so the order of setting and
            // clearing can be compared as a list.
            hookCalls << (dashHook ? QStringLiteral("set") : QStringLiteral("clear"));
        });
        // The host has no layout, so the page does not follow its size; a test that resizes the
        // host has to resize the page as well.
        page->resize(host.size());
        if (show) {
            host.show();
            EXPECT_TRUE(QTest::qWaitForWindowExposed(&host));
        }
        return page.get();
    }
    // Picks an entry of a choice list as the user would.
    static void choose(ChoiceBox* box, const QString& key)
    {
        // findData() gives -1 for an unknown key. The assertion then leaves this helper, not the
        // test that called it.
        const int i = box->findData(key);
        ASSERT_GE(i, 0) << key.toStdString();
        box->setCurrentIndex(i);
        // A Qt combo box emits activated() for user input but not for setCurrentIndex(), so the
        // signal that marks a user's choice is sent by hand.
        emit box->activated(i);
    }
    // An empty result means that no snack is up, or that its text is empty.
    QString snack()
    {
        QLabel* s = currentSnackOn(&host);
        return s ? s->text() : QString();
    }

    // Runs while services is being initialised, before sim, holdLoad and report, which are
    // declared further down. It may therefore only store the lambda; the factory has to be called
    // after the fixture is complete.
    Services::Options servicesOptions()
    {
        Services::Options o;
        o.prefs = &prefs;
        o.makeSim = [this](Store&) {
            auto s = std::make_unique<uitest::FakeSim>();
            // Copied once at creation. A later change to the fixture's holdLoad or report does not
            // reach the simulator; it has to be made through sim.
            s->holdLoad = holdLoad;
            s->report = report;
            // Keeps a borrowed pointer before the ownership goes to the caller. It is good for as
            // long as the caller keeps the simulator.
            sim = s.get();
            return s;
        };
        return o;
    }

    MemoryPrefs prefs;
    Services services{servicesOptions()};
    // A reference into services, so it must be declared after it.
    Store& store = services.store();
    // Nothing is expected to listen at this address. The tests use that to get requests that fail
    // quickly and without a real server.
    Session session{QStringLiteral("127.0.0.1:1"), QStringLiteral("win-test0001")};
    Relay relay{store, nullptr};
    QWidget host;
    std::unique_ptr<HomePage> page;
    // Null until the factory in servicesOptions() has run.
    uitest::FakeSim* sim = nullptr;
    bool holdLoad = false;
    QString report;
    // Plays the part of the engine's hook: empty while the page wants no dash pushes, otherwise a
    // call into dashHit().
    std::function<void(const NotifyDash&)> dashHook;
    QStringList hookCalls;
    int logouts = 0, refreshes = 0;
};

TEST_F(HomeTest, StartWiresTheEnginesAndStartsTheTimers)
{
    HomePage* p = make();
    ASSERT_TRUE(sim);
    EXPECT_EQ(relay.sim(), sim);
    // With holdLoad off the load completes at once, and the catch-up and the sync follow it in
    // this order. With the load held, the list stops after "load".
    EXPECT_EQ(sim->calls, (QStringList{"load", "catchUp", "syncJc"}));
    EXPECT_TRUE(bool(relay.onNotify));
    ASSERT_TRUE(p->tickTimer() && p->meTimer() && p->jcTimer());
    EXPECT_EQ(p->tickTimer()->interval(), 1000);
    // In milliseconds: 600 * 1000 is ten minutes, and the 21600 * 1000 below is six hours.
    EXPECT_EQ(p->meTimer()->interval(), 600 * 1000);
    EXPECT_EQ(p->jcTimer()->interval(), 21600 * 1000);
    EXPECT_TRUE(p->tickTimer()->isActive() && p->meTimer()->isActive() && p->jcTimer()->isActive());
    // The dash hook comes once the push settings are loaded; the goal cards after the first frame.
    ASSERT_TRUE(waitFor([&] { return bool(dashHook); }));
    ASSERT_TRUE(waitFor([&] { return p->goalAlert() != nullptr; }));
    EXPECT_TRUE(store.goalListened());
    EXPECT_TRUE(GoalCardLayer::of(*p->goalAlert()));
    // The heartbeat steps the simulator.
    p->tickTimer()->setInterval(5);
    // The interval was cut from 1000 ms to 5 ms just above, so the wait does not depend on a full
    // second passing.
    EXPECT_TRUE(waitFor([&] { return sim->ticks >= 1; }));
}

TEST_F(HomeTest, TeardownRunsInItsOrderAndLeavesNothingBehind)
{
    HomePage* p = make();
    // Both late parts must be up before the teardown, or there would be no hook to clear and no
    // goal card layer to remove.
    ASSERT_TRUE(waitFor([&] { return p->goalAlert() && bool(dashHook); }));
    // Fetched before dispose() because the layer is looked up by this object afterwards. The alert
    // has to outlive dispose() for that lookup to be valid.
    GoalAlert* goal = p->goalAlert();
    p->dispose();
    EXPECT_FALSE(p->tickTimer()->isActive());
    EXPECT_FALSE(p->meTimer()->isActive());
    EXPECT_FALSE(p->jcTimer()->isActive());
    EXPECT_FALSE(bool(relay.onNotify));
    // One "set" from the start and one "clear" from dispose(): the hook is not set again on the
    // way out.
    EXPECT_EQ(hookCalls, (QStringList{"set", "clear"}));
    // The flush comes last, so no simulator call follows the saving of its state.
    EXPECT_EQ(sim->calls.last(), QStringLiteral("flush"));
    EXPECT_FALSE(store.goalListened());
    EXPECT_FALSE(GoalCardLayer::of(*goal));
    // Nothing more happens from the page: a Store change does not reach it.
    const int flushes = int(sim->calls.count(QStringLiteral("flush")));
    store.editDisplay([&](DisplaySettings& d) { d.market = QStringLiteral("ou"); });
    store.touch();
    // The box keeps its earlier choice although the Store now says "ou" and has announced a
    // change. This relies on the default market being something other than "ou".
    EXPECT_NE(p->marketBox()->value(), QStringLiteral("ou"));
    page.reset();
    // Checked after page.reset(), when the page object itself is gone and the relay must not keep
    // a pointer to its simulator.
    EXPECT_EQ(relay.sim(), nullptr);
    // The count was taken right after dispose(), so it shows that one dispose() flushes exactly
    // once.
    EXPECT_EQ(flushes, 1);
}

TEST_F(HomeTest, LogoutBeforeTheLoadFinishesStillTearsDownCleanly)
{
    // Set before make(), because the simulator copies it when it is created.
    holdLoad = true;
    HomePage* p = make();
    EXPECT_FALSE(p->engineLoaded());
    p->dispose();
    // The flush happens even though the load has not ended, while the catch-up and the sync, which
    // wait for the load, are absent.
    EXPECT_EQ(sim->calls, (QStringList{"load", "flush"}));
    // The late load shows nothing and asks nothing more of the session.
    sim->report = QStringLiteral("有 1 张模拟单三天内未取得有效比分，已作废");
    // Completes the held load after the page was disposed. The report was given to the simulator
    // directly, so there would be something to show if the page still listened.
    sim->loadDone();
    // Lets queued calls run first, so that the empty snack below is not just a matter of timing.
    QCoreApplication::processEvents();
    EXPECT_TRUE(snack().isEmpty());
    EXPECT_EQ(sim->calls, (QStringList{"load", "flush"}));
    EXPECT_FALSE(p->noticeBar()->scrolling());
}

TEST_F(HomeTest, TheCatchUpReportShowsAsAFloatingSnack)
{
    report = QStringLiteral("超过3天未登录，已作废 2 张三天前的未结算单");
    make();
    EXPECT_EQ(snack(), report);
    // This report has a fixed width of 420, unlike the 260 of the radar failure and the full-width
    // bar of the push failure.
    EXPECT_EQ(currentSnackOn(&host)->width(), 420);
}

TEST_F(HomeTest, ToolbarChoicesWriteTheStoreAndTouchIt)
{
    HomePage* p = make();
    // One row per choice list: the key to pick and a check that reads the matching Store field
    // afterwards.
    struct Row {
        ChoiceBox* box;
        QString key;
        std::function<bool()> stored;
    };
    const Row rows[] = {
        {p->marketBox(), QStringLiteral("ah_ht+ou_ht"),
         [&] { return store.display().market == QStringLiteral("ah_ht+ou_ht"); }},
        {p->linesBox(), QStringLiteral("5"), [&] { return store.display().numLines == 5; }},
        {p->fmtBox(), QStringLiteral("mix"), [&] { return store.display().oddsFmt == QStringLiteral("mix"); }},
        {p->soundBox(), QStringLiteral("horn"), [&] { return store.display().goalSoundId == QStringLiteral("horn"); }},
    };
    for (const Row& r : rows) {
        // Read anew for each row, so the check below means exactly one touch per choice and not a
        // running total.
        const qint64 rev = store.touchRev();
        choose(r.box, r.key);
        EXPECT_TRUE(r.stored()) << r.key.toStdString();
        EXPECT_EQ(store.touchRev(), rev + 1) << r.key.toStdString();
    }
    // The choice has gone through the Store into the prefs, so it is there for the next start.
    EXPECT_EQ(prefs.getText(QStringLiteral("market"), {}), QStringLiteral("ah_ht+ou_ht"));
    EXPECT_EQ(p->marketBox()->count(), 16);
    EXPECT_EQ(p->soundBox()->count(), 16);
    EXPECT_EQ(p->linesBox()->labels(), (QStringList{"单盘", "双盘", "三盘", "多盘(5)"}));
}

TEST_F(HomeTest, CheckBoxesAndTheLowPowerActionFlipTheirFields)
{
    HomePage* p = make();
    struct Row {
        QCheckBox* box;
        // Points straight into the Store's settings. It stays valid because editDisplay() changes
        // that object in place instead of replacing it.
        const bool* field;
    };
    const Row rows[] = {{p->commonBox(), &store.display().commonOnly},
                        {p->favsBox(), &store.display().favsOnly},
                        {p->goalTipBox(), &store.display().goalTip},
                        {p->goalSoundBox(), &store.display().goalSound}};
    for (const Row& r : rows) {
        // A copy of the value before the click, so the check is for a flip and does not depend on
        // the field's default.
        const bool before = *r.field;
        const qint64 rev = store.touchRev();
        click(r.box);
        EXPECT_EQ(*r.field, !before) << r.box->text().toStdString();
        EXPECT_EQ(store.touchRev(), rev + 1);
    }
    // "只看关注" changes the goal panel's caption.
    EXPECT_EQ(p->goalCaption()->text(), QStringLiteral("进球提醒（仅关注）"));
    TbButton* low = p->action(QStringLiteral("lowPower"));
    EXPECT_EQ(low->label(), QStringLiteral("低配"));
    click(low);
    EXPECT_TRUE(store.lowPower());
    EXPECT_EQ(low->label(), QStringLiteral("低配：开"));
    // The fallback is the opposite of the expected value here and in the check for true further
    // down, so a key that was never written would not pass.
    EXPECT_TRUE(prefs.getBool(QStringLiteral("lowPower"), false));
    click(low);
    EXPECT_FALSE(store.lowPower());
    EXPECT_FALSE(prefs.getBool(QStringLiteral("lowPower"), true));
    EXPECT_EQ(low->label(), QStringLiteral("低配"));
    EXPECT_EQ(low->tip(), QStringLiteral("低配模式：降低界面绘制频率和装饰效果"));
}

TEST_F(HomeTest, TheSearchFieldStoresTheTextAsTypedAndIsNotOverwrittenWhileFocused)
{
    HomePage* p = make();
    SearchField* f = p->searchField();
    f->setFocus();
    // The leading space is part of the input: the Store must hold " ars" untrimmed, or the next
    // refresh could alter what the user is typing.
    QTest::keyClicks(f, QStringLiteral(" ars"));
    EXPECT_EQ(store.display().search, QStringLiteral(" ars"));
    EXPECT_TRUE(f->clearAction()->isVisible());
    // A change elsewhere does not reach the field while the user types in it.
    store.editDisplay([&](DisplaySettings& d) { d.search = QStringLiteral("other"); });
    // The refresh skips the field while it has the focus; otherwise "other" would replace the
    // half-typed text and move the cursor.
    p->refresh();
    EXPECT_EQ(f->text(), QStringLiteral(" ars"));
    // Puts the Store back in step with the field, so that the clear action starts from equal
    // values and the empty string can only come from it.
    store.editDisplay([&](DisplaySettings& d) { d.search = QStringLiteral(" ars"); });
    f->clearAction()->trigger();
    EXPECT_EQ(store.display().search, QString());
    EXPECT_TRUE(f->text().isEmpty());
    EXPECT_FALSE(f->clearAction()->isVisible());
    f->clearFocus();
    // Moves the focus out of the field, which makes it follow the Store again.
    p->setFocus();
    store.editDisplay([&](DisplaySettings& d) { d.search = QStringLiteral("liv"); });
    p->refresh();
    EXPECT_EQ(f->text(), QStringLiteral("liv"));
}

TEST_F(HomeTest, RefreshShowsTheStoreWithoutTouchingIt)
{
    HomePage* p = make();
    store.editDisplay([&](DisplaySettings& d) { d.market = QStringLiteral("ou"); });
    store.editDisplay([&](DisplaySettings& d) { d.numLines = 3; });
    store.editDisplay([&](DisplaySettings& d) { d.oddsFmt = QStringLiteral("my"); });
    store.editDisplay([&](DisplaySettings& d) { d.commonOnly = true; });
    store.editDisplay([&](DisplaySettings& d) { d.tab = QStringLiteral("early"); });
    store.editDisplay([&](DisplaySettings& d) { d.goalSoundId = QStringLiteral("unknown-id"); });
    // Read after the edits and before the refresh, so any difference below would come from
    // refresh() itself.
    const qint64 rev = store.touchRev();
    int changes = 0;
    QObject::connect(&store, &Store::changed, [&] { ++changes; });
    // Filling the boxes must not count as a user's choice. If it did, refresh() would touch the
    // Store, and a touch makes the page refresh again.
    p->refresh();
    EXPECT_EQ(store.touchRev(), rev);
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(p->marketBox()->currentText(), QStringLiteral("大小球"));
    EXPECT_EQ(p->linesBox()->currentText(), QStringLiteral("三盘"));
    EXPECT_EQ(p->fmtBox()->currentText(), QStringLiteral("马来盘"));
    EXPECT_TRUE(p->commonBox()->isChecked());
    EXPECT_TRUE(p->tabs()->button(QStringLiteral("early"))->selected());
    // Selecting one tab has to release the other, so both are checked.
    EXPECT_FALSE(p->tabs()->button(QStringLiteral("live"))->selected());
    // An unknown sound shows as "whistle1"; the stored value is left alone.
    EXPECT_EQ(p->soundBox()->currentText(), QStringLiteral("口哨·裁判双响"));
    EXPECT_EQ(store.display().goalSoundId, QStringLiteral("unknown-id"));
    // A market the list does not hold shows no item and keeps the value.
    store.editDisplay([&](DisplaySettings& d) { d.market = QStringLiteral("zz"); });
    p->refresh();
    // -1 is Qt's index for no selection. Falling back to the first entry would show a market that
    // the board is not using.
    EXPECT_EQ(p->marketBox()->currentIndex(), -1);
    EXPECT_EQ(store.display().market, QStringLiteral("zz"));
}

// The label needs a Store and no page, so this runs without the fixture. With three leagues in the
// tab, the focus set of the last row has two that exist and one that does not, which gives the
// count 2. One match shows the league's own name, and none shows the text for all leagues.
TEST(FocusLabel, CountsTheFocusedLeaguesThatTheTabHas)
{
    Store store;
    store.setLeagues({QStringLiteral("英超"), QStringLiteral("西甲"), QStringLiteral("德甲")});
    struct Row {
        QStringList focus;
        const char* label;
    };
    const Row rows[] = {
        {{}, "全部联赛"},
        {{QStringLiteral("不在")}, "全部联赛"},
        {{QStringLiteral("西甲"), QStringLiteral("不在")}, "西甲"},
        {{QStringLiteral("英超"), QStringLiteral("西甲"), QStringLiteral("不在")}, "已选 2 个联赛"},
    };
    for (const Row& r : rows) {
        // Replaces the whole set of the current tab, so nothing is carried over from one row to
        // the next.
        store.editDisplay(
            [&](DisplaySettings& d) { d.focusByTab[d.tab] = OSet<QString>(r.focus.begin(), r.focus.end()); });
        EXPECT_EQ(HomePage::focusLabel(store), QString::fromUtf8(r.label));
    }
    // Each tab has its own set.
    store.editDisplay([&](DisplaySettings& d) { d.tab = QStringLiteral("early"); });
    // The first tab still has its three entries from the last row, yet "early" has none and shows
    // the text for all leagues.
    EXPECT_EQ(HomePage::focusLabel(store), QStringLiteral("全部联赛"));
}

TEST_F(HomeTest, TabsWriteTheStoreAndShowTheSelectedOne)
{
    HomePage* p = make();
    // The tab strip follows without an explicit refresh() from the test: the click writes the
    // Store, and the page answers that change.
    click(p->tabs()->button(QStringLiteral("early")));
    EXPECT_EQ(store.display().tab, QStringLiteral("early"));
    EXPECT_TRUE(p->tabs()->button(QStringLiteral("early"))->selected());
    EXPECT_FALSE(p->tabs()->button(QStringLiteral("live"))->selected());
    QStringList labels;
    for (TabButton* b : p->tabs()->buttons())
        labels << b->label();
    EXPECT_EQ(labels, (QStringList{"今日", "滚球", "早盘", "足彩"}));
    EXPECT_EQ(p->tabs()->buttons()[0]->size(), QSize(74, 28));
}

// Tab goes on from the search field through the board tabs and the radar launchers; Space, Enter
// or Return presses the one that has the keyboard.
TEST_F(HomeTest, TheTabsAndTheRadarLaunchersTakeTheKeyboard)
{
    QStringList started;
    // Stands in for starting a process: it notes the first argument, which names the radar, and
    // returns a filled optional so the relay takes the window as started.
    relay.starter = [&](const QString&, const QStringList& args, const QProcessEnvironment&) -> std::optional<qint64> {
        started << args.first();
        return 4242;
    };
    // Without a running relay a launcher cannot open its window and shows a failure snack instead.
    relay.start();
    HomePage* p = make();
    host.activateWindow();
    // Keyboard focus is only given out in an active window; before that,
    // QApplication::focusWidget() could be null.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&host));
    p->leaguePick()->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(p->leaguePick()->hasFocus());
    QList<QWidget*> want;
    for (TabButton* b : p->tabs()->buttons())
        want << b;
    for (Pill* pill : p->radarPills())
        want << pill;
    QList<QWidget*> reached;
    // At most 40 Tab presses, so the loop ends even when a widget cannot be reached. There are 4
    // tabs and 7 launchers, thus 11 widgets to find.
    for (int i = 0; i < 40 && reached.size() < want.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        // Other focus stops on the way are passed over, but a wanted widget is added on each
        // visit, so a wrong order or a repeat shows up in the comparison.
        if (want.contains(QApplication::focusWidget()))
            reached << QApplication::focusWidget();
    }
    EXPECT_EQ(reached, want) << "each once, the tabs first";

    p->tabs()->button(QStringLiteral("early"))->setFocus(Qt::TabFocusReason);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    EXPECT_EQ(store.display().tab, QStringLiteral("early"));
    p->radarPills()[1]->setFocus(Qt::TabFocusReason);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    // The launcher at index 1 is the dash radar. The Space pressed on the tab before it must not
    // have started anything, hence a list of exactly one.
    EXPECT_EQ(started, QStringList{QStringLiteral("--radar=dash")});
    // A click does not take the keyboard from where it is.
    p->searchField()->setFocus();
    click(p->tabs()->button(QStringLiteral("live")));
    EXPECT_TRUE(p->searchField()->hasFocus());
    relay.stop();
}

// While the page is shown the window keeps a size at which the board stays usable: at its
// minimum the toolbar takes at most four lines and the board shows eight rows. The login page that
// follows gets the window's own minimum back.
TEST_F(HomeTest, AtTheSmallestWindowTheBoardKeepsEightRows)
{
    store.editDisplay([](DisplaySettings& d) { d.market = QStringLiteral("ah+hh"); }); // the widest market choice
    // Taken before make(), since the page replaces the window's minimum with its own.
    const QSize own = host.minimumSize();
    HomePage* p = make();
    p->refresh();
    // The new minimum does not have to be there when make() returns, so the test waits for it to
    // change.
    ASSERT_TRUE(waitFor([&] { return host.minimumSize() != own; }));
    // Qt holds a resize to the minimum size, so asking for 0 by 0 gives the smallest window
    // allowed.
    host.resize(0, 0);
    EXPECT_EQ(host.size(), host.minimumSize());
    page->resize(host.size());
    // Lets the layout take the new size before any position is measured.
    QCoreApplication::processEvents();
    // Counts toolbar lines from the vertical centres of the controls. Centres of 20, 22 and 60
    // give two lines: 20 is more than 8 away from the starting -1, 22 is within 8 of 20, and 60
    // begins a new line. Each control is compared with the one before it, so the list has to
    // follow the order on screen.
    int lines = 0, lastY = -1;
    QList<QWidget*> controls = {p->marketBox(), p->linesBox(), p->fmtBox(),      p->leaguePick(),
                                p->commonBox(), p->favsBox(),  p->searchField(), p->tabs()};
    for (Pill* pill : p->radarPills())
        controls << pill;
    controls << p->goalCaption()->parentWidget();
    for (QWidget* w : controls) {
        // Centres are used instead of top edges because controls of different height on one line
        // share a middle, not a top.
        const int y = w->mapTo(p->toolbarCard(), QPoint(0, w->height() / 2)).y();
        if (std::abs(y - lastY) > 8)
            ++lines;
        lastY = y;
    }
    EXPECT_LE(lines, 4);
    // Eight rows of 40 px, so the list needs at least 320 px.
    EXPECT_GE(p->board()->listHeight(), 8 * 40);
    p->dispose();
    EXPECT_EQ(host.minimumSize(), own);
}

TEST_F(HomeTest, TheUnhideButtonCountsBothSetsAndEmptiesThem)
{
    HomePage* p = make();
    // With both hidden sets empty there is nothing to bring back, so the button is not shown.
    EXPECT_FALSE(p->unhidePill()->isVisible());
    store.editDisplay([&](DisplaySettings& d) { d.hiddenL = {QStringLiteral("a"), QStringLiteral("b")}; });
    store.editDisplay([&](DisplaySettings& d) {
        d.hiddenM = {QStringLiteral("m1"), QStringLiteral("m2"), QStringLiteral("m3")};
    });
    // The edits alone do not announce a change; the touch makes the page count again.
    store.touch();
    EXPECT_TRUE(p->unhidePill()->isVisible());
    // Two leagues and three matches are added up to 5.
    EXPECT_EQ(p->unhidePill()->text(), QStringLiteral("取消隐藏(5)"));
    EXPECT_TRUE(p->unhidePill()->on());
    click(p->unhidePill());
    EXPECT_TRUE(store.display().hiddenL.empty());
    EXPECT_TRUE(store.display().hiddenM.empty());
    // The click also has to touch the Store, since the button goes away without a refresh from the
    // test.
    EXPECT_FALSE(p->unhidePill()->isVisible());
}

TEST_F(HomeTest, RadarPillsOpenTheirWindowsAndTheStrategyWindowWaitsForTheLoad)
{
    QStringList started;
    relay.starter = [&](const QString&, const QStringList& args, const QProcessEnvironment&) -> std::optional<qint64> {
        started << args.first();
        return 4242;
    };
    relay.start();
    // Keeps the simulator in its loading state, so the strategy launcher has something to wait
    // for.
    holdLoad = true;
    HomePage* p = make();
    QStringList labels;
    for (Pill* pill : p->radarPills())
        labels << pill->text();
    EXPECT_EQ(labels, (QStringList{"策略雷达", "打水雷达", "错盘雷达", "胜平负雷达", "升降水", "升降盘", "赔率历史"}));
    EXPECT_TRUE(p->radarPills()[0]->primary());
    // This first click only leaves a request behind, because the load is held. The dash radar
    // clicked next does not depend on the simulator and starts at once, which is why it is alone
    // in the list.
    click(p->radarPills()[0]);
    click(p->radarPills()[1]);
    EXPECT_EQ(started, QStringList{QStringLiteral("--radar=dash")});
    // Ending the load releases the waiting request, so "sim" comes after "dash" although it was
    // clicked first.
    sim->loadDone();
    EXPECT_EQ(started, (QStringList{QStringLiteral("--radar=dash"), QStringLiteral("--radar=sim")}));
    // A second click within 6 s starts no second window.
    click(p->radarPills()[1]);
    EXPECT_EQ(started.size(), 2);
    relay.stop();
}

TEST_F(HomeTest, ARadarThatCannotOpenSaysSo)
{
    HomePage* p = make(); // the relay has no port
    click(p->radarPills()[2]);
    // The failure is told to the user; a launcher that did nothing would look like a missed click.
    EXPECT_EQ(snack(), QStringLiteral("打不开雷达窗口"));
    EXPECT_EQ(currentSnackOn(&host)->width(), 260);
}

TEST_F(HomeTest, TheRadarNotifyHookAnswersUntilTheChannelsAreSet)
{
    // The answer is an optional text: a text is the error to show in the radar window, while an
    // empty optional means the page is not ready.
    HomePage* p = make();
    std::optional<QString> answer;
    bool done = false;
    relay.onNotify(QStringLiteral("t"), QStringLiteral("x"), [&](std::optional<QString> a) {
        answer = a;
        done = true;
    });
    // Checked without waiting: when no channel is set, the callback runs inside the onNotify()
    // call.
    ASSERT_TRUE(done);
    EXPECT_EQ(answer, QStringLiteral("请先在主窗口“推送”中设置 Telegram 或邮箱"));
    // A ready channel with the server out of reach: one retry, and its error goes back.
    Notifier* n = p->notifier();
    // Shortens the pause before the retry, so both attempts fit well inside the 10 s wait below.
    n->retryDelayMs = 50;
    n->cfg.tgOn = true;
    n->cfg.tgToken = QStringLiteral("tok");
    n->cfg.tgChats = QStringLiteral("1");
    // The flag and the answer are shared by all three requests, so the flag must be cleared before
    // each new one.
    done = false;
    relay.onNotify(QStringLiteral("t"), QStringLiteral("x"), [&](std::optional<QString> a) {
        answer = a;
        done = true;
    });
    ASSERT_TRUE(waitFor([&] { return done; }, 10000));
    ASSERT_TRUE(answer);
    // Only the start is compared, since the rest is the network error and differs between systems.
    EXPECT_TRUE(answer->startsWith(QStringLiteral("连不上服务器："))) << answer->toStdString();
    // A request still running when the page goes is answered as not ready.
    n->retryDelayMs = 60000;
    done = false;
    // A marker value: it tells an empty optional delivered by the callback from an answer that was
    // never written.
    answer = QStringLiteral("unset");
    relay.onNotify(QStringLiteral("t"), QStringLiteral("x"), [&](std::optional<QString> a) {
        answer = a;
        done = true;
    });
    // With a retry pause of 60 s the request cannot finish by itself first, so dispose() has to
    // answer it. The flag is read straight afterwards, which means the callback runs within
    // dispose().
    p->dispose();
    EXPECT_TRUE(done);
    EXPECT_FALSE(answer);
}

TEST_F(HomeTest, ADashPushWithoutAChannelShowsTheFailureSnack)
{
    make();
    // The hook appears once the push settings are loaded; calling it earlier would throw, as an
    // empty std::function does.
    ASSERT_TRUE(waitFor([&] { return bool(dashHook); }));
    dashHook(NotifyDash{});
    // The push ends later than the hook call returns, so the snack is awaited.
    ASSERT_TRUE(waitFor([&] { return !snack().isEmpty(); }));
    EXPECT_EQ(snack(), QStringLiteral("打水雷达推送失败：请在主窗口“推送”中启用并填写 Telegram 或邮箱"));
    // The standard bar: across the window less the floating bar's side gaps.
    EXPECT_EQ(currentSnackOn(&host)->width(), host.width() - 30);
}

TEST_F(HomeTest, AFailedAccountRefreshKeepsTheNameAndTheTitleShowsTheStatus)
{
    HomePage* p = make();
    store.setStatus(QStringLiteral("已连接"), true);
    p->refresh();
    EXPECT_EQ(p->statusLabel()->text(), QStringLiteral("已连接"));
    p->refreshMe();
    // Runs the event loop for 300 ms to let the failed request come back. Checking at once would
    // pass before the failure could do anything to the name.
    QTest::qWait(300);
    EXPECT_EQ(p->loginLabel()->text(), QStringLiteral("tester"));
}

TEST_F(HomeTest, TitleActionsInTheirOrder)
{
    HomePage* p = make();
    QStringList shown;
    for (const char* n : {"refresh", "leagues", "books", "push", "lowPower", "account", "logout"}) {
        TbButton* b = p->action(QString::fromLatin1(n));
        ASSERT_TRUE(b) << n;
        // Icon buttons carry their text in the tip, so the refresh action is known by its tip and
        // the others by their label.
        shown << (b->isText() ? b->label() : b->tip());
    }
    EXPECT_EQ(shown, (QStringList{"刷新（重新连接并拉取最新数据）", "联赛", "公司", "推送", "低配", "账号", "退出"}));
    click(p->action(QStringLiteral("refresh")));
    EXPECT_EQ(refreshes, 1);
    click(p->action(QStringLiteral("logout")));
    EXPECT_EQ(logouts, 1);
    // The push action opens the settings over the window; the page takes them away when it goes.
    click(p->action(QStringLiteral("push")));
    ASSERT_EQ(ModalOverlay::openOn(&host).size(), 1);
    click(p->action(QStringLiteral("account")));
    // The second dialog is stacked on the first instead of replacing it.
    EXPECT_EQ(ModalOverlay::openOn(&host).size(), 2);
    // Takes both dialogs down with the page, because they are children of the window and would
    // otherwise stay over the login page.
    p->dispose();
    EXPECT_TRUE(ModalOverlay::openOn(&host).isEmpty());
}

TEST_F(HomeTest, TheBookmakersAndOddsHistoryDialogsAreOverlaysInsideTheWindow)
{
    store.editDisplay([&](DisplaySettings& d) { d.tab = QStringLiteral("all"); });
    store.editDisplay([&](DisplaySettings& d) { d.market = QStringLiteral("ah"); });
    StoreFixture(store).connected = true;
    const QString m = QStringLiteral("03-07 主队 v 客队");
    // One match an hour ahead, in seconds. Together with the quote in market "ah" and the tab
    // "all" it gives the board exactly one row.
    boardtest::meta(store, m, QStringLiteral("英格兰超级联赛"), Clock::nowMs() / 1000 + 3600);
    boardtest::quote(store, m, QStringLiteral("ah"), QStringLiteral("皇冠"), -0.25, {1.9, 1.95});
    HomePage* p = make();
    store.touch();
    OddsGrid* grid = p->board();
    // The board fills after the touch and not within it; cell positions are meaningless until the
    // row is there.
    ASSERT_TRUE(waitFor([&] { return grid->model()->rowCount() == 1; }));
    const QWidgetList before = QApplication::topLevelWidgets();
    // The windows that exist before any dialog is opened. noNewWindow() compares with this set, so
    // it has to be taken after the page is shown.
    const QSet<QWidget*> windows(before.begin(), before.end());
    auto noNewWindow = [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            // Only real windows and dialogs count; tool tips and popups are top-level widgets too
            // and would give false alarms.
            const bool window = w->windowType() == Qt::Window || w->windowType() == Qt::Dialog;
            if (window && w->isVisible() && !windows.contains(w)) {
                ADD_FAILURE() << w->metaObject()->className() << " " << w->objectName().toStdString();
                return false;
            }
        }
        return true;
    };

    // "公司": the card over a dimming layer that covers the whole page; a tap beside it cancels.
    click(p->action(QStringLiteral("books")));
    QList<ModalOverlay*> open = ModalOverlay::openOn(&host);
    ASSERT_EQ(open.size(), 1);
    auto* books = qobject_cast<BooksDialog*>(open[0]->card());
    ASSERT_TRUE(books);
    EXPECT_FALSE(books->isWindow());
    EXPECT_TRUE(noNewWindow());
    EXPECT_EQ(open[0]->geometry(), host.rect());
    EXPECT_EQ(books->size(), QSize(640, 560));
    EXPECT_EQ(books->geometry().center(), host.rect().center());
    // The card of 640 by 560 centred in 1300 by 800 begins at x 330 and y 120, so (10, 10) lies on
    // the dimming layer.
    click(open[0], QPoint(10, 10));
    EXPECT_TRUE(ModalOverlay::openOn(&host).isEmpty());

    // A price: the odds history of that match, market and bookmaker, closed by its close button.
    const QRect cell = grid->cellRect(0, grid->model()->fixedColumns());
    // The column index equals the number of fixed columns, which is the first price column behind
    // them.
    click(grid->viewport(), cell.center());
    open = ModalOverlay::openOn(&host);
    ASSERT_EQ(open.size(), 1);
    auto* history = qobject_cast<HistoryDialog*>(open[0]->card());
    ASSERT_TRUE(history);
    EXPECT_FALSE(history->isWindow());
    EXPECT_TRUE(noNewWindow());
    EXPECT_EQ(history->state()->book(), QStringLiteral("皇冠"));
    // No taller than the window leaves room for.
    EXPECT_EQ(history->size(), QSize(940, 720).boundedTo(host.size() - QSize(32, 48)));
    click(history->findChild<QPushButton*>(QStringLiteral("close")));
    EXPECT_TRUE(ModalOverlay::openOn(&host).isEmpty());

    // A secondary click on a team: its history, a card in the window like the others (no second
    // title bar), and the statistics of one of its games over it.
    const QRect teams = grid->cellRect(0, 3);
    // A right click, aimed above the middle of the cell so that it lands on a team name.
    QTest::mouseClick(grid->viewport(), Qt::RightButton, {}, QPoint(teams.left() + 20, teams.center().y() - 8));
    open = ModalOverlay::openOn(&host);
    ASSERT_EQ(open.size(), 1);
    auto* team = qobject_cast<TeamHistoryDialog*>(open[0]->card());
    ASSERT_TRUE(team);
    EXPECT_FALSE(team->isWindow());
    EXPECT_TRUE(noNewWindow());
    // With the host at 1300 by 800 the limit is 1268 by 752, so this card is cut from 780 to 752
    // in height. The odds history above fits with its 720.
    EXPECT_EQ(team->size(), QSize(1040, 780).boundedTo(host.size() - QSize(32, 48)));
    HGame game;
    game.home = QStringLiteral("主队");
    game.away = QStringLiteral("对手");
    team->setDetailOpener({});
    showTechDetail(team, std::make_shared<SessionFetch>(session), game);
    // The statistics lie over the team's history, so they are the second entry in the list.
    ASSERT_EQ(ModalOverlay::openOn(&host).size(), 2);
    EXPECT_TRUE(qobject_cast<TechDetailDialog*>(ModalOverlay::openOn(&host)[1]->card()));
    EXPECT_TRUE(noNewWindow());

    // They go with the page: they hold the session.
    click(grid->viewport(), cell.center());
    click(p->action(QStringLiteral("books")));
    // The team history and the statistics are still open, and the price and the bookmakers add two
    // more.
    ASSERT_EQ(ModalOverlay::openOn(&host).size(), 4);
    p->dispose();
    EXPECT_TRUE(ModalOverlay::openOn(&host).isEmpty());
}

// ---------------------------------------------------------------- league dialogs

class LeagueTest : public HomeTest {
protected:
    // Adds three matches, one per league, after the base set-up has initialised the Store; the
    // Store must be ready before the fixture writes into it.
    void SetUp() override
    {
        HomeTest::SetUp();
        for (const auto& [m, l] : std::vector<std::pair<const char*, const char*>>{{"01-01 A v B", "英格兰超级联赛"},
                                                                                   {"01-01 C v D", "西班牙甲级联赛"},
                                                                                   {"01-01 E v F", "意大利甲级联赛"}}) {
            Meta meta;
            meta.league = QString::fromUtf8(l);
            StoreFixture(store).metas[QString::fromUtf8(m)] = meta;
        }
    }
    // Opens one of the two league dialogs and also stores its overlay for clicks beside the card.
    // It returns null when no dialog came up or the card is of another type, so callers assert on
    // the result.
    LeagueDialog* open(LeagueDialog::Kind kind)
    {
        HomePage* p = make();
        // Lets the page finish its own pending updates first, so they do not replace the leagues
        // set below.
        QCoreApplication::processEvents();
        // The tab's leagues as the board rows would give them.
        store.setLeagues(
            {QStringLiteral("英格兰超级联赛"), QStringLiteral("西班牙甲级联赛"), QStringLiteral("意大利甲级联赛")});
        kind == LeagueDialog::Kind::Shown ? p->openLeagues() : p->openFocus();
        const QList<ModalOverlay*> o = ModalOverlay::openOn(&host);
        // A non-fatal check, since ASSERT macros cannot be used in a function that returns a
        // value; the empty list is dealt with in the next line.
        EXPECT_EQ(o.size(), 1);
        overlay = o.isEmpty() ? nullptr : o[0];
        return overlay ? qobject_cast<LeagueDialog*>(overlay->card()) : nullptr;
    }
    // Set by open() and borrowed; it must not be used once the dialog is closed.
    ModalOverlay* overlay = nullptr;
};

TEST_F(LeagueTest, SearchFindsALeagueByItsShortName)
{
    const QString full = QStringLiteral("英格兰超级联赛");
    const QString shortName = shortLeague(full);
    // A precondition: if the short name were part of the full one, the search below would match
    // the full name and prove nothing about short names.
    ASSERT_FALSE(full.contains(shortName)) << shortName.toStdString();
    LeagueDialog* d = open(LeagueDialog::Kind::Focus);
    ASSERT_TRUE(d);
    d->searchField()->setText(QStringLiteral(" ") + shortName + QStringLiteral(" "));
    // The spaces around the text are ignored; with them the search would find nothing.
    EXPECT_EQ(d->visible(), QStringList{full});
    EXPECT_TRUE(d->cell(full));
    // A league filtered out by the search has no cell at all, so the lookup gives null.
    EXPECT_FALSE(d->cell(QStringLiteral("西班牙甲级联赛")));
}

TEST_F(LeagueTest, FocusDialogSelectAllTakesTheVisibleOnesAndClearTakesEverything)
{
    LeagueDialog* d = open(LeagueDialog::Kind::Focus);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->caption(), QStringLiteral("只看这些联赛（不勾 = 全部）"));
    // Focused from outside and not matched by the coming search. It is there to show that clearing
    // also removes leagues the user cannot see at that moment.
    store.editDisplay([&](DisplaySettings& d) { d.focus().insert(QStringLiteral("意大利甲级联赛")); });
    d->setSearch(QStringLiteral("西班牙"));
    d->selectAll();
    EXPECT_TRUE(store.focus().count(QStringLiteral("西班牙甲级联赛")));
    // Select-all stops at the search result: the league that does not match stays out.
    EXPECT_FALSE(store.focus().count(QStringLiteral("英格兰超级联赛")));
    EXPECT_EQ(d->buttons()[1]->text(), QStringLiteral("清空"));
    click(d->buttons()[1]);
    EXPECT_TRUE(store.focus().empty());
    // A tap on a cell toggles its league.
    d->setSearch({});
    click(d->cell(QStringLiteral("英格兰超级联赛")));
    EXPECT_TRUE(store.focus().count(QStringLiteral("英格兰超级联赛")));
    EXPECT_TRUE(d->checked(QStringLiteral("英格兰超级联赛")));
    // The third button inverts the choice. One focused league out of three becomes the other two,
    // hence the size of 2.
    click(d->buttons()[2]);
    EXPECT_FALSE(store.focus().count(QStringLiteral("英格兰超级联赛")));
    EXPECT_EQ(store.focus().size(), 2u);
}

TEST_F(LeagueTest, ShownDialogListsHiddenLeaguesAndTouchesOnAnyClose)
{
    // Hidden, but absent from the leagues that open() sets. The dialog must still list it, or the
    // user could never show it again.
    store.editDisplay([&](DisplaySettings& d) { d.hiddenL.insert(QStringLiteral("已经没有比赛的联赛")); });
    LeagueDialog* d = open(LeagueDialog::Kind::Shown);
    ASSERT_TRUE(d);
    EXPECT_TRUE(d->visible().contains(QStringLiteral("已经没有比赛的联赛")));
    // The ticks are the reverse of the stored set: a league in hiddenL is unticked.
    EXPECT_FALSE(d->checked(QStringLiteral("已经没有比赛的联赛")));
    EXPECT_TRUE(d->checked(QStringLiteral("西班牙甲级联赛")));
    const qint64 rev = store.touchRev();
    click(d->cell(QStringLiteral("西班牙甲级联赛")));
    EXPECT_TRUE(store.display().hiddenL.count(QStringLiteral("西班牙甲级联赛")));
    EXPECT_EQ(store.touchRev(), rev); // written at once, touched only at the close
    // Matches the Spanish and the Italian league but not the English one, so the two buttons below
    // act on two of them.
    d->setSearch(QStringLiteral("甲级"));
    click(d->buttons()[0]); // 全选
    EXPECT_FALSE(store.display().hiddenL.count(QStringLiteral("西班牙甲级联赛")));
    click(d->buttons()[1]); // 全不选
    EXPECT_TRUE(store.display().hiddenL.count(QStringLiteral("意大利甲级联赛")));
    // Hide-all leaves leagues outside the search alone, as select-all does in the focus dialog.
    EXPECT_FALSE(store.display().hiddenL.count(QStringLiteral("英格兰超级联赛")));
    // A tap outside the dialog closes it and touches the Store.
    click(overlay, QPoint(3, 3));
    EXPECT_TRUE(ModalOverlay::openOn(&host).isEmpty());
    // Exactly one touch for all the changes made in the dialog, and it comes with the close.
    EXPECT_EQ(store.touchRev(), rev + 1);
}

} // namespace
