/*
 * Builds the Chinese display strings and the key/label choice lists of the simulator's views, and
 * turns typed text back into numbers. Nothing is stored or saved here: figures come in as
 * arguments or are read from the store passed in, and the caller decides where the text goes. The
 * static locals are constants built on first use. Choice lists hold pairs of a stored key and its
 * visible label, in display order. For a number box, boundText gives the text of a value,
 * readBound parses what was typed, and settledNumber picks the text to leave in the box.
 */
#include "sim/ui/sim_texts.h"

#include "core/numfmt.h"
#include "core/store.h"
#include "sim/sim_fmt.h"
#include "sim/smart.h"

#include <QDateTime>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>

namespace SimText {

namespace {

// Takes 64 bits so that int counts and the long from std::lround can share one helper.
QString n(qint64 v) { return QString::number(v); }
QString money(double v) { return NumFmt::fixed(v, 2); }
// Pads with zeros to at least two digits, so 7 gives "07"; a longer number is not cut.
QString two(int v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); }

} // namespace

// ---------------------------------------------------------------- page and plans tab

QString pageTitle(int enabledPlans, int bets)
{
    return QStringLiteral("策略雷达（模拟）  运行中方案 ") + n(enabledPlans) + QStringLiteral(" 个  模拟单 ") + n(bets)
        + QStringLiteral(" 张");
}

QString statusLine(const QString& dataPath)
{
    return QStringLiteral("策略只在本机、软件打开时运行；数据保存在 ") + dataPath;
}

// An empty name falls back to the id: an unnamed plan with id 3 is shown as 方案3.
QString planName(const Plan& p) { return p.name.isEmpty() ? QStringLiteral("方案") + p.id : p.name; }

QString copyName(const Plan& source) { return source.name + QStringLiteral("(复制)"); }

QString bookGoneTip(const QString& bookName)
{
    return QStringLiteral("策略无效，请更改网站：扫描公司「") + bookName
        + QStringLiteral("」已在管理平台关闭，这个方案不会再出单");
}

QString bookGoneWarning(const QString& bookLabel)
{
    return QStringLiteral("策略无效，请更改网站：扫描公司「") + bookLabel
        + QStringLiteral("」已在管理平台关闭，这个方案现在不会出单。请在下面「扫描公司」换一家。");
}

QString deleteTitle(const Plan& p)
{
    return QStringLiteral("删除方案 ") + p.id + QStringLiteral("（") + planName(p) + QStringLiteral("）？");
}

QString deleteBody(int bets)
{
    const QString tail = QStringLiteral("\n删除后不能恢复。");
    // Without bets the text must not announce that bets go too; deleteButton branches on the same
    // test, so dialog text and button agree.
    if (bets < 1)
        return QStringLiteral("这个方案还没有出单。") + tail;
    return QStringLiteral("这个方案下的 ") + n(bets)
        + QStringLiteral(" 张出单（模拟单）会一起删除，统计里也不再有它们。") + tail;
}

QString deleteButton(int bets)
{
    return bets < 1 ? QStringLiteral("确认删除")
                    : QStringLiteral("确认删除方案和 ") + n(bets) + QStringLiteral(" 张出单");
}

// ---------------------------------------------------------------- plan editor

QString editorBasicsTitle(const QString& id) { return QStringLiteral("方案 ") + id + QStringLiteral("：基础设置"); }

QString dropTell(const QStringList& labels)
{
    return QStringLiteral("当前设置下取不到数据，已取消勾选：") + labels.join(QStringLiteral("、"));
}

QString weekdayChar(int day)
{
    // Days count from 1 for Monday to 7 for Sunday, as in QDate::dayOfWeek. Each weekday is one
    // QChar, so day 7 takes index 6, 日. A day outside 1 to 7 gives an empty string, which leaves
    // weekdayChip with just 周.
    static const QString chars = QStringLiteral("一二三四五六日");
    return day >= 1 && day <= 7 ? chars.mid(day - 1, 1) : QString();
}

QString weekdayChip(int day) { return QStringLiteral("周") + weekdayChar(day); }

