// Not a check: with GL_SCREENSHOTS_DIR set, writes the login page and the home page (logged in to
// the stand-in server's demo evening) in the light and dark themes as PNG files there.
#include "app/root_state.h"
#include "app/ui/chrome.h"
#include "app/ui/home_page.h"
#include "app/ui/login_page.h"
#include "app/ui/notice_bar.h"
#include "app/ui/root_view.h"
#include "app_ui/ui_fixture.h"
#include "core/prefs.h"
#include "core/secrets.h"
#include "core/store.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>

using testsupport::waitFor;

namespace {

TEST(Screenshots, LoginAndHomeInLightAndDark)
{
    const QString dir = qEnvironmentVariable("GL_SCREENSHOTS_DIR");
    if (dir.isEmpty())
        GTEST_SKIP() << "set GL_SCREENSHOTS_DIR to write the screenshots";
    QDir().mkpath(dir);
    installFontFallback();
    uitest::Standin server({QStringLiteral("--demo"), QStringLiteral("--matches"), QStringLiteral("40"),
                           QStringLiteral("--preroll"), QStringLiteral("2")});
    ASSERT_TRUE(server.ok()) << server.error.toStdString();

    for (const char* theme : {"light", "dark"}) {
        WinCtl::reset();
        MemoryPrefs prefs;
        MemorySecrets secrets;
        prefs.setText(QStringLiteral("theme"), QString::fromLatin1(theme));
        AppTheme::I().setPrefs(&prefs);
        RootState::Options o;
        o.prefs = &prefs;
        o.secrets = &secrets;
        o.serverAddresses = {server.address()};
        RootState root(o);
        root.init();
        HomePage::Options h;
        h.prefs = &prefs;
        h.secrets = &secrets;
        auto* view = new RootView(root, h);
        ThemedApp window(QStringLiteral("云帆观澜"), view);
        window.resize(980, 640);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        ASSERT_EQ(AppTheme::I().key(), QString::fromLatin1(theme));

        LoginPage* login = view->loginPage();
        ASSERT_TRUE(login);
        login->userField()->setText(QStringLiteral("demo"));
        login->passField()->setText(QStringLiteral("demo1234"));
        QTest::qWait(200);
        const QString stem = dir + QStringLiteral("/") + QString::fromLatin1(theme);
        ASSERT_TRUE(window.grab().save(stem + QStringLiteral("-login.png")));

        QTest::mouseClick(login->loginButton(), Qt::LeftButton);
        ASSERT_TRUE(waitFor([&] { return view->homePage() != nullptr; }, 15000));
        window.resize(1440, 900);
        HomePage* home = view->homePage();
        ASSERT_TRUE(waitFor([&] { return !home->noticeBar()->items().isEmpty(); }, 15000));
        ASSERT_TRUE(waitFor([&] { return root.store().quotes.size() > 50; }, 20000));
        QTest::qWait(1500);
        ASSERT_TRUE(window.grab().save(stem + QStringLiteral("-home.png")));
        AppTheme::I().setPrefs(nullptr);
    }
}

} // namespace
