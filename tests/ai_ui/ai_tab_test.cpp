// The research tab against a scriptable relay (and once against the engine's own assistant): the
// poll, overlapping loads, commands with their waits and failures, busy controls, what each card
// shows for a state map, the form choices across polls, and the rule cards.
#include "ai/rule.h"
#include "ai/ui/ai_tab.h"
#include "app/standin_relay.h"
#include "core/relay_client.h"
#include "core/store.h"
#include "core/ui/controls.h"
#include "core/ui/theme.h"
#include "core/ui/widgets.h"
#include "sim/engine.h"
#include "sim/indicators.h"
#include "sim/research_hooks.h"
#include "support/store_fixture.h"

#include "support/overlay_support.h"
#include "support/test_support.h"

#include "research_stub.h"
#include "support/sim_engine_probe.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QTest>
#include <QWheelEvent>
#include <QApplication>
#include <gtest/gtest.h>

namespace {

using testsupport::waitFor;

// Canned reply for the relay. Fields not set here keep their defaults, so a test that needs a
// delay sets delayMs on the returned value, as serve() does.
StandinAnswer answer(int status, const QByteArray& body)
{
    StandinAnswer a;
    a.status = status;
    a.body = body;
    return a;
}

// Leaves the request without a reply, so the command ends through the client's own time-out. That
// makes the wait limits measurable and gives tests a stretch in which the tab is still busy.
StandinAnswer held()
{
    StandinAnswer a;
    a.hold = true;
    return a;
}

// A failure in transport rather than an error status: a 500 still brings a body the tab can show,
// while this leaves it to word the failure itself, with the prefix 没有成功：.
StandinAnswer refused()
{
    StandinAnswer a;
    a.refuse = true;
    return a;
}

// The bare form of a command, for those that carry no arguments. Tests compare it with the whole
// received body, so an extra key sent by the tab would fail them.
Json cmdOf(const char* name)
{
    Json c = Json::object();
    c["cmd"] = name;
    return c;
}

// A state map as the assistant serves it, switched on and unlocked.
Json stateDoc()
{
    // Many expected texts below are worked out from these numbers: 2097152 bytes reads as 2.0 MB,
    // junk 3 and junkMatches 2 appear in the purge question, cores 8 in the slider text. Changing
    // a value here means changing those texts too.
    return Json::parse(R"({"enabled":true,"keyOk":true,"loading":false,"consent":1,"cpu":30,"keep":0,"range":0,
        "locked":false,"lockErr":"","note":"","vaultOk":true,"books":["皇冠"],"auto":true,"status":"","mining":false,
        "progress":"","cores":8,"sum":{"n":1200,"settled":800,"matches":300,"settledMatches":210,"junk":3,"junkMatches":2,
        "bytes":2097152,"files":4,"readable":4,"unreadable":0,"first":0,"last":0},"unresolved":0,"path":"/data/ai",
        "meta":{},"rules":[],"rulesTs":null,"allBooks":["皇冠","沙巴"]})");
}

// The goal and the check figures (va) are parameters because the reliability mark and the wording
// depend on them; the training figures (tr) stay fixed. The defaults give a return of twice its
// standard error, 0.04 / 0.02.
Json ruleDoc(const char* id, const char* g = "win", double vaRoi = 0.04, double vaSe = 0.02)
{
    Json r =
        Json::parse(R"({"seg":"live|ah|皇冠|strong","c":[{"k":"price","lo":0.85,"hi":1.0},{"k":"minute","lo":20.0}],
        "tr":{"n":120,"roi":0.081,"se":0.03,"win":0.562},"va":{"n":80,"roi":0.04,"se":0.02,"win":0.55},
        "g":"win","id":"","ts":1767000000000,"pk":false})");
    r["id"] = id;
    r["g"] = g;
    r["va"]["roi"] = vaRoi;
    r["va"]["se"] = vaSe;
    return r;
}

// Holds the relay, client, store, engine and host window for a test. SetUp serves a good map but
// builds no tab, so a test can replace the map or the failure mode first and then call open().
// Commands are checked through nextSent(), which reads them one by one in the order of arrival.
class Tab : public ::testing::Test {
protected:
    void SetUp() override
    {
        host.resize(1280, 800);
        // Marks the window as the place where dialogs open; overlay() and inOverlay() search this
        // same host for them.
        host.setProperty(kOverlayHostProperty, true);
        serve(stateDoc());
    }
    // The tab goes first, while the host, engine and client it was given are still alive.
    void TearDown() override { tab.reset(); }

