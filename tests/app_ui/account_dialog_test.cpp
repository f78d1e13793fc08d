#include "app/ui/account_dialog.h"

#include "app_ui/ui_fixture.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

using testsupport::waitFor;

namespace {

TEST(AccountChecks, TheFirstFailingCheckWins)
{
    struct Row {
        const char* old;
        const char* fresh;
        const char* again;
        const char* message;
    };
    // The order of the checks is old password present, length, repeat, then difference from the
    // old one. The first row breaks two rules and must report the missing old password; the
    // "same-pass" row is long enough and repeated correctly, so only the last rule can catch it.
    const Row rows[] = {
        {"", "short", "short", "请输入原密码"},
        {"old-pass", "1234567", "1234567", "新密码至少要 8 位"},
        {"old-pass", "12345678", "12345679", "两次输入的新密码不一样"},
        {"same-pass", "same-pass", "same-pass", "新密码和原密码一样"},
        {"old-pass", "12345678", "12345678", ""}, // exactly 8 passes
        {" ", "        ", "        ", ""},        // nothing is trimmed
    };
    for (const Row& r : rows)
        EXPECT_EQ(
            AccountDialog::check(QString::fromUtf8(r.old), QString::fromUtf8(r.fresh), QString::fromUtf8(r.again)),
            QString::fromUtf8(r.message))
            << r.old << "/" << r.fresh;
}

class AccountFlow : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.ok()) << server.error().toStdString();
        session = server.login();
        ASSERT_TRUE(session);
        host.setProperty("overlayHost", true);
        host.resize(900, 700);
        host.show();
        showAccountDialog(
            &host, *session, Me{QStringLiteral("Demo")}, [this] { ++changed; }, [this] { ++closed; });
        // The dialog is found through the overlay list, which must hold exactly one entry, so
        // overlay and dialog point at widgets this fixture does not own.
        const auto open = ModalOverlay::openOn(&host);
        ASSERT_EQ(open.size(), 1);
        overlay = open[0];
        dialog = qobject_cast<AccountDialog*>(overlay->card());
        ASSERT_TRUE(dialog);
    }
    void fill(const QString& a, const QString& b, const QString& c)
    {
        dialog->oldField()->setText(a);
        dialog->newField()->setText(b);
        dialog->againField()->setText(c);
    }
    // Members are destroyed in reverse order: the window goes first, then the session its dialog
    // uses, then the server.
    uitest::Standin server;
    std::unique_ptr<Session> session;
    QWidget host;
    ModalOverlay* overlay = nullptr;
    AccountDialog* dialog = nullptr;
    int changed = 0, closed = 0;
};

TEST_F(AccountFlow, ACheckFailureSendsNothing)
{
    EXPECT_EQ(dialog->loginLabel()->text(), QStringLiteral("Demo"));
    fill({}, QStringLiteral("short"), QStringLiteral("short"));
    // Return in the last field submits just like the save button.
    QTest::keyClick(dialog->againField(), Qt::Key_Return);
    EXPECT_EQ(dialog->message(), QStringLiteral("请输入原密码"));
    // The message is there at once and the dialog never became busy, so the check stopped it
    // before any request.
    EXPECT_FALSE(dialog->busy());
    EXPECT_EQ(dialog->messageLabel()->palette().color(QPalette::WindowText), QColor::fromRgba(0xFFD23B3B));
}

