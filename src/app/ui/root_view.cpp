/*
 * Keeps one page at a time in a stacked layout, login or home, and swaps them as the root state
 * reports changes. Each change runs sync(), which goes by the login state: showing the home page
 * retires the login page, and showing the login page releases the home page and ends its services.
 * Callbacks given to the pages hold the root state through a QPointer, so a late one does nothing
 * to a state that is gone. The first paint and the closing of the window are passed on to the root
 * state too.
 */
#include "app/ui/root_view.h"

#include "app/root_state.h"
#include "app/services.h"
#include "app/ui/login_page.h"
#include "core/store.h"
#include "core/ui/widgets.h"

#include <QEvent>
#include <QStackedLayout>
#include <QTimer>

RootView::RootView(RootState& root, HomePage::Options homeOptions, QWidget* parent)
    : QWidget(parent), root_(&root), homeOptions_(homeOptions)
{
    setObjectName(QStringLiteral("rootView"));
    stack_ = new QStackedLayout(this);
    stack_->setContentsMargins(0, 0, 0, 0);
    connect(root_, &RootState::changed, this, &RootView::sync);
    // Queued: the page that follows the login is in place when the note is shown.
    connect(root_, &RootState::rememberFailed, this, &RootView::sayNotRemembered, Qt::QueuedConnection);
    sync();
}

void RootView::sayNotRemembered()
{
    if (rememberSaid_)
        return;
    rememberSaid_ = true;
    QWidget* page = home_ ? static_cast<QWidget*>(home_) : static_cast<QWidget*>(login_);
    showSnack(page ? page : this, QString::fromUtf8(kNotRemembered), 6000);
}

RootView::~RootView()
{
    if (root_)
        root_->onScreen = false;
    if (home_)
        home_->dispose();
    QObject::disconnect(dashLink_);
}

void RootView::sync()
{
    if (root_->loggedIn())
        showHome();
    else
        showLogin();
}

void RootView::releaseHome()
{
    if (!home_)
        return;
    HomePage* old = home_;
    // Cleared before the page is let go, so a nested call finds no home page and cannot release it
    // twice.
    home_ = nullptr;
    stack_->removeWidget(old);
    old->releaseLater();
    QObject::disconnect(dashLink_);
    root_->services().endHome();
}

void RootView::showLogin()
{
    releaseHome();
    // A login page already up is kept and only takes the new error text.
    if (login_) {
        login_->setError(root_->error());
        return;
    }
    QPointer<RootState> root(root_);
    login_ = new LoginPage(
        [root](const QString& user, const QString& pass, bool remember, std::function<void()> done) {
            if (!root) {
                // done() is called even without a root state, so the page's attempt still ends.
                done();
                return;
            }
            root->login(user, pass, remember, std::move(done));
        },
        root_->error());
    stack_->addWidget(login_);
    stack_->setCurrentWidget(login_);
    QPointer<LoginPage> page(login_);
    root_->savedLogin([page](const QString& user, const QString& password) {
        if (page)
            page->prefill(user, password);
    });
}

void RootView::showHome()
{
    // Only a different session gets a new page; other changes during a login leave the shown one
    // alone.
    if (home_ && home_->session() == root_->session())
        return;
    releaseHome();
    if (login_) {
        LoginPage* old = login_;
        login_ = nullptr;
        stack_->removeWidget(old);
        old->hide();
        old->deleteLater(); // its login callback may still be on the stack
    }
    QPointer<RootState> root(root_);
    home_ = new HomePage(
        root_->services(), *root_->me(), *root_->session(), root_->relay(),
        [root] {
            if (root)
                root->logout();
        },
        [root] {
            if (root)
                root->refresh();
        },
        homeOptions_);
    HomePage* home = home_;
    connect(home, &HomePage::dashPushWanted, this, [this, home](bool wanted) {
        // Dropped whatever is wanted now, so asking twice does not leave two connections
        // delivering each hit.
        QObject::disconnect(dashLink_);
        if (wanted)
            dashLink_ = root_->services().connectDashPush(home, [home](const NotifyDash& hit) {
                if (!home->disposed())
                    home->dashHit(hit);
            });
    });
    stack_->addWidget(home_);
    stack_->setCurrentWidget(home_);
}

void RootView::paintEvent(QPaintEvent*)
{
    if (framed_)
        return;
    framed_ = true;
    QPointer<RootState> root(root_);
    // Deferred to the event loop, so the root state is told after this paint event has returned.
    QTimer::singleShot(0, this, [root] {
        if (root)
            root->firstFrameDrawn();
    });
}

void RootView::showEvent(QShowEvent* e)
{
    QWidget::showEvent(e);
    // A normal close of the window writes what must survive before the application ends.
    if (QWidget* w = window(); w != watchedWindow_) {
        if (watchedWindow_)
            watchedWindow_->removeEventFilter(this);
        watchedWindow_ = w;
        w->installEventFilter(this);
    }
}

bool RootView::eventFilter(QObject* o, QEvent* e)
{
    // The event is only watched, not taken: the window goes on closing once closeDown() returns.
    if (o == watchedWindow_ && e->type() == QEvent::Close && root_)
        root_->closeDown();
    return QWidget::eventFilter(o, e);
}
