/*
 * Checks how a theme is chosen, saved and painted, and how the folder for the style sheet's images
 * is kept. A key passes through AppTheme, which turns auto into light or dark by asking the colour
 * scheme, and Pal then gives the colours of the resulting palette. The painting tests put the
 * theme's style sheet on the whole application, render a widget and count pixels. AppTheme and the
 * application outlive each test, so whatever a test attaches to them has to be taken off again.
 */
#include "core/prefs.h"
#include "core/ui/theme.h"
#include "platform/color_scheme.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTemporaryDir>
#include <QTest>
#include <cstdlib>
#include <gtest/gtest.h>

namespace {

// Supplies a colour scheme that the tests can switch by hand, starting with day, and preferences
// kept in memory. Applying light in SetUp matters because the theme of the previous test would
// otherwise still be in force.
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
        // AppTheme must let go of the scheme before it is deleted, or it would keep a pointer to a
        // dead object.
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
    // Applying the key already in use and applying an unknown key both stay silent and leave the
    // theme alone.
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
    // With a fixed palette chosen, the system going dark is not announced. It is still remembered:
    // auto below resolves to dark at once.
    scheme->setDark(true);
    EXPECT_EQ(spy.count(), 0);

    AppTheme::I().apply(QStringLiteral("auto"));
    EXPECT_EQ(spy.count(), 1);
    EXPECT_STREQ(Pal::s().key, "dark");
    // Now that auto is in force, the same kind of switch changes the palette and sends the signal,
    // with no further apply.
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
    // Neither an unknown saved key nor a missing one replaces the theme in use, so violet stays
    // through both loads.
    prefs.setText(QStringLiteral("theme"), QStringLiteral("nope"));
    AppTheme::I().load();
    EXPECT_EQ(AppTheme::I().key(), "violet");
    prefs.remove(QStringLiteral("theme"));
    AppTheme::I().load();
    EXPECT_EQ(AppTheme::I().key(), "violet");
    // Three loads, three signals, although only the first changed the key.
    EXPECT_EQ(spy.count(), 3);
}

