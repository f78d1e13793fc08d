// Not a check: with GL_SCREENSHOTS_DIR set, writes PNG files there of the simulator page in the
// light and dark themes at the strategy window's opening size: its four tabs, the plan editor with
// the health panel and its live sections, a bet dialog, and
// the statistics tab with the range filters, the lock results and the smart analysis.
#include "core/store.h"
#include "core/ui/chrome.h"
#include "core/ui/theme.h"
#include "core/ui/widgets.h"
#include "sim/engine.h"
#include "sim/ui/bets_tab.h"
#include "sim/ui/plan_editor.h"
#include "sim/ui/sim_page.h"
#include "sim/ui/stats_tab.h"

#include "support/test_support.h"
#include "support/sim_engine_probe.h"

#include <QApplication>
#include <QDir>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <random>

namespace {

using namespace SimUi;

// fill() picks a pair with i % 8, so the table has to keep at least eight rows or the index runs
// past its end.
const char* kTeams[][2] = {{"阿森纳", "切尔西"},     {"皇家马德里", "巴塞罗那"}, {"拜仁慕尼黑", "多特蒙德"},
                           {"国际米兰", "AC米兰"},   {"利物浦", "曼城"},         {"尤文图斯", "那不勒斯"},
                           {"巴黎圣日耳曼", "里昂"}, {"本菲卡", "波尔图"}};
// Indexed by i % 4, the same number that picks the plan, so the bets of one plan all fall in one
// league.
const char* kLeagues[] = {"英格兰超级联赛", "西班牙甲级联赛", "德国甲级联赛", "意大利甲级联赛"};

// Gives the engine four plans, A to D, and 240 bets dealt to them in turn, 60 each, so that the
// tabs, dialogs and statistics have something to show.
void fill(SimEngine& e)
{
    // The fixed seed makes both themes draw the same random prices and results; the times still
    // follow the clock.
    std::mt19937 rnd(3);
    std::uniform_real_distribution<double> u(0, 1);
    const char* names[] = {"强队滚球让球", "下半场大球", "赛前弱队受让", "打水跟单"};
    for (int p = 0; p < 4; ++p) {
        auto plan = std::make_shared<Plan>(QString(QChar('A' + p)));
        plan->name = QString::fromUtf8(names[p]);
        plan->enabled = p != 2;
        plan->market = p == 1 ? "ou" : "ah";
        plan->side = p == 1 ? PlanSide::Over : p == 2 ? PlanSide::Weak : PlanSide::Strong;
        plan->mode = p == 2 ? PlanMode::Pre : PlanMode::Live;
        // Plan A is the one selected for the plan shots, so it alone gets conditions: a closed
        // range, two with a lower bound alone and a list of picked values.
        if (p == 0) {
            plan->condOf("minute")->on = true;
            plan->condOf("minute")->min = 20.0;
            plan->condOf("minute")->max = 70.0;
            plan->condOf("price")->on = true;
            plan->condOf("price")->min = 0.85;
            plan->condOf("dangStrong")->on = true;
            plan->condOf("dangStrong")->min = 30.0;
            plan->condOf("lineMove")->on = true;
            plan->condOf("lineMove")->mode = RngMode::List;
            plan->condOf("lineMove")->picks = {0.25, 0.5};
        }
        SimEngineProbe(e).addPlan(plan);
    }
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    for (int i = 0; i < 240; ++i) {
        const int p = i % 4;
        const auto& t = kTeams[i % 8];
        Bet b;
        b.id = i + 1;
        b.plan = QString(QChar('A' + p));
        b.m = QStringLiteral("12-%1 %2 v %3").arg(10 + i % 18).arg(QString::fromUtf8(t[0]), QString::fromUtf8(t[1]));
        b.league = QString::fromUtf8(kLeagues[i % 4]);
        b.mk = p == 1 ? "ou" : "ah";
        b.book = i % 3 ? "皇冠" : "沙巴";
        b.sk = p == 1 ? "over" : "home";
        b.sl = p == 1 ? "大球" : "主队";
        b.line = p == 1 ? 2.5 + 0.25 * (i % 3) : -0.25 * (i % 4);
        b.price = 1.78 + 0.3 * u(rnd);
        b.stake = 1000;
        // Bets lie 1800000 ms, half an hour, apart: i = 0 is 120 hours old and i = 239 half an
        // hour. The kick-off below is in seconds, 20 minutes before the bet.
        b.ts = now - (240 - i) * 1800000LL;
        b.kick = b.ts / 1000 - 1200;
        b.minute = p == 2 ? 0 : 10 + i % 75;
        b.h = p == 2 ? 0 : i % 3;
        b.a = p == 2 ? 0 : i % 2;
        Json ind = Json::object();
        for (const Ind& r : indTable())
            if ((i + r.key[0]) % 5)
                ind[r.key] = std::round(u(rnd) * 300) / 100;
        // Set after the random loop, so these three are present in every snapshot and the price
        // and minute agree with the bet itself.
        ind["price"] = b.price - 1;
        ind["minute"] = double(b.minute);
        ind["dangStrong"] = double(20 + i % 40);
        Json books = Json::object();
        for (const char* k : {"皇冠", "沙巴", "澳门", "bet365"})
            books[k] = Json{{"l", b.line}, {"p", Json::array({1.8 + 0.2 * u(rnd), 1.8 + 0.2 * u(rnd)})}};
        b.snap = Json{{"ind", ind},
                      {"books", books},
                      {"strongHome", true},
                      {"plan", JsonUtil::toStd(b.plan)},
                      {"planCfg", Json{{"mode", p == 2 ? "pre" : "live"}}},
                      {"reverse", false},
                      {"weekday", 1 + i % 7},
                      {"kickHour", 20}};
        // The first 200 bets are settled. Of the last 40, the six whose i divides by 7 (203, 210
        // and so on to 238) are void and 34 keep the status of a new Bet.
        if (i < 200) {
            b.status = BetStatus::Settled;
            const double r = u(rnd);
            b.profit = r < 0.48 ? (b.price - 1) * 1000 : r < 0.9 ? -1000 : r < 0.95 ? (b.price - 1) * 500 : 0;
            b.result = b.profit > 500 ? "赢" : b.profit > 0 ? "赢半" : b.profit < 0 ? "输" : "走";
            b.fh = 2;
            b.fa = i % 3;
        } else if (i % 7 == 0) {
            b.status = BetStatus::Void;
            b.result = "作废(进球前后出单)";
        }
        SimEngineProbe(e).addBet(std::make_shared<const Bet>(std::move(b)));
    }
}

// One window per theme goes through all the shots in turn. Tab, filters and panels carry over from
// one shot to the next, so moving a step changes the later pictures.
TEST(SimScreenshots, PageTabsDialogsAndPanelsLightAndDark)
{
    const QString dir = qEnvironmentVariable("GL_SCREENSHOTS_DIR");
    if (dir.isEmpty())
        GTEST_SKIP() << "set GL_SCREENSHOTS_DIR to write the screenshots";
    QDir().mkpath(dir);
    installFontFallback();
    for (const char* theme : {"light", "dark"}) {
        // Applied before the page is built, so its widgets are created under the theme being shot.
        AppTheme::I().apply(QString::fromLatin1(theme));
        Store store;
        SimEngine engine(store);
        fill(engine);
        auto* page = new SimPage(engine, store);
        ThemedApp window(QStringLiteral("策略雷达"), page);
        window.resize(1180, 680); // the strategy window's opening size
        window.show();
        page->select("A");
        // Runs pending events first so that layout and painting are done before the grab. A failed
        // save ends this lambda but not the test, so the later shots are still tried. Files are
        // named like light-sim-plans.png.
        auto shot = [&](const char* name) {
            QApplication::processEvents();
            const QString file = dir + QStringLiteral("/%1-sim-%2.png").arg(QLatin1String(theme), QLatin1String(name));
            ASSERT_TRUE(window.grab().save(file)) << file.toStdString();
        };
        HealthPanel* h = page->plansTab()->editor()->health();
        // Started directly instead of waiting for the panel's timer; the shot then waits for the
        // report.
        h->run();
        testsupport::waitFor([&] { return !h->busy(); });
        shot("plans");
        // Under the left column at this width: the live sections.
        PlanEditor* ed = page->plansTab()->editor();
        ed->ensureWidgetVisible(ed->rightColumn, 0, 0);
        shot("plans-live");
        ed->verticalScrollBar()->setValue(0);
        page->setTab(1);
        shot("bets");
        showBetDialog(page->betsTab()->table, page->betsTab()->table->betModel()->bet(40));
        // The condition is never true, so this is a plain pause for the dialog to settle before
        // the grab.
        testsupport::waitFor([] { return false; }, 300);
        shot("bet-dialog");
        for (ModalOverlay* o : ModalOverlay::openOn(overlayHost(page)))
            o->close();
        testsupport::waitFor([] { return false; }, 300);
        page->setTab(2);
        StatsTab* s = page->statsTab();
        s->f.group = "price";
        s->refresh();
        shot("stats");
        s->showFilters = true;
        Rng& m = s->f.filters[size_t(indIndex("minute"))];
        m.on = true;
        m.max = 75.0;
        // The filter was written straight into f, past the page's controls, so the generation is
        // raised by hand.
        ++s->filterGen;
        s->refresh();
        shot("stats-filters");
        s->showFilters = false;
        s->showLock = true;
        s->f.lockKeys = {"minute"};
        s->f.lockWidth = "15";
        s->f.lockRate = "50";
        s->lockFindNow();
        shot("stats-lock");
        s->lockRows.reset();
        s->showLock = false;
        s->showSmart = true;
        // The analysis needs one plan as its scope and at least 30 settled bets; plan A has 50 of
        // the first 200.
        s->f.scope = "A";
        s->findLose = true;
        s->refresh();
        s->runSmart();
        // Answers the question about the source with its first choice if one is open; otherwise
        // the loop clicks nothing.
        for (ModalOverlay* o : ModalOverlay::openOn(overlayHost(page)))
            if (auto* pick = o->findChild<QPushButton*>("sourcePick"))
                pick->click();
        testsupport::waitFor([&] { return !s->smartBusy; }, 60000);
        shot("stats-smart");
        page->setTab(3);
        shot("research");
    }
}

} // namespace
