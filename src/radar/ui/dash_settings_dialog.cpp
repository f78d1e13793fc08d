#include "core/numfmt.h"
#include "core/store.h"
#include "core/ui/controls.h"
#include "core/ui/theme.h"
#include "core/ui/widgets.h"
#include "radar/dash_stake.h"
#include "radar/radar_filters.h"
#include "radar/radar_source.h"
#include "radar/radar_settings.h"
#include "radar/ui/radar_settings_dialogs.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

using RadarSettings::textOf;
using namespace SettingsUi;

namespace {

// Rules past the ones the scan reads still show, marked so.
constexpr int kScanned = RadarHub::kMaxDashRules;

QString stakeText(double v)
{
    if (std::isfinite(v) && std::floor(v) == v)
        return NumFmt::fixed(v, 0);
    return NumFmt::fixed(v, 2);
}

QHBoxLayout* rowOf(QWidget* c) { return static_cast<QHBoxLayout*>(c->layout()); }

} // namespace

QString DashRuleCard::trialText(const Json& rule)
{
    using RadarSettings::num0;
    const DashStake s = dashStake(textOf(rule, "fixSide"), RadarSettings::intOr(rule, "round", 1), 0.95, 0.95,
                                  num0(rule, "amount"), num0(rule, "ratioA"), num0(rule, "ratioB"), num0(rule, "rebA") / 100,
                                  num0(rule, "rebB") / 100);
    return QStringLiteral("试算(两边0.95)：A ") + stakeText(s.stakeA) + QStringLiteral(" / B ") + stakeText(s.stakeB)
           + QStringLiteral("，盈亏 ") + NumFmt::fixed(s.winIfA, 1) + QStringLiteral(" / ") + NumFmt::fixed(s.winIfB, 1);
}

