// Bet statistics on tables of bets: sums, grouped rows and buckets, signatures, betting ways, the
// view's filter, the lock search and the smart analysis's texts.
#include "sim_fixture.h"

#include "sim/sim_fmt.h"
#include "sim/stats.h"

using namespace simtest;

// GoogleTest looks this overload up through the namespace of QString, which is the global one, so
// it has to stay outside the anonymous namespace. With it, a failed comparison shows readable
// UTF-8 text.
void PrintTo(const QString& s, std::ostream* os) { *os << s.toStdString(); }

namespace {

// The profit goes in first and the changes after it, so an entry may overwrite any top-level
// field, profit included. Values nested under "snap" can't be reached this way; tests that need
// those edit the JSON themselves.
BetRef settled(double profit, std::initializer_list<std::pair<const char*, Json>> changes = {})
{
    Json j = betJson(1, "A", "settled");
    j["profit"] = profit;
    for (const auto& [k, v] : changes)
        j[k] = v;
    return betOf(j);
}

// Every row of a view of the bets.
BetRows allRows(const BetColumns& c)
{
    BetRows r(c.size());
    for (uint32_t i = 0; i < r.size(); ++i)
        r[i] = i;
    return r;
}

// Every row goes to the grouping, with no pass through statsFiltered first, so a test sees how the
// rows are formed and not what the view lets in.
std::vector<StatRow> rowsOf(const StatsFilter& f, const BetList& bets)
{
    const BetColumns c(bets);
    return statsRows(f, c, allRows(c));
}

std::vector<LockRow> locksOf(const StatsFilter& f, const BetList& bets)
{
    const BetColumns c(bets);
    return lockFind(f, c, allRows(c));
}

// The table holds this one bet, so a non-empty result means that the bet passed the filter. The
// callback hands the engine's lottery marks to the filter, which the "jc" mode below depends on.
bool statsCounts(const StatsFilter& f, const SimEngine& engine, const Bet& b)
{
    const BetColumns c({std::make_shared<const Bet>(b)});
    return !statsFiltered(f, c, [&](const QString& m) { return engine.isJc(m); }).empty();
}

// The fixture's own indicators are replaced by an empty object, so no value but the given one can
// affect a test. A null value leaves the key out altogether instead of storing a null.
BetRef withInd(const char* key, Json v, double profit = 10)
{
    Json j = betJson(1, "A", "settled");
    j["profit"] = profit;
    j["snap"]["ind"] = Json::object();
    if (!v.is_null())
        j["snap"]["ind"][key] = v;
    return betOf(j);
}

TEST(Stats, SumsAndTexts)
{
    BetSum s;
    // Results within 0.001 of zero count as pushes: 0.001 and -0.001 do, while 0.0011 is a win and
    // -0.0011 a loss. Pushes stay out of the rate, so two wins and one loss give 66.7%.
    for (double p : {0.001, -0.001, -0.0011, 0.0011, 50.0})
        s.add(*settled(p));
    EXPECT_EQ(s.n, 5);
    EXPECT_EQ(s.win, 2);
    EXPECT_EQ(s.loss, 1);
    EXPECT_EQ(s.push, 2);
    EXPECT_EQ(s.rate(), "66.7%");
    EXPECT_EQ(s.roi(), "1.0%");
    BetSum pushes;
    // With nothing won or lost the rate has no denominator, so the text is a dash and not 0%.
    pushes.add(*settled(0));
    EXPECT_EQ(pushes.rate(), "-");
    BetSum free;
    // A stake of zero would make the return a division by zero, so it is shown as a dash too.
    free.add(*settled(5, {{"stake", 0.0}}));
    EXPECT_EQ(free.roi(), "-");
    EXPECT_EQ(pctText(0.5714), "57.1%");
    EXPECT_EQ(fnum(0.75), "0.75");
    EXPECT_EQ(fnum(2.0), "2");
    EXPECT_EQ(fnum(std::nullopt), "");
    EXPECT_EQ(fnum(1.23456, 2), "1.23");
    // In doubles 0.3 / 0.1 is slightly below 3, and a plain floor would give 2. The snapping
    // forgives that error but not a real difference: 3.01 below still rounds up to 4.
    EXPECT_EQ(snapFloor(0.3 / 0.1), 3);
    EXPECT_EQ(snapCeil(0.1 * 30), 3);
    EXPECT_EQ(snapCeil(3.01), 4);
}

TEST(Stats, IndicatorBuckets)
{
    // Entry i of labels and entry i of counts describe the same row, in the order statsRows
    // returns them.
    struct Case {
        const char* name;
        std::vector<double> values;
        std::vector<QString> labels;
        std::vector<int> counts;
    };
    std::vector<double> nine;
    for (int i = 1; i <= 9; ++i)
        nine.push_back(i);
    // Up to eight distinct values keep a row each; a ninth switches to sextiles. Nine values have
    // cuts at 1.5, 3, 4.5, 6, 7.5 and 9, which round to 2, 3, 5, 6, 8 and 9 and give the counts 2,
    // 1, 2, 1, 2, 1. In the run of 17 values the first cut falls among the ones, so that row
    // stretches to nine bets; the next rows end after 11, 14 and 17.
    const std::vector<Case> cases = {
        {"eight distinct",
         {1, 2, 3, 4, 5, 6, 7, 8, 8},
         {"1", "2", "3", "4", "5", "6", "7", "8"},
         {1, 1, 1, 1, 1, 1, 1, 2}},
        {"nine distinct", nine, {"1 – 2", "3", "4 – 5", "6", "7 – 8", "9"}, {2, 1, 2, 1, 2, 1}},
        // A run across sextile boundaries stays whole and later sextiles inside it are skipped.
        {"equal run",
         {0.5, 1, 1, 1, 1, 1, 1, 1, 1, 2, 3, 4, 5, 6, 7, 8, 9},
         {"0.5 – 1", "2 – 3", "4 – 6", "7 – 9"},
         {9, 2, 3, 3}},
    };
    for (const Case& c : cases) {
        BetList bets;
        for (double v : c.values)
            bets.push_back(withInd("price", v));
        StatsFilter f;
        f.group = "price";
        const auto rows = rowsOf(f, bets);
        std::vector<QString> labels;
        std::vector<int> counts;
        for (const StatRow& r : rows) {
            labels.push_back(r.label);
            counts.push_back(r.sum.n);
        }
        EXPECT_EQ(labels, c.labels) << c.name;
        EXPECT_EQ(counts, c.counts) << c.name;
    }
    // A missing indicator and one holding text both land in the no-data row. It comes last and has
    // no lower bound, while the row of a real value carries one.
    BetList bets{withInd("price", 0.5), withInd("price", nullptr), withInd("price", "x")};
    StatsFilter f;
    f.group = "price";
    const auto rows = rowsOf(f, bets);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].label, "无数据");
    EXPECT_EQ(rows[1].sum.n, 2);
    EXPECT_FALSE(rows[1].lo);
    EXPECT_EQ(rows[0].lo, 0.5);
    // Without bets there is no row at all, not even the no-data one.
    EXPECT_TRUE(rowsOf(f, {}).empty());
}

