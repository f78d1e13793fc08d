/*
 * Paints a scrolling table by hand and turns mouse events into column drags, row taps and cell
 * double clicks. Content arrives through setContent(); recompute() merges the default widths with
 * the user's overrides into eff_, from which the geometry helpers, the hit tests and the paint all
 * take their columns. Painting and double clicks ask the row builder for rows on demand, so no
 * cell is stored between events. A tap is parked behind a timer until it is clear that no double
 * click follows. Width overrides are read from a layout file at the first show and written back
 * when a drag ends or a width is reset.
 */
#include "radar/ui/radar_column_table.h"

#include "core/json.h"
#include "core/ui/theme.h"
#include "core/ui/widgets.h"
#include "platform/app_paths.h"
#include "platform/atomic_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStaticText>
#include <QStyleHints>
#include <QTimer>
#include <QToolTip>
#include <algorithm>
#include <cmath>

namespace {

// Applied to defaults, drags and file values alike: 30 becomes 44 and 5000 becomes 1200.
double clampWidth(double w) { return std::clamp(w, RadarColumnTable::kMinW, RadarColumnTable::kMaxW); }

// Only these ids get a layout file. A table of another id can still be resized, but its widths
// last only as long as the widget.
const QStringList& layoutTypes()
{
    static const QStringList t = {QStringLiteral("dash"), QStringLiteral("mis"), QStringLiteral("eu"),
                                  QStringLiteral("water"), QStringLiteral("line")};
    return t;
}

} // namespace

RadarColumnTable::RadarColumnTable(const QString& id, bool resizable, QWidget* parent)
    : QAbstractScrollArea(parent), id_(id), resizable_(resizable)
{
    setObjectName(QStringLiteral("radar-columns-") + id);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Without tracking, moves arrive only while a button is held, and the cursor could not change
    // over a grip.
    viewport()->setMouseTracking(true);
    // paintEvent() fills the whole surface itself.
    viewport()->setAutoFillBackground(false);
    verticalScrollBar()->setSingleStep(kRowH);
    horizontalScrollBar()->setSingleStep(24);
    tapTimer_ = new QTimer(this);
    tapTimer_->setSingleShot(true);
    // A coarse timer may fire some percent early, which would let a tap run while a second click
    // could still make it a double click.
    tapTimer_->setTimerType(Qt::PreciseTimer);
    connect(tapTimer_, &QTimer::timeout, this, &RadarColumnTable::runPendingTap);
}

bool RadarColumnTable::tapPending() const { return bool(pendingTap_); }

// Runs the parked tap at most once, from the timer or from a double click that has no action of
// its own.
void RadarColumnTable::runPendingTap()
{
    tapTimer_->stop();
    // The tap is moved out and the member cleared before the call, so tapPending() is already
    // false inside it and a new tap parked meanwhile is not wiped. A moved-from function has no
    // guaranteed state, hence the explicit reset.
    std::function<void()> tap = std::move(pendingTap_);
    pendingTap_ = {};
    if (tap)
        tap();
}

void RadarColumnTable::setContent(QStringList headers, std::vector<double> widths, int rowCount, RowBuilder rowBuilder,
                                  std::function<void(int)> onTap)
{
    headers_ = std::move(headers);
    defaults_ = std::move(widths);
    // Keeps one width per header: missing ones become 100, surplus ones are dropped. The paint and
    // the hit tests index by eff_, whose size follows from this.
    defaults_.resize(size_t(headers_.size()), 100);
    rowCount_ = std::max(0, rowCount);
    rowBuilder_ = std::move(rowBuilder);
    onTap_ = std::move(onTap);
    // The selection is a row index, not tied to a record. It is dropped only when the new content
    // is too short to hold it.
    if (selected_ && *selected_ >= rowCount_)
        selected_.reset();
    recompute();
}

// The key of an override joins position and header, such as "2:Name". A column that moves or is
// renamed therefore falls back to its default width, while the old entry stays in the map and in
// the file.
QString RadarColumnTable::columnId(int column) const
{
    return QString::number(column) + u':' + (column >= 0 && column < headers_.size() ? headers_[column] : QString());
}

// Must run after each change of defaults_ or overrides_. It refreshes eff_ first, because
// syncBars() derives the scroll range from it.
void RadarColumnTable::recompute()
{
    eff_.resize(defaults_.size());
    for (size_t i = 0; i < defaults_.size(); ++i) {
        auto it = overrides_.constFind(columnId(int(i)));
        eff_[i] = clampWidth(it != overrides_.constEnd() ? *it : defaults_[i]);
    }
    syncBars();
    viewport()->update();
}

