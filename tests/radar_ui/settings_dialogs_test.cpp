// The radar settings dialogs against a radar engine that saves through a stand-in relay: what each
// dialog's save leaves in the engine's map and sends in the "/cfgset" body (byte for byte), the
// validations, cancelling, and refreshes that keep cards, widgets and typed text.
#include "core/relay_client.h"
#include "core/store.h"
#include "core/ui/controls.h"
#include "core/ui/theme.h"
#include "core/ui/widgets.h"
#include "radar/radar_hub.h"
#include "radar/radar_settings.h"
#include "radar/ui/radar_center.h"
#include "radar/ui/radar_settings_dialogs.h"
#include "support/store_fixture.h"
#include "support/test_support.h"

#include "../app/standin_relay.h"
#include "support/radar_hub_probe.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QStyleOptionFrame>
#include <QTest>
#include <gtest/gtest.h>

using testsupport::waitFor;
using namespace SettingsUi;

namespace {

// Drives the radar settings dialogs through their widgets, the way a user would, and checks what
// each action leaves behind. A test first writes the starting section into the hub's JSON, then
// opens a dialog on the shared window, finds its body widget by type, and types, clicks or emits
// signals on its cells. It ends with a save, which must replace the section and post it to the
// relay, or with a cancel, which must leave the hub equal to a copy taken beforehand. The edits to
// the hub have to come before the dialog opens, because the dialog works on its own data until the
// save.
class Dialogs : public ::testing::Test {
protected:
    // Resets the sections to their defaults and routes the hub's requests to the local relay, so
    // every test starts from the same map and its saves can be counted there.
    void SetUp() override
    {
        for (const char* t : {"dash", "mis", "eu", "water", "line", "hist"})
            hub.settingsForEdit()[t] = RadarSettings::defaults(QString::fromLatin1(t));
        RadarHubProbe(hub).relayBase = client.base();
        // Adds the client's credentials to each request the hub sends; sent() checks for the
        // resulting "Bearer key" header.
        RadarHubProbe(hub).prepareRequest = [this](QNetworkRequest& r) { client.prepare(r); };
        // The order matters: tests pick books by position in a drop whose entry 0 is the empty
        // choice, so 1 is "hg" and 2 is "sb".
        StoreFixture(store).serverBooks = {QStringLiteral("hg"), QStringLiteral("sb"), QStringLiteral("b365")};
        // Only "hg" gets a display name. Titles then show 皇冠 while the saved value stays "hg".
        StoreFixture(store).bookNames.insert({QStringLiteral("hg"), QStringLiteral("皇冠")});
        window.resize(1200, 800);
        // isVisible() is true only when all ancestors are shown, so the visibility checks in the
        // tests need a shown window.
        window.show();
    }
    // The body of the one "/cfgset" the save sent, and its type.
    QByteArray sent(const QString& type)
    {
        // The request arrives asynchronously, hence the wait of up to 5 seconds. The count must be
        // exactly 1, so a test may make only one successful save before calling this. EXPECT is
        // used because ASSERT cannot return from a function with a result.
        EXPECT_TRUE(waitFor([&] { return relay.count(QStringLiteral("/cfgset")) == 1; }, 5000));
        for (const StandinRequest& r : relay.requests)
            if (r.path == u"/cfgset") {
                // The query names the saved section; the body holds only its content.
                EXPECT_EQ(r.query.queryItemValue(QStringLiteral("tool")), type);
                EXPECT_EQ(r.authorization, "Bearer key");
                return r.body;
            }
        // With no request the body is empty, so a caller that compares it fails as well.
        return {};
    }
    void clickSave(RadarSettingsDialog* d) { d->findChild<QPushButton*>(QStringLiteral("save"))->click(); }
    void clickCancel(RadarSettingsDialog* d) { d->findChild<QPushButton*>(QStringLiteral("cancel"))->click(); }
    // Passes a null dialog on as a null body instead of dereferencing it.
    template <class T> T* bodyOf(RadarSettingsDialog* d) { return d ? d->findChild<T*>() : nullptr; }
    static NumBox* numIn(QWidget* cell) { return cell ? cell->findChild<NumBox*>() : nullptr; }
    // Replaces the box's text with real key events, which emit textEdited; setText() would not.
    // Deleting the selection first means that an empty text still clears the box, as the stake
    // test needs for its "" case.
    static void type(QLineEdit* box, const QString& text)
    {
        box->selectAll();
        QTest::keyClick(box, Qt::Key_Delete);
        QTest::keyClicks(box, text);
    }

    // The member order is needed: the client reads relay.port() while it is constructed, and the
    // hub takes the store's address. The window comes last so that it is destroyed first, taking
    // any dialog still open inside it while the hub is alive.
    StandinRelay relay;
    RelayClient client{relay.port(), "key"};
    Store store;
    RadarHub hub{&store};
    QWidget window;
};

// ---------------------------------------------------------------- leagues

TEST_F(Dialogs, LeaguesPickSearchClearAndSave)
{
    StoreFixture(store).metas[QStringLiteral("m1")] = Meta{1, QStringLiteral("西甲")};
    StoreFixture(store).metas[QStringLiteral("m2")] = Meta{1, QStringLiteral("德甲")};
    StoreFixture(store).metas[QStringLiteral("m3")] = Meta{1, QStringLiteral("意甲")};
    StoreFixture(store).metas[QStringLiteral("m4")] = Meta{1, QStringLiteral("英超")};
    // A match without a league name adds no choice: the list below has the five named leagues plus
    // the stored one, six in all.
    StoreFixture(store).metas[QStringLiteral("m5")] = Meta{1, QString()};
    StoreFixture(store).metas[QStringLiteral("m6")] = Meta{1, QStringLiteral("Alpha")};
    // "英超" is stored twice but counts as one pick, so these four entries give two picks.
    hub.settingsForEdit()["dash"]["leagues"] = Json::array({"老联赛", 7, "英超", "英超"});
    DashHit hit;
    RadarHubProbe(hub).dash.hits[QStringLiteral("k")] = hit;
    RadarSettingsDialog* d = showRadarLeagues(&window, RadarSource(&hub), QStringLiteral("dash"));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->title()->text(), QStringLiteral("打水雷达提示联赛"));
    auto* body = bodyOf<LeaguesBody>(d);
    // By UTF-16 code unit; the kept league no match has is listed and ticked; non-texts dropped.
    QStringList sorted = {QStringLiteral("Alpha"), QStringLiteral("德甲"),   QStringLiteral("意甲"),
                          QStringLiteral("英超"),  QStringLiteral("老联赛"), QStringLiteral("西甲")};
    std::sort(sorted.begin(), sorted.end(), [](const QString& a, const QString& b) { return a < b; });
    EXPECT_EQ(body->choices(), sorted);
    EXPECT_EQ(body->picks(), (QStringList{QStringLiteral("老联赛"), QStringLiteral("英超")}));
    EXPECT_EQ(body->subtitle()->text(), QStringLiteral("已勾选 2 个联赛"));
    EXPECT_EQ(body->list()->findItems(QStringLiteral("老联赛"), Qt::MatchExactly).value(0)->checkState(), Qt::Checked);

