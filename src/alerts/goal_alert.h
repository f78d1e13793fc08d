#pragma once
#include "core/model.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <memory>

class Store;

using GoalRef = std::shared_ptr<GoalEvent>;

// Turns the goals that the Store detects into the goal sound and goal cards. The cards themselves
// are drawn by the view layer, which rebuilds from events() at every eventsChanged() and calls
// drop() when a card is tapped.
class GoalAlert : public QObject {
    Q_OBJECT
public:
    // Listens to the store's goals.
    explicit GoalAlert(Store& store, QObject* parent = nullptr);
    ~GoalAlert() override;

    // Stops listening to the store's goals. Pending timers still run.
    void dispose();
    bool listening() const { return bool(link); }

    // The events whose cards are on screen, oldest first. Never changed in place.
    const QList<GoalRef>& events() const { return shown; }
    // Removes that event (by identity); nothing changes when it is not shown.
    void drop(const GoalRef& ev);

    // One goal of the store (its goal() signal lands here).
    void onGoal(const GoalEvent& ev);

    // How long after the goal its card appears, and how long it stays.
    int cardDelayMs = 1500;
    int cardMs = 9000;

signals:
    void eventsChanged();

private:
    void whistle();
    void showCard(const GoalRef& ev);

    QPointer<Store> store;
    QMetaObject::Connection link;
    QList<GoalRef> shown;
};
