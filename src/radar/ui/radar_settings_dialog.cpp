/*
 * Builds the frame of a settings dialog and the controls inside it, which edit JSON maps shared
 * through MapRef. The frame is either a draggable card on a modal overlay or a page filling a
 * standalone window, chosen in the constructor, so the standalone flag must be set before a dialog
 * is made. Text boxes write into their map on each edit, while checks, drops and cells hand a
 * mutation to a Rebuild callback; the refresh methods carry the map's state back into the widgets.
 * openFrame() joins the parts: it runs the caller's save function and, when that succeeds,
 * announces the save and closes the frame.
 */
#include "radar/ui/radar_settings_dialog.h"

#include "core/numfmt.h"
#include "core/store.h"
#include "core/ui/chrome.h"
#include "core/ui/theme.h"
#include "core/ui/widgets.h"
#include "radar/radar_source.h"
#include "radar/radar_filters.h"
#include "radar/radar_keys.h"
#include "radar/radar_settings.h"
#include "radar/ui/radar_settings_dialogs.h"

#include <QAbstractItemView>
#include <QEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QScrollArea>
#include <QSet>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>


namespace {

// Process-wide and one-way: the setter can only raise it. Each dialog copies it into windowForm_
// when constructed, so raising it later does not change the form of a dialog that already exists.
bool standaloneFlag = false;

// Lower bound wins when the window is too small for both.
int clampLow(int v, int lo, int hi) { return std::max(lo, std::min(v, hi)); }

// The window buttons' strip on the title colours.
class GradientBox : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), Pal::titleGradient(QRectF(rect())));
    }
};

// Catches a tap on the dimmed area around the dialog: the overlay's own card is this empty point.
class Stage : public QWidget {
public:
    using QWidget::QWidget;
    QSize sizeHint() const override { return {1, 1}; }
};

// The rounded background that cell() hands out. It only paints; the row layout and the size limits
// are put on it by cell().
class CellBox : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        // The half-pixel inset puts the one-pixel pen on pixel centres, so the border stays sharp
        // and is not cut off at the widget's edge.
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
        p.fillPath(path, Pal::zebra());
        p.setPen(QPen(Pal::line(), 1));
        p.drawPath(path);
    }
};

// Draws the plus at twice the pixel size and marks the pixmap with ratio 2, so the coordinates
// stay logical. For size 18 the pixmap is 36 by 36, the centre is 9, and each stroke runs from
// 3.96 to 14.04.
QIcon plusIcon(int size)
{
    QPixmap pm(size * 2, size * 2);
    pm.setDevicePixelRatio(2);
    // A new QPixmap holds undefined pixels, so it has to be cleared before the strokes are drawn.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Pal::accent(), 2, Qt::SolidLine, Qt::RoundCap));
    const double m = size * 0.22, c = size / 2.0;
    p.drawLine(QPointF(m, c), QPointF(size - m, c));
    p.drawLine(QPointF(c, m), QPointF(c, size - m));
    return QIcon(pm);
}

// Accepts an empty map reference and gives null for it. The result points at live JSON, so use it
// at once and do not keep it across a write to the map.
const Json* valueOf(const MapRef& map, const std::string& key)
{
    return map ? JsonField::member(*map, key.c_str()) : nullptr;
}

} // namespace

bool standaloneSettingsWindow() { return standaloneFlag; }
void setStandaloneSettingsWindow() { standaloneFlag = true; }

// Reaches descendants at any depth but not root itself. BoundControl is looked up by a cast on
// each widget because it is mixed into different Qt classes, which findChildren() could not name
// by one widget type.
void refreshBound(QWidget* root)
{
    if (!root)
        return;
    for (QWidget* w : root->findChildren<QWidget*>())
        if (auto* b = dynamic_cast<BoundControl*>(w))
            b->refresh();
}

// ---------------------------------------------------------------- the frame