DashRuleCard::DashRuleCard(RadarSource src, MapRef rule, const Rebuild& rebuild, std::function<void()> changed,
                           const std::function<void()>& remove, QWidget* parent)
    : QWidget(parent), src_(src), rule_(std::move(rule))
{
    setObjectName(QStringLiteral("dash-rule"));
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(8, 8, 8, 8);
    col->setSpacing(4);
    auto* head = new QHBoxLayout;
    head->setSpacing(4);
    title_ = new PlainLabel(QString(), uiFont(13.5, QFont::DemiBold), [] { return Pal::text(); }, this);
    title_->setElide(false);
    head->addWidget(title_);
    head->addSpacing(12);
    head->addWidget(new Check(rule_, "notify", rebuild, false, this));
    head->addWidget(text(QStringLiteral("推送"), this));
    head->addStretch(1);
    remove_ = textButton(QStringLiteral("删除这一对"), this);
    remove_->setObjectName(QStringLiteral("remove"));
    connect(remove_, &QPushButton::clicked, this, [remove] { remove(); });
    head->addWidget(remove_);
    col->addLayout(head);

    auto* box = new QWidget(this);
    auto* flow = new FlowLayout(8, 6, box);
    auto add = [&](QWidget* c, const char* name) {
        c->setObjectName(QString::fromLatin1(name));
        c->setParent(box);
        flow->addWidget(c);
    };
    auto label = [](QWidget* c, const QString& s) { rowOf(c)->addWidget(text(s, c)); };
    auto num = [&](QWidget* c, const char* key, int w, bool live) {
        rowOf(c)->addWidget(new NumBox(rule_, key, w, live ? changed : std::function<void()>(), c));
    };
    add(new TypesCell(QStringLiteral("dash"), rule_, rebuild, 330), "types");
    {
        QWidget* c = cell();
        label(c, QStringLiteral("启用"));
        rowOf(c)->addStretch(1);
        rowOf(c)->addWidget(new Check(rule_, "on", rebuild, true, c));
        add(c, "on");
    }
    {
        QWidget* c = cell();
        label(c, QStringLiteral("提示音"));
        rowOf(c)->addStretch(1);
        rowOf(c)->addWidget(new Check(rule_, "snd", rebuild, true, c));
        add(c, "snd");
    }
    add(new RangesCell(rule_, rebuild, 330), "ranges");
    {
        QWidget* c = cell();
        label(c, QStringLiteral("赛前 距离开赛"));
        num(c, "preFrom", 48, false);
        label(c, QStringLiteral("分钟 至"));
        num(c, "preTo", 48, false);
        label(c, QStringLiteral("分钟"));
        rowOf(c)->addStretch(1);
        add(c, "pre");
    }
    {
        QWidget* c = cell();
        label(c, QStringLiteral("提示音选择"));
        rowOf(c)->addWidget(soundDrop(src_, rule_, rebuild, 0, c), 1);
        add(c, "sndId");
    }
    {
        QWidget* c = cell(0);
        label(c, QStringLiteral("对打网站 A网"));
        auto* a = new Drop(rule_, "A", {}, rebuild, std::nullopt, 120, {}, c);
        rowOf(c)->addWidget(a);
        label(c, QStringLiteral(" VS B网"));
        auto* b = new Drop(rule_, "B", {}, rebuild, std::nullopt, 120, {}, c);
        rowOf(c)->addWidget(b);
        bookDrops_ = {a, b};
        add(c, "books");
    }
    {
        QWidget* c = cell();
        label(c, QStringLiteral("滚球 开赛"));
        num(c, "liveFrom", 48, false);
        label(c, QStringLiteral("分钟 至"));
        num(c, "liveTo", 48, false);
        label(c, QStringLiteral("分钟"));
        rowOf(c)->addStretch(1);
        add(c, "live");
    }
    {
        QWidget* c = cell();
        label(c, QStringLiteral("投注金额（固定边）"));
        amountBox_ = new NumBox(rule_, "amount", 90, changed, c);
        rowOf(c)->addWidget(amountBox_);
        label(c, QStringLiteral(" 元"));
        rowOf(c)->addStretch(1);
        add(c, "amount");
        // Next to the field, shown while a save was refused for it.
        amountError_ = new PlainLabel(QString::fromUtf8(DashBody::kAmountError), uiFont(12.5), [] { return Pal::warnFg(); });
        amountError_->setElide(false);
        add(amountError_, "amountError");
        amountError_->hide();
    }
    {
        QWidget* c = cell();
        label(c, QStringLiteral("对打网倍数 A网"));
        num(c, "ratioA", 40, true);
        label(c, QStringLiteral("倍 VS B网"));
        num(c, "ratioB", 40, true);
        label(c, QStringLiteral("倍"));
        rowOf(c)->addStretch(1);
        add(c, "ratio");
    }
    {
        QWidget* c = cell();
        label(c, QStringLiteral("总水 最低"));
        num(c, "totalMin", 56, false);
        label(c, QStringLiteral(" 至 最高"));
        num(c, "totalMax", 56, false);
        rowOf(c)->addStretch(1);
        add(c, "total");
    }
    {
        QWidget* c = cell();
        label(c, QStringLiteral("A网返水"));
        num(c, "rebA", 50, true);
        label(c, QStringLiteral("%   B网返水"));
        num(c, "rebB", 50, true);
        label(c, QStringLiteral("%"));
        rowOf(c)->addStretch(1);
        add(c, "reb");
    }
    {
        QWidget* c = cell();
        label(c, QStringLiteral("固定边"));
        static const RadarFilters::Labelled fix = {{QStringLiteral("A"), QStringLiteral("固定A网")},
                                                   {QStringLiteral("B"), QStringLiteral("固定B网")}};
        rowOf(c)->addWidget(new Drop(rule_, "fixSide", textChoices(fix), rebuild, std::nullopt, 0, {}, c), 1);
        add(c, "fixSide");
    }
    {
        QWidget* c = cell();
        label(c, QStringLiteral("赔率相加"));
        rowOf(c)->addWidget(new PairCheck(rule_, "sumMode", Json("add"), [](const Json& r) {
            return textOf(r, "sumMode") != u"mul";
        }, rebuild, c));
        rowOf(c)->addSpacing(12);
        label(c, QStringLiteral("赔率相乘"));
        rowOf(c)->addWidget(new PairCheck(rule_, "sumMode", Json("mul"), [](const Json& r) {
            return textOf(r, "sumMode") == u"mul";
        }, rebuild, c));
        rowOf(c)->addStretch(1);
        add(c, "sumMode");
    }
    {
        QWidget* c = cell();
        label(c, QStringLiteral("盘口"));
        rowOf(c)->addWidget(dispDrop(rule_, rebuild, 0, c), 1);
        add(c, "disp");
    }
    {
        QWidget* c = cell();
        label(c, QStringLiteral("非固定边四舍五入"));
        const Choices rounds = {{Json(1), QStringLiteral("个位")},       {Json(10), QStringLiteral("十位")},
                                {Json(100), QStringLiteral("百位")},     {Json(1000), QStringLiteral("千位")},
                                {Json(10000), QStringLiteral("万位")},   {Json(0), QStringLiteral("不四舍五入")}};
        rowOf(c)->addWidget(new Drop(rule_, "round", rounds, rebuild, Json(1), 0, {}, c), 1);
        add(c, "round");
    }
    {
        QWidget* c = cell();
        label(c, QStringLiteral("单边 最低"));
        num(c, "sideMin", 56, false);
        label(c, QStringLiteral(" 至 最高"));
        num(c, "sideMax", 56, false);
        rowOf(c)->addStretch(1);
        add(c, "side");
    }
    {
        QWidget* c = cell();
        label(c, QStringLiteral("同一场只出"));
        num(c, "matchLimit", 50, false);
        label(c, QStringLiteral("次；0不限"));
        rowOf(c)->addStretch(1);
        add(c, "matchLimit");
    }
    {
        QWidget* c = cell();
        label(c, QStringLiteral("同一类型只出"));
        num(c, "typeLimit", 50, false);
        label(c, QStringLiteral("次；0不限"));
        rowOf(c)->addStretch(1);
        add(c, "typeLimit");
    }
    {
        QWidget* c = cell();
        label(c, QStringLiteral("不投对头单"));
        rowOf(c)->addWidget(new Check(rule_, "noHead", rebuild, false, c));
        rowOf(c)->addStretch(1);
        label(c, QStringLiteral("同盘口只出"));
        num(c, "lineLimit", 40, false);
        label(c, QStringLiteral("次"));
        add(c, "noHead");
    }
    {
        QWidget* c = cell();
        trial_ = new QLabel(c);
        trial_->setObjectName(QStringLiteral("trial"));
        trial_->setTextFormat(Qt::PlainText);
        trial_->setWordWrap(true);
        trial_->setFont(uiFont(12));
        trial_->setMaximumHeight(QFontMetrics(trial_->font()).lineSpacing() * 2 + 2);
        trial_->setToolTip(QStringLiteral("两边都是 0.95（香港盘）时，按上面的倍数、固定边、四舍五入、返水算出的投注额和盈亏。修改金额、倍数或返水后立即更新。"));
        tintLabel(trial_, [] { return Pal::text2(); });
        rowOf(c)->addWidget(trial_, 1);
        add(c, "trial");
    }
    col->addWidget(box);
}

