/*
 * Draws the interface pieces that views share and keeps the keyboard inside an open modal card.
 * Plain labels, cards, the dimming layer, snack bars and the switch paint themselves, and the
 * themed colours come from the current palette at paint time; a snack bar instead keeps the look
 * it was created with. Overlays and snacks are children of the widget that overlayHost finds, and
 * follow its size through an event filter. An overlay also listens to the application's focus
 * changes, and among several open on one host the newest that is not closing acts on them. Closing
 * marks the overlay first, then returns the focus, emits the signal and defers deletion.
 */
#include "core/ui/widgets.h"

#include "core/ui/theme.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTextLayout>
#include <QPainterPath>
#include <QScreen>
#include <QTimer>
#include <algorithm>

// A 14 px request becomes 10.5 pt, whatever dpi the screen reports; pixelFont is the variant that
// takes the screen into account.
QFont uiFont(double px, int weight)
{
    QFont f(QString::fromLatin1(kUiFont));
    // Sizes are logical pixels; a point is 4/3 of a pixel at the desktop's 96 dpi.
    f.setPointSizeF(px * 0.75);
    f.setWeight(QFont::Weight(weight));
    return f;
}

// Divides by the primary screen's own dpi, so the point size cancels out to the requested pixels:
// 14 px is 10.5 pt at 96 dpi and 8.4 pt at 120 dpi.
QFont pixelFont(double px, int weight)
{
    QFont f;
    f.setFamilies({QString::fromLatin1(kUiFont), QStringLiteral("Noto Sans CJK SC")});
    double dpi = 96;
    // The cast gives null when there is no application object or it has no GUI; 96 dpi then stays
    // in force.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        if (QScreen* s = app->primaryScreen())
            dpi = s->logicalDotsPerInchY();
    f.setPointSizeF(px * 72.0 / dpi);
    f.setWeight(QFont::Weight(weight));
    return f;
}

// ---------------------------------------------------------------- PlainLabel

PlainLabel::PlainLabel(const QString& text, const QFont& font, ColorFn color, QWidget* parent)
    : QWidget(parent), text_(text), color_(std::move(color))
{
    setFont(font);
    // The height is fixed to the one line of sizeHint(); setMaxLines() loosens this once the label
    // may wrap.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void PlainLabel::setText(const QString& text)
{
    if (text == text_)
        return;
    text_ = text;
    // The preferred width is measured from the text, so the layout has to ask again, not just
    // repaint.
    updateGeometry();
    update();
}

void PlainLabel::setColor(ColorFn color)
{
    color_ = std::move(color);
    update();
}

void PlainLabel::setOpacity(double opacity)
{
    if (qFuzzyCompare(opacity, opacity_))
        return;
    opacity_ = opacity;
    update();
}

void PlainLabel::setAlignment(Qt::Alignment a)
{
    align_ = a;
    update();
}

void PlainLabel::setElide(bool elide)
{
    elide_ = elide;
    updateGeometry();
    update();
}

void PlainLabel::setCollapsible(bool collapsible)
{
    collapsible_ = collapsible;
    updateGeometry();
    update();
}

void PlainLabel::setLabelFont(const QFont& font)
{
    if (font == this->font())
        return;
    setFont(font);
    updateGeometry();
    update();
}

// Opacity scales the colour's own alpha: a colour at 0.5 with an opacity of 0.5 is drawn at 0.25.
// An empty colour function falls back to the widget's palette.
QColor PlainLabel::color() const
{
    QColor c = color_ ? color_() : palette().color(QPalette::WindowText);
    c.setAlphaF(c.alphaF() * opacity_);
    return c;
}

void PlainLabel::setMaxLines(int n)
{
    maxLines_ = std::max(1, n);
    // Several lines take the height their width gives them, which a fixed height would stop.
    QSizePolicy sp = sizePolicy();
    sp.setHeightForWidth(maxLines_ > 1);
    if (maxLines_ > 1)
        sp.setVerticalPolicy(QSizePolicy::Preferred);
    setSizePolicy(sp);
    updateGeometry();
    update();
}

// The single source of what is drawn: painting, shownText() and heightForWidth() all call it, so
// the height asked for matches the lines painted at the same width.
QStringList PlainLabel::lines(int w) const
{
    // Line breaks of the text are blanks: the label decides where its lines break.
    QString t = text_;
    t.replace(QLatin1Char('\n'), QLatin1Char(' '));
    const QFontMetrics fm = fontMetrics();
    // With both cutting modes off the whole text is one line, even if the label is narrower or
    // allows several lines.
    if (!elide_ && !collapsible_)
        return {t};
    // Text that fits, a one-line label and a label without width yet need no wrapping; elidedText
    // returns fitting text unchanged.
    if (maxLines_ <= 1 || w <= 0 || fm.horizontalAdvance(t) <= w)
        return {fm.elidedText(t, Qt::ElideRight, w)};
    QStringList out;
    QTextLayout layout(t, font());
    QTextOption opt;
    opt.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(opt);
    layout.beginLayout();
    int at = 0;
    // Lays out at most maxLines_ - 1 lines and leaves the remainder to the ellipsis step below.
    // With three lines allowed, two are wrapped here and whatever follows becomes the third, cut
    // if it is too long.
    while (int(out.size()) < maxLines_ - 1 && at < t.size()) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(w);
        // At least one character is consumed per turn, so the position advances even if a line
        // reports no length.
        const int len = std::max(1, line.textLength());
        out << t.mid(at, len).trimmed();
        at += len;
    }
    layout.endLayout();
    // The position counts the untrimmed characters, blanks at the breaks included, so nothing is
    // skipped or repeated. If just blanks remain, no extra line is added.
    const QString rest = t.mid(at).trimmed();
    if (!rest.isEmpty())
        out << fm.elidedText(rest, Qt::ElideRight, w);
    return out;
}

