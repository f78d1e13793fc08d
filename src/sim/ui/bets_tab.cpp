/*
 * Shows simulated bets: a table model and its table, a tab with plan and status filters, and two
 * dialogs. BetsTab::refresh() takes the engine's column view, picks the rows that pass the filters
 * and hands both to BetModel::setBets(); the model then formats a row's text when a cell of it is
 * first asked for. Tapping a row opens showBetDialog() with the indicators and prices stored in
 * that bet, and showBetList() puts a caller's rows into the same kind of table. The clear buttons
 * ask first and then change the engine's list, while a model keeps the view it was given until
 * setBets() is called again.
 */
#include "sim/ui/bets_tab.h"

#include "core/league.h"
#include "core/store.h"
#include "core/ui/controls.h"
#include "core/ui/theme.h"
#include "core/ui/widgets.h"
#include "sim/engine.h"
#include "sim/indicators.h"
#include "sim/stats.h"
#include "sim/ui/sim_texts.h"

#include <QHBoxLayout>
#include <QScrollArea>
#include <QVBoxLayout>

namespace SimUi {

// A plain tally of data() calls, early returns included; it orders no other memory, so relaxed
// increments are enough.
std::atomic<qint64> BetModel::dataCalls{0};

// One width per column, in the order of the cases in cellText() and the titles in headerData(); a
// new column has to be added in all three, and to the literal 12s here.
const std::vector<int>& BetModel::widths()
{
    static const std::vector<int> w = {120, 90, 36, 60, 200, 80, 90, 50, 80, 70, 70, 70};
    return w;
}

// Replaces everything shown. Without rows the whole view counts as shown, with rows only those
// listed, and a null view gives an empty table.
void BetModel::setBets(std::shared_ptr<const BetColumns> view, std::optional<BetRows> rows)
{
    beginResetModel();
    // Counted before the moves below, which leave both parameters emptied.
    shown_ = !view ? 0 : rows ? int(rows->size()) : int(view->size());
    view_ = std::move(view);
    rows_ = std::move(rows);
    // The cache is keyed by display row, and the same number now means another bet.
    texts_.clear();
    endResetModel();
}

// Takes a display row, which rowOf() turns into a row of the view. There is no range check here,
// so callers compare with the row count first.
const BetRef& BetModel::bet(int row) const { return view_->bet(rowOf(row)); }

// Formats all twelve cells of a row at once and keeps them, so painting the other columns and
// later repaints cost a lookup. The reference lasts only until the cache is next cleared, here or
// in setBets(); data() copies the text out at once.
const BetModel::Texts& BetModel::textsOf(int row) const
{
    auto it = texts_.find(row);
    if (it != texts_.end())
        return it->second;
    if (texts_.size() > 4096)
        texts_.clear(); // scrolled far: only the rows in view matter
    Texts t;
    const Bet& b = *bet(row);
    for (int c = 0; c < 12; ++c)
        t.cells[size_t(c)] = cellText(b, c);
    return texts_.emplace(row, std::move(t)).first->second;
}

QString BetModel::cellText(const Bet& b, int column)
{
    switch (column) {
    case 0: return SimText::tstr(b.ts);
    // A kick-off of 0 or less counts as unknown and leaves the cell blank.
    case 1: return b.kick > 0 ? SimText::kickText(b.kick) : QString();
    case 2: return b.plan;
    case 3: return shortLeague(b.league);
    case 4: return SimText::matchShort(b.m);
    case 5: return marketLabel(b.mk);
    case 6: return b.pickText();
    case 7: return SimText::hk(b.price);
    case 8: return SimText::minuteScore(b);
    case 9: return SimText::betStatus(b);
    case 10: return SimText::finalScore(b);
    case 11: return SimText::betProfit(b);
    default: return {};
    }
}

QVariant BetModel::data(const QModelIndex& index, int role) const
{
    dataCalls.fetch_add(1, std::memory_order_relaxed);
    // With a null view shown_ is 0, so this return also keeps view_ from being read below.
    if (!index.isValid() || index.row() >= shown_ || index.column() >= 12)
        return {};
    const uint32_t r = rowOf(index.row());
    const bool settled = view_->status[r] == BetColumns::Settled;
    switch (role) {
    case Qt::DisplayRole: return textsOf(index.row()).cells[size_t(index.column())];
    case Qt::ForegroundRole:
        // Only status (9) and profit (11) are coloured by result: a settled bet by the sign of its
        // profit, with exactly 0 in the normal text colour, and a pending or void one in the
        // secondary colour.
        if (index.column() == 9 || index.column() == 11) {
            if (!settled)
                return Pal::text2();
            const double p = view_->profit[r];
            return p > 0 ? Pal::up() : p < 0 ? Pal::down() : Pal::text();
        }
        return {};
    case BoldRole: return index.column() == 11 && settled;
    default: return {};
    }
}

QVariant BetModel::headerData(int section, Qt::Orientation o, int role) const
{
    static const char* heads[12] = {"出单时间", "开赛时间", "方案",      "联赛", "比赛",     "盘口类别",
                                    "投注",     "水位",     "分钟/比分", "状态", "结算比分", "盈亏"};
    if (o == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < 12)
        return QString::fromUtf8(heads[section]);
    return QAbstractTableModel::headerData(section, o, role);
}

BetTable::BetTable(QWidget* parent) : Table(28, parent), model_(new BetModel(this))
{
    setModel(model_);
    setWidths(BetModel::widths(), 4);
    setEmptyText(QStringLiteral("没有模拟单"));
    connect(this, &Table::rowTapped, this, [this](int row) {
        // model_->bet() does not check its row, so a tap outside the current rows has to stop
        // here.
        if (row >= 0 && row < model_->rowCount())
            showBetDialog(this, model_->bet(row));
    });
}

// ---------------------------------------------------------------- dialogs

void showBetDialog(QWidget* context, const BetRef& bet)
{
    if (!bet)
        return;
    auto* content = new QWidget;
    auto* v = new QVBoxLayout(content);
    v->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(content);
    scroll->setFixedSize(640, 460);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* inner = new QWidget;
    auto* iv = new QVBoxLayout(inner);
    iv->addWidget(label(
        QStringLiteral("出单时的全部指标"), 13, [] { return Pal::text(); }, true, inner));
    auto* cells = new QWidget(inner);
    auto* flow = new FlowLayout(0, 2, cells);
    // Every indicator of the table gets a cell, also one the bet has no value for; that one is
    // drawn in a fainter colour. The fixed width lines the cells up in columns.
    for (const Ind& ind : indTable()) {
        const std::optional<double> val = bet->ind(ind.keyQ());
        // The two lambdas have different types, so each is wrapped in std::function to give the
        // conditional one common type.
        PlainLabel* c = label(SimText::indCell(ind.labelQ(), val), 12,
                              val ? std::function<QColor()>([] { return Pal::text(); })
                                  : std::function<QColor()>([] { return Pal::text3(); }),
                              false, cells);
        c->setFixedWidth(200);
        flow->addWidget(c);
    }
    iv->addWidget(cells);
    auto* rule = new QFrame(inner);
    rule->setFrameShape(QFrame::HLine);
    iv->addWidget(rule);
    iv->addWidget(label(
        QStringLiteral("当时各公司盘口赔率"), 13, [] { return Pal::text(); }, true, inner));
    auto books = bet->snap.find("books");
    if (books != bet->snap.end() && books->is_object())
        for (auto it = books->begin(); it != books->end(); ++it) {
            // A book entry that is no object, or lacks these fields, still gets its line, with 0
            // and no prices.
            double line = 0;
            std::vector<double> prices;
            if (it->is_object()) {
                auto l = it->find("l");
                if (l != it->end() && l->is_number())
                    line = l->get<double>();
                auto p = it->find("p");
                if (p != it->end() && p->is_array())
                    for (const Json& x : *p)
                        if (x.is_number())
                            prices.push_back(x.get<double>());
            }
            iv->addWidget(label(
                SimText::bookLine(QString::fromStdString(it.key()), line, prices), 12.5, [] { return Pal::text(); },
                false, inner));
        }
    iv->addStretch(1);
    // Set only now that inner has its layout, which QScrollArea needs to show the widget; the
    // scroll area owns inner from here on.
    scroll->setWidget(inner);
    v->addWidget(scroll);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    QPushButton* close = button(QStringLiteral("关闭"), content, true);
    close->setObjectName(QStringLiteral("betClose"));
    row->addWidget(close);
    v->addLayout(row);
    QObject::connect(close, &QPushButton::clicked, close, [close] { closeCardOf(close); });
    QWidget* card = openCard(context, SimText::betDialogTitle(*bet), content, 680, 580);
    card->setObjectName(QStringLiteral("betDialog"));
}

void showBetList(QWidget* context, const QString& title, std::shared_ptr<const BetColumns> view, const BetRows& rows)
{
    // Turns the caller's order round, so rows {3, 8, 12} are listed as 12, 8, 3. The view must not
    // be null, as the sum reads it directly.
    BetRows shown(rows.rbegin(), rows.rend());
    // Summed before the view and the rows are moved into the model.
    const BetSum sum = sumOf(*view, shown);
    auto* content = new QWidget;
    auto* v = new QVBoxLayout(content);
    v->setContentsMargins(0, 0, 0, 0);
    v->addWidget(label(
        QStringLiteral("点任意一张看出单时的全部指标和各公司赔率。"), 12, [] { return Pal::text3(); }, false, content));
    auto* table = new BetTable(content);
    table->betModel()->setBets(std::move(view), std::move(shown));
    v->addWidget(table, 1);
    QWidget* host = overlayHost(context);
    // Four fifths of the host's height less 48, but at least 300: a host of 800 gives 640 - 48 =
    // 592, one of 400 gives 272 and so 300. Without a host 800 is assumed.
    const int h = std::max(300, int((host ? host->height() : 800) * 0.8) - 48);
    QWidget* card = openCard(context, SimText::betListSummary(title, sum), content, 1020, h);
    card->setObjectName(QStringLiteral("betList"));
}

// ---------------------------------------------------------------- BetsTab

BetsTab::BetsTab(SimEngine& engine, QWidget* parent) : QWidget(parent), engine_(engine)
{
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(10, 8, 10, 8);
    v->setSpacing(6);
    auto* bar = new QHBoxLayout;
    bar->addWidget(label(
        QStringLiteral("方案  "), 12.5, [] { return Pal::text(); }, false, this));
    plan = new Drop({{QString(), QStringLiteral("全部")}}, this);
    bar->addWidget(plan);
    bar->addSpacing(12);
    bar->addWidget(label(
        QStringLiteral("状态  "), 12.5, [] { return Pal::text(); }, false, this));
    status = new Drop({{QString(), QStringLiteral("全部")},
                       {QStringLiteral("pending"), QStringLiteral("未结算")},
                       {QStringLiteral("settled"), QStringLiteral("已结算")},
                       {QStringLiteral("void"), QStringLiteral("作废")}},
                      this);
    bar->addWidget(status);
    bar->addSpacing(16);
    totals = new PlainLabel(
        {}, uiFont(13, QFont::DemiBold), [] { return Pal::text(); }, this);
    totals->setElide(false);
    bar->addWidget(totals);
    bar->addStretch(1);
    // Both clear buttons stay without text until refresh() writes it, since the text depends on
    // the filter and the void count.
    clearVoid = button({}, this, true);
    clearAll = button({}, this, true);
    bar->addWidget(clearVoid);
    bar->addWidget(clearAll);
    v->addLayout(bar);
    table = new BetTable(this);
    v->addWidget(table, 1);
    connect(plan, &Drop::chosen, this, [this](const QString& p) {
        planFilter = p;
        refresh();
    });
    connect(status, &Drop::chosen, this, [this](const QString& s) {
        statusFilter = s;
        refresh();
    });
    connect(clearVoid, &QPushButton::clicked, this, &BetsTab::askClearVoid);
    connect(clearAll, &QPushButton::clicked, this, &BetsTab::askClearAll);
}

// Rebuilds the plan choices, the totals, the button texts and the table from the engine's present
// state and the two stored filters.
void BetsTab::refresh()
{
    Choices plans = {{QString(), QStringLiteral("全部")}};
    for (const PlanRef& p : engine_.plans())
        plans.emplace_back(p->id, p->id);
    plan->setChoices(plans, planFilter);
    status->showValue(statusFilter);
    std::shared_ptr<const BetColumns> view = engine_.betColumns();
    const BetColumns& c = *view;
    // A text no bet has shows nothing; -2 shows every bet.
    const int planId = planFilter.isEmpty() ? -2 : BetColumns::idOf(c.plans, planFilter);
    // A status text other than the three known ones maps to OtherStatus, which many texts may
    // share; the loop below then compares the text itself.
    const int statusId = statusFilter.isEmpty()    ? -2
        : statusFilter == QLatin1String("pending") ? int(BetColumns::Pending)
        : statusFilter == QLatin1String("settled") ? int(BetColumns::Settled)
        : statusFilter == QLatin1String("void")    ? int(BetColumns::Void)
                                                   : int(BetColumns::OtherStatus);
    const bool all = planId == -2 && statusId == -2;
    BetRows shown;
    int count = 0, voids = 0;
    double profit = 0, stake = 0;
    // Newest first, as shown, so the totals add up in the order of the old row-by-row walk.
    for (uint32_t r = uint32_t(c.size()); r-- > 0;) {
        if (planId != -2 && int(c.plan[r]) != planId)
            continue;
        // Voids are counted after the plan filter but before the status filter. With "pending"
        // chosen the button still shows the plan's voids and stays usable, matching what
        // askClearVoid() counts.
        const int st = c.status[r];
        if (st == BetColumns::Void)
            ++voids;
        if (statusId != -2
            && (st != statusId || (st == BetColumns::OtherStatus && c.bet(r)->status.text() != statusFilter)))
            continue;
        ++count;
        // Without filters no row list is built; setBets() gets none and shows the whole view.
        if (!all)
            shown.push_back(r);
        // The count covers each bet shown, the money only settled ones: of 10 bets with 2 pending
        // and 1 void, profit and stake come from 7.
        if (st == BetColumns::Settled) {
            profit += c.profit[r];
            stake += c.stake[r];
        }
    }
    totals->setText(SimText::betsTotals(count, profit, stake));
    clearVoid->setText(SimText::clearVoidButton(voids));
    clearVoid->setEnabled(voids > 0);
    clearAll->setText(SimText::clearAllButton(planFilter));
    table->betModel()->setBets(std::move(view), all ? std::nullopt : std::optional<BetRows>(std::move(shown)));
}

void BetsTab::askClearVoid()
{
    // Counted afresh from the engine's list, which may have changed since refresh() last set the
    // button; with nothing left to clear no question is asked.
    int n = 0;
    for (const BetRef& b : engine_.bets())
        if ((planFilter.isEmpty() || b->plan == planFilter) && b->status == BetStatus::Void)
            ++n;
    if (n == 0)
        return;
    // A copy, so the answer applies to the plan named in the question even if the filter changes
    // while it is open.
    const QString p = planFilter;
    // The tab may be gone when the answer comes; engine_ is reached through it, so the callback
    // checks self first.
    QPointer<BetsTab> self(this);
    confirm(this, {}, SimText::clearVoidAsk(p, n), QStringLiteral("清除"), false, [self, p](bool yes) {
        if (!yes || !self)
            return;
        // The message uses the number really removed, which can differ from the n asked about.
        // self is checked again because clearVoid() has run in between.
        const int removed = self->engine_.clearVoid(p);
        if (self && self->isVisible())
            say(self, SimText::clearVoidDone(removed));
    });
}

// Goes by the plan filter alone: with "pending" chosen, n still includes the plan's settled and
// void bets, and an empty filter counts those of all plans.
void BetsTab::askClearAll()
{
    int n = 0;
    for (const BetRef& b : engine_.bets())
        if (planFilter.isEmpty() || b->plan == planFilter)
            ++n;
    const QString p = planFilter;
    QPointer<BetsTab> self(this);
    confirm(this, {}, SimText::clearAllAsk(p, n), QStringLiteral("清空"), false, [self, p](bool yes) {
        if (!yes || !self)
            return;
        self->engine_.clearBets(p);
    });
}

} // namespace SimUi