    body->searchField()->setText(QStringLiteral(" 甲 "));
    // setText() does not emit textEdited, so the signal is sent by hand to make the body filter.
    emit body->searchField()->textEdited(body->searchField()->text());
    // The spaces around the search text are ignored: 西甲, 德甲 and 意甲 match.
    EXPECT_EQ(body->visibleCount(), 3);
    // Picks only the visible rows and keeps the hidden picks: 2 already ticked plus 3 found gives
    // 5.
    body->pickButton()->click();
    EXPECT_EQ(body->picks().size(), 5);
    EXPECT_EQ(body->subtitle()->text(), QStringLiteral("已勾选 5 个联赛"));
    body->setSearch(QStringLiteral("zzz"));
    EXPECT_FALSE(body->pickButton()->isEnabled());
    EXPECT_TRUE(body->emptyLabel()->isVisible());
    // Clearing is not limited to the search result: no row is visible here, yet all 5 picks go.
    body->clearButton()->click();
    EXPECT_FALSE(body->clearButton()->isEnabled());
    EXPECT_EQ(body->subtitle()->text(), QStringLiteral("已勾选 0 个联赛"));
    body->setSearch(QStringLiteral("ALP"));
    // Row 0 is "Alpha", since Latin letters sort before the Chinese names. The tick made under a
    // search must survive when the search is emptied.
    body->list()->item(0)->setCheckState(Qt::Checked);
    body->setSearch(QString());
    body->list()->findItems(QStringLiteral("英超"), Qt::MatchExactly).value(0)->setCheckState(Qt::Checked);
    body->switchButton()->setOn(true);
    // Sends the signal by hand, so the step does not depend on setOn() emitting it.
    emit body->switchButton()->toggled(true);
    clickSave(d);
    // Saving the leagues drops the dash hits seeded above, whereas a save from the dash settings
    // dialog keeps them.
    EXPECT_TRUE(hub.dash().hits.empty());
    EXPECT_EQ(
        sent(QStringLiteral("dash")),
        R"({"scope":"full","on":false,"snd":true,"rules":[],"mixedNoHead":false,"types":null,"ranges":null,"notify":false,"leagueOnly":true,"leagues":["Alpha","英超"]})");
}

TEST_F(Dialogs, LeaguesCancelChangesNothing)
{
    // A copy by value, so that a change in the hub cannot also change what it is compared with.
    const Json before = hub.settings();
    RadarSettingsDialog* d = showRadarLeagues(&window, RadarSource(&hub), QStringLiteral("mis"));
    auto* body = bodyOf<LeaguesBody>(d);
    body->pickVisible();
    body->setOnlyChosen(true);
    clickCancel(d);
    EXPECT_EQ(hub.settings(), before);
    // Gives a request sent by mistake 50 ms to reach the relay; without the wait a count of 0
    // would prove little.
    QTest::qWait(50);
    EXPECT_EQ(relay.count(QStringLiteral("/cfgset")), 0);
}

// ---------------------------------------------------------------- grouped

TEST_F(Dialogs, GroupedOpensTheSettingsAsOneGroupInTheOldModes)
{
    // The default section is opened without any groups being stored, so the dialog has to build
    // its single group from the section's own settings.
    RadarSettingsDialog* d = showGroupedRadarSettings(&window, RadarSource(&hub), QStringLiteral("eu"));
    auto* body = bodyOf<GroupedBody>(d);
    ASSERT_EQ(body->groups().size(), 1u);
    GroupCard* card = body->card(body->groups()[0]);
    EXPECT_EQ(card->cellOf(QStringLiteral("count"))->findChild<Drop*>()->currentText(), QStringLiteral("沿用旧设置"));
    // In the legacy count mode there is no cell for book A; the shared sameCo, fee and rebate
    // cells stand in place of the per-book ones.
    EXPECT_EQ(card->cellOf(QStringLiteral("A")), nullptr);
    for (const char* k : {"f|sameCo", "f|fee", "f|rebate"})
        EXPECT_NE(card->cellOf(QString::fromLatin1(k)), nullptr) << k;
    // The last remaining group cannot be removed, so its button is hidden.
    EXPECT_FALSE(card->removeButton()->isVisible());
    EXPECT_FALSE(card->cellKeys().contains(QStringLiteral("f|on")));
    d->close();

    d = showGroupedRadarSettings(&window, RadarSource(&hub), QStringLiteral("mis"));
    EXPECT_EQ(d->title()->text(), QStringLiteral("错盘雷达设置"));
    body = bodyOf<GroupedBody>(d);
    card = body->card(body->groups()[0]);
    // The part after the bar tells the modes apart: "rebA|ratio" is the old form of the cell, and
    // "rebA|%" the one a new group gets.
    EXPECT_NE(card->cellOf(QStringLiteral("rebA|ratio")), nullptr);
    EXPECT_NE(card->cellOf(QStringLiteral("f|sameCo")), nullptr);
    // A new group is in the new modes.
    body->addGroup();
    GroupCard* added = body->card(body->groups()[1]);
    EXPECT_NE(added->cellOf(QStringLiteral("rebA|%")), nullptr);
    EXPECT_EQ(added->cellOf(QStringLiteral("f|sameCo")), nullptr);
}

