/*
 * Builds the simulation window: a tab bar over four stacked pages and a status line, with the plan
 * list and its editor on the first page. Each change the engine signals rewrites the title and
 * marks the tabs stale, but only the tab on show is redrawn; another catches up when it is opened.
 * The selected plan id belongs to the page: a click on a row reaches it through a callback, and it
 * hands the id back when it refreshes the plan list. The list keeps its rows while the plan ids
 * stay the same, and uses a single editor that it hides, rebinds or refreshes.
 */
#include "sim/ui/sim_page.h"

#include "core/store.h"
#include "core/ui/chrome.h"
#include "core/ui/icons.h"
#include "core/ui/theme.h"
#include "core/ui/widgets.h"
#include "sim/engine.h"
#include "sim/ui/bets_tab.h"
#include "sim/ui/plan_editor.h"
#include "sim/ui/sim_texts.h"
#include "sim/ui/sim_widgets.h"
#include "sim/ui/stats_tab.h"

#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace SimUi {

namespace {

const QColor kRed = QColor::fromRgba(0xFFD23B3B);

// A static inside the function is made at first use, so the factory can be set however early. The
// page reads it once, in its constructor, so it has to be set before a page is made.
SimPage::ResearchFactory& researchFactory()
{
    static SimPage::ResearchFactory f;
    return f;
}

// A painted error mark before a closed bookmaker's plan name.
class ErrorMark : public QWidget {
public:
    explicit ErrorMark(QWidget* parent) : QWidget(parent) { setFixedSize(14, 14); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(kRed);
        p.drawEllipse(QRectF(1, 1, 12, 12));
        // The white stroke and the dot below it form an exclamation mark on the red disc.
        p.setPen(QPen(Qt::white, 1.6));
        p.drawLine(QPointF(7, 3.5), QPointF(7, 8));
        p.drawPoint(QPointF(7, 10.3));
    }
};

// The width of 36 matches the header columns above the check boxes.
QCheckBox* cell(QWidget* parent)
{
    auto* c = new QCheckBox(parent);
    c->setFixedWidth(36);
    c->setCursor(Qt::PointingHandCursor);
    return c;
}

void showCheck(QCheckBox* c, bool on)
{
    // Blocking the signals keeps a redraw from the plan from passing for a user's choice.
    if (c->isChecked() != on) {
        const QSignalBlocker b(c);
        c->setChecked(on);
    }
}

} // namespace

// ---------------------------------------------------------------- PlansTab

PlansTab::PlansTab(SimEngine& engine, Store& store, std::function<void(const QString&)> onSelect, QWidget* parent)
    : QWidget(parent), engine_(engine), store_(store), onSelect_(std::move(onSelect))
{
    auto* h = new QHBoxLayout(this);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(0);
    auto* left = new QFrame(this);
    left->setObjectName(QStringLiteral("plansLeft"));
    left->setFixedWidth(250);
    left->setStyleSheet(QStringLiteral("#plansLeft{border-right:1px solid %1;}").arg(Pal::lineStrong().name()));
    auto* lv = new QVBoxLayout(left);
    lv->setContentsMargins(4, 8, 4, 8);
    lv->setSpacing(6);
    auto* top = new QHBoxLayout;
    newButton = button(QStringLiteral("新建方案"), left);
    top->addWidget(newButton);
    top->addWidget(label(
        QStringLiteral("最多 26 个"), 12, [] { return Pal::text3(); }, false, left));
    top->addStretch(1);
    lv->addLayout(top);
    auto* header = new QWidget(left);
    header->setAutoFillBackground(true);
    header->setObjectName(QStringLiteral("plansHead"));
    header->setStyleSheet(QStringLiteral("#plansHead{background:%1;}").arg(Pal::surface2().name()));
    auto* hh = new QHBoxLayout(header);
    hh->setContentsMargins(2, 3, 2, 3);
    hh->setSpacing(0);
    // The widths repeat those of the row cells made in refresh(), 34 for the id and 36 for each
    // check box, so change both together. A width of 0 marks the name column, which takes the
    // space left.
    const std::pair<const char*, int> heads[] = {{"方案", 34}, {"启用", 36}, {"反投", 36}, {"推送", 36}, {"名称", 0}};
    for (const auto& [t, w] : heads) {
        PlainLabel* l = label(
            QString::fromUtf8(t), 12, [] { return Pal::text(); }, true, header);
        if (w)
            l->setFixedWidth(w);
        hh->addWidget(l, w ? 0 : 1);
    }
    lv->addWidget(header);
    auto* scroll = new QScrollArea(left);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* listW = new QWidget;
    list_ = new QVBoxLayout(listW);
    list_->setContentsMargins(0, 0, 0, 0);
    list_->setSpacing(0);
    // The stretch stays the last item and holds the rows at the top; refresh() inserts new rows
    // just before it.
    list_->addStretch(1);
    scroll->setWidget(listW);
    lv->addWidget(scroll, 1);
    QLabel* foot = plainTextLabel(
        QStringLiteral("启用 = 参与扫描并出模拟单；反投 = 条件满足时投相反方向；推送 = 出单时发到 Telegram / "
                       "邮箱（在主窗口右上角“推送”里设置）。可同时启用多个方案。"),
        uiFont(11), [] { return Pal::text3(); }, left);
    foot->setWordWrap(true);
    lv->addWidget(foot);
    h->addWidget(left);

    right_ = new QWidget(this);
    rightLayout_ = new QVBoxLayout(right_);
    rightLayout_->setContentsMargins(0, 0, 0, 0);
    empty_ = label(
        QStringLiteral("请新建或选择一个方案"), 14, [] { return Pal::text3(); }, false, right_);
    empty_->setAlignment(Qt::AlignCenter);
    rightLayout_->addWidget(empty_);
    h->addWidget(right_, 1);

    connect(newButton, &QPushButton::clicked, this, &PlansTab::newPlan);
}

