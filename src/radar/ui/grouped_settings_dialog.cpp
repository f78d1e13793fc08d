/*
 * Builds the settings dialog for radars whose settings are a list of groups, then checks and
 * stores those groups. Each group is a Json shared by GroupedBody and the GroupCard that shows it,
 * so what the controls write there is what save() reads later. GroupedBody::refresh() syncs the
 * cards with the groups, and each card then compares the cell ids it wants with the cells it has,
 * building or dropping just the difference. The radar source receives the edits only through
 * save(), once the enabled groups have passed its checks.
 */
#include "core/store.h"
#include "core/ui/controls.h"
#include "core/ui/theme.h"
#include "core/ui/widgets.h"
#include "radar/radar_filters.h"
#include "radar/radar_keys.h"
#include "radar/radar_source.h"
#include "radar/radar_message.h"
#include "radar/radar_settings.h"
#include "radar/ui/radar_settings_dialogs.h"

#include <QHBoxLayout>
#include <QVBoxLayout>
#include <algorithm>

using RadarFilters::Fld;
using namespace RadarKeys;
using namespace SettingsUi;

namespace {

const RadarFilters::Labelled& legsChoices()
{
    // Each pair is the stored value followed by its label. The list is static because the function
    // returns a reference to it.
    static const RadarFilters::Labelled c = {{QStringLiteral("both"), QStringLiteral("双向扫描")},
                                             {QStringLiteral("home"), QStringLiteral("主队 / 大球")},
                                             {QStringLiteral("away"), QStringLiteral("客队 / 小球")}};
    return c;
}

const RadarFilters::Labelled& fixedChoices()
{
    static const RadarFilters::Labelled c = {{QStringLiteral("A"), QStringLiteral("固定 A 网")},
                                             {QStringLiteral("B"), QStringLiteral("固定 B 网")}};
    return c;
}

const RadarFilters::Labelled& roundChoices()
{
    static const RadarFilters::Labelled c = {{QStringLiteral("round"), QStringLiteral("四舍五入")},
                                             {QStringLiteral("ceil"), QStringLiteral("向上")},
                                             {QStringLiteral("floor"), QStringLiteral("向下")}};
    return c;
}

// The third choice appears only while the group still stores "legacy". GroupCard::refresh() sets
// the choices again, so once the user picks 2 or 3 that choice is gone.
Choices countChoices(bool legacy)
{
    // The counts are JSON strings, not numbers, matching the text comparisons with "3" in
    // wantedCells() and save().
    Choices c = {{Json("2"), QStringLiteral("两家公司")}, {Json("3"), QStringLiteral("三家公司")}};
    if (legacy)
        c.emplace_back(Json("legacy"), QStringLiteral("沿用旧设置"));
    return c;
}

Fld numField(const QString& key, const QString& label) { return Fld{key, label, QStringLiteral("num"), {}}; }
Fld selField(const QString& key, const QString& label, const RadarFilters::Labelled& choices)
{
    return Fld{key, label, QStringLiteral("sel"), choices};
}

} // namespace

// ---------------------------------------------------------------- one group

GroupCard::GroupCard(RadarSource src, QString type, MapRef group, Rebuild rebuild, const std::function<void()>& remove,
                     QWidget* parent)
    : QWidget(parent), src_(src), type_(std::move(type)), group_(std::move(group)), rebuild_(std::move(rebuild))
{
    // The constructor builds the head and an empty flow box. The cells come with the first
    // refresh(), because they depend on the group's values.
    setObjectName(QStringLiteral("group-card"));
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(12, 10, 12, 12);
    col->setSpacing(8);
    const CardHead head =
        addCardHead(col, this, uiFont(14, QFont::Bold), group_, rebuild_,
                    {{kEnabled, QStringLiteral("启用本组"), true}, {kNotify, QStringLiteral("推送"), false}},
                    QStringLiteral("删除本组"), remove);
    title_ = head.title;
    remove_ = head.remove;
    auto* flowBox = new QWidget(this);
    flow_ = new FlowLayout(8, 5, flowBox);
    col->addWidget(flowBox);
}

