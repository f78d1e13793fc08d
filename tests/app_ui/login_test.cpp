// The login page on its own, and the login flow of the root view against the stand-in server.
#include "core/ui/widgets.h"
#include "app/root_state.h"
#include "app/services.h"
#include "core/ui/chrome.h"
#include "app/ui/home_page.h"
#include "app/ui/login_page.h"
#include "app/ui/notice_bar.h"
#include "app/ui/root_view.h"
#include "app_ui/ui_fixture.h"
#include "core/prefs.h"
#include "core/secrets.h"
#include "core/store.h"
#include "radar/radar_hub.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QVBoxLayout>

using testsupport::waitFor;

namespace {

TEST(LoginPage, AMultiLineErrorShowsItsFirstLineAndTheWholeTextInDetails)
{
    // The page is created with new and given to host as its parent, so host deletes it at the end
    // of the test.
    QWidget host;
    host.resize(900, 600);
    auto* page = new LoginPage([](auto&&...) {}, QStringLiteral("登录失败 (502)\n网关错误\n请稍后再试"), &host);
    page->resize(host.size());
    host.show();
    // The label takes the text up to the first line break; the full text stays available behind a
    // click.
    EXPECT_EQ(page->errorLabel()->text(), QStringLiteral("登录失败 (502)"));
    EXPECT_TRUE(page->errorLabel()->isVisible());
    uitest::click(page->errorLabel());
    const QList<ModalOverlay*> open = ModalOverlay::openOn(&host);
    ASSERT_EQ(open.size(), 1);
    auto* text = open[0]->card()->findChild<QLabel*>(QStringLiteral("detailText"));
    ASSERT_TRUE(text);
    EXPECT_EQ(text->text(), QStringLiteral("登录失败 (502)\n网关错误\n请稍后再试"));
    // The text comes from a server, so it must be shown as it is and not read as rich text.
    EXPECT_EQ(text->textFormat(), Qt::PlainText);
    EXPECT_TRUE(text->textInteractionFlags() & Qt::TextSelectableByMouse);
    // Found by its caption. It stays null when no button matches, which the assertion catches
    // before the click.
    QPushButton* close = nullptr;
    for (QPushButton* b : open[0]->card()->findChildren<QPushButton*>())
        if (b->text() == QStringLiteral("关闭"))
            close = b;
    ASSERT_TRUE(close);
    uitest::click(close);
    EXPECT_TRUE(ModalOverlay::openOn(&host).isEmpty());
}

TEST(LoginPage, EscapeClosesTheErrorDetails)
{
    QWidget host;
    host.resize(900, 600);
    auto* page = new LoginPage([](auto&&...) {}, QStringLiteral("登录失败 (502)"), &host);
    page->resize(host.size());
    host.show();
    host.activateWindow();
    // The key is sent to the focused widget, so the window has to be active first.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&host));
    ModalOverlay* overlay = page->showErrorDetails();
    ASSERT_TRUE(overlay);
    // Attached before the key press, because a signal sent earlier would not be counted.
    QSignalSpy closed(overlay, &ModalOverlay::closed);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_EQ(closed.count(), 1);
    EXPECT_TRUE(ModalOverlay::openOn(&host).isEmpty());
}

TEST(LoginPage, ALongErrorWrapsToTwoLinesBeforeItIsCut)
{
    // Each row gives the text, the number of lines expected at this window width and whether the
    // end is cut.
    struct Row {
        const char* error;
        int lines;
        bool cut;
    };
    const Row rows[] = {
        {"登录失败 (502)", 1, false},
        {"连接已结束：logged in elsewhere or device limit reached", 2, false},
        {"连接已结束：logged in elsewhere or device limit reached, and then a good deal more text than two "
         "lines of the column can hold",
         2, true},
    };
    for (const Row& r : rows) {
        QWidget host;
        host.resize(980, 600);
        auto* page = new LoginPage([](auto&&...) {}, QString::fromUtf8(r.error), &host);
        page->resize(host.size());
        host.show();
        // Gives the layout time to settle; the wrapping depends on the final width of the label.
        QTest::qWait(20);
        PlainLabel* line = page->errorLabel();
        // shownText() holds the text with its wrapping as line breaks, so the number of pieces is
        // the number of lines.
        const QStringList shown = line->shownText().split(QLatin1Char('\n'));
        EXPECT_EQ(shown.size(), r.lines) << r.error;
        EXPECT_EQ(shown.last().endsWith(QStringLiteral("…")), r.cut) << line->shownText().toStdString();
        // An uncut text must be complete. Spaces are left out of the comparison because wrapping
        // can turn a space into a line break.
        if (!r.cut)
            EXPECT_EQ(shown.join(QLatin1Char(' ')).remove(QLatin1Char(' ')),
                      QString::fromUtf8(r.error).remove(QLatin1Char(' ')));
        // Every line has its height, and the row beside the remember box stays inside the column.
        EXPECT_GE(line->height(), r.lines * line->fontMetrics().height()) << r.error;
        EXPECT_LE(line->geometry().right(), line->parentWidget()->width());
        // The error may grow to two lines but must end above the login button, or it would cover
        // it.
        EXPECT_LT(line->geometry().bottom(), page->loginButton()->geometry().top());
    }
}

TEST(LoginPage, ErrorTextIsNeverMarkup)
{
    LoginPage page([](auto&&...) {}, QStringLiteral("<b>x</b>"));
    EXPECT_EQ(page.errorLabel()->text(), QStringLiteral("<b>x</b>"));
    page.setError({});
    // The page is never shown, so isVisible() would be false in any case. isVisibleTo() asks
    // whether the label would show along with its page.
    EXPECT_FALSE(page.errorLabel()->isVisibleTo(&page));
}

TEST(LoginPage, TheButtonIsBusyWhileALoginRuns)
{
    std::function<void()> finish;
    QStringList got;
    LoginPage page(
        [&](const QString& u, const QString& p, bool remember, std::function<void()> done) {
            got = {u, p, remember ? QStringLiteral("1") : QStringLiteral("0")};
            // Keeps the completion callback instead of calling it, so the login counts as running
            // until the test calls finish().
            finish = std::move(done);
        },
        {});
    page.show();
    EXPECT_TRUE(page.rememberBox()->isChecked());
    page.userField()->setText(QStringLiteral(" demo "));
    page.passField()->setText(QStringLiteral("pw"));
    EXPECT_EQ(page.passField()->echoMode(), QLineEdit::Password);
    QTest::keyClick(page.passField(), Qt::Key_Return);
    // The account is handed over as typed, with its spaces; the page does not trim it.
    EXPECT_EQ(got, (QStringList{QStringLiteral(" demo "), QStringLiteral("pw"), QStringLiteral("1")}));
    EXPECT_EQ(page.loginButton()->text(), QStringLiteral("登录中…"));
    EXPECT_FALSE(page.loginButton()->isEnabled());
    // A second press while busy starts nothing.
    got.clear();
    // Calls the login directly, since a disabled button would already stop a click. The page
    // itself has to refuse while it is busy.
    page.go();
    EXPECT_TRUE(got.isEmpty());
    // The page stays busy until the callback is called, so a login handler has to call it on
    // failure too.
    finish();
    EXPECT_EQ(page.loginButton()->text(), QStringLiteral("登录"));
    EXPECT_TRUE(page.loginButton()->isEnabled());
}

// The page takes the keyboard: the account while it is empty, else the password; Enter in the
// account goes on to an empty password and logs in when both are filled.
TEST(LoginPage, TheFocusStartsInAFieldAndEnterInTheAccountMovesOnOrLogsIn)
{
    int logins = 0;
    QWidget host;
    // The layout sizes the page here, so the test does not resize it by hand.
    auto* v = new QVBoxLayout(&host);
    auto* page = new LoginPage([&](auto&&...) { ++logins; }, {});
    v->addWidget(page);
    host.resize(980, 640);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    EXPECT_EQ(host.focusWidget(), page->userField());
    page->prefill(QStringLiteral("demo"), QString());
    // Filling in an account moves the focus on to the password, which is now the first empty
    // field.
    EXPECT_EQ(host.focusWidget(), page->passField());
    page->userField()->setFocus();
    QTest::keyClick(page->userField(), Qt::Key_Return);
    // Enter with an empty password must not send a login; it moves the focus instead.
    EXPECT_EQ(logins, 0);
    EXPECT_EQ(host.focusWidget(), page->passField());
    page->prefill(QStringLiteral("demo"), QStringLiteral("demo1234"));
    EXPECT_EQ(host.focusWidget(), page->passField());
    page->userField()->setFocus();
    QTest::keyClick(page->userField(), Qt::Key_Return);
    // Same key, same field, but both fields are filled now, so it logs in, and only once.
    EXPECT_EQ(logins, 1);
}

class LoginFlow : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp() makes the framework skip the test body, so no test runs
        // without its server.
        ASSERT_TRUE(server.ok()) << server.error().toStdString();
        WinCtl::reset();
        WinCtl::setChannel(&host);
        AppTheme::I().setPrefs(nullptr);
    }
    // Drops the pointer to host, a member of this fixture, before it is destroyed.
    void TearDown() override { WinCtl::reset(); }

    // The members are destroyed in reverse order: the window goes before root, to which the view
    // inside it refers. The view itself is a borrowed pointer.
    struct App {
        std::unique_ptr<RootState> root;
        std::unique_ptr<ThemedApp> window;
        RootView* view = nullptr;
    };
    // Builds and shows the app as at a program start. With radar set, the services also get a
    // radar hub, which the dash test needs.
    App start(bool radar = false)
    {
        App a;
        RootState::Options o;
        o.prefs = &prefs;
        o.secrets = &secrets;
        o.serverAddresses = {server.address()};
        o.radar = radar;
        // Held by pointer, so the reference given to RootView stays valid when the App is moved
        // out of this function.
        a.root = std::make_unique<RootState>(o);
        a.root->init();
        HomePage::Options h;
        h.prefs = &prefs;
        a.view = new RootView(*a.root, h);
        a.window = std::make_unique<ThemedApp>(QStringLiteral("云帆观澜"), a.view);
        a.window->resize(1280, 800);
        a.window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(a.window.get()));
        return a;
    }
    static void type(LoginPage* page, const QString& user, const QString& pass, bool remember)
    {
        page->userField()->setText(user);
        page->passField()->setText(pass);
        page->rememberBox()->setChecked(remember);
        uitest::click(page->loginButton());
    }

    uitest::Standin server;
    RecordingWinChannel host;
    MemoryPrefs prefs;
    MemorySecrets secrets;
};

