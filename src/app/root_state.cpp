/*
 * Carries a login from the entered name and password to a running feed, and ends it again on
 * logout, kick, outage or window close. login() tries the server addresses one after another, each
 * with its own Run; the first that accepts goes to succeeded(), which replaces the previous login,
 * connects the new feed to the relay and publishes the session once the account is known. Answers
 * arrive asynchronously, so callbacks compare their run, feed or session with the current one and
 * drop out when it has been replaced. init() sets up the store and the relay and should come
 * before a login, because succeeded() connects the feed only to a relay that exists.
 */
#include "app/root_state.h"

#include "core/feed.h"
#include "core/perf.h"
#include "core/prefs.h"
#include "core/store.h"
#include "platform/win_ctl.h"

#include <cstring>

#ifdef Q_OS_LINUX
extern char** environ;
#endif

namespace {

// The block the process was started with stays readable (/proc/<pid>/environ) after unsetenv;
// the value is blanked there in place first.
void scrub(const char* name)
{
#ifdef Q_OS_LINUX
    // The '=' check makes the whole name match: "AB" does not hit "ABC=1". The value is
    // overwritten at its full length, in the block itself.
    const size_t n = std::strlen(name);
    for (char** e = environ; e && *e; ++e) {
        if (std::strncmp(*e, name, n) == 0 && (*e)[n] == '=') {
            char* value = *e + n + 1;
            std::memset(value, 0, std::strlen(value));
        }
    }
#else
    Q_UNUSED(name);
#endif
}

// The order matters: the value is copied out first, then blanked while environ still leads to it,
// and only then unset. Processes started later do not inherit the variable.
QString takeVar(const char* name, bool secret)
{
    QString value = qEnvironmentVariable(name);
    if (secret)
        scrub(name);
    qunsetenv(name);
    return value;
}

} // namespace

// Works once per process: the variables are gone afterwards, so a second call gives empty strings.
StartScript StartScript::take()
{
    StartScript script;
    script.user = takeVar(kUserEnv, false);
    script.password = takeVar(kPasswordEnv, true);
    script.radar = takeVar(kRadarEnv, false).trimmed();
    return script;
}

// State of one login() call, shared by the callbacks of its successive tries. finish() moves done
// out before calling it, so it runs at most once even if the callback comes back here; the
// explicit nullptr is needed because a moved-from std::function has an unspecified value.
struct Attempt {
    QString user;
    QString password;
    bool remember = false;
    QStringList candidates;
    QString device;
    std::optional<QString> lastError;
    std::function<void()> done;
    void finish()
    {
        if (auto d = std::move(done)) {
            done = nullptr;
            d();
        }
    }
};

RootState::RootState(Options options, QObject* parent) : QObject(parent), opts(std::move(options))
{
    Services::Options so;
    so.prefs = opts.prefs;
    so.secrets = opts.secrets;
    so.radar = opts.radar;
    so.makeSim = opts.makeSim;
    engines = std::make_unique<Services>(std::move(so));
    // prefs is required and used without a check from here on, while secrets may be null and has
    // its own branches.
    Q_ASSERT(opts.prefs);
    renewTimer = new QTimer(this);
}

RootState::~RootState()
{
    renewTimer->stop();
    engines->closeLogins();
    // Points into a Run and owns nothing, so it is cleared, not deleted.
    sessionPtr = nullptr;
    if (relayPtr)
        relayPtr->stop();
}

Feed* RootState::feed() const { return engines->feed(); }

// Puts the server that worked last first: saved "b" with a, b, c gives b, a, c. A saved address
// that is no longer in the list is left out.
QStringList RootState::candidates(const QString& saved, const QStringList& addresses)
{
    QStringList out;
    if (!saved.isEmpty() && addresses.contains(saved))
        out << saved;
    for (const QString& a : addresses)
        if (a != saved)
            out << a;
    return out;
}

void RootState::init()
{
    store().init(opts.prefs);
    if (RelayRadar* radar = engines->relayRadar())
        radar->init();
    // A repeated call keeps the existing relay and its wiring, and only calls start() again.
    if (!relayPtr) {
        relayPtr = std::make_unique<Relay>(store(), engines->relayRadar());
        relayPtr->activator = opts.activator;
        relayPtr->themeKey = opts.themeKey;
    }
    relayPtr->start();
    rebuild();
}

