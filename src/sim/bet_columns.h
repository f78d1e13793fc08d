#pragma once
// The bet list as columns: what the bets tab, the statistics, the lock panel and the smart panel
// read, made once per change of the list (in the strategy window on the pull's worker) and shared
// read-only. Row i is bets()[i]; texts are small integers into the tables of distinct texts.
#include "sim/bet.h"
#include "sim/indicators.h"

#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

class BetColumns {
public:
    enum Status : uint8_t { Pending, Settled, Void, OtherStatus };

    // Reads every bet once.
    explicit BetColumns(BetList bets);
    static std::shared_ptr<const BetColumns> make(BetList bets)
    {
        return std::make_shared<const BetColumns>(std::move(bets));
    }
    // The columns of the rows kept, in their order, without reading the bets again.
    BetColumns(const BetColumns& from, const std::vector<uint32_t>& keep);
    // Frees a large view and its list on a worker, wherever the last holder lets go.
    ~BetColumns();
    BetColumns(const BetColumns&) = delete;
    BetColumns& operator=(const BetColumns&) = delete;

    size_t size() const { return bets_.size(); }
    const BetList& bets() const { return bets_; }
    const BetRef& bet(uint32_t row) const { return bets_[row]; }
    // The bets of those rows, in that order.
    BetList betsAt(const std::vector<uint32_t>& rows) const;

    std::vector<uint8_t> status;
    std::vector<uint32_t> plan;   // into plans
    std::vector<uint32_t> market; // into markets
    std::vector<uint32_t> league; // into leagues
    std::vector<uint32_t> match;  // into matches
    std::vector<uint8_t> live;    // betMode is "live"
    std::vector<uint32_t> side;   // into sides: the stored plan side, else the pick
    std::vector<uint8_t> reverse; // the snapshot's "reverse" is true
    std::vector<uint8_t> weekday; // the snapshot's weekday 1..7, 0 without one
    std::vector<uint32_t> way;    // into ways: the betting way (betSig)
    std::vector<double> profit;
    std::vector<double> stake;
    std::vector<qint64> ts;
    std::array<std::vector<double>, kIndCount> ind; // table order; NaN where the bet has no value

    QStringList plans, markets, leagues, matches, sides;
    QStringList ways; // betSig of each way

    // The id of a text in one of the tables, or -1 when no bet has it.
    static int idOf(const QStringList& table, const QString& text) { return int(table.indexOf(text)); }
    // Won above 0.001 profit: 1, lost below -0.001: -1, else 0.
    int outcome(uint32_t row) const { return profit[row] > 0.001 ? 1 : profit[row] < -0.001 ? -1 : 0; }

private:
    BetList bets_;
};

using BetRows = std::vector<uint32_t>; // rows of one column view
