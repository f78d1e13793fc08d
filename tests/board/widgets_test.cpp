#include "board/ui/board_palette.h"
#include "board/ui/books_dialog.h"
#include "board/ui/copy_text.h"
#include "board/ui/history_dialog.h"
#include "board/ui/hover_card.h"
#include "board/ui/odds_grid.h"
#include "board/ui/team_history_dialog.h"
#include "board_fixture.h"
#include "fake_fetch.h"
#include "support/store_fixture.h"
#include "support/test_support.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QToolTip>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using namespace boardtest;

namespace {

const QStringList kBooks = {"皇冠", "澳门", "沙巴",   "马会",  "1XBET", "bet365", "易胜博",
                            "韦德", "利记", "188BET", "10bet", "盈丰",  "立博"};

QString matchId(int i) { return QStringLiteral("03-07 主队%1 v 客队%1").arg(i); }

// A board of n matches over all 13 bookmakers, the first `live` of them live.
std::unique_ptr<Store> bigStore(int n, int live = 3, const QString& market = QStringLiteral("ah+ou"))
{
    auto s = store(market);
    for (int i = 0; i < n; ++i) {
        const QString m = matchId(i);
        meta(*s, m, i % 3 ? QStringLiteral("英格兰超级联赛") : QStringLiteral("西班牙甲级联赛"),
             kNow / 1000 + 3600 + i * 60);
        for (int b = 0; b < kBooks.size(); ++b) {
            const int dir = (i + b) % 7 == 0 ? 1 : (i + b) % 11 == 0 ? -1 : 0;
            quote(*s, m, QStringLiteral("ah"), kBooks[b], -0.25 * (i % 4), {1.85 + 0.01 * b, 2.02 - 0.01 * b},
                  kNow - 1000, {dir, -dir});
            quote(*s, m, QStringLiteral("ou"), kBooks[b], 2.5 + (b == 5 ? 0.25 : 0), {1.90 + 0.005 * b, 1.95}, 0);
        }
        if (i < live)
            boardtest::live(*s, m, {double(i % 3), 1, 1, 0, double(i % 2), 2, 1, 4, 3}, 30 + i);
    }
    return s;
}

class BoardWidgets : public ::testing::Test {
protected:
    void SetUp() override
    {
        Clock::setFixed(kNow);
        AppTheme::I().apply(QStringLiteral("dark"));
    }
    void TearDown() override { Clock::reset(); }

    // A shown window holding the board.
    struct Window {
        QWidget win;
        OddsGrid* grid;
        Window(Store* s, OddsGrid::PriceFn price = {}, OddsGrid::TeamFn team = {}, QSize size = {1500, 800})
        {
            auto* l = new QVBoxLayout(&win);
            l->setContentsMargins(0, 0, 0, 0);
            grid = new OddsGrid(s, std::move(price), std::move(team));
            l->addWidget(grid);
            win.resize(size);
            win.show();
            QTest::qWait(20);
        }
    };