TEST_F(Dialogs, GroupedAddRemoveKeepTheOtherCardsAndTheirText)
{
    // Seven groups leave room for three clicks before the limit of ten disables the add button.
    Json groups = Json::array();
    for (int i = 0; i < 7; ++i)
        groups.push_back(RadarSettings::radarGroup(QStringLiteral("line")));
    hub.settingsForEdit()["line"]["groups"] = groups;
    RadarSettingsDialog* d = showGroupedRadarSettings(&window, RadarSource(&hub), QStringLiteral("line"));
    auto* body = bodyOf<GroupedBody>(d);
    EXPECT_EQ(body->addButtonWidget()->text(), QStringLiteral("添加设置组（7/10）"));
    for (int i = 0; i < 3; ++i)
        body->addButtonWidget()->click();
    EXPECT_EQ(body->addButtonWidget()->text(), QStringLiteral("添加设置组（10/10）"));
    EXPECT_FALSE(body->addButtonWidget()->isEnabled());
    // Refers to the group itself, not to its position. After the first group is removed, the same
    // reference must still lead to the same card.
    const MapRef second = body->groups()[1];
    GroupCard* card = body->card(second);
    NumBox* minutes = numIn(card->cellOf(QStringLiteral("f|minutes")));
    minutes->setFocus();
    // "1,5" does not read as a number: the box keeps the typed text while the stored minutes stay
    // at 0.0, as checked below.
    type(minutes, QStringLiteral("1,5"));
    // Twenty refreshes must leave the widget count as it is; a refresh that rebuilt or leaked
    // cells could change it and lose typed text.
    const int widgets = int(body->findChildren<QWidget*>().size());
    for (int i = 0; i < 20; ++i)
        body->refresh();
    EXPECT_EQ(int(body->findChildren<QWidget*>().size()), widgets);
    body->card(body->groups()[0])->removeButton()->click();
    EXPECT_EQ(body->card(second), card);
    EXPECT_EQ(numIn(card->cellOf(QStringLiteral("f|minutes"))), minutes);
    EXPECT_EQ(minutes->text(), QStringLiteral("1,5"));
    EXPECT_EQ((*second)["minutes"], 0.0);
    // Cards are numbered by position, so the second group becomes 第 1 组. With nine groups left,
    // adding is possible again.
    EXPECT_EQ(card->titleLabel()->text(), QStringLiteral("第 1 组"));
    EXPECT_TRUE(body->addButtonWidget()->isEnabled());
}

TEST_F(Dialogs, GroupedCountSwitchMakesOnlyTheCellsThatChange)
{
    RadarSettingsDialog* d = showGroupedRadarSettings(&window, RadarSource(&hub), QStringLiteral("eu"));
    auto* body = bodyOf<GroupedBody>(d);
    body->addGroup(); // count "2"
    GroupCard* card = body->card(body->groups()[1]);
    // The pointers are kept to compare identity later: cells that exist in both count modes must
    // be the same widgets afterwards, not equal copies.
    QWidget* a = card->cellOf(QStringLiteral("A"));
    QWidget* stake = card->cellOf(QStringLiteral("f|stake"));
    type(numIn(stake), QStringLiteral("250"));
    Drop* count = card->cellOf(QStringLiteral("count"))->findChild<Drop*>();
    EXPECT_EQ(count->count(), 2); // no "沿用旧设置" for a new group
    // Emits the signal that a user's choice would send. The handler goes by the index in the
    // signal: entry 0 is "2" and entry 1 is "3".
    emit count->activated(1);     // "3"
    EXPECT_EQ((*body->groups()[1])["count"], "3");
    EXPECT_NE(card->cellOf(QStringLiteral("C")), nullptr);
    EXPECT_NE(card->cellOf(QStringLiteral("feeC")), nullptr);
    EXPECT_EQ(card->cellOf(QStringLiteral("A")), a);
    EXPECT_EQ(card->cellOf(QStringLiteral("f|stake")), stake);
    EXPECT_EQ(numIn(stake)->text(), QStringLiteral("250"));
    // The legacy group switched to 2 loses the legacy choice and gains the per-book cells.
    GroupCard* legacy = body->card(body->groups()[0]);
    Drop* c0 = legacy->cellOf(QStringLiteral("count"))->findChild<Drop*>();
    EXPECT_EQ(c0->count(), 3);
    // Leaving the legacy mode is one-way: once "2" is chosen, the drop shrinks from three entries
    // to two.
    emit c0->activated(0);
    EXPECT_EQ(c0->count(), 2);
    EXPECT_NE(legacy->cellOf(QStringLiteral("B")), nullptr);
    EXPECT_EQ(legacy->cellOf(QStringLiteral("f|sameCo")), nullptr);
}

TEST_F(Dialogs, GroupedValidations)
{
    struct Case {
        const char* type;
        Json edits;  // over a new group
        bool second; // the group is the second of two
        const char* error;
    };
    // An empty error means that the save must pass. The rows show that a disabled group is not
    // checked for equal books, that a legacy count still needs a stake above 0 but no books, and
    // that a line group may have an empty book. In the three-book mode all of A, B and C must be
    // chosen and differ: "hg", "sb", "hg" is refused.
    const std::vector<Case> cases = {
        {"mis", Json{{"A", "hg"}, {"B", "hg"}}, false, "第 1 组请选择互不相同的公司"},
        {"mis", Json{{"A", "hg"}, {"B", "hg"}, {"enabled", false}}, false, ""},
        {"mis", Json{{"A", ""}, {"B", ""}, {"calculatorPercent", false}}, false, ""},
        {"mis", Json{{"A", "hg"}, {"B", ""}, {"calculatorPercent", false}}, true, "第 2 组请选择互不相同的公司"},
        {"mis", Json{{"A", "hg"}, {"B", "sb"}, {"stake", 0.0}}, false, "第 1 组投注金额必须大于 0"},
        {"mis", Json{{"A", "hg"}, {"B", "sb"}}, false, ""},
        {"eu", Json{{"count", "3"}, {"A", "hg"}, {"B", "sb"}, {"C", ""}}, false, "第 1 组请选择互不相同的公司"},
        {"eu", Json{{"count", "3"}, {"A", "hg"}, {"B", "sb"}, {"C", "hg"}}, false, "第 1 组请选择互不相同的公司"},
        {"eu", Json{{"count", "3"}, {"A", "hg"}, {"B", "sb"}, {"C", "b365"}}, false, ""},
        {"eu", Json{{"count", "legacy"}, {"stake", -1.0}}, true, "第 2 组投注金额必须大于 0"},
        {"eu", Json{{"count", "legacy"}}, false, ""},
        {"line", Json{{"book", ""}}, false, ""},
    };
    for (const Case& c : cases) {
        const QString t = QString::fromLatin1(c.type);
        Json g = RadarSettings::radarGroup(t);
        // Two different books make the group valid to begin with, so a row fails only because of
        // its own edits.
        if (t == u"mis" || t == u"eu") {
            g["A"] = "hg";
            g["B"] = "sb";
        }
        Json groups = Json::array();
        // The unedited copy goes in before the edits are applied and stays valid. The message must
        // therefore name group 2, which shows that it counts from 1 and points at the faulty
        // group.
        if (c.second)
            groups.push_back(g);
        for (auto it = c.edits.begin(); it != c.edits.end(); ++it)
            g[it.key()] = it.value();
        groups.push_back(g);
        // Each row replaces the groups left by the row before it.
        hub.settingsForEdit()[c.type]["groups"] = groups;
        const Json before = hub.settingsForEdit()[c.type];
        RadarSettingsDialog* d = showGroupedRadarSettings(&window, RadarSource(&hub), t);
        auto* body = bodyOf<GroupedBody>(d);
        // Turns null if the dialog is deleted, so a refused save can be shown to leave it alive.
        // The raw pointer must not be used after a save that passes.
        QPointer<RadarSettingsDialog> alive(d);
        clickSave(d);
        if (*c.error) {
            EXPECT_EQ(body->error(), QString::fromUtf8(c.error)) << c.type << c.edits.dump();
            EXPECT_EQ(body->errorLabel()->text(), QString::fromUtf8(c.error));
            EXPECT_EQ(hub.settingsForEdit()[c.type], before);
            EXPECT_TRUE(alive);
            // A removed group clears the message.
            if (c.second) {
                // Removing the valid first group is enough to clear the message, even though the
                // faulty group is still there.
                body->removeGroup(body->groups()[0]);
                EXPECT_EQ(body->error(), QString());
            }
            d->close();
        } else {
            // A passing save rewrites the section even though nothing was edited in the dialog, so
            // a difference shows that it went through.
            EXPECT_NE(hub.settingsForEdit()[c.type], before) << c.type << c.edits.dump();
        }
        // Lets queued events run before the next dialog opens on the same window.
        QApplication::processEvents();
    }
}

