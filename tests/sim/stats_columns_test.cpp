// The statistics over the column view give exactly what the row-by-row code they replaced gave:
// a varied list of 500 bets (missing, null and text indicator values, values a hair apart,
// pending, void and unknown statuses, reversed and half-reversed snapshots, stored settings of
// every kind, weekdays out of range) against figures captured from that code in
// data/stats_golden.json: every filter's rows and totals, every grouping with its buckets, the
// betting ways, the lock groups, the smart analysis and hand-made picks, the bets tab's order,
// totals and cells, and the statistics tab's cells. Sums are compared to the last bit.
#include "sim_fixture.h"

#include "sim/smart.h"
#include "sim/stats.h"
#include "sim/ui/bets_tab.h"
#include "sim/ui/stats_tab.h"
#include "core/ui/widgets.h"

#include <QFile>
#include <QLabel>
#include <QSet>
#include <random>

using namespace simtest;

namespace {

// The generated times derive from this value, so changing it changes the betsHash that SetUp
// checks, even if kT0 in the shared fixture stays the same.
constexpr qint64 kT0Golden = 1767000000000;

// The standard fixes the output of mt19937_64 but not that of its distributions, so the draws are
// shaped by hand to come out the same with every standard library. Each call of u, pick or p takes
// exactly one number from the generator.
struct Rnd {
    std::mt19937_64 g{20260101};
    // The top 53 bits over 2^53 fill a double's precision exactly and give a value from 0 up to,
    // but not including, 1.
    double u() { return double(g() >> 11) / double(1ull << 53); }
    // n must be above zero; the result runs from 0 to n - 1.
    int pick(int n) { return int(g() % uint64_t(n)); }
    bool p(double x) { return u() < x; }
};

// The first part repeats after 28 while the teams keep the full number: 30 gives "12-03 主队30 v
// 客队30".
QString matchOf(int mi) { return QStringLiteral("12-%1 主队%2 v 客队%2").arg(1 + mi % 28, 2, 10, QChar('0')).arg(mi); }

// The list the figures were captured over (the same draws in the same order).
Json betRecord(int i, Rnd& r)
{
    // Repeated entries act as weights: A is drawn three times in six, B twice and C once.
    static const char* plans[] = {"A", "A", "B", "C", "A", "B"};
    static const char* leagues[] = {"英格兰超级联赛", "西班牙甲级联赛", "德国甲级联赛", "", "其他", "意大利甲级联赛"};
    static const char* mks[] = {"ah", "ou", "ah_ht", "ou_ht", "ah", "ou"};
    static const char* books[] = {"皇冠", "澳门"};
    // 0.001 and -0.001 sit on the limits used for result below, and ±0.0011 just beyond them.
    // Values such as 0.1, 0.2 and -0.3 have no exact binary form, so their sum depends on the
    // order of addition: (0.1 + 0.2) - 0.3 and 0.1 + (0.2 - 0.3) differ in the last bits.
    static const double profits[] = {900,  -1000, 0,   0.001, -0.001, -0.0011, 0.0011, 450,
                                     -500, 0.1,   0.2, -0.3,  12.34,  -56.78,  95,     -100};
    Json j = Json::object();
    const bool mainWay = r.p(0.35); // one large betting way for the smart analysis
    j["id"] = 1000 + i;
    // A main-way bet skips this draw, as it does those for mk and book. Drawing first and
    // discarding the value would shift every later record.
    j["plan"] = mainWay ? "A" : plans[r.pick(6)];
    j["m"] = matchOf(r.pick(40)).toStdString();
    j["league"] = leagues[r.pick(6)];
    const char* mk = mainWay ? "ah" : mks[r.pick(6)];
    j["mk"] = mk;
    j["book"] = mainWay ? "皇冠" : books[r.pick(2)];
    const bool ou = mk[0] == 'o';
    const bool first = r.p(0.5);
    j["sk"] = ou ? (first ? "over" : "under") : (first ? "home" : "away");
    j["sl"] = ou ? (first ? "大球" : "小球") : (first ? "主队" : "客队");
    // Runs from 0 to -1.5 in quarters. A draw of 0 yields negative zero, which equals 0 in
    // comparisons but can print differently and so matter to the hash.
    j["line"] = -0.25 * r.pick(7);
    j["price"] = 1.7 + 0.01 * r.pick(50);
    // Each test sees only what the one before let through: 5% get 0, 9.5% get 500, about 4.3% get
    // 1234.5 and the remaining 81% or so get 1000.
    j["stake"] = r.p(0.05) ? 0.0 : r.p(0.1) ? 500.0 : r.p(0.05) ? 1234.5 : 1000.0;
    // 500 bets share 300 possible minutes, so equal times are certain.
    j["ts"] = kT0Golden - qint64(r.pick(300)) * 60000; // ties, out of creation order
    j["kick"] = (kT0Golden - 7200000) / 1000;
    j["minute"] = r.pick(91);
    j["h"] = r.pick(3);
    j["a"] = r.pick(3);

    Json ind = Json::object();
    const auto& table = indTable();
    // The draws follow the order of indTable, so adding, removing or moving an indicator changes
    // the records and makes the hash check in SetUp fail.
    for (int k = 0; k < kIndCount; ++k) {
        // One draw decides the kind of value: 8% are missing, 4% null, 1% text and 87% a number.
        const double x = r.u();
        if (x < 0.08)
            continue;
        if (x < 0.12) {
            ind[table[size_t(k)].key] = nullptr;
            continue;
        }
        if (x < 0.13) {
            ind[table[size_t(k)].key] = "x";
            continue;
        }
        double v = 0;
        switch (k % 4) {
        case 0: // few distinct values
            // k is a multiple of 4 here, so k % 6 is 0, 4 or 2 and there are 4, 8 or 6 possible
            // values. For k = 4 they run from 0 to 1.75.
            v = 0.25 * r.pick(4 + k % 6);
            break;
        case 1: // many distinct values
            // Hundredths between -5 and 15.
            v = std::round((r.u() * 20 - 5) * 100) / 100;
            break;
        case 2: // runs, some a hair apart
            // Quarters from 0 to 2.75; one in ten is raised by 1e-10, so it is no longer equal to
            // its neighbour though it looks the same when printed.
            v = 0.25 * r.pick(12);
            if (r.p(0.1))
                v += 1e-10;
            break;
        default: // around zero, for the direction rules
            // Steps of 0.05 from -2 to 2, with both signs and zero.
            v = 0.05 * (r.pick(81) - 40);
        }
        ind[table[size_t(k)].key] = v;
    }
    // The loop writes table keys only, so this is the one entry a lookup through the table does
    // not reach.
    ind["notInTable"] = 3.5;
    Json snap = Json::object();
    snap["ind"] = std::move(ind);
    snap["books"] = Json::object();
    snap["strongHome"] = r.p(0.5);
    snap["plan"] = j["plan"];
    // Drawn for main-way bets too, although they ignore it; moving it into the branch would change
    // the sequence.
    const double c = r.u();
    if (mainWay) {
        // Fixed settings, together with the fixed plan, mk, book and reverse, keep these bets in
        // one betting way.
        snap["planCfg"] = Json{{"mode", "live"}, {"side", "strong"}};
    } else if (c < 0.7) {
        Json cfg = Json::object();
        // A null pointer in either list means the field is left out of the settings.
        static const char* modes[] = {"live", "pre", "x", nullptr};
        static const char* sides[] = {"strong", "weak", "home", "over", nullptr};
        if (const char* m = modes[r.pick(4)])
            cfg["mode"] = m;
        if (const char* s = sides[r.pick(5)])
            cfg["side"] = s;
        // A number where text is expected, replacing whatever side was chosen above.
        if (r.p(0.05))
            cfg["side"] = 7;
        snap["planCfg"] = std::move(cfg);
    } else if (c < 0.8) {
        // Settings that are not an object at all. From 0.8 up, planCfg is missing altogether.
        snap["planCfg"] = "cfg";
    }
    // Outside the main way 30% are true, 50% false, 5% text, and the remaining 15% have no such
    // field.
    const double rv = r.u();
    if (mainWay)
        snap["reverse"] = false;
    else if (rv < 0.3)
        snap["reverse"] = true;
    else if (rv < 0.8)
        snap["reverse"] = false;
    else if (rv < 0.85)
        snap["reverse"] = "yes";
    // 80% lie within 1 to 7. The rest are 0, 8, a fraction, text, or, for the last 5%, no field at
    // all.
    const double wd = r.u();
    if (wd < 0.8)
        snap["weekday"] = 1 + r.pick(7);
    else if (wd < 0.84)
        snap["weekday"] = 0;
    else if (wd < 0.88)
        snap["weekday"] = 8;
    else if (wd < 0.92)
        snap["weekday"] = 3.7;
    else if (wd < 0.95)
        snap["weekday"] = "2";
    j["snap"] = std::move(snap);

    // Scaling by 0.8 keeps main-way bets below 0.87, so they are settled or pending and never void
    // or odd. About 94% of them are settled (0.75 of 0.8).
    const double s = mainWay ? r.u() * 0.8 : r.u();
    const std::string status = s < 0.75 ? "settled" : s < 0.87 ? "pending" : s < 0.97 ? "void" : "odd";
    j["status"] = status;
    double profit = 0;
    // The || stops at a settled bet, which therefore takes no draw for the 20% chance. That chance
    // gives some unsettled bets a profit, so totals that wrongly counted them would show.
    if (status == "settled" || r.p(0.2))
        profit = profits[r.pick(16)];
    j["profit"] = profit;
    // Void wins over the profit. The limits themselves are excluded, so a profit of exactly 0.001
    // still reads 走.
    j["result"] = status == "void" ? "作废(测试)" : profit > 0.001 ? "赢" : profit < -0.001 ? "输" : "走";
    j["fh"] = status == "settled" ? r.pick(4) : -1;
    j["fa"] = status == "settled" ? r.pick(4) : -1;
    return j;
}

// Takes and returns the running hash, so texts can be chained call after call. The multiplication
// wraps at 64 bits, which is well defined for unsigned types.
quint64 fnv(quint64 h, const std::string& text)
{
    // unsigned char keeps bytes above 127, which Chinese text has in UTF-8, from being
    // sign-extended before the XOR.
    for (unsigned char ch : text) {
        h ^= ch;
        h *= 1099511628211ull;
    }
    return h;
}

// Depends on the order of the rows as well as on their ids. The comma keeps neighbours apart:
// without it 1, 12 and 11, 2 would give the same text.
std::string idHash(const BetColumns& c, const BetRows& rows)
{
    // The same start value stands in SetUp and in the bets tab test; the stored hashes hold only
    // for this value.
    quint64 h = 1469598103934665603ull;
    for (uint32_t r : rows)
        h = fnv(h, std::to_string(c.bet(r)->id) + ",");
    return QString::number(h, 16).toStdString();
}

// The positions must match the arrays in the golden file. ids travels along, so equal totals over
// different rows still fail.
Json sumJson(const BetSum& s, const std::string& ids)
{
    return Json::array({s.n, s.win, s.loss, s.push, s.profit, s.stake, ids});
}

// Keeps a missing bound (null) apart from a bound of 0.
Json optD(std::optional<double> v) { return v ? Json(*v) : Json(nullptr); }

// Read once and shared by the tests in this process. An unreadable or malformed file gives a null
// value, which SetUp turns into a clear failure.
const Json& golden()
{
    static const Json g = [] {
        QFile f(QStringLiteral(GL_SOURCE_DIR "/tests/sim/data/stats_golden.json"));
        if (!f.open(QIODevice::ReadOnly))
            return Json();
        return JsonUtil::parse(f.readAll()).value_or(Json());
    }();
    return g;
}

// Compares element by element, so a failure names the place.
void expectSame(const Json& got, const Json& want, const std::string& where)
{
    // An ASSERT leaves only the current level of the recursion, so after a size mismatch the other
    // branches are still compared and reported.
    if (got.is_array() && want.is_array()) {
        ASSERT_EQ(got.size(), want.size()) << where;
        for (size_t i = 0; i < got.size(); ++i)
            expectSame(got[i], want[i], where + "[" + std::to_string(i) + "]");
        return;
    }
    if (got.is_object() && want.is_object()) {
        ASSERT_EQ(got.size(), want.size()) << where;
        // Equal sizes plus every wanted key being present means the key sets are the same,
        // whatever their order.
        for (auto it = want.begin(); it != want.end(); ++it) {
            ASSERT_TRUE(got.contains(it.key())) << where << "." << it.key();
            expectSame(got[it.key()], it.value(), where + "." + it.key());
        }
        return;
    }
    // Both sides are read as double, so a stored 1000 matches a computed 1000.0.
    if (got.is_number() && want.is_number()) {
        EXPECT_EQ(got.get<double>(), want.get<double>()) << where; // exactly: the same order of additions
        return;
    }
    // Handles text, booleans and null, and also two values of different kinds, which then show up
    // as different dumps.
    EXPECT_EQ(JsonUtil::dump(got), JsonUtil::dump(want)) << where;
}

// Rebuilds the captured list for each test and hands it to an engine through the probe, without
// loading anything from disk.
class StatsColumns : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so the tests can use the
        // golden data without checking it again.
        ASSERT_TRUE(golden().is_object()) << "data/stats_golden.json does not read";
        qputenv("TZ", "UTC"); // the captured cell texts are in UTC
        // Makes the C library pick up the changed variable.
        tzset();
        Rnd r;
        quint64 h = 1469598103934665603ull;
        BetList bets;
        for (int i = 0; i < 500; ++i) {
            const Json j = betRecord(i, r);
            // Hashes the full text of each record in turn, so one changed field, or two records
            // swapped, gives another result.
            h = fnv(h, JsonUtil::dump(j));
            bets.push_back(betOf(j));
        }
        // Checked before the engine gets the bets: a change in the generator shows as this one
        // failure instead of a flood of wrong figures.
        ASSERT_EQ(QString::number(h, 16).toStdString(), golden()["betsHash"].get<std::string>())
            << "not the captured list";
        SimEngineProbe probe(engine);
        probe.setBets(std::move(bets));
        // Marks the listed matches, so that filters asking isJc have something to find.
        for (const Json& m : golden()["jc"])
            probe.jc()[JsonUtil::toQ(m.get<std::string>())] = QStringLiteral("足彩");
    }
    void TearDown() override { qunsetenv("TZ"); }

    // Sets only the filtering fields; group and the lock settings keep their defaults until a test
    // sets them.
    static StatsFilter filterOf(const Json& c)
    {
        StatsFilter f;
        f.scope = JsonUtil::toQ(c["scope"].get<std::string>());
        f.market = JsonUtil::toQ(c["market"].get<std::string>());
        f.mode = JsonUtil::toQ(c["mode"].get<std::string>());
        // The file names indicators by key while f.filters is indexed by table position, so each
        // key has to be one that indIndex knows.
        for (auto it = c["filters"].begin(); it != c["filters"].end(); ++it)
            f.filters[size_t(indIndex(JsonUtil::toQ(it.key())))] = Rng::fromJson(it.value());
        return f;
    }

    // Declared before engine, which is constructed from it and must be destroyed first.
    Store store;
    SimEngine engine{store};
};

