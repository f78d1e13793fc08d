/*
 * Builds the widgets that edit conditions and groups them into titled sections and matrices. A
 * control holds no condition of its own: handlers ask the resolver for the current one, give up if
 * it is null, write into it and then report through the change callback. Data flows back through
 * refresh, which shows the stored state, and through reload, which also rewrites the bound boxes.
 * The section and matrix tables hold indicator keys; CondBlocks turns them into controls and files
 * these by key, so that later refreshes and reloads can reach them.
 */
#include "sim/ui/cond_rows.h"

#include "core/ui/theme.h"
#include "core/ui/widgets.h"
#include "core/ui/controls.h"
#include "sim/ui/sim_texts.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace SimUi {

namespace {

QCheckBox* makeSwitch(QWidget* parent)
{
    auto* c = new QCheckBox(parent);
    c->setCursor(Qt::PointingHandCursor);
    return c;
}

// Signals are blocked so that showing a stored state is not heard as an edit by whatever listens
// to the box's toggling.
void showChecked(QCheckBox* c, bool on)
{
    if (c->isChecked() != on) {
        const QSignalBlocker b(c);
        c->setChecked(on);
    }
}

QPushButton* modeChip(const QString& text, QWidget* parent)
{
    QPushButton* b = chip(text, parent);
    b->setFixedHeight(24);
    return b;
}

void styleChip(QPushButton* b, bool on) { showChip(b, on); }

} // namespace

// ind is kept as a reference, so the indicator must outlive the control. The resolver and the
// callback are owned copies.
CondControl::CondControl(const Ind& ind, RngFn rng, std::function<void()> onChanged, QWidget* parent)
    : QWidget(parent), ind_(ind), rng_(std::move(rng)), onChanged_(std::move(onChanged))
{}

// ---------------------------------------------------------------- BoundsControl

BoundsControl::BoundsControl(const Ind& ind, RngFn rngFn, std::function<void()> onChanged, int boxWidth, int boxHeight,
                             QWidget* parent)
    : CondControl(ind, std::move(rngFn), std::move(onChanged), parent)
{
    sw = makeSwitch(this);
    lo = new TextBox({}, boxWidth, this);
    hi = new TextBox({}, boxWidth, this);
    for (TextBox* b : {lo, hi}) {
        b->setFixedHeight(boxHeight);
        const bool lower = b == lo;
        // Runs when the user leaves a box. The condition is looked up at that moment, and its
        // stored bound is handed over together with the text; if the condition is gone, the text
        // stays as typed.
        b->settleOnLeave([this, lower](const QString& t) {
            const Rng* r = rng();
            return r ? SimText::settledNumber(t, SimText::readBound(t), lower ? r->min : r->max) : t;
        });
    }
    // clicked comes from the user's action and not from setChecked, so a refresh that changes the
    // switch does not write back into the condition.
    connect(sw, &QCheckBox::clicked, this, [this](bool on) {
        if (Rng* r = rng()) {
            r->on = on;
            changed();
        }
    });
    connect(lo, &TextBox::edited, this, [this](const QString& t) { typed(true, t); });
    connect(hi, &TextBox::edited, this, [this](const QString& t) { typed(false, t); });
    // Fills the boxes at once, so the resolver must already be callable here; a null result leaves
    // both boxes empty.
    reload();
}

// Stores the bound at each edit, then switches an unused condition on. With the switch off and
// both boxes empty, typing 3 into the lower box gives min = 3 and turns the switch on. Emptying
// the box later does not turn it off again.
void BoundsControl::typed(bool lower, const QString& text)
{
    Rng* r = rng();
    if (!r)
        return;
    (lower ? r->min : r->max) = SimText::readBound(text);
    // Tests whether a bound is present, not its value, so a bound of 0 also switches the condition
    // on. The other box counts too: with max = 5 stored and the switch off, an edit of the lower
    // box switches it on whatever was typed.
    if (!r->on && (r->min || r->max)) {
        r->on = true;
        showChecked(sw, true);
    }
    changed();
}

void BoundsControl::refresh()
{
    if (const Rng* r = rng())
        showChecked(sw, r->on);
}

