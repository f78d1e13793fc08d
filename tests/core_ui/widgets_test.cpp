/*
 * Checks the snack messages and modal overlays of the UI library on real, shown widgets, by
 * geometry, focus, signals and rendered pixels. The snack tests share a 600 x 400 host, rebuilt
 * for each test, and compare positions with sums worked out from that size. The overlay tests
 * build their own window, open a card on it, send keys to whatever widget holds the focus and then
 * ask which overlay holds that widget. Those that follow the focus first wait for the window to
 * become active, since no widget has the application's focus before that. The theme and the
 * application's style sheet are shared by the whole process, so the tests that change them set
 * them again at their end.
 */
#include "core/ui/widgets.h"
#include "core/ui/theme.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QSpinBox>
#include <QVBoxLayout>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Plain look with fixed colours, so that the geometry tests don't depend on the current theme. A
// floatingWidth of 0 asks for a bar across the whole host; a positive one asks for a centred box
// of that width.
SnackLook look(int floatingWidth, int bottomGap = 0)
{
    SnackLook l;
    l.font = uiFont(14);
    l.background = Qt::black;
    l.text = Qt::white;
    l.floatingWidth = floatingWidth;
    l.bottomGap = bottomGap;
    return l;
}

// GoogleTest makes a new fixture object for each test, so no snack carries over: the host takes
// its child labels with it when it is destroyed.
class SnackTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The expected positions in the tests below are worked out from this size. The host is
        // shown because a child only counts as visible when its parents are.
        host.resize(600, 400);
        host.show();
    }
    QWidget host;
};

TEST_F(SnackTest, NewerSnackReplacesOnlyTheOneOfItsName)
{
    // The markup in the text is there to prove that it is shown literally. The 60000 ms lifetime
    // keeps a snack from expiring while the test looks at it.
    QLabel* a = showSnackOn(&host, QStringLiteral("a"), QStringLiteral("<b>one</b>"), 60000, look(0));
    QLabel* b = showSnackOn(&host, QStringLiteral("b"), QStringLiteral("other"), 60000, look(0));
    QLabel* a2 = showSnackOn(&host, QStringLiteral("a"), QStringLiteral("two"), 60000, look(0));
    EXPECT_EQ(snackOn(&host, QStringLiteral("a")), a2);
    EXPECT_EQ(snackOn(&host, QStringLiteral("b")), b);
    // The replaced label is still read here and below, with no event loop run since its
    // replacement: it has to be hidden at once but may not be destroyed yet.
    EXPECT_FALSE(a->isVisible());
    EXPECT_TRUE(b->isVisible());
    EXPECT_EQ(a->textFormat(), Qt::PlainText);
    EXPECT_EQ(a->text(), QStringLiteral("<b>one</b>"));
    // A snack lies over the host's content, so clicks have to pass through it.
    EXPECT_TRUE(a2->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_EQ(showSnackOn(nullptr, QStringLiteral("a"), QStringLiteral("x"), 10, look(0)), nullptr);
}

TEST_F(SnackTest, BarSpansTheBottomAndFloatingBoxIsCentredAboveItsGap)
{
    // Width 0 gives the full 600; 320 fits and is kept; 900 is cut to 600 - 16 = 584.
    struct {
        int floatingWidth, bottomGap, width;
    } const cases[] = {
        {0, 0, 600}, {320, 24, 320}, {900, 10, 584}, // never wider than the host less 16
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.floatingWidth);
        // Each pass uses the same name, so the new snack takes the place of the one before it.
        QLabel* s =
            showSnackOn(&host, QStringLiteral("s"), QStringLiteral("hi"), 60000, look(c.floatingWidth, c.bottomGap));
        EXPECT_EQ(s->width(), c.width);
        // For the 320 box this is (600 - 320) / 2 = 140, for the 584 one it is 8.
        EXPECT_EQ(s->x(), (600 - c.width) / 2);
        // QRect::bottom() is the last row inside the rectangle, one less than top plus height,
        // hence the + 1. With a gap of 24 the edge is at 376.
        EXPECT_EQ(s->geometry().bottom() + 1, 400 - c.bottomGap);
    }
}

