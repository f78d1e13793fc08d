/*
 * Turns the store's match rows into a table with one row per match: some fixed columns, then one
 * per book. A build takes a snapshot of rows, books, live data and running heights; a row's cell
 * texts are made when first asked for and kept until the next build. The age of price moves and
 * the highlight are judged by the time of the build, not the current time, so they end only with a
 * further rebuild, which a timer provides after changes. Jump requests are noted during a build
 * and signalled after the reset is complete.
 */
#include "board/board_model.h"

#include "board/board_text.h"
#include "core/clock.h"
#include "core/league.h"
#include "core/markets.h"
#include "core/numfmt.h"

#include <QThreadPool>
#include <algorithm>
#include <bit>
#include <cmath>

namespace BoardLayout {

int fixedWidth(bool typed) { return kIndexW + kLeagueW + kTimeW + kTeamsW + (typed ? kTypeW : 0) + kLineW + kBestW; }

// Shares the space left by the fixed columns among the books, within 80 to 150. With 1000 left, 10
// books get 100 each; 20 books would get 50 and are raised to 80, so the table then needs 1600 and
// is wider than the space. Without books the result is 80.
double colWidth(double availW, bool typed, int nBooks)
{
    double w = nBooks > 0 ? (availW - fixedWidth(typed)) / nBooks : 0;
    if (!(w > 80))
        w = 80; // also NaN
    if (w > 150)
        w = 150;
    return w;
}

int segH(const QString& mk) { return Store::is3(mk) ? 58 : 40; }

// Adds up the lines of all blocks. A block of two lines at 40 and one of a single line at 58 give
// 138, or kMinRowH if that is more.
int heightOf(const MatchRow& row)
{
    int h = 0;
    for (const Block& b : row.blocks)
        h += int(b.lines.size()) * segH(b.mk);
    return h < kMinRowH ? kMinRowH : h;
}

} // namespace BoardLayout

namespace {
// One less than the timer's delay: a move made when the timer starts is 5000 ms old when it fires
// and no longer counts as recent, so that rebuild clears it.
constexpr qint64 kFlashMs = 4999;
constexpr int kFlashRebuildMs = 5000;
constexpr qint64 kHighlightMs = 3000;

const BoardRowList& emptyRows()
{
    static const BoardRowList none;
    return none;
}

// Drops a snapshot. When this was its last holder, freeing its rows (every line's quote map) is
// the larger part of a rebuild; a pool thread does it so that the GUI thread does not wait. The
// rows hold only values and shared references, so they may die on any thread.
void release(RowsRef&& rows)
{
    if (rows && rows.use_count() == 1)
        QThreadPool::globalInstance()->start([last = std::move(rows)]() mutable { last.reset(); });
    // Gives up this share when others still hold the snapshot; after the move above there is
    // nothing left to drop.
    rows.reset();
}

// Bounds the text cache; priceText() empties it as a whole when it is full and lets it fill again.
constexpr qsizetype kMaxPriceTexts = 4096;
} // namespace

QString BoardModel::priceText(const QString& mk, double price, const QString& book) const
{
    // Prices repeat across the whole board; their texts are kept from build to build.
    const double v = store_->shown(mk, price, book);
    // The key is the exact bit pattern of the price as shown, so the lookup needs no tolerance.
    // Prices that differ only beyond the second decimal get entries of their own with the same
    // text.
    const quint64 bits = std::bit_cast<quint64>(v);
    auto it = priceTexts_.constFind(bits);
    if (it != priceTexts_.constEnd())
        return *it;
    if (priceTexts_.size() >= kMaxPriceTexts)
        priceTexts_.clear();
    QString text = NumFmt::fixed(v, 2);
    priceTexts_.insert(bits, text);
    return text;
}

BoardModel::BoardModel(Store* store, QObject* parent) : QAbstractTableModel(parent)
{
    flashTimer_.setSingleShot(true);
    // Precise: a coarse step may come a little early, while the move still counts as recent.
    flashTimer_.setTimerType(Qt::PreciseTimer);
    connect(&flashTimer_, &QTimer::timeout, this, [this] {
        if (active_)
            rebuild();
    });
    setStore(store);
}

BoardModel::~BoardModel() = default;

// Rebuilds even while inactive, so no rows of the former store stay behind. A null store leaves an
// empty table.
void BoardModel::setStore(Store* store)
{
    if (storeConn_)
        disconnect(storeConn_);
    store_ = store;
    if (store)
        storeConn_ = connect(store, &Store::changed, this, [this] { storeChanged(); });
    rebuild();
}

