/*
 * Builds the settings window of the dash radar: a column of rule cards, edited on private copies
 * and written back together on save. DashBody holds the rules as shared JSON objects, and a card's
 * controls point at the same object, so what they write is what save() later reads. Changes come
 * back through callbacks to DashBody::refresh(), which matches the cards to the rule list and
 * renews titles, book choices and the trial split. save() checks the limits, then the amounts, and
 * hands the list to RadarSource only when both pass. The functions at the end pick and open the
 * dialog for a radar type.
 */
#include "core/numfmt.h"
#include "core/store.h"
#include "core/ui/controls.h"
#include "core/ui/theme.h"
#include "core/ui/widgets.h"
#include "radar/dash_rule.h"
#include "radar/dash_stake.h"
#include "radar/radar_filters.h"
#include "radar/radar_keys.h"
#include "radar/radar_source.h"
#include "radar/radar_settings.h"
#include "radar/ui/radar_settings_dialogs.h"

#include <QHBoxLayout>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

using namespace RadarKeys;
using namespace SettingsUi;

namespace {

// Rules past the ones the scan reads still show, marked so.
constexpr int kScanned = RadarHub::kMaxDashRules;

// Whole stakes print without decimals, others with two: 1000 gives "1000", 333.5 gives "333.50". A
// value that is not finite fails the first test and takes the two-decimal path.
QString stakeText(double v)
{
    if (std::isfinite(v) && std::floor(v) == v)
        return NumFmt::fixed(v, 0);
    return NumFmt::fixed(v, 2);
}

// The cast is unchecked: the widget must already have a QHBoxLayout as its layout, as the cells
// from cell() are expected to. Any other layout, or none, would be undefined behaviour at the
// first addWidget.
QHBoxLayout* rowOf(QWidget* c) { return static_cast<QHBoxLayout*>(c->layout()); }

} // namespace

// Depends on the rule alone, so refresh() can call it after each edit and compare the result with
// the text on screen. Both odds are fixed at 0.95; the amount, ratios, rounding, rebates and fixed
// side come from the rule.
QString DashRuleCard::trialText(const Json& rule)
{
    const DashRule r = dashRuleOf(rule);
    const DashStake s = dashStake(r.fixed, r.round, 0.95, 0.95, r.amount, r.ratioA, r.ratioB, r.rebA, r.rebB);
    return QStringLiteral("试算(两边0.95)：A ") + stakeText(s.stakeA) + QStringLiteral(" / B ") + stakeText(s.stakeB)
        + QStringLiteral("，盈亏 ") + NumFmt::fixed(s.winIfA, 1) + QStringLiteral(" / ") + NumFmt::fixed(s.winIfB, 1);
}

// The flow of a rule card's cells and the makers its cells share.
struct DashRuleCard::Cells {
    QWidget* box;
    FlowLayout* flow;
    MapRef rule;
    // Handed to drops, checks and the range and type cells; number fields get `changed` or nothing
    // instead.
    Rebuild rebuild;
    std::function<void()> changed; // for the fields the trial split reads

    // The name becomes the Qt object name, by which a cell can be found; most cells use their
    // settings key. The cell moves under the box whose flow lays it out.
    void add(QWidget* c, const char* name)
    {
        c->setObjectName(QString::fromLatin1(name));
        c->setParent(box);
        flow->addWidget(c);
    }
    static void label(QWidget* c, const QString& s) { rowOf(c)->addWidget(text(s, c)); }
    void num(QWidget* c, const char* key, int w, bool live)
    {
        // A field that is not live gets an empty callback, so editing it does not refresh the
        // cards. Live ones are those the trial split depends on: amount, ratios and rebates.
        rowOf(c)->addWidget(new NumBox(rule, key, w, live ? changed : std::function<void()>(), c));
    }
    // A cell of two numbers between labels: "before from middle to after".
    void pairCell(const char* name, const QString& before, const char* from, const QString& middle, const char* to,
                  const QString& after, int w, bool live)
    {
        QWidget* c = cell();
        label(c, before);
        num(c, from, w, live);
        label(c, middle);
        num(c, to, w, live);
        // An empty `after` adds no label, as in the total and side cells, which end with their
        // second number.
        if (!after.isEmpty())
            label(c, after);
        rowOf(c)->addStretch(1);
        add(c, name);
    }
    // A labelled switch at the cell's right.
    void checkCell(const char* key, const QString& name)
    {
        QWidget* c = cell();
        label(c, name);
        rowOf(c)->addStretch(1);
        rowOf(c)->addWidget(new Check(rule, key, rebuild, true, c));
        add(c, key);
    }
    void limitCell(const char* key, const QString& before)
    {
        // The field itself does not enforce a whole number; DashBody::save() refuses a bad limit.
        QWidget* c = cell();
        label(c, before);
        num(c, key, 50, false);
        label(c, QStringLiteral("次；0不限"));
        rowOf(c)->addStretch(1);
        add(c, key);
    }
};