    static QPoint center(OddsGrid* g, int row, int col) { return g->cellRect(row, col).center(); }
};

TEST_F(BoardWidgets, PaintsOnlyTheVisibleCells)
{
    auto s = bigStore(300);
    Window w(s.get(), {}, {}, {1920, 1080});
    ASSERT_EQ(w.grid->model()->rowCount(), 300);
    const QImage img = w.grid->viewport()->grab().toImage();
    const int all = 300 * w.grid->model()->columnCount();
    EXPECT_GT(w.grid->paintedCells(), 0);
    EXPECT_LT(w.grid->paintedCells(), all / 10);
    // Header: the best column's background, at the header row.
    const int bestCol = 6;
    const QPoint hd(w.grid->columnX(bestCol) + 3, 3);
    EXPECT_EQ(img.pixelColor(hd), BoardPal::bestHd());
}

// Texts are drawn from pictures made on their background: a flashing price keeps the flash colour
// all around its digits, and a theme change draws every text anew in the new colours.
TEST_F(BoardWidgets, PricesKeepTheirCellColoursAcrossThemes)
{
    auto s = store(QStringLiteral("ah"));
    const QString m = matchId(0);
    meta(*s, m, QStringLiteral("英格兰超级联赛"), kNow / 1000 + 3600);
    quote(*s, m, QStringLiteral("ah"), kBooks[0], -0.25, {1.95, 1.90}, kNow - 1000, {1, -1});
    quote(*s, m, QStringLiteral("ah"), kBooks[1], -0.25, {1.93, 1.92}, 0);
    Window w(s.get());
    ASSERT_EQ(w.grid->model()->rowCount(), 1);
    const QRect cell = w.grid->cellRect(0, w.grid->model()->fixedColumns());
    ASSERT_EQ(cell.height(), 40);
    QColor before;
    for (const char* theme : {"dark", "light", "dark"}) {
        SCOPED_TRACE(theme);
        AppTheme::I().apply(QString::fromLatin1(theme));
        const QImage img = w.grid->viewport()->grab().toImage();
        // The home price rose, the away price fell: each position is its flash colour and digits.
        for (const auto& [k, flash] : {std::pair{0, BoardPal::flashUp()}, std::pair{1, BoardPal::flashDown()}}) {
            const QRect pos(cell.left() + 1, cell.top() + 20 * k + 1, cell.width() - 3, 18);
            int onFlash = 0, onRow = 0, stale = 0, ink = 0;
            for (int y = pos.top(); y <= pos.bottom(); ++y)
                for (int x = pos.left(); x <= pos.right(); ++x) {
                    const QColor c = img.pixelColor(x, y);
                    if (c == flash)
                        ++onFlash;
                    else if (c == BoardPal::surface())
                        ++onRow;
                    else if (k == 0 && c == before)
                        ++stale;
                    else
                        ++ink;
                }
            EXPECT_EQ(onRow, 0) << k;
            EXPECT_EQ(stale, 0) << k;
            EXPECT_GT(ink, 20) << k;
            EXPECT_GT(onFlash, pos.width() * pos.height() / 2) << k;
        }
        before = BoardPal::flashUp();
    }
}

TEST_F(BoardWidgets, ColumnsFillTheWidthWithinTheirRange)
{
    auto s = bigStore(5, 0, QStringLiteral("ah"));
    Window wide(s.get(), {}, {}, {4000, 600});
    EXPECT_DOUBLE_EQ(wide.grid->colW(), 150);
    EXPECT_EQ(wide.grid->tableWidth(), wide.grid->viewport()->width());
    Window narrow(s.get(), {}, {}, {900, 600});
    EXPECT_DOUBLE_EQ(narrow.grid->colW(), 80);
    EXPECT_EQ(narrow.grid->tableWidth(), 540 + 13 * 80);
    EXPECT_GT(narrow.grid->horizontalScrollBar()->maximum(), 0);
}

TEST_F(BoardWidgets, EmptyBoardShowsWhy)
{
    auto s = store();
    Window w(s.get());
    QImage connected = w.grid->viewport()->grab().toImage();
    s->setStatus(QStringLiteral("连接中断，正在重连"), false);
    s->touch();
    QImage offline = w.grid->viewport()->grab().toImage();
    EXPECT_NE(connected, offline); // the status text replaces "当前条件下没有比赛"
    EXPECT_EQ(w.grid->model()->rowCount(), 0);
}

TEST_F(BoardWidgets, ClicksOpenHistoryAndTeamCallbacks)
{
    auto s = bigStore(4, 0);
    QStringList prices, teams;
    Window w(
        s.get(), [&](const QString& m, const QString& mk, const QString& b) { prices << m + u'|' + mk + u'|' + b; },
        [&](const QString& m, const QString& side, const QString& name) { teams << m + u'|' + side + u'|' + name; });
    OddsGrid* g = w.grid;
    const int row = 1;
    const QString id = g->model()->rows()[row].id;
    const int bookCol = g->model()->fixedColumns() + 2;
    // Row 1: one ah line (40 high), then the ou block's main line.
    QRect cell = g->cellRect(row, bookCol);
    ASSERT_EQ(cell.height(), 40 + 2 * 40);
    QTest::mouseClick(g->viewport(), Qt::LeftButton, {}, QPoint(cell.center().x(), cell.top() + 60));
    ASSERT_EQ(prices.size(), 1);
    EXPECT_EQ(prices[0], id + QStringLiteral("|ou|") + g->model()->books()[2]);

    const QRect teamsCell = g->cellRect(row, 3);
    QTest::mouseClick(g->viewport(), Qt::RightButton, {}, QPoint(teamsCell.left() + 20, teamsCell.center().y() + 8));
    ASSERT_EQ(teams.size(), 1);
    EXPECT_EQ(teams[0], id + QStringLiteral("|a|") + g->model()->rows()[row].away);
}

TEST_F(BoardWidgets, RowMenuEntriesAndChoices)
{
    auto s = store();
    const QString league = QStringLiteral("A&B 联赛");
    meta(*s, matchId(1), league, 0);
    quote(*s, matchId(1), QStringLiteral("ah"), QStringLiteral("X"), 0, {1.9, 1.9});
    Window w(s.get());
    std::unique_ptr<QMenu> menu(w.grid->makeMenu(0, nullptr));
    QStringList texts;
    for (QAction* a : menu->actions())
        texts << (a->isSeparator() ? QStringLiteral("-") : a->text());
    EXPECT_EQ(texts, (QStringList{"关注本场", "复制比赛名", "复制联赛名", "-", "隐藏联赛：A&&B 联赛", "隐藏本场"}));

    const qint64 rev = s->touchRev();
    w.grid->applyMenu(0, QStringLiteral("fav"), false);
    EXPECT_TRUE(s->display().favs.contains(matchId(1)));
    EXPECT_EQ(s->touchRev(), rev + 1);
    menu.reset(w.grid->makeMenu(0, nullptr));
    EXPECT_EQ(menu->actions()[0]->text(), QStringLiteral("取消关注"));
    w.grid->applyMenu(0, QStringLiteral("fav"), true);
    EXPECT_FALSE(s->display().favs.contains(matchId(1)));

    w.grid->applyMenu(0, QStringLiteral("copy"), false);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("主队1 v 客队1"));
    EXPECT_EQ(s->touchRev(), rev + 2); // copying does not touch the store
    auto* snack = qobject_cast<QLabel*>(currentSnack(&w.win));
    ASSERT_TRUE(snack);
    EXPECT_EQ(snack->text(), QStringLiteral("已复制：主队1 v 客队1"));
    EXPECT_EQ(snack->textFormat(), Qt::PlainText);

