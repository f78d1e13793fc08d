// The research tab of a strategy window driving the main window's real researcher through the
// real relay, in process: consent, the settings it sends, a plan made from a stored rule.
#include "ai/researcher.h"
#include "ai/rule.h"
#include "ai/store.h"
#include "ai/vault.h"
#include "ai/ui/ai_tab.h"
#include "core/ui/widgets.h"

#include "support/overlay_support.h"
#include "support/sim_relay_rig.h"
#include "support/sim_engine_probe.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>

namespace {

using testsupport::waitFor;

// The same key opens the researcher and, in the second test, encrypts the stored rules. Both sides
// have to use it for the rules to load.
const QString kKey = QStringLiteral("00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");

// The main window's engine and the tab's mirror live in one process and talk through the relay, so
// a test can click in the tab and then look directly at the researcher on the other side.
class ResearchTabOverRelay : public ::testing::Test, protected testsupport::SimRelayRig {
protected:
    void SetUp() override
    {
        // Set before open(), because the engine checked right after it must already hold a
        // Researcher built by this factory.
        SimEngine::setResearchFactory([](SimEngine& e, const QString& dir) -> std::unique_ptr<SimResearch> {
            return std::make_unique<Researcher>(e, dir);
        });
        ASSERT_TRUE(open());
        ASSERT_TRUE(main().researcher());
        serve();
        host.resize(1280, 800);
        host.setProperty(kOverlayHostProperty, true);
        host.show();
    }
    void TearDown() override
    {
        // The tab goes first: it was built on the mirror and the client, which must outlive it.
        // SetUp may have stopped early, hence the test of home before main() is touched. Waiting
        // for saves and research work to end keeps close() from cutting them off.
        tab.reset();
        if (home)
            waitFor([&] { return !SimEngineProbe(main()).saving() && !researcher().busy; }, 20000);
        close();
        // The factory is static and would otherwise carry over into later tests of the same
        // process.
        SimEngine::setResearchFactory({});
    }
    // The cast holds only because SetUp's factory makes nothing but Researcher objects.
    Researcher& researcher() { return *static_cast<Researcher*>(main().researcher()); }
    void openTab()
    {
        // The host is the parent, but the unique_ptr owns the tab. Deleting the tab first takes it
        // out of the host's children, so it is not deleted twice.
        tab = std::make_unique<AiTab>(*mirror, client.get(), &host);
        tab->resize(host.size());
        tab->show();
        // The state is empty until the first answer has come through the relay, and nothing in the
        // tab is worth checking before that.
        ASSERT_TRUE(waitFor([&] { return !tab->state().empty(); }));
    }
    // Gives null when no child has that name and type, so callers test the pointer before using
    // it.
    template <class T = QWidget> T* find(const char* name) const
    {
        return tab->findChild<T*>(QString::fromLatin1(name));
    }

