/*
 * Builds the simulator page's controls, dialogs and painted tables. Controls keep user actions
 * apart from refreshes: writing state back through Drop::showValue or showChip blocks signals, so
 * a handler does not fire for its own refresh. Table and CellDelegate work as a pair: both read
 * ButtonRole and both call Table::buttonRect, so a painted button and its click area coincide. The
 * delegate renders a cell text once into an image kept in one cache shared by the tables and
 * copies it on later paints. Cards live inside a ModalOverlay, which is found by walking up the
 * parents and closes them.
 */
#include "sim/ui/sim_widgets.h"

#include "core/ui/dialog_parts.h"
#include "core/ui/icons.h"
#include "core/ui/theme.h"
#include "core/ui/widgets.h"

#include <QApplication>
#include <QCache>
#include <QImage>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QStandardItemModel>
#include <memory>

namespace SimUi {

namespace {

// Keeps the alpha channel (#AARRGGBB), which the default name() would drop.
QString css(const QColor& c) { return c.name(QColor::HexArgb); }

} // namespace

// ---------------------------------------------------------------- Drop

Drop::Drop(const Choices& choices, QWidget* parent) : QComboBox(parent)
{
    setFont(uiFont(12.5));
    setSizeAdjustPolicy(QComboBox::AdjustToContents);
    setFocusPolicy(Qt::StrongFocus);
    setChoices(choices, choices.empty() ? QString() : choices.front().first);
    // activated comes from the user's choice and not from setCurrentIndex, so a value shown by
    // code is not reported as chosen.
    connect(this, &QComboBox::activated, this, [this](int i) { emit chosen(valueAt(i)); });
}

// Compares by content first, so an equal list is not copied; a different one is copied once into a
// shared list and handed to the other overload.
void Drop::setChoices(const Choices& choices, const QString& value)
{
    if (!choices_ || choices != *choices_)
        setChoices(std::make_shared<const Choices>(choices), value);
    else
        showValue(value);
}

// The pointer test comes first and saves the comparison for a list many drop-downs share. A list
// that is a new object with equal content leaves the items alone.
void Drop::setChoices(SharedChoices choices, const QString& value)
{
    if (choices != choices_ && (!choices_ || *choices != *choices_)) {
        // clear() and the first addItem() both move the current index; blocked, these passing
        // states do not reach listeners. The label becomes the item text and the value its data,
        // which is where valueAt and findData look.
        const QSignalBlocker block(this);
        clear();
        for (const auto& [v, l] : *choices)
            addItem(l, v);
    }
    // Taken over even when the items were kept, so that the next call with this same list ends at
    // the pointer test.
    choices_ = std::move(choices);
    showValue(value);
}

void Drop::showValue(const QString& value)
{
    // The index test tells a real "" choice from no current item, since valueAt(-1) also gives an
    // empty string.
    if (currentIndex() >= 0 && valueAt(currentIndex()) == value)
        return;
    int i = findData(value);
    // An unknown value falls back to the first choice, and an empty list to -1, which is Qt's
    // index for no current item.
    if (i < 0)
        i = count() > 0 ? 0 : -1;
    if (i != currentIndex()) {
        const QSignalBlocker block(this);
        setCurrentIndex(i);
    }
}

// The flag sits on the item, so a setChoices that rebuilds the items loses it; call this again
// afterwards. An index without an item is ignored. The empty brush gives the item its normal text
// colour back.
void Drop::setEnabledAt(int i, bool on)
{
    if (auto* m = qobject_cast<QStandardItemModel*>(model()))
        if (QStandardItem* it = m->item(i)) {
            it->setEnabled(on);
            it->setForeground(on ? QBrush() : QBrush(Pal::text3()));
        }
}

// ---------------------------------------------------------------- TextBox

TextBox::TextBox(const QString& text, int width, QWidget* parent) : QLineEdit(text, parent)
{
    setFixedWidth(width);
    setFont(uiFont(12.5));
    // textEdited fires for the user's typing but not for setText, so text set by code, including
    // the one below, is not reported as an edit.
    connect(this, &QLineEdit::textEdited, this, &TextBox::edited);
}

void TextBox::settleOnLeave(std::function<QString(const QString& typed)> shown)
{
    // editingFinished covers both Enter and loss of focus. The function is kept as long as the box
    // lives, so whatever it captures must last as long. Each call adds a connection, so call this
    // once per box.
    connect(this, &QLineEdit::editingFinished, this, [this, shown = std::move(shown)] {
        const QString t = shown(text());
        // setText moves the cursor and clears the undo history, so a text that is already right is
        // left untouched.
        if (t != text())
            setText(t);
    });
}

// ---------------------------------------------------------------- Section

Section::Section(const QString& title, QWidget* parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("simSection"));
    // The selector names this one frame; a plain border rule would also reach the frames placed
    // inside it. The colours are read once here, when the box is built.
    setStyleSheet(QStringLiteral("#simSection{border:1px solid %1;border-radius:6px;}").arg(css(Pal::lineStrong())));
    auto* v = new QVBoxLayout(this);
    // One pixel on each side keeps the title bar from covering the border.
    v->setContentsMargins(1, 1, 1, 1);
    v->setSpacing(0);
    auto* bar = new QWidget(this);
    bar->setAutoFillBackground(true);
    bar->setObjectName(QStringLiteral("simSectionBar"));
    bar->setStyleSheet(
        QStringLiteral("#simSectionBar{background:%1;border-top-left-radius:6px;border-top-right-radius:6px;}")
            .arg(css(Pal::surface2())));
    auto* h = new QHBoxLayout(bar);
    h->setContentsMargins(10, 5, 10, 5);
    title_ = label(
        title, 13, [] { return Pal::text(); }, true, bar);
    h->addWidget(title_);
    v->addWidget(bar);
    auto* inner = new QWidget(this);
    body_ = new QVBoxLayout(inner);
    body_->setContentsMargins(10, 8, 10, 8);
    body_->setSpacing(6);
    v->addWidget(inner);
}

