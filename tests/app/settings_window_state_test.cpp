// The settings window's attempt against a scriptable stand-in relay: the order of its requests,
// each step failing in turn with the one text, retrying, a save answered late or refused, and a
// type outside the five scanners.
#include "app/process_mode_settings.h"
#include "core/store.h"
#include "radar/radar_hub.h"
#include "support/test_support.h"

#include "standin_relay.h"

#include <QTest>
#include <gtest/gtest.h>

using testsupport::waitFor;

namespace {

const QByteArray kKey = "run-key-7";
// One of the three books has no code and must be dropped. The two quotes belong to the same match:
// the meta line brings its league, and the score line must not raise an event while the state is
// loaded.
const QByteArray kState =
    R"({"books":[{"b":"hg","n":"皇冠"},{"n":"无代码"},{"b":"sb","n":"sb"}],"snapshot":{"type":"snapshot","quotes":[{"m":"03-07 北城 v 南港","mk":"meta","b":"x","l":1700000000,"i":"英超","p":[1]},{"m":"03-07 北城 v 南港","mk":"score","b":"x","p":[1,0,1]}]}})";

class SettingsWindowStateTest : public ::testing::Test {
protected:
    // Also called by hand inside the loop of failing cases, to put the good answers back.
    void SetUp() override
    {
        relay.set(QStringLiteral("/cfgall"), {200, R"({"mis":{"minRate":1.5,"stake":300.0}})"});
        relay.set(QStringLiteral("/cfg"), {200, R"({"on":true,"minRate":0.5,"extra":1})"});
        relay.set(QStringLiteral("/settings/state"), {200, kState});
        relay.set(QStringLiteral("/cfgset"), {200, "ok"});
    }
    // The callbacks write to members declared after state, which are destroyed before it. Dropping
    // state here ends the callbacks while those members still exist.
    void TearDown() override { state.reset(); }
    // Replaces any earlier state, which takes its hub with it, so dialogHub is stale until the
    // next dialog opens.
    SettingsWindowState& make(const QString& type)
    {
        ProcessMode m;
        m.kind = ProcessMode::Kind::Settings;
        m.type = type;
        m.relayPort = relay.port();
        state = std::make_unique<SettingsWindowState>(m, kKey);
        state->onExit = [this](int code) { exits.push_back(code); };
        state->shown = [] { return true; };
        // No real dialog opens. The hub, the type and the closing callback are kept, and the test
        // plays the user by editing through the hub and calling closeDialog.
        state->showDialog = [this](RadarHub& hub, const QString& t, std::function<void()> closed) {
            dialogHub = &hub;
            dialogType = t;
            closeDialog = std::move(closed);
            ++dialogs;
        };
        return *state;
    }
    // True for either outcome, a dialog or an error. The dialog count is never lowered by itself,
    // so a test that runs several attempts must set it to 0 or wait on something else.
    bool settled() { return dialogs > 0 || !state->error.isEmpty(); }