void DashRuleCard::refresh(int index, bool removable)
{
    const QString a = textOf(*rule_, "A"), b = textOf(*rule_, "B");
    QString title = QStringLiteral("对打规则 %1：").arg(index + 1) + (a.isEmpty() ? QStringLiteral("A网") : src_.store().bookLabel(a))
                    + QStringLiteral("  VS  ") + (b.isEmpty() ? QStringLiteral("B网") : src_.store().bookLabel(b));
    if (index >= kScanned)
        title += QStringLiteral("（不参与扫描）");
    title_->setText(title);
    if (remove_->isVisibleTo(this) != removable)
        remove_->setVisible(removable);
    const Choices books = textChoices(SettingsUi::books(src_.store(), {a, b}));
    for (Drop* d : bookDrops_)
        d->setChoices(books);
    const QString trial = trialText(*rule_);
    if (trial_->text() != trial)
        trial_->setText(trial);
    amountMarked_ = amountMarked_ && !amountValid(*rule_);
    if (amountError_->isVisibleTo(this) != amountMarked_)
        amountError_->setVisible(amountMarked_);
    refreshBound(this);
}

bool DashRuleCard::amountValid(const Json& rule)
{
    const double v = RadarSettings::num0(rule, "amount");
    return std::isfinite(v) && v > 0;
}

void DashRuleCard::markAmount()
{
    amountMarked_ = true;
    amountError_->show();
}

void DashRuleCard::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
    p.setPen(QPen(Pal::line(), 1));
    p.drawPath(path);
}

// ---------------------------------------------------------------- the rules

DashBody::DashBody(RadarSource src, int width, QWidget* parent) : QWidget(parent), src_(src)
{
    setObjectName(QStringLiteral("dash-settings"));
    if (const Json* list = RadarSettings::entry(src_.settings(QStringLiteral("dash")), "rules"); list && list->is_array())
        for (const Json& r : *list)
            rules_.push_back(std::make_shared<Json>(RadarSettings::dashRule(r.is_object() ? &r : nullptr)));
    if (rules_.empty())
        rules_.push_back(std::make_shared<Json>(RadarSettings::dashRuleDefaults()));
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    QLabel* help = plainTextLabel(QStringLiteral("每场和每类型次数按所有对打公司累计；同盘口次数按同一对公司累计，0表示不限。对头单按同场、同类型判断，不区分盘口；清空历史后重新计算。金额仍按打水计算器配平。"),
                                  uiFont(12), [] { return Pal::text2(); }, this);
    help->setObjectName(QStringLiteral("help"));
    col->addWidget(help);
    col->addSpacing(8);
    cardsBox_ = new QVBoxLayout;
    cardsBox_->setSpacing(10);
    col->addLayout(cardsBox_);
    col->addSpacing(6);
    add_ = addButton(QStringLiteral("点击添加新对打公司"), this);
    add_->setObjectName(QStringLiteral("add"));
    connect(add_, &QPushButton::clicked, this, &DashBody::addRule);
    col->addWidget(add_, 0, Qt::AlignHCenter);
    col->addStretch(1);
    setMinimumWidth(std::min(width, 340));
    refresh();
}

