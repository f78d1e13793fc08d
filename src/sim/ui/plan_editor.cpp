/*
 * Builds the form that edits one simulation plan, with a panel near its top that test-runs the
 * plan and shows the result. Both keep just a plan id and look the plan up in the engine at each
 * use, so handlers do nothing when it is missing. An edit is written into the plan, then marks the
 * engine dirty, counts the change and restarts the panel's timer. When the timer fires, the panel
 * asks the engine for an asynchronous check and takes the answer only if no later run or rebinding
 * has overtaken it. Binding another plan reuses the widgets and reloads the text boxes, which a
 * plain refresh leaves alone.
 */
#include "sim/ui/plan_editor.h"

#include "core/store.h"
#include "core/ui/controls.h"
#include "core/ui/theme.h"
#include "core/ui/widgets.h"
#include "sim/engine.h"
#include "sim/ui/sim_texts.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollBar>
#include <QVBoxLayout>

namespace SimUi {

namespace {

const QColor kRed = QColor::fromRgba(0xFFD23B3B);

// A small turning arc while a run waits.
class SmallSpinner : public QWidget {
public:
    explicit SmallSpinner(QWidget* parent) : QWidget(parent)
    {
        setFixedSize(14, 14);
        t_.setInterval(80);
        // Each tick adds 30 degrees, so twelve ticks of 80 ms make one full turn in 960 ms; the
        // modulo keeps the angle between 0 and 330.
        connect(&t_, &QTimer::timeout, this, [this] {
            a_ = (a_ + 30) % 360;
            update();
        });
    }

protected:
    // The timer is tied to visibility, so a hidden spinner asks for no repaints.
    void showEvent(QShowEvent*) override { t_.start(); }
    void hideEvent(QHideEvent*) override { t_.stop(); }
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(Pal::accent(), 2));
        // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock, so
        // the negated start turns the arc clockwise: at a_ = 90 it is -1440, the bottom. The span
        // is three quarters of a circle.
        p.drawArc(QRectF(2, 2, 10, 10), -a_ * 16, 270 * 16);
    }

private:
    QTimer t_;
    int a_ = 0;
};

QLabel* wrapLabel(const QString& text, double px, const std::function<QColor()>& color, QWidget* parent)
{
    QLabel* l = plainTextLabel(text, uiFont(px), color, parent);
    // Text is shown literally, so a markup character in a name or a report line stays a character.
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    return l;
}

QWidget* labelled(const QString& label, QWidget* control, QWidget* parent)
{
    auto* w = new QWidget(parent);
    auto* h = new QHBoxLayout(w);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(0);
    // The two spaces added to the text are the gap before the control, since the row's own spacing
    // is 0.
    h->addWidget(SimUi::label(
        label + QStringLiteral("  "), 12.5, [] { return Pal::text(); }, false, w));
    // Callers create their controls without a parent; from here the row owns the control and
    // deletes it along with itself.
    control->setParent(w);
    h->addWidget(control);
    return w;
}

// Counts the conditions switched on now, which the trial line shows beside the report's numbers.
int onCount(const Plan& p)
{
    int k = 0;
    for (const Rng& r : p.cond)
        k += r.on ? 1 : 0;
    return k;
}

} // namespace

// ---------------------------------------------------------------- HealthPanel