void RootState::firstFrameDrawn() { Perf::mark(QStringLiteral("首帧画出")); }

void RootState::rebuild()
{
    winMode(!loggedIn());
    emit changed();
}

void RootState::winMode(bool login)
{
    if (winLogin == login)
        return;
    winLogin = login;
    // After the next frame, as the host expects the new page to be there.
    QTimer::singleShot(0, this, [login] { WinCtl::setLogin(login); });
}

// Gives the migration code a way to read and to remove the old plain password. The closures hold
// prefs rather than this, so they may outlive the RootState but not prefs.
PlainValue RootState::plainPass() const
{
    Prefs* prefs = opts.prefs;
    return {[prefs]() -> std::optional<QString> { return prefs->getText(QString::fromLatin1(kPassKey)); },
            [prefs] { prefs->remove(QString::fromLatin1(kPassKey)); }};
}

// Without protected storage done runs before this returns; otherwise it may run later, and not at
// all once this object is gone. A missing password arrives as an empty string.
void RootState::savedLogin(const std::function<void(QString, QString)>& done)
{
    const QString user = opts.prefs->getText(QString::fromLatin1(kUserKey), QString());
    if (!opts.secrets) {
        // No protected storage: an old plain value is still offered, never rewritten.
        done(user, opts.prefs->getText(QString::fromLatin1(kPassKey), QString()));
        return;
    }
    QPointer<RootState> self(this);
    SecretsUtil::readMigrating(*opts.secrets, QString::fromLatin1(kPassKey), plainPass(),
                               [self, user, done](const std::optional<QString>& pass) {
                                   if (self)
                                       done(user, pass.value_or(QString()));
                               });
}

// ---------------------------------------------------------------- login

void RootState::login(const QString& user, const QString& password, bool remember, std::function<void()> done)
{
    auto a = std::make_shared<Attempt>();
    a->user = user.trimmed();
    a->password = password;
    a->remember = remember;
    a->done = std::move(done);
    a->candidates = candidates(opts.prefs->getText(QString::fromLatin1(kServerKey), QString()), opts.serverAddresses);
    a->device = Session::deviceId(*opts.prefs);
    tryCandidate(a, 0);
}

void RootState::tryCandidate(const std::shared_ptr<Attempt>& a, int index)
{
    // Reached after the last address or by a jump past the end; the error shown is that of the
    // last server tried.
    if (index >= a->candidates.size()) {
        if (a->lastError) {
            errorText = loginErrorText(*a->lastError);
            rebuild();
        }
        a->finish(); // an empty address list ends without a message
        return;
    }
    auto run = std::make_shared<Run>();
    run->session = std::make_unique<Session>(a->candidates[index].trimmed(), a->device);
    Session* s = run->session.get();
    // The callback holds run, which keeps the session alive until the answer is there.
    s->login(
        a->user, a->password,
        [this, a, run, index](std::optional<QString> error) {
            if (!error) {
                succeeded(a, run);
                return;
            }
            a->lastError = *error;
            // Only an error with this prefix, a failed connection, leads to the next address. Any
            // other answer is final: if the first of three servers is unreachable and the second
            // rejects the password, the third is not asked.
            if (error->startsWith(QStringLiteral("连不上")))
                tryCandidate(a, index + 1);
            else
                tryCandidate(a, int(a->candidates.size()));
        },
        this);
}

