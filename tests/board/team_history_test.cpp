#include "board/team_history_model.h"
#include "fake_fetch.h"

#include <QElapsedTimer>
#include <QTest>
#include <gtest/gtest.h>

namespace {

const QString kMatch = QStringLiteral("03-07 曼城 v 阿森纳");

QSizeF measure(const QString& text, double) { return QSizeF(6.0 * text.size(), 12); }

Json game(int mid, int hid, int aid, int res, const char* lg = "英超")
{
    return Json{{"d", "24-03-07"}, {"lg", lg}, {"home", "H"}, {"away", "A"}, {"hid", hid},
                {"aid", aid},      {"hg", 2},  {"ag", 1},     {"res", res},  {"mid", mid}};
}

// A state with games loaded: team 7; techs as given.
struct Loaded {
    FakeFetch fetch;
    TeamHistoryState st{&fetch, kMatch, QStringLiteral("h")};
    Loaded(std::vector<Json> games, Json techs = Json::object())
    {
        st.load();
        fetch.answer(0, Json{{"games", Json(games)}, {"team", 7}});
        fetch.answer(1, Json{{"techs", techs}, {"have", 3}, {"total", 3}});
    }
};

TEST(TeamHistory, RequestsFormThenStatisticsWithTheirTimeouts)
{
    FakeFetch fetch;
    TeamHistoryState st(&fetch, kMatch, QStringLiteral("a"));
    st.load();
    ASSERT_EQ(fetch.reqs.size(), 1u);
    EXPECT_EQ(fetch.reqs[0].path,
              QStringLiteral("/api/team/form?m=03-07+%E6%9B%BC%E5%9F%8E+v+%E9%98%BF%E6%A3%AE%E7%BA%B3&side=a"));
    EXPECT_EQ(fetch.reqs[0].seconds, 65);
    fetch.answer(0, Json{{"games", Json::array({game(1, 7, 8, 1)})}, {"team", 7.9}});
    EXPECT_EQ(st.team(), 7);
    ASSERT_EQ(fetch.reqs.size(), 2u);
    EXPECT_EQ(fetch.reqs[1].path,
              QStringLiteral("/api/team/techs?m=03-07+%E6%9B%BC%E5%9F%8E+v+%E9%98%BF%E6%A3%AE%E7%BA%B3"
                             "&side=a&n=30"));
    EXPECT_EQ(fetch.reqs[1].seconds, 20);
}

TEST(TeamHistory, FailedFormShowsTheErrorAndKeepsGames)
{
    FakeFetch fetch;
    TeamHistoryState st(&fetch, kMatch, QStringLiteral("h"));
    st.load();
    fetch.answer(0, std::nullopt);
    EXPECT_FALSE(st.loading());
    EXPECT_EQ(st.error(), QStringLiteral("暂时无法加载，请稍后再试"));
    st.load();
    EXPECT_TRUE(st.error().isEmpty());
    fetch.answer(1, Json{{"games", "not a list"}});
    EXPECT_EQ(st.error(), QStringLiteral("暂时无法加载，请稍后再试"));
}

TEST(TeamHistory, SupersededFormAnswerIsDropped)
{
    FakeFetch fetch;
    TeamHistoryState st(&fetch, kMatch, QStringLiteral("h"));
    st.load();
    st.load();
    fetch.answer(1, Json{{"games", Json::array({game(1, 7, 8, 1)})}, {"team", 7}});
    fetch.answer(0, Json{{"games", Json::array({game(2, 7, 8, 1), game(3, 7, 8, 1)})}, {"team", 7}});
    EXPECT_EQ(st.games().size(), 1u);
    EXPECT_EQ(fetch.reqs.size(), 3u); // one statistics request, from the newest load
}

TEST(TeamHistory, PollsStatisticsWhileFillingAndStopsOnClose)
{
    auto fetch = std::make_unique<FakeFetch>();
    auto st = std::make_unique<TeamHistoryState>(fetch.get(), kMatch, QStringLiteral("h"));
    st->load();
    fetch->answer(0, Json{{"games", Json::array({game(1, 7, 8, 1)})}, {"team", 7}});
    QElapsedTimer since;
    since.start();
    fetch->answer(1, Json{{"filling", true}, {"have", 1}, {"total", 3}});
    EXPECT_TRUE(st->filling());
    EXPECT_TRUE(st->polling());
    EXPECT_EQ(st->chartNote(st->shown()).left(11), QStringLiteral("技术数据补全中 1/3"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return fetch->reqs.size() == 3; }, 30000));
    EXPECT_GE(since.elapsed(), 4000) << "the poll never comes early";
    fetch->answer(2, std::nullopt); // a failed poll keeps polling
    EXPECT_TRUE(st->polling());
    EXPECT_EQ(st->have(), 1);
    st.reset(); // closing: no timer left, late answers dropped
    ASSERT_EQ(fetch->reqs.size(), 3u);
}