    w.grid->applyMenu(0, QStringLiteral("hl"), false);
    EXPECT_TRUE(s->display().hiddenL.contains(league));
    EXPECT_EQ(w.grid->model()->rowCount(), 0);
}

TEST_F(BoardWidgets, CopyTextOfNothingDoesNothing)
{
    QWidget win;
    win.resize(600, 400);
    win.show();
    QApplication::clipboard()->setText(QStringLiteral("kept"));
    copyText(&win, QString());
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("kept"));
    EXPECT_FALSE(currentSnack(&win));
    copyText(&win, QStringLiteral("<b>x</b>"));
    EXPECT_EQ(qobject_cast<QLabel*>(currentSnack(&win))->text(), QStringLiteral("已复制：<b>x</b>"));
}

TEST_F(BoardWidgets, HoverCardOpensAfterARestOnALiveLeagueCell)
{
    auto s = bigStore(6, 2);
    StoreFixture(*s).timelines.insert_or_assign(matchId(0),
                                                QList<TLine>{{0, 1, 12, 0, QStringLiteral("哈兰德")},
                                                             {1, 3, 30, 0, QStringLiteral("萨卡")},
                                                             {0, 11, 60, 0, QStringLiteral("福登↑格拉利什↓")},
                                                             {1, 9, 90, 3, QStringLiteral("赖斯")}});
    StoreFixture(*s).tech.insert_or_assign(matchId(0), std::vector<double>{58, 42, 80, 60, 40, 30, 12, 8, 5, 3});
    Window w(s.get());
    OddsGrid* g = w.grid;
    const int row = g->model()->rowOf(matchId(0));
    ASSERT_GE(row, 0);
    // Leaving before the 120 ms rest opens nothing (and a card that a stalled machine opened
    // meanwhile closes with the leave).
    QTest::mouseMove(g->viewport(), center(g, row, 1));
    EXPECT_TRUE(g->hoverCard()->waiting() || g->hoverCard()->isOpen());
    QTest::mouseMove(g->viewport(), center(g, row, 3));
    QTest::qWait(200);
    EXPECT_FALSE(g->hoverCard()->isOpen());

    QElapsedTimer rest;
    rest.start();
    QTest::mouseMove(g->viewport(), center(g, row, 1));
    EXPECT_TRUE(g->hoverCard()->waiting());
    ASSERT_TRUE(QTest::qWaitFor([&] { return g->hoverCard()->isOpen(); }, 10000));
    EXPECT_GE(rest.elapsed(), 120) << "the card waits for a rest of 120 ms";
    QWidget* card = g->hoverCard()->card();
    EXPECT_EQ(card->width(), 380);
    EXPECT_TRUE(card->testAttribute(Qt::WA_TransparentForMouseEvents));
    const QRect cell = g->cellRect(row, 1);
    EXPECT_EQ(card->x(), g->viewport()->mapTo(&w.win, cell.topRight()).x() + 1 + 6);
    auto* score = card->findChild<QLabel*>(QStringLiteral("score"));
    ASSERT_TRUE(score);
    EXPECT_EQ(score->text(), QStringLiteral("0 - 1"));
    // A substitution keeps its items together, 3 apart: on, up arrow, off, down arrow.
    QLabel *on = nullptr, *off = nullptr;
    for (QLabel* l : card->findChildren<QLabel*>()) {
        if (l->text() == QStringLiteral("福登"))
            on = l;
        if (l->text() == QStringLiteral("格拉利什"))
            off = l;
    }
    ASSERT_TRUE(on && off);
    EXPECT_EQ(on->y() + on->height() / 2, off->y() + off->height() / 2);
    EXPECT_EQ(off->x() - (on->x() + on->width()), 3 + 15 + 3);

    // The card follows the store; losing the live state empties the score.
    StoreFixture(*s).live.erase(matchId(0));
    emit s->changed();
    // The row is no longer live after a rebuild, so the card closes with it.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            score =
                g->hoverCard()->card() ? g->hoverCard()->card()->findChild<QLabel*>(QStringLiteral("score")) : nullptr;
            return !g->hoverCard()->isOpen() || (score && score->text().isEmpty());
        },
        10000));

    QTest::mouseMove(g->viewport(), center(g, row, 3));
    EXPECT_FALSE(g->hoverCard()->isOpen());
}

