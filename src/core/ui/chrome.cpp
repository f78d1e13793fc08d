/*
 * Draws the window's own chrome with Qt widgets: title bar, caption and theme buttons, tabs,
 * resize edges, border and the frameless top window. Mouse input on the drag surface and edges
 * becomes WinCtl calls, while the WinCtl and AppTheme `changed` signals run the `sync` methods
 * that bring icons, tips and visibility back in step. Window state and theme are read from those
 * two shared objects. TitleBarLayout divides the bar's width, and WinFrame keeps border and edges
 * stacked above the content. A state change made from outside reaches WinCtl through
 * ThemedApp::changeEvent.
 */
#include "core/ui/chrome.h"

#include "core/ui/theme.h"
#include "core/ui/widgets.h"
#include "platform/win_ctl.h"

#include <QApplication>
#include <QChildEvent>
#include <QHBoxLayout>
#include <QLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <QWidgetAction>
#include <algorithm>

namespace {

QColor withAlpha(QColor c, double a)
{
    c.setAlphaF(c.alphaF() * a);
    return c;
}

// Everything inside a title lets the pointer through to the drag surface below it.
void passPointer(QWidget* w)
{
    // The attribute is set on every descendant present at this moment; a child added to the title
    // later would take the pointer and block dragging there.
    w->setAttribute(Qt::WA_TransparentForMouseEvents);
    for (QWidget* child : w->findChildren<QWidget*>())
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
}

// A press followed by a move, reported once per press.
bool startsDrag(const std::optional<QPointF>& pressAt, const QPointF& now)
{
    // Holds no state of its own: it stays true for every later move of the same press. The
    // once-per-press rule comes from the callers' `sent_` flag, and an empty `pressAt` means no
    // press is being followed.
    return pressAt && (now - *pressAt).manhattanLength() >= 1.0;
}

} // namespace

// ---------------------------------------------------------------- TbButton

TbButton::TbButton(Icon icon, const QString& tooltip, std::function<void()> onTap, bool danger, int width,
                   QWidget* parent)
    : QWidget(parent), icon_(icon), tip_(tooltip), onTap_(std::move(onTap)), danger_(danger), iconWidth_(width)
{
    init();
}

TbButton::TbButton(const QString& label, const QString& tooltip, std::function<void()> onTap, QWidget* parent)
    : QWidget(parent), label_(label), tip_(tooltip), onTap_(std::move(onTap))
{
    init();
}

// Shared tail of both constructors. The font has to be set before the final resizeToContent,
// because a text button's width is measured with that font.
void TbButton::init()
{
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    setFont(uiFont(12.5, QFont::DemiBold));
    anim_ = new QVariantAnimation(this);
    anim_->setDuration(120);
    // `hoverT_` is the fade position from 0 to 1; each animation step stores it and repaints, and
    // paintEvent uses it as the strength of the hover fill.
    connect(anim_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        hoverT_ = v.toDouble();
        update();
    });
    tipTimer_ = new QTimer(this);
    tipTimer_->setSingleShot(true);
    tipTimer_->setInterval(kTooltipMs);
    connect(tipTimer_, &QTimer::timeout, this, [this] {
        // Hover and text are looked at again when the timer fires, so a button without a tip shows
        // nothing.
        if (hover_ && !tip_.isEmpty())
            QToolTip::showText(mapToGlobal(QPoint(width() / 2, height() + 4)), tip_, this);
    });
    resizeToContent();
}

// Width the button would have in the given state, whatever state it is in now, so the title bar
// layout can measure both before choosing. A label 40 wide gives a box of 64, or 48 when tight,
// plus the margin on both sides; an icon button ignores `tight`.
int TbButton::widthFor(bool tight) const
{
    const int boxW = isText() ? fontMetrics().horizontalAdvance(label_) + (tight ? 8 : 24) : iconWidth_;
    return boxW + 2 * kMargin;
}

void TbButton::resizeToContent() { setFixedSize(widthFor(tight_), kHeight); }

// Called from within TitleBarLayout::setGeometry. The early return matters there: resizing asks
// for another layout pass, and that pass must find nothing left to change.
void TbButton::setTight(bool tight)
{
    if (tight == tight_)
        return;
    tight_ = tight;
    resizeToContent();
    update();
}

void TbButton::setLabel(const QString& label)
{
    if (label == label_)
        return;
    label_ = label;
    resizeToContent();
    update();
}

void TbButton::setIcon(Icon icon)
{
    if (icon == icon_)
        return;
    icon_ = icon;
    update();
}