TEST_F(Dialogs, GroupedSaveWritesEveryGroupWithExplicitSelections)
{
    // A hit of another radar, seeded to show that saving "line" does not touch it.
    RadarHubProbe(hub).mis.hits[QStringLiteral("k")] = MisHit{};
    // The old preMode decides the ranges that the first group is saved with: "jc" becomes ["jc"].
    // The group added later has preMode "pre" and gets all four ranges.
    hub.settingsForEdit()["line"]["preMode"] = "jc";
    RadarSettingsDialog* d = showGroupedRadarSettings(&window, RadarSource(&hub), QStringLiteral("line"));
    auto* body = bodyOf<GroupedBody>(d);
    GroupCard* card = body->card(body->groups()[0]);
    type(numIn(card->cellOf(QStringLiteral("f|minutes"))), QStringLiteral("7.5"));
    // Entry 4 of this drop stands for 4.0, which is the "thr" value expected in the saved group.
    emit card->cellOf(QStringLiteral("f|thr"))->findChild<Drop*>()->activated(4);
    card->cellOf(QStringLiteral("book"))->findChild<Drop*>()->activated(2); // "sb"
    body->addGroup();
    clickSave(d);
    // The comparison is by bytes, so the key order and number forms such as 4.0 are part of the
    // expectation.
    const char* first =
        R"({"scope":"full","preMode":"jc","snd":false,"sndId":"pop","dirUp":true,"dirDown":true,"limit":false,"minutes":7.5,"thr":4.0,"preMin":0.0,"endMin":0.0,"disp":"mix","book":"sb","types":["pre_ah","pre_ou","live_ah","live_ou"],"ranges":["jc"],"enabled":true,"notify":false})";
    const char* second =
        R"({"scope":"full","preMode":"pre","snd":false,"sndId":"pop","dirUp":true,"dirDown":true,"limit":false,"minutes":0.0,"thr":0.0,"preMin":0.0,"endMin":0.0,"disp":"mix","book":"","types":["pre_ah","pre_ou","live_ah","live_ou"],"ranges":["today","live","early","jc"],"enabled":true,"notify":false})";
    // Holds only the tail of the body, with groups as the last key. The keys before it are covered
    // by comparing the whole body with the hub's section.
    const std::string groups = std::string(R"("groups":[)") + first + "," + second + "]}";
    const QByteArray body2 = sent(QStringLiteral("line"));
    EXPECT_TRUE(body2.endsWith(QByteArray::fromStdString(groups))) << body2.toStdString();
    EXPECT_EQ(JsonUtil::dumpBytes(hub.settingsForEdit()["line"]), body2);
    EXPECT_TRUE(hub.mis().hits.size() == 1); // only the line radar's hits go
}

TEST_F(Dialogs, GroupedCancelLeavesTheSettingsExactly)
{
    // The group is stored up front, so the typed stake goes into a group that the hub already has.
    // This would catch a dialog that edits the live JSON instead of its own copy.
    hub.settingsForEdit()["mis"]["groups"] = Json::array({RadarSettings::radarGroup(QStringLiteral("mis"))});
    const Json before = hub.settings();
    RadarSettingsDialog* d = showGroupedRadarSettings(&window, RadarSource(&hub), QStringLiteral("mis"));
    auto* body = bodyOf<GroupedBody>(d);
    body->addGroup();
    type(numIn(body->card(body->groups()[0])->cellOf(QStringLiteral("f|stake"))), QStringLiteral("5"));
    body->removeGroup(body->groups()[1]);
    clickCancel(d);
    EXPECT_EQ(hub.settings(), before);
}

// ---------------------------------------------------------------- water

