/*
 * Checks how goal events become cards on screen. GoalAlert takes an event and keeps the list, and
 * the GoalCardLayer attached to the host shows a card for each kept event. A click on a card goes
 * the other way and removes the event from the alert. The last tests build cards without alert or
 * layer and check their text and painted colours.
 */
#include "alerts/ui/goal_card.h"

#include "core/store.h"
#include "core/ui/theme.h"
#include "support/test_support.h"

#include <QTest>
#include <gtest/gtest.h>

using testsupport::waitFor;

namespace {

// Side 0 is a home goal and 1 an away goal. The score stays 2-1 either way.
GoalEvent goal(int side, const QString& scorer = {})
{
    GoalEvent ev;
    ev.m = QStringLiteral("01-02 阿森纳 v 切尔西");
    ev.league = QStringLiteral("英格兰超级联赛");
    ev.home = QStringLiteral("阿森纳");
    ev.away = QStringLiteral("切尔西");
    ev.side = side;
    ev.homeGoals = 2;
    ev.awayGoals = 1;
    ev.minute = 67;
    ev.scorer = scorer;
    return ev;
}

class GoalCardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        host.setProperty("overlayHost", true);
        host.resize(1000, 700);
        host.show();
        store.editDisplay([&](DisplaySettings& d) { d.goalTip = true; });
        // No delay lets cards appear at once, and a minute of life keeps them from expiring in the
        // middle of a test.
        alert.cardDelayMs = 0;
        alert.cardMs = 60000;
    }
    QWidget host;
    Store store;
    // Holds on to the store, so it is declared after it and destroyed before it.
    GoalAlert alert{store};
};

TEST_F(GoalCardTest, CardsStackInTheBottomRightCornerOldestFirst)
{
    GoalCardLayer* layer = GoalCardLayer::attach(alert, &host);
    ASSERT_TRUE(layer);
    EXPECT_EQ(GoalCardLayer::attach(alert, &host), layer); // a second attach inserts nothing
    EXPECT_FALSE(layer->isVisible());
    alert.onGoal(goal(0));
    ASSERT_TRUE(waitFor([&] { return layer->cards().size() == 1; }));
    alert.onGoal(goal(1));
    ASSERT_TRUE(waitFor([&] { return layer->cards().size() == 2; }));
    const QList<GoalCard*> cards = layer->cards();
    // A card's position is relative to its layer, so it is mapped to the host before being
    // compared with the host's edges.
    const QRect last = QRect(layer->mapTo(&host, cards[1]->geometry().topLeft()), cards[1]->size());
    // QRect::right() is left + width - 1, hence the extra 1: 1000 - 14 - 1 = 985.
    EXPECT_EQ(last.right(), host.width() - 14 - 1);
    EXPECT_EQ(last.bottom(), host.height() - 14 - 1);
    EXPECT_LT(cards[0]->y(), cards[1]->y());
    EXPECT_EQ(cards[0]->width(), 310);
    EXPECT_EQ(cards[0]->event()->side, 0);
}

TEST_F(GoalCardTest, ATapDropsTheCardAndDetachTakesTheLayerAway)
{
    GoalCardLayer* layer = GoalCardLayer::attach(alert, &host);
    alert.onGoal(goal(0));
    ASSERT_TRUE(waitFor([&] { return layer->cards().size() == 1; }));
    QTest::mouseClick(layer->cards()[0], Qt::LeftButton);
    EXPECT_TRUE(alert.events().isEmpty());
    EXPECT_TRUE(layer->cards().isEmpty());
    QPointer<GoalCardLayer> gone(layer);
    GoalCardLayer::detach(alert);
    // Runs the pending deferred deletions now, as no event loop would do it before the check
    // below.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(gone);
    EXPECT_FALSE(GoalCardLayer::of(alert));
}

TEST(GoalCard, TheMinuteLineNamesTheScorerOrElseTheScoringTeam)
{
    GoalCard withScorer(std::make_shared<GoalEvent>(goal(0, QStringLiteral("萨卡"))));
    EXPECT_EQ(withScorer.minuteText(), QStringLiteral("67'  萨卡"));
    EXPECT_EQ(withScorer.scoreText(), QStringLiteral("2 - 1"));
    GoalCard away(std::make_shared<GoalEvent>(goal(1)));
    EXPECT_EQ(away.minuteText(), QStringLiteral("67'  切尔西"));
    GoalCard home(std::make_shared<GoalEvent>(goal(0)));
    EXPECT_EQ(home.minuteText(), QStringLiteral("67'  阿森纳"));
}

TEST(GoalCard, TheHeaderIsTheCardColourAndTheScoreIsRed)
{
    AppTheme::I().apply(QStringLiteral("light"));
    GoalCard card(std::make_shared<GoalEvent>(goal(0)));
    // An effect on the card could change the colours that are grabbed.
    card.setGraphicsEffect(nullptr);
    const QImage img = card.grab().toImage();
    const QColor head = img.pixelColor(4, 16);
    EXPECT_LE(std::abs(head.red() - Pal::cardHead().red()) + std::abs(head.blue() - Pal::cardHead().blue()), 4);
    // Somewhere in the middle of the score stands the "up" colour.
    bool red = false;
    // Glyph positions depend on the font, so an area around the middle of the 310-pixel card is
    // searched, and one exact pixel is enough.
    for (int x = 120; x < 190 && !red; ++x)
        for (int y = 40; y < 80 && !red; ++y)
            red = img.pixelColor(x, y) == Pal::up();
    EXPECT_TRUE(red);
}

} // namespace
