#pragma once
#include "core/store.h"

#include <memory>
#include <vector>

// The rows of one computation (a RowsRef) keep every quote and bookmaker text they point to alive
// for as long as that RowsRef is held: read them through the snapshot, copy what must outlive it.
struct LineRow {
    double line = 0;
    OMap<QString, const Q*> quotes; // bookmaker code -> quote, in collected order
    std::vector<double> best;       // highest decimal price per column, 0 where none
    bool main = false;
};

// One market of a match: its line rows, nearest the main line first picked, shown by line.
struct Block {
    QString mk; // without "_all"
    std::vector<LineRow> lines;
};

struct MatchRow {
    QString id;
    QString league;
    QString home;
    QString away;
    qint64 kickoff = 0;
    bool live = false;
    std::vector<Block> blocks;
};
using RowsRef = std::shared_ptr<const std::vector<MatchRow>>;

// The board's rows of one store under its display settings, computed again when the data or the
// settings changed or a 30 s bucket passed. Also sets the store's `books` (the board's columns)
// and `leagues` (the leagues of the tab). One per store, kept by the store (of()).
class BoardRows {
public:
    explicit BoardRows(Store& store);
    ~BoardRows();
    BoardRows(const BoardRows&) = delete;
    BoardRows& operator=(const BoardRows&) = delete;

    static BoardRows& of(Store& store);

    RowsRef rows();
    // Cache stamps of the rows (dataRev + touchRev, and the 30 s bucket); -1 before the first.
    qint64 rowsRev = -1;
    qint64 rowsBucket = -1;

    struct Hold; // what the cached rows point into, with the references that keep it valid

private:
    RowsRef compute(qint64 now);

    Store& m_store;
    RowsRef m_cache;
    std::shared_ptr<Hold> m_hold;
};

// The board rows of a store (BoardRows::of(store).rows()).
inline RowsRef rowsOf(Store& store) { return BoardRows::of(store).rows(); }
