/*
 * Implements the toolbar controls as thin editors: a user's choice leaves through a signal, and
 * the page sends the shown value back through setters that emit no choice. PressWidget turns mouse
 * and key input into clicked() for the hand-painted buttons built on it, and these draw its focus
 * ring on top of their own shape. TabButton and Pill each keep a 0..1 blend value that an
 * animation moves and paintEvent reads. Painted colours are read from Pal at each paint, while
 * those written into style sheets are rebuilt when AppTheme changes. FlowLayout measures and
 * places with one routine, so the reported height matches the placement.
 */
#include "core/ui/controls.h"

#include "core/ui/icons.h"
#include "core/ui/theme.h"
#include "core/ui/widgets.h"

#include <QAbstractItemView>
#include <QAction>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QSignalBlocker>
#include <QStylePainter>
#include <QVariantAnimation>

namespace {

// Blends each channel on a straight line, alpha included: t = 0 gives a, t = 1 gives b, and an
// alpha going from 0.2 to 1.0 is 0.6 at t = 0.5. t is not clamped, so callers keep it within 0..1.
QColor mix(const QColor& a, const QColor& b, double t)
{
    return QColor::fromRgbF(a.redF() + (b.redF() - a.redF()) * t, a.greenF() + (b.greenF() - a.greenF()) * t,
                            a.blueF() + (b.blueF() - a.blueF()) * t, a.alphaF() + (b.alphaF() - a.alphaF()) * t);
}

// Scales the alpha the colour already has instead of replacing it: 0.5 with a = 0.5 becomes 0.25,
// so a translucent palette colour stays in proportion.
QColor alpha(QColor c, double a)
{
    c.setAlphaF(c.alphaF() * a);
    return c;
}

// Writes #AARRGGBB, a form Qt style sheets accept, so translucent colours keep their alpha.
QString css(const QColor& c) { return c.name(QColor::HexArgb); }

// An animation of a 0..1 value that repaints its widget.
QVariantAnimation* fader(QWidget* w, double* value, int ms)
{
    // The widget owns the animation and is the context of the connection. The lambda keeps the raw
    // pointer, so value has to live as long as the widget; the callers pass one of its own fields.
    auto* a = new QVariantAnimation(w);
    a->setDuration(ms);
    QObject::connect(a, &QVariantAnimation::valueChanged, w, [w, value](const QVariant& v) {
        *value = v.toDouble();
        w->update();
    });
    return a;
}

// Callers pass the present blend value as from, so a fade that is reversed halfway goes on from
// there without a jump: leaving at 0.4 runs from 0.4 to 0, over the full duration.
void fadeTo(QVariantAnimation* a, double from, double to)
{
    a->stop();
    a->setStartValue(from);
    a->setEndValue(to);
    a->start();
}

} // namespace

// ---------------------------------------------------------------- FlowLayout

FlowLayout::FlowLayout(int hSpacing, int vSpacing, QWidget* parent) : QLayout(parent), h_(hSpacing), v_(vSpacing)
{
    // Without this the style's default margins would apply.
    setContentsMargins(0, 0, 0, 0);
}

// QLayout leaves its items to the subclass, so they are deleted here. takeAt(0) returns null on an
// empty list, which ends the loop. Deleting a widget's item does not delete the widget.
FlowLayout::~FlowLayout()
{
    while (QLayoutItem* item = takeAt(0))
        delete item;
}

void FlowLayout::addItem(QLayoutItem* item) { items_.append(item); }

QLayoutItem* FlowLayout::itemAt(int index) const
{
    // Qt walks a layout by raising the index until it gets null, so an index out of range must be
    // answered with null.
    return index >= 0 && index < items_.size() ? items_[index] : nullptr;
}

QLayoutItem* FlowLayout::takeAt(int index)
{
    return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
}

// A dry run: no item is moved, and the zero height does no harm because doLayout() reads just the
// position and the right edge of the rectangle.
int FlowLayout::heightForWidth(int width) const { return doLayout(QRect(0, 0, width, 0), false); }

QSize FlowLayout::minimumSize() const
{
    QSize s;
    // The widest item sets the least width, since the others can wrap below it. The height that
    // wrapping really needs comes from heightForWidth().
    for (QLayoutItem* item : items_)
        s = s.expandedTo(item->minimumSize());
    const QMargins m = contentsMargins();
    return s + QSize(m.left() + m.right(), m.top() + m.bottom());
}