DashRuleCard::DashRuleCard(RadarSource src, MapRef rule, Rebuild rebuild, std::function<void()> changed,
                           std::function<void()> remove, QWidget* parent)
    : QWidget(parent), src_(src), rule_(std::move(rule))
{
    setObjectName(QStringLiteral("dash-rule"));
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(8, 8, 8, 8);
    col->setSpacing(4);
    // The head gets a copy of `rebuild`, because the cells below still need it; `remove` is used
    // nowhere else and can be moved.
    const CardHead head =
        addCardHead(col, this, uiFont(13.5, QFont::DemiBold), rule_, rebuild,
                    {{kNotify, QStringLiteral("推送"), false}}, QStringLiteral("删除这一对"), std::move(remove));
    title_ = head.title;
    remove_ = head.remove;

    auto* box = new QWidget(this);
    // Aggregate initialisation follows the member order of Cells. `rebuild` and `changed` are
    // moved away here, so code after this line must use the ones in `cells`.
    Cells cells{box, new FlowLayout(8, 6, box), rule_, std::move(rebuild), std::move(changed)};
    // The order of these calls is the order of the cells in the flow. They also set the pointers
    // that refresh() uses without a null check (book drops, amount error, trial label), so all
    // must run before the first refresh().
    addScopeCells(cells);
    addStakeCells(cells);
    addLimitCells(cells);
    addTrialCell(cells);
    col->addWidget(box);
}

// What the rule watches and when: types, switches, ranges, times, sound and the two books.
void DashRuleCard::addScopeCells(Cells& cells)
{
    cells.add(new TypesCell(QStringLiteral("dash"), rule_, cells.rebuild, 330), kTypes);
    cells.checkCell(kOn, QStringLiteral("启用"));
    cells.checkCell(kSnd, QStringLiteral("提示音"));
    cells.add(new RangesCell(rule_, cells.rebuild, 330), kRanges);
    cells.pairCell("pre", QStringLiteral("赛前 距离开赛"), kPreFrom, QStringLiteral("分钟 至"), kPreTo,
                   QStringLiteral("分钟"), 48, false);
    {
        QWidget* c = cell();
        Cells::label(c, QStringLiteral("提示音选择"));
        rowOf(c)->addWidget(soundDrop(src_, rule_, cells.rebuild, 0, c), 1);
        cells.add(c, kSndId);
    }
    {
        QWidget* c = cell(0);
        Cells::label(c, QStringLiteral("对打网站 A网"));
        // Both book drops start without choices; refresh() fills them, since the list depends on
        // the store and on the two books picked now.
        auto* a = new Drop(rule_, kA, {}, cells.rebuild, std::nullopt, 120, {}, c);
        rowOf(c)->addWidget(a);
        Cells::label(c, QStringLiteral(" VS B网"));
        auto* b = new Drop(rule_, kB, {}, cells.rebuild, std::nullopt, 120, {}, c);
        rowOf(c)->addWidget(b);
        bookDrops_ = {a, b};
        cells.add(c, "books");
    }
    cells.pairCell("live", QStringLiteral("滚球 开赛"), kLiveFrom, QStringLiteral("分钟 至"), kLiveTo,
                   QStringLiteral("分钟"), 48, false);
}

