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

QFont uiFont(double px, int weight)
{
    QFont f(QString::fromLatin1(kUiFont));
    // Sizes are logical pixels; a point is 4/3 of a pixel at the desktop's 96 dpi.
    f.setPointSizeF(px * 0.75);
    f.setWeight(QFont::Weight(weight));
    return f;
}

QFont pixelFont(double px, int weight)
{
    QFont f;
    f.setFamilies({QString::fromLatin1(kUiFont), QStringLiteral("Noto Sans CJK SC")});
    double dpi = 96;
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
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void PlainLabel::setText(const QString& text)
{
    if (text == text_)
        return;
    text_ = text;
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

QStringList PlainLabel::lines(int w) const
{
    // Line breaks of the text are blanks: the label decides where its lines break.
    QString t = text_;
    t.replace(QLatin1Char('\n'), QLatin1Char(' '));
    const QFontMetrics fm = fontMetrics();
    if (!elide_ && !collapsible_)
        return {t};
    if (maxLines_ <= 1 || w <= 0 || fm.horizontalAdvance(t) <= w)
        return {fm.elidedText(t, Qt::ElideRight, w)};
    QStringList out;
    QTextLayout layout(t, font());
    QTextOption opt;
    opt.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(opt);
    layout.beginLayout();
    int at = 0;
    while (int(out.size()) < maxLines_ - 1 && at < t.size()) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(w);
        const int len = std::max(1, line.textLength());
        out << t.mid(at, len).trimmed();
        at += len;
    }
    layout.endLayout();
    const QString rest = t.mid(at).trimmed();
    if (!rest.isEmpty())
        out << fm.elidedText(rest, Qt::ElideRight, w);
    return out;
}

QString PlainLabel::shownText() const
{
    return lines(width()).join(QLatin1Char('\n'));
}

int PlainLabel::heightForWidth(int w) const
{
    return int(lines(w).size()) * fontMetrics().height();
}

QSize PlainLabel::sizeHint() const
{
    const QFontMetrics fm = fontMetrics();
    QString t = text_;
    t.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return {fm.horizontalAdvance(t) + 1, fm.height()};
}

QSize PlainLabel::minimumSizeHint() const
{
    if (collapsible_)
        return {0, fontMetrics().height()};
    if (!elide_)
        return sizeHint();
    return {std::min(sizeHint().width(), fontMetrics().horizontalAdvance(QStringLiteral("…")) * 2), fontMetrics().height()};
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
    int y = align_ & Qt::AlignBottom ? height() - block : align_ & Qt::AlignTop ? 0 : (height() - block) / 2;
    const int horizontal = int(align_ & Qt::AlignHorizontal_Mask);
    for (const QString& l : shown) {
        p.drawText(QRect(0, y, width(), lh), horizontal | Qt::AlignVCenter | Qt::TextSingleLine, l);
        y += lh;
    }
}

void PlainLabel::mouseReleaseEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()))
        emit clicked();
    QWidget::mouseReleaseEvent(e);
}

QLabel* plainTextLabel(const QString& text, const QFont& font, std::function<QColor()> color, QWidget* parent)
{
    auto* l = new QLabel(parent);
    l->setTextFormat(Qt::PlainText);
    l->setText(text);
    l->setWordWrap(true);
    l->setFont(font);
    tintLabel(l, std::move(color));
    return l;
}

void tintLabel(QLabel* label, std::function<QColor()> color)
{
    auto apply = [label, color] {
        QPalette pal = label->palette();
        pal.setColor(QPalette::WindowText, color());
        pal.setColor(QPalette::Text, color());
        label->setPalette(pal);
    };
    apply();
    QObject::connect(&AppTheme::I(), &AppTheme::changed, label, apply);
}

// ---------------------------------------------------------------- overlay host

QWidget* overlayHost(QWidget* context)
{
    for (QWidget* w = context; w; w = w->parentWidget()) {
        if (w->property(kOverlayHostProperty).toBool())
            return w;
        if (w->isWindow())
            return w;
    }
    return nullptr;
}

DialogCard::DialogCard(QWidget* parent) : QFrame(parent)
{
    setAttribute(Qt::WA_StyledBackground, false);
}