TEST_F(ThemeTest, ToggleDecidesOnTheResolvedPaletteAndSaves)
{
    // Ocean is dark and goes to light, mint is light and goes to dark. Auto has no side of its
    // own: it resolves to dark because the system is set dark below, so it goes to light and is no
    // longer auto.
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
        // The shadow depends on whether the palette is dark: alpha 0x99 is 153 of 255, or 60
        // percent black, against 0x33, 51 of 255, or 20 percent of a blue-grey.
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

// A ticked check box draws a white tick on the accent fill; an unticked one has no accent in its box.
TEST_F(ThemeTest, ATickedCheckBoxShowsAWhiteTickOnTheAccent)
{
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    ASSERT_TRUE(app);
    for (const char* key : {"light", "dark"}) {
        AppTheme::I().apply(QString::fromLatin1(key));
        applyTheme(*app);
        const QColor accent = Pal::accent();
        for (bool ticked : {true, false}) {
            QCheckBox box(QStringLiteral("只看关注"));
            box.setChecked(ticked);
            box.resize(box.sizeHint());
            box.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
            QStyleOptionButton opt;
            opt.initFrom(&box);
            // The style is asked where it draws the box, so that the label's text stays out of the
            // pixel counts.
            const QRect ind = box.style()->subElementRect(QStyle::SE_CheckBoxIndicator, &opt, &box);
            ASSERT_FALSE(ind.isEmpty());
            const QImage img = box.grab().toImage();
            int white = 0, filled = 0;
            for (int y = ind.top(); y <= ind.bottom(); ++y)
                for (int x = ind.left(); x <= ind.right(); ++x) {
                    const QColor c = img.pixelColor(x, y);
                    // Near white means more than 235 in each channel. Near the accent means less
                    // than 8 away in each, so a channel of 100 accepts 93 to 107; blended edge
                    // pixels mostly fall in neither group.
                    if (c.red() > 235 && c.green() > 235 && c.blue() > 235)
                        ++white;
                    if (std::abs(c.red() - accent.red()) < 8 && std::abs(c.green() - accent.green()) < 8
                        && std::abs(c.blue() - accent.blue()) < 8)
                        ++filled;
                }
            if (ticked) {
                // A third of the area leaves room for the tick and the rounded corners: an 18 by
                // 18 box would need more than 108 accent pixels.
                EXPECT_GT(filled, ind.width() * ind.height() / 3) << key;
                EXPECT_GT(white, 8) << key;
            } else {
                EXPECT_EQ(filled, 0) << key;
            }
        }
    }
    // The style sheet belongs to the application, so it is removed before other tests draw their
    // widgets.
    app->setStyleSheet(QString());
}

// A drop-down keeps its rounded border: nothing square is drawn over its right-hand corners, and its
// arrow is drawn inside in the secondary text colour.
TEST_F(ThemeTest, ADropDownDrawsNoSquareFrameOverItsRoundedBorder)
{
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    ASSERT_TRUE(app);
    for (const char* key : {"light", "dark"}) {
        AppTheme::I().apply(QString::fromLatin1(key));
        applyTheme(*app);
        QWidget host;
        host.setAutoFillBackground(true);
        auto* box = new QComboBox(&host);
        box->addItems({QStringLiteral("香港盘"), QStringLiteral("马来盘")});
        box->setGeometry(10, 10, 190, 40);
        host.resize(210, 60);
        host.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
        const QImage img = host.grab().toImage();
        // The box starts at (10, 10), so (2, 2) shows the plain page behind it.
        const QColor page = img.pixelColor(2, 2);
        // The outermost corner pixels lie outside the 8-pixel radius.
        EXPECT_EQ(img.pixelColor(10 + 190 - 1, 10), page) << key;
        EXPECT_EQ(img.pixelColor(10 + 190 - 1, 10 + 40 - 1), page) << key;
        const QColor arrow = Pal::text2();
        int arrowPixels = 0;
        // Searches the right-hand strip, columns 176 to 197 of a box that ends at 199, which keeps
        // the count off the outermost two columns. The tolerance is wide because a small arrow is
        // largely made of blended pixels.
        for (int y = 10; y < 50; ++y)
            for (int x = 10 + 190 - 24; x < 10 + 190 - 2; ++x) {
                const QColor c = img.pixelColor(x, y);
                if (std::abs(c.red() - arrow.red()) < 24 && std::abs(c.green() - arrow.green()) < 24
                    && std::abs(c.blue() - arrow.blue()) < 24)
                    ++arrowPixels;
            }
        EXPECT_GT(arrowPixels, 4) << key;
    }
    app->setStyleSheet(QString());
}

TEST(GlyphFolder, OnlyTheFoldersOfProcessesThatAreGoneAreRemoved)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    // A process that has ended, and one that still runs.
    QProcess ended;
    ended.start(QStringLiteral("sleep"), {QStringLiteral("0")});
    ASSERT_TRUE(ended.waitForStarted());
    // Read while the process is running, since QProcess gives 0 once it has ended. Waiting for the
    // end makes sure that the id no longer belongs to a live child.
    const qint64 gone = ended.processId();
    ASSERT_TRUE(ended.waitForFinished());
    QProcess running;
    running.start(QStringLiteral("sleep"), {QStringLiteral("60")});
    ASSERT_TRUE(running.waitForStarted());
    const QString prefix = QLatin1String(GlyphFolder::kPrefix);
    // One name for each reason to stay: a running process, this process, an id that is not a
    // number, the id 0, and another prefix in front of an id that is gone.
    const QStringList stays = {prefix + QString::number(running.processId()) + QStringLiteral("-aB3xYz"),
                               prefix + QString::number(QCoreApplication::applicationPid()) + QStringLiteral("-Qw12er"),
                               prefix + QStringLiteral("notapid-abcdef"), prefix + QStringLiteral("0-abcdef"),
                               QStringLiteral("other-") + QString::number(gone) + QStringLiteral("-abcdef")};
    const QString stale = prefix + QString::number(gone) + QStringLiteral("-k9Lm0p");
    QDir dir(temp.path());
    for (const QString& name : stays + QStringList{stale}) {
        // Each folder gets a subfolder and a file, so removing the stale one has to work on a
        // folder that is not empty.
        ASSERT_TRUE(dir.mkpath(name + QStringLiteral("/inner")));
        QFile f(dir.filePath(name + QStringLiteral("/check-ffffffff.png")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    EXPECT_EQ(GlyphFolder::removeStale(temp.path()), 1);
    EXPECT_FALSE(dir.exists(stale));
    for (const QString& name : stays)
        EXPECT_TRUE(dir.exists(name)) << name.toStdString();
    // Ends the 60-second sleep now and waits for it, so that no process is left running when its
    // QProcess is destroyed.
    running.kill();
    running.waitForFinished();
}

TEST(GlyphFolder, TheProcessFolderIsNamedByItsIdAndHoldsTheImagesOfTheStyleSheet)
{
    const QString path = GlyphFolder::path();
    ASSERT_FALSE(path.isEmpty());
    const QString name = QFileInfo(path).fileName();
    // The dash after the id is part of the check: without it, id 12 would also accept a folder
    // made for 123.
    EXPECT_TRUE(name.startsWith(QLatin1String(GlyphFolder::kPrefix)
                                + QString::number(QCoreApplication::applicationPid()) + u'-'))
        << name.toStdString();
    EXPECT_EQ(QFileInfo(path).absolutePath(), QFileInfo(QDir::tempPath()).absoluteFilePath());
    // Building the sheet is enough to get the image paths; no theme has to be applied to the
    // application for this.
    const QString sheet = buildStyleSheet(*AppTheme::find(QStringLiteral("dark")));
    EXPECT_TRUE(sheet.contains(path + QStringLiteral("/check-"))) << "the tick image lives in the folder";
    EXPECT_TRUE(sheet.contains(path + QStringLiteral("/arrow-")));
}

} // namespace