TEST_F(SnackTest, ExpiredSnackIsNoLongerFound)
{
    // QPointer turns null when the label is destroyed, which lets the test tell a snack that can't
    // be looked up from one that is really gone.
    QPointer<QLabel> s = showSnackOn(&host, QStringLiteral("s"), QStringLiteral("hi"), 20, look(0));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !snackOn(&host, QStringLiteral("s")); }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return s.isNull(); }, 5000));
}

TEST_F(SnackTest, WindowSnackGoesOnTheMarkedOverlayHost)
{
    // The frame is smaller than the window and marked by the property, so a snack asked for from a
    // widget inside it has to land on the frame and leave the window without one.
    auto* frame = new QWidget(&host);
    frame->setProperty(kOverlayHostProperty, true);
    frame->resize(500, 300);
    auto* inner = new QWidget(frame);
    showSnack(inner, QStringLiteral("saved"), 60000, 260);
    QLabel* s = currentSnackOn(inner);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->parentWidget(), frame);
    EXPECT_EQ(s->width(), 260);
    EXPECT_EQ(currentSnackOn(&host), nullptr);
}

// The theme's bar floats: 15 in from the sides and 10 up from the bottom, rounded, white text on
// the palette's dark bar colour; a fixed-width box keeps its width.
TEST_F(SnackTest, TheThemedSnackFloatsInThePalettesBarColour)
{
    struct {
        const char* theme;
        int floatingWidth, width;
        QColor bar;
    } const cases[] = {
        {"light", 0, 570, QColor(0x2B, 0x32, 0x3C)},
        {"dark", 0, 570, QColor(0x2B, 0x32, 0x3C)},
        {"ocean", 0, 570, QColor(0x1C, 0x38, 0x56)},
        {"mint", 260, 260, QColor(0x2B, 0x32, 0x3C)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.theme);
        // Changes the process-wide theme, so the snack has to be shown after it to be judged in
        // that theme's colours.
        AppTheme::I().apply(QString::fromLatin1(c.theme));
        showSnack(&host, QStringLiteral("已保存"), 60000, c.floatingWidth);
        QLabel* s = currentSnackOn(&host);
        ASSERT_TRUE(s);
        EXPECT_EQ(s->width(), c.width);
        // A full bar is 600 - 2 * 15 = 570 wide and starts at 15; the 260 box starts at 170.
        EXPECT_EQ(s->x(), (600 - c.width) / 2);
        EXPECT_EQ(s->geometry().bottom() + 1, 400 - 10);
        const QImage img = s->grab().toImage();
        // Half-way up and 4 pixels from the right edge, the sample keeps clear of the rounded
        // corners.
        EXPECT_EQ(img.pixelColor(img.width() - 4, img.height() / 2), c.bar);
        EXPECT_NE(img.pixelColor(0, 0), c.bar) << "rounded corners";
        int white = 0;
        // Smoothed glyph edges blend with the bar colour, so a single pixel of pure white is
        // enough.
        for (int x = 0; x < img.width(); ++x)
            for (int y = 0; y < img.height(); ++y)
                white += img.pixelColor(x, y) == QColor(Qt::white);
        EXPECT_GT(white, 0) << "white text";
    }
    // The last case leaves the theme on mint; later tests in this process would start from it.
    AppTheme::I().apply(QStringLiteral("light"));
}

