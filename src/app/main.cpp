// The executable's entry: one program, three process modes chosen by the command line.
#include "app/process_mode.h"
#include "app/process_mode_radar.h"
#include "app/ui/radar_window_app.h"
#include "app/ui/settings_window_app.h"
#include "app/root_state.h"
#include "app/server_addresses.h"
#include "app/sim_home.h"
#include "app/ui/user_time.h"
#include "ai/mining_worker.h"
#include "ai/researcher.h"
#include "sim/engine.h"
#include "core/ui/chrome.h"
#include "app/ui/root_view.h"
#include "core/certs.h"
#include "core/perf.h"
#include "core/prefs.h"
#include "core/secrets.h"
#include "core/ui/theme.h"
#include "core/ui/widgets.h"
#include "platform/app_paths.h"
#include "platform/process.h"
#include "platform/sound_player.h"
#include "platform/term_signals.h"
#include "platform/win_ctl.h"
#include "platform/window_host.h"

#include <QApplication>
#include <QDir>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWindow>

namespace {

// The main window: the themed frameless shell with the login page, then the home page.
int runMain(QApplication& app, StartScript script)
{
    QDir().mkpath(AppPaths::productFolder());
    // The working engine's research assistant; the mirror engines of other processes make none.
    SimEngine::setResearchFactory([](SimEngine& engine, const QString& dir) -> std::unique_ptr<SimResearch> {
        return std::make_unique<Researcher>(engine, dir);
    });
    SettingsPrefs prefs(AppPaths::join(AppPaths::productFolder(), QStringLiteral("guanlan.ini")));
    std::unique_ptr<Secrets> secrets = Secrets::platform(QString::fromLatin1(Secrets::kService));
    std::unique_ptr<WindowActivator> activator = WindowActivator::forPlatform(QGuiApplication::platformName());
    installFontFallback();
    SystemBeep::set([] { QApplication::beep(); });
    AppTheme::I().setPrefs(&prefs);

    RootState::Options o;
    o.prefs = &prefs;
    o.secrets = secrets.get();
    o.serverAddresses = ServerAddresses::resolve(prefs, QProcessEnvironment::systemEnvironment());
    o.activator = activator.get();
    o.radar = true;
    o.themeKey = [] { return AppTheme::I().key(); };
    o.makeSim = [](Store& store) -> std::unique_ptr<HomeSim> { return std::make_unique<SimHome>(store); };
    RootState root(o);

    HomePage::Options home;
    home.prefs = &prefs;
    auto* view = new RootView(root, home);
    ThemedApp window(QString::fromUtf8(Relay::kMainTitle), view);
    window.resize(980, 640);
    QPointer<QWidget> shown(&window);
    prefs.onWriteFailed = [shown](const QString& text) {
        if (shown)
            showSnack(shown, text, 8000);
    };
    window.winId(); // the native window exists before the host is asked for the login form
    // Each form fits the screen the window is on, the taskbar left out.
    WindowHost host(window.windowHandle(), activator.get(), {}, [&window] {
        const QScreen* screen = window.windowHandle() ? window.windowHandle()->screen() : nullptr;
        return screen ? screen->availableGeometry() : QRect();
    });
    WinCtl::setChannel(&host);
    window.show();

    // A normal close saves what the outage path saves.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &root, [&root] { root.closeDown(); });
    // A signal to end closes the main window as its close button does: what must survive is
    // written, the radar windows are told to quit and end with us; a second one ends the event
    // loop at once.
    TermSignals::install(&root, [count = 0](int) mutable {
        if (count++ == 0)
            WinCtl::close();
        else
            QCoreApplication::quit();
    });
    root.init();
    if (!script.radar.isEmpty()) {
        // Once, when the home page is first shown (the view has rebuilt by then).
        auto once = std::make_shared<QMetaObject::Connection>();
        *once = QObject::connect(&root, &RootState::changed, view, [view, once, kind = script.radar] {
            if (QPointer<HomePage> home = view->homePage()) {
                QObject::disconnect(*once);
                QTimer::singleShot(0, home, [home, kind] {
                    if (home)
                        home->openRadar(kind);
                });
            }
        });
    }
    if (script.logsIn())
        root.login(script.user, script.password, false);
    script.password.clear(); // the attempt holds its own reference while it runs
    const int rc = app.exec();
    WinCtl::setChannel(nullptr);
    // The engine's flush asked a running mining run to stop; give its thread a moment to end.
    MiningRun::waitAll(1500);
    return rc;
}

} // namespace

int main(int argc, char** argv)
{
    // Taken before anything else runs, so that no child process inherits it.
    StartScript script = StartScript::take();
    QApplication app(argc, argv);
    new UserTimeRecorder(app);
    const QStringList args = app.arguments().mid(1);
    const ProcessMode mode = ProcessMode::parse(args);
    if (mode.trustRoots)
        trustBundledRoots();
    Perf::start(Perf::labelFor(args));
    Perf::markLaunchDelays(args);
    if (mode.kind == ProcessMode::Kind::Main)
        return runMain(app, std::move(script));
    if (mode.kind == ProcessMode::Kind::Radar)
        return runRadarWindow(app, mode);
    return runSettingsWindow(app, mode);
}
