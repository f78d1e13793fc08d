/*
 * Checks the window's own frame, title bars, buttons and tabs by sending real mouse events and
 * reading back geometry, pixels and recorded calls. Input on a widget goes through WinCtl to the
 * host channel, here a recorder that can also be given an answer; the answer to a maximize call
 * sets the maximized flag, which the frame and the buttons then follow. WinCtl and AppTheme are
 * shared by the whole process, so the fixture sets both up before a test and detaches them
 * afterwards.
 */
#include "core/ui/chrome.h"

#include "core/ui/controls.h"
#include "core/ui/widgets.h"
#include "support/ui_support.h"
#include "core/prefs.h"
#include "core/ui/theme.h"
#include "platform/win_ctl.h"
#include "support/test_support.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QWidgetAction>
#include <gtest/gtest.h>
#include <memory>

using uitest::click;
using uitest::pressMove;

namespace {

// Gives each test a recording host, preferences kept in memory and the light theme, so the pixel
// checks start from known colours.
class ChromeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        WinCtl::reset();
        WinCtl::setChannel(&host);
        AppTheme::I().setPrefs(&prefs);
        AppTheme::I().set(QStringLiteral("light"));
    }
    void TearDown() override
    {
        WinCtl::reset();
        // The preferences are a member of the fixture and go with it, while AppTheme lives on, so
        // its pointer must be dropped first.
        AppTheme::I().setPrefs(nullptr);
    }
    // Shows a window of 800 by 500 and waits until it is exposed, since visibility and hit tests
    // mean nothing before that. The fixed pixel positions in the tests rely on this size.
    std::unique_ptr<ThemedApp> window(QWidget* home = nullptr)
    {
        auto w = std::make_unique<ThemedApp>(QStringLiteral("云帆观澜"), home);
        w->resize(800, 500);
        w->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(w.get()));
        return w;
    }
    RecordingWinChannel host;
    MemoryPrefs prefs;
};

TEST_F(ChromeTest, ResizeEdgesHaveTheirPlacesSizesAndCursors)
{
    auto w = window();
    WinFrame* f = w->frame();
    const int W = f->width(), H = f->height();
    struct Row {
        const char* edge;
        QRect rect;
        Qt::CursorShape cursor;
    };
    // Sides are 5 pixels thick and start 8 pixels in from the ends; corners are squares of 9. A
    // corner covers pixels 0 to 8, so it meets the side at pixel 8 and leaves no gap along the
    // border. Opposite corners share a diagonal cursor: tl and br one, tr and bl the other.
    const Row rows[] = {
        {"l", QRect(0, 8, 5, H - 16), Qt::SizeHorCursor},   {"r", QRect(W - 5, 8, 5, H - 16), Qt::SizeHorCursor},
        {"t", QRect(8, 0, W - 16, 5), Qt::SizeVerCursor},   {"b", QRect(8, H - 5, W - 16, 5), Qt::SizeVerCursor},
        {"tl", QRect(0, 0, 9, 9), Qt::SizeFDiagCursor},     {"tr", QRect(W - 9, 0, 9, 9), Qt::SizeBDiagCursor},
        {"bl", QRect(0, H - 9, 9, 9), Qt::SizeBDiagCursor}, {"br", QRect(W - 9, H - 9, 9, 9), Qt::SizeFDiagCursor},
    };
    for (const Row& r : rows) {
        ResizeEdge* e = f->edge(QString::fromLatin1(r.edge));
        ASSERT_TRUE(e) << r.edge;
        EXPECT_EQ(e->geometry(), r.rect) << r.edge;
        EXPECT_EQ(e->cursor().shape(), r.cursor) << r.edge;
        EXPECT_TRUE(e->isVisible()) << r.edge;
    }
    // The top-left corner area owns the corner: the pointer there reaches "tl", not "l".
    EXPECT_EQ(f->childAt(QPoint(2, 6)), f->edge(QStringLiteral("tl")));
    // Halfway down the frame is far from both corners, so the side itself gets the pointer.
    EXPECT_EQ(f->childAt(QPoint(2, H / 2)), f->edge(QStringLiteral("l")));
}