RadarSettingsDialog::RadarSettingsDialog(const QString& title, QWidget* content, const QList<QPushButton*>& actions)
    : titleText_(title), content_(content), actions_(actions), windowForm_(standaloneSettingsWindow())
{
    setObjectName(QStringLiteral("radar-settings-dialog"));
    auto* col = new QVBoxLayout(this);
    col->setSpacing(0);
    auto* actionRow = new QHBoxLayout;
    actionRow->setSpacing(8);
    actionRow->addStretch(1);
    for (QPushButton* b : actions_) {
        // The buttons may arrive without a parent, as they do from openFrame(); from here the
        // dialog owns them.
        b->setParent(this);
        actionRow->addWidget(b);
    }
    if (windowForm_) {
        col->setContentsMargins(0, 0, 0, 0);
        titleArea_ = new QWidget(this);
        titleArea_->setFixedHeight(kTitleBar);
        // The drag area is in no layout, so nothing sizes it by itself; eventFilter() stretches it
        // over the title strip on each resize of that strip.
        auto* drag = new DragArea(titleArea_);
        drag->setCursor(Qt::SizeAllCursor);
        auto* row = new QHBoxLayout(titleArea_);
        row->setContentsMargins(24, 0, 8, 0);
        row->setSpacing(0);
        title_ = new PlainLabel(
            title, uiFont(19, QFont::Bold), [] { return Pal::text(); }, titleArea_);
        // Lets presses on the title text fall through to the drag area beneath it; otherwise the
        // window could not be dragged by its title.
        title_->setAttribute(Qt::WA_TransparentForMouseEvents);
        row->addWidget(title_, 1);
        auto* buttons = new GradientBox(titleArea_);
        auto* bl = new QHBoxLayout(buttons);
        bl->setContentsMargins(0, 0, 0, 0);
        bl->addWidget(new WinButtons(buttons));
        row->addWidget(buttons, 0, Qt::AlignVCenter);
        // Needed for the resize events that keep the drag area as large as the strip.
        titleArea_->installEventFilter(this);
        col->addWidget(titleArea_);
        // The builder's width does not hold here: the body takes the window's room.
        content_->setMinimumWidth(0);
        content_->setMaximumWidth(QWIDGETSIZE_MAX);
        auto* body = new QHBoxLayout;
        body->setContentsMargins(24, 0, 24, 0);
        body->addWidget(content_, 1);
        content_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        col->addLayout(body, 1);
        actionRow->setContentsMargins(24, 10, 24, 14);
        col->addLayout(actionRow);
    } else {
        col->setContentsMargins(20, 16, 20, 14);
        title_ = new PlainLabel(
            title, uiFont(16, QFont::Bold), [] { return Pal::text(); }, this);
        title_->setCursor(Qt::SizeAllCursor);
        title_->setMinimumHeight(28);
        // In the overlay form the label itself is the handle: its mouse events are taken in
        // eventFilter() and turned into calls of dragBy().
        title_->installEventFilter(this);
        titleArea_ = title_;
        col->addWidget(title_);
        col->addSpacing(10);
        content_->setParent(this);
        // The content has the only stretch in this column, so it gives way when placeInStage()
        // makes the card shorter than its hint.
        col->addWidget(content_, 1);
        col->addSpacing(12);
        col->addLayout(actionRow);
    }
}

RadarSettingsDialog::~RadarSettingsDialog()
{
    if (host_)
        host_->removeEventFilter(this);
}

// Call once, after construction. On false the dialog has already scheduled its own deletion, along
// with its content and buttons, so the caller must drop its pointer.
bool RadarSettingsDialog::open(QWidget* context)
{
    QWidget* host = overlayHost(context);
    if (!host) {
        deleteLater();
        return false;
    }
    host_ = host;
    // The window form needs no overlay: the page lies over the whole host and follows its size
    // through the event filter.
    if (windowForm_) {
        setParent(host);
        setGeometry(host->rect());
        host->installEventFilter(this);
        show();
        raise();
        return true;
    }
    // The overlay gets an empty Stage as its card, and the dialog becomes a direct child of the
    // overlay. That keeps it out of the overlay's own card placement, so placeInStage() can move
    // it freely.
    overlay_ = ModalOverlay::open(context, new Stage);
    if (!overlay_) {
        deleteLater();
        return false;
    }
    // As a child of the overlay the dialog is destroyed together with it, which is why the overlay
    // path in close() has no deleteLater().
    setParent(overlay_);
    overlay_->installEventFilter(this);
    // Covers the overlay being closed by other means than the dialog's own close(). The closed_
    // flag keeps closed() from being emitted twice.
    connect(overlay_, &ModalOverlay::closed, this, [this] {
        if (closed_)
            return;
        closed_ = true;
        emit closed();
    });
    placeInStage();
    // setParent() hides a widget, so the dialog has to be shown again after it.
    show();
    raise();
    return true;
}

// With an overlay, closing is left to it, and the signal connected in open() sets closed_ and
// emits closed(). Without one, the same steps happen here, guarded against a second call.
void RadarSettingsDialog::close()
{
    if (overlay_) {
        overlay_->close();
        return;
    }
    if (closed_)
        return;
    closed_ = true;
    emit closed();
    hide();
    // Deletion is deferred because close() is usually reached from a click on one of the dialog's
    // own buttons, whose handler is still running.
    deleteLater();
}

// For callers whose content has changed its size. The window form fills its host whatever the
// content wants, so there is nothing to do for it.
void RadarSettingsDialog::relayout()
{
    if (!windowForm_)
        placeInStage();
}

// Centres the card in the overlay, shifted by what the user has dragged, at its wanted size but no
// larger than the area less 24 pixels each way. With an area of 800 by 600, a hint of 900 by 400
// and no drag, the card becomes 776 by 400 at (12, 100).
void RadarSettingsDialog::placeInStage()
{
    QWidget* area = parentWidget();
    if (!area || windowForm_)
        return;
    const QSize room = area->size() - QSize(24, 24);
    const QSize hint = sizeHint().expandedTo(minimumSizeHint());
    // The lower bound of 1 keeps the size positive when the overlay is smaller than the 24-pixel
    // allowance.
    const int w = std::max(1, std::min(hint.width(), room.width()));
    const int h = std::max(1, std::min(hint.height(), room.height()));
    setGeometry((area->width() - w) / 2 + offset_.x(), (area->height() - h) / 2 + offset_.y(), w, h);
}

