// Not a check: with GL_SCREENSHOTS_DIR set, writes PNG files there of every radar settings dialog
// in the light and dark themes, as a dialog over its radar window and as the settings window.
#include "core/store.h"
#include "core/ui/chrome.h"
#include "core/ui/theme.h"
#include "core/ui/widgets.h"
#include "radar/radar_hub.h"
#include "radar/radar_message.h"
#include "radar/radar_settings.h"
#include "radar/ui/radar_center.h"
#include "radar/ui/radar_settings_dialogs.h"
#include "radar/ui/radar_window_view.h"
#include "support/store_fixture.h"
#include "support/test_support.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Gives the dialogs something to show. For dash and mis, a rule or group with both sides chosen
// stands beside one left at its defaults, so one picture covers both states.
void fill(RadarHub& hub, Store& store)
{
    StoreFixture(store).serverBooks = {QStringLiteral("hg"), QStringLiteral("sb"), QStringLiteral("b365"),
                                       QStringLiteral("lj")};
    StoreFixture(store).bookNames.insert({QStringLiteral("hg"), QStringLiteral("皇冠")});
    StoreFixture(store).bookNames.insert({QStringLiteral("sb"), QStringLiteral("沙巴")});
    // The defaults go in first because the lines below change single keys inside them; assigned
    // later, they would wipe out the edits.
    for (const char* t : {"dash", "mis", "eu", "water", "line", "hist"})
        hub.settingsForEdit()[t] = RadarSettings::defaults(QString::fromLatin1(t));
    const QStringList leagues = {QStringLiteral("英格兰超级联赛"), QStringLiteral("西班牙甲级联赛"),
                                 QStringLiteral("德国甲级联赛"),   QStringLiteral("意大利甲级联赛"),
                                 QStringLiteral("法国甲级联赛"),   QStringLiteral("日本职业联赛")};
    // Both %1 marks take the same number, so each match has its own key: i = 0 gives "03-07 主队0 v
    // 客队0" with 1700000000 and the first league.
    for (int i = 0; i < leagues.size(); ++i)
        StoreFixture(store).metas[QStringLiteral("03-07 主队%1 v 客队%1").arg(i)] = Meta{1700000000 + i, leagues[i]};
    hub.settingsForEdit()["dash"]["leagueOnly"] = true;
    // These are the first and third of the six leagues above and must be spelled the same, which
    // leaves four leagues unchosen.
    hub.settingsForEdit()["dash"]["leagues"] = Json::array({"英格兰超级联赛", "德国甲级联赛"});
    Json rule = RadarSettings::dashRuleDefaults();
    rule["A"] = "hg";
    rule["B"] = "sb";
    hub.settingsForEdit()["dash"]["rules"] = Json::array({rule, RadarSettings::dashRuleDefaults()});
    Json mis = RadarSettings::radarGroup(QStringLiteral("mis"));
    mis["A"] = "hg";
    mis["B"] = "sb";
    hub.settingsForEdit()["mis"]["groups"] = Json::array({mis, RadarSettings::radarGroup(QStringLiteral("mis"))});
    hub.settingsForEdit()["eu"]["groups"] = Json::array({RadarSettings::radarGroup(QStringLiteral("eu"))});
    hub.settingsForEdit()["water"]["same"] = false;
    hub.settingsForEdit()["water"]["rules"] = Json::array({RadarSettings::waterRuleDefaults(QStringLiteral("hg"))});
}

struct Shot {
    const char* name;
    const char* type;
    bool leagues;
};

// Two entries share the type "dash", so the name, not the type, has to keep their files apart.
const std::vector<Shot> kShots = {{"leagues", "dash", true}, {"dash", "dash", false}, {"mis", "mis", false},
                                  {"eu", "eu", false},       {"line", "line", false}, {"water", "water", false}};

// Writes twelve pictures a call, six dialogs in two themes. windowForm picks only the home widget
// and the file suffix; the form the dialog takes depends on whether setStandaloneSettingsWindow()
// has run before.
void shoot(const QString& dir, bool windowForm)
{
    for (const char* theme : {"light", "dark"}) {
        AppTheme::I().apply(QString::fromLatin1(theme));
        for (const Shot& s : kShots) {
            // Made anew for each picture so that no setting carries over, and declared before the
            // window so that they outlive the widgets that point to the hub.
            Store store;
            RadarHub hub(&store);
            fill(hub, store);
            const QString type = QString::fromLatin1(s.type);
            QWidget* home = nullptr;
            if (windowForm)
                home = new QWidget;
            else {
                auto* view = new RadarWindowView(RadarMessage::radarName(type));
                view->setContent(new RadarCenter(RadarSource(&hub), type, nullptr));
                home = view;
            }
            ThemedApp window(RadarMessage::radarName(type), home);
            window.resize(1180, 760);
            window.show();
            QApplication::processEvents();
            // The cast holds because home is a RadarWindowView whenever windowForm is false.
            QWidget* context = windowForm ? home : static_cast<RadarWindowView*>(home)->content();
            RadarSettingsDialog* d = s.leagues ? showRadarLeagues(context, RadarSource(&hub), type)
                                               : showRadarSettings(context, RadarSource(&hub), type);
            ASSERT_NE(d, nullptr) << s.name;
            // The condition is never true, so this is a fixed pause of 250 ms in which the dialog
            // can be laid out and painted.
            testsupport::waitFor([] { return false; }, 250);
            // For example, light-settings-leagues-dialog.png.
            const QString file = dir
                + QStringLiteral("/%1-settings-%2-%3.png")
                      .arg(QLatin1String(theme), QLatin1String(s.name),
                           windowForm ? QStringLiteral("window") : QStringLiteral("dialog"));
            ASSERT_TRUE(window.grab().save(file)) << file.toStdString();
        }
    }
}

TEST(SettingsScreenshots, EveryDialogInBothFormsLightAndDark)
{
    const QString dir = qEnvironmentVariable("GL_SCREENSHOTS_DIR");
    if (dir.isEmpty())
        GTEST_SKIP() << "set GL_SCREENSHOTS_DIR to write the screenshots";
    QDir().mkpath(dir);
    // HOME points to a temporary folder during the shots, so files looked up through it are not
    // the user's own.
    QTemporaryDir home;
    const QByteArray oldHome = qgetenv("HOME");
    qputenv("HOME", home.path().toLocal8Bit());
    installFontFallback();
    // The dialog form has to come first, since the switch below cannot be taken back.
    shoot(dir, false);
    setStandaloneSettingsWindow(); // once set, it stays for the process
    shoot(dir, true);
    qputenv("HOME", oldHome);
}

} // namespace