TEST_F(ChromeTest, AResizeStartsOnlyWithAPressFollowedByAMove)
{
    auto w = window();
    ResizeEdge* left = w->frame()->edge(QStringLiteral("l"));
    // A press and release without a move must leave the host alone; the same press followed by a
    // move asks for one resize, with the name of the edge as its argument.
    click(left, QPoint(2, left->height() / 2));
    EXPECT_TRUE(host.calls.empty());
    pressMove(left, QPoint(2, left->height() / 2));
    ASSERT_EQ(host.methods(), QStringList{QStringLiteral("resize")});
    EXPECT_EQ(host.calls[0].arg.toString(), QStringLiteral("l"));
}

TEST_F(ChromeTest, LoginModeAndMaximizedHideTheEdges)
{
    auto w = window();
    WinCtl::setLogin(true);
    for (ResizeEdge* e : w->frame()->edges())
        EXPECT_FALSE(e->isVisible());
    // Login mode takes away the resize edges but keeps the border, whereas maximizing takes away
    // both.
    EXPECT_TRUE(w->frame()->borderShown());
    WinCtl::setLogin(false);
    EXPECT_TRUE(w->frame()->edge(QStringLiteral("br"))->isVisible());
    // Only maximize is answered with true; other calls get no value from this lambda.
    host.answer = [](const QString& m, const QVariant&) -> std::optional<QVariant> {
        return m == QLatin1String("maximize") ? std::optional<QVariant>(true) : std::nullopt;
    };
    WinCtl::toggleMax();
    EXPECT_TRUE(WinCtl::maxed());
    for (ResizeEdge* e : w->frame()->edges())
        EXPECT_FALSE(e->isVisible());
    EXPECT_FALSE(w->frame()->borderShown());
    // Entering login mode clears the maximized flag, so the border comes back.
    WinCtl::setLogin(true);
    EXPECT_TRUE(w->frame()->borderShown());
}

TEST_F(ChromeTest, TheBorderIsPaintedOverTheContentExceptWhileMaximized)
{
    // Filled with a colour that the palette's border cannot be mistaken for, so a pixel shows at
    // once whether border or content was drawn last.
    auto* content = new QWidget;
    content->setAutoFillBackground(true);
    QPalette pal;
    pal.setColor(QPalette::Window, Qt::magenta);
    content->setPalette(pal);
    auto w = window(content);
    const QColor border = Pal::winBorder();
    // The left, right and bottom outermost pixels carry the border although the content fills the
    // window; a point well inside shows the content.
    EXPECT_EQ(uitest::pixel(w.get(), QPoint(0, 200)), border);
    EXPECT_EQ(uitest::pixel(w.get(), QPoint(w->width() - 1, 200)), border);
    EXPECT_EQ(uitest::pixel(w.get(), QPoint(300, w->height() - 1)), border);
    EXPECT_EQ(uitest::pixel(w.get(), QPoint(300, 200)), QColor(Qt::magenta));
    host.answer = [](const QString&, const QVariant&) -> std::optional<QVariant> { return QVariant(true); };
    WinCtl::toggleMax();
    // The same outermost pixel as before now belongs to the content, so a maximized window has no
    // line at the screen's edge.
    EXPECT_EQ(uitest::pixel(w.get(), QPoint(0, 200)), QColor(Qt::magenta));
}

TEST_F(ChromeTest, TheMaximizedFlagFollowsTheRealWindowState)
{
    auto w = window();
    // The state is changed on the window directly and not through WinCtl, as the desktop itself
    // might do. It may arrive late, hence the wait before the flag is read.
    w->showMaximized();
    ASSERT_TRUE(testsupport::waitFor([&] { return w->isMaximized(); }));
    EXPECT_TRUE(WinCtl::maxed());
    EXPECT_FALSE(w->frame()->borderShown());
    w->showNormal();
    ASSERT_TRUE(testsupport::waitFor([&] { return !w->isMaximized(); }));
    EXPECT_FALSE(WinCtl::maxed());
    // The host was not asked to do any of it.
    EXPECT_FALSE(host.methods().contains(QStringLiteral("maximize")));
}