TEST_F(Dialogs, WaterModesRulesRangesAndTheMerge)
{
    // A missing "same" counts as true, so the dialog opens with one rule for all books and the box
    // ticked.
    hub.settingsForEdit()["water"].erase("same");
    // An unknown key of the section survives the save; an unknown key inside a rule does not, as
    // the next test shows.
    hub.settingsForEdit()["water"]["extra"] = "kept";
    RadarHubProbe(hub).water.hits.push_back(WaterRec{});
    RadarSettingsDialog* d = showWaterSettings(&window, RadarSource(&hub));
    auto* body = bodyOf<WaterBody>(d);
    EXPECT_TRUE(body->allBooksMode());
    EXPECT_EQ(body->modeLabel()->text(), QStringLiteral("所有公司用同一条规则："));
    EXPECT_NE(body->allCard(), nullptr);
    EXPECT_FALSE(body->addButtonWidget()->isVisible());
    auto* same = body->options()->findChild<Check*>(QStringLiteral("same"));
    ASSERT_NE(same, nullptr);
    EXPECT_TRUE(same->isChecked());
    // Unticking swaps the card for all books for the per-book list, and only then is the add
    // button shown.
    same->click();
    EXPECT_FALSE(body->allBooksMode());
    EXPECT_EQ(body->allCard(), nullptr);
    EXPECT_TRUE(body->addButtonWidget()->isVisible());
    // Two rules are added but only the first is given a book, to show what the save does with the
    // other one.
    body->addButtonWidget()->click();
    body->addButtonWidget()->click();
    WaterRuleCard* first = body->card(body->rules()[0]);
    EXPECT_EQ(first->bookDrop()->currentText(), QStringLiteral("请选择"));
    emit first->bookDrop()->activated(1); // "hg"
    // The first of the two boxes is the lower end of the range, stored at index 0 of "liveDog".
    auto* low = first->findChild<QWidget*>(QStringLiteral("liveDog"))->findChildren<RangeBox*>().value(0);
    EXPECT_EQ(low->text(), QStringLiteral("0.00"));
    // "0,9" is no number, so the stored bound stays 0.0. "0.9" is accepted, and the box keeps it
    // as typed instead of turning it into the two-decimal form it started with.
    type(low, QStringLiteral("0,9"));
    EXPECT_EQ((*body->rules()[0])["liveDog"][0], 0.0);
    type(low, QStringLiteral("0.9"));
    EXPECT_EQ(low->text(), QStringLiteral("0.9"));
    clickSave(d);
    const QByteArray sentBody = sent(QStringLiteral("water"));
    EXPECT_EQ(JsonUtil::dumpBytes(hub.settingsForEdit()["water"]), sentBody);
    const Json& w = hub.settingsForEdit()["water"];
    EXPECT_EQ(w["same"], false);
    EXPECT_EQ(w["extra"], "kept");
    ASSERT_EQ(w["rules"].size(), 1u); // the rule without a book is dropped
    EXPECT_EQ(
        JsonUtil::dump(w["rules"][0]),
        R"({"notify":false,"book":"hg","th":0.02,"sndId":"ding","up":true,"down":true,"fav":true,"dog":true,"home":true,"away":true,"over":true,"under":true,"preFav":[0.0,0.0],"preDog":[0.0,0.0],"preOver":[0.0,0.0],"preUnder":[0.0,0.0],"liveFav":[0.0,0.0],"liveDog":[0.9,0.0],"liveOver":[0.0,0.0],"liveUnder":[0.0,0.0]})");
    EXPECT_EQ(JsonUtil::dump(w["types"]), R"(["pre_ah","pre_ou","live_ah","live_ou"])");
    EXPECT_EQ(JsonUtil::dump(w["ranges"]), R"(["today","live","early","jc"])");
    // The rule for all books is saved as well, under the book "*", even though the per-book mode
    // is on.
    EXPECT_EQ(w["allRule"]["book"], "*");
    EXPECT_EQ(hub.water().hits.size(), 1u); // the water save keeps the hits
}

TEST_F(Dialogs, WaterRangesOfShownCardsAreTwoNumbersAndUnshownOnesStayAsRead)
{
    Json rule = RadarSettings::waterRuleDefaults(QStringLiteral("sb"));
    // Ranges of the wrong length, one number and three, to see whether the save repairs them on a
    // card that is not shown.
    rule["preFav"] = Json::array({0.8});
    rule["preDog"] = Json::array({0.8, 1.2, 5});
    rule["bogus"] = 1;
    // An entry that is not a map is skipped, so the body holds one rule instead of two.
    hub.settingsForEdit()["water"]["rules"] = Json::array({rule, 5});
    Json all = RadarSettings::waterRuleDefaults();
    // On the shown card a text in place of a range becomes [0.0,0.0], and the missing "th" is
    // filled with its default of 0.02.
    all["liveOver"] = "x";
    all.erase("th");
    hub.settingsForEdit()["water"]["allRule"] = all;
    // With "same" true only the card for all books is built, which leaves the "sb" rule without
    // one.
    hub.settingsForEdit()["water"]["same"] = true;
    RadarSettingsDialog* d = showWaterSettings(&window, RadarSource(&hub));
    auto* body = bodyOf<WaterBody>(d);
    EXPECT_EQ(body->rules().size(), 1u);
    clickSave(d);
    // Called for its wait and its checks of the request; the body itself is not needed here.
    sent(QStringLiteral("water"));
    const Json& w = hub.settingsForEdit()["water"];
    EXPECT_EQ(JsonUtil::dump(w["allRule"]["liveOver"]), "[0.0,0.0]");
    EXPECT_EQ(w["allRule"]["th"], 0.02);
    EXPECT_EQ(JsonUtil::dump(w["rules"][0]["preFav"]), "[0.8]"); // its card was not shown
    // Unknown keys are removed from a rule even when its card was not shown.
    EXPECT_FALSE(w["rules"][0].contains("bogus"));
}

TEST_F(Dialogs, WaterCancelLeavesTheLiveSettings)
{
    const Json before = hub.settings();
    RadarSettingsDialog* d = showWaterSettings(&window, RadarSource(&hub));
    auto* body = bodyOf<WaterBody>(d);
    // Makes three different edits before the cancel: the mode, a new rule and a typed option.
    body->options()->findChild<Check*>(QStringLiteral("same"))->click();
    body->addRule();
    type(body->options()->findChild<QWidget*>(QStringLiteral("opt-dec"))->findChild<NumBox*>(), QStringLiteral("2"));
    clickCancel(d);
    EXPECT_EQ(hub.settings(), before);
}

// ---------------------------------------------------------------- dash

TEST_F(Dialogs, DashTrialLine)
{
    struct Case {
        Json edits;
        const char* text;
    };
    // B's stake is A's stake times ratioA over ratioB: 1000 / 1.6 = 625, and 1000 / 1.28 = 781.25.
    // At 0.95 on both sides the winner brings 950 against a loss of 1000, hence -50. In the last
    // row B is 1000 × 2 = 2000 and the loss doubles to 100; 1% of 1000 plus 0.5% of 2000 gives
    // back 20, which leaves -80.
    const std::vector<Case> cases = {
        {Json::object(), "试算(两边0.95)：A 1000 / B 1000，盈亏 -50.0 / -50.0"},
        {Json{{"round", 0}, {"ratioB", 1.6}}, "试算(两边0.95)：A 1000 / B 625，盈亏 -50.0 / -50.0"},
        {Json{{"round", 0}, {"ratioB", 1.28}}, "试算(两边0.95)：A 1000 / B 781.25，盈亏 -50.0 / -50.0"},
        {Json{{"round", 100}, {"ratioA", 2}, {"rebA", 1}, {"rebB", 0.5}},
         "试算(两边0.95)：A 1000 / B 2000，盈亏 -80.0 / -80.0"},
    };
    for (const Case& c : cases) {
        Json r = RadarSettings::dashRuleDefaults();
        for (auto it = c.edits.begin(); it != c.edits.end(); ++it)
            r[it.key()] = it.value();
        // trialText() needs only the rule, so the arithmetic is tested without opening a dialog.
        EXPECT_EQ(DashRuleCard::trialText(r), QString::fromUtf8(c.text)) << c.edits.dump();
    }
}

