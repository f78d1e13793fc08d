#include "app/ui/notice_bar.h"

#include "core/ui/icons.h"
#include "core/prefs.h"
#include "core/session.h"
#include "core/ui/theme.h"
#include "core/ui/widgets.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <cmath>

namespace {
constexpr int kPad = 10;
constexpr int kIcon = 17;
constexpr int kIconGap = 8;
constexpr int kMinW = 120;
constexpr int kMaxW = 640;
constexpr int kHeightPx = 28;

QFont lineFont() { return uiFont(13); }

QString two(int n) { return n < 10 ? QStringLiteral("0") + QString::number(n) : QString::number(n); }
} // namespace

// ---------------------------------------------------------------- parsing

std::optional<QList<Notice>> Notices::parse(const Json& answer)
{
    if (!answer.is_object())
        return std::nullopt;
    const auto it = answer.find("items");
    if (it == answer.end() || it->is_null())
        return QList<Notice>{};
    if (!it->is_array())
        return std::nullopt;
    QList<Notice> out;
    for (const Json& el : *it) {
        if (!el.is_object())
            continue;
        const auto id = el.find("id");
        if (id == el.end() || !id->is_number())
            return std::nullopt;
        Notice n;
        n.id = qint64(std::trunc(id->get<double>()));
        const auto text = el.find("text");
        n.text = text == el.end() ? QString() : JsonUtil::textOfQ(*text);
        const auto at = el.find("at");
        if (at != el.end() && at->is_number())
            n.at = qint64(std::trunc(at->get<double>()));
        out << n;
    }
    return out;
}

QString Notices::line(const QList<Notice>& items)
{
    static const QRegularExpression space(QStringLiteral("\\s+"));
    QStringList parts;
    for (qsizetype i = 0; i < items.size() && i < 3; ++i)
        parts << QString(items[i].text).replace(space, QStringLiteral(" "));
    return parts.join(QStringLiteral("　　◆　　"));
}

QString Notices::stamp(qint64 seconds)
{
    const QDateTime t = QDateTime::fromSecsSinceEpoch(seconds);
    const QDate d = t.date();
    const QTime tm = t.time();
    return QString::number(d.year()) + QLatin1Char('-') + two(d.month()) + QLatin1Char('-') + two(d.day())
        + QLatin1Char(' ') + two(tm.hour()) + QLatin1Char(':') + two(tm.minute());
}

// ---------------------------------------------------------------- NoticeBar

NoticeBar::NoticeBar(Session* session, Prefs* prefs, QWidget* parent)
    : QWidget(parent), session_(session), prefs_(prefs)
{
    setObjectName(QStringLiteral("noticeBar"));
    setCursor(Qt::PointingHandCursor);
    setToolTip(QStringLiteral("点击查看历史公告"));
    setFont(lineFont());
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    timer_ = new QTimer(this);
    timer_->setInterval(kPeriodMs);
    connect(timer_, &QTimer::timeout, this, &NoticeBar::fetch);
    anim_ = new QVariantAnimation(this);
    anim_->setStartValue(0.0);
    anim_->setEndValue(1.0);
    anim_->setLoopCount(-1);
    connect(anim_, &QVariantAnimation::valueChanged, this, [this] { update(lineArea()); });
    fitSize();
}

NoticeBar::~NoticeBar()
{
    timer_->stop();
    anim_->stop();
}

void NoticeBar::showEvent(QShowEvent* e)
{
    QWidget::showEvent(e);
    if (started_)
        return;
    started_ = true;
    // The marker first (it may be missing: then every list shows the dot), the fetch at once.
    if (prefs_)
        seen_ = prefs_->getInt(QString::fromLatin1(Notices::kSeenKey), 0);
    fetch();
    timer_->start();
}

void NoticeBar::stop()
{
    timer_->stop();
    anim_->stop();
    session_ = nullptr;
    started_ = true;
}

bool NoticeBar::unread() const { return !items_.isEmpty() && seen_ < items_.first().id; }

bool NoticeBar::scrolling() const { return anim_->state() == QAbstractAnimation::Running; }

int NoticeBar::cycleMs() const { return anim_->duration(); }

void NoticeBar::fetch()
{
    if (!session_)
        return;
    QPointer<NoticeBar> self(this);
    session_->getJson(
        QStringLiteral("/api/notices"),
        [self](std::optional<Json> answer) {
            if (!self || !answer)
                return;
            if (auto items = Notices::parse(*answer))
                self->setItems(std::move(*items));
        },
        20, this);
}

void NoticeBar::setItems(QList<Notice> items)
{
    items_ = std::move(items);
    fitSize();
    measure(lineArea().width());
    update();
    emit itemsChanged();
}

void NoticeBar::fitSize()
{
    // With no notices the bar takes no space at all.
    if (items_.isEmpty()) {
        setMinimumWidth(0);
        setMaximumWidth(0);
        setFixedHeight(0);
    } else {
        setMinimumWidth(kMinW);
        setMaximumWidth(kMaxW);
        setFixedHeight(kHeightPx);
    }
    updateGeometry();
}

QSize NoticeBar::sizeHint() const
{
    if (items_.isEmpty())
        return {0, 0};
    const int w = kPad + kIcon + kIconGap + QFontMetrics(lineFont()).horizontalAdvance(line()) + kPad + 1;
    return {std::clamp(w, kMinW, kMaxW), kHeightPx};
}

QSize NoticeBar::minimumSizeHint() const { return items_.isEmpty() ? QSize(0, 0) : QSize(kMinW, kHeightPx); }

QRect NoticeBar::lineArea() const
{
    const int x = kPad + kIcon + kIconGap;
    return {x, 0, std::max(0, width() - x - kPad), height()};
}