QString numberText(double v) { return fnum(v, 3); }

std::vector<std::pair<QString, QString>> marketChoices()
{
    std::vector<std::pair<QString, QString>> out;
    // The order of this array is the order in which the choices appear.
    for (const char* k : {"ah", "ou", "ah_ht", "ou_ht"})
        out.emplace_back(QString::fromLatin1(k), marketLabel(QString::fromLatin1(k)));
    return out;
}

std::vector<std::pair<QString, QString>> modeChoices()
{
    return {{QStringLiteral("live"), QStringLiteral("滚球")},
            {QStringLiteral("pre"), QStringLiteral("赛前（未开赛）")}};
}

std::vector<std::pair<QString, QString>> rangeChoices(PlanMode mode, PlanRange range)
{
    // The early range is left out for live plans, except when the plan already has it, so that its
    // current value still has an entry in the list. Live with today gives three choices; live with
    // early gives four, as does pre-match.
    if (mode == PlanMode::Live && range != PlanRange::Early)
        return {{QStringLiteral("all"), QStringLiteral("全部")},
                {QStringLiteral("today"), QStringLiteral("今日")},
                {QStringLiteral("jc"), QStringLiteral("足彩")}};
    return {{QStringLiteral("all"), QStringLiteral("全部")},
            {QStringLiteral("today"), QStringLiteral("今日开赛")},
            {QStringLiteral("early"), QStringLiteral("早盘（明天以后）")},
            {QStringLiteral("jc"), QStringLiteral("足彩")}};
}

std::vector<std::pair<QString, QString>> sideChoices(const QString& market)
{
    std::vector<std::pair<QString, QString>> out;
    // The prefix test covers both ou and ou_ht. Any other market key gets the four handicap sides.
    const QStringList keys = market.startsWith(QLatin1String("ou"))
        ? QStringList{QStringLiteral("over"), QStringLiteral("under")}
        : QStringList{QStringLiteral("strong"), QStringLiteral("weak"), QStringLiteral("home"), QStringLiteral("away")};
    for (const QString& k : keys)
        out.emplace_back(k, Plan::sideLabel(k));
    return out;
}

std::vector<std::pair<QString, QString>> leagueModeChoices()
{
    return {{QStringLiteral("off"), QStringLiteral("不过滤")},
            {QStringLiteral("include"), QStringLiteral("只投")},
            {QStringLiteral("exclude"), QStringLiteral("不投")}};
}

// Collects the book codes to offer, orders them and attaches labels. A non-empty server list is
// authoritative; without one, the built-in list and the books known to the store are merged.
std::vector<std::pair<QString, QString>> bookChoices(const Store& store, const QString& planBook)
{
    const QStringList& serverBooks = store.serverBooks();
    const QStringList& storeBooks = store.books();
    static const QStringList builtIn = {QStringLiteral("皇冠"),   QStringLiteral("澳门"),  QStringLiteral("沙巴"),
                                        QStringLiteral("马会"),   QStringLiteral("1XBET"), QStringLiteral("bet365"),
                                        QStringLiteral("易胜博"), QStringLiteral("韦德"),  QStringLiteral("利记"),
                                        QStringLiteral("188BET"), QStringLiteral("10bet"), QStringLiteral("盈丰"),
                                        QStringLiteral("立博")};
    const bool server = !serverBooks.isEmpty();
    // Serves both as the first source of codes and as the ranking used by the sort below.
    const QStringList& base = server ? serverBooks : builtIn;
    QStringList set;
    // Keeps the first occurrence of a code, so the overlapping sources do not produce duplicate
    // choices.
    auto add = [&set](const QString& c) {
        if (!set.contains(c))
            set << c;
    };
    for (const QString& c : base)
        add(c);
    // Skipped when the server list exists, otherwise books missing from that list would come back
    // as choices through the store.
    if (!server)
        for (const QString& c : storeBooks)
            add(c);
    // The plan's own book is added even if no list has it, so that the current setting can still
    // be shown as selected.
    add(planBook);
    // Codes outside base rank at 999, behind the listed ones as long as base has fewer than 999
    // entries. With base A, B and a plan book Z the ranks are 0, 1 and 999. Several unlisted codes
    // tie and are then ordered by the code itself.
    auto pos = [&base](const QString& c) {
        const qsizetype i = base.indexOf(c);
        return i < 0 ? 999 : int(i);
    };
    std::stable_sort(set.begin(), set.end(), [&](const QString& a, const QString& b) {
        const int pa = pos(a), pb = pos(b);
        if (pa != pb)
            return pa < pb;
        return a < b;
    });
    std::vector<std::pair<QString, QString>> out;
    for (const QString& c : set) {
        const QString name = store.bookLabel(c);
        // The closed mark needs a server list to judge by. In that case the plan's own book is the
        // one entry that can carry it, since the others came from that list.
        out.emplace_back(c, server && !serverBooks.contains(c) ? name + QStringLiteral("（已关闭）") : name);
    }
    return out;
}

