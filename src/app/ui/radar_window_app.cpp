#include "app/ui/radar_window_app.h"

#include "ai/ui/ai_tab.h"
#include "app/process_mode_radar.h"
#include "board/ui/copy_text.h"
#include "core/perf.h"
#include "core/prefs.h"
#include "core/relay_client.h"
#include "core/ui/chrome.h"
#include "core/ui/theme.h"
#include "core/ui/widgets.h"
#include "platform/app_paths.h"
#include "platform/term_signals.h"
#include "platform/win_ctl.h"
#include "platform/window_host.h"
#include "radar/radar_source.h"
#include "radar/ui/radar_center.h"
#include "radar/ui/radar_column_table.h"
#include "radar/ui/radar_window_view.h"
#include "sim/engine.h"
#include "sim/ui/sim_page.h"

#include <QApplication>
#include <QFile>
#include <QNetworkProxy>
#include <QPointer>
#include <QWindow>

int runRadarWindow(QApplication& app, const ProcessMode& mode)
{
    // Only the loopback relay is ever asked; no proxy may sit in between.
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    installFontFallback();
    MemoryPrefs display;
    RadarWindowState::readDisplayPrefs(AppPaths::join(AppPaths::productFolder(), QStringLiteral("guanlan.ini")),
                                       display);
    AppTheme::I().setPrefs(&display);

    // The strategy radar's page over the window's simulator mirror.
    if (!RadarWindowState::simSlot().page)
        RadarWindowState::simSlot().page = [](Store& store, SimEngine& sim) -> QWidget* {
            return new SimUi::SimPage(sim, store);
        };

    RadarWindowState state(mode, RelayClient::keyFrom());
    // A signal to end leaves the event loop as a quit does, so the process ends normally; in
    // place before the window makes the folder of its style sheet's images.
    TermSignals::install(&state, [](int) { QCoreApplication::exit(0); });
    state.displayPrefs = &display;
    state.tracePath = qEnvironmentVariable(RadarWindowState::kTraceEnv);
    state.applyTheme = [](const QString& key) { AppTheme::I().apply(key); };
    // The research tab reaches the main window's assistant through this window's relay client.
    SimUi::SimPage::setResearchFactory(
        [&state](SimEngine& sim, QWidget* parent) -> QWidget* { return new AiTab(sim, &state.relay(), parent); });

    const QString title = RadarWindowState::titleFor(mode.type);
    auto* view = new RadarWindowView(title);
    ThemedApp window(title, view);
    window.resize(1180, 680);
    window.winId();
    // The window channel: the parent check of the ping and the fronting of the settings window.
    std::unique_ptr<WindowActivator> activator = WindowActivator::forPlatform(QGuiApplication::platformName());
    WindowHost host(window.windowHandle(), activator.get());
    WinCtl::setChannel(&host);

    RadarCenter::Hooks& hooks = RadarCenter::defaultHooks();
    hooks.copyText = [](QWidget* context, const QString& text) { copyText(context, text); };

    QPointer<RadarWindowView> viewGuard(view);
    state.onReady = [&state, viewGuard, &mode] {
        if (!viewGuard)
            return;
        if (mode.type == u"sim") {
            if (RadarWindowState::simSlot().page && state.sim())
                viewGuard->setContent(RadarWindowState::simSlot().page(state.store(), *state.sim()));
            return;
        }
        auto* center = new RadarCenter(state.source(), mode.type, &state.relay());
        if (!state.tracePath.isEmpty()) {
            // What the window shows, for diagnosing it: the rows of each build.
            QObject::connect(center, &RadarCenter::rebuilt, &state, [&state, center, type = mode.type] {
                Json line = Json::object();
                line["type"] = "view";
                line["tool"] = JsonUtil::toStd(type);
                line["rows"] = center->table()->rowCount();
                state.trace(line);
            });
        }
        viewGuard->setContent(center);
    };
    state.showSnack = [viewGuard](const QString& text) {
        if (viewGuard)
            showSnack(viewGuard, text, 4000);
    };
    state.shown = [&window] { return window.isVisible(); };
    QObject::connect(view, &RadarWindowView::firstFrame, &state, [] { Perf::mark(QStringLiteral("小窗口首帧画出")); });
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &state, [&state] { state.close(); });

    window.show();
    state.start();
    const int rc = app.exec();
    state.close();
    SimUi::SimPage::setResearchFactory({});
    WinCtl::setChannel(nullptr);
    AppTheme::I().setPrefs(nullptr);
    return rc;
}
