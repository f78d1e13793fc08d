// The simulator page: statistics refresh over many settled bets, the bets tab after a pull, the
// plan editor's in-place refresh and its rebinding to another plan, and the smart analysis on a
// worker.
#include "bench_data.h"
#include "core/store.h"
#include "core/ui/widgets.h"
#include "sim/engine.h"
#include "sim/stats.h"
#include "sim/ui/bets_tab.h"
#include "sim/ui/plan_editor.h"
#include "sim/ui/sim_page.h"
#include "sim/ui/stats_tab.h"
#include "support/sim_engine_probe.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <random>

namespace {

constexpr qint64 kNow = 1767000000000;

// A settled bet with all 63 indicators; way = plan (A/B) x market (ah/ou).
BetRef bet(int i, std::mt19937& rnd, int ways = 4)
{
    std::uniform_real_distribution<double> u(0, 1);
    Bet b;
    b.id = i + 1;
    // With four ways, w = 0 to 3 means A/ah, A/ou, B/ah and B/ou: i = 6 gives w = 2, plan B on ah.
    // With ways = 1 every bet is A/ah.
    const int w = i % ways;
    b.plan = w / 2 ? QStringLiteral("B") : QStringLiteral("A");
    b.mk = w % 2 ? QStringLiteral("ou") : QStringLiteral("ah");
    b.m = QStringLiteral("12-%1 主队%2 v 客队%2").arg(1 + i % 28, 2, 10, QChar('0')).arg(i % 3000);
    b.league = QStringLiteral("英格兰超级联赛");
    b.book = QStringLiteral("皇冠");
    b.sk = b.mk == u"ou" ? QStringLiteral("over") : QStringLiteral("home");
    b.sl = QStringLiteral("主队");
    b.line = -0.25 * (i % 5);
    b.price = 1.7 + 0.4 * u(rnd);
    b.stake = 1000;
    // Times rise by one minute with i, so the list runs from oldest to newest.
    b.ts = kNow - (200000 - i) * 60000LL;
    b.kick = b.ts / 1000 - 1800;
    b.minute = i % 90;
    Json ind = Json::object();
    for (const Ind& r : indTable())
        ind[r.key] = (i + r.key[0]) % 7 == 0 ? Json(nullptr) : Json(std::round(u(rnd) * 1000) / 100);
    // Set after the loop, so these two are always numbers that agree with the bet's own fields,
    // where the loop may have put null or a random value. A price of 1.95 is stored as 0.95.
    ind["price"] = b.price - 1;
    ind["minute"] = double(b.minute);
    Json snap = Json::object();
    snap["ind"] = std::move(ind);
    snap["books"] = Json::object();
    snap["plan"] = JsonUtil::toStd(b.plan);
    snap["planCfg"] = Json{{"mode", "live"}, {"side", JsonUtil::toStd(b.sk)}};
    snap["reverse"] = false;
    snap["weekday"] = 1 + i % 7;
    b.snap = std::move(snap);
    b.status = BetStatus::Settled;
    const double r = u(rnd);
    // One draw decides the outcome: below 0.45 a win, below 0.9 a loss, otherwise 0. So r = 0.5
    // gives -1000, and the text on the next line is derived from the profit so that both agree.
    b.profit = r < 0.45 ? 900 : r < 0.9 ? -1000 : 0;
    b.result = b.profit > 0 ? QStringLiteral("赢") : b.profit < 0 ? QStringLiteral("输") : QStringLiteral("走");
    b.fh = 1;
    b.fa = 0;
    return std::make_shared<const Bet>(std::move(b));
}

BetList bets(int n, int ways = 4)
{
    // The same seed at each call, so two calls with the same arguments give equal lists made of
    // separate Bet objects.
    std::mt19937 rnd(11);
    BetList out;
    out.reserve(size_t(n));
    for (int i = 0; i < n; ++i)
        out.push_back(bet(i, rnd, ways));
    return out;
}

void BM_StatsRefresh(benchmark::State& state)
{
    Store store;
    SimEngine engine(store);
    SimEngineProbe(engine).setPlans(PlanList{std::make_shared<Plan>("A"), std::make_shared<Plan>("B")});
    SimEngineProbe(engine).setBets(bets(int(state.range(0))));
    SimUi::StatsTab tab(engine, store, {});
    tab.resize(1280, 800);
    tab.show();
    tab.f.group = QStringLiteral("price");
    // The filters are switched on with a bound far above any value made here (minutes end at 89,
    // the others at 10), so the check costs its time but its maximum turns no number away.
    for (const char* k : {"minute", "dashRate", "priceVsBest"}) {
        // The index is used unchecked, so the keys in the list above must be in the indicator
        // table.
        Rng& r = tab.f.filters[size_t(indIndex(k))];
        r.on = true;
        r.max = 1e9;
    }
    // One refresh before the clock starts, so that first-time work stays out of the samples.
    tab.refresh();
    std::vector<double> ms;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        tab.refresh();
        ms.push_back(t.nsecsElapsed() / 1e6);
    }
    std::sort(ms.begin(), ms.end());
    // The middle sample after sorting: with 7 iterations it is ms[3], so a single slow refresh
    // doesn't move it.
    state.counters["median_ms"] = ms[ms.size() / 2];
    // These three are read from the tab as the last refresh left them.
    state.counters["filtered"] = double(tab.filtered.size());
    state.counters["ways"] = tab.ways;
    state.counters["rows"] = double(tab.rows.size());
}
BENCHMARK(BM_StatsRefresh)->Arg(100000)->Arg(500000)->Unit(benchmark::kMillisecond)->Iterations(7);

