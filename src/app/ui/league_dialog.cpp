#include "app/ui/league_dialog.h"

#include "board/board_text.h"
#include "core/league.h"
#include "core/store.h"
#include "core/ui/theme.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace {

// The league's colour chip with its short name in white.
class Chip : public QWidget {
public:
    explicit Chip(const QString& league)
        : color_(QColor::fromRgba(BoardText::leagueColor(league))), text_(shortLeague(league))
    {
        setFont(uiFont(11, QFont::DemiBold));
        setFixedSize(fontMetrics().horizontalAdvance(text_) + 10, 18);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 4, 4);
        p.fillPath(path, color_);
        p.setPen(Qt::white);
        p.drawText(rect(), Qt::AlignCenter, text_);
    }

private:
    QColor color_;
    QString text_;
};

// One cell, 34 high: check box, chip, full name. A tap anywhere toggles the league.
class Cell : public QWidget {
public:
    Cell(const QString& league, std::function<void()> onToggle) : onToggle_(std::move(onToggle))
    {
        setFixedHeight(34);
        setCursor(Qt::PointingHandCursor);
        setObjectName(QStringLiteral("cell"));
        setProperty("league", league);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(4, 0, 6, 0);
        row->setSpacing(6);
        box = new QCheckBox;
        row->addWidget(box);
        row->addWidget(new Chip(league));
        auto* name = new PlainLabel(league, uiFont(12.5), [] { return Pal::text2(); });
        name->setAttribute(Qt::WA_TransparentForMouseEvents);
        row->addWidget(name, 1);
        QObject::connect(box, &QCheckBox::toggled, this, [this] {
            if (onToggle_)
                onToggle_();
        });
    }
    QCheckBox* box;

protected:
    void mouseReleaseEvent(QMouseEvent* e) override
    {
        if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && onToggle_)
            onToggle_();
    }

private:
    std::function<void()> onToggle_;
};

} // namespace

LeagueDialog::LeagueDialog(Store& store, Kind kind, QWidget* parent) : DialogCard(parent), store_(&store), kind_(kind)
{
    setObjectName(kind == Kind::Shown ? QStringLiteral("shownLeagues") : QStringLiteral("focusLeagues"));
    if (kind_ == Kind::Shown)
        shownSource_ = store.allLeagues();
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(24, 18, 24, 14);
    v->setSpacing(10);

    auto* title = new QHBoxLayout;
    auto* cap = new PlainLabel(caption(), uiFont(16, QFont::DemiBold), [] { return Pal::text(); });
    cap->setElide(false);
    title->addWidget(cap);
    title->addStretch(1);
    const QStringList names = kind_ == Kind::Shown
        ? QStringList{QStringLiteral("全选"), QStringLiteral("全不选"), QStringLiteral("反选")}
        : QStringList{QStringLiteral("全选"), QStringLiteral("清空"), QStringLiteral("反选")};
    for (int i = 0; i < 3; ++i) {
        auto* b = new QPushButton(names[i]);
        b->setProperty("flat", true);
        b->setCursor(Qt::PointingHandCursor);
        buttons_ << b;
        title->addWidget(b);
    }
    connect(buttons_[0], &QPushButton::clicked, this, &LeagueDialog::selectAll);
    connect(buttons_[1], &QPushButton::clicked, this, &LeagueDialog::second);
    connect(buttons_[2], &QPushButton::clicked, this, &LeagueDialog::invert);
    v->addLayout(title);

    auto* content = new QWidget;
    content->setFixedSize(560, 480);
    auto* cv = new QVBoxLayout(content);
    cv->setContentsMargins(0, 0, 0, 0);
    cv->setSpacing(8);
    search_ = new QLineEdit;
    search_->setObjectName(QStringLiteral("leagueSearch"));
    search_->setPlaceholderText(QStringLiteral("搜索联赛"));
    search_->setStyleSheet(QStringLiteral("QLineEdit { padding: 5px 8px; }"));
    connect(search_, &QLineEdit::textChanged, this, &LeagueDialog::setSearch);
    cv->addWidget(search_);
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    gridHost_ = new QWidget;
    gridHost_->setAutoFillBackground(false);
    grid_ = new QGridLayout(gridHost_);
    grid_->setContentsMargins(0, 0, 0, 0);
    grid_->setHorizontalSpacing(6);
    grid_->setVerticalSpacing(0);
    grid_->setAlignment(Qt::AlignTop);
    for (int c = 0; c < 3; ++c)
        grid_->setColumnStretch(c, 1);
    scroll->setWidget(gridHost_);
    cv->addWidget(scroll, 1);
    v->addWidget(content);

    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    done_ = new QPushButton(QStringLiteral("完成"));
    done_->setCursor(Qt::PointingHandCursor);
    actions->addWidget(done_);
    v->addLayout(actions);
    connect(done_, &QPushButton::clicked, this, &LeagueDialog::closeRequested);
    redraw();
}