// A card opened low in the window moves up until it ends 8 above the bottom, also when its content
// grows while it is shown; a card taller than the window allows starts 8 from the top.
TEST_F(BoardWidgets, AHoverCardLowInTheWindowMovesUpToFit)
{
    QWidget win;
    win.resize(1200, 800);
    win.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&win));
    QPointer<QWidget> content; // stands for the match card's rows
    HoverCard card(&win, 380, [&] {
        auto* c = new QWidget;
        auto* v = new QVBoxLayout(c);
        v->setContentsMargins(0, 0, 0, 0);
        content = new QWidget;
        content->setFixedHeight(300);
        v->addWidget(content);
        return c;
    });
    card.enter(QRect(100, 700, 86, 40));
    ASSERT_TRUE(QTest::qWaitFor([&] { return card.isOpen(); }, 5000));
    QWidget* frame = card.card();
    EXPECT_EQ(frame->height(), 300);
    EXPECT_EQ(frame->geometry().bottom() + 1, 800 - 8);
    ASSERT_TRUE(content);
    content->setFixedHeight(500);
    ASSERT_TRUE(QTest::qWaitFor([&] { return frame->height() == 500; }, 5000));
    EXPECT_EQ(frame->geometry().bottom() + 1, 800 - 8);
    content->setFixedHeight(2000);
    ASSERT_TRUE(QTest::qWaitFor([&] { return frame->height() == 800 - 16; }, 5000));
    EXPECT_EQ(frame->y(), 8);
    card.leave();

    // High in the window it stays beside its cell.
    card.enter(QRect(100, 100, 86, 40));
    ASSERT_TRUE(QTest::qWaitFor([&] { return card.isOpen(); }, 5000));
    EXPECT_EQ(card.card()->y(), 90);
}