void TbButton::setTip(const QString& tip)
{
    if (tip == tip_)
        return;
    tip_ = tip;
    // The tooltip is shared by the whole application, so it is hidden only if the pointer is on
    // this button; otherwise it may belong to another widget.
    if (QToolTip::isVisible() && hover_)
        QToolTip::hideText();
}

QRect TbButton::boxRect() const { return rect().adjusted(kMargin, 0, -kMargin, 0); }

QColor TbButton::hoverColor() const { return danger_ ? QColor::fromRgba(0xFFE5484D) : withAlpha(Pal::onTitle(), 0.18); }

// Single entry point for hover changes, driving both the fade and the tooltip timer. Repeated
// calls with the same value do nothing, so neither is restarted.
void TbButton::setHover(bool on)
{
    if (on == hover_)
        return;
    hover_ = on;
    anim_->stop();
    // Starting from the current position keeps a reversal smooth: leaving at 0.4 fades from 0.4
    // down to 0 rather than jumping to 1 first.
    anim_->setStartValue(hoverT_);
    anim_->setEndValue(on ? 1.0 : 0.0);
    anim_->start();
    if (on) {
        tipTimer_->start();
    } else {
        tipTimer_->stop();
        if (QToolTip::isVisible())
            QToolTip::hideText();
    }
    update();
}

void TbButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset keeps the outline, one pixel wide and centred on its path, inside the
    // box instead of being cut at the edge.
    const QRectF box = QRectF(boxRect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const double radius = isText() ? 13 : 8;
    if (hoverT_ > 0) {
        p.setPen(Qt::NoPen);
        // Two alphas multiply here: with an opaque title colour the normal hover fill has 0.18, so
        // halfway through the fade it is drawn at 0.09.
        p.setBrush(withAlpha(hoverColor(), hoverT_));
        p.drawRoundedRect(box, radius, radius);
    }
    if (isText()) {
        p.setPen(QPen(withAlpha(Pal::onTitle(), 0.45), 1));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(box, radius, radius);
    }
    // The danger button's foreground follows `hover_`, not `hoverT_`, so it turns white at once
    // while the red behind it is still fading in.
    const QColor fg = danger_ && hover_ ? QColor(Qt::white) : Pal::onTitle();
    if (isText()) {
        p.setPen(fg);
        p.setFont(font());
        p.drawText(boxRect(), Qt::AlignCenter, label_);
    } else {
        const QRectF iconBox(box.center().x() - 8, box.center().y() - 8, 16, 16);
        paintIcon(p, icon_, iconBox, fg);
    }
}

void TbButton::enterEvent(QEnterEvent*) { setHover(true); }
void TbButton::leaveEvent(QEvent*) { setHover(false); }

void TbButton::mouseReleaseEvent(QMouseEvent* e)
{
    // Qt sends the release to the widget that got the press, even when the pointer has moved off
    // it. The bounds check lets the user cancel a click by letting go elsewhere.
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && onTap_) {
        // The action may take this button away (a page change), so the callback runs last.
        auto tap = onTap_;
        // Running a local copy keeps the callable and its captures alive even if the call destroys
        // the button and `onTap_` with it.
        tap();
    }
}

bool TbButton::event(QEvent* e)
{
    // The tooltip comes from our own timer (600 ms), not from the style's delay.
    if (e->type() == QEvent::ToolTip)
        return true;
    return QWidget::event(e);
}

// ---------------------------------------------------------------- DragArea

DragArea::DragArea(QWidget* parent) : QWidget(parent) { setObjectName(QStringLiteral("dragArea")); }

// Only notes the position. The window move starts with the first real movement, so a plain click
// or double click does not begin one.
void DragArea::mousePressEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton) {
        pressAt_ = e->position();
        sent_ = false;
    }
}

void DragArea::mouseMoveEvent(QMouseEvent* e)
{
    if (!sent_ && (e->buttons() & Qt::LeftButton) && startsDrag(pressAt_, e->position())) {
        // Set before the call, so that move events arriving while the drag is being started cannot
        // start it a second time.
        sent_ = true;
        WinCtl::drag();
    }
}

void DragArea::mouseReleaseEvent(QMouseEvent*)
{
    pressAt_.reset();
    sent_ = false;
}

// Toggles maximize except in the login state, where WinButtons hides the maximize button too.
// Forgetting the press keeps movement with the button still held from turning into a drag.
void DragArea::mouseDoubleClickEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton && !WinCtl::login())
        WinCtl::toggleMax();
    pressAt_.reset();
}

// ---------------------------------------------------------------- WinButtons