TEST(TeamHistory, FiltersKeepTheirOrder)
{
    std::vector<Json> games;
    games.push_back(game(1, 7, 8, 1, "英超")); // newest: home, 英超
    for (int i = 2; i <= 25; ++i)
        games.push_back(i % 2 ? game(i, 7, 9, 0, "英超") : game(i, 9, 7, -1, "足总杯"));
    Loaded l(games);
    EXPECT_EQ(l.st.shown().size(), 20u);
    l.st.setLastN(30);
    EXPECT_EQ(l.st.shown().size(), 25u);
    l.st.setVenue(2);
    EXPECT_EQ(l.st.shown().size(), 12u);
    l.st.toggleSameLeague(); // league of the newest game although it was a home game
    EXPECT_TRUE(l.st.shown().empty());
    EXPECT_TRUE(l.st.summary(l.st.shown()).empty());
}

TEST(TeamHistory, SummaryCardsCountResultsHandicapsAndAverages)
{
    std::vector<Json> games;
    for (int i = 0; i < 20; ++i) {
        Json g = game(100 + i, 7, 8, i < 12 ? 1 : i < 17 ? 0 : -1);
        g["pan"] = i < 2 ? 1 : i == 2 ? 0 : i == 3 ? -1 : -2;
        games.push_back(g);
    }
    Json techs{{"100", {{"4", {10, 3}}, {"5", {4, 1}}}},
               {"101", {{"4", {20, 3}}}},
               {"102", {{"4", {30, 3}}}},
               {"103", {{"4", {40, 3}}}}};
    Loaded l(games, techs);
    const auto cards = l.st.summary(l.st.shown());
    ASSERT_EQ(cards.size(), 6u);
    EXPECT_EQ(cards[0].title, QStringLiteral("20场战绩"));
    EXPECT_EQ(cards[0].value, QStringLiteral("12胜5平3负"));
    EXPECT_EQ(cards[0].note, QStringLiteral("胜率 60%"));
    EXPECT_EQ(cards[1].value, QStringLiteral("50%")); // 2 won of 4 with a push among them
    EXPECT_EQ(cards[2].value, QStringLiteral("—"));
    EXPECT_EQ(cards[3].value, QStringLiteral("25.0"));
    EXPECT_EQ(cards[3].note, QStringLiteral("最近3场 20.0"));
    EXPECT_EQ(cards[4].value, QStringLiteral("4.0"));
    EXPECT_EQ(cards[5].value, QStringLiteral("—"));
    EXPECT_EQ(cards[5].note, QStringLiteral("最近3场 —"));
}

TEST(TeamHistory, TableCells)
{
    Json home = game(1, 7, 8, 1);
    home["hth"] = 1;
    home["hta"] = 0;
    home["hcp"] = -0.75;
    home["hh"] = true;
    home["ch"] = 5;
    home["ca"] = 3;
    home["pan"] = 0;
    home["ou"] = -1;
    Json away = game(2, 8, 7, -1);
    away["ch"] = 5;
    away["ca"] = 3;
    Json none = game(3, 8, 7, 0);
    none["ch"] = -1;
    none["ca"] = 3;
    none["hcp"] = 0.0;
    none["hh"] = 1; // only JSON true counts
    Json techs{{"1", {{"4", {12, 9}}, {"5", {5, 2}}, {"11", {55.4, 44.6}}}}, {"2", {{"4", {6, 8}}}}};
    Loaded l({home, away, none}, techs);
    auto texts = [&](int i) {
        QStringList out;
        for (const auto& c : l.st.tableRow(l.st.shown()[size_t(i)]))
            out << c.text;
        return out;
    };
    EXPECT_EQ(
        texts(0),
        (QStringList{"03-07", "英超", "H", "2-1(1-0)", "A", "胜", "*半/一", "走", "小", "12/5", "5", "55%", "详情 ▸"}));
    EXPECT_EQ(texts(1), (QStringList{"03-07", "英超", "H", "2-1", "A", "负", "", "—", "—", "8/-", "3", "", "详情 ▸"}));
    EXPECT_EQ(texts(2)[10], QString());
    EXPECT_EQ(texts(2)[6], QString());
    const auto row0 = l.st.tableRow(l.st.shown()[0]);
    EXPECT_TRUE(row0[2].bold);
    EXPECT_FALSE(row0[4].bold);
    EXPECT_EQ(row0[7].ink, Ink::Blue);
}