QSize FlowLayout::sizeHint() const
{
    int w = 0, h = 0;
    for (QLayoutItem* item : items_) {
        if (item->isEmpty())
            continue;
        // The preferred width is that of one unwrapped line, each item bringing its spacing:
        // widths 50 and 30 with a spacing of 8 ask for 96.
        w += item->sizeHint().width() + h_;
        h = std::max(h, item->sizeHint().height());
    }
    return {w, h};
}

void FlowLayout::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    doLayout(rect, true);
}

int FlowLayout::doLayout(const QRect& rect, bool apply) const
{
    const QMargins m = contentsMargins();
    const QRect r = rect.adjusted(m.left(), m.top(), -m.right(), -m.bottom());
    int x = r.x(), y = r.y(), lineH = 0;
    // Items of one line share its height and are centred in it.
    QList<std::pair<QLayoutItem*, QPoint>> line;
    auto flush = [&] {
        if (apply)
            for (auto& [item, at] : line) {
                const QSize s = item->sizeHint();
                item->setGeometry(QRect(QPoint(at.x(), at.y() + (lineH - s.height()) / 2), s));
            }
        line.clear();
    };
    for (QLayoutItem* item : items_) {
        // Hidden widgets take neither width nor spacing, so they leave no gap.
        if (item->isEmpty())
            continue;
        const QSize s = item->sizeHint();
        // QRect::right() is one less than the true edge, hence the + 1: an item ending exactly at
        // the edge stays. With width 100 and spacing 10, items of 60 and 30 fill the line (70 + 30
        // = 100) and a third one wraps. The lineH test keeps an item wider than the whole row from
        // wrapping off a line that is still empty.
        if (x + s.width() > r.right() + 1 && lineH > 0) {
            flush();
            x = r.x();
            y += lineH + v_;
            lineH = 0;
        }
        line.append({item, QPoint(x, y)});
        x += s.width() + h_;
        lineH = std::max(lineH, s.height());
    }
    // The loop flushes a line only when the next one begins, so the last line is still waiting
    // here.
    flush();
    // Measured from the top of rect, margins included: lines of 34 and 28 with a vertical spacing
    // of 6 and no margins give 68.
    return y + lineH - rect.y() + m.bottom();
}

// ---------------------------------------------------------------- ChoiceBox

ChoiceBox::ChoiceBox(const std::vector<std::pair<QString, QString>>& items, QWidget* parent) : QComboBox(parent)
{
    setFixedHeight(34);
    setCursor(Qt::PointingHandCursor);
    setFont(uiFont(13));
    for (const auto& [key, label] : items)
        addItem(label, key);
    setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // activated comes from the user's choice and not from setCurrentIndex(), and it also comes
    // when the current item is picked again, so chosen() can repeat the same key. An item with an
    // empty key changes nothing here.
    connect(this, &QComboBox::activated, this, [this](int index) {
        const QString key = itemData(index).toString();
        if (key.isEmpty())
            return;
        // Stored before the signal, so a slot that calls value() already gets the new key.
        value_ = key;
        emit chosen(key);
    });
    restyle();
    connect(&AppTheme::I(), &AppTheme::changed, this, &ChoiceBox::restyle);
}

QStringList ChoiceBox::keys() const
{
    QStringList out;
    for (int i = 0; i < count(); ++i)
        out << itemData(i).toString();
    return out;
}

QStringList ChoiceBox::labels() const
{
    QStringList out;
    for (int i = 0; i < count(); ++i)
        out << itemText(i);
    return out;
}

void ChoiceBox::setValue(const QString& value)
{
    // Kept even when no item has this key, so value() returns what was set and not what the list
    // offers.
    value_ = value;
    const int index = findData(value);
    if (index == currentIndex())
        return;
    // Keeps the box's own currentIndexChanged quiet too; chosen() hangs on activated, which a
    // change by code does not emit.
    const QSignalBlocker block(this);
    // findData() gives -1 for an unknown value, and at index -1 the box shows its placeholder,
    // which is how that value becomes visible.
    if (index < 0)
        setPlaceholderText(value);
    setCurrentIndex(index);
}