WinButtons::WinButtons(QWidget* parent) : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 6, 0);
    row->setSpacing(0);
    min_ = new TbButton(
        Icon::Minus, QStringLiteral("最小化"), [] { WinCtl::minimize(); }, false, 34);
    max_ = new TbButton(
        Icon::Square, QStringLiteral("最大化"), [] { WinCtl::toggleMax(); }, false, 34);
    close_ = new TbButton(
        Icon::Cross, QStringLiteral("关闭"), [] { WinCtl::close(); }, true, 34);
    min_->setObjectName(QStringLiteral("minimize"));
    max_->setObjectName(QStringLiteral("maximize"));
    close_->setObjectName(QStringLiteral("close"));
    row->addWidget(min_);
    row->addWidget(max_);
    row->addWidget(close_);
    // Connecting only covers later changes, hence the direct sync() call that sets the initial
    // state.
    connect(&WinCtl::instance(), &WinCtl::changed, this, &WinButtons::sync);
    sync();
}

// Derives the maximize button entirely from WinCtl's current state, so it can run at any time and
// any number of times. The setters return early when nothing differs.
void WinButtons::sync()
{
    max_->setVisible(!WinCtl::login());
    max_->setIcon(WinCtl::maxed() ? Icon::TwoSquares : Icon::Square);
    max_->setTip(WinCtl::maxed() ? QStringLiteral("还原") : QStringLiteral("最大化"));
}

// ---------------------------------------------------------------- ThemeButtons

namespace {

// The palette icon in its 36 by 26 box; a click opens the theme menu.
class PaletteButton : public QWidget {
public:
    PaletteButton(std::function<void()> onTap, QWidget* parent) : QWidget(parent), onTap_(std::move(onTap))
    {
        setFixedSize(36 + 4, 26);
        setCursor(Qt::PointingHandCursor);
        setToolTip(QStringLiteral("选择主题"));
        setObjectName(QStringLiteral("themeMenu"));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        paintIcon(p, Icon::Palette, QRectF(width() / 2.0 - 8, height() / 2.0 - 8, 16, 16), Pal::onTitle());
    }
    void mouseReleaseEvent(QMouseEvent* e) override
    {
        if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && onTap_)
            onTap_();
    }

private:
    std::function<void()> onTap_;
};

// One entry of the theme menu, 36 high: swatch or icon, a gap of 10, the label, the check mark.
class ThemeRow : public QWidget {
public:
    // `look` is kept as a plain pointer and not owned, so it must outlive the row; null marks the
    // entry that has no colours of its own and gets an icon instead of a swatch. `action` is what
    // a click triggers.
    ThemeRow(QString key, QString label, const ThemeLook* look, QWidgetAction* action)
        : key_(std::move(key)), label_(std::move(label)), look_(look), action_(action)
    {
        setFixedHeight(36);
        setMinimumWidth(260);
        setMouseTracking(true);
        setAttribute(Qt::WA_Hover);
        setFont(uiFont(13));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Hover is read while painting, so the row needs the repaint that event() requests
        // whenever the pointer enters or leaves.
        if (underMouse())
            p.fillRect(rect(), withAlpha(Pal::accent(), 0.08));
        const QRectF lead(14, (height() - 18) / 2.0, 18, 18);
        if (look_) {
            QLinearGradient g(lead.topLeft(), lead.topRight());
            g.setColorAt(0, QColor::fromRgba(look_->titleTop));
            g.setColorAt(1, QColor::fromRgba(look_->titleBottom));
            p.setBrush(g);
            p.setPen(QPen(QColor::fromRgba(look_->winBorder), 1));
            p.drawEllipse(lead.adjusted(0.5, 0.5, -0.5, -0.5));
        } else {
            paintIcon(p, Icon::AutoBrightness, lead, Pal::text());
        }
        p.setPen(Pal::text());
        // The label starts at 14 + 18 + 10 = 42 and leaves 40 free on the right for the check
        // mark. In a row 260 wide it gets 178 and ends at 220, while the mark starts at 230.
        p.drawText(QRectF(lead.right() + 10, 0, width() - lead.right() - 10 - 40, height()),
                   Qt::AlignLeft | Qt::AlignVCenter, label_);
        if (AppTheme::I().key() == key_)
            paintIcon(p, Icon::Check, QRectF(width() - 14 - 16, (height() - 16) / 2.0, 16, 16), Pal::accent());
    }
    // A widget placed in a menu receives the mouse itself, so the row has to trigger its action by
    // hand; the handler connected in makeMenu then closes the menu and sets the theme.
    void mouseReleaseEvent(QMouseEvent* e) override
    {
        if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()))
            action_->trigger();
    }
    bool event(QEvent* e) override
    {
        if (e->type() == QEvent::HoverEnter || e->type() == QEvent::HoverLeave)
            update();
        return QWidget::event(e);
    }

