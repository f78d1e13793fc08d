#include "board/ui/hover_card.h"

#include "board/board_text.h"
#include "board/match_card_model.h"
#include "board/ui/board_palette.h"
#include "core/ui/dialog_parts.h"
#include "core/store.h"
#include "core/ui/widgets.h"

#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>

namespace {

using DialogParts::label;

constexpr int kDelayMs = 120;
constexpr int kRadius = 10;

// The card's frame: a rounded surface; its children are clipped by the frame's rectangle and the
// rounded corners are painted over them.
class CardFrame : public QWidget {
public:
    explicit CardFrame(QWidget* parent) : QWidget(parent)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setObjectName(QStringLiteral("hoverCard"));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(BoardPal::surface());
        p.drawRoundedRect(rect(), kRadius, kRadius);
    }
};

// Small painted icons of the timeline.
class Icon : public QWidget {
public:
    enum Kind { Ball, RedBall, Yellow, Red, YellowRed, Person, Dot, Up, Down };
    Icon(Kind kind, QWidget* parent = nullptr) : QWidget(parent), kind_(kind)
    {
        const int w = kind == YellowRed ? 26 : kind == Yellow || kind == Red ? 13 : kind == Dot ? 8 : 15;
        setFixedSize(w, kind == Dot ? 8 : 15);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor yellow = QColor::fromRgba(0xFFF2C200), red(244, 67, 54);
        auto card = [&](int x, const QColor& c) {
            p.setPen(Qt::NoPen);
            p.setBrush(c);
            p.drawRoundedRect(QRectF(x + 2, 1.5, 9, 12), 1, 1);
        };
        switch (kind_) {
        case Ball:
        case RedBall:
            p.setFont(boardFont(13));
            p.setPen(kind_ == RedBall ? red : BoardPal::text());
            p.drawText(rect(), Qt::AlignCenter, QStringLiteral("⚽"));
            break;
        case Yellow: card(0, yellow); break;
        case Red: card(0, red); break;
        case YellowRed:
            card(0, yellow);
            card(13, red);
            break;
        case Person: {
            p.setPen(Qt::NoPen);
            p.setBrush(BoardPal::down());
            p.drawEllipse(QRectF(4.5, 1.5, 6, 6));
            QPainterPath body;
            body.addRoundedRect(QRectF(2, 8.5, 11, 6), 3, 3);
            p.drawPath(body);
            break;
        }
        case Dot:
            p.setPen(Qt::NoPen);
            p.setBrush(BoardPal::text3());
            p.drawEllipse(rect());
            break;
        case Up:
        case Down: {
            const QColor c = QColor::fromRgba(kind_ == Up ? 0xFF2E9B3E : 0xFFE5602A);
            p.setPen(QPen(c, 2));
            const double cx = width() / 2.0;
            if (kind_ == Up) {
                p.drawLine(QPointF(cx, 13), QPointF(cx, 3));
                p.drawLine(QPointF(cx - 4, 7), QPointF(cx, 2.5));
                p.drawLine(QPointF(cx + 4, 7), QPointF(cx, 2.5));
            } else {
                p.drawLine(QPointF(cx, 2), QPointF(cx, 12));
                p.drawLine(QPointF(cx - 4, 8), QPointF(cx, 12.5));
                p.drawLine(QPointF(cx + 4, 8), QPointF(cx, 12.5));
            }
            break;
        }
        }
    }

private:
    Kind kind_;
};

// Items in a line 3 apart, wrapping onto further lines when the width runs out; every line's items
// are centred on it, and the lines keep to the left or to the right.
class FlowRow : public QWidget {
public:
    explicit FlowRow(Qt::Alignment side, QWidget* parent = nullptr) : QWidget(parent), side_(side)
    {
        QSizePolicy sp(QSizePolicy::Preferred, QSizePolicy::Preferred);
        sp.setHeightForWidth(true);
        setSizePolicy(sp);
    }
    void add(QWidget* w)
    {
        w->setParent(this);
        items_.push_back(w);
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int w) const override { return place(w, false); }
    QSize sizeHint() const override
    {
        int w = items_.empty() ? 0 : kGap * int(items_.size() - 1), h = 0;
        for (QWidget* i : items_) {
            w += hintOf(i).width();
            h = std::max(h, hintOf(i).height());
        }
        return {w, h};
    }
    QSize minimumSizeHint() const override
    {
        int w = 0;
        for (QWidget* i : items_)
            w = std::max(w, i->minimumSizeHint().width());
        return {std::min(w, 40), sizeHint().height()};
    }

protected:
    void resizeEvent(QResizeEvent*) override { place(width(), true); }

private:
    static constexpr int kGap = 3;

