/*
 * Runs a settings window in a process of its own: a view over the settings state, and the function
 * that wires the two and runs the event loop. The state's work starts at the view's first frame;
 * from then on it calls back to refresh the view or to open the dialog, and the dialog's end is
 * reported to it through closed(). The view itself has just two pages, spinner and failure, chosen
 * by the state's busy flag. The callbacks hold the view through a QPointer, since it may go before
 * the state does.
 */
#include "app/ui/settings_window_app.h"

#include "alerts/sounds.h"
#include "app/process_mode_settings.h"
#include "app/process_mode_radar.h"
#include "core/prefs.h"
#include "core/relay_client.h"
#include "core/ui/chrome.h"
#include "core/ui/dialog_parts.h"
#include "core/ui/theme.h"
#include "core/ui/widgets.h"
#include "platform/app_paths.h"
#include "platform/term_signals.h"
#include "platform/win_ctl.h"
#include "platform/window_host.h"
#include "radar/ui/radar_settings_dialogs.h"

#include <QApplication>
#include <QKeyEvent>
#include <QNetworkProxy>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

SettingsWindowView::SettingsWindowView(SettingsWindowState& state, QWidget* parent) : QWidget(parent), state_(state)
{
    setObjectName(QStringLiteral("settings-window"));
    stack_ = new QStackedLayout(this);
    auto* busy = new QWidget(this);
    auto* bl = new QVBoxLayout(busy);
    bl->addStretch(1);
    auto* spinner = new DialogParts::Spinner(busy);
    spinner->setObjectName(QStringLiteral("spinner"));
    bl->addWidget(spinner, 0, Qt::AlignCenter);
    bl->addStretch(1);
    stack_->addWidget(busy);

    auto* failed = new QWidget(this);
    auto* fl = new QVBoxLayout(failed);
    fl->setContentsMargins(0, 0, 0, 0);
    fl->addWidget(new WinAppBar(SettingsWindowState::titleFor(state_.mode.type), nullptr, failed));
    fl->addStretch(1);
    error_ = new PlainLabel(
        QString(), uiFont(14), [] { return Pal::text(); }, failed);
    error_->setObjectName(QStringLiteral("error"));
    error_->setAlignment(Qt::AlignCenter);
    error_->setElide(false);
    fl->addWidget(error_, 0, Qt::AlignHCenter);
    fl->addSpacing(12);
    retry_ = new QPushButton(QStringLiteral("重试"), failed);
    retry_->setObjectName(QStringLiteral("retry"));
    retry_->setFlat(true);
    retry_->setFont(uiFont(14));
    retry_->setCursor(Qt::PointingHandCursor);
    connect(retry_, &QPushButton::clicked, this, [this] { state_.open(); });
    fl->addWidget(retry_, 0, Qt::AlignHCenter);
    fl->addStretch(1);
    stack_->addWidget(failed);
    refresh();
}

void SettingsWindowView::refresh()
{
    error_->setText(state_.error);
    // Index 0 is the spinner page and 1 the failure page, in the order the constructor added them;
    // showingError() relies on it as well.
    stack_->setCurrentIndex(state_.busy ? 0 : 1);
}

bool SettingsWindowView::showingError() const { return stack_->currentIndex() == 1; }

void SettingsWindowView::openDialog(RadarHub& hub, const QString& type, const std::function<void()>& closed)
{
    dialog_ = showRadarSettings(this, RadarSource(&hub), type);
    // Without a dialog there will be no closed signal, so the caller is told at once.
    if (!dialog_) {
        closed();
        return;
    }
    connect(dialog_, &RadarSettingsDialog::closed, this, [this, closed] {
        // Forgotten before closed() runs, so an Esc from here on is meant for the window and not
        // for a dialog on its way out.
        dialog_ = nullptr;
        closed();
    });
    // Esc works before anything in the dialog was clicked.
    dialog_->setFocus(Qt::OtherFocusReason);
}

void SettingsWindowView::showEvent(QShowEvent* e)
{
    // An Esc that nothing in the window took arrives at the window.
    if (keyWindow_ != window()) {
        if (keyWindow_)
            keyWindow_->removeEventFilter(this);
        keyWindow_ = window();
        keyWindow_->installEventFilter(this);
    }
    QWidget::showEvent(e);
}

bool SettingsWindowView::eventFilter(QObject* o, QEvent* e)
{
    // With a dialog open, Esc closes just that; the next one closes the window. It is taken even
    // while a delivery keeps the window open, so nothing else acts on it then.
    if (o == keyWindow_ && e->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(e)->key() == Qt::Key_Escape) {
        if (dialog_)
            dialog_->close();
        else if (!state_.delivering)
            keyWindow_->close();
        return true;
    }
    return QWidget::eventFilter(o, e);
}

void SettingsWindowView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), Pal::surface());
    // The signal goes out once and from the event loop, so that what hangs on it does not run
    // inside the paint event.
    if (!painted_) {
        painted_ = true;
        QTimer::singleShot(0, this, [this] { emit firstFrame(); });
    }
}

int runSettingsWindow(QApplication& app, const ProcessMode& mode)
{
    // Only the loopback relay is ever asked; no proxy may sit in between.
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    installFontFallback();
    MemoryPrefs display;
    RadarWindowState::readDisplayPrefs(AppPaths::join(AppPaths::productFolder(), QStringLiteral("guanlan.ini")),
                                       display);
    AppTheme::I().setPrefs(&display);
    setStandaloneSettingsWindow();

    // Declared before the window and so destroyed after it: the view keeps a reference to this
    // state.
    SettingsWindowState state(mode, RelayClient::keyFrom());
    // A signal to end leaves the event loop as a quit does, so the process ends normally; in
    // place before the window makes the folder of its style sheet's images.
    TermSignals::install(&state, [](int) { QCoreApplication::exit(0); });
    auto* view = new SettingsWindowView(state);
    ThemedApp window(SettingsWindowState::titleFor(mode.type), view);
    window.resize(1120, 760);
    // Asking for the id creates the native window; before that windowHandle() would give null to
    // the host below.
    window.winId();
    std::unique_ptr<WindowActivator> activator = WindowActivator::forPlatform(QGuiApplication::platformName());
    WindowHost host(window.windowHandle(), activator.get());
    WinCtl::setChannel(&host);

    QPointer<SettingsWindowView> viewGuard(view);
    state.onChanged = [viewGuard] {
        if (viewGuard)
            viewGuard->refresh();
    };
    state.shown = [&window] { return window.isVisible(); };
    state.playSound = [](const QString& id) { Sounds::play(id); };
    state.showDialog = [viewGuard](RadarHub& hub, const QString& type, const std::function<void()>& closed) {
        if (viewGuard)
            viewGuard->openDialog(hub, type, closed);
        else
            closed();
    };
    // The work begins only after the first frame, so the user sees the spinner at once.
    QObject::connect(view, &SettingsWindowView::firstFrame, &state, [&state] { state.start(); });
    // On a normal quit close() runs here and again after exec(), so it has to bear a second call.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &state, [&state] { state.close(); });

    window.show();
    const int rc = app.exec();
    state.close();
    // The channel and the theme hold pointers to locals of this function; both are cleared before
    // those go.
    WinCtl::setChannel(nullptr);
    AppTheme::I().setPrefs(nullptr);
    return rc;
}