TEST_F(StatsColumns, FiltersGroupsWaysAndLocksAsBefore)
{
    // cols is held for the whole test because c refers to what it points at.
    const auto cols = engine.betColumns();
    const BetColumns& c = *cols;
    auto isJc = [this](const QString& m) { return engine.isJc(m); };
    for (const Json& want : golden()["cases"]) {
        const std::string name = want["name"].get<std::string>();
        StatsFilter f = filterOf(want);
        // Filtered once per case; groups, ways and locks below all start from these same rows, so
        // only group and the lock fields of f change afterwards.
        const BetRows filtered = statsFiltered(f, c, isJc);
        expectSame(sumJson(sumOf(c, filtered), idHash(c, filtered)), want["total"], name + " total");
        // wayCount counts without building the ways, so it is checked apart from the list
        // betSources returns.
        EXPECT_EQ(wayCount(c, filtered), want["ways"].get<int>()) << name;

        for (auto g = want["groups"].begin(); g != want["groups"].end(); ++g) {
            f.group = JsonUtil::toQ(g.key());
            Json rows = Json::array();
            // Label, bounds, league and weekday are compared along with the sum, as they describe
            // the bucket the rows fell into. Fields a grouping does not set become null.
            for (const StatRow& row : statsRows(f, c, filtered))
                rows.push_back(Json::array({JsonUtil::toStd(row.label), optD(row.lo), optD(row.hi),
                                            row.league ? Json(JsonUtil::toStd(*row.league)) : Json(nullptr),
                                            row.weekday ? Json(*row.weekday) : Json(nullptr),
                                            sumJson(row.sum, idHash(c, row.rows))}));
            expectSame(rows, g.value(), name + " group " + g.key());
        }

        Json sources = Json::array();
        for (const BetSource& s : betSources(c, filtered, store))
            sources.push_back(Json{{"text", JsonUtil::toStd(s.text)},
                                   {"ids", idHash(c, s.rows)},
                                   {"sum", sumJson(s.sum, idHash(c, s.rows))}});
        expectSame(sources, want["sources"], name + " ways");

        for (const Json& l : want["locks"]) {
            // f carries over from the previous lock, so the old keys have to go before new ones
            // are appended.
            f.lockKeys.clear();
            for (const Json& k : l["keys"])
                f.lockKeys << JsonUtil::toQ(k.get<std::string>());
            // Rate, minimum and width are passed as text, the form in which StatsFilter holds
            // them.
            f.lockRate = JsonUtil::toQ(l["rate"].get<std::string>());
            f.lockMin = JsonUtil::toQ(l["min"].get<std::string>());
            f.lockWidth = JsonUtil::toQ(l["width"].get<std::string>());
            Json got = Json::array();
            for (const LockRow& g : lockFind(f, c, filtered)) {
                Json ranges = Json::object();
                // For each locked indicator, the lowest and highest value in the group.
                for (const auto& [k, mm] : g.ranges)
                    ranges[JsonUtil::toStd(k)] = Json::array({mm.first, mm.second});
                got.push_back(Json{{"plan", JsonUtil::toStd(g.plan)},
                                   {"ranges", ranges},
                                   {"sum", sumJson(g.sum, idHash(c, g.rows))},
                                   {"ids", idHash(c, g.rows)}});
            }
            expectSame(got, l["rows"], name + " lock " + JsonUtil::dump(l["keys"]) + " " + JsonUtil::dump(l["width"]));
        }
    }
}

