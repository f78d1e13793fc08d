#pragma once
#include "app/ui/home_page.h"
#include "app/ui/login_page.h"

#include <QPointer>
#include <QWidget>

class Prefs;
class QStackedLayout;
class RootState;
class Secrets;

// The main window's root below the shell: the login page while nobody is logged in, the home
// page afterwards, following the root state. It composes the home page with the process's
// services: the radar engine's dash hits reach the page while it asks for them. A page that goes
// is disposed at once (its data is written then), its login's engines are let go, and the page is
// deleted once nothing runs over it any more.
class RootView : public QWidget {
    Q_OBJECT
public:
    RootView(RootState& root, HomePage::Options homeOptions, QWidget* parent = nullptr);
    ~RootView() override;

    // Said once per run when "记住密码" was asked and no protected storage took the password.
    static constexpr const char* kNotRemembered = "本机没有可用的密码保管服务，未记住密码";

    LoginPage* loginPage() const { return login_; }
    HomePage* homePage() const { return home_; }

protected:
    void paintEvent(QPaintEvent*) override;
    bool eventFilter(QObject* o, QEvent* e) override;
    void showEvent(QShowEvent* e) override;

private:
    void sync();
    void showLogin();
    void showHome();
    void sayNotRemembered();
    void releaseHome();

    RootState* root_;
    HomePage::Options homeOptions_;
    QStackedLayout* stack_;
    QPointer<LoginPage> login_;
    QPointer<HomePage> home_;
    QMetaObject::Connection dashLink_;
    bool framed_ = false;
    bool rememberSaid_ = false;
    QPointer<QWidget> watchedWindow_;
};