// ---------------------------------------------------------------- small helpers

QString plainTip(const QString& text)
{
    // An empty tooltip means that none is shown; wrapping the empty text would turn it into a
    // visible empty one.
    if (text.isEmpty())
        return {};
    // Escaping comes before the line breaks are put in, otherwise the inserted break marks would
    // be escaped too and show as text.
    return QStringLiteral("<p style='white-space:pre-wrap'>")
        + text.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>")) + QStringLiteral("</p>");
}

PlainLabel* label(const QString& text, double px, std::function<QColor()> color, bool bold, QWidget* parent)
{
    auto* l = new PlainLabel(text, uiFont(px, bold ? QFont::Bold : QFont::Normal), std::move(color), parent);
    return l;
}

QPushButton* button(const QString& text, QWidget* parent, bool outlined)
{
    auto* b = new QPushButton(text, parent);
    b->setFont(uiFont(12.5));
    b->setCursor(Qt::PointingHandCursor);
    if (outlined)
        b->setStyleSheet(
            QStringLiteral(
                "QPushButton{background:transparent;border:1px solid %1;border-radius:6px;padding:3px 10px;color:%2}"
                "QPushButton:disabled{color:%3}")
                .arg(css(Pal::lineStrong()), css(Pal::text()), css(Pal::text3())));
    return b;
}

namespace {

// Paints itself completely, so the style's frame, pressed look and focus mark do not appear.
class IconPush : public QPushButton {
public:
    IconPush(int icon, QWidget* parent) : QPushButton(parent), icon_(icon) {}

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (underMouse())
            p.fillRect(rect(), Pal::surface2());
        // A margin of 6 px on each side: the 28 x 28 button leaves 16 x 16 for the icon.
        paintIcon(p, Icon(icon_), QRectF(6, 6, width() - 12, height() - 12), Pal::text2());
    }

private:
    int icon_;
};

} // namespace