// ---------------------------------------------------------------- numbers from text boxes

std::optional<double> readReal(const QString& text)
{
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(v))
        return std::nullopt;
    return v;
}

std::optional<int> readWhole(const QString& text)
{
    // Decimal digits with an optional sign. "3.5", empty text and values beyond the int range
    // clear ok and give nullopt; nothing is rounded or clamped.
    bool ok = false;
    const int v = text.trimmed().toInt(&ok);
    if (!ok)
        return std::nullopt;
    return v;
}

std::optional<double> readBound(const QString& text)
{
    QString t = text.trimmed();
    // A full-width comma counts as a decimal point, so "1，25" reads as 1.25. An ASCII comma is not
    // converted, and "1,25" gives nullopt.
    t.replace(QStringLiteral("，"), QStringLiteral("."));
    return readReal(t);
}

// Chooses what a number box shows once editing ends: typed is its text, read is what that text
// parsed to, and held is the value actually kept.
QString settledNumber(const QString& typed, std::optional<double> read, std::optional<double> held)
{
    // Text that already stands for the held value stays as typed, so "1.50" is not reformatted
    // while 1.5 is held. Two empty optionals also compare equal, hence the second test: "abc" with
    // nothing held is cleared, while a blank box is left alone. If 5 was typed but 3 is held, the
    // box goes back to 3.
    if (read == held && (read || typed.trimmed().isEmpty()))
        return typed;
    return held ? numberText(*held) : QString();
}

// ---------------------------------------------------------------- condition rows

QString lineValueText(double v, bool hasDir)
{
    // hasDir separates a change of the line from a line value; without it the number is formatted
    // as a plain line.
    if (!hasDir)
        return Store::fmtLine(v);
    // The tolerance makes tiny floating-point residue of a subtraction read as no change.
    if (std::abs(v) < 1e-9)
        return QStringLiteral("0（没变）");
    // One 档 is a quarter ball, so a change of 0.5 is 2档 and -0.75 is -3档. Rounding to the nearest
    // step absorbs floating-point error in v.
    return Store::fmtGap(v) + QStringLiteral("球 · ") + n(std::lround(v / 0.25)) + QStringLiteral("档");
}

const std::vector<double>& lineValues()
{
    // 61 values from 0 to 15 in quarter steps. Multiples of 0.25 are exact in binary, so
    // multiplying by i brings in no rounding error. The vector is built once and the returned
    // reference stays valid until program exit.
    static const std::vector<double> vals = [] {
        std::vector<double> v;
        for (int i = 0; i <= 60; ++i)
            v.push_back(i * 0.25);
        return v;
    }();
    return vals;
}

// Hands fnum the same 3 as numberText, so a bound looks the same when first shown and when
// settledNumber rewrites it.
QString boundText(std::optional<double> v) { return fnum(v, 3); }

QString rowTip(const QString& label, const QString& help)
{
    return help.isEmpty() ? label : label + QLatin1Char('\n') + help;
}

// ---------------------------------------------------------------- health panel