TEST(Stats, GroupsByPlanLeagueWeekdayAndMarket)
{
    BetList bets{
        settled(10, {{"plan", "B"}, {"league", "西班牙甲级联赛"}, {"mk", "ou"}}),
        settled(-5, {{"plan", "A"}, {"league", "英格兰超级联赛"}}),
        settled(30, {{"plan", "B"}, {"league", "英格兰超级联赛"}, {"mk", "ah_ht"}}),
    };
    // Snapshot fields are changed by a round trip through JSON, and the list entry is then
    // replaced by the new bet.
    Json j = bets[0]->toJson();
    j["snap"]["weekday"] = 7;
    bets[0] = betOf(j);
    // A null weekday produces no row, unlike a missing indicator: the weekday labels below add up
    // to two of the three bets.
    j = bets[1]->toJson();
    j["snap"]["weekday"] = nullptr;
    bets[1] = betOf(j);
    StatsFilter f;
    // The lambda sets the group on the shared filter f, so the choice stays in force after the
    // call; the league check therefore sets its own group again.
    auto labels = [&](const char* group) {
        f.group = group;
        std::vector<QString> out;
        for (const StatRow& r : rowsOf(f, bets))
            out.push_back(r.label + "=" + QString::number(r.sum.n));
        return out;
    };
    // Plan B leads with a profit of 10 + 30 = 40 against -5 for plan A.
    EXPECT_EQ(labels("plan"), (std::vector<QString>{"方案 B=2", "方案 A=1"}));
    f.group = "league";
    const auto leagues = rowsOf(f, bets);
    ASSERT_EQ(leagues.size(), 2u);
    // The two bets of this league make -5 + 30 = 25, which beats the 10 of the other league
    // although that one is listed first.
    EXPECT_EQ(leagues[0].league, "英格兰超级联赛") << "by profit";
    EXPECT_TRUE(leagues[0].label.endsWith("  英格兰超级联赛"));
    EXPECT_EQ(labels("weekday"), (std::vector<QString>{"周一=1", "周日=1"}));
    // Markets are not sorted by profit, or the half-time handicap would lead with 30.
    EXPECT_EQ(labels("mk"), (std::vector<QString>{"大小球=1", "让球=1", "半场让球=1"}));
}