TEST(TechChart, CombinedAndSingleScales)
{
    Json techs{{"1", {{"4", {40, 0}}}}, {"2", {{"4", {30, 0}}}}, {"3", {{"4", {20, 0}}}}};
    Loaded m({game(1, 7, 8, 1), game(2, 7, 8, 0), game(3, 7, 8, -1)}, techs);
    TechScene sc = techScene(m.st, m.st.shown(), 620, 280, measure);
    ASSERT_TRUE(sc.drawn);
    ASSERT_EQ(sc.lines.size(), 1u); // only kind 4 has values among 4, 5, 6, 11
    EXPECT_DOUBLE_EQ(sc.lines[0].hi, 43.2);
    EXPECT_DOUBLE_EQ(sc.lines[0].lo, 0);
    EXPECT_EQ(sc.lines[0].avgLabel.text, QStringLiteral("射门 30.0"));
    EXPECT_DOUBLE_EQ(sc.xs[0], 50 + 500); // newest at the right edge
    EXPECT_DOUBLE_EQ(sc.xs[2], 50);
    EXPECT_EQ(sc.badges.size(), 3u);
    EXPECT_EQ(sc.dates.size(), 2u); // games 0 and 2

    m.st.toSingle(m.st.shown());
    EXPECT_EQ(m.st.focus(), 4);
    sc = techScene(m.st, m.st.shown(), 620, 280, measure);
    EXPECT_DOUBLE_EQ(sc.lines[0].lo, 17);
    EXPECT_EQ(sc.lines[0].hiLabel->text, QStringLiteral("43"));
    EXPECT_EQ(sc.lines[0].loLabel->text, QStringLiteral("17"));
    EXPECT_EQ(sc.lines[0].dots.size(), 3u);
    const double span = 43.2 - 17, plotH = 280 - 42;
    EXPECT_NEAR(sc.lines[0].avgY, 8 + plotH - (30 - 17) / span * plotH, 1e-9);
    m.st.toCombined();
    EXPECT_EQ(m.st.picked(), (QList<int>{4, 5, 6, 11}));
}

TEST(TechChart, GapsSplitTheLineAndOneGameStandsInTheMiddle)
{
    Json techs{{"1", {{"4", {1, 0}}}}, {"3", {{"4", {3, 0}}}}};
    Loaded l({game(1, 7, 8, 1), game(2, 7, 8, 1), game(3, 7, 8, 1)}, techs);
    TechScene sc = techScene(l.st, l.st.shown(), 620, 280, measure);
    ASSERT_EQ(sc.lines.size(), 1u);
    EXPECT_EQ(sc.lines[0].pieces.size(), 2u);

    Loaded one({game(1, 7, 8, 1)}, techs);
    sc = techScene(one.st, one.st.shown(), 620, 280, measure);
    EXPECT_DOUBLE_EQ(sc.xs[0], 50 + 250);
    EXPECT_EQ(sc.dates.size(), 1u);
}

TEST(TechChart, HoverTooltipAndItsSide)
{
    Json techs{{"1", {{"11", {55, 45}}, {"4", {10, 5}}}}, {"2", {{"11", {55.5, 44.5}}}}};
    Loaded l({game(1, 7, 8, 1), game(2, 7, 8, 1)}, techs);
    const auto shown = l.st.shown();
    EXPECT_EQ(TeamHistory::hoverIndex(50 + 500, 620, 2), 0); // right edge: newest
    EXPECT_EQ(TeamHistory::hoverIndex(0, 620, 2), 1);
    EXPECT_FALSE(TeamHistory::hoverIndex(10, 620, 0));
    l.st.setHover(0);
    TechScene sc = techScene(l.st, shown, 620, 280, measure);
    ASSERT_TRUE(sc.cursorX);
    EXPECT_EQ(sc.tipLines, (QStringList{"03-07 H 2-1 A", "射门 10", "控球率 55%"}));
    EXPECT_LT(sc.tipBox.left(), *sc.cursorX); // near the right edge: left of the cursor
    l.st.setHover(1);
    sc = techScene(l.st, shown, 620, 280, measure);
    EXPECT_EQ(sc.tipLines.back(), QStringLiteral("控球率 55.5%"));
    EXPECT_DOUBLE_EQ(sc.tipBox.left(), *sc.cursorX + 8);
    // A filter that leaves fewer games drops a hover index beyond them.
    l.st.setLastN(10);
    l.st.setVenue(2);
    EXPECT_FALSE(l.st.hover());
    EXPECT_FALSE(techScene(l.st, l.st.shown(), 620, 280, measure).cursorX);
}

