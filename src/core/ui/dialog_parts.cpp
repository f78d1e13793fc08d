/*
 * Supplies the building blocks of the dialogs: labels, icon buttons, a title bar, chips, a spinner
 * and a yes/no card. The helpers hand back widgets or layouts for the caller to place, and several
 * have no parent until a layout takes them. Colours put into palettes and style sheets are fixed
 * at the call, while IconButton and Spinner read Pal at each paint. confirm() goes further: it
 * opens its card in a ModalOverlay, returns at once and reports a single answer later through a
 * callback.
 */
#include "core/ui/dialog_parts.h"

#include "core/ui/theme.h"
#include "core/ui/widgets.h"

#include <QDialog>
#include <QEvent>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QPointer>
#include <QTimer>
#include <cmath>
#include <memory>

namespace DialogParts {

QLabel* label(const QString& text, double px, const QColor& color, int weight, QWidget* parent)
{
    auto* l = new QLabel(parent);
    // Without this QLabel guesses the format and would render a text that looks like HTML as
    // markup.
    l->setTextFormat(Qt::PlainText);
    l->setText(text);
    l->setFont(pixelFont(px, weight));
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, color);
    l->setPalette(pal);
    return l;
}

ElidedLabel::ElidedLabel(QString text, QWidget* parent) : QLabel(parent), full_(std::move(text))
{
    setTextFormat(Qt::PlainText);
    // The layout ignores the width hint, so a long text does not widen the dialog, and the
    // changing hint of each cut text does not start a new round of layout.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    refresh();
}

void ElidedLabel::setFullText(const QString& text)
{
    full_ = text;
    refresh();
}

// QLabel would ask for the width of its text and the label could not shrink below it; 10 lets it
// give way.
QSize ElidedLabel::minimumSizeHint() const { return {10, QLabel::minimumSizeHint().height()}; }

void ElidedLabel::resizeEvent(QResizeEvent* e)
{
    QLabel::resizeEvent(e);
    refresh();
}

void ElidedLabel::refresh()
{
    // Cuts from full_ each time and not from the shown text, so the lost part comes back when the
    // label grows.
    setText(width() > 0 ? fontMetrics().elidedText(full_, Qt::ElideRight, width()) : full_);
    setToolTip(QString());
}

IconButton::IconButton(Glyph glyph, const QString& tip, QWidget* parent) : QPushButton(parent), glyph_(glyph)
{
    setToolTip(tip);
    setFlat(true);
    setFixedSize(30, 30);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
}

bool IconButton::event(QEvent* e)
{
    // WA_Hover delivers these events. The repaint is needed because paintEvent picks the
    // background by underMouse().
    if (e->type() == QEvent::HoverEnter || e->type() == QEvent::HoverLeave)
        update();
    return QPushButton::event(e);
}

void IconButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (isDown() || underMouse()) {
        p.setPen(Qt::NoPen);
        p.setBrush(isDown() ? Pal::lineStrong() : Pal::surface3());
        p.drawRoundedRect(QRectF(rect()).adjusted(2, 2, -2, -2), 6, 6);
    }
    const QPointF c = QRectF(rect()).center();
    p.setPen(QPen(isEnabled() ? Pal::text2() : Pal::text3(), 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    switch (glyph_) {
    case Glyph::Close: {
        const double r = 5.5;
        p.drawLine(c + QPointF(-r, -r), c + QPointF(r, r));
        p.drawLine(c + QPointF(-r, r), c + QPointF(r, -r));
        break;
    }
    case Glyph::Refresh: {
        // Three quarters of a circle, its open end at the top right with the arrow head there.
        const double r = 6.5;
        const QRectF ring(c.x() - r, c.y() - r, 2 * r, 2 * r);
        // Angles are in sixteenths of a degree, counter-clockwise from three o'clock: the arc
        // starts at 60 degrees and ends at 350, which leaves a gap of 70.
        p.drawArc(ring, 60 * 16, 290 * 16);
        // The arc's starting point at 60 degrees, 3.25 right of the centre and about 5.6 above it.
        // The sine is negated because y grows downwards.
        const QPointF tip = c + QPointF(r * std::cos(M_PI / 3), -r * std::sin(M_PI / 3));
        p.drawLine(tip, tip + QPointF(-4.5, -0.8));
        p.drawLine(tip, tip + QPointF(0.6, -4.6));
        break;
    }
    }
}

TitleBar titleBar(QWidget* dialog, const QString& title, const QColor& background)
{
    TitleBar t;
    t.bar = new QWidget(dialog);
    t.bar->setObjectName(QStringLiteral("titleBar"));
    // A filled bar has square corners that would cover the rounded ones of a card, so on a
    // DialogCard it stays unfilled; paintTitleBand() can paint the colour on the card itself.
    t.bar->setAutoFillBackground(!qobject_cast<DialogCard*>(dialog));
    QPalette pal = t.bar->palette();
    pal.setColor(QPalette::Window, background);
    t.bar->setPalette(pal);
    auto* row = new QHBoxLayout(t.bar);
    row->setContentsMargins(14, 6, 8, 6);
    t.title = new ElidedLabel(title);
    t.title->setObjectName(QStringLiteral("title"));
    t.title->setFont(pixelFont(15, 700));
    row->addWidget(t.title, 1);
    // Left empty for the caller's own buttons, which appear between the title and the close
    // button.
    t.buttons = new QHBoxLayout;
    t.buttons->setSpacing(4);
    row->addLayout(t.buttons);
    t.close = new IconButton(IconButton::Glyph::Close, QStringLiteral("关闭"));
    t.close->setObjectName(QStringLiteral("close"));
    // The way to close is looked up at the click, so the bar can be built before its card is put
    // into an overlay. A widget that is neither a QDialog nor held by an overlay ignores the
    // click.
    QObject::connect(t.close, &QPushButton::clicked, dialog, [dialog] {
        if (auto* d = qobject_cast<QDialog*>(dialog))
            d->reject();
        else if (ModalOverlay* o = ModalOverlay::holding(dialog))
            o->close();
    });
    row->addWidget(t.close);
    return t;
}

// Call it from the card's paintEvent, where Qt allows painting on a widget. bar must be a direct
// child of card, as its geometry is read in the card's coordinates.
void paintTitleBand(QWidget* card, const QWidget* bar, const QColor& color)
{
    QPainter p(card);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(card->rect()).adjusted(1, 1, -1, -1), 13, 13);
    QPainterPath band;
    // QRect::bottom() is one less than the true edge: a bar 42 high at the top has bottom 41 and
    // gets a band of 42. Cutting the band out of the whole card shape rounds the upper corners and
    // leaves the lower edge straight.
    band.addRect(QRectF(0, 0, card->width(), bar->geometry().bottom() + 1));
    p.fillPath(shape.intersected(band), color);
}

QWidget* strip(const QColor& color, Qt::Orientation orientation)
{
    auto* w = new QWidget;
    if (orientation == Qt::Horizontal)
        w->setFixedHeight(1);
    else
        w->setFixedWidth(1);
    w->setAutoFillBackground(true);
    QPalette pal = w->palette();
    pal.setColor(QPalette::Window, color);
    w->setPalette(pal);
    return w;
}

QVBoxLayout* freshContent(QWidget*& content, QVBoxLayout* body)
{
    if (content) {
        // Deletion waits for the event loop, so the old content is hidden first and is not seen
        // beside the new one. The delay also lets a button inside the old content trigger the
        // rebuild without being destroyed during its own signal.
        content->hide();
        content->deleteLater();
    }
    // content is a reference, so the caller's pointer moves to the new widget; it must be null or
    // a live widget on entry.
    content = new QWidget;
    auto* v = new QVBoxLayout(content);
    v->setContentsMargins(0, 0, 0, 0);
    body->addWidget(content, 1);
    return v;
}

QPushButton* chip(const QString& text, QWidget* parent)
{
    auto* b = new QPushButton(text, parent);
    b->setCheckable(true);
    b->setCursor(Qt::PointingHandCursor);
    b->setFont(pixelFont(12.5));
    setChipState(b, false);
    return b;
}

// A click toggles the checked state of a chip but not its colours, which come from the sheet set
// here, so call this after each change of selection or theme.
void setChipState(QPushButton* b, bool selected, const QColor& fill)
{
    b->setChecked(selected);
    // A selected chip also takes the accent for its border and text: the soft fill alone is hard
    // to tell from an unselected chip in the dark themes.
    const bool own = selected && fill.isValid();
    // A valid fill gives a selected chip that colour with white text; an invalid one falls back to
    // the accent colours. An unselected chip ignores fill.
    const QColor bg = selected ? (own ? fill : Pal::accentSoft()) : Pal::surface();
    const QColor fg = own ? QColor(Qt::white) : selected ? Pal::accent() : Pal::text();
    const QColor line = own ? fill : selected ? Pal::accent() : Pal::lineStrong();
    b->setStyleSheet(QStringLiteral("QPushButton{background:%1;color:%2;border:1px solid %3;border-radius:12px;"
                                    "padding:3px 10px;}QPushButton:disabled{color:%4;}")
                         .arg(Pal::css(bg), Pal::css(fg), Pal::css(line), Pal::css(Pal::text3())));
}