HealthPanel::HealthPanel(SimEngine& engine, QString planId, std::function<void()> onDrop, QWidget* parent)
    : QFrame(parent), engine_(engine), id_(std::move(planId)), onDrop_(std::move(onDrop))
{
    setObjectName(QStringLiteral("simHealth"));
    // Single shot with a restart at each edit: a burst of changes ends in one test, 900 ms after
    // the last of them.
    timer.setSingleShot(true);
    timer.setInterval(kDelayMs);
    connect(&timer, &QTimer::timeout, this, &HealthPanel::run);
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(12, 8, 12, 10);
    v->setSpacing(4);
    auto* top = new QHBoxLayout;
    title_ = label(
        QStringLiteral("方案体检"), 13.5, [] { return Pal::text(); }, true, this);
    title_->setElide(false);
    top->addWidget(title_);
    spinner_ = new SmallSpinner(this);
    top->addWidget(spinner_);
    okText_ = label(
        QStringLiteral("没有发现问题"), 12.5, [] { return Pal::text2(); }, false, this);
    okText_->setElide(false);
    top->addWidget(okText_);
    top->addStretch(1);
    retest = button(QStringLiteral("重新测试"), this, true);
    top->addWidget(retest);
    v->addLayout(top);
    v->addWidget(wrapLabel(
        QStringLiteral(
            "每次修改后自动用当前真实行情试跑一遍（不会出单），看看设置的条件能不能取到数据、能不能同时满足。"),
        11.5, [] { return Pal::text3(); }, this));
    failText_ = wrapLabel(
        QStringLiteral("测试失败：连不上主窗口，请确认主窗口还开着。"), 12.5, [] { return Pal::warnFg(); }, this);
    v->addWidget(failText_);
    errors_ = wrapLabel(
        {}, 12.5, [] { return Pal::warnFg(); }, this);
    v->addWidget(errors_);
    badRow_ = new QWidget(this);
    auto* bh = new QHBoxLayout(badRow_);
    bh->setContentsMargins(0, 0, 0, 0);
    badText_ = wrapLabel(
        {}, 12.5, [] { return Pal::warnFg(); }, badRow_);
    bh->addWidget(badText_, 1);
    dropButton = button(QStringLiteral("取消这些条件"), badRow_, true);
    bh->addWidget(dropButton, 0, Qt::AlignTop);
    v->addWidget(badRow_);
    notes_ = wrapLabel(
        {}, 12.5, [] { return Pal::text2(); }, this);
    v->addWidget(notes_);
    trial_ = wrapLabel(
        {}, 12.5, [] { return Pal::text(); }, this);
    v->addWidget(trial_);
    conds_ = new QWidget(this);
    conds_->setLayout(new FlowLayout(14, 2));
    v->addWidget(conds_);
    connect(retest, &QPushButton::clicked, this, &HealthPanel::run);
    // The panel does not change the plan itself; the owner's callback switches the conditions off
    // and redraws.
    connect(dropButton, &QPushButton::clicked, this, [this] {
        if (onDrop_)
            onDrop_();
    });
    // With no report yet this hides the result labels and the spinner, then the first test is
    // scheduled just as after an edit.
    showReport();
    later();
}

// Looks the plan up anew and returns null when the id is unknown. The raw pointer does not keep
// the plan alive, so use it at once and don't store it.
Plan* HealthPanel::plan() const
{
    PlanRef p = engine_.planById(id_);
    return p.get();
}

void HealthPanel::later() { timer.start(); }

void HealthPanel::bind(const QString& planId)
{
    id_ = planId;
    // Moving the generation on makes an answer still under way fail the comparison in run(), so a
    // report on the earlier plan can't land on this one.
    ++gen_;
    report_.reset();
    busy_ = false;
    runs_ = 0;
    showReport();
    later();
}

void HealthPanel::run()
{
    // A run started by the button replaces the pending automatic one, which would otherwise repeat
    // the same test shortly after.
    timer.stop();
    Plan* p = plan();
    if (!p)
        return;
    // Each run takes its own number: if run 3 starts while run 2 is under way, gen_ is 3 and the
    // answer that carries 2 is dropped.
    const quint64 g = ++gen_;
    ++runs_;
    busy_ = true;
    // The previous report is kept until the new answer comes; meanwhile the spinner turns, the
    // button is disabled and the all-clear text is hidden.
    showReport();
    // The answer can arrive after the panel is destroyed, so the callback holds a guarded pointer
    // and tests it before it reads gen_.
    QPointer<HealthPanel> self(this);
    engine_.checkAsync(*p, [self, g](PlanReport r) {
        if (!self || g != self->gen_)
            return;
        self->report_ = std::move(r);
        self->busy_ = false;
        self->showReport();
    });
}