TEST(Stats, SignaturesWaysAndPlans)
{
    Store store;
    SimEngine engine(store);
    Json base = betJson(1, "A", "settled");
    base["snap"]["planCfg"] = Json::parse(R"({"mode":"live","side":"strong"})");
    Json rev = base;
    // Reversing changes nothing but the last field of the signature, yet it makes a way of its
    // own, so a reversed bet is never summed with the straight one.
    rev["snap"]["reverse"] = true;
    Json bare = betJson(2, "C", "settled");
    bare["snap"] = Json::parse(R"({"ind":{}})");
    bare["sk"] = "away";
    const Bet a = Bet::fromJson(base), r = Bet::fromJson(rev), b = Bet::fromJson(bare);
    EXPECT_EQ(betSig(a), "A|live|ah|皇冠|strong|false");
    EXPECT_EQ(betSig(r), "A|live|ah|皇冠|strong|true");
    EXPECT_EQ(betSig(b), "C|pre|ah|皇冠|away|false") << "no settings, no minute: pre-match, the pick";
    EXPECT_EQ(betSigText(a, store), "方案A · 滚球 · 让球 · 皇冠 · 投强队");
    EXPECT_EQ(betSigText(r, store), "方案A · 滚球 · 让球 · 皇冠 · 投强队（反投）");
    Json minute = bare;
    // Without plan settings the mode is read from the snapshot: a recorded minute means the bet
    // was placed during play.
    minute["snap"]["ind"]["minute"] = 12.5;
    EXPECT_EQ(betMode(Bet::fromJson(minute)), "live");

    // The copy has the same signature and an earlier time, so it shares a way with the base bet.
    // It stands after that bet in the list, which shows that a way's rows are put in time order.
    Json older = base;
    older["ts"] = base["ts"].get<qint64>() - 5;
    const BetColumns list({betOf(bare), betOf(base), betOf(older), betOf(rev)});
    const auto ways = betSources(list, allRows(list), store);
    ASSERT_EQ(ways.size(), 3u);
    EXPECT_EQ(ways[0].sum.n, 2);
    EXPECT_EQ(list.bet(ways[0].rows[0])->ts, older["ts"].get<qint64>()) << "oldest first";
    EXPECT_EQ(ways[1].text, "方案C · 赛前 · 让球 · 皇冠 · 投客队");

    Json cfg = betJson(3, "A", "settled");
    cfg["mk"] = "ou";
    cfg["book"] = "澳门";
    // The saved settings name neither market nor book, so the rebuilt plan has to take both from
    // the bet itself.
    cfg["snap"]["planCfg"] =
        Json::parse(R"({"id":"A","mode":"pre","side":"over","cond":{"totalWater":{"on":true,"min":1.8,"max":null}}})");
    const Plan p = planOfBet(engine, Bet::fromJson(cfg));
    EXPECT_EQ(p.mode.text(), "pre");
    EXPECT_EQ(p.market, "ou");
    EXPECT_EQ(p.book, "澳门");
    EXPECT_FALSE(p.condOf("price")->on) << "conditions the settings do not switch on are off";
    EXPECT_TRUE(p.condOf("totalWater")->on);
    // Bet b has no saved settings, so planOfBet falls back to the engine's plan with the same id;
    // the stake of 55 proves that this plan was used.
    auto live = std::make_shared<Plan>("C");
    live->stake = 55;
    SimEngineProbe(engine).addPlan(live);
    const Plan fromPlan = planOfBet(engine, b);
    EXPECT_EQ(fromPlan.stake, 55);
    // With no settings and no such plan left, the result is a default plan. Its id is "A" even
    // though the bet names "C", so the id can't be used to find the bet's plan.
    SimEngineProbe(engine).setPlans({});
    const Plan fresh = planOfBet(engine, b);
    EXPECT_EQ(fresh.id, "A");
    EXPECT_EQ(fresh.market, "ah");
    EXPECT_TRUE(fresh.condOf("price")->on);
}