    StandinRelay relay;
    std::unique_ptr<SettingsWindowState> state;
    std::vector<int> exits;
    RadarHub* dialogHub = nullptr;
    QString dialogType;
    std::function<void()> closeDialog;
    int dialogs = 0;
};

TEST_F(SettingsWindowStateTest, ChainThenDialogThenTheSaveIsAwaitedBeforeTheExit)
{
    // The answer takes 800 ms, so the check 300 ms after closing falls while the save is still
    // open.
    relay.set(QStringLiteral("/cfgset"), {200, "ok", {}, 800}); // answered late
    SettingsWindowState& s = make(QStringLiteral("mis"));
    s.start();
    ASSERT_TRUE(waitFor([&] { return settled(); }, 8000));
    ASSERT_EQ(dialogs, 1);
    EXPECT_TRUE(s.busy);
    EXPECT_EQ(dialogType, QStringLiteral("mis"));
    // One request after the other, each with this run's key.
    QStringList paths;
    for (const StandinRequest& r : relay.requests) {
        paths << r.path;
        EXPECT_EQ(r.authorization, "Bearer " + kKey) << r.path.toStdString();
    }
    EXPECT_EQ(paths,
              (QStringList{QStringLiteral("/cfgall"), QStringLiteral("/cfg"), QStringLiteral("/settings/state")}));
    EXPECT_EQ(relay.requests[1].query.queryItemValue(QStringLiteral("tool")), QStringLiteral("mis"));
    // "/cfg" wins over "/cfgall", "on" included; every other type keeps its defaults, off.
    const Json& mis = dialogHub->settingsOf(QStringLiteral("mis"));
    EXPECT_EQ(mis["on"], true);
    // The two answers are merged field by field: minRate 1.5 from "/cfgall" gives way to 0.5,
    // while stake 300 is named only there and stays.
    EXPECT_EQ(mis["minRate"], 0.5);
    EXPECT_EQ(mis["stake"], 300.0);
    EXPECT_EQ(dialogHub->settingsOf(QStringLiteral("water"))["on"], false);
    EXPECT_EQ(s.store()->serverBooks(), (QStringList{QStringLiteral("hg"), QStringLiteral("sb")}));
    // Both quotes carry the same match name, so they make one entry.
    EXPECT_EQ(s.store()->metas().size(), 1u);
    EXPECT_EQ(s.store()->metas().begin()->second.league, QStringLiteral("英超"));
    EXPECT_TRUE(s.store()->events().empty());

    // The order matters: edit, save, then close. The save has to be under way when the dialog
    // closes, or the window would exit at once.
    dialogHub->settingsForEdit()["mis"]["minRate"] = 2.0;
    dialogHub->saveCfg(QStringLiteral("mis"));
    closeDialog();
    QTest::qWait(300);
    EXPECT_TRUE(exits.empty()); // the save is still on its way
    ASSERT_TRUE(waitFor([&] { return !exits.empty(); }, 15000));
    EXPECT_EQ(exits, std::vector<int>{0});
    ASSERT_EQ(relay.count(QStringLiteral("/cfgset")), 1);
    const StandinRequest& post = relay.requests.back();
    EXPECT_EQ(post.method, "POST");
    EXPECT_EQ(post.authorization, "Bearer " + kKey);
    EXPECT_EQ(post.query.queryItemValue(QStringLiteral("tool")), QStringLiteral("mis"));
    // The whole settings object of the type is posted, not just the changed field.
    EXPECT_EQ(post.body, JsonUtil::dumpBytes(dialogHub->settingsOf(QStringLiteral("mis"))));
    EXPECT_TRUE(post.body.contains(R"("minRate":2.0)"));
}

TEST_F(SettingsWindowStateTest, ClosedWithoutASaveEndsAtOnce)
{
    make(QStringLiteral("dash")).start();
    ASSERT_TRUE(waitFor([&] { return settled(); }, 8000));
    // No save is open, so closing leads straight to exit code 0 without a "/cfgset" request.
    closeDialog();
    ASSERT_TRUE(waitFor([&] { return !exits.empty(); }, 15000));
    EXPECT_EQ(exits, std::vector<int>{0});
    EXPECT_EQ(relay.count(QStringLiteral("/cfgset")), 0);
}

TEST_F(SettingsWindowStateTest, TheSettingsFallBackPerTypeWhenCfgAllFails)
{
    // Without the combined answer each type is asked for singly. A failure here costs more
    // requests but does not end the attempt, unlike the failures of the later steps.
    relay.set(QStringLiteral("/cfgall"), {500, ""});
    make(QStringLiteral("line")).start();
    ASSERT_TRUE(waitFor([&] { return settled(); }, 8000));
    ASSERT_EQ(dialogs, 1);
    EXPECT_EQ(relay.count(QStringLiteral("/cfg")), 7); // six types, then the edited one
    EXPECT_EQ(relay.requests.back().path, QStringLiteral("/settings/state"));
}

TEST_F(SettingsWindowStateTest, EveryFailingStepShowsTheOneTextAndRetryStartsAfresh)
{
    struct Case {
        const char* name;
        const char* path;
        StandinAnswer answer;
    };
    // The cases cover a bad status, broken or cut-off bodies, valid JSON of the wrong shape and a
    // byte that is not UTF-8. All of them must end in the same text.
    const std::vector<Case> cases = {
        {"cfg refused", "/cfg", {500, "{}"}},
        {"cfg not json", "/cfg", {200, "{"}},
        {"cfg not an object", "/cfg", {200, "[]"}},
        {"cfg cut off", "/cfg", {200, "", {}, 0, true}},
        {"state refused", "/settings/state", {503, ""}},
        {"state not an object", "/settings/state", {200, "[]"}},
        {"state books not a list", "/settings/state", {200, R"({"books":{},"snapshot":{"quotes":[]}})"}},
        {"state quotes not a list", "/settings/state", {200, R"({"books":[],"snapshot":{"quotes":5}})"}},
        {"state bad utf-8", "/settings/state", {200, "{\"books\":[],\"x\":\"\xff\"}"}},
    };
    for (const Case& c : cases) {
        // The retry of the case before has changed an answer, so the good set is put back before
        // this case breaks its own step.
        SetUp();
        relay.requests.clear();
        relay.set(QString::fromLatin1(c.path), c.answer);
        // settled() would be true at once if the dialog of the case before still counted.
        dialogs = 0;
        SettingsWindowState& s = make(QStringLiteral("eu"));
        int changes = 0;
        s.onChanged = [&] { ++changes; };
        s.start();
        ASSERT_TRUE(waitFor([&] { return settled(); }, 8000)) << c.name;
        EXPECT_EQ(dialogs, 0) << c.name;
        EXPECT_FALSE(s.busy) << c.name;
        EXPECT_EQ(s.error, QString::fromUtf8(SettingsWindowState::kFailure)) << c.name;
        EXPECT_GE(changes, 1) << c.name;
        // Retry: a fresh attempt from the first request; the text stays until the dialog opens.
        relay.set(QString::fromLatin1(c.path),
                  c.path == std::string("/cfg") ? StandinAnswer{200, R"({"minRate":0.25})"}
                                                : StandinAnswer{200, kState});
        // The request log is not cleared between the attempts, so this index marks the first
        // request of the retry.
        const size_t before = relay.requests.size();
        s.open();
        // open() returns before any answer is in: busy is still false and the old error is still
        // shown.
        EXPECT_FALSE(s.busy);
        EXPECT_EQ(s.error, QString::fromUtf8(SettingsWindowState::kFailure));
        ASSERT_TRUE(waitFor([&] { return dialogs == 1; }, 8000)) << c.name;
        EXPECT_EQ(relay.requests[before].path, QStringLiteral("/cfgall")) << c.name;
        // The count covers the first start as well as the retry.
        EXPECT_EQ(s.attempts, 2);
        EXPECT_TRUE(exits.empty());
    }
}

TEST_F(SettingsWindowStateTest, ARefusedSaveFailsAndTheRetryShowsTheMainWindowsSettings)
{
    // The body still says "ok", so it is the status that makes this a refusal.
    relay.set(QStringLiteral("/cfgset"), {500, "ok"});
    SettingsWindowState& s = make(QStringLiteral("water"));
    s.start();
    ASSERT_TRUE(waitFor([&] { return settled(); }, 8000));
    RadarHub* first = dialogHub;
    first->settingsForEdit()["water"]["dec"] = 2.0;
    first->saveCfg(QStringLiteral("water"));
    closeDialog();
    // settled() is of no use here, as the first dialog already makes it true; the error is what
    // tells of the refused save.
    ASSERT_TRUE(waitFor([&] { return !s.error.isEmpty(); }, 5000));
    EXPECT_TRUE(exits.empty());
    EXPECT_FALSE(s.busy);
    relay.set(QStringLiteral("/cfgset"), {200, "ok"});
    s.open();
    ASSERT_TRUE(waitFor([&] { return dialogs == 2; }, 8000));
    // Neither "/cfgall" nor "/cfg" names this field, so the value is the default 3.0. The edit to
    // 2.0 lived only in the first attempt's hub.
    EXPECT_EQ(dialogHub->settingsOf(QStringLiteral("water"))["dec"], 3.0); // the unsaved edit is gone
    closeDialog();
    ASSERT_TRUE(waitFor([&] { return !exits.empty(); }, 15000));
}

TEST_F(SettingsWindowStateTest, ATypeOutsideTheFiveAsksNothing)
{
    for (const char* type : {"hist", "sim", "../x", ""}) {
        relay.requests.clear();
        SettingsWindowState& s = make(QString::fromLatin1(type));
        s.start();
        // The type is turned down before any request goes out, and the same text is shown as for a
        // failed one.
        ASSERT_TRUE(waitFor([&] { return !s.error.isEmpty(); }, 15000)) << type;
        s.open();
        // Gives a wrongly started request time to reach the relay before the log is checked.
        QTest::qWait(100);
        EXPECT_TRUE(relay.requests.empty()) << type;
        EXPECT_EQ(dialogs, 0);
        EXPECT_EQ(s.error, QString::fromUtf8(SettingsWindowState::kFailure));
    }
    // A title exists even for a type whose settings this window refuses to open.
    EXPECT_EQ(SettingsWindowState::titleFor(QStringLiteral("hist")), QStringLiteral("赔率历史设置"));
    EXPECT_EQ(SettingsWindowState::titleFor(QStringLiteral("water")), QStringLiteral("升降水设置"));
}

TEST_F(SettingsWindowStateTest, AWindowClosedMeanwhileShowsNoDialog)
{
    // The 400 ms delay leaves room to close the window between the last request and its answer.
    relay.set(QStringLiteral("/settings/state"), {200, kState, {}, 400});
    SettingsWindowState& s = make(QStringLiteral("mis"));
    s.start();
    ASSERT_TRUE(waitFor([&] { return relay.count(QStringLiteral("/settings/state")) == 1; }, 8000));
    s.close();
    // Longer than the delay, so the answer has arrived by now and must have been ignored. close()
    // does not report an exit code either.
    QTest::qWait(700);
    EXPECT_EQ(dialogs, 0);
    EXPECT_TRUE(exits.empty());
}

} // namespace
