#pragma once
#include "core/model.h"

#include <QColor>
#include <QFont>
#include <QList>
#include <QWidget>
#include <optional>

class QPainter;

// The clock of a live match ("67'", "45+", "中场" …) with the minute mark blinking once per second.
// It holds no state of its own: it redraws from the match's live state on every second tick.
class LiveClock : public QWidget {
    Q_OBJECT
public:
    struct Style {
        QFont font;
        std::optional<QColor> color; // none: the painter's (widget's) text colour
        Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter;
    };
    // One piece of text as drawn; no colour means the style's (or the painter's) colour.
    struct Run {
        QString text;
        std::optional<QColor> color;
        qreal opacity = 1.0;
        bool operator==(const Run&) const = default;
    };

    LiveClock(Live live, Style style, QWidget* parent = nullptr);

    const Live& live() const { return live_; }
    void setLive(Live live);
    const Style& style() const { return style_; }

    // The runs for a clock text at a tick value: a trailing "'" is its own run in the style's
    // colour (white without one), faded on odd ticks; "" shows "滚球".
    static QList<Run> runs(const QString& clockText, int tick, const Style& style);
    // Draws the clock of live into rect; the odds board's cells use it directly.
    static void paint(QPainter& p, const QRect& rect, const Live& live, const Style& style, int tick);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    Live live_;
    Style style_;
};
