#include "alerts/ui/goal_card.h"

#include "core/ui/theme.h"
#include "core/ui/widgets.h"

#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace {
constexpr const char* kLayerProperty = "goalCardLayer";
constexpr int kHeaderH = 32;
} // namespace

// ---------------------------------------------------------------- GoalCard

GoalCard::GoalCard(GoalRef ev, QWidget* parent) : QWidget(parent), ev_(std::move(ev))
{
    setFixedSize(kWidth, kHeight);
    setCursor(Qt::PointingHandCursor);
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(18);
    shadow->setOffset(0, 6);
    shadow->setColor(Pal::shadow());
    setGraphicsEffect(shadow);
}

QString GoalCard::scoreText() const
{
    return QString::number(ev_->homeGoals) + QStringLiteral(" - ") + QString::number(ev_->awayGoals);
}

QString GoalCard::minuteText() const
{
    const QString who = ev_->scorer.isEmpty() ? (ev_->side == 0 ? ev_->home : ev_->away) : ev_->scorer;
    return QString::number(ev_->minute) + QStringLiteral("'  ") + who;
}

void GoalCard::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath card;
    card.addRoundedRect(r, 12, 12);
    p.fillPath(card, Pal::surface());

    // Header band: the card colour fading to 82 % to the right.
    p.save();
    p.setClipPath(card);
    QLinearGradient head(r.topLeft(), r.topRight());
    QColor c0 = Pal::cardHead();
    QColor c1 = c0;
    c1.setAlphaF(0.82);
    head.setColorAt(0, c0);
    head.setColorAt(1, c1);
    p.fillRect(QRectF(r.left(), r.top(), r.width(), kHeaderH), head);
    p.restore();
    p.setPen(QPen(Pal::line(), 1));
    p.drawPath(card);

    const QRect headRect(12, 0, width() - 24, kHeaderH);
    p.setFont(uiFont(13, QFont::Bold));
    p.setPen(Qt::white);
    const QString title = QStringLiteral("⚽ 进球");
    p.drawText(headRect, Qt::AlignLeft | Qt::AlignVCenter, title);
    const int titleW = p.fontMetrics().horizontalAdvance(title) + 12;
    p.setFont(uiFont(12));
    QColor faint(Qt::white);
    faint.setAlphaF(0.7);
    p.setPen(faint);
    const QRect leagueRect = headRect.adjusted(titleW, 0, 0, 0);
    p.drawText(leagueRect, Qt::AlignRight | Qt::AlignVCenter,
               p.fontMetrics().elidedText(ev_->league, Qt::ElideRight, leagueRect.width()));

    // Teams and score.
    const QFont scoreFont = uiFont(22, QFont::Bold);
    const QFontMetrics sfm(scoreFont);
    const QString score = scoreText();
    const int scoreW = sfm.horizontalAdvance(score) + 16;
    const int rowTop = kHeaderH + 8;
    const int rowH = 40;
    const QRect scoreRect((width() - scoreW) / 2, rowTop, scoreW, rowH);
    const QRect homeRect(12, rowTop, scoreRect.left() - 12, rowH);
    const QRect awayRect(scoreRect.right() + 1, rowTop, width() - 12 - scoreRect.right() - 1, rowH);
    auto name = [&](const QRect& box, const QString& text, bool scorer, Qt::Alignment align) {
        p.setFont(uiFont(14, scorer ? QFont::Bold : QFont::Normal));
        p.setPen(scorer ? Pal::up() : Pal::text());
        p.drawText(box, align | Qt::AlignVCenter, p.fontMetrics().elidedText(text, Qt::ElideRight, box.width()));
    };
    name(homeRect, ev_->home, ev_->side == 0, Qt::AlignRight);
    name(awayRect, ev_->away, ev_->side != 0, Qt::AlignLeft);
    p.setFont(scoreFont);
    p.setPen(Pal::up());
    p.drawText(scoreRect, Qt::AlignCenter, score);

    p.setFont(uiFont(12.5));
    p.setPen(Pal::text2());
    const QRect minuteRect(12, rowTop + rowH, width() - 24, kHeight - rowTop - rowH - 8);
    p.drawText(minuteRect, Qt::AlignCenter,
               p.fontMetrics().elidedText(minuteText(), Qt::ElideRight, minuteRect.width()));
}

