/*
 * Filters goal signals by the display settings, plays the sound at once and brings up the card
 * through a delayed timer. When that timer fires, showCard reads the scorer from the timelines,
 * adds the event to the shown list and starts a second timer that ends in drop. One shared event
 * object runs through both timers and serves as the card's identity.
 */
#include "alerts/goal_alert.h"

#include "alerts/sounds.h"
#include "core/store.h"

#include <QRegularExpression>
#include <QTimer>

GoalAlert::GoalAlert(Store& s, QObject* parent) : QObject(parent), store(&s)
{
    // The connection goes with either end, so a store that outlives this alert calls nothing.
    link = connect(&s, &Store::goal, this, &GoalAlert::onGoal);
}

GoalAlert::~GoalAlert() = default;

void GoalAlert::dispose()
{
    disconnect(link);
    link = {};
}

void GoalAlert::onGoal(const GoalEvent& ev)
{
    if (!store)
        return;
    Store& s = *store;
    if (s.display().favsOnly && s.display().favs.count(ev.m) == 0)
        return;
    if (!s.goalShown(ev.m))
        return;
    if (!s.display().goalTip && !s.display().goalSound)
        return;
    if (s.display().goalSound)
        whistle();
    if (s.display().goalTip) {
        // The signal's reference may be gone when the timer fires, so the card gets its own copy.
        auto copy = std::make_shared<GoalEvent>(ev);
        QTimer::singleShot(cardDelayMs, Qt::PreciseTimer, this, [this, copy] { showCard(copy); });
    }
}

void GoalAlert::whistle() { Sounds::play(store->display().goalSoundId); }

void GoalAlert::showCard(const GoalRef& ev)
{
    if (store) {
        const auto tl = store->timelines().find(ev->m);
        if (tl != store->timelines().end()) {
            const QList<TLine>& lines = tl->second;
            for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
                const bool goal = it->kind == 1 || it->kind == 7 || it->kind == 8;
                if (goal && it->side == ev->side) {
                    // Cuts the entry's text at its first bracket, ASCII or full-width: "A (B)"
                    // leaves "A".
                    static const QRegularExpression note(QStringLiteral("\\s*[（(].*$"),
                                                         QRegularExpression::UseUnicodePropertiesOption);
                    ev->scorer = QString(it->text).remove(note);
                    break;
                }
            }
        }
    }
    QList<GoalRef> next = shown;
    next.append(ev);
    shown = std::move(next);
    emit eventsChanged();
    QTimer::singleShot(cardMs, Qt::PreciseTimer, this, [this, ev] { drop(ev); });
}

void GoalAlert::drop(const GoalRef& ev)
{
    QList<GoalRef> next;
    for (const GoalRef& e : shown)
        if (e != ev)
            next.append(e);
    // A card removed by hand is dropped again by its timer; that second call stops here without a
    // signal.
    if (next.size() == shown.size())
        return;
    shown = std::move(next);
    emit eventsChanged();
}