void BoundsControl::reload()
{
    // When the condition is gone the boxes are emptied, while the switch keeps the state it last
    // showed.
    const Rng* r = rng();
    lo->setText(r ? SimText::boundText(r->min) : QString());
    hi->setText(r ? SimText::boundText(r->max) : QString());
    refresh();
}

// ---------------------------------------------------------------- RngRow

RngRow::RngRow(const Ind& ind, RngFn rngFn, std::function<void()> onChanged, int labelWidth, QWidget* parent)
    : BoundsControl(ind, std::move(rngFn), std::move(onChanged), 58, 28, parent)
{
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(1);
    auto* h = new QHBoxLayout;
    h->setSpacing(6);
    h->addWidget(sw);
    PlainLabel* l = label(
        ind.labelQ(), 12.5, [] { return Pal::text(); }, false, this);
    l->setFixedWidth(labelWidth);
    l->setToolTip(plainTip(SimText::rowTip(ind.labelQ(), ind.helpQ())));
    h->addWidget(l);
    h->addWidget(lo);
    h->addWidget(label(
        QStringLiteral("至"), 12.5, [] { return Pal::text2(); }, false, this));
    h->addWidget(hi);
    h->addStretch(1);
    v->addLayout(h);
    if (!ind.helpQ().isEmpty()) {
        PlainLabel* help = label(
            ind.helpQ(), 11, [] { return Pal::text3(); }, false, this);
        // The indent puts the help under the label, past the switch. With a label width of 0 there
        // is no label to line up with, so the help starts at the left edge.
        help->setContentsMargins(labelWidth > 0 ? 26 : 0, 0, 0, 0);
        v->addWidget(help);
    }
}

// ---------------------------------------------------------------- RngCell

RngCell::RngCell(const Ind& ind, RngFn rngFn, std::function<void()> onChanged, QWidget* parent)
    : BoundsControl(ind, std::move(rngFn), std::move(onChanged), 44, 26, parent)
{
    auto* h = new QHBoxLayout(this);
    h->setContentsMargins(2, 0, 2, 0);
    h->setSpacing(3);
    lo->setAlignment(Qt::AlignCenter);
    hi->setAlignment(Qt::AlignCenter);
    h->addWidget(sw);
    h->addWidget(lo);
    h->addWidget(label(
        QStringLiteral("-"), 12, [] { return Pal::text2(); }, false, this));
    h->addWidget(hi);
    // The cell has no room for a label, so the indicator's name appears as a tooltip.
    setToolTip(plainTip(ind.labelQ()));
}

// ---------------------------------------------------------------- LineRow

QString LineRow::valueKey(double v) { return QString::number(v, 'g', 12); }

namespace {

// The offered line values with their texts, made once per kind.
const Choices& lineChoices(bool hasDir)
{
    // Makes one entry per line value, in the order of lineValues(). fillAdd pairs the two lists by
    // index, so nothing may be skipped or reordered here.
    auto make = [](bool dir) {
        Choices c;
        for (double v : SimText::lineValues())
            c.emplace_back(LineRow::valueKey(v), SimText::lineValueText(v, dir));
        return c;
    };
    static const Choices plain = make(false), withDir = make(true);
    return hasDir ? withDir : plain;
}

// Compares with a tolerance, so a value that differs from a listed one by rounding alone is not
// treated as an extra value.
bool offered(double v)
{
    const auto& vals = SimText::lineValues();
    return std::any_of(vals.begin(), vals.end(), [v](double x) { return std::abs(v - x) < 1e-9; });
}

} // namespace

SharedChoices LineRow::boundChoices(bool lower, bool hasDir, std::optional<double> held)
{
    auto make = [](bool lower, bool hasDir) {
        Choices out;
        // The empty key stands for "no bound"; the handler of the bound drop-downs turns it back
        // into an absent value.
        out.emplace_back(QString(), lower ? QStringLiteral("最小不限") : QStringLiteral("最大不限"));
        const Choices& vals = lineChoices(hasDir);
        out.insert(out.end(), vals.begin(), vals.end());
        return out;
    };
    static const SharedChoices shared[4] = {
        std::make_shared<const Choices>(make(false, false)), std::make_shared<const Choices>(make(false, true)),
        std::make_shared<const Choices>(make(true, false)), std::make_shared<const Choices>(make(true, true))};
    // The index must match the order of the array above: lower adds 2 and hasDir adds 1, so a
    // lower bound with direction gives 3, the list made by make(true, true).
    const SharedChoices& base = shared[(lower ? 2 : 0) + (hasDir ? 1 : 0)];
    if (!held || offered(*held))
        return base;
    // Extends a copy, because the base list is shared by all line rows. Without the extra entry
    // the drop-down would have nothing to show for the held value.
    auto out = std::make_shared<Choices>(*base);
    out->emplace_back(valueKey(*held), SimText::lineValueText(*held, hasDir));
    return out;
}