// The stake and the bounds of the odds: amount, ratios, totals, rebates, fixed side, sum, display,
// rounding and the single side.
void DashRuleCard::addStakeCells(Cells& cells)
{
    {
        QWidget* c = cell();
        Cells::label(c, QStringLiteral("投注金额（固定边）"));
        // Kept as a member so that a refused save can scroll to this field and focus it.
        amountBox_ = new NumBox(rule_, kAmount, 90, cells.changed, c);
        rowOf(c)->addWidget(amountBox_);
        Cells::label(c, QStringLiteral(" 元"));
        rowOf(c)->addStretch(1);
        cells.add(c, kAmount);
        // Next to the field, shown while a save was refused for it.
        amountError_ =
            new PlainLabel(QString::fromUtf8(DashBody::kAmountError), uiFont(12.5), [] { return Pal::warnFg(); });
        amountError_->setElide(false);
        cells.add(amountError_, "amountError");
        // An explicit hide keeps the message hidden when Qt shows the card; only markAmount()
        // brings it up.
        amountError_->hide();
    }
    cells.pairCell("ratio", QStringLiteral("对打网倍数 A网"), kRatioA, QStringLiteral("倍 VS B网"), kRatioB,
                   QStringLiteral("倍"), 40, true);
    cells.pairCell("total", QStringLiteral("总水 最低"), kTotalMin, QStringLiteral(" 至 最高"), kTotalMax, {}, 56,
                   false);
    cells.pairCell("reb", QStringLiteral("A网返水"), kRebA, QStringLiteral("%   B网返水"), kRebB, QStringLiteral("%"),
                   50, true);
    {
        QWidget* c = cell();
        Cells::label(c, QStringLiteral("固定边"));
        static const RadarFilters::Labelled fix = {{QStringLiteral("A"), QStringLiteral("固定A网")},
                                                   {QStringLiteral("B"), QStringLiteral("固定B网")}};
        rowOf(c)->addWidget(new Drop(rule_, kFixSide, textChoices(fix), cells.rebuild, std::nullopt, 0, {}, c), 1);
        cells.add(c, kFixSide);
    }
    {
        QWidget* c = cell();
        Cells::label(c, QStringLiteral("赔率相加"));
        // The two checks share one key and split its values between them: "mul" lights the second,
        // anything else, a missing value included, lights this one. So exactly one is lit whatever
        // is stored.
        rowOf(c)->addWidget(new PairCheck(
            rule_, kSumMode, Json("add"), [](const Json& r) { return JsonField::textOr(r, kSumMode) != u"mul"; },
            cells.rebuild, c));
        rowOf(c)->addSpacing(12);
        Cells::label(c, QStringLiteral("赔率相乘"));
        rowOf(c)->addWidget(new PairCheck(
            rule_, kSumMode, Json("mul"), [](const Json& r) { return JsonField::textOr(r, kSumMode) == u"mul"; },
            cells.rebuild, c));
        rowOf(c)->addStretch(1);
        cells.add(c, kSumMode);
    }
    {
        QWidget* c = cell();
        Cells::label(c, QStringLiteral("盘口"));
        rowOf(c)->addWidget(dispDrop(rule_, cells.rebuild, 0, c), 1);
        cells.add(c, kDisp);
    }
    {
        QWidget* c = cell();
        Cells::label(c, QStringLiteral("非固定边四舍五入"));
        // The stored number is the rounding unit, so 100 rounds to hundreds; 0 turns rounding off.
        const Choices rounds = {{Json(1), QStringLiteral("个位")},     {Json(10), QStringLiteral("十位")},
                                {Json(100), QStringLiteral("百位")},   {Json(1000), QStringLiteral("千位")},
                                {Json(10000), QStringLiteral("万位")}, {Json(0), QStringLiteral("不四舍五入")}};
        rowOf(c)->addWidget(new Drop(rule_, kRound, rounds, cells.rebuild, Json(1), 0, {}, c), 1);
        cells.add(c, kRound);
    }
    cells.pairCell("side", QStringLiteral("单边 最低"), kSideMin, QStringLiteral(" 至 最高"), kSideMax, {}, 56, false);
}

// How often the rule may issue: per match, per type, and the head-to-head guard with its line limit.
void DashRuleCard::addLimitCells(Cells& cells)
{
    cells.limitCell(kMatchLimit, QStringLiteral("同一场只出"));
    cells.limitCell(kTypeLimit, QStringLiteral("同一类型只出"));
    QWidget* c = cell();
    Cells::label(c, QStringLiteral("不投对头单"));
    rowOf(c)->addWidget(new Check(rule_, kNoHead, cells.rebuild, false, c));
    rowOf(c)->addStretch(1);
    Cells::label(c, QStringLiteral("同盘口只出"));
    cells.num(c, kLineLimit, 40, false);
    Cells::label(c, QStringLiteral("次"));
    // One cell holds two settings, the guard and the line limit, and is named after the guard.
    cells.add(c, kNoHead);
}

