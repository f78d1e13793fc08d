#include "core/ui/widgets.h"
#include "core/ui/theme.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <QTest>
#include <gtest/gtest.h>

namespace {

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

class SnackTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        host.resize(600, 400);
        host.show();
    }
    QWidget host;
};

TEST_F(SnackTest, NewerSnackReplacesOnlyTheOneOfItsName)
{
    QLabel* a = showSnackOn(&host, QStringLiteral("a"), QStringLiteral("<b>one</b>"), 60000, look(0));
    QLabel* b = showSnackOn(&host, QStringLiteral("b"), QStringLiteral("other"), 60000, look(0));
    QLabel* a2 = showSnackOn(&host, QStringLiteral("a"), QStringLiteral("two"), 60000, look(0));
    EXPECT_EQ(snackOn(&host, QStringLiteral("a")), a2);
    EXPECT_EQ(snackOn(&host, QStringLiteral("b")), b);
    EXPECT_FALSE(a->isVisible());
    EXPECT_TRUE(b->isVisible());
    EXPECT_EQ(a->textFormat(), Qt::PlainText);
    EXPECT_EQ(a->text(), QStringLiteral("<b>one</b>"));
    EXPECT_TRUE(a2->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_EQ(showSnackOn(nullptr, QStringLiteral("a"), QStringLiteral("x"), 10, look(0)), nullptr);
}

TEST_F(SnackTest, BarSpansTheBottomAndFloatingBoxIsCentredAboveItsGap)
{
    struct {
        int floatingWidth, bottomGap, width;
    } const cases[] = {
        {0, 0, 600},
        {320, 24, 320},
        {900, 10, 584}, // never wider than the host less 16
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.floatingWidth);
        QLabel* s = showSnackOn(&host, QStringLiteral("s"), QStringLiteral("hi"), 60000, look(c.floatingWidth, c.bottomGap));
        EXPECT_EQ(s->width(), c.width);
        EXPECT_EQ(s->x(), (600 - c.width) / 2);
        EXPECT_EQ(s->geometry().bottom() + 1, 400 - c.bottomGap);
    }
}

TEST_F(SnackTest, ExpiredSnackIsNoLongerFound)
{
    QPointer<QLabel> s = showSnackOn(&host, QStringLiteral("s"), QStringLiteral("hi"), 20, look(0));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !snackOn(&host, QStringLiteral("s")); }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return s.isNull(); }, 5000));
}

TEST_F(SnackTest, WindowSnackGoesOnTheMarkedOverlayHost)
{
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
        case Way::Escape:
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
            break;
        case Way::Scrim:
            QTest::mouseClick(overlay, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
            break;
        case Way::Card:
            QTest::mouseClick(overlay, Qt::LeftButton, Qt::NoModifier, card->geometry().center());
            break;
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
        scroll->setWidgetResizable(true);
        if (text)
            scroll->setWidget(plainTextLabel(QStringLiteral("连接服务器失败"), uiFont(13), [] { return Pal::text(); }));
        else
            scroll->setWidget(new QWidget);
        v->addWidget(scroll);
        ASSERT_TRUE(ModalOverlay::open(&host, card));
        QTest::qWait(50);
        EXPECT_EQ(card->grab().toImage().pixelColor(card->width() - 40, card->height() - 40), Pal::surface()) << text;
    }
    app->setStyleSheet(QString());
}

TEST(ModalOverlayTest, AFixedWidthCardIsAsTallAsItsWrappedTextAtThatWidth)
{
    QWidget host;
    host.resize(1200, 800);
    host.show();
    auto* card = new DialogCard;
    card->setFixedWidth(300);
    auto* v = new QVBoxLayout(card);
    QLabel* text = plainTextLabel(QString(40, QChar(0x5B57)).repeated(8), uiFont(13), [] { return Pal::text(); });
    v->addWidget(text);
    ASSERT_GT(card->sizeHint().width(), 300); // unwrapped, the text asks for more
    ASSERT_TRUE(ModalOverlay::open(&host, card));
    EXPECT_EQ(card->width(), 300);
    EXPECT_GE(card->height(), card->heightForWidth(300));
    EXPECT_GE(text->height(), text->heightForWidth(text->width()));
}

} // namespace