void RootState::succeeded(const std::shared_ptr<Attempt>& a, const std::shared_ptr<Run>& run)
{
    Session* s = run->session.get();
    opts.prefs->setText(QString::fromLatin1(kServerKey), s->server);
    opts.prefs->setText(QString::fromLatin1(kUserKey), a->user);
    if (opts.secrets) {
        QPointer<RootState> self(this);
        SecretsUtil::remember(*opts.secrets, QString::fromLatin1(kPassKey), a->password, a->remember, plainPass(),
                              [self, remember = a->remember](bool ok) {
                                  // A failure is reported only if the user asked to be remembered.
                                  if (self && remember && !ok)
                                      emit self->rememberFailed();
                              });
    } else {
        opts.prefs->remove(QString::fromLatin1(kPassKey)); // never kept in plain text
        if (a->remember)
            emit rememberFailed();
    }
    opts.prefs->sync();
    Perf::mark(QStringLiteral("登录接口完成"));

    // The previous login's data and run go before the new feed exists, so that nothing of the old
    // account mixes with the new one.
    store().clearAll();
    engines->dropLogin();

    auto* f = new Feed(s, &store());
    run->feed.reset(f);
    connect(f, &Feed::kicked, this, [this, f](const QString& reason) { onKicked(f, reason); });
    connect(f, &Feed::outageExpired, this, [this, f] { onOutage(f); });
    f->outageLimit = outageLimit;
    Relay* relay = relayPtr.get();
    if (relay) {
        connect(f, &Feed::batch, relay, &Relay::forward);
        // Lets the feed ask, while it runs, whether a child window is connected and needs the
        // parsed message.
        f->setNeedsJson([relay] { return relay->socketCount() > 0; });
        connect(f, &Feed::clearQuotes, relay, &Relay::clearQuotes);
        relay->allowTools();
    }
    // The run must be current before the feed starts: onKicked() and onOutage() ignore a feed that
    // is not feed().
    engines->setCurrent(run);
    f->start();

    s->me(
        [this, a, run](std::optional<Me> me) {
            // The attempt is finished here too, so its caller is not left waiting; the shared
            // state now belongs to the other login and is not touched.
            if (!onScreen || engines->current() != run) {
                a->finish(); // a newer login replaced this one
                return;
            }
            // If the request brings no account, the one the session already holds will do; only
            // when both are missing is the login dropped.
            if (!me)
                me = run->session->account;
            if (!me) {
                engines->dropLogin();
                errorText = QStringLiteral("登录已失效，请重试");
                rebuild();
                a->finish();
                return;
            }
            Perf::mark(QStringLiteral("登录完成"));
            // Session, account and error text are all set before rebuild(), because listeners of
            // changed() read them.
            sessionPtr = run->session.get();
            account = me;
            errorText.clear();
            rebuild();
            startRenew(sessionPtr);
            a->finish();
        },
        this);
}

void RootState::startRenew(Session* s)
{
    renewTimer->stop();
    // Without this each login would add another timeout handler to the same timer. The handler
    // compares s with sessionPtr before using it, so a replaced session is not touched.
    renewTimer->disconnect(this);
    connect(renewTimer, &QTimer::timeout, this, [this, s] {
        if (sessionPtr == s)
            s->keepAlive();
    });
    renewTimer->start(renewMs);
}

// ---------------------------------------------------------------- ends of a login

void RootState::onKicked(Feed* from, const QString& reason)
{
    if (!onScreen || feed() != from)
        return;
    // logout() does not clear errorText, so the reason is still set when the login view returns.
    errorText = loginErrorText(QStringLiteral("连接已结束：") + reason);
    rebuild();
    logout();
}

void RootState::onOutage(Feed* from)
{
    if (!onScreen || feed() != from)
        return;
    // An expired outage ends the whole window instead of returning to the login; closeDown() comes
    // first so that the simulator is flushed before the window closes.
    closeDown();
    emit closeWindow();
    WinCtl::close();
}

// The timer, the login and the child windows are ended even when this state is no longer on
// screen; only the visible state depends on onScreen.
void RootState::logout()
{
    renewTimer->stop();
    engines->dropLogin();
    if (relayPtr)
        relayPtr->closeTools();
    if (!onScreen)
        return;
    sessionPtr = nullptr;
    account.reset();
    rebuild();
    // The home page has gone (and flushed its simulator): nothing routes to that engine any more.
    if (relayPtr)
        relayPtr->setSim(nullptr);
}

void RootState::refresh()
{
    if (Feed* f = feed())
        f->refresh();
}

void RootState::closeDown()
{
    if (closedDown)
        return;
    // Set before the work, so a call made again during the flush or later returns at once. The
    // simulator is flushed first, then the child windows are closed and the feed stopped; the
    // relay stops last, as closeTools() still goes through it.
    closedDown = true;
    renewTimer->stop();
    if (relayPtr) {
        if (RelaySim* sim = relayPtr->sim()) {
            try {
                sim->flush();
            } catch (...) {
                // The windows are told to quit and the window closes whatever the flush did.
            }
        }
        relayPtr->closeTools();
    }
    if (Feed* f = engines->feed())
        f->stop();
    if (relayPtr)
        relayPtr->stop();
}