private:
    QString key_;
    QString label_;
    const ThemeLook* look_;
    QWidgetAction* action_;
};

} // namespace

ThemeButtons::ThemeButtons(QWidget* parent) : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    toggle_ = new TbButton(Icon::Moon, QString(), [] { AppTheme::I().toggleDayNight(); });
    toggle_->setObjectName(QStringLiteral("dayNight"));
    menuButton_ = new PaletteButton([this] { openMenu(); }, this);
    row->addWidget(toggle_);
    row->addWidget(menuButton_);
    connect(&AppTheme::I(), &AppTheme::changed, this, &ThemeButtons::sync);
    sync();
}

// The icon and tip show what a click leads to, not the present state: a sun while the theme is
// dark, a moon while it is light.
void ThemeButtons::sync()
{
    const bool dark = Pal::dark();
    toggle_->setIcon(dark ? Icon::Sun : Icon::Moon);
    toggle_->setTip(dark ? QStringLiteral("切换到白天") : QStringLiteral("切换到黑夜"));
}

// Builds one action for each entry of kThemes plus the "auto" entry. The menu deletes itself once
// closed, so callers must not keep the pointer, and openMenu makes a new one each time.
QMenu* ThemeButtons::makeMenu(QWidget* parent)
{
    auto* menu = new QMenu(parent);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    auto add = [menu](const QString& key, const QString& label, const ThemeLook* look) {
        auto* action = new QWidgetAction(menu);
        action->setData(key);
        action->setText(label);
        action->setDefaultWidget(new ThemeRow(key, label, look, action));
        // `key` is captured by value because the lambda runs long after `add` has returned. With
        // the menu as context object, the connection ends when the menu is destroyed.
        QObject::connect(action, &QAction::triggered, menu, [menu, key] {
            menu->close();
            AppTheme::I().set(key);
        });
        menu->addAction(action);
    };
    // The loop variable must remain a reference: its address is stored in the row, and the address
    // of a copy would dangle after the iteration.
    for (const ThemeLook& t : kThemes)
        add(QString::fromLatin1(t.key), QString::fromUtf8(t.label), &t);
    add(QStringLiteral("auto"), QStringLiteral("跟随系统（自动白天/黑夜）"), nullptr);
    return menu;
}

void ThemeButtons::openMenu()
{
    QMenu* menu = makeMenu(this);
    // Emitted before the menu is shown, so a receiver gets it while it can still be changed
    // unseen. popup() returns at once and does not wait for a choice.
    emit menuOpened(menu);
    // The button is 26 high, so the point lies at y = 13 - 8 = 5 and the menu is asked to open at
    // y = 35, nine pixels below the button.
    const QPoint icon = menuButton_->mapToGlobal(QPoint(2, menuButton_->height() / 2 - 8));
    menu->popup(icon + QPoint(0, 30));
}

// ---------------------------------------------------------------- WinTitleBar

namespace {

// The title bar's row: the title from the left, the actions, theme and window buttons from the
// right, the ticker centred in what is left. Gives way in a fixed order when the width is short.
class TitleBarLayout : public QLayout {
public:
    explicit TitleBarLayout(QWidget* parent) : QLayout(parent) { setContentsMargins(0, 0, 0, 0); }
    // A layout owns its items but not the widgets in them; those belong to the parent widget, so
    // only the items are deleted here.
    ~TitleBarLayout() override
    {
        for (QLayoutItem* i : all())
            delete i;
    }

    void setTitle(QWidget* w) { title_ = take(w); }
    void setNotices(QWidget* w) { notices_ = take(w); }
    void addRight(QWidget* w) { right_ << take(w); }