// A snack shown before its host grows (the login page's window becoming the main form) follows
// the host: full width less its gaps, at the new bottom; a box stays centred.
TEST_F(SnackTest, ASnackKeepsItsPlaceWhenTheHostIsResized)
{
    showSnack(&host, QStringLiteral("本机没有可用的密码保管服务，未记住密码"), 60000);
    QLabel* bar = currentSnackOn(&host);
    // A name of its own lets the box stand beside the bar instead of replacing it.
    QLabel* box = showSnackOn(&host, QStringLiteral("box"), QStringLiteral("已复制"), 60000, themedSnack(320));
    ASSERT_TRUE(bar && box);
    // Grows first, then shrinks, so both directions are covered. At 1400 x 900 the bar is 1370
    // wide and the box starts at 540; at 700 x 500 they are 670 and 190.
    for (const QSize size : {QSize(1400, 900), QSize(700, 500)}) {
        host.resize(size);
        // Runs the event loop until the new size has arrived.
        QTRY_COMPARE_WITH_TIMEOUT(host.size(), size, 5000);
        EXPECT_EQ(bar->width(), size.width() - 30);
        EXPECT_EQ(bar->x(), 15);
        EXPECT_EQ(bar->geometry().bottom() + 1, size.height() - 10);
        EXPECT_EQ(box->width(), 320);
        EXPECT_EQ(box->x(), (size.width() - 320) / 2);
        EXPECT_EQ(box->geometry().bottom() + 1, size.height() - 10);
    }
}

// Tab and Shift+Tab go round the card's own fields, never to the window below, whatever the card
// holds; a field of the window that takes the focus in code hands it back. After any of that,
// Escape and a tap on the dimmed area still close the overlay.
TEST(ModalOverlayTest, TheKeyboardStaysInTheCardAndEscapeStillClosesIt)
{
    enum class Fields { None, One, Mixed, Lists };
    enum class Way { Escape, Scrim };
    for (Fields fields : {Fields::None, Fields::One, Fields::Mixed, Fields::Lists})
        for (Way way : {Way::Escape, Way::Scrim}) {
            // Puts both choices in one number: Mixed with Scrim is 2 * 10 + 1 = 21.
            SCOPED_TRACE(int(fields) * 10 + int(way));
            QWidget host;
            auto* hv = new QVBoxLayout(&host);
            auto* before = new QLineEdit;
            auto* after = new QPushButton(QStringLiteral("below"));
            hv->addWidget(before);
            hv->addStretch(1);
            hv->addWidget(after);
            host.resize(700, 500);
            host.show();
            host.activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(&host));
            // Has to come before the overlay opens: this is the field that must get the keyboard
            // back at the end.
            before->setFocus();

            auto* card = new DialogCard;
            card->setFixedSize(360, 300);
            auto* v = new QVBoxLayout(card);
            int n = 0; // the stops of the card
            if (fields == Fields::One) {
                v->addWidget(new QLineEdit);
                n = 1;
            } else if (fields == Fields::Mixed) {
                v->addWidget(new QLineEdit);
                auto* combo = new QComboBox;
                combo->addItems({QStringLiteral("a"), QStringLiteral("b")});
                v->addWidget(combo);
                v->addWidget(new QCheckBox(QStringLiteral("c")));
                auto* hidden = new QLineEdit;
                // Hidden explicitly, so that showing the card doesn't show it. Like the disabled
                // button below, it must be passed over by Tab.
                hidden->hide();
                v->addWidget(hidden);
                auto* off = new QPushButton(QStringLiteral("off"));
                off->setEnabled(false);
                v->addWidget(off);
                v->addWidget(new QPushButton(QStringLiteral("ok")));
                // Line edit, combo box, check box and the "ok" button.
                n = 4;
            } else if (fields == Fields::Lists) {
                auto* list = new QListWidget;
                list->addItems({QStringLiteral("x"), QStringLiteral("y")});
                v->addWidget(list);
                v->addWidget(new QSpinBox);
                // The spin box is one stop: its inner line edit hands its focus to the spin box.
                n = 2;
            }
            ModalOverlay* overlay = ModalOverlay::open(&host, card);
            ASSERT_TRUE(overlay);
            QSignalSpy closed(overlay, &ModalOverlay::closed);
            // True only if some widget has the focus and this very overlay holds it.
            auto inside = [&] {
                QWidget* f = QApplication::focusWidget();
                return f && ModalOverlay::holding(f) == overlay;
            };
            ASSERT_TRUE(inside());
            QWidget* first = QApplication::focusWidget();
            for (Qt::Key key : {Qt::Key_Tab, Qt::Key_Backtab}) {
                // A round of n stops comes back to where it began, twice over.
                for (int i = 0; i < 2 * std::max(n, 1); ++i) {
                    // The target is looked up anew for each key, as the one before may have moved
                    // the focus.
                    QTest::keyClick(QApplication::focusWidget(), key);
                    ASSERT_TRUE(inside())
                        << "step " << i << " " << QApplication::focusWidget()->metaObject()->className();
                    // With 4 stops this checks steps 3 and 7. A card without fields counts as one
                    // stop, so there the focus must be unchanged after each key.
                    if ((i + 1) % std::max(n, 1) == 0) {
                        EXPECT_EQ(QApplication::focusWidget(), first) << "step " << i;
                    }
                }
            }
            // The overlay must take the focus back within this call, as no events are processed
            // before the check.
            after->setFocus();
            EXPECT_TRUE(inside());
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            ASSERT_TRUE(inside());
            if (way == Way::Escape)
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
            else
                QTest::mouseClick(overlay, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
            EXPECT_EQ(closed.count(), 1);
            EXPECT_TRUE(ModalOverlay::openOn(&host).isEmpty());
            EXPECT_EQ(QApplication::focusWidget(), before) << "the keyboard goes back where it was";
        }
}