TEST_F(ChromeTest, TitleBarDragAndDoubleClick)
{
    WinTitleBar bar(WinTitleBar::textTitle(QStringLiteral("云帆观澜")), {});
    bar.resize(700, 40);
    bar.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
    // A press on the title text reaches the drag surface below it.
    const QPoint onTitle = bar.title()->geometry().center();
    // childAt passes over widgets that are transparent for mouse events, so getting the drag area
    // here shows that the title text does not catch the press.
    QWidget* hit = bar.childAt(onTitle);
    ASSERT_EQ(hit, bar.dragArea());
    pressMove(hit, onTitle);
    EXPECT_EQ(host.methods(), QStringList{QStringLiteral("drag")});
    host.calls.clear();
    QTest::mouseDClick(bar.dragArea(), Qt::LeftButton, Qt::NoModifier, QPoint(300, 20));
    EXPECT_EQ(host.methods(), QStringList{QStringLiteral("maximize")});
    host.calls.clear();
    WinCtl::setLogin(true);
    // Drops whatever entering login mode recorded, so that the empty list below speaks for the
    // double click alone. In login mode a double click must not maximize.
    host.calls.clear();
    QTest::mouseDClick(bar.dragArea(), Qt::LeftButton, Qt::NoModifier, QPoint(300, 20));
    EXPECT_TRUE(host.calls.empty());
}

TEST_F(ChromeTest, WindowButtonsFollowTheModeAndTheHostsAnswer)
{
    WinButtons b;
    b.show();
    EXPECT_TRUE(b.maxButton()->isVisible());
    EXPECT_EQ(b.maxButton()->tip(), QStringLiteral("最大化"));
    // Login mode removes the maximize button and leaves the other two.
    WinCtl::setLogin(true);
    EXPECT_TRUE(b.minButton()->isVisible());
    EXPECT_FALSE(b.maxButton()->isVisible());
    EXPECT_TRUE(b.closeButton()->isVisible());
    WinCtl::setLogin(false);
    host.answer = [](const QString&, const QVariant&) -> std::optional<QVariant> { return QVariant(true); };
    // The click itself does not decide the look: the button shows the restore icon and tip because
    // the host answered true.
    click(b.maxButton());
    EXPECT_EQ(b.maxButton()->icon(), Icon::TwoSquares);
    EXPECT_EQ(b.maxButton()->tip(), QStringLiteral("还原"));
    // A host that answers with nothing leaves the window shown as not maximized.
    host.answer = [](const QString&, const QVariant&) -> std::optional<QVariant> { return QVariant(); };
    click(b.maxButton());
    EXPECT_EQ(b.maxButton()->icon(), Icon::Square);
    EXPECT_EQ(b.maxButton()->tip(), QStringLiteral("最大化"));
    host.calls.clear();
    click(b.minButton());
    click(b.closeButton());
    EXPECT_EQ(host.methods(), (QStringList{QStringLiteral("minimize"), QStringLiteral("close")}));
    EXPECT_TRUE(b.closeButton()->danger());
    EXPECT_EQ(b.minButton()->boxRect().width(), 34);
}

TEST_F(ChromeTest, TextButtonIsItsLabelPlus24WithAnOutline)
{
    // The box is the label plus 24, and the widget is 4 wider than its box. A label 30 pixels wide
    // gives a box of 54 and a widget of 58.
    TbButton text(QStringLiteral("低配"), QStringLiteral("低配"), [] {});
    const int labelW = QFontMetrics(text.font()).horizontalAdvance(QStringLiteral("低配"));
    EXPECT_EQ(text.boxRect().width(), labelW + 24);
    EXPECT_EQ(text.width(), labelW + 24 + 4);
    EXPECT_EQ(text.height(), 26);
    EXPECT_TRUE(text.hasOutline());
    TbButton icon(Icon::Refresh, QStringLiteral("刷新"), [] {});
    EXPECT_EQ(icon.boxRect().width(), 36);
    EXPECT_FALSE(icon.hasOutline());
    // The last two arguments are the danger flag and a box width of 34, which replaces the 36 an
    // icon button has by default.
    TbButton danger(
        Icon::Cross, QStringLiteral("关闭"), [] {}, true, 34);
    EXPECT_EQ(danger.hoverColor(), QColor::fromRgba(0xFFE5484D));
}

TEST_F(ChromeTest, ThemeMenuListsThePalettesThenAutoAndSetsTheChoice)
{
    ThemeButtons tb;
    // Made without a parent, so the test owns the menu and has to delete it.
    std::unique_ptr<QMenu> menu(tb.makeMenu(nullptr));
    QStringList keys;
    for (QAction* a : menu->actions())
        keys << a->data().toString();
    EXPECT_EQ(keys, (QStringList{"light", "dark", "ocean", "violet", "paper", "mint", "auto"}));
    EXPECT_EQ(menu->actions().last()->text(), QStringLiteral("跟随系统（自动白天/黑夜）"));
    EXPECT_EQ(tb.toggleButton()->tip(), QStringLiteral("切换到黑夜"));
    // Index 2 is ocean in the list checked above, so a change in the order of the palettes also
    // changes what this line picks. Choosing an entry both applies the theme and saves it.
    menu->actions()[2]->trigger();
    EXPECT_EQ(AppTheme::I().key(), QStringLiteral("ocean"));
    EXPECT_EQ(prefs.getText(QStringLiteral("theme"), {}), QStringLiteral("ocean"));
    // Ocean counts as a dark palette, so the toggle now offers the way to day, and the click below
    // leads to light and not back to the palette used before.
    EXPECT_EQ(tb.toggleButton()->tip(), QStringLiteral("切换到白天"));
    click(tb.toggleButton());
    EXPECT_EQ(AppTheme::I().key(), QStringLiteral("light"));
}