// Does not rebuild by itself. What changed while inactive is found by the next storeChanged(),
// because the marks of the last build were left as they were.
void BoardModel::setActive(bool active) { active_ = active; }

bool BoardModel::storeChanged()
{
    if (!active_ || !store_)
        return false;
    // The sum stands for both counters and moves when either goes up; this holds as long as
    // neither goes down.
    const qint64 rev = store_->dataRev() + store_->touchRev();
    if (rev == revSeen_ && statusSet_ && store_->status() == statusSeen_ && store_->jumpSeq() == jumpSeen_)
        return false;
    rebuild();
    // The last rebuild after a quiet 5 s clears the flashes.
    flashTimer_.start(kFlashRebuildMs);
    return true;
}

void BoardModel::rebuild()
{
    beginResetModel();
    build();
    endResetModel();
    ++rebuilds_;
    emit rebuilt();
    if (pendingJump_) {
        const int target = *pendingJump_;
        // Cleared before the signal, so a rebuild started by a listener does not send the same
        // jump again.
        pendingJump_.reset();
        emit jumpTo(target, rowTop(target), hlBook_.value_or(QString()));
    }
}

const BoardRowList& BoardModel::rows() const { return rows_ ? *rows_ : emptyRows(); }

void BoardModel::build()
{
    cache_.clear();
    live_.clear();
    firstRow_.clear();
    // Running heights, one entry more than there are rows: heights of 60 and 98 give 0, 60, 158.
    // Row i reaches from entry i to entry i + 1. The leading 0 is there even without rows, which
    // totalHeight() relies on.
    tops_.assign(1, 0);
    // release() works on rows_ itself and leaves it null, so without a store rows() falls back to
    // the empty list.
    release(std::move(rows_));
    if (!store_) {
        books_.clear();
        return;
    }
    Store& s = *store_;
    revSeen_ = s.dataRev() + s.touchRev();
    statusSeen_ = s.status();
    statusSet_ = true;
    rows_ = rowsOf(s);
    books_ = s.books();
    market_ = s.display().market;
    typed_ = market_.contains(u'+');
    now_ = Clock::nowMs();
    flashEnd_ = 0;

    const auto& rows = this->rows();
    const size_t n = rows.size();
    tops_.reserve(n + 1);
    live_.resize(n);
    firstRow_.reserve(qsizetype(n));
    cache_.resize(n);
    int y = 0;
    for (size_t i = 0; i < n; ++i) {
        const MatchRow& r = rows[i];
        y += BoardLayout::heightOf(r);
        tops_.push_back(y);
        // If a match has several rows the first one counts, and a jump goes there.
        if (!firstRow_.contains(r.id))
            firstRow_.insert(r.id, int(i));
        auto it = s.live().find(r.id);
        if (it != s.live().end())
            live_[i] = it->second;
    }
    maybeJump();
}

// Takes up each jump request once, told apart by its sequence number, so a second jump to the same
// match works too. A match that is not on the board scrolls nowhere.
void BoardModel::maybeJump()
{
    if (!store_ || store_->jumpSeq() == jumpSeen_)
        return;
    jumpSeen_ = store_->jumpSeq();
    hlMatch_ = store_->jumpMatch();
    hlBook_ = store_->jumpBook();
    hlUntil_ = now_ + kHighlightMs;
    const int target = hlMatch_ ? rowOf(*hlMatch_) : -1;
    // Scrolling waits until the view has laid out this build.
    if (target >= 0)
        pendingJump_ = target;
}

// A column past the last book still counts as a book column; bookIndex() tells the two apart with
// -1.
BoardCol BoardModel::columnKind(int column) const
{
    static constexpr BoardCol plain[] = {BoardCol::Index, BoardCol::League, BoardCol::Time,
                                         BoardCol::Teams, BoardCol::Line,   BoardCol::Best};
    static constexpr BoardCol withType[] = {BoardCol::Index, BoardCol::League, BoardCol::Time, BoardCol::Teams,
                                            BoardCol::Type,  BoardCol::Line,   BoardCol::Best};
    if (column < 0)
        return BoardCol::Index;
    if (column >= fixedColumns())
        return BoardCol::Book;
    return typed_ ? withType[column] : plain[column];
}

int BoardModel::fixedColumnWidth(BoardCol kind) const
{
    using namespace BoardLayout;
    switch (kind) {
    case BoardCol::Index: return kIndexW;
    case BoardCol::League: return kLeagueW;
    case BoardCol::Time: return kTimeW;
    case BoardCol::Teams: return kTeamsW;
    case BoardCol::Type: return kTypeW;
    case BoardCol::Line: return kLineW;
    case BoardCol::Best: return kBestW;
    case BoardCol::Book: return 0;
    }
    return 0;
}