    // Each map served carries its own number (a key the tab ignores), so a reload can tell its answer.
    void serve(Json doc, int delayMs = 0)
    {
        // A value that is not an object cannot take the extra key, so it is served as it is and
        // the counter stays put.
        if (doc.is_object())
            doc["_served"] = ++served;
        StandinAnswer a = answer(200, JsonUtil::dumpBytes(doc));
        a.delayMs = delayMs;
        relay.set(QStringLiteral("/ai/state"), a);
    }
    // Pass false when the first answer is meant to fail; otherwise the wait for a non-empty state
    // would fail the test. The fatal assertion ends this helper and not the calling test.
    void open(bool waitState = true)
    {
        tab = std::make_unique<AiTab>(engine, &client, &host);
        tab->resize(host.size());
        host.show();
        if (waitState) {
            ASSERT_TRUE(waitFor([&] { return !tab->state().empty(); }));
        }
    }
    // One load of the map now served, waited for.
    void reload()
    {
        // Stamps the map now served with a fresh number and puts it back, so even an unchanged map
        // can be recognised when it arrives. Any delay set on the earlier answer is dropped,
        // because serve() defaults to none.
        serve(JsonUtil::parse(relay.answers[QStringLiteral("/ai/state")].body).value_or(Json()));
        tab->load();
        // Waiting for the exact number keeps an older answer from ending the wait. After SetUp
        // stamps 1, a reload stamps 2 and goes on only when the tab holds 2.
        ASSERT_TRUE(waitFor([&] { return member("_served") == served; }));
    }
    // The map is stamped twice, once by serve() and again by reload(), so the counter goes up by
    // two for one call. Compare with served itself and not with a number counted by hand.
    void show(const Json& doc)
    {
        serve(doc);
        reload();
    }
    // Yields null when the state is not an object or lacks the key, so it can be called before the
    // first load has come in.
    Json member(const char* key) const { return tab->state().is_object() ? tab->state().value(key, Json()) : Json(); }
    // Matches both object name and type, and gives null when there is none. With several widgets
    // of one name, such as the rule buttons, it returns just one of them; use all() when the count
    // or order matters.
    template <class T = QWidget> T* find(const char* name) const
    {
        return tab->findChild<T*>(QString::fromLatin1(name));
    }
    template <class T = QWidget> QList<T*> all(const char* name) const
    {
        return tab->findChildren<T*>(QString::fromLatin1(name));
    }
    // Asks whether the widget would be visible if the tab were, so the result does not depend on
    // the window being on screen. A widget that does not exist counts as not shown, which means a
    // misspelt name passes an EXPECT_FALSE.
    bool shown(const char* name) const
    {
        QWidget* w = find(name);
        return w && w->isVisibleTo(tab.get());
    }
    // Tries both label classes used by the tab. A missing label gives a null string, which
    // compares equal to "", so an expected empty text does not prove that the label exists.
    QString labelText(const char* name) const
    {
        if (auto* l = find<QLabel>(name))
            return l->text();
        if (auto* p = find<PlainLabel>(name))
            return p->text();
        return {};
    }
    // The command bodies the relay received, in order.
    std::vector<Json> sent() const
    {
        // A body that does not parse is kept as null instead of being skipped, so positions here
        // still match the number of requests and nextSent() stays in step.
        std::vector<Json> out;
        for (const StandinRequest& r : relay.requests)
            if (r.path == u"/ai/cmd")
                out.push_back(JsonUtil::parse(r.body).value_or(Json()));
        return out;
    }
    // The next command the relay received, waited for.
    Json nextSent()
    {
        // On a time-out the cursor does not move and null is returned, which then fails the
        // caller's comparison with the expected command.
        if (!waitFor([&] { return sent().size() > seen; }))
            return Json();
        return sent()[seen++];
    }
    // Nothing more arrives for a while.
    bool nothingSent()
    {
        // Compares against what nextSent() has already taken, so commands sent earlier must be
        // read first; one left unread makes this false although nothing new arrived.
        QTest::qWait(150);
        return sent().size() == seen;
    }
    // Waits for the last outstanding command to end, whether by an answer, a failure or a
    // time-out. It says nothing about success; tests read message() for that.
    bool answered()
    {
        return waitFor([&] { return !tab->busy(); });
    }
    // Widgets released with deleteLater() stay alive until their deferred-delete event runs.
    // Sending those events now lets a test tell a widget that was kept from one that is merely
    // waiting to be deleted.
    static void dropDeleted() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }
    ModalOverlay* overlay() const { return uitest::topOverlay(host); }
    template <class T> T* inOverlay(const char* name) const { return uitest::inTopOverlay<T>(host, name); }
    QPushButton* chip(const char* container, const QString& key) const
    {
        // The container must exist, since it is dereferenced without a check. isHidden() looks at
        // the button's own flag, so buttons the tab has hidden are passed over while those under a
        // parent not yet shown are still found.
        for (QPushButton* b : find(container)->findChildren<QPushButton*>())
            if (b->property("key").toString() == key && !b->isHidden())
                return b;
        return nullptr;
    }
    // Selected as the user sees it: checked and drawn in the selection colour.
    static bool selected(QPushButton* b)
    {
        // The checked flag and the style sheet are set separately and could drift apart, for
        // example after a click that the tab takes back. A mismatch is reported as a failure here,
        // whatever the caller does with the result.
        const bool drawn = b->styleSheet().contains(QStringLiteral("background:") + Pal::css(Pal::accentSoft()));
        EXPECT_EQ(b->isChecked(), drawn) << b->text().toStdString();
        return b->isChecked() && drawn;
    }
    QCheckBox* tick(const QString& key) const
    {
        for (QCheckBox* t : all<QCheckBox>("aiTick"))
            if (t->property("key").toString() == key)
                return t;
        return nullptr;
    }

    // The order of these members matters: the client needs the relay's port when it is built, and
    // the engine needs the store. Destruction runs the other way round, so the objects depended on
    // go last.
    StandinRelay relay;
    RelayClient client{relay.port(), "run-key"};
    Store store;
    SimEngine engine{store};
    QWidget host;
    std::unique_ptr<AiTab> tab;
    // Number of received commands already handed out by nextSent(); it is also the index of the
    // next one.
    size_t seen = 0;
    // Number stamped on the latest map served, which reload() waits to see in the tab's state.
    int served = 0;
};

// ---------------------------------------------------------------- state and poll

TEST_F(Tab, ReadsUntilTheFirstStateArrivesThenPollsEveryTwoSeconds)
{
    relay.set(QStringLiteral("/ai/state"), answer(500, "no"));
    open(false);
    ASSERT_TRUE(waitFor([&] { return relay.count(QStringLiteral("/ai/state")) >= 1; }));
    // The count rises when the request arrives; this pause gives the 500 answer time to reach the
    // tab, so the checks below look at the state after the failure.
    QTest::qWait(100);
    EXPECT_TRUE(shown("aiLoading"));
    EXPECT_FALSE(shown("aiScroll"));
    EXPECT_EQ(relay.requests.front().authorization, "Bearer run-key");
    serve(stateDoc());
    // No load() is called here, so the map can come in only by the tab's own timer. The limit of
    // 6000 ms leaves room for more than one two-second period.
    ASSERT_TRUE(waitFor([&] { return !tab->state().empty(); }, 6000)); // the next tick brings it
    EXPECT_FALSE(shown("aiLoading"));
    EXPECT_TRUE(shown("aiResearcherCard"));
    EXPECT_GE(relay.count(QStringLiteral("/ai/state")), 2);
}

TEST_F(Tab, FailedLoadsKeepTheShownStateSilently)
{
    open();
    const Json before = tab->state();
    // One case for each way an answer can be useless: an error status with a valid body, valid
    // JSON that is no object, text that is not JSON, bytes that are not UTF-8, and no answer at
    // all.
    const StandinAnswer bad[] = {answer(500, "{}"), answer(200, "[1,2]"), answer(200, "not json"),
                                 answer(200, "\xff\xfe{}"), refused()};
    for (const StandinAnswer& a : bad) {
        relay.set(QStringLiteral("/ai/state"), a);
        // Taken before load(), so the wait below cannot be satisfied by a request from an earlier
        // round.
        const int n = relay.count(QStringLiteral("/ai/state"));
        tab->load();
        ASSERT_TRUE(waitFor([&] { return relay.count(QStringLiteral("/ai/state")) > n; }));
        QTest::qWait(50);
        EXPECT_EQ(tab->state(), before);
        EXPECT_EQ(tab->message(), "");
    }
}

TEST_F(Tab, TheLoadThatFinishesLastWins)
{
    open();
    Json slow = stateDoc();
    slow["progress"] = "慢的";
    Json fast = stateDoc();
    fast["progress"] = "快的";
    serve(slow, 600);
    const int n = relay.count(QStringLiteral("/ai/state"));
    tab->load();
    // The slow request must have reached the relay before the map is replaced; otherwise the first
    // load would be given the fast map and there would be no overlap to test.
    ASSERT_TRUE(waitFor([&] { return relay.count(QStringLiteral("/ai/state")) > n; }));
    serve(fast);
    tab->load();
    // The fast map, asked for second, shows first. About 600 ms after its request the slow one
    // arrives and replaces it: the order of arrival decides, not the order of asking.
    ASSERT_TRUE(waitFor([&] { return labelText("aiProgress") == "快的"; }));
    ASSERT_TRUE(waitFor([&] { return labelText("aiProgress") == "慢的"; }));
}