// Combines the stored report with the plan as it stands now, so an edit shows in these parts at
// once, before the next test has run.
void HealthPanel::refresh()
{
    const Plan* p = plan();
    if (!p)
        return;
    const QStringList bad = p->badConds();
    // The bad conditions are read from the plan, but the row waits for a report that did not fail.
    const bool showBad = report_ && !report_->failed && !bad.isEmpty();
    badRow_->setVisible(showBad);
    if (showBad)
        badText_->setText(SimText::healthBad(p->market, p->mode.text(), bad));
    // With no candidates there is nothing to count passes against, so the trial line is left out.
    if (report_ && !report_->failed && report_->cand > 0) {
        QStringList homes;
        for (const QString& m : report_->samples)
            homes << Store::split(m).first;
        trial_->setText(SimText::healthTrial(report_->cand, report_->pass, onCount(*p), homes));
        trial_->setVisible(true);
    } else {
        trial_->setVisible(false);
    }
}

// Redraws the panel for one of three states: no report yet, a failed one, or a finished one. A
// failed report shows the failure text alone; a finished one fills the errors, the notes and the
// condition labels, and refresh() then adds what depends on the plan.
void HealthPanel::showReport()
{
    const bool errs = report_ && !report_->failed && !report_->errors.isEmpty();
    // A new sheet polishes the whole panel again: set it only when it changes.
    const QString sheet =
        QStringLiteral("#simHealth{background:%1;border:1px solid %2;border-radius:8px;}")
            .arg((errs ? Pal::warnBg() : Pal::surface2()).name(), (errs ? Pal::warnFg() : Pal::lineStrong()).name());
    if (sheet != styleSheet())
        setStyleSheet(sheet);
    title_->setColor(errs ? PlainLabel::ColorFn([] { return Pal::warnFg(); })
                          : PlainLabel::ColorFn([] { return Pal::text(); }));
    spinner_->setVisible(busy_);
    retest->setEnabled(!busy_);
    // The all-clear needs a finished report without errors and no run under way; notes do not
    // prevent it.
    okText_->setVisible(!busy_ && report_ && !report_->failed && report_->errors.isEmpty());
    const bool done = report_ && !report_->failed;
    failText_->setVisible(report_ && report_->failed);
    QStringList e, n;
    if (done) {
        for (const QString& x : report_->errors)
            e << SimText::healthError(x);
        for (const QString& x : report_->notes)
            n << SimText::healthNote(x);
    }
    errors_->setText(e.join(QLatin1Char('\n')));
    errors_->setVisible(!e.isEmpty());
    notes_->setText(n.join(QLatin1Char('\n')));
    notes_->setVisible(!n.isEmpty());
    // The condition labels are made anew on each call. Deleting a label also takes it out of its
    // parent and layout, so old ones do not pile up.
    for (QLabel* l : condLabels_)
        delete l;
    condLabels_.clear();
    if (done)
        for (const CondStat& c : report_->conds) {
            // A condition whose count is 0 is drawn in the warning colour, to stand out from the
            // others.
            const bool none = c.has == 0;
            QLabel* l = plainTextLabel(SimText::healthCond(c, report_->cand), uiFont(11.5),
                                       none ? std::function<QColor()>([] { return Pal::warnFg(); })
                                            : std::function<QColor()>([] { return Pal::text2(); }),
                                       conds_);
            conds_->layout()->addWidget(l);
            condLabels_ << l;
        }
    conds_->setVisible(!condLabels_.isEmpty());
    // Comes last because it reads report_ and decides on the bad-condition row and the trial line,
    // which are not set above.
    refresh();
}

QStringList HealthPanel::lines() const
{
    // The checks use isHidden(), the widget's own flag, instead of isVisible(), so the result is
    // the same when the panel's window is not on screen.
    QStringList out;
    if (!failText_->isHidden())
        out << failText_->text();
    // badText_ is not hidden itself, just the row around it, so that row is asked as well. Texts
    // of several lines are split to give one entry a line.
    for (QLabel* l : {errors_, badText_, notes_, trial_})
        if (!l->isHidden() && !(l == badText_ && badRow_->isHidden()))
            out << l->text().split(QLatin1Char('\n'));
    for (QLabel* l : condLabels_)
        out << l->text();
    return out;
}