void GroupCard::paintEvent(QPaintEvent*) { paintCard(this, 8, Pal::surface2()); }

// Lists the ids of the cells this group needs now, in display order. An id is a plain key, a key
// with a "|mode" suffix, or "f|" plus the key of a table field; makeCell() decodes all three
// forms. For eu with count "3" the order is the count, books A, B and C, a fee and rebate pair for
// each of the three, then the remaining table fields.
QStringList GroupCard::wantedCells() const
{
    const Json& g = *group_;
    const bool mis = type_ == u"mis", eu = type_ == u"eu", line = type_ == u"line";
    const QString count = JsonField::textOr(g, kCount);
    const bool legacy = eu && count == u"legacy";
    const bool percent = JsonField::isTrue(g, kCalculatorPercent);
    QStringList keys;
    if (line)
        keys << QLatin1String(kBook);
    if (eu)
        keys << QLatin1String(kCount);
    if (!line && !legacy) {
        keys << QLatin1String(kA) << QLatin1String(kB);
        if (eu && count == u"3")
            keys << QLatin1String(kC);
    }
    if (mis) {
        // The mode is part of the rebate ids so that switching it changes them. refresh() then
        // replaces both cells, which is how their labels move between percent and ratio; with a
        // constant id the old label would stay.
        const QString mode = percent ? QStringLiteral("%") : QStringLiteral("ratio");
        keys << QLatin1String(kLegs) << QLatin1String(kFixedMode) << QLatin1String(kRatioA) << QLatin1String(kRatioB)
             << QLatin1String(kRebA) + u'|' + mode << QLatin1String(kRebB) + u'|' + mode << QLatin1String(kRoundBase)
             << QLatin1String(kRoundMode);
    }
    if (eu && !legacy) {
        static const char* const fees[] = {kFeeA, kFeeB, kFeeC};
        static const char* const rebates[] = {kRebA, kRebB, kRebC};
        // Any count other than "3", including an empty one, gives two fee and rebate pairs, in
        // line with the A and B books above.
        for (int i = 0; i < (count == u"3" ? 3 : 2); ++i)
            keys << QLatin1String(fees[i]) << QLatin1String(rebates[i]);
    }
    // Fields that do not apply in the current mode are skipped. For mis in percent mode and for eu
    // outside legacy, kSameCo goes; in that eu case the single fee and rebate fields go too, as
    // the pairs per book above take their place.
    for (const Fld& f : RadarFilters::fieldsOf(type_)) {
        if (f.key == QLatin1String(kOn))
            continue;
        if (mis && percent && f.key == QLatin1String(kSameCo))
            continue;
        if (eu && !legacy
            && (f.key == QLatin1String(kSameCo) || f.key == QLatin1String(kFee) || f.key == QLatin1String(kRebate)))
            continue;
        // The prefix sends makeCell() to the field table instead of its hand-written cells.
        keys << QStringLiteral("f|") + f.key;
    }
    return keys;
}

// The drop-down starts without choices. It is recorded in bookDrops_ with its label for the empty
// choice, and refresh() fills it once the cells are in place.
QWidget* GroupCard::bookCell(const std::string& key, const QString& label, const QString& emptyLabel)
{
    QWidget* c = cell(330, nullptr);
    c->setObjectName(QStringLiteral("book-") + JsonUtil::toQ(key));
    // The cast is unchecked, so it relies on cell() giving its widget a QHBoxLayout.
    auto* l = static_cast<QHBoxLayout*>(c->layout());
    l->addWidget(text(label, c));
    l->addSpacing(8);
    auto* drop = new Drop(group_, key, {}, rebuild_, std::nullopt, 0, {}, c);
    l->addWidget(drop, 1);
    bookDrops_.emplace_back(drop, emptyLabel);
    return c;
}

