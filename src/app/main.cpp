// The executable's entry: one program, three process modes chosen by the command line.
#include "app/hub_relay.h"
#include "app/process_mode.h"
#include "app/root_state.h"
#include "app/server_addresses.h"
#include "core/certs.h"
#include "core/perf.h"
#include "core/prefs.h"
#include "core/secrets.h"
#include "platform/app_paths.h"
#include "platform/process.h"
#include "platform/win_ctl.h"
#include "platform/window_host.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QTimer>
#include <QWindow>

namespace {

// Until the views exist: a plain window that shows the root state's page in words.
int runMain(QApplication& app)
{
    QDir().mkpath(AppPaths::productFolder());
    SettingsPrefs prefs(AppPaths::join(AppPaths::productFolder(), QStringLiteral("guanlan.ini")));
    std::unique_ptr<Secrets> secrets = Secrets::platform(QString::fromLatin1(Secrets::kService));
    std::unique_ptr<WindowActivator> activator = WindowActivator::forPlatform(QGuiApplication::platformName());

    RootState::Options o;
    o.prefs = &prefs;
    o.secrets = secrets.get();
    o.serverAddresses = ServerAddresses::resolve(prefs, QProcessEnvironment::systemEnvironment());
    o.activator = activator.get();
    o.makeHub = [&prefs](Store& store) { return std::make_unique<HubRelay>(store, &prefs); };
    RootState root(o);

    QLabel window;
    window.setWindowTitle(QString::fromUtf8(Relay::kMainTitle));
    window.setAlignment(Qt::AlignCenter);
    window.resize(980, 640);
    window.show();
    WindowHost host(window.windowHandle(), activator.get());
    WinCtl::setChannel(&host);

    auto show = [&] {
        window.setText(root.loggedIn() ? QStringLiteral("已登录：%1").arg(root.me()->login)
                                       : root.error().isEmpty() ? QStringLiteral("未登录") : root.error());
    };
    QObject::connect(&root, &RootState::changed, &window, show);
    // A normal close saves what the outage path saves.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &root, [&root] { root.closeDown(); });
    root.init();
    QTimer::singleShot(0, &root, [&root] { root.firstFrameDrawn(); });
    const int rc = app.exec();
    WinCtl::setChannel(nullptr);
    return rc;
}

// Until the radar and settings windows exist: a titled window that ends with its main window.
int runChild(QApplication& app, const ProcessMode& mode)
{
    QLabel window;
    window.setWindowTitle(mode.kind == ProcessMode::Kind::Settings ? mode.type + QStringLiteral(" 设置") : mode.type);
    window.setText(QStringLiteral("正在连接主窗口…"));
    window.setAlignment(Qt::AlignCenter);
    window.resize(720, 480);
    window.show();
    QTimer watch;
    if (mode.parentPid) {
        QObject::connect(&watch, &QTimer::timeout, &app, [pid = *mode.parentPid] {
            if (Process::alive(pid) == false)
                QCoreApplication::quit();
        });
        watch.start(2000);
    }
    return app.exec();
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    const ProcessMode mode = ProcessMode::parse(args);
    if (mode.trustRoots)
        trustBundledRoots();
    Perf::start(Perf::labelFor(args));
    Perf::markLaunchDelays(args);
    if (mode.kind == ProcessMode::Kind::Main)
        return runMain(app);
    return runChild(app, mode);
}
