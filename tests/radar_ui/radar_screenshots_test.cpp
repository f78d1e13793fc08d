// Not a check: with GL_SCREENSHOTS_DIR set, writes PNG files there of every radar window type in
// the light and dark themes: with rows, empty, and with the clear dialog open; the strategy
// window's waiting page.
#include "core/prefs.h"
#include "core/ui/chrome.h"
#include "core/ui/theme.h"
#include "radar/radar_hub.h"
#include "radar/radar_message.h"
#include "radar/ui/radar_center.h"
#include "radar/ui/radar_window_view.h"
#include "support/store_fixture.h"
#include "support/test_support.h"
#include "support/radar_hub_probe.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QPushButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Paints sample radar windows and saves each as a picture; nothing is compared. The test loops
// over theme, type and variant, and each round builds a new Store and RadarHub, fills them with
// fill() unless the variant is "empty", and puts a RadarCenter into a themed window to grab.
// fill() writes past the hub without a change signal, so it runs before the RadarCenter is made. A
// full run writes 38 files: for each of two themes, six types in three variants plus one picture
// of "sim".
const QStringList kMatches = {QStringLiteral("03-07 北城联 v 南港"), QStringLiteral("03-07 西湾竞技 v 东岭城"),
                              QStringLiteral("03-07 河谷联合 v 铁桥"), QStringLiteral("03-08 山城 v 海港青年")};
const QStringList kBooks = {QStringLiteral("hg"), QStringLiteral("sb"), QStringLiteral("b365"), QStringLiteral("lj")};

// Each call makes a quote of its own, so the sides of a hit share no data even when match and line
// are equal.
QConstRef quote(const QString& m, const QString& mk, const QString& b, double l, Prices p)
{
    return std::make_shared<Q>(m, mk, b, l, std::move(p));
}