// Defaults of 100 and 30 give 8 + 100 + 44 + 8 = 160, as the second is raised to the minimum.
double RadarColumnTable::fullWidth() const
{
    double w = 2 * kMargin;
    for (double c : eff_)
        w += c;
    return w;
}

// At least the viewport's width, so row stripes and the header band reach the right edge when the
// columns are narrow.
int RadarColumnTable::contentWidth() const { return std::max(int(std::ceil(fullWidth())), viewport()->width()); }

// Recomputes both scroll ranges; the bars pull their values back into range when it shrinks. With
// 20 rows and a viewport 312 high, 280 pixels remain below the header and the vertical range is
// 0..20 * 28 - 280 = 280.
void RadarColumnTable::syncBars()
{
    QScrollBar* h = horizontalScrollBar();
    h->setPageStep(viewport()->width());
    h->setRange(0, std::max(0, contentWidth() - viewport()->width()));
    QScrollBar* v = verticalScrollBar();
    const int rowsH = std::max(0, viewport()->height() - kHeaderH);
    v->setPageStep(std::max(kRowH, rowsH));
    v->setRange(0, std::max(0, rowCount_ * kRowH - rowsH));
}

// Rounds the running sum, not each width, so neighbours share an edge without gaps or drift. Two
// columns of 50.5 start at 8 and 59 and end at 109, making them 51 and 50 pixels wide. Passing the
// column count gives the right edge of the last column.
int RadarColumnTable::columnLeft(int column) const
{
    double x = kMargin;
    for (int i = 0; i < column && i < int(eff_.size()); ++i)
        x += eff_[size_t(i)];
    return int(std::round(x));
}

QRect RadarColumnTable::headerRect(int column) const
{
    if (column < 0 || column >= int(eff_.size()))
        return {};
    const int x = columnLeft(column) - horizontalScrollBar()->value();
    // The width is the difference of two rounded edges, which keeps it in step with the edges the
    // paint uses.
    return {x, 0, columnLeft(column + 1) - columnLeft(column), kHeaderH};
}

QRect RadarColumnTable::gripRect(int column) const
{
    if (!resizable_)
        return {};
    const QRect h = headerRect(column);
    if (h.isNull())
        return {};
    // QRect::right() is the last pixel inside, hence the + 1. A header at x 8 and 100 wide ends at
    // 107, and its grip covers 98..107.
    return {h.right() + 1 - kGripW, 0, kGripW, kHeaderH};
}

// The result may lie partly or wholly behind the header or outside the viewport, since only the
// indexes are checked.
QRect RadarColumnTable::cellRect(int row, int column) const
{
    const QRect h = headerRect(column);
    if (h.isNull() || row < 0 || row >= rowCount_)
        return {};
    return {h.x(), kHeaderH + row * kRowH - verticalScrollBar()->value(), h.width(), kRowH};
}

int RadarColumnTable::gripAt(const QPoint& p) const
{
    if (!resizable_ || p.y() < 0 || p.y() >= kHeaderH)
        return -1;
    for (int i = 0; i < int(eff_.size()); ++i)
        if (gripRect(i).contains(p))
            return i;
    return -1;
}

// Tests only the height, so a point right of the last column still hits the row. At scroll 0, y =
// 100 gives (100 - 32) / 28 = row 2.
int RadarColumnTable::rowAt(const QPoint& p) const
{
    if (p.y() < kHeaderH)
        return -1;
    const int row = (p.y() - kHeaderH + verticalScrollBar()->value()) / kRowH;
    return row >= 0 && row < rowCount_ ? row : -1;
}

// ---------------------------------------------------------------- the layout file

QString RadarColumnTable::layoutFileFor(const QString& id, bool resizable)
{
    if (!resizable || !layoutTypes().contains(id))
        return {};
    return AppPaths::productFolder() + QStringLiteral("/radar-layout/") + id + QStringLiteral(".json");
}