    // Icons have a fixed size and no hint of their own.
    static QSize hintOf(const QWidget* w) { return w->sizeHint().expandedTo(w->minimumSize()); }

    // Lays the items out for a width; gives the height they take.
    int place(int width, bool apply) const
    {
        int y = 0;
        size_t first = 0;
        while (first < items_.size()) {
            // One line: as many items as fit, at least one.
            size_t end = first;
            int used = 0, lineH = 0;
            while (end < items_.size()) {
                const int iw = std::min(hintOf(items_[end]).width(), width);
                if (end > first && used + kGap + iw > width)
                    break;
                used += (end > first ? kGap : 0) + iw;
                lineH = std::max(lineH, hintOf(items_[end]).height());
                ++end;
            }
            if (apply) {
                int x = side_ & Qt::AlignRight ? width - used : 0;
                for (size_t i = first; i < end; ++i) {
                    const QSize hint = hintOf(items_[i]);
                    const int iw = std::min(hint.width(), width);
                    items_[i]->setGeometry(x, y + (lineH - hint.height()) / 2, iw, hint.height());
                    x += iw + kGap;
                }
            }
            y += lineH;
            first = end;
        }
        return y;
    }

    Qt::Alignment side_;
    std::vector<QWidget*> items_;
};

Icon* iconFor(int kind)
{
    switch (kind) {
    case 1:
    case 7: return new Icon(Icon::Ball);
    case 8: return new Icon(Icon::RedBall);
    case 2: return new Icon(Icon::Red);
    case 3: return new Icon(Icon::Yellow);
    case 9: return new Icon(Icon::YellowRed);
    case 11: return new Icon(Icon::Person);
    default: return new Icon(Icon::Dot);
    }
}

// The text of an event for the home (left) or the away (right) half of the card.
QWidget* eventContent(const TLine& e, Qt::Alignment side)
{
    if (e.kind != 11) {
        // At most two lines, the second cut with an ellipsis.
        auto* text = new PlainLabel(MatchCardText::eventText(e), boardFont(12.5), [] { return BoardPal::text(); });
        text->setAlignment(side | Qt::AlignVCenter);
        text->setMaxLines(2);
        return text;
    }
    const MatchCardText::Sub sub = MatchCardText::splitSub(e.text);
    auto* row = new FlowRow(side);
    row->add(label(sub.on, 12.5, BoardPal::text()));
    if (!sub.off.isEmpty()) {
        row->add(new Icon(Icon::Up));
        row->add(label(sub.off, 12.5, BoardPal::text()));
        row->add(new Icon(Icon::Down));
    }
    return row;
}

} // namespace

// ---------------------------------------------------------------- HoverCard

HoverCard::HoverCard(QWidget* window, int width, Builder builder, QObject* parent)
    : QObject(parent), window_(window), width_(width), builder_(std::move(builder))
{}

HoverCard::~HoverCard() { leave(); }

void HoverCard::enter(const QRect& child)
{
    want_ = true;
    child_ = child;
    QTimer::singleShot(kDelayMs, this, &HoverCard::show);
}

void HoverCard::leave()
{
    want_ = false;
    if (frame_)
        frame_->deleteLater();
    frame_ = nullptr;
    content_ = nullptr;
}

void HoverCard::attach(QWidget* child)
{
    if (attached_)
        attached_->removeEventFilter(this);
    attached_ = child;
    if (child)
        child->installEventFilter(this);
}