    void addItem(QLayoutItem*) override {} // only through the setters
    int count() const override { return int(all().size()); }
    QLayoutItem* itemAt(int index) const override
    {
        const auto items = all();
        return index >= 0 && index < items.size() ? items[index] : nullptr;
    }
    // Qt's contract for takeAt: the item leaves the layout and the caller becomes its owner. The
    // matching member is cleared so that the destructor does not delete it again. An index out of
    // range gives null.
    QLayoutItem* takeAt(int index) override
    {
        QLayoutItem* item = itemAt(index);
        if (item == title_)
            title_ = nullptr;
        else if (item == notices_)
            notices_ = nullptr;
        else
            right_.removeOne(item);
        return item;
    }
    // The comfortable width: text buttons at full size, the whole title, and the ticker with a gap
    // on either side. A hidden or empty ticker adds neither width nor gaps.
    QSize sizeHint() const override
    {
        int w = kLeft + rightWidth(false) + hintW(title_);
        if (notices_ && !notices_->isEmpty() && hintW(notices_) > 0)
            w += hintW(notices_) + 2 * kTickerGap;
        return {w, WinTitleBar::kHeight};
    }
    // The ticker is left out because setGeometry can move it out of sight; what must fit is the
    // tight buttons and the title at its minimum.
    QSize minimumSize() const override
    {
        return {kLeft + rightWidth(true) + (title_ ? title_->minimumSize().width() : 0), WinTitleBar::kHeight};
    }

    // As the width shrinks, the ticker yields first, then text buttons tighten, then the title
    // narrows to its minimum. With title hint 200 and right group 400 (two text buttons), width
    // 800 leaves the ticker 800 - 400 - 12 - 226 = 162. At 600 the title would get only 186, so
    // the buttons tighten to 368 in total, the title keeps 200, and the ticker has no room.
    void setGeometry(const QRect& r) override
    {
        QLayout::setGeometry(r);
        const int titleHint = hintW(title_);
        const int titleMin = title_ ? std::min(titleHint, title_->minimumSize().width()) : 0;
        // Text actions draw tight only once the title would otherwise be cut.
        const bool tight = r.width() - kLeft - rightWidth(false) < titleHint;
        for (QLayoutItem* i : right_)
            if (auto* b = qobject_cast<TbButton*>(i->widget()); b && b->isText())
                b->setTight(tight);
        const int right = rightWidth(tight);
        const int titleW = std::max(titleMin, std::min(titleHint, r.width() - kLeft - right));
        if (title_)
            title_->setGeometry(QRect(r.x() + kLeft, r.y(), titleW, r.height()));

        // QRect::right() is the last column inside the rectangle, so one is added to get the outer
        // edge. Walking backwards puts the last widget added at the far right.
        int x = r.right() + 1;
        for (auto it = right_.crbegin(); it != right_.crend(); ++it) {
            const int w = widthOf(*it, tight);
            x -= w;
            (*it)->setGeometry(QRect(x, r.y(), w, r.height()));
        }

        if (QWidget* n = notices_ ? notices_->widget() : nullptr) {
            const int left = r.x() + kLeft + titleW + kTickerGap;
            const int free = x - kTickerGap - left;
            const int want = std::min({hintW(notices_), free, n->maximumWidth()});
            // The ticker may be squeezed below its hint but not below its minimum; the first test
            // also rejects zero or negative free space.
            const bool fits = want > 0 && want >= notices_->minimumSize().width();
            // The ticker never runs into its neighbours: it goes out of sight instead.
            if (fits)
                notices_->setGeometry(QRect(left + (free - want) / 2, r.y(), want, r.height()));
            else // moved out of sight, not hidden: it keeps fetching while shown
                n->setGeometry(QRect(-n->width() - 1000, r.y(), n->width(), n->height()));
        }
    }

    static constexpr int kLeft = 14;
    static constexpr int kTickerGap = 12;

private:
    // Makes the widget a child of the bar and wraps it in an item. invalidate() drops cached
    // sizes, so the next pass counts the new widget.
    QLayoutItem* take(QWidget* w)
    {
        addChildWidget(w);
        auto* item = new QWidgetItem(w);
        invalidate();
        return item;
    }
    QList<QLayoutItem*> all() const
    {
        QList<QLayoutItem*> out;
        if (title_)
            out << title_;
        if (notices_)
            out << notices_;
        out << right_;
        return out;
    }
    // Missing and hidden items count as zero width, so callers need no separate checks for either.
    static int hintW(const QLayoutItem* i) { return i && !i->isEmpty() ? i->sizeHint().width() : 0; }
    static int widthOf(const QLayoutItem* i, bool tight)
    {
        if (i->isEmpty())
            return 0;
        // Buttons are asked through widthFor, not sizeHint, because the width wanted here may be
        // for the state they are not in yet.
        if (auto* b = qobject_cast<TbButton*>(i->widget()))
            return b->widthFor(tight && b->isText());
        return i->sizeHint().width();
    }
    int rightWidth(bool tight) const
    {
        int w = 0;
        for (const QLayoutItem* i : right_)
            w += widthOf(i, tight);
        return w;
    }

    QLayoutItem* title_ = nullptr;
    QLayoutItem* notices_ = nullptr;
    QList<QLayoutItem*> right_;
};

} // namespace