TEST_F(Dialogs, DashCardsTrialFollowsTypingAndTheLimitsAreChecked)
{
    RadarHubProbe(hub).dash.hits[QStringLiteral("k")] = DashHit{};
    RadarSettingsDialog* d = showDashSettings(&window, RadarSource(&hub));
    EXPECT_EQ(d->title()->text(), QStringLiteral("打水雷达设置"));
    auto* body = bodyOf<DashBody>(d);
    // The section has no rules, yet the dialog starts with one default rule. It is the only one,
    // so it cannot be removed.
    ASSERT_EQ(body->rules().size(), 1u);
    DashRuleCard* card = body->card(body->rules()[0]);
    EXPECT_EQ(card->titleLabel()->text(), QStringLiteral("对打规则 1：A网  VS  B网"));
    EXPECT_FALSE(card->removeButton()->isVisible());
    EXPECT_EQ(card->trialLabel()->text(), QStringLiteral("试算(两边0.95)：A 1000 / B 1000，盈亏 -50.0 / -50.0"));
    // The second box of the pair is ratioB. The trial line must follow both this typing and the
    // rounding choice below without a save.
    type(card->findChild<QWidget*>(QStringLiteral("ratio"))->findChildren<NumBox*>().value(1), QStringLiteral("1.6"));
    emit card->findChild<QWidget*>(QStringLiteral("round"))->findChild<Drop*>()->activated(5); // 0: unrounded
    EXPECT_EQ(card->trialLabel()->text(), QStringLiteral("试算(两边0.95)：A 1000 / B 625，盈亏 -50.0 / -50.0"));
    // Choosing "hg" replaces the placeholder A网 in the title with the book's display name.
    emit card->findChild<QWidget*>(QStringLiteral("books"))->findChildren<Drop*>().value(0)->activated(1);
    EXPECT_EQ(card->titleLabel()->text(), QStringLiteral("对打规则 1：皇冠  VS  B网"));

    NumBox* line = card->findChild<QWidget*>(QStringLiteral("noHead"))->findChild<NumBox*>();
    // The limit must be a whole number that is not negative: 1.5 breaks the first rule and -1 the
    // second.
    for (const char* bad : {"1.5", "-1"}) {
        type(line, QString::fromLatin1(bad));
        clickSave(d);
        // Has to stop the test when it fails, because the next line dereferences the result.
        ASSERT_NE(currentSnackOn(&window), nullptr) << bad;
        EXPECT_EQ(currentSnackOn(&window)->text(), QString::fromUtf8(DashBody::kLimitError));
        // A refused save must not store the default rule either, so the hub's list is still empty.
        EXPECT_TRUE(hub.settingsForEdit()["dash"]["rules"].empty());
    }
    type(line, QStringLiteral("3"));
    clickSave(d);
    const QByteArray saved = sent(QStringLiteral("dash"));
    // The typed limit is saved as 3.0, while the untouched limits keep their integer 0. Book B was
    // never chosen and is saved as an empty text: a dash rule may lack a book, unlike an enabled
    // group of two books.
    EXPECT_EQ(
        saved,
        R"({"scope":"full","on":false,"snd":true,"rules":[{"on":true,"notify":false,"scope":"full","types":["pre_ah","pre_ou","pre_ah_ht","pre_ou_ht","live_ah","live_ou","live_ah_ht","live_ou_ht"],"ranges":["today","live","early","jc"],"noHead":false,"matchLimit":0,"typeLimit":0,"lineLimit":3.0,"snd":true,"sndId":"bell","preMode":"pre","preFrom":0.0,"preTo":0.0,"liveFrom":0.0,"liveTo":0.0,"A":"hg","B":"","ratioA":1.0,"ratioB":1.6,"fixSide":"A","amount":1000.0,"round":0,"totalMin":0.0,"totalMax":0.0,"sumMode":"add","sideMin":0.0,"sideMax":0.0,"rebA":0.0,"rebB":0.0,"disp":"mix"}],"mixedNoHead":false,"types":null,"ranges":null,"notify":false,"leagueOnly":false,"leagues":[]})");
    EXPECT_EQ(hub.dash().hits.size(), 1u); // the dash save keeps the hits
}

TEST_F(Dialogs, DashTenCardsStoredRulesAndKeptBooks)
{
    // This rule has no types or ranges of its own, so they follow from its older keys: scope
    // "half" with preMode "live" leaves only the two live "_ht" types and the range "live". The
    // key "x" is there to be dropped by the save.
    Json stored = Json{{"A", "gone"}, {"B", "sb"}, {"scope", "half"}, {"preMode", "live"}, {"x", 1}};
    // Unlike the water dialog, this one keeps an entry that is not a map as a rule, so two cards
    // appear.
    hub.settingsForEdit()["dash"]["rules"] = Json::array({stored, "not a map"});
    RadarSettingsDialog* d = showDashSettings(&window, RadarSource(&hub));
    auto* body = bodyOf<DashBody>(d);
    ASSERT_EQ(body->rules().size(), 2u);
    DashRuleCard* first = body->card(body->rules()[0]);
    Drop* a = first->findChild<QWidget*>(QStringLiteral("books"))->findChildren<Drop*>().value(0);
    // The server does not list this book, but it stays selectable, so opening and saving does not
    // lose the stored choice.
    EXPECT_EQ(a->currentText(), QStringLiteral("gone"));
    EXPECT_TRUE(first->removeButton()->isVisible());
    NumBox* amount = first->findChild<QWidget*>(QStringLiteral("amount"))->findChild<NumBox*>();
    type(amount, QStringLiteral("1,5"));
    // Ends because the button is disabled at the tenth rule.
    while (body->addButtonWidget()->isEnabled())
        body->addButtonWidget()->click();
    EXPECT_EQ(body->rules().size(), 10u);
    // Only the first five rules take part in the scan: index 5, the sixth card, carries the note
    // and index 4 does not.
    EXPECT_TRUE(body->card(body->rules()[5])->titleLabel()->text().endsWith(QStringLiteral("（不参与扫描）")));
    EXPECT_FALSE(body->card(body->rules()[4])->titleLabel()->text().endsWith(QStringLiteral("（不参与扫描）")));
    // Nine rules remain. The first card must be the same widget, with its unreadable text still in
    // the box.
    body->card(body->rules()[1])->removeButton()->click();
    EXPECT_TRUE(body->addButtonWidget()->isEnabled());
    EXPECT_EQ(amount->text(), QStringLiteral("1,5"));
    EXPECT_EQ(body->card(body->rules()[0]), first);
    // "1,5" reads as no number: the save is refused at the field (further down: the cases).
    clickSave(d);
    EXPECT_TRUE(first->amountError()->isVisible());
    EXPECT_EQ(relay.count(QStringLiteral("/cfgset")), 0);
    type(amount, QStringLiteral("1.5"));
    // The message goes as soon as the text reads as a positive number, without waiting for another
    // save.
    EXPECT_FALSE(first->amountError()->isVisible());
    clickSave(d);
    sent(QStringLiteral("dash"));
    const Json& r0 = hub.settingsForEdit()["dash"]["rules"][0];
    EXPECT_EQ(hub.settingsForEdit()["dash"]["rules"].size(), 9u);
    EXPECT_EQ(JsonUtil::dump(r0["types"]), R"(["live_ah_ht","live_ou_ht"])");
    EXPECT_EQ(JsonUtil::dump(r0["ranges"]), R"(["live"])");
    EXPECT_EQ(r0["A"], "gone");
    EXPECT_EQ(r0["amount"], 1.5);
    EXPECT_FALSE(r0.contains("x"));
}