// Turns an id from wantedCells() into a widget. An unknown id gives nullptr, and refresh() then
// leaves it out of cells_. A new kind of id must therefore be added in both methods.
QWidget* GroupCard::makeCell(const QString& id)
{
    if (id.startsWith(u"f|")) {
        const QString key = id.mid(2);
        for (const Fld& f : RadarFilters::fieldsOf(type_))
            if (f.key == key)
                return fieldCell(src_, f, type_, group_, rebuild_, nullptr);
        return nullptr;
    }
    if (id == QLatin1String(kBook))
        return bookCell(kBook, QStringLiteral("监控公司"), QStringLiteral("全部公司"));
    if (id == QLatin1String(kA) || id == QLatin1String(kB) || id == QLatin1String(kC))
        return bookCell(JsonUtil::toStd(id), id + QStringLiteral(" 网"), QStringLiteral("请选择"));
    if (id == QLatin1String(kCount)) {
        QWidget* c = cell(330, nullptr);
        c->setObjectName(QStringLiteral("field-count"));
        auto* l = static_cast<QHBoxLayout*>(c->layout());
        l->addWidget(text(QStringLiteral("对打公司数"), c), 1);
        l->addWidget(new Drop(group_, kCount, countChoices(JsonField::textOr(*group_, kCount) == u"legacy"), rebuild_,
                              std::nullopt, 155, {}, c));
        return c;
    }
    Fld f;
    if (id == QLatin1String(kLegs))
        f = selField(id, QStringLiteral("A 网投注方向"), legsChoices());
    else if (id == QLatin1String(kFixedMode))
        f = selField(id, QStringLiteral("固定金额在哪边"), fixedChoices());
    else if (id == QLatin1String(kRatioA))
        f = numField(id, QStringLiteral("A 网倍数（占成）"));
    else if (id == QLatin1String(kRatioB))
        f = numField(id, QStringLiteral("B 网倍数（占成）"));
    else if (id.startsWith(u"rebA|") || id.startsWith(u"rebB|")) {
        // "rebA|%" gives the letter "A", the stored key "rebA" and the percent label. This branch
        // has to come before the general "reb" one below, which would take the whole id, suffix
        // included, as the key.
        const QString letter = id.mid(3, 1);
        f = numField(id.left(4),
                     letter + (id.endsWith(u"%") ? QStringLiteral(" 网返水 (%)") : QStringLiteral(" 网返水（比例）")));
    } else if (id == QLatin1String(kRoundBase))
        f = numField(id, QStringLiteral("投注金额取整单位（0=不取整）"));
    else if (id == QLatin1String(kRoundMode))
        f = selField(id, QStringLiteral("取整方式"), roundChoices());
    else if (id.startsWith(u"fee"))
        f = numField(id, id.mid(3) + QStringLiteral(" 网手续费 (%)"));
    else if (id.startsWith(u"reb"))
        f = numField(id, id.mid(3) + QStringLiteral(" 网返水 (%)"));
    else
        return nullptr;
    return fieldCell(src_, f, type_, group_, rebuild_, nullptr);
}