// `title` and `notices` may be null, and their space then falls away. The drag surface lies
// beneath everything and outside the layout; the title is made transparent to the pointer so that
// pressing on it still drags the window.
WinTitleBar::WinTitleBar(QWidget* title, const QList<QWidget*>& actions, QWidget* notices, QWidget* parent)
    : QWidget(parent), title_(title), notices_(notices)
{
    setObjectName(QStringLiteral("winTitleBar"));
    setFixedHeight(kHeight);
    drag_ = new DragArea(this);
    drag_->lower();
    auto* row = new TitleBarLayout(this);
    if (title_) {
        passPointer(title_);
        row->setTitle(title_);
    }
    if (notices_)
        row->setNotices(notices_);
    for (QWidget* a : actions)
        row->addRight(a);
    theme_ = new ThemeButtons;
    win_ = new WinButtons;
    // Order of adding is order from left to right: the caller's actions, then the theme buttons,
    // then the window buttons at the edge.
    row->addRight(theme_);
    row->addRight(win_);
}

QWidget* WinTitleBar::textTitle(const QString& text)
{
    // The colour is passed as a function rather than a value, so it can be asked for again after a
    // theme change.
    auto* l = new PlainLabel(text, uiFont(13), [] { return Pal::onTitle(); });
    l->setElide(false);
    return l;
}

void WinTitleBar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // With a span set, the gradient is laid out over that widget's whole area in this bar's
    // coordinates and the bar paints just its own slice, so there is no seam. mapFrom requires
    // `span_` to be an ancestor of the bar.
    const QRectF span = span_ ? QRectF(QRect(mapFrom(span_, QPoint(0, 0)), span_->size())) : QRectF(rect());
    p.fillRect(rect(), Pal::titleGradient(span));
}

// The drag surface is not in the layout, so it is sized here by hand, and lowered again to keep it
// from covering the buttons.
void WinTitleBar::resizeEvent(QResizeEvent*)
{
    drag_->setGeometry(rect());
    drag_->lower();
}

// ---------------------------------------------------------------- WinAppBar

WinAppBar::WinAppBar(const QString& title, QWidget* bottom, QWidget* parent) : QWidget(parent), bottom_(bottom)
{
    setObjectName(QStringLiteral("winAppBar"));
    // A title bar is as tall as its rows, whatever room its page leaves.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    title_ = new PlainLabel(title, uiFont(14, QFont::DemiBold), [] { return Pal::onTitle(); });
    bar_ = new WinTitleBar(title_, {});
    // The bar and the space around `bottom_` then share one gradient: both are painted over the
    // full height of this widget.
    bar_->setGradientSpan(this);
    v->addWidget(bar_);
    if (bottom_)
        v->addWidget(bottom_);
}

void WinAppBar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), Pal::titleGradient(QRectF(rect())));
}

// ---------------------------------------------------------------- WinTabBar

WinTabBar::WinTabBar(QWidget* parent) : QWidget(parent)
{
    setFixedHeight(36);
    setCursor(Qt::PointingHandCursor);
}

QStringList WinTabBar::labels()
{
    return {QStringLiteral("方案"), QStringLiteral("出单"), QStringLiteral("统计"), QStringLiteral("智能研究")};
}

// Invalid indexes and the tab already selected are ignored without a signal, so a receiver may
// call setCurrent back without causing a loop.
void WinTabBar::setCurrent(int index)
{
    if (index == current_ || index < 0 || index >= labels().size())
        return;
    current_ = index;
    update();
    emit currentChanged(index);
}

// Widths are measured in bold for every tab, although only the selected one is drawn bold, so tabs
// do not shift when the selection moves. A label 30 wide makes a tab of 62, and the next one
// starts at x = 62. An unknown index returns an empty rectangle, which contains no point.
QRect WinTabBar::tabRect(int index) const
{
    int x = 0;
    const QFontMetrics fm(uiFont(13, QFont::Bold));
    for (int i = 0; i < labels().size(); ++i) {
        const int w = fm.horizontalAdvance(labels()[i]) + 32;
        if (i == index)
            return {x, 0, w, height()};
        x += w;
    }
    return {};
}

QSize WinTabBar::sizeHint() const
{
    const QRect last = tabRect(int(labels().size()) - 1);
    return {last.right() + 1, 36};
}

