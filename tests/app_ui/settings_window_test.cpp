// The settings window's home over its dialog: Esc closes the dialog as "取消" does (a picker
// over it first), and on the loading or failure page the window, unless a save is on its way.
#include "app/process_mode_settings.h"
#include "app/ui/settings_window_app.h"
#include "core/store.h"
#include "core/ui/chrome.h"
#include "core/ui/widgets.h"
#include "radar/radar_hub.h"
#include "radar/radar_settings.h"
#include "radar/ui/radar_settings_dialog.h"
#include "support/test_support.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace {

TEST(SettingsWindowView, EscClosesThePickerThenTheDialogAsCancelDoesThenTheWindow)
{
    setStandaloneSettingsWindow(); // the dialog fills the window, as in the settings process
    ProcessMode mode;
    mode.kind = ProcessMode::Kind::Settings;
    mode.type = QStringLiteral("dash");
    mode.trustRoots = false;
    SettingsWindowState state(mode, "key");
    auto* view = new SettingsWindowView(state);
    ThemedApp window(SettingsWindowState::titleFor(mode.type), view);
    window.resize(1120, 760);
    window.show();
    QApplication::processEvents();

    Store store;
    RadarHub hub(&store);
    hub.settingsForEdit()["dash"] = RadarSettings::defaults(QStringLiteral("dash"));
    const Json before = hub.settings();
    auto escape = [&] {
        // Where the window system delivers a key: the focus widget, else the window itself.
        QWidget* to = window.focusWidget() ? window.focusWidget() : &window;
        QTest::keyClick(to, Qt::Key_Escape);
        QApplication::processEvents();
    };
    struct Case {
        const char* name;
        std::function<void(RadarSettingsDialog*)> before;
    };
    const std::vector<Case> cases = {
        {"nothing clicked yet", [](RadarSettingsDialog*) {}},
        {"typing in a number box",
         [](RadarSettingsDialog* d) {
             QLineEdit* box = d->findChild<QLineEdit*>();
             box->setFocus();
             QTest::keyClicks(box, QStringLiteral("7"));
         }},
        {"after a picker over it",
         [&](RadarSettingsDialog* d) {
             d->findChild<QPushButton*>(QStringLiteral("types"))->click();
             ASSERT_EQ(ModalOverlay::openOn(window.frame()).size(), 1) << "no picker";
             escape(); // the picker goes, the dialog stays
             EXPECT_TRUE(ModalOverlay::openOn(window.frame()).isEmpty()
                         || ModalOverlay::openOn(window.frame())[0]->closing());
             EXPECT_TRUE(d->isVisible());
         }},
    };
    for (const Case& c : cases) {
        bool closed = false;
        view->openDialog(hub, mode.type, [&closed] { closed = true; });
        QPointer<RadarSettingsDialog> d = view->dialog();
        ASSERT_NE(d, nullptr) << c.name;
        ASSERT_TRUE(d->windowForm());
        QApplication::processEvents();
        c.before(d);
        EXPECT_FALSE(closed) << c.name;
        escape();
        EXPECT_TRUE(closed) << c.name;
        EXPECT_TRUE(window.isVisible()) << c.name;
        EXPECT_EQ(hub.settings(), before) << c.name;
        EXPECT_EQ(view->dialog(), nullptr) << c.name;
    }

    // The failure page: while a save is being delivered Esc leaves the window; then it closes it.
    state.busy = false;
    state.error = QString::fromUtf8(SettingsWindowState::kFailure);
    view->refresh();
    ASSERT_TRUE(view->showingError());
    state.delivering = true;
    escape();
    EXPECT_TRUE(window.isVisible());
    state.delivering = false;
    escape();
    EXPECT_FALSE(window.isVisible());
}

} // namespace
