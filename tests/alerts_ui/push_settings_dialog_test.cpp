/*
 * Drives the push settings dialog through its own fields and buttons, together with a real
 * Notifier. What is typed or switched goes straight into notifier.cfg, while the stored JSON
 * changes on saving. A test message goes from the dialog through the notifier to a fake sender,
 * which records the body and answers at once. Secrets stay in memory, so nothing leaves the
 * process. The mail preset lookup is also checked on its own.
 */
#include "alerts/ui/push_settings_dialog.h"

#include "core/secrets.h"
#include "core/ui/theme.h"
#include "support/test_support.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <gtest/gtest.h>

using testsupport::waitFor;

namespace {

TEST(GuessMailHost, FindsThePresetOfTheDomain)
{
    struct Row {
        const char* address;
        const char* host; // nullptr: none
        const char* port;
    };
    // Case and trailing spaces don't matter, but the domain has to match as a whole: "qq.co" finds
    // nothing although "qq.com" is in the table.
    const Row rows[] = {
        {"me@qq.com", "smtp.qq.com", "465"},
        {"ME@QQ.COM  ", "smtp.qq.com", "465"},
        {"a@b@163.com", nullptr, nullptr}, // the domain starts after the first "@"
        {"me@outlook.com", "smtp.office365.com", "587"},
        {"me@gmail.com", "smtp.gmail.com", "465"},
        {"me@example.org", nullptr, nullptr},
        {"no-at-sign", nullptr, nullptr},
        {"me@qq.co", nullptr, nullptr},
    };
    for (const Row& r : rows) {
        const auto got = guessMailHost(QString::fromLatin1(r.address));
        if (!r.host) {
            EXPECT_FALSE(got) << r.address;
            continue;
        }
        ASSERT_TRUE(got) << r.address;
        EXPECT_EQ(got->first, QString::fromLatin1(r.host)) << r.address;
        EXPECT_EQ(got->second, QString::fromLatin1(r.port)) << r.address;
    }
}

class PushDialogTest : public ::testing::Test {
protected:
    // The callbacks given to the notifier use bodies, secrets and stored. Those members are
    // declared before it, so they exist before the notifier and outlive it.
    PushDialogTest()
        : notifier(
            [this](const QByteArray& body, std::function<void(const NotifyReply&)> done) {
                bodies << body;
                NotifyReply r;
                r.status = 200;
                // An empty text for a channel means that it had no error, so this reply counts as
                // a success.
                r.body = R"({"results":{"telegram":""}})";
                done(r);
            },
            &secrets,
            NotifyPrefs{[this]() -> std::optional<QString> { return stored; },
                        [this](const QString& json) { stored = json; }})
    {
        host.setProperty("overlayHost", true);
        host.resize(900, 800);
    }
    // Shows the dialog and expects it to be the single overlay on the host, so an earlier one has
    // to be closed first. Returns null if there is none. The overlay is kept for tests that close
    // it or click beside the card.
    NotifyDialog* open()
    {
        showNotifySettings(&host, notifier, [this] { ++closed; });
        host.show();
        const QList<ModalOverlay*> o = ModalOverlay::openOn(&host);
        EXPECT_EQ(o.size(), 1);
        overlay = o.value(0);
        return overlay ? qobject_cast<NotifyDialog*>(overlay->card()) : nullptr;
    }
    // Replaces the selected text in one step, so the dialog goes from the old value to the new one
    // without seeing an empty field in between.
    static void type(QLineEdit* e, const QString& text)
    {
        e->setFocus();
        e->selectAll();
        e->insert(text); // one change, as a paste is
    }

    QWidget host;
    MemorySecrets secrets;
    std::optional<QString> stored;
    QList<QByteArray> bodies;
    Notifier notifier;
    ModalOverlay* overlay = nullptr;
    int closed = 0;
};

TEST_F(PushDialogTest, ADomainFromTheTableFillsHostAndPort)
{
    NotifyDialog* d = open();
    ASSERT_TRUE(d);
    // Letter by letter: filled once the domain is complete.
    d->mailUser()->setFocus();
    for (QChar c : QStringLiteral("me@qq.com"))
        d->mailUser()->insert(QString(c));
    EXPECT_EQ(d->mailHost()->text(), QStringLiteral("smtp.qq.com"));
    EXPECT_EQ(d->mailPort()->text(), QStringLiteral("465"));
    EXPECT_EQ(notifier.cfg.mailUser, QStringLiteral("me@qq.com"));
    // Replacing the address at once with another domain of the table replaces them.
    type(d->mailUser(), QStringLiteral("me@outlook.com"));
    EXPECT_EQ(d->mailHost()->text(), QStringLiteral("smtp.office365.com"));
    EXPECT_EQ(d->mailPort()->text(), QStringLiteral("587"));
}

// Counterpart to the test above: a preset may replace values that came from a preset, but not a
// host and port the user typed, even when the new address has a known domain.
TEST_F(PushDialogTest, AHostTypedForAnUnknownDomainIsKept)
{
    NotifyDialog* d = open();
    type(d->mailUser(), QStringLiteral("me@corp.example"));
    type(d->mailHost(), QStringLiteral("mail.corp.example"));
    type(d->mailPort(), QStringLiteral("2525"));
    type(d->mailUser(), QStringLiteral("me@qq.com"));
    EXPECT_EQ(d->mailHost()->text(), QStringLiteral("mail.corp.example"));
    EXPECT_EQ(d->mailPort()->text(), QStringLiteral("2525"));
}

TEST_F(PushDialogTest, TestingWithNoChannelShowsTheReasonInRed)
{
    NotifyDialog* d = open();
    QTest::mouseClick(d->testButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !d->sending(); }));
    EXPECT_EQ(d->status(), QStringLiteral("还没有填好任何一种推送方式（或没有勾选启用）"));
    EXPECT_EQ(d->statusLabel()->palette().color(QPalette::WindowText), QColor::fromRgba(0xFFF44336));
    // With no usable channel the test ends before the sender is called.
    EXPECT_TRUE(bodies.isEmpty());
}

