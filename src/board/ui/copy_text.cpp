#include "board/ui/copy_text.h"

#include "board/ui/board_palette.h"
#include "core/ui/widgets.h"

#include <QApplication>
#include <QClipboard>

namespace {
constexpr const char* kSnackName = "boardSnack";
constexpr int kSnackW = 320;
constexpr int kSnackMs = 1200;
} // namespace

QWidget* currentSnack(QWidget* window)
{
    return snackOn(window, QString::fromLatin1(kSnackName));
}

void copyText(QWidget* context, const QString& text)
{
    if (text.isEmpty())
        return;
    if (QClipboard* cb = QApplication::clipboard())
        cb->setText(text);
    SnackLook look;
    look.font = boardFont(13);
    look.background = BoardPal::surface3();
    look.text = BoardPal::text();
    look.radius = 6;
    look.padY = 10;
    look.padX = 14;
    look.floatingWidth = kSnackW;
    look.bottomGap = 24;
    showSnackOn(context ? context->window() : nullptr, QString::fromLatin1(kSnackName),
                QStringLiteral("已复制：") + text, kSnackMs, look);
}
