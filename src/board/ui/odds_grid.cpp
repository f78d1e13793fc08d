/*
 * Draws a scrollable table of matches against bookmakers' odds straight onto one viewport, header
 * included, and turns pointer events into prices, menus, tooltips and hover cards. A model
 * supplies rows, columns and cell texts; when it reports a rebuild, column widths and scroll
 * ranges are computed again and a repaint is asked for. Painting and hit testing share the same
 * geometry helpers, so a click lands on what was drawn there. Cell texts pass through a cache of
 * laid-out lines and ready pictures, which relies on fonts that stay fixed and on callers naming
 * the real background colour. The hovered row is remembered by number and match id, and scrolling,
 * hiding, leaving or a rebuild can end that hover.
 */
#include "board/ui/odds_grid.h"

#include "core/ui/live_clock.h"

#include "board/board_text.h"
#include "board/ui/board_palette.h"
#include "board/ui/copy_text.h"
#include "board/ui/hover_card.h"
#include "core/sec_tick.h"

#include <QEasingCurve>
#include <QHelpEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QScrollBar>
#include <QStyle>
#include <QTextLayout>
#include <QTimer>
#include <QToolTip>
#include <cmath>
#include <unordered_map>

using BoardText::safeClamp;
using namespace BoardLayout;

namespace {
constexpr int kAnimMs = 250;
constexpr int kCardW = 380;
const QColor kJumpOutline(255, 87, 34);

// One cubic segment from the implied start (0, 0) to (1, 1). With its first control point on the
// start and its second at (0.58, 1), it is the same curve as the CSS ease-out timing: quick at
// first, slowing into the end.
QEasingCurve easeOut()
{
    QEasingCurve c(QEasingCurve::BezierSpline);
    c.addCubicBezierSegment(QPointF(0, 0), QPointF(0.58, 1), QPointF(1, 1));
    return c;
}

// A column narrower than its padding gives a negative width, which is raised to 0 here.
QString elided(const QFontMetrics& fm, const QString& text, int w)
{
    return fm.elidedText(text, Qt::ElideRight, std::max(0, w));
}

QColor chipBg(BoardText::Chip c)
{
    // There is no default label, so a compiler can warn when a new chip kind is added. X2 leaves
    // the switch and takes the return below, as a value outside the enum would.
    switch (c) {
    case BoardText::Chip::Ah: return Pal::ahBg();
    case BoardText::Chip::Ou: return Pal::ouBg();
    case BoardText::Chip::Hh: return Pal::hhBg();
    case BoardText::Chip::X2: break;
    }
    return Pal::x2Bg();
}

QColor chipFg(BoardText::Chip c)
{
    switch (c) {
    case BoardText::Chip::Ah: return Pal::ahFg();
    case BoardText::Chip::Ou: return Pal::ouFg();
    case BoardText::Chip::Hh: return Pal::hhFg();
    case BoardText::Chip::X2: break;
    }
    return Pal::x2Fg();
}

// Tooltips show server texts literally: escaped, so nothing in them is read as markup.
void plainTip(const QPoint& global, const QString& text, QWidget* w)
{
    // The pre style keeps runs of spaces and line breaks in the server's text, which rich text
    // would otherwise collapse.
    QToolTip::showText(
        global, QStringLiteral("<span style=\"white-space:pre\">") + text.toHtmlEscaped() + QStringLiteral("</span>"),
        w);
}
} // namespace

// The board's texts, laid out once and kept across paints and rebuilds. A full board repeats a few
// hundred distinct texts (prices, lines, names) thousands of times; shaping a text costs far more
// than drawing it, and blending its glyphs far more than copying pixels. So each text is kept as
// its laid-out line and, per pen and background colour, as a picture of it on that background:
// drawing it is then one opaque copy. Entries are keyed by the font member, the elision width and
// the text; the fonts never change after construction.
class OddsGrid::TextCache {
public:
    // A sprite is matched by pen, background and the pixel ratio stored in its image. The
    // background is part of the picture, so it fits just the places filled with that exact colour.
    struct Sprite {
        QRgb pen = 0;
        QRgb bg = 0;
        QImage image; // the line at (kPad, 0) on bg, one pad column each side
    };
    // The two widths have different uses: width decides whether the text overflows its rectangle,
    // advance decides where the line starts.
    struct Entry {
        std::unique_ptr<QTextLayout> layout; // one line at (0, 0); null for an empty text
        qreal width = 0;                     // natural width, the text's bounds
        qreal height = 0;                    // ascent + descent
        qreal advance = 0;                   // what alignment places
        int fmAdvance = -1;                  // QFontMetrics::horizontalAdvance, on first request
        std::vector<Sprite> sprites;
    };
    static constexpr int kPad = 1; // glyphs may overhang their advance by a pixel

    // Finds or builds the entry for a text. The key holds the font's address, so callers must pass
    // a font that lives as long as the cache, not a temporary. The returned reference survives
    // later insertions, as map nodes do not move, but not a later call that finds the map full, so
    // it must not be held across another get.
    Entry& get(const QFont& font, const QString& text, int elideW, const QPaintDevice* device, Qt::LayoutDirection dir)
    {
        Key key{&font, elideW, text};
        auto it = map_.find(key);
        if (it != map_.end())
            return it->second;
        if (map_.size() >= kMaxEntries)
            clear(); // a long evening of team names; refilled by the next paints
        Entry e;
        // A negative elideW means the text is kept whole; 0 or more shortens it to that many
        // pixels. The key keeps the full text and the width, so the shortening is done once per
        // pair.
        const QString shown =
            elideW >= 0 ? QFontMetrics(font).elidedText(text, Qt::ElideRight, std::max(0, elideW)) : text;
        // When elision leaves nothing, the entry is stored with a null layout, and the caller has
        // to check for that before drawing.
        if (!shown.isEmpty()) {
            // The placement QPainter::drawText gives one unwrapped line.
            e.layout = std::make_unique<QTextLayout>(shown, font, device);
            QTextOption opt;
            opt.setTextDirection(dir);
            e.layout->setTextOption(opt);
            // Keeps the shaped glyphs after endLayout, so later draws of the same line do not
            // shape it again.
            e.layout->setCacheEnabled(true);
            e.layout->beginLayout();
            QTextLine line = e.layout->createLine();
            // A width far beyond a cell text keeps the single created line from wrapping; without
            // it the rest of a long text would be lost, since no second line is made.
            line.setLineWidth(0x01000000);
            line.setPosition(QPointF(0, 0));
            e.layout->endLayout();
            e.width = line.naturalTextWidth();
            e.height = line.ascent() + line.descent(); // unrounded, as drawText centres it
            e.advance = line.horizontalAdvance();
        }
        return map_.emplace(std::move(key), std::move(e)).first->second;
    }

