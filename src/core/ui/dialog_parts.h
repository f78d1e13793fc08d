#pragma once
#include <QColor>
#include <QLabel>
#include <QPushButton>
#include <QWidget>
#include <functional>

class QDialog;
class QHBoxLayout;
class QVBoxLayout;
class QTimer;

// Pieces shared by the dialogs of every view. Every text is plain: server names never become markup.
namespace DialogParts {

QLabel* label(const QString& text, double px, const QColor& color, int weight = 400, QWidget* parent = nullptr);

// A label that cuts its text with an ellipsis to its width.
class ElidedLabel : public QLabel {
public:
    explicit ElidedLabel(QString text = {}, QWidget* parent = nullptr);
    void setFullText(const QString& text);
    const QString& fullText() const { return full_; }
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    void refresh();
    QString full_;
};

// A flat square button that paints its own glyph: no font can lack it and no style sheet's
// padding can clip it.
class IconButton : public QPushButton {
public:
    enum class Glyph { Close, Refresh };
    IconButton(Glyph glyph, const QString& tip, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;
    bool event(QEvent* e) override;

private:
    Glyph glyph_;
};

// The title bar of a dialog: bold title cut with an ellipsis, optional buttons, close button. The
// close button rejects a QDialog and closes the modal overlay that holds any other card. On a
// DialogCard the bar is transparent: the card paints its band (paintTitleBand).
struct TitleBar {
    QWidget* bar = nullptr;
    ElidedLabel* title = nullptr;
    QHBoxLayout* buttons = nullptr; // extra buttons go here, before the close button
    QPushButton* close = nullptr;
};
TitleBar titleBar(QWidget* dialog, const QString& title, const QColor& background);
// Paints the band behind a card's title bar, inside the card's rounded corners.
void paintTitleBand(QWidget* card, const QWidget* bar, const QColor& color);

// A 1 px strip of one colour: a divider across (Horizontal) or upright (Vertical).
QWidget* strip(const QColor& color, Qt::Orientation orientation);

// Puts a fresh, empty content widget in body in place of the old one (dropped at the next turn of
// the event loop, so that a handler running inside it finishes); gives the new one's layout.
QVBoxLayout* freshContent(QWidget*& content, QVBoxLayout* body);

// A compact choice chip.
QPushButton* chip(const QString& text, QWidget* parent = nullptr);
void setChipState(QPushButton* chip, bool selected, const QColor& fill = {});

// A circular progress indicator.
class Spinner : public QWidget {
public:
    explicit Spinner(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    QTimer* timer_;
    int angle_ = 0;
};

// A two-button card inside the window: "取消" first, then the action (red when danger). done gets
// true only for the action; any other close is false. Returns the card at once: no event loop of
// its own. bodyWidth is the width of the body text.
QWidget* confirm(QWidget* context, const QString& title, const QString& body, const QString& action, bool danger,
                 std::function<void(bool)> done, int bodyWidth = 396);

// Applies the palette to a dialog (window colour, text colour, buttons, boxes).
void dress(QWidget* dialog);

} // namespace DialogParts
