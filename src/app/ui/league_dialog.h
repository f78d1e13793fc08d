#pragma once
#include "core/ui/widgets.h"

#include <QList>
#include <QString>
#include <QStringList>

class QCheckBox;
class QGridLayout;
class QLineEdit;
class QPushButton;
class Store;

// The two league dialogs: which leagues the board shows (the hidden set) and which leagues the
// current tab focuses on (its focus set). Choices write into the Store at once; the Store is
// touched when the dialog closes, however it closes.
class LeagueDialog : public DialogCard {
    Q_OBJECT
public:
    enum class Kind { Shown, Focus };
    LeagueDialog(Store& store, Kind kind, QWidget* parent = nullptr);

    Kind kind() const { return kind_; }
    QString caption() const;
    // The leagues listed now, in the order of the source list.
    QStringList visible() const;
    // Whether a league's check mark is set.
    bool checked(const QString& league) const;
    void setSearch(const QString& text);
    void toggle(const QString& league);
    void selectAll();
    void second(); // 全不选 / 清空
    void invert();
    // The cell of a listed league (tests tap it).
    QWidget* cell(const QString& league) const;
    QLineEdit* searchField() const { return search_; }
    QList<QPushButton*> buttons() const { return buttons_; }
    QPushButton* doneButton() const { return done_; }

    // Whether a league passes the dialog's search text.
    static bool matches(const QString& league, const QString& search);

signals:
    void closeRequested();

private:
    QStringList source() const;
    void redraw();
    bool isMarked(const QString& league) const;

    Store* store_;
    Kind kind_;
    QStringList shownSource_; // the shown-leagues dialog takes its list once
    QString searchText_;
    QLineEdit* search_;
    QWidget* gridHost_;
    QGridLayout* grid_;
    QList<QPushButton*> buttons_;
    QPushButton* done_;
    QStringList cellKeys_;
    QList<QWidget*> cells_;
};

// Opens a league dialog over the window (a tap outside closes it); done runs after it has
// closed and the Store was touched.
ModalOverlay* showLeagueDialog(QWidget* context, Store& store, LeagueDialog::Kind kind,
                               const std::function<void()>& done = {});