void ChoiceBox::paintEvent(QPaintEvent* e)
{
    QComboBox::paintEvent(e);
    QPainter p(this);
    // The style sheet removes the native arrow, so this one is painted over the finished box,
    // inside the 22 pixels of right padding that keep the text clear of it.
    paintIcon(p, Icon::DropDown, QRectF(width() - 22, (height() - 18) / 2.0, 18, 18), Pal::text2());
}

void ChoiceBox::restyle()
{
    // The colours are copied into the text of the sheet, so it has to be built again after each
    // theme change.
    setStyleSheet(QStringLiteral("QComboBox { background: %1; color: %2; border: none; border-radius: 8px;"
                                 " padding: 0px 22px 0px 10px; font-size: 13px; }"
                                 "QComboBox:focus { border: none; }"
                                 "QComboBox::drop-down { border: none; width: 20px; }"
                                 "QComboBox::down-arrow { image: none; width: 0px; height: 0px; }"
                                 "QComboBox QAbstractItemView { background: %3; color: %2; border: 1px solid %4;"
                                 " selection-background-color: %5; selection-color: %2; font-size: 13px; }")
                      .arg(css(Pal::surface2()), css(Pal::text()), css(Pal::surface()), css(Pal::line()),
                           css(Pal::accentSoft())));
}

// ---------------------------------------------------------------- PressWidget

PressWidget::PressWidget(QWidget* parent) : QWidget(parent) { setFocusPolicy(Qt::TabFocus); }

void PressWidget::mouseReleaseEvent(QMouseEvent* e)
{
    // Qt sends the release to the widget that was pressed, wherever the pointer is by then, so the
    // rectangle test lets the user cancel by dragging off before letting go.
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()))
        emit clicked();
}

void PressWidget::keyPressEvent(QKeyEvent* e)
{
    switch (e->key()) {
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // A key held down clicks once. The repeats are still accepted, so they do not travel on to
        // the parent.
        if (!e->isAutoRepeat())
            emit clicked();
        e->accept();
        return;
    default: QWidget::keyPressEvent(e);
    }
}

void PressWidget::paintFocus(QPainter& p, const QRectF& r, double radius, const QColor& color) const
{
    if (!hasFocus())
        return;
    // Callers go on using the same painter, so its pen, brush and hints are put back afterwards.
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(color, 1.5));
    p.setBrush(Qt::NoBrush);
    // The radius shrinks by as much as the ring is inset, which keeps the two curves parallel: 8
    // becomes 6.5. The lower bound of 0 covers shapes with a radius under 1.5.
    p.drawRoundedRect(r.adjusted(1.5, 1.5, -1.5, -1.5), std::max(0.0, radius - 1.5), std::max(0.0, radius - 1.5));
    p.restore();
}

// ---------------------------------------------------------------- PickButton

PickButton::PickButton(QWidget* parent) : PressWidget(parent)
{
    setFixedSize(172, 34);
    setCursor(Qt::PointingHandCursor);
    setFont(uiFont(13));
    setObjectName(QStringLiteral("leaguePick"));
}

void PickButton::setLabel(const QString& label)
{
    if (label == label_)
        return;
    label_ = label;
    update();
}

void PickButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath box;
    box.addRoundedRect(QRectF(rect()), 8, 8);
    p.fillPath(box, Pal::surface2());
    // At a width of 172 the text runs from 10 to 146 and the arrow starts at 148, so a long label
    // is cut before it reaches the arrow.
    const QRect text = rect().adjusted(10, 0, -26, 0);
    p.setPen(Pal::text());
    p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter, fontMetrics().elidedText(label_, Qt::ElideRight, text.width()));
    paintIcon(p, Icon::DropDown, QRectF(width() - 24, (height() - 18) / 2.0, 18, 18), Pal::text2());
    paintFocus(p, QRectF(rect()), 8, Pal::accent());
}

// ---------------------------------------------------------------- SearchField