TEST(Stats, ViewFilterAndUsableIndicators)
{
    Store store;
    SimEngine engine(store);
    // The key has to equal the match of the fixture's bets, otherwise the "jc" check below could
    // not pass.
    SimEngineProbe(engine).jc()["12-28 甲队 v 乙队"] = "周一001";
    StatsFilter f;
    const Bet pending = Bet::fromJson(betJson(1));
    const Bet live = *settled(5);
    EXPECT_FALSE(statsCounts(f, engine, pending));
    EXPECT_TRUE(statsCounts(f, engine, live));
    f.scope = "B";
    EXPECT_FALSE(statsCounts(f, engine, live));
    f.scope.clear();
    f.mode = "pre";
    EXPECT_FALSE(statsCounts(f, engine, live));
    // The "jc" mode asks for a lottery mark and ignores when the bet was placed, so the bet that
    // "pre" refused passes here.
    f.mode = "jc";
    EXPECT_TRUE(statsCounts(f, engine, live));
    f.mode.clear();
    // The filters are indexed by indicator, so the slot comes from indIndex and must belong to the
    // same key as the range.
    f.filters[size_t(indIndex("totalWater"))] = rngFor("totalWater", 1.0, 2.0);
    EXPECT_FALSE(statsCounts(f, engine, live)) << "no value fails a switched-on filter";
    // Switching a filter off keeps its range but takes it out of both the test and the count,
    // which is why the count is 1 with two ranges set.
    f.filters[size_t(indIndex("totalWater"))].on = false;
    f.filters[size_t(indIndex("price"))] = rngFor("price", 0.8, 0.95);
    EXPECT_TRUE(statsCounts(f, engine, live));
    EXPECT_EQ(statsFilterCount(f), 1);

    // Mode and market decide together which indicators make sense. "minute" drops out before the
    // match; in play "lineGap" is refused for "ah" but allowed for "ou_ht", where "lineDiff" is
    // refused.
    StatsFilter u;
    EXPECT_TRUE(statsUsable(u, "lineGap"));
    u.mode = "pre";
    EXPECT_FALSE(statsUsable(u, "minute"));
    EXPECT_TRUE(statsUsable(u, "price"));
    u.mode = "live";
    u.market = "ah";
    EXPECT_FALSE(statsUsable(u, "lineGap"));
    u.market = "ou_ht";
    EXPECT_TRUE(statsUsable(u, "lineGap"));
    EXPECT_FALSE(statsUsable(u, "lineDiff"));
}

