#include "board/ui/board_palette.h"

#include <QGuiApplication>
#include <QScreen>

QString BoardPal::css(const QColor& c) { return c.name(QColor::HexRgb); }

QFont boardFont(double px, int weight)
{
    QFont f;
    f.setFamilies({QStringLiteral("Microsoft YaHei"), QStringLiteral("Noto Sans CJK SC")});
    double dpi = 96;
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        if (QScreen* s = app->primaryScreen())
            dpi = s->logicalDotsPerInchY();
    f.setPointSizeF(px * 72.0 / dpi);
    f.setWeight(QFont::Weight(weight));
    return f;
}
