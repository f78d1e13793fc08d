/*
 * Lets the user choose which leagues a radar type gives hints for, with a search field, a tick
 * list and a switch to limit hints to the ticked ones. The constructor loads the saved picks and
 * builds a fixed list of choices; edits then change only the members, and refresh() brings the
 * widgets in line with them. Nothing reaches the settings until save() runs, from the callback
 * that showRadarLeagues() gives to the frame.
 */
#include "core/store.h"
#include "core/ui/controls.h"
#include "core/ui/theme.h"
#include "core/ui/widgets.h"
#include "radar/radar_source.h"
#include "radar/radar_keys.h"
#include "radar/radar_message.h"
#include "radar/radar_settings.h"
#include "radar/ui/radar_settings_dialogs.h"

#include <QHBoxLayout>
#include <QSignalBlocker>
#include <QStackedLayout>
#include <QVBoxLayout>
#include <algorithm>

using namespace RadarKeys;

// The picks are held twice: picked_ answers lookups, picks_ keeps the order that is saved. Both
// must change together.
LeaguesBody::LeaguesBody(RadarSource src, QString type, QWidget* parent)
    : QWidget(parent), src_(src), type_(std::move(type))
{
    setObjectName(QStringLiteral("radar-leagues"));
    setFixedSize(460, 440);
    const Json& s = src_.settings(type_);
    // A missing or non-array value means no picks, and entries that are not strings are skipped.
    // Repeats count once at their first place, so A, B, A loads as A, B.
    if (const Json* l = JsonField::member(s, kLeagues); l && l->is_array())
        for (const Json& v : *l)
            if (v.is_string()) {
                const QString name = JsonUtil::toQ(v.get<std::string>());
                if (!picked_.contains(name)) {
                    picked_.insert(name);
                    picks_.append(name);
                }
            }
    onlyChosen_ = JsonField::isTrue(s, kLeagueOnly);

    // The offered leagues: the picks and every league of the store, once, by UTF-16 code unit.
    QSet<QString> names(picked_);
    // Starting from the picks keeps a saved league in the list, and so possible to untick, when
    // the store has no event of it.
    for (const auto& [m, meta] : src_.store().metas())
        if (!meta.league.isEmpty())
            names.insert(meta.league);
    choices_ = QStringList(names.begin(), names.end());
    // The set has no order of its own. From here on choices_, lower_ and the rows of list_ share
    // one index, so none of them may be sorted or changed alone.
    std::sort(choices_.begin(), choices_.end());
    lower_.reserve(choices_.size());
    for (const QString& c : choices_)
        lower_.append(c.toLower());

    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(8);

    auto* switchRow = new QHBoxLayout;
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(new PlainLabel(
        QStringLiteral("只提示勾选的联赛"), uiFont(14), [] { return Pal::text(); }, this));
    subtitle_ = new PlainLabel(
        QString(), uiFont(12), [] { return Pal::text2(); }, this);
    subtitle_->setObjectName(QStringLiteral("subtitle"));
    texts->addWidget(subtitle_);
    switchRow->addLayout(texts, 1);
    switch_ = new SwitchButton(onlyChosen_, this);
    connect(switch_, &SwitchButton::toggled, this, &LeaguesBody::setOnlyChosen);
    switchRow->addWidget(switch_, 0, Qt::AlignVCenter);
    col->addLayout(switchRow);

    search_ = new SearchField(this);
    search_->setPlaceholderText(QStringLiteral("搜索联赛"));
    search_->setFixedWidth(460);
    connect(search_, &SearchField::edited, this, &LeaguesBody::setSearch);
    col->addWidget(search_);

    auto* buttons = new QHBoxLayout;
    pickButton_ = SettingsUi::textButton(QStringLiteral("勾选搜索结果"), this);
    clearButton_ = SettingsUi::textButton(QStringLiteral("清除勾选"), this);
    pickButton_->setObjectName(QStringLiteral("pick"));
    clearButton_->setObjectName(QStringLiteral("clear"));
    connect(pickButton_, &QPushButton::clicked, this, &LeaguesBody::pickVisible);
    connect(clearButton_, &QPushButton::clicked, this, &LeaguesBody::clearPicks);
    buttons->addWidget(pickButton_);
    buttons->addWidget(clearButton_);
    buttons->addStretch(1);
    col->addLayout(buttons);

    auto* stackBox = new QWidget(this);
    auto* stack = new QStackedLayout(stackBox);
    // Both widgets occupy the same area; refresh() shows one and hides the other.
    stack->setStackingMode(QStackedLayout::StackAll);
    list_ = new QListWidget(stackBox);
    list_->setObjectName(QStringLiteral("leagues"));
    list_->setFont(uiFont(13));
    // Lets the view measure one row instead of each, which matters with many leagues.
    list_->setUniformItemSizes(true);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    list_->setTextElideMode(Qt::ElideNone);
    for (const QString& c : choices_) {
        auto* item = new QListWidgetItem(c, list_);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        item->setCheckState(picked_.contains(c) ? Qt::Checked : Qt::Unchecked);
    }
    // Connected after the rows are filled, so setting their first check state does not call
    // setPicked(). The text can serve as the key because each league appears once.
    connect(list_, &QListWidget::itemChanged, this,
            [this](QListWidgetItem* item) { setPicked(item->text(), item->checkState() == Qt::Checked); });
    empty_ = new PlainLabel(
        QStringLiteral("没有符合条件的联赛"), uiFont(13), [] { return Pal::text2(); }, stackBox);
    empty_->setAlignment(Qt::AlignCenter);
    empty_->setAttribute(Qt::WA_TransparentForMouseEvents);
    stack->addWidget(list_);
    stack->addWidget(empty_);
    col->addWidget(stackBox, 1);
    // filter() must come first, as refresh() reads the count in visible_.
    filter();
    refresh();
}