// Limits the title's new position in host coordinates so that it can be grabbed again: 64 pixels
// of it stay inside at the left or right, and its top stays between 8 and H - 40. With W = 1000
// and a title 400 wide, x runs from -336 to 936.
void RadarSettingsDialog::dragBy(QPoint delta)
{
    if (windowForm_ || !title_ || !host_ || !title_->isVisible())
        return;
    const QPoint at = title_->mapTo(host_, QPoint(0, 0));
    const int w = title_->width();
    const int W = host_->width(), H = host_->height();
    const int x2 = clampLow(at.x() + delta.x(), 64 - w, W - 64);
    const int y2 = clampLow(at.y() + delta.y(), 8, H - 40);
    // Only the distance that survived the limits is added. With x at 900, a limit of 936 and a
    // delta of 100, the offset grows by 36, so it does not build up beyond what is visible.
    offset_ += QPoint(x2 - at.x(), y2 - at.y());
    placeInStage();
}

// Serves several watched objects: the overlay and the host for resizing, the title label for
// dragging the card, and the title strip for its drag area. The branches check windowForm_ because
// titleArea_ and title_ are the same widget in the overlay form.
bool RadarSettingsDialog::eventFilter(QObject* o, QEvent* e)
{
    if (o == overlay_ && e->type() == QEvent::Resize) {
        placeInStage();
    } else if (o == host_ && windowForm_ && e->type() == QEvent::Resize) {
        setGeometry(host_->rect());
    } else if (o == title_ && !windowForm_) {
        if (e->type() == QEvent::MouseButtonPress) {
            auto* m = static_cast<QMouseEvent*>(e);
            if (m->button() == Qt::LeftButton)
                dragFrom_ = m->globalPosition().toPoint();
            // Presses of other buttons are consumed too, but they set no start point, so they
            // begin no drag.
            return true;
        }
        if (e->type() == QEvent::MouseMove && dragFrom_) {
            auto* m = static_cast<QMouseEvent*>(e);
            // Global coordinates are needed because the label moves with the card; a position
            // relative to the label would shift under the pointer during the drag.
            const QPoint now = m->globalPosition().toPoint();
            dragBy(now - *dragFrom_);
            // The start point advances even when dragBy() was held back by a limit, so each step
            // is measured from the previous mouse event and not from the first press.
            dragFrom_ = now;
            return true;
        }
        if (e->type() == QEvent::MouseButtonRelease) {
            dragFrom_.reset();
            return true;
        }
    } else if (o == titleArea_ && windowForm_ && e->type() == QEvent::Resize) {
        if (auto* drag = titleArea_->findChild<DragArea*>(QString(), Qt::FindDirectChildrenOnly)) {
            drag->setGeometry(titleArea_->rect());
            // Keeps the drag area beneath the title and the window buttons; on top it would take
            // the clicks meant for the buttons.
            drag->lower();
        }
    }
    return QWidget::eventFilter(o, e);
}

void RadarSettingsDialog::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    if (windowForm_) {
        p.fillRect(rect(), Pal::surface());
        return;
    }
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
    p.fillPath(path, Pal::surface());
    p.setPen(QPen(Pal::line(), 1));
    p.drawPath(path);
}

// ---------------------------------------------------------------- controls