TEST_F(BoardWidgets, TheLeagueTooltipStaysOffAShownHoverCard)
{
    auto s = bigStore(6, 2);
    Window w(s.get());
    OddsGrid* g = w.grid;
    const int live = g->model()->rowOf(matchId(0)), plain = g->model()->rowOf(matchId(4));
    ASSERT_GE(live, 0);
    ASSERT_GE(plain, 0);
    // The tooltip the viewport shows for a rest on a row's league cell ("" for none).
    auto tipOn = [&](int row) {
        const QPoint at = center(g, row, 1);
        QHelpEvent e(QEvent::ToolTip, at, g->viewport()->mapToGlobal(at));
        QApplication::sendEvent(g->viewport(), &e);
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    };
    auto tipGone = [] { return QTest::qWaitFor([] { return !QToolTip::isVisible(); }, 10000); };

    // A row without a card has its league tooltip.
    QTest::mouseMove(g->viewport(), center(g, plain, 1));
    EXPECT_TRUE(tipOn(plain).contains(g->model()->rows()[size_t(plain)].league));
    QToolTip::hideText();
    ASSERT_TRUE(tipGone());

    // On a live row the card opens and the tooltip does not, while waiting or open.
    QTest::mouseMove(g->viewport(), center(g, live, 1));
    EXPECT_TRUE(g->hoverCard()->waiting());
    EXPECT_EQ(tipOn(live).toStdString(), "");
    ASSERT_TRUE(QTest::qWaitFor([&] { return g->hoverCard()->isOpen(); }, 10000));
    EXPECT_EQ(tipOn(live).toStdString(), "");

    // A tooltip still up from the row before goes when the card opens.
    QTest::mouseMove(g->viewport(), center(g, plain, 1));
    EXPECT_FALSE(g->hoverCard()->isOpen());
    ASSERT_FALSE(tipOn(plain).isEmpty());
    QTest::mouseMove(g->viewport(), center(g, live, 1));
    ASSERT_TRUE(QTest::qWaitFor([&] { return g->hoverCard()->isOpen(); }, 10000));
    EXPECT_TRUE(tipGone());
}

TEST_F(BoardWidgets, MatchCardWithoutEventsOrStatistics)
{
    auto s = store();
    live(*s, matchId(0), {1, 0, 1});
    MatchCard card(s.get(), matchId(0), QStringLiteral("主"), QStringLiteral("客"));
    QStringList texts;
    for (QLabel* l : card.findChildren<QLabel*>())
        texts << l->text();
    EXPECT_TRUE(texts.contains(QStringLiteral("暂无事件")));
    EXPECT_FALSE(texts.contains(QStringLiteral("技术统计")));
    for (QLabel* l : card.findChildren<QLabel*>())
        EXPECT_EQ(l->textFormat(), Qt::PlainText);
}

TEST_F(BoardWidgets, JumpScrollsToTheRowAndTheBookmakerColumn)
{
    auto s = bigStore(200, 0);
    s->setLowPower(true); // vertical move at once
    Window w(s.get(), {}, {}, {1000, 700});
    OddsGrid* g = w.grid;
    const QString target = g->model()->rows()[150].id;
    s->jump(target, QStringLiteral("ah"), kBooks[12]);
    QTest::qWait(10);
    const int y = g->model()->rowTop(g->model()->rowOf(target));
    EXPECT_EQ(g->verticalScrollBar()->value(),
              std::clamp(y - g->listHeight() / 2 + 40, 0, g->verticalScrollBar()->maximum()));
    // Horizontal move animated also in low-power mode.
    ASSERT_TRUE(QTest::qWaitFor([&] { return g->horizontalScrollBar()->value() > 0; }, 10000));
    QPointer<QPropertyAnimation> slide = g->findChild<QPropertyAnimation*>();
    ASSERT_TRUE(slide);
    ASSERT_TRUE(QTest::qWaitFor([&] { return slide.isNull(); }, 10000)); // it ends where it goes
    const int x = g->model()->fixedWidth() + 12 * int(g->colW());
    EXPECT_GE(x + int(g->colW()), g->horizontalScrollBar()->value());
    EXPECT_LE(g->horizontalScrollBar()->value(), x);
    EXPECT_TRUE(g->model()->highlighted(g->model()->rowOf(target)));
}

