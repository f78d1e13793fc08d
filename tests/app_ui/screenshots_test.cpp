// Not a check: with GL_SCREENSHOTS_DIR set, writes PNG files there of the stand-in server's demo
// evening in the light and dark themes, in the forms the window takes on the screen of the run:
// the login page (also with a kick's text) and its error details, the home page at its usual and
// its smallest size, the account dialog with its status line, the notices, push-settings and
// bookmakers dialogs, a snack bar, the odds board, the hover card of a live match, and the
// odds-history and team-history dialogs of that match.
#include "app/root_state.h"
#include "app/ui/account_dialog.h"
#include "core/ui/chrome.h"
#include "app/ui/home_page.h"
#include "app/ui/login_page.h"
#include "app/ui/notice_bar.h"
#include "app/ui/root_view.h"
#include "app_ui/ui_fixture.h"
#include "alerts/ui/push_settings_dialog.h"
#include "board/board_fetch.h"
#include "board/ui/books_dialog.h"
#include "board/ui/history_dialog.h"
#include "board/ui/hover_card.h"
#include "board/ui/odds_grid.h"
#include "board/ui/team_history_dialog.h"
#include "core/prefs.h"
#include "core/secrets.h"
#include "core/store.h"
#include "core/ui/widgets.h"
#include "platform/window_host.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QWindow>
#include <QScrollBar>

using testsupport::waitFor;