namespace SettingsUi {

// Text for a field: empty for a missing value, the plain text for a non-number, otherwise up to
// four decimals with the trailing zeros cut. So 2.5000 is shown as 2.5, and 3.0000 loses its point
// as well and becomes 3.
QString fmtNum(const Json* value)
{
    if (!value)
        return {};
    if (!value->is_number())
        return JsonUtil::textOfQ(*value);
    QString s = NumFmt::fixed(value->get<double>(), 4);
    // Zeros are cut only after a decimal point; without this check a whole number such as 100
    // would shrink to 1.
    if (s.contains(u'.')) {
        while (s.endsWith(u'0'))
            s.chop(1);
        if (s.endsWith(u'.'))
            s.chop(1);
    }
    // A tiny negative number such as -0.00001 rounds to -0.0000 and is trimmed to a signed zero,
    // which is shown as plain 0.
    if (s == u"-0")
        s = QStringLiteral("0");
    return s;
}

// Reads a whole decimal number with optional sign and exponent, and gives 0 for everything else.
// It runs on each edit, so half-typed input such as a lone minus or 1e counts as 0 until it is
// completed; 5. and .5 are already accepted.
double readNum(const QString& text)
{
    static const QRegularExpression number(QStringLiteral(R"(^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$)"));
    const QString t = text.trimmed();
    if (!number.match(t).hasMatch())
        return 0;
    bool ok = false;
    const double v = t.toDouble(&ok);
    // The pattern lets through numbers too large for a double, such as 1e400; they end as 0 here,
    // so no infinity gets into the JSON.
    return ok && std::isfinite(v) ? v : 0;
}

// Choices for a book list, led by an empty code that stands for no selection. Server books [a, b]
// with extras [b, c] give the empty entry, then a, b, c: duplicates keep their first place and
// empty codes are dropped, so the leading entry is the only one without a code.
RadarFilters::Labelled books(const Store& store, const QStringList& extras)
{
    RadarFilters::Labelled out{{QString(), QStringLiteral("请选择")}};
    QSet<QString> seen;
    auto add = [&](const QString& code) {
        if (code.isEmpty() || seen.contains(code))
            return;
        seen.insert(code);
        out.emplace_back(code, store.bookLabel(code));
    };
    // The store's own books are used only when the server list is empty; the two lists are not
    // merged.
    for (const QString& c : store.serverBooks().isEmpty() ? store.books() : store.serverBooks())
        add(c);
    for (const QString& c : extras)
        add(c);
    return out;
}

// Eliding is off, so the label asks for room for its full text; fieldCell() turns it on again
// where the row has a fixed width.
PlainLabel* text(const QString& s, QWidget* parent, double px)
{
    auto* l = new PlainLabel(
        s, uiFont(px), [] { return Pal::text(); }, parent);
    l->setElide(false);
    return l;
}

// A width of 0 or less leaves the cell free to stretch. Callers cast the layout to QHBoxLayout
// without a check, so the layout type must stay as it is.
QWidget* cell(int w, QWidget* parent)
{
    auto* c = new CellBox(parent);
    auto* row = new QHBoxLayout(c);
    row->setContentsMargins(10, 5, 10, 5);
    row->setSpacing(6);
    if (w > 0)
        c->setFixedWidth(w);
    c->setMinimumHeight(40);
    return c;
}

QPushButton* textButton(const QString& label, QWidget* parent)
{
    auto* b = new QPushButton(label, parent);
    b->setFlat(true);
    b->setFont(uiFont(13));
    b->setCursor(Qt::PointingHandCursor);
    b->setAutoDefault(false);
    return b;
}

QPushButton* addButton(const QString& label, QWidget* parent)
{
    auto* b = new QPushButton(plusIcon(18), label, parent);
    b->setIconSize(QSize(18, 18));
    b->setFont(uiFont(13));
    b->setCursor(Qt::PointingHandCursor);
    b->setAutoDefault(false);
    b->setMinimumHeight(34);
    return b;
}

// The tick is stored as a boolean under key. An absent or null entry shows def, and showing it
// does not write it to the map.
Check::Check(MapRef map, std::string key, const Rebuild& rebuild, bool def, QWidget* parent)
    : QCheckBox(parent), map_(std::move(map)), key_(std::move(key)), def_(def)
{
    setFixedHeight(30);
    // Uses clicked, which setChecked() does not emit, so refresh() cannot cause a write. The
    // lambda copies the members because the parameters have been moved from, and the mutation
    // holds no pointer to this control, so it does not depend on the control's lifetime.
    connect(this, &QCheckBox::clicked, this,
            [m = map_, k = key_, rebuild](bool on) { rebuild([m, k, on] { (*m)[k] = on; }); });
    refresh();
}

void Check::refresh()
{
    const Json* v = valueOf(map_, key_);
    // A stored value that is not a boolean counts as off even when def is true; the default stands
    // in only for an absent or null entry.
    const bool on = v && !v->is_null() ? (v->is_boolean() && v->get<bool>()) : def_;
    if (isChecked() != on) {
        const QSignalBlocker b(this);
        setChecked(on);
    }
}

// A box that stores one fixed value, whichever way the click flipped it. Clicking a box that is
// already ticked writes the same value again, while Qt has cleared the tick, so refresh() has to
// run afterwards to restore it from ticked.
PairCheck::PairCheck(MapRef map, const std::string& key, const Json& value, std::function<bool(const Json&)> ticked,
                     const Rebuild& rebuild, QWidget* parent)
    : QCheckBox(parent), map_(std::move(map)), ticked_(std::move(ticked))
{
    setFixedHeight(30);
    connect(this, &QCheckBox::clicked, this,
            [m = map_, key, value, rebuild] { rebuild([m, key, value] { (*m)[key] = value; }); });
    refresh();
}

void PairCheck::refresh()
{
    // The predicate sees the whole map, so the tick may depend on more than the key this box
    // writes. Both the map and the predicate must be set.
    const bool on = ticked_(*map_);
    if (isChecked() != on) {
        const QSignalBlocker b(this);
        setChecked(on);
    }
}

NumBox::NumBox(MapRef map, std::string key, int width, std::function<void()> onChanged, QWidget* parent)
    : QLineEdit(parent), map_(std::move(map)), key_(std::move(key)), onChanged_(std::move(onChanged))
{
    setProperty(kCompactField, true);
    setFixedSize(width, 30);
    setFont(uiFont(13));
    setText(fmtNum(valueOf(map_, key_)));
    // textEdited reports only the user's typing, so filling the box by setText() does not write
    // back. The value goes straight into the map without a rebuild, and onChanged_ runs after the
    // write so that it sees the new number.
    connect(this, &QLineEdit::textEdited, this, [this](const QString& t) {
        (*map_)[key_] = readNum(t);
        if (onChanged_)
            onChanged_();
    });
}

// Forces the entry into an array of exactly two numbers. [1.5, "x", 9] becomes [1.5, 0], while a
// missing entry, a non-array or a shorter array becomes [0, 0].
void RangeBox::normalize(Json& rule, const std::string& key)
{
    double pair[2] = {0, 0};
    const Json* v = JsonField::member(rule, key.c_str());
    if (v && v->is_array() && v->size() >= 2)
        for (int i = 0; i < 2; ++i)
            pair[i] = (*v)[size_t(i)].is_number() ? (*v)[size_t(i)].get<double>() : 0.0;
    // Written only after both numbers have been copied out, since v may point into the entry
    // replaced here.
    rule[key] = Json::array({pair[0], pair[1]});
}

// Edits one end of a pair, so index must be 0 or 1; boxes for both ends can share the same rule
// and key.
RangeBox::RangeBox(MapRef rule, std::string key, int index, QWidget* parent)
    : QLineEdit(parent), rule_(std::move(rule)), key_(std::move(key)), index_(index)
{
    // Must come before the text is read below, which indexes the pair without checks. It also
    // means that building the box can change the map, for example by adding [0, 0] for an absent
    // key.
    normalize(*rule_, key_);
    setProperty(kCompactField, true);
    setFixedSize(56, 28);
    setFont(uiFont(12.5));
    setText(NumFmt::fixed((*rule_)[key_][size_t(index_)].get<double>(), 2));
    connect(this, &QLineEdit::textEdited, this, [this](const QString& t) {
        Json& range = (*rule_)[key_];
        // The entry may have been replaced since the box was built, so its shape is checked again
        // before one end is written.
        if (!range.is_array() || range.size() < 2)
            normalize(*rule_, key_);
        (*rule_)[key_][size_t(index_)] = readNum(t);
    });
}

// The codes become JSON strings, so a Drop filled from such a table can match only entries stored
// as text.
Choices textChoices(const RadarFilters::Labelled& table)
{
    Choices out;
    out.reserve(table.size());
    for (const auto& [k, label] : table)
        out.emplace_back(Json(JsonUtil::toStd(k)), label);
    return out;
}

// Decides whether a stored value matches a choice. Numbers compare by value, so an integer 1
// equals 1.0, but the text "1" does not equal the number 1. Other types match nothing, not even
// two nulls.
bool sameChoice(const Json& a, const Json& b)
{
    if (a.is_number() && b.is_number())
        return a.get<double>() == b.get<double>();
    if (a.is_string() && b.is_string())
        return a.get_ref<const std::string&>() == b.get_ref<const std::string&>();
    return false;
}

// Binds a combo box to one key of the map. The optional def only selects what is shown when the
// stored value matches no choice; the map changes when the user picks an entry.
Drop::Drop(MapRef map, std::string key, Choices choices, const Rebuild& rebuild, std::optional<Json> def, int w,
           const std::function<void(const Json&)>& also, QWidget* parent)
    : QComboBox(parent), map_(std::move(map)), key_(std::move(key)), def_(std::move(def))
{
    setProperty(kCompactField, true);
    setFont(uiFont(12.5));
    setFixedHeight(30);
    view()->setTextElideMode(Qt::ElideRight);
    setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    setMinimumContentsLength(4);
    if (w > 0)
        setFixedWidth(w);
    else
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setChoices(std::move(choices));
    // activated is emitted only for user picks, and also when the current entry is picked again.
    // The map is updated through rebuild first, and also runs after it.
    connect(this, &QComboBox::activated, this, [this, rebuild, also](int i) {
        if (i < 0 || size_t(i) >= choices_.size())
            return;
        const Json v = choices_[size_t(i)].first;
        MapRef m = map_;
        const std::string k = key_;
        // The mutation works on local copies, so it needs neither choices_ nor this control when
        // it runs.
        rebuild([m, k, v] { (*m)[k] = v; });
        if (also)
            also(v);
    });
}

// An unchanged list returns early and leaves the widget alone. Otherwise the items are replaced
// and refresh() finds the selection again by value, since the old index may now mean another
// entry.
void Drop::setChoices(Choices choices)
{
    bool same = choices.size() == choices_.size();
    for (size_t i = 0; same && i < choices.size(); ++i)
        same = choices[i].second == choices_[i].second && choices[i].first == choices_[i].first;
    if (same)
        return;
    choices_ = std::move(choices);
    // Clearing and refilling move the current index several times; listeners must not take those
    // steps for a change of selection.
    const QSignalBlocker b(this);
    clear();
    for (const auto& [v, label] : choices_)
        addItem(label);
    refresh();
}

// Picks the entry to show: the stored value, then def_, then the first choice, or none if the list
// is empty. A fallback is display only, so the map may hold a value that the list does not show.
void Drop::refresh()
{
    int at = -1;
    if (const Json* v = valueOf(map_, key_))
        for (size_t i = 0; i < choices_.size() && at < 0; ++i)
            if (sameChoice(*v, choices_[i].first))
                at = int(i);
    if (at < 0 && def_)
        for (size_t i = 0; i < choices_.size() && at < 0; ++i)
            if (sameChoice(*def_, choices_[i].first))
                at = int(i);
    if (at < 0)
        at = choices_.empty() ? -1 : 0;
    if (currentIndex() != at) {
        const QSignalBlocker b(this);
        setCurrentIndex(at);
    }
}

// Picking an entry also plays that sound. The hub is held through a QPointer, so a hub destroyed
// while the drop still exists simply means no sound.
Drop* soundDrop(RadarSource src, MapRef map, const Rebuild& rebuild, int w, QWidget* parent)
{
    QPointer<RadarHub> h(src.hub());
    return new Drop(
        std::move(map), RadarKeys::kSndId, textChoices(RadarFilters::soundNames()), rebuild, std::nullopt, w,
        [h](const Json& id) {
            if (h && id.is_string())
                RadarSource(h).playSound(JsonUtil::toQ(id.get<std::string>()));
        },
        parent);
}

// No default is given, so a map without one of these three codes shows the first entry, mix, and
// keeps its stored state until the user picks.
Drop* dispDrop(MapRef map, const Rebuild& rebuild, int w, QWidget* parent)
{
    static const RadarFilters::Labelled disp = {{QStringLiteral("mix"), QStringLiteral("混合盘（按公司设置）")},
                                                {QStringLiteral("hk"), QStringLiteral("香港盘")},
                                                {QStringLiteral("my"), QStringLiteral("马来盘")}};
    return new Drop(std::move(map), RadarKeys::kDisp, textChoices(disp), rebuild, std::nullopt, w, {}, parent);
}

// Offers 61 entries in quarter steps from 0 to 15. The third step after zero is stored as 3 when
// steps is set and as 0.75 otherwise, under the same label. Multiples of 0.25 are exact in a
// double, so sameChoice() can compare them for equality.
Choices gapChoices(bool steps)
{
    Choices out;
    out.reserve(61);
    for (int i = 0; i <= 60; ++i) {
        const QString label = i == 0
            ? QStringLiteral("0（同盘）")
            : QString::number(i) + QStringLiteral("盘（") + Store::fmtGap(i * 0.25) + QStringLiteral("球）");
        out.emplace_back(Json(steps ? double(i) : i * 0.25), label);
    }
    return out;
}

namespace {

// Fills self (w wide when w > 0) with one option cell that starts with its label; the cell's row
// for the controls that follow.
QHBoxLayout* labelledCell(QWidget* self, int w, const QString& label)
{
    auto* row = new QHBoxLayout(self);
    row->setContentsMargins(0, 0, 0, 0);
    QWidget* box = cell(w, self);
    row->addWidget(box);
    if (w > 0)
        self->setFixedWidth(w);
    auto* l = static_cast<QHBoxLayout*>(box->layout());
    l->addWidget(text(label, box));
    l->addStretch(1);
    return l;
}

} // namespace

TypesCell::TypesCell(QString type, MapRef map, Rebuild rebuild, int w, QWidget* parent)
    : QWidget(parent), type_(std::move(type)), map_(std::move(map)), rebuild_(std::move(rebuild))
{
    QHBoxLayout* l = labelledCell(this, w, QStringLiteral("类型"));
    // The row's parent widget is the painted cell, so the button becomes a child of that cell and
    // not of this outer widget.
    QWidget* box = l->parentWidget();
    button_ = textButton(QString(), box);
    button_->setObjectName(QStringLiteral("types"));
    l->addWidget(button_);
    connect(button_, &QPushButton::clicked, this, &TypesCell::openPicker);
    refresh();
}

void TypesCell::refresh()
{
    // Counts what radarSelectedTypes() reports, the same source the picker starts from, and not
    // the raw entry in the map.
    const QString label = QStringLiteral("已选 %1 类").arg(RadarFilters::radarSelectedTypes(type_, *map_).size());
    if (button_->text() != label)
        button_->setText(label);
}

// Lets the user tick types on a separate working list, so the map stays unchanged until OK is
// clicked. The list is shared by the box handlers and the OK handler, which keep it alive after
// this function has returned.
void TypesCell::openPicker()
{
    // The working set starts as the selected types, each once.
    auto working = std::make_shared<QStringList>();
    for (const QString& t : RadarFilters::radarSelectedTypes(type_, *map_))
        if (!working->contains(t))
            working->append(t);
    auto* card = new DialogCard;
    card->setObjectName(QStringLiteral("types-picker"));
    auto* v = new QVBoxLayout(card);
    v->setContentsMargins(20, 16, 20, 14);
    v->setSpacing(10);
    v->addWidget(new PlainLabel(
        QStringLiteral("选择类型"), uiFont(16, QFont::Bold), [] { return Pal::text(); }, card));
    auto* scroll = new QScrollArea(card);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setFixedWidth(320);
    auto* list = new QWidget;
    auto* lv = new QVBoxLayout(list);
    lv->setContentsMargins(0, 0, 0, 0);
    lv->setSpacing(2);
    for (const auto& [key, label] : RadarFilters::radarTypeNames(type_)) {
        auto* box = new QCheckBox(label, list);
        box->setObjectName(key);
        box->setFont(uiFont(13));
        // Set before the handler is connected, so the initial ticks do not run it.
        box->setChecked(working->contains(key));
        // Ticked types go to the end of the list, so the stored order follows the clicks and not
        // the table: from [a, b], clearing and ticking a again gives [b, a].
        connect(box, &QCheckBox::toggled, box, [working, key = key](bool on) {
            if (on && !working->contains(key))
                working->append(key);
            else if (!on)
                working->removeAll(key);
        });
        lv->addWidget(box);
    }
    scroll->setWidget(list);
    // The list's height plus 4 up to a limit of 360: a list 200 high gets 204, one 500 high gets
    // 360 and scrolls.
    scroll->setMinimumHeight(std::min(360, list->sizeHint().height() + 4));
    v->addWidget(scroll);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = textButton(QStringLiteral("取消"), card);
    auto* ok = textButton(QStringLiteral("确定"), card);
    cancel->setObjectName(QStringLiteral("cancel"));
    ok->setObjectName(QStringLiteral("ok"));
    buttons->addWidget(cancel);
    buttons->addWidget(ok);
    v->addLayout(buttons);
    ModalOverlay* overlay = ModalOverlay::open(this, card);
    if (!overlay)
        return;
    connect(cancel, &QPushButton::clicked, overlay, &ModalOverlay::close);
    // The handler belongs to the overlay, which may outlive this cell, so the cell is tracked
    // weakly and checked before its map is used.
    QPointer<TypesCell> self(this);
    connect(ok, &QPushButton::clicked, overlay, [self, overlay, working] {
        overlay->close();
        if (!self)
            return;
        // Clearing every box stores an empty array; the key is not removed.
        Json list = Json::array();
        for (const QString& t : *working)
            list.push_back(JsonUtil::toStd(t));
        MapRef m = self->map_;
        self->rebuild_([m, list] { (*m)[RadarKeys::kTypes] = list; });
    });
}

RangesCell::RangesCell(MapRef map, const Rebuild& rebuild, int w, QWidget* parent)
    : QWidget(parent), map_(std::move(map))
{
    QHBoxLayout* l = labelledCell(this, w, QStringLiteral("比赛范围"));
    QWidget* box = l->parentWidget();
    for (const auto& [key, label] : RadarFilters::rangeNames()) {
        l->addWidget(text(label, box));
        auto* c = new QCheckBox(box);
        c->setObjectName(key);
        c->setFixedHeight(30);
        l->addWidget(c);
        boxes_.emplace_back(key, c);
        // The map's current selection is read inside the mutation, when rebuild runs it, so the
        // click changes just one range and does not rely on the state of the other boxes. The
        // result is stored as a complete list.
        connect(c, &QCheckBox::clicked, this, [m = map_, rebuild, key = key](bool on) {
            rebuild([m, key, on] {
                QStringList set = RadarFilters::radarSelectedRanges(*m);
                if (on && !set.contains(key))
                    set.append(key);
                else if (!on)
                    set.removeAll(key);
                Json list = Json::array();
                for (const QString& r : set)
                    list.push_back(JsonUtil::toStd(r));
                (*m)[RadarKeys::kRanges] = list;
            });
        });
    }
    refresh();
}

void RangesCell::refresh()
{
    const QStringList on = RadarFilters::radarSelectedRanges(*map_);
    for (auto& [key, box] : boxes_) {
        const bool ticked = on.contains(key);
        if (box->isChecked() != ticked) {
            const QSignalBlocker b(box);
            box->setChecked(ticked);
        }
    }
}

// Finds the check box by its range key and gives null for an unknown one, so callers must test the
// result.
QCheckBox* RangesCell::box(const QString& range) const
{
    for (const auto& [key, b] : boxes_)
        if (key == range)
            return b;
    return nullptr;
}

// Chooses the control for one field. For the types mis, eu and line, the scope and pre-mode fields
// become whole cells for types and ranges; everything else gets a labelled cell with a control
// chosen by kind.
QWidget* fieldCell(RadarSource src, const RadarFilters::Fld& f, const QString& type, MapRef map, Rebuild rebuild,
                   QWidget* parent)
{
    const bool grouped = type == u"mis" || type == u"eu" || type == u"line";
    if (grouped && f.key == QLatin1String(RadarKeys::kScope))
        return new TypesCell(type, std::move(map), std::move(rebuild), 330, parent);
    if (grouped && f.key == QLatin1String(RadarKeys::kPreMode))
        return new RangesCell(std::move(map), rebuild, 330, parent);
    QWidget* c = cell(330, parent);
    c->setObjectName(QStringLiteral("field-") + f.key);
    auto* l = static_cast<QHBoxLayout*>(c->layout());
    PlainLabel* label = text(f.label, c);
    // The label takes whatever the control leaves of the 330 pixels, so a long one is shortened
    // instead of pushing the control out.
    label->setElide(true);
    l->addWidget(label, 1);
    const std::string key = JsonUtil::toStd(f.key);
    if (f.kind == u"bool") {
        l->addWidget(new Check(map, key, rebuild, false, c));
    } else if (f.kind == u"sel") {
        if (f.key == QLatin1String(RadarKeys::kSndId))
            l->addWidget(soundDrop(src, map, rebuild, 155, c));
        else
            l->addWidget(new Drop(map, key, textChoices(f.choices), rebuild, std::nullopt, 155, {}, c));
    } else if (f.kind == u"gap" || f.kind == u"gapSteps") {
        // Both kinds show the same labels; gapSteps stores the number of steps, gap the
        // quarter-based value.
        l->addWidget(new Drop(map, key, gapChoices(f.kind == u"gapSteps"), rebuild, std::nullopt, 125, {}, c));
    } else {
        // Any kind not handled above ends up here as a number box.
        l->addWidget(new NumBox(map, key, 80, {}, c));
    }
    return c;
}

// As tall as its column wants, up to what the window leaves (the frame clamps the whole card).
class BodyScroll : public QScrollArea {
public:
    BodyScroll(QWidget* column, int width, QWidget* parent) : QScrollArea(parent), column_(column)
    {
        setFrameShape(QFrame::NoFrame);
        setWidgetResizable(true);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setWidget(column);
        setFixedWidth(width);
        // Watches the column for layout requests, which tell that its wanted height may have
        // changed.
        column->installEventFilter(this);
    }
    QSize sizeHint() const override
    {
        const int w = width() > 0 ? width() : minimumWidth();
        // A column with wrapped text needs a height that depends on its width, so it is asked for
        // that width first.
        const int h = column_->hasHeightForWidth() ? column_->heightForWidth(w) : column_->sizeHint().height();
        return {w, h + 4};
    }
    // The small minimum height lets the frame press the body below its wanted height, at which
    // point it scrolls.
    QSize minimumSizeHint() const override { return {minimumWidth(), 80}; }

protected:
    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (o == column_ && e->type() == QEvent::LayoutRequest)
            updateGeometry();
        // QScrollArea watches its widget through this same function, so without the call its
        // scroll bars would no longer follow the column's size.
        return QScrollArea::eventFilter(o, e);
    }

private:
    QWidget* column_;
};