QString healthBad(const QString& market, const QString& mode, const QStringList& bad)
{
    // Any mode other than "live" is worded as pre-match.
    return QStringLiteral("这些条件在“") + marketLabel(market) + QStringLiteral(" · ")
        + (mode == QLatin1String("live") ? QStringLiteral("滚球") : QStringLiteral("赛前"))
        + QStringLiteral("”下永远取不到数据，方案不会出单：") + bad.join(QStringLiteral("；"));
}

QString healthTrial(int cand, int pass, int onConds, const QStringList& sampleHomes)
{
    // With no condition ticked there is nothing to fail, so all candidates count as matching: cand
    // 12 and onConds 0 shows 12 of 12, whatever pass is. Sample names appear just when conditions
    // are on, three at most. The closing sentence about automatic bets depends on pass, not on x.
    const int x = onConds > 0 ? pass : cand;
    QString examples;
    if (onConds > 0 && !sampleHomes.isEmpty())
        examples = QStringLiteral("（例：") + sampleHomes.mid(0, 3).join(QStringLiteral("、")) + QStringLiteral("）");
    return QStringLiteral("试跑：当前 ") + n(cand) + QStringLiteral(" 场比赛符合扫描设置，其中 ") + n(x)
        + QStringLiteral(" 场满足全部勾选条件") + examples + QStringLiteral("。")
        + (pass > 0 ? QStringLiteral("软件开着时，满足条件的比赛会自动出模拟单。") : QString());
}

QString healthCond(const CondStat& c, int cand)
{
    return c.label + QStringLiteral("：有数据 ") + n(c.has) + QLatin1Char('/') + n(cand) + QStringLiteral("，满足 ")
        + n(c.ok);
}

QString healthError(const QString& e) { return QStringLiteral("✗ ") + e; }
QString healthNote(const QString& t) { return QStringLiteral("！ ") + t; }

// ---------------------------------------------------------------- bets

QString betsTotals(int count, double settledProfit, double settledStake)
{
    // The profit and stake must cover the same settled bets, or the rate is meaningless: 5 won on
    // a stake of 200 gives 2.5. The stake test prevents a division by zero and shows a dash
    // instead.
    return QStringLiteral("共 ") + n(count) + QStringLiteral(" 张    已结算盈亏 ") + money(settledProfit)
        + QStringLiteral("    回报率 ")
        + (settledStake > 0 ? NumFmt::fixed(settledProfit / settledStake * 100, 1) : QStringLiteral("-"))
        + QLatin1Char('%');
}

QString clearVoidButton(int count)
{
    return count < 1 ? QStringLiteral("没有作废单")
                     : QStringLiteral("清除作废单（") + n(count) + QStringLiteral(" 张）");
}

QString clearVoidAsk(const QString& plan, int count)
{
    // An empty plan id means all plans, here and in the two clear-all texts below.
    return QStringLiteral("清除")
        + (plan.isEmpty()
               ? QStringLiteral("全部方案的 ") + n(count) + QStringLiteral(" 张作废单")
               : QStringLiteral("方案 ") + plan + QStringLiteral(" 的 ") + n(count) + QStringLiteral(" 张作废单"))
        + QStringLiteral("？\n只删除状态为“作废”的单；未结算、已结算（包括“走”）的单都保留。此操作不可恢复。");
}

QString clearVoidDone(int count) { return QStringLiteral("已清除 ") + n(count) + QStringLiteral(" 张作废单"); }

QString clearAllButton(const QString& plan)
{
    return plan.isEmpty() ? QStringLiteral("清空全部记录")
                          : QStringLiteral("清空方案 ") + plan + QStringLiteral(" 的记录");
}

QString clearAllAsk(const QString& plan, int count)
{
    return QStringLiteral("清空")
        + (plan.isEmpty() ? QStringLiteral("全部方案的全部 ") + n(count) + QStringLiteral(" 张模拟单")
                          : QStringLiteral("方案 ") + plan + QStringLiteral(" 的全部 ") + n(count)
                   + QStringLiteral(" 张模拟单（其它方案的单不动）"))
        + QStringLiteral("？\n不管上面“状态”选的是什么，这个方案的未结算、已结算、作废单都会清掉。此操作不可恢复。");
}