// A mirroring engine may add plans only once fullSeen() is true; one that does not mirror may at
// any time.
bool PlansTab::canAdd() const { return !engine_.isMirror() || engine_.fullSeen(); }

void PlansTab::newPlan()
{
    if (!canAdd())
        return;
    const QString id = engine_.nextId();
    // An empty id means that the engine has none to give, so no plan is made.
    if (id.isEmpty())
        return;
    auto p = std::make_shared<Plan>(id);
    p->name = QStringLiteral("方案") + id;
    // The plan is added before it is selected, because the selection is looked up in the engine by
    // id.
    engine_.addPlan(p);
    onSelect_(id);
}

void PlansTab::copyPlan(const QString& source)
{
    if (!canAdd())
        return;
    const QString id = engine_.nextId();
    PlanRef src = engine_.planById(source);
    if (id.isEmpty() || !src)
        return;
    auto p = std::make_shared<Plan>(src->copyAs(id));
    // The copy's name is built from the source plan and replaces the one that copyAs() left.
    p->name = SimText::copyName(*src);
    engine_.addPlan(p);
    onSelect_(id);
}

void PlansTab::deletePlan(const QString& id)
{
    PlanRef p = engine_.planById(id);
    if (!p)
        return;
    // Counts the plan's bets, so the question can say how many go with it.
    int n = 0;
    for (const BetRef& b : engine_.bets())
        n += b->plan == id ? 1 : 0;
    // The answer may come after this tab is gone, so the callback holds a guarded pointer and
    // captures the id by value.
    QPointer<PlansTab> self(this);
    confirm(this, SimText::deleteTitle(*p), SimText::deleteBody(n), SimText::deleteButton(n), true,
            [self, id](bool yes) {
                if (!yes || !self)
                    return;
                SimEngine& e = self->engine_;
                e.clearBets(id);
                e.removePlan(id);
                // Looks at the selection as it is after the removal: if it still names the deleted
                // plan, the first remaining one is selected. With no plan left the old id stays,
                // and refresh() finds nothing for it and shows the empty text.
                if (self && self->selected_ == id && !e.plans().empty())
                    self->onSelect_(e.plans().front()->id);
            });
}

bool PlansTab::eventFilter(QObject* o, QEvent* e)
{
    // The filter is installed on the row widgets, which carry their id in the planId property. A
    // left release on a row selects its plan and ends there; an object without the property goes
    // on to the base class.
    if (e->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton) {
        const QString id = o->property("planId").toString();
        if (!id.isEmpty()) {
            onSelect_(id);
            return true;
        }
    }
    return QWidget::eventFilter(o, e);
}