TEST_F(StatsColumns, SmartAnalysisAndPicksAsBefore)
{
    const auto cols = engine.betColumns();
    const BetColumns& c = *cols;
    int analysed = 0;
    for (const Json& want : golden()["cases"]) {
        if (!want.contains("smart"))
            continue;
        const std::string name = want["name"].get<std::string>();
        const BetRows filtered = statsFiltered(filterOf(want), c, [this](const QString& m) { return engine.isJc(m); });
        // The first way is the one analysed. front() here and back() below need at least one row,
        // so a case with a smart section must not filter down to nothing.
        const BetRows way = betSources(c, filtered, store).front().rows;
        // The rows are read as oldest first: the last one supplies the plan, mk and mode that
        // decide which indicators are searched.
        const BetRef newest = c.bet(way.back());
        const QStringList keys = smartKeys(planOfBet(engine, *newest), newest->mk, betMode(*newest));
        Json sk = Json::array();
        for (const QString& k : keys)
            sk.push_back(JsonUtil::toStd(k));
        expectSame(sk, want["smart"]["keys"], name + " smart keys");

        // The first 70% count as the past and the rest as recent. With 10 rows cut is 7, so rows 7
        // to 9 are recent.
        const size_t cut = size_t(std::lround(double(way.size()) * 0.7));
        // Maps a row number to its position in the way, because a pick's rows are only a subset
        // and their own positions say nothing about age.
        QHash<uint32_t, size_t> at;
        for (size_t i = 0; i < way.size(); ++i)
            at.insert(way[i], i);
        // Keeps the order of the rows, which idHash depends on.
        auto recentOf = [&](const BetRows& rows) {
            BetRows out;
            for (uint32_t r : rows)
                if (at.value(r) >= cut)
                    out.push_back(r);
            return out;
        };
        const BetRows wayRecent(way.begin() + qsizetype(cut), way.end());
        // SmartResult gives the recent sum but not its rows, so their ids are worked out here from
        // cut. A different split inside the analysis would show as a mismatch between sum and ids.
        auto smartJson = [&](const SmartResult& res) {
            Json rows = Json::array();
            for (const SmartRow& row : res.rows) {
                Json conds = Json::array();
                for (const auto& [k, rg] : row.pick.conds)
                    conds.push_back(Json::array({JsonUtil::toStd(k), rg.toJson()}));
                rows.push_back(Json{{"conds", conds},
                                    {"score", row.pick.score},
                                    {"lose", row.pick.lose},
                                    {"all", sumJson(row.all, idHash(c, row.rows))},
                                    {"recent", sumJson(row.recent, idHash(c, recentOf(row.rows)))}});
            }
            return Json{{"all", sumJson(res.all, idHash(c, way))},
                        {"recent", sumJson(res.recent, idHash(c, wayRecent))},
                        {"rows", rows},
                        {"error", JsonUtil::toStd(res.error)}};
        };
        // Both winning and losing conditions are asked for.
        expectSame(smartJson(smartAnalyse(c, way, keys, true, true, 2, 1, "mid", false)), want["smart"]["analysis"],
                   name + " smart analysis");

        auto pickOf = [](std::vector<std::pair<QString, Rng>> conds, bool lose) {
            SmartPick p;
            p.conds = std::move(conds);
            p.lose = lose;
            return p;
        };
        // The direction is set by hand after rngFor, giving a fall of at least 0.1.
        Rng down = rngFor("lineMove", 0.1, std::nullopt);
        down.dir = "down";
        // A list range matches chosen values rather than an interval, here 0 and 0.5.
        Rng list;
        list.on = true;
        list.mode = RngMode::List;
        list.picks = {0, 0.5};
        // The picks cover a plain range, two conditions at once with a direction, a value list, an
        // unknown key and a range that is off. They go straight to smartRowsOf, so no search can
        // drop the odd ones.
        std::vector<SmartPick> picks;
        picks.push_back(pickOf({{"price", rngFor("price", 0.5, 3.0)}}, false));
        picks.push_back(pickOf({{"lineMove", down}, {"dashRate", rngFor("dashRate", -2.0, std::nullopt)}}, true));
        picks.push_back(pickOf({{"liveAh", list}}, false));
        picks.push_back(pickOf({{"nope", rngFor("price", 0.5, 3.0)}}, false)); // a key outside the search's keys
        picks.push_back(pickOf({{"price", Rng()}}, false));                    // switched off
        expectSame(smartJson(smartRowsOf(c, way, keys, picks)), want["smart"]["hand"], name + " smart picks");
        ++analysed;
    }
    // Without this count, a golden file lacking smart sections would let the test pass with
    // nothing compared.
    EXPECT_EQ(analysed, 3);
}

