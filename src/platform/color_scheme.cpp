#include "platform/color_scheme.h"

#ifdef Q_OS_WIN
#include <QSettings>
#include <QTimer>
#else
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#endif

namespace {

#ifdef Q_OS_WIN
// Windows keeps the choice in the registry; it is polled since no Qt signal reports it.
class RegistryColorScheme : public ColorSchemeProvider {
public:
    RegistryColorScheme()
    {
        last_ = read();
        auto* t = new QTimer(this);
        t->setInterval(5000);
        connect(t, &QTimer::timeout, this, [this] {
            const bool now = read();
            if (now != last_) {
                last_ = now;
                emit changed();
            }
        });
        t->start();
    }
    bool isDark() const override { return last_; }

private:
    static bool read()
    {
        QSettings s(
            QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize"),
            QSettings::NativeFormat);
        return s.value(QStringLiteral("AppsUseLightTheme"), 1).toInt() == 0;
    }
    bool last_ = false;
};
#else
// The freedesktop portal's "org.freedesktop.appearance" "color-scheme": 1 means prefer dark.
class PortalColorScheme : public ColorSchemeProvider {
    Q_OBJECT
public:
    PortalColorScheme()
    {
        auto bus = QDBusConnection::sessionBus();
        if (!bus.isConnected())
            return;
        bus.connect(kService, kPath, kIface, QStringLiteral("SettingChanged"), this,
                    SLOT(onSettingChanged(QString, QString, QDBusVariant)));
        auto msg = QDBusMessage::createMethodCall(kService, kPath, kIface, QStringLiteral("Read"));
        msg << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme");
        auto* w = new QDBusPendingCallWatcher(bus.asyncCall(msg, 2000), this);
        connect(w, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
            w->deleteLater();
            QDBusPendingReply<QDBusVariant> reply = *w;
            if (reply.isError())
                return;
            set(unwrap(reply.value().variant()));
        });
    }
    bool isDark() const override { return dark_; }

private slots:
    void onSettingChanged(const QString& ns, const QString& key, const QDBusVariant& value)
    {
        if (ns == QLatin1String("org.freedesktop.appearance") && key == QLatin1String("color-scheme"))
            set(unwrap(value.variant()));
    }

private:
    static uint unwrap(QVariant v)
    {
        // Read() wraps the value in one more variant than SettingChanged does.
        while (v.canConvert<QDBusVariant>() && v.userType() == qMetaTypeId<QDBusVariant>())
            v = v.value<QDBusVariant>().variant();
        return v.toUInt();
    }
    void set(uint scheme)
    {
        const bool dark = scheme == 1;
        if (dark == dark_)
            return;
        dark_ = dark;
        emit changed();
    }
    static inline const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
    static inline const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
    static inline const QString kIface = QStringLiteral("org.freedesktop.portal.Settings");
    bool dark_ = false;
};
#endif

} // namespace

ColorSchemeProvider* ColorSchemeProvider::system()
{
#ifdef Q_OS_WIN
    static auto* p = new RegistryColorScheme;
#else
    static auto* p = new PortalColorScheme;
#endif
    return p;
}

#ifndef Q_OS_WIN
#include "color_scheme.moc"
#endif
