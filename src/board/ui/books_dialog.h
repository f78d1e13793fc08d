#pragma once
#include "board/books_model.h"
#include "core/ui/widgets.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QVBoxLayout;
class QWidget;

// Which bookmakers the board shows, their column order and their format in the mixed format.
// A card for a modal overlay of the window.
class BooksDialog : public DialogCard {
    Q_OBJECT
public:
    BooksDialog(Store& store, QStringList names, QWidget* parent = nullptr);

    // 640 x 560, less where the window has no room for it.
    QSize sizeHint() const override { return {640, 560}; }
    bool hasHeightForWidth() const override { return false; }

    BooksState* state() const { return state_; }
    QCheckBox* allBox() const { return all_; }
    QLabel* countLabel() const { return count_; }
    QComboBox* fmtBox() const { return fmt_; }
    QPushButton* upButton() const { return up_; }
    QPushButton* downButton() const { return down_; }
    QPushButton* confirmButton() const { return ok_; }
    QPushButton* cancelButton() const { return cancel_; }
    // The check box of a listed bookmaker, and the texts of its row (position, name, format).
    QCheckBox* rowBox(const QString& code) const;
    QStringList rowTexts(const QString& code) const;
    QWidget* rowWidget(const QString& code) const;

signals:
    // "取消" or "确认选择" (after the confirmation).
    void closeRequested();

private:
    void rebuild();

    BooksState* state_;
    QCheckBox* all_;
    QLabel* count_;
    QVBoxLayout* list_;
    QWidget* listHost_;
    QWidget* side_;
    QLabel* selCode_;
    QComboBox* fmt_;
    QPushButton* up_;
    QPushButton* down_;
    QLabel* pos_;
    QLabel* sideEmpty_;
    QList<QWidget*> selectedOnly_;
    QPushButton* ok_;
    QPushButton* cancel_;
};

// Builds the list from the store and shows the dialog over the window; gives its overlay (none
// when the window has no room for it).
ModalOverlay* showBooksDialog(QWidget* context, Store& store);