// Anything unreadable, oversized or of an unexpected shape leaves the default widths in force
// without a message.
void RadarColumnTable::load()
{
    // Set before the checks, so a missing or bad file is not tried again at each show.
    loaded_ = true;
    const QString path = layoutFile();
    if (path.isEmpty())
        return;
    QFile f(path);
    if (!f.exists() || f.size() > kMaxFileBytes || !f.open(QIODevice::ReadOnly))
        return;
    // Reads one byte past the limit, which reveals a file that grew after the size check.
    const QByteArray bytes = f.read(kMaxFileBytes + 1);
    if (bytes.size() > kMaxFileBytes)
        return;
    const std::optional<Json> j = JsonUtil::strictObject(bytes);
    if (!j)
        return;
    const auto version = j->find("version");
    const auto columns = j->find("columns");
    if (version == j->end() || !version->is_number() || version->get<double>() != 1 || columns == j->end()
        || !columns->is_object())
        return;
    // Bad entries are skipped one by one and the rest still count. Keys of columns not in the
    // current headers are kept too, ready for content that has them.
    for (auto it = columns->begin(); it != columns->end(); ++it) {
        if (!it.value().is_number())
            continue;
        const double w = it.value().get<double>();
        if (!std::isfinite(w) || w <= 0)
            continue;
        overrides_[JsonUtil::toQ(it.key())] = clampWidth(w);
    }
    recompute();
}

bool RadarColumnTable::save()
{
    const QString path = layoutFile();
    // A table without a layout file has nothing to write, which counts as success.
    if (path.isEmpty())
        return true;
    Json columns = Json::object();
    for (auto it = overrides_.constBegin(); it != overrides_.constEnd(); ++it)
        columns[JsonUtil::toStd(it.key())] = double(it.value());
    Json doc = Json::object();
    doc["version"] = 1;
    doc["columns"] = std::move(columns);
    QString error;
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        error = QStringLiteral("mkpath");
    } else {
        // The data goes to a sibling file that then replaces the real one, so a failed write
        // leaves the previous layout intact. The sibling is removed if either step fails.
        const QString next = path + QStringLiteral(".next");
        error = AtomicFile::writeSynced(next, JsonUtil::dumpBytes(doc));
        if (error.isEmpty())
            error = AtomicFile::replace(next, path);
        if (!error.isEmpty())
            AtomicFile::removeQuietly(next);
    }
    if (error.isEmpty())
        return true;
    if (isVisible())
        showSnack(this, QString::fromUtf8(kSaveFailed), 4000);
    // Emitted even while the table is hidden, when no snack bar is shown.
    emit saveFailed();
    return false;
}

// ---------------------------------------------------------------- events

void RadarColumnTable::showEvent(QShowEvent* e)
{
    if (!loaded_)
        load();
    QAbstractScrollArea::showEvent(e);
}

void RadarColumnTable::resizeEvent(QResizeEvent* e)
{
    QAbstractScrollArea::resizeEvent(e);
    // Widths do not depend on the viewport, so only the scroll ranges need updating.
    syncBars();
}

// The header must stay in place vertically, so the whole viewport is repainted from the bar
// values.
void RadarColumnTable::scrollContentsBy(int, int) { viewport()->update(); }

void RadarColumnTable::mousePressEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton)
        return;
    const QPoint p = e->position().toPoint();
    // The grip is tested first and returns early, so starting a drag does not press a row.
    const int grip = gripAt(p);
    if (grip >= 0) {
        dragColumn_ = grip;
        // Global coordinates and the width at the press are the fixed base of the drag; the start
        // width is the clamped one the user sees.
        dragStartX_ = e->globalPosition().x();
        dragStartWidth_ = eff_[size_t(grip)];
        return;
    }
    pressedRow_ = rowAt(p);
    if (pressedRow_ >= 0)
        viewport()->update();
}

void RadarColumnTable::mouseMoveEvent(QMouseEvent* e)
{
    const QPoint p = e->position().toPoint();
    if (dragColumn_ >= 0 && dragStartX_ && dragStartWidth_) {
        // Measured from the start of the drag, not from the last move, so clamping loses nothing.
        // From 100, a move of -80 holds at 44, and coming back to -10 gives 90.
        const double w = clampWidth(*dragStartWidth_ + (e->globalPosition().x() - *dragStartX_));
        overrides_[columnId(dragColumn_)] = w;
        recompute();
        return;
    }
    viewport()->setCursor(gripAt(p) >= 0 ? Qt::SplitHCursor : Qt::ArrowCursor);
}

// Also reached through viewportEvent(). Clearing the column before save() makes a second call for
// the same drag do nothing.
void RadarColumnTable::endDrag()
{
    if (dragColumn_ < 0)
        return;
    dragColumn_ = -1;
    save();
}

