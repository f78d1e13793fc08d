#pragma once
// Small pieces of the simulator page: drop-downs, text boxes, section boxes, dialogs and the
// painted table cells.
#include <QComboBox>
#include <QFrame>
#include <QLineEdit>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QVBoxLayout>
#include <atomic>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

class ModalOverlay;
class PlainLabel;

namespace SimUi {

using Choices = std::vector<std::pair<QString, QString>>; // value, label
// A choice list made once and shown by many drop-downs.
using SharedChoices = std::shared_ptr<const Choices>;

// A drop-down over (value, label) choices, "" allowed as a value. It shows the current value when
// that is a choice, else the first choice; showing never reports a choice.
class Drop : public QComboBox {
    Q_OBJECT
public:
    explicit Drop(const Choices& choices = {}, QWidget* parent = nullptr);
    // Replaces the choices only when they differ; shows value.
    void setChoices(const Choices& choices, const QString& value);
    // The same for a shared list: the list it already shows is not compared again.
    void setChoices(SharedChoices choices, const QString& value);
    void showValue(const QString& value);
    QString valueAt(int i) const { return itemData(i).toString(); }
    Choices choices() const { return *choices_; }
    // A choice that is shown but cannot be taken.
    void setEnabledAt(int i, bool on);

signals:
    void chosen(const QString& value);

private:
    SharedChoices choices_;
};

// A single-line box that keeps its own text: refreshes never set it; every change by the user
// reports the whole text once.
class TextBox : public QLineEdit {
    Q_OBJECT
public:
    TextBox(const QString& text, int width, QWidget* parent = nullptr);
    // A number box: once the user leaves it (focus out or Enter) it shows shown(its text), so that
    // a text its owner did not take gives way to the value the owner holds.
    void settleOnLeave(std::function<QString(const QString& typed)> shown);

signals:
    void edited(const QString& text);
};

// A bordered box with a bold title bar on the secondary surface.
class Section : public QFrame {
public:
    explicit Section(const QString& title, QWidget* parent = nullptr);
    QVBoxLayout* body() const { return body_; }
    PlainLabel* title() const { return title_; }

private:
    PlainLabel* title_;
    QVBoxLayout* body_;
};

// Plain text as a tooltip: escaped, line breaks kept.
QString plainTip(const QString& text);
// A label that never reads markup.
PlainLabel* label(const QString& text, double px, std::function<QColor()> color, bool bold = false,
                  QWidget* parent = nullptr);
QPushButton* button(const QString& text, QWidget* parent = nullptr, bool outlined = false);
// A 28 x 28 flat button that paints one of the shared icons in the secondary text colour.
QPushButton* iconButton(int icon, const QString& tip, QWidget* parent = nullptr);
// One style sheet for the page's boxes and chips (set once on a tab, not on each control).
QString pageSheet();
// A selectable chip styled by the page sheet; showChip sets it without a signal.
QPushButton* chip(const QString& text, QWidget* parent);
void showChip(QPushButton* b, bool on);
// The page's 4 s snack bar.
void say(QWidget* context, const QString& text);

// A two-button dialog inside the window: "取消" first, then the action (red when danger). done
// gets true only for the action; any other close is false. Returns at once.
void confirm(QWidget* context, const QString& title, const QString& body, const QString& action, bool danger,
             std::function<void(bool)> done);
// A card dialog with a title, content and a close button; returns the card.
QWidget* openCard(QWidget* context, const QString& title, QWidget* content, int width, int height);
// The in-window dialog that holds w, or null; closeCardOf closes it.
ModalOverlay* overlayOf(QWidget* w);
void closeCardOf(QWidget* w);

// Cell roles the painted tables answer.
enum Role {
    ButtonRole = Qt::UserRole + 1, // text of a painted button in the cell
    LinkRole,                      // drawn as a link
    BoldRole,
    TwoLineRole, // at most two lines with an ellipsis
};

// Paints table cells: zebra rows, a bottom rule, one line (or two) cut with an ellipsis, links
// and buttons. Reads only the roles it needs. A cell's text is laid out and drawn once onto its
// background and then copied, so a repaint (or a new list showing the same rows) shapes nothing.
class CellDelegate : public QStyledItemDelegate {
public:
    explicit CellDelegate(QObject* parent = nullptr) : QStyledItemDelegate(parent) {}
    void paint(QPainter* p, const QStyleOptionViewItem& opt, const QModelIndex& index) const override;
    double fontPx = 12.5;
    static std::atomic<qint64> textsDrawn; // texts laid out and drawn afresh (tests)

private:
    QFont fontOf(bool bold, bool link) const;
    void drawText(QPainter* p, const QRect& r, const QString& text, bool bold, bool link, bool two, const QColor& color,
                  const QColor& background) const;
};

// A table view with fixed row heights, a bold header, no grid and no selection, painted by the
// cell delegate; an empty text centred when there are no rows.
class Table : public QTableView {
    Q_OBJECT
public:
    Table(int rowHeight, QWidget* parent = nullptr);
    void setWidths(const std::vector<int>& widths, int stretchColumn);
    void setEmptyText(const QString& text);
    QString emptyText() const { return empty_; }
    // The button rectangle of a cell with a painted button.
    static QRect buttonRect(const QRect& cell, const QString& text);

signals:
    void rowTapped(int row);
    void buttonTapped(int row, int column);

protected:
    void mouseReleaseEvent(QMouseEvent* e) override;
    void paintEvent(QPaintEvent* e) override;

private:
    QString empty_;
};

} // namespace SimUi
