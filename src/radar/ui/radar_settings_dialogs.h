#pragma once
#include "radar/radar_settings.h"
#include "radar/radar_source.h"
#include "radar/ui/radar_settings_dialog.h"

#include <QHash>
#include <QLabel>
#include <QSet>
#include <QListWidget>
#include <QString>
#include <QStringList>
#include <QVBoxLayout>
#include <QWidget>
#include <optional>
#include <vector>

class FlowLayout;
class SearchField;
class SwitchButton;

// The radar settings dialogs. Each show function opens its dialog on context's window and gives
// the frame (closed() tells when it has gone), or nullptr when there is no window to show it on.
// They edit working copies; only "保存设置" writes them through RadarSource::updateSettings.

RadarSettingsDialog* showRadarLeagues(QWidget* context, RadarSource src, const QString& type);
RadarSettingsDialog* showGroupedRadarSettings(QWidget* context, RadarSource src, const QString& type);
RadarSettingsDialog* showWaterSettings(QWidget* context, RadarSource src);
RadarSettingsDialog* showDashSettings(QWidget* context, RadarSource src);
// The settings dialog of a type: dash, water, or the grouped one (mis, eu, line).
RadarSettingsDialog* showRadarSettings(QWidget* context, RadarSource src, const QString& type);

// ---- the bodies (the dialogs above wrap them in the frame) ----

// The rebuild hook of a body: runs the edit, then refreshes the body if it is still there.
template <class Body> Rebuild rebuilderOf(Body* body)
{
    QPointer<Body> self(body);
    return [self](const std::function<void()>& edit) {
        if (!self)
            return;
        edit();
        self->refresh();
    };
}

// A card's rounded outline, filled when fill is given.
void paintCard(QWidget* card, int radius, std::optional<QColor> fill = std::nullopt);

// One check of a card's head: the map's key, its label and its value when the key is missing.
struct HeadCheck {
    const char* key;
    QString label;
    bool def;
};
struct CardHead {
    PlainLabel* title;
    QPushButton* remove;
};
// The head row of a rule or group card, added to col: the title, each check with its label, and
// at the right the button that removes the card.
CardHead addCardHead(QVBoxLayout* col, QWidget* card, const QFont& titleFont, const MapRef& map, const Rebuild& rebuild,
                     std::initializer_list<HeadCheck> checks, const QString& removeLabel, std::function<void()> remove);

// The list part of a body, added to col: the box its cards go in, then the centred add button.
struct CardList {
    QVBoxLayout* box;
    QPushButton* add;
};
CardList addCardList(QVBoxLayout* col, QWidget* body, const QString& addLabel, int gapBeforeAdd,
                     std::function<void()> add);

// What a card calls to go: body's remove(map), while the body and the map are both still there.
template <class Body>
std::function<void()> removerOf(Body* body, const MapRef& map, void (Body::*remove)(const MapRef&))
{
    QPointer<Body> self(body);
    std::weak_ptr<Json> weak = map;
    return [self, weak, remove] {
        if (self)
            if (MapRef m = weak.lock())
                (self.data()->*remove)(m);
    };
}

// The frame around a body of the given width, which places itself again whenever the body's
// relayout hook runs; nullptr when there is no window to show it on.
template <class Body> RadarSettingsDialog* openBody(QWidget* context, const QString& title, Body* body, int width,
                                                    const std::function<bool()>& save)
{
    RadarSettingsDialog* dialog = SettingsUi::openFrame(context, title, SettingsUi::scrollBody(body, width), save);
    if (dialog) {
        QPointer<RadarSettingsDialog> d(dialog);
        body->relayout = [d] {
            if (d)
                d->relayout();
        };
    }
    return dialog;
}

// The maps as a settings list, each with its market types and ranges written out in full.
Json withSelections(const QString& type, const std::vector<MapRef>& maps);