SearchField::SearchField(QWidget* parent) : QLineEdit(parent)
{
    setObjectName(QStringLiteral("search"));
    setFixedSize(200, 34);
    setPlaceholderText(QStringLiteral("搜索球队 / 联赛"));
    // Both actions start without an icon and get theirs in restyle(), so they must exist before it
    // is called.
    search_ = addAction(QIcon(), QLineEdit::LeadingPosition);
    clear_ = addAction(QIcon(), QLineEdit::TrailingPosition);
    clear_->setObjectName(QStringLiteral("clearSearch"));
    // textEdited reports typing but not setText() or clear(), which is why showValue() causes no
    // edited().
    connect(this, &QLineEdit::textEdited, this, [this](const QString& t) {
        syncClear();
        emit edited(t);
    });
    // clear() does not raise textEdited, so the close icon has to emit edited() with the empty
    // text itself.
    connect(clear_, &QAction::triggered, this, [this] {
        clear();
        syncClear();
        emit edited(QString());
    });
    restyle();
    connect(&AppTheme::I(), &AppTheme::changed, this, &SearchField::restyle);
    syncClear();
}

// Nothing here listens to textChanged, so each step that changes the text calls this afterwards.
void SearchField::syncClear() { clear_->setVisible(!text().isEmpty()); }

void SearchField::showValue(const QString& value)
{
    // Never under the user's hands: the field is the source while it has the focus.
    if (hasFocus() || text() == value)
        return;
    const QSignalBlocker block(this);
    setText(value);
    syncClear();
}

void SearchField::restyle()
{
    // The icons are made in a fixed colour, so a theme change needs new ones as well as a new
    // sheet.
    search_->setIcon(makeIcon(Icon::Search, Pal::text3(), 16));
    clear_->setIcon(makeIcon(Icon::Close, Pal::text3(), 14));
    setStyleSheet(QStringLiteral("QLineEdit { background: %1; border: none; border-radius: 8px; padding: 0px 4px;"
                                 " font-size: 13px; }"
                                 "QLineEdit:focus { border: 1.4px solid %2; }")
                      .arg(css(Pal::surface2()), css(Pal::accent())));
}

// ---------------------------------------------------------------- TabButton / TabGroup

TabButton::TabButton(const QString& key, const QString& label, QWidget* parent)
    : PressWidget(parent), key_(key), label_(label)
{
    setFixedSize(74, 28);
    setCursor(Qt::PointingHandCursor);
    setFont(uiFont(13, QFont::Bold));
    setObjectName(QStringLiteral("tab_") + key);
    anim_ = fader(this, &t_, 150);
}

void TabButton::setSelected(bool on)
{
    // The page may set the current tab at each refresh; without this test an unchanged tab would
    // restart its fade.
    if (on == selected_)
        return;
    selected_ = on;
    fadeTo(anim_, t_, on ? 1.0 : 0.0);
}

void TabButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
    if (t_ > 0) {
        // A soft accent glow under the selected tab.
        for (int i = 3; i >= 1; --i) {
            p.setPen(Qt::NoPen);
            p.setBrush(alpha(Pal::accent(), 0.08 * t_));
            // Three layers of 8 percent lie on top of each other, largest first, so the glow is
            // densest near the tab. The largest (i = 3) reaches 1.5 past the sides and 2.1 below,
            // while its top edge sits 0.1 lower than the tab's, which shifts the glow downwards.
            p.drawRoundedRect(r.adjusted(-i * 0.5, -i * 0.3 + 1, i * 0.5, i * 0.7), 8, 8);
        }
        p.setBrush(alpha(Pal::accent(), t_));
        p.drawRoundedRect(r, 8, 8);
    }
    p.setPen(mix(Pal::text2(), QColor(Qt::white), t_));
    p.drawText(rect(), Qt::AlignCenter, label_);
    // An accent ring would vanish on the accent fill, so a selected tab gets a white one.
    paintFocus(p, r, 8, selected_ ? QColor(Qt::white) : Pal::accent());
}

std::vector<std::pair<QString, QString>> TabGroup::tabs()
{
    return {{QStringLiteral("today"), QStringLiteral("今日")},
            {QStringLiteral("live"), QStringLiteral("滚球")},
            {QStringLiteral("early"), QStringLiteral("早盘")},
            {QStringLiteral("jc"), QStringLiteral("足彩")}};
}

