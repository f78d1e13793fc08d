#pragma once
// The bets tab, the bet table shared with the bet-list dialog, and the bet dialogs.
#include "sim/bet.h"
#include "sim/bet_columns.h"
#include "sim/ui/sim_widgets.h"

#include <QAbstractTableModel>
#include <QPushButton>
#include <QWidget>
#include <array>
#include <atomic>
#include <memory>
#include <optional>
#include <unordered_map>

class SimEngine;
class PlainLabel;

namespace SimUi {

// The twelve columns of a bet list: an index view over the bets of a column view. Answers only the
// rows the table asks for and makes each row's texts once.
class BetModel : public QAbstractTableModel {
public:
    explicit BetModel(QObject* parent = nullptr) : QAbstractTableModel(parent) {}
    // rows: the bets shown, in that order; none: every bet of the view, newest first.
    void setBets(std::shared_ptr<const BetColumns> view, std::optional<BetRows> rows = std::nullopt);
    const BetRef& bet(int row) const;
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : shown_; }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : 12; }
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation o, int role) const override;
    // The cell text of a bet (tests and the painted view share it).
    static QString cellText(const Bet& b, int column);
    static std::atomic<qint64> dataCalls; // benchmarks
    static const std::vector<int>& widths();

private:
    uint32_t rowOf(int row) const { return rows_ ? (*rows_)[size_t(row)] : uint32_t(shown_ - 1 - row); }
    struct Texts {
        std::array<QString, 12> cells;
    };
    const Texts& textsOf(int row) const;
    std::shared_ptr<const BetColumns> view_;
    std::optional<BetRows> rows_;
    int shown_ = 0;
    mutable std::unordered_map<int, Texts> texts_; // rows asked for since the last setBets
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
// The bet-list dialog over rows of a view given oldest first; returns at once.
void showBetList(QWidget* context, const QString& title, std::shared_ptr<const BetColumns> view, const BetRows& rows);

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