TEST_F(BoardWidgets, BooksDialogEditsCopiesUntilConfirmed)
{
    auto s = store();
    for (const QString& b : {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")})
        quote(*s, matchId(1), QStringLiteral("ah"), b, 0, {1.9, 1.9});
    BooksDialog d(*s, BooksState::listFor(*s));
    d.show();
    EXPECT_EQ(d.countLabel()->text(), QStringLiteral("已选择 3 / 3"));
    EXPECT_TRUE(d.allBox()->isChecked());
    EXPECT_EQ(d.rowTexts(QStringLiteral("A")), (QStringList{"01", "A", "香港盘"}));
    EXPECT_FALSE(d.upButton()->isEnabled());
    d.rowBox(QStringLiteral("B"))->click();
    EXPECT_EQ(d.state()->selected(), QStringLiteral("B"));
    EXPECT_EQ(d.countLabel()->text(), QStringLiteral("已选择 2 / 3"));
    EXPECT_FALSE(d.allBox()->isChecked());
    d.fmtBox()->setCurrentIndex(1);
    emit d.fmtBox()->activated(1);
    d.upButton()->click();
    EXPECT_EQ(d.rowTexts(QStringLiteral("B")), (QStringList{"01", "B", "马来盘"}));
    EXPECT_TRUE(s->display().hiddenBooks.empty());
    d.confirmButton()->click();
    EXPECT_TRUE(s->display().hiddenBooks.contains(QStringLiteral("B")));
    EXPECT_EQ(s->display().bookOrder, (QStringList{"B", "A", "C"}));
    EXPECT_EQ(s->display().oddsFmt, QStringLiteral("mix"));
    rowsOf(*s);
    EXPECT_EQ(s->books(), (QStringList{"A", "C"}));
}

// Opening the dialog and selecting rows shows its own widgets only: no stray window, and the
// format box's list stays closed until it is clicked.
TEST_F(BoardWidgets, BooksDialogOpensNoWindowAndNoDropDownByItself)
{
    auto s = store();
    for (const QString& b : {QStringLiteral("A"), QStringLiteral("B")})
        quote(*s, matchId(1), QStringLiteral("ah"), b, 0, {1.9, 1.9});
    QWidget win;
    win.resize(1000, 700);
    win.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&win));
    auto strays = [&] {
        QStringList out; // "class WxH" of every other shown window
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w != &win && w->isVisible())
                out << QString::fromLatin1(w->metaObject()->className()) + QStringLiteral(" ")
                        + QString::number(w->width()) + QStringLiteral("x") + QString::number(w->height());
        return out.join(QStringLiteral(", ")).toStdString();
    };
    ASSERT_EQ(strays(), "");
    ModalOverlay* overlay = showBooksDialog(&win, *s);
    ASSERT_TRUE(overlay);
    auto* d = qobject_cast<BooksDialog*>(overlay->card());
    ASSERT_TRUE(d);
    QTest::qWait(50);
    EXPECT_EQ(strays(), "");
    EXPECT_FALSE(d->fmtBox()->view()->isVisible());
    EXPECT_TRUE(d->fmtBox()->isVisible());
    d->rowBox(QStringLiteral("B"))->click();
    QTest::qWait(50);
    EXPECT_EQ(strays(), "");
    EXPECT_FALSE(d->fmtBox()->view()->isVisible());
    overlay->close();
}