bool HoverCard::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == attached_ && attached_) {
        if (event->type() == QEvent::Enter && window_) {
            enter(QRect(attached_->mapTo(window_, QPoint(0, 0)), attached_->size()));
        } else if (event->type() == QEvent::Leave || event->type() == QEvent::Hide) {
            leave();
        }
    } else if (watched == content_ && (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest)) {
        QTimer::singleShot(0, this, &HoverCard::fit);
    }
    return QObject::eventFilter(watched, event);
}

void HoverCard::show()
{
    if (!want_ || frame_ || !window_ || !window_->isVisible() || !builder_)
        return;
    if (attached_ && !attached_->isVisible())
        return;
    area_ = window_->size();
    limit_ = std::max(1, area_.height() - 16);
    auto* frame = new CardFrame(window_);
    frame_ = frame;
    QWidget* content = builder_();
    content_ = content;
    if (content) {
        content->setParent(frame);
        content->setAttribute(Qt::WA_TransparentForMouseEvents);
        content->installEventFilter(this);
    }
    auto* shadow = new QGraphicsDropShadowEffect(frame);
    shadow->setBlurRadius(20);
    shadow->setOffset(0, 4);
    shadow->setColor(QColor(0, 0, 0, 140));
    frame->setGraphicsEffect(shadow);
    fit();
    frame->show();
    frame->raise();
    // A tooltip left from the cell beneath would stand over the card.
    QToolTip::hideText();
}

void HoverCard::fit()
{
    if (!frame_)
        return;
    int h = 40;
    if (content_) {
        content_->setFixedWidth(width_);
        const int want =
            content_->hasHeightForWidth() ? content_->heightForWidth(width_) : content_->sizeHint().height();
        h = std::max(1, want);
        content_->setGeometry(0, 0, width_, h);
    }
    frame_->resize(width_, std::min(h, limit_));
    // Placed again with its height: a card that grows near the bottom moves up to stay whole.
    const BoardText::CardPos pos = BoardText::hoverCardPos(child_.x(), child_.y(), child_.width(), width_,
                                                           area_.width(), area_.height(), frame_->height());
    frame_->move(pos.left, pos.top);
    if (content_) {
        // Content clipped to the card's rounded shape.
        QPainterPath path;
        path.addRoundedRect(QRectF(0, 0, width_, frame_->height()), kRadius, kRadius);
        content_->setMask(QRegion(path.toFillPolygon().toPolygon()));
    }
}

// ---------------------------------------------------------------- MatchCard

MatchCard::MatchCard(Store* store, QString id, QString home, QString away, QWidget* parent)
    : QWidget(parent), store_(store), id_(std::move(id)), home_(std::move(home)), away_(std::move(away))
{
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
    if (store)
        connect(store, &Store::changed, this, &MatchCard::rebuildContent);
    rebuildContent();
}

