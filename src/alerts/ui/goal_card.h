#pragma once
#include "alerts/goal_alert.h"

#include <QPointer>
#include <QWidget>
#include <map>

// One goal card: a header band, the teams with the score, and the minute with the scorer.
// A tap anywhere on it asks for it to go.
class GoalCard : public QWidget {
    Q_OBJECT
public:
    explicit GoalCard(GoalRef ev, QWidget* parent = nullptr);
    const GoalRef& event() const { return ev_; }
    static constexpr int kWidth = 310;
    static constexpr int kHeight = 108;

    // The texts as drawn: the league, the two names, the score and the minute line.
    QString scoreText() const;
    QString minuteText() const;

signals:
    void tapped();

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    GoalRef ev_;
};

// The column of goal cards in the window's bottom-right corner (14 from the right and the bottom
// edge), oldest at the top; it takes only the space of its cards. It follows the alert's events.
class GoalCardLayer : public QWidget {
    Q_OBJECT
public:
    // The first call for an alert puts its layer into the overlay host of context; later calls
    // give the same layer back.
    static GoalCardLayer* attach(GoalAlert& alert, QWidget* context);
    // The layer of that alert, if attached.
    static GoalCardLayer* of(GoalAlert& alert);
    // Takes the layer away (the alert's dispose).
    static void detach(GoalAlert& alert);

    QList<GoalCard*> cards() const;
    static constexpr int kEdge = 14;
    static constexpr int kGap = 10;

protected:
    bool eventFilter(QObject* o, QEvent* e) override;

private:
    GoalCardLayer(GoalAlert& alert, QWidget* host);
    void sync();
    void place();

    QPointer<GoalAlert> alert_;
    std::map<const GoalEvent*, GoalCard*> cards_;
};