void WinTabBar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QStringList ls = labels();
    for (int i = 0; i < ls.size(); ++i) {
        const QRect r = tabRect(i);
        const bool sel = i == current_;
        const QFont f = uiFont(13, sel ? QFont::Bold : QFont::Medium);
        p.setFont(f);
        p.setPen(sel ? Pal::onTitle() : withAlpha(Pal::onTitle(), 0.72));
        p.drawText(r, Qt::AlignCenter, ls[i]);
        if (sel) {
            const int w = QFontMetrics(f).horizontalAdvance(ls[i]);
            p.setPen(Qt::NoPen);
            p.setBrush(Pal::onTitle());
            // The underline is as wide as the label itself, not the tab. With a height of 36,
            // bottom() is 35, so the line covers y = 32 to 35.
            p.drawRoundedRect(QRectF(r.center().x() - w / 2.0, r.bottom() - 3, w, 3), 3, 3);
        }
    }
}

// Uses the same tabRect as painting, so what is hit always matches what is drawn. The rectangles
// do not overlap, so one release selects at most one tab.
void WinTabBar::mouseReleaseEvent(QMouseEvent* e)
{
    for (int i = 0; i < labels().size(); ++i)
        if (tabRect(i).contains(e->position().toPoint()))
            setCurrent(i);
}

// ---------------------------------------------------------------- WinFrame

ResizeEdge::ResizeEdge(const QString& edge, Qt::CursorShape cursor, QWidget* parent) : QWidget(parent), edge_(edge)
{
    setObjectName(QStringLiteral("edge_") + edge);
    setCursor(cursor);
}

void ResizeEdge::mousePressEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton) {
        pressAt_ = e->position();
        sent_ = false;
    }
    // Accepting the event keeps it from being passed on to the frame.
    e->accept();
}

void ResizeEdge::mouseMoveEvent(QMouseEvent* e)
{
    // Same scheme as DragArea: the first movement of a press starts the resize, and `sent_` blocks
    // repeats until the button is released.
    if (!sent_ && (e->buttons() & Qt::LeftButton) && startsDrag(pressAt_, e->position())) {
        sent_ = true;
        WinCtl::resize(edge_);
    }
    e->accept();
}

void ResizeEdge::mouseReleaseEvent(QMouseEvent* e)
{
    pressAt_.reset();
    sent_ = false;
    e->accept();
}

namespace {
// The border, painted over the content and transparent to the pointer.
class FrameBorder : public QWidget {
public:
    explicit FrameBorder(QWidget* parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("frameBorder"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setPen(QPen(Pal::winBorder(), 1));
        p.setBrush(Qt::NoBrush);
        p.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    }
};
} // namespace

WinFrame::WinFrame(QWidget* content, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("winFrame"));
    setProperty(kOverlayHostProperty, true);
    border_ = new FrameBorder(this);
    // Sides come before corners on purpose: raiseChrome goes through `edges_` in this order, so
    // the corners end up on top where they meet the sides.
    const struct {
        const char* edge;
        Qt::CursorShape cursor;
    } kEdges[] = {{"l", Qt::SizeHorCursor},    {"r", Qt::SizeHorCursor},    {"t", Qt::SizeVerCursor},
                  {"b", Qt::SizeVerCursor},    {"tl", Qt::SizeFDiagCursor}, {"tr", Qt::SizeBDiagCursor},
                  {"bl", Qt::SizeBDiagCursor}, {"br", Qt::SizeFDiagCursor}};
    for (const auto& e : kEdges)
        edges_ << new ResizeEdge(QString::fromLatin1(e.edge), e.cursor, this);
    connect(&WinCtl::instance(), &WinCtl::changed, this, &WinFrame::sync);
    // Needs the border to exist already, since setContent ends by raising it.
    setContent(content);
    sync();
}

// Takes ownership of the new content; null leaves the frame empty. The old content is deleted
// later, not at once, so it may itself be the one asking to be replaced.
void WinFrame::setContent(QWidget* content)
{
    if (content_ == content)
        return;
    if (content_)
        content_->deleteLater();
    content_ = content;
    if (content_) {
        content_->setParent(this);
        content_->setGeometry(rect());
        content_->lower();
        content_->show();
    }
    raiseChrome();
}

ResizeEdge* WinFrame::edge(const QString& name) const
{
    for (ResizeEdge* e : edges_)
        if (e->edge() == name)
            return e;
    return nullptr;
}

bool WinFrame::borderShown() const { return !WinCtl::maxed(); }
// The edges disappear in the login state as well as when maximized, whereas the border is hidden
// only when maximized.
bool WinFrame::resizable() const { return !WinCtl::login() && !WinCtl::maxed(); }

void WinFrame::sync()
{
    border_->setVisible(borderShown());
    for (ResizeEdge* e : edges_)
        e->setVisible(resizable());
}