// ---------------------------------------------------------------- commands

TEST_F(Tab, ACommandShowsItsAnswerWhateverTheStatusAndReloads)
{
    open();
    relay.set(QStringLiteral("/ai/cmd"), answer(500, "正在研究中，请等研究结束（或先停止研究）再清理"));
    // Counted before the click, so the later wait proves a load made after the command was given.
    const int loads = relay.count(QStringLiteral("/ai/state"));
    find<QPushButton>("aiMine")->click();
    ASSERT_TRUE(answered());
    EXPECT_EQ(nextSent(), cmdOf("mine"));
    EXPECT_EQ(tab->message(), "正在研究中，请等研究结束（或先停止研究）再清理");
    EXPECT_EQ(labelText("aiMessage"), tab->message());
    EXPECT_TRUE(shown("aiMessage"));
    ASSERT_TRUE(waitFor([&] { return relay.count(QStringLiteral("/ai/state")) > loads; }));

    relay.set(QStringLiteral("/ai/cmd"), refused());
    find<QPushButton>("aiMine")->click();
    ASSERT_TRUE(answered());
    EXPECT_TRUE(tab->message().startsWith("没有成功：")) << tab->message().toStdString();
}

TEST_F(Tab, SlowCommandsWaitLongerThanTheOthers)
{
    open();
    // Two short limits that differ clearly. The time-out message quotes the limit that applied, so
    // 400 or 80 in the text shows which of the two a command was given.
    tab->waits.cmdMs = 80;
    tab->waits.longCmdMs = 400;
    relay.set(QStringLiteral("/ai/cmd"), held());
    const struct {
        const char* cmd;
        int waitMs;
    } rows[] = {{"enable", 400}, {"setDir", 400}, {"purge", 400},     {"disable", 80},
                {"mine", 80},    {"stop", 80},    {"wipe", 80},       {"cfg", 80},
                {"make", 80},    {"delRule", 80}, {"clearRules", 80}, {"mineCustom", 80}};
    for (const auto& r : rows) {
        // Calls the tab directly instead of pressing buttons, so the questions asked before purge,
        // wipe and the like do not come into it.
        tab->command(cmdOf(r.cmd));
        EXPECT_TRUE(tab->busy());
        ASSERT_TRUE(answered()) << r.cmd;
        EXPECT_EQ(tab->message(), QStringLiteral("没有成功：请求超时（%1 毫秒）").arg(r.waitMs)) << r.cmd;
    }
}

TEST_F(Tab, AChangeDuringALongCommandLeavesItBusy)
{
    open();
    // Only the short limit is lowered. The purge runs under longCmdMs, which keeps its default, so
    // it is still out when the settings change times out after 80 ms.
    tab->waits.cmdMs = 80;
    relay.set(QStringLiteral("/ai/cmd"), held());
    find<QPushButton>("aiPurge")->click();
    inOverlay<QPushButton>("confirmYes")->click();
    ASSERT_TRUE(tab->busy());
    EXPECT_EQ(nextSent()["cmd"], "purge");
    auto* keep = find<ChoiceBox>("aiKeep");
    ASSERT_TRUE(keep->isEnabled());
    keep->setCurrentIndex(2);
    // Setting the index from code does not emit activated(), which Qt reserves for a choice by the
    // user, so the test emits it by hand. Index 2 is the 180-day entry.
    emit keep->activated(2);
    // Waits for the message and not for answered(), because the tab stays busy here: the end of
    // the second command must not clear the busy state of the first.
    ASSERT_TRUE(waitFor([&] { return tab->message().startsWith("没有成功："); }));
    EXPECT_EQ(nextSent()["keep"], 180);
    EXPECT_TRUE(tab->busy()); // the purge is still out
    EXPECT_FALSE(find<QPushButton>("aiPurge")->isEnabled());
}

TEST_F(Tab, BusyDisablesExactlyTheCommandButtons)
{
    Json doc = stateDoc();
    doc["rules"] = Json::array({ruleDoc("r1")});
    serve(doc);
    open();
    ASSERT_TRUE(waitFor([&] { return !all("aiRule").isEmpty(); }));
    // The button that clears the ticks is disabled while nothing is ticked. With one tick set, its
    // row in the table tests the effect of being busy and nothing else.
    tick(QStringLiteral("price"))->setChecked(true);
    relay.set(QStringLiteral("/ai/cmd"), held());
    tab->waits.cmdMs = 300; // the held answer ends in a time-out
    tab->command(cmdOf("wipe"));
    const struct {
        const char* name;
        bool enabledWhileBusy;
    } rows[] = {{"aiClose", false},    {"aiMine", false},       {"aiPurge", false}, {"aiWipe", false},
                {"aiCopyDir", false},  {"aiSwitchDir", false},  {"aiStart", false}, {"aiClearRules", false},
                {"aiRuleMake", false}, {"aiRuleDelete", false}, {"aiRange", true},  {"aiCpu", true},
                {"aiKeep", true},      {"aiAuto", true},        {"aiBook", true},   {"aiChip", true},
                {"aiTick", true},      {"aiClearTicks", true},  {"aiDir", true}};
    for (const auto& r : rows) {
        QWidget* w = find(r.name);
        ASSERT_NE(w, nullptr) << r.name;
        EXPECT_EQ(w->isEnabled(), r.enabledWhileBusy) << r.name;
    }
    ASSERT_TRUE(answered());
    EXPECT_EQ(nextSent()["cmd"], "wipe");
    for (const auto& r : rows)
        EXPECT_TRUE(find(r.name)->isEnabled()) << r.name;

    // While a run is on, the stop button takes the place of the start button. It has to work even
    // with another command unanswered, or a run could not be stopped during a slow command.
    Json mining = doc;
    mining["mining"] = true;
    show(mining);
    // Long enough for the wipe to stay unanswered through the remaining checks, so the stop
    // command is really sent while the tab is busy.
    tab->waits.cmdMs = 60000;
    tab->command(cmdOf("wipe"));
    EXPECT_EQ(nextSent()["cmd"], "wipe");
    EXPECT_TRUE(shown("aiStop"));
    EXPECT_FALSE(shown("aiMine"));
    EXPECT_TRUE(find<QPushButton>("aiStop")->isEnabled());
    EXPECT_FALSE(find("aiRange")->isEnabled()); // a run is on
    find<QPushButton>("aiStop")->click();
    EXPECT_EQ(nextSent(), cmdOf("stop"));
}

