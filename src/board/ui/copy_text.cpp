#include "board/ui/copy_text.h"

#include "board/ui/board_palette.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPointer>
#include <QTimer>

namespace {
constexpr const char* kSnackName = "boardSnack";
constexpr int kSnackW = 320;
constexpr int kSnackMs = 1200;
} // namespace

QWidget* currentSnack(QWidget* window)
{
    if (!window)
        return nullptr;
    return window->findChild<QLabel*>(QString::fromLatin1(kSnackName), Qt::FindDirectChildrenOnly);
}

void copyText(QWidget* context, const QString& text)
{
    if (text.isEmpty())
        return;
    if (QClipboard* cb = QApplication::clipboard())
        cb->setText(text);
    QWidget* host = context ? context->window() : nullptr;
    if (!host)
        return;
    if (QWidget* old = currentSnack(host)) {
        old->hide();
        old->setObjectName(QString());
        old->deleteLater();
    }
    auto* snack = new QLabel(host);
    snack->setObjectName(QString::fromLatin1(kSnackName));
    snack->setTextFormat(Qt::PlainText);
    snack->setText(QStringLiteral("已复制：") + text);
    snack->setWordWrap(true);
    snack->setAttribute(Qt::WA_TransparentForMouseEvents);
    snack->setFont(boardFont(13));
    snack->setStyleSheet(QStringLiteral("QLabel{background:%1;color:%2;border-radius:6px;padding:10px 14px;}")
                             .arg(BoardPal::css(BoardPal::surface3()), BoardPal::css(BoardPal::text())));
    snack->setFixedWidth(std::min(kSnackW, std::max(1, host->width() - 16)));
    snack->adjustSize();
    snack->move((host->width() - snack->width()) / 2, std::max(0, host->height() - snack->height() - 24));
    snack->show();
    snack->raise();
    QPointer<QLabel> guard(snack);
    QTimer::singleShot(kSnackMs, snack, [guard] {
        if (guard)
            guard->deleteLater();
    });
}