QString PlainLabel::shownText() const { return lines(width()).join(QLatin1Char('\n')); }

int PlainLabel::heightForWidth(int w) const { return int(lines(w).size()) * fontMetrics().height(); }

// Measured as one unwrapped line whatever maxLines_ is; the height of wrapped text comes from
// heightForWidth().
QSize PlainLabel::sizeHint() const
{
    const QFontMetrics fm = fontMetrics();
    QString t = text_;
    t.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return {fm.horizontalAdvance(t) + 1, fm.height()};
}

QSize PlainLabel::minimumSizeHint() const
{
    // Tested before elision, so a collapsible label may shrink to zero width even when elision is
    // off.
    if (collapsible_)
        return {0, fontMetrics().height()};
    if (!elide_)
        return sizeHint();
    // Room for two ellipses is the floor, unless the text itself is narrower than that.
    return {std::min(sizeHint().width(), fontMetrics().horizontalAdvance(QStringLiteral("…")) * 2),
            fontMetrics().height()};
}

void PlainLabel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setFont(font());
    p.setPen(color());
    const QStringList shown = lines(width());
    const int lh = fontMetrics().height();
    if (shown.size() <= 1) {
        p.drawText(rect(), int(align_) | Qt::TextSingleLine, shown.value(0));
        return;
    }
    // The lines as one block, placed in the height as the vertical alignment says.
    const int block = int(shown.size()) * lh;
    // With a height of 60 and three lines of 16 the block is 48 high: it starts at 12 for bottom,
    // 0 for top and 6 otherwise.
    int y = align_ & Qt::AlignBottom ? height() - block : align_ & Qt::AlignTop ? 0 : (height() - block) / 2;
    const int horizontal = int(align_ & Qt::AlignHorizontal_Mask);
    for (const QString& l : shown) {
        p.drawText(QRect(0, y, width(), lh), horizontal | Qt::AlignVCenter | Qt::TextSingleLine, l);
        y += lh;
    }
}

void PlainLabel::mouseReleaseEvent(QMouseEvent* e)
{
    // The release must land inside the label, so dragging off before letting go cancels the click.
    // The base handler still runs on this object afterwards, so a slot of clicked() must not
    // delete the label directly; deleteLater() is fine.
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()))
        emit clicked();
    QWidget::mouseReleaseEvent(e);
}

