#include "core/sec_tick.h"
#include "core/clock.h"
#include "core/ui/live_clock.h"

#include "support/test_support.h"

#include <QImage>
#include <QSignalSpy>
#include <gtest/gtest.h>

using testsupport::waitFor;

namespace {

TEST(SecTick, TickAddsOneAndNotifies)
{
    SecTick& t = secTick();
    EXPECT_EQ(&t, &secTick());
    QSignalSpy spy(&t, &SecTick::changed);
    const int before = t.value();
    t.tick();
    EXPECT_EQ(t.value(), before + 1);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).toInt(), before + 1);
}

TEST(SecTick, TimerRunsFromFirstUse)
{
    const int start = secTick().value();
    EXPECT_TRUE(waitFor([&] { return secTick().value() > start; }, 15000));
}

using ClockRun = LiveClock::Run;

TEST(LiveClock, RunsBlinkOnlyARunningMinute)
{
    LiveClock::Style plain;
    LiveClock::Style red;
    red.color = QColor(Qt::red);
    const QColor white(Qt::white);
    struct Case {
        const char* name;
        QString text;
        int tick;
        const LiveClock::Style* style;
        QList<ClockRun> want;
    };
    const Case cases[] = {
        {"even tick, mark fully drawn", "67'", 4, &plain, {{"67", std::nullopt, 1.0}, {"'", white, 1.0}}},
        {"odd tick, mark faded", "67'", 5, &plain, {{"67", std::nullopt, 1.0}, {"'", white, 0.18}}},
        {"mark takes the style colour", "67'", 1, &red, {{"67", QColor(Qt::red), 1.0}, {"'", QColor(Qt::red), 0.18}}},
        {"stoppage time does not blink", "45+", 1, &plain, {{"45+", std::nullopt, 1.0}}},
        {"half time", "中场", 1, &red, {{"中场", QColor(Qt::red), 1.0}}},
        {"no clock yet", "", 1, &plain, {{"滚球", std::nullopt, 1.0}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LiveClock::runs(c.text, c.tick, *c.style), c.want) << c.name;
}

Live liveAt(int phase, double minute)
{
    Live l;
    l.p = {1, 0, double(phase)};
    l.minute = minute;
    l.recvMs = Clock::nowMs();
    return l;
}

QImage shot(LiveClock& w) { return w.grab().toImage(); }

TEST(LiveClock, RedrawsOnEveryTickAndBlinksTheMark)
{
    Clock::setFixed(QDateTime(QDate(2024, 3, 9), QTime(20, 30)).toMSecsSinceEpoch());
    LiveClock::Style style;
    style.font.setPixelSize(20);
    style.color = QColor(Qt::white);
    LiveClock running(liveAt(3, 60), style);
    ASSERT_TRUE(running.live().clock().endsWith(u'\'')) << running.live().clock().toStdString();
    running.setStyleSheet("background: black");
    running.resize(running.sizeHint());

    if (secTick().value() % 2 != 0)
        secTick().tick();
    const QImage even = shot(running);
    secTick().tick();
    const QImage odd = shot(running);
    secTick().tick();
    EXPECT_NE(even, odd) << "the mark fades on odd ticks";
    EXPECT_EQ(shot(running), even);

    LiveClock halfTime(liveAt(2, 45), style);
    halfTime.resize(halfTime.sizeHint());
    const QImage a = shot(halfTime);
    secTick().tick();
    EXPECT_EQ(shot(halfTime), a);
    Clock::reset();
}

} // namespace
