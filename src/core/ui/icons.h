#pragma once
#include <QColor>
#include <QIcon>
#include <QRectF>

class QPainter;

// The small line icons of the window chrome and the home page, drawn to any size.
enum class Icon {
    Minus,
    Square,
    TwoSquares,
    Cross,
    Sun,
    Moon,
    Palette,
    AutoBrightness,
    Check,
    Chart,
    Person,
    Lock,
    Refresh,
    Search,
    Close,
    Bell,
    Megaphone,
    DropDown,
};

void paintIcon(QPainter& p, Icon icon, const QRectF& box, const QColor& color);
// A pixmap icon of that size and colour (for line edits and menus).
QIcon makeIcon(Icon icon, const QColor& color, int size = 16);
