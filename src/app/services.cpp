#include "app/services.h"

#include "alerts/goal_alert.h"
#include "alerts/notify.h"
#include "app/hub_relay.h"
#include "core/feed.h"
#include "core/session.h"
#include "core/store.h"
#include "radar/radar_hub.h"
#include "radar/radar_records.h"

#include <QNetworkAccessManager>
#include <QTimer>

Services::Login::~Login()
{
    if (feed)
        feed->stop();
    feed.reset();
    session.reset();
}

Services::Services(Options options, QObject* parent)
    : QObject(parent), opts(std::move(options)), storePtr(std::make_unique<Store>())
{
    if (opts.radar) {
        hubPtr = std::make_unique<RadarHub>(storePtr.get());
        hubSeam = std::make_unique<HubRelay>(*hubPtr, opts.prefs);
    }
}

Services::~Services()
{
    closeLogins();
    // The shown login's engines before the store they read; the manager first, so that requests
    // it aborts still find their notifier.
    delete goals.data();
    delete nam;
    delete notify.data();
    simPtr.reset();
    hubSeam.reset();
    hubPtr.reset();
}

RelayRadar* Services::relayRadar() const { return hubSeam.get(); }

Session* Services::session() const { return login ? login->session.get() : nullptr; }
Feed* Services::feed() const { return login ? login->feed.get() : nullptr; }

void Services::dropLogin()
{
    if (!login)
        return;
    std::shared_ptr<Login> old = std::move(login);
    login.reset();
    if (old->feed)
        old->feed->stop();
    retired.push_back(std::move(old));
    QTimer::singleShot(0, this, [this] { retired.clear(); });
}

void Services::closeLogins()
{
    retired.clear();
    if (login && login->feed)
        login->feed->stop();
    login.reset();
}

HomeSim* Services::sim()
{
    if (!simMade) {
        simMade = true;
        if (opts.makeSim)
            simPtr = opts.makeSim(*storePtr);
    }
    return simPtr.get();
}

Notifier& Services::notifier(Session& s)
{
    if (!notify) {
        nam = new QNetworkAccessManager(this);
        Session* at = &s;
        NotifySender sender = httpNotifySender(
            nam, [at] { return at->addressAllowed() ? at->url(QStringLiteral("/api/notify")) : QUrl(); },
            [at] { return at->token; });
        notify = new Notifier(std::move(sender), opts.secrets,
                              opts.prefs ? NotifyPrefs::over(*opts.prefs) : NotifyPrefs{}, this);
    }
    return *notify;
}

GoalAlert& Services::goalAlert()
{
    if (!goals)
        goals = new GoalAlert(*storePtr, this);
    return *goals;
}

void Services::endHome()
{
    if (goals) {
        goals->dispose();
        goals->deleteLater();
    }
    goals = nullptr;
    if (nam)
        nam->deleteLater();
    nam = nullptr;
    if (notify)
        notify->deleteLater();
    notify = nullptr;
    if (simPtr) {
        // Kept to the next turn (or to our end, whichever comes first); a later page makes its own.
        std::shared_ptr<HomeSim> gone(simPtr.release());
        QTimer::singleShot(0, this, [gone] {});
    }
    simMade = false;
}

QMetaObject::Connection Services::connectDashPush(QObject* context, std::function<void(const NotifyDash&)> fn)
{
    if (!hubPtr)
        return {};
    return connect(hubPtr.get(), &RadarHub::dashHit, context,
                   [fn = std::move(fn)](const DashHit& h) { fn(dashPush(h)); });
}

NotifyDash Services::dashPush(const DashHit& h)
{
    NotifyDash d;
    d.m = h.m;
    d.mk = h.mk;
    d.type = h.type;
    d.rule = h.rule;
    d.bookA = h.a ? h.a->b : QString();
    d.bookB = h.b ? h.b->b : QString();
    d.side = h.side;
    d.line = h.line;
    d.oddsA = h.oddsA;
    d.oddsB = h.oddsB;
    d.fmtA = h.fmtA;
    d.fmtB = h.fmtB;
    d.total = h.total;
    d.t = h.t;
    d.winIfA = h.stake.winIfA;
    d.winIfB = h.stake.winIfB;
    return d;
}
