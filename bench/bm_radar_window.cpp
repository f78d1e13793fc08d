// The radar windows: a mis window's cold start against a relay that answers at once (spawn to
// first frame and to ready, from the timing log), a hub change to a painted 1280 x 800 table over
// long histories, scrolling them, and the odds-history filter with a search.
#include "bench_data.h"
#include "app/hub_relay.h"
#include "app/relay.h"
#include "core/store.h"
#include "core/ui/theme.h"
#include "platform/process.h"
#include "radar/radar_hub.h"
#include "radar/ui/radar_center.h"
#include "radar/ui/radar_column_table.h"
#include "radar/ui/radar_tables.h"
#include "support/store_fixture.h"
#include "support/radar_hub_probe.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <vector>

namespace {

// Three benchmarks measure the radar views, all by manual time. The cold start launches the real
// program as a child process and reads its times from the log that the child writes. The other two
// stay in this process: they fill a store and a hub by hand, open a view offscreen and paint its
// table into an image. Single timings are gathered in vectors, and report() turns these into
// counters beside the iteration time. Store, hub and view are built in that order, and a view must
// have its final size before the image is made.
constexpr QSize kWindow(1280, 800);

// Nearest rank on a sorted copy, so the caller's samples keep their order. With 200 samples, p
// 0.99 gives 0.99 * 199 = 197.01, index 197. With 10 samples, p 0.99 gives 8.91, index 9, so the
// p99 is then the maximum. An empty vector gives 0.
double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, size_t(std::llround(p * double(v.size() - 1))));
    return v[i];
}

void report(benchmark::State& state, const std::vector<double>& ms, const char* name)
{
    state.counters[std::string(name) + "_median_ms"] = percentile(ms, 0.5);
    state.counters[std::string(name) + "_p99_ms"] = percentile(ms, 0.99);
}