QLabel* plainTextLabel(const QString& text, const QFont& font, const std::function<QColor()>& color, QWidget* parent)
{
    auto* l = new QLabel(parent);
    // Set before the text, so that markup in it is not detected and rendered.
    l->setTextFormat(Qt::PlainText);
    l->setText(text);
    l->setWordWrap(true);
    l->setFont(font);
    tintLabel(l, color);
    return l;
}

void tintLabel(QLabel* label, const std::function<QColor()>& color)
{
    auto apply = [label, color] {
        QPalette pal = label->palette();
        pal.setColor(QPalette::WindowText, color());
        pal.setColor(QPalette::Text, color());
        label->setPalette(pal);
    };
    apply();
    // The label is the connection's context: when it is destroyed the connection goes too, and the
    // raw pointer held by the lambda is not used again.
    QObject::connect(&AppTheme::I(), &AppTheme::changed, label, apply);
}

// ---------------------------------------------------------------- overlay host

QWidget* overlayHost(QWidget* context)
{
    // The property is tested before the window check, so a marked frame inside a window wins over
    // the window. The walk ends at the first window and does not go on to a dialog's parent; a
    // null context gives null.
    for (QWidget* w = context; w; w = w->parentWidget()) {
        if (w->property(kOverlayHostProperty).toBool())
            return w;
        if (w->isWindow())
            return w;
    }
    return nullptr;
}

DialogCard::DialogCard(QWidget* parent) : QFrame(parent) { setAttribute(Qt::WA_StyledBackground, false); }

void DialogCard::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // The half-pixel inset puts the centre of the 1 px border on pixel centres, which keeps the
    // straight edges sharp and the stroke inside the widget.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
    p.fillPath(path, Pal::surface());
    p.setPen(QPen(Pal::line(), 1));
    p.drawPath(path);
}

// ---------------------------------------------------------------- ModalOverlay

ModalOverlay::ModalOverlay(QWidget* host, QWidget* card) : QWidget(host), card_(card)
{
    setObjectName(QStringLiteral("modalOverlay"));
    setFocusPolicy(Qt::StrongFocus);
    // Has to be read before the card takes the focus below; otherwise close() would hand the
    // keyboard to a field of the card itself.
    previousFocus_ = QApplication::focusWidget();
    // From here the overlay owns the card, which is destroyed together with it.
    card_->setParent(this);
    setGeometry(host->rect());
    host->installEventFilter(this);
    // A card whose content grows (a status line appearing) gets the room instead of squeezing it.
    card_->installEventFilter(this);
    // Connected before the first field is focused, so that this first move is already recorded in
    // lastInside_.
    connect(qApp, &QApplication::focusChanged, this, &ModalOverlay::focusMoved);
    place();
    show();
    card_->show();
    // The first field (or the overlay) takes the keyboard so that nothing below keeps typing.
    if (QWidget* first = tabTarget(true))
        first->setFocus(Qt::TabFocusReason);
    else
        setFocus();
}

ModalOverlay* ModalOverlay::open(QWidget* context, QWidget* card)
{
    QWidget* host = overlayHost(context);
    // The card was handed over, so it is deleted even when there is no host; after a null result
    // the caller must not touch it.
    if (!host) {
        delete card;
        return nullptr;
    }
    auto* overlay = new ModalOverlay(host, card);
    // A dialog opened from another one's card goes with it (what the other holds may go too).
    if (ModalOverlay* from = holding(context); from && !from->closing_)
        connect(from, &ModalOverlay::closed, overlay, &ModalOverlay::close);
    return overlay;
}

QList<ModalOverlay*> ModalOverlay::openOn(QWidget* host)
{
    QList<ModalOverlay*> out;
    if (!host)
        return out;
    // Children are listed in creation order unless restacked. An overlay that is closing still
    // exists until its deferred deletion, so it is filtered out here.
    for (QObject* o : host->children())
        if (auto* m = qobject_cast<ModalOverlay*>(o); m && !m->closing_)
            out << m;
    return out;
}