TEST_F(LoginFlow, AWrongPasswordShowsTheServersErrorAndFreesTheButton)
{
    App a = start();
    LoginPage* page = a.view->loginPage();
    ASSERT_TRUE(page);
    // With nothing saved both fields start empty and the box is ticked.
    EXPECT_TRUE(page->userField()->text().isEmpty());
    EXPECT_TRUE(page->passField()->text().isEmpty());
    EXPECT_TRUE(page->rememberBox()->isChecked());
    // The root view tells the window which page it shows; here it must have asked for the login
    // form.
    ASSERT_TRUE(waitFor([&] { return host.methods().contains(QStringLiteral("login")); }));

    type(page, QStringLiteral("demo"), QStringLiteral("wrong-password"), true);
    // Checked without waiting: the page has to be busy as soon as the click returns, so a second
    // click cannot start another login.
    EXPECT_EQ(page->loginButton()->text(), QStringLiteral("登录中…"));
    ASSERT_TRUE(waitFor([&] { return !page->busy(); }, 10000));
    // It must be the same page object. A rebuilt page would lose what the user has typed.
    EXPECT_EQ(a.view->loginPage(), page);
    EXPECT_EQ(page->errorLabel()->text(), QStringLiteral("invalid credentials"));
    EXPECT_EQ(page->loginButton()->text(), QStringLiteral("登录"));
    EXPECT_FALSE(a.view->homePage());
}