void PlansTab::refresh(const QString& selected)
{
    // Kept for deletePlan(), whose answer comes later and needs to know which plan is shown by
    // then.
    selected_ = selected;
    newButton->setEnabled(canAdd());
    // Rows: made anew only when the list of ids changes.
    QStringList ids;
    for (const PlanRef& p : engine_.plans())
        ids << p->id;
    QStringList shown;
    for (const auto& [id, r] : rows)
        shown << id;
    // The comparison includes the order: plans A, B against rows B, A also rebuilds the list,
    // since rows and plans are paired by position below.
    if (ids != shown) {
        for (auto& [id, r] : rows)
            delete r.w;
        rows.clear();
        for (const QString& id : ids) {
            Row r;
            r.w = new QWidget(list_->parentWidget());
            r.w->setProperty("planId", id);
            // Needed for the row to paint the palette colour that marks the selection.
            r.w->setAutoFillBackground(true);
            r.w->installEventFilter(this);
            r.w->setFixedHeight(34);
            auto* h = new QHBoxLayout(r.w);
            h->setContentsMargins(2, 0, 2, 0);
            h->setSpacing(0);
            r.id = label(
                id, 13, [] { return Pal::purple(); }, true, r.w);
            r.id->setFixedWidth(34);
            // Clicks pass through the id label to the row, where the event filter picks them up.
            r.id->setAttribute(Qt::WA_TransparentForMouseEvents);
            r.on = cell(r.w);
            r.rev = cell(r.w);
            r.notify = cell(r.w);
            r.err = new ErrorMark(r.w);
            r.name = label(
                {}, 12.5, [] { return Pal::text(); }, false, r.w);
            r.name->setMinimumWidth(10);
            r.copy = iconButton(int(Icon::TwoSquares), QStringLiteral("复制"), r.w);
            r.del = iconButton(int(Icon::Close), QStringLiteral("删除"), r.w);
            connect(static_cast<QPushButton*>(r.copy), &QPushButton::clicked, this, [this, id] { copyPlan(id); });
            connect(static_cast<QPushButton*>(r.del), &QPushButton::clicked, this, [this, id] { deletePlan(id); });
            h->addWidget(r.id);
            h->addWidget(r.on);
            h->addWidget(r.rev);
            h->addWidget(r.notify);
            h->addWidget(r.err);
            h->addWidget(r.name, 1);
            h->addWidget(r.copy);
            h->addWidget(r.del);
            // Makes a click handler for one flag of a plan. It keeps the id and not the plan, so a
            // click still reaches the current object after the engine has replaced its list, and
            // does nothing if the plan is gone.
            auto flag = [this, id](bool Plan::*field) {
                return [this, id, field](bool on) {
                    if (PlanRef p = engine_.planById(id)) {
                        (*p).*field = on;
                        engine_.markDirty();
                    }
                };
            };
            connect(r.on, &QCheckBox::clicked, this, flag(&Plan::enabled));
            connect(r.rev, &QCheckBox::clicked, this, flag(&Plan::reverse));
            connect(r.notify, &QCheckBox::clicked, this, flag(&Plan::notify));
            list_->insertWidget(list_->count() - 1, r.w);
            rows.emplace_back(id, r);
        }
    }
    for (size_t i = 0; i < rows.size(); ++i) {
        Row& r = rows[i].second;
        // Row i belongs to plan i: the ids either matched in order above or the rows were just
        // made in that order.
        const Plan& p = *engine_.plans()[i];
        showCheck(r.on, p.enabled);
        showCheck(r.rev, p.reverse);
        showCheck(r.notify, p.notify);
        const bool gone = p.bookGone(store_.serverBooks());
        r.err->setVisible(gone);
        r.name->setText(SimText::planName(p));
        r.name->setColor(gone ? PlainLabel::ColorFn([] { return kRed; })
                              : PlainLabel::ColorFn([] { return Pal::text(); }));
        r.name->setToolTip(gone ? plainTip(SimText::bookGoneTip(store_.bookLabel(p.book))) : QString());
        const bool sel = p.id == selected;
        // 1 stands for selected and 2 for not. An unset property reads as 0 and matches neither,
        // so a new row gets its colour on the first pass.
        if (r.w->property("sel").toInt() != (sel ? 1 : 2)) {
            r.w->setProperty("sel", sel ? 1 : 2);
            QPalette pal = r.w->palette();
            pal.setColor(QPalette::Window, sel ? Pal::sel() : Pal::surface());
            r.w->setPalette(pal);
        }
    }
    // The editor: made once, bound to the selected plan.
    PlanRef cur = engine_.planById(selected);
    if (!cur) {
        // The editor is kept for later use; stopping its timer keeps a pending test from starting
        // while no plan is shown.
        if (editor_ && !editor_->isHidden()) {
            editor_->hide();
            editor_->health()->timer.stop();
        }
        empty_->show();
        return;
    }
    empty_->hide();
    if (!editor_) {
        // Made when there is first a plan to show, so until then the page has just the empty text.
        editor_ = new PlanEditor(engine_, store_, selected, right_);
        rightLayout_->addWidget(editor_);
    } else if (editor_->isHidden()) {
        // Shown again after no plan was: even a plan of the same id is another plan.
        editor_->bind(selected);
    } else {
        editor_->showPlan(selected);
    }
    editor_->show();
}

// Null while no plan is shown, though the widget may still exist. isHidden() is the editor's own
// flag, so being on another tab does not matter.
PlanEditor* PlansTab::editor() const { return editor_ && !editor_->isHidden() ? editor_ : nullptr; }

// ---------------------------------------------------------------- SimPage

void SimPage::setResearchFactory(ResearchFactory f) { researchFactory() = std::move(f); }