LineRow::LineRow(const Ind& ind, RngFn rngFn, std::function<void()> onChanged, QWidget* parent)
    : CondControl(ind, std::move(rngFn), std::move(onChanged), parent)
{
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(3);
    auto* l1 = new QHBoxLayout;
    sw = makeSwitch(this);
    l1->addWidget(sw);
    PlainLabel* l = label(
        ind.labelQ(), 12.5, [] { return Pal::text(); }, true, this);
    l->setToolTip(plainTip(SimText::rowTip(ind.labelQ(), ind.helpQ())));
    l1->addWidget(l, 1);
    rangeChip = modeChip(QStringLiteral("范围"), this);
    listChip = modeChip(QStringLiteral("指定盘口"), this);
    l1->addWidget(rangeChip);
    l1->addWidget(listChip);
    v->addLayout(l1);

    auto* l2 = new QHBoxLayout;
    l2->setContentsMargins(26, 0, 0, 0);
    // For an indicator without direction, dir stays null, which refresh has to check.
    if (ind.hasDir) {
        dir = new Drop({{QStringLiteral("any"), QStringLiteral("不分升降")},
                        {QStringLiteral("up"), QStringLiteral("只看升盘")},
                        {QStringLiteral("down"), QStringLiteral("只看降盘")}},
                       this);
        l2->addWidget(dir);
        connect(dir, &Drop::chosen, this, [this](const QString& d) {
            if (Rng* r = rng()) {
                r->dir = d.isEmpty() ? QStringLiteral("any") : d;
                switchOn(*r);
                changed();
            }
        });
    }
    rangeBox = new QWidget(this);
    auto* rb = new QHBoxLayout(rangeBox);
    rb->setContentsMargins(0, 0, 0, 0);
    lo = new Drop({}, rangeBox);
    hi = new Drop({}, rangeBox);
    // Keeps the width hint independent of the entries, so a long text in a newly set list does not
    // widen the row.
    lo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    hi->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    rb->addWidget(lo, 1);
    rb->addWidget(label(
        QStringLiteral("至"), 12.5, [] { return Pal::text2(); }, false, rangeBox));
    rb->addWidget(hi, 1);
    l2->addWidget(rangeBox, 1);
    listBox = new QWidget(this);
    auto* lb = new QHBoxLayout(listBox);
    lb->setContentsMargins(0, 0, 0, 0);
    chipsLayout = new QHBoxLayout;
    chipsLayout->setSpacing(4);
    lb->addLayout(chipsLayout);
    add = new QComboBox(listBox);
    add->setFont(uiFont(12.5));
    lb->addWidget(add);
    lb->addStretch(1);
    l2->addWidget(listBox, 1);
    v->addLayout(l2);
    PlainLabel* help = label(
        ind.helpQ(), 11, [] { return Pal::text3(); }, false, this);
    help->setContentsMargins(26, 0, 0, 0);
    v->addWidget(help);

    connect(sw, &QCheckBox::clicked, this, [this](bool on) {
        if (Rng* r = rng()) {
            r->on = on;
            changed();
        }
    });
    // Writes only the mode and the switch. The bounds and the picks both stay stored, so going
    // back to the other mode shows its earlier values again.
    auto chooseMode = [this](RngMode mode) {
        if (Rng* r = rng()) {
            r->mode = mode;
            switchOn(*r);
            refresh();
            changed();
        }
    };
    connect(rangeChip, &QPushButton::clicked, this, [chooseMode] { chooseMode(RngMode::Range); });
    connect(listChip, &QPushButton::clicked, this, [chooseMode] { chooseMode(RngMode::List); });
    auto bound = [this](bool lower, const QString& value) {
        Rng* r = rng();
        if (!r)
            return;
        // Stays absent for the empty key, which clears the bound. Choosing "no bound" still counts
        // as an edit and switches the condition on, unlike clearing the boxes of a range row.
        std::optional<double> b;
        if (!value.isEmpty())
            b = value.toDouble();
        (lower ? r->min : r->max) = b;
        switchOn(*r);
        // Sets the lists again, so an unlisted value that was held until now drops out once
        // another one is chosen.
        refresh();
        changed();
    };
    connect(lo, &Drop::chosen, this, [bound](const QString& v) { bound(true, v); });
    connect(hi, &Drop::chosen, this, [bound](const QString& v) { bound(false, v); });
    // activated is sent for a user's choice only, so refilling the box in fillAdd cannot add a
    // pick.
    connect(add, &QComboBox::activated, this, [this](int i) {
        Rng* r = rng();
        // The value is read before refresh, which clears and refills this box.
        const QVariant d = add->itemData(i);
        if (!r || !d.isValid())
            return;
        r->picks.push_back(d.toDouble());
        // Keeps the picks ascending, and the chips follow that order: adding -1 to {0.5} gives
        // {-1, 0.5}.
        std::sort(r->picks.begin(), r->picks.end());
        switchOn(*r);
        refresh();
        changed();
    });
    refresh();
}