TEST_F(LoginFlow, AnUnreachableServerShowsTheOneConnectionText)
{
    App a = start();
    // Set before the login is pressed, so the request already meets the changed server.
    ASSERT_TRUE(server.setSwitch(QStringLiteral("login.html"), "1"));
    LoginPage* page = a.view->loginPage();
    type(page, QStringLiteral("demo"), QStringLiteral("demo1234"), true);
    ASSERT_TRUE(waitFor([&] { return !page->busy(); }, 10000));
    EXPECT_EQ(page->error(), QStringLiteral("暂时无法连接服务器"));
}

TEST_F(LoginFlow, DemoLoginShowsTheHomePageRemembersThePasswordAndLogsOut)
{
    App a = start();
    type(a.view->loginPage(), QStringLiteral("demo"), QStringLiteral("demo1234"), true);
    ASSERT_TRUE(waitFor([&] { return a.view->homePage() != nullptr; }, 10000));
    HomePage* home = a.view->homePage();
    // The account was typed as "demo"; "Demo" is the name the server sent back.
    EXPECT_EQ(home->loginLabel()->text(), QStringLiteral("Demo"));
    // The password goes to the secret store and the account name to the plain prefs. They must not
    // be swapped.
    EXPECT_EQ(secrets.values[QStringLiteral("pass")], QStringLiteral("demo1234"));
    EXPECT_EQ(prefs.getText(QStringLiteral("user"), {}), QStringLiteral("demo"));
    ASSERT_TRUE(waitFor([&] { return host.methods().contains(QStringLiteral("main")); }));
    // Notices from the server reach the title bar.
    ASSERT_TRUE(waitFor([&] { return !home->noticeBar()->items().isEmpty(); }, 8000));
    EXPECT_GE(home->noticeBar()->width(), 120);

    // A QPointer becomes null when its object is deleted, which makes the deletion visible further
    // down.
    QPointer<HomePage> gone(home);
    uitest::click(home->action(QStringLiteral("logout")));
    ASSERT_TRUE(waitFor([&] { return a.view->loginPage() != nullptr; }, 5000));
    // The page is disposed by the time the login page is up, while the object still exists. Its
    // deletion is a separate, later step.
    EXPECT_TRUE(gone->disposed());
    // Carries out pending deleteLater() requests now, which a nested event loop can leave waiting.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(gone);
    LoginPage* page = a.view->loginPage();
    // The saved values are read after the login page has appeared, so the fields start empty and
    // are filled a moment later.
    ASSERT_TRUE(waitFor([&] { return !page->userField()->text().isEmpty(); }));
    EXPECT_EQ(page->userField()->text(), QStringLiteral("demo"));
    EXPECT_EQ(page->passField()->text(), QStringLiteral("demo1234"));
    EXPECT_TRUE(waitFor([&] { return host.methods().last() == QStringLiteral("login"); }));
    // The keyboard is in the page again, and Enter in the account logs in.
    EXPECT_EQ(a.window->focusWidget(), page->passField());
    // Both fields are filled, so Enter in the account logs in at once instead of moving the focus.
    QTest::keyClick(page->userField(), Qt::Key_Return);
    EXPECT_TRUE(page->busy());
    ASSERT_TRUE(waitFor([&] { return a.view->homePage() != nullptr; }, 10000));
}