// Keeps one card per map of maps in box, in the maps' order: the cards of maps that went are
// dropped, a new map gets make(map), every card moves to its index and is then given to
// refresh(card, index). Cards of maps that stay are kept as they are, so a text being typed in
// one survives. True when cards came or went.
template <class Card, class Make, class Refresh> bool syncCards(QVBoxLayout* box, QHash<const Json*, Card*>& cards,
                                                                const std::vector<MapRef>& maps, Make make,
                                                                Refresh refresh)
{
    bool structure = false;
    QSet<const Json*> live;
    for (const MapRef& m : maps)
        live.insert(m.get());
    for (auto it = cards.begin(); it != cards.end();) {
        if (!live.contains(it.key())) {
            box->removeWidget(it.value());
            it.value()->hide();
            it.value()->deleteLater();
            it = cards.erase(it);
            structure = true;
        } else {
            ++it;
        }
    }
    for (size_t i = 0; i < maps.size(); ++i) {
        const MapRef& m = maps[i];
        Card* card = cards.value(m.get());
        if (!card) {
            card = make(m);
            cards.insert(m.get(), card);
            structure = true;
        }
        if (box->indexOf(card) != int(i)) {
            box->removeWidget(card);
            box->insertWidget(int(i), card);
            card->show();
        }
        refresh(card, int(i));
    }
    return structure;
}

// The league filter of one radar type.
class LeaguesBody : public QWidget {
    Q_OBJECT
public:
    LeaguesBody(RadarSource src, QString type, QWidget* parent = nullptr);
    void setOnlyChosen(bool on);
    void setSearch(const QString& text);
    void pickVisible();
    void clearPicks();
    void setPicked(const QString& league, bool on);
    void save();
    void refresh();

    const QStringList& picks() const { return picks_; }
    const QStringList& choices() const { return choices_; }
    int visibleCount() const { return visible_; }
    bool onlyChosen() const { return onlyChosen_; }

    SwitchButton* switchButton() const { return switch_; }
    PlainLabel* subtitle() const { return subtitle_; }
    SearchField* searchField() const { return search_; }
    QPushButton* pickButton() const { return pickButton_; }
    QPushButton* clearButton() const { return clearButton_; }
    QListWidget* list() const { return list_; }
    PlainLabel* emptyLabel() const { return empty_; }

    std::function<void()> done; // after a save

private:
    void filter();
    RadarSource src_;
    QString type_;
    QStringList picks_;
    QSet<QString> picked_;
    QStringList choices_;
    QStringList lower_;
    QString query_;
    bool onlyChosen_ = false;
    int visible_ = 0;
    SwitchButton* switch_;
    PlainLabel* subtitle_;
    SearchField* search_;
    QPushButton* pickButton_;
    QPushButton* clearButton_;
    QListWidget* list_;
    PlainLabel* empty_;
};

class GroupCard;

// The groups of mis, 1X2 or line: one card per group, keyed by its map.
class GroupedBody : public QWidget {
    Q_OBJECT
public:
    GroupedBody(RadarSource src, QString type, int width, QWidget* parent = nullptr);
    ~GroupedBody() override;
    void refresh();
    void addGroup();
    void removeGroup(const MapRef& group);
    // Validates, then writes the groups, clears the hits and saves; false (error shown) when a group fails.
    bool save();

    const std::vector<MapRef>& groups() const { return groups_; }
    const QString& error() const { return error_; }
    GroupCard* card(const MapRef& group) const { return cards_.value(group.get()); }
    QPushButton* addButtonWidget() const { return add_; }
    PlainLabel* errorLabel() const { return errorLabel_; }
    Rebuild rebuilder();

    std::function<void()> relayout; // the frame places itself again after the body changed size

private:
    RadarSource src_;
    QString type_;
    std::vector<MapRef> groups_;
    QString error_;
    QHash<const Json*, GroupCard*> cards_;
    QVBoxLayout* cardsBox_;
    QPushButton* add_;
    PlainLabel* errorLabel_;
};

class GroupCard : public QWidget {
    Q_OBJECT
public:
    GroupCard(RadarSource src, QString type, MapRef group, Rebuild rebuild, const std::function<void()>& remove,
              QWidget* parent = nullptr);
    // Header and cells for group number (from 1); cells are made only where the structure changed.
    void refresh(int number, bool removable);
    QStringList cellKeys() const;
    QWidget* cellOf(const QString& key) const;
    PlainLabel* titleLabel() const { return title_; }
    QPushButton* removeButton() const { return remove_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QStringList wantedCells() const;
    QWidget* makeCell(const QString& key);
    QWidget* bookCell(const std::string& key, const QString& label, const QString& emptyLabel);

    RadarSource src_;
    QString type_;
    MapRef group_;
    Rebuild rebuild_;
    PlainLabel* title_;
    QPushButton* remove_;
    FlowLayout* flow_;
    std::vector<std::pair<QString, QWidget*>> cells_;
    std::vector<std::pair<SettingsUi::Drop*, QString>> bookDrops_; // with the label of their empty choice
};

class WaterRuleCard;

// The water radar's options, its all-books rule and its per-bookmaker rules.
class WaterBody : public QWidget {
    Q_OBJECT
public:
    WaterBody(RadarSource src, int width, QWidget* parent = nullptr);
    ~WaterBody() override;
    void refresh();
    void addRule();
    void removeRule(const MapRef& rule);
    void save();
    bool allBooksMode() const;

