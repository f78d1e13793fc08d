#pragma once
#include <QString>

class QWidget;

// Copies text to the clipboard and confirms it with a snack bar "已复制：…" for 1.2 s on the
// context's window. An empty text does nothing; without a window only the clipboard is set.
void copyText(QWidget* context, const QString& text);

// The snack bar currently shown on a window, if any (its text is plain).
QWidget* currentSnack(QWidget* window);