TEST_F(Dialogs, DashStakeThatIsNoPositiveNumberRefusesTheSaveAtItsField)
{
    Json second = RadarSettings::dashRuleDefaults();
    // The second rule has a bad stake from the start, so every attempt in the loop has two cards
    // to mark.
    second["amount"] = 0;
    hub.settingsForEdit()["dash"]["rules"] = Json::array({RadarSettings::dashRuleDefaults(), second});
    const Json before = hub.settings();
    RadarSettingsDialog* d = showDashSettings(&window, RadarSource(&hub));
    auto* body = bodyOf<DashBody>(d);
    DashRuleCard* first = body->card(body->rules()[0]);
    DashRuleCard* other = body->card(body->rules()[1]);
    const QString text = QString::fromUtf8(DashBody::kAmountError);
    // The label holds its text from the beginning; only its visibility changes.
    EXPECT_EQ(first->amountError()->text(), text);
    // Covers letters, an empty box, a comma, a lone minus, zero and a negative number, since a
    // stake must both read as a number and be above 0.
    for (const char* bad : {"abc", "", "1,5", "-", "0", "-20"}) {
        type(first->amountBox(), QString::fromLatin1(bad));
        clickSave(d);
        // Every card without a stake shows the text next to its box; the first one takes the keyboard.
        EXPECT_TRUE(first->amountError()->isVisible()) << bad;
        EXPECT_TRUE(other->amountError()->isVisible()) << bad;
        // focusWidget() gives the window's own focus child, so the check does not need the window
        // to be active on the desktop.
        EXPECT_EQ(window.focusWidget(), first->amountBox()) << bad;
        EXPECT_FALSE(d->isHidden()) << bad;
    }
    // Six refused saves must leave the whole map alone, not just the dash section.
    EXPECT_EQ(hub.settings(), before);
    // A stake that reads takes its card's text away at once; the save goes through once both do.
    type(first->amountBox(), QStringLiteral("250"));
    EXPECT_FALSE(first->amountError()->isVisible());
    EXPECT_TRUE(other->amountError()->isVisible());
    // Exponents are read too: "1e2" is stored as 100.0.
    type(other->amountBox(), QStringLiteral("1e2"));
    EXPECT_FALSE(other->amountError()->isVisible());
    clickSave(d);
    sent(QStringLiteral("dash"));
    EXPECT_EQ(hub.settingsForEdit()["dash"]["rules"][0]["amount"], 250.0);
    EXPECT_EQ(hub.settingsForEdit()["dash"]["rules"][1]["amount"], 100.0);
}

TEST_F(Dialogs, DashSumModeActsAsAPairOfRadioButtons)
{
    RadarSettingsDialog* d = showDashSettings(&window, RadarSource(&hub));
    auto* body = bodyOf<DashBody>(d);
    QList<PairCheck*> boxes = body->findChild<QWidget*>(QStringLiteral("sumMode"))->findChildren<PairCheck*>();
    ASSERT_EQ(boxes.size(), 2);
    EXPECT_TRUE(boxes[0]->isChecked());
    // Ticking the second box stores "mul" and unticks the first, so exactly one of the two is
    // ticked.
    boxes[1]->click();
    EXPECT_EQ((*body->rules()[0])["sumMode"], "mul");
    EXPECT_FALSE(boxes[0]->isChecked());
    boxes[1]->click(); // unticking the ticked one stores its value again
    EXPECT_EQ((*body->rules()[0])["sumMode"], "mul");
    EXPECT_TRUE(boxes[1]->isChecked());
    boxes[0]->click();
    EXPECT_EQ((*body->rules()[0])["sumMode"], "add");
}

// ---------------------------------------------------------------- fields under the style sheet

// The room a line edit leaves its text: its contents box less the edit's own margins of 2 px.
int textRoom(QLineEdit* e)
{
    // The option is filled by hand because QLineEdit::initStyleOption() is protected. It has to
    // match what the edit itself uses, or the style sheet's padding would be measured wrongly.
    QStyleOptionFrame opt;
    opt.initFrom(e);
    opt.rect = e->rect();
    // A frameless edit has no border to subtract, so its line width is 0.
    opt.lineWidth = e->hasFrame() ? e->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, e) : 0;
    const QMargins m = e->textMargins();
    // For example, a contents box 100 px wide without text margins leaves 96 px, 2 px being taken
    // on each side.
    return e->style()->subElementRect(QStyle::SE_LineEditContents, &opt, e).width() - m.left() - m.right() - 4;
}