TabGroup::TabGroup(QWidget* parent) : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(3, 3, 3, 3);
    row->setSpacing(0);
    for (const auto& [key, label] : tabs()) {
        auto* b = new TabButton(key, label);
        // A click just reports the key; the selection moves when setCurrent() is called. The key
        // is copied into the lambda because the loop's own binding ends with each pass.
        connect(b, &TabButton::clicked, this, [this, key = key] { emit chosen(key); });
        buttons_ << b;
        row->addWidget(b);
    }
}

void TabGroup::setCurrent(const QString& key)
{
    // A key that no tab has leaves them all unselected.
    for (TabButton* b : buttons_)
        b->setSelected(b->key() == key);
}

TabButton* TabGroup::button(const QString& key) const
{
    for (TabButton* b : buttons_)
        if (b->key() == key)
            return b;
    // An unknown key gives null, so callers must be ready for it.
    return nullptr;
}

void TabGroup::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 10, 10);
    p.fillPath(path, Pal::surface2());
}

void SoftPanel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 10, 10);
    p.fillPath(path, Pal::surface2());
}

// color must hold a function: paintEvent calls it at each paint without a test, and an empty
// std::function throws.
IconView::IconView(int icon, int size, std::function<QColor()> color, QWidget* parent)
    : QWidget(parent), icon_(icon), color_(std::move(color))
{
    setFixedSize(size, size);
}

void IconView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    paintIcon(p, Icon(icon_), QRectF(rect()), color_());
}

// ---------------------------------------------------------------- Pill

Pill::Pill(const QString& text, bool primary, bool on, QWidget* parent)
    : PressWidget(parent), text_(text), primary_(primary), on_(on)
{
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    setFont(uiFont(12.5, QFont::Bold));
    anim_ = fader(this, &t_, 120);
    // Set directly, so a pill that starts on shows its colours at once and does not fade in.
    t_ = on_ ? 1.0 : 0.0;
    resizeToText();
}

// Leaves 14 on each side of the text, so a 60-pixel text gives a width of 88. It measures with the
// widget's font, so the constructor sets the font first.
void Pill::resizeToText() { setFixedSize(fontMetrics().horizontalAdvance(text_) + 28, 30); }

void Pill::setText(const QString& text)
{
    if (text == text_)
        return;
    text_ = text;
    resizeToText();
    update();
}

// Gives the colour at the end of a fade, while paintEvent blends by t_ and can be between the two
// states.
QColor Pill::background() const
{
    if (primary_)
        return hover_ ? alpha(Pal::accent(), 0.88) : Pal::accent();
    return hover_ || on_ ? Pal::accentSoft() : Pal::surface2();
}

QColor Pill::foreground() const
{
    if (primary_)
        return Qt::white;
    return hover_ || on_ ? Pal::accent() : Pal::text();
}

QColor Pill::border() const
{
    if (primary_)
        return Qt::transparent;
    return hover_ || on_ ? alpha(Pal::accent(), 0.5) : QColor(Qt::transparent);
}

void Pill::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Half a pixel of inset puts the 1-pixel outline on whole pixels and keeps it inside the
    // widget.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QColor bg, fg, line;
    if (primary_) {
        bg = mix(Pal::accent(), alpha(Pal::accent(), 0.88), t_);
        fg = Qt::white;
        line = Qt::transparent;
    } else {
        bg = mix(Pal::surface2(), Pal::accentSoft(), t_);
        fg = mix(Pal::text(), Pal::accent(), t_);
        line = alpha(Pal::accent(), 0.5 * t_);
    }
    // At t_ = 0 the line's alpha is 0 and no pen is used; at 0.5 the line has a quarter of the
    // accent's alpha.
    p.setPen(line.alpha() > 0 ? QPen(line, 1) : QPen(Qt::NoPen));
    p.setBrush(bg);
    p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    p.setPen(fg);
    p.drawText(rect(), Qt::AlignCenter, text_);
    paintFocus(p, r, r.height() / 2, primary_ ? QColor(Qt::white) : Pal::accent());
}

void Pill::enterEvent(QEnterEvent*)
{
    hover_ = true;
    fadeTo(anim_, t_, 1.0);
}

void Pill::leaveEvent(QEvent*)
{
    hover_ = false;
    // A pill that is on rests at 1, so leaving it changes nothing to be seen.
    fadeTo(anim_, t_, on_ ? 1.0 : 0.0);
}
