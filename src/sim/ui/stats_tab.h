#pragma once
// The statistics tab with its indicator range filter panel, lock panel and smart analysis panel,
// and the plan generators that turn a group, the filters, a lock group or a smart pick into a plan.
#include "core/pc_info.h"
#include "sim/stats.h"
#include "sim/ui/cond_rows.h"
#include "sim/ui/sim_widgets.h"

#include <QAbstractTableModel>
#include <QCheckBox>
#include <QPointer>
#include <QScrollArea>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class SimEngine;
class Store;
class PlainLabel;
class QLabel;
class QStackedWidget;

namespace SimUi {

// One painted cell of a results table.
struct Cell {
    QString text;
    QColor color; // invalid: the text colour
    bool bold = false;
    bool link = false;
    bool button = false;
    bool two = false;
};

// A table model whose cells are made on demand for the rows in view.
class CellModel : public QAbstractTableModel {
public:
    CellModel(QStringList headers, QObject* parent = nullptr)
        : QAbstractTableModel(parent), headers_(std::move(headers))
    {}
    void reset(int rows, std::function<Cell(int row, int col)> cell);
    int rowCount(const QModelIndex& p = {}) const override { return p.isValid() ? 0 : rows_; }
    int columnCount(const QModelIndex& p = {}) const override { return p.isValid() ? 0 : int(headers_.size()); }
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation o, int role) const override;
    Cell cell(int row, int col) const { return fn_ ? fn_(row, col) : Cell{}; }
    static std::atomic<qint64> dataCalls;

private:
    QStringList headers_;
    int rows_ = 0;
    std::function<Cell(int, int)> fn_;
    mutable int cachedRow_ = -1, cachedCol_ = -1;
    mutable Cell cached_;
};

// The indicator range filter panel: rows and cells over the tab's filters, those the predicate
// accepts shown. Made anew for every "filterGen|market|mode".
class CondPanel : public QWidget {
public:
    CondPanel(KeyRngFn rngOf, std::function<void()> onChanged, std::function<bool(const QString&)> usable,
              QWidget* parent = nullptr);
    void refresh();
    CondBlocks* blocks() const { return blocks_.get(); }
    QString key;

private:
    std::function<bool(const QString&)> usable_;
    std::unique_ptr<CondBlocks> blocks_;
};

class StatsTab : public QWidget {
    Q_OBJECT
public:
    StatsTab(SimEngine& engine, Store& store, std::function<void(const QString&)> openPlan, QWidget* parent = nullptr);
    void refresh();

    // ---- state
    StatsFilter f;
    bool showFilters = false;
    int filterGen = 0;
    std::optional<std::vector<LockRow>> lockRows; // rows of lockCols
    bool showLock = false;
    bool showSmart = false;
    bool findWin = true;
    bool findLose = false;
    int maxConds = 2;
    std::optional<PcInfo> pcInfo;
    std::optional<bool> slow;
    bool smartBusy = false;
    std::optional<std::vector<SmartRow>> smartRows; // rows of smartCols
    std::optional<BetSource> smartSrc;
    BetSum smartAll, smartRecent;
    std::shared_ptr<const BetColumns> lockCols, smartCols;

    // ---- what the last refresh computed, over the engine's column view cols
    std::shared_ptr<const BetColumns> cols;
    BetRows filtered;
    BetSum totalSum;
    std::vector<StatRow> rows;
    int ways = 0;
    int cap = 10;

    // ---- actions
    void chooseScope(const QString& v);
    void chooseMarket(const QString& v);
    void chooseMode(const QString& v);
    void chooseGroup(const QString& v);
    void clearFilters();
    void filterChanged();
    void gen(int row);
    void genFilter();
    void genLock(int row);
    void genSmart(int row);
    void runSmart();
    void lockFindNow();
    void toggleLockKey(const QString& key, bool on);
    void say(const QString& text);
    bool blockedOk(const Plan& p);
    // Chooses one betting way among rows of the view (a dialog when several); done gets none on cancel.
    void pickSource(const BetRows& rows, const QString& title,
                    const std::function<void(std::optional<BetSource>)>& done);

    // ---- controls (tests)
    Drop *scope, *market, *mode, *group;
    PlainLabel* totals;
    QPushButton *filterToggle, *clearButton, *genFilterButton, *lockToggle, *smartToggle;
    QScrollArea* filterArea;
    CondPanel* condPanel = nullptr;
    QScrollArea* lockArea;
    QWidget* lockPanel;
    std::map<QString, QPushButton*> lockChips;
    TextBox *lockRate, *lockMin, *lockWidth;
    QPushButton *lockFindButton, *lockBack;
    QLabel* mixed;
    QWidget* smartPanel;
    QCheckBox *winBox, *loseBox, *slowBox;
    Drop *prefDrop, *minDrop, *maxDrop;
    PlainLabel* capLabel;
    QPushButton *smartRun, *smartBack;
    QStackedWidget* results;
    Table* groupTable;
    CellModel* groupModel;
    Table* lockTable;
    CellModel* lockModel;
    QWidget* smartView;
    PlainLabel* smartSummaryLabel;
    QLabel* smartEmpty;
    Table* smartTable;
    CellModel* smartModel;

private:
    void buildLockPanel();
    void buildSmartPanel();
    // refresh()'s steps, top to bottom: the filtered bets and their totals, the filter bar, the
    // tool bar, the filter panel, the lock panel, the mixed ways warning, the smart panel and the
    // results (the smart picks, the lock groups or the grouped rows).
    void countFiltered();
    void refreshFilterBar();
    void refreshToolBar();
    void refreshFilterPanel();
    void refreshLockPanel();
    void refreshMixedWays();
    void showSmartResults();
    void showLockResults();
    void showGroupResults();
    void dropUnusable();
    void frame(const BetRef& newest, const std::function<void(Plan&)>& conds, const std::function<QString()>& name);
    void refreshSmartPanel();
    void askPcInfo();
    bool usable(const QString& key) const { return statsUsable(f, key); }
    SimEngine& engine_;
    Store& store_;
    std::function<void(const QString&)> openPlan_;
    bool pcAsked_ = false;
    QString shownLockKeys_;
};

} // namespace SimUi