QPushButton* iconButton(int icon, const QString& tip, QWidget* parent)
{
    auto* b = new IconPush(icon, parent);
    b->setFixedSize(28, 28);
    b->setToolTip(tip);
    b->setCursor(Qt::PointingHandCursor);
    // Asks Qt to repaint on enter and leave; without it the hover fill in paintEvent could stay
    // stale.
    b->setAttribute(Qt::WA_Hover);
    return b;
}

QString pageSheet()
{
    return QStringLiteral("QLineEdit{padding:0px 4px;}"
                          "QPushButton[simChip=\"true\"]{background:%1;color:%2;border:1px solid "
                          "%3;border-radius:11px;padding:2px 9px}"
                          "QPushButton[simChip=\"true\"]:checked{background:%4;}")
        .arg(Pal::surface().name(), Pal::text().name(), Pal::lineStrong().name(), Pal::accentSoft().name());
}

QPushButton* chip(const QString& text, QWidget* parent)
{
    auto* b = new QPushButton(text, parent);
    b->setCheckable(true);
    // The chip rules in pageSheet() select by this property. It is set before the chip is first
    // shown, because a style sheet does not look again when a property changes later.
    b->setProperty("simChip", true);
    b->setFont(uiFont(12));
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

void showChip(QPushButton* b, bool on)
{
    if (b->isChecked() != on) {
        const QSignalBlocker bl(b);
        b->setChecked(on);
    }
}

void say(QWidget* context, const QString& text) { showSnack(context, text, 4000); }

void confirm(QWidget* context, const QString& title, const QString& body, const QString& action, bool danger,
             std::function<void(bool)> done)
{
    DialogParts::confirm(context, title, body, action, danger, std::move(done));
}

QWidget* openCard(QWidget* context, const QString& title, QWidget* content, int width, int height)
{
    // The card has no parent yet: it goes to the overlay below, and the layout makes content a
    // child of the card.
    auto* card = new DialogCard;
    card->setFixedSize(width, height);
    auto* v = new QVBoxLayout(card);
    v->setContentsMargins(18, 14, 18, 14);
    v->setSpacing(10);
    auto* top = new QHBoxLayout;
    PlainLabel* t = label(
        title, 15, [] { return Pal::text(); }, true, card);
    t->setObjectName(QStringLiteral("cardTitle"));
    top->addWidget(t, 1);
    auto* close = button(QStringLiteral("✕"), card);
    close->setObjectName(QStringLiteral("cardClose"));
    close->setFlat(true);
    close->setFixedSize(28, 28);
    top->addWidget(close);
    v->addLayout(top);
    v->addWidget(content, 1);
    ModalOverlay* ov = ModalOverlay::open(context, card);
    QPointer<ModalOverlay> o(ov);
    // Closing goes through the overlay, so code listening to its closed signal, as
    // StatsTab::pickSource does, hears of this button too. The QPointer turns null once the
    // overlay is gone.
    QObject::connect(close, &QPushButton::clicked, ov, [o] {
        if (o)
            o->close();
    });
    return card;
}

// The search starts at w itself; a null w or one outside a dialog gives null, and closeCardOf then
// does nothing.
ModalOverlay* overlayOf(QWidget* w)
{
    for (QWidget* p = w; p; p = p->parentWidget())
        if (auto* o = qobject_cast<ModalOverlay*>(p))
            return o;
    return nullptr;
}

void closeCardOf(QWidget* w)
{
    if (ModalOverlay* o = overlayOf(w))
        o->close();
}

// ---------------------------------------------------------------- CellDelegate

namespace {

// With two lines the text is split by characters, not words. If 10 equal characters fit and the
// text has 25, the first line takes 10 and the other 15 are cut to the width with an ellipsis. At
// least one character goes on the first line, even in a column too narrow for it.
QString elide2(const QFontMetrics& fm, const QString& text, int width, bool two)
{
    if (!two)
        return fm.elidedText(text, Qt::ElideRight, width);
    if (fm.horizontalAdvance(text) <= width)
        return text;
    // Break the first line where it fills the width, then cut the rest.
    int cut = 1;
    for (int i = 1; i <= text.size(); ++i) {
        if (fm.horizontalAdvance(text.left(i)) > width)
            break;
        cut = i;
    }
    return text.left(cut) + QLatin1Char('\n') + fm.elidedText(text.mid(cut), Qt::ElideRight, width);
}

// One cell text drawn onto its background: the key holds everything the pixels depend on.
struct TextKey {
    QString text;
    QSize size;
    double px;
    int flags; // 1 bold, 2 link, 4 two lines
    QRgb color, background;
    double dpr;
    // Compares each member. Anything new that changes the pixels must become a member here and
    // enter qHash as well, or a stale image is shown.
    bool operator==(const TextKey&) const = default;
};

size_t qHash(const TextKey& k, size_t seed = 0)
{
    return qHashMulti(seed, k.text, k.size.width(), k.size.height(), k.px, k.flags, k.color, k.background, k.dpr);
}

struct DrawnText {
    QImage image; // the rows and columns that differ from the background
    // In logical pixels, unlike the image, whose size is in device pixels.
    QPoint at;    // its place in the text rectangle
};

// Shared by every table; bounded by pixels.
QCache<TextKey, DrawnText>& drawnTexts()
{
    // The cost unit is one device pixel: 4,194,304 in all, about 16 MB at 4 bytes each. A 200 x 20
    // image costs 4000, so roughly a thousand of those fit before the least recently used ones go.
    // QCache has no locking, so keep its use on the painting thread.
    static QCache<TextKey, DrawnText> cache(4 * 1024 * 1024);
    return cache;
}

} // namespace

std::atomic<qint64> CellDelegate::textsDrawn{0};

QFont CellDelegate::fontOf(bool bold, bool link) const
{
    QFont f = uiFont(fontPx, bold ? QFont::Bold : QFont::Normal);
    f.setUnderline(link);
    return f;
}

// Draws through the cache when the painter is at most shifted and the background is a known opaque
// colour. Otherwise it draws in place, because a copy would be resampled or carry the wrong colour
// around its smoothed edges.
void CellDelegate::drawText(QPainter* p, const QRect& r, const QString& text, bool bold, bool link, bool two,
                            const QColor& color, const QColor& background) const
{
    const QTransform::TransformationType t = p->transform().type();
    const qreal dpr = p->device() ? p->device()->devicePixelRatioF() : 1.0;
    if (t > QTransform::TxTranslate || !background.isValid() || background.alpha() != 255 || r.isEmpty()) {
        // Nothing known to copy onto: drawn in place.
        const QFont f = fontOf(bold, link);
        p->setFont(f);
        p->setPen(color);
        p->drawText(r, Qt::AlignVCenter | Qt::AlignLeft, elide2(QFontMetrics(f), text, r.width(), two));
        return;
    }
    // The size is part of the key but the position is not, so the same text in several rows shares
    // one image per background colour.
    const TextKey key{text,         r.size(),          fontPx, (bold ? 1 : 0) | (link ? 2 : 0) | (two ? 4 : 0),
                      color.rgba(), background.rgba(), dpr};
    QCache<TextKey, DrawnText>& cache = drawnTexts();
    const DrawnText* d = cache.object(key);
    if (!d) {
        // Counts cache misses; texts drawn in place above are not counted.
        textsDrawn.fetch_add(1, std::memory_order_relaxed);
        // Drawn as drawText would draw it on that background, so the copy has the same pixels.
        const QFont f = fontOf(bold, link);
        QImage full(r.size() * dpr, QImage::Format_ARGB32_Premultiplied);
        // From here the painter works in logical units: a 100 x 34 cell at ratio 1.5 is a 150 x 51
        // image.
        full.setDevicePixelRatio(dpr);
        if (p->device()) {
            // Gives the image the device's resolution, so a font measured in points gets the same
            // size; 96 dpi becomes 3780 dots per metre.
            full.setDotsPerMeterX(qRound(p->device()->logicalDpiX() / 0.0254));
            full.setDotsPerMeterY(qRound(p->device()->logicalDpiY() / 0.0254));
        }
        full.fill(background);
        {
            // The inner scope ends the painter before the pixels are read.
            QPainter ip(&full);
            ip.setFont(f);
            ip.setPen(color);
            ip.drawText(QRect(QPoint(0, 0), r.size()), Qt::AlignVCenter | Qt::AlignLeft,
                        elide2(QFontMetrics(f), text, r.width(), two));
        }
        // With alpha 255 a premultiplied pixel equals the plain colour, so the two can be compared
        // directly.
        const QRgb bg = background.rgba();
        // The box starts inside out; x1 still at -1 after the scan means that nothing was drawn.
        // Such an entry keeps a null image and is cached too, at cost 1.
        int x0 = full.width(), y0 = full.height(), x1 = -1, y1 = -1;
        for (int y = 0; y < full.height(); ++y) {
            const auto* line = reinterpret_cast<const QRgb*>(full.constScanLine(y));
            for (int x = 0; x < full.width(); ++x)
                if (line[x] != bg) {
                    x0 = std::min(x0, x);
                    x1 = std::max(x1, x);
                    y0 = std::min(y0, y);
                    y1 = std::max(y1, y);
                }
        }
        auto* drawn = new DrawnText;
        if (x1 >= 0) {
            // Whole logical pixels, so the copy lands where the text was drawn.
            const int lx0 = int(x0 / dpr), ly0 = int(y0 / dpr);
            // Low edges round down and high edges up. At ratio 1.5, device columns 10 to 20 give
            // logical 6 to 14, so columns 9 to 20 are copied.
            const int lx1 = std::min(r.width(), int(std::ceil((x1 + 1) / dpr))),
                      ly1 = std::min(r.height(), int(std::ceil((y1 + 1) / dpr)));
            drawn->image = full.copy(
                QRect(QPoint(int(lx0 * dpr), int(ly0 * dpr)), QPoint(int(lx1 * dpr) - 1, int(ly1 * dpr) - 1)));
            drawn->image.setDevicePixelRatio(dpr);
            drawn->at = QPoint(lx0, ly0);
        }
        const qint64 cost = std::max<qint64>(1, qint64(drawn->image.width()) * drawn->image.height());
        cache.insert(key, drawn, cost);
        // insert() takes ownership and may delete the entry at once, so drawn must not be used
        // after it and the entry is looked up again.
        d = cache.object(key);
        if (!d)
            return; // larger than the whole cache: never the case for a cell
    }
    if (!d->image.isNull())
        p->drawImage(r.topLeft() + d->at, d->image);
}

void CellDelegate::paint(QPainter* p, const QStyleOptionViewItem& opt, const QModelIndex& index) const
{
    const QRect r = opt.rect;
    p->save();
    QColor background;
    if (index.row() % 2 == 1) {
        p->fillRect(r, Pal::zebra());
        background = Pal::zebra();
    } else if (const auto* view = qobject_cast<const QAbstractItemView*>(opt.widget)) {
        // The viewport's own fill is what lies under an even row.
        const QWidget* vp = view->viewport();
        const QBrush b = vp->palette().brush(vp->backgroundRole());
        // Without a solid fill the background stays invalid, which sends drawText to drawing in
        // place.
        if (vp->autoFillBackground() && b.style() == Qt::SolidPattern)
            background = b.color();
    }
    const QVariant button = index.data(ButtonRole);
    if (button.isValid()) {
        p->setPen(Pal::line());
        p->drawLine(r.bottomLeft(), r.bottomRight());
        const QString t = button.toString();
        const QRect b = Table::buttonRect(r, t);
        p->setRenderHint(QPainter::Antialiasing);
        p->setPen(QPen(Pal::accent(), 1));
        p->setBrush(Qt::NoBrush);
        // The half pixel puts the 1 px pen on whole pixels, so the straight edges stay sharp.
        p->drawRoundedRect(QRectF(b).adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
        p->setFont(uiFont(12));
        p->setPen(Pal::accent());
        p->drawText(b, Qt::AlignCenter, t);
        p->restore();
        return;
    }
    const QString text = index.data(Qt::DisplayRole).toString();
    if (!text.isEmpty()) {
        const bool bold = index.data(BoldRole).toBool();
        const bool link = index.data(LinkRole).toBool();
        const bool two = index.data(TwoLineRole).toBool();
        const QVariant fg = index.data(Qt::ForegroundRole);
        // A link's colour wins over the model's colour, which wins over the default.
        const QColor color = link ? Pal::blueP() : fg.isValid() ? fg.value<QColor>() : Pal::text();
        drawText(p, r.adjusted(6, 0, -6, 0), text, bold, link, two, color, background);
    }
    // The rule last: a copied text never covers it.
    p->setPen(Pal::line());
    p->drawLine(r.bottomLeft(), r.bottomRight());
    p->restore();
}

// ---------------------------------------------------------------- Table

Table::Table(int rowHeight, QWidget* parent) : QTableView(parent)
{
    setItemDelegate(new CellDelegate(this));
    verticalHeader()->hide();
    // Fixed rows of one height spare the view from measuring cell contents.
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(rowHeight);
    verticalHeader()->setMinimumSectionSize(rowHeight);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    horizontalHeader()->setFont(uiFont(12.5, QFont::Bold));
    horizontalHeader()->setStyleSheet(
        QStringLiteral("QHeaderView::section{background:%1;color:%2;border:none;padding-left:6px;height:28px}")
            .arg(css(Pal::surface2()), css(Pal::text())));
    setShowGrid(false);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFocusPolicy(Qt::NoFocus);
    setWordWrap(false);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setMouseTracking(false);
    setFrameShape(QFrame::NoFrame);
}

// Call after setModel: widths given to columns that do not exist yet are lost. A negative
// stretchColumn means that no column stretches.
void Table::setWidths(const std::vector<int>& widths, int stretchColumn)
{
    for (size_t i = 0; i < widths.size(); ++i)
        setColumnWidth(int(i), widths[i]);
    if (stretchColumn >= 0)
        horizontalHeader()->setSectionResizeMode(stretchColumn, QHeaderView::Stretch);
}

void Table::setEmptyText(const QString& text)
{
    empty_ = text;
    viewport()->update();
}

// For a 100 x 34 cell and a text 60 px wide: width min(94, 80) = 80, height min(28, 26) = 26,
// placed 3 px in and 4 px down. The font must match the one paint() uses for the button.
QRect Table::buttonRect(const QRect& cell, const QString& text)
{
    const int w = std::min(cell.width() - 6, QFontMetrics(uiFont(12)).horizontalAdvance(text) + 20);
    const int h = std::min(cell.height() - 6, 26);
    return QRect(cell.x() + 3, cell.y() + (cell.height() - h) / 2, w, h);
}

void Table::mouseReleaseEvent(QMouseEvent* e)
{
    QTableView::mouseReleaseEvent(e);
    if (e->button() != Qt::LeftButton)
        return;
    const QModelIndex i = indexAt(e->position().toPoint());
    if (!i.isValid())
        return;
    const QVariant b = i.data(ButtonRole);
    if (b.isValid()) {
        // In a button cell a release beside the button does nothing; it does not count as a tap on
        // the row either.
        if (buttonRect(visualRect(i), b.toString()).contains(e->position().toPoint()))
            emit buttonTapped(i.row(), i.column());
        return;
    }
    emit rowTapped(i.row());
}

void Table::paintEvent(QPaintEvent* e)
{
    QTableView::paintEvent(e);
    if (!empty_.isEmpty() && model() && model()->rowCount() == 0) {
        // In a scroll area the painter must be opened on the viewport, and after the base class so
        // that the text lies on top.
        QPainter p(viewport());
        p.setFont(uiFont(13));
        p.setPen(Pal::text3());
        p.drawText(viewport()->rect(), Qt::AlignCenter, empty_);
    }
}

} // namespace SimUi
