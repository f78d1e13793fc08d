/*
 * Builds the ordered bookmaker list from the store and lets a dialog edit copies of the hidden
 * set, the formats and the order. The constructor copies the settings, the setters and move()
 * change only those copies and emit changed(), and confirm() writes them back together. Most edits
 * act on the selected code, which is kept as text and not as an index, so it survives reordering.
 */
#include "board/books_model.h"

#include "board/board_rows.h"

#include <algorithm>

QStringList BooksState::listFor(Store& store)
{
    rowsOf(store); // brings the store's books up to date
    QStringList list;
    auto add = [&](const QString& code) {
        if (!list.contains(code))
            list << code;
    };
    // A server list, when there is one, is used alone: hidden or ordered codes it lacks are left
    // out here.
    if (!store.serverBooks().isEmpty()) {
        for (const QString& c : store.serverBooks())
            add(c);
    } else {
        for (const QString& c : store.books())
            add(c);
        for (const QString& c : store.display().hiddenBooks)
            add(c);
        for (const QString& c : store.display().bookOrder)
            add(c);
    }
    // With the user's order {b, a} and the server list {a, b, c} the keys are b 0, a 1 and c 502,
    // so the list reads b, a, c.
    auto at = [&](const QString& code) {
        const qsizetype i = store.display().bookOrder.indexOf(code);
        if (i >= 0)
            return qsizetype(i);
        const qsizetype j = store.serverBooks().indexOf(code);
        return j >= 0 ? 500 + j : qsizetype(999);
    };
    std::stable_sort(list.begin(), list.end(), [&](const QString& a, const QString& b) {
        const qsizetype ka = at(a), kb = at(b);
        return ka != kb ? ka < kb : a < b;
    });
    return list;
}

BooksState::BooksState(Store& store, QStringList names, QObject* parent)
    : QObject(parent), store_(&store), names_(std::move(names)), hide_(store.display().hiddenBooks),
      fmt_(store.display().bookFmt)
{
    sel_ = names_.isEmpty() ? QString() : names_.first();
}

int BooksState::shownCount() const
{
    // Counts over names_, because hide_ may hold codes that the dialog does not list.
    return int(std::count_if(names_.begin(), names_.end(), [&](const QString& c) { return !hide_.contains(c); }));
}

bool BooksState::allTicked() const { return !names_.isEmpty() && shownCount() == names_.size(); }

QString BooksState::countText() const
{
    return QStringLiteral("已选择 ") + QString::number(shownCount()) + QStringLiteral(" / ")
        + QString::number(names_.size());
}

QString BooksState::fmtOf(const QString& code) const
{
    auto it = fmt_.find(code);
    return it != fmt_.end() && it->second == u"my" ? QStringLiteral("my") : QStringLiteral("hk");
}

QString BooksState::fmtName(const QString& fmt)
{
    return fmt == u"my" ? QStringLiteral("马来盘") : QStringLiteral("香港盘");
}

bool BooksState::canUp() const { return names_.indexOf(sel_) > 0; }

bool BooksState::canDown() const
{
    const qsizetype i = names_.indexOf(sel_);
    return i >= 0 && i < names_.size() - 1;
}

QString BooksState::positionText() const
{
    return QStringLiteral("当前位于第 ") + QString::number(names_.indexOf(sel_) + 1)
        + QStringLiteral(" 位，列表顺序同步到主界面");
}

void BooksState::setAll(bool ticked)
{
    // Ticking all empties the whole set, unlisted codes included, while unticking adds only the
    // listed ones.
    if (ticked)
        hide_.clear();
    else
        for (const QString& c : names_)
            hide_.insert(c);
    emit changed();
}

void BooksState::setTicked(const QString& code, bool ticked)
{
    sel_ = code;
    if (ticked)
        hide_.erase(code);
    else
        hide_.insert(code);
    emit changed();
}

void BooksState::select(const QString& code)
{
    sel_ = code;
    emit changed();
}

void BooksState::setFmt(const QString& fmt)
{
    if (sel_.isEmpty())
        return;
    fmt_[sel_] = fmt;
    fmtChanged_ = true;
    emit changed();
}

void BooksState::move(int d)
{
    const qsizetype i = names_.indexOf(sel_);
    const qsizetype j = i + d;
    // The test of i is needed on its own: with nothing found i is -1, and a step of 1 would make j
    // a valid 0.
    if (i < 0 || j < 0 || j >= names_.size())
        return;
    names_.swapItemsAt(i, j);
    emit changed();
}

void BooksState::confirm()
{
    // The pointer clears itself when the store is destroyed, so a dialog that outlives it writes
    // nothing.
    if (!store_)
        return;
    Store& s = *store_;
    s.editDisplay([&](DisplaySettings& d) {
        d.hiddenBooks = hide_;
        d.bookFmt = fmt_;
        d.bookOrder = names_;
        if (fmtChanged_ && d.oddsFmt != u"mix")
            d.oddsFmt = QStringLiteral("mix");
    });
    s.touch();
}

QString BooksState::labelOf(const QString& code) const { return store_ ? store_->bookLabel(code) : code; }