TEST_F(Dialogs, EveryFieldOfEveryDialogShowsItsWholeTextInBothThemes)
{
    Json mis = RadarSettings::radarGroup(QStringLiteral("mis"));
    hub.settingsForEdit()["mis"]["groups"] = Json::array({mis});
    Json eu = RadarSettings::radarGroup(QStringLiteral("eu"));
    // The three-book mode adds the cells for book C, so those fields are measured as well.
    eu["count"] = "3";
    hub.settingsForEdit()["eu"]["groups"] = Json::array({eu});
    hub.settingsForEdit()["line"]["groups"] = Json::array({RadarSettings::radarGroup(QStringLiteral("line"))});
    Json dash = RadarSettings::dashRuleDefaults();
    // Numbers with more digits than the defaults, to put longer texts into the narrow boxes.
    dash["ratioB"] = 1.28;
    dash["totalMin"] = 1.925;
    hub.settingsForEdit()["dash"]["rules"] = Json::array({dash});
    hub.settingsForEdit()["water"]["rules"] = Json::array({RadarSettings::waterRuleDefaults(QStringLiteral("hg"))});
    StoreFixture(store).metas[QStringLiteral("m1")] = Meta{1, QStringLiteral("英格兰超级联赛")};
    struct Open {
        const char* name;
        // A function instead of a ready dialog, so each one is built only when its turn comes,
        // under the theme in force. The two water entries also set "same" just before opening,
        // which selects the cards they show.
        std::function<RadarSettingsDialog*()> open;
    };
    const std::vector<Open> dialogs = {
        {"leagues", [&] { return showRadarLeagues(&window, RadarSource(&hub), QStringLiteral("dash")); }},
        {"dash", [&] { return showDashSettings(&window, RadarSource(&hub)); }},
        {"mis", [&] { return showGroupedRadarSettings(&window, RadarSource(&hub), QStringLiteral("mis")); }},
        {"eu", [&] { return showGroupedRadarSettings(&window, RadarSource(&hub), QStringLiteral("eu")); }},
        {"line", [&] { return showGroupedRadarSettings(&window, RadarSource(&hub), QStringLiteral("line")); }},
        {"water, all books",
         [&] {
             hub.settingsForEdit()["water"]["same"] = true;
             return showWaterSettings(&window, RadarSource(&hub));
         }},
        {"water, per book",
         [&] {
             hub.settingsForEdit()["water"]["same"] = false;
             return showWaterSettings(&window, RadarSource(&hub));
         }},
    };
    // The style sheet belongs to the whole application, so the old one is kept and put back at the
    // end; otherwise later tests would run in the dark theme.
    const QString oldSheet = qApp->styleSheet();
    for (const char* theme : {"light", "dark"}) {
        qApp->setStyleSheet(buildStyleSheet(*AppTheme::find(QString::fromLatin1(theme))));
        auto check = [&](QWidget* root, const char* name) {
            // Lets pending layout and style events run first, because the sizes are not final
            // until then.
            QApplication::processEvents();
            int fields = 0;
            for (QWidget* w : root->findChildren<QWidget*>()) {
                if (!qobject_cast<QLineEdit*>(w) && !qobject_cast<QComboBox*>(w))
                    continue;
                // Hidden fields may have no proper size yet. A line edit inside a combo box is
                // skipped because the combo box is measured itself.
                if (!w->isVisibleTo(root) || qobject_cast<QComboBox*>(w->parentWidget()))
                    continue;
                ++fields;
                const std::string what = std::string(theme) + ' ' + name + ' ' + w->metaObject()->className() + " \""
                    + (qobject_cast<QLineEdit*>(w) ? qobject_cast<QLineEdit*>(w)->text()
                                                   : qobject_cast<QComboBox*>(w)->currentText())
                          .toStdString()
                    + '"';
                // A field lower than its size hint would cut its text off at the top or bottom.
                EXPECT_GE(w->height(), w->sizeHint().height()) << what;
                // The width is compared only for line edits: the text at its current font must fit
                // the room that textRoom() reports.
                if (auto* e = qobject_cast<QLineEdit*>(w))
                    EXPECT_LE(e->fontMetrics().horizontalAdvance(e->text()), textRoom(e)) << what;
            }
            // Without this a dialog in which no field was found would pass without a single
            // comparison.
            EXPECT_GT(fields, 0) << name;
        };
        for (const Open& o : dialogs) {
            RadarSettingsDialog* d = o.open();
            ASSERT_NE(d, nullptr) << o.name;
            check(d, o.name);
            // Closes the dialog before the next one opens, so only one at a time is laid out on
            // the window.
            clickCancel(d);
            QApplication::processEvents();
        }
        // The odds-history bar's scope and search boxes.
        RadarCenter hist(RadarSource(&hub), QStringLiteral("hist"), nullptr, &window);
        hist.resize(1200, 800);
        hist.show();
        // Takes the bar as the root, so only its own fields are measured and not those in the rest
        // of the view.
        check(hist.bar(), "odds-history bar");
    }
    qApp->setStyleSheet(oldSheet);
}

// ---------------------------------------------------------------- from the radar view

TEST_F(Dialogs, TheRadarViewOpensTheDialogsAndShowsARefusedSave)
{
    // Makes the relay answer with status 500, so the save is sent but refused.
    relay.set(QStringLiteral("/cfgset"), {500, "ok"});
    RadarCenter center(RadarSource(&hub), QStringLiteral("mis"), &client, &window);
    center.resize(1200, 800);
    center.show();
    center.hooks.startSettings = [](const QStringList&) -> std::optional<qint64> { return std::nullopt; };
    center.settingsButton()->click(); // the settings window cannot start: the in-window dialog
    auto* grouped = window.findChild<GroupedBody*>();
    ASSERT_NE(grouped, nullptr);
    EXPECT_TRUE(center.settingsOpen());
    auto* dialog = window.findChild<RadarSettingsDialog*>();
    ASSERT_FALSE(dialog->windowForm());
    clickSave(dialog);
    // The dialog closes on the click, before the relay has answered; the refusal can therefore
    // only be shown in the view.
    EXPECT_FALSE(center.settingsOpen());
    // The message appears once the answer is in, so it is polled. There may be no message at
    // first, hence the null check in the condition.
    ASSERT_TRUE(waitFor(
        [&] {
            QLabel* s = currentSnackOn(&center);
            return s && s->text() == QStringLiteral("保存设置失败");
        },
        5000));
    // Runs queued events before the next dialog opens, since the lookup further down takes the
    // first settings dialog it finds in the window.
    QApplication::processEvents();
    center.leaguesButton()->click();
    auto* leagues = window.findChild<LeaguesBody*>();
    ASSERT_NE(leagues, nullptr);
    leagues->setOnlyChosen(true);
    clickCancel(window.findChild<RadarSettingsDialog*>());
    // The switch was turned on in the dialog, but the cancel must keep it out of the hub.
    EXPECT_EQ(hub.settingsForEdit()["mis"]["leagueOnly"], false);
}

} // namespace