// ---------------------------------------------------------------- PlanEditor

PlanEditor::PlanEditor(SimEngine& engine, Store& store, QString planId, QWidget* parent)
    : QScrollArea(parent), engine_(engine), store_(store), id_(std::move(planId))
{
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget;
    content->setStyleSheet(pageSheet());
    auto* v = new QVBoxLayout(content);
    v->setContentsMargins(12, 10, 12, 12);
    v->setSpacing(10);
    buildWarning(content, v);
    buildHealth(content, v);
    auto [lv, rv] = buildColumns(content, v);
    buildBasics(lv);
    buildConditions(lv);
    buildLeagueAndTime(lv);
    buildRightColumn(rv);
    // Handed over when the content is complete. Until then widget() is null and placeColumns()
    // returns early, so a resize during building can't reach columns that don't exist yet.
    setWidget(content);
    connectChoices();
    connectTexts();
    loadTexts();
    refresh();
}

void PlanEditor::buildWarning(QWidget* content, QVBoxLayout* v)
{
    warning = new QFrame(content);
    warning->setObjectName(QStringLiteral("bookGone"));
    // The selector names the frame by its object name, which keeps the border off the label
    // inside. HexArgb is needed to keep the background's alpha of 20; the plain name() would drop
    // it.
    warning->setStyleSheet(QStringLiteral("#bookGone{border:1px solid %1;background:%2;border-radius:6px;}")
                               .arg(kRed.name(), QColor(0xD2, 0x3B, 0x3B, 20).name(QColor::HexArgb)));
    auto* wl = new QVBoxLayout(warning);
    warningText_ = plainTextLabel(
        {}, uiFont(13, QFont::Bold), [] { return kRed; }, warning);
    warningText_->setWordWrap(true);
    wl->addWidget(warningText_);
    v->addWidget(warning);
}

void PlanEditor::buildHealth(QWidget* content, QVBoxLayout* v)
{
    // The panel's drop button counts as one edit: switch off the blocked conditions, redraw, then
    // ch(). No message is shown here, unlike in dropAndTell().
    health_ = new HealthPanel(
        engine_, id_,
        [this] {
            dropBlocked();
            refresh();
            ch();
        },
        content);
    v->addWidget(health_);
}

std::pair<QVBoxLayout*, QVBoxLayout*> PlanEditor::buildColumns(QWidget* content, QVBoxLayout* v)
{
    auto* cols = new QWidget(content);
    // A plain QBoxLayout, because placeColumns() switches its direction at run time.
    columns_ = new QBoxLayout(QBoxLayout::LeftToRight, cols);
    columns_->setContentsMargins(0, 0, 0, 0);
    columns_->setSpacing(10);
    auto* left = new QWidget(cols);
    leftColumn_ = left;
    // A fixed width also sets the minimum width, which placeColumns() reads for both columns to
    // decide whether they fit side by side.
    left->setFixedWidth(345);
    auto* lv = new QVBoxLayout(left);
    lv->setContentsMargins(0, 0, 0, 0);
    lv->setSpacing(10);
    rightColumn = new QWidget(cols);
    rightColumn->setFixedWidth(610);
    auto* rv = new QVBoxLayout(rightColumn);
    rv->setContentsMargins(0, 0, 0, 0);
    rv->setSpacing(10);
    columns_->addWidget(left, 0, Qt::AlignTop | Qt::AlignLeft);
    columns_->addWidget(rightColumn, 0, Qt::AlignTop | Qt::AlignLeft);
    columns_->addStretch(1);
    v->addWidget(cols);
    v->addStretch(1);
    return {lv, rv};
}

