#pragma once
#include "alerts/notify.h"
#include "core/ui/widgets.h"

#include <QPointer>
#include <QString>
#include <functional>
#include <optional>
#include <utility>

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;
class PlainLabel;
class SwitchButton;
class QWidget;

// The SMTP host and port of a public mail provider, from the address's domain (after the first
// "@", trimmed, lower case); none for an address without "@" or a domain outside the table.
std::optional<std::pair<QString, QString>> guessMailHost(const QString& address);

// The push settings: the Telegram and e-mail channels, a test message and saving. It edits the
// notifier's settings in place; only 保存 makes them persist.
class NotifyDialog : public DialogCard {
    Q_OBJECT
public:
    explicit NotifyDialog(Notifier& notify, QWidget* parent = nullptr);

    SwitchButton* tgSwitch() const { return tgOn_; }
    SwitchButton* mailSwitch() const { return mailOn_; }
    QLineEdit* tgToken() const { return tgToken_; }
    QLineEdit* tgChats() const { return tgChats_; }
    QLineEdit* mailUser() const { return mUser_; }
    QLineEdit* mailPass() const { return mPass_; }
    QLineEdit* mailHost() const { return mHost_; }
    QLineEdit* mailPort() const { return mPort_; }
    QLineEdit* mailTo() const { return mTo_; }
    QPushButton* testButton() const { return test_; }
    QPushButton* cancelButton() const { return cancel_; }
    QPushButton* saveButton() const { return save_; }
    QString status() const { return status_; }
    QLabel* statusLabel() const { return statusLabel_; }
    bool sending() const { return sending_; }

    // The two actions (the buttons call them).
    void test();
    void save();

signals:
    void done();                       // closes the dialog
    void warning(const QString& text); // a save that could not keep a secret

private:
    void apply();
    void onMailUser(const QString& text);
    void setStatus(const QString& text);
    void setSending(bool on);

    QPointer<Notifier> notify_;
    SwitchButton* tgOn_;
    SwitchButton* mailOn_;
    QLineEdit* tgToken_;
    QLineEdit* tgChats_;
    QLineEdit* mUser_;
    QLineEdit* mPass_;
    QLineEdit* mHost_;
    QLineEdit* mPort_;
    QLineEdit* mTo_;
    QLabel* statusLabel_;
    QPushButton* test_;
    QPushButton* cancel_;
    QPushButton* save_;
    QString status_;
    bool sending_ = false;
};

// Shows the push settings over the window (a tap outside closes it like 取消); done runs when
// it has closed. Gives the overlay (none when the window has no room for it).
ModalOverlay* showNotifySettings(QWidget* context, Notifier& notify, const std::function<void()>& done = {});
