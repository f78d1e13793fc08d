#pragma once
#include "core/store.h"

#include <iterator>
#include <memory>
#include <vector>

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

// The rows of one computation, in board order; read it like a vector of MatchRow. A row whose
// match did not change is shared with the computations before. A list keeps every quote and
// bookmaker text its rows point to alive for as long as it is held: read them through it, copy
// what must outlive it.
class BoardRowList {
public:
    // One match's row with the references that keep the quotes it shows valid.
    struct Entry {
        MatchRow row;
        std::vector<QConstRef> keep;
    };
    // What the rows of the lists of one kept grouping point into (board_rows.cpp).
    struct Hold;
    using Rows = std::vector<const Entry*>;

    class const_iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = MatchRow;
        using difference_type = std::ptrdiff_t;
        using reference = const MatchRow&;
        using pointer = const MatchRow*;
        const_iterator() = default;
        explicit const_iterator(Rows::const_iterator it) : it_(it) {}
        reference operator*() const { return (*it_)->row; }
        pointer operator->() const { return &(*it_)->row; }
        reference operator[](difference_type n) const { return it_[n]->row; }
        const_iterator& operator++()
        {
            ++it_;
            return *this;
        }
        const_iterator operator++(int)
        {
            auto t = *this;
            ++it_;
            return t;
        }
        const_iterator& operator--()
        {
            --it_;
            return *this;
        }
        const_iterator operator--(int)
        {
            auto t = *this;
            --it_;
            return t;
        }
        const_iterator& operator+=(difference_type n)
        {
            it_ += n;
            return *this;
        }
        const_iterator& operator-=(difference_type n)
        {
            it_ -= n;
            return *this;
        }
        friend const_iterator operator+(const_iterator a, difference_type n) { return a += n; }
        friend const_iterator operator+(difference_type n, const_iterator a) { return a += n; }
        friend const_iterator operator-(const_iterator a, difference_type n) { return a -= n; }
        friend difference_type operator-(const const_iterator& a, const const_iterator& b) { return a.it_ - b.it_; }
        friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.it_ == b.it_; }
        friend auto operator<=>(const const_iterator& a, const const_iterator& b) { return a.it_ <=> b.it_; }

    private:
        Rows::const_iterator it_;
    };
    using iterator = const_iterator;
    using value_type = MatchRow;

    size_t size() const noexcept { return rows_.size(); }
    bool empty() const noexcept { return rows_.empty(); }
    const MatchRow& operator[](size_t i) const noexcept { return rows_[i]->row; }
    const MatchRow& front() const noexcept { return rows_.front()->row; }
    const MatchRow& back() const noexcept { return rows_.back()->row; }
    const_iterator begin() const noexcept { return const_iterator(rows_.begin()); }
    const_iterator end() const noexcept { return const_iterator(rows_.end()); }

private:
    friend class BoardRows;
    Rows rows_;
    std::shared_ptr<const Hold> hold_;
};
using RowsRef = std::shared_ptr<const BoardRowList>;

// The board's rows of one store under its display settings. The grouping of the store's quotes by
// match is kept with the rows and follows the store's touched set; when the data changed, only the
// matches the touched set names are laid out again, and a quote that moved only its prices is
// put into the line row that shows it. A display change or a new day lays out every
// match again (from the kept grouping); a snapshot, renumbered slots, or writes the touched set
// did not keep make the grouping read the whole store again. Also sets the store's `books` (the
// board's columns) and `leagues` (the leagues of the tab). One per store, kept by the store (of()).
class BoardRows {
public:
    explicit BoardRows(Store& store);
    ~BoardRows();
    BoardRows(const BoardRows&) = delete;
    BoardRows& operator=(const BoardRows&) = delete;

    static BoardRows& of(Store& store);

    // Up to date when the data or the settings changed or a 30 s bucket passed.
    RowsRef rows();
    // Cache stamps of the rows (dataRev + touchRev, and the 30 s bucket); -1 before the first.
    qint64 rowsRev = -1;
    qint64 rowsBucket = -1;
    // Computations so far: those that laid out every match, those that laid out only the matches
    // that changed, and the readings of the whole store (the first, and after a snapshot).
    qint64 fullComputes = 0;
    qint64 keptComputes = 0;
    qint64 storeReads = 0;
    // Quotes a kept computation took in by their price move alone, without laying out their match.
    qint64 priceMoves = 0;

    class Grouping; // every price quote by match
    class Index;    // the layout of the rows under one set of display settings

private:
    Store& store_;
    TouchCursor cursor_;
    RowsRef cache_;
    std::unique_ptr<Grouping> grouping_;
    std::unique_ptr<Index> index_;
    qint64 dataSeen_ = -1; // the store's dataRev and structureRev at the last look
    qint64 structureSeen_ = -1;
};

// The board rows of a store (BoardRows::of(store).rows()).
inline RowsRef rowsOf(Store& store) { return BoardRows::of(store).rows(); }