void PlanEditor::buildBasics(QVBoxLayout* lv)
{
    auto* basics = new Section(SimText::editorBasicsTitle(id_), leftColumn_);
    basics_ = basics;
    auto* bw = new QWidget(basics);
    auto* bf = new FlowLayout(10, 6, bw);
    name = new TextBox({}, 140);
    market = new Drop(SimText::marketChoices());
    // book, range and side start without choices, since theirs depend on the store or on other
    // plan fields; refresh() fills them.
    book = new Drop();
    mode = new Drop(SimText::modeChoices());
    range = new Drop();
    side = new Drop();
    stake = new TextBox({}, 70);
    maxPerMatch = new TextBox({}, 44);
    waterMin = new TextBox({}, 44);
    includeHT = new QCheckBox(QStringLiteral("中场休息也可出单"));
    includeHT->setFont(uiFont(12.5));
    bf->addWidget(labelled(QStringLiteral("名称"), name, bw));
    bf->addWidget(labelled(QStringLiteral("扫描类别"), market, bw));
    bf->addWidget(labelled(QStringLiteral("扫描公司"), book, bw));
    bf->addWidget(labelled(QStringLiteral("赛事类型"), mode, bw));
    bf->addWidget(labelled(QStringLiteral("赛事范围"), range, bw));
    bf->addWidget(labelled(QStringLiteral("投注方向"), side, bw));
    bf->addWidget(labelled(QStringLiteral("模拟金额"), stake, bw));
    bf->addWidget(labelled(QStringLiteral("每场最多出单"), maxPerMatch, bw));
    bf->addWidget(labelled(QStringLiteral("监测分钟（升降水/升降盘）"), waterMin, bw));
    // The check box has no label row around it, so it stands as its own row when refresh() shows
    // or hides it.
    htRow_ = includeHT;
    includeHT->setParent(bw);
    bf->addWidget(includeHT);
    basics->body()->addWidget(bw);
    lv->addWidget(basics);
}

void PlanEditor::buildConditions(QVBoxLayout* lv)
{
    // The blocks get their ranges through this lookup instead of holding pointers, so after bind()
    // the same rows work on the new plan. Null tells them that there is no plan.
    blocks_ = std::make_unique<CondBlocks>(
        [this](const QString& key) -> Rng* {
            Plan* pl = plan();
            return pl ? pl->condOf(key) : nullptr;
        },
        [this] { ch(); }, 132, true, leftColumn_);
    conds = blocks_.get();
    // Just the left sections are placed here; buildRightColumn() places the other two, so it has
    // to run later.
    for (Section* s : blocks_->left)
        lv->addWidget(s);
}

void PlanEditor::buildLeagueAndTime(QVBoxLayout* lv)
{
    auto* lg = new Section(QStringLiteral("联赛过滤与时间"), leftColumn_);
    leagueMode = new Drop(SimText::leagueModeChoices());
    leagueWords = new TextBox({}, 150);
    auto* r1 = new QWidget(lg);
    auto* r1f = new FlowLayout(10, 6, r1);
    r1f->addWidget(labelled(QStringLiteral("联赛关键字"), leagueMode, r1));
    r1f->addWidget(labelled(QStringLiteral("关键字(逗号分隔)"), leagueWords, r1));
    lg->body()->addWidget(r1);
    auto* r2 = new QWidget(lg);
    auto* r2f = new FlowLayout(4, 4, r2);
    for (int d = 1; d <= 7; ++d) {
        QPushButton* c = chip(SimText::weekdayChip(d), r2);
        r2f->addWidget(c);
        // Chips are added in day order, so day d sits at index d - 1, which is how refresh() finds
        // it.
        dayChips << c;
        connect(c, &QPushButton::clicked, this, [this, d](bool on) {
            pick([d, on](Plan& pl) {
                // The search keeps a day from being listed twice. Days stay in the order they were
                // clicked: from an empty list, 5 and then 2 gives {5, 2}.
                auto it = std::find(pl.days.begin(), pl.days.end(), d);
                if (on && it == pl.days.end())
                    pl.days.push_back(d);
                if (!on && it != pl.days.end())
                    pl.days.erase(it);
            });
        });
    }
    lg->body()->addWidget(r2);
    kickFrom = new TextBox({}, 60);
    kickTo = new TextBox({}, 60);
    auto* r3 = new QWidget(lg);
    auto* r3f = new FlowLayout(10, 6, r3);
    r3f->addWidget(labelled(QStringLiteral("开赛时间 从(HH:mm)"), kickFrom, r3));
    r3f->addWidget(labelled(QStringLiteral("到"), kickTo, r3));
    lg->body()->addWidget(r3);
    lv->addWidget(lg);
    lv->addStretch(1);
}

