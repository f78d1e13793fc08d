/*
 * Builds the body of the water settings dialog, where one rule serves all companies or each listed
 * company has its own rule card. Controls edit private JSON maps taken from the live settings, and
 * nothing reaches the radar until save() puts the maps together and hands them over. The kSame
 * flag in the copy picks the mode, and refresh() brings the cards, the mode text and the add
 * button in line with it. Cards and body hold the same shared rule maps, so a card can be thrown
 * away and rebuilt without losing its edits.
 */
#include "core/store.h"
#include "core/ui/controls.h"
#include "core/ui/theme.h"
#include "core/ui/widgets.h"
#include "radar/radar_filters.h"
#include "radar/radar_keys.h"
#include "radar/radar_source.h"
#include "radar/radar_settings.h"
#include "radar/ui/radar_settings_dialogs.h"

#include <QHBoxLayout>
#include <QVBoxLayout>
#include <algorithm>

using namespace RadarKeys;
using namespace SettingsUi;

namespace {

// Pairs of a rule key and its label. The order here is the order of the check boxes on a card, and
// the static table keeps the returned reference valid.
const std::vector<std::pair<const char*, const char*>>& sideFlags()
{
    static const std::vector<std::pair<const char*, const char*>> f = {
        {kUp, "升水"},   {kDown, "降水"}, {kFav, "上盘"},  {kDog, "下盘"},
        {kHome, "主队"}, {kAway, "客队"}, {kOver, "大球"}, {kUnder, "小球"}};
    return f;
}

// Each key names both the range inside the rule and the row widget that edits it, so changing a
// key also changes that row's object name.
const std::vector<std::pair<const char*, const char*>>& ranges()
{
    static const std::vector<std::pair<const char*, const char*>> r = {
        {kPreFav, "单式上盘"},  {kPreDog, "单式下盘"},  {kPreOver, "单式大球"},  {kPreUnder, "单式小球"},
        {kLiveFav, "滚球上盘"}, {kLiveDog, "滚球下盘"}, {kLiveOver, "滚球大球"}, {kLiveUnder, "滚球小球"}};
    return r;
}

// A cell: label, then (after an optional flexible gap) the control.
QWidget* optionCell(int w, const QString& objectName)
{
    QWidget* c = cell(w);
    c->setObjectName(objectName);
    return c;
}

// The cast is unchecked: it holds only for a widget whose layout really is a QHBoxLayout, which is
// what cell() has to provide.
QHBoxLayout* rowOf(QWidget* c) { return static_cast<QHBoxLayout*>(c->layout()); }

} // namespace

// ---------------------------------------------------------------- one rule