namespace {

void moveTo(QWidget* w, QPoint at)
{
    QMouseEvent move(QEvent::MouseMove, QPointF(at), w->mapToGlobal(QPointF(at)), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(w, &move);
}

// The first (or the last) live row of the board whose match has timeline events and statistics,
// -1 while none.
int liveRowWithEvents(const OddsGrid& grid, const Store& store, bool last = false)
{
    const BoardModel& m = *grid.model();
    int found = -1;
    for (int r = 0; r < m.rowCount(); ++r) {
        const QString& id = m.rows()[size_t(r)].id;
        auto tl = store.timelines().find(id);
        if (m.liveOf(r) && tl != store.timelines().end() && tl->second.size() >= 2
            && store.tech().find(id) != store.tech().end()) {
            found = r;
            if (!last)
                break;
        }
    }
    return found;
}

// The board, the hover card and the two dialogs of a live match, over a logged-in home page.
void boardShots(const QString& stem, QWidget& window, HomePage& home, Store& store, Session& session)
{
    OddsGrid* grid = home.board();
    ASSERT_TRUE(grid);
    // The main form on this screen, as after a login.
    window.resize(WindowHost::kMainForm.boundedTo(window.windowHandle()->screen()->availableGeometry().size()));
    // Two markets with an alternative line each: type chips, main and other lines.
    store.editDisplay([&](DisplaySettings& d) { d.market = QStringLiteral("ah+ou"); });
    store.editDisplay([&](DisplaySettings& d) { d.numLines = 2; });
    store.touch();
    ASSERT_TRUE(waitFor(
        [&] { return grid->model()->market() == store.display().market && grid->model()->rowCount() > 3; }, 10000))
        << grid->model()->market().toStdString() << " " << grid->model()->rowCount() << " tab "
        << store.display().tab.toStdString();
    int row = -1;
    ASSERT_TRUE(waitFor([&] { return (row = liveRowWithEvents(*grid, store)) >= 0; }, 30000));
    QTest::qWait(500);
    ASSERT_TRUE(grid->grab().save(stem + QStringLiteral("-board.png")));

    // The pointer on the league cell of the live row, a little down the board.
    grid->verticalScrollBar()->setValue(std::max(0, grid->model()->rowTop(row) - 120));
    QTest::qWait(100);
    row = grid->model()->rowOf(grid->model()->rows()[size_t(row)].id);
    ASSERT_GE(row, 0);
    const MatchRow match = grid->model()->rows()[size_t(row)];
    moveTo(grid->viewport(), grid->cellRect(row, 1).center());
    ASSERT_TRUE(waitFor([&] { return grid->hoverCard()->isOpen(); }, 5000));
    QTest::qWait(400);
    ASSERT_TRUE(window.grab().save(stem + QStringLiteral("-hover.png")));
    moveTo(grid->viewport(), QPoint(10, 10));
    QTest::qWait(100);
    // The card of the last such row, low on the board: it moves up to show whole.
    if (const int low = liveRowWithEvents(*grid, store, true); low >= 0) {
        grid->verticalScrollBar()->setValue(
            std::max(0, grid->model()->rowTop(low) - (grid->listHeight() - grid->model()->rowHeight(low) - 10)));
        QTest::qWait(100);
        const int at = grid->model()->rowOf(grid->model()->rows()[size_t(low)].id);
        ASSERT_GE(at, 0);
        moveTo(grid->viewport(), grid->cellRect(at, 1).center());
        ASSERT_TRUE(waitFor([&] { return grid->hoverCard()->isOpen(); }, 5000));
        QTest::qWait(800);
        ASSERT_TRUE(window.grab().save(stem + QStringLiteral("-hover-low.png")));
        moveTo(grid->viewport(), QPoint(10, 10));
        QTest::qWait(100);
    }

    auto fetch = std::make_shared<SessionFetch>(session);
    // The handicap of the match at its first bookmaker with a quote on the main line.
    QString book;
    if (!match.blocks.empty() && !match.blocks.front().lines.empty())
        for (const QString& b : grid->model()->books())
            if (auto q = match.blocks.front().lines.front().quotes.find(b);
                q != match.blocks.front().lines.front().quotes.end() && q->second) {
                book = b;
                break;
            }
    {
        // Over the window, as a price click opens it.
        auto* d = new HistoryDialog(fetch, &store, match.id, QStringLiteral("ah"), book);
        QPointer<ModalOverlay> overlay = ModalOverlay::open(&home, d);
        ASSERT_TRUE(overlay);
        ASSERT_TRUE(waitFor([&] { return !d->state()->loading(); }, 20000));
        EXPECT_GT(d->chart()->scene().n, 1) << match.id.toStdString();
        QTest::qWait(300);
        ASSERT_TRUE(window.grab().save(stem + QStringLiteral("-history.png")));
        overlay->close();
    }
    {
        QPointer<ModalOverlay> overlay = showBooksDialog(&home, store);
        ASSERT_TRUE(overlay);
        QTest::qWait(200);
        ASSERT_TRUE(window.grab().save(stem + QStringLiteral("-books.png")));
        overlay->close();
    }
    {
        // Over the window, as a secondary click on the team opens it.
        auto* d = new TeamHistoryDialog(fetch, match.id, QStringLiteral("h"), match.home);
        QPointer<ModalOverlay> overlay = ModalOverlay::open(&home, d);
        ASSERT_TRUE(overlay);
        ASSERT_TRUE(waitFor(
            [&] {
                const TeamHistoryState& st = *d->state();
                return !st.loading() && !st.filling() && !st.techs().empty() && d->plot();
            },
            30000));
        QTest::qWait(300);
        // The pointer on the plot: cursor, tooltip and the game's row highlighted.
        TechPlot* plot = d->plot();
        moveTo(plot, QPoint(plot->width() * 2 / 3, plot->height() / 2));
        QTest::qWait(300);
        ASSERT_TRUE(window.grab().save(stem + QStringLiteral("-team-history.png")));
        overlay->close();
    }
}

// Grabs the window with the overlay dialog that open() shows, then closes it.
void overlayShot(const QString& file, QWidget& window, const std::function<ModalOverlay*()>& open)
{
    ModalOverlay* overlay = open();
    ASSERT_TRUE(overlay) << file.toStdString();
    QTest::qWait(300);
    ASSERT_TRUE(window.grab().save(file));
    overlay->close();
    QTest::qWait(50);
}

// The smallest window with ticked check boxes, and the dialogs whose cards hold scroll areas and
// drop-downs.
void chromeShots(const QString& stem, ThemedApp& window, HomePage& home, Store& store)
{
    window.resize(window.minimumSize());
    home.commonBox()->setChecked(true);
    home.goalTipBox()->setChecked(true);
    QTest::qWait(500);
    ASSERT_TRUE(window.grab().save(stem + QStringLiteral("-min.png")));
    home.commonBox()->setChecked(false);

    window.resize(980, 640);
    QTest::qWait(200);
    overlayShot(stem + QStringLiteral("-notices.png"), window, [&] {
        ModalOverlay* shown = nullptr;
        QObject::connect(
            home.noticeBar(), &NoticeBar::dialogOpened, &window, [&](ModalOverlay* o) { shown = o; },
            Qt::SingleShotConnection);
        home.noticeBar()->open();
        return shown;
    });
    // The push settings with the outcome of a test beside the buttons.
    overlayShot(stem + QStringLiteral("-push.png"), window, [&] {
        ModalOverlay* o = showNotifySettings(&home, *home.notifier());
        if (auto* d = o ? qobject_cast<NotifyDialog*>(o->card()) : nullptr) {
            d->test();
            waitFor([d] { return !d->sending(); }, 10000);
        }
        return o;
    });

    // A snack shown in the smaller window stays at the bottom of the window as it grows.
    showSnack(&home, QStringLiteral("打水雷达推送失败：请在主窗口“推送”中启用并填写 Telegram 或邮箱"), 60000);
    const QSize before = window.size();
    window.resize(before + QSize(300, 160));
    QTest::qWait(300);
    ASSERT_TRUE(window.grab().save(stem + QStringLiteral("-snack.png")));
    if (QLabel* snack = currentSnackOn(&home))
        snack->hide();
    window.resize(before);
    QTest::qWait(100);
}

TEST(Screenshots, PagesBoardAndDialogsInLightAndDark)
{
    const QString dir = qEnvironmentVariable("GL_SCREENSHOTS_DIR");
    if (dir.isEmpty())
        GTEST_SKIP() << "set GL_SCREENSHOTS_DIR to write the screenshots";
    QDir().mkpath(dir);
    installFontFallback();
    // Club statistics are filled at once, so that the team-history chart has them on its first poll.
    uitest::Standin server({QStringLiteral("--demo"), QStringLiteral("--matches"), QStringLiteral("40"),
                            QStringLiteral("--preroll"), QStringLiteral("2"), QStringLiteral("--switch"),
                            QStringLiteral("techs.fillSeconds=0.05")});
    ASSERT_TRUE(server.ok()) << server.error().toStdString();

    for (const char* theme : {"light", "dark"}) {
        WinCtl::reset();
        MemoryPrefs prefs;
        MemorySecrets secrets;
        prefs.setText(QStringLiteral("theme"), QString::fromLatin1(theme));
        AppTheme::I().setPrefs(&prefs);
        RootState::Options o;
        o.prefs = &prefs;
        o.secrets = &secrets;
        o.serverAddresses = {server.address()};
        RootState root(o);
        root.init();
        HomePage::Options h;
        h.prefs = &prefs;
        auto* view = new RootView(root, h);
        ThemedApp window(QStringLiteral("云帆观澜"), view);
        window.resize(980, 640);
        window.winId();
        // The forms as the program gives them, on the screen this run has.
        WindowHost host(window.windowHandle(), nullptr, {},
                        [&window] { return window.windowHandle()->screen()->availableGeometry(); });
        WinCtl::setChannel(&host);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        ASSERT_EQ(AppTheme::I().key(), QString::fromLatin1(theme));
        const QRect area = window.windowHandle()->screen()->availableGeometry();

        LoginPage* login = view->loginPage();
        ASSERT_TRUE(login);
        login->userField()->setText(QStringLiteral("demo"));
        login->passField()->setText(QStringLiteral("demo1234"));
        QTest::qWait(200);
        const QString stem = dir + QStringLiteral("/") + QString::fromLatin1(theme);
        ASSERT_TRUE(waitFor([&] { return area.contains(window.geometry()); }, 5000))
            << window.width() << "x" << window.height();
        ASSERT_TRUE(window.grab().save(stem + QStringLiteral("-login.png")));
        // A kick's text on the page.
        login->setError(QStringLiteral("连接已结束：logged in elsewhere or device limit reached"));
        QTest::qWait(100);
        ASSERT_TRUE(window.grab().save(stem + QStringLiteral("-login-kicked.png")));
        login->setError({});
        login->setError(QStringLiteral("连接服务器失败：")
                        + QString(QStringLiteral("网络不可达，请检查网络后重试。")).repeated(12));
        overlayShot(stem + QStringLiteral("-error.png"), window, [&] { return login->showErrorDetails(); });
        login->setError(QString());

        QTest::mouseClick(login->loginButton(), Qt::LeftButton);
        ASSERT_TRUE(waitFor([&] { return view->homePage() != nullptr; }, 15000));
        HomePage* home = view->homePage();
        // The main form, within the screen.
        ASSERT_TRUE(waitFor([&] { return window.width() > 980 && area.contains(window.geometry()); }, 5000))
            << window.width() << "x" << window.height();
        ASSERT_TRUE(waitFor([&] { return !home->noticeBar()->items().isEmpty(); }, 15000));
        ASSERT_TRUE(waitFor([&] { return root.store().quotes().size() > 50; }, 20000));
        QTest::qWait(1500);
        ASSERT_TRUE(window.grab().save(stem + QStringLiteral("-home.png")));
        chromeShots(stem, window, *home, root.store());
        if (HasFatalFailure())
            return;

        // The account dialog with its status line.
        home->openAccount();
        QList<ModalOverlay*> open = ModalOverlay::openOn(overlayHost(home));
        ASSERT_EQ(open.size(), 1);
        if (auto* account = qobject_cast<AccountDialog*>(open[0]->card())) {
            account->oldField()->setText(QStringLiteral("demo1234"));
            account->newField()->setText(QStringLiteral("short"));
            account->againField()->setText(QStringLiteral("short"));
            account->save();
        }
        QTest::qWait(200);
        ASSERT_TRUE(window.grab().save(stem + QStringLiteral("-account.png")));
        open[0]->close();

        boardShots(stem, window, *home, root.store(), *root.session());
        WinCtl::setChannel(nullptr);
        AppTheme::I().setPrefs(nullptr);
        if (HasFatalFailure())
            return;
    }
}

} // namespace
