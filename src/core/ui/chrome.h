#pragma once
#include "core/ui/icons.h"

#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

class QHBoxLayout;
class QMenu;
class QTimer;
class QVariantAnimation;
class PlainLabel;

// The frameless window's own chrome: title bars, their buttons, the drag surface, the border and
// the resize edges, and the shell window that holds them. Everything it asks of the native
// window goes through WinCtl.

// The small title-bar button: an icon button of a given width, or a text button as wide as its
// label plus 12 on each side, with an outline. 26 high with 2 of margin left and right.
class TbButton : public QWidget {
    Q_OBJECT
public:
    TbButton(Icon icon, const QString& tooltip, std::function<void()> onTap, bool danger = false, int width = 36,
             QWidget* parent = nullptr);
    TbButton(const QString& label, const QString& tooltip, std::function<void()> onTap, QWidget* parent = nullptr);

    bool isText() const { return !label_.isEmpty(); }
    QString label() const { return label_; }
    Icon icon() const { return icon_; }
    QString tip() const { return tip_; }
    bool danger() const { return danger_; }
    bool hovered() const { return hover_; }
    // Repaint and resize only where the value differs.
    void setLabel(const QString& label);
    void setIcon(Icon icon);
    void setTip(const QString& tip);
    void setOnTap(std::function<void()> onTap) { onTap_ = std::move(onTap); }
    // The button's box inside its 2-pixel side margins.
    QRect boxRect() const;
    bool hasOutline() const { return isText(); }
    // The background as painted at full hover (tests).
    QColor hoverColor() const;
    // A tight text button keeps 4 instead of 12 on each side of its label (a crowded title bar).
    void setTight(bool tight);
    bool tight() const { return tight_; }
    // The width the button takes, margins included, loose or tight.
    int widthFor(bool tight) const;

    static constexpr int kHeight = 26;
    static constexpr int kMargin = 2;
    static constexpr int kTooltipMs = 600;

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    bool event(QEvent* e) override;

private:
    void init();
    void resizeToContent();
    void setHover(bool on);

    Icon icon_ = Icon::Square;
    QString label_;
    QString tip_;
    std::function<void()> onTap_;
    bool danger_ = false;
    int iconWidth_ = 36;
    bool tight_ = false;
    bool hover_ = false;
    double hoverT_ = 0;
    QVariantAnimation* anim_ = nullptr;
    QTimer* tipTimer_ = nullptr;
};

// A surface that moves the window: a press followed by a move sends WinCtl.drag; a double click
// maximizes or restores (not in login mode). Views placed over it take the pointer first.
class DragArea : public QWidget {
    Q_OBJECT
public:
    explicit DragArea(QWidget* parent = nullptr);

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;

private:
    std::optional<QPointF> pressAt_;
    bool sent_ = false;
};

// Minimize, maximize or restore (not in login mode), close; then a gap of 6.
class WinButtons : public QWidget {
    Q_OBJECT
public:
    explicit WinButtons(QWidget* parent = nullptr);
    TbButton* minButton() const { return min_; }
    TbButton* maxButton() const { return max_; }
    TbButton* closeButton() const { return close_; }

private:
    void sync();
    TbButton* min_;
    TbButton* max_;
    TbButton* close_;
};

// The day/night toggle and the theme menu.
class ThemeButtons : public QWidget {
    Q_OBJECT
public:
    explicit ThemeButtons(QWidget* parent = nullptr);
    TbButton* toggleButton() const { return toggle_; }
    QWidget* menuButton() const { return menuButton_; }
    // The theme menu as it opens (one entry per palette, then "auto"); each action's data is its key.
    QMenu* makeMenu(QWidget* parent);
    void openMenu();

signals:
    void menuOpened(QMenu* menu);

private:
    void sync();
    TbButton* toggle_;
    QWidget* menuButton_;
};