void BM_BetsTabPull(benchmark::State& state)
{
    Store store;
    SimEngine engine(store);
    SimEngineProbe(engine).setPlans(PlanList{std::make_shared<Plan>("A"), std::make_shared<Plan>("B")});
    const BetList list = bets(int(state.range(0)));
    SimEngineProbe(engine).setBets(list);
    SimUi::BetsTab tab(engine);
    // A pull's worker half: the decoded list and its columns (off the clock, as off the UI thread).
    auto pulled = [&list] {
        // Filled in by hand, as no text is decoded here. The list is new in each pass but its
        // entries point to the same shared bets, and the columns are made from it once it is
        // filled.
        SimEngine::Pulled doc;
        doc.ok = true;
        doc.full = true;
        doc.bets = BetList(list.begin(), list.end());
        doc.columns = BetColumns::make(doc.bets);
        return doc;
    };
    tab.resize(1280, 800);
    tab.show();
    // Show, refresh, grab and the event loop run once before timing, so the first layout and paint
    // aren't measured.
    tab.refresh();
    (void)tab.grab();
    QApplication::processEvents();
    qint64 calls = 0;
    std::vector<double> ms;
    for (auto _ : state) {
        SimEngine::Pulled doc = pulled();
        // The counter belongs to the model class and keeps growing, so only the difference across
        // the pass counts. The counter shown in the end is that of the last pass.
        const qint64 c0 = SimUi::BetModel::dataCalls.load();
        QElapsedTimer t;
        t.start();
        engine.applyPulled(std::move(doc)); // the UI thread's half of the pull: a new list
        tab.refresh();
        // grab() paints the tab before it returns, which brings the painting into the sample
        // without waiting for the event loop.
        QPixmap shot = tab.grab();
        ms.push_back(t.nsecsElapsed() / 1e6);
        calls = SimUi::BetModel::dataCalls.load() - c0;
        benchmark::DoNotOptimize(shot);
    }
    std::sort(ms.begin(), ms.end());
    // Whole rows of 28 pixels plus one for a row cut off at the edge: a height of 700 gives 26.
    // The product below is the yardstick for data_calls, which would grow with the list if rows
    // out of view were read.
    const int visible = tab.table->viewport()->height() / 28 + 1;
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["data_calls"] = double(calls);
    state.counters["visible_cells_x_roles"] = double(visible * 12 * 5);
}
BENCHMARK(BM_BetsTabPull)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(10);