// A second overlay opened from the first holds the keyboard until it closes; then the first has it
// again. Closed in code, the first takes the second with it.
TEST(ModalOverlayTest, AnOverlayOverAnotherHoldsTheKeyboardUntilItCloses)
{
    QWidget host;
    host.resize(700, 500);
    host.show();
    host.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&host));
    // Builds a card with two stops and hands its line edit out through the reference, for use as a
    // focus target and as the place to open the next overlay from.
    auto card = [](QLineEdit*& field) {
        auto* c = new DialogCard;
        c->setFixedSize(300, 200);
        auto* v = new QVBoxLayout(c);
        field = new QLineEdit;
        v->addWidget(field);
        v->addWidget(new QPushButton(QStringLiteral("ok")));
        return c;
    };
    QLineEdit *lowField = nullptr, *topField = nullptr;
    ModalOverlay* low = ModalOverlay::open(&host, card(lowField));
    // lowField was set while the line above ran, so this overlay is opened from a widget inside
    // the first card.
    ModalOverlay* top = ModalOverlay::open(lowField, card(topField));
    ASSERT_TRUE(low && top);
    EXPECT_EQ(QApplication::focusWidget(), topField);
    // Four steps over two stops go round twice.
    for (int i = 0; i < 4; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(ModalOverlay::holding(QApplication::focusWidget()), top) << i;
    }
    // The focus is in the upper card, so this key must close that overlay alone.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_EQ(ModalOverlay::openOn(&host), QList<ModalOverlay*>{low});
    EXPECT_EQ(ModalOverlay::holding(QApplication::focusWidget()), low);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(ModalOverlay::holding(QApplication::focusWidget()), low);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_TRUE(ModalOverlay::openOn(&host).isEmpty());

    // Both overlays are gone, so the second half starts over with new cards and new fields.
    low = ModalOverlay::open(&host, card(lowField));
    top = ModalOverlay::open(lowField, card(topField));
    QSignalSpy topClosed(top, &ModalOverlay::closed);
    low->close();
    EXPECT_EQ(topClosed.count(), 1);
    EXPECT_TRUE(ModalOverlay::openOn(&host).isEmpty());
}