void PlanEditor::buildRightColumn(QVBoxLayout* rv)
{
    // Moved under rightColumn so that hiding that one widget in refresh() hides both sections.
    blocks_->progress->setParent(rightColumn);
    blocks_->tech->setParent(rightColumn);
    rv->addWidget(blocks_->progress);
    rv->addWidget(blocks_->tech);
    rv->addStretch(1);
}

void PlanEditor::connectChoices()
{
    connect(market, &Drop::chosen, this, [this](const QString& mk) {
        Plan* pl = plan();
        if (!pl)
            return;
        // Read before the assignment, to tell below whether the change crosses between the two
        // kinds of market.
        const bool wasOu = pl->isOu();
        pl->market = mk;
        // After a crossing, or when the side does not suit the new market, the side goes to that
        // kind's default: Over for isOu() markets, Strong for the rest.
        if (wasOu != pl->isOu() || !pl->sideOk())
            pl->side = pl->isOu() ? PlanSide::Over : PlanSide::Strong;
        // refresh() hides the half-time box for half markets, so the flag is cleared with it;
        // otherwise it would stay on out of sight.
        if (pl->isHalf())
            pl->includeHT = false;
        // Blocking depends on the market, so this follows the assignment, and refresh() then shows
        // the rows as they are after the drop.
        dropAndTell();
        refresh();
        ch();
    });
    connect(mode, &Drop::chosen, this, [this](const QString& m) {
        Plan* pl = plan();
        if (!pl)
            return;
        pl->mode = Coded<PlanMode>::fromText(m);
        // Live and Early do not go together: switching an Early plan to Live widens its range to
        // All.
        if (pl->mode == PlanMode::Live && pl->range == PlanRange::Early)
            pl->range = PlanRange::All;
        // Outside Live the half-time box is hidden, so its flag is cleared too.
        if (pl->mode != PlanMode::Live)
            pl->includeHT = false;
        dropAndTell();
        refresh();
        ch();
    });
    // These choices set one field each without adjusting others, so pick() does the whole edit.
    connect(book, &Drop::chosen, this, [this](const QString& b) { pick([b](Plan& pl) { pl.book = b; }); });
    connect(range, &Drop::chosen, this,
            [this](const QString& r) { pick([r](Plan& pl) { pl.range = Coded<PlanRange>::fromText(r); }); });
    connect(side, &Drop::chosen, this,
            [this](const QString& s) { pick([s](Plan& pl) { pl.side = Coded<PlanSide>::fromText(s); }); });
    connect(leagueMode, &Drop::chosen, this,
            [this](const QString& m) { pick([m](Plan& pl) { pl.leagueMode = Coded<LeagueMode>::fromText(m); }); });
    // clicked comes from the user and not from setChecked(), so a redraw does not count as an
    // edit.
    connect(includeHT, &QCheckBox::clicked, this, [this](bool on) { pick([on](Plan& pl) { pl.includeHT = on; }); });
}