// Counts descendants at every depth, but not o itself.
int countObjects(QObject* o) { return int(o->findChildren<QObject*>().size()); }

// Counts the widgets given to a parent and taken from one anywhere in the application.
class WidgetChurn : public QObject {
public:
    // A filter on the application object sees the events of all objects in its thread, so the
    // application must exist first and must outlive this object.
    WidgetChurn() { qApp->installEventFilter(this); }
    ~WidgetChurn() override { qApp->removeEventFilter(this); }
    int made = 0, gone = 0;

protected:
    bool eventFilter(QObject* o, QEvent* e) override
    {
        // A child may be only partly built or partly destroyed when these events arrive, so it is
        // asked for nothing but isWidgetType(). A widget moved from one parent to another counts
        // once in each total.
        if (e->type() == QEvent::ChildAdded || e->type() == QEvent::ChildRemoved)
            if (QObject* c = static_cast<QChildEvent*>(e)->child(); c && c->isWidgetType())
                ++(e->type() == QEvent::ChildAdded ? made : gone);
        return QObject::eventFilter(o, e);
    }
};

void BM_EditorRefresh(benchmark::State& state)
{
    Store store;
    SimEngine engine(store);
    for (char c = 'A'; c <= 'E'; ++c) {
        auto p = std::make_shared<Plan>(QString(QChar(c)));
        p->name = QStringLiteral("方案") + QChar(c);
        // Plan A gets 0, C gets 0.5 and E gets 1, so switching plans gives the editor a different
        // value to show.
        p->condOf("lineMove")->min = 0.25 * (c - 'A');
        SimEngineProbe(engine).addPlan(p);
    }
    SimEngineProbe(engine).setBets(bets(2000));
    QWidget host;
    host.setProperty(kOverlayHostProperty, true);
    host.resize(1280, 800);
    QElapsedTimer build;
    build.start();
    SimUi::SimPage page(engine, store, &host);
    page.resize(1280, 800);
    host.show();
    QApplication::processEvents();
    state.counters["build_ms"] = build.nsecsElapsed() / 1e6;
    page.select("A");
    SimUi::PlanEditor* ed = page.plansTab()->editor();
    // A half-typed name with the focus on it, set before the refreshes, lets text_kept tell
    // whether they disturb someone who is typing.
    ed->name->setFocus();
    ed->name->setText("半截");
    QApplication::processEvents();
    // Counted after the event loop has run, so that what building the page still had pending isn't
    // taken for a change made by the refreshes.
    const int objects = countObjects(&page);
    const int refreshes = page.refreshes(0);
    std::vector<double> ms;
    WidgetChurn churn;
    for (auto _ : state) {
        for (int i = 0; i < 100; ++i) {
            QElapsedTimer t;
            t.start();
            // Directly connected slots run inside the emit, so the sample covers their work.
            // Anything they post for later is left out, as no events are processed between the 100
            // signals.
            emit engine.changed();
            ms.push_back(t.nsecsElapsed() / 1e6);
        }
    }
    // Objects given to deleteLater() still exist until this event is handled; without it they
    // would show up in objects_changed.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    std::sort(ms.begin(), ms.end());
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["refreshes"] = page.refreshes(0) - refreshes;
    state.counters["objects_changed"] = countObjects(&page) - objects;
    state.counters["widgets_made"] = churn.made;
    state.counters["widgets_gone"] = churn.gone;
    // Has to be read before the loop below, where the editor is bound to other plans and its text
    // changes.
    state.counters["text_kept"] = ed->name->text() == u"半截" && ed->name->hasFocus() ? 1 : 0;
    // Opening another plan: the same editor bound to it.
    churn.made = churn.gone = 0;
    std::vector<double> open;
    // The editor starts on A and each round ends on A, so every one of the 15 calls really
    // switches plans. The event loop runs outside the sample, but widgets made there still count
    // in churn.
    for (int round = 0; round < 3; ++round)
        for (char c : {'B', 'C', 'D', 'E', 'A'}) {
            QElapsedTimer t;
            t.start();
            page.select(QString(QChar(c)));
            open.push_back(t.nsecsElapsed() / 1e6);
            QApplication::processEvents();
        }
    std::sort(open.begin(), open.end());
    state.counters["open_median_ms"] = open[open.size() / 2];
    state.counters["open_widgets_made"] = churn.made;
    state.counters["open_widgets_gone"] = churn.gone;
    state.counters["open_same_editor"] = page.plansTab()->editor() == ed ? 1 : 0;
}
BENCHMARK(BM_EditorRefresh)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_SmartPanel(benchmark::State& state)
{
    Store store;
    // One way only, so all 50,000 bets share plan and market and the analysis works on the whole
    // list.
    const BetList way = bets(50000, 1);
    QStringList keys;
    for (const Ind& i : indTable())
        keys << i.keyQ();
    for (auto _ : state) {
        // The column view, made once per list change on the pull's worker.
        QElapsedTimer made;
        made.start();
        const std::shared_ptr<const BetColumns> cols = BetColumns::make(way);
        state.counters["view_ms"] = made.nsecsElapsed() / 1e6;
        // Row numbers into the column view; the identity list picks every bet.
        BetRows all(cols->size());
        for (uint32_t i = 0; i < all.size(); ++i)
            all[i] = i;
        QElapsedTimer total;
        total.start();
        // The task holds cols, all and keys by reference. They stay alive long enough because the
        // loop below waits for the task to finish.
        QFuture<SmartResult> f = QtConcurrent::run(
            [&] { return smartAnalyse(*cols, all, keys, true, true, 3, 1, QStringLiteral("mid"), false); });
        qint64 worstLate = 0;
        QElapsedTimer tick;
        tick.start();
        QTimer probe;
        probe.setInterval(10);
        // Measures how late the UI thread gets to a 10 ms timer: firing 25 ms after the last time
        // counts as 15 ms late. Early firing leaves the worst value as it is.
        QObject::connect(&probe, &QTimer::timeout, [&] {
            worstLate = std::max(worstLate, tick.elapsed() - 10);
            tick.restart();
        });
        probe.start();
        // Polls instead of blocking in result(), since the timer can fire only while events are
        // processed.
        while (!f.isFinished())
            QApplication::processEvents(QEventLoop::AllEvents, 5);
        probe.stop();
        const SmartResult r = f.result();
        state.counters["search_s"] = total.elapsed() / 1000.0;
        state.counters["probe_worst_late_ms"] = double(worstLate);
        state.counters["picks"] = double(r.rows.size());
        // The way's columns for the analysis: its rows of the shared view, oldest first (what the
        // panel does on the UI thread before it hands them to the worker).
        std::vector<SmartPick> picks;
        picks.reserve(30);
        // Always 30 picks, however many the search found, so rows30_ms stays comparable: with 4
        // rows found, i = 5 takes row 1 again. With none found, the picks are default ones.
        for (int i = 0; i < 30; ++i)
            picks.push_back(r.rows.empty() ? SmartPick{} : r.rows[size_t(i) % r.rows.size()].pick);
        QElapsedTimer rows;
        rows.start();
        const std::vector<BetSource> ways = betSources(*cols, all, store);
        // Read before the restart on the next line, which gives the same timer to the second
        // measurement.
        const double colsMs = rows.nsecsElapsed() / 1e6;
        rows.restart();
        // Rows and sort for 30 picks from the same columns.
        const SmartResult rr = smartRowsOf(*cols, ways.front().rows, keys, picks);
        state.counters["columns_ms"] = colsMs;
        state.counters["rows30_ms"] = rows.nsecsElapsed() / 1e6;
        benchmark::DoNotOptimize(rr);
    }
}
BENCHMARK(BM_SmartPanel)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    // The platform is chosen when QApplication is constructed, so this must come first. It
    // replaces a value set by the caller, and no display is needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The benchmarks create widgets and use qApp, so the application must live for as long as they
    // run.
    QApplication app(argc, argv);
    return benchdata::runBenchmarksIn(argc, argv);
}