// Hits of every type, a few dozen each, spread over the matches.
void fill(RadarHub& hub, Store& store)
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // Start times are in seconds while now is in milliseconds, hence the division. The four
    // matches begin one to four hours ahead, with the two league names taking turns.
    for (int i = 0; i < kMatches.size(); ++i)
        StoreFixture(store).metas[kMatches[i]] = Meta{
            now / 1000 + 3600 * (i + 1), i % 2 ? QStringLiteral("西班牙甲级联赛") : QStringLiteral("英格兰超级联赛")};
    // 24 rounds give each of the four matches six hits. Odd rounds use "ou" and even ones "ah", so
    // a given match keeps to one market.
    for (int i = 0; i < 24; ++i) {
        const QString m = kMatches[i % kMatches.size()];
        // Neighbours in the list, wrapping at the end, so the two books of a hit differ.
        const QString a = kBooks[i % 4], b = kBooks[(i + 1) % 4];
        const bool ou = i % 2;
        const QString mk = ou ? QStringLiteral("ou") : QStringLiteral("ah");
        // For "ou" this gives 2.5, 2.75 or 3; for "ah", where i is even, 0 or -0.5.
        const double line = ou ? 2.5 + 0.25 * (i % 3) : -0.25 * (i % 4);
        DashHit d;
        d.key = QString::number(i);
        d.m = m;
        d.mk = mk;
        // Every third hit is a live one with a score; the others are "pre_" and have none.
        d.type = (i % 3 ? QStringLiteral("pre_") : QStringLiteral("live_")) + mk;
        d.score = i % 3 ? QString() : QStringLiteral("1-0");
        d.a = quote(m, mk, a, line, {1.95, 1.95});
        d.b = quote(m, mk, b, line, {1.97, 1.93});
        d.side = i % 2;
        d.line = line;
        d.oddsA = 0.95 + 0.01 * (i % 5);
        d.oddsB = 0.97 - 0.01 * (i % 4);
        d.fmtA = d.fmtB = QStringLiteral("hk");
        // Summed from the two odds so the row agrees with itself: 0.95 + 0.97 = 1.92 for the first
        // hit.
        d.total = d.oddsA + d.oddsB;
        // The last two amounts fall by one each round and drop below zero from i = 13 and i = 15,
        // so both signs appear in the pictures.
        d.stake = DashStake{1000, 980.5 + i, 0, 0, 0, 0, 12.5 - i, 14.0 - i};
        // Hits lie one minute apart; the oldest is 23 minutes back and so well within a 24 hour
        // history.
        d.t = d.end = now - i * 60000;
        d.why = QStringLiteral("不再达标");
        // Live hits are held by key and history as a list. The key is the round number, so no hit
        // overwrites another.
        RadarHubProbe(hub).dash.hits[d.key] = d;
        RadarHubProbe(hub).dash.history.push_back(d);

        MisHit r;
        r.key = d.key;
        r.m = m;
        r.mk = mk;
        r.a = quote(m, mk, a, line, {1.92 + 0.01 * (i % 6), 1.9});
        // Two of three rounds move this line by 0.25 and the gap below is set by the same test, so
        // the two agree.
        r.b = quote(m, mk, b, line + (i % 3 ? 0.25 : 0), {1.9, 2.02 - 0.01 * (i % 5)});
        r.gap = i % 3 ? 0.25 : 0;
        // Runs from 0.012 down to -0.011, so rows with gain and with loss are both drawn.
        r.rate = 0.012 - 0.001 * i;
        r.stakeA = 500;
        r.stakeB = 492.5 + i;
        r.minProfit = 3.5 - i;
        r.maxProfit = 250.25;
        r.disp = QStringLiteral("hk");
        // Gives -1, 0 and 1 in turn, with the other side moving the opposite way.
        r.moveA = i % 3 - 1;
        r.moveB = 1 - i % 3;
        r.t = r.end = d.t;
        r.why = QStringLiteral("命中");
        RadarHubProbe(hub).mis.hits[r.key] = r;
        RadarHubProbe(hub).mis.history.push_back(r);

        EuRec e;
        e.key = d.key;
        e.m = m;
        e.mk = i % 4 ? QStringLiteral("1x2") : QStringLiteral("hh");
        e.line = -1;
        e.a = quote(m, e.mk, a, -1, {2.3 + 0.05 * (i % 4), 3.3, 3.4});
        e.b = quote(m, e.mk, b, -1, {2.2, 3.55, 3.3});
        // The third book is two places on, so the three quotes come from three different books.
        e.c = quote(m, e.mk, kBooks[(i + 2) % 4], -1, {2.2, 3.3, 3.75});
        e.rate = 0.008 - 0.0007 * i;
        // The three stakes add up to 1000.
        e.stakes = {420.5, 290.25, 289.25};
        e.minProfit = 8.0 - i;
        e.t = e.end = d.t;
        e.why = QStringLiteral("命中");
        RadarHubProbe(hub).eu.hits[e.key] = e;
        RadarHubProbe(hub).eu.history.push_back(e);

        WaterRec w;
        w.t = w.end = d.t;
        w.m = m;
        w.mk = ou ? QStringLiteral("ou") : QStringLiteral("ah_ht");
        w.book = a;
        w.line = line;
        w.price = 1.9 + (i % 2 ? 0.08 : -0.08);
        w.base = 1.9;
        // Computed from the prices, so it is 0.08 up or down in step with the row.
        w.delta = w.price - w.base;
        w.idx = i % 2;
        w.why = QStringLiteral("命中");
        RadarHubProbe(hub).water.hits.push_back(w);
        RadarHubProbe(hub).water.history.push_back(w);

        LineRec l;
        l.t = l.end = d.t;
        l.m = m;
        l.mk = i % 5 ? mk : QStringLiteral("ah_all");
        l.book = a;
        l.line = line + 0.25;
        l.base = line;
        l.up = i % 2;
        l.steps = 1;
        l.prices = {1.95, 1.91};
        l.disp = QStringLiteral("hk");
        l.baseT = d.t - 120000;
        l.why = QStringLiteral("命中");
        RadarHubProbe(hub).line.hits.push_back(l);
        RadarHubProbe(hub).line.history.push_back(l);

        Ev ev;
        // Raising the sequence first gives ids 1 to 24 and leaves it equal to the last id in use.
        ev.id = ++StoreFixture(store).evSeq;
        ev.kind = i % 3 ? QStringLiteral("water") : QStringLiteral("line");
        ev.t = d.t;
        ev.m = m;
        ev.mk = mk;
        ev.b = a;
        ev.l = line;
        // A "line" event carries lines in from and to, a "water" event prices, so both pairs are
        // chosen by the same test as kind.
        ev.from = i % 3 ? 1.9 : line;
        ev.to = i % 3 ? 1.9 + (i % 2 ? 0.05 : -0.05) : line + 0.25;
        ev.idx = i % 2;
        StoreFixture(store).events.push_back(ev);
    }
}

