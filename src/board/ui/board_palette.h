#pragma once
#include "core/ui/theme.h"

#include <QColor>
#include <QFont>
#include <QString>

// The colours the board and its dialogs draw with: the application palette, read at paint time.
namespace BoardPal {
inline QColor bg() { return Pal::bg(); }
inline QColor surface() { return Pal::surface(); }
inline QColor surface2() { return Pal::surface2(); }
inline QColor surface3() { return Pal::surface3(); }
inline QColor zebra() { return Pal::zebra(); }
inline QColor line() { return Pal::line(); }
inline QColor lineStrong() { return Pal::lineStrong(); }
inline QColor text() { return Pal::text(); }
inline QColor text2() { return Pal::text2(); }
inline QColor text3() { return Pal::text3(); }
inline QColor accent() { return Pal::accent(); }
inline QColor accentSoft() { return Pal::accentSoft(); }
inline QColor up() { return Pal::up(); }
inline QColor down() { return Pal::down(); }
inline QColor hi() { return Pal::hi(); }
inline QColor bestBg() { return Pal::bestBg(); }
inline QColor bestHd() { return Pal::bestHd(); }
inline QColor flashUp() { return Pal::flashUp(); }
inline QColor flashDown() { return Pal::flashDown(); }
inline QColor blueP() { return Pal::blueP(); }
inline QColor altLine() { return Pal::altLine(); }
inline QColor lineTxt() { return Pal::lineTxt(); }
inline QColor cardHead() { return Pal::cardHead(); }
inline QColor warnFg() { return Pal::warnFg(); }
inline QColor sel() { return Pal::sel(); }
inline QColor evBg() { return Pal::evBg(); }
inline QColor techHd() { return Pal::techHd(); }

// Fixed colours of the detail views.
inline QColor red() { return QColor(244, 67, 54); }
inline QColor green() { return QColor::fromRgba(0xFF388E3C); }

// "#rrggbb" for style sheets.
QString css(const QColor& c);
} // namespace BoardPal

// The interface font at a logical pixel size ("Microsoft YaHei", else Noto Sans CJK SC).
QFont boardFont(double px, int weight = 400);