// Stored prices include the returned stake; the display leaves it out, so 1.95 is shown as 0.95.
// The dialog title and bookLine go through here too, which keeps their prices comparable.
QString hk(double price) { return fnum(price - 1, 2); }

QString matchShort(const QString& m)
{
    // Strips a leading date such as "03-15 " from the match text. The pattern is anchored, so
    // similar digits further on survive, and text without the prefix comes back unchanged.
    static const QRegularExpression lead(QStringLiteral("^\\d\\d-\\d\\d "));
    QString t = m;
    return t.remove(lead);
}

QString minuteScore(const Bet& b) { return n(b.minute) + QStringLiteral("' ") + n(b.h) + QLatin1Char(':') + n(b.a); }

QString betStatus(const Bet& b)
{
    if (b.status == BetStatus::Pending)
        return QStringLiteral("未结算");
    if (b.status == BetStatus::Void)
        return QStringLiteral("作废");
    // What remains after the pending and void tests shows the outcome text stored with the bet.
    return b.result;
}

// A negative fh marks a final score that is not known yet; 0 is a real score, so 0:0 is shown.
QString finalScore(const Bet& b) { return b.fh < 0 ? QString() : n(b.fh) + QLatin1Char(':') + n(b.fa); }

// Blank for pending and void bets, so that they do not look like bets settled at 0.00.
QString betProfit(const Bet& b) { return b.status == BetStatus::Settled ? money(b.profit) : QString(); }

QString kickText(qint64 kickSec)
{
    // Zero or a negative time means no kick-off time and gives an empty string instead of a date
    // around 1970.
    if (kickSec < 1)
        return {};
    const QDateTime t = QDateTime::fromSecsSinceEpoch(kickSec).toLocalTime();
    return two(t.date().month()) + QLatin1Char('-') + two(t.date().day()) + QLatin1Char(' ') + two(t.time().hour())
        + QLatin1Char(':') + two(t.time().minute());
}

QString tstr(qint64 ms)
{
    // Takes milliseconds, whereas kickText takes seconds; mixing them up yields a wrong date
    // without any error. There is no empty case here: 0 is formatted as the epoch in local time.
    const QDateTime t = QDateTime::fromMSecsSinceEpoch(ms).toLocalTime();
    return two(t.date().month()) + QLatin1Char('-') + two(t.date().day()) + QLatin1Char(' ') + two(t.time().hour())
        + QLatin1Char(':') + two(t.time().minute()) + QLatin1Char(':') + two(t.time().second());
}

QString betDialogTitle(const Bet& b)
{
    return b.m + QStringLiteral("   方案") + b.plan + QStringLiteral("   ") + b.pickText() + QStringLiteral(" @ ")
        + hk(b.price);
}

QString indCell(const QString& label, std::optional<double> v)
{
    // The dash keeps a missing indicator distinct from one whose value is 0.
    return label + QStringLiteral("：") + (v ? fnum(v, 3) : QStringLiteral("-"));
}

QString bookLine(const QString& code, double line, const std::vector<double>& prices)
{
    QStringList ps;
    for (double p : prices)
        ps << hk(p);
    return code + QStringLiteral("   ") + Store::fmtLine(line) + QStringLiteral("   ") + ps.join(QStringLiteral(" / "));
}

QString betListSummary(const QString& title, const BetSum& s)
{
    return title + QStringLiteral("　共 ") + n(s.n) + QStringLiteral(" 张　赢 ") + n(s.win) + QStringLiteral("　输 ")
        + n(s.loss) + QStringLiteral("　走 ") + n(s.push) + QStringLiteral("　胜率 ") + s.rate()
        + QStringLiteral("　盈亏 ") + money(s.profit) + QStringLiteral("　回报率 ") + s.roi();
}

// ---------------------------------------------------------------- statistics

QString scopeLabel(const Plan& p) { return QStringLiteral("方案 ") + p.id + QLatin1Char(' ') + p.name; }