// Side strips stop `kInset` short of both ends to leave room for the corner squares. The final
// branch takes any other name, which among the edges built in the constructor is just "br".
void WinFrame::placeEdges()
{
    const int w = width(), h = height();
    for (ResizeEdge* e : edges_) {
        const QString& n = e->edge();
        QRect r;
        if (n == QLatin1String("l"))
            r = QRect(0, kInset, kEdge, h - 2 * kInset);
        else if (n == QLatin1String("r"))
            r = QRect(w - kEdge, kInset, kEdge, h - 2 * kInset);
        else if (n == QLatin1String("t"))
            r = QRect(kInset, 0, w - 2 * kInset, kEdge);
        else if (n == QLatin1String("b"))
            r = QRect(kInset, h - kEdge, w - 2 * kInset, kEdge);
        else if (n == QLatin1String("tl"))
            r = QRect(0, 0, kCorner, kCorner);
        else if (n == QLatin1String("tr"))
            r = QRect(w - kCorner, 0, kCorner, kCorner);
        else if (n == QLatin1String("bl"))
            r = QRect(0, h - kCorner, kCorner, kCorner);
        else
            r = QRect(w - kCorner, h - kCorner, kCorner, kCorner);
        e->setGeometry(r);
    }
}

// Must run after anything that can change the stacking order, or content would cover the border
// and catch the presses meant for the edges.
void WinFrame::raiseChrome()
{
    border_->raise();
    // Corners last: they own the corners over the edges.
    for (ResizeEdge* e : edges_)
        e->raise();
}

void WinFrame::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), Pal::bg());
}

// The frame has no layout, so content, border and edges are all placed by hand here.
void WinFrame::resizeEvent(QResizeEvent*)
{
    if (content_)
        content_->setGeometry(rect());
    border_->setGeometry(rect());
    placeEdges();
    raiseChrome();
}

bool WinFrame::event(QEvent* e)
{
    // Overlays come and go inside the frame; the border and the edges stay on top of them.
    if (e->type() == QEvent::ChildAdded && border_) {
        auto* ce = static_cast<QChildEvent*>(e);
        // Raising waits for the next turn of the event loop, because the event is sent while the
        // child is still being constructed and it may raise itself afterwards.
        if (ce->child() != border_ && !edges_.contains(ce->child()))
            QTimer::singleShot(0, this, [this] { raiseChrome(); });
    }
    return QWidget::event(e);
}

// ---------------------------------------------------------------- ThemedApp

namespace {

// Answers "maximize" with the window's own state, so that WinCtl takes it up without the host
// being asked to change anything.
class StateEcho : public WinChannel {
public:
    explicit StateEcho(bool maxed) : maxed_(maxed) {}
    void invoke(const QString&, const QVariant&, std::function<void(std::optional<QVariant>)> reply) override
    {
        // The reply is given before invoke returns, so this object has no need to outlive the
        // call.
        reply(QVariant(maxed_));
    }

private:
    bool maxed_;
};

// Brings WinCtl in line with a state the window already has. If both agree there is nothing to
// toggle; a window state change also fires for minimizing, for example, which leaves the maximized
// flag alone.
void takeWindowState(bool maximized)
{
    if (WinCtl::maxed() == maximized)
        return;
    StateEcho echo(maximized);
    WinChannel* host = WinCtl::channel();
    WinCtl::setChannel(&echo);
    WinCtl::toggleMax();
    // `echo` lives on the stack, so the host's channel must be back in place before this function
    // returns.
    WinCtl::setChannel(host);
}

} // namespace

ThemedApp::ThemedApp(const QString& title, QWidget* home, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("themedApp"));
    setWindowTitle(title);
    setWindowFlag(Qt::FramelessWindowHint);
    setMinimumSize(640, 420);
    frame_ = new WinFrame(home ? home : new QWidget, this);
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->addWidget(frame_);
    // Connected before load(), so a change announced during loading is handled too.
    connect(&AppTheme::I(), &AppTheme::changed, this, [this] {
        if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
            applyTheme(*app);
        // Every view reads its colours again once the new palette is in place.
        QTimer::singleShot(0, this, [this] { rebuildAll(this); });
    });
    AppTheme::I().load();
}

ThemedApp::~ThemedApp() = default;

// Catches state changes made outside the title bar buttons, such as by the system, and passes them
// to WinCtl.
void ThemedApp::changeEvent(QEvent* e)
{
    if (e->type() == QEvent::WindowStateChange)
        takeWindowState(isMaximized());
    QWidget::changeEvent(e);
}