// Brings the card in line with its group. It may run after any edit, so it keeps existing widgets
// where it can; rebuilding them all would lose focus and half-typed text.
void GroupCard::refresh(int number, bool removable)
{
    title_->setText(QStringLiteral("第 %1 组").arg(number));
    // isVisibleTo() asks about the button relative to the card, so the comparison also works while
    // the dialog itself is not on screen.
    if (remove_->isVisibleTo(this) != removable)
        remove_->setVisible(removable);

    // Cells come and go only where the structure changed; the others keep their widgets and text.
    const QStringList wanted = wantedCells();
    bool changed = false;
    std::vector<std::pair<QString, QWidget*>> next;
    next.reserve(size_t(wanted.size()));
    for (const QString& id : wanted) {
        auto it = std::find_if(cells_.begin(), cells_.end(), [&](const auto& c) { return c.first == id; });
        if (it != cells_.end()) {
            next.emplace_back(id, it->second);
            // Nulling the old entry marks its widget as reused. What is still non-null after this
            // loop is no longer wanted and is removed below.
            it->second = nullptr;
            continue;
        }
        if (QWidget* w = makeCell(id)) {
            next.emplace_back(id, w);
            changed = true;
        }
    }
    for (auto& [id, w] : cells_) {
        if (!w)
            continue;
        changed = true;
        // The drops inside a removed cell must leave bookDrops_ now, because the loop further down
        // would otherwise call setChoices() on widgets about to be deleted.
        bookDrops_.erase(std::remove_if(bookDrops_.begin(), bookDrops_.end(),
                                        [w = w](const auto& d) { return w->isAncestorOf(d.first); }),
                         bookDrops_.end());
        flow_->removeWidget(w);
        w->hide();
        // Deletion waits for the event loop, since the control that led to this refresh may sit
        // inside the cell being removed.
        w->deleteLater();
    }
    // cells_ still holds the old ids here, even where its widgets were nulled, so the positions
    // can be compared. This has to happen before next is moved into it.
    bool reorder = changed || next.size() != cells_.size();
    for (size_t i = 0; !reorder && i < next.size(); ++i)
        reorder = next[i].first != cells_[i].first;
    cells_ = std::move(next);
    if (reorder) {
        // All cells are taken out and added again in order, as addWidget() appends. New cells get
        // the flow box as parent here, and setParent() hides a widget, hence the show().
        QWidget* box = flow_->parentWidget();
        for (auto& [id, w] : cells_)
            flow_->removeWidget(w);
        for (auto& [id, w] : cells_) {
            if (w->parentWidget() != box)
                w->setParent(box);
            flow_->addWidget(w);
            w->show();
        }
    }

    // The bookmaker choices hold the values shown, so a book the server dropped stays.
    if (!bookDrops_.empty()) {
        QStringList extras;
        for (const char* k : {kA, kB, kC, kBook})
            extras << JsonField::textOr(*group_, k);
        const RadarFilters::Labelled books = SettingsUi::books(src_.store(), extras);
        for (auto& [drop, emptyLabel] : bookDrops_) {
            Choices c = textChoices(books);
            // The first entry stands for no selection and is relabelled for each drop: all
            // companies for kBook, a prompt to choose for A, B and C. front() needs the list to be
            // non-empty.
            c.front().second = emptyLabel;
            drop->setChoices(std::move(c));
        }
    }
    if (QWidget* count = cellOf(QLatin1String(kCount)))
        if (auto* d = count->findChild<Drop*>())
            d->setChoices(countChoices(JsonField::textOr(*group_, kCount) == u"legacy"));
    refreshBound(this);
}

QStringList GroupCard::cellKeys() const
{
    QStringList out;
    for (const auto& [id, w] : cells_)
        out << id;
    return out;
}

// Matches the whole id, so a mis rebate cell is found by "rebA|%" and not by "rebA". Returns
// nullptr when the card has no such cell.
QWidget* GroupCard::cellOf(const QString& key) const
{
    for (const auto& [id, w] : cells_)
        if (id == key)
            return w;
    return nullptr;
}

// ---------------------------------------------------------------- the groups

GroupedBody::GroupedBody(RadarSource src, QString type, int width, QWidget* parent)
    : QWidget(parent), src_(src), type_(std::move(type))
{
    setObjectName(QStringLiteral("grouped-settings"));
    // Each group moves into its own shared Json, so cards and body work on the same object and a
    // group can be recognised by its pointer.
    for (Json& g : RadarSettings::radarGroups(type_, src_.settings(type_)))
        groups_.push_back(std::make_shared<Json>(std::move(g)));
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(10);
    const CardList list = addCardList(col, this, QString(), 0, [this] { addGroup(); });
    cardsBox_ = list.box;
    add_ = list.add;
    errorLabel_ = new PlainLabel(
        QString(), uiFont(13), [] { return Pal::warnFg(); }, this);
    errorLabel_->setObjectName(QStringLiteral("error"));
    col->addWidget(errorLabel_);
    col->addStretch(1);
    setMinimumWidth(std::min(width, 300));
    refresh();
}

GroupedBody::~GroupedBody() = default;

Rebuild GroupedBody::rebuilder() { return rebuilderOf(this); }