    // The entry's line in pen on bg at a device pixel ratio, drawn on first request.
    const QImage& sprite(Entry& e, const QColor& pen, const QColor& bg, qreal dpr)
    {
        // A text has few colour pairs, so a linear search is enough. The returned reference points
        // into the entry's vector and holds until the next picture is added or dropped; the caller
        // draws it at once.
        const QRgb pr = pen.rgba(), br = bg.rgba();
        for (const Sprite& s : e.sprites)
            if (s.pen == pr && s.bg == br && s.image.devicePixelRatio() == dpr)
                return s.image;
        // Sizes round up so no edge pixel is cut off. An advance of 30.4 at ratio 1.5 gives (30.4
        // + 2) * 1.5 = 48.6, so 49 pixels; a height of 17 gives 25.5, so 26.
        const QSize px(int(std::ceil((e.advance + 2 * kPad) * dpr)), int(std::ceil(e.height * dpr)));
        // At least 1 by 1, because a painter cannot open on an empty image. The format has no
        // alpha, which makes the later draw a plain copy.
        QImage img(px.expandedTo(QSize(1, 1)), QImage::Format_RGB32);
        // Must be set before the painter opens, so that the line is drawn in logical units and
        // scaled to the device pixels.
        img.setDevicePixelRatio(dpr);
        img.fill(bg);
        {
            // The inner block destroys the painter before img is moved into the list below.
            QPainter ip(&img);
            ip.setPen(pen);
            e.layout->lineAt(0).draw(&ip, QPointF(kPad, 0));
        }
        // The new picture is counted before it joins the list, so the recount after a purge has to
        // add it by hand.
        bytes_ += img.sizeInBytes();
        if (bytes_ > kMaxBytes) {
            // Entries may be in use by the caller: drop only the pictures of the others.
            for (auto& [k, other] : map_)
                if (&other != &e)
                    other.sprites.clear();
            // After the purge just this entry's pictures remain, so the total is built again from
            // them instead of subtracting each dropped one.
            bytes_ = 0;
            for (const Sprite& s : e.sprites)
                bytes_ += s.image.sizeInBytes();
            bytes_ += img.sizeInBytes();
        }
        e.sprites.push_back({pr, br, std::move(img)});
        return e.sprites.back().image;
    }

private:
    // Drops layouts and pictures together, which ends the life of each Entry reference handed out
    // so far; the byte count must go to 0 with them.
    void clear()
    {
        map_.clear();
        bytes_ = 0;
    }

    static constexpr size_t kMaxEntries = 8192;
    // 24 << 20 is 25,165,824 bytes, or 24 MiB. A picture of 60 by 17 pixels takes 4,080 bytes at
    // four bytes a pixel, so about 6,100 of them fit.
    static constexpr qsizetype kMaxBytes = 24 << 20;
    // Fonts compare by address, not by look: fIndex_ and fDate_ are both made by boardFont(11) and
    // still get separate entries. In exchange, no font has to be hashed or compared for a lookup.
    struct Key {
        const QFont* font;
        int elideW;
        QString text;
        bool operator==(const Key&) const = default;
    };
    // Hashes the same three fields that equality compares. A field added to Key must be added here
    // too, or the keys that differ in it will share a bucket.
    struct KeyHash {
        size_t operator()(const Key& k) const { return qHashMulti(0, quintptr(k.font), k.elideW, k.text); }
    };
    std::unordered_map<Key, Entry, KeyHash> map_;
    qsizetype bytes_ = 0;
};

