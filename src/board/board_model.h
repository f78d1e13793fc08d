#pragma once
#include "board/board_rows.h"
#include "core/store.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QPointer>
#include <QTimer>
#include <array>
#include <memory>
#include <optional>
#include <vector>

// Sizes of the odds board in logical pixels.
namespace BoardLayout {
constexpr int kIndexW = 34;
constexpr int kLeagueW = 86;
constexpr int kTimeW = 56;
constexpr int kTeamsW = 236;
constexpr int kTypeW = 58;
constexpr int kLineW = 64;
constexpr int kBestW = 64;
constexpr int kHeaderH = 28;
constexpr int kMinRowH = 40;
constexpr int kTeamLineH = 39 / 2; // 19.5, rounded down; the second line takes the rest

// Width of the fixed columns (index to best), with or without the type column.
int fixedWidth(bool typed);
// One bookmaker column: (avail - W0) / n kept within 80..150; 80 without bookmakers.
double colWidth(double availW, bool typed, int nBooks);
// One line of a market: 58 for three prices a line, else 40.
int segH(const QString& mk);
// Sum of lines x segH over the blocks; 40 at least.
int heightOf(const MatchRow& row);
} // namespace BoardLayout

// What one column of the board holds.
enum class BoardCol { Index, League, Time, Teams, Type, Line, Best, Book };

// The formatted contents of one match row, made on first use after a rebuild and kept until the next.
struct BoardPrice {
    QString text;
    qint8 flash = 0; // 1 rose, -1 fell, 0 none
    bool best = false;
};
struct BoardBookLine {
    bool has = false;  // the bookmaker quotes this line
    bool susp = false; // no quote, first line of the block, bookmaker suspended: "封"
    QString own;       // the quote's own line when it differs from the row's line
    std::array<BoardPrice, 3> p;
};
struct BoardLine {
    QString lineText;
    bool main = false;
    std::array<QString, 3> best;
    std::vector<BoardBookLine> books; // in the order of the build's bookmaker list
};
struct BoardBlock {
    QString mk;
    int n = 2;     // price positions per line
    int segH = 40; // height of one line
    int top = 0;   // offset of the block within its row
    std::vector<BoardLine> lines;
};
struct BoardRowCells {
    QString index; // position + 1
    QString leagueShort;
    QString date;
    QString time;
    QString score; // "h:a" when live
    std::array<int, 2> yellow{};
    std::array<int, 2> red{};
    std::array<int, 2> corners{};
    // The badge and corner texts of a live row, by side; empty below a count of 1.
    std::array<QString, 2> yellowText, redText, cornerText;
    std::vector<BoardBlock> blocks;
};

// The board's table model: one snapshot of the store's rows per rebuild, rebuilt only when the
// store's change counters, status or jump counter moved. Each cell's visible text is its
// DisplayRole: lines of a column joined by "\n", price positions within a line by " ".
class BoardModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Role {
        MatchIdRole = Qt::UserRole + 1, // the row's match id
        BookRole,                       // the bookmaker code of a bookmaker column (header too)
        ColumnKindRole,                 // int(BoardCol)
        RowHeightRole,
        HighlightRole, // the row is the jump target and the highlight still holds
    };

    explicit BoardModel(Store* store, QObject* parent = nullptr);
    ~BoardModel() override;

    Store* store() const { return store_; }
    void setStore(Store* store);

    // The board is shown; while not, notifications are ignored and the flash rebuild is skipped.
    void setActive(bool active);
    bool active() const { return active_; }

    // The store listener: rebuilds when the counters changed; true when it did.
    bool storeChanged();
    // Takes a new snapshot now (also the 5 s flash timer's step).
    void rebuild();
    int rebuildCount() const { return rebuilds_; }
    bool flashPending() const { return flashTimer_.isActive(); }

    // ---- this build ----
    qint64 buildTime() const { return now_; }
    const BoardRowList& rows() const;
    const QStringList& books() const { return books_; }
    bool typed() const { return typed_; }
    QString market() const { return market_; }
    int fixedWidth() const { return BoardLayout::fixedWidth(typed_); }
    int fixedColumns() const { return typed_ ? 7 : 6; }
    BoardCol columnKind(int column) const;
    int fixedColumnWidth(BoardCol kind) const;
    int bookIndex(int column) const; // -1 for a fixed column
    QString headerText(int column) const;

    int rowHeight(int row) const;
    int rowTop(int row) const;
    int totalHeight() const;
    // The row covering y (0 = top of the first row), -1 outside.
    int rowAt(int y) const;
    // The first row of a match, -1 when it is not on the board.
    int rowOf(const QString& match) const;
    const Live* liveOf(int row) const;
    bool highlighted(int row) const;
    std::optional<QString> hlMatch() const { return hlMatch_; }
    std::optional<QString> hlBook() const { return hlBook_; }
    qint64 hlUntil() const { return hlUntil_; }
    const BoardRowCells& cells(int row) const;

    // ---- QAbstractTableModel ----
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // The visible text of a cell (what DisplayRole gives).
    QString cellText(int row, int column) const;

signals:
    // A new snapshot is in place.
    void rebuilt();
    // A new jump found its match at this row (y = sum of the heights above it).
    void jumpTo(int row, int y, const QString& book);

private:
    void build();
    void maybeJump();
    BoardRowCells makeCells(int row) const;
    QString priceText(const QString& mk, double price, const QString& book) const;

    QPointer<Store> store_;
    QMetaObject::Connection storeConn_;
    bool active_ = true;
    int rebuilds_ = 0;
    // Started by cells() too, when a cell made after a rebuild still flashes.
    mutable QTimer flashTimer_;

    RowsRef rows_;
    QStringList books_;
    QString market_;
    bool typed_ = false;
    qint64 now_ = 0;
    mutable qint64 flashEnd_ = 0; // when the last flash of the cells made so far ends
    qint64 revSeen_ = -1;
    QString statusSeen_;
    bool statusSet_ = false;
    qint64 jumpSeen_ = 0;
    std::optional<QString> hlMatch_;
    std::optional<QString> hlBook_;
    qint64 hlUntil_ = 0;
    std::optional<int> pendingJump_;

    std::vector<int> tops_; // tops_[i] = y of row i; tops_.back() = total height
    std::vector<std::optional<Live>> live_;
    QHash<QString, int> firstRow_;
    mutable std::vector<std::unique_ptr<BoardRowCells>> cache_;
    mutable QHash<quint64, QString> priceTexts_; // shown price (bits) -> its text
};
