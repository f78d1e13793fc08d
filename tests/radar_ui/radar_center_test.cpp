// The radar view over a real engine: the bar's switches and labels, in-place refreshes, the
// clear dialog, the odds-history bar and the settings launch with its fallbacks.
#include "radar/ui/radar_center.h"
#include "core/relay_client.h"
#include "core/ui/widgets.h"
#include "radar/radar_hub.h"
#include "radar/ui/radar_column_table.h"
#include "support/test_support.h"
#include "support/store_fixture.h"

#include "../app/standin_relay.h"
#include "support/radar_hub_probe.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using testsupport::waitFor;

namespace {

// Drives a RadarCenter against a real RadarHub and Store, so a click can be followed into the
// hub's settings and records and back into labels and table rows. A test seeds the hub through
// RadarHubProbe or the store through StoreFixture, builds the view with make() and works its
// widgets. Data changed behind the view's back reaches it when the test emits hub.changed(). The
// settings tests add a RelayClient aimed at a StandinRelay, and hooks that take the place of
// starting, watching and fronting a process.
const QString kMatch = QStringLiteral("03-07 北城联 v 南港");

class Center : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        oldHome = qgetenv("HOME");
        // Radar tables keep their layout files under HOME, so the switch has to come before a view
        // is made.
        qputenv("HOME", home.path().toLocal8Bit());
        // Each entry holds nothing but "on", so a test that needs other settings, or a radar that
        // is off, replaces the whole object.
        for (const char* t : {"dash", "mis", "eu", "water", "line", "hist"})
            hub.settingsForEdit()[t] = Json{{"on", true}};
    }
    void TearDown() override
    {
        // Destroying the view first keeps its whole life inside the temporary HOME.
        view.reset();
        qputenv("HOME", oldHome);
    }
    // Replaces the current view. The reference stays good until the next make() or view.reset(),
    // and a relay passed in is held as a plain pointer.
    RadarCenter& make(const QString& type, RelayClient* relay = nullptr)
    {
        view = std::make_unique<RadarCenter>(RadarSource(&hub), type, relay);
        view->resize(1000, 600);
        view->show();
        return *view;
    }
    // Records differ in t alone; delta agrees with the prices, 1.95 - 1.9 = 0.05.
    WaterRec water(qint64 t)
    {
        WaterRec r;
        r.t = t;
        r.m = kMatch;
        r.mk = QStringLiteral("ah");
        r.book = QStringLiteral("hg");
        r.price = 1.95;
        r.base = 1.9;
        r.delta = 0.05;
        return r;
    }
    // Null means that no overlay is open, which the tests also use as the sign that a dialog has
    // finished closing.
    static QWidget* overlayCard(QWidget* context)
    {
        const QList<ModalOverlay*> open = ModalOverlay::openOn(overlayHost(context));
        return open.isEmpty() ? nullptr : open.last()->card();
    }

    QTemporaryDir home;
    QByteArray oldHome;
    Store store;
    // The order of these members matters: the hub takes the store's address, and the view,
    // declared last, is destroyed before both.
    RadarHub hub{&store};
    std::unique_ptr<RadarCenter> view;
};

TEST_F(Center, UntickingOnEmptiesTheLiveTableAtOnceAndRefreshesKeepTheWidgets)
{
    for (int i = 0; i < 60; ++i)
        RadarHubProbe(hub).water.hits.push_back(water(i));
    RadarCenter& v = make(QStringLiteral("water"));
    RadarColumnTable* table = v.table();
    EXPECT_EQ(table->rowCount(), 60);
    EXPECT_TRUE(v.onBox()->isChecked());
    // 280 is ten rows of 28 pixels. Sixty rows are far taller than the 600 pixel window, so the
    // value is within the scroll range.
    table->verticalScrollBar()->setValue(280);
    // A push through the probe notifies nobody, so the build count read next is still the old one
    // and the emit accounts for exactly one more.
    RadarHubProbe(hub).water.hits.push_back(water(61));
    const int before = v.builds();
    emit hub.changed();
    EXPECT_EQ(v.builds(), before + 1);
    EXPECT_EQ(v.table(), table) << "a refresh never makes the table again";
    EXPECT_EQ(table->rowCount(), 61);
    EXPECT_EQ(table->verticalScrollBar()->value(), 280);

    // The test emits nothing here: the click itself stores the setting, drops the live hits in the
    // hub and redraws the table.
    v.onBox()->click();
    EXPECT_EQ(hub.settingsOf(QStringLiteral("water"))["on"], false);
    EXPECT_TRUE(hub.water().hits.empty());
    EXPECT_EQ(table->rowCount(), 0);
    // The sound setting is saved even while the radar is off.
    v.soundBox()->click();
    EXPECT_EQ(hub.settingsOf(QStringLiteral("water"))["snd"], true);
    // Ticking it again only saves.
    v.onBox()->click();
    EXPECT_EQ(hub.settingsOf(QStringLiteral("water"))["on"], true);
}

