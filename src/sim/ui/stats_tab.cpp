/*
 * Shows the settled bets filtered, grouped and summed, and turns a result row into a new plan.
 * Handlers change the filter state f or a flag and then call refresh(), which recounts the bets
 * and brings all panels in line with that state. The result area shows smart results if there are
 * some, else lock results, else the groups. Each result list holds row numbers that are valid just
 * for the column set it was made from, so that set is kept with it. Generators settle on one kind
 * of bet through pickSource where needed, and frame() then builds the plan.
 */
#include "sim/ui/stats_tab.h"

#include "core/numfmt.h"
#include "core/store.h"
#include "core/ui/controls.h"
#include "core/ui/theme.h"
#include "core/ui/widgets.h"
#include "sim/engine.h"
#include "sim/smart.h"
#include "sim/ui/bets_tab.h"
#include "sim/ui/sim_texts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QSet>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

namespace SimUi {

namespace {

const QColor kGreen = QColor::fromRgba(0xFF2E7D32);

// Zero is neutral: neither the gain nor the loss colour.
QColor profitColor(double p) { return p > 0 ? Pal::up() : p < 0 ? Pal::down() : Pal::text(); }

QString money(double v) { return NumFmt::fixed(v, 2); }

// The profit and return cells of a result row, alike in the lock and group tables.
void profitCell(Cell& x, const BetSum& sum)
{
    x.text = money(sum.profit);
    x.bold = true;
    x.color = profitColor(sum.profit);
}

void roiCell(Cell& x, const BetSum& sum)
{
    x.text = sum.roi();
    // The return is a text here, so its colour follows the sign of the profit.
    x.color = profitColor(sum.profit);
}

QLabel* wrapLabel(const QString& text, double px, const std::function<QColor()>& color, QWidget* parent)
{
    QLabel* l = plainTextLabel(text, uiFont(px), color, parent);
    // Keeps names from the data from being read as markup.
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    return l;
}

QPushButton* toggle(QWidget* parent)
{
    // Starts without text; refreshToolBar() writes it together with the arrow.
    QPushButton* b = button({}, parent, true);
    return b;
}

} // namespace

// ---------------------------------------------------------------- CellModel

std::atomic<qint64> CellModel::dataCalls{0};

void CellModel::reset(int rows, std::function<Cell(int, int)> cell)
{
    // The row count and the cell function change together between begin and end, so the view does
    // not ask the new function for a row of the old list. What the function points to must live
    // until the next reset.
    beginResetModel();
    rows_ = rows;
    fn_ = std::move(cell);
    // Forgets the cached cell; otherwise the same coordinates would still return the old list's
    // content.
    cachedRow_ = cachedCol_ = -1;
    endResetModel();
}

QVariant CellModel::data(const QModelIndex& index, int role) const
{
    dataCalls.fetch_add(1, std::memory_order_relaxed);
    if (!index.isValid() || !fn_)
        return {};
    // Painting one cell asks for up to six roles in a row (button, text, bold, link, two lines,
    // colour). The last cell is kept, so these cost one call of fn_ instead of six. It also means
    // that fn_ must give the same cell until reset().
    if (index.row() != cachedRow_ || index.column() != cachedCol_) {
        cached_ = fn_(index.row(), index.column());
        cachedRow_ = index.row();
        cachedCol_ = index.column();
    }
    const Cell& c = cached_;
    switch (role) {
    // A button cell hides its text here and gives it under ButtonRole instead. Whether ButtonRole
    // is valid is how the delegate and the table's mouse handling recognise a button.
    case Qt::DisplayRole: return c.button ? QVariant() : QVariant(c.text);
    // An unset colour becomes an invalid variant, and the delegate then uses the default text
    // colour.
    case Qt::ForegroundRole: return c.color.isValid() ? QVariant(c.color) : QVariant();
    case BoldRole: return c.bold;
    case LinkRole: return c.link;
    case TwoLineRole: return c.two;
    case ButtonRole: return c.button ? QVariant(c.text) : QVariant();
    default: return {};
    }
}

QVariant CellModel::headerData(int section, Qt::Orientation o, int role) const
{
    // Row headers and sections past the list go to the base class.
    if (o == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < headers_.size())
        return headers_[section];
    return QAbstractTableModel::headerData(section, o, role);
}

// ---------------------------------------------------------------- CondPanel

CondPanel::CondPanel(KeyRngFn rngOf, std::function<void()> onChanged, std::function<bool(const QString&)> usable,
                     QWidget* parent)
    : QWidget(parent), usable_(std::move(usable))
{
    // Two columns of fixed width: the blocks of the left list in one, progress and technical data
    // in the other. usable_ is already set by the initializer list, which the refresh() at the end
    // depends on.
    auto* flow = new QHBoxLayout(this);
    flow->setContentsMargins(0, 0, 0, 0);
    flow->setSpacing(10);
    auto* left = new QWidget(this);
    left->setFixedWidth(345);
    auto* lv = new QVBoxLayout(left);
    lv->setContentsMargins(0, 0, 0, 0);
    auto* right = new QWidget(this);
    right->setFixedWidth(610);
    auto* rv = new QVBoxLayout(right);
    rv->setContentsMargins(0, 0, 0, 0);
    // The callbacks go to the blocks: rngOf gives the range an indicator edits, and onChanged
    // reports that one was changed.
    blocks_ = std::make_unique<CondBlocks>(std::move(rngOf), std::move(onChanged), 130, false, left);
    for (Section* s : blocks_->left)
        lv->addWidget(s);
    lv->addStretch(1);
    // The blocks were created with the left column as their parent, so these two are moved over
    // before they enter the right layout.
    blocks_->progress->setParent(right);
    blocks_->tech->setParent(right);
    rv->addWidget(blocks_->progress);
    rv->addWidget(blocks_->tech);
    rv->addStretch(1);
    flow->addWidget(left, 0, Qt::AlignTop);
    flow->addWidget(right, 0, Qt::AlignTop);
    flow->addStretch(1);
    refresh();
}

void CondPanel::refresh()
{
    blocks_->refresh(usable_);
    // One key stands for its whole section: minute decides for the progress block and possStrong
    // for the technical one.
    blocks_->progress->setVisible(usable_(QStringLiteral("minute")));
    blocks_->tech->setVisible(usable_(QStringLiteral("possStrong")));
}

// ---------------------------------------------------------------- StatsTab

StatsTab::StatsTab(SimEngine& engine, Store& store, std::function<void(const QString&)> openPlan, QWidget* parent)
    : QWidget(parent), engine_(engine), store_(store), openPlan_(std::move(openPlan))
{
    // Set once here, so the chips and text boxes below inherit it. The constructor does not call
    // refresh(); until that runs, the toggles have no text and the tables no rows.
    setStyleSheet(pageSheet());
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(10, 8, 10, 8);
    v->setSpacing(6);

    // 1. filter bar
    auto* bar = new QWidget(this);
    auto* bf = new FlowLayout(8, 6, bar);
    auto lab = [bar](const QString& t) {
        return label(
            t, 12.5, [] { return Pal::text(); }, false, bar);
    };
    // Holds just the choice for all plans at first; refreshFilterBar() adds the current plans.
    scope = new Drop({{QString(), QStringLiteral("全部方案")}}, bar);
    market = new Drop({{QString(), QStringLiteral("全部")},
                       {QStringLiteral("ah"), QStringLiteral("让球")},
                       {QStringLiteral("ou"), QStringLiteral("大小球")},
                       {QStringLiteral("ah_ht"), QStringLiteral("半场让球")},
                       {QStringLiteral("ou_ht"), QStringLiteral("半场大小")}},
                      bar);
    mode = new Drop({{QString(), QStringLiteral("全部")},
                     {QStringLiteral("live"), QStringLiteral("滚球")},
                     {QStringLiteral("pre"), QStringLiteral("赛前")},
                     {QStringLiteral("jc"), QStringLiteral("足彩")}},
                    bar);
    // Filled by refreshFilterBar(), because the indicators offered depend on usable().
    group = new Drop({}, bar);
    totals = new PlainLabel(
        {}, uiFont(13, QFont::Bold), [] { return Pal::text(); }, bar);
    totals->setElide(false);
    for (auto [t, w] : std::initializer_list<std::pair<const char*, QWidget*>>{
             {"统计范围", scope}, {"盘口类别", market}, {"赛事类型", mode}, {"按", group}}) {
        bf->addWidget(lab(QString::fromUtf8(t)));
        bf->addWidget(w);
    }
    bf->addWidget(totals);
    v->addWidget(bar);

    // 2. tool bar
    auto* tools = new QWidget(this);
    auto* tf = new FlowLayout(8, 6, tools);
    filterToggle = toggle(tools);
    clearButton = button(QStringLiteral("清除筛选"), tools, true);
    genFilterButton = button(QStringLiteral("按这些范围生成方案"), tools, true);
    lockToggle = toggle(tools);
    smartToggle = toggle(tools);
    for (QWidget* w : {static_cast<QWidget*>(filterToggle), static_cast<QWidget*>(clearButton),
                       static_cast<QWidget*>(genFilterButton), static_cast<QWidget*>(lockToggle),
                       static_cast<QWidget*>(smartToggle)})
        tf->addWidget(w);
    v->addWidget(tools);

    // 3. filter panel
    filterArea = new QScrollArea(this);
    filterArea->setWidgetResizable(true);
    filterArea->setFrameShape(QFrame::NoFrame);
    v->addWidget(filterArea);

    // 4. lock panel
    lockArea = new QScrollArea(this);
    lockArea->setWidgetResizable(true);
    lockArea->setFrameShape(QFrame::NoFrame);
    // Creates lockPanel, so it must come before the scroll area takes it over.
    buildLockPanel();
    lockArea->setWidget(lockPanel);
    v->addWidget(lockArea);

    // 5. mixed ways
    mixed = wrapLabel(
        {}, 12.5, [] { return Pal::warnFg(); }, this);
    v->addWidget(mixed);

    // 6. smart panel
    buildSmartPanel();
    v->addWidget(smartPanel);

    // 7. results
    results = new QStackedWidget(this);
    auto* gw = new QWidget(results);
    auto* gv = new QVBoxLayout(gw);
    gv->setContentsMargins(0, 0, 0, 0);
    gv->addWidget(wrapLabel(
        QStringLiteral("点任意一行（或蓝色的单数）看这一行的全部模拟单明细。选“指标”分组可看每个区间的胜率与回报率；点"
                       "某一行的“生成策略”，会以上面选的方案为底，把这个区间加进新方案的条件里，再去方案页修改。"),
        11.5, [] { return Pal::text3(); }, gw));
    groupTable = new Table(34, gw);
    groupModel = new CellModel({QStringLiteral("分组 / 区间"), QStringLiteral("单数"), QStringLiteral("赢"),
                                QStringLiteral("输"), QStringLiteral("走"), QStringLiteral("胜率"),
                                QStringLiteral("盈亏"), QStringLiteral("回报率"), QString()},
                               groupTable);
    // The model goes in before the widths, because setWidths needs existing columns.
    groupTable->setModel(groupModel);
    groupTable->setWidths({260, 70, 60, 60, 60, 80, 90, 90, 100}, -1);
    groupTable->setEmptyText(QStringLiteral("没有符合条件的已结算模拟单"));
    gv->addWidget(groupTable, 1);
    results->addWidget(gw);

    auto* lw = new QWidget(results);
    auto* lwv = new QVBoxLayout(lw);
    lwv->setContentsMargins(0, 0, 0, 0);
    lockTable = new Table(40, lw);
    lockModel = new CellModel({QStringLiteral("方案"), QStringLiteral("相同的指标取值"), QStringLiteral("单数"),
                               QStringLiteral("赢"), QStringLiteral("输"), QStringLiteral("胜率"),
                               QStringLiteral("盈亏"), QStringLiteral("回报率"), QString()},
                              lockTable);
    lockTable->setModel(lockModel);
    lockTable->setWidths({44, 470, 50, 40, 40, 70, 80, 70, 110}, -1);
    lockTable->setEmptyText(QStringLiteral("没有满足条件的组合：可以降低胜率、减少最少单数，或者把区间宽度调大。"));
    lwv->addWidget(lockTable, 1);
    results->addWidget(lw);

    smartView = new QWidget(results);
    auto* sv = new QVBoxLayout(smartView);
    sv->setContentsMargins(0, 0, 0, 0);
    smartSummaryLabel = new PlainLabel(
        {}, uiFont(13, QFont::Bold), [] { return Pal::text(); }, smartView);
    sv->addWidget(smartSummaryLabel);
    sv->addWidget(wrapLabel(
        QStringLiteral("“反投”的行：胜率一栏是反过来投之后大约的胜率（= "
                       "原方向的负率）；盈亏和回报率是原方向的，反投后的水位不同，实际盈亏要等新方案出单后看。"),
        11.5, [] { return Pal::text3(); }, smartView));
    smartEmpty = wrapLabel(
        {}, 12.5, [] { return Pal::text2(); }, smartView);
    smartTable = new Table(44, smartView);
    smartModel = new CellModel({QStringLiteral("投法"), QStringLiteral("加上这些条件"), QStringLiteral("单数(保留)"),
                                QStringLiteral("胜率"), QStringLiteral("盈亏"), QStringLiteral("回报率"),
                                QStringLiteral("最近的单"), QString()},
                               smartTable);
    smartTable->setModel(smartModel);
    smartTable->setWidths({50, 400, 90, 80, 90, 70, 150, 110}, -1);
    sv->addWidget(smartTable, 1);
    // Position 2 is just after the summary and the note, so the reason for an empty list stands
    // above the table.
    sv->insertWidget(2, smartEmpty);
    results->addWidget(smartView);
    v->addWidget(results, 1);

    // Actions.
    connect(scope, &Drop::chosen, this, &StatsTab::chooseScope);
    connect(market, &Drop::chosen, this, &StatsTab::chooseMarket);
    connect(mode, &Drop::chosen, this, &StatsTab::chooseMode);
    connect(group, &Drop::chosen, this, &StatsTab::chooseGroup);
    // The three toggles open and close panels. Closing one does not drop its results, as the
    // result area goes by the lists and not by these flags.
    connect(filterToggle, &QPushButton::clicked, this, [this] {
        showFilters = !showFilters;
        refresh();
    });
    connect(lockToggle, &QPushButton::clicked, this, [this] {
        showLock = !showLock;
        refresh();
    });
    connect(smartToggle, &QPushButton::clicked, this, [this] {
        showSmart = !showSmart;
        refresh();
    });
    connect(clearButton, &QPushButton::clicked, this, &StatsTab::clearFilters);
    connect(genFilterButton, &QPushButton::clicked, this, &StatsTab::genFilter);
    connect(groupTable, &Table::rowTapped, this, [this](int r) {
        // The index is checked against the current list. cols and rows were both set by the latest
        // refresh(), so the row numbers fit the columns passed along.
        if (r >= 0 && r < int(rows.size()))
            showBetList(this, rows[size_t(r)].label, cols, rows[size_t(r)].rows);
    });
    // The column is ignored, since each table has its buttons in the last column alone.
    connect(groupTable, &Table::buttonTapped, this, [this](int r, int) { gen(r); });
    connect(lockTable, &Table::rowTapped, this, [this](int r) {
        if (lockRows && r >= 0 && r < int(lockRows->size())) {
            const LockRow& g = (*lockRows)[size_t(r)];
            showBetList(this, SimText::lockDesc(betSigText(*lockCols->bet(g.rows.front()), store_), g), lockCols,
                        g.rows);
        }
    });
    connect(lockTable, &Table::buttonTapped, this, [this](int r, int) { genLock(r); });
    connect(smartTable, &Table::rowTapped, this, [this](int r) {
        if (smartRows && r >= 0 && r < int(smartRows->size()))
            showBetList(this, SimText::smartConds((*smartRows)[size_t(r)].pick), smartCols,
                        (*smartRows)[size_t(r)].rows);
    });
    connect(smartTable, &Table::buttonTapped, this, [this](int r, int) { genSmart(r); });
}

void StatsTab::buildLockPanel()
{
    lockPanel = new QWidget;
    lockPanel->setObjectName(QStringLiteral("lockPanel"));
    lockPanel->setAutoFillBackground(true);
    lockPanel->setStyleSheet(QStringLiteral("#lockPanel{background:%1;border:1px solid %2;border-radius:6px;}")
                                 .arg(Pal::zebra().name(), Pal::lineStrong().name()));
    auto* v = new QVBoxLayout(lockPanel);
    v->setContentsMargins(10, 8, 10, 8);
    v->addWidget(wrapLabel(
        QStringLiteral("先勾选要“相同”的指标（出单时这些指标完全一样的单归成一组），再输入胜率，点“查找”："), 12.5,
        [] { return Pal::text2(); }, lockPanel));
    QString curGroup;
    QWidget* line = nullptr;
    FlowLayout* lf = nullptr;
    for (const Ind& ind : indTable()) {
        // A new line starts whenever the group name changes, so the indicators of one group must
        // stand next to each other in indTable() to share a line.
        if (!line || ind.groupQ() != curGroup) {
            curGroup = ind.groupQ();
            line = new QWidget(lockPanel);
            // refreshLockPanel() finds the group lines by this property and hides those without a
            // usable indicator.
            line->setProperty("lockGroup", curGroup);
            lf = new FlowLayout(4, 4, line);
            PlainLabel* g = label(
                curGroup, 12.5, [] { return Pal::text(); }, true, line);
            g->setFixedWidth(62);
            lf->addWidget(g);
            v->addWidget(line);
        }
        QPushButton* c = chip(ind.labelQ(), line);
        lf->addWidget(c);
        lockChips[ind.keyQ()] = c;
        // clicked comes from the user and not from setChecked, so a refresh that updates the chips
        // does not call toggleLockKey again.
        connect(c, &QPushButton::clicked, this, [this, key = ind.keyQ()](bool on) { toggleLockKey(key, on); });
    }
    auto* row = new QWidget(lockPanel);
    auto* rf = new FlowLayout(6, 4, row);
    auto lab = [row](const QString& t, bool faint = false) {
        PlainLabel* l = label(t, 12.5,
                              faint ? std::function<QColor()>([] { return Pal::text3(); })
                                    : std::function<QColor()>([] { return Pal::text(); }),
                              false, row);
        l->setElide(false);
        return l;
    };
    // The boxes start with the texts held in f and from then on keep their own. f stores the raw
    // text, unparsed, and lockFind receives it as part of f.
    lockRate = new TextBox(f.lockRate, 56, row);
    lockMin = new TextBox(f.lockMin, 44, row);
    lockWidth = new TextBox(f.lockWidth, 56, row);
    lockFindButton = button(QStringLiteral("查找"), row);
    lockBack = button(QStringLiteral("返回统计"), row, true);
    rf->addWidget(lab(QStringLiteral("胜率不低于")));
    rf->addWidget(lockRate);
    rf->addWidget(lab(QStringLiteral("%    最少单数")));
    rf->addWidget(lockMin);
    rf->addWidget(lab(QStringLiteral("    区间宽度")));
    rf->addWidget(lockWidth);
    rf->addWidget(lab(QStringLiteral("（0 = 数值必须完全相同）"), true));
    rf->addWidget(lockFindButton);
    rf->addWidget(lockBack);
    v->addWidget(row);
    // Typing here neither refreshes nor drops the groups found; the new numbers count from the
    // next click on 查找.
    connect(lockRate, &TextBox::edited, this, [this](const QString& t) { f.lockRate = t; });
    connect(lockMin, &TextBox::edited, this, [this](const QString& t) { f.lockMin = t; });
    connect(lockWidth, &TextBox::edited, this, [this](const QString& t) { f.lockWidth = t; });
    connect(lockFindButton, &QPushButton::clicked, this, &StatsTab::lockFindNow);
    connect(lockBack, &QPushButton::clicked, this, [this] {
        // Without lock rows refresh() moves on to the next kind of result.
        lockRows.reset();
        refresh();
    });
}

void StatsTab::buildSmartPanel()
{
    smartPanel = new QFrame(this);
    smartPanel->setObjectName(QStringLiteral("smartPanel"));
    smartPanel->setStyleSheet(
        QStringLiteral("#smartPanel{border:1px solid %1;border-radius:6px;}").arg(Pal::lineStrong().name()));
    auto* v = new QVBoxLayout(smartPanel);
    v->setContentsMargins(10, 8, 10, 8);
    v->addWidget(wrapLabel(
        QStringLiteral("程序自动试遍各个指标的各种范围和组合，找出加上哪几个条件后胜率明显更高（高胜率），或输得明显更"
                       "多（高负率，生成方案时自动反投），单数又不会少太多。为了防止“凑出来的好看”，只用较早的 70% "
                       "的单去找条件，再用最近 30% 的单检验：“最近的单”一栏是绿色，说明这个条件在新单上也有效。"),
        12, [] { return Pal::text2(); }, smartPanel));
    auto* row = new QWidget(smartPanel);
    auto* rf = new FlowLayout(6, 4, row);
    auto lab = [row](const QString& t) {
        PlainLabel* l = label(
            t, 12.5, [] { return Pal::text(); }, false, row);
        l->setElide(false);
        return l;
    };
    winBox = new QCheckBox(QStringLiteral("高胜率"), row);
    loseBox = new QCheckBox(QStringLiteral("高负率（反投）"), row);
    prefDrop = new Drop({{QStringLiteral("more"), SimText::prefChoice(QStringLiteral("more"))},
                         {QStringLiteral("mid"), SimText::prefChoice(QStringLiteral("mid"))},
                         {QStringLiteral("high"), SimText::prefChoice(QStringLiteral("high"))}},
                        row);
    // Both lists are filled in refreshSmartPanel(), because their labels depend on the current
    // cap.
    minDrop = new Drop({}, row);
    maxDrop = new Drop({}, row);
    capLabel = label(
        {}, 12, [] { return Pal::text3(); }, false, row);
    capLabel->setElide(false);
    slowBox = new QCheckBox(QStringLiteral("慢速运行"), row);
    smartRun = button(QStringLiteral("开始分析"), row);
    smartBack = button(QStringLiteral("返回统计"), row, true);
    rf->addWidget(lab(QStringLiteral("找")));
    rf->addWidget(winBox);
    rf->addWidget(loseBox);
    rf->addWidget(lab(QStringLiteral("偏好")));
    rf->addWidget(prefDrop);
    rf->addWidget(lab(QStringLiteral("加条件")));
    rf->addWidget(minDrop);
    rf->addWidget(lab(QStringLiteral("至")));
    rf->addWidget(maxDrop);
    rf->addWidget(lab(QStringLiteral("个")));
    rf->addWidget(capLabel);
    rf->addWidget(slowBox);
    rf->addWidget(smartRun);
    rf->addWidget(smartBack);
    v->addWidget(row);
    connect(winBox, &QCheckBox::clicked, this, [this](bool on) {
        findWin = on;
        refresh();
    });
    connect(loseBox, &QCheckBox::clicked, this, [this](bool on) {
        findLose = on;
        refresh();
    });
    connect(prefDrop, &Drop::chosen, this, [this](const QString& p) {
        // An empty value is stored as mid.
        f.pref = p.isEmpty() ? QStringLiteral("mid") : p;
        refresh();
    });
    connect(minDrop, &Drop::chosen, this, [this](const QString& s) {
        const int v = s.toInt();
        // Text that is not a number reads as 0 and is ignored.
        if (v < 1)
            return;
        f.minConds = v;
        // Keeps the minimum at or below the maximum by moving the other end: with 2 to 3 chosen, a
        // minimum of 5 gives 5 to 5.
        maxConds = std::max(maxConds, v);
        refresh();
    });
    connect(maxDrop, &Drop::chosen, this, [this](const QString& s) {
        const int v = s.toInt();
        if (v < 1)
            return;
        maxConds = v;
        // The same rule from the other side: with 4 to 6 chosen, a maximum of 2 gives 2 to 2.
        f.minConds = std::min(f.minConds, v);
        refresh();
    });
    connect(slowBox, &QCheckBox::clicked, this, [this](bool on) {
        // From now on the user's choice replaces the advice taken from the PC's data, also when it
        // is off.
        slow = on;
        refresh();
    });
    connect(smartRun, &QPushButton::clicked, this, &StatsTab::runSmart);
    connect(smartBack, &QPushButton::clicked, this, [this] {
        // Ends the smart view; the analysis has to be run again to see it once more.
        smartRows.reset();
        refresh();
    });
}

void StatsTab::say(const QString& text) { SimUi::say(this, text); }

// ---------------------------------------------------------------- refresh

void StatsTab::refresh()
{
    // Must come first: it sets cols, filtered, totalSum and ways, which the steps below read. The
    // smart panel comes before the results because it may lower f.minConds, which the text for an
    // empty result uses.
    countFiltered();
    refreshFilterBar();
    refreshToolBar();
    refreshFilterPanel();
    refreshLockPanel();
    refreshMixedWays();
    smartPanel->setVisible(showSmart);
    if (showSmart)
        refreshSmartPanel();
    if (smartRows)
        showSmartResults();
    else if (lockRows)
        showLockResults();
    else
        showGroupResults();
}

void StatsTab::countFiltered()
{
    // Taken afresh on each refresh. Lists found earlier keep their own column set (lockCols,
    // smartCols), since their row numbers belong to that one.
    cols = engine_.betColumns();
    filtered = statsFiltered(f, *cols, [this](const QString& m) { return engine_.isJc(m); });
    totalSum = sumOf(*cols, filtered);
    // Grouping by plan shows no warning about mixed kinds, so the count is skipped and left at 0.
    ways = f.group != QLatin1String("plan") ? wayCount(*cols, filtered) : 0;
}

void StatsTab::refreshFilterBar()
{
    // Rebuilt on each refresh; Drop compares the contents and touches its items just when
    // something differs, such as a renamed plan.
    Choices sc = {{QString(), QStringLiteral("全部方案")}};
    for (const PlanRef& p : engine_.plans())
        sc.emplace_back(p->id, SimText::scopeLabel(*p));
    scope->setChoices(sc, f.scope);
    market->showValue(f.market);
    mode->showValue(f.mode);
    Choices gc = {{QStringLiteral("plan"), QStringLiteral("方案")},
                  {QStringLiteral("league"), QStringLiteral("联赛")},
                  {QStringLiteral("weekday"), QStringLiteral("星期")},
                  {QStringLiteral("mk"), QStringLiteral("盘口类别")}};
    // Indicators that are not usable are not offered. dropUnusable() moves the grouping back to
    // plan when its indicator is lost.
    for (const Ind& ind : indTable())
        if (usable(ind.keyQ()))
            gc.emplace_back(ind.keyQ(), QStringLiteral("指标：") + ind.labelQ());
    group->setChoices(gc, f.group);
    totals->setText(SimText::statsTotals(totalSum));
}

void StatsTab::refreshToolBar()
{
    const int n = statsFilterCount(f);
    filterToggle->setText(SimText::filterToggle(n) + (showFilters ? QStringLiteral(" ▾") : QStringLiteral(" ▸")));
    // Both buttons act on the filters that are on, so they are hidden while there are none.
    clearButton->setVisible(n > 0);
    genFilterButton->setVisible(n > 0);
    lockToggle->setText(QStringLiteral("锁定出单方案：指标相同 + 胜率达标")
                        + (showLock ? QStringLiteral(" ▾") : QStringLiteral(" ▸")));
    smartToggle->setText(QStringLiteral("智能分析：出单多 + 胜率高")
                         + (showSmart ? QStringLiteral(" ▾") : QStringLiteral(" ▸")));
}

void StatsTab::refreshFilterPanel()
{
    // One panel per "filterGen|market|mode".
    const QString key = QString::number(filterGen) + QLatin1Char('|') + f.market + QLatin1Char('|') + f.mode;
    filterArea->setVisible(showFilters);
    if (showFilters) {
        // An edit inside the panel leaves the key alone, so the panel is refreshed in place: the
        // box being typed in stays, and the panel is not deleted in the middle of its own signal.
        // A change of market, mode or filterGen builds a new one.
        if (!condPanel || condPanel->key != key) {
            condPanel = new CondPanel(
                [this](const QString& k) -> Rng* {
                    const int i = indIndex(k);
                    // The panel edits f.filters directly through this pointer, so that array must
                    // keep its place in memory while the panel exists.
                    return i < 0 ? nullptr : &f.filters[size_t(i)];
                },
                [this] { filterChanged(); }, [this](const QString& k) { return usable(k); });
            condPanel->key = key;
            filterArea->setWidget(condPanel); // drops the old panel
        } else {
            condPanel->refresh();
        }
        // At most 55% of the window, so the results keep some room: 440 px of 800. Beyond that the
        // panel scrolls.
        filterArea->setMaximumHeight(int(window()->height() * 0.55));
    }
}

void StatsTab::refreshLockPanel()
{
    lockArea->setVisible(showLock);
    if (showLock) {
        for (auto& [k, c] : lockChips) {
            const bool ok = usable(k);
            c->setVisible(ok);
            const bool on = f.lockKeys.contains(k);
            // Checked state follows f.lockKeys and is set without a signal.
            showChip(c, on);
        }
        for (QObject* o : lockPanel->children())
            if (auto* line = qobject_cast<QWidget*>(o); line && line->property("lockGroup").isValid()) {
                // A line without a usable indicator would show just its group name, so it is
                // hidden whole.
                bool any = false;
                for (const Ind& ind : indTable())
                    if (ind.groupQ() == line->property("lockGroup").toString() && usable(ind.keyQ()))
                        any = true;
                line->setVisible(any);
            }
        lockBack->setVisible(lockRows.has_value());
        lockArea->setMaximumHeight(int(window()->height() * 0.42));
    }
}

void StatsTab::refreshMixedWays()
{
    // More than one kind of bet in the filtered set makes the sums a mixture, which the warning
    // points out.
    const bool mix = ways > 1 && f.group != QLatin1String("plan");
    mixed->setVisible(mix);
    if (mix)
        mixed->setText(SimText::mixedWarning(ways));
}

void StatsTab::showSmartResults()
{
    results->setCurrentWidget(smartView);
    smartSummaryLabel->setText(smartSrc ? SimText::smartSummary(smartSrc->text, smartAll, smartRecent) : QString());
    smartEmpty->setVisible(smartRows->empty());
    // smartAll.n is the number of bets in the analysed source, not in the current filter.
    smartEmpty->setText(smartEmptyWhy(smartAll.n, f.pref, f.minConds));
    // The cell function keeps pointers to these members instead of copies. Whoever replaces
    // smartRows, smartAll or smartRecent must call refresh() before the table is painted again.
    const std::vector<SmartRow>* sr = &*smartRows;
    const BetSum* all = &smartAll;
    const BetSum* recent = &smartRecent;
    smartModel->reset(int(sr->size()), [sr, all, recent](int r, int c) {
        const SmartRow& row = (*sr)[size_t(r)];
        const bool lose = row.pick.lose;
        Cell x;
        x.two = true;
        switch (c) {
        case 0:
            x.text = lose ? QStringLiteral("反投") : QStringLiteral("正投");
            x.bold = true;
            if (lose)
                x.color = Pal::warnFg();
            break;
        case 1: x.text = SimText::smartConds(row.pick); break;
        case 2: x.text = SimText::smartKeep(row.all, *all); break;
        case 3:
            x.text = SimText::smartRate(row);
            x.bold = true;
            break;
        case 4:
            x.text = money(row.all.profit);
            x.bold = !lose;
            // In a reversed row the profit and the return belong to the original direction, so
            // they stay grey and plain instead of looking like a result to expect.
            x.color = lose ? Pal::text2() : profitColor(row.all.profit);
            break;
        case 5:
            x.text = row.all.roi();
            x.color = lose ? Pal::text2() : profitColor(row.all.profit);
            break;
        case 6:
            x.text = SimText::smartRecentText(row);
            // Grey when no recent bet matched, as there is nothing to judge; otherwise green or
            // warning by smartGood, which measures the row against the recent bets as a whole.
            x.color = row.recent.n == 0 ? Pal::text2() : smartGood(row.recent, lose, *recent) ? kGreen : Pal::warnFg();
            break;
        default: x.text = QStringLiteral("生成出单方案"); x.button = true;
        }
        return x;
    });
}

void StatsTab::showLockResults()
{
    // The stack holds the table's page, not the table itself, hence its parent.
    results->setCurrentWidget(lockTable->parentWidget());
    // A pointer into lockRows: after the list is replaced, this reset has to run before the table
    // is painted.
    const std::vector<LockRow>* lr = &*lockRows;
    Store* st = &store_;
    const BetColumns* lc = lockCols.get();
    lockModel->reset(int(lr->size()), [lr, st, lc](int r, int c) {
        const LockRow& g = (*lr)[size_t(r)];
        Cell x;
        switch (c) {
        case 0:
            x.text = g.plan;
            x.bold = true;
            break;
        case 1:
            // The first bet of the group supplies the description of its kind; an empty group gets
            // an empty one.
            x.text = SimText::lockDesc(g.rows.empty() ? QString() : betSigText(*lc->bet(g.rows.front()), *st), g);
            x.two = true;
            break;
        case 2: x.text = QString::number(g.sum.n); break;
        case 3: x.text = QString::number(g.sum.win); break;
        case 4: x.text = QString::number(g.sum.loss); break;
        case 5:
            x.text = g.sum.rate();
            x.bold = true;
            break;
        case 6: profitCell(x, g.sum); break;
        case 7: roiCell(x, g.sum); break;
        default: x.text = QStringLiteral("生成出单方案"); x.button = true;
        }
        return x;
    });
}

void StatsTab::showGroupResults()
{
    results->setCurrentWidget(groupTable->parentWidget());
    // Computed anew on each refresh and kept as a member, because the cell function and the click
    // handlers both look rows up by index.
    rows = statsRows(f, *cols, filtered);
    const std::vector<StatRow>* rs = &rows;
    groupModel->reset(int(rs->size()), [rs](int r, int c) {
        const StatRow& row = (*rs)[size_t(r)];
        Cell x;
        switch (c) {
        case 0: x.text = row.label; break;
        case 1:
            x.text = QString::number(row.sum.n);
            x.link = true;
            break;
        case 2: x.text = QString::number(row.sum.win); break;
        case 3: x.text = QString::number(row.sum.loss); break;
        case 4: x.text = QString::number(row.sum.push); break;
        case 5: x.text = row.sum.rate(); break;
        case 6: profitCell(x, row.sum); break;
        case 7: roiCell(x, row.sum); break;
        default:
            // A button appears where the row gives something to put into a plan: a value range, a
            // league or a weekday. Rows grouped by anything else keep an empty cell.
            if (row.lo || row.league || row.weekday) {
                x.text = QStringLiteral("生成策略");
                x.button = true;
            }
        }
        return x;
    });
}

void StatsTab::refreshSmartPanel()
{
    askPcInfo();
    // The cap depends on the PC's data, once known, and on how many bets are filtered, so it can
    // change with each filter. Both counts are cut down to it and stay there if it rises again.
    cap = smartCondCap(pcInfo, qint64(filtered.size()));
    maxConds = std::min(maxConds, cap);
    f.minConds = std::min(f.minConds, cap);
    if (winBox->isChecked() != findWin) {
        // The blocker keeps this correction from looking like a click or a toggle to listeners.
        const QSignalBlocker b(winBox);
        winBox->setChecked(findWin);
    }
    if (loseBox->isChecked() != findLose) {
        const QSignalBlocker b(loseBox);
        loseBox->setChecked(findLose);
    }
    prefDrop->showValue(f.pref);
    Choices counts;
    // All ten counts stay listed, with those over the cap disabled below.
    for (int i = 1; i <= 10; ++i)
        counts.emplace_back(QString::number(i), SimText::countChoice(i, cap));
    minDrop->setChoices(counts, QString::number(f.minConds));
    maxDrop->setChoices(counts, QString::number(maxConds));
    for (int i = 1; i <= 10; ++i) {
        // After setChoices, because a new cap changes the labels, which rebuilds the items and
        // loses the disabled state. Item 0 is count 1, so with a cap of 6 the items 6 to 9, counts
        // 7 to 10, cannot be taken.
        minDrop->setEnabledAt(i - 1, i <= cap);
        maxDrop->setEnabledAt(i - 1, i <= cap);
    }
    capLabel->setVisible(pcInfo.has_value());
    if (pcInfo) {
        capLabel->setText(SimText::capNote(pcInfo->text(), cap));
        capLabel->setToolTip(plainTip(SimText::capTip(int(filtered.size()))));
    }
    // The user's own choice first, then the advice for this PC, and off while neither is known.
    // runSmart() applies the same rule, so the box shows what will run.
    const bool slowShown = slow ? *slow : (pcInfo && pcInfo->slowAdvised());
    if (slowBox->isChecked() != slowShown) {
        const QSignalBlocker b(slowBox);
        slowBox->setChecked(slowShown);
    }
    smartRun->setText(smartBusy ? QStringLiteral("分析中…") : QStringLiteral("开始分析"));
    // Disabled while an analysis runs, so a second one cannot be started from here.
    smartRun->setEnabled(!smartBusy);
    smartBack->setVisible(smartRows.has_value());
}

void StatsTab::askPcInfo()
{
    // One request at a time, and none once the answer is held. refreshSmartPanel() can therefore
    // call this each time, and the refresh in the callback does not ask again.
    if (pcInfo || pcAsked_)
        return;
    pcAsked_ = true;
    QPointer<StatsTab> self(this);
    whenDone(PcInfo::read(), this, [self](PcInfo info) {
        if (!self)
            return;
        self->pcAsked_ = false;
        self->pcInfo = info;
        // A hidden tab just keeps the answer; its next refresh uses it.
        if (self->isVisible())
            self->refresh();
    });
}

// ---------------------------------------------------------------- filter bar and tool bar

void StatsTab::chooseScope(const QString& v)
{
    f.scope = v;
    // The smart rows were found for one plan, so they go when the scope changes.
    smartRows.reset();
    refresh();
}

void StatsTab::chooseMarket(const QString& v)
{
    f.market = v;
    // The new market is stored first, so that dropUnusable() and refresh() both work with it.
    dropUnusable();
    refresh();
}

void StatsTab::chooseMode(const QString& v)
{
    f.mode = v;
    dropUnusable();
    refresh();
}

void StatsTab::chooseGroup(const QString& v)
{
    f.group = v.isEmpty() ? QStringLiteral("plan") : v;
    refresh();
}

void StatsTab::clearFilters()
{
    // The text boxes keep their own text, so emptying the ranges alone would leave the old numbers
    // on screen; a new generation makes refresh() build a fresh panel.
    ++filterGen;
    for (Rng& r : f.filters) {
        r.on = false;
        r.min.reset();
        r.max.reset();
    }
    refresh();
}

void StatsTab::filterChanged()
{
    // The lock groups were found among the bets of the old filter and no longer fit.
    lockRows.reset();
    refresh();
}

void StatsTab::dropUnusable()
{
    const auto& table = indTable();
    // Turns the filter off but leaves its bounds in place.
    for (int i = 0; i < kIndCount; ++i)
        if (f.filters[size_t(i)].on && !usable(table[size_t(i)].keyQ()))
            f.filters[size_t(i)].on = false;
    QStringList keep;
    for (const QString& k : f.lockKeys)
        if (usable(k))
            keep << k;
    f.lockKeys = keep;
    const QString g = f.group;
    // indOf finds indicators alone, so plan, league, weekday and market groupings pass through
    // unchanged.
    if (indOf(g) && !usable(g))
        f.group = QStringLiteral("plan");
    // The filters may have changed behind the panel's back, so it has to be rebuilt.
    ++filterGen;
    lockRows.reset();
}

// ---------------------------------------------------------------- generators

bool StatsTab::blockedOk(const Plan& p)
{
    // Reports the conditions the plan cannot use and returns false, which makes frame() stop
    // before the plan is added.
    const QStringList bad = p.badConds();
    if (bad.isEmpty())
        return true;
    say(SimText::blocked(bad));
    return false;
}

void StatsTab::frame(const BetRef& newest, const std::function<void(Plan&)>& conds,
                     const std::function<QString()>& name)
{
    // An empty id means that no letter is free. It is asked first, so nothing is built in vain.
    const QString id = engine_.nextId();
    if (id.isEmpty()) {
        say(QStringLiteral("方案已满 26 个"));
        return;
    }
    // A separate plan based on the one planOfBet gives for this bet; newest must not be null.
    auto p = std::make_shared<Plan>(planOfBet(engine_, *newest));
    p->id = id;
    // Starts switched off, so it places no bets until the user has looked at it and enabled it.
    p->enabled = false;
    // The order matters: the conditions are checked after they are added, and name() runs last
    // because gen() fills the description it uses while adding them.
    conds(*p);
    if (!blockedOk(*p))
        return;
    p->name = name();
    engine_.addPlan(p);
    if (openPlan_)
        openPlan_(id);
}

// Splits the rows into the kinds of bet that one plan can hold and passes one of them to done.
// With no kind or a single one, done runs before this returns; with more, a dialog asks and done
// runs later. Closing the dialog without a choice gives nullopt.
void StatsTab::pickSource(const BetRows& from, const QString& title,
                          const std::function<void(std::optional<BetSource>)>& done)
{
    std::vector<BetSource> srcs = betSources(*cols, from, store_);
    if (srcs.empty()) {
        done(std::nullopt);
        return;
    }
    if (srcs.size() == 1) {
        done(std::move(srcs.front()));
        return;
    }
    // On the heap, because the dialog's buttons use the sources after this method has returned.
    auto shared = std::make_shared<std::vector<BetSource>>(std::move(srcs));
    auto answered = std::make_shared<bool>(false);
    auto finish = [answered, done](std::optional<BetSource> s) {
        // Picking an entry also closes the dialog, and that reports a second answer; the shared
        // flag lets just the first through.
        if (*answered)
            return;
        *answered = true;
        done(std::move(s));
    };
    auto* content = new QWidget;
    auto* v = new QVBoxLayout(content);
    v->setContentsMargins(0, 0, 0, 0);
    v->addWidget(wrapLabel(
        QStringLiteral("不同盘口类别 / 赛事类型 / "
                       "投注方向的单不能合成一个方案。新方案只会照你选的那一种出单，它在这一行里的成绩是对应那一栏，不"
                       "是整行的成绩。"),
        12.5, [] { return Pal::text2(); }, content));
    auto* scroll = new QScrollArea(content);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* list = new QWidget;
    auto* lv = new QVBoxLayout(list);
    for (size_t i = 0; i < shared->size(); ++i) {
        const BetSource& s = (*shared)[i];
        auto* entry = new QWidget(list);
        auto* h = new QHBoxLayout(entry);
        auto* texts = new QVBoxLayout;
        texts->addWidget(label(
            s.text, 13, [] { return Pal::text(); }, true, entry));
        texts->addWidget(label(
            SimText::sourceLine(s.sum), 12, [] { return Pal::text2(); }, false, entry));
        h->addLayout(texts, 1);
        QPushButton* b = button(QStringLiteral("照这个生成"), entry);
        b->setObjectName(QStringLiteral("sourcePick"));
        h->addWidget(b);
        lv->addWidget(entry);
        connect(b, &QPushButton::clicked, b, [b, shared, i, finish] {
            // Answer first, then close: the other way round, the closed signal would give nullopt
            // before the choice arrives.
            finish((*shared)[i]);
            closeCardOf(b);
        });
    }
    lv->addStretch(1);
    scroll->setWidget(list);
    v->addWidget(scroll, 1);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    QPushButton* cancel = button(QStringLiteral("取消"), content, true);
    cancel->setObjectName(QStringLiteral("sourceCancel"));
    row->addWidget(cancel);
    v->addLayout(row);
    connect(cancel, &QPushButton::clicked, cancel, [cancel] { closeCardOf(cancel); });
    QWidget* card = openCard(this, SimText::sourceTitle(title, int(shared->size())), content, 760,
                             std::min(560, 170 + int(shared->size()) * 62));
    card->setObjectName(QStringLiteral("sourceDialog"));
    // Catches each way of closing the dialog, including the cancel button, which itself just
    // closes it.
    if (ModalOverlay* o = overlayOf(card))
        connect(o, &ModalOverlay::closed, o, [finish] { finish(std::nullopt); });
}

void StatsTab::gen(int r)
{
    if (r < 0 || r >= int(rows.size()))
        return;
    // Copied, as are the key and cols, because the answer may come later from a dialog, when a
    // refresh could have replaced them. Holding the column set keeps the row numbers valid.
    const StatRow row = rows[size_t(r)];
    const QString key = f.group;
    QPointer<StatsTab> self(this);
    pickSource(row.rows, QStringLiteral("生成策略"), [self, row, key, c = cols](std::optional<BetSource> src) {
        if (!self || !src || src->rows.empty())
            return;
        // The last row stands for the newest bet, and the new plan is based on the plan of that
        // bet.
        const BetRef newest = c->bet(src->rows.back());
        QString desc;
        self->frame(
            newest,
            [&](Plan& p) {
                if (row.lo) {
                    // Narrows the grouped indicator to this row's range; a key for which the plan
                    // has no condition is passed over.
                    if (Rng* c = p.condOf(key))
                        *c = rngFor(key, row.lo, row.hi);
                    desc = SimText::bucketDesc(key, row.label);
                } else if (row.league) {
                    // The league list is replaced by this one league in include mode, so the words
                    // of the base plan do not carry over.
                    p.leagueMode = LeagueMode::Include;
                    p.leagueWords = *row.league;
                    desc = QStringLiteral("联赛 ") + *row.league;
                } else if (row.weekday) {
                    // Replaces the weekdays of the base plan with this single day.
                    p.days = {*row.weekday};
                    desc = SimText::weekdayChip(*row.weekday);
                }
            },
            [&] { return SimText::genName(newest->plan, desc, src->sum); });
    });
}

void StatsTab::genFilter()
{
    // Says so at once; pickSource would otherwise answer nullopt and the click would seem to do
    // nothing.
    if (filtered.empty()) {
        say(QStringLiteral("没有命中的单"));
        return;
    }
    QPointer<StatsTab> self(this);
    pickSource(filtered, QStringLiteral("按筛选范围生成方案"), [self, c = cols](std::optional<BetSource> src) {
        if (!self || !src || src->rows.empty())
            return;
        const BetRef newest = c->bet(src->rows.back());
        const auto filters = self->f.filters;
        self->frame(
            newest,
            [&](Plan& p) {
                // The whole range goes over, so the plan selects exactly the bets counted here.
                for (int i = 0; i < kIndCount; ++i)
                    if (filters[size_t(i)].on)
                        p.cond[size_t(i)] = filters[size_t(i)];
            },
            [&] { return SimText::filterGenName(newest->plan, src->sum); });
    });
}

void StatsTab::lockFindNow()
{
    lockRows = lockFind(f, *cols, filtered);
    // The row numbers in lockRows belong to this column set. It is held here because refresh()
    // takes a new one from the engine.
    lockCols = cols;
    refresh();
}

void StatsTab::toggleLockKey(const QString& key, bool on)
{
    // The test avoids a key being listed twice.
    if (on && !f.lockKeys.contains(key))
        f.lockKeys << key;
    if (!on)
        f.lockKeys.removeAll(key);
    // Other keys mean other groups, so the old ones go until the next search.
    lockRows.reset();
    refresh();
}

void StatsTab::genLock(int r)
{
    if (!lockRows || r < 0 || r >= int(lockRows->size()))
        return;
    // A copy, so the row stays intact whatever happens to lockRows while the plan is added and
    // opened.
    const LockRow g = (*lockRows)[size_t(r)];
    if (g.rows.empty())
        return;
    // No source is asked for: the group's last bet decides the base plan.
    frame(
        lockCols->bet(g.rows.back()),
        [&](Plan& p) {
            // Each locked indicator gets the lowest and highest value seen in the group as its
            // range; keys without a condition in the plan are skipped.
            for (const auto& [key, mm] : g.ranges)
                if (Rng* c = p.condOf(key))
                    *c = rngFor(key, mm.first, mm.second);
        },
        [&] { return SimText::lockGenName(g); });
}

void StatsTab::runSmart()
{
    // An analysis starts from one plan and needs at least one direction to look for; otherwise a
    // message says what is missing.
    if (f.scope.isEmpty()) {
        say(QStringLiteral("先在“统计范围”里选一个方案"));
        return;
    }
    if (!findWin && !findLose) {
        say(QStringLiteral("“高胜率”“高负率”至少勾一个"));
        return;
    }
    QPointer<StatsTab> self(this);
    pickSource(filtered, QStringLiteral("智能分析"), [self, c = cols](std::optional<BetSource> src) {
        if (!self || !src)
            return;
        const int n = int(src->rows.size());
        // 30 bets are the least that is analysed: 29 give the message, 30 run. The count is of the
        // chosen source, not of the whole filter.
        if (n < 30) {
            self->say(SimText::tooFew(n));
            return;
        }
        const BetRef newest = c->bet(src->rows.back());
        const Plan base = planOfBet(self->engine_, *newest);
        // Which indicators may be tried depends on the base plan and on the market and mode of the
        // newest bet.
        const QStringList keys = smartKeys(base, newest->mk, betMode(*newest));
        const bool slowFlag = self->slow ? *self->slow : (self->pcInfo ? self->pcInfo->slowAdvised() : false);
        // Set before the refresh, which then disables the run button and shows that the work is
        // going on.
        self->smartBusy = true;
        self->refresh();
        // Read into locals so that the background task works on copies and does not touch the
        // widget, which may change or be destroyed meanwhile.
        const bool win = self->findWin, lose = self->findLose;
        const int maxC = self->maxConds, minC = self->f.minConds;
        const QString pref = self->f.pref;
        // Captures the column set as c, which keeps it alive for the task, and a copy of the
        // source's rows. That copy is made here, before src is moved from below.
        QFuture<SmartResult> fut = QtConcurrent::run([c, way = src->rows, keys, win, lose, maxC, minC, pref, slowFlag] {
            return smartAnalyse(*c, way, keys, win, lose, maxC, minC, pref, slowFlag);
        });
        auto srcCopy = std::make_shared<BetSource>(std::move(*src));
        whenDone(fut, self.data(), [self, srcCopy, c](SmartResult res) {
            // The tab may be gone by the time the result arrives; it is then dropped.
            if (!self)
                return;
            // Cleared on success and on failure alike, otherwise the run button would stay
            // disabled. After an error the earlier results remain on view.
            self->smartBusy = false;
            if (!res.error.isEmpty()) {
                self->say(QStringLiteral("分析出错：") + res.error);
                self->refresh();
                return;
            }
            // Rows, source, columns and both sums belong together: the results view and genSmart()
            // read them as one set, so all are replaced before the refresh.
            self->smartRows = std::move(res.rows);
            self->smartSrc = *srcCopy;
            self->smartCols = c;
            self->smartAll = res.all;
            self->smartRecent = res.recent;
            self->refresh();
        });
    });
}

void StatsTab::genSmart(int r)
{
    if (!smartSrc || !smartRows || r < 0 || r >= int(smartRows->size()) || smartSrc->rows.empty())
        return;
    const SmartRow row = (*smartRows)[size_t(r)];
    // Looked up in smartCols, the set that was analysed; in cols the same number could mean
    // another bet.
    const BetRef newest = smartCols->bet(smartSrc->rows.back());
    // Taken from the newest bet, since applySmartPick needs to know whether the bets analysed were
    // reversed already.
    const bool rev = newest->reversed();
    const BetSum all = smartAll;
    frame(
        newest, [&](Plan& p) { applySmartPick(p, row.pick, rev); },
        [&] { return SimText::smartGenName(newest->plan, row, all); });
}

} // namespace SimUi
