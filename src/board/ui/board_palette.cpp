#include "board/ui/board_palette.h"

#include "core/ui/widgets.h"

QString BoardPal::css(const QColor& c) { return Pal::css(c); }

QFont boardFont(double px, int weight) { return pixelFont(px, weight); }