TEST_F(Center, BarLabelsFollowTheSettings)
{
    struct Case {
        Json mis;
        const char* label;
    };
    // With leagueOnly off the label says all, even though a league is listed. With it on the label
    // counts the list, and a missing list or one that is no array (the 3) counts as 0.
    const std::vector<Case> cases = {
        {Json{{"leagueOnly", false}, {"leagues", {"a"}}}, "提示联赛（全部）"},
        {Json{{"leagueOnly", true}}, "提示联赛（0）"},
        {Json{{"leagueOnly", true}, {"leagues", 3}}, "提示联赛（0）"},
        {Json{{"leagueOnly", true}, {"leagues", {"英超", "西甲"}}}, "提示联赛（2）"},
    };
    RadarCenter& v = make(QStringLiteral("mis"));
    for (const Case& k : cases) {
        hub.settingsForEdit()["mis"] = k.mis;
        emit hub.changed();
        EXPECT_EQ(v.leaguesButton()->text(), QString::fromUtf8(k.label)) << k.mis.dump();
        // The replaced settings have no "on" entry, which counts as off, so the notice shows in
        // each case.
        EXPECT_EQ(v.offNotice()->isVisibleTo(&v), true);
    }
    // The accessor gives null for a type without this box; the dash radar has one, as the next
    // test shows.
    EXPECT_EQ(v.mixedBox(), nullptr);
    RadarHubProbe(hub).error = QStringLiteral("历史记录暂时无法保存");
    emit hub.changed();
    EXPECT_TRUE(v.errorLabel()->isVisibleTo(&v));
    EXPECT_EQ(v.errorLabel()->width(), 260);
}

TEST_F(Center, HistoryToggleAddsTheRecordColumnAndHidesTheNotices)
{
    // Without "on" and "rules" both notices have a reason to show, so their absence in history
    // mode comes from the mode alone.
    hub.settingsForEdit()["dash"] = Json::object();
    RadarCenter& v = make(QStringLiteral("dash"));
    EXPECT_TRUE(v.offNotice()->isVisibleTo(&v));
    EXPECT_TRUE(v.rulesNotice()->isVisibleTo(&v));
    ASSERT_NE(v.mixedBox(), nullptr);
    v.mixedBox()->click();
    EXPECT_EQ(hub.settingsOf(QStringLiteral("dash"))["mixedNoHead"], true);
    v.historyButton()->click();
    EXPECT_EQ(v.historyButton()->text(), QStringLiteral("返回实时"));
    // The record time is appended after the live columns, so it is looked for in last place; back
    // in live mode the count is 13 again.
    EXPECT_EQ(v.table()->headers().last(), QStringLiteral("记录时间"));
    EXPECT_FALSE(v.offNotice()->isVisibleTo(&v));
    EXPECT_FALSE(v.rulesNotice()->isVisibleTo(&v));
    v.historyButton()->click();
    EXPECT_EQ(v.historyButton()->text(), QStringLiteral("24 小时历史"));
    EXPECT_EQ(v.table()->headers().size(), 13);
}

TEST_F(Center, ClearAsksFirstAndOnlyYesClears)
{
    RadarHubProbe(hub).water.history = {water(1), water(2)};
    // The subscript is there for its effect: it inserts an empty entry under the water key.
    RadarHubProbe(hub).archiveLines[QStringLiteral("water")]; // this window owns the water file
    RadarCenter& v = make(QStringLiteral("water"));
    v.clearButton()->click();
    QWidget* card = overlayCard(&v);
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->findChild<PlainLabel*>(QStringLiteral("title"))->text(), QStringLiteral("清空升降水？"));
    EXPECT_EQ(card->findChild<QLabel*>(QStringLiteral("content"))->text(),
              QStringLiteral("将清空升降水的本地历史记录。\n只影响这个雷达，其他雷达和行情数据不受影响。"));
    card->findChild<QPushButton*>(QStringLiteral("no"))->click();
    // The overlay goes away once events have run. Without the wait, overlayCard() could still hand
    // out the old card to the next step.
    ASSERT_TRUE(waitFor([&] { return overlayCard(&v) == nullptr; }));
    EXPECT_EQ(hub.water().history.size(), 2u);
    // Esc is no as well.
    v.clearButton()->click();
    ASSERT_NE(overlayCard(&v), nullptr);
    // The key goes to the overlay itself, not to the card inside it.
    QTest::keyClick(ModalOverlay::openOn(overlayHost(&v)).last(), Qt::Key_Escape);
    ASSERT_TRUE(waitFor([&] { return overlayCard(&v) == nullptr; }));
    EXPECT_EQ(hub.water().history.size(), 2u);
    v.clearButton()->click();
    overlayCard(&v)->findChild<QPushButton*>(QStringLiteral("yes"))->click();
    // No wait is needed: the history is emptied within the click on yes.
    EXPECT_TRUE(hub.water().history.empty());
}

