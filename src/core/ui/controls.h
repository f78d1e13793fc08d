#pragma once
#include <QComboBox>
#include <QLayout>
#include <QList>
#include <QLineEdit>
#include <QString>
#include <QWidget>
#include <functional>
#include <utility>
#include <vector>

class QVariantAnimation;
class PlainLabel;

// The shared controls of the windows' toolbars. Each is a thin editor of one value: it reports
// the user's choice through its signal, and its page sets the shown value at each refresh
// (without signals, and only where the value differs).

// A row of widgets that wraps into further lines when it runs out of width.
class FlowLayout : public QLayout {
public:
    FlowLayout(int hSpacing, int vSpacing, QWidget* parent = nullptr);
    ~FlowLayout() override;
    void addItem(QLayoutItem* item) override;
    int count() const override { return int(items_.size()); }
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize minimumSize() const override;
    QSize sizeHint() const override;
    void setGeometry(const QRect& rect) override;

private:
    int doLayout(const QRect& rect, bool apply) const;
    QList<QLayoutItem*> items_;
    int h_, v_;
};

// The choice list box: 34 high on the secondary surface with rounded corners and an arrow, its
// text 13 pixels. A value that is not among the items shows as a hint, unchanged.
class ChoiceBox : public QComboBox {
    Q_OBJECT
public:
    ChoiceBox(const std::vector<std::pair<QString, QString>>& items, QWidget* parent = nullptr);
    QString value() const { return value_; }
    // Shows value without emitting chosen().
    void setValue(const QString& value);
    QStringList keys() const;
    QStringList labels() const;
    void restyle();

signals:
    void chosen(const QString& key);

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    QString value_;
};

// A control painted by hand that works as a button: a click, or Space, Enter or Return while it
// has the keyboard, emits clicked(). Tab reaches it (a click does not take the keyboard), and it
// shows a ring while it has the keyboard.
class PressWidget : public QWidget {
    Q_OBJECT
public:
    explicit PressWidget(QWidget* parent = nullptr);

signals:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    // The ring inside the control's rounded shape r, while it has the keyboard.
    void paintFocus(QPainter& p, const QRectF& r, double radius, const QColor& color) const;
};

// A box 172 wide and 34 high with a label cut with an ellipsis and a drop-down arrow.
class PickButton : public PressWidget {
    Q_OBJECT
public:
    explicit PickButton(QWidget* parent = nullptr);
    QString label() const { return label_; }
    void setLabel(const QString& label);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString label_;
};

// The search field: 200 by 34, a search icon in front, a close icon at the end while not empty.
class SearchField : public QLineEdit {
    Q_OBJECT
public:
    explicit SearchField(QWidget* parent = nullptr);
    // Sets the text unless the user is typing in the field (it has the focus).
    void showValue(const QString& value);
    QAction* clearAction() const { return clear_; }
    void restyle();

signals:
    void edited(const QString& text); // every change by the user, the close icon included

private:
    void syncClear();
    QAction* search_;
    QAction* clear_;
};

// One board tab: 74 by 28, bold 13; selected in the accent colour with white text.
class TabButton : public PressWidget {
    Q_OBJECT
public:
    TabButton(const QString& key, const QString& label, QWidget* parent = nullptr);
    QString key() const { return key_; }
    QString label() const { return label_; }
    bool selected() const { return selected_; }
    void setSelected(bool on);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString key_, label_;
    bool selected_ = false;
    double t_ = 0;
    QVariantAnimation* anim_;
};

// The four board tabs on a rounded panel.
class TabGroup : public QWidget {
    Q_OBJECT
public:
    explicit TabGroup(QWidget* parent = nullptr);
    static std::vector<std::pair<QString, QString>> tabs();
    void setCurrent(const QString& key);
    TabButton* button(const QString& key) const;
    QList<TabButton*> buttons() const { return buttons_; }

signals:
    void chosen(const QString& key);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QList<TabButton*> buttons_;
};

// The rounded button of the radar launchers and the unhide button.
class Pill : public PressWidget {
    Q_OBJECT
public:
    Pill(const QString& text, bool primary = false, bool on = false, QWidget* parent = nullptr);
    QString text() const { return text_; }
    void setText(const QString& text);
    bool primary() const { return primary_; }
    bool on() const { return on_; }
    bool hovered() const { return hover_; }
    // The colours as painted in the current state, once the animation has settled.
    QColor background() const;
    QColor foreground() const;
    QColor border() const;

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    void resizeToText();
    QString text_;
    bool primary_, on_;
    bool hover_ = false;
    double t_ = 0;
    QVariantAnimation* anim_;
};

// A rounded panel on the secondary surface colour (the tab group's and the goal panel's).
class SoftPanel : public QWidget {
public:
    explicit SoftPanel(QWidget* parent = nullptr) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent*) override;
};

// A small icon drawn in a colour read at paint time.
class IconView : public QWidget {
public:
    IconView(int icon, int size, std::function<QColor()> color, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    int icon_;
    std::function<QColor()> color_;
};
