// End to end in one process: the main window's relay and radar engine, a running mis radar window
// with its view, and the settings window with its real dialog. Editing a mis group in the settings
// window and saving reaches the main window's settings (and preferences) and, once the settings
// window has ended, the radar window's own settings.
#include "app/hub_relay.h"
#include "app/process_mode_radar.h"
#include "app/process_mode_settings.h"
#include "app/relay.h"
#include "core/clock.h"
#include "core/prefs.h"
#include "core/relay_client.h"
#include "core/store.h"
#include "core/ui/chrome.h"
#include "radar/radar_hub.h"
#include "radar/radar_source.h"
#include "radar/ui/radar_center.h"
#include "radar/ui/radar_settings_dialogs.h"
#include "support/test_support.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using testsupport::waitFor;

namespace {

TEST(SettingsWindowEndToEnd, AMisGroupEditedInTheSettingsWindowReachesTheMainAndTheRadarWindow)
{
    QTemporaryDir home;
    const QByteArray oldHome = qgetenv("HOME");
    qputenv("HOME", home.path().toLocal8Bit());

    // The main window: its store, engine (with its preferences) and relay.
    Store main;
    main.setBooks({QStringLiteral("hg"), QStringLiteral("sb")});
    MemoryPrefs prefs;
    RadarHub engine(&main);
    HubRelay radar(engine, &prefs);
    radar.init();
    ASSERT_TRUE(waitFor([&] { return radar.hub().ready(); }, 5000));
    Relay relay(main, &radar);
    relay.themeKey = [] { return QStringLiteral("light"); };
    relay.start();
    ASSERT_GT(relay.port(), 0);

    // The running mis radar window, its view on screen.
    ProcessMode radarMode;
    radarMode.kind = ProcessMode::Kind::Radar;
    radarMode.type = QStringLiteral("mis");
    radarMode.relayPort = relay.port();
    radarMode.trustRoots = false;
    RadarWindowState window(radarMode, relay.token());
    window.onExit = [](int) {};
    window.start();
    ASSERT_TRUE(waitFor([&] { return window.ready; }, 8000));
    QWidget frame;
    frame.resize(1100, 700);
    RadarCenter center(window.source(), QStringLiteral("mis"), &window.relay(), &frame);
    center.resize(1100, 700);
    frame.show();
    bool settingsRunning = false;
    QStringList started;
    center.hooks.startSettings = [&](const QStringList& args) -> std::optional<qint64> {
        started = args;
        settingsRunning = true;
        return 4242;
    };
    center.hooks.processAlive = [&](qint64) -> std::optional<bool> { return settingsRunning; };
    center.settingsButton()->click();
    ASSERT_EQ(started, (QStringList{QStringLiteral("--settings=mis"), QStringLiteral("--relay=%1").arg(relay.port())}));

    // The settings window the radar window started, with the real dialog filling its window.
    setStandaloneSettingsWindow();
    ProcessMode settingsMode;
    settingsMode.kind = ProcessMode::Kind::Settings;
    settingsMode.type = QStringLiteral("mis");
    settingsMode.relayPort = relay.port();
    SettingsWindowState settings(settingsMode, relay.token());
    auto* settingsHome = new QWidget;
    ThemedApp settingsWindow(SettingsWindowState::titleFor(QStringLiteral("mis")), settingsHome);
    settingsWindow.resize(1100, 760);
    settingsWindow.show();
    QPointer<RadarSettingsDialog> dialog;
    std::vector<int> exits;
    settings.onExit = [&](int code) { exits.push_back(code); };
    settings.shown = [&] { return settingsWindow.isVisible(); };
    settings.showDialog = [&](RadarHub& hub, const QString& type, std::function<void()> closed) {
        dialog = showRadarSettings(settingsHome, RadarSource(&hub), type);
        ASSERT_NE(dialog, nullptr);
        QObject::connect(dialog, &RadarSettingsDialog::closed, [closed] { closed(); });
    };
    settings.start();
    ASSERT_TRUE(waitFor([&] { return dialog != nullptr; }, 8000)) << settings.error.toStdString();
    ASSERT_TRUE(dialog->windowForm());
    EXPECT_EQ(settings.store()->serverBooks(), (QStringList{QStringLiteral("hg"), QStringLiteral("sb")}));

    // Edit the one group: bookmakers, a stake and the least return rate; then save.
    auto* body = dialog->findChild<GroupedBody*>();
    ASSERT_EQ(body->groups().size(), 1u);
    GroupCard* card = body->card(body->groups()[0]);
    emit card->cellOf(QStringLiteral("A"))->findChild<SettingsUi::Drop*>()->activated(1);
    emit card->cellOf(QStringLiteral("B"))->findChild<SettingsUi::Drop*>()->activated(2);
    auto* stake = card->cellOf(QStringLiteral("f|stake"))->findChild<QLineEdit*>();
    stake->selectAll();
    QTest::keyClicks(stake, QStringLiteral("250"));
    body->addGroup(); // a second group, switched off: saved without its checks
    body->card(body->groups()[1])->findChildren<SettingsUi::Check*>().value(0)->click();
    EXPECT_EQ((*body->groups()[1])["enabled"], false);
    dialog->findChild<QPushButton*>(QStringLiteral("save"))->click();
    ASSERT_TRUE(waitFor([&] { return !exits.empty(); }, 8000)) << body->error().toStdString();
    EXPECT_EQ(exits, std::vector<int>{0});

    // The main window runs with the new groups at once and has stored them.
    const Json& mainMis = radar.hub().settingsOf(QStringLiteral("mis"));
    ASSERT_EQ(mainMis["groups"].size(), 2u);
    EXPECT_EQ(mainMis["groups"][0]["A"], "hg");
    EXPECT_EQ(mainMis["groups"][0]["B"], "sb");
    EXPECT_EQ(mainMis["groups"][0]["stake"], 250.0);
    const std::optional<QString> stored = prefs.getText(QStringLiteral("rt_mis"));
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->toUtf8(), JsonUtil::dumpBytes(mainMis));

    // The radar window re-reads the settings once the settings window has ended.
    settingsRunning = false;
    ASSERT_TRUE(waitFor([&] { return !center.settingsOpen(); }, 8000));
    const Json& windowMis = window.hub().settingsOf(QStringLiteral("mis"));
    ASSERT_EQ(windowMis["groups"].size(), 2u);
    EXPECT_EQ(windowMis["groups"][0]["stake"], 250.0);
    EXPECT_EQ(windowMis["groups"], mainMis["groups"]);

    window.close();
    Clock::reset();
    qputenv("HOME", oldHome);
}

} // namespace