QRectF NoticeBar::dotRect() const
{
    const QRectF icon(kPad, (height() - kIcon) / 2.0, kIcon, kIcon);
    return {icon.right() + 2 - 8, icon.top() - 2, 8, 8};
}

void NoticeBar::measure(int available)
{
    const QString text = line();
    if (text == fitText_ && available == fitW_)
        return;
    fitText_ = text;
    fitW_ = available;
    textW_ = QFontMetrics(lineFont()).horizontalAdvance(text);
    if (textW_ > available && !text.isEmpty()) {
        // 45 pixels per second; a running scroll carries on from where it is.
        const int ms = int(std::lround((textW_ + kGap) / 45.0 * 1000.0));
        const double at = anim_->currentValue().isValid() ? anim_->currentValue().toDouble() : 0.0;
        anim_->stop();
        anim_->setDuration(std::max(1, ms));
        anim_->start();
        anim_->setCurrentTime(int(at * ms));
    } else {
        anim_->stop();
    }
}

void NoticeBar::resizeEvent(QResizeEvent*) { measure(lineArea().width()); }

void NoticeBar::paintEvent(QPaintEvent*)
{
    if (items_.isEmpty())
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath box;
    box.addRoundedRect(QRectF(rect()), 14, 14);
    p.fillPath(box, QColor(0, 0, 0, int(255 * 0.18)));
    const QRectF icon(kPad, (height() - kIcon) / 2.0, kIcon, kIcon);
    paintIcon(p, Icon::Megaphone, icon, Pal::onTitle());
    if (unread()) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgba(0xFFFF4D4F));
        p.drawEllipse(dotRect());
    }
    const QRect area = lineArea();
    p.setClipRect(area);
    p.setFont(lineFont());
    p.setPen(Pal::onTitle());
    const QString text = line();
    if (!scrolling()) {
        p.drawText(area, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
        return;
    }
    const double shift = anim_->currentValue().toDouble() * (textW_ + kGap);
    const double x0 = area.left() - shift;
    const int w = int(std::ceil(textW_)) + 2;
    p.drawText(QRectF(x0, area.top(), w, area.height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
    p.drawText(QRectF(x0 + textW_ + kGap, area.top(), w, area.height()),
               Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
}

void NoticeBar::mouseReleaseEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()))
        open();
}

void NoticeBar::open()
{
    if (items_.isEmpty())
        return;
    seen_ = items_.first().id;
    update();
    if (prefs_) {
        prefs_->setInt(QString::fromLatin1(Notices::kSeenKey), seen_);
        // Without a working preference store the dialog does not open; the marker stays in memory.
        if (!prefs_->sync())
            return;
    }
    auto* dialog = new NoticeDialog(items_);
    ModalOverlay* overlay = ModalOverlay::open(this, dialog);
    if (!overlay)
        return;
    connect(dialog, &NoticeDialog::closeRequested, overlay, &ModalOverlay::close);
    emit dialogOpened(overlay);
}

// ---------------------------------------------------------------- NoticeDialog

namespace {
class CloseCross : public QWidget {
public:
    explicit CloseCross(std::function<void()> onTap) : onTap_(std::move(onTap))
    {
        setFixedSize(32, 32);
        setCursor(Qt::PointingHandCursor);
        setObjectName(QStringLiteral("close"));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        paintIcon(p, Icon::Close, QRectF(6, 6, 20, 20), Pal::text2());
    }
    void mouseReleaseEvent(QMouseEvent* e) override
    {
        if (e->button() == Qt::LeftButton && onTap_)
            onTap_();
    }

private:
    std::function<void()> onTap_;
};

class MegaphoneIcon : public QWidget {
public:
    MegaphoneIcon() { setFixedSize(20, 20); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        paintIcon(p, Icon::Megaphone, QRectF(rect()), Pal::text());
    }
};

class Divider : public QWidget {
public:
    Divider() { setFixedHeight(18); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(QRect(0, height() / 2, width(), 1), Pal::line());
    }
};
} // namespace

NoticeDialog::NoticeDialog(const QList<Notice>& items, QWidget* parent) : DialogCard(parent)
{
    setObjectName(QStringLiteral("noticeDialog"));
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(24, 16, 16, 20);
    v->setSpacing(12);
    auto* title = new QHBoxLayout;
    title->addWidget(new MegaphoneIcon);
    title->addSpacing(8);
    auto* caption = new PlainLabel(QStringLiteral("公告"), uiFont(16), [] { return Pal::text(); });
    caption->setElide(false);
    title->addWidget(caption);
    title->addStretch(1);
    title->addWidget(new CloseCross([this] { emit closeRequested(); }));
    v->addLayout(title);

    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFixedSize(520, 420);
    scroll->viewport()->setAutoFillBackground(false);
    auto* list = new QWidget;
    list->setAutoFillBackground(false);
    auto* lv = new QVBoxLayout(list);
    lv->setContentsMargins(0, 0, 12, 0);
    lv->setSpacing(0);
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (i > 0)
            lv->addWidget(new Divider);
        auto* when = plainTextLabel(Notices::stamp(items[i].at), uiFont(11.5), [] { return Pal::text3(); });
        when->setObjectName(QStringLiteral("stamp"));
        lv->addWidget(when);
        lv->addSpacing(4);
        auto* text = plainTextLabel(items[i].text, uiFont(14), [] { return Pal::text(); });
        text->setObjectName(QStringLiteral("noticeText"));
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        lv->addWidget(text);
    }
    lv->addStretch(1);
    scroll->setWidget(list);
    v->addWidget(scroll);
}

QStringList NoticeDialog::texts() const
{
    QStringList out;
    for (QLabel* l : findChildren<QLabel*>(QStringLiteral("noticeText")))
        out << l->text();
    return out;
}