QString statsTotals(const BetSum& s)
{
    return QStringLiteral("已结算 ") + n(s.n) + QStringLiteral(" 张   胜率 ") + s.rate() + QStringLiteral("   盈亏 ")
        + money(s.profit) + QStringLiteral("   回报率 ") + s.roi();
}

QString filterToggle(int count)
{
    return QStringLiteral("指标范围筛选")
        + (count >= 1 ? QStringLiteral("（已设 ") + n(count) + QStringLiteral(" 项）") : QString());
}

QString mixedWarning(int ways)
{
    return QStringLiteral("注意：现在统计的单混合了 ") + n(ways)
        + QStringLiteral(" 种出单方式（不同方案 / 盘口类别 / 滚球赛前 / 投注方向），下面每行是它们加在一起的成绩。"
                         "用上面的“统计范围”“盘口类别”“赛事类型”分开看更准；点“生成策略”时会让你选照哪一种生成。");
}

QString sourceTitle(const QString& title, int ways)
{
    return title + QStringLiteral("：这一行混合了 ") + n(ways) + QStringLiteral(" 种出单方式");
}

QString sourceLine(const BetSum& s)
{
    return n(s.n) + QStringLiteral(" 单  赢 ") + n(s.win) + QStringLiteral("  输 ") + n(s.loss)
        + QStringLiteral("  走 ") + n(s.push) + QStringLiteral("  胜率 ") + s.rate() + QStringLiteral("  盈亏 ")
        + money(s.profit) + QStringLiteral("  回报率 ") + s.roi();
}

QString blocked(const QStringList& reasons)
{
    return QStringLiteral("不能生成：") + reasons.join(QStringLiteral("；"));
}

QString genName(const QString& plan, const QString& desc, const BetSum& way)
{
    return QStringLiteral("由") + plan + QStringLiteral("统计生成：") + desc + QStringLiteral("（") + n(way.n)
        + QStringLiteral("单 胜率") + way.rate() + QStringLiteral("）");
}

QString filterGenName(const QString& plan, const BetSum& way)
{
    return QStringLiteral("由") + plan + QStringLiteral("筛选生成：胜率") + way.rate() + QStringLiteral("（") + n(way.n)
        + QStringLiteral("单）");
}

QString bucketDesc(const QString& key, const QString& rowLabel)
{
    // indOf gives null for a key it does not know; the raw key then stands in for the label, so
    // the text still says which indicator is meant.
    const Ind* ind = indOf(key);
    return (ind ? ind->labelQ() : key) + QLatin1Char(' ') + rowLabel;
}

// ---------------------------------------------------------------- lock

QString lockDesc(const QString& sigText, const LockRow& row)
{
    QString sig = sigText;
    // The prefix has to match the signature text exactly, spaces and middle dot included. The
    // first match is cut out, wherever it stands; without a match the signature is kept whole.
    const QString lead = QStringLiteral("方案") + row.plan + QStringLiteral(" · ");
    const qsizetype at = sig.indexOf(lead);
    if (at >= 0)
        sig.remove(at, lead.size());
    QStringList parts;
    for (const auto& [key, mm] : row.ranges) {
        const Ind* ind = indOf(key);
        const QString label = ind ? ind->labelQ() : key;
        // A range with equal ends is written as one value: 1.5 and 1.5 gives "label=1.5", while
        // 0.5 and 1.5 gives "label 0.5~1.5".
        if (mm.first == mm.second)
            parts << label + QLatin1Char('=') + fnum(mm.first, 3);
        else
            parts << label + QLatin1Char(' ') + fnum(mm.first, 3) + QLatin1Char('~') + fnum(mm.second, 3);
    }
    return sig + QStringLiteral("：") + parts.join(QStringLiteral("；"));
}

QString lockGenName(const LockRow& row)
{
    // winPctWhole returns a bare number, so the percent sign is added here, unlike in the names
    // that insert rate().
    return QStringLiteral("由") + row.plan + QStringLiteral("锁定：胜率") + n(winPctWhole(row.sum))
        + QStringLiteral("%（") + n(row.sum.n) + QStringLiteral("单）");
}