namespace {
// Texts the cache does not lay out the way drawText would (several lines, tabs): drawn directly.
bool plainLine(const QString& text)
{
    // Codes below 0x20 include tab, line feed and carriage return. An empty text counts as plain.
    for (QChar c : text)
        if (c.unicode() < 0x20 || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            return false;
    return true;
}
} // namespace

// Draws one text aligned in r, from a ready picture when the background is known and opaque,
// otherwise from the laid-out line. The colour is the painter's current pen, so callers set it
// first. bg must be the colour already under the text, because the picture covers it. A negative
// elideW turns elision off.
void OddsGrid::text(QPainter& p, const QFont& font, const QRectF& r, int flags, const QString& text, const QColor& bg,
                    int elideW)
{
    if (text.isEmpty())
        return;
    // The direct path passes flags unchanged, since drawText mirrors left and right itself.
    if (!plainLine(text)) {
        p.setFont(font);
        p.drawText(r, flags, elideW >= 0 ? elided(QFontMetrics(font), text, elideW) : text);
        return;
    }
    const Qt::LayoutDirection dir = viewport()->layoutDirection();
    TextCache::Entry& e = texts_->get(font, text, elideW, viewport(), dir);
    // Elision can leave nothing to draw.
    if (!e.layout)
        return;
    // Left and right swap in a right-to-left layout, as drawText does.
    flags = int(QStyle::visualAlignment(dir, Qt::Alignment(flags)));
    // Top and left alignment keep the zeros. xoff places the text's bounds for the overflow test,
    // lineX places the line itself. A text of height 17 in a rectangle of 20 gets a yoff of 1.5;
    // one taller than the rectangle gets a negative yoff and sticks out evenly at both ends.
    qreal yoff = 0, xoff = 0, lineX = 0;
    if (flags & Qt::AlignBottom)
        yoff = r.height() - e.height;
    else if (flags & Qt::AlignVCenter)
        yoff = (r.height() - e.height) / 2;
    if (flags & Qt::AlignRight) {
        xoff = r.width() - e.width;
        lineX = r.width() - e.advance;
    } else if (flags & Qt::AlignHCenter) {
        xoff = (r.width() - e.width) / 2;
        lineX = (r.width() - e.advance) / 2;
    }
    const QPointF at(r.x() + lineX, r.y() + yoff);
    // drawText clips a text that overflows its rectangle.
    const bool overflows = !r.contains(QRectF(r.x() + xoff, r.y() + yoff, e.width, e.height));
    // The picture needs a known opaque background and a plain translation to land on whole pixels.
    if (bg.isValid() && bg.alpha() == 255 && p.transform().type() <= QTransform::TxTranslate) {
        // Set at the start of paintEvent, so this path belongs inside a paint of the viewport.
        const qreal dpr = paintDpr_;
        const QImage& img = texts_->sprite(e, p.pen().color(), bg, dpr);
        // In device pixels: the picture's place, cut to the rectangle when the text overflows it.
        const QPoint o(int(std::lround((at.x() - TextCache::kPad) * dpr)), int(std::lround(at.y() * dpr)));
        QRect dev(o, img.size());
        // A QRectF's right edge is one past its last pixel while QRect's corner is the last pixel
        // itself, hence the -1: left 10 and width 50 at ratio 1 give columns 10 to 59.
        if (overflows)
            dev &= QRect(QPoint(int(std::lround(r.left() * dpr)), int(std::lround(r.top() * dpr))),
                         QPoint(int(std::lround(r.right() * dpr)) - 1, int(std::lround(r.bottom() * dpr)) - 1));
        if (dev.isEmpty())
            return;
        // The same cut in the picture's own pixels. Source and target keep equal sizes, so nothing
        // is scaled.
        const QRect src = dev.translated(-o);
        // The painter works in logical units, so at other ratios the device rectangle is divided
        // back and passed as fractions; at 1 whole coordinates do.
        if (dpr == 1.0)
            p.drawImage(dev.topLeft(), img, src);
        else
            p.drawImage(QRectF(dev.x() / dpr, dev.y() / dpr, dev.width() / dpr, dev.height() / dpr), img, src);
        return;
    }
    // Clipping is set just for texts that need it, to spare the others a save and restore.
    // Intersecting keeps the list clip from paintEvent, so text in a half-scrolled row cannot
    // reach the header.
    if (overflows) {
        p.save();
        p.setClipRect(r, Qt::IntersectClip);
    }
    e.layout->lineAt(0).draw(&p, at);
    if (overflows)
        p.restore();
}

// Gives the width in whole pixels as QFontMetrics counts it, kept in the text's unelided entry. A
// paint of the same text without elision then reuses that layout. -1 marks a width not yet asked
// for.
int OddsGrid::advance(const QFont& font, const QString& text)
{
    TextCache::Entry& e = texts_->get(font, text, -1, viewport(), viewport()->layoutDirection());
    if (e.fmAdvance < 0)
        e.fmAdvance = QFontMetrics(font).horizontalAdvance(text);
    return e.fmAdvance;
}

OddsGrid::OddsGrid(Store* store, PriceFn onPrice, TeamFn onTeam, QWidget* parent)
    : QAbstractScrollArea(parent), model_(new BoardModel(store, this)), onPrice_(std::move(onPrice)),
      onTeam_(std::move(onTeam)), texts_(std::make_unique<TextCache>())
{
    setFrameShape(QFrame::NoFrame);
    // Both bars stay visible, so the viewport keeps its size when a range shrinks to nothing, and
    // column widths do not change as bars come and go.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Without tracking, move events arrive only while a button is held, and hovering would not be
    // noticed.
    viewport()->setMouseTracking(true);
    // Qt no longer clears the viewport before a paint, so paintEvent has to cover each pixel of
    // the area it is given.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    horizontalScrollBar()->setSingleStep(40);
    verticalScrollBar()->setSingleStep(40);

    // These members must not be reassigned later: the text cache knows them by address and would
    // go on serving layouts in the old font.
    fIndex_ = boardFont(11);
    fLeague_ = boardFont(13, 600);
    fScore_ = boardFont(13, 700);
    fClock_ = boardFont(13, 700);
    fDate_ = boardFont(11);
    fTime_ = boardFont(12.5);
    fTeam_ = boardFont(13.5);
    fBadge_ = boardFont(11.5, 700);
    fCorner_ = boardFont(11);
    fChip_ = boardFont(13, 700);
    fLine_ = boardFont(13);
    fPrice_ = boardFont(13.5);
    fPriceBold_ = boardFont(13.5, 600);
    fOwn_ = boardFont(9.5);
    fSusp_ = boardFont(15, 700);
    fHeader_ = boardFont(12.5, 600);
    fEmpty_ = boardFont(14);
    hLeague_ = QFontMetrics(fLeague_).height();
    hDate_ = QFontMetrics(fDate_).height();
    hTime_ = QFontMetrics(fTime_).height();

    // A placeholder without window or builder, so leave() and isOpen() can be called with no null
    // check. updateHover replaces it before the first enter().
    hover_ = new HoverCard(nullptr, kCardW, {}, this);

    connect(model_, &BoardModel::rebuilt, this, &OddsGrid::onRebuilt);
    connect(model_, &BoardModel::jumpTo, this, [this](int row, int y, const QString& book) {
        // Scroll once this build is laid out.
        QTimer::singleShot(0, this, [this, row, y, book] { onJump(row, y, book); });
    });
    // Live clocks blink once a second; only the time column of the visible rows is repainted.
    connect(&secTick(), &SecTick::changed, this, [this] {
        for (int c = 0; c < model_->fixedColumns(); ++c)
            if (model_->columnKind(c) == BoardCol::Time)
                viewport()->update(
                    QRect(columnX(c) - horizontalScrollBar()->value(), kHeaderH, kTimeW, viewport()->height()));
    });
    // Sets colW_ and the scroll ranges before the first paint or hit test reads them.
    relayout();
}

// Defined here because unique_ptr needs the complete TextCache to delete it.
OddsGrid::~OddsGrid() = default;

void OddsGrid::setStore(Store* store) { model_->setStore(store); }

// The header is painted inside the viewport, so the rows get what is left below it; a viewport
// shorter than the header gives 0.
int OddsGrid::listHeight() const { return std::max(0, viewport()->height() - kHeaderH); }

// Never less than the viewport, so the horizontal range cannot be negative and the space right of
// the last column still belongs to its row in hit tests.
int OddsGrid::tableWidth() const
{
    const int w = int(std::lround(model_->fixedWidth() + model_->books().size() * colW_));
    return std::max(w, viewport()->width());
}

// Book columns have a fractional width, and each edge is rounded from the full sum so errors do
// not add up. With 400 fixed and a width of 66.4 the edges are 400, 466, 533 and 599. Passing the
// column count gives the right edge of the last column.
int OddsGrid::columnX(int column) const
{
    if (column >= model_->fixedColumns())
        return int(std::lround(model_->fixedWidth() + (column - model_->fixedColumns()) * colW_));
    int x = 0;
    for (int c = 0; c < column; ++c)
        x += model_->fixedColumnWidth(model_->columnKind(c));
    return x;
}

// The distance between two rounded edges, not a rounded width, so neighbours meet without gap or
// overlap. In the columnX example the widths are 66, 67 and 66.
int OddsGrid::columnWidth(int column) const
{
    if (column >= model_->fixedColumns())
        return columnX(column + 1) - columnX(column);
    return model_->fixedColumnWidth(model_->columnKind(column));
}

// In viewport coordinates, with both scroll offsets taken off; rowTop counts from the top of the
// first row, hence the added header.
QRect OddsGrid::cellRect(int row, int column) const
{
    const int x = columnX(column) - horizontalScrollBar()->value();
    const int y = kHeaderH + model_->rowTop(row) - verticalScrollBar()->value();
    return QRect(x, y, columnWidth(column), model_->rowHeight(row));
}

// colW_ comes first because tableWidth() and columnX() read it. Setting a smaller range pulls the
// bar's value back into it, which can call scrollContentsBy from in here. A table of height 2000
// in a list of 600 gives a range of 0 to 1400.
void OddsGrid::relayout()
{
    colW_ = colWidth(viewport()->width(), model_->typed(), int(model_->books().size()));
    QScrollBar* h = horizontalScrollBar();
    h->setPageStep(std::max(1, viewport()->width()));
    h->setRange(0, std::max(0, tableWidth() - viewport()->width()));
    QScrollBar* v = verticalScrollBar();
    v->setPageStep(std::max(1, listHeight()));
    v->setRange(0, std::max(0, model_->totalHeight() - listHeight()));
    viewport()->update();
}

void OddsGrid::onRebuilt()
{
    // Runs before the hover check: if a smaller range moves a bar, scrollContentsBy has already
    // closed the card and set hoverRow_ to -1.
    relayout();
    // The card follows its match; a row that now holds another match (or none live) closes it.
    if (hoverRow_ >= 0 && (model_->rowOf(hoverMatch_) != hoverRow_ || !model_->liveOf(hoverRow_))) {
        hover_->leave();
        hoverRow_ = -1;
        hoverMatch_.clear();
    }
}

void OddsGrid::animate(QScrollBar* bar, int to)
{
    // Each bar has its own slot, so a vertical and a horizontal scroll can run side by side.
    auto& slot = bar == verticalScrollBar() ? vAnim_ : hAnim_;
    // The earlier animation is stopped first, or two would write the same bar in turn. Stopping
    // also frees it, because it was started with DeleteWhenStopped.
    if (slot)
        slot->stop();
    auto* a = new QPropertyAnimation(bar, "value", this);
    a->setDuration(kAnimMs);
    a->setEasingCurve(easeOut());
    // Starts from wherever the bar is now, so a jump that interrupts another carries on without a
    // leap.
    a->setStartValue(bar->value());
    a->setEndValue(to);
    slot = a;
    a->start(QAbstractAnimation::DeleteWhenStopped);
}

// Runs one turn of the event loop after the model's signal, so the row is checked against the rows
// there are now.
void OddsGrid::onJump(int row, int y, const QString& book)
{
    if (row < 0 || row >= model_->rowCount())
        return;
    QScrollBar* v = verticalScrollBar();
    // y is measured from the top of the first row. For y = 1000 and a list of 600, the target is
    // 1000 - 300 + 40 = 740, which shows y 260 pixels below the header; the clamp holds it to the
    // bar's range near either end.
    const int top = safeClamp(y - listHeight() / 2 + 40, 0, v->maximum());
    if (model_->store() && model_->store()->lowPower())
        v->setValue(top);
    else
        animate(v, top);
    const int idx = int(model_->books().indexOf(book));
    // A book that is not among the columns leaves the sideways position alone; the vertical scroll
    // has already begun.
    if (idx < 0)
        return;
    QScrollBar* h = horizontalScrollBar();
    const double x = model_->fixedWidth() + idx * colW_;
    const int off = h->value(), vw = viewport()->width();
    // Take 400 fixed, a width of 66.4 and a viewport of 800 at offset 0. Book 5 spans 732 to 798.4
    // and stays put; book 10 starts at 1064 and scrolls towards 1064 - 400 = 664.
    if (x >= off && x + colW_ <= off + vw)
        return; // fully visible
    animate(h, safeClamp(int(std::lround(x - vw / 2.0)), 0, h->maximum()));
}

void OddsGrid::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    relayout();
}