TEST_F(Tab, TheEnginesOwnAssistantIsCalledDirectlyWithoutARelay)
{
    auto fake = std::make_unique<ResearchStub>();
    // Ownership moves into the engine below; this plain pointer stays usable for changing the
    // state and reading the commands until the researcher is reset.
    ResearchStub* r = fake.get();
    r->state = stateDoc();
    r->answer = [](const Json& cmd) {
        if (cmd.value("cmd", "") == "boom")
            throw std::runtime_error("坏了");
        return QStringLiteral("好了");
    };
    SimEngineProbe(engine).researcher() = std::move(fake);
    tab = std::make_unique<AiTab>(engine, nullptr, &host);
    // Checked without waiting: with no client the first state is read from the engine while the
    // tab is being built.
    EXPECT_EQ(tab->state(), r->state);
    // Changed behind the tab's back before the click, so the new text on the label can come only
    // from a load that followed the command.
    r->state["progress"] = "第二次";
    find<QPushButton>("aiMine")->click();
    // Even a direct call does not finish inside the click: the tab is busy first and the answer
    // comes through the event loop, as it does with a relay.
    EXPECT_TRUE(tab->busy());
    ASSERT_TRUE(answered());
    EXPECT_EQ(r->cmds.back(), cmdOf("mine"));
    EXPECT_EQ(tab->message(), "好了");
    EXPECT_EQ(labelText("aiProgress"), "第二次"); // reloaded after the answer
    tab->command(cmdOf("boom"));
    ASSERT_TRUE(answered());
    EXPECT_EQ(tab->message(), "没有成功：坏了");

    // An engine without a researcher gives no state at all. The tab must then stay on its loading
    // text and not touch the missing object.
    SimEngineProbe(engine).researcher().reset();
    tab = std::make_unique<AiTab>(engine, nullptr, &host);
    EXPECT_TRUE(tab->state().empty());
    EXPECT_TRUE(find("aiLoading")->isVisibleTo(tab.get()));
}

// ---------------------------------------------------------------- researcher card and dialogs

TEST_F(Tab, SwitchedOffShowsOnlyTheResearcherCard)
{
    // Deliberately sparse: most keys are absent, so this also checks that a short map is enough
    // for the researcher card.
    Json doc = Json::parse(R"({"enabled":false,"keyOk":false,"sum":{},"rules":[],"status":"研究员没有运行"})");
    serve(doc);
    open();
    EXPECT_TRUE(shown("aiResearcherCard"));
    for (const char* card : {"aiDataCard", "aiSettingsCard", "aiFolderCard", "aiPickCard", "aiResultsCard"})
        EXPECT_FALSE(shown(card)) << card;
    EXPECT_TRUE(shown("aiEnable"));
    EXPECT_FALSE(shown("aiClose"));
    EXPECT_TRUE(shown("aiStatus"));
    EXPECT_EQ(labelText("aiStatus"), "研究员没有运行");
}

TEST_F(Tab, TheRunningLineFollowsKeyAndLoading)
{
    open();
    // A missing key outranks the ordinary running text, and loading replaces it with the reading
    // notice. The summary and the reading line are opposites: one gives way to the other.
    const struct {
        bool keyOk, loading;
        const char* text;
    } rows[] = {{true, false, "运行中：正在本机采集样本"},
                {true, true, "正在读取本机的历史数据（数据多时要一两分钟），读完就显示…"},
                {false, false, "等待登录取得密钥…"}};
    for (const auto& r : rows) {
        Json doc = stateDoc();
        doc["keyOk"] = r.keyOk;
        doc["loading"] = r.loading;
        show(doc);
        EXPECT_EQ(labelText("aiRunText"), QString::fromUtf8(r.text));
        EXPECT_EQ(shown("aiReading"), r.loading);
        EXPECT_EQ(shown("aiSummary"), !r.loading);
    }
}

TEST_F(Tab, ALockHidesTheNoteAndAStatusThatRepeatsIt)
{
    open();
    Json doc = stateDoc();
    doc["locked"] = true;
    doc["lockErr"] = "钥匙不对";
    doc["note"] = "已换新钥匙";
    // The same text as lockErr, so showing both would say one thing twice. Later the status
    // becomes a different error and the lock is lifted, and both status and note come back.
    doc["status"] = "钥匙不对";
    show(doc);
    EXPECT_TRUE(shown("aiLockBox"));
    EXPECT_EQ(labelText("aiLockText"), "本地数据已锁定：钥匙不对");
    EXPECT_FALSE(shown("aiNote"));
    EXPECT_FALSE(shown("aiStatus"));
    doc["status"] = "研究出错：磁盘满了";
    doc["locked"] = false;
    show(doc);
    EXPECT_FALSE(shown("aiLockBox"));
    EXPECT_TRUE(shown("aiNote"));
    EXPECT_TRUE(shown("aiStatus"));
    EXPECT_EQ(labelText("aiStatus"), "研究出错：磁盘满了");
}

TEST_F(Tab, ConsentComesBeforeEnabling)
{
    Json doc = stateDoc();
    doc["enabled"] = false;
    serve(doc);
    open();
    find<QPushButton>("aiEnable")->click();
    ASSERT_NE(overlay(), nullptr);
    EXPECT_EQ(inOverlay<QLabel>("confirmTitle")->text(), "开启「本地智能研究员」前，请先看清楚");
    const QString body = inOverlay<QLabel>("confirmBody")->text();
    EXPECT_TRUE(body.startsWith("开启后，软件会：\n\n① 使用你自己的电脑做运算。"));
    EXPECT_TRUE(body.endsWith("请先生成方案、用模拟单验证一段时间。"));
    // Five blank lines mean six paragraphs, so dropping or merging one of the numbered points
    // changes the count even though the start and end still match.
    EXPECT_EQ(body.count("\n\n"), 5);
    EXPECT_EQ(inOverlay<QPushButton>("confirmYes")->text(), "我已了解，开启");
    inOverlay<QPushButton>("confirmNo")->click();
    QTest::qWait(50);
    EXPECT_TRUE(nothingSent());
    find<QPushButton>("aiEnable")->click();
    inOverlay<QPushButton>("confirmYes")->click();
    EXPECT_EQ(nextSent(), cmdOf("enable"));
}