void GroupedBody::refresh()
{
    // The last group cannot be removed. The button is hidden here and removeGroup() checks the
    // count again.
    const bool removable = groups_.size() >= 2;
    const bool structure = syncCards(
        cardsBox_, cards_, groups_,
        [this](const MapRef& g) {
            return new GroupCard(src_, type_, g, rebuilder(), removerOf(this, g, &GroupedBody::removeGroup), this);
        },
        [removable](GroupCard* card, int i) { card->refresh(i + 1, removable); });
    const QString label = QStringLiteral("添加设置组（%1/%2）").arg(groups_.size()).arg(RadarSettings::kMaxGroups);
    if (add_->text() != label)
        add_->setText(label);
    add_->setEnabled(groups_.size() < size_t(RadarSettings::kMaxGroups));
    errorLabel_->setText(error_);
    errorLabel_->setVisible(!error_.isEmpty());
    // relayout may be unset, so it is tested before the call.
    if (structure && relayout)
        relayout();
}

void GroupedBody::addGroup()
{
    if (groups_.size() >= size_t(RadarSettings::kMaxGroups))
        return;
    groups_.push_back(std::make_shared<Json>(RadarSettings::radarGroup(type_)));
    refresh();
}

void GroupedBody::removeGroup(const MapRef& group)
{
    if (groups_.size() < 2)
        return;
    // Compares pointers, not contents, so of two groups with equal settings only the chosen one
    // goes.
    groups_.erase(std::remove(groups_.begin(), groups_.end(), group), groups_.end());
    // The error text names a group by number, and numbers shift after a removal.
    error_.clear();
    refresh();
}

// Checks the groups in order and stops at the first error, which refresh() then shows. Disabled
// groups are not checked but are still passed on for storing, so they may be incomplete.
bool GroupedBody::save()
{
    const bool mis = type_ == u"mis", eu = type_ == u"eu";
    error_.clear();
    for (size_t i = 0; i < groups_.size() && error_.isEmpty(); ++i) {
        const Json& g = *groups_[i];
        if (!JsonField::isTrue(g, kEnabled))
            continue;
        const QString count = JsonField::textOr(g, kCount);
        bool wholeCount = false;
        // Only the success flag matters: "2" sets it, while "legacy" or an empty count does not,
        // and such an eu group skips the book check.
        count.toLongLong(&wholeCount);
        // A mis group in ratio mode may leave both books empty. Once one is chosen, or percent
        // mode is on, both are required and must differ.
        const bool checkBooks = (mis
                                 && (JsonField::isTrue(g, kCalculatorPercent) || !JsonField::textOr(g, kA).isEmpty()
                                     || !JsonField::textOr(g, kB).isEmpty()))
            || (eu && wholeCount);
        if (checkBooks) {
            QStringList books = {JsonField::textOr(g, kA), JsonField::textOr(g, kB)};
            if (eu && count == u"3")
                books << JsonField::textOr(g, kC);
            bool bad = books.contains(QString());
            for (int a = 0; a < books.size() && !bad; ++a)
                for (int b = a + 1; b < books.size() && !bad; ++b)
                    bad = books[a] == books[b];
            if (bad) {
                error_ = QStringLiteral("第 %1 组请选择互不相同的公司").arg(i + 1);
                break;
            }
        }
        // Written as a negated comparison so that NaN fails too. A missing stake reads as 0.0 and
        // is refused.
        if ((mis || eu) && !(JsonField::numberOr(g, kStake, 0.0) > 0))
            error_ = QStringLiteral("第 %1 组投注金额必须大于 0").arg(i + 1);
    }
    if (!error_.isEmpty()) {
        refresh();
        return false;
    }
    src_.updateSettings(type_, Json{{kGroups, withSelections(type_, groups_)}}, true);
    return true;
}

RadarSettingsDialog* showGroupedRadarSettings(QWidget* context, RadarSource src, const QString& type)
{
    // A window width of 1000 gives a dialog of 920 and a body of 900; 350 is raised to 300, and
    // 1400 is held at 1040.
    const int width = std::clamp(windowWidth(context) - 80, 300, 1040);
    auto* body = new GroupedBody(src, type, width - 20);
    return openBody(context, RadarMessage::radarName(type) + QStringLiteral("设置"), body, width,
                    [body] { return body->save(); });
}