QWidget* scrollBody(QWidget* column, int width, QWidget* parent)
{
    auto* s = new BodyScroll(column, width, parent);
    s->setObjectName(QStringLiteral("settings-body"));
    return s;
}

} // namespace SettingsUi

namespace SettingsUi {

// Gives null when the dialog could not be opened; content is then already due for deletion with
// the dialog. save must be callable, and returning false from it keeps the dialog open with no
// saved() signal.
RadarSettingsDialog* openFrame(QWidget* context, const QString& title, QWidget* content,
                               const std::function<bool()>& save)
{
    auto* cancel = new QPushButton(QStringLiteral("取消"));
    auto* ok = new QPushButton(QStringLiteral("保存设置"));
    cancel->setObjectName(QStringLiteral("cancel"));
    ok->setObjectName(QStringLiteral("save"));
    for (QPushButton* b : {cancel, ok}) {
        b->setFont(uiFont(13));
        b->setAutoDefault(false);
        b->setMinimumSize(88, 32);
        b->setCursor(Qt::PointingHandCursor);
    }
    auto* dialog = new RadarSettingsDialog(title, content, {cancel, ok});
    QObject::connect(cancel, &QPushButton::clicked, dialog, &RadarSettingsDialog::close);
    QObject::connect(ok, &QPushButton::clicked, dialog, [dialog, save] {
        if (!save())
            return;
        // Emitted before closing, so receivers are called while the dialog is still open.
        emit dialog->saved();
        dialog->close();
    });
    if (!dialog->open(context))
        return nullptr;
    return dialog;
}

// Falls back to 1000 when there is no host or the host has no width yet, so callers can always
// compute with a positive number.
int windowWidth(QWidget* context)
{
    QWidget* host = overlayHost(context);
    return host && host->width() > 0 ? host->width() : 1000;
}

} // namespace SettingsUi