TEST(Stats, LockSearch)
{
    auto b = [](double price, double water, double profit) {
        Json j = betJson(1, "A", "settled");
        j["profit"] = profit;
        j["snap"]["ind"] = Json{{"price", price}, {"totalWater", water}};
        return betOf(j);
    };
    // The first three bets differ in the fifth decimal of the price at most and have two wins and
    // a loss, 66.7%, which clears the 60 asked for. The other prices stand alone and miss the
    // minimum of two bets.
    BetList bets{b(0.12341, 1.9, 10), b(0.12344, 1.9, -10), b(0.12344, 1.9, 10), b(0.5, 1.9, 10),
                 b(0.74, 1.9, 10),    b(0.75, 1.9, 0),      b(0.2, 1.9, 0)};
    // This copy of a winning bet lacks one of the two chosen indicators. It must stay out of the
    // groups, or the first one would count four bets.
    Json noValue = bets[0]->toJson();
    noValue["snap"]["ind"].erase("totalWater");
    bets.push_back(betOf(noValue));
    StatsFilter f;
    EXPECT_TRUE(locksOf(f, bets).empty()) << "no chosen indicator";
    f.lockKeys = {"totalWater", "price"};
    f.lockRate = "60";
    f.lockMin = "2";
    auto rows = locksOf(f, bets);
    ASSERT_EQ(rows.size(), 1u) << "0.12341 and 0.12344 share the width-0 group";
    EXPECT_EQ(rows[0].sum.n, 3);
    EXPECT_EQ(rows[0].ranges["price"], std::make_pair(0.12341, 0.12344));
    EXPECT_EQ(rows[0].plan, "A");

    // Prices are now grouped by steps of 0.25: 0.12 and 0.2 fall in step 0, 0.5 and 0.74 in step
    // 2, and 0.75 opens step 3.
    f.lockWidth = "0.25";
    // Text that is no number neither fails the search nor empties it; both groups still come
    // through. The group with 100% stands before the larger one with 66.7%.
    f.lockMin = "x";
    f.lockRate = "abc";
    rows = locksOf(f, bets);
    std::vector<int> sizes;
    for (const LockRow& r : rows)
        sizes.push_back(r.sum.n);
    // 0.5 and 0.74 share a step and win every bet; 0.2 joins the 0.12 group; 0.75 alone only pushed.
    EXPECT_EQ(sizes, (std::vector<int>{2, 4}));
}

TEST(Stats, SmartJudgementsAndTexts)
{
    // The row wins two of three and the base two of four, so the row is better. A row of pushes
    // has no rate to compare, and one win in two merely equals the base.
    BetSum row, base;
    for (double p : {10.0, 10.0, -10.0})
        row.add(*settled(p));
    for (double p : {10.0, -10.0, -10.0, 10.0})
        base.add(*settled(p));
    EXPECT_TRUE(smartGood(row, false, base));
    EXPECT_FALSE(smartGood(row, true, base));
    BetSum pushes;
    pushes.add(*settled(0));
    EXPECT_FALSE(smartGood(pushes, false, base));
    BetSum even;
    even.add(*settled(10));
    even.add(*settled(-10));
    EXPECT_FALSE(smartGood(even, false, base)) << "strictly better";
    // The text names the number of bets to keep, worked out from the total and the preference: 18
    // of 100 here, and 105 of 300 for "more" below.
    EXPECT_EQ(
        smartEmptyWhy(100, "mid", 2),
        "在 100 张单里，找不到「至少 2 个条件」同时「至少保留约 18 "
        "张单（偏好：均衡）」、胜率又比原来高的组合。每多加一个条件，剩下的单就更少，所以条件越多越需要更多的单。\n"
        "可以：减少最少条件个数；把偏好改成“少而精”（只要求保留 1/10 的单）；或者等出单更多以后再分析。");
    EXPECT_TRUE(smartEmptyWhy(100, "high", 1).contains("约 8 张单（偏好：少而精）"));
    EXPECT_TRUE(smartEmptyWhy(300, "more", 1).contains("约 105 张单（偏好：多出单）"));
}

} // namespace
