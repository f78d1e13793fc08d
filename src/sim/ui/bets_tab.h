#pragma once
// The bets tab, the bet table shared with the bet-list dialog, and the bet dialogs.
#include "sim/bet.h"
#include "sim/ui/sim_widgets.h"

#include <QAbstractTableModel>
#include <QPushButton>
#include <QWidget>
#include <atomic>

class SimEngine;
class PlainLabel;

namespace SimUi {

// The twelve columns of a bet list; answers only the rows the view asks for.
class BetModel : public QAbstractTableModel {
public:
    explicit BetModel(QObject* parent = nullptr) : QAbstractTableModel(parent) {}
    void setBets(BetList bets);
    const BetList& bets() const { return bets_; }
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(bets_.size()); }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : 12; }
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation o, int role) const override;
    // The cell text of a bet (tests and the painted view share it).
    static QString cellText(const Bet& b, int column);
    static std::atomic<qint64> dataCalls; // benchmarks
    static const std::vector<int>& widths();

private:
    BetList bets_;
};

// A bet table: 28 px rows; a tap on a row opens the bet's dialog.
class BetTable : public Table {
public:
    explicit BetTable(QWidget* parent = nullptr);
    BetModel* betModel() const { return model_; }

private:
    BetModel* model_;
};

// The detail dialog of one bet.
void showBetDialog(QWidget* context, const BetRef& bet);
// The bet-list dialog over bets given oldest first; returns at once.
void showBetList(QWidget* context, const QString& title, const BetList& bets);

class BetsTab : public QWidget {
    Q_OBJECT
public:
    BetsTab(SimEngine& engine, QWidget* parent = nullptr);
    void refresh();

    QString planFilter;
    QString statusFilter;
    Drop* plan;
    Drop* status;
    PlainLabel* totals;
    QPushButton* clearVoid;
    QPushButton* clearAll;
    BetTable* table;

    void askClearVoid();
    void askClearAll();

private:
    SimEngine& engine_;
};

} // namespace SimUi