TEST_F(StatsColumns, BetsTabOrderTotalsAndCellsAsBefore)
{
    // One tab serves all the cases, so refresh also has to replace what the previous filters left
    // behind.
    SimUi::BetsTab tab(engine);
    for (const Json& want : golden()["betsTab"]) {
        tab.planFilter = JsonUtil::toQ(want["plan"].get<std::string>());
        tab.statusFilter = JsonUtil::toQ(want["status"].get<std::string>());
        tab.refresh();
        const std::string where = JsonUtil::dump(want["plan"]) + JsonUtil::dump(want["status"]);
        auto* m = tab.table->betModel();
        // Covers the order of all the rows, while the cells further down are compared for the
        // first twelve only.
        quint64 h = 1469598103934665603ull;
        for (int row = 0; row < m->rowCount(); ++row)
            h = fnv(h, std::to_string(m->bet(row)->id) + ",");
        EXPECT_EQ(QString::number(h, 16).toStdString(), want["ids"].get<std::string>()) << where;
        EXPECT_EQ(m->rowCount(), want["n"].get<int>()) << where;
        EXPECT_EQ(tab.totals->text().toStdString(), want["totals"].get<std::string>()) << where;
        EXPECT_EQ(tab.clearVoid->text().toStdString(), want["clearVoid"].get<std::string>()) << where;
        Json cells = Json::array();
        // std::min allows for filters that leave fewer than twelve rows.
        for (int row = 0; row < std::min(12, m->rowCount()); ++row)
            for (int col = 0; col < 12; ++col) {
                const QModelIndex ix = m->index(row, col);
                const QVariant fg = m->data(ix, Qt::ForegroundRole);
                // Text, colour and weight are compared together; a cell without its own colour is
                // stored as an empty string.
                cells.push_back(Json::array({m->data(ix, Qt::DisplayRole).toString().toStdString(),
                                             fg.isValid() ? fg.value<QColor>().name(QColor::HexArgb).toStdString() : "",
                                             m->data(ix, SimUi::BoldRole).toBool()}));
            }
        expectSame(cells, want["cells"], where + " cells");
    }
}

