#pragma once
// The plan editor and its health panel. The page makes one editor and binds it to the selected
// plan: the same plan is refreshed in place, another one is shown as a fresh editor would show it
// (its texts, a change count of 0, a new health panel state, the top of the column) by the same
// widgets. It finds its plan by id at every edit, so a pulled plan list with new objects is edited
// from then on.
#include "sim/bet.h"
#include "sim/plan.h"
#include "sim/ui/cond_rows.h"
#include "sim/ui/sim_widgets.h"

#include <QCheckBox>
#include <QFrame>
#include <QBoxLayout>
#include <QVBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QTimer>
#include <memory>
#include <optional>

class SimEngine;
class Store;
class PlainLabel;

namespace SimUi {

class HealthPanel : public QFrame {
    Q_OBJECT
public:
    static constexpr int kDelayMs = 900;
    HealthPanel(SimEngine& engine, QString planId, std::function<void()> onDrop, QWidget* parent = nullptr);
    // Restarts the 900 ms wait.
    void later();
    // One test run now; the answer of an overtaken run is dropped.
    void run();
    // Reads the plan again (the bad conditions and the switched-on count).
    void refresh();
    // Starts over on another plan: no report, no run, an answer still on its way dropped.
    void bind(const QString& planId);

    bool busy() const { return busy_; }
    const std::optional<PlanReport>& report() const { return report_; }
    int runs() const { return runs_; }
    QTimer timer;
    QPushButton* retest;
    QPushButton* dropButton;
    // The texts shown below the explanation, in order (tests).
    QStringList lines() const;

private:
    void showReport();
    Plan* plan() const;
    SimEngine& engine_;
    QString id_;
    std::function<void()> onDrop_;
    std::optional<PlanReport> report_;
    bool busy_ = false;
    quint64 gen_ = 0;
    int runs_ = 0;
    PlainLabel* title_;
    QWidget* spinner_;
    PlainLabel* okText_;
    QLabel* failText_;
    QLabel* errors_;
    QWidget* badRow_;
    QLabel* badText_;
    QLabel* notes_;
    QLabel* trial_;
    QWidget* conds_;
    QList<QLabel*> condLabels_;
};

class PlanEditor : public QScrollArea {
    Q_OBJECT
public:
    PlanEditor(SimEngine& engine, Store& store, QString planId, QWidget* parent = nullptr);
    QString planId() const { return id_; }
    // Shows planId: the plan already shown is refreshed in place, another one is bound.
    void showPlan(const QString& planId);
    // Starts over on planId as a new editor would: its texts, no changes counted, a fresh health
    // panel, the top of the column; a box being typed in is left first.
    void bind(const QString& planId);
    // Reads the plan again with signals blocked; text boxes keep their text.
    void refresh();
    int changes() const { return changes_; }
    HealthPanel* health() const { return health_; }

    // Switches off the conditions blocked under the plan's market and mode; their labels.
    QStringList dropBlocked();

    // The controls (tests).
    TextBox *name, *stake, *maxPerMatch, *waterMin, *leagueWords, *kickFrom, *kickTo;
    Drop *market, *book, *mode, *range, *side, *leagueMode;
    QCheckBox* includeHT;
    QList<QPushButton*> dayChips;
    QFrame* warning;
    QWidget* rightColumn;
    CondBlocks* conds;

signals:
    void edited(); // after every counted edit

protected:
    bool viewportEvent(QEvent* e) override;

private:
    // The constructor's steps, top to bottom.
    void buildWarning(QWidget* content, QVBoxLayout* v);
    void buildHealth(QWidget* content, QVBoxLayout* v);
    // The left and right columns' layouts.
    std::pair<QVBoxLayout*, QVBoxLayout*> buildColumns(QWidget* content, QVBoxLayout* v);
    void buildBasics(QVBoxLayout* left);
    void buildConditions(QVBoxLayout* left);
    void buildLeagueAndTime(QVBoxLayout* left);
    void buildRightColumn(QVBoxLayout* right);
    void connectChoices();
    void connectTexts();
    Plan* plan() const;
    // The plan's values into the text boxes (which otherwise keep what was typed).
    void loadTexts();
    void ch();
    void dropAndTell();
    void pick(const std::function<void(Plan&)>& apply);
    // The right column beside the left one when both fit, else under it.
    void placeColumns();
    SimEngine& engine_;
    Store& store_;
    QString id_;
    int changes_ = 0;
    HealthPanel* health_;
    QLabel* warningText_;
    QWidget* htRow_;
    Section* basics_;
    QWidget* leftColumn_;
    QBoxLayout* columns_;
    std::unique_ptr<CondBlocks> blocks_;
};

} // namespace SimUi
