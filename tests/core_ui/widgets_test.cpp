#include "core/ui/widgets.h"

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

} // namespace