TEST_F(LoginFlow, WithoutProtectedStorageRememberSaysSoOnceAndKeepsNothing)
{
    // Set before start(), so the app finds no secret store from the beginning.
    secrets.available = false;
    App a = start();
    type(a.view->loginPage(), QStringLiteral("demo"), QStringLiteral("demo1234"), true);
    ASSERT_TRUE(waitFor([&] { return a.view->homePage() != nullptr; }, 10000));
    HomePage* home = a.view->homePage();
    ASSERT_TRUE(waitFor([&] { return currentSnackOn(home) != nullptr; }));
    QLabel* note = currentSnackOn(home);
    EXPECT_EQ(note->text(), QStringLiteral("本机没有可用的密码保管服务，未记住密码"));
    EXPECT_TRUE(note->isVisible());
    EXPECT_FALSE(prefs.contains(QStringLiteral("pass"))) << "never a plain-text fallback";
    // Deleted by hand so that this note cannot be taken for a second one after the next login.
    delete note;

    uitest::click(home->action(QStringLiteral("logout")));
    ASSERT_TRUE(waitFor([&] { return a.view->loginPage() != nullptr; }, 5000));
    type(a.view->loginPage(), QStringLiteral("demo"), QStringLiteral("demo1234"), true);
    ASSERT_TRUE(waitFor([&] { return a.view->homePage() != nullptr; }, 10000));
    // Gives a second note the time to appear; without the wait its absence would prove little.
    QTest::qWait(200);
    // The same App is used for both logins, so the fact that it was said must be kept outside the
    // home page, which is new each time.
    EXPECT_EQ(currentSnackOn(a.view->homePage()), nullptr) << "said once, not at every login";
    EXPECT_FALSE(prefs.contains(QStringLiteral("pass")));
}