void PlanEditor::connectTexts()
{
    // Typing goes straight into the plan and counts as an edit, without the refresh() that pick()
    // does. The lambdas are captured by value because the connections outlive this method.
    auto text = [this](TextBox* box, const std::function<void(Plan&, const QString&)>& apply) {
        connect(box, &TextBox::edited, this, [this, apply](const QString& t) {
            if (Plan* pl = plan()) {
                apply(*pl, t);
                ch();
            }
        });
    };
    text(name, [](Plan& pl, const QString& t) { pl.name = t; });
    text(leagueWords, [](Plan& pl, const QString& t) { pl.leagueWords = t; });
    text(kickFrom, [](Plan& pl, const QString& t) { pl.kickFrom = t; });
    text(kickTo, [](Plan& pl, const QString& t) { pl.kickTo = t; });
    // Number boxes: a text that reads replaces the field, any other leaves it; once left, the
    // box shows what the plan holds.
    using Read = std::function<std::optional<double>(const QString&)>;
    auto number = [this, text](TextBox* box, const Read& read, double (*held)(const Plan&),
                               void (*put)(Plan&, double)) {
        // Text that can't be read leaves the field as it was, yet ch() still runs after it, so it
        // is counted as a change and restarts the test wait.
        text(box, [read, put](Plan& pl, const QString& t) {
            if (auto v = read(t))
                put(pl, *v);
        });
        // With no plan there is no held value to go back to, so the typed text stays.
        box->settleOnLeave([this, read, held](const QString& t) {
            const Plan* pl = plan();
            return pl ? SimText::settledNumber(t, read(t), held(*pl)) : t;
        });
    };
    // Wraps the whole-number reader in the optional double that Read returns; the put functions
    // below convert back to int.
    const Read whole = [](const QString& t) -> std::optional<double> {
        if (auto v = SimText::readWhole(t))
            return *v;
        return std::nullopt;
    };
    number(
        stake, SimText::readReal, [](const Plan& pl) { return pl.stake; }, [](Plan& pl, double v) { pl.stake = v; });
    number(
        maxPerMatch, whole, [](const Plan& pl) { return double(pl.maxPerMatch); },
        [](Plan& pl, double v) { pl.maxPerMatch = int(v); });
    number(
        waterMin, whole, [](const Plan& pl) { return double(pl.waterMoveMin); },
        [](Plan& pl, double v) { pl.waterMoveMin = int(v); });
}

void PlanEditor::loadTexts()
{
    const Plan* p = plan();
    // Without a plan the boxes show the values of a newly made one, so no text of the previous
    // plan stays behind.
    const Plan fallback(id_);
    const Plan& P = p ? *p : fallback;
    name->setText(P.name);
    stake->setText(SimText::numberText(P.stake));
    maxPerMatch->setText(QString::number(P.maxPerMatch));
    waterMin->setText(QString::number(P.waterMoveMin));
    leagueWords->setText(P.leagueWords);
    kickFrom->setText(P.kickFrom);
    kickTo->setText(P.kickTo);
    basics_->title()->setText(SimText::editorBasicsTitle(id_));
}

void PlanEditor::showPlan(const QString& planId)
{
    if (planId == id_)
        refresh();
    else
        bind(planId);
}

void PlanEditor::bind(const QString& planId)
{
    // A box being typed in is left first: hiding moves the focus on along the chain, out of the
    // editor, and the box settles on the plan it was typed for.
    if (QWidget* f = QApplication::focusWidget(); f && isAncestorOf(f)) {
        hide();
        show();
    }
    // Set after the focus step: a box that settles on leaving looks its plan up through id_, which
    // must still name the old plan then.
    id_ = planId;
    changes_ = 0;
    loadTexts();
    blocks_->reload();
    // Must precede refresh(), which ends by refreshing the panel; the panel has its own id and
    // would still read the old plan.
    health_->bind(id_);
    refresh();
    verticalScrollBar()->setValue(0);
    horizontalScrollBar()->setValue(0);
}

bool PlanEditor::viewportEvent(QEvent* e)
{
    // The viewport also narrows when the vertical scroll bar comes.
    if (e->type() == QEvent::Resize)
        placeColumns();
    return QScrollArea::viewportEvent(e);
}

void PlanEditor::placeColumns()
{
    if (!widget())
        return; // still being built
    const QMargins m = widget()->layout()->contentsMargins();
    // With the widths set above this is 345 + 10 + 610 + 12 + 12 = 989: a viewport of 989 pixels
    // puts the columns side by side, 988 stacks them. The right column counts even while it is
    // hidden.
    const int both =
        leftColumn_->minimumWidth() + columns_->spacing() + rightColumn->minimumWidth() + m.left() + m.right();
    const auto dir = viewport()->width() >= both ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
    // Only a real change is applied, so a resize that keeps the arrangement does not cause another
    // layout pass.
    if (columns_->direction() != dir)
        columns_->setDirection(dir);
}