ModalOverlay* ModalOverlay::holding(QWidget* w)
{
    for (; w; w = w->parentWidget())
        if (auto* m = qobject_cast<ModalOverlay*>(w))
            return m;
    return nullptr;
}

// Because openOn() leaves out closing overlays, the one beneath becomes topmost as soon as
// closing_ is set on the upper one.
bool ModalOverlay::topmost() const
{
    const QList<ModalOverlay*> open = openOn(parentWidget());
    return !open.isEmpty() && open.back() == this;
}

namespace {
// The widget that takes the focus for w: its deepest focus proxy, or w.
QWidget* focusTaker(QWidget* w)
{
    while (w->focusProxy())
        w = w->focusProxy();
    return w;
}
} // namespace

QWidget* ModalOverlay::tabTarget(bool next) const
{
    // Qt's own rule for Tab, kept to the card: the focus chain of the window from the focused
    // widget on, the first field of the card that takes Tab (next) or the last one (previous).
    QWidget* from = QApplication::focusWidget();
    // Without a focus in this window the search starts at the overlay itself.
    if (!from || from->window() != window())
        from = const_cast<ModalOverlay*>(this);
    QWidget* found = nullptr;
    // The focus chain is a ring, so the walk ends when it returns to its start. With fields A, B,
    // C and the focus on B, Tab finds C; Shift+Tab passes C, goes on to A and keeps A as the last
    // match. From C, Tab wraps round to A.
    for (QWidget* w = from->nextInFocusChain(); w && w != from; w = w->nextInFocusChain()) {
        // Visibility is asked relative to the card, so the test also works while the window itself
        // is not shown.
        if (!card_->isAncestorOf(w) || !w->isVisibleTo(card_) || !w->isEnabled())
            continue;
        QWidget* taker = focusTaker(w);
        // A compound field (a spin box and its edit) is one stop, in either direction.
        const bool compound = taker != w && (next ? taker->isAncestorOf(w) : w->isAncestorOf(taker));
        // The starting field is not a target, so a card with a single, already focused field
        // yields null.
        if (compound || taker == from || !taker->isEnabled() || !(taker->focusPolicy() & Qt::TabFocus))
            continue;
        found = w;
        if (next)
            break;
    }
    return found;
}

bool ModalOverlay::focusNextPrevChild(bool next)
{
    if (closing_)
        return QWidget::focusNextPrevChild(next);
    const Qt::FocusReason why = next ? Qt::TabFocusReason : Qt::BacktabFocusReason;
    if (QWidget* to = tabTarget(next))
        to->setFocus(why);
    else if (QWidget* f = QApplication::focusWidget(); !f || !card_->isAncestorOf(f))
        setFocus(why); // a card without fields keeps the keyboard on the overlay
    // Reporting the key as handled keeps Qt from moving the focus to widgets beneath the overlay,
    // even when it stayed where it was.
    return true;
}

void ModalOverlay::takeFocusBack()
{
    QWidget* to = lastInside_;
    // The remembered field may have been deleted, which empties the guarded pointer, or hidden or
    // disabled since; the first field that takes Tab then stands in.
    if (!to || !to->isVisibleTo(card_) || !to->isEnabled())
        to = tabTarget(true);
    if (to)
        to->setFocus(Qt::OtherFocusReason);
    else
        setFocus(Qt::OtherFocusReason);
}

void ModalOverlay::focusMoved(QWidget* old, QWidget* now)
{
    if (closing_)
        return;
    // Recorded even when another overlay lies on top, so this one knows where to return later.
    // Focus set by takeFocusBack() arrives here again and ends at this branch or the next.
    if (now && isAncestorOf(now)) {
        lastInside_ = now;
        return;
    }
    if (now == this || !topmost())
        return;
    if (now) {
        // Only this window's widgets are held off: a drop-down's list, a menu or another window
        // keeps the keyboard it took.
        if (now->window() == window())
            takeFocusBack();
        return;
    }
    if (old && (old == this || isAncestorOf(old))) {
        // The focused field went (a card rebuilt its content): the keyboard stays with the card.
        QPointer<ModalOverlay> self(this);
        // Deferred to the event loop, so that code rebuilding the card can finish and set a focus
        // of its own. The state is then tested afresh: an inactive window or a focus set meanwhile
        // means nothing is taken.
        QTimer::singleShot(0, this, [self] {
            if (self && !self->closing_ && self->topmost() && self->window()->isActiveWindow()
                && !QApplication::focusWidget())
                self->takeFocusBack();
        });
    }
}