TEST_F(Tab, DestructiveCommandsAskFirst)
{
    open();
    find<QPushButton>("aiPurge")->click();
    // The 3 and the 2 come from junk and junkMatches in the state map. This first question is
    // declined, and the table below then goes through the accepting path for the same button.
    EXPECT_EQ(inOverlay<QLabel>("confirmBody")->text(),
              "清除 3 条残缺样本（2 场比赛）？\n\n残缺样本是永远结算不了、研究用不上的：开赛超过 4 "
              "天还拿不到比分的比赛，以及比分有了但这条样本缺少结算所需数据的。\n"
              "已结算的样本、还没开赛或刚打完在等比分的比赛都会保留。\n旧文件先放进 backup 文件夹，14 "
              "天内可以找回。数据多时要几分钟。");
    inOverlay<QPushButton>("confirmNo")->click();
    const struct {
        const char* button;
        const char* body;
        const char* action;
        const char* cmd;
    } rows[] = {{"aiPurge", nullptr, "清除", "purge"},
                {"aiWipe", "删除本机全部研究数据和研究结果？此操作不可恢复。", "删除", "wipe"},
                {"aiCopyDir", "把现有数据复制到新位置并切换过去？原位置的文件不会被删除。", "复制并切换", "setDir"}};
    for (const auto& r : rows) {
        find<QPushButton>(r.button)->click();
        ASSERT_NE(overlay(), nullptr) << r.button;
        if (r.body) {
            EXPECT_EQ(inOverlay<QLabel>("confirmBody")->text(), QString::fromUtf8(r.body));
        }
        EXPECT_EQ(inOverlay<QPushButton>("confirmNo")->text(), "取消");
        EXPECT_EQ(inOverlay<QPushButton>("confirmYes")->text(), QString::fromUtf8(r.action));
        inOverlay<QPushButton>("confirmYes")->click();
        // The buttons are disabled while a command is out, so the answer has to be in before the
        // next row presses one; a click on a disabled button does nothing.
        ASSERT_TRUE(answered());
        const Json got = nextSent();
        EXPECT_EQ(got["cmd"], r.cmd);
        if (got["cmd"] == "setDir") {
            // The path was never typed: it is the folder field's content, filled from the state
            // map.
            EXPECT_EQ(got, Json::parse(R"({"cmd":"setDir","path":"/data/ai","copy":true})"));
        }
    }
    find<QLineEdit>("aiDir")->setText("/新的/地方");
    // Switching without copying asks no question, so the command follows straight from the click.
    // It differs from the copying button in copy being false.
    find<QPushButton>("aiSwitchDir")->click();
    EXPECT_EQ(nextSent(), Json::parse(R"({"cmd":"setDir","path":"/新的/地方","copy":false})"));
    ASSERT_TRUE(answered());
    find<QPushButton>("aiClose")->click();
    EXPECT_EQ(nextSent(), cmdOf("disable")); // without asking
}

// ---------------------------------------------------------------- data, settings and folder cards

TEST_F(Tab, TheDataCardReadsTheSummary)
{
    open();
    EXPECT_EQ(labelText("aiSummary"),
              "已采集样本 1200 条　涉及比赛 300 场　已出赛果 210 场　占用空间 2.0 MB　残缺数据 3 条（2 场比赛）");
    EXPECT_FALSE(shown("aiSpan"));
    EXPECT_FALSE(shown("aiUnreadable"));
    // 1048575 bytes is one short of a megabyte and therefore still shown in KB: 1048575 / 1024 is
    // 1023.999, rounded to 1024. With junk at 0 the last part of the line disappears.
    Json doc = stateDoc();
    doc["sum"] = Json::parse(R"({"n":5,"matches":1,"settledMatches":0,"junk":0,"bytes":1048575,"unreadable":2,
        "first":1767000000000,"last":1767086400000})");
    show(doc);
    EXPECT_EQ(labelText("aiSummary"), "已采集样本 5 条　涉及比赛 1 场　已出赛果 0 场　占用空间 1024 KB");
    // The expected times go through the same local formatter as the label, so the comparison holds
    // in whatever time zone the test runs.
    EXPECT_EQ(labelText("aiSpan"),
              "数据时间范围：" + AiTab::tstrLocal(1767000000000) + " 至 " + AiTab::tstrLocal(1767086400000)
                  + "（运行期间的全部数据都记录；历史模拟单也已并入）");
    EXPECT_TRUE(labelText("aiUnreadable").startsWith("另有 2 个数据文件用当前钥匙打不开"));
    EXPECT_FALSE(find("aiPurge")->isEnabled()); // nothing to purge
    // An empty summary must read as zeros and keep the purge button disabled, the same as a junk
    // count of 0.
    doc["sum"] = Json::object();
    show(doc);
    EXPECT_EQ(labelText("aiSummary"), "已采集样本 0 条　涉及比赛 0 场　已出赛果 0 场　占用空间 0 KB");
    EXPECT_FALSE(find("aiPurge")->isEnabled());
    doc = stateDoc();
    doc["mining"] = true;
    show(doc);
    EXPECT_FALSE(find("aiPurge")->isEnabled()); // junk, but a run is on
}

TEST_F(Tab, SizesAndTimes)
{
    // The pairs sit on both sides of the change of unit. 1023 bytes rounds up to 1 KB, and MB
    // starts at exactly 1048576, with one decimal.
    const std::pair<double, const char*> sizes[] = {
        {0, "0 KB"}, {1023, "1 KB"}, {1048575, "1024 KB"}, {1048576, "1.0 MB"}, {5.5 * 1048576, "5.5 MB"}};
    for (const auto& [bytes, text] : sizes)
        EXPECT_EQ(AiTab::mb(bytes), QString::fromUtf8(text)) << bytes;
    // Built from a local date and time and formatted back as local, so the result does not depend
    // on the zone. Month and day are padded and the year is left out.
    const QDateTime t(QDate(2026, 5, 3), QTime(9, 5), Qt::LocalTime);
    EXPECT_EQ(AiTab::tstrLocal(t.toMSecsSinceEpoch()), "05-03 09:05");
}

TEST_F(Tab, DropDownsShowOnlyOfferedValues)
{
    open();
    const struct {
        // The rows cover an unrelated key, offered values, and values to be turned down. 60 is no
        // choice for the range, 30 is one for the range but not for keep, and "365" as a string is
        // not converted. Those turned down show the first entry.
        const char* key;
        Json value;
        const char* range;
        const char* keep;
    } rows[] = {{"x", 0, "全部历史数据", "永久保留（推荐）"},    {"range", 60, "全部历史数据", "永久保留（推荐）"},
                {"range", 30, "最近 30 天", "永久保留（推荐）"}, {"keep", 30, "全部历史数据", "永久保留（推荐）"},
                {"keep", 180, "全部历史数据", "180 天"},         {"keep", "365", "全部历史数据", "永久保留（推荐）"}};
    for (const auto& r : rows) {
        Json doc = stateDoc();
        doc[r.key] = r.value;
        show(doc);
        EXPECT_EQ(find<QComboBox>("aiRange")->currentText(), QString::fromUtf8(r.range)) << r.key << r.value;
        EXPECT_EQ(find<QComboBox>("aiKeep")->currentText(), QString::fromUtf8(r.keep)) << r.key << r.value;
    }
    auto* range = find<ChoiceBox>("aiRange");
    emit range->activated(4);
    EXPECT_EQ(nextSent(), Json::parse(R"({"cmd":"cfg","range":180})"));
    ASSERT_TRUE(answered());
    // Sets a known starting position, so the click that follows must turn the switch off and send
    // false.
    find<SwitchButton>("aiAuto")->setOn(true);
    QTest::mouseClick(find("aiAuto"), Qt::LeftButton);
    EXPECT_EQ(nextSent(), Json::parse(R"({"cmd":"cfg","auto":false})"));
}

