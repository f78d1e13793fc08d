#pragma once
#include "board/books_model.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QVBoxLayout;
class QWidget;

// Which bookmakers the board shows, their column order and their format in the mixed format.
class BooksDialog : public QDialog {
    Q_OBJECT
public:
    BooksDialog(Store& store, QStringList names, QWidget* parent = nullptr);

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
    QPushButton* ok_;
    QPushButton* cancel_;
};

// Builds the list from the store and shows the dialog modally.
void showBooksDialog(QWidget* context, Store& store);