// Does not call changed() itself; the callers do so once after all their writes, so one action
// gives one report.
void LineRow::switchOn(Rng& r)
{
    if (!r.on) {
        r.on = true;
        showChecked(sw, true);
    }
}

void LineRow::fillAdd(const Rng& r)
{
    const QSignalBlocker b(add);
    add->clear();
    const Choices& texts = lineChoices(ind_.hasDir);
    const auto& vals = SimText::lineValues();
    for (size_t i = 0; i < vals.size(); ++i) {
        const double v = vals[i];
        // Values already picked are left out, so the box cannot offer the same value twice.
        const bool picked =
            std::any_of(r.picks.begin(), r.picks.end(), [v](double p) { return std::abs(p - v) < 0.000001; });
        if (!picked)
            add->addItem(texts[i].second, v);
    }
    add->setPlaceholderText(r.picks.empty() ? QStringLiteral("＋ 选择盘口") : QStringLiteral("＋ 再加一个"));
    // A combo box selects its first item by itself when it is filled. Index -1 undoes that, and
    // the placeholder shows only while nothing is selected.
    add->setCurrentIndex(-1);
}

void LineRow::refresh()
{
    const Rng* r = rng();
    // With the condition gone the row keeps what it last showed.
    if (!r)
        return;
    showChecked(sw, r->on);
    const bool list = r->isList();
    styleChip(rangeChip, !list);
    styleChip(listChip, list);
    if (dir)
        dir->showValue(r->dir);
    rangeBox->setVisible(!list);
    listBox->setVisible(list);
    if (!list) {
        lo->setChoices(boundChoices(true, ind_.hasDir, r->min), r->min ? valueKey(*r->min) : QString());
        hi->setChoices(boundChoices(false, ind_.hasDir, r->max), r->max ? valueKey(*r->max) : QString());
        if (r->min && lo->findData(valueKey(*r->min)) < 0)
            lo->showValue(QString());
    } else if (!picksShown || shownPicks != r->picks) {
        // Chips are rebuilt only when the picks differ from those shown. The flag forces the first
        // build: shownPicks starts empty, so without it a condition with no picks would look up to
        // date and the add box would stay unfilled.
        picksShown = true;
        shownPicks = r->picks;
        // This can run inside the click handler of one of these chips, so deletion waits for the
        // event loop; deleting at once would destroy the button while it is still sending its
        // signal.
        for (QPushButton* c : pickChips)
            c->deleteLater();
        pickChips.clear();
        for (double v : r->picks) {
            auto* c = new QPushButton(SimText::lineValueText(v, ind_.hasDir) + QStringLiteral(" ✕"), listBox);
            c->setFont(uiFont(12));
            c->setCursor(Qt::PointingHandCursor);
            c->setFlat(true);
            chipsLayout->addWidget(c);
            pickChips << c;
            // Captures the value and not its position, since the picks may have changed by the
            // time of the click. If the value is already gone nothing is erased, but the row is
            // still refreshed and the change reported.
            connect(c, &QPushButton::clicked, this, [this, v] {
                Rng* r = rng();
                if (!r)
                    return;
                auto it = std::find_if(r->picks.begin(), r->picks.end(),
                                       [v](double p) { return std::abs(p - v) < 0.000001; });
                if (it != r->picks.end())
                    r->picks.erase(it);
                refresh();
                changed();
            });
        }
        fillAdd(*r);
    }
}