TEST_F(PushDialogTest, ASuccessfulTestShowsGreen)
{
    NotifyDialog* d = open();
    QTest::mouseClick(d->tgSwitch(), Qt::LeftButton);
    // The spaces around the token must be gone both in the message sent and in the settings.
    type(d->tgToken(), QStringLiteral("  123:abc  "));
    type(d->tgChats(), QStringLiteral("42"));
    QTest::mouseClick(d->testButton(), Qt::LeftButton);
    // Waits for the interim status, which starts with "正在", to be replaced as well, not just for
    // sending to end.
    ASSERT_TRUE(waitFor([&] { return !d->sending() && !d->status().startsWith(QStringLiteral("正在")); }));
    EXPECT_EQ(d->status(), QStringLiteral("发送成功，请到 Telegram / 邮箱里查看。"));
    EXPECT_EQ(d->statusLabel()->palette().color(QPalette::WindowText), QColor::fromRgba(0xFF4CAF50));
    ASSERT_EQ(bodies.size(), 1);
    EXPECT_TRUE(bodies[0].contains("\"token\":\"123:abc\""));
    EXPECT_EQ(notifier.cfg.tgToken, QStringLiteral("123:abc"));
    // The secret field hides its text.
    EXPECT_EQ(d->tgToken()->echoMode(), QLineEdit::Password);
}

// The outcome of "发送测试" shows beside the buttons, inside the card, also in a window too low for
// the whole column: never at the bottom of the scrolled column.
TEST_F(PushDialogTest, TheTestResultShowsBesideTheButtons)
{
    // The first round shows the error about missing channels and the second the success text, so
    // both messages are measured.
    for (bool channel : {false, true}) {
        SCOPED_TRACE(channel);
        host.resize(900, 560);
        NotifyDialog* d = open();
        ASSERT_TRUE(d);
        if (channel) {
            QTest::mouseClick(d->tgSwitch(), Qt::LeftButton);
            type(d->tgToken(), QStringLiteral("123:abc"));
            type(d->tgChats(), QStringLiteral("42"));
        }
        QTest::mouseClick(d->testButton(), Qt::LeftButton);
        ASSERT_TRUE(waitFor([&] { return !d->sending() && !d->status().startsWith(QStringLiteral("正在")); }));
        QLabel* status = d->statusLabel();
        ASSERT_TRUE(waitFor([&] { return status->isVisible() && status->height() > 0; }));
        // Lets pending layout work finish before positions are read.
        QCoreApplication::processEvents();
        EXPECT_FALSE(d->findChild<QScrollArea*>()->isAncestorOf(status));
        // Both rectangles are mapped to the dialog's coordinates, since the two widgets may have
        // different parents.
        const QRect at(status->mapTo(d, QPoint()), status->size());
        const QRect button(d->testButton()->mapTo(d, QPoint()), d->testButton()->size());
        EXPECT_TRUE(d->rect().contains(at)) << at.y() << "+" << at.height() << " in " << d->height();
        EXPECT_LT(at.right(), button.left());
        // Together with the next check this means that the vertical ranges of label and button
        // overlap, so they stand in the same row.
        EXPECT_LE(at.top(), button.bottom());
        EXPECT_GE(at.bottom(), button.top());
        // A wrapped label needs this height at its present width; with less, its last lines would
        // be cut off.
        EXPECT_GE(status->height(), status->heightForWidth(status->width())) << "its whole text";
        // The next round's open() expects a single overlay on the host.
        overlay->close();
    }
}

// An empty port is replaced by the default on saving, both in the live settings and in the stored
// JSON.
TEST_F(PushDialogTest, SavingAnEmptyPortStores465AndCloses)
{
    NotifyDialog* d = open();
    type(d->mailPort(), QString());
    QTest::mouseClick(d->saveButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return closed == 1; }));
    EXPECT_EQ(notifier.cfg.mailPort, QStringLiteral("465"));
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->contains(QStringLiteral("\"mailPort\":\"465\"")));
}

// Closing without saving doesn't undo anything: the flipped switch stays in notifier.cfg and shows
// again when the dialog is reopened, but nothing is written to the stored settings.
TEST_F(PushDialogTest, CancelAndATapOutsideKeepWhatWasFlippedUnsaved)
{
    NotifyDialog* d = open();
    QTest::mouseClick(d->mailSwitch(), Qt::LeftButton);
    EXPECT_TRUE(notifier.cfg.mailOn);
    QTest::mouseClick(d->cancelButton(), Qt::LeftButton);
    EXPECT_EQ(closed, 1);
    EXPECT_TRUE(notifier.cfg.mailOn);
    EXPECT_FALSE(stored);
    // Opened again, a tap outside closes it the same way.
    NotifyDialog* again = open();
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->mailSwitch()->isOn());
    // A point in the overlay's corner, outside the card.
    QTest::mouseClick(overlay, Qt::LeftButton, Qt::NoModifier, QPoint(2, 2));
    EXPECT_EQ(closed, 2);
    EXPECT_FALSE(stored);
}

} // namespace
