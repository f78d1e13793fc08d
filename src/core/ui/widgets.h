#pragma once
#include "core/future_then.h"

#include <QColor>
#include <QFont>
#include <QFrame>
#include <QFuture>
#include <QLabel>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>

// Pieces that every view library shares: the interface font, a label that only ever draws plain
// text in a palette colour read at paint time, the overlay layer of a window with its modal
// cards, snack bars and a switch.

// The interface font ("Microsoft YaHei", substituted where missing) at a size in logical pixels.
QFont uiFont(double px, int weight = QFont::Normal);
// The same families at a size in device-independent pixels of the primary screen, whatever its
// dots per inch (the dialogs' text).
QFont pixelFont(double px, int weight = QFont::Normal);

// Text drawn by hand: never interpreted as markup, its colour taken from the palette at each
// paint, cut with an ellipsis when it does not fit.
class PlainLabel : public QWidget {
    Q_OBJECT
public:
    using ColorFn = std::function<QColor()>;
    PlainLabel(const QString& text, const QFont& font, ColorFn color, QWidget* parent = nullptr);

    QString text() const { return text_; }
    // Repaints only when the text changed.
    void setText(const QString& text);
    void setColor(ColorFn color);
    void setOpacity(double opacity);
    void setAlignment(Qt::Alignment a);
    // Without elision the label asks for its whole width.
    void setElide(bool elide);
    // A collapsible label is cut (with an ellipsis) down to nothing when its row runs short.
    void setCollapsible(bool collapsible);
    // Wraps onto up to n lines before the last one is cut with an ellipsis (1 at start).
    void setMaxLines(int n);
    void setLabelFont(const QFont& font);
    QColor color() const;
    // The text as drawn in the current width.
    QString shownText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return maxLines_ > 1; }
    int heightForWidth(int w) const override;

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    QString text_;
    ColorFn color_;
    double opacity_ = 1.0;
    Qt::Alignment align_ = Qt::AlignLeft | Qt::AlignVCenter;
    bool elide_ = true;
    bool collapsible_ = false;
    int maxLines_ = 1;

    // The lines drawn in a width.
    QStringList lines(int w) const;
};

// A wrapped, plain-text label whose text colour follows the theme.
QLabel* plainTextLabel(const QString& text, const QFont& font, const std::function<QColor()>& color,
                       QWidget* parent = nullptr);
// Sets the label's text colour now and again after every theme change.
void tintLabel(QLabel* label, const std::function<QColor()>& color);

// The widget that takes a window's overlays: the nearest ancestor marked with this property
// (the window frame marks itself), else the top-level window.
inline constexpr const char* kOverlayHostProperty = "overlayHost";
QWidget* overlayHost(QWidget* context);

// The look of a dialog: the surface colour with a thin border and rounded corners.
class DialogCard : public QFrame {
    Q_OBJECT
public:
    explicit DialogCard(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;
};

// A modal card inside the window: a dimming layer over the whole window content with the card in
// its centre. Nothing below it takes the pointer or the keyboard while it is open: Tab and
// Shift+Tab go round the card's own fields. Escape or a tap on the dimmed area closes it, as the
// card's own "关闭" or "取消" does.
class ModalOverlay : public QWidget {
    Q_OBJECT
public:
    // Takes the card over. Opened from within another overlay's card, it closes with that one.
    static ModalOverlay* open(QWidget* context, QWidget* card);
    // The overlays open on a host, oldest first.
    static QList<ModalOverlay*> openOn(QWidget* host);
    // The overlay that holds w (w itself or one of its ancestors), if any.
    static ModalOverlay* holding(QWidget* w);

    QWidget* card() const { return card_; }
    bool closing() const { return closing_; }
    // Emits closed() once, then goes.
    void close();

signals:
    void closed();

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    bool eventFilter(QObject* o, QEvent* e) override;
    bool focusNextPrevChild(bool next) override;

private:
    ModalOverlay(QWidget* host, QWidget* card);
    void place();
    // The card's field that Tab (next) or Shift+Tab reaches from the focus; null when it has none.
    QWidget* tabTarget(bool next) const;
    // Puts the keyboard back into the card: its last focused field, its first, or the overlay.
    void takeFocusBack();
    void focusMoved(QWidget* old, QWidget* now);
    bool topmost() const;

    QWidget* card_;
    bool closing_ = false;
    QPointer<QWidget> previousFocus_;
    QPointer<QWidget> lastInside_;
};

// How a snack bar looks and where it sits on its host.
struct SnackLook {
    QFont font;
    QColor background;
    QColor text;
    int radius = 0;
    int padY = 12;
    int padX = 16;
    // > 0: a box of that width (at most the host's less 16), centred; 0: a bar across the host
    // less sideGap on either side.
    int floatingWidth = 0;
    int sideGap = 0;
    int bottomGap = 0;
};

// The theme's snack bar: a floating rounded bar, white text on the dark bar colour of the palette;
// floatingWidth as in SnackLook.
SnackLook themedSnack(int floatingWidth = 0);

// Shows plain text in a click-through snack bar named name on host for ms, replacing the snack
// of that name shown there; snacks of other names stay. The bar keeps its place and width on the
// host as the host is resized.
QLabel* showSnackOn(QWidget* host, const QString& name, const QString& text, int ms, const SnackLook& look);
// The snack of that name shown on host, if any.
QLabel* snackOn(QWidget* host, const QString& name);

// A short message at the bottom of the window in the theme's snack bar: floatingWidth > 0 a box
// of that width, 0 the standard bar across the window. The text is plain. A newer snack replaces
// the shown one.
void showSnack(QWidget* context, const QString& text, int ms, int floatingWidth = 0);
// The snack shown on the overlay host of context, if any (tests).
QLabel* currentSnackOn(QWidget* context);

// Runs fn with the future's result on the GUI thread, unless ctx has gone by then.
template <class T, class F> void whenDone(QFuture<T> future, QObject* ctx, F fn)
{
    onFinished(std::move(future), ctx, [fn = std::move(fn)](QFuture<T> f) mutable {
        if constexpr (std::is_void_v<T>)
            fn();
        else
            fn(f.isValid() && f.resultCount() > 0 ? f.result() : T{});
    });
}

// An on/off switch: a rounded track with a knob, in the accent colour when on.
class SwitchButton : public QWidget {
    Q_OBJECT
public:
    explicit SwitchButton(bool on = false, QWidget* parent = nullptr);
    bool isOn() const { return on_; }
    // Without toggled().
    void setOn(bool on);
    QSize sizeHint() const override { return {40, 22}; }

signals:
    void toggled(bool on);

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    bool on_;
};
