// Not a check: with GL_SCREENSHOTS_DIR set, writes PNG files there of the research tab under the
// simulator page's title and tab bar in the light and dark themes: switched off with the consent
// dialog, locked, the status cards while a run goes on, the custom research card and the rule results.
#include "ai/ui/ai_tab.h"
#include "core/store.h"
#include "core/ui/chrome.h"
#include "core/ui/theme.h"
#include "core/ui/widgets.h"
#include "sim/engine.h"
#include "sim/research_hooks.h"
#include "support/store_fixture.h"

#include "support/test_support.h"

#include "research_stub.h"
#include "support/sim_engine_probe.h"

#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QDir>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace {

// Builds one rule result in the shape the stub's "rules" list holds. Only the validation return,
// its standard error and the condition list vary; the counts and win rates are fixed. The training
// return is derived as 1.7 times the size of the validation one, so 0.072 gives 0.1224, and it is
// positive even for a negative vaRoi.
Json rule(const char* seg, const char* g, double vaRoi, double vaSe, bool pk, qint64 ts, const char* conds)
{
    Json r = Json::object();
    r["seg"] = seg;
    r["c"] = Json::parse(conds);
    r["tr"] = {{"n", 164}, {"roi", std::abs(vaRoi) * 1.7}, {"se", 0.031}, {"win", 0.584}};
    r["va"] = {{"n", 97}, {"roi", vaRoi}, {"se", vaSe}, {"win", 0.557}};
    r["g"] = g;
    // The id joins segment and outcome with nothing between, as in "live|ah|皇冠|strongwin", so two
    // rules with the same seg and g would share an id.
    r["id"] = std::string(seg) + g;
    r["ts"] = ts;
    r["pk"] = pk;
    return r;
}

// The base state for every picture after the consent dialog; the test copies it and overrides a
// few keys. All times hang on the now passed in, so ages on the cards don't depend on the day of
// the run.
Json runningState(qint64 now)
{
    Json s = Json::parse(R"({"enabled":true,"keyOk":true,"loading":false,"consent":1,"cpu":30,"keep":0,"range":30,
        "locked":false,"lockErr":"","note":"钥匙已更新，旧数据都能读取","vaultOk":true,"books":["皇冠","沙巴"],"auto":true,
        "status":"","mining":true,"progress":"滚球 让球 · 皇冠 · 买强队：正在试第 12/63 个指标…","cores":8,"unresolved":42,
        "path":"/home/user/.local/share/yunfan/ai","meta":{},"rules":[],"rulesTs":null,
        "allBooks":["皇冠","沙巴","利记","澳门","bet365","易胜博"]})");
    // The figures agree with each other: 60 readable files and 1 unreadable make 61, and 48234496
    // bytes is exactly 46 MiB. The LL on 41 is needed because 41 days is 3542400000 ms, more than
    // a 32-bit int holds.
    s["sum"] = {{"n", 184230},
                {"settled", 151002},
                {"matches", 3120},
                {"settledMatches", 2894},
                {"junk", 214},
                {"junkMatches", 37},
                {"bytes", 48234496},
                {"files", 61},
                {"readable", 60},
                {"unreadable", 1},
                {"first", now - 41LL * 86400000},
                {"last", now - 60000}};
    return s;
}

