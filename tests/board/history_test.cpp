#include "board/board_text.h"
#include "board/history_model.h"
#include "board_fixture.h"
#include "fake_fetch.h"

#include <gtest/gtest.h>

using namespace boardtest;

namespace {

const QString kMatch = QStringLiteral("03-07 曼城 v 阿森纳");

Json pt(const char* b, qint64 t, double l, std::vector<double> p)
{
    return Json{{"b", b}, {"t", t}, {"l", l}, {"p", p}};
}

Json points(std::vector<Json> list) { return Json{{"points", Json(list)}}; }

// A fixed-width measure: 6 px per character, 12 px high.
QSizeF measure(const QString& text, double) { return QSizeF(6.0 * text.size(), 12); }

TEST(History, RequestsMarketThenScoreLogWithFormEncodedMatch)
{
    auto store = boardtest::store();
    FakeFetch fetch;
    HistoryState st(&fetch, store.get(), kMatch, QStringLiteral("ah"), QStringLiteral("皇冠"));
    st.load();
    ASSERT_EQ(fetch.reqs.size(), 1u);
    EXPECT_EQ(fetch.reqs[0].path,
              QStringLiteral("/api/history?match=03-07+%E6%9B%BC%E5%9F%8E+v+%E9%98%BF%E6%A3%AE%E7%BA%B3"
                             "&market=ah&hours=6"));
    EXPECT_EQ(fetch.reqs[0].seconds, 20);
    EXPECT_TRUE(st.loading());
    fetch.answer(0, points({pt("皇冠", 2000, -0.5, {1.9, 1.95}), pt("沙巴", 1000, -0.5, {1.92, 1.93})}));
    ASSERT_EQ(fetch.reqs.size(), 2u);
    EXPECT_TRUE(fetch.reqs[1].path.endsWith(QStringLiteral("&market=scorelog&hours=6")));
    EXPECT_EQ(fetch.reqs[1].seconds, 20);
    fetch.answer(1, std::nullopt); // a failed score log still counts as success
    EXPECT_FALSE(st.loading());
    EXPECT_TRUE(st.error().isEmpty());
    ASSERT_EQ(st.points().size(), 2u);
    EXPECT_EQ(st.points()[0].b, QStringLiteral("沙巴")); // sorted by time
    EXPECT_EQ(st.book(), QStringLiteral("皇冠"));

    st.setHours(72);
    EXPECT_TRUE(fetch.reqs[2].path.endsWith(QStringLiteral("&market=ah&hours=72")));
}

TEST(History, SupersededLoadsAreDropped)
{
    auto store = boardtest::store();
    FakeFetch fetch;
    HistoryState st(&fetch, store.get(), kMatch, QStringLiteral("ah"), {});
    st.load();      // 6 hours
    st.setHours(1); // newer load
    ASSERT_EQ(fetch.reqs.size(), 2u);
    fetch.answer(1, points({pt("A", 10, 0, {1.9, 1.9})}));
    fetch.answer(2, points({}));
    EXPECT_FALSE(st.loading());
    ASSERT_EQ(st.points().size(), 1u);
    // The old answer arrives last and changes nothing; its score log is never asked for.
    fetch.answer(0, points({pt("OLD", 5, 0, {1.5, 2.5}), pt("OLD", 6, 0, {1.5, 2.5})}));
    EXPECT_EQ(fetch.reqs.size(), 3u);
    ASSERT_EQ(st.points().size(), 1u);
    EXPECT_EQ(st.points()[0].b, QStringLiteral("A"));
    EXPECT_EQ(st.hours(), 1);
}

TEST(History, FailureKeepsTheLastLoadAndShowsTheErrorUntilASuccess)
{
    auto store = boardtest::store();
    FakeFetch fetch;
    HistoryState st(&fetch, store.get(), kMatch, QStringLiteral("ou"), {});
    st.load();
    fetch.answer(0, points({pt("A", 10, 2.5, {1.9, 1.9})}));
    fetch.answer(1, points({}));
    st.load();
    fetch.answer(2, std::nullopt);
    fetch.answer(3, points({}));
    EXPECT_EQ(st.error(), QStringLiteral("加载失败"));
    EXPECT_FALSE(st.loading());
    EXPECT_EQ(st.points().size(), 1u);
    st.load();
    EXPECT_EQ(st.error(), QStringLiteral("加载失败")); // kept while loading
    fetch.answer(4, Json{{"points", "bad"}});          // the wrong shape fails the same way
    fetch.answer(5, points({}));
    EXPECT_EQ(st.error(), QStringLiteral("加载失败"));
    st.load();
    fetch.answer(6, Json::object());
    fetch.answer(7, points({}));
    EXPECT_TRUE(st.error().isEmpty());
    EXPECT_TRUE(st.points().empty());
}

TEST(History, ClickedBookmakerWithoutPointsFallsBackToAll)
{
    auto store = boardtest::store();
    FakeFetch fetch;
    HistoryState st(&fetch, store.get(), kMatch, QStringLiteral("ah"), QStringLiteral("Z"));
    st.load();
    fetch.answer(0, points({pt("B", 10, 0, {1.9, 1.9}), pt("A", 20, 0, {1.9, 1.9})}));
    fetch.answer(1, points({}));
    EXPECT_TRUE(st.book().isEmpty());
    EXPECT_EQ(st.chartBook(), QStringLiteral("A"));
    EXPECT_EQ(st.hintText(), QStringLiteral("下面的走势图显示：A（选一家公司可换）"));
    st.setBook(QStringLiteral("B"));
    EXPECT_TRUE(st.hintText().isEmpty());
    ASSERT_EQ(st.chartPoints().size(), 1u);
    EXPECT_EQ(st.chartPoints()[0].b, QStringLiteral("B"));
}

TEST(History, NamesFollowTheMarket)
{
    auto store = boardtest::store();
    struct Case {
        const char* mk;
        const char* match;
        QStringList names;
        bool noLine;
    };
    const Case cases[] = {
        {"1x2", "03-07 A v B", {"主胜", "平", "客胜"}, true},    {"hh", "03-07 A v B", {"主胜", "平", "客胜"}, false},
        {"ou_ht", "03-07 A v B", {"大球", "小球"}, false},       {"ah", "03-07 A v B", {"A", "B"}, false},
        {"ah", "no date here", {"no date here", "客队"}, false},
    };
    for (const Case& c : cases) {
        HistoryState st(nullptr, store.get(), QString::fromUtf8(c.match), QString::fromLatin1(c.mk), {});
        EXPECT_EQ(st.names(), c.names) << c.mk;
        EXPECT_EQ(st.noLine(), c.noLine) << c.mk;
    }
}

TEST(History, TableComparesEachBookmakerWithItsOwnPreviousPoint)
{
    auto store = boardtest::store();
    FakeFetch fetch;
    HistoryState st(&fetch, store.get(), kMatch, QStringLiteral("ah"), {});
    st.load();
    fetch.answer(0,
                 points({
                     pt("A", 1000, -0.5, {1.90, 1.90}), pt("B", 2000, 0.5, {2.00, 1.80}),
                     pt("A", 3000, 0.5, {1.95, 1.85}),  // side change: ⇄, home up, away down
                     pt("A", 4000, 0.75, {1.95, 1.85}), // ▲
                     pt("A", 5000, 0.5, {1.95}),        // ▼, one price missing
                 }));
    fetch.answer(1, points({pt("", 1500, 0, {0, 0, 0}), pt("", 3500, 0, {2, 1, 101})}));
    const auto rows = st.tableRows();
    ASSERT_EQ(rows.size(), 5u);
    // newest first
    EXPECT_EQ(rows[0].line, QStringLiteral("0.5 ▼"));
    EXPECT_EQ(rows[0].lineTone, Tone::Down);
    EXPECT_EQ(rows[0].prices, (QStringList{QStringLiteral("0.95"), QString()}));
    EXPECT_EQ(rows[1].line, QStringLiteral("0.5/1 ▲"));
    EXPECT_EQ(rows[1].lineTone, Tone::Up);
    EXPECT_EQ(rows[1].score, QStringLiteral("2-1"));
    EXPECT_EQ(rows[1].reds, QStringLiteral("1-1"));
    EXPECT_EQ(rows[2].line, QStringLiteral("0.5 ⇄"));
    EXPECT_EQ(rows[2].lineTone, Tone::Plain);
    EXPECT_EQ(rows[2].priceTones, (std::vector<Tone>{Tone::Up, Tone::Down}));
    EXPECT_EQ(rows[2].score, QStringLiteral("0-0"));
    EXPECT_TRUE(rows[2].reds.isEmpty());
    // B's first point: no marks although A's point is older.
    EXPECT_EQ(rows[3].line, QStringLiteral("0.5"));
    EXPECT_EQ(rows[3].priceTones, (std::vector<Tone>{Tone::Plain, Tone::Plain}));
    // Older than the first score point: both cells empty.
    EXPECT_TRUE(rows[4].score.isEmpty());
    EXPECT_EQ(rows[4].time, BoardText::stampText(1000));
    EXPECT_EQ(HistoryState::countText(5),
              QStringLiteral("共 5 条变化记录（新的在上；比分/红牌是当时的情况，没开场时为空）"));
}

TEST(TrendChart, EqualValuesWidenTheScale)
{
    auto store = boardtest::store();
    std::vector<HPoint> pts;
    for (int i = 0; i < 3; ++i)
        pts.push_back({QStringLiteral("A"), 1000 * i, 0, {1.90, 1.90}});
    const TrendScene sc = trendScene(
        pts, {QStringLiteral("主"), QStringLiteral("客")}, QStringLiteral("ah"), *store,
        [](qint64) { return QStringLiteral("t"); }, 600, 300, measure);
    EXPECT_NEAR(sc.lo, 0.8752, 1e-9);
    EXPECT_NEAR(sc.hi, 0.9248, 1e-9);
    QStringList labels;
    for (const auto& g : sc.grid)
        labels << g.label.text;
    EXPECT_EQ(labels, (QStringList{"0.88", "0.89", "0.90", "0.91", "0.92"}));
    EXPECT_DOUBLE_EQ(sc.grid[0].y, 20 + sc.h); // lowest value at the bottom
    ASSERT_EQ(sc.legend.size(), 2u);
    EXPECT_DOUBLE_EQ(sc.legend[1].square.x(), 44 + 12 * 1 + 36);
}

TEST(TrendChart, NewestThirtyPointsNewestLeft)
{
    auto store = boardtest::store();
    std::vector<HPoint> pts;
    for (int i = 0; i < 40; ++i)
        pts.push_back({QStringLiteral("A"), 1000 * i, 0, {1.80 + i * 0.01, 2.0}});
    const TrendScene sc = trendScene(pts, {"a", "b"}, QStringLiteral("ah"), *store, {}, 458, 300, measure);
    EXPECT_EQ(sc.n, 30);
    EXPECT_DOUBLE_EQ(sc.xs.front(), 44);
    EXPECT_DOUBLE_EQ(sc.xs.back(), 44 + 400);
    EXPECT_EQ(sc.timeStep, 7); // w 400, 30 points
    EXPECT_EQ(sc.times.size(), 5u);
    EXPECT_EQ(sc.valueStep, 2);
    EXPECT_EQ(sc.series[0].labels.size(), 15u);
    EXPECT_EQ(sc.series[0].labels[0].text.text, QStringLiteral("1.19")); // newest: 1.80 + 0.39 - 1
    // series 1 labels below their dots, series 0 above
    EXPECT_GT(sc.series[1].labels[0].box.top(), sc.series[1].dots[0].y());
    EXPECT_LT(sc.series[0].labels[0].box.bottom(), sc.series[0].dots[0].y());
}

TEST(TrendChart, OnePointMissingPricesAndMalayValues)
{
    auto store = boardtest::store();
    store->editDisplay([&](DisplaySettings& d) { d.oddsFmt = QStringLiteral("my"); });
    std::vector<HPoint> one{{QStringLiteral("A"), 0, 0, {2.25, 1.70}}};
    TrendScene sc = trendScene(one, {"a", "b"}, QStringLiteral("ou"), *store, {}, 558, 300, measure);
    ASSERT_EQ(sc.xs.size(), 1u);
    EXPECT_DOUBLE_EQ(sc.xs[0], 44 + 250);
    EXPECT_EQ(sc.series[0].labels[0].text.text, QStringLiteral("-0.80"));
    EXPECT_LT(sc.lo, -0.8);

    std::vector<HPoint> gap{{QStringLiteral("A"), 0, 0, {1.9, 1.9}},
                            {QStringLiteral("A"), 1, 0, {1.9}},
                            {QStringLiteral("A"), 2, 0, {1.9, 1.8}}};
    sc = trendScene(gap, {"a", "b"}, QStringLiteral("ah"), *store, {}, 558, 300, measure);
    EXPECT_EQ(sc.series[1].line.size(), 2u); // joins the neighbours
    EXPECT_TRUE(trendScene({}, {}, QStringLiteral("ah"), *store, {}, 558, 300, measure).noData);
}

} // namespace
