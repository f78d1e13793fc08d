#include "board/ui/copy_text.h"

#include "core/ui/widgets.h"

#include <QApplication>
#include <QClipboard>

namespace {
constexpr const char* kSnackName = "boardSnack";
constexpr int kSnackW = 320;
constexpr int kSnackMs = 1200;
} // namespace

QWidget* currentSnack(QWidget* window) { return snackOn(window, QString::fromLatin1(kSnackName)); }

void copyText(QWidget* context, const QString& text)
{
    if (text.isEmpty())
        return;
    if (QClipboard* cb = QApplication::clipboard())
        cb->setText(text);
    showSnackOn(context ? context->window() : nullptr, QString::fromLatin1(kSnackName),
                QStringLiteral("已复制：") + text, kSnackMs, themedSnack(kSnackW));
}
