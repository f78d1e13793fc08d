/*
 * Drives one settings window as a chain of asynchronous steps: open() builds a new store and
 * engine, fetchCfg() and fetchState() fill them through the relay, the dialog works on them, and
 * dialogClosed() waits for the save before the process exits. Each step carries its attempt number
 * and goes on only while current() accepts it, so a late answer from an earlier attempt, or one
 * that arrives after close(), changes nothing. Failed steps end in fail(), which leaves the
 * process running so that open() can be called again.
 */
#include "app/process_mode_settings.h"

#include "core/json.h"
#include "core/model.h"
#include "core/relay_client.h"
#include "core/store.h"
#include "radar/radar_hub.h"
#include "radar/radar_message.h"

#include <QCoreApplication>
#include <QFutureWatcher>
#include <QPointer>

SettingsWindowState::SettingsWindowState(const ProcessMode& processMode, QByteArray key, QObject* parent)
    : QObject(parent), mode(processMode), client(new RelayClient(processMode.relayPort, std::move(key), this))
{
    onExit = [](int code) { QCoreApplication::exit(code); };
}

SettingsWindowState::~SettingsWindowState()
{
    // Set before the engine goes, so that anything its destruction triggers finds current() false
    // and stops there.
    closed = true;
    hubPtr.reset();
}

bool SettingsWindowState::editable(const QString& type)
{
    return type == u"dash" || type == u"mis" || type == u"water" || type == u"line" || type == u"eu";
}

QString SettingsWindowState::titleFor(const QString& type)
{
    return RadarMessage::radarName(type) + QStringLiteral("设置");
}

void SettingsWindowState::start() { open(); }

// Cancels nothing: answers still under way arrive and are dropped by current(), while the engine
// and store stay alive until the destructor.
void SettingsWindowState::close() { closed = true; }

void SettingsWindowState::changed()
{
    if (onChanged)
        onChanged();
}

void SettingsWindowState::open()
{
    if (closed || exited)
        return;
    // Raising the counter makes older callbacks stale: once a second attempt starts, an answer
    // that captured 1 fails current(1) because attempts is now 2.
    const int attempt = ++attempts;
    // 1. A fresh store (no tick, no preferences) and engine for this attempt.
    hubPtr.reset();
    // The old engine had to go first: it was given a plain pointer to the store that this
    // assignment deletes.
    storePtr = std::make_unique<Store>();
    hubPtr = std::make_unique<RadarHub>(storePtr.get());
    hubPtr->setRelay(client->base());
    QPointer<RelayClient> c(client);
    hubPtr->setPrepareRequest([c](QNetworkRequest& r) {
        if (c)
            c->prepare(r);
    });
    connect(hubPtr.get(), &RadarHub::sound, this, [this](const QString& id) {
        if (playSound)
            playSound(id);
    });
    // 2. Only the five scanners have settings to edit: nothing is asked for any other type.
    if (!editable(mode.type)) {
        fail(attempt);
        return;
    }
    // 3. Every type's settings over their defaults, no history read.
    QPointer<SettingsWindowState> self(this);
    auto* watch = new QFutureWatcher<void>(this);
    // The future's outcome is not looked at. Whatever initRemote() managed to load, the next step
    // follows, and the "/cfg" answer decides whether the attempt goes on.
    connect(watch, &QFutureWatcher<void>::finished, this, [self, watch, attempt] {
        watch->deleteLater();
        if (self && self->current(attempt))
            self->fetchCfg(attempt);
    });
    watch->setFuture(hubPtr->initRemote(std::nullopt));
}