TEST_F(AccountFlow, TheStatusLineGrowsTheCardAndKeepsTheFieldsWhole)
{
    // Lets the layout settle, since the heights read next are the base for the later comparison.
    QTest::qWait(50);
    const int field = dialog->oldField()->height();
    const int card = dialog->height();
    ASSERT_GE(field, dialog->oldField()->sizeHint().height());
    // A long status text takes two lines.
    fill(QStringLiteral("old-pass"), QStringLiteral("short"), QStringLiteral("short"));
    uitest::click(dialog->saveButton());
    ASSERT_TRUE(dialog->messageLabel()->isVisible());
    QTest::qWait(50);
    // The message needs room of its own. If the card did not grow, the layout would squeeze the
    // fields below their first height.
    for (QLineEdit* e : {dialog->oldField(), dialog->newField(), dialog->againField()})
        EXPECT_EQ(e->height(), field) << e->objectName().toStdString();
    EXPECT_GE(dialog->height(), card + dialog->messageLabel()->height());
    // The label must be as high as its wrapped text needs at its present width, or the last line
    // would be cut off.
    EXPECT_GE(dialog->messageLabel()->height(),
              dialog->messageLabel()->heightForWidth(dialog->messageLabel()->width()));
    // The card stays centred in the window.
    EXPECT_LE(std::abs(dialog->geometry().center().y() - overlay->rect().center().y()), 1);
}

TEST_F(AccountFlow, AWrongOldPasswordKeepsTheFields)
{
    fill(QStringLiteral("not-the-password"), QStringLiteral("new-password-1"), QStringLiteral("new-password-1"));
    uitest::click(dialog->saveButton());
    // Checked right after the click, before the answer can be handled: the dialog must lock its
    // fields and change the button text by itself.
    EXPECT_TRUE(dialog->busy());
    EXPECT_EQ(dialog->saveButton()->text(), QStringLiteral("正在修改…"));
    EXPECT_FALSE(dialog->oldField()->isEnabled());
    ASSERT_TRUE(waitFor([&] { return !dialog->busy(); }, 10000));
    EXPECT_EQ(dialog->message(), QStringLiteral("原密码不对"));
    EXPECT_FALSE(dialog->ok());
    // The new password stays in its field, so only the old one has to be typed again.
    EXPECT_EQ(dialog->newField()->text(), QStringLiteral("new-password-1"));
    EXPECT_EQ(changed, 0);
}

TEST_F(AccountFlow, ASuccessfulChangeClearsTheFieldsAndRunsTheCallback)
{
    fill(QStringLiteral("demo1234"), QStringLiteral("new-password-1"), QStringLiteral("new-password-1"));
    uitest::click(dialog->saveButton());
    ASSERT_TRUE(waitFor([&] { return !dialog->busy(); }, 10000));
    EXPECT_EQ(dialog->message(), QString::fromUtf8(AccountDialog::kDone));
    EXPECT_TRUE(dialog->ok());
    // The same label is used for success and failure; only the colour and ok() tell them apart.
    EXPECT_EQ(dialog->messageLabel()->palette().color(QPalette::WindowText), Pal::accent());
    EXPECT_TRUE(dialog->oldField()->text().isEmpty());
    EXPECT_TRUE(dialog->againField()->text().isEmpty());
    EXPECT_EQ(changed, 1);
    // The session must hold the new password too, since the old one is no longer valid on the
    // server.
    EXPECT_EQ(session->password, QStringLiteral("new-password-1"));
    // Success does not close the dialog; it stays open with its message until the button is
    // clicked.
    uitest::click(dialog->closeButton());
    EXPECT_EQ(closed, 1);
}

TEST_F(AccountFlow, ClosingWhileBusyDropsTheAnswer)
{
    fill(QStringLiteral("demo1234"), QStringLiteral("new-password-2"), QStringLiteral("new-password-2"));
    uitest::click(dialog->saveButton());
    // Closes the dialog while the request is still under way. From here on the test reads only the
    // session and the counters, as the dialog may already be gone.
    uitest::click(dialog->closeButton());
    EXPECT_EQ(closed, 1);
    // The session still takes the new password; the callback does not run.
    ASSERT_TRUE(waitFor([&] { return session->password == QStringLiteral("new-password-2"); }, 10000));
    // The session may be updated just before a callback would run, so a little more time is given
    // before checking that none did.
    QTest::qWait(100);
    EXPECT_EQ(changed, 0);
}

} // namespace