TEST_F(StatsColumns, StatisticsTabCellsAsBefore)
{
    SimUi::StatsTab tab(engine, store, {});
    for (const Json& want : golden()["statsTab"]) {
        tab.f.group = JsonUtil::toQ(want["group"].get<std::string>());
        tab.refresh();
        const std::string where = want["group"].get<std::string>();
        EXPECT_EQ(tab.totals->text().toStdString(), want["totals"].get<std::string>()) << where;
        // The tab is never shown, so isVisible would be false for all its children. isVisibleTo
        // tells whether the label would appear if the tab were shown.
        EXPECT_EQ(tab.mixed->isVisibleTo(&tab) ? tab.mixed->text().toStdString() : "", want["mixed"].get<std::string>())
            << where;
        Json cells = Json::array();
        for (int row = 0; row < tab.groupModel->rowCount(); ++row)
            for (int col = 0; col < tab.groupModel->columnCount(); ++col) {
                // Link and button flags are compared as well, so a cell that looks right but
                // changes how it can be clicked still fails.
                const SimUi::Cell x = tab.groupModel->cell(row, col);
                cells.push_back(Json::array({x.text.toStdString(),
                                             x.color.isValid() ? x.color.name(QColor::HexArgb).toStdString() : "",
                                             x.bold, x.link, x.button}));
            }
        expectSame(cells, want["cells"], where + " cells");
    }
}

TEST_F(StatsColumns, EmptyListGivesNothing)
{
    // The braces matter: with BetList() instead, this line would declare a function.
    const BetColumns c(BetList{});
    StatsFilter f;
    // The predicate accepts every match, so the empty result comes from the empty list alone.
    const BetRows none = statsFiltered(f, c, [](const QString&) { return true; });
    EXPECT_TRUE(none.empty());
    // Four fixed groupings and one by an indicator.
    for (const char* g : {"plan", "league", "weekday", "mk", "price"}) {
        f.group = g;
        EXPECT_TRUE(statsRows(f, c, none).empty()) << g;
    }
    EXPECT_TRUE(betSources(c, none, store).empty());
    // With a key set, lockFind has something to group by, and no rows is the only reason for an
    // empty result.
    f.lockKeys = {"price"};
    EXPECT_TRUE(lockFind(f, c, none).empty());
    EXPECT_EQ(wayCount(c, none), 0);
    EXPECT_EQ(sumOf(c, none).n, 0);
}

} // namespace