CondControl* makeRow(const Ind& ind, RngFn rng, std::function<void()> onChanged, int labelWidth, QWidget* parent)
{
    // A line row sizes its own label, so labelWidth matters only to the range row.
    if (ind.isLine)
        return new LineRow(ind, std::move(rng), std::move(onChanged), parent);
    return new RngRow(ind, std::move(rng), std::move(onChanged), labelWidth, parent);
}

// ---------------------------------------------------------------- CondBlocks

const std::vector<std::pair<const char*, std::vector<const char*>>>& CondBlocks::sections()
{
    // Rows appear in the order of the keys. A key should occur only once across these sections and
    // both matrices, because controls holds one control per key and a second one would push the
    // first out of refresh and reload.
    static const std::vector<std::pair<const char*, std::vector<const char*>>> s = {
        {"盘口赔率", {"price", "totalWater", "preAh", "preOu", "liveAh", "liveOu", "lineDiff", "lineGap"}},
        {"初盘（捷报 7 家公司）",
         {"openAh", "openOu", "openSideWater", "nowVsOpen", "sideWaterVsOpen", "preVsOpenAh", "preVsOpenOu"}},
        {"升降水 · 升降盘", {"waterMove", "sideWaterMove", "lineMove"}},
        {"打水 · 多公司对比", {"dashRate", "priceVsBest", "bookCount"}},
        {"交叉印证", {"xOverAh", "xUnderAh", "xAhGap", "xOuGap"}},
    };
    return s;
}

const std::vector<CondBlocks::MatrixRow>& CondBlocks::progressRows()
{
    // The four keys follow the matrix heads: strong side, weak side, total, difference. A null key
    // leaves that slot empty.
    static const std::vector<MatrixRow> r = {
        {"进球", {"goalsStrong", "goalsWeak", "goalsTotal", "goalDiff"}},
        {"半场进球", {"htStrong", "htWeak", "htTotal", nullptr}},
        {"红牌", {"redStrong", "redWeak", nullptr, nullptr}},
        {"黄牌", {"yellowStrong", "yellowWeak", "yellowTotal", nullptr}},
        {"角球", {"cornerStrong", "cornerWeak", "cornerTotal", nullptr}},
    };
    return r;
}

const std::vector<CondBlocks::MatrixRow>& CondBlocks::techRows()
{
    static const std::vector<MatrixRow> r = {
        {"控球%", {"possStrong", "possWeak", nullptr, "possDiff"}},
        {"进攻", {"attStrong", "attWeak", "attTotal", nullptr}},
        {"危险进攻", {"dangStrong", "dangWeak", "dangTotal", "dangDiff"}},
        {"射门", {"shotStrong", "shotWeak", "shotTotal", "shotDiff"}},
        {"射正", {"onStrong", "onWeak", "onTotal", "onDiff"}},
        {"射偏", {"offStrong", "offWeak", "offTotal", nullptr}},
    };
    return r;
}

