#include "core/ui/icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <cmath>

void paintIcon(QPainter& p, Icon icon, const QRectF& box, const QColor& color)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // Drawn on a 24-unit grid, as the usual icon sets are.
    const double s = std::min(box.width(), box.height()) / 24.0;
    p.translate(box.center().x() - 12 * s, box.center().y() - 12 * s);
    p.scale(s, s);
    QPen pen(color, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    switch (icon) {
    case Icon::Minus: p.drawLine(QPointF(6, 12), QPointF(18, 12)); break;
    case Icon::Square: p.drawRect(QRectF(6, 6, 12, 12)); break;
    case Icon::TwoSquares:
        p.drawRect(QRectF(5, 9, 10, 10));
        p.drawPolyline(QPolygonF({QPointF(9, 9), QPointF(9, 5), QPointF(19, 5), QPointF(19, 15), QPointF(15, 15)}));
        break;
    case Icon::Cross:
    case Icon::Close:
        p.drawLine(QPointF(6.5, 6.5), QPointF(17.5, 17.5));
        p.drawLine(QPointF(17.5, 6.5), QPointF(6.5, 17.5));
        break;
    case Icon::Sun:
        p.drawEllipse(QPointF(12, 12), 4, 4);
        for (int i = 0; i < 8; ++i) {
            const double a = i * M_PI / 4;
            p.drawLine(QPointF(12 + 7 * std::cos(a), 12 + 7 * std::sin(a)),
                       QPointF(12 + 9.5 * std::cos(a), 12 + 9.5 * std::sin(a)));
        }
        break;
    case Icon::Moon: {
        QPainterPath moon;
        moon.addEllipse(QPointF(12, 12), 8, 8);
        QPainterPath bite;
        bite.addEllipse(QPointF(16, 8.5), 6.5, 6.5);
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawPath(moon.subtracted(bite));
        break;
    }
    case Icon::Palette: {
        QPainterPath pal;
        pal.addEllipse(QPointF(12, 12), 9, 9);
        QPainterPath notch;
        notch.addEllipse(QPointF(16.5, 16.5), 3, 3);
        p.drawPath(pal.subtracted(notch));
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        for (const QPointF& c : {QPointF(8, 10), QPointF(11.5, 7), QPointF(15.5, 8.5), QPointF(8.5, 14.5)})
            p.drawEllipse(c, 1.6, 1.6);
        break;
    }
    case Icon::AutoBrightness: {
        p.drawEllipse(QPointF(12, 12), 8, 8);
        QPainterPath half;
        half.moveTo(12, 4);
        half.arcTo(QRectF(4, 4, 16, 16), 90, 180);
        half.closeSubpath();
        p.setBrush(color);
        p.drawPath(half);
        break;
    }
    case Icon::Check:
        p.setPen(QPen(color, 2.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPolyline(QPolygonF({QPointF(5, 12.5), QPointF(10, 17.5), QPointF(19, 7)}));
        break;
    case Icon::Chart:
        p.drawPolyline(QPolygonF({QPointF(4, 17), QPointF(9, 11), QPointF(13, 14), QPointF(20, 6)}));
        p.drawPolyline(QPolygonF({QPointF(15, 6), QPointF(20, 6), QPointF(20, 11)}));
        p.drawLine(QPointF(4, 20), QPointF(20, 20));
        break;
    case Icon::Person:
        p.drawEllipse(QPointF(12, 8), 4, 4);
        p.drawArc(QRectF(5, 14, 14, 12), 0, 180 * 16);
        break;
    case Icon::Lock:
        p.drawRoundedRect(QRectF(5, 10.5, 14, 10), 2, 2);
        p.drawArc(QRectF(8, 4, 8, 10), 0, 180 * 16);
        p.drawLine(QPointF(8, 9), QPointF(8, 10.5));
        p.drawLine(QPointF(16, 9), QPointF(16, 10.5));
        break;
    case Icon::Refresh:
        p.drawArc(QRectF(5, 5, 14, 14), 60 * 16, 280 * 16);
        p.drawPolyline(QPolygonF({QPointF(14, 4), QPointF(18.5, 5.5), QPointF(17, 10)}));
        break;
    case Icon::Search:
        p.drawEllipse(QPointF(10.5, 10.5), 6, 6);
        p.drawLine(QPointF(15, 15), QPointF(20, 20));
        break;
    case Icon::Bell: {
        QPainterPath bell;
        bell.moveTo(6, 17);
        bell.lineTo(6, 11);
        bell.cubicTo(6, 7, 9, 5, 12, 5);
        bell.cubicTo(15, 5, 18, 7, 18, 11);
        bell.lineTo(18, 17);
        bell.closeSubpath();
        p.drawPath(bell);
        p.drawLine(QPointF(4.5, 17), QPointF(19.5, 17));
        p.drawArc(QRectF(10, 17, 4, 4), 180 * 16, 180 * 16);
        break;
    }
    case Icon::Megaphone: {
        QPainterPath horn;
        horn.moveTo(4, 10);
        horn.lineTo(8, 10);
        horn.lineTo(17, 5);
        horn.lineTo(17, 19);
        horn.lineTo(8, 14);
        horn.lineTo(4, 14);
        horn.closeSubpath();
        p.setBrush(color);
        p.drawPath(horn);
        p.setBrush(Qt::NoBrush);
        p.drawLine(QPointF(8, 14), QPointF(9.5, 19));
        p.drawArc(QRectF(16, 8, 5, 8), -60 * 16, 120 * 16);
        break;
    }
    case Icon::DropDown: {
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawPolygon(QPolygonF({QPointF(7, 10), QPointF(17, 10), QPointF(12, 15)}));
        break;
    }
    }
    p.restore();
}

QIcon makeIcon(Icon icon, const QColor& color, int size)
{
    QPixmap pm(size * 2, size * 2);
    pm.setDevicePixelRatio(2);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    paintIcon(p, icon, QRectF(0, 0, size, size), color);
    p.end();
    return QIcon(pm);
}