// The 40-pixel title bar of the main window, the login page and the tool windows' app bar: a drag
// surface under the title, the optional notices ticker centred in the free width, the actions, the
// theme buttons and the window buttons. When the width runs short the ticker gives way first (down
// to its minimum, then out of sight), then the text actions draw tight, then the title's elidable
// texts are cut; the title's fixed parts and the window buttons always stay whole.
class WinTitleBar : public QWidget {
    Q_OBJECT
public:
    WinTitleBar(QWidget* title, const QList<QWidget*>& actions, QWidget* notices = nullptr, QWidget* parent = nullptr);
    DragArea* dragArea() const { return drag_; }
    ThemeButtons* themeButtons() const { return theme_; }
    WinButtons* winButtons() const { return win_; }
    QWidget* notices() const { return notices_; }
    QWidget* title() const { return title_; }
    static constexpr int kHeight = 40;

    // A default title: the text in the title colour, 13 pixels.
    static QWidget* textTitle(const QString& text);
    // The title gradient runs over span (the bar inside a taller app bar), not the bar alone.
    void setGradientSpan(QWidget* span) { span_ = span; }

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    DragArea* drag_;
    QWidget* title_;
    QWidget* notices_;
    ThemeButtons* theme_;
    WinButtons* win_;
    QPointer<QWidget> span_;
};

// The 40-pixel app bar of the tool windows, with an optional bottom bar below it: a title bar
// with a 14-pixel title and no actions, the title gradient running on under the bottom bar.
class WinAppBar : public QWidget {
    Q_OBJECT
public:
    explicit WinAppBar(const QString& title, QWidget* bottom = nullptr, QWidget* parent = nullptr);
    WinTitleBar* bar() const { return bar_; }
    DragArea* dragArea() const { return bar_->dragArea(); }
    PlainLabel* titleLabel() const { return title_; }
    QWidget* bottom() const { return bottom_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    PlainLabel* title_;
    WinTitleBar* bar_;
    QWidget* bottom_;
};

// The simulator page's tabs "方案", "出单", "统计", "智能研究" on the title colours.
class WinTabBar : public QWidget {
    Q_OBJECT
public:
    explicit WinTabBar(QWidget* parent = nullptr);
    int current() const { return current_; }
    void setCurrent(int index);
    static QStringList labels();
    QRect tabRect(int index) const;
    QSize sizeHint() const override;

signals:
    void currentChanged(int index);

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    int current_ = 0;
};

// One invisible resize edge of the frame.
class ResizeEdge : public QWidget {
    Q_OBJECT
public:
    ResizeEdge(const QString& edge, Qt::CursorShape cursor, QWidget* parent);
    QString edge() const { return edge_; }

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    QString edge_;
    std::optional<QPointF> pressAt_;
    bool sent_ = false;
};

// The window's content on the page colour, a 1-pixel border painted over it (none while
// maximized) and eight resize edges (only while neither in login mode nor maximized). It is the
// window's overlay host: modal cards, snack bars and goal cards go inside it, below the border.
class WinFrame : public QWidget {
    Q_OBJECT
public:
    explicit WinFrame(QWidget* content = nullptr, QWidget* parent = nullptr);
    QWidget* content() const { return content_; }
    void setContent(QWidget* content);
    QList<ResizeEdge*> edges() const { return edges_; }
    ResizeEdge* edge(const QString& name) const;
    bool borderShown() const;
    bool resizable() const;

    static constexpr int kEdge = 5;
    static constexpr int kCorner = 9;
    static constexpr int kInset = 8;

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    bool event(QEvent* e) override;

private:
    void sync();
    void placeEdges();
    void raiseChrome();

    QWidget* content_ = nullptr;
    QWidget* border_;
    QList<ResizeEdge*> edges_;
};

// The shell window: frameless, titled, its home inside a WinFrame, the theme applied to the whole
// application at every change of AppTheme, and WinCtl's maximized flag kept to the real window
// state (the system can maximize a window too).
class ThemedApp : public QWidget {
    Q_OBJECT
public:
    ThemedApp(const QString& title, QWidget* home, QWidget* parent = nullptr);
    ~ThemedApp() override;
    WinFrame* frame() const { return frame_; }
    QWidget* home() const { return frame_->content(); }

protected:
    void changeEvent(QEvent* e) override;

private:
    WinFrame* frame_;
};