void OddsGrid::scrollContentsBy(int, int)
{
    // The viewport is repainted rather than shifted, because the header is drawn in it and must
    // stay in place when the rows move.
    viewport()->update();
    // The row under the pointer has changed, so the card would describe the wrong match. The next
    // pointer move can open another.
    if (hoverRow_ >= 0) {
        hover_->leave();
        hoverRow_ = -1;
    }
}

void OddsGrid::showEvent(QShowEvent* event)
{
    QAbstractScrollArea::showEvent(event);
    // The model is switched on first, then told to catch up directly instead of waiting for the
    // store's next notification.
    model_->setActive(true);
    model_->storeChanged();
}

void OddsGrid::hideEvent(QHideEvent* event)
{
    QAbstractScrollArea::hideEvent(event);
    model_->setActive(false);
    // The card is given the window, not this board, so it is closed here explicitly.
    hover_->leave();
    hoverRow_ = -1;
}

// ---------------------------------------------------------------- hit testing

QRect OddsGrid::teamLineRect(int row, int side) const
{
    // Table coordinates, before scrolling and header. The two names share a block 39 pixels high
    // centred in the row: in a row of 60 it starts 10 down. The second line takes what kTeamLineH
    // leaves of the 39. paintRow uses the same rectangles, so a click matches the drawn name.
    const int h = model_->rowHeight(row);
    const int top = model_->rowTop(row) + (h - 39) / 2 + (side == 0 ? 0 : kTeamLineH);
    int x = 0;
    for (int c = 0; c < model_->fixedColumns(); ++c) {
        if (model_->columnKind(c) == BoardCol::Teams)
            break;
        x += model_->fixedColumnWidth(model_->columnKind(c));
    }
    return QRect(x, top, kTeamsW, side == 0 ? kTeamLineH : 39 - kTeamLineH);
}