// With seven fixed columns, column 9 is book 2. Fixed columns and those past the last book give
// -1, which callers must check before using it as an index.
int BoardModel::bookIndex(int column) const
{
    const int i = column - fixedColumns();
    return i >= 0 && i < books_.size() ? i : -1;
}

QString BoardModel::headerText(int column) const
{
    switch (columnKind(column)) {
    case BoardCol::Index: return {};
    case BoardCol::League: return QStringLiteral("赛事");
    case BoardCol::Time: return QStringLiteral("时间");
    case BoardCol::Teams: return QStringLiteral("球队");
    case BoardCol::Type: return QStringLiteral("类型");
    case BoardCol::Line:
        // A board of 1x2 alone has no lines, so the heading stays blank; a combined market, with a
        // plus sign in its name, keeps it.
        return market_.contains(Markets::k1x2) && !market_.contains(u'+') ? QString() : QStringLiteral("盘口");
    case BoardCol::Best: return QStringLiteral("最佳");
    case BoardCol::Book: {
        const int i = bookIndex(column);
        return i < 0 ? QString() : store_ ? store_->bookLabel(books_[i]) : books_[i];
    }
    }
    return {};
}

int BoardModel::rowHeight(int row) const
{
    if (row < 0 || size_t(row) + 1 >= tops_.size())
        return BoardLayout::kMinRowH;
    return tops_[size_t(row) + 1] - tops_[size_t(row)];
}

// A row past the end gives the total height, one before the start 0.
int BoardModel::rowTop(int row) const
{
    if (row <= 0)
        return 0;
    return tops_[std::min(size_t(row), tops_.size() - 1)];
}

int BoardModel::totalHeight() const { return tops_.back(); }

int BoardModel::rowAt(int y) const
{
    if (y < 0 || y >= totalHeight())
        return -1;
    // Finds the first top below y and steps back one. With tops 0, 60, 158, y = 59 gives row 0 and
    // y = 60 gives row 1, so a border belongs to the lower row. The range check above keeps the
    // result within the rows.
    auto it = std::upper_bound(tops_.begin(), tops_.end(), y);
    return int(it - tops_.begin()) - 1;
}

int BoardModel::rowOf(const QString& match) const { return firstRow_.value(match, -1); }

const Live* BoardModel::liveOf(int row) const
{
    if (row < 0 || size_t(row) >= live_.size() || !live_[size_t(row)])
        return nullptr;
    return &*live_[size_t(row)];
}

bool BoardModel::highlighted(int row) const
{
    // now_ is the time of the last build, so the highlight stays until a rebuild at least 3 s
    // after the one that took up the jump.
    if (!hlMatch_ || now_ >= hlUntil_ || row < 0 || size_t(row) >= rows().size())
        return false;
    return rows()[size_t(row)].id == *hlMatch_;
}

// Makes a row's cells on first use, so rows that are never asked for cost nothing. The reference
// is good until the next build, which empties the cache; do not keep it across a rebuild.
const BoardRowCells& BoardModel::cells(int row) const
{
    static const BoardRowCells none;
    if (row < 0 || size_t(row) >= cache_.size())
        return none;
    auto& slot = cache_[size_t(row)];
    if (!slot) {
        slot = std::make_unique<BoardRowCells>(makeCells(row));
        // A flash shown after the timer's own rebuild (the step came early, or nothing changed since)
        // gets a rebuild when it ends.
        if (flashEnd_ > now_ && !flashTimer_.isActive())
            flashTimer_.start(int(std::clamp<qint64>(flashEnd_ - Clock::nowMs(), 1, kFlashRebuildMs)));
    }
    return *slot;
}