TEST_F(Tab, TheLastCollectedBookmakerCannotBeDeselected)
{
    StoreFixture(store).bookNames[QStringLiteral("沙巴")] = QStringLiteral("沙巴体育");
    open();
    QPushButton* crown = chip("aiBooks", QStringLiteral("皇冠"));
    QPushButton* saba = chip("aiBooks", QStringLiteral("沙巴"));
    ASSERT_TRUE(crown && saba);
    EXPECT_EQ(saba->text(), "沙巴体育");
    EXPECT_EQ(crown->text(), "皇冠");
    EXPECT_TRUE(selected(crown));
    EXPECT_FALSE(selected(saba));
    // This is the one selected bookmaker, and at least one has to stay. The click toggles the
    // button by itself, so the tab has to put back both the check and the colour, without sending
    // anything.
    crown->click();
    EXPECT_TRUE(nothingSent());
    EXPECT_TRUE(selected(crown));
    reload();
    EXPECT_TRUE(selected(chip("aiBooks", QStringLiteral("皇冠"))));
    saba->click();
    // The whole new list is sent, not just the change, so 皇冠 must be in it beside the added 沙巴.
    EXPECT_EQ(nextSent(), Json::parse(R"({"cmd":"cfg","books":["皇冠","沙巴"]})"));
    ASSERT_TRUE(answered());
    StoreFixture(store).bookNames[QStringLiteral("皇冠")] = QStringLiteral("皇冠体育"); // the names came later
    reload();
    EXPECT_EQ(chip("aiBooks", QStringLiteral("皇冠"))->text(), "皇冠体育");
    EXPECT_TRUE(selected(chip("aiBooks", QStringLiteral("皇冠"))));
}

TEST_F(Tab, TheFolderFieldIsFilledOnceAndThenLeftToTheUser)
{
    Json doc = stateDoc();
    // A first map without a path must not use up the one filling; the field has to wait for the
    // first path that is not empty.
    doc["path"] = "";
    serve(doc);
    open();
    EXPECT_EQ(find<QLineEdit>("aiDir")->text(), "");
    doc["path"] = "/first";
    show(doc);
    EXPECT_EQ(find<QLineEdit>("aiDir")->text(), "/first");
    EXPECT_EQ(labelText("aiPath"), "当前位置：/first");
    QLineEdit* dir = find<QLineEdit>("aiDir");
    dir->clear();
    // Real key presses, so the tab sees editing by the user. After that a new path changes the
    // line with the current location but leaves the typed text alone.
    QTest::keyClicks(dir, "/typed");
    doc["path"] = "/second";
    show(doc);
    EXPECT_EQ(dir->text(), "/typed");
    EXPECT_EQ(labelText("aiPath"), "当前位置：/second");
}