CondBlocks::CondBlocks(KeyRngFn rngOf, std::function<void()> onChanged, int labelWidth, bool techNote, QWidget* parent)
    : rngOf_(std::move(rngOf)), onChanged_(std::move(onChanged))
{
    // Each control gets its own copy of the resolver with its key bound in, so it does not refer
    // back to this object, which is no widget and does not own the controls.
    auto resolver = [this](const QString& key) -> RngFn { return [f = rngOf_, key] { return f(key); }; };
    for (const auto& [title, keys] : sections()) {
        // The section belongs to parent but is not placed in a layout here; the owner does that
        // through left, progress and tech.
        auto* s = new Section(QString::fromUtf8(title), parent);
        for (const char* k : keys) {
            // A key without an indicator is skipped, so it gets neither a row nor an entry in
            // controls.
            const Ind* ind = indOf(QString::fromLatin1(k));
            if (!ind)
                continue;
            CondControl* c = makeRow(*ind, resolver(ind->keyQ()), onChanged_, labelWidth, s);
            s->body()->addWidget(c);
            controls[ind->keyQ()] = c;
        }
        left.push_back(s);
    }
    progress = new Section(QStringLiteral("比赛进程"), parent);
    auto* pr = new QHBoxLayout;
    for (const char* k : {"minute", "goalsSame"}) {
        const Ind* ind = indOf(QString::fromLatin1(k));
        if (!ind)
            continue;
        CondControl* c = makeRow(*ind, resolver(ind->keyQ()), onChanged_, 105, progress);
        // A fixed width lets the two rows stand side by side; the stretch after them takes the
        // rest.
        c->setFixedWidth(285);
        pr->addWidget(c);
        controls[ind->keyQ()] = c;
    }
    pr->addStretch(1);
    progress->body()->addLayout(pr);
    progress->body()->addWidget(matrix(progressRows(), progress));
    tech = new Section(QStringLiteral("技术统计"), parent);
    if (techNote)
        tech->body()->addWidget(label(
            QStringLiteral("没有技术数据的比赛，勾选了这些条件就不会出单。"), 11.5, [] { return Pal::text2(); }, false,
            tech));
    tech->body()->addWidget(matrix(techRows(), tech));
}

QWidget* CondBlocks::matrix(const std::vector<MatrixRow>& rows, QWidget* parent)
{
    auto* w = new QWidget(parent);
    auto* g = new QGridLayout(w);
    g->setContentsMargins(0, 0, 0, 0);
    g->setHorizontalSpacing(0);
    g->setVerticalSpacing(0);
    auto* corner = new QWidget(w);
    corner->setFixedSize(58, 26);
    g->addWidget(corner, 0, 0);
    const char* heads[4] = {"强队", "弱队", "合计", "强-弱"};
    for (int c = 0; c < 4; ++c) {
        PlainLabel* h = label(
            QString::fromUtf8(heads[c]), 12, [] { return Pal::text(); }, true, w);
        h->setFixedSize(132, 26);
        h->setAutoFillBackground(true);
        h->setStyleSheet(QStringLiteral("background:%1").arg(Pal::surface3().name()));
        g->addWidget(h, 0, c + 1);
    }
    int r = 1;
    for (const MatrixRow& row : rows) {
        PlainLabel* l = label(
            QString::fromUtf8(row.label), 12.5, [] { return Pal::text(); }, false, w);
        l->setFixedSize(58, 32);
        g->addWidget(l, r, 0);
        for (int c = 0; c < 4; ++c) {
            // The slot has a fixed size and is itself not hidden by refresh, which hides only the
            // cell inside. Columns thus stay aligned when a cell is hidden or has no key.
            auto* slot = new QWidget(w);
            slot->setFixedSize(132, 32);
            auto* sl = new QHBoxLayout(slot);
            sl->setContentsMargins(0, 0, 0, 0);
            if (row.keys[c])
                if (const Ind* ind = indOf(QString::fromLatin1(row.keys[c]))) {
                    auto* cell = new RngCell(
                        *ind, [f = rngOf_, key = ind->keyQ()] { return f(key); }, onChanged_, slot);
                    sl->addWidget(cell);
                    controls[ind->keyQ()] = cell;
                }
            g->addWidget(slot, r, c + 1);
        }
        ++r;
    }
    // Column 5 holds no widget and takes all spare width, so the label column and the four value
    // columns stay together at the left, 58 + 4 * 132 = 586 px wide.
    g->setColumnStretch(5, 1);
    return w;
}

void CondBlocks::reload()
{
    // Includes hidden controls, so their box texts are already right when they are shown again;
    // refresh would not rewrite those texts.
    for (auto& [key, c] : controls)
        c->reload();
}

void CondBlocks::refresh(const std::function<bool(const QString&)>& shown)
{
    for (auto& [key, c] : controls) {
        const bool on = shown(key);
        // isHidden is the widget's own state, while isVisible is also false when a parent is not
        // shown. The two flags being equal means the state is wrong: hidden but wanted, or showing
        // but unwanted.
        if (c->isHidden() == on)
            c->setVisible(on);
        // Hidden controls are not brought up to date; one that is shown again is refreshed in the
        // same pass.
        if (on)
            c->refresh();
    }
}

} // namespace SimUi