// Works out all texts and marks of one row. Though const, it also fills the price text cache and
// moves flashEnd_ on, which cells() reads right afterwards to set the timer.
BoardRowCells BoardModel::makeCells(int row) const
{
    BoardRowCells out;
    if (!store_)
        return out;
    const Store& s = *store_;
    const MatchRow& r = rows()[size_t(row)];
    out.index = QString::number(row + 1);
    out.leagueShort = shortLeague(r.league);
    if (const Live* lv = liveOf(row)) {
        out.score = QString::number(lv->g(HomeGoals)) + u':' + QString::number(lv->g(AwayGoals));
        out.yellow = {lv->g(HomeYellow), lv->g(AwayYellow)};
        out.red = {lv->g(HomeRed), lv->g(AwayRed)};
        out.corners = {lv->g(HomeCorners), lv->g(AwayCorners)};
        auto count = [](int n) { return n >= 1 ? QString::number(n) : QString(); };
        for (size_t side = 0; side < 2; ++side) {
            out.yellowText[side] = count(out.yellow[side]);
            out.redText[side] = count(out.red[side]);
            if (out.corners[side] >= 1)
                out.cornerText[side] = QStringLiteral("角") + QString::number(out.corners[side]);
        }
    } else {
        out.date = BoardText::kickDate(r.kickoff);
        out.time = BoardText::kickTime(r.kickoff);
    }
    // Asked once per row, so that rows without a suspended book skip the question for each empty
    // cell below.
    const bool susp = std::any_of(books_.begin(), books_.end(), [&](const QString& b) { return s.isSusp(r.id, b); });
    int top = 0;
    out.blocks.reserve(r.blocks.size());
    for (const Block& blk : r.blocks) {
        BoardBlock bb;
        bb.mk = blk.mk;
        bb.n = Store::is3(blk.mk) ? 3 : 2;
        bb.segH = BoardLayout::segH(blk.mk);
        // The offset from the top of the row. It uses the same line heights as heightOf(), so
        // blocks and row height must be changed together.
        bb.top = top;
        top += bb.segH * int(blk.lines.size());
        const bool oneX2 = Store::is1x2(blk.mk);
        bb.lines.reserve(blk.lines.size());
        for (size_t li = 0; li < blk.lines.size(); ++li) {
            const LineRow& lr = blk.lines[li];
            BoardLine bl;
            bl.main = lr.main;
            if (!oneX2)
                bl.lineText = Store::fmtLine(lr.line);
            // The list of best prices may be shorter than the number of outcomes, and 0 stands for
            // none; the text stays empty in both cases.
            for (int k = 0; k < bb.n; ++k)
                if (size_t(k) < lr.best.size() && lr.best[size_t(k)] > 0)
                    bl.best[size_t(k)] = priceText(blk.mk, lr.best[size_t(k)], {});
            // With a single quote on the line its price would be the best by default, so nothing
            // is marked.
            const bool several = lr.quotes.size() >= 2;
            bl.books.resize(size_t(books_.size()));
            for (qsizetype bi = 0; bi < books_.size(); ++bi) {
                BoardBookLine& cell = bl.books[size_t(bi)];
                auto it = lr.quotes.find(books_[bi]);
                if (it == lr.quotes.end() || !it->second) {
                    // Only the first line of a block carries the suspended mark, so a block with
                    // several lines shows it once per book.
                    cell.susp = li == 0 && susp && s.isSusp(r.id, books_[bi]);
                    continue;
                }
                const Q& q = *it->second;
                cell.has = true;
                // A quote for another line than the row's shows its own line and is not marked as
                // best, since its prices are for a different bet. 1x2 has no line to compare.
                const bool onLine = oneX2 || q.l == lr.line;
                if (!onLine)
                    cell.own = Store::fmtLine(q.l);
                const bool recent = now_ - q.t <= kFlashMs;
                for (int k = 0; k < bb.n && k < q.p.size(); ++k) {
                    BoardPrice& p = cell.p[size_t(k)];
                    p.text = priceText(blk.mk, q.p[k], q.b);
                    // Compares the raw prices, not the rounded texts: of two quotes that both read
                    // 1.95, only the one equal to the best price is marked.
                    p.best = onLine && several && size_t(k) < lr.best.size() && lr.best[size_t(k)] > 0
                        && q.p[k] == lr.best[size_t(k)];
                    if (recent && k < q.dirs.size())
                        p.flash = q.dirs[k] > 0 ? 1 : q.dirs[k] < 0 ? -1 : 0;
                    // Keeps the first moment at which no flash of the rows made so far is recent
                    // any more. A quote of time 10000 counts up to 14999, so its end is 15000.
                    if (p.flash != 0)
                        flashEnd_ = std::max(flashEnd_, q.t + kFlashMs + 1);
                }
            }
            bb.lines.push_back(std::move(bl));
        }
        out.blocks.push_back(std::move(bb));
    }
    return out;
}

// The table is flat: a valid parent is a cell, and cells have no children.
int BoardModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(rows().size()); }

int BoardModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : fixedColumns() + int(books_.size());
}