TEST_F(ChromeTest, AThemeChangeRepaintsTheWindow)
{
    auto w = window();
    EXPECT_EQ(uitest::pixel(w.get(), QPoint(400, 250)), QColor::fromRgba(kThemes[0].bg));
    AppTheme::I().set(QStringLiteral("dark"));
    // A theme change schedules a repaint; the event loop has to run once for it to be carried out.
    QCoreApplication::processEvents();
    EXPECT_EQ(uitest::pixel(w.get(), QPoint(400, 250)), QColor::fromRgba(kThemes[1].bg));
    EXPECT_EQ(uitest::pixel(w.get(), QPoint(0, 250)), QColor::fromRgba(kThemes[1].winBorder));
}

TEST_F(ChromeTest, TitleBarPaintsTheTitleGradient)
{
    // An empty title keeps glyphs away from the sampled column, and grab() renders the bar without
    // showing it.
    WinTitleBar bar(WinTitleBar::textTitle(QString()), {});
    bar.resize(600, 40);
    const QImage img = bar.grab().toImage();
    // Row 0 and row 39 are the first and last of the 40 rows. A gradient need not hit its end
    // colours exactly on a pixel, so a small difference is allowed.
    EXPECT_TRUE(uitest::near(img.pixelColor(5, 0), QColor::fromRgba(kThemes[0].titleTop), 2));
    EXPECT_TRUE(uitest::near(img.pixelColor(5, 39), QColor::fromRgba(kThemes[0].titleBottom), 4));
}

TEST_F(ChromeTest, AppBarTitleLetsThePointerThroughToTheDragSurface)
{
    WinAppBar bar(QStringLiteral("打水雷达"));
    bar.resize(600, 40);
    bar.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
    // The label starts at x = 14, so x = 30 falls on its text and not on the empty space beside
    // it.
    const QPoint onTitle(30, 20);
    QWidget* hit = bar.childAt(onTitle);
    ASSERT_EQ(hit, bar.dragArea());
    pressMove(hit, onTitle);
    EXPECT_EQ(host.methods(), QStringList{QStringLiteral("drag")});
    EXPECT_EQ(bar.titleLabel()->text(), QStringLiteral("打水雷达"));
    EXPECT_EQ(bar.titleLabel()->x(), 14);
}

TEST_F(ChromeTest, TabBarSelectsTheTappedTab)
{
    WinTabBar tabs;
    // Without a layout the bar has to be given its size by hand, or the tab rectangles would not
    // lie inside it.
    tabs.resize(tabs.sizeHint());
    EXPECT_EQ(WinTabBar::labels(), (QStringList{"方案", "出单", "统计", "智能研究"}));
    // Starts at -1, which is no tab, so a signal that did not come cannot pass for a tab number.
    int changed = -1;
    QObject::connect(&tabs, &WinTabBar::currentChanged, [&](int i) { changed = i; });
    click(&tabs, tabs.tabRect(3).center());
    EXPECT_EQ(tabs.current(), 3);
    EXPECT_EQ(changed, 3);
    // The selected tab carries the 3-pixel underline in the title colour.
    const QImage img = tabs.grab().toImage();
    const QRect r = tabs.tabRect(3);
    // QRect::bottom() is the last row inside the rectangle, so one row above it is the middle of
    // the 3-pixel underline, away from blended edges. The same row under tab 0 must not have that
    // colour.
    EXPECT_TRUE(uitest::near(img.pixelColor(r.center().x(), r.bottom() - 1), Pal::onTitle(), 8));
    EXPECT_FALSE(uitest::near(img.pixelColor(tabs.tabRect(0).center().x(), r.bottom() - 1), Pal::onTitle(), 8));
}

