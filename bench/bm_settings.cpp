// The radar settings dialogs, offscreen: the leagues dialog over 2,000 leagues and its filter
// keystrokes, refreshes of a grouped dialog with 10 groups, and the settings window's way from the
// "/settings/state" answer to its dialog on screen.
#include "bench_data.h"
#include "app/process_mode_settings.h"
#include "core/json.h"
#include "core/store.h"
#include "core/ui/chrome.h"
#include "core/ui/controls.h"
#include "core/ui/theme.h"
#include "core/ui/widgets.h"
#include "radar/radar_hub.h"
#include "radar/radar_settings.h"
#include "radar/ui/radar_settings_dialogs.h"
#include "support/store_fixture.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <algorithm>
#include <benchmark/benchmark.h>

namespace {

// Each of the three benchmarks builds a store and a hub, fills them, opens a dialog inside a
// themed host window and times it by hand. Window::onScreen() closes the timed openings and
// keystrokes, so these include the paint, while the refresh benchmark times the bare refresh()
// call. Per-action times go through report() into counters. The last benchmark switches the
// process to the standalone settings form and never back, so it has to stay registered after the
// other two.
void report(benchmark::State& state, std::vector<double> ms, const std::string& name)
{
    if (ms.empty())
        return;
    std::sort(ms.begin(), ms.end());
    state.counters[name + "_median_ms"] = ms[ms.size() / 2];
    // For the 100 keystroke samples the index is 99, the maximum itself; for the 500 refresh
    // samples it is 495. The min keeps the index inside the vector.
    state.counters[name + "_p99_ms"] = ms[std::min(ms.size() - 1, size_t(double(ms.size()) * 0.99))];
    state.counters[name + "_max_ms"] = ms.back();
}

double msSince(const QElapsedTimer& t) { return double(t.nsecsElapsed()) / 1e6; }

// Replaces the whole settings entry of each of the six types, so it must run before a benchmark
// puts its own groups into one of them.
void defaults(RadarHub& hub)
{
    for (const char* t : {"dash", "mis", "eu", "water", "line", "hist"})
        hub.settingsForEdit()[t] = RadarSettings::defaults(QString::fromLatin1(t));
}

struct Window {
    Window() : home(new QWidget), app(QStringLiteral("设置"), home)
    {
        app.resize(1280, 800);
        app.show();
        QCoreApplication::processEvents();
    }
    // Delivers pending show, layout and update events first, then repaints synchronously, so the
    // paint is finished when this returns.
    void onScreen()
    {
        QCoreApplication::processEvents();
        app.repaint();
    }
    // Must stay declared before app, whose constructor takes it: members are initialised in this
    // order.
    QWidget* home;
    ThemedApp app;
};

void BM_LeaguesDialog(benchmark::State& state)
{
    Store store;
    RadarHub hub(&store);
    defaults(hub);
    // The number is padded to four digits, giving 2,000 distinct names from 0000 to 1999. Of
    // these, 1,000 begin with "联赛 1" and 100 with "联赛 12".
    for (int i = 0; i < 2000; ++i)
        StoreFixture(store).metas[QStringLiteral("03-07 主%1 v 客%1").arg(i)] =
            Meta{1700000000, QStringLiteral("联赛 %1 甲级").arg(i, 4, 10, QLatin1Char('0'))};
    Window w;
    std::vector<double> keys;
    QElapsedTimer t;
    for (auto _ : state) {
        t.start();
        RadarSettingsDialog* d = showRadarLeagues(w.home, RadarSource(&hub), QStringLiteral("mis"));
        w.onScreen();
        // The iteration time ends here and covers the opening alone. The typing below restarts the
        // same timer and goes only into the keystroke counters.
        state.SetIterationTime(msSince(t) / 1000.0);
        auto* body = d->findChild<LeaguesBody*>();
        // Typing "联赛 1" and back, a keystroke at a time, each painted.
        const QString word = QStringLiteral("联赛 12");
        // Five prefixes going up and five coming down, the last one empty, give ten samples per
        // dialog and leave the search cleared before it closes.
        for (int i = 1; i <= word.size(); ++i) {
            t.start();
            body->setSearch(word.left(i));
            w.onScreen();
            keys.push_back(msSince(t));
        }
        for (int i = word.size() - 1; i >= 0; --i) {
            t.start();
            body->setSearch(word.left(i));
            w.onScreen();
            keys.push_back(msSince(t));
        }
        d->close();
        QCoreApplication::processEvents();
    }
    report(state, keys, "keystroke");
    state.counters["leagues"] = 2000;
}
BENCHMARK(BM_LeaguesDialog)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_DialogRefresh(benchmark::State& state)
{
    Store store;
    RadarHub hub(&store);
    defaults(hub);
    for (int i = 0; i < 60; ++i)
        StoreFixture(store).serverBooks << QStringLiteral("b%1").arg(i);
    Json groups = Json::array();
    for (int i = 0; i < 10; ++i)
        groups.push_back(RadarSettings::radarGroup(QStringLiteral("mis")));
    // Set before the dialog opens, so it is built with all ten groups; the code below takes the
    // group at index 3.
    hub.settingsForEdit()["mis"]["groups"] = groups;
    Window w;
    RadarSettingsDialog* d = showGroupedRadarSettings(w.home, RadarSource(&hub), QStringLiteral("mis"));
    w.onScreen();
    auto* body = d->findChild<GroupedBody*>();
    // A number box with typed text and the focus, which every refresh must keep.
    QLineEdit* typed = body->card(body->groups()[3])->cellOf(QStringLiteral("f|stake"))->findChild<QLineEdit*>();
    typed->setFocus();
    // Text with a comma differs from a number printed with a point, so a refresh that wrote the
    // stored value back into the box would show in text_kept.
    typed->setText(QStringLiteral("1,5"));
    // Counted once the dialog is on screen, as the base for the difference reported at the end,
    // which is 0 when the number of widgets is unchanged.
    const qsizetype widgets = body->findChildren<QWidget*>().size();
    std::vector<double> ms;
    QElapsedTimer t;
    for (auto _ : state) {
        double total = 0;
        // One iteration is 100 refreshes: each is a sample of its own, and their sum, without the
        // bookkeeping between them, is the iteration time.
        for (int i = 0; i < 100; ++i) {
            t.start();
            body->refresh();
            ms.push_back(msSince(t));
            total += ms.back();
        }
        state.SetIterationTime(total / 1000.0); // the 100 refreshes
    }
    // Queued events run before the counters are read, so delayed effects of the refreshes on
    // widgets, focus or text are included.
    QCoreApplication::processEvents();
    report(state, ms, "refresh");
    state.counters["widgets_created_or_destroyed"] = double(body->findChildren<QWidget*>().size() - widgets);
    state.counters["focus_kept"] = QApplication::focusWidget() == typed ? 1 : 0;
    state.counters["text_kept"] = typed->text() == u"1,5" ? 1 : 0;
    state.counters["widgets"] = double(widgets);
    d->close();
}
BENCHMARK(BM_DialogRefresh)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

// Builds the answer body: 60 books and a snapshot of 7,000 quotes, one "meta" entry for each of
// 5,000 matches and a "score" entry for the first 2,000. League names repeat after 300, so match
// 301 is in "联赛1".
QByteArray stateAnswer()
{
    Json books = Json::array();
    for (int i = 0; i < 60; ++i) {
        const std::string n = std::to_string(i);
        books.push_back(Json{{"b", std::string("b").append(n)}, {"n", std::string("公司").append(n)}});
    }
    Json quotes = Json::array();
    for (int i = 0; i < 5000; ++i) {
        std::string m = "03-07 主队";
        m += std::to_string(i);
        m += " v 客队";
        m += std::to_string(i);
        quotes.push_back(Json{{"m", m},
                              {"mk", "meta"},
                              {"b", "x"},
                              {"l", 1700000000 + i},
                              {"i", "联赛" + std::to_string(i % 300)},
                              {"p", Json::array({1})}});
        if (i < 2000)
            quotes.push_back(
                Json{{"m", m}, {"mk", "score"}, {"b", "x"}, {"p", Json::array({1, 0, 1, 0, 0, 1, 2, 3, 4})}});
    }
    return JsonUtil::dumpBytes(Json{{"books", books}, {"snapshot", Json{{"type", "snapshot"}, {"quotes", quotes}}}});
}

void BM_SettingsLoad(benchmark::State& state)
{
    setStandaloneSettingsWindow(); // the settings window's form; it stays for the rest of the run
    const QByteArray body = stateAnswer();
    Window w;
    for (auto _ : state) {
        // A new store and hub for each iteration, so the answer is always applied to an empty
        // store. The timer starts only after the defaults are in.
        Store store;
        RadarHub hub(&store);
        defaults(hub);
        QElapsedTimer t;
        t.start();
        if (!SettingsWindowState::applyState(store, body))
            state.SkipWithError("the answer did not apply");
        RadarSettingsDialog* d = showRadarSettings(w.home, RadarSource(&hub), QStringLiteral("mis"));
        w.onScreen();
        state.SetIterationTime(msSince(t) / 1000.0);
        state.counters["metas"] = double(store.metas().size());
        // Closed, and its events run, while this iteration's store and hub still exist, because
        // the dialog was opened on a source that points to the hub.
        d->close();
        QCoreApplication::processEvents();
    }
    state.counters["answer_kb"] = double(body.size()) / 1024.0;
}
BENCHMARK(BM_SettingsLoad)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // Must come before the QApplication, which picks its platform plugin when constructed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    installFontFallback();
    return benchdata::runBenchmarksIn(argc, argv);
}
