#pragma once
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>

class QCheckBox;
class QLineEdit;
class QPushButton;
class ModalOverlay;
class PlainLabel;
class WinTitleBar;

// What the main window shows while nobody is logged in: account, password, remember box, the
// last error and the login button, centred on a gradient under the title bar.
class LoginPage : public QWidget {
    Q_OBJECT
public:
    // (user, password as typed, remember, done): done runs when the attempt is over.
    using LoginFn = std::function<void(const QString&, const QString&, bool, std::function<void()>)>;

    LoginPage(LoginFn onLogin, const QString& error, QWidget* parent = nullptr);

    // The saved account name and remembered password (read once when the page starts); the focus
    // goes to the account while it is empty, else to the password.
    void prefill(const QString& user, const QString& password);
    void setError(const QString& error);
    QString error() const { return error_; }
    bool busy() const { return busy_; }
    // The login button and Enter in the password field.
    void go();
    // A tap on the error line: the whole text in "出错详情".
    ModalOverlay* showErrorDetails();

    WinTitleBar* titleBar() const { return titleBar_; }
    QLineEdit* userField() const { return user_; }
    QLineEdit* passField() const { return pass_; }
    QCheckBox* rememberBox() const { return remember_; }
    QPushButton* loginButton() const { return button_; }
    PlainLabel* errorLabel() const { return errorLine_; }
    static constexpr int kColumn = 380;

protected:
    void showEvent(QShowEvent* e) override;

private:
    void takeFocus();
    void syncBusy();
    void tintIcons();

    LoginFn onLogin_;
    QString error_;
    bool busy_ = false;
    WinTitleBar* titleBar_;
    QLineEdit* user_;
    QLineEdit* pass_;
    QCheckBox* remember_;
    PlainLabel* errorLine_;
    QPushButton* button_;
    QAction* userIcon_ = nullptr;
    QAction* passIcon_ = nullptr;
};