void SettingsWindowState::fetchCfg(int attempt)
{
    // 4. The main window's current settings of the type win over everything fetched so far.
    const Session::QueryItems q{{QStringLiteral("tool"), mode.type}};
    client->get(
        QStringLiteral("/cfg"), q, kStepTimeoutMs,
        [this, attempt](const RelayAnswer& a) {
            if (!current(attempt))
                return;
            // An error status and a body that is not a JSON object both leave map empty and end
            // the attempt, before the engine's settings are touched.
            std::optional<Json> map = a.ok() ? JsonUtil::strictObject(a.body) : std::nullopt;
            if (!map) {
                fail(attempt);
                return;
            }
            hubPtr->applyRemoteSettings(mode.type, *map);
            fetchState(attempt);
        },
        this);
}

void SettingsWindowState::fetchState(int attempt)
{
    // 5. The bookmakers for the choices, then the match snapshot, applied without tracking.
    client->get(
        QStringLiteral("/settings/state"), {}, kStepTimeoutMs,
        [this, attempt](const RelayAnswer& a) {
            if (!current(attempt))
                return;
            if (!a.ok() || !applyState(*storePtr, a.body)) {
                fail(attempt);
                return;
            }
            // 6.-7. The dialog, unless the window has gone meanwhile.
            if (shown && !shown())
                return;
            dialogOpen = true;
            changed();
            // Without a dialog hook the attempt behaves as if the dialog had been closed at once,
            // so it still passes through the save step and exits.
            if (!showDialog) {
                dialogClosed(attempt);
                return;
            }
            QPointer<SettingsWindowState> self(this);
            showDialog(*hubPtr, mode.type, [self, attempt] {
                if (self)
                    self->dialogClosed(attempt);
            });
        },
        this);
}

// Checks the whole shape first and writes to the store only afterwards, so a refused answer leaves
// the store as it was. "books" must be an array; a missing or null "snapshot", or one without
// "quotes", is accepted and gives the bookmakers alone.
bool SettingsWindowState::applyState(Store& store, const QByteArray& body)
{
    std::optional<Json> state = JsonUtil::strictObject(body);
    if (!state)
        return false;
    const auto books = state->find("books");
    if (books == state->end() || !books->is_array())
        return false;
    const Json* quotes = nullptr;
    if (const auto snapshot = state->find("snapshot"); snapshot != state->end() && !snapshot->is_null()) {
        if (!snapshot->is_object())
            return false;
        if (const auto q = snapshot->find("quotes"); q != snapshot->end()) {
            if (!q->is_array())
                return false;
            quotes = &*q;
        }
    }
    store.setServerBooks(*books);
    // A single record that Q::fromJson() cannot read is skipped; it does not make the answer fail.
    if (quotes)
        for (const Json& record : *quotes)
            if (std::optional<Q> q = Q::fromJson(record))
                store.apply(std::move(*q), false);
    return true;
}

void SettingsWindowState::dialogClosed(int attempt)
{
    // Cleared even for a stale attempt, since the dialog is gone either way; the save step below
    // is for the current attempt only.
    dialogOpen = false;
    if (!current(attempt))
        return;
    // 8. The last save sent to the main window (already complete when nothing was saved).
    delivering = true;
    changed();
    QPointer<SettingsWindowState> self(this);
    auto* watch = new QFutureWatcher<void>(this);
    connect(watch, &QFutureWatcher<void>::finished, this, [self, watch, attempt] {
        watch->deleteLater();
        if (!self || !self->current(attempt))
            return;
        bool delivered = true;
        try {
            watch->future().waitForFinished(); // finished: only rethrows a refusal
        } catch (...) {
            delivered = false;
        }
        if (!delivered) {
            self->fail(attempt);
            return;
        }
        // 9. Delivered: the radar window that started us re-reads the settings.
        self->exited = true;
        if (self->onExit)
            self->onExit(0);
    });
    // Set after the connection above, so that the finished signal of a save that is already
    // complete is not missed.
    watch->setFuture(hubPtr->pendingSave());
}

void SettingsWindowState::fail(int attempt)
{
    if (!current(attempt))
        return;
    if (shown && !shown())
        return;
    busy = false;
    delivering = false;
    error = QString::fromUtf8(kFailure);
    changed();
}