// The trial split at 0.95 on both sides, refreshed as its fields change.
void DashRuleCard::addTrialCell(Cells& cells)
{
    QWidget* c = cell();
    trial_ = new QLabel(c);
    trial_->setObjectName(QStringLiteral("trial"));
    trial_->setTextFormat(Qt::PlainText);
    trial_->setWordWrap(true);
    trial_->setFont(uiFont(12));
    // Room for two lines plus two pixels, so a longer result cannot make the cell grow as the user
    // types.
    trial_->setMaximumHeight(QFontMetrics(trial_->font()).lineSpacing() * 2 + 2);
    trial_->setToolTip(QStringLiteral(
        "两边都是 "
        "0.95（香港盘）时，按上面的倍数、固定边、四舍五入、返水算出的投注额和盈亏。修改金额、倍数或返水后立即更新。"));
    tintLabel(trial_, [] { return Pal::text2(); });
    rowOf(c)->addWidget(trial_, 1);
    cells.add(c, "trial");
}

// Brings an existing card up to date without recreating its controls, so a field being edited
// stays in place. `index` counts from 0, the title from 1.
void DashRuleCard::refresh(int index, bool removable)
{
    const QString a = JsonField::textOr(*rule_, kA), b = JsonField::textOr(*rule_, kB);
    QString title = QStringLiteral("对打规则 %1：").arg(index + 1)
        + (a.isEmpty() ? QStringLiteral("A网") : src_.store().bookLabel(a)) + QStringLiteral("  VS  ")
        + (b.isEmpty() ? QStringLiteral("B网") : src_.store().bookLabel(b));
    if (index >= kScanned)
        title += QStringLiteral("（不参与扫描）");
    title_->setText(title);
    // isVisibleTo(this) asks whether the button would show if the card did; isVisible() would be
    // false for a card not yet on screen. Comparing first avoids needless layout work.
    if (remove_->isVisibleTo(this) != removable)
        remove_->setVisible(removable);
    const Choices books = textChoices(SettingsUi::books(src_.store(), {a, b}));
    for (Drop* d : bookDrops_)
        d->setChoices(books);
    const QString trial = trialText(*rule_);
    if (trial_->text() != trial)
        trial_->setText(trial);
    // This can only clear the mark, never set it. After a refused save, typing 500 removes the
    // message; going back to 0 does not bring it back until the next save.
    amountMarked_ = amountMarked_ && !amountValid(*rule_);
    if (amountError_->isVisibleTo(this) != amountMarked_)
        amountError_->setVisible(amountMarked_);
    refreshBound(this);
}

// A missing amount falls back to 0 and so fails, as do negative and non-finite values.
bool DashRuleCard::amountValid(const Json& rule)
{
    const double v = JsonField::numberOr(rule, kAmount, 0.0);
    return std::isfinite(v) && v > 0;
}

void DashRuleCard::markAmount()
{
    // The flag keeps the message up through later refreshes while the amount stays invalid.
    amountMarked_ = true;
    amountError_->show();
}

void DashRuleCard::paintEvent(QPaintEvent*) { paintCard(this, 5); }

// ---------------------------------------------------------------- the rules

DashBody::DashBody(RadarSource src, int width, QWidget* parent) : QWidget(parent), src_(src)
{
    setObjectName(QStringLiteral("dash-settings"));
    // The cards edit these new objects, not the stored settings, so closing without saving changes
    // nothing. A list entry that is not an object is passed as null and still gets a card.
    if (const Json* list = JsonField::member(src_.settings(QStringLiteral("dash")), kRules); list && list->is_array())
        for (const Json& r : *list)
            rules_.push_back(std::make_shared<Json>(RadarSettings::dashRule(r.is_object() ? &r : nullptr)));
    // There is at least one rule from here on; removeRule() keeps it so.
    if (rules_.empty())
        rules_.push_back(std::make_shared<Json>(RadarSettings::dashRuleDefaults()));
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    QLabel* help = plainTextLabel(
        QStringLiteral("每场和每类型次数按所有对打公司累计；同盘口次数按同一对公司累计，0表示不限。对头单按同场、同类型"
                       "判断，不区分盘口；清空历史后重新计算。金额仍按打水计算器配平。"),
        uiFont(12), [] { return Pal::text2(); }, this);
    help->setObjectName(QStringLiteral("help"));
    col->addWidget(help);
    col->addSpacing(8);
    const CardList list = addCardList(col, this, QStringLiteral("点击添加新对打公司"), 6, [this] { addRule(); });
    cardsBox_ = list.box;
    add_ = list.add;
    col->addStretch(1);
    setMinimumWidth(std::min(width, 340));
    refresh();
}

DashBody::~DashBody() = default;