void LeaguesBody::setOnlyChosen(bool on)
{
    onlyChosen_ = on;
    refresh();
}

void LeaguesBody::setSearch(const QString& text)
{
    // Matches the lower-cased names in lower_, so " Cup " finds "World Cup". Spaces inside the
    // query still count.
    query_ = text.trimmed().toLower();
    filter();
    refresh();
}

// Only hides rows and counts those shown; picks stay as they are, even on hidden rows.
void LeaguesBody::filter()
{
    visible_ = 0;
    list_->setUpdatesEnabled(false);
    for (int i = 0; i < choices_.size(); ++i) {
        const bool shown = query_.isEmpty() || lower_[i].contains(query_);
        visible_ += shown;
        QListWidgetItem* item = list_->item(i);
        // True when the row's state differs from the wanted one, so unchanged rows are left alone.
        if (item->isHidden() == shown)
            item->setHidden(!shown);
    }
    list_->setUpdatesEnabled(true);
}

// Adds the rows shown to the existing picks, in list order. With an empty search that is every
// league.
void LeaguesBody::pickVisible()
{
    for (int i = 0; i < choices_.size(); ++i)
        if (!list_->item(i)->isHidden() && !picked_.contains(choices_[i])) {
            picked_.insert(choices_[i]);
            picks_.append(choices_[i]);
        }
    refresh();
}

// Also drops picks that the search currently hides.
void LeaguesBody::clearPicks()
{
    picks_.clear();
    picked_.clear();
    refresh();
}

// The guards keep the set and the list equal and make a repeated call harmless. A league unticked
// and ticked again moves to the end: A, B becomes B, A.
void LeaguesBody::setPicked(const QString& league, bool on)
{
    if (on && !picked_.contains(league)) {
        picked_.insert(league);
        picks_.append(league);
    } else if (!on && picked_.contains(league)) {
        picked_.remove(league);
        picks_.removeAll(league);
    }
    refresh();
}

void LeaguesBody::refresh()
{
    subtitle_->setText(QStringLiteral("已勾选 %1 个联赛").arg(picks_.size()));
    if (switch_->isOn() != onlyChosen_)
        switch_->setOn(onlyChosen_);
    pickButton_->setEnabled(visible_ > 0);
    clearButton_->setEnabled(!picks_.isEmpty());
    // Setting a check state emits itemChanged, which would lead through setPicked() back into this
    // method while the rows are only half updated.
    const QSignalBlocker b(list_);
    for (int i = 0; i < choices_.size(); ++i) {
        QListWidgetItem* item = list_->item(i);
        const Qt::CheckState want = picked_.contains(choices_[i]) ? Qt::Checked : Qt::Unchecked;
        if (item->checkState() != want)
            item->setCheckState(want);
    }
    empty_->setVisible(visible_ == 0);
    list_->setVisible(visible_ > 0);
}

// Picks are stored in the order they were made, and also while the switch is off, so turning it on
// later finds them again.
void LeaguesBody::save()
{
    Json list = Json::array();
    for (const QString& p : picks_)
        list.push_back(JsonUtil::toStd(p));
    src_.updateSettings(type_, Json{{kLeagueOnly, onlyChosen_}, {kLeagues, std::move(list)}}, true);
}

RadarSettingsDialog* showRadarLeagues(QWidget* context, RadarSource src, const QString& type)
{
    auto* body = new LeaguesBody(src, type);
    // The callback holds a plain pointer to the body, so it must not run once the body has been
    // destroyed.
    return SettingsUi::openFrame(context, RadarMessage::radarName(type) + QStringLiteral("提示联赛"), body, [body] {
        body->save();
        return true;
    });
}