DashBody::~DashBody() = default;

Rebuild DashBody::rebuilder() { return rebuilderOf(this); }

void DashBody::refresh()
{
    QPointer<DashBody> self(this);
    const bool removable = rules_.size() > 1;
    const bool structure = syncCards(
        cardsBox_, cards_, rules_,
        [this, self](const MapRef& r) {
            std::weak_ptr<Json> weak = r;
            return new DashRuleCard(
                src_, r, rebuilder(), [self] { if (self) self->refresh(); },
                [self, weak] {
                    if (self)
                        if (MapRef m = weak.lock())
                            self->removeRule(m);
                },
                this);
        },
        [removable](DashRuleCard* card, int i) { card->refresh(i, removable); });
    add_->setEnabled(rules_.size() < size_t(kMaxRules));
    if (structure && relayout)
        relayout();
}

void DashBody::addRule()
{
    if (rules_.size() >= size_t(kMaxRules))
        return;
    rules_.push_back(std::make_shared<Json>(RadarSettings::dashRuleDefaults()));
    refresh();
}

void DashBody::removeRule(const MapRef& rule)
{
    if (rules_.size() < 2)
        return;
    rules_.erase(std::remove(rules_.begin(), rules_.end(), rule), rules_.end());
    refresh();
}

bool DashBody::save()
{
    for (const MapRef& r : rules_)
        for (const char* key : {"matchLimit", "typeLimit", "lineLimit"}) {
            const Json* v = RadarSettings::entry(*r, key);
            if (!v || v->is_null())
                continue;
            const double d = v->is_number() ? v->get<double>() : -1;
            if (!v->is_number() || !std::isfinite(d) || d < 0 || std::floor(d) != d) {
                showSnack(this, QString::fromUtf8(kLimitError), 4000);
                return false;
            }
        }
    // A stake that did not read as a number is 0 here: such a rule would never find a hit.
    DashRuleCard* first = nullptr;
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
        for (QWidget* w = parentWidget(); w; w = w->parentWidget())
            if (auto* scroll = qobject_cast<QScrollArea*>(w)) {
                scroll->ensureWidgetVisible(box, 20, 60);
                break;
            }
        box->setFocus(Qt::OtherFocusReason);
        box->selectAll();
        return false;
    }
    Json list = Json::array();
    for (const MapRef& r : rules_) {
        Json copy = *r;
        Json types = Json::array(), ranges = Json::array();
        for (const QString& t : RadarFilters::radarSelectedTypes(QStringLiteral("dash"), copy))
            types.push_back(JsonUtil::toStd(t));
        for (const QString& g : RadarFilters::radarSelectedRanges(copy))
            ranges.push_back(JsonUtil::toStd(g));
        copy["types"] = std::move(types);
        copy["ranges"] = std::move(ranges);
        list.push_back(std::move(copy));
    }
    src_.updateSettings(QStringLiteral("dash"), Json{{"rules", std::move(list)}});
    return true;
}

RadarSettingsDialog* showDashSettings(QWidget* context, RadarSource src)
{
    const int width = std::clamp(windowWidth(context) - 80, 340, 1040);
    auto* body = new DashBody(src, width);
    RadarSettingsDialog* dialog = openFrame(context, QStringLiteral("打水雷达设置"), scrollBody(body, width),
                                            [body] { return body->save(); });
    if (dialog) {
        QPointer<RadarSettingsDialog> d(dialog);
        body->relayout = [d] {
            if (d)
                d->relayout();
        };
    }
    return dialog;
}

RadarSettingsDialog* showRadarSettings(QWidget* context, RadarSource src, const QString& type)
{
    if (type == u"dash")
        return showDashSettings(context, src);
    if (type == u"water")
        return showWaterSettings(context, src);
    return showGroupedRadarSettings(context, src, type);
}