Rebuild DashBody::rebuilder() { return rebuilderOf(this); }

void DashBody::refresh()
{
    // The callbacks live in the cards' controls, so they hold a QPointer and do nothing once the
    // body is gone.
    QPointer<DashBody> self(this);
    const bool removable = rules_.size() > 1;
    const bool structure = syncCards(
        cardsBox_, cards_, rules_,
        [this, self](const MapRef& r) {
            return new DashRuleCard(
                src_, r, rebuilder(),
                [self] {
                    if (self)
                        self->refresh();
                },
                removerOf(this, r, &DashBody::removeRule), this);
        },
        [removable](DashRuleCard* card, int i) { card->refresh(i, removable); });
    add_->setEnabled(rules_.size() < size_t(kMaxRules));
    // The constructor's own refresh() runs before a caller can have set `relayout`, hence the
    // test.
    if (structure && relayout)
        relayout();
}

void DashBody::addRule()
{
    // Checked again although the button is disabled at the limit, so the bound does not rest on
    // the button's state.
    if (rules_.size() >= size_t(kMaxRules))
        return;
    rules_.push_back(std::make_shared<Json>(RadarSettings::dashRuleDefaults()));
    refresh();
}

void DashBody::removeRule(const MapRef& rule)
{
    if (rules_.size() < 2)
        return;
    // Compares shared pointers, not contents: of two rules with equal settings only the one whose
    // card was clicked goes.
    rules_.erase(std::remove(rules_.begin(), rules_.end(), rule), rules_.end());
    refresh();
}

bool DashBody::save()
{
    // Limits are checked first, and the first bad one ends the save with a message. A missing or
    // null limit passes.
    for (const MapRef& r : rules_)
        for (const char* key : {kMatchLimit, kTypeLimit, kLineLimit}) {
            const Json* v = JsonField::member(*r, key);
            if (!v || v->is_null())
                continue;
            // A value that is not a number becomes -1, as get<double>() would throw on a string. 0
            // and 3 pass; -1, 2.5 and text are refused.
            const double d = v->is_number() ? v->get<double>() : -1;
            if (!v->is_number() || !std::isfinite(d) || d < 0 || std::floor(d) != d) {
                showSnack(this, QString::fromUtf8(kLimitError), 4000);
                return false;
            }
        }
    // A stake that did not read as a number is 0 here: such a rule would never find a hit.
    DashRuleCard* first = nullptr;
    // The loop goes on past the first bad amount, so all cards with one are marked in a single
    // attempt; only the first gets the focus.
    for (const MapRef& r : rules_) {
        if (DashRuleCard::amountValid(*r))
            continue;
        DashRuleCard* c = card(r);
        if (!c)
            continue;
        c->markAmount();
        if (!first)
            first = c;
    }
    if (first) {
        QLineEdit* box = first->amountBox();
        // Climbs to the nearest enclosing scroll area and brings the field into view, with a
        // margin of 20 pixels sideways and 60 up and down.
        for (QWidget* w = parentWidget(); w; w = w->parentWidget())
            if (auto* scroll = qobject_cast<QScrollArea*>(w)) {
                scroll->ensureWidgetVisible(box, 20, 60);
                break;
            }
        box->setFocus(Qt::OtherFocusReason);
        box->selectAll();
        return false;
    }
    // Only the rule list is passed, and clearHits keeps its default of false, so the call does not
    // ask for the hits to be cleared.
    src_.updateSettings(QStringLiteral("dash"), Json{{kRules, withSelections(QStringLiteral("dash"), rules_)}});
    return true;
}

RadarSettingsDialog* showDashSettings(QWidget* context, RadarSource src)
{
    // The window's width less 80, held between 340 and 1040: 1000 gives 920, 380 gives 340, 1400
    // gives 1040.
    const int width = std::clamp(windowWidth(context) - 80, 340, 1040);
    auto* body = new DashBody(src, width);
    // The save callback holds a plain pointer to the body, so it must not be called after the body
    // is destroyed.
    return openBody(context, QStringLiteral("打水雷达设置"), body, width, [body] { return body->save(); });
}

RadarSettingsDialog* showRadarSettings(QWidget* context, RadarSource src, const QString& type)
{
    // Dash and water have dialogs of their own; any other type string, an unknown one too, goes to
    // the grouped dialog.
    if (type == u"dash")
        return showDashSettings(context, src);
    if (type == u"water")
        return showWaterSettings(context, src);
    return showGroupedRadarSettings(context, src, type);
}
