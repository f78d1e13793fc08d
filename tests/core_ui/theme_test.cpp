#include "core/prefs.h"
#include "core/ui/theme.h"
#include "platform/color_scheme.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {

class ThemeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        scheme = new FixedColorScheme(false);
        AppTheme::I().setColorScheme(scheme);
        AppTheme::I().setPrefs(&prefs);
        AppTheme::I().apply(QStringLiteral("light"));
    }
    void TearDown() override
    {
        AppTheme::I().setPrefs(nullptr);
        AppTheme::I().setColorScheme(nullptr);
        delete scheme;
    }
    MemoryPrefs prefs;
    FixedColorScheme* scheme = nullptr;
};

TEST_F(ThemeTest, ApplyIgnoresCurrentAndUnknownKeys)
{
    QSignalSpy spy(&AppTheme::I(), &AppTheme::changed);
    AppTheme::I().apply(QStringLiteral("light"));
    AppTheme::I().apply(QStringLiteral("neon"));
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(AppTheme::I().key(), "light");
    AppTheme::I().apply(QStringLiteral("ocean"));
    EXPECT_EQ(spy.count(), 1);
    EXPECT_STREQ(Pal::s().key, "ocean");
}

TEST_F(ThemeTest, AutoFollowsTheSystemAndNotifiesOnlyWhileAuto)
{
    AppTheme::I().apply(QStringLiteral("ocean"));
    QSignalSpy spy(&AppTheme::I(), &AppTheme::changed);
    scheme->setDark(true);
    EXPECT_EQ(spy.count(), 0);

    AppTheme::I().apply(QStringLiteral("auto"));
    EXPECT_EQ(spy.count(), 1);
    EXPECT_STREQ(Pal::s().key, "dark");
    scheme->setDark(false);
    EXPECT_EQ(spy.count(), 2);
    EXPECT_STREQ(Pal::s().key, "light");
}

TEST_F(ThemeTest, LoadAdoptsOnlyValidKeysAndAlwaysNotifies)
{
    QSignalSpy spy(&AppTheme::I(), &AppTheme::changed);
    prefs.setText(QStringLiteral("theme"), QStringLiteral("violet"));
    AppTheme::I().load();
    EXPECT_EQ(AppTheme::I().key(), "violet");
    prefs.setText(QStringLiteral("theme"), QStringLiteral("nope"));
    AppTheme::I().load();
    EXPECT_EQ(AppTheme::I().key(), "violet");
    prefs.remove(QStringLiteral("theme"));
    AppTheme::I().load();
    EXPECT_EQ(AppTheme::I().key(), "violet");
    EXPECT_EQ(spy.count(), 3);
}

TEST_F(ThemeTest, ToggleDecidesOnTheResolvedPaletteAndSaves)
{
    const std::pair<const char*, const char*> cases[] = {{"ocean", "light"}, {"mint", "dark"}, {"auto", "light"}};
    scheme->setDark(true);
    for (auto [from, to] : cases) {
        AppTheme::I().apply(QString::fromLatin1(from));
        AppTheme::I().toggleDayNight();
        EXPECT_EQ(AppTheme::I().key(), to) << from;
        EXPECT_EQ(prefs.getText(QStringLiteral("theme"), QString()), to) << from;
    }
}

TEST_F(ThemeTest, PaletteFacts)
{
    for (const auto& t : kThemes) {
        EXPECT_EQ(t.upAlt, t.up) << t.key;
        AppTheme::I().apply(QString::fromLatin1(t.key));
        const QColor sh = Pal::shadow();
        if (t.dark)
            EXPECT_EQ(sh, QColor(0, 0, 0, 0x99)) << t.key;
        else
            EXPECT_EQ(sh, QColor(0x20, 0x30, 0x40, 0x33)) << t.key;
    }
    AppTheme::I().apply(QStringLiteral("paper"));
    EXPECT_EQ(Pal::bg(), QColor::fromRgba(0xFFF4EFE1));
    EXPECT_EQ(Pal::x2Fg(), QColor::fromRgba(0xFF2E6B2E));
}

} // namespace
