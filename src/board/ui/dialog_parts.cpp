#include "board/ui/dialog_parts.h"

#include "board/ui/board_palette.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QPainter>
#include <QStyle>
#include <QTimer>

namespace DialogParts {

QLabel* label(const QString& text, double px, const QColor& color, int weight, QWidget* parent)
{
    auto* l = new QLabel(parent);
    l->setTextFormat(Qt::PlainText);
    l->setText(text);
    l->setFont(boardFont(px, weight));
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, color);
    l->setPalette(pal);
    return l;
}

ElidedLabel::ElidedLabel(QString text, QWidget* parent) : QLabel(parent), full_(std::move(text))
{
    setTextFormat(Qt::PlainText);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    refresh();
}

void ElidedLabel::setFullText(const QString& text)
{
    full_ = text;
    refresh();
}

QSize ElidedLabel::minimumSizeHint() const
{
    return {10, QLabel::minimumSizeHint().height()};
}

void ElidedLabel::resizeEvent(QResizeEvent* e)
{
    QLabel::resizeEvent(e);
    refresh();
}

void ElidedLabel::refresh()
{
    setText(width() > 0 ? fontMetrics().elidedText(full_, Qt::ElideRight, width()) : full_);
    setToolTip(QString());
}

TitleBar titleBar(QDialog* dialog, const QString& title, const QColor& background)
{
    TitleBar t;
    t.bar = new QWidget(dialog);
    t.bar->setObjectName(QStringLiteral("titleBar"));
    t.bar->setAutoFillBackground(true);
    QPalette pal = t.bar->palette();
    pal.setColor(QPalette::Window, background);
    t.bar->setPalette(pal);
    auto* row = new QHBoxLayout(t.bar);
    row->setContentsMargins(14, 6, 8, 6);
    t.title = new ElidedLabel(title);
    t.title->setObjectName(QStringLiteral("title"));
    t.title->setFont(boardFont(15, 700));
    row->addWidget(t.title, 1);
    t.buttons = new QHBoxLayout;
    t.buttons->setSpacing(4);
    row->addLayout(t.buttons);
    t.close = new QPushButton(QStringLiteral("✕"));
    t.close->setObjectName(QStringLiteral("close"));
    t.close->setFlat(true);
    t.close->setFixedSize(30, 30);
    t.close->setCursor(Qt::PointingHandCursor);
    QObject::connect(t.close, &QPushButton::clicked, dialog, &QDialog::reject);
    row->addWidget(t.close);
    return t;
}

QPushButton* chip(const QString& text, QWidget* parent)
{
    auto* b = new QPushButton(text, parent);
    b->setCheckable(true);
    b->setCursor(Qt::PointingHandCursor);
    b->setFont(boardFont(12.5));
    setChipState(b, false);
    return b;
}

void setChipState(QPushButton* b, bool selected, const QColor& fill)
{
    b->setChecked(selected);
    const QColor bg = selected ? (fill.isValid() ? fill : BoardPal::accentSoft()) : BoardPal::surface();
    const QColor fg = selected && fill.isValid() ? QColor(Qt::white) : BoardPal::text();
    b->setStyleSheet(QStringLiteral("QPushButton{background:%1;color:%2;border:1px solid %3;border-radius:12px;"
                                    "padding:3px 10px;}QPushButton:disabled{color:%4;}")
                         .arg(BoardPal::css(bg), BoardPal::css(fg), BoardPal::css(BoardPal::lineStrong()),
                              BoardPal::css(BoardPal::text3())));
}

Spinner::Spinner(QWidget* parent) : QWidget(parent), timer_(new QTimer(this))
{
    timer_->setInterval(50);
    connect(timer_, &QTimer::timeout, this, [this] {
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
    p.setPen(QPen(BoardPal::accent(), 4, Qt::SolidLine, Qt::RoundCap));
    p.drawArc(r, -angle_ * 16, 270 * 16);
}

void Spinner::showEvent(QShowEvent*)
{
    timer_->start();
}

void Spinner::hideEvent(QHideEvent*)
{
    timer_->stop();
}

void dress(QWidget* w)
{
    QPalette pal = w->palette();
    pal.setColor(QPalette::Window, BoardPal::surface());
    pal.setColor(QPalette::Base, BoardPal::surface());
    pal.setColor(QPalette::AlternateBase, BoardPal::zebra());
    pal.setColor(QPalette::WindowText, BoardPal::text());
    pal.setColor(QPalette::Text, BoardPal::text());
    pal.setColor(QPalette::ButtonText, BoardPal::text());
    pal.setColor(QPalette::Button, BoardPal::surface2());
    pal.setColor(QPalette::Highlight, BoardPal::accent());
    pal.setColor(QPalette::ToolTipBase, BoardPal::surface3());
    pal.setColor(QPalette::ToolTipText, BoardPal::text());
    w->setPalette(pal);
    w->setAutoFillBackground(true);
    w->setFont(boardFont(13));
}

} // namespace DialogParts