Spinner::Spinner(QWidget* parent) : QWidget(parent), timer_(new QTimer(this))
{
    timer_->setInterval(50);
    connect(timer_, &QTimer::timeout, this, [this] {
        // 30 degrees every 50 ms makes a full turn in 12 steps, or 600 ms.
        angle_ = (angle_ + 30) % 360;
        update();
    });
    setMinimumSize(40, 40);
}

void Spinner::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const int d = 36;
    const QRectF r((width() - d) / 2.0, (height() - d) / 2.0, d, d);
    p.setPen(QPen(Pal::accent(), 4, Qt::SolidLine, Qt::RoundCap));
    // Positive angles run counter-clockwise in Qt, so the minus sign makes the arc turn clockwise.
    p.drawArc(r, -angle_ * 16, 270 * 16);
}

// The timer runs only between show and hide, so a hidden spinner causes no repaints.
void Spinner::showEvent(QShowEvent*) { timer_->start(); }

void Spinner::hideEvent(QHideEvent*) { timer_->stop(); }

QWidget* confirm(QWidget* context, const QString& title, const QString& body, const QString& action, bool danger,
                 std::function<void(bool)> done, int bodyWidth)
{
    auto* card = new DialogCard;
    // The 44 are the left and right margins of 22, so the body text gets exactly bodyWidth: 300
    // makes a card of 344.
    card->setFixedWidth(bodyWidth + 44);
    auto* v = new QVBoxLayout(card);
    v->setContentsMargins(22, 18, 22, 16);
    v->setSpacing(12);
    if (!title.isEmpty()) {
        QLabel* t = plainTextLabel(
            title, uiFont(15, QFont::Bold), [] { return Pal::text(); }, card);
        t->setObjectName(QStringLiteral("confirmTitle"));
        v->addWidget(t);
    }
    QLabel* b = plainTextLabel(
        body, uiFont(13), [] { return Pal::text(); }, card);
    b->setObjectName(QStringLiteral("confirmBody"));
    v->addWidget(b);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    auto* no = new QPushButton(QStringLiteral("取消"), card);
    no->setProperty("outlined", true);
    auto* yes = new QPushButton(action, card);
    for (QPushButton* x : {no, yes}) {
        x->setFont(uiFont(12.5));
        x->setCursor(Qt::PointingHandCursor);
    }
    yes->setObjectName(QStringLiteral("confirmYes"));
    no->setObjectName(QStringLiteral("confirmNo"));
    if (danger)
        yes->setStyleSheet(QStringLiteral(
            "QPushButton{background:#d23b3b;color:white;border:none;border-radius:6px;padding:4px 12px}"));
    row->addWidget(no);
    row->addWidget(yes);
    v->addLayout(row);
    ModalOverlay* ov = ModalOverlay::open(context, card);
    // Shared by the copies of finish held in the two connections below, so the first answer counts
    // and later ones are dropped.
    auto answered = std::make_shared<bool>(false);
    auto finish = [answered, done = std::move(done)](bool yesAnswer) {
        if (*answered)
            return;
        *answered = true;
        if (done)
            done(yesAnswer);
    };
    // done may run code that destroys the overlay, so the pointer is tested again before close().
    QPointer<ModalOverlay> o(ov);
    QObject::connect(yes, &QPushButton::clicked, ov, [o, finish] {
        // Must come before close(): closed() answers false, and if it came first the yes would be
        // lost. done therefore runs while the card is still open.
        finish(true);
        if (o)
            o->close();
    });
    // Cancelling just closes the overlay; the answer false comes from the closed() connection
    // below, as it does for other ways of closing.
    QObject::connect(no, &QPushButton::clicked, ov, [o] {
        if (o)
            o->close();
    });
    QObject::connect(ov, &ModalOverlay::closed, ov, [finish] { finish(false); });
    return card;
}

// Copies the current colours into the widget's palette, so call it again after a theme change.
// Child widgets inherit the palette and font where they set none of their own.
void dress(QWidget* w)
{
    QPalette pal = w->palette();
    pal.setColor(QPalette::Window, Pal::surface());
    pal.setColor(QPalette::Base, Pal::surface());
    pal.setColor(QPalette::AlternateBase, Pal::zebra());
    pal.setColor(QPalette::WindowText, Pal::text());
    pal.setColor(QPalette::Text, Pal::text());
    pal.setColor(QPalette::ButtonText, Pal::text());
    pal.setColor(QPalette::Button, Pal::surface2());
    pal.setColor(QPalette::Highlight, Pal::accent());
    pal.setColor(QPalette::ToolTipBase, Pal::surface3());
    pal.setColor(QPalette::ToolTipText, Pal::text());
    w->setPalette(pal);
    // A plain QWidget does not paint its Window colour unless this is on.
    w->setAutoFillBackground(true);
    w->setFont(pixelFont(13));
}

} // namespace DialogParts