// Every overlay closes on Escape and on a tap on the dimmed area, once, whatever the card holds;
// a tap on the card itself leaves it open.
TEST(ModalOverlayTest, EscapeAndATapOnTheScrimCloseEveryOverlay)
{
    enum class Way { Escape, Scrim, Card };
    const struct {
        Way way;
        bool field; // the card holds a focusable field, which takes the keyboard
        bool closes;
    } cases[] = {
        {Way::Escape, false, true}, {Way::Escape, true, true}, {Way::Scrim, false, true},
        {Way::Scrim, true, true},   {Way::Card, true, false},
    };
    for (const auto& c : cases) {
        QWidget host;
        host.resize(600, 400);
        host.show();
        host.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&host));
        auto* card = new DialogCard;
        card->setFixedSize(200, 120);
        if (c.field)
            (new QLineEdit(card))->setGeometry(10, 10, 120, 30);
        ModalOverlay* overlay = ModalOverlay::open(&host, card);
        ASSERT_TRUE(overlay);
        QSignalSpy closed(overlay, &ModalOverlay::closed);
        switch (c.way) {
        // Without a field the key still needs a target, so the overlay has to take the keyboard
        // for itself or its card.
        case Way::Escape: QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape); break;
        case Way::Scrim: QTest::mouseClick(overlay, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5)); break;
        // The click is given to the overlay, which must see from the position that it fell on the
        // card. The middle of the 200 x 120 card is below the field, which ends at y = 40.
        case Way::Card: QTest::mouseClick(overlay, Qt::LeftButton, Qt::NoModifier, card->geometry().center()); break;
        }
        EXPECT_EQ(closed.count(), c.closes ? 1 : 0) << int(c.way) << " field " << c.field;
        EXPECT_EQ(ModalOverlay::openOn(&host).isEmpty(), c.closes) << int(c.way) << " field " << c.field;
    }
}

// A scroll area on a dialog card, holding a text (as the error details do) or a list (as the
// notices do), shows the card's colour under the themed style sheet, not the page's.
TEST(ModalOverlayTest, AScrollAreaOnACardShowsTheCardColour)
{
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    ASSERT_TRUE(app);
    applyTheme(*app);
    // If the two colours were equal, the pixel check below would pass whatever was drawn.
    ASSERT_NE(Pal::bg(), Pal::surface());
    for (bool text : {true, false}) {
        QWidget host;
        host.resize(600, 400);
        host.show();
        auto* card = new DialogCard;
        card->setFixedSize(300, 200);
        auto* v = new QVBoxLayout(card);
        v->setContentsMargins(20, 20, 20, 20);
        auto* scroll = new QScrollArea;
        scroll->setFrameShape(QFrame::NoFrame);
        // Stretches the content over the viewport, so the content's own background is tested too,
        // not just the scroll area's.
        scroll->setWidgetResizable(true);
        if (text)
            scroll->setWidget(plainTextLabel(QStringLiteral("连接服务器失败"), uiFont(13), [] { return Pal::text(); }));
        else
            scroll->setWidget(new QWidget);
        v->addWidget(scroll);
        ASSERT_TRUE(ModalOverlay::open(&host, card));
        QTest::qWait(50);
        // 40 pixels in from the right and bottom is 20 past the layout's margin, and so inside the
        // scroll area.
        EXPECT_EQ(card->grab().toImage().pixelColor(card->width() - 40, card->height() - 40), Pal::surface()) << text;
    }
    // Removes the application-wide style sheet, so the next tests run without it.
    app->setStyleSheet(QString());
}

TEST(ModalOverlayTest, AFixedWidthCardIsAsTallAsItsWrappedTextAtThatWidth)
{
    QWidget host;
    host.resize(1200, 800);
    host.show();
    auto* card = new DialogCard;
    // Only the width is fixed; the height is left for the overlay to work out from the wrapped
    // text.
    card->setFixedWidth(300);
    auto* v = new QVBoxLayout(card);
    // 320 characters without a space, far wider than the card on one line; ideographs can wrap
    // between any two.
    QLabel* text = plainTextLabel(QString(40, QChar(0x5B57)).repeated(8), uiFont(13), [] { return Pal::text(); });
    v->addWidget(text);
    ASSERT_GT(card->sizeHint().width(), 300); // unwrapped, the text asks for more
    ASSERT_TRUE(ModalOverlay::open(&host, card));
    EXPECT_EQ(card->width(), 300);
    EXPECT_GE(card->height(), card->heightForWidth(300));
    // Measured at the label's real width, which the layout's margins make narrower than the card's
    // 300, so that no wrapped line is cut off.
    EXPECT_GE(text->height(), text->heightForWidth(text->width()));
}

} // namespace