// ---------------------------------------------------------------- the cards of the bodies

void paintCard(QWidget* card, int radius, std::optional<QColor> fill)
{
    QPainter p(card);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(card->rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    // Without a fill only the border is drawn, and whatever lies behind the card stays visible.
    if (fill)
        p.fillPath(path, *fill);
    p.setPen(QPen(Pal::line(), 1));
    p.drawPath(path);
}

// Adds a row with the title, the checks bound to map, and a remove button pushed to the right
// edge. The title starts empty, and both it and the button are returned for the caller to fill in
// or adjust.
CardHead addCardHead(QVBoxLayout* col, QWidget* card, const QFont& titleFont, const MapRef& map, const Rebuild& rebuild,
                     std::initializer_list<HeadCheck> checks, const QString& removeLabel, std::function<void()> remove)
{
    auto* head = new QHBoxLayout;
    head->setSpacing(4);
    auto* title = new PlainLabel(
        QString(), titleFont, [] { return Pal::text(); }, card);
    title->setElide(false);
    head->addWidget(title);
    for (const HeadCheck& c : checks) {
        head->addSpacing(12);
        head->addWidget(new SettingsUi::Check(map, c.key, rebuild, c.def, card));
        head->addWidget(SettingsUi::text(c.label, card));
    }
    head->addStretch(1);
    QPushButton* button = SettingsUi::textButton(removeLabel, card);
    button->setObjectName(QStringLiteral("remove"));
    QObject::connect(button, &QPushButton::clicked, card, [remove = std::move(remove)] { remove(); });
    head->addWidget(button);
    col->addLayout(head);
    return {title, button};
}

// Adds an empty column for cards with the add button centred below it. Cards put into the returned
// box stay above the button however many there are.
CardList addCardList(QVBoxLayout* col, QWidget* body, const QString& addLabel, int gapBeforeAdd,
                     std::function<void()> add)
{
    auto* box = new QVBoxLayout;
    box->setSpacing(10);
    col->addLayout(box);
    if (gapBeforeAdd > 0)
        col->addSpacing(gapBeforeAdd);
    QPushButton* button = SettingsUi::addButton(addLabel, body);
    button->setObjectName(QStringLiteral("add"));
    QObject::connect(button, &QPushButton::clicked, body, std::move(add));
    col->addWidget(button, 0, Qt::AlignHCenter);
    return {box, button};
}

// Makes a JSON array of copies in which the selected types and ranges are written out as explicit
// lists, even when they are empty. The maps themselves are left unchanged, and none of the
// references may be null.
Json withSelections(const QString& type, const std::vector<MapRef>& maps)
{
    Json list = Json::array();
    for (const MapRef& m : maps) {
        Json copy = *m;
        Json types = Json::array(), ranges = Json::array();
        for (const QString& t : RadarFilters::radarSelectedTypes(type, copy))
            types.push_back(JsonUtil::toStd(t));
        for (const QString& r : RadarFilters::radarSelectedRanges(copy))
            ranges.push_back(JsonUtil::toStd(r));
        // Both lists are worked out before either is stored, so neither lookup sees an entry
        // already replaced here.
        copy[RadarKeys::kTypes] = std::move(types);
        copy[RadarKeys::kRanges] = std::move(ranges);
        list.push_back(std::move(copy));
    }
    return list;
}