TEST_F(Tab, TheSliderSendsOnReleaseAndFollowsTheThumbMeanwhile)
{
    open();
    auto* slider = find<QSlider>("aiCpu");
    EXPECT_EQ(slider->value(), 30);
    EXPECT_EQ(labelText("aiCpuText"), "一个核心的 30%（本机共 8 核）");
    // Held down as during a drag. Position 52 reads as 50% because the shown value goes in steps,
    // and nothing is sent until release, or a single drag would flood the assistant with commands.
    slider->setSliderDown(true);
    slider->setSliderPosition(52);
    EXPECT_EQ(labelText("aiCpuValue"), "50%");
    EXPECT_EQ(labelText("aiCpuText"), "一个核心的 50%（本机共 8 核）");
    EXPECT_TRUE(nothingSent());
    // A poll in the middle of a drag puts the thumb back to the served value. The drag must still
    // work after that, so it goes on to 60 before release.
    reload(); // the assistant still says 30
    EXPECT_EQ(slider->value(), 30);
    EXPECT_EQ(labelText("aiCpuValue"), "30%");
    slider->setSliderPosition(60);
    EXPECT_EQ(labelText("aiCpuValue"), "60%");
    slider->setSliderDown(false);
    EXPECT_EQ(nextSent(), Json::parse(R"({"cmd":"cfg","cpu":60})"));
    // One release makes one command: the value change and the release must not both send.
    EXPECT_TRUE(nothingSent());
    EXPECT_TRUE(slider->isEnabled());

    Json doc = stateDoc();
    // Beyond the slider's range, so it is clamped to 90. With cores removed the text falls back to
    // 1 core.
    doc["cpu"] = 300;
    doc.erase("cores");
    show(doc);
    EXPECT_EQ(slider->value(), 90);
    EXPECT_EQ(labelText("aiCpuText"), "一个核心的 90%（本机共 1 核）");

    // The wheel scrolls the tab past the settings without changing them.
    for (QWidget* w : {find("aiCpu"), find("aiKeep"), find("aiRange")}) {
        // An angle of -120 is one notch downwards, enough to change a slider or drop-down that
        // handled the wheel itself.
        QWheelEvent wheel(QPointF(10, 5), w->mapToGlobal(QPointF(10, 5)), QPoint(), QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(w, &wheel);
    }
    EXPECT_EQ(slider->value(), 90);
    EXPECT_EQ(find<QComboBox>("aiKeep")->currentIndex(), 0);
    EXPECT_TRUE(nothingSent());
}

// ---------------------------------------------------------------- custom research

TEST_F(Tab, TheCustomRunSendsTheChoicesInTheOrderTheyWereMade)
{
    open();
    auto* start = find<QPushButton>("aiStart");
    EXPECT_EQ(start->text(), "按上面的条件研究（全部指标）");
    EXPECT_FALSE(find("aiClearTicks")->isEnabled());
    // One tick box for each known indicator, so an indicator added to the engine's table has to
    // show up here too.
    EXPECT_EQ(int(all<QCheckBox>("aiTick").size()), kIndCount);
    // Ticked in this order on purpose: the command must list minute before price, and further down
    // ou before ah, following the clicks and not the order on screen.
    tick(QStringLiteral("minute"))->click();
    tick(QStringLiteral("price"))->click();
    EXPECT_EQ(start->text(), "按所选 2 个指标研究");
    EXPECT_TRUE(find("aiClearTicks")->isEnabled());
    // The win goal is on from the start, so this click adds a second goal instead of replacing the
    // first. Modes start with none selected, which is sent as an empty list.
    chip("aiGoals", QStringLiteral("loss"))->click();
    EXPECT_TRUE(selected(chip("aiGoals", QStringLiteral("loss"))));
    EXPECT_TRUE(selected(chip("aiGoals", QStringLiteral("win"))));
    EXPECT_FALSE(selected(chip("aiModes", QStringLiteral("live"))));
    chip("aiMarkets", QStringLiteral("ou"))->click();
    chip("aiMarkets", QStringLiteral("ah"))->click();
    chip("aiPickBooks", QStringLiteral("皇冠"))->click();
    chip("aiJc", QStringLiteral("jc"))->click();
    reload(); // choices survive a poll
    EXPECT_TRUE(tick(QStringLiteral("minute"))->isChecked());
    start->click();
    EXPECT_EQ(nextSent(), Json::parse(R"({"cmd":"mineCustom","only":["minute","price"],"goals":["win","loss"],
        "modes":[],"mks":["ou","ah"],"books":["皇冠"],"jcOnly":true})"));
    ASSERT_TRUE(answered());
    find<QPushButton>("aiClearTicks")->click();
    EXPECT_EQ(start->text(), "按上面的条件研究（全部指标）");
    EXPECT_FALSE(tick(QStringLiteral("minute"))->isChecked());
    // Unlike the collected bookmakers, the goals may all be switched off. The start button is
    // disabled then, and a single goal is enough to enable it again.
    chip("aiGoals", QStringLiteral("win"))->click();
    chip("aiGoals", QStringLiteral("loss"))->click();
    EXPECT_TRUE(tab->goalKeys().isEmpty());
    EXPECT_FALSE(selected(chip("aiGoals", QStringLiteral("loss"))));
    EXPECT_FALSE(start->isEnabled());
    chip("aiGoals", QStringLiteral("win"))->click();
    EXPECT_TRUE(start->isEnabled());
    Json doc = stateDoc();
    doc["mining"] = true;
    show(doc);
    EXPECT_FALSE(start->isEnabled());
}

TEST_F(Tab, TheBookmakerRowOffersCollectedBooksTheEngineLists)
{
    Json doc = stateDoc();
    // 旧公司 is collected but missing from allBooks, so it gets no button at first. Once allBooks is
    // empty there is nothing to filter by, and all the collected names are offered.
    doc["books"] = Json::array({"沙巴", "皇冠", "旧公司"});
    serve(doc);
    open();
    EXPECT_TRUE(chip("aiPickBooks", QStringLiteral("皇冠")));
    EXPECT_TRUE(chip("aiPickBooks", QStringLiteral("沙巴")));
    EXPECT_FALSE(chip("aiPickBooks", QStringLiteral("旧公司")));
    chip("aiPickBooks", QStringLiteral("沙巴"))->click();
    doc["allBooks"] = Json::array();
    show(doc);
    EXPECT_TRUE(chip("aiPickBooks", QStringLiteral("旧公司"))); // every collected book
    // 沙巴 was chosen earlier. When its button goes, the choice must go too, or the next custom run
    // would be limited to a bookmaker the user can no longer see or deselect.
    doc["allBooks"] = Json::array({"皇冠"});
    show(doc);
    EXPECT_TRUE(tab->bookKeys().isEmpty()); // 沙巴 is no longer listed
}

// ---------------------------------------------------------------- results and rule cards

TEST_F(Tab, TheResultsTitleAndTheEmptyTexts)
{
    open();
    // Searches inside the results card instead of the whole tab, and looks the label up again at
    // each call, so a title replaced by a reload is still found.
    auto title = [&] { return find<QWidget>("aiResultsCard")->findChild<PlainLabel*>("cardTitle")->text(); };
    EXPECT_EQ(title(), "研究结果（共 0 条）");
    EXPECT_TRUE(labelText("aiNoRules").startsWith("还没有通过复核的策略。"));
    Json doc = stateDoc();
    doc["meta"] = Json::parse(R"({"ts":1767000000000,"matches":210,"n":800,"total":1200,"why":"赛果还不到 100 场"})");
    show(doc);
    EXPECT_EQ(title(),
              "研究结果（共 0 条，最近一次研究 " + AiTab::tstrLocal(1767000000000)
                  + "，用了 210 场已结算的比赛、800 条已结算样本（共读到 1200 条））");
    EXPECT_EQ(labelText("aiNoRules"), "赛果还不到 100 场");
    // The reason from the last run is still in meta, but a run in progress takes its place: while
    // mining, the empty list says 研究中….
    doc["mining"] = true;
    show(doc);
    EXPECT_EQ(labelText("aiNoRules"), "研究中…");
    doc["rules"] = Json::array({ruleDoc("a"), ruleDoc("b")});
    // Without a total the closing part about samples read is left out, so the title ends after the
    // settled samples.
    doc["meta"].erase("total");
    show(doc);
    EXPECT_FALSE(shown("aiNoRules"));
    EXPECT_TRUE(title().endsWith("800 条已结算样本）"));
    EXPECT_TRUE(title().startsWith("研究结果（共 2 条"));
}

TEST_F(Tab, RuleCardsMarkReliabilityAndWordTheGoal)
{
    Json doc = stateDoc();
    // The mark follows the check return divided by its standard error. b gives 0.04 / 0.02 = 2 and
    // is reliable, c about 1.33 and is middling, d is -5 and weak. a has an error of 0, which
    // gives no ratio, and is marked weak despite its 50% return.
    doc["rules"] = Json::array({ruleDoc("a", "win", 0.5, 0), ruleDoc("b", "win", 0.04, 0.02),
                                ruleDoc("c", "win", 0.04, 0.03), ruleDoc("d", "loss", -0.1, 0.02)});
    doc["rules"][0]["pk"] = true;
    serve(doc);
    open();
    const QList<QWidget*> cards = all("aiRule");
    ASSERT_EQ(cards.size(), 4);
    auto text = [](QWidget* card, const char* name) {
        if (auto* l = card->findChild<QLabel*>(name))
            return l->text();
        if (auto* p = card->findChild<PlainLabel*>(name))
            return p->text();
        return QString();
    };
    const char* marks[] = {"偏弱，仅供参考", "较可靠", "一般", "偏弱，仅供参考"};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(text(cards[i], "aiRuleMark"), QString::fromUtf8(marks[i])) << i;
    EXPECT_EQ(text(cards[1], "aiRuleTitle"), "#2 " + segLabel("live|ah|皇冠|strong"));
    EXPECT_NE(cards[0]->findChild<PlainLabel*>("aiRulePicked"), nullptr);
    EXPECT_EQ(cards[1]->findChild<PlainLabel*>("aiRulePicked"), nullptr);
    // Numbers lose trailing zeros, so the upper bound 1.0 prints as 1. A condition with just a
    // lower bound is written with ≥ instead of a span.
    EXPECT_EQ(text(cards[1], "aiRuleConds"), "条件：投注赔率(港) 0.85 至 1；" + indOf("minute")->labelQ() + " ≥ 20");
    EXPECT_EQ(text(cards[1], "aiRuleTrain"), "找规律的比赛：120 场，平均每注盈利 8.1%，赢 56.2%");
    EXPECT_EQ(text(cards[1], "aiRuleCheck"), "复核的比赛：80 场，平均每注盈利 4.0%，赢 55.0%");
    EXPECT_EQ(text(cards[1], "aiRuleTime"), "研究时间 " + AiTab::tstrLocal(1767000000000));
    EXPECT_EQ(cards[1]->findChild<PlainLabel*>("aiRuleNote"), nullptr);
    EXPECT_EQ(cards[1]->findChild<QPushButton*>("aiRuleMake")->text(), "生成方案");

    QWidget* loss = cards[3];
    EXPECT_EQ(loss->findChild<QPushButton*>("aiRuleMake")->text(), "生成方案(反投)");
    // For a loss rule the words change but the sign of the number does not: 0.081 reads as a loss
    // of 8.1%, and a check return of -0.1 as a loss of -10.0%.
    EXPECT_EQ(text(loss, "aiRuleTrain"), "找规律的比赛：120 场，平均每注亏损 8.1%，输 56.2%");
    EXPECT_TRUE(text(loss, "aiRuleCheck").startsWith("复核的比赛：80 场，平均每注亏损 -10.0%，输 "));
    EXPECT_TRUE(text(loss, "aiRuleNote").startsWith("说明：这是“买它长期亏”的条件"));

    loss->findChild<QPushButton*>("aiRuleMake")->click();
    EXPECT_EQ(nextSent(), Json::parse(R"({"cmd":"make","id":"d"})"));
    ASSERT_TRUE(answered());
    // Deleting one rule sends its id at once, while clearing the whole list asks first. The ids
    // show that a card's buttons act on their own rule.
    cards[0]->findChild<QPushButton*>("aiRuleDelete")->click();
    EXPECT_EQ(nextSent(), Json::parse(R"({"cmd":"delRule","id":"a"})"));
    ASSERT_TRUE(answered());
    find<QPushButton>("aiClearRules")->click();
    EXPECT_EQ(inOverlay<QLabel>("confirmBody")->text(), "清空全部研究结果？（已采集的数据不会删除）");
    inOverlay<QPushButton>("confirmYes")->click();
    EXPECT_EQ(nextSent(), cmdOf("clearRules"));
}

TEST_F(Tab, ConditionTexts)
{
    // Two decimals at most, without trailing zeros: 0.3333 becomes 0.33 and -0.125 becomes -0.13,
    // rounding away from zero. A bound of 0.0 still counts as set, and a key with no known
    // indicator is printed as it is.
    const struct {
        const char* k;
        std::optional<double> lo, hi;
        QString text;
    } rows[] = {{"price", 1.5, 2.25, indOf("price")->labelQ() + " 1.5 至 2.25"},
                {"price", 2.0, std::nullopt, indOf("price")->labelQ() + " ≥ 2"},
                {"price", std::nullopt, 0.3333, indOf("price")->labelQ() + " ≤ 0.33"},
                {"price", -0.125, 0.0, indOf("price")->labelQ() + " -0.13 至 0"},
                {"noSuchKey", 1.0, std::nullopt, "noSuchKey ≥ 1"}};
    for (const auto& r : rows) {
        Cond c;
        c.k = r.k;
        c.lo = r.lo;
        c.hi = r.hi;
        EXPECT_EQ(AiTab::condText(c), r.text);
    }
}

TEST_F(Tab, RuleCardsStayWhileTheRulesStayAndTheScrollPositionHolds)
{
    Json doc = stateDoc();
    Json rules = Json::array();
    for (int i = 0; i < 8; ++i)
        rules.push_back(ruleDoc(std::to_string(i).c_str()));
    doc["rules"] = rules;
    serve(doc);
    host.resize(1000, 400);
    open();
    tab->resize(1000, 400);
    QScrollBar* bar = tab->scrollArea()->verticalScrollBar();
    // The layout settles through the event loop. Until the content is tall enough, setting the bar
    // to 900 would be cut down to its current maximum.
    ASSERT_TRUE(waitFor([&] { return bar->maximum() > 900; }));
    bar->setValue(900);
    // Turns null when the widget is destroyed, so it can tell the same card from a new one, even
    // one placed at the same address.
    const QPointer<QWidget> first = all("aiRule").front();
    for (int i = 0; i < 3; ++i) {
        doc["progress"] = "第 " + std::to_string(i) + " 步";
        // The map does change in each round, though not its rules. Rebuilding the cards on such a
        // change would lose the card and could move the scroll position under the reader.
        doc["sum"]["n"] = 1300 + i;
        show(doc);
        dropDeleted();
        ASSERT_FALSE(first.isNull());
        EXPECT_EQ(all("aiRule").front(), first.data());
        EXPECT_EQ(bar->value(), 900);
    }
    // Now the list itself differs: the removed rule's card must go, and the scroll position has to
    // survive the change as well.
    doc["rules"].erase(0);
    show(doc);
    dropDeleted();
    EXPECT_TRUE(first.isNull());
    EXPECT_EQ(all("aiRule").size(), 7);
    EXPECT_EQ(bar->value(), 900);
}

// ---------------------------------------------------------------- bad input

TEST_F(Tab, MarkupInTheStateStaysTextAndWrongTypesDoNotBreakTheTab)
{
    Json doc = stateDoc();
    doc["status"] = "<b>粗</b>";
    doc["note"] = "<img src=x>";
    doc["path"] = "<a href='x'>路径</a>";
    doc["progress"] = "<i>斜</i>";
    serve(doc);
    open();
    // Qt's default format guesses whether a text is rich, so a label left at the default would
    // render tags from the state. Each QLabel must be set to plain text explicitly.
    for (QLabel* l : tab->findChildren<QLabel*>())
        EXPECT_EQ(l->textFormat(), Qt::PlainText) << l->objectName().toStdString();
    EXPECT_EQ(labelText("aiStatus"), "<b>粗</b>");

    // Wrong types in nearly every key, then numbers far outside the range of integers and dates
    // along with malformed rules, then a map with hardly any keys. An error thrown while one of
    // these is shown would end the test.
    const char* broken[] = {
        R"({"enabled":true,"sum":"x","rules":{"a":1},"books":"皇冠","allBooks":[1,null,{}],"cpu":"50","meta":[],
            "range":"x","cores":null,"progress":5,"locked":"yes","path":7})",
        R"({"enabled":true,"sum":{"n":"many","bytes":-5,"first":1e300,"last":-1e300,"junk":1e300},"cpu":-1e300,
            "rules":[1,"x",{"seg":5},{"c":"x"},null],"meta":{"ts":"x","why":3}})",
        R"({"enabled":1,"keyOk":"true"})"};
    for (const char* text : broken) {
        const Json bad = Json::parse(text);
        show(bad);
        // The state is kept as received and not repaired, so the odd value is still there; the
        // tolerance lies in how the tab reads it. The last map has no sum, and both sides are
        // null.
        EXPECT_EQ(member("sum"), bad.value("sum", Json()));
    }
    EXPECT_TRUE(shown("aiResearcherCard"));
    find<QPushButton>("aiEnable")->click(); // still answers
    EXPECT_NE(overlay(), nullptr);
}

} // namespace