// Narrows a viewport point down to column, row, block, line and team. It stops at the first level
// that does not apply and leaves the rest at their defaults, so callers test an index for being
// negative before using it.
OddsGrid::Hit OddsGrid::hitAt(const QPoint& pos) const
{
    Hit hit;
    const int x = pos.x() + horizontalScrollBar()->value();
    if (x < 0 || x >= tableWidth())
        return hit;
    const int cols = model_->columnCount();
    for (int c = 0; c < cols; ++c)
        if (x >= columnX(c) && x < columnX(c) + columnWidth(c)) {
            hit.column = c;
            break;
        }
    // Tested before the rows, since rows scrolled up lie beneath the header and must not be hit
    // through it.
    if (pos.y() < kHeaderH) {
        hit.header = true;
        if (hit.column >= 0)
            hit.kind = model_->columnKind(hit.column);
        return hit;
    }
    const int y = pos.y() - kHeaderH + verticalScrollBar()->value();
    hit.row = model_->rowAt(y);
    if (hit.row < 0 || hit.column < 0) {
        // Below the last row the column is dropped too. Right of the last column the row stays and
        // the column is negative, so a right click there still reaches the row's menu.
        hit.column = hit.row < 0 ? -1 : hit.column;
        return hit;
    }
    hit.kind = model_->columnKind(hit.column);
    hit.book = model_->bookIndex(hit.column);
    const int dy = y - model_->rowTop(hit.row);
    const BoardRowCells& cells = model_->cells(hit.row);
    for (size_t b = 0; b < cells.blocks.size(); ++b) {
        const BoardBlock& blk = cells.blocks[b];
        // Block tops count from the row's top. With top 10, segH 24 and two lines, the block
        // covers 10 to 57, and dy = 40 gives line (40 - 10) / 24 = 1. Space between blocks gives
        // no block.
        const int h = blk.segH * int(blk.lines.size());
        if (dy >= blk.top && dy < blk.top + h) {
            hit.block = int(b);
            hit.line = (dy - blk.top) / blk.segH;
            break;
        }
    }
    if (hit.kind == BoardCol::Teams)
        for (int side = 0; side < 2; ++side)
            if (teamLineRect(hit.row, side).contains(x, y))
                hit.team = side;
    return hit;
}

// ---------------------------------------------------------------- mouse

void OddsGrid::mousePressEvent(QMouseEvent* event)
{
    const Hit hit = hitAt(event->position().toPoint());
    if (hit.row < 0 || hit.header)
        return;
    const MatchRow& r = model_->rows()[size_t(hit.row)];
    if (event->button() == Qt::LeftButton) {
        if (hit.kind != BoardCol::Book || hit.book < 0 || hit.block < 0)
            return;
        const BoardBlock& blk = model_->cells(hit.row).blocks[size_t(hit.block)];
        const BoardLine& line = blk.lines[size_t(hit.line)];
        // A line may hold fewer books than there are columns, so the size is tested before the
        // index. Cells without a price do nothing.
        if (size_t(hit.book) < line.books.size() && line.books[size_t(hit.book)].has && onPrice_)
            onPrice_(r.id, blk.mk, model_->books()[hit.book]);
        return;
    }
    if (event->button() != Qt::RightButton)
        return;
    // A right click on a name goes to the team handler in place of the menu, and ends here even if
    // no handler was given.
    if (hit.team >= 0) {
        if (onTeam_)
            onTeam_(r.id, hit.team == 0 ? QStringLiteral("h") : QStringLiteral("a"), hit.team == 0 ? r.home : r.away);
        return;
    }
    // Copied because the menu runs its own event loop, during which a rebuild may replace the rows
    // that r refers to.
    const QString id = r.id;
    // Taken when the menu opens, so the choice does what its label said even if the favourites
    // change meanwhile.
    const bool wasFav = model_->store() && model_->store()->display().favs.contains(id);
    QMenu* menu = makeMenu(hit.row, this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // A slot connected to menuOpened may close or delete the menu, and the guard then turns null.
    QPointer<QMenu> guard(menu);
    emit menuOpened(menu);
    if (!guard)
        return;
    QAction* chosen = menu->exec(event->globalPosition().toPoint());
    // A choice made while the board became hidden is dropped.
    if (!chosen || !isVisible())
        return;
    // The board may have been rebuilt while the menu was open: apply to the same match.
    const int row = model_->rowOf(id);
    // The match may have left the board while the menu was open; then nothing is applied.
    if (row >= 0)
        applyMenu(row, chosen->data().toString(), wasFav);
}

void OddsGrid::mouseDoubleClickEvent(QMouseEvent* event)
{
    // Qt sends the second press of a double click here and not to mousePressEvent, so a double
    // click on a price calls onPrice_ once.
    if (event->button() != Qt::LeftButton)
        return;
    const Hit hit = hitAt(event->position().toPoint());
    if (hit.row < 0 || hit.header)
        return;
    const MatchRow& r = model_->rows()[size_t(hit.row)];
    if (hit.kind == BoardCol::League)
        copyText(this, r.league);
    else if (hit.team >= 0)
        copyText(this, hit.team == 0 ? r.home : r.away);
}

void OddsGrid::mouseMoveEvent(QMouseEvent* event) { updateHover(event->position().toPoint()); }

void OddsGrid::leaveEvent(QEvent* event)
{
    QAbstractScrollArea::leaveEvent(event);
    hover_->leave();
    // Forgetting the row lets the pointer come back to the same one and open its card again.
    hoverRow_ = -1;
}

// Opens a card for the league cell of a live row and closes it anywhere else. hoverRow_ is -1
// while no card is open or waiting.
void OddsGrid::updateHover(const QPoint& pos)
{
    const Hit hit = hitAt(pos);
    const bool liveLeague = hit.row >= 0 && hit.kind == BoardCol::League && model_->liveOf(hit.row);
    if (!liveLeague) {
        if (hoverRow_ >= 0)
            hover_->leave();
        hoverRow_ = -1;
        return;
    }
    // Moves inside the same cell must not restart the card's delay, or it would not open until the
    // pointer stood still.
    if (hit.row == hoverRow_)
        return;
    hover_->leave();
    hoverRow_ = hit.row;
    const MatchRow& r = model_->rows()[size_t(hit.row)];
    hoverMatch_ = r.id;
    QWidget* win = window();
    QRect cell = cellRect(hit.row, hit.column);
    // HoverCard::enter expects window coordinates, while cellRect gives viewport ones.
    cell.moveTopLeft(viewport()->mapTo(win, cell.topLeft()));
    // The builder runs after the delay, when the rows may be rebuilt or the store gone, so it
    // captures copies of the texts and a pointer that turns null with the store.
    QPointer<Store> store = model_->store();
    const QString id = r.id, home = r.home, away = r.away;
    // Window and builder are given at construction, so each newly hovered row gets its own card
    // object.
    delete hover_;
    hover_ = new HoverCard(
        win, kCardW, [store, id, home, away]() -> QWidget* { return new MatchCard(store, id, home, away); }, this);
    hover_->enter(cell);
}

QMenu* OddsGrid::makeMenu(int row, QWidget* parent) const
{
    auto* menu = new QMenu(parent);
    menu->setStyleSheet(QStringLiteral("QMenu::item{min-height:48px;padding:0 24px 0 16px;}"));
    // An invalid row gives an empty menu, not null, so callers can use the result unchecked.
    if (row < 0 || size_t(row) >= model_->rows().size())
        return menu;
    const MatchRow& r = model_->rows()[size_t(row)];
    const bool fav = model_->store() && model_->store()->display().favs.contains(r.id);
    // QMenu reads an ampersand in a label as a shortcut mark, so names go through menuEscaped
    // first. The code in the action's data is what applyMenu compares.
    auto add = [&](const QString& text, const char* value) {
        QAction* a = menu->addAction(BoardText::menuEscaped(text));
        a->setData(QString::fromLatin1(value));
    };
    add(fav ? QStringLiteral("取消关注") : QStringLiteral("关注本场"), "fav");
    add(QStringLiteral("复制比赛名"), "copy");
    add(QStringLiteral("复制联赛名"), "copyl");
    menu->addSeparator();
    add(QStringLiteral("隐藏联赛：") + r.league, "hl");
    add(QStringLiteral("隐藏本场"), "hm");
    return menu;
}

void OddsGrid::applyMenu(int row, const QString& value, bool wasFav)
{
    Store* s = model_->store();
    if (!s || row < 0 || size_t(row) >= model_->rows().size())
        return;
    // A copy, because changing a favourite or hiding something may rebuild the rows while the
    // texts are still needed.
    const MatchRow r = model_->rows()[size_t(row)];
    if (value == u"fav") {
        // Reverses the state seen when the menu opened, not the present one. A value matching none
        // of the codes does nothing.
        s->setFavourite(r.id, !wasFav);
    } else if (value == u"copy") {
        copyText(this, r.home + QStringLiteral(" v ") + r.away);
    } else if (value == u"copyl") {
        copyText(this, r.league);
    } else if (value == u"hl") {
        s->hideLeague(r.league);
    } else if (value == u"hm") {
        s->hideMatch(r.id);
    }
}

bool OddsGrid::viewportEvent(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        auto* he = static_cast<QHelpEvent*>(event);
        const Hit hit = hitAt(he->pos());
        // The cell shows a short league name that may be cut, so the tip gives the full one.
        if (hit.row >= 0 && hit.kind == BoardCol::League) {
            // A live row's hover card holds the match; the tooltip would cover it.
            if (hit.row == hoverRow_ && (hover_->isOpen() || hover_->waiting()))
                QToolTip::hideText();
            else
                plainTip(he->globalPos(), model_->rows()[size_t(hit.row)].league, viewport());
            return true;
        }
        // The line index is valid once a block was hit, so these tests must come before the lookup
        // below.
        if (hit.row >= 0 && hit.kind == BoardCol::Book && hit.block >= 0 && hit.book >= 0) {
            const BoardLine& l = model_->cells(hit.row).blocks[size_t(hit.block)].lines[size_t(hit.line)];
            if (size_t(hit.book) < l.books.size() && l.books[size_t(hit.book)].susp) {
                plainTip(he->globalPos(), model_->books()[hit.book] + QStringLiteral("封盘中：暂无赔率，雷达不扫描"),
                         viewport());
                return true;
            }
        }
        QToolTip::hideText();
        // Ignoring the event tells Qt that no tooltip was shown for this spot.
        event->ignore();
        return true;
    }
    return QAbstractScrollArea::viewportEvent(event);
}