TEST_F(Center, OddsHistoryBarSearchScopeAndClear)
{
    // Both events are of market "ah" and differ in id and b, so the search can split them while
    // the scope "ou" matches neither.
    auto ev = [](qint64 id, const char* b) {
        Ev e;
        e.id = id;
        e.kind = QStringLiteral("water");
        e.m = kMatch;
        e.mk = QStringLiteral("ah");
        e.b = QString::fromLatin1(b);
        e.from = 1.9;
        e.to = 1.95;
        return e;
    };
    StoreFixture(store).events.push_back(ev(1, "abc"));
    StoreFixture(store).events.push_back(ev(2, "hg"));
    // Kept equal to the highest id pushed, because clearing takes its mark from the store's
    // sequence.
    StoreFixture(store).evSeq = 2;
    RadarCenter& v = make(QStringLiteral("hist"));
    EXPECT_FALSE(v.table()->resizable());
    EXPECT_EQ(v.table()->rowCount(), 2);
    // Capitals find the lower-case "abc", so the search ignores case and one of the two rows
    // remains.
    QTest::keyClicks(v.searchBox(), QStringLiteral("ABC"));
    EXPECT_EQ(v.histQuery(), QStringLiteral("ABC"));
    EXPECT_EQ(v.table()->rowCount(), 1);
    // Calling the signal directly does not move the combo box's own index. That currentData()
    // reads "ou" afterwards shows that the view set the index from the saved setting.
    v.scopeBox()->activated(3); // 全场大小球
    EXPECT_EQ(hub.settingsOf(QStringLiteral("hist"))["scope"], "ou");
    EXPECT_EQ(v.scopeBox()->currentData().toString(), QStringLiteral("ou"));
    EXPECT_EQ(v.table()->rowCount(), 0);
    v.scopeBox()->activated(0);
    v.clearButton()->click();
    QWidget* card = overlayCard(&v);
    ASSERT_NE(card, nullptr);
    EXPECT_TRUE(card->findChild<QLabel*>(QStringLiteral("content"))
                    ->text()
                    .startsWith(QStringLiteral("将清空赔率历史的显示记录。")));
    card->findChild<QPushButton*>(QStringLiteral("yes"))->click();
    // Clearing moves a mark to 2, the newest id at that moment. Event 3 pushed below lies above
    // the mark, and its "abc" also fits the search text typed earlier, so it is shown.
    EXPECT_EQ(hub.histCleared(), 2);
    EXPECT_EQ(v.table()->rowCount(), 0);
    StoreFixture(store).events.push_back(ev(3, "abc"));
    StoreFixture(store).evSeq = 3;
    emit hub.changed();
    EXPECT_EQ(v.table()->rowCount(), 1);
}

TEST_F(Center, SettingsProcessThenReRead)
{
    StandinRelay relay;
    relay.set(QStringLiteral("/cfg"), {200, R"({"on":true,"minRate":0.5})"});
    RelayClient client(relay.port(), "key");
    RadarHubProbe(hub).relayBase = client.base();
    RadarCenter& v = make(QStringLiteral("mis"), &client);
    QStringList started;
    std::vector<qint64> focused;
    // Captured by reference below, so setting it to false is how the test ends the pretended
    // process.
    bool alive = true;
    v.hooks.startSettings = [&](const QStringList& args) -> std::optional<qint64> {
        started = args;
        // The value returned is the process id that the view later hands to focusProcess.
        return 777;
    };
    v.hooks.processAlive = [&](qint64) -> std::optional<bool> { return alive; };
    v.hooks.focusProcess = [&](qint64 pid) { focused.push_back(pid); };
    v.settingsButton()->click();
    // The arguments carry the radar type and the port. The comparison is exact, so the key must
    // not appear among them.
    EXPECT_EQ(started, (QStringList{QStringLiteral("--settings=mis"), QStringLiteral("--relay=%1").arg(relay.port())}));
    EXPECT_TRUE(v.settingsOpen());
    v.settingsButton()->click(); // fronts the running one, starts nothing
    EXPECT_EQ(focused, std::vector<qint64>{777});
    // While the process lives the settings must not be read again, so the count stays 0 through
    // this pause.
    QTest::qWait(700);
    EXPECT_EQ(relay.count(QStringLiteral("/cfg")), 0);
    alive = false;
    // The view notices the end by asking processAlive. By the time settingsOpen() turns false the
    // reply has been applied, which is why minRate can be checked without another wait.
    ASSERT_TRUE(waitFor([&] { return !v.settingsOpen(); }, 5000));
    EXPECT_EQ(relay.count(QStringLiteral("/cfg")), 1);
    EXPECT_EQ(relay.requests.back().query.queryItemValue(QStringLiteral("tool")), QStringLiteral("mis"));
    EXPECT_EQ(relay.requests.back().authorization, "Bearer key");
    EXPECT_EQ(hub.settingsOf(QStringLiteral("mis"))["minRate"], 0.5);
}