TEST_F(BoardWidgets, HistoryDialogShowsTableChartAndErrors)
{
    auto s = store();
    auto fetch = std::make_shared<FakeFetch>();
    const QString id = QStringLiteral("03-07 曼城 v 阿森纳");
    HistoryDialog d(fetch, s.get(), id, QStringLiteral("ah"), QStringLiteral("皇冠"));
    d.show();
    EXPECT_TRUE(d.spinnerShown());
    Json pts = Json::array();
    for (int i = 0; i < 12; ++i) {
        pts.push_back(Json{{"b", "皇冠"},
                           {"t", kNow - 3'600'000 + i * 240'000},
                           {"l", i < 6 ? -0.5 : -0.25},
                           {"p", {1.85 + 0.01 * (i % 5), 2.05 - 0.01 * (i % 5)}}});
        pts.push_back(Json{{"b", "沙巴"},
                           {"t", kNow - 3'500'000 + i * 240'000},
                           {"l", -0.5},
                           {"p", {1.90 + 0.02 * (i % 3), 1.98 - 0.02 * (i % 3)}}});
    }
    fetch->answer(0, Json{{"points", pts}});
    fetch->answer(1,
                  Json{{"points",
                        Json::array({Json{{"t", kNow - 3'000'000}, {"p", {0, 0, 0}}},
                                     Json{{"t", kNow - 1'000'000}, {"p", {1, 0, 1}}}})}});
    EXPECT_FALSE(d.spinnerShown());
    EXPECT_EQ(d.tableHeader(), (QStringList{"盘口", "曼城", "阿森纳", "比分", "红牌", "更新时间"}));
    const auto rows = d.tableTexts();
    ASSERT_EQ(rows.size(), 12u);
    EXPECT_EQ(rows[0][3], QStringLiteral("1-0"));
    EXPECT_EQ(rows[0][4], QStringLiteral("0-1"));
    EXPECT_EQ(d.bookBox()->currentText(), QStringLiteral("皇冠"));
    EXPECT_EQ(d.bookBox()->count(), 3);
    EXPECT_TRUE(d.hintLabel()->isHidden());
    QTest::qWait(20);

    d.bookBox()->setCurrentIndex(0);
    emit d.bookBox()->activated(0);
    EXPECT_EQ(d.tableTexts().size(), 24u);
    EXPECT_EQ(d.tableHeader().first(), QStringLiteral("公司"));
    EXPECT_EQ(d.hintLabel()->text(), QStringLiteral("下面的走势图显示：沙巴（选一家公司可换）"));
    EXPECT_EQ(fetch->reqs.size(), 2u); // filtering loads nothing

    d.refreshButton()->click();
    fetch->answer(2, std::nullopt);
    fetch->answer(3, std::nullopt);
    EXPECT_EQ(d.errorLabel()->text(), QStringLiteral("加载失败"));
    EXPECT_FALSE(d.errorLabel()->isHidden());
    EXPECT_EQ(d.tableTexts().size(), 24u); // the last good load stays
}

TEST_F(BoardWidgets, TeamHistoryDialogDrawsChartSummaryAndTable)
{
    auto fetch = std::make_shared<FakeFetch>();
    TeamHistoryDialog d(fetch, QStringLiteral("03-07 曼城 v 阿森纳"), QStringLiteral("h"), QStringLiteral("曼城"));
    std::vector<HGame> opened;
    d.setDetailOpener([&](const HGame& g) { opened.push_back(g); });
    d.show();
    Json games = Json::array(), techs = Json::object();
    for (int i = 0; i < 14; ++i) {
        const bool home = i % 2 == 0;
        games.push_back(Json{{"d", "24-03-" + std::to_string(10 + i)},
                             {"lg", i % 4 ? "英超" : "欧冠"},
                             {"home", home ? "曼城" : "对手" + std::to_string(i)},
                             {"away", home ? "对手" + std::to_string(i) : "曼城"},
                             {"hid", home ? 7 : 100 + i},
                             {"aid", home ? 100 + i : 7},
                             {"hg", i % 3},
                             {"ag", (i + 1) % 2},
                             {"hth", 0},
                             {"hta", 0},
                             {"res", i % 3 - 1},
                             {"pan", i % 4 - 2},
                             {"ou", i % 3 - 1},
                             {"mid", 500 + i},
                             {"ch", 5},
                             {"ca", 3},
                             {"hcp", -0.25 * (i % 4)},
                             {"hh", true}});
        const std::string mid = std::to_string(500 + i);
        techs[mid] = Json{{"4", {12 + i % 5, 8}},
                          {"5", {4 + i % 3, 3}},
                          {"6", {90 + i, 70}},
                          {"11", {52 + i % 7, 48}},
                          {"0", {5, 3}}};
    }
    fetch->answer(0, Json{{"games", games}, {"team", 7}});
    fetch->answer(1, Json{{"techs", techs}, {"have", 14}, {"total", 14}});
    QTest::qWait(20);
    ASSERT_EQ(d.tableTexts().size(), 14u);
    EXPECT_EQ(d.tableTexts()[0][0], QStringLiteral("03-10"));
    ASSERT_EQ(d.summaryShown().size(), 6u);
    EXPECT_EQ(d.summaryShown()[0].title, QStringLiteral("14场战绩"));
    // Hover on the plot marks a game; the tooltip names it.
    TechPlot* plot = d.plot();
    QTest::mouseMove(plot, QPoint(plot->width() - 70, plot->height() / 2));
    ASSERT_TRUE(d.state()->hover());
    EXPECT_EQ(*d.state()->hover(), 0);
    EXPECT_FALSE(plot->scene().tipLines.isEmpty());
    QTest::qWait(20);
    d.openRow(2);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].mid, 502);
}