WaterRuleCard::WaterRuleCard(RadarSource src, MapRef rule, bool perBook, const Rebuild& rebuild,
                             const std::function<void()>& remove, QWidget* parent)
    : QWidget(parent), src_(src), rule_(std::move(rule))
{
    setObjectName(perBook ? QStringLiteral("water-rule") : QStringLiteral("water-all-rule"));
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(10, 8, 10, 10);
    col->setSpacing(6);
    auto* itemsBox = new QWidget(this);
    auto* items = new FlowLayout(10, 4, itemsBox);
    // Wraps two widgets in one flow item, so a control and its label can't be split across lines.
    // Controls made without a parent get their owner here.
    auto pair = [&](QWidget* a, QWidget* b) {
        auto* w = new QWidget(itemsBox);
        auto* l = new QHBoxLayout(w);
        l->setContentsMargins(0, 0, 0, 0);
        l->setSpacing(4);
        a->setParent(w);
        b->setParent(w);
        l->addWidget(a);
        l->addWidget(b);
        items->addWidget(w);
    };
    if (perBook) {
        // The list of companies starts empty and is filled by the refresh() that ends this
        // constructor.
        book_ = new Drop(rule_, kBook, {}, rebuild, std::nullopt, 130, {}, itemsBox);
        items->addWidget(book_);
    } else {
        auto* title = new PlainLabel(
            QStringLiteral("所有公司"), uiFont(13, QFont::DemiBold), [] { return Pal::text(); }, itemsBox);
        title->setFixedWidth(90);
        items->addWidget(title);
    }
    pair(new Check(rule_, kNotify, rebuild), text(QStringLiteral("推送")));
    pair(text(QStringLiteral("赔率变化值 ")), new NumBox(rule_, kTh, 54));
    pair(text(QStringLiteral("声音 ")), soundDrop(src_, rule_, rebuild, 150));
    for (const auto& [key, label] : sideFlags())
        pair(new Check(rule_, key, rebuild, true), text(QString::fromUtf8(label)));
    if (perBook) {
        auto* del = textButton(QStringLiteral("删除"), itemsBox);
        del->setObjectName(QStringLiteral("remove"));
        // Captures the function by value, because the reference parameter may be gone by the time
        // the button is clicked.
        connect(del, &QPushButton::clicked, this, [remove] { remove(); });
        items->addWidget(del);
    }
    col->addWidget(itemsBox);
    auto* hint = new PlainLabel(
        QStringLiteral("赔率范围（香港盘水位，两个都填 0 = 不限；超出范围的赔率不提醒）"), uiFont(11.5),
        [] { return Pal::text3(); }, this);
    col->addWidget(hint);
    auto* rangesBox = new QWidget(this);
    auto* flow = new FlowLayout(12, 6, rangesBox);
    for (const auto& [key, label] : ranges()) {
        auto* row = new QWidget(rangesBox);
        row->setObjectName(QString::fromLatin1(key));
        row->setFixedWidth(228);
        auto* l = new QHBoxLayout(row);
        l->setContentsMargins(0, 0, 0, 0);
        l->setSpacing(4);
        PlainLabel* name = text(QString::fromUtf8(label) + QStringLiteral(":"), row);
        name->setFixedWidth(72);
        l->addWidget(name);
        // Index 0 edits the left end of the range and index 1 the right end, both under the same
        // key.
        l->addWidget(new RangeBox(rule_, key, 0, row));
        l->addWidget(text(QStringLiteral("~"), row));
        l->addWidget(new RangeBox(rule_, key, 1, row));
        l->addStretch(1);
        flow->addWidget(row);
    }
    col->addWidget(rangesBox);
    refresh();
}

void WaterRuleCard::refresh()
{
    // Only a per-company card has this drop-down. Its choices are read from the store again on
    // each refresh, with the rule's current company passed along.
    if (book_) {
        Choices c = textChoices(books(src_.store(), {JsonField::textOr(*rule_, kBook)}));
        book_->setChoices(std::move(c));
    }
    refreshBound(this);
}

void WaterRuleCard::paintEvent(QPaintEvent*) { paintCard(this, 5, Pal::zebra()); }

// ---------------------------------------------------------------- the dialog's body