// ---------------------------------------------------------------- smart

QString prefChoice(const QString& pref)
{
    // Any key other than "more" and "high" gets the 1/4 wording. The shares are literal text, not
    // computed from the analysis settings.
    const QString share = pref == QLatin1String("more") ? QStringLiteral("一半")
        : pref == QLatin1String("high")                 ? QStringLiteral("1/10")
                                                        : QStringLiteral("1/4");
    return prefLabel(pref) + QStringLiteral("（至少保留") + share + QStringLiteral("的单）");
}

QString capNote(const QString& pcText, int cap)
{
    return QStringLiteral("（") + pcText + QStringLiteral("，最多建议 ") + n(cap) + QStringLiteral(" 个）");
}

QString capTip(int count)
{
    return QStringLiteral("按本机 CPU、内存和要分析的 ") + n(count)
        + QStringLiteral(" 张单估算；配置越高、单数越少，能加的条件越多");
}

// A count equal to the cap is still within reach: with cap 4, choice 4 is plain and 5 carries the
// note.
QString countChoice(int v, int cap) { return n(v) + (v > cap ? QStringLiteral("（本机配置不够）") : QString()); }

QString tooFew(int count)
{
    // The minimum of 30 is part of the text; this function does not test count against it.
    return QStringLiteral("这个方案已结算的单只有 ") + n(count) + QStringLiteral(" 张，至少要 30 张才能分析");
}

QString smartSummary(const QString& srcText, const BetSum& all, const BetSum& recent)
{
    return srcText + QStringLiteral("　原来：") + n(all.n) + QStringLiteral(" 单　胜率 ") + all.rate()
        + QStringLiteral("　盈亏 ") + money(all.profit) + QStringLiteral("　回报率 ") + all.roi()
        + QStringLiteral("　（最近 ") + n(recent.n) + QStringLiteral(" 单胜率 ") + recent.rate() + QStringLiteral("）");
}

QString smartConds(const SmartPick& p)
{
    QStringList parts;
    for (const auto& [key, r] : p.conds)
        parts << smartCondText(key, r);
    return parts.join(QStringLiteral("；"));
}

QString smartKeep(const BetSum& row, const BetSum& all)
{
    // The percentage relates the row's bets to the full set, so the argument order matters: 50
    // kept out of 200 is 25%.
    return n(row.n) + QStringLiteral("（") + n(smartKeepPct(row.n, all.n)) + QStringLiteral("%）");
}

QString smartRate(const SmartRow& r)
{
    // A lose pick is meant to be bet in reverse, so the share of losses on the original side
    // stands in for its win rate. It is marked 约 because it is derived from those losses, not from
    // reversed bets.
    return r.pick.lose ? QStringLiteral("约 ") + pctText(lossShare(r.all)) : r.all.rate();
}

QString smartRecentText(const SmartRow& r)
{
    const int k = r.recent.n;
    // Handled first, because a share or rate of zero bets would say nothing.
    if (k == 0)
        return QStringLiteral("没有");
    if (r.pick.lose)
        return n(k) + QStringLiteral(" 单 输 ") + pctText(lossShare(r.recent));
    return n(k) + QStringLiteral(" 单 胜率 ") + r.recent.rate();
}

QString smartGenName(const QString& plan, const SmartRow& r, const BetSum& all)
{
    // A reversed plan is named after the losses of the original direction, and the all argument is
    // not used. Otherwise the name shows the win rate before and after: all is the full set, r.all
    // the bets this row keeps.
    if (r.pick.lose)
        return QStringLiteral("由") + plan + QStringLiteral("智能分析（反投）：原方向输") + pctText(lossShare(r.all))
            + QStringLiteral("（") + n(r.all.n) + QStringLiteral("单）");
    return QStringLiteral("由") + plan + QStringLiteral("智能分析：胜率") + all.rate() + QStringLiteral("→")
        + r.all.rate() + QStringLiteral("（") + n(r.all.n) + QStringLiteral("单）");
}

} // namespace SimText