void ModalOverlay::place()
{
    // Leaves at least 16 px at the sides and 24 px above and below where the card's limits allow.
    // In an 800 by 600 host, a card with a hint of 400 by 700 and no height-for-width becomes 400
    // by 552 at (200, 24).
    const QSize hint = card_->sizeHint().expandedTo(card_->minimumSize());
    // A fixed-width card is measured at its own width: wrapped text is taller there than in its hint.
    const int w = std::min({hint.width(), card_->maximumWidth(), std::max(1, width() - 32)});
    const int h =
        std::min(card_->hasHeightForWidth() ? card_->heightForWidth(w) : hint.height(), std::max(1, height() - 48));
    card_->setGeometry((width() - w) / 2, (height() - h) / 2, w, h);
}

void ModalOverlay::close()
{
    if (closing_)
        return;
    // Set before the focus moves: focusMoved() would otherwise pull the keyboard back into the
    // card, and a second close() would emit closed() again.
    closing_ = true;
    if (parentWidget())
        parentWidget()->removeEventFilter(this);
    hide();
    // The guarded pointer is empty if that widget was destroyed while the overlay was open.
    if (previousFocus_)
        previousFocus_->setFocus();
    emit closed();
    // close() can run inside an event handler of the overlay or of its card, so the deletion waits
    // for the event loop.
    deleteLater();
}

void ModalOverlay::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), QColor(0, 0, 0, 0x8A));
}

void ModalOverlay::mousePressEvent(QMouseEvent* e)
{
    // A press the card leaves unhandled also travels up to here; the geometry test keeps it from
    // closing the dialog. Accepting the event stops it from reaching the host.
    if (!card_->geometry().contains(e->position().toPoint()))
        close();
    e->accept();
}

void ModalOverlay::keyPressEvent(QKeyEvent* e)
{
    if (e->key() == Qt::Key_Escape) {
        close();
        return;
    }
    // Keys the card's fields ignore end here instead of travelling on to the host's key handlers.
    e->accept();
}

bool ModalOverlay::eventFilter(QObject* o, QEvent* e)
{
    // The host already has its new size when this event is delivered, so its rect can be copied
    // directly.
    if (o == parentWidget() && e->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
        place();
    } else if (o == card_ && e->type() == QEvent::LayoutRequest) {
        place();
    }
    return QWidget::eventFilter(o, e);
}

// ---------------------------------------------------------------- snack bars

namespace {
constexpr const char* kSnackName = "snack";

// A snack bar: its rounded box painted under the text, placed on its host again whenever the host
// changes size (a login page's window that grows into the main form).
class SnackBar : public QLabel {
public:
    SnackBar(QWidget* host, const SnackLook& look) : QLabel(host), look_(look)
    {
        setTextFormat(Qt::PlainText);
        setWordWrap(true);
        setFont(look.font);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setStyleSheet(QStringLiteral("QLabel{background:transparent;color:%1;padding:%2px %3px;}")
                          .arg(look.text.name())
                          .arg(look.padY)
                          .arg(look.padX));
        host->installEventFilter(this);
    }

    // The width is fixed first because the height of wrapped text depends on it. On a host 400
    // wide, a floating width of 300 stays 300 and starts at x 50; on one 250 wide it shrinks to
    // 234. A bar with side gaps of 15 is 370 wide on the 400 host.
    void place()
    {
        const QWidget* host = parentWidget();
        setFixedWidth(look_.floatingWidth > 0 ? std::min(look_.floatingWidth, std::max(1, host->width() - 16))
                                              : std::max(1, host->width() - 2 * look_.sideGap));
        adjustSize();
        move((host->width() - width()) / 2, std::max(0, host->height() - height() - look_.bottomGap));
    }

protected:
    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (o == parentWidget() && e->type() == QEvent::Resize)
            place();
        return QLabel::eventFilter(o, e);
    }