WaterBody::WaterBody(RadarSource src, int width, QWidget* parent) : QWidget(parent), src_(src)
{
    setObjectName(QStringLiteral("water-settings"));
    const Json& live = src_.settings(QStringLiteral("water"));
    // A copy, so edits leave the live settings alone until save(). Settings that are not an object
    // start as an empty one.
    copy_ = std::make_shared<Json>(live.is_object() ? live : Json::object());
    const Json* all = JsonField::member(*copy_, kAllRule);
    allRule_ = std::make_shared<Json>(RadarSettings::waterRule(all));
    // Entries that are not objects are skipped and so drop out of the list at the next save. Each
    // rule gets its own shared map, which stays in place when the vector grows, so the cards'
    // references remain good.
    if (const Json* list = JsonField::member(*copy_, kRules); list && list->is_array())
        for (const Json& r : *list)
            if (r.is_object())
                rules_.push_back(std::make_shared<Json>(RadarSettings::waterRule(&r, JsonField::textOr(r, kBook))));

    const Rebuild rebuild = rebuilder();
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(8);
    options_ = new QWidget(this);
    options_->setObjectName(QStringLiteral("options"));
    auto* flow = new FlowLayout(8, 6, options_);
    flow->addWidget(new TypesCell(QStringLiteral("water"), copy_, rebuild, 330));
    {
        QWidget* c = optionCell(160, QStringLiteral("opt-on"));
        rowOf(c)->addWidget(text(QStringLiteral("启用升降水"), c));
        rowOf(c)->addStretch(1);
        rowOf(c)->addWidget(new Check(copy_, kOn, rebuild, false, c));
        flow->addWidget(c);
    }
    {
        QWidget* c = optionCell(150, QStringLiteral("opt-keep"));
        PlainLabel* l = text(QStringLiteral("持续监控"), c);
        l->setToolTip(QStringLiteral("勾选后记录一直留着，不会因为赔率回落而自动下架"));
        rowOf(c)->addWidget(l);
        rowOf(c)->addStretch(1);
        rowOf(c)->addWidget(new Check(copy_, kKeep, rebuild, false, c));
        flow->addWidget(c);
    }
    {
        QWidget* c = optionCell(300, QStringLiteral("opt-minutes"));
        rowOf(c)->addWidget(new NumBox(copy_, kMinutes, 50, {}, c));
        rowOf(c)->addWidget(text(QStringLiteral("分钟内赔率变化(0=与上次比)"), c));
        rowOf(c)->addStretch(1);
        flow->addWidget(c);
    }
    {
        QWidget* c = optionCell(250, QStringLiteral("opt-fast"));
        rowOf(c)->addWidget(text(QStringLiteral("急升/急降不提醒"), c));
        rowOf(c)->addWidget(new Check(copy_, kFast, rebuild, false, c));
        rowOf(c)->addWidget(text(QStringLiteral("超过"), c));
        rowOf(c)->addWidget(new NumBox(copy_, kFastMax, 48, {}, c));
        rowOf(c)->addStretch(1);
        flow->addWidget(c);
    }
    {
        QWidget* c = optionCell(200, QStringLiteral("opt-same"));
        rowOf(c)->addWidget(text(QStringLiteral("所有公司相同设置"), c));
        rowOf(c)->addStretch(1);
        // This flag is what allBooksMode() reads, so changing it decides which cards the next
        // refresh() shows.
        auto* same = new Check(copy_, kSame, rebuild, true, c);
        same->setObjectName(QLatin1String(kSame));
        rowOf(c)->addWidget(same);
        flow->addWidget(c);
    }
    flow->addWidget(new RangesCell(copy_, rebuild, 330));
    {
        QWidget* c = optionCell(280, QStringLiteral("opt-disp"));
        rowOf(c)->addWidget(text(QStringLiteral("盘口显示"), c));
        rowOf(c)->addWidget(dispDrop(copy_, rebuild, 0, c), 1);
        flow->addWidget(c);
    }
    // For the plain cells: the control is made without a parent and is adopted by its cell here.
    auto labelled = [&](int w, const char* name, const QString& label, QWidget* control) {
        QWidget* c = optionCell(w, QString::fromLatin1(name));
        rowOf(c)->addWidget(text(label, c));
        rowOf(c)->addStretch(1);
        control->setParent(c);
        rowOf(c)->addWidget(control);
        flow->addWidget(c);
    };
    labelled(120, "opt-snd", QStringLiteral("声音"), new Check(copy_, kSnd, rebuild));
    labelled(170, "opt-preMin", QStringLiteral("赛前N分钟"), new NumBox(copy_, kPreMin, 50));
    labelled(180, "opt-endMin", QStringLiteral("完场前N分钟"), new NumBox(copy_, kEndMin, 50));
    labelled(170, "opt-dec", QStringLiteral("小数位(2或3)"), new NumBox(copy_, kDec, 44));
    col->addWidget(options_);

    mode_ = new PlainLabel(
        QString(), uiFont(12), [] { return Pal::text2(); }, this);
    mode_->setObjectName(QStringLiteral("mode"));
    col->addWidget(mode_);
    // The returned box and button must be stored before the refresh() below, which uses both.
    const CardList list = addCardList(col, this, QStringLiteral("添加一家公司的升降水规则"), 0, [this] { addRule(); });
    cardsBox_ = list.box;
    add_ = list.add;
    col->addStretch(1);
    // Caps the minimum at 340 so the body can shrink below the width it was given: 1010 gives 340,
    // while 300 stays 300.
    setMinimumWidth(std::min(width, 340));
    refresh();
}

WaterBody::~WaterBody() = default;

Rebuild WaterBody::rebuilder() { return rebuilderOf(this); }

