// The home of a radar window: the waiting page with its title bar until the content comes.
#include "radar/ui/radar_window_view.h"
#include "core/ui/chrome.h"
#include "core/ui/theme.h"
#include "core/ui/widgets.h"
#include "support/test_support.h"

#include <QApplication>
#include <gtest/gtest.h>

namespace {

TEST(RadarWindowView, TheWaitingPageKeepsItsTitleBarAndCentresItsTextInTheRestAtEverySize)
{
    for (const QSize size : {QSize(1180, 680), QSize(1280, 800), QSize(1920, 1080)}) {
        auto* view = new RadarWindowView(QStringLiteral("策略雷达"));
        ThemedApp window(QStringLiteral("策略雷达"), view);
        window.resize(size);
        window.show();
        QApplication::processEvents();
        ASSERT_TRUE(view->waiting());
        auto* bar = view->findChild<WinAppBar*>();
        auto* text = view->findChild<PlainLabel*>(QStringLiteral("waiting"));
        ASSERT_NE(bar, nullptr);
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(bar->height(), WinTitleBar::kHeight) << size.height();
        EXPECT_EQ(text->text(), QString::fromUtf8(RadarWindowView::kWaitingText));
        // The text's box is all the room below the bar, so that the text sits in its middle.
        EXPECT_EQ(text->y(), bar->geometry().bottom() + 1) << size.height();
        EXPECT_EQ(text->height(), view->height() - bar->height()) << size.height();

        auto* content = new QWidget;
        view->setContent(content);
        QApplication::processEvents();
        EXPECT_FALSE(view->waiting());
        EXPECT_TRUE(content->isVisible());
        EXPECT_FALSE(text->isVisible());
    }
}

} // namespace