// ---------------------------------------------------------------- painting

void OddsGrid::paintEvent(QPaintEvent* event)
{
    QPainter p(viewport());
    // Counts the cells drawn in this paint; paintRow adds to it.
    painted_ = 0;
    paintDpr_ = p.device()->devicePixelRatioF();
    const QRect clip = event->rect();
    const int hOff = horizontalScrollBar()->value();
    // The damaged columns in table coordinates, end exclusive. QRect::right() is the last pixel
    // itself, hence the + 1.
    const int x0 = clip.left() + hOff, x1 = clip.right() + 1 + hOff;

    // The header and the rows cover their own pixels; only the space below the last row gets the
    // background, so no pixel is filled twice.
    if (clip.top() < kHeaderH)
        paintHeader(p, x0, x1);

    p.save();
    const QRect list = QRect(0, kHeaderH, viewport()->width(), viewport()->height() - kHeaderH).intersected(clip);
    // Keeps a row that is partly scrolled off the top from painting over the header.
    p.setClipRect(list);
    const int rowsN = model_->rowCount();
    if (rowsN == 0) {
        p.fillRect(list, BoardPal::bg());
        const Store* s = model_->store();
        // No store shows a blank list, a connected one says that no match fits the filters, and
        // otherwise the store's status is shown.
        const QString text = !s ? QString() : s->connected() ? QStringLiteral("当前条件下没有比赛") : s->status();
        p.setFont(fEmpty_);
        p.setPen(BoardPal::text3());
        p.drawText(QRect(0, kHeaderH, viewport()->width(), listHeight()), Qt::AlignCenter, text);
    } else {
        const int vOff = verticalScrollBar()->value();
        // The damaged area may begin in the header, and the max keeps those pixels from reaching
        // rows hidden above the list.
        const int yTop = std::max(0, clip.top() - kHeaderH) + vOff;
        const int yBottom = clip.bottom() + 1 - kHeaderH + vOff;
        int row = model_->rowAt(yTop);
        // A negative row from rowAt skips the loop. Otherwise it ends at the first row that starts
        // below the damaged area.
        for (; row >= 0 && row < rowsN && model_->rowTop(row) < yBottom; ++row)
            paintRow(p, row, kHeaderH + model_->rowTop(row) - vOff, x0, x1);
        const int end = kHeaderH + model_->totalHeight() - vOff;
        if (end <= list.bottom())
            p.fillRect(QRect(list.left(), end, list.width(), list.bottom() + 1 - end), BoardPal::bg());
    }
    p.restore();
}