    const MapRef& working() const { return copy_; }
    const MapRef& allRule() const { return allRule_; }
    const std::vector<MapRef>& rules() const { return rules_; }
    WaterRuleCard* allCard() const { return allCard_; }
    WaterRuleCard* card(const MapRef& rule) const { return cards_.value(rule.get()); }
    PlainLabel* modeLabel() const { return mode_; }
    QPushButton* addButtonWidget() const { return add_; }
    QWidget* options() const { return options_; }
    Rebuild rebuilder();

    std::function<void()> relayout;

private:
    RadarSource src_;
    MapRef copy_;
    MapRef allRule_;
    std::vector<MapRef> rules_;
    QWidget* options_;
    PlainLabel* mode_;
    QVBoxLayout* cardsBox_;
    WaterRuleCard* allCard_ = nullptr;
    QHash<const Json*, WaterRuleCard*> cards_;
    QPushButton* add_;
};

class WaterRuleCard : public QWidget {
    Q_OBJECT
public:
    // perBook: the bookmaker drop-down and "删除"; else the title "所有公司".
    WaterRuleCard(RadarSource src, MapRef rule, bool perBook, const Rebuild& rebuild,
                  const std::function<void()>& remove, QWidget* parent = nullptr);
    void refresh();
    SettingsUi::Drop* bookDrop() const { return book_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    RadarSource src_;
    MapRef rule_;
    SettingsUi::Drop* book_ = nullptr;
};

class DashRuleCard;

// The dash rules, one card per pair of bookmakers with its trial split.
class DashBody : public QWidget {
    Q_OBJECT
public:
    DashBody(RadarSource src, int width, QWidget* parent = nullptr);
    ~DashBody() override;
    void refresh();
    void addRule();
    void removeRule(const MapRef& rule);
    // Checks the issue limits (a snack bar when one fails) and the stakes (the text at the field
    // of each rule without one), then writes the rules and saves; false when a check failed.
    bool save();

    const std::vector<MapRef>& rules() const { return rules_; }
    DashRuleCard* card(const MapRef& rule) const { return cards_.value(rule.get()); }
    QPushButton* addButtonWidget() const { return add_; }
    Rebuild rebuilder();

    std::function<void()> relayout;

    static constexpr int kMaxRules = RadarSettings::kMaxDashRulesKept;
    static constexpr const char* kLimitError = "出单次数请填写0或正整数，0表示不限";
    static constexpr const char* kAmountError = "投注金额必须大于 0";

private:
    RadarSource src_;
    std::vector<MapRef> rules_;
    QVBoxLayout* cardsBox_;
    QHash<const Json*, DashRuleCard*> cards_;
    QPushButton* add_;
};

class DashRuleCard : public QWidget {
    Q_OBJECT
public:
    DashRuleCard(RadarSource src, MapRef rule, Rebuild rebuild, std::function<void()> changed,
                 std::function<void()> remove, QWidget* parent = nullptr);
    void refresh(int index, bool removable);
    // Shows the stake's error at its field until the stake reads above 0.
    void markAmount();
    static bool amountValid(const Json& rule);
    PlainLabel* titleLabel() const { return title_; }
    QLabel* trialLabel() const { return trial_; }
    QLineEdit* amountBox() const { return amountBox_; }
    PlainLabel* amountError() const { return amountError_; }
    QPushButton* removeButton() const { return remove_; }
    // The trial split of a rule at 0.95 on both sides.
    static QString trialText(const Json& rule);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    struct Cells;
    void addScopeCells(Cells& cells);
    void addStakeCells(Cells& cells);
    void addLimitCells(Cells& cells);
    void addTrialCell(Cells& cells);

    RadarSource src_;
    MapRef rule_;
    PlainLabel* title_;
    QPushButton* remove_;
    QLabel* trial_;
    QLineEdit* amountBox_ = nullptr;
    PlainLabel* amountError_ = nullptr;
    bool amountMarked_ = false;
    std::vector<SettingsUi::Drop*> bookDrops_;
};
