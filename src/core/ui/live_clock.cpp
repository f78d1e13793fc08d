#include "core/ui/live_clock.h"

#include "core/sec_tick.h"

#include <QFontMetrics>
#include <QPainter>

namespace {
constexpr qreal kFadedMark = 0.18;

QString shownText(const QString& clockText) { return clockText.isEmpty() ? QStringLiteral("滚球") : clockText; }
} // namespace

LiveClock::LiveClock(Live live, Style style, QWidget* parent)
    : QWidget(parent), live_(std::move(live)), style_(std::move(style))
{
    setFont(style_.font);
    connect(&secTick(), &SecTick::changed, this, qOverload<>(&QWidget::update));
}

void LiveClock::setLive(Live live)
{
    live_ = std::move(live);
    updateGeometry();
    update();
}

QList<LiveClock::Run> LiveClock::runs(const QString& clockText, int tick, const Style& style)
{
    const QString text = shownText(clockText);
    if (!text.endsWith(u'\''))
        return {Run{text, style.color, 1.0}};
    const QColor markColor = style.color.value_or(QColor(Qt::white));
    return {Run{text.chopped(1), style.color, 1.0},
            Run{QStringLiteral("'"), markColor, (tick % 2 != 0) ? kFadedMark : 1.0}};
}

void LiveClock::paint(QPainter& p, const QRect& rect, const Live& live, const Style& style, int tick)
{
    const QList<Run> parts = runs(live.clock(), tick, style);
    const QFontMetrics fm(style.font);
    int width = 0;
    for (const Run& r : parts)
        width += fm.horizontalAdvance(r.text);

    int x = rect.left();
    if (style.align & Qt::AlignHCenter)
        x = rect.left() + (rect.width() - width) / 2;
    else if (style.align & Qt::AlignRight)
        x = rect.right() + 1 - width;
    int y = rect.top() + fm.ascent();
    if (style.align & Qt::AlignVCenter)
        y = rect.top() + (rect.height() - fm.height()) / 2 + fm.ascent();
    else if (style.align & Qt::AlignBottom)
        y = rect.bottom() + 1 - fm.descent();

    p.save();
    p.setFont(style.font);
    const QColor base = p.pen().color();
    for (const Run& r : parts) {
        p.setPen(r.color.value_or(base));
        p.setOpacity(r.opacity);
        p.drawText(x, y, r.text);
        x += fm.horizontalAdvance(r.text);
    }
    p.restore();
}

QSize LiveClock::sizeHint() const
{
    const QFontMetrics fm(style_.font);
    // Wide enough for the longer of the current text and a three-digit minute.
    const int w =
        std::max(fm.horizontalAdvance(shownText(live_.clock())), fm.horizontalAdvance(QStringLiteral("120'")));
    return {w + 2, fm.height()};
}

void LiveClock::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setPen(palette().color(foregroundRole()));
    paint(p, rect(), live_, style_, secTick().value());
}