// The radar engine's dash hits reach the shown home page's push path once its push settings are
// in, and nothing takes them after logout.
TEST_F(LoginFlow, DashHitsReachTheShownHomePageUntilLogout)
{
    QTemporaryDir appData; // the radar engine's files
    // Has to be set before start(), because the radar engine puts its files in this directory.
    qputenv("APPDATA", appData.path().toUtf8());
    // Removes the variable when the test ends, also when an assertion leaves it early. The app,
    // declared later, is destroyed before this, and the directory, declared earlier, after it.
    struct Unset {
        ~Unset() { qunsetenv("APPDATA"); }
    } unset;
    App a = start(true);
    RadarHub* hub = a.root->services().hub();
    ASSERT_TRUE(hub);
    // With no home page there is nobody to take a hit.
    EXPECT_FALSE(hub->dashListened());
    type(a.view->loginPage(), QStringLiteral("demo"), QStringLiteral("demo1234"), true);
    ASSERT_TRUE(waitFor([&] { return a.view->homePage() != nullptr; }, 10000));
    HomePage* home = a.view->homePage();
    ASSERT_TRUE(waitFor([&] { return hub->dashListened(); }));
    // No push channel is configured, so the hit ends in the failure snack. That snack is the proof
    // that the hit went all the way to the page.
    emit hub->dashHit(DashHit{});
    ASSERT_TRUE(waitFor(
        [&] {
            QLabel* s = currentSnackOn(home);
            return s && s->text().startsWith(QStringLiteral("打水雷达推送失败："));
        },
        8000));

    uitest::click(home->action(QStringLiteral("logout")));
    ASSERT_TRUE(waitFor([&] { return a.view->loginPage() != nullptr; }, 5000));
    // Logging out disconnects the page from the hub, which goes on running.
    EXPECT_FALSE(hub->dashListened());
}

TEST_F(LoginFlow, LoggingInWithoutRememberRemovesTheRememberedPassword)
{
    // An old password is put in both places with different values, so the test can see which one
    // is read and whether both are removed.
    secrets.values[QStringLiteral("pass")] = QStringLiteral("old-secret");
    prefs.setText(QStringLiteral("pass"), QStringLiteral("plain-old"));
    {
        // The inner block ends this app before the second one starts on the same prefs and
        // secrets.
        App a = start();
        LoginPage* page = a.view->loginPage();
        // The value from the secret store wins over the plain one in the prefs.
        ASSERT_TRUE(waitFor([&] { return page->passField()->text() == QStringLiteral("old-secret"); }));
        type(page, QStringLiteral("demo"), QStringLiteral("demo1234"), false);
        ASSERT_TRUE(waitFor([&] { return a.view->homePage() != nullptr; }, 10000));
        EXPECT_FALSE(secrets.values.count(QStringLiteral("pass")));
        // The plain copy has to go as well, or the password would still be on the machine after
        // the user chose not to have it remembered.
        EXPECT_FALSE(prefs.contains(QStringLiteral("pass")));
    }
    App b = start();
    LoginPage* page = b.view->loginPage();
    // The account name is kept without the tick; only the password is dropped. Waiting for it also
    // makes sure the saved values have been read before the password field is checked.
    ASSERT_TRUE(waitFor([&] { return page->userField()->text() == QStringLiteral("demo"); }));
    EXPECT_TRUE(page->passField()->text().isEmpty());
    // The box starts ticked again: the last choice is not carried over to the next start.
    EXPECT_TRUE(page->rememberBox()->isChecked());
}

} // namespace