    QWidget host;
    std::unique_ptr<AiTab> tab;
};

TEST_F(ResearchTabOverRelay, ConsentSwitchesTheMainWindowsResearcherOnAndBootsTheFolder)
{
    bool keyed = false;
    ASSERT_TRUE(researcher().useKey(kKey, [&] { keyed = true; }));
    ASSERT_TRUE(waitFor([&] { return keyed; }));
    openTab();
    EXPECT_FALSE(researcher().enabled());
    QPushButton* enable = find<QPushButton>("aiEnable");
    // isVisibleTo asks whether the button would show if the tab did, which does not depend on the
    // state of the real window.
    ASSERT_TRUE(enable && enable->isVisibleTo(tab.get()));
    enable->click();
    auto* yes = uitest::inTopOverlay<QPushButton>(host, "confirmYes");
    ASSERT_TRUE(yes);
    EXPECT_EQ(yes->text(), "我已了解，开启");
    yes->click();
    // Wait on the researcher itself first. The tab learns of the change only through its own
    // polling, which is a second wait.
    ASSERT_TRUE(waitFor([&] { return researcher().enabled() && researcher().booted; }, 20000));
    // The next poll shows it running; the folder holds the settings with the consent time.
    ASSERT_TRUE(waitFor([&] { return tab->state().value("enabled", false); }, 10000));
    auto* run = find<PlainLabel>("aiRunText");
    ASSERT_TRUE(run && run->isVisibleTo(tab.get()));
    EXPECT_EQ(run->text(), "运行中：正在本机采集样本");
    EXPECT_FALSE(find<QPushButton>("aiEnable")->isVisibleTo(tab.get()));
    QFile file(researcher().dir + "/config.json");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // With exceptions off, broken JSON gives a discarded value, which the is_object check below
    // then catches.
    const Json cfg = Json::parse(file.readAll().toStdString(), nullptr, false);
    ASSERT_TRUE(cfg.is_object());
    EXPECT_EQ(cfg.value("enabled", false), true);
    EXPECT_GT(cfg.value("consent", 0.0), 0.0);
    EXPECT_EQ(tab->state().value("consent", 0.0), cfg.value("consent", 0.0));
    EXPECT_TRUE(tab->state().value("keyOk", false));
    EXPECT_TRUE(tab->message().isEmpty());
}

TEST_F(ResearchTabOverRelay, AStoredRuleBecomesASwitchedOffPlanOfTheMainWindow)
{
    const auto vault = Vault::fromHex(kKey);
    ASSERT_TRUE(vault);
    QDir().mkpath(researcher().dir);
    Rule rule;
    rule.seg = QStringLiteral("live|ah|皇冠|strong");
    rule.c = {Cond{QStringLiteral("minute"), 20.0, 65.0}};
    rule.tr = Stat{80, 0.12, 0.05, 0.58};
    rule.va = Stat{40, 0.07, 0.03, 0.55};
    rule.g = QStringLiteral("loss");
    // The rules must be on disk before useKey, which reads them: the list holds one rule as soon
    // as the key is taken. An empty text from saveRules means success.
    ASSERT_TRUE(
        ResearchIO::saveRules(*vault, researcher().dir, Json::array({rule.toJson()}), Json{{"ts", 1766800000000}})
            .isEmpty());
    bool keyed = false;
    ASSERT_TRUE(researcher().useKey(kKey, [&] { keyed = true; }));
    ASSERT_TRUE(waitFor([&] { return keyed; }));
    ASSERT_EQ(researcher().rules.size(), 1u);
    // Consent was covered by the click test, so this one enables by command and ignores the reply;
    // booted is the real signal.
    researcher().command(Json{{"cmd", "enable"}}, [](QString) {});
    ASSERT_TRUE(waitFor([&] { return researcher().booted; }, 20000));
    openTab();
    ASSERT_TRUE(waitFor([&] { return find<QPushButton>("aiRuleMake") != nullptr; }));
    auto* make = find<QPushButton>("aiRuleMake");
    EXPECT_EQ(make->text(), "生成方案(反投)");
    make->click();
    // Both parts are needed: before the click takes effect the tab is also not busy, but it has no
    // message yet.
    ASSERT_TRUE(waitFor([&] { return !tab->busy() && !tab->message().isEmpty(); }, 10000));
    ASSERT_EQ(main().plans().size(), 1u);
    const PlanRef plan = main().plans()[0];
    EXPECT_EQ(tab->message(),
              "已生成方案「" + plan->name
                  + "」（高输率策略，已默认勾选“反投”，可在方案里取消），在方案列表里，默认没有启用");
    EXPECT_TRUE(plan->name.startsWith("#1 "));
    EXPECT_FALSE(plan->enabled);
    // The rule's g is "loss", so the plan bets in reverse, as the button text and the message
    // already said.
    EXPECT_TRUE(plan->reverse);
    EXPECT_EQ(plan->market, "ah");
    ASSERT_TRUE(plan->condOf("minute"));
    // The plan itself is off while the condition taken from the rule is on, so enabling the plan
    // is all that is left to do.
    EXPECT_TRUE(plan->condOf("minute")->on);
}

} // namespace