// The main window's title bar from its narrowest to a wide window: the ticker gives way first; the
// title's icon and name, the actions and the window buttons stay whole, in order and apart.
TEST_F(ChromeTest, ANarrowTitleBarLetsTheTickerGoAndKeepsTitleAndButtonsWhole)
{
    // Each width gets a newly built bar and contents. The widgets end up inside the bar, as the
    // mapping to its coordinates below requires, and so are deleted with it at the end of the
    // round.
    const struct {
        int width;
        bool ticker;
    } cases[] = {{640, false}, {700, false}, {1000, true}, {1440, true}};
    for (const auto& c : cases) {
        auto* title = new QWidget;
        auto* row = new QHBoxLayout(title);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        auto* icon = new IconView(int(Icon::Chart), 18, [] { return Pal::onTitle(); });
        auto* name = new PlainLabel(QStringLiteral("云帆观澜"), uiFont(14, QFont::Bold), [] { return Pal::onTitle(); });
        // Neither shortened nor marked collapsible, unlike the two status labels that follow: this
        // is the part of the title that must stay whole.
        name->setElide(false);
        row->addWidget(icon);
        row->addWidget(name);
        for (const QString& t : {QStringLiteral("demo"), QStringLiteral("已连接 · 延迟 35 ms")}) {
            auto* l = new PlainLabel(t, uiFont(12), [] { return Pal::onTitle(); });
            l->setElide(false);
            l->setCollapsible(true);
            row->addWidget(l);
        }
        auto* ticker = new PlainLabel(QStringLiteral("数据源切换演练将于本周五进行。模拟下单功能已更新，详见帮助。"),
                                      uiFont(13), [] { return Pal::onTitle(); });
        // The ticker may shrink to 120 pixels but no further; where even that does not fit, it has
        // to go altogether.
        ticker->setMinimumWidth(120);
        ticker->setMaximumWidth(640);
        ticker->setFixedHeight(28);
        QList<QWidget*> actions{new TbButton(Icon::Refresh, QStringLiteral("刷新"), [] {})};
        for (const char* label : {"联赛", "公司", "推送", "低配：开", "账号", "退出"})
            actions << new TbButton(QString::fromUtf8(label), QString::fromUtf8(label), [] {});
        WinTitleBar bar(title, actions, ticker);
        bar.resize(c.width, WinTitleBar::kHeight);
        bar.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
        QTest::qWait(20);
        const std::string at = std::to_string(c.width);

        // The widgets sit in different parents, so their rectangles are mapped to the bar's
        // coordinates before they are compared.
        auto box = [&](QWidget* w) { return QRect(w->mapTo(&bar, QPoint(0, 0)), w->size()); };
        EXPECT_GE(name->width(), name->sizeHint().width()) << at;
        EXPECT_EQ(icon->width(), 18) << at;
        EXPECT_FALSE(box(icon).intersects(box(name))) << at;
        // Left to right: title, actions, theme buttons, window buttons, none over the next.
        QList<QWidget*> order{title};
        order << actions << bar.themeButtons() << bar.winButtons();
        // QRect::right() is the last pixel inside: a box at 0 with width 100 ends at 99, and a
        // neighbour that starts at 100 passes.
        for (int i = 1; i < order.size(); ++i)
            EXPECT_LE(box(order[i - 1]).right(), box(order[i]).left()) << at << " item " << i;
        for (QWidget* w :
             {bar.winButtons()->minButton(), bar.winButtons()->maxButton(), bar.winButtons()->closeButton()})
            EXPECT_TRUE(bar.rect().contains(box(w))) << at;
        for (QWidget* a : actions)
            EXPECT_TRUE(bar.rect().contains(box(a))) << at;

        // Judged by position and not by isVisible(): the ticker counts as gone when its box does
        // not meet the bar.
        const bool shown = bar.rect().intersects(box(ticker));
        EXPECT_EQ(shown, c.ticker) << at;
        if (shown) {
            EXPECT_GE(ticker->width(), 120) << at;
            // The gap is measured from the last pixel of one box to the first of the next: 99 to
            // 111 gives 12, which is 11 free pixels between them.
            EXPECT_GE(box(ticker).left() - box(title).right(), 12) << at;
            EXPECT_GE(box(actions.first()).left() - box(ticker).right(), 12) << at;
            // With room to spare the text buttons keep their full padding.
            EXPECT_FALSE(qobject_cast<TbButton*>(actions[1])->tight()) << at;
        }
    }
}

} // namespace