SimPage::SimPage(SimEngine& engine, Store& store, QWidget* parent) : QWidget(parent), engine_(engine), store_(store)
{
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    tabs_ = new WinTabBar;
    bar_ = new WinAppBar(QString(), tabs_, this);
    v->addWidget(bar_);
    stack_ = new QStackedWidget(this);
    // Choosing a row here keeps the tab, while the statistics tab gets openPlan(), which also
    // switches to the plans.
    plans_ = new PlansTab(
        engine_, store_, [this](const QString& id) { select(id); }, stack_);
    bets_ = new BetsTab(engine_, stack_);
    stats_ = new StatsTab(
        engine_, store_, [this](const QString& id) { openPlan(id); }, stack_);
    research_ = new QWidget(stack_);
    research_->setObjectName(QStringLiteral("researchSlot"));
    auto* rl = new QVBoxLayout(research_);
    rl->setContentsMargins(0, 0, 0, 0);
    // Without a factory, or when it returns null, the slot stays empty, but its page still holds
    // index 3.
    if (researchFactory())
        if (QWidget* body = researchFactory()(engine_, research_))
            rl->addWidget(body);
    // The order fixes the indexes used in refreshTab() and openPlan(): 0 plans, 1 bets, 2
    // statistics, 3 research.
    stack_->addWidget(plans_);
    stack_->addWidget(bets_);
    stack_->addWidget(stats_);
    stack_->addWidget(research_);
    v->addWidget(stack_, 1);
    auto* statusBar = new QWidget(this);
    statusBar->setFixedHeight(24);
    statusBar->setObjectName(QStringLiteral("simStatus"));
    statusBar->setAutoFillBackground(true);
    statusBar->setStyleSheet(QStringLiteral("#simStatus{background:%1;}").arg(Pal::surface3().name()));
    auto* sl = new QHBoxLayout(statusBar);
    sl->setContentsMargins(10, 0, 10, 0);
    status_ = label(
        {}, 11, [] { return Pal::text2(); }, false, statusBar);
    sl->addWidget(status_);
    v->addWidget(statusBar);
    connect(tabs_, &WinTabBar::currentChanged, this, [this](int i) { setTab(i); });
    connect(&engine_, &SimEngine::changed, this, &SimPage::refresh);
    // Starts on the first plan if there is one; set before refresh(), which passes the id on to
    // the list.
    if (!engine_.plans().empty())
        selected_ = engine_.plans().front()->id;
    refresh();
}

// QObject drops its connections only in its own destructor, after this class's part is gone;
// cutting them here keeps a late signal from calling refresh() on a half-destroyed page.
SimPage::~SimPage() { disconnect(&engine_, nullptr, this, nullptr); }

QString SimPage::title() const { return bar_->titleLabel()->text(); }

void SimPage::head()
{
    int on = 0;
    for (const PlanRef& p : engine_.plans())
        on += p->enabled ? 1 : 0;
    bar_->titleLabel()->setText(SimText::pageTitle(on, int(engine_.bets().size())));
    status_->setText(SimText::statusLine(engine_.dataPath()));
}

void SimPage::select(const QString& id)
{
    selected_ = id;
    // Of the tabs, only the plan list is given the selection, so just that one becomes stale. If
    // another tab is on show, the redraw waits until this one is opened.
    stale_[0] = true;
    if (currentTab() == 0)
        refreshTab(0);
}

void SimPage::openPlan(const QString& id)
{
    selected_ = id;
    // Has to be set before setTab(), which redraws stale tabs only; this way it also works when
    // the plans are already on show.
    stale_[0] = true;
    setTab(0);
}

int SimPage::currentTab() const { return stack_->currentIndex(); }

void SimPage::setTab(int index)
{
    // Reached from code as well as from the bar's own signal. The comparison and the blocker keep
    // the bar from calling back in here.
    if (tabs_->current() != index) {
        const QSignalBlocker b(tabs_);
        tabs_->setCurrent(index);
    }
    // Switched before the redraw, so currentTab() already gives the new index while it runs.
    stack_->setCurrentIndex(index);
    if (stale_[index])
        refreshTab(index);
}

void SimPage::refresh()
{
    head();
    // Marks the hidden tabs as well, so that setTab() redraws each one when it is next opened.
    for (bool& s : stale_)
        s = true;
    refreshTab(currentTab());
}

void SimPage::refreshTab(int i)
{
    // Cleared before the redraw, so a change arriving during it marks the tab stale again instead
    // of being wiped out afterwards.
    stale_[i] = false;
    ++refreshCount_[i];
    switch (i) {
    case 0: plans_->refresh(selected_); break;
    case 1: bets_->refresh(); break;
    case 2: stats_->refresh(); break;
    // The research tab is not redrawn from here; its content comes from the factory's widget.
    default: break;
    }
}

} // namespace SimUi