TEST_F(BoardWidgets, TechDetailDialogOpensWithPeriods)
{
    auto fetch = std::make_shared<FakeFetch>();
    HGame g = *HGame::fromJson(Json{{"home", "曼城"},
                                    {"away", "阿森纳"},
                                    {"hid", 7},
                                    {"hg", 2},
                                    {"ag", 1},
                                    {"mid", 9},
                                    {"d", "24-03-07"},
                                    {"lg", "英超"}});
    TechDetailDialog d(fetch, g);
    d.show();
    ASSERT_EQ(fetch->reqs.size(), 1u);
    fetch->answer(0,
                  Json{{"kinds", {"角球", "x", "x", "射门"}},
                       {"tech",
                        {{"1", Json::array({Json{{"k", 3}, {"h", 6}, {"a", 0}}})},
                         {"2", Json::array({Json{{"k", 0}, {"h", 2}, {"a", 4}}})}}}});
    QTest::qWait(10);
    const auto chips = d.periodChips();
    ASSERT_EQ(chips.size(), 3);
    EXPECT_FALSE(chips[0]->isEnabled());
    EXPECT_TRUE(chips[0]->isChecked());
    EXPECT_TRUE(chips[1]->isEnabled());
    EXPECT_TRUE(d.findChild<QLabel*>(QStringLiteral("noStats")));
    chips[1]->click();
    QTest::qWait(10);
    EXPECT_EQ(d.state()->period(), 1);
}

// Both open over the window, without an event loop of their own, and go when closed; a game row
// of the team history opens its statistics over it.
TEST_F(BoardWidgets, MatchStatisticsOpenWithoutALoopOfTheirOwnAndGoWhenClosed)
{
    auto fetch = std::make_shared<FakeFetch>();
    HGame g = *HGame::fromJson(Json{{"home", "曼城"}, {"away", "阿森纳"}, {"mid", 9}});
    QWidget parent;
    parent.resize(1200, 900);
    parent.show();
    ModalOverlay* overlay = showTechDetail(&parent, fetch, g); // returns at once: no nested event loop
    ASSERT_TRUE(overlay);
    QPointer<TechDetailDialog> d = qobject_cast<TechDetailDialog*>(overlay->card());
    ASSERT_TRUE(d);
    EXPECT_TRUE(d->isVisible());
    EXPECT_FALSE(d->isWindow());
    EXPECT_EQ(d->size(), QSize(860, 700));
    QTest::mouseClick(d->findChild<QPushButton*>(QStringLiteral("close")), Qt::LeftButton);
    EXPECT_TRUE(ModalOverlay::openOn(&parent).isEmpty());
    EXPECT_TRUE(QTest::qWaitFor([&] { return d.isNull(); }, 5000));

    auto teamFetch = std::make_shared<FakeFetch>();
    auto* team = new TeamHistoryDialog(teamFetch, QStringLiteral("03-07 曼城 v 阿森纳"), QStringLiteral("h"),
                                       QStringLiteral("曼城"));
    ASSERT_TRUE(ModalOverlay::open(&parent, team));
    teamFetch->answer(0,
                      Json{{"games", Json::array({Json{{"home", "曼城"}, {"away", "阿森纳"}, {"hid", 7}, {"mid", 9}}})},
                           {"team", 7}});
    ASSERT_EQ(team->tableTexts().size(), 1u);
    team->openRow(0);
    const QList<ModalOverlay*> open = ModalOverlay::openOn(&parent);
    ASSERT_EQ(open.size(), 2);
    EXPECT_TRUE(qobject_cast<TechDetailDialog*>(open[1]->card()));
    EXPECT_FALSE(open[1]->card()->isWindow());
}

} // namespace