TEST(AiScreenshots, ResearchTabCardsAndRulesLightAndDark)
{
    const QString dir = qEnvironmentVariable("GL_SCREENSHOTS_DIR");
    // Without the variable the test is skipped before any window is made, so an ordinary run
    // writes nothing.
    if (dir.isEmpty())
        GTEST_SKIP() << "set GL_SCREENSHOTS_DIR to write the screenshots";
    QDir().mkpath(dir);
    installFontFallback();
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // Each theme gets its own store, engine and page, so ticks and chips clicked in the light pass
    // don't carry into the dark one.
    for (const char* theme : {"light", "dark"}) {
        AppTheme::I().apply(QString::fromLatin1(theme));
        Store store;
        StoreFixture(store).bookNames[QStringLiteral("bet365")] = QStringLiteral("Bet365");
        SimEngine engine(store);
        auto research = std::make_unique<ResearchStub>();
        // The engine takes ownership of the stub below, so this plain pointer is how the test goes
        // on changing its state. It may be used only while the engine holds the stub.
        ResearchStub* r = research.get();
        r->state = Json::parse(
            R"({"enabled":false,"keyOk":false,"loading":false,"sum":{},"rules":[],"status":"","allBooks":[]})");
        // The stub is put in before AiTab is built on this engine, so the tab has it to talk to
        // from the start.
        SimEngineProbe(engine).researcher() = std::move(research);

        // The page's frame as the strategy window shows it, the research tab current.
        auto* page = new QWidget;
        auto* v = new QVBoxLayout(page);
        v->setContentsMargins(0, 0, 0, 0);
        v->setSpacing(0);
        auto* tabs = new WinTabBar;
        tabs->setCurrent(3);
        auto* bar = new WinAppBar(QStringLiteral("策略雷达（模拟）  运行中方案 3 个  模拟单 240 张"), tabs, page);
        v->addWidget(bar);
        auto* tab = new AiTab(engine, nullptr, page);
        v->addWidget(tab, 1);
        ThemedApp window(QStringLiteral("策略雷达"), page);
        window.resize(1280, 800);
        window.show();
        QScrollBar* scroll = tab->scrollArea()->verticalScrollBar();
        // The wait's condition is never true, so it just runs the event loop for 150 ms and lets
        // layout and painting settle before the grab. Names come out like light-research-off.png.
        // A failed save leaves only this lambda, so the later pictures are still tried.
        auto shot = [&](const char* name) {
            testsupport::waitFor([] { return false; }, 150);
            const QString file =
                dir + QStringLiteral("/%1-research-%2.png").arg(QLatin1String(theme), QLatin1String(name));
            ASSERT_TRUE(window.grab().save(file)) << file.toStdString();
        };
        // Changing the stub's state alone shows nothing; the tab has to load it again and then get
        // some event loop time to rebuild its cards.
        auto showState = [&](const Json& s) {
            r->state = s;
            tab->load();
            testsupport::waitFor([] { return false; }, 100);
        };
        // The card's top (or its bottom) at the top (bottom) of the view.
        auto scrollTo = [&](const char* card, bool bottom = false) {
            QWidget* c = tab->findChild<QWidget*>(QString::fromLatin1(card));
            testsupport::waitFor([] { return false; }, 100);
            const int top = c->mapTo(tab->scrollArea()->widget(), QPoint(0, 0)).y();
            // Positions are taken inside the scrolled content, so the present scroll offset
            // doesn't matter, and 12 pixels of margin are kept. For a card at 900, 300 high, in a
            // view of 700, the bottom form gives 900 + 300 + 12 - 700 = 512. The scroll bar clamps
            // values outside its range.
            scroll->setValue(bottom ? top + c->height() + 12 - tab->scrollArea()->viewport()->height() : top - 12);
        };

        tab->load();
        shot("off");
        tab->findChild<QPushButton*>(QStringLiteral("aiEnable"))->click();
        shot("consent");
        // Every overlay open on the tab's host is closed, and the event loop then runs for 300 ms,
        // so the dialog does not cover the next pictures.
        for (ModalOverlay* o : ModalOverlay::openOn(overlayHost(tab)))
            o->close();
        testsupport::waitFor([] { return false; }, 300);

        Json locked = runningState(now);
        locked["keyOk"] = false;
        locked["mining"] = false;
        locked["progress"] = "";
        locked["locked"] = true;
        locked["lockErr"] = "这个文件夹的数据属于另一个账号，当前账号不能读取";
        locked["status"] = "等待登录后取得密钥";
        showState(locked);
        shot("locked");

        Json running = runningState(now);
        showState(running);
        shot("cards");
        scrollTo("aiFolderCard", true);
        shot("folder");
        scroll->setValue(0);

        Json picked = running;
        picked["mining"] = false;
        picked["progress"] = "上次研究：找到 3 条通过复核的策略";
        showState(picked);
        // Boxes and chips share one object name per kind and are told apart by their "key"
        // property. A click toggles, so this selects them only because the page is fresh and they
        // start off.
        for (QCheckBox* t : tab->findChildren<QCheckBox*>(QStringLiteral("aiTick")))
            if (t->property("key") == "minute" || t->property("key") == "price" || t->property("key") == "dangStrong")
                t->click();
        for (QPushButton* b : tab->findChildren<QPushButton*>(QStringLiteral("aiChip")))
            if (b->property("key") == "live" || b->property("key") == "ah")
                b->click();
        scrollTo("aiPickCard", true);
        shot("pick");

        Json results = picked;
        results["meta"] = {{"ts", now - 3 * 3600000LL}, {"matches", 2894}, {"n", 151002}, {"total", 184230}};
        // The three rules differ on purpose of display: returns of about 2.5, 1.4 and 0.7 standard
        // errors, ranges with both ends or one, only the second with pk set, and the last 27 hours
        // old while the others match the run's 3 hours. One condition has the key "someOldKey".
        results["rules"] = Json::array(
            {rule(
                 "live|ah|皇冠|strong", "win", 0.072, 0.029, false, now - 3 * 3600000LL,
                 R"([{"k":"minute","lo":20.0,"hi":65.0},{"k":"price","lo":0.85,"hi":1.02},{"k":"dangStrong","lo":30.0}])"),
             rule("pre|ou|沙巴|over", "loss", 0.061, 0.045, true, now - 3 * 3600000LL,
                  R"([{"k":"totalWater","hi":1.86},{"k":"lineMove","lo":0.5}])"),
             rule("live|ah_ht|皇冠|weak", "win", 0.018, 0.026, false, now - 27 * 3600000LL,
                  R"([{"k":"price","lo":1.5,"hi":2.25},{"k":"someOldKey","lo":2.0}])")});
        showState(results);
        scrollTo("aiResultsCard");
        shot("rules");
        // The theme object is shared by the whole process, so it is put back to light for whatever
        // runs next.
        AppTheme::I().apply(QStringLiteral("light"));
    }
}

} // namespace