// The plain text of a cell, with a line break between its parts. It is built from the same cached
// cells as the marks, so the two agree.
QString BoardModel::cellText(int row, int column) const
{
    if (row < 0 || size_t(row) >= rows().size())
        return {};
    const MatchRow& r = rows()[size_t(row)];
    const BoardCol kind = columnKind(column);
    // Answered before cells() is called, so the row number alone does not cause the row's texts to
    // be made.
    if (kind == BoardCol::Index)
        return QString::number(row + 1);
    const BoardRowCells& c = cells(row);
    const Live* lv = liveOf(row);
    QStringList lines;
    switch (kind) {
    case BoardCol::League: return lv ? c.leagueShort + u'\n' + c.score : c.leagueShort;
    case BoardCol::Time:
        // A live match shows its running clock in place of the kick-off, or a fixed word when the
        // clock has no text.
        if (lv) {
            const QString clock = lv->clock();
            return clock.isEmpty() ? QStringLiteral("滚球") : clock;
        }
        return c.date.isEmpty() ? QString() : c.date + u'\n' + c.time;
    case BoardCol::Teams: {
        QString home = r.home, away = r.away;
        if (lv) {
            // Adds only counts of at least 1: two yellow cards and five corners give " 黄2 角5", and
            // a side without any keeps its bare name.
            auto marks = [&](int side) {
                QString t;
                if (c.yellow[size_t(side)] >= 1)
                    t += QStringLiteral(" 黄") + QString::number(c.yellow[size_t(side)]);
                if (c.red[size_t(side)] >= 1)
                    t += QStringLiteral(" 红") + QString::number(c.red[size_t(side)]);
                if (c.corners[size_t(side)] >= 1)
                    t += QStringLiteral(" 角") + QString::number(c.corners[size_t(side)]);
                return t;
            };
            home += marks(0);
            away += marks(1);
        }
        return home + u'\n' + away;
    }
    case BoardCol::Type:
        // One label per block, whereas the line, best and book columns give one text line per
        // betting line.
        for (const BoardBlock& b : c.blocks)
            lines << BoardText::typeLabel(b.mk);
        return lines.join(u'\n');
    case BoardCol::Line:
        for (const BoardBlock& b : c.blocks)
            for (const BoardLine& l : b.lines)
                lines << l.lineText;
        return lines.join(u'\n');
    case BoardCol::Best:
        for (const BoardBlock& b : c.blocks)
            for (const BoardLine& l : b.lines) {
                QStringList p;
                for (int k = 0; k < b.n; ++k)
                    p << l.best[size_t(k)];
                lines << p.join(u' ');
            }
        return lines.join(u'\n');
    case BoardCol::Book: {
        const int bi = bookIndex(column);
        for (const BoardBlock& b : c.blocks)
            for (const BoardLine& l : b.lines) {
                // An empty entry still takes up its line, so that the texts of this column stay
                // level with those of the line column.
                if (bi < 0 || size_t(bi) >= l.books.size()) {
                    lines << QString();
                    continue;
                }
                const BoardBookLine& cell = l.books[size_t(bi)];
                if (!cell.has) {
                    lines << (cell.susp ? QStringLiteral("封") : QString());
                    continue;
                }
                QStringList p;
                for (int k = 0; k < b.n; ++k)
                    p << cell.p[size_t(k)].text;
                // A quote on another line is led by that line, then come its prices, parted by
                // blanks.
                lines << (cell.own.isEmpty() ? QString() : cell.own + u' ') + p.join(u' ');
            }
        return lines.join(u'\n');
    }
    case BoardCol::Index: break;
    }
    return {};
}

QVariant BoardModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= columnCount())
        return {};
    switch (role) {
    case Qt::DisplayRole: return cellText(index.row(), index.column());
    case MatchIdRole: return rows()[size_t(index.row())].id;
    case BookRole: {
        const int bi = bookIndex(index.column());
        // Fixed columns answer with an invalid variant, which a caller can tell from a book with
        // an empty name.
        return bi < 0 ? QVariant() : QVariant(books_[bi]);
    }
    case ColumnKindRole: return int(columnKind(index.column()));
    case RowHeightRole: return rowHeight(index.row());
    case HighlightRole: return highlighted(index.row());
    default: return {};
    }
}

QVariant BoardModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Row headings and sections out of range are left to the base class; only the column headings
    // are the model's own.
    if (orientation != Qt::Horizontal || section < 0 || section >= columnCount())
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (role) {
    case Qt::DisplayRole: return headerText(section);
    case BookRole: {
        const int bi = bookIndex(section);
        return bi < 0 ? QVariant() : QVariant(books_[bi]);
    }
    case ColumnKindRole: return int(columnKind(section));
    default: return {};
    }
}