TEST_F(Center, AFailedSaveIsShownWithItsText)
{
    StandinRelay relay;
    relay.set(QStringLiteral("/cfgset"), {500, {}});
    RelayClient client(relay.port(), "key");
    RadarHubProbe(hub).relayBase = client.base();
    // The hub sends the save itself; this callback lets the client add the authorization header
    // that is checked at the end.
    RadarHubProbe(hub).prepareRequest = [&client](QNetworkRequest& r) { client.prepare(r); };
    RadarCenter& v = make(QStringLiteral("line"), &client);
    v.soundBox()->click();
    ASSERT_TRUE(waitFor([&] { return currentSnackOn(&v) != nullptr; }, 8000));
    EXPECT_EQ(currentSnackOn(&v)->text(), QStringLiteral("保存设置失败"));
    // Exactly one request: a failed save is not sent again by the time the message shows.
    ASSERT_EQ(relay.count(QStringLiteral("/cfgset")), 1);
    EXPECT_EQ(relay.requests.back().authorization, "Bearer key");
}

TEST_F(Center, SettingsFallBackToTheInWindowDialog)
{
    // The three flags are whether the process starts, whether the relay answers, and whether a
    // message goes with the dialog. The name also picks the case without a relay base.
    struct Case {
        const char* name;
        bool starts;
        bool relayUp;
        bool snack;
    };
    const std::vector<Case> cases = {
        {"cannot start", false, true, true},
        {"relay gone when it ends", true, false, true},
        {"no relay base", true, true, false},
    };
    for (const Case& k : cases) {
        auto relay = std::make_unique<StandinRelay>();
        // Read before the relay may be destroyed, so that the client then points at a port where
        // nothing listens.
        const int port = relay->port();
        if (!k.relayUp)
            relay.reset();
        RelayClient client(port, "key");
        RadarHubProbe(hub).relayBase =
            std::string(k.name) == "no relay base" ? std::nullopt : std::optional<QString>(client.base());
        RadarCenter& v = make(QStringLiteral("eu"), &client);
        int dialogs = 0;
        std::function<void()> closeDialog;
        v.hooks.startSettings = [&](const QStringList&) -> std::optional<qint64> {
            return k.starts ? std::optional<qint64>(9) : std::nullopt;
        };
        // The process counts as ended at the first check, which leads straight to reading the
        // settings again.
        v.hooks.processAlive = [](qint64) -> std::optional<bool> { return false; };
        v.hooks.settingsDialog = [&](QWidget*, RadarSource, const QString& type, std::function<void()> closed) {
            EXPECT_EQ(type, QStringLiteral("eu"));
            ++dialogs;
            // Kept so the test decides when the dialog closes; until this callback runs the view
            // treats the settings as open.
            closeDialog = closed;
        };
        v.settingsButton()->click();
        ASSERT_TRUE(waitFor([&] { return dialogs == 1; }, 8000)) << k.name;
        EXPECT_EQ(currentSnackOn(&v) != nullptr, k.snack) << k.name;
        if (k.snack)
            EXPECT_EQ(currentSnackOn(&v)->text(), QString::fromUtf8(RadarCenter::kSettingsFallback)) << k.name;
        EXPECT_TRUE(v.settingsOpen()) << k.name;
        closeDialog();
        EXPECT_FALSE(v.settingsOpen()) << k.name;
        // The view goes before this round's client, counters and closures, which it reaches by
        // pointer and reference.
        view.reset();
    }
}

} // namespace