void MatchCard::rebuildContent()
{
    while (QLayoutItem* it = layout_->takeAt(0)) {
        if (QWidget* w = it->widget())
            w->deleteLater();
        delete it;
    }
    if (!store_)
        return;
    const Store& s = *store_;

    // Header: home, score, away on the card-head colour.
    auto* head = new QWidget;
    head->setObjectName(QStringLiteral("cardHead"));
    head->setAutoFillBackground(true);
    QPalette hp = head->palette();
    hp.setColor(QPalette::Window, BoardPal::cardHead());
    head->setPalette(hp);
    auto* hl = new QHBoxLayout(head);
    hl->setContentsMargins(8, 5, 8, 5);
    hl->setSpacing(0);
    auto* homeL = new DialogParts::ElidedLabel(home_);
    homeL->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    homeL->setFont(boardFont(13));
    homeL->setStyleSheet(QStringLiteral("color:white"));
    QString score;
    auto lv = s.live().find(id_);
    if (lv != s.live().end())
        score =
            QString::number(lv->second.g(HomeGoals)) + QStringLiteral(" - ") + QString::number(lv->second.g(AwayGoals));
    auto* scoreL = label(score, 15, Qt::white, 700);
    scoreL->setObjectName(QStringLiteral("score"));
    scoreL->setContentsMargins(8, 0, 8, 0);
    auto* awayL = new DialogParts::ElidedLabel(away_);
    awayL->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    awayL->setFont(boardFont(13));
    awayL->setStyleSheet(QStringLiteral("color:white"));
    hl->addWidget(homeL, 1);
    hl->addWidget(scoreL, 0);
    hl->addWidget(awayL, 1);
    layout_->addWidget(head);

    // Timeline.
    auto tl = s.timelines().find(id_);
    if (tl == s.timelines().end() || tl->second.isEmpty()) {
        auto* none = label(QStringLiteral("暂无事件"), 12, BoardPal::text3());
        none->setContentsMargins(10, 10, 10, 10);
        layout_->addWidget(none);
    } else {
        for (const TLine& e : tl->second) {
            auto* row = new QWidget;
            auto* rl = new QHBoxLayout(row);
            rl->setContentsMargins(0, 0, 0, 0);
            rl->setSpacing(0);
            auto* minute = label(MatchCardText::minuteText(e), 12, BoardPal::text2());
            minute->setAlignment(Qt::AlignCenter);
            minute->setFixedWidth(50);
            minute->setAutoFillBackground(true);
            QPalette mp = minute->palette();
            mp.setColor(QPalette::Window, BoardPal::evBg());
            minute->setPalette(mp);
            minute->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
            rl->addWidget(minute);
            for (int half = 0; half < 2; ++half) {
                auto* side = new QWidget;
                auto* sl = new QHBoxLayout(side);
                sl->setContentsMargins(6, 3, 6, 3);
                sl->setSpacing(4);
                const bool mine = (e.side == 0) == (half == 0);
                if (mine) {
                    QWidget* icon = iconFor(e.kind);
                    QWidget* text = eventContent(e, half == 0 ? Qt::AlignLeft : Qt::AlignRight);
                    if (half == 0) {
                        sl->addWidget(icon, 0, Qt::AlignVCenter);
                        sl->addWidget(text, 1);
                    } else {
                        sl->addWidget(text, 1);
                        sl->addWidget(icon, 0, Qt::AlignVCenter);
                    }
                }
                rl->addWidget(side, 1);
                if (half == 0)
                    rl->addWidget(DialogParts::strip(BoardPal::lineStrong(), Qt::Vertical));
            }
            layout_->addWidget(row);
            layout_->addWidget(DialogParts::strip(BoardPal::line(), Qt::Horizontal));
        }
    }

    // Technical statistics.
    auto tech = s.tech().find(id_);
    if (tech != s.tech().end()) {
        auto* hd = label(QStringLiteral("技术统计"), 12.5, BoardPal::text(), 600);
        hd->setAlignment(Qt::AlignCenter);
        hd->setContentsMargins(0, 4, 0, 4);
        hd->setAutoFillBackground(true);
        QPalette tp = hd->palette();
        tp.setColor(QPalette::Window, BoardPal::techHd());
        hd->setPalette(tp);
        layout_->addWidget(hd);
        for (const MatchCardText::StatRow& r : MatchCardText::statRows(tech->second)) {
            auto* box = new QWidget;
            auto* v = new QVBoxLayout(box);
            v->setContentsMargins(8, 2, 8, 2);
            v->setSpacing(2);
            auto* line = new QHBoxLayout;
            line->setSpacing(0);
            auto* h = label(r.home, 12.5, BoardPal::text(), 600);
            h->setFixedWidth(46);
            auto* name = label(r.label, 12.5, BoardPal::text());
            name->setAlignment(Qt::AlignCenter);
            auto* a = label(r.away, 12.5, BoardPal::text(), 600);
            a->setFixedWidth(46);
            a->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            line->addWidget(h);
            line->addWidget(name, 1);
            line->addWidget(a);
            v->addLayout(line);
            auto* bar = new QHBoxLayout;
            bar->setSpacing(0);
            auto part = [](quint32 argb) {
                auto* w = new QWidget;
                w->setFixedHeight(4);
                w->setStyleSheet(
                    QStringLiteral("background:%1;border-radius:2px;").arg(BoardPal::css(QColor::fromRgba(argb))));
                w->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
                return w;
            };
            bar->addWidget(part(0xFF4DA3E8), r.homeWeight);
            bar->addWidget(part(0xFFF08A4B), r.awayWeight);
            v->addLayout(bar);
            layout_->addWidget(box);
        }
    }
    layout_->activate();
    adjustSize();
}
