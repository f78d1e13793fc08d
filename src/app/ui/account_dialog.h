#pragma once
#include "core/ui/widgets.h"
#include "core/session.h"

#include <QString>
#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;

// "我的账号": the account's name and the password change on the server.
class AccountDialog : public DialogCard {
    Q_OBJECT
public:
    AccountDialog(Session& session, const Me& me, std::function<void()> onChanged, QWidget* parent = nullptr);

    // The checks in their order; "" when the texts may be sent.
    static QString check(const QString& oldPw, const QString& newPw, const QString& again);
    static constexpr const char* kDone = "密码已修改。下次登录请用新密码（这次登录不受影响）。";

    void save();
    QString message() const { return msg_; }
    bool ok() const { return ok_; }
    bool busy() const { return busy_; }
    QLineEdit* oldField() const { return old_; }
    QLineEdit* newField() const { return new_; }
    QLineEdit* againField() const { return again_; }
    QPushButton* saveButton() const { return saveBtn_; }
    QPushButton* closeButton() const { return closeBtn_; }
    QLabel* messageLabel() const { return msgLabel_; }
    PlainLabel* loginLabel() const { return login_; }

signals:
    void closeRequested();

private:
    void setMessage(const QString& text, bool ok);
    void setBusy(bool on);

    Session* session_;
    std::function<void()> onChanged_;
    PlainLabel* login_;
    QLineEdit* old_;
    QLineEdit* new_;
    QLineEdit* again_;
    QLabel* msgLabel_;
    QPushButton* closeBtn_;
    QPushButton* saveBtn_;
    QString msg_;
    bool ok_ = false;
    bool busy_ = false;
};

// Opens the dialog over the window; done runs when it has closed.
ModalOverlay* showAccountDialog(QWidget* context, Session& session, const Me& me, std::function<void()> onChanged,
                                const std::function<void()>& done = {});