    void paintEvent(QPaintEvent* e) override
    {
        {
            // The inner block ends this painter before QLabel opens its own; two painters may not
            // be active on one widget at once.
            QPainter p(this);
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            p.setBrush(look_.background);
            p.drawRoundedRect(QRectF(rect()), look_.radius, look_.radius);
        }
        QLabel::paintEvent(e);
    }

private:
    SnackLook look_;
};

// Hidden and unnamed at once, so that a snack on its way out is no longer found.
void dropSnack(QLabel* snack)
{
    snack->hide();
    snack->setObjectName(QString());
    snack->deleteLater();
}
} // namespace

QLabel* snackOn(QWidget* host, const QString& name)
{
    // Limited to direct children, so a snack of the same name deeper in the tree is not mistaken
    // for this host's.
    return host ? host->findChild<QLabel*>(name, Qt::FindDirectChildrenOnly) : nullptr;
}

QLabel* showSnackOn(QWidget* host, const QString& name, const QString& text, int ms, const SnackLook& look)
{
    if (!host)
        return nullptr;
    if (QLabel* old = snackOn(host, name))
        dropSnack(old);
    auto* snack = new SnackBar(host, look);
    snack->setObjectName(name);
    snack->setText(text);
    // Follows setText(), since the height and so the vertical position depend on the text.
    snack->place();
    snack->show();
    snack->raise();
    QPointer<QLabel> guard(snack);
    // The timer belongs to this very snack, so the time left on a replaced one cannot cut short
    // its successor.
    QTimer::singleShot(ms, snack, [guard] {
        if (guard)
            dropSnack(guard);
    });
    return snack;
}

QLabel* currentSnackOn(QWidget* context) { return snackOn(overlayHost(context), QString::fromLatin1(kSnackName)); }

SnackLook themedSnack(int floatingWidth)
{
    SnackLook look;
    look.font = uiFont(14);
    // Chosen once, when the look is built; a snack already on screen keeps its colours through a
    // theme change.
    look.background = Pal::dark() ? Pal::surface3() : QColor(0x2B, 0x32, 0x3C);
    look.text = Qt::white;
    look.radius = 10;
    look.floatingWidth = floatingWidth;
    // The floating bar's margins: 15 at the sides, 10 below.
    look.sideGap = 15;
    look.bottomGap = 10;
    return look;
}

void showSnack(QWidget* context, const QString& text, int ms, int floatingWidth)
{
    // A null context finds no host, and showSnackOn() then shows nothing.
    showSnackOn(overlayHost(context), QString::fromLatin1(kSnackName), text, ms, themedSnack(floatingWidth));
}

// ---------------------------------------------------------------- SwitchButton

SwitchButton::SwitchButton(bool on, QWidget* parent) : QWidget(parent), on_(on)
{
    setFixedSize(40, 22);
    setCursor(Qt::PointingHandCursor);
}

void SwitchButton::setOn(bool on)
{
    if (on == on_)
        return;
    on_ = on;
    update();
}

void SwitchButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(rect()).adjusted(1, 3, -1, -3);
    p.setPen(Qt::NoPen);
    p.setBrush(on_ ? Pal::accent() : Pal::lineStrong());
    p.drawRoundedRect(track, track.height() / 2, track.height() / 2);
    const double d = height() - 4;
    // At 40 by 22 the knob is 18 across and sits at x 20 when on and x 2 when off, 2 px from the
    // edge either way.
    const double x = on_ ? width() - d - 2 : 2;
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(x, 2, d, d));
}

void SwitchButton::mouseReleaseEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton || !rect().contains(e->position().toPoint()))
        return;
    // The state changes before the signal, so a slot that asks isOn() sees the new value.
    on_ = !on_;
    update();
    emit toggled(on_);
}