TEST(RadarScreenshots, EveryTypeLightAndDarkWithRowsEmptyAndDialog)
{
    // Read before anything is changed, so a run without the variable skips and leaves HOME and the
    // theme alone.
    const QString dir = qEnvironmentVariable("GL_SCREENSHOTS_DIR");
    if (dir.isEmpty())
        GTEST_SKIP() << "set GL_SCREENSHOTS_DIR to write the screenshots";
    QDir().mkpath(dir);
    QTemporaryDir home;
    const QByteArray oldHome = qgetenv("HOME");
    qputenv("HOME", home.path().toLocal8Bit());
    installFontFallback();
    for (const char* theme : {"light", "dark"}) {
        // Applied before this theme's windows are made.
        AppTheme::I().apply(QString::fromLatin1(theme));
        for (const QString type : {"dash", "mis", "eu", "water", "line", "hist", "sim"}) {
            for (const char* variant : {"rows", "empty", "dialog"}) {
                // "sim" has neither rows nor a dialog here, so its one picture is the waiting
                // page.
                if (type == u"sim" && QByteArray(variant) != "empty")
                    continue;
                // Store and hub are declared ahead of the window, which is therefore destroyed
                // before the data its view reads.
                Store store;
                // Two of the four books get a display name; "b365" and "lj" have none.
                StoreFixture(store).bookNames = {};
                StoreFixture(store).bookNames.insert({QStringLiteral("hg"), QStringLiteral("皇冠")});
                StoreFixture(store).bookNames.insert({QStringLiteral("sb"), QStringLiteral("沙巴")});
                RadarHub hub(&store);
                // In the "empty" variant the radars are switched off as well as without rows.
                for (const char* t : {"dash", "mis", "eu", "water", "line", "hist"})
                    hub.settingsForEdit()[t] = Json{{"on", QByteArray(variant) != "empty"}, {"snd", true}, {"dec", 3}};
                hub.settingsForEdit()["dash"]["rules"] = Json::array({Json::object()});
                if (QByteArray(variant) != "empty")
                    fill(hub, store);
                const QString title = RadarMessage::radarName(type);
                auto* view = new RadarWindowView(title);
                ThemedApp window(title, view);
                window.resize(1180, 640);
                // For "sim" no content is set, which leaves the view on its waiting page.
                if (type != u"sim")
                    view->setContent(new RadarCenter(RadarSource(&hub), type, nullptr));
                window.show();
                // Lets the pending show and layout events run before the window is grabbed.
                QApplication::processEvents();
                if (QByteArray(variant) == "dialog") {
                    // The cast holds because "sim", the one type without a RadarCenter, skips the
                    // dialog variant above.
                    auto* center = static_cast<RadarCenter*>(view->content());
                    center->confirmClear(type);
                    // The condition is false on purpose: this waits the full 300 ms with events
                    // running, and the result does not matter.
                    testsupport::waitFor([] { return false; }, 300); // the overlay fades in
                }
                // For example "light-radar-water-rows.png"; theme, type and variant together keep
                // the names apart.
                const QString file =
                    dir + QStringLiteral("/%1-radar-%2-%3.png").arg(QLatin1String(theme), type, QLatin1String(variant));
                ASSERT_TRUE(window.grab().save(file)) << file.toStdString();
            }
        }
    }
    qputenv("HOME", oldHome);
}

} // namespace