void RadarColumnTable::mouseReleaseEvent(QMouseEvent* e)
{
    if (dragColumn_ >= 0) {
        endDrag();
        return;
    }
    const int row = rowAt(e->position().toPoint());
    // A press counts as a tap only if it is released on the same row. The release that follows a
    // double click finds pressedRow_ at -1 and parks nothing.
    const bool tap = pressedRow_ >= 0 && row == pressedRow_;
    pressedRow_ = -1;
    viewport()->update();
    if (!tap)
        return;
    // The highlight does not wait for the timer. The update() above only schedules a paint, which
    // will already see this value.
    selected_ = row;
    if (!onTap_)
        return;
    // The tap acts on the rows of this build, even when new ones come in while it waits.
    pendingTap_ = [onTap = onTap_, row] { onTap(row); };
    // A later tap within the interval overwrites the parked one and restarts the wait.
    tapTimer_->start(QGuiApplication::styleHints()->mouseDoubleClickInterval());
}

// Qt delivers press, release, double click, release, so the first click has usually parked its tap
// by now. On a grip the override is removed and the column returns to its default width.
void RadarColumnTable::mouseDoubleClickEvent(QMouseEvent* e)
{
    const QPoint p = e->position().toPoint();
    const int grip = gripAt(p);
    if (grip >= 0) {
        dragColumn_ = -1;
        overrides_.remove(columnId(grip));
        recompute();
        save();
        return;
    }
    const int row = rowAt(p);
    std::function<void()> action;
    for (int c = 0; row >= 0 && rowBuilder_ && c < int(eff_.size()); ++c) {
        if (!cellRect(row, c).contains(p))
            continue;
        // Builds the one row that was hit, because cells are not kept after a paint. The action is
        // copied out, as the row is gone before it runs.
        const RadarRow cells = rowBuilder_(row, eff_);
        if (c < int(cells.size()))
            action = cells[size_t(c)].onDouble;
        break;
    }
    if (!action) {
        // Nothing to run here: the first click's tap runs now.
        runPendingTap();
        return;
    }
    // A double click is no tap: the first click's tap is dropped.
    tapTimer_->stop();
    pendingTap_ = {};
    action();
}

bool RadarColumnTable::viewportEvent(QEvent* e)
{
    switch (e->type()) {
    case QEvent::ToolTip: {
        auto* h = static_cast<QHelpEvent*>(e);
        if (gripAt(h->pos()) >= 0)
            QToolTip::showText(h->globalPos(), QString::fromUtf8(kGripTip), viewport());
        else
            QToolTip::hideText();
        return true;
    }
    case QEvent::Leave:
        // During a drag the pointer may leave the viewport, and the split cursor should stay.
        if (dragColumn_ < 0)
            viewport()->unsetCursor();
        break;
    case QEvent::UngrabMouse:
    case QEvent::Hide:
        endDrag(); // a cancelled drag saves as its end does
        break;
    default: break;
    }
    return QAbstractScrollArea::viewportEvent(e);
}

// ---------------------------------------------------------------- painting