// Resident memory in kB, from the second field of statm, which counts pages. The factor 4 holds
// for pages of 4 kB. Where the file can't be opened the result is 0.
long rssKb()
{
    QFile f(QStringLiteral("/proc/self/statm"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> parts = f.readAll().split(' ');
    return parts.size() > 1 ? parts[1].toLong() * 4 : 0;
}

// Runs a nested event loop for about ms milliseconds, so sockets and timers of this process are
// served while a benchmark waits.
void pump(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// The fixtures pick from this list with i % 4, so it must keep at least four entries.
const QStringList kMatches = {QStringLiteral("03-07 北城联 v 南港"), QStringLiteral("03-07 西湾竞技 v 东岭城"),
                              QStringLiteral("03-07 河谷联合 v 铁桥"), QStringLiteral("03-08 山城 v 海港青年")};

QConstRef quote(const QString& m, const QString& mk, const QString& b, double l, Prices p)
{
    return std::make_shared<Q>(m, mk, b, l, std::move(p));
}

// ---------------------------------------------------------------- cold start

// The ms from the click (--t0) to a mark of the window, or -1 while it is not in the log.
double sinceClick(const QString& log, const QString& mark)
{
    // The log is opened and read whole on each call, because the child is still writing it between
    // two polls.
    QFile f(log);
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QString text = QString::fromUtf8(f.readAll());
    // The launch line carries two numbers: its own offset in the log, and the ms already gone
    // since the click at that moment. The pair ties the log's clock to the click.
    static const QRegularExpression launch(QStringLiteral("\\+(\\d+)ms 从点击雷达按钮到程序开始运行：(\\d+)ms"));
    const auto l = launch.match(text);
    const QRegularExpression at(QStringLiteral("\\+(\\d+)ms ") + QRegularExpression::escape(mark));
    const auto m = at.match(text);
    if (!l.hasMatch() || !m.hasMatch())
        return -1;
    // Example: a launch line at +12ms that reports 80ms, and a mark at +150ms, give 80 + 150 - 12
    // = 218 ms after the click.
    return l.captured(2).toDouble() + m.captured(1).toDouble() - l.captured(1).toDouble();
}

void BM_RadarColdStart(benchmark::State& state)
{
    // The program is looked for one directory above the benchmark binary. If it is absent the
    // benchmark is skipped with an error rather than timed.
    const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/../guanlan");
    if (!QFile::exists(program)) {
        state.SkipWithError("guanlan is not built beside the benchmarks");
        return;
    }
    Store main;
    StoreFixture(main).serverBooks.clear();
    StoreFixture(main).bookNames.clear();
    RadarHub engine(&main);
    HubRelay hub(engine, nullptr);
    hub.init();
    Relay relay(main, &hub);
    // Started once, before the loop: each child is given the port and token of this one relay.
    relay.start();
    std::vector<double> frame, ready;
    for (auto _ : state) {
        // A new directory for each run holds the child's temporary files and home. The log is read
        // from here too, so marks of an earlier run can't be taken for those of this one.
        QTemporaryDir tmp;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("YUNFAN_RELAY_KEY"), QString::fromLatin1(relay.token()));
        env.insert(QStringLiteral("TMPDIR"), tmp.path());
        env.insert(QStringLiteral("HOME"), tmp.path());
        env.remove(QStringLiteral("APPDATA"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        QProcess p;
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // The click time is taken while the arguments are built, just before the start, so the
        // cost of spawning the process is part of the result.
        p.start(program,
                {QStringLiteral("--radar=mis"), QStringLiteral("--relay=%1").arg(relay.port()),
                 QStringLiteral("--parent-pid=%1").arg(Process::selfPid()),
                 QStringLiteral("--t0=%1").arg(QDateTime::currentMSecsSinceEpoch())});
        const QString log = tmp.filePath(QStringLiteral("guanlan_perf.log"));
        double f = -1, r = -1;
        QElapsedTimer guard;
        guard.start();
        // Waits until both marks are in the log, or 20 seconds at most. The times come from the
        // log's own stamps, so the 5 ms polling step doesn't coarsen them.
        while ((f < 0 || r < 0) && guard.elapsed() < 20000) {
            pump(5); // the relay answers from this loop
            f = sinceClick(log, QStringLiteral("小窗口首帧画出"));
            r = sinceClick(log, QStringLiteral("设置取完，雷达界面就绪"));
        }
        // The child is ended before the marks are checked, so a run that timed out doesn't leave
        // its window running either.
        p.kill();
        p.waitForFinished(5000);
        if (f < 0 || r < 0) {
            state.SkipWithError("the window wrote no marks");
            return;
        }
        frame.push_back(f);
        ready.push_back(r);
        // The iteration lasts until the later of the two marks, in seconds: 180 ms and 240 ms give
        // 0.24.
        state.SetIterationTime(std::max(f, r) / 1000.0);
    }
    report(state, frame, "first_frame");
    report(state, ready, "ready");
}
BENCHMARK(BM_RadarColdStart)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------- refresh and scroll

struct Hits {
    // Must stand before hub, which takes its address: members are built in this order and
    // destroyed in reverse.
    Store store;
    RadarHub hub{&store};

    // Writes the histories straight into the hub, so their lengths are exact and no radar has to
    // run to produce them.
    explicit Hits(int water, int mis)
    {
        for (const char* t : {"dash", "mis", "eu", "water", "line", "hist"})
            hub.settingsForEdit()[t] = Json{{"on", true}, {"dec", 3}, {"disp", "mix"}};
        // In milliseconds, as the history records use it. The Meta below takes seconds, hence the
        // division by 1000 before an hour is added.
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        for (int i = 0; i < 4; ++i)
            StoreFixture(store).metas[kMatches[i]] = Meta{now / 1000 + 3600, QStringLiteral("英格兰超级联赛")};
        for (int i = 0; i < water; ++i) {
            WaterRec w;
            // Record i lies i seconds back, so the list runs from newest to oldest; 20,000 records
            // span about five and a half hours.
            w.t = w.end = now - i * 1000;
            w.m = kMatches[i % 4];
            w.mk = i % 2 ? QStringLiteral("ou") : QStringLiteral("ah");
            w.book = QStringLiteral("hg");
            w.line = 0.25 * (i % 9);
            // Prices run from 1.9 to 1.989 and repeat after 90 records. Record 100 gets 1.91, and
            // so a delta of 0.01.
            w.price = 1.9 + 0.001 * (i % 90);
            w.base = 1.9;
            w.delta = w.price - w.base;
            w.idx = i % 2;
            w.why = QStringLiteral("命中");
            RadarHubProbe(hub).water.history.push_back(w);
        }
        for (int i = 0; i < mis; ++i) {
            MisHit r;
            r.key = QString::number(i);
            r.m = kMatches[i % 4];
            r.mk = QStringLiteral("ah");
            r.a = quote(r.m, r.mk, QStringLiteral("hg"), 0.5, {1.95, 1.9});
            r.b = quote(r.m, r.mk, QStringLiteral("pin"), 0.75, {1.9, 2.0});
            r.gap = 0.25;
            // 7919 shares no factor with 1000, so the rates pass through all 1,000 values from 0
            // to 0.999 before one repeats, in scattered order: 0, 0.919, 0.838 and so on.
            r.rate = 0.001 * ((i * 7919) % 1000);
            r.stakeA = 500;
            r.stakeB = 480;
            r.t = r.end = now - i * 1000;
            r.why = QStringLiteral("命中");
            RadarHubProbe(hub).mis.history.push_back(r);
        }
    }
};

// A view in its window at 1280 x 800, on its history list.
struct Window {
    RadarCenter view;
    QImage image;
    explicit Window(RadarHub& hub, const QString& type) : view(RadarSource(&hub), type, nullptr)
    {
        view.resize(kWindow);
        view.show();
        view.setShowHistory(true);
        // Pending show and layout events must run first, as the image takes the viewport's size on
        // the next line and is not resized later.
        QCoreApplication::processEvents();
        image = QImage(view.table()->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    }
    // Renders at once into the image instead of queueing a paint event, so a timer around this
    // call covers the whole paint.
    void paint() { view.table()->viewport()->render(&image); }
};

// Only the change-to-paint loop gives the iteration time. Scrolling, table builds and memory are
// measured once after it and appear as counters alone.
void BM_RadarRefresh(benchmark::State& state)
{
    Hits hits(20000, 5000);
    Window water(hits.hub, QStringLiteral("water"));
    Window mis(hits.hub, QStringLiteral("mis"));
    std::vector<double> change, scroll;
    QElapsedTimer t;
    for (auto _ : state) {
        // One hub change reaches both views; each refreshes its model and paints its viewport.
        t.start();
        // No event loop runs between the start and the reading, so only work done directly by the
        // signal and the two renders is counted.
        emit hits.hub.changed();
        water.paint();
        mis.paint();
        const double ms = double(t.nsecsElapsed()) / 1e6;
        change.push_back(ms);
        state.SetIterationTime(ms / 1000.0);
    }
    // Scrolling the 20,000 rows: one paint per step of a screen.
    QScrollBar* bar = water.view.table()->verticalScrollBar();
    for (int i = 0; i < 200; ++i) {
        // Moved before the timer starts, so a sample holds the paint alone. The division comes
        // first: a maximum of 19,950 gives steps of 99 rows.
        bar->setValue((bar->maximum() / 200) * i);
        t.start();
        water.paint();
        scroll.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    // The table builds alone, without painting.
    std::vector<double> waterBuild, misBuild;
    for (int i = 0; i < 50; ++i) {
        RadarTableInput in{RadarSource(&hits.hub), true, {}};
        t.start();
        // The result is kept in a local, so freeing it falls after both timer readings.
        RadarTableDef a = RadarTables::water(in);
        waterBuild.push_back(double(t.nsecsElapsed()) / 1e6);
        t.start();
        RadarTableDef b = RadarTables::mis(in, QStringLiteral("mis"));
        misBuild.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    report(state, waterBuild, "water_build");
    report(state, misBuild, "mis_build");
    // Memory over 1,000 refreshes.
    for (int i = 0; i < 50; ++i)
        emit hits.hub.changed();
    // Read after 50 unmeasured refreshes, so that memory taken by the first few isn't counted as
    // growth.
    const long before = rssKb();
    for (int i = 0; i < 1000; ++i) {
        emit hits.hub.changed();
        // One refresh in ten is painted, 100 paints in all, so the growth covers painting as well
        // as model updates.
        if (i % 10 == 0)
            water.paint();
    }
    const long after = rssKb();
    report(state, change, "change_to_paint");
    report(state, scroll, "scroll_paint");
    state.counters["rss_growth_kb_1000"] = double(after - before);
    state.counters["rows_built_per_paint"] = double(water.view.table()->builtRows());
}
BENCHMARK(BM_RadarRefresh)->Iterations(200)->UseManualTime()->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------- odds-history filter

void BM_HistFilter(benchmark::State& state)
{
    Hits hits(0, 0);
    Store& store = hits.store;
    StoreFixture(store).bookNames.clear();
    StoreFixture(store).bookNames.insert({QStringLiteral("hg"), QStringLiteral("皇冠")});
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    QStringList books;
    for (int b = 0; b < 10; ++b)
        books << QStringLiteral("book%1").arg(b);
    books[3] = QStringLiteral("abcbet"); // a tenth of the events match "ABC"
    for (int i = 0; i < 4000; ++i) {
        Ev e;
        e.id = ++StoreFixture(store).evSeq;
        e.kind = i % 5 ? QStringLiteral("water") : QStringLiteral("line");
        // Oldest first, unlike the histories in Hits: event 0 lies 2,000 seconds back and the last
        // one half a second.
        e.t = now - (4000 - i) * 500;
        e.m = kMatches[i % 4];
        e.mk = i % 2 ? QStringLiteral("ou") : QStringLiteral("ah");
        e.b = books[i % 10];
        e.from = 1.9;
        e.to = 1.95;
        StoreFixture(store).events.push_back(e);
    }
    std::vector<double> rebuild, keystroke;
    QElapsedTimer t;
    size_t kept = 0;
    for (auto _ : state) {
        t.start();
        kept = RadarTables::histEvents(store, 0, QStringLiteral("full"), QStringLiteral("ABC")).size();
        const double ms = double(t.nsecsElapsed()) / 1e6;
        rebuild.push_back(ms);
        state.SetIterationTime(ms / 1000.0);
    }
    // Keystrokes in the search box to the painted table.
    Window w(hits.hub, QStringLiteral("hist"));
    // The Window constructor turns the history list on; this view is measured with it off.
    w.view.setShowHistory(false);
    const QString typed = QStringLiteral("abcb");
    for (int round = 0; round < 25; ++round) {
        // Queries grow as "a", "ab", "abc", "abcb", which makes 100 samples over 25 rounds. From
        // the second round on, "a" replaces the full word of the round before.
        for (int i = 1; i <= typed.size(); ++i) {
            t.start();
            w.view.setHistQuery(typed.left(i));
            w.paint();
            keystroke.push_back(double(t.nsecsElapsed()) / 1e6);
        }
    }
    report(state, rebuild, "rebuild");
    report(state, keystroke, "keystroke_to_paint");
    state.counters["events_listed"] = double(kept);
}
BENCHMARK(BM_HistFilter)->Iterations(200)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // The environment has to be set before QApplication is constructed, since the platform plugin
    // is chosen there.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home; // layout and history files of the views stay out of the user's folder
    qputenv("HOME", home.path().toLocal8Bit());
    qunsetenv("APPDATA");
    QApplication app(argc, argv);
    return benchdata::runBenchmarksIn(argc, argv);
}