void OddsGrid::paintHeader(QPainter& p, int x0, int x1)
{
    // The header follows the horizontal scroll but not the vertical one.
    const int hOff = horizontalScrollBar()->value();
    const int cols = model_->columnCount();
    p.setPen(BoardPal::text());
    for (int c = 0; c < cols; ++c) {
        const int x = columnX(c), w = columnWidth(c);
        if (x + w <= x0 || x >= x1)
            continue;
        const QRect r(x - hOff, 0, w, kHeaderH);
        const QColor bg = model_->columnKind(c) == BoardCol::Best ? BoardPal::bestHd() : BoardPal::surface2();
        p.fillRect(r, bg);
        // The elision width is w - 4 because the rectangle is inset by 2 on each side.
        text(p, fHeader_, r.adjusted(2, 0, -2, 0), Qt::AlignCenter, model_->headerText(c), bg, w - 4);
        p.fillRect(QRect(r.right(), 0, 1, kHeaderH), BoardPal::lineStrong());
        p.fillRect(QRect(r.left(), kHeaderH - 1, w, 1), BoardPal::lineStrong());
    }
    // The space right of the last column.
    const int end = columnX(cols) - hOff;
    if (end < viewport()->width())
        p.fillRect(QRect(end, 0, viewport()->width() - end, kHeaderH), BoardPal::surface2());
}