void RadarColumnTable::paintEvent(QPaintEvent*)
{
    QPainter p(viewport());
    const int vw = viewport()->width(), vh = viewport()->height();
    const int hx = horizontalScrollBar()->value();
    const int vy = verticalScrollBar()->value();
    const int cw = contentWidth();
    const QColor line = Pal::line(), text = Pal::text();
    p.fillRect(rect(), Pal::surface());

    const QFont normal = uiFont(12.5), bold = uiFont(12.5, 700);
    const QFontMetrics fmNormal(normal), fmBold(bold);
    // Old widths and texts would otherwise pile up, since each drag step makes new keys.
    if (textCache_.size() > 6000)
        textCache_.clear();
    std::optional<bool> curBold;
    QColor curPen;
    // Column edges once per paint.
    std::vector<int> lefts(eff_.size() + 1);
    for (size_t c = 0; c <= eff_.size(); ++c)
        lefts[c] = columnLeft(int(c)) - hx;
    QVector<QRect> borders;
    // Texts are laid out once per text, width and weight; a paint only places them. An elided
    // text fits its box, so cells need no clip of their own.
    auto drawText = [&](const QRect& box, const QString& s, bool isBold, const QColor& c) {
        // Leaves 8 pixels free on both sides, so a box 100 wide holds 84 pixels of text.
        const QRect inner = box.adjusted(kMargin, 0, -kMargin, 0);
        if (inner.width() <= 0 || s.isEmpty())
            return;
        QString key = s;
        key += QChar(0x1f);
        // Doubling the width leaves the lowest bit for the weight: 84 gives 168 for normal and 169
        // for bold. Colour is left out because the pen supplies it at drawing time.
        key += QString::number(inner.width() * 2 + (isBold ? 1 : 0));
        auto it = textCache_.find(key);
        if (it == textCache_.end()) {
            const QFontMetrics& fm = isBold ? fmBold : fmNormal;
            QStaticText st(fm.elidedText(s, Qt::ElideRight, inner.width()));
            // Stops Qt from reading text that looks like markup as rich text.
            st.setTextFormat(Qt::PlainText);
            st.setPerformanceHint(QStaticText::AggressiveCaching);
            st.prepare(QTransform(), isBold ? bold : normal);
            it = textCache_.insert(key, st);
        }
        if (isBold != curBold) {
            p.setFont(isBold ? bold : normal);
            curBold = isBold;
        }
        if (c != curPen) {
            p.setPen(c);
            curPen = c;
        }
        const QFontMetrics& fm = isBold ? fmBold : fmNormal;
        p.drawStaticText(QPointF(inner.x(), inner.y() + (inner.height() - fm.height()) / 2.0), *it);
    };

    // Rows: only those in view are built.
    built_ = 0;
    p.save();
    // Keeps a half-scrolled first row out of the header band.
    p.setClipRect(0, kHeaderH, vw, std::max(0, vh - kHeaderH));
    if (rowCount_ == 0) {
        p.setPen(Pal::text3());
        p.setFont(uiFont(13));
        p.drawText(QRect(0, kHeaderH, vw, std::max(0, vh - kHeaderH)), Qt::AlignCenter, QString::fromUtf8(kEmptyText));
    } else if (rowBuilder_) {
        const int first = vy / kRowH;
        // Includes partly visible rows. With vy = 50 and 280 pixels for rows, first is 1 and last
        // is 330 / 28 = 11, unless the table ends sooner.
        const int last = std::min(rowCount_ - 1, (vy + std::max(0, vh - kHeaderH)) / kRowH);
        const QColor zebra = Pal::zebra(), sel = Pal::sel();
        for (int r = first; r <= last; ++r) {
            const int y = kHeaderH + r * kRowH - vy;
            const QRect rowRect(-hx, y, cw, kRowH);
            // Selection wins over the zebra stripe; the press tint is laid over either one.
            if (selected_ == r)
                p.fillRect(rowRect, sel);
            else if (r % 2 == 1)
                p.fillRect(rowRect, zebra);
            if (pressedRow_ == r) {
                QColor press = text;
                press.setAlphaF(0.06);
                p.fillRect(rowRect, press);
            }
            const RadarRow cells = rowBuilder_(r, eff_);
            ++built_;
            for (int c = 0; c < int(eff_.size()); ++c) {
                const QRect box(lefts[size_t(c)], y, lefts[size_t(c) + 1] - lefts[size_t(c)], kRowH);
                // Skips columns scrolled out sideways and leaves missing cells of a short row
                // blank.
                if (box.right() >= 0 && box.left() < vw && c < int(cells.size())) {
                    const RadarCell& cell = cells[size_t(c)];
                    drawText(box, cell.text, cell.bold, cell.color.isValid() ? cell.color : text);
                }
            }
            borders.append(QRect(rowRect.left(), y + kRowH - 1, rowRect.width(), 1));
        }
        // Column borders run through all rows in view: one solid strip each.
        const int top = kHeaderH + first * kRowH - vy;
        const int bottom = kHeaderH + (last + 1) * kRowH - vy;
        // Starts at 1 because each strip is the last pixel of the column before it, in line with
        // the header's border.
        for (size_t c = 1; c < lefts.size(); ++c)
            borders.append(QRect(lefts[c] - 1, top, 1, bottom - top));
        for (const QRect& b : borders)
            p.fillRect(b, line);
    }
    p.restore();
    curBold.reset(); // the restore took font and pen back
    curPen = QColor();

    // Header: scrolls sideways with the rows, never vertically.
    p.fillRect(QRect(-hx, 0, cw, kHeaderH), Pal::surface2());
    const QColor mark = Pal::text3();
    for (int c = 0; c < int(eff_.size()); ++c) {
        const QRect box = headerRect(c);
        if (box.right() < 0 || box.left() >= vw)
            continue;
        // The text gives up two pixels for the grip mark and the border beside it.
        drawText(resizable_ ? box.adjusted(0, 0, -2, 0) : box, headers_.value(c), true, text);
        p.fillRect(QRect(box.right(), 0, 1, kHeaderH), line);
        if (resizable_) {
            const QRect g = gripRect(c);
            p.fillRect(QRect(g.right() - 1, (kHeaderH - 24) / 2, 1, 24), mark);
        }
    }
}