void DialogCard::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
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
    previousFocus_ = QApplication::focusWidget();
    card_->setParent(this);
    setGeometry(host->rect());
    host->installEventFilter(this);
    // A card whose content grows (a status line appearing) gets the room instead of squeezing it.
    card_->installEventFilter(this);
    place();
    show();
    card_->show();
    // The first field (or the card) takes the keyboard so that nothing below keeps typing.
    QWidget* first = card_;
    for (QWidget* w : card_->findChildren<QWidget*>())
        if (w->focusPolicy() & Qt::TabFocus && w->isEnabled()) {
            first = w;
            break;
        }
    if (first == card_)
        setFocus();
    else
        first->setFocus();
}

ModalOverlay* ModalOverlay::open(QWidget* context, QWidget* card)
{
    QWidget* host = overlayHost(context);
    if (!host) {
        delete card;
        return nullptr;
    }
    return new ModalOverlay(host, card);
}

QList<ModalOverlay*> ModalOverlay::openOn(QWidget* host)
{
    QList<ModalOverlay*> out;
    if (!host)
        return out;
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

void ModalOverlay::place()
{
    const QSize hint = card_->sizeHint().expandedTo(card_->minimumSize());
    // A fixed-width card is measured at its own width: wrapped text is taller there than in its hint.
    const int w = std::min({hint.width(), card_->maximumWidth(), std::max(1, width() - 32)});
    const int h = std::min(card_->hasHeightForWidth() ? card_->heightForWidth(w) : hint.height(),
                           std::max(1, height() - 48));
    card_->setGeometry((width() - w) / 2, (height() - h) / 2, w, h);
}

void ModalOverlay::close()
{
    if (closing_)
        return;
    closing_ = true;
    if (parentWidget())
        parentWidget()->removeEventFilter(this);
    hide();
    if (previousFocus_)
        previousFocus_->setFocus();
    emit closed();
    deleteLater();
}

void ModalOverlay::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), QColor(0, 0, 0, 0x8A));
}

void ModalOverlay::mousePressEvent(QMouseEvent* e)
{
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
    e->accept();
}

bool ModalOverlay::eventFilter(QObject* o, QEvent* e)
{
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
    return host ? host->findChild<QLabel*>(name, Qt::FindDirectChildrenOnly) : nullptr;
}

QLabel* showSnackOn(QWidget* host, const QString& name, const QString& text, int ms, const SnackLook& look)
{
    if (!host)
        return nullptr;
    if (QLabel* old = snackOn(host, name))
        dropSnack(old);
    auto* snack = new QLabel(host);
    snack->setObjectName(name);
    snack->setTextFormat(Qt::PlainText);
    snack->setText(text);
    snack->setWordWrap(true);
    snack->setFont(look.font);
    snack->setAttribute(Qt::WA_TransparentForMouseEvents);
    snack->setStyleSheet(QStringLiteral("QLabel{background:%1;color:%2;border-radius:%3px;padding:%4px %5px;}")
                             .arg(look.background.name(), look.text.name())
                             .arg(look.radius)
                             .arg(look.padY)
                             .arg(look.padX));
    snack->setFixedWidth(look.floatingWidth > 0 ? std::min(look.floatingWidth, std::max(1, host->width() - 16))
                                                : host->width());
    snack->adjustSize();
    snack->move((host->width() - snack->width()) / 2, std::max(0, host->height() - snack->height() - look.bottomGap));
    snack->show();
    snack->raise();
    QPointer<QLabel> guard(snack);
    QTimer::singleShot(ms, snack, [guard] {
        if (guard)
            dropSnack(guard);
    });
    return snack;
}

QLabel* currentSnackOn(QWidget* context)
{
    return snackOn(overlayHost(context), QString::fromLatin1(kSnackName));
}

void showSnack(QWidget* context, const QString& text, int ms, int floatingWidth)
{
    SnackLook look;
    look.font = uiFont(14);
    // The inverse of the page: a dark bar on light themes, a light one on dark themes.
    look.background = Pal::dark() ? QColor(0xE6, 0xEA, 0xF0) : QColor(0x32, 0x32, 0x32);
    look.text = Pal::dark() ? QColor(0x1F, 0x29, 0x33) : QColor(Qt::white);
    look.floatingWidth = floatingWidth;
    if (floatingWidth > 0) {
        look.radius = 6;
        look.bottomGap = 10;
    }
    showSnackOn(overlayHost(context), QString::fromLatin1(kSnackName), text, ms, look);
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
    const double x = on_ ? width() - d - 2 : 2;
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(x, 2, d, d));
}

void SwitchButton::mouseReleaseEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton || !rect().contains(e->position().toPoint()))
        return;
    on_ = !on_;
    update();
    emit toggled(on_);
}