QString LeagueDialog::caption() const
{
    return kind_ == Kind::Shown ? QStringLiteral("联赛（勾选的才显示）")
                                : QStringLiteral("只看这些联赛（不勾 = 全部）");
}

bool LeagueDialog::matches(const QString& league, const QString& search)
{
    return search.isEmpty() || league.contains(search) || shortLeague(league).contains(search);
}

QStringList LeagueDialog::source() const { return kind_ == Kind::Shown ? shownSource_ : store_->leagues(); }

QStringList LeagueDialog::visible() const
{
    QStringList out;
    for (const QString& l : source())
        if (matches(l, searchText_))
            out << l;
    return out;
}

bool LeagueDialog::isMarked(const QString& league) const
{
    if (kind_ == Kind::Shown)
        return store_->display().hiddenL.count(league) == 0;
    return store_->focus().count(league) > 0;
}

bool LeagueDialog::checked(const QString& league) const { return isMarked(league); }

void LeagueDialog::setSearch(const QString& text)
{
    searchText_ = text.trimmed();
    redraw();
}

void LeagueDialog::toggle(const QString& league)
{
    store_->editDisplay([&](DisplaySettings& d) {
        OSet<QString>& set = kind_ == Kind::Shown ? d.hiddenL : d.focus();
        if (set.count(league))
            set.erase(league);
        else
            set.insert(league);
    });
    redraw();
}

void LeagueDialog::selectAll()
{
    store_->editDisplay([&](DisplaySettings& d) {
        for (const QString& l : visible()) {
            if (kind_ == Kind::Shown)
                d.hiddenL.erase(l);
            else
                d.focus().insert(l);
        }
    });
    redraw();
}

void LeagueDialog::second()
{
    store_->editDisplay([&](DisplaySettings& d) {
        if (kind_ == Kind::Shown) {
            for (const QString& l : visible())
                d.hiddenL.insert(l);
        } else {
            // The whole focus set, leagues outside the search included.
            d.focus().clear();
        }
    });
    redraw();
}

void LeagueDialog::invert()
{
    store_->editDisplay([&](DisplaySettings& d) {
        OSet<QString>& set = kind_ == Kind::Shown ? d.hiddenL : d.focus();
        for (const QString& l : visible()) {
            if (set.count(l))
                set.erase(l);
            else
                set.insert(l);
        }
    });
    redraw();
}

QWidget* LeagueDialog::cell(const QString& league) const
{
    const qsizetype i = cellKeys_.indexOf(league);
    return i < 0 || !cells_[i]->isVisible() ? nullptr : cells_[i];
}

void LeagueDialog::redraw()
{
    const QStringList src = source();
    if (src != cellKeys_) {
        // The focus dialog's list follows the current tab's leagues while it is open.
        for (QWidget* c : cells_)
            c->deleteLater();
        cells_.clear();
        cellKeys_ = src;
        for (const QString& l : src) {
            auto* c = new Cell(l, [this, l] { toggle(l); });
            c->setParent(gridHost_);
            cells_ << c;
        }
    }
    while (grid_->count())
        delete grid_->takeAt(0);
    int n = 0;
    for (qsizetype i = 0; i < cellKeys_.size(); ++i) {
        auto* c = static_cast<Cell*>(cells_[i]);
        const bool shown = matches(cellKeys_[i], searchText_);
        c->setVisible(shown);
        if (!shown)
            continue;
        {
            const QSignalBlocker block(c->box);
            c->box->setChecked(isMarked(cellKeys_[i]));
        }
        grid_->addWidget(c, n / 3, n % 3);
        ++n;
    }
}

ModalOverlay* showLeagueDialog(QWidget* context, Store& store, LeagueDialog::Kind kind,
                               const std::function<void()>& done)
{
    auto* dialog = new LeagueDialog(store, kind);
    ModalOverlay* overlay = ModalOverlay::open(context, dialog);
    if (!overlay) {
        store.touch();
        if (done)
            done();
        return nullptr;
    }
    QObject::connect(dialog, &LeagueDialog::closeRequested, overlay, &ModalOverlay::close);
    QPointer<Store> guard(&store);
    QObject::connect(overlay, &ModalOverlay::closed, overlay, [guard, done] {
        if (guard)
            guard->touch();
        if (done)
            done();
    });
    return overlay;
}