// Null when the engine has no plan of this id. As in the panel, the pointer is for immediate use.
Plan* PlanEditor::plan() const
{
    PlanRef p = engine_.planById(id_);
    return p.get();
}

// The closing step of an edit. Callers write the plan first, so whoever listens to edited() finds
// the new values.
void PlanEditor::ch()
{
    engine_.markDirty();
    ++changes_;
    health_->later();
    emit edited();
}

// Edits the plan through apply, or does nothing without one. The redraw comes before ch(), so the
// controls already match the plan when edited() goes out.
void PlanEditor::pick(const std::function<void(Plan&)>& apply)
{
    Plan* pl = plan();
    if (!pl)
        return;
    apply(*pl);
    refresh();
    ch();
}

// Walks the indicator table and the plan's conditions by one index, so both must keep the same
// order. It neither redraws nor marks the engine dirty; that is left to the caller.
QStringList PlanEditor::dropBlocked()
{
    QStringList out;
    Plan* pl = plan();
    if (!pl)
        return out;
    const auto& table = indTable();
    for (int i = 0; i < kIndCount; ++i) {
        Rng& r = pl->cond[size_t(i)];
        // Conditions already off are passed over, so the returned labels name just what this call
        // changed.
        if (r.on && indBlocked(table[size_t(i)].keyQ(), pl->market, pl->mode.text())) {
            r.on = false;
            out << table[size_t(i)].labelQ();
        }
    }
    return out;
}

void PlanEditor::dropAndTell()
{
    const QStringList labels = dropBlocked();
    // The conditions are dropped in any case; the message needs something dropped and an editor on
    // screen.
    if (labels.isEmpty() || !isVisible())
        return;
    say(this, SimText::dropTell(labels));
}

void PlanEditor::refresh()
{
    const Plan* pl = plan();
    if (!pl)
        return;
    const bool gone = pl->bookGone(store_.serverBooks());
    warning->setVisible(gone);
    if (gone)
        warningText_->setText(SimText::bookGoneWarning(store_.bookLabel(pl->book)));
    market->showValue(pl->market);
    // The book, range and side lists depend on the store, the mode and the market, so they are
    // rebuilt here instead of merely selecting a value.
    book->setChoices(SimText::bookChoices(store_, pl->book), pl->book);
    mode->showValue(pl->mode.text());
    range->setChoices(SimText::rangeChoices(pl->mode.value(), pl->range.value()), pl->range.text());
    side->setChoices(SimText::sideChoices(pl->market), pl->side.text());
    leagueMode->showValue(pl->leagueMode.text());
    const bool htShown = pl->mode == PlanMode::Live && !pl->isHalf();
    // isHidden() equals htShown exactly when the box is in the wrong state: hidden but wanted, or
    // shown but not wanted. The widget's own flag also works while the whole editor is hidden.
    if (htRow_->isHidden() == htShown)
        htRow_->setVisible(htShown);
    if (includeHT->isChecked() != pl->includeHT) {
        const QSignalBlocker b(includeHT);
        includeHT->setChecked(pl->includeHT);
    }
    for (int d = 1; d <= 7; ++d) {
        QPushButton* c = dayChips[d - 1];
        const bool on = std::find(pl->days.begin(), pl->days.end(), d) != pl->days.end();
        showChip(c, on);
    }
    // The progress and technical sections are for live plans, so the right column goes away in
    // other modes.
    const bool live = pl->mode == PlanMode::Live;
    if (rightColumn->isHidden() == live)
        rightColumn->setVisible(live);
    // A blocked condition still passes this test while it is switched on, and fails once it is
    // both blocked and off.
    blocks_->refresh([pl](const QString& key) {
        const Rng* r = pl->condOf(key);
        return !indBlocked(key, pl->market, pl->mode.text()) || (r && r->on);
    });
    health_->refresh();
}

} // namespace SimUi
