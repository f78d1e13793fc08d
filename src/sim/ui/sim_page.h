#pragma once
// The simulator page of the strategy radar window: title with its tab bar, the plans, bets,
// statistics and research tabs, and the status line. Only the visible tab refreshes on an
// engine notification; the others refresh when they are shown.
#include <QPointer>
#include <QScrollArea>
#include <QWidget>
#include <functional>
#include <map>

class SimEngine;
class Store;
class PlainLabel;
class QStackedWidget;
class QVBoxLayout;
class QPushButton;
class QCheckBox;
class WinAppBar;
class WinTabBar;

namespace SimUi {

class PlanEditor;
class BetsTab;
class StatsTab;

class PlansTab : public QWidget {
    Q_OBJECT
public:
    PlansTab(SimEngine& engine, Store& store, std::function<void(const QString&)> onSelect, QWidget* parent = nullptr);
    void refresh(const QString& selected);
    // The editor of the selected plan; null while no plan is shown.
    PlanEditor* editor() const;
    QPushButton* newButton;

    void newPlan();
    void copyPlan(const QString& id);
    void deletePlan(const QString& id);

    struct Row {
        QWidget* w;
        PlainLabel* id;
        QCheckBox* on;
        QCheckBox* rev;
        QCheckBox* notify;
        PlainLabel* name;
        QWidget* err;
        QWidget* copy;
        QWidget* del;
    };
    std::vector<std::pair<QString, Row>> rows;

protected:
    bool eventFilter(QObject* o, QEvent* e) override;

private:
    bool canAdd() const;
    SimEngine& engine_;
    Store& store_;
    std::function<void(const QString&)> onSelect_;
    QString selected_;
    QVBoxLayout* list_;
    QWidget* right_;
    QVBoxLayout* rightLayout_;
    PlainLabel* empty_;
    PlanEditor* editor_ = nullptr;
};

class SimPage : public QWidget {
    Q_OBJECT
public:
    SimPage(SimEngine& engine, Store& store, QWidget* parent = nullptr);
    ~SimPage() override;

    // The research tab's body, filled by the research views when they are linked in.
    using ResearchFactory = std::function<QWidget*(SimEngine& engine, QWidget* parent)>;
    static void setResearchFactory(ResearchFactory f);

    QString selected() const { return selected_; }
    void select(const QString& id);
    void openPlan(const QString& id);
    int currentTab() const;
    void setTab(int index);
    // Refreshes the visible tab now and marks the others.
    void refresh();

    WinAppBar* appBar() const { return bar_; }
    WinTabBar* tabBar() const { return tabs_; }
    PlansTab* plansTab() const { return plans_; }
    BetsTab* betsTab() const { return bets_; }
    StatsTab* statsTab() const { return stats_; }
    QWidget* researchTab() const { return research_; }
    PlainLabel* status() const { return status_; }
    QString title() const;
    int refreshes(int tab) const { return refreshCount_[tab]; }

private:
    void refreshTab(int i);
    void head();
    SimEngine& engine_;
    Store& store_;
    QString selected_;
    WinAppBar* bar_;
    WinTabBar* tabs_;
    QStackedWidget* stack_;
    PlansTab* plans_;
    BetsTab* bets_;
    StatsTab* stats_;
    QWidget* research_;
    PlainLabel* status_;
    bool stale_[4] = {true, true, true, true};
    int refreshCount_[4] = {0, 0, 0, 0};
};

} // namespace SimUi
