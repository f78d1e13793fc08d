#include "platform/win_ctl.h"

WinCtl& WinCtl::instance()
{
    static WinCtl* ctl = new WinCtl; // lives for the process; views connect to it
    return *ctl;
}

void WinCtl::setChannel(WinChannel* channel) { instance().chan = channel; }
WinChannel* WinCtl::channel() { return instance().chan; }
bool WinCtl::maxed() { return instance().isMaxed; }
bool WinCtl::login() { return instance().isLogin; }

void WinCtl::send(const QString& method, const QVariant& arg, const std::function<void(std::optional<QVariant>)>& reply)
{
    WinChannel* c = instance().chan;
    if (!c) {
        if (reply)
            reply(std::nullopt);
        return;
    }
    try {
        c->invoke(method, arg, [reply](std::optional<QVariant> answer) {
            if (reply)
                reply(std::move(answer));
        });
    } catch (...) {
        // A failing host makes the control do nothing.
        if (reply)
            reply(std::nullopt);
    }
}

void WinCtl::setFlags(bool maxed, bool login)
{
    if (maxed == isMaxed && login == isLogin)
        return;
    isMaxed = maxed;
    isLogin = login;
    emit changed();
}

void WinCtl::minimize() { send(QStringLiteral("minimize")); }
void WinCtl::close() { send(QStringLiteral("close")); }
void WinCtl::drag() { send(QStringLiteral("drag")); }
void WinCtl::resize(const QString& edge) { send(QStringLiteral("resize"), edge); }
void WinCtl::focusProcess(qint64 pid) { send(QStringLiteral("focusProcess"), pid); }

void WinCtl::toggleMax(const std::function<void()>& done)
{
    send(QStringLiteral("maximize"), {}, [done](std::optional<QVariant> answer) {
        WinCtl& w = instance();
        // A failed call leaves the flag; an empty answer means not maximized.
        if (answer)
            w.setFlags(answer->isValid() && answer->toBool(), w.isLogin);
        if (done)
            done();
    });
}

void WinCtl::setLogin(bool login)
{
    WinCtl& w = instance();
    w.setFlags(login ? false : w.isMaxed, login);
    send(login ? QStringLiteral("login") : QStringLiteral("main"));
}

void WinCtl::processAlive(qint64 pid, const std::function<void(std::optional<bool>)>& done)
{
    send(QStringLiteral("processAlive"), pid, [done](std::optional<QVariant> answer) {
        if (!done)
            return;
        if (!answer || !answer->isValid() || answer->typeId() != QMetaType::Bool)
            done(std::nullopt);
        else
            done(answer->toBool());
    });
}

void WinCtl::reset()
{
    WinCtl& w = instance();
    w.chan = nullptr;
    w.setFlags(false, false);
}
