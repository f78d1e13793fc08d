// The simulator page's text builders, every blank and punctuation mark as the user reads it.
#include "sim/ui/sim_texts.h"
#include "support/store_fixture.h"

#include "core/store.h"
#include "sim_fixture.h"

#include <QDateTime>
#include <gtest/gtest.h>

namespace {

using namespace SimText;

// Builds a summary from one settled bet of plan A per profit, with ids counting up from 1 so that
// no two bets share one. The sign of the profit makes the bet a win, a loss or a push. The
// expected return rates below fit a stake of 1000 per bet: profits 10, -5 and 20 make 25 on 3000,
// shown as 0.8%.
BetSum sumOf(std::initializer_list<double> profits)
{
    BetSum s;
    qint64 id = 1;
    for (double p : profits) {
        Json j = simtest::betJson(id++, "A", "settled");
        j["profit"] = p;
        s.add(*simtest::betOf(j));
    }
    return s;
}

struct Case {
    QString got, want;
};

// Compares as std::string so that a failure prints readable text instead of a QString's internals.
// EXPECT lets the remaining rows run after a mismatch, and the printed index counts from 0, so
// inserting a row shifts the numbers of those after it.
void check(const std::vector<Case>& cases)
{
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(cases[i].got.toStdString(), cases[i].want.toStdString()) << "case " << i;
}

TEST(PageText, PageAndPlans)
{
    Plan named("C");
    named.name = "稳";
    // A plan without a name shows how the builders differ: planName falls back to the code and
    // gives 方案D, while copyName works on the bare name and leaves just the suffix.
    Plan unnamed("D");
    unnamed.name.clear();
    check({
        {pageTitle(2, 15), "策略雷达（模拟）  运行中方案 2 个  模拟单 15 张"},
        {statusLine("/data"), "策略只在本机、软件打开时运行；数据保存在 /data"},
        {planName(unnamed), "方案D"},
        {copyName(unnamed), "(复制)"},
        {copyName(named), "稳(复制)"},
        {deleteTitle(unnamed), "删除方案 D（方案D）？"},
        {deleteBody(0), "这个方案还没有出单。\n删除后不能恢复。"},
        {deleteBody(3), "这个方案下的 3 张出单（模拟单）会一起删除，统计里也不再有它们。\n删除后不能恢复。"},
        {deleteButton(0), "确认删除"},
        {deleteButton(3), "确认删除方案和 3 张出单"},
        {bookGoneTip("皇冠"), "策略无效，请更改网站：扫描公司「皇冠」已在管理平台关闭，这个方案不会再出单"},
        {bookGoneWarning("皇冠"),
         "策略无效，请更改网站：扫描公司「皇冠」已在管理平台关闭，这个方案现在不会出单。请在下面「扫描公司」换一家。"},
        {dropTell({"比赛分钟", "进球总数"}), "当前设置下取不到数据，已取消勾选：比赛分钟、进球总数"},
        {weekdayChip(1), "周一"},
        {weekdayChip(7), "周日"},
        {numberText(1000), "1000"},
        {numberText(12.3456), "12.346"},
    });
}

// Three readers get the same text and differ in what they accept. Blanks around a number are fine
// for them all, a full-width comma counts as a decimal point for readBound alone, and text that is
// empty, not finite or beyond the range of a double gives no value.
TEST(PageText, NumbersReadFromBoxes)
{
    struct R {
        // An empty optional is the expected answer for refused input, so a refusal can't be
        // mistaken for a real 0. The row 3000000000 separates the readers: it fits a double but
        // not an int, so readWhole alone gives nothing.
        const char* text;
        std::optional<double> real;
        std::optional<int> whole;
        std::optional<double> bound;
    };
    const R cases[] = {
        {" 2 ", 2.0, 2, 2.0},
        {"1，5", std::nullopt, std::nullopt, 1.5},
        {"abc", std::nullopt, std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt, std::nullopt},
        {"inf", std::nullopt, std::nullopt, std::nullopt},
        {"nan", std::nullopt, std::nullopt, std::nullopt},
        {"1e400", std::nullopt, std::nullopt, std::nullopt},
        {"3000000000", 3e9, std::nullopt, 3e9},
        {"2.5", 2.5, std::nullopt, 2.5},
        {"-7", -7.0, -7, -7.0},
    };
    for (const R& c : cases) {
        EXPECT_EQ(readReal(c.text), c.real) << c.text;
        EXPECT_EQ(readWhole(c.text), c.whole) << c.text;
        EXPECT_EQ(readBound(c.text), c.bound) << c.text;
    }
}

// The flag of lineValueText picks the notation. With true the value is a distance and also counted
// in steps of 0.25, so 1.5 is 6 steps and 15 is 60. With false it is a handicap line, and a
// quarter value is written as its two neighbouring halves: 0.75 becomes 0.5/1.
TEST(PageText, LineValues)
{
    // From 0 to 15 in steps of 0.25 there are 60 steps and so 61 values. The assertion also stops
    // the test before back() could run on an empty list.
    ASSERT_EQ(lineValues().size(), 61u);
    EXPECT_EQ(lineValues().back(), 15.0);
    check({
        {lineValueText(0, true), "0（没变）"},
        {lineValueText(0.25, true), "0.25球 · 1档"},
        {lineValueText(1.5, true), "1.5球 · 6档"},
        {lineValueText(15, true), "15球 · 60档"},
        {lineValueText(0, false), "0"},
        {lineValueText(0.25, false), "0/0.5"},
        {lineValueText(0.75, false), "0.5/1"},
        {boundText(0.75), "0.75"},
        {boundText(1.0), "1"},
        {boundText(0.1234), "0.123"},
        {boundText(std::nullopt), ""},
        {rowTip("标签", ""), "标签"},
        {rowTip("标签", "帮助"), "标签\n帮助"},
    });
}

// A market code without a label, here xx, is printed as it stands. In healthTrial, zero passing
// matches drop the closing sentence about automatic bets, a third argument of 0 leaves out the
// examples even when names are given, and of four names just the first three are shown.
TEST(PageText, Health)
{
    // Three matches have a value and one satisfies the condition; healthCond sets the 3 against
    // the 12 it is passed and prints 3/12.
    CondStat c{"minute", "比赛分钟", 3, 1};
    check({
        {healthBad("ah", "pre", {"比赛分钟：赛前没有", "进球总数：赛前没有"}),
         "这些条件在“让球 · 赛前”下永远取不到数据，方案不会出单：比赛分钟：赛前没有；进球总数：赛前没有"},
        {healthBad("xx", "live", {"a"}), "这些条件在“xx · 滚球”下永远取不到数据，方案不会出单：a"},
        {healthTrial(12, 12, 0, {"甲"}),
         "试跑：当前 12 场比赛符合扫描设置，其中 12 场满足全部勾选条件。软件开着时，满足条件的比赛会自动出模拟单。"},
        {healthTrial(12, 0, 2, {"甲", "乙"}),
         "试跑：当前 12 场比赛符合扫描设置，其中 0 场满足全部勾选条件（例：甲、乙）。"},
        {healthTrial(5, 3, 1, {"a", "b", "c", "d"}),
         "试跑：当前 5 场比赛符合扫描设置，其中 3 "
         "场满足全部勾选条件（例：a、b、c）。软件开着时，满足条件的比赛会自动出模拟单。"},
        {healthCond(c, 12), "比赛分钟：有数据 3/12，满足 1"},
        {healthError("x"), "✗ x"},
        {healthNote("y"), "！ y"},
    });
}

TEST(PageText, Bets)
{
    Json j = simtest::betJson(1, "A", "settled");
    // The score when the bet was placed (1:0 at minute 63) differs from the final score (2:1), so
    // mixing up the two pairs of fields in minuteScore or finalScore would show.
    j["minute"] = 63;
    j["h"] = 1;
    j["result"] = "赢";
    j["profit"] = 900.0;
    j["fh"] = 2;
    j["fa"] = 1;
    const BetRef settled = simtest::betOf(j);
    const BetRef pending = simtest::betOf(simtest::betJson(2, "B"));
    Json k = simtest::betJson(3, "A", "void");
    // This match name has no date in front. matchShort must then return it whole, whereas 12-28 is
    // cut from the ordinary name.
    k["m"] = "无日期 甲 v 乙";
    const BetRef voided = simtest::betOf(k);
    // Built from local time, so the expected 05-03 19:30 holds in any time zone. kickText takes
    // seconds and tstr milliseconds, hence the division by 1000 in one row and not in the other.
    const qint64 ms = QDateTime(QDate(2026, 5, 3), QTime(19, 30, 7)).toMSecsSinceEpoch();
    // Rates avoid a division by zero: no stake gives a dash, while 900 on 2000 gives 45.0%. In the
    // list summary the push stays out of the win rate, so one win and one loss among three bets
    // read 50.0%. Prices are shown less the stake, 1.9 as 0.9.
    check({
        {betsTotals(0, 0, 0), "共 0 张    已结算盈亏 0.00    回报率 -%"},
        {betsTotals(3, 900, 2000), "共 3 张    已结算盈亏 900.00    回报率 45.0%"},
        {clearVoidButton(0), "没有作废单"},
        {clearVoidButton(4), "清除作废单（4 张）"},
        {clearVoidAsk("A", 2),
         "清除方案 A 的 2 张作废单？\n只删除状态为“作废”的单；未结算、已结算（包括“走”）的单都保留。此操作不可恢复。"},
        {clearVoidAsk("", 5),
         "清除全部方案的 5 张作废单？\n只删除状态为“作废”的单；未结算、已结算（包括“走”）的单都保留。此操作不可恢复。"},
        {clearVoidDone(5), "已清除 5 张作废单"},
        {clearAllButton(""), "清空全部记录"},
        {clearAllButton("A"), "清空方案 A 的记录"},
        {clearAllAsk("A", 3),
         "清空方案 A 的全部 3 "
         "张模拟单（其它方案的单不动）？\n不管上面“状态”选的是什么，这个方案的未结算、已结算、作废单都会清掉。此操作不"
         "可恢复。"},
        {clearAllAsk("", 9),
         "清空全部方案的全部 9 "
         "张模拟单？\n不管上面“状态”选的是什么，这个方案的未结算、已结算、作废单都会清掉。此操作不可恢复。"},
        {hk(1.9), "0.9"},
        {hk(2.0), "1"},
        {matchShort(settled->m), "甲队 v 乙队"},
        {matchShort(voided->m), "无日期 甲 v 乙"},
        {minuteScore(*settled), "63' 1:0"},
        {betStatus(*settled), "赢"},
        {betStatus(*pending), "未结算"},
        {betStatus(*voided), "作废"},
        {finalScore(*settled), "2:1"},
        {finalScore(*pending), ""},
        {betProfit(*settled), "900.00"},
        {betProfit(*pending), ""},
        {kickText(0), ""},
        {kickText(ms / 1000), "05-03 19:30"},
        {tstr(ms), "05-03 19:30:07"},
        {indCell("比赛分钟", 63.0), "比赛分钟：63"},
        {indCell("比赛分钟", std::nullopt), "比赛分钟：-"},
        {bookLine("hg", -0.25, {1.9, 1.95}), "hg   -0/0.5   0.9 / 0.95"},
        {betListSummary("标题", sumOf({10, -5, 0})),
         "标题　共 3 张　赢 1　输 1　走 1　胜率 50.0%　盈亏 5.00　回报率 0.2%"},
    });
    // The wording of the pick is taken from the bet itself, so this checks how the title is put
    // together and not what pickText returns.
    EXPECT_EQ(betDialogTitle(*settled).toStdString(),
              ("12-28 甲队 v 乙队   方案A   " + settled->pickText() + " @ 0.9").toStdString());
}

TEST(PageText, Statistics)
{
    // Two wins and one loss give 66.7%. The default-built BetSum in the rows below covers the
    // empty case, where both rates become a dash.
    const BetSum s = sumOf({10, -5, 20});
    Plan p("B");
    p.name = "稳";
    check({
        {scopeLabel(p), "方案 B 稳"},
        {statsTotals(BetSum()), "已结算 0 张   胜率 -   盈亏 0.00   回报率 -"},
        {statsTotals(s), "已结算 3 张   胜率 66.7%   盈亏 25.00   回报率 0.8%"},
        {filterToggle(0), "指标范围筛选"},
        {filterToggle(2), "指标范围筛选（已设 2 项）"},
        {sourceTitle("生成策略", 3), "生成策略：这一行混合了 3 种出单方式"},
        {sourceLine(s), "3 单  赢 2  输 1  走 0  胜率 66.7%  盈亏 25.00  回报率 0.8%"},
        {blocked({"a：x", "b：y"}), "不能生成：a：x；b：y"},
        {genName("A", "周三", s), "由A统计生成：周三（3单 胜率66.7%）"},
        {filterGenName("A", s), "由A筛选生成：胜率66.7%（3单）"},
        {bucketDesc("minute", "55~60"), "比赛分钟 55~60"},
        {bucketDesc("nokey", "x"), "nokey x"},
    });
    // Just the opening is compared, up to the bracket where the explanation starts, so the rest of
    // the sentence may change without touching this test.
    EXPECT_TRUE(mixedWarning(2).startsWith("注意：现在统计的单混合了 2 种出单方式（"));
}

TEST(PageText, Lock)
{
    LockRow g;
    g.plan = "A";
    // A range with different ends is written 55~56, one with equal ends as a single value, =0.9.
    g.ranges["minute"] = {55, 56};
    g.ranges["price"] = {0.9, 0.9};
    // Four wins, one loss and two pushes: the rate is 4 of 5, or 80%, while the count in the name
    // still includes the pushes and says 7.
    g.sum = sumOf({1, 1, 1, 1, -1, 0, 0});
    check({
        {lockDesc("方案A · 滚球 · 让球 · 皇冠 · 投主队", g),
         "滚球 · 让球 · 皇冠 · 投主队：比赛分钟 55~56；投注赔率(港)=0.9"},
        {lockGenName(g), "由A锁定：胜率80%（7单）"},
    });
}

// The same sums are read in two directions. A normal row shows its win rate, 2 of 3 or 66.7%; a
// row with pick.lose set shows the share of lost bets, 1 of 3 or 33.3%, since betting against the
// original direction lives on its losses.
TEST(PageText, Smart)
{
    SmartRow win;
    win.all = sumOf({1, 1, -1});
    win.recent = sumOf({1});
    // Copied from the winning row, so the flag alone accounts for the different texts.
    SmartRow lose = win;
    lose.pick.lose = true;
    // Left without bets, so that the text for recent results takes its empty form instead of
    // showing a rate over nothing.
    SmartRow none;
    check({
        {prefChoice("more"), "多出单（至少保留一半的单）"},
        {prefChoice("mid"), "均衡（至少保留1/4的单）"},
        {prefChoice("high"), "少而精（至少保留1/10的单）"},
        {capNote("本机 4 核 / 16 GB 内存", 8), "（本机 4 核 / 16 GB 内存，最多建议 8 个）"},
        {capTip(120), "按本机 CPU、内存和要分析的 120 张单估算；配置越高、单数越少，能加的条件越多"},
        {countChoice(8, 8), "8"},
        {countChoice(9, 8), "9（本机配置不够）"},
        {tooFew(29), "这个方案已结算的单只有 29 张，至少要 30 张才能分析"},
        {smartSummary("方案A · 滚球", sumOf({1, -1}), sumOf({1})),
         "方案A · 滚球　原来：2 单　胜率 50.0%　盈亏 0.00　回报率 0.0%　（最近 1 单胜率 100.0%）"},
        {smartKeep(win.all, sumOf({1, 1, 1, 1, 1, 1})), "3（50%）"},
        {smartRate(win), "66.7%"},
        {smartRate(lose), "约 33.3%"},
        {smartRecentText(win), "1 单 胜率 100.0%"},
        {smartRecentText(lose), "1 单 输 0.0%"},
        {smartRecentText(none), "没有"},
        {smartGenName("A", win, sumOf({1, -1})), "由A智能分析：胜率50.0%→66.7%（3单）"},
        {smartGenName("A", lose, sumOf({1, -1})), "由A智能分析（反投）：原方向输33.3%（3单）"},
    });
}

TEST(PageText, BookChoices)
{
    // Flattens the choices to value=label pairs, so that one string comparison covers the order,
    // the stored value and the text shown.
    auto keys = [](const std::vector<std::pair<QString, QString>>& c) {
        QStringList k;
        for (const auto& [v, l] : c)
            k << v + "=" + l;
        return k.join(",");
    };
    // Server list known: its order, then the plan's closed book marked.
    Store server;
    StoreFixture(server).serverBooks = {"b2", "a1"};
    // This book must not appear in the result: once the server's list is known, the store's own
    // books are not offered.
    server.setBooks({"zz"});
    EXPECT_EQ(keys(bookChoices(server, "old")).toStdString(), "b2=b2,a1=a1,old=old（已关闭）");
    // No server list: the built-in list, the store's books and the plan's book sorted after it.
    Store local;
    // The second name is in the built-in list too. The checked end of the string shows that it is
    // not added again in the sorted tail, and that beta carries no closed mark when there is no
    // server list to judge by.
    local.setBooks({"zeta", "皇冠", "alpha"});
    const QString none = keys(bookChoices(local, "beta"));
    EXPECT_TRUE(none.startsWith("皇冠=皇冠,澳门=澳门"));
    EXPECT_TRUE(none.endsWith("立博=立博,alpha=alpha,beta=beta,zeta=zeta")) << none.toStdString();
}

} // namespace