// Only an explicit boolean false selects the per-company mode. A missing key, or a value of
// another type such as the number 0, counts as one rule for all.
bool WaterBody::allBooksMode() const
{
    const Json* same = JsonField::member(*copy_, kSame);
    return !(same && same->is_boolean() && !same->get<bool>());
}

// Brings the widgets in line with the maps and can be called repeatedly. It notes in structure
// whether cards or the add button came or went, and asks for a new layout only then.
void WaterBody::refresh()
{
    bool structure = false;
    const bool all = allBooksMode();
    mode_->setText(all ? QStringLiteral("所有公司用同一条规则：")
                       : QStringLiteral("只监控下面列出的公司，每家一条规则（没有列出的公司不监控）："));
    // Hides the card at once, since deleteLater() leaves it alive until the event loop runs and it
    // would otherwise stay on screen.
    auto drop = [this](WaterRuleCard* c) {
        cardsBox_->removeWidget(c);
        c->hide();
        c->deleteLater();
    };
    // The cards of the mode not shown go; shown again later they start from their maps.
    if (all) {
        for (WaterRuleCard* c : cards_)
            drop(c);
        // Has to be read before clear(), or the removal of the cards would go unnoticed.
        structure |= !cards_.isEmpty();
        cards_.clear();
        if (!allCard_) {
            allCard_ = new WaterRuleCard(src_, allRule_, false, rebuilder(), {}, this);
            cardsBox_->addWidget(allCard_);
            structure = true;
        }
        allCard_->refresh();
    } else {
        if (allCard_) {
            drop(allCard_);
            allCard_ = nullptr;
            structure = true;
        }
        // Cards are matched to rules_ by the shared maps; the first function makes a card for a
        // rule, the second refreshes a card.
        structure |= syncCards(
            cardsBox_, cards_, rules_,
            [this](const MapRef& r) {
                return new WaterRuleCard(src_, r, true, rebuilder(), removerOf(this, r, &WaterBody::removeRule), this);
            },
            [](WaterRuleCard* card, int) { card->refresh(); });
    }
    // The button belongs to the per-company mode, so being visible while all is true, or hidden
    // while it is false, means it must flip. isVisibleTo() is used because isVisible() would be
    // false as long as the dialog itself is not shown.
    if (add_->isVisibleTo(this) == all) {
        add_->setVisible(!all);
        structure = true;
    }
    refreshBound(options_);
    // relayout may be empty, as during the constructor's own refresh(), before a caller could set
    // it.
    if (structure && relayout)
        relayout();
}

void WaterBody::addRule()
{
    // The new rule has no company yet; it gets a card at once, but save() leaves it out until one
    // is chosen.
    rules_.push_back(std::make_shared<Json>(RadarSettings::waterRuleDefaults(QString())));
    refresh();
}

void WaterBody::removeRule(const MapRef& rule)
{
    // Compares the shared pointers, not the contents, so of two rules with equal values only the
    // one meant goes. The argument must not refer to an element of rules_, because the elements
    // move during the search.
    rules_.erase(std::remove(rules_.begin(), rules_.end(), rule), rules_.end());
    refresh();
}

// Writes the rules of both modes, whichever is showing, so switching modes loses neither.
// Per-company rules without a company are left out: three cards with one unset save two rules.
void WaterBody::save()
{
    Json& w = *copy_;
    w[kAllRule] = *allRule_;
    Json list = Json::array();
    for (const MapRef& r : rules_)
        if (!JsonField::textOr(*r, kBook).isEmpty())
            list.push_back(*r);
    w[kRules] = std::move(list);
    // Runs on the finished map, after both rule entries are in place and before it is handed to
    // the radar.
    RadarFilters::materializeRadarFilters(QStringLiteral("water"), w);
    src_.updateSettings(QStringLiteral("water"), w);
}

RadarSettingsDialog* showWaterSettings(QWidget* context, RadarSource src)
{
    // Leaves 80 pixels of the window free, within limits: a window of 800 gives 720, one of 1200
    // is held to 1010, and one of 400 is raised to 340.
    const int width = std::clamp(windowWidth(context) - 80, 340, 1010);
    auto* body = new WaterBody(src, width);
    return openBody(context, QStringLiteral("升降水设置"), body, width, [body] {
        body->save();
        return true;
    });
}