// top is in viewport coordinates while x0 and x1 are in table coordinates. Each text is given the
// colour just filled beneath it, since its cached picture is opaque: a cell that changes its fill
// must change that argument too.
void OddsGrid::paintRow(QPainter& p, int row, int top, int x0, int x1)
{
    const int hOff = horizontalScrollBar()->value();
    const MatchRow& r = model_->rows()[size_t(row)];
    const BoardRowCells& cells = model_->cells(row);
    const Live* live = model_->liveOf(row);
    const int h = model_->rowHeight(row);
    const bool hl = model_->highlighted(row);
    const QColor rowBg = hl ? BoardPal::hi() : row % 2 == 0 ? BoardPal::surface() : BoardPal::zebra();
    const int cols = model_->columnCount();
    const auto hlBook = model_->hlBook();
    const QColor lineC = BoardPal::line(), textC = BoardPal::text(), blueC = BoardPal::blueP();
    const QColor flashUpC = BoardPal::flashUp(), flashDownC = BoardPal::flashDown();

    // One fill for the whole visible row, the space right of the last column included; cells with
    // their own background paint over it.
    p.fillRect(QRect(x0 - hOff, top, x1 - x0, h), rowBg);
    // Draws just the right and bottom edges, so neighbouring cells do not double a line. It runs
    // after a cell's fills, which would otherwise cover it.
    auto box = [&](const QRect& rc) {
        p.fillRect(QRect(rc.right(), rc.top(), 1, rc.height()), lineC);
        p.fillRect(QRect(rc.left(), rc.bottom(), rc.width(), 1), lineC);
    };

    for (int c = 0; c < cols; ++c) {
        const int cx = columnX(c), cw = columnWidth(c);
        if (cx + cw <= x0 || cx >= x1)
            continue;
        ++painted_;
        const QRect rc(cx - hOff, top, cw, h);
        const BoardCol kind = model_->columnKind(c);
        switch (kind) {
        case BoardCol::Index:
            p.setPen(BoardPal::text3());
            text(p, fIndex_, rc, Qt::AlignCenter, cells.index, rowBg);
            box(rc);
            break;
        case BoardCol::League: {
            const QColor bg = QColor::fromRgba(BoardText::leagueColor(r.league));
            p.fillRect(rc, bg);
            p.setPen(Qt::white);
            const int lh = hLeague_;
            const int total = live ? lh * 2 : lh;
            const int y = rc.top() + (h - total) / 2;
            text(p, fLeague_, QRect(rc.left() + 2, y, cw - 4, lh), Qt::AlignCenter, cells.leagueShort, bg, cw - 4);
            if (live)
                text(p, fScore_, QRect(rc.left(), y + lh, cw, lh), Qt::AlignCenter, cells.score, bg);
            box(rc);
            break;
        }
        case BoardCol::Time: {
            if (live) {
                const LiveClock::Style style{fClock_, BoardPal::up(), Qt::AlignCenter};
                // Receives the second counter that also triggers the repaint of this column, so
                // the clock is drawn afresh and not from the text cache.
                LiveClock::paint(p, rc, *live, style, secTick().value());
            } else if (!cells.date.isEmpty()) {
                const int y = rc.top() + (h - hDate_ - hTime_) / 2;
                p.setPen(BoardPal::text2());
                text(p, fDate_, QRect(rc.left(), y, cw, hDate_), Qt::AlignCenter, cells.date, rowBg);
                p.setPen(textC);
                text(p, fTime_, QRect(rc.left(), y + hDate_, cw, hTime_), Qt::AlignCenter, cells.time, rowBg);
            }
            box(rc);
            break;
        }
        case BoardCol::Teams: {
            for (int side = 0; side < 2; ++side) {
                QRect lr = teamLineRect(row, side);
                // Turns the table position into a viewport one by replacing the row's table top
                // with top; the offset inside the row stays.
                lr.moveTop(top + lr.top() - model_->rowTop(row));
                lr.moveLeft(rc.left());
                QRect inner = lr.adjusted(6, 0, -6, 0);
                if (live) {
                    // yellow, red, corners from the right
                    const QRect corners(inner.right() - 33, inner.top(), 34, inner.height());
                    const size_t sd = size_t(side);
                    if (!cells.cornerText[sd].isEmpty()) {
                        p.setPen(QColor::fromRgba(0xFF607D8B));
                        text(p, fCorner_, corners, Qt::AlignRight | Qt::AlignVCenter, cells.cornerText[sd], rowBg);
                    }
                    auto badge = [&](int right, const QString& count, const QColor& bg, const QColor& fg) {
                        if (count.isEmpty())
                            return;
                        const QRect b(right - 20, inner.top() + 1, 20, inner.height() - 2);
                        p.setRenderHint(QPainter::Antialiasing);
                        p.setPen(Qt::NoPen);
                        p.setBrush(bg);
                        p.drawRoundedRect(b, 2, 2);
                        p.setRenderHint(QPainter::Antialiasing, false);
                        // Set after the shape, which needs no outline, because text() takes its
                        // colour from the pen.
                        p.setPen(fg);
                        text(p, fBadge_, b, Qt::AlignCenter, count, bg);
                    };
                    const int redRight = corners.left();
                    const int yellowRight = redRight - 22;
                    badge(redRight, cells.redText[sd], QColor::fromRgba(0xFFD32F2F), Qt::white);
                    badge(yellowRight, cells.yellowText[sd], QColor::fromRgba(0xFFF2C200), QColor(0, 0, 0, 221));
                    inner.setRight(yellowRight - 22);
                }
                // The badges and corners have changed the pen, so it is set again for the name.
                p.setPen(textC);
                text(p, fTeam_, inner, Qt::AlignLeft | Qt::AlignVCenter, side == 0 ? r.home : r.away, rowBg,
                     inner.width());
            }
            box(rc);
            break;
        }
        case BoardCol::Type: {
            p.setRenderHint(QPainter::Antialiasing);
            for (const BoardBlock& b : cells.blocks) {
                // One chip spans the whole block, 2 pixels in on each side: two lines of 24 give a
                // chip 44 high.
                const QRect chip(rc.left() + 2, rc.top() + b.top + 2, cw - 4, b.segH * int(b.lines.size()) - 4);
                const BoardText::Chip kindC = BoardText::chipOf(b.mk);
                p.setPen(Qt::NoPen);
                p.setBrush(chipBg(kindC));
                p.drawRoundedRect(chip, 4, 4);
                p.setPen(chipFg(kindC));
                const QString label = BoardText::typeLabel(b.mk);
                // A label too wide for the chip is wrapped over several lines by drawText, which
                // the one-line cache cannot do.
                if (advance(fChip_, label) <= chip.width()) {
                    text(p, fChip_, chip, Qt::AlignCenter, label, chipBg(kindC));
                } else {
                    p.setFont(fChip_);
                    p.drawText(chip, Qt::AlignCenter | Qt::TextWordWrap, label);
                }
            }
            p.setRenderHint(QPainter::Antialiasing, false);
            break;
        }
        case BoardCol::Line: {
            const QColor mainC = BoardPal::up(), altC = BoardPal::altLine();
            for (const BoardBlock& b : cells.blocks)
                for (size_t li = 0; li < b.lines.size(); ++li) {
                    const BoardLine& l = b.lines[li];
                    p.setPen(l.main ? mainC : altC);
                    text(p, fLine_, QRect(rc.left(), rc.top() + b.top + int(li) * b.segH, cw, b.segH), Qt::AlignCenter,
                         l.lineText, rowBg);
                }
            box(rc);
            break;
        }
        case BoardCol::Best: {
            const QColor bg = BoardPal::bestBg();
            p.fillRect(rc, bg);
            p.setPen(blueC);
            for (const BoardBlock& b : cells.blocks)
                for (size_t li = 0; li < b.lines.size(); ++li)
                    for (int k = 0; k < b.n; ++k) {
                        // n prices share the line's height and the fraction is kept: 50 split by 3
                        // gives 16.67, so the third starts at 33.33 and no error builds up.
                        const double ph = double(b.segH) / b.n;
                        const QRectF pr(rc.left(), rc.top() + b.top + li * b.segH + k * ph, cw, ph);
                        text(p, fPriceBold_, pr, Qt::AlignCenter, b.lines[li].best[size_t(k)], bg);
                    }
            box(rc);
            break;
        }
        case BoardCol::Book: {
            const int bi = model_->bookIndex(c);
            for (const BoardBlock& b : cells.blocks)
                for (size_t li = 0; li < b.lines.size(); ++li) {
                    // A line without an entry for this book leaves the cell blank.
                    if (bi < 0 || size_t(bi) >= b.lines[li].books.size())
                        continue;
                    const BoardBookLine& cell = b.lines[li].books[size_t(bi)];
                    const QRect lr(rc.left(), rc.top() + b.top + int(li) * b.segH, cw, b.segH);
                    // The suspension mark is drawn when there is no price; with one present, the
                    // prices are shown.
                    if (!cell.has) {
                        if (cell.susp) {
                            p.setPen(BoardPal::up());
                            text(p, fSusp_, lr, Qt::AlignCenter, QStringLiteral("封"), rowBg);
                        }
                        continue;
                    }
                    const double ph = double(b.segH) / b.n;
                    for (int k = 0; k < b.n; ++k) {
                        const BoardPrice& pr = cell.p[size_t(k)];
                        // One pixel narrower than the cell, so a flash stops short of the grid
                        // line on the right.
                        const QRectF pos(lr.left(), lr.top() + k * ph, cw - 1, ph);
                        QColor bg = rowBg;
                        if (pr.flash != 0) {
                            // The text must be given the flash colour as its background too, or
                            // its picture would leave a patch of the row's colour.
                            bg = pr.flash > 0 ? flashUpC : flashDownC;
                            p.fillRect(pos, bg);
                        }
                        const QFont& f = pr.best ? fPriceBold_ : fPrice_;
                        // The book's own line stands before the first price, and the two are
                        // centred as a pair with 3 pixels between. For widths 20 and 36 in a cell
                        // of 79, (79 - 59) / 2 = 10, so the line starts at 10 and the price at 33.
                        if (k == 0 && !cell.own.isEmpty()) {
                            const int ow = advance(fOwn_, cell.own);
                            const int tw = advance(f, pr.text);
                            const double x = pos.left() + (pos.width() - (ow + 3 + tw)) / 2;
                            p.setPen(BoardPal::lineTxt());
                            // The line's ink may pass its advance by a fraction: the box leaves it room.
                            text(p, fOwn_, QRectF(x, pos.top(), ow + 1, pos.height()), Qt::AlignLeft | Qt::AlignVCenter,
                                 cell.own, bg);
                            p.setPen(pr.best ? blueC : textC);
                            text(p, f, QRectF(x + ow + 3, pos.top(), tw + 2, pos.height()),
                                 Qt::AlignLeft | Qt::AlignVCenter, pr.text, bg);
                        } else {
                            p.setPen(pr.best ? blueC : textC);
                            text(p, f, pos, Qt::AlignCenter, pr.text, bg);
                        }
                    }
                }
            box(rc);
            // Comes after the prices and grid lines so that neither covers it, and compares names
            // because hlBook holds a book, not a column.
            if (hl && hlBook && bi >= 0 && model_->books()[bi] == *hlBook) {
                p.fillRect(QRect(rc.left(), rc.top(), cw, 2), kJumpOutline);
                p.fillRect(QRect(rc.left(), rc.top(), 2, h), kJumpOutline);
            }
            break;
        }
        }
    }
}