TEST(TechDetail, ParsesPeriodsBarsAndEvents)
{
    HGame g = *HGame::fromJson(game(42, 7, 8, 1));
    FakeFetch fetch;
    TechDetailState st(&fetch, g);
    st.load();
    ASSERT_EQ(fetch.reqs.size(), 1u);
    EXPECT_EQ(fetch.reqs[0].path, QStringLiteral("/api/hist/tech?mid=42"));
    EXPECT_EQ(fetch.reqs[0].seconds, 65);
    Json kinds = Json::array();
    for (int i = 0; i < 12; ++i)
        kinds.push_back("k" + std::to_string(i));
    fetch.answer(0,
                 Json{{"kinds", kinds},
                      {"tech",
                       {{"1",
                         Json::array({Json{{"k", 3}, {"h", 6}, {"a", 0}}, Json{{"k", 11}, {"h", 55.5}, {"a", 44.5}},
                                      Json{{"k", 3}, {"h", 7}, {"a", 1}}, Json{{"k", 16}, {"h", 1}, {"a", 2}},
                                      Json{{"k", 99}, {"h", 1}, {"a", 2}}})},
                        {"2", Json::array()}}},
                      {"ev",
                       Json::array({Json{{"m", 12}, {"t", 8}, {"k", 3}, {"n", "x"}},
                                    Json{{"m", "45+1"}, {"t", 7}, {"k", 9}}})}});
    EXPECT_FALSE(st.loading());
    EXPECT_TRUE(st.bars().empty()); // period 0 missing
    EXPECT_FALSE(st.hasPeriod(0));
    st.setPeriod(1);
    const auto bars = st.bars();
    ASSERT_EQ(bars.size(), 3u);
    EXPECT_EQ(bars[0].name, QStringLiteral("k3"));
    EXPECT_EQ(bars[0].home, QStringLiteral("7"));
    EXPECT_DOUBLE_EQ(bars[0].homeFrac, 7.0 / 8);
    EXPECT_EQ(bars[1].home, QStringLiteral("55.5%"));
    EXPECT_EQ(bars[2].name, QStringLiteral("指标16"));
    const auto ev = st.events();
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0].minute, QStringLiteral("12'"));
    EXPECT_EQ(ev[0].club, QStringLiteral("A"));
    EXPECT_EQ(ev[0].words, QStringLiteral("事件  x"));
    EXPECT_EQ(ev[1].club, QStringLiteral("H"));
    EXPECT_EQ(ev[1].words, QStringLiteral("黄牌  "));

    TechDetailState lone(nullptr, g);
    ASSERT_TRUE(lone.take(Json{{"tech", {{"0", Json::array({Json{{"k", 3}, {"h", 6}, {"a", 0}}})}}}}));
    EXPECT_DOUBLE_EQ(lone.bars()[0].homeFrac, 1);
    EXPECT_DOUBLE_EQ(lone.bars()[0].awayFrac, 0.02);
}

TEST(TechDetail, NoAnswerShowsTheError)
{
    FakeFetch fetch;
    TechDetailState st(&fetch, HGame{});
    st.load();
    fetch.answer(0, std::nullopt);
    EXPECT_EQ(st.error(), QStringLiteral("暂时无法加载，请稍后再试"));
}

TEST(HGameParse, DefaultsAndShortDate)
{
    auto g = HGame::fromJson(Json{{"d", "24-03-07"}, {"hg", "x"}, {"hcp", nullptr}, {"hh", 1}});
    ASSERT_TRUE(g);
    EXPECT_EQ(g->shortDate(), QStringLiteral("03-07"));
    EXPECT_EQ(g->hg, 0);
    EXPECT_EQ(g->hth, -1);
    EXPECT_EQ(g->pan, -2);
    EXPECT_FALSE(g->hh);
    EXPECT_FALSE(HGame::fromJson(Json{{"hcp", "a"}}));
    EXPECT_EQ(HGame::fromJson(Json{{"d", "3-7"}})->shortDate(), QStringLiteral("3-7"));
}

} // namespace