void GoalCard::mouseReleaseEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()))
        emit tapped();
}

// ---------------------------------------------------------------- GoalCardLayer

GoalCardLayer::GoalCardLayer(GoalAlert& alert, QWidget* host) : QWidget(host), alert_(&alert)
{
    setObjectName(QStringLiteral("goalCards"));
    host->installEventFilter(this);
    connect(&alert, &GoalAlert::eventsChanged, this, &GoalCardLayer::sync);
    connect(&alert, &QObject::destroyed, this, &QObject::deleteLater);
    sync();
}

GoalCardLayer* GoalCardLayer::of(GoalAlert& alert)
{
    return qobject_cast<GoalCardLayer*>(alert.property(kLayerProperty).value<QObject*>());
}

GoalCardLayer* GoalCardLayer::attach(GoalAlert& alert, QWidget* context)
{
    if (GoalCardLayer* layer = of(alert))
        return layer;
    QWidget* host = overlayHost(context);
    if (!host)
        return nullptr;
    auto* layer = new GoalCardLayer(alert, host);
    alert.setProperty(kLayerProperty, QVariant::fromValue<QObject*>(layer));
    return layer;
}

void GoalCardLayer::detach(GoalAlert& alert)
{
    GoalCardLayer* layer = of(alert);
    alert.setProperty(kLayerProperty, QVariant());
    if (!layer)
        return;
    if (layer->parentWidget())
        layer->parentWidget()->removeEventFilter(layer);
    layer->hide();
    layer->deleteLater();
}

QList<GoalCard*> GoalCardLayer::cards() const
{
    QList<GoalCard*> out;
    if (!alert_)
        return out;
    for (const GoalRef& ev : alert_->events()) {
        const auto it = cards_.find(ev.get());
        if (it != cards_.end())
            out << it->second;
    }
    return out;
}

void GoalCardLayer::sync()
{
    if (!alert_)
        return;
    const QList<GoalRef>& events = alert_->events();
    // Cards whose event went are removed; new events get a card; the others stay as they are.
    for (auto it = cards_.begin(); it != cards_.end();) {
        const bool kept =
            std::any_of(events.begin(), events.end(), [&](const GoalRef& ev) { return ev.get() == it->first; });
        if (kept) {
            ++it;
            continue;
        }
        it->second->hide();
        it->second->deleteLater();
        it = cards_.erase(it);
    }
    for (const GoalRef& ev : events) {
        if (cards_.count(ev.get()))
            continue;
        auto* card = new GoalCard(ev, this);
        QPointer<GoalAlert> alert = alert_;
        const GoalRef& ref = ev;
        connect(card, &GoalCard::tapped, this, [alert, ref] {
            if (alert)
                alert->drop(ref);
        });
        cards_[ev.get()] = card;
        card->show();
    }
    place();
}

void GoalCardLayer::place()
{
    QWidget* host = parentWidget();
    if (!host)
        return;
    const QList<GoalCard*> shown = cards();
    const int n = int(shown.size());
    // Room for the card shadows on every side of the column.
    constexpr int pad = 20;
    const int h = n * (GoalCard::kHeight + kGap);
    const int w = GoalCard::kWidth + 2 * pad;
    setGeometry(host->width() - kEdge - GoalCard::kWidth - pad, host->height() - kEdge - h - pad, w, h + 2 * pad);
    int y = pad;
    for (GoalCard* c : shown) {
        y += kGap;
        c->move(pad, y);
        y += GoalCard::kHeight;
    }
    setVisible(n > 0);
}

bool GoalCardLayer::eventFilter(QObject* o, QEvent* e)
{
    if (o == parentWidget() && e->type() == QEvent::Resize)
        place();
    return QWidget::eventFilter(o, e);
}
