#include "sim/stats.h"

#include "core/league.h"
#include "core/numfmt.h"
#include "core/store.h"
#include "sim/engine.h"
#include "sim/sim_fmt.h"

#include <QHash>
#include <algorithm>
#include <cmath>
#include <limits>

namespace {

const Json* cfgOf(const Bet& b)
{
    auto it = b.snap.find("planCfg");
    return it != b.snap.end() && it->is_object() ? &*it : nullptr;
}

bool reversedBet(const Bet& b) { return b.snap.facts().reverse; }

QString oneDecimalPct(double x) { return NumFmt::fixed(x, 1) + QLatin1Char('%'); }

} // namespace

// ---------------------------------------------------------------- sums

void BetSum::add(const BetRef& b)
{
    bets.push_back(b);
    ++n;
    stake += b->stake;
    profit += b->profit;
    if (b->profit > 0.001)
        ++win;
    else if (b->profit < -0.001)
        ++loss;
    else
        ++push;
}

QString BetSum::rate() const
{
    const int d = win + loss;
    return d == 0 ? QStringLiteral("-") : oneDecimalPct(double(win) / d * 100);
}

QString BetSum::roi() const { return stake > 0 ? oneDecimalPct(profit / stake * 100) : QStringLiteral("-"); }

QString pctText(double x) { return oneDecimalPct(x * 100); }

// ---------------------------------------------------------------- labels and signatures

QString marketLabel(const QString& mk)
{
    if (mk == QLatin1String("ah"))
        return QStringLiteral("让球");
    if (mk == QLatin1String("ou"))
        return QStringLiteral("大小球");
    if (mk == QLatin1String("ah_ht"))
        return QStringLiteral("半场让球");
    if (mk == QLatin1String("ou_ht"))
        return QStringLiteral("半场大小");
    return mk;
}

QString sideWayLabel(const QString& side)
{
    static const std::pair<const char*, const char*> labels[] = {{"strong", "投强队"}, {"weak", "投弱队"}, {"home", "投主队"},
                                                                 {"away", "投客队"},   {"over", "投大球"}, {"under", "投小球"}};
    for (const auto& [k, l] : labels)
        if (side == QLatin1String(k))
            return QString::fromUtf8(l);
    return side;
}

QString prefLabel(const QString& pref)
{
    if (pref == QLatin1String("more"))
        return QStringLiteral("多出单");
    if (pref == QLatin1String("mid"))
        return QStringLiteral("均衡");
    if (pref == QLatin1String("high"))
        return QStringLiteral("少而精");
    return pref;
}

QString betMode(const Bet& b)
{
    switch (b.snap.facts().mode) {
    case SnapFacts::Mode::Live:
        return QStringLiteral("live");
    case SnapFacts::Mode::Pre:
        return QStringLiteral("pre");
    case SnapFacts::Mode::Other:
        break;
    }
    return b.ind(QStringLiteral("minute")) ? QStringLiteral("live") : QStringLiteral("pre");
}

QString cfgSide(const Bet& b)
{
    const SnapFacts& f = b.snap.facts();
    return f.hasSide ? f.side : b.sk;
}

QString betSig(const Bet& b)
{
    return QStringList{b.plan, betMode(b), b.mk, b.book, cfgSide(b), reversedBet(b) ? QStringLiteral("true") : QStringLiteral("false")}
        .join(QLatin1Char('|'));
}

QString betSigText(const Bet& b, const Store& store)
{
    const QString dot = QStringLiteral(" · ");
    QString t = QStringLiteral("方案") + b.plan + dot
        + (betMode(b) == QLatin1String("live") ? QStringLiteral("滚球") : QStringLiteral("赛前")) + dot + marketLabel(b.mk) + dot
        + store.bookLabel(b.book) + dot + sideWayLabel(cfgSide(b));
    if (reversedBet(b))
        t += QStringLiteral("（反投）");
    return t;
}

Plan planOfBet(const SimEngine& engine, const Bet& b)
{
    Plan p;
    bool made = false;
    if (const Json* cfg = cfgOf(b)) {
        try {
            p = Plan::fromJson(Json(*cfg));
            made = true;
        } catch (const SimFormatError&) {
            // Settings of a wrong kind: rebuilt from the plan or the defaults below.
        }
    }
    if (!made) {
        if (PlanRef src = engine.planById(b.plan))
            p = Plan::fromJson(src->toJson());
        else
            p = Plan(QStringLiteral("A"));
    }
    p.market = b.mk;
    p.book = b.book;
    return p;
}

// ---------------------------------------------------------------- the view's filter

bool statsCounts(const StatsFilter& f, const SimEngine& engine, const Bet& b)
{
    if (b.status != QLatin1String("settled"))
        return false;
    if (!f.scope.isEmpty() && f.scope != b.plan)
        return false;
    if (!f.market.isEmpty() && f.market != b.mk)
        return false;
    if (f.mode == QLatin1String("jc")) {
        if (!engine.isJc(b.m))
            return false;
    } else if (f.mode == QLatin1String("live") || f.mode == QLatin1String("pre")) {
        if (betMode(b) != f.mode)
            return false;
    }
    const auto& table = indTable();
    for (int i = 0; i < kIndCount; ++i) {
        const Rng& r = f.filters[size_t(i)];
        if (r.on && !r.ok(b.ind(table[size_t(i)].keyQ()), table[size_t(i)].hasDir))
            return false;
    }
    return true;
}

bool statsUsable(const StatsFilter& f, const QString& key)
{
    if (f.mode == QLatin1String("pre")
        && indBlocked(key, f.market.isEmpty() ? QStringLiteral("ah") : f.market, QStringLiteral("pre")))
        return false;
    if (f.market.isEmpty())
        return true;
    return !indBlocked(key, f.market, f.mode == QLatin1String("pre") ? QStringLiteral("pre") : QStringLiteral("live"));
}

int statsFilterCount(const StatsFilter& f)
{
    return int(std::count_if(f.filters.begin(), f.filters.end(), [](const Rng& r) { return r.on; }));
}

// ---------------------------------------------------------------- grouped rows

namespace {

template <class KeyOf>
std::vector<StatRow> byFirstSeen(const BetList& bets, KeyOf keyOf)
{
    std::vector<StatRow> rows;
    QHash<QString, size_t> at;
    for (const BetRef& b : bets) {
        const QString k = keyOf(*b);
        auto it = at.constFind(k);
        if (it == at.constEnd()) {
            it = at.insert(k, rows.size());
            rows.push_back(StatRow{});
            rows.back().label = k;
        }
        rows[*it].sum.add(b);
    }
    return rows;
}

std::vector<StatRow> indicatorRows(const QString& key, const BetList& bets)
{
    std::vector<double> vals;
    BetSum none;
    for (const BetRef& b : bets) {
        if (auto v = b->ind(key))
            vals.push_back(*v);
        else
            none.add(b);
    }
    std::sort(vals.begin(), vals.end());
    std::vector<std::pair<double, double>> buckets;
    std::vector<double> distinct = vals;
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    if (distinct.size() <= 8) {
        for (double v : distinct)
            buckets.emplace_back(v, v);
    } else {
        const size_t N = vals.size();
        size_t start = 0;
        for (int j = 1; j <= 6; ++j) {
            const qint64 e = NumFmt::roundInt(double(j) * double(N) / 6.0) - 1;
            if (e < qint64(start))
                continue;
            size_t end = size_t(e);
            while (end + 1 < N && vals[end + 1] == vals[end])
                ++end;
            buckets.emplace_back(vals[start], vals[end]);
            if (end + 1 >= N)
                break;
            start = end + 1;
        }
    }
    std::vector<StatRow> rows;
    for (const auto& [lo, hi] : buckets) {
        StatRow r;
        r.lo = lo;
        r.hi = hi;
        r.label = lo == hi ? fnum(lo) : fnum(lo) + QStringLiteral(" – ") + fnum(hi);
        for (const BetRef& b : bets)
            if (auto v = b->ind(key); v && *v >= lo - 1e-9 && *v <= hi + 1e-9)
                r.sum.add(b);
        rows.push_back(std::move(r));
    }
    if (none.n > 0) {
        StatRow r;
        r.label = QStringLiteral("无数据");
        r.sum = std::move(none);
        rows.push_back(std::move(r));
    }
    return rows;
}

} // namespace

std::vector<StatRow> statsRows(const StatsFilter& f, const BetList& bets)
{
    if (bets.empty())
        return {};
    const QString& g = f.group;
    if (g == QLatin1String("plan")) {
        auto rows = byFirstSeen(bets, [](const Bet& b) { return b.plan; });
        for (StatRow& r : rows)
            r.label = QStringLiteral("方案 ") + r.label;
        return rows;
    }
    if (g == QLatin1String("league")) {
        auto rows = byFirstSeen(bets, [](const Bet& b) { return b.league; });
        for (StatRow& r : rows) {
            r.league = r.label;
            r.label = shortLeague(*r.league) + QStringLiteral("  ") + *r.league;
        }
        std::stable_sort(rows.begin(), rows.end(), [](const StatRow& a, const StatRow& b) { return a.sum.profit > b.sum.profit; });
        return rows;
    }
    if (g == QLatin1String("weekday")) {
        std::array<BetSum, 8> days;
        for (const BetRef& b : bets) {
            const double d = std::trunc(b->snap.facts().weekday); // NaN when none
            if (d >= 1 && d <= 7)
                days[size_t(d)].add(b);
        }
        static const QString names = QStringLiteral("一二三四五六日");
        std::vector<StatRow> rows;
        for (int d = 1; d <= 7; ++d)
            if (days[size_t(d)].n > 0) {
                StatRow r;
                r.label = QStringLiteral("周") + names[d - 1];
                r.weekday = d;
                r.sum = std::move(days[size_t(d)]);
                rows.push_back(std::move(r));
            }
        return rows;
    }
    if (g == QLatin1String("mk")) {
        auto rows = byFirstSeen(bets, [](const Bet& b) { return b.mk; });
        for (StatRow& r : rows)
            r.label = marketLabel(r.label);
        return rows;
    }
    return indicatorRows(g, bets);
}

std::vector<BetSource> betSources(const BetList& bets, const Store& store)
{
    std::vector<BetSource> out;
    QHash<QString, size_t> at;
    for (const BetRef& b : bets) {
        const QString sig = betSig(*b);
        auto it = at.constFind(sig);
        if (it == at.constEnd()) {
            it = at.insert(sig, out.size());
            out.push_back(BetSource{betSigText(*b, store), {}, {}});
        }
        out[*it].bets.push_back(b);
    }
    for (BetSource& s : out) {
        std::stable_sort(s.bets.begin(), s.bets.end(), [](const BetRef& a, const BetRef& b) { return a->ts < b->ts; });
        for (const BetRef& b : s.bets)
            s.sum.add(b);
    }
    std::stable_sort(out.begin(), out.end(), [](const BetSource& a, const BetSource& b) { return a.sum.n > b.sum.n; });
    return out;
}

// ---------------------------------------------------------------- the lock search

std::vector<LockRow> lockFind(const StatsFilter& f, const BetList& bets)
{
    bool ok = false;
    double W = f.lockRate.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(W))
        W = 0;
    int C = f.lockMin.trimmed().toInt(&ok);
    if (!ok)
        C = 1;
    double w = f.lockWidth.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(w))
        w = 0;
    QStringList keys = f.lockKeys;
    std::sort(keys.begin(), keys.end());
    if (keys.isEmpty())
        return {};
    std::vector<LockRow> groups;
    QHash<QString, size_t> at;
    std::vector<double> vals(size_t(keys.size()));
    for (const BetRef& b : bets) {
        bool all = true;
        for (qsizetype i = 0; i < keys.size() && all; ++i) {
            const auto v = b->ind(keys[i]);
            all = v.has_value();
            if (v)
                vals[size_t(i)] = *v;
        }
        if (!all)
            continue;
        QString gk = betSig(*b);
        for (double v : vals)
            gk += QLatin1Char('|') + (w > 0 ? QString::number(qint64(snapFloor(v / w))) : NumFmt::fixed(v, 4));
        auto it = at.constFind(gk);
        if (it == at.constEnd()) {
            it = at.insert(gk, groups.size());
            groups.push_back(LockRow{b->plan, {}, {}, {}});
        }
        LockRow& g = groups[*it];
        for (qsizetype i = 0; i < keys.size(); ++i) {
            const double v = vals[size_t(i)];
            auto r = g.ranges.find(keys[i]);
            if (r == g.ranges.end())
                g.ranges.emplace(keys[i], std::make_pair(v, v));
            else
                r->second = {std::min(r->second.first, v), std::max(r->second.second, v)};
        }
        g.sum.add(b);
        g.bets.push_back(b);
    }
    std::vector<LockRow> kept;
    for (LockRow& g : groups) {
        const int d = g.sum.win + g.sum.loss;
        if (g.sum.n >= C && d > 0 && double(g.sum.win) / d + 1e-9 >= W / 100)
            kept.push_back(std::move(g));
    }
    auto rateOf = [](const LockRow& g) { return double(g.sum.win) / (g.sum.win + g.sum.loss); };
    std::stable_sort(kept.begin(), kept.end(), [&](const LockRow& a, const LockRow& b) {
        const double ra = rateOf(a), rb = rateOf(b);
        if (ra != rb)
            return ra > rb;
        return a.sum.n > b.sum.n;
    });
    return kept;
}

// ---------------------------------------------------------------- the smart analysis

bool smartGood(const BetSum& r, bool lose, const BetSum& base)
{
    const int d = r.win + r.loss;
    if (d == 0)
        return false;
    const int bd = base.win + base.loss;
    const double baseRate = bd == 0 ? 0 : double(lose ? base.loss : base.win) / bd;
    return double(lose ? r.loss : r.win) / d > baseRate;
}

QString smartEmptyWhy(int allN, const QString& pref, int minConds)
{
    const double f = pref == QLatin1String("more") ? 0.5 : pref == QLatin1String("high") ? 0.1 : 0.25;
    const qint64 k = std::max<qint64>(8, qint64(snapCeil(f * allN * 0.7)));
    return QStringLiteral("在 ") + QString::number(allN) + QStringLiteral(" 张单里，找不到「至少 ") + QString::number(minConds)
        + QStringLiteral(" 个条件」同时「至少保留约 ") + QString::number(k) + QStringLiteral(" 张单（偏好：") + prefLabel(pref)
        + QStringLiteral("）」、胜率又比原来高的组合。每多加一个条件，剩下的单就更少，所以条件越多越需要更多的单。") + QLatin1Char('\n')
        + QStringLiteral("可以：减少最少条件个数；把偏好改成“少而精”（只要求保留 1/10 的单）；或者等出单更多以后再分析。");
}

// ---------------------------------------------------------------- the smart analysis panel

int smartCondCap(const std::optional<PcInfo>& pc, qint64 n)
{
    if (!pc)
        return 10;
    const int c = pc->cores, m = pc->memGb;
    int cap = (c <= 2 || (m > 0 && m < 4)) ? 5 : (c <= 4 || (m > 0 && m < 8)) ? 8 : 10;
    if (n > 200000 && m < 8)
        cap = std::min(cap, 6);
    if (n > 500000 && m < 16)
        cap = std::min(cap, 8);
    return cap;
}

QStringList smartKeys(const Plan& base, const QString& market, const QString& mode)
{
    QStringList out;
    for (const Ind& ind : indTable()) {
        const QString key = ind.keyQ();
        if (indBlocked(key, market, mode))
            continue;
        const Rng* r = base.condOf(key);
        if (ind.hasDir && r && r->on)
            continue;
        out << key;
    }
    return out;
}

SmartColumns smartColumns(const BetList& way, const QStringList& keys)
{
    SmartColumns c;
    c.keys = keys;
    c.cols.assign(size_t(keys.size()), std::vector<double>(way.size(), std::numeric_limits<double>::quiet_NaN()));
    c.outcomes.reserve(way.size());
    c.times.reserve(way.size());
    std::vector<int> at;
    for (const QString& k : keys)
        at.push_back(indIndex(k));
    for (size_t i = 0; i < way.size(); ++i) {
        const Bet& b = *way[i];
        for (size_t k = 0; k < at.size(); ++k)
            if (auto v = b.indAt(at[k]))
                c.cols[k][i] = *v;
        c.outcomes.push_back(b.profit > 0.001 ? 1 : b.profit < -0.001 ? -1 : 0);
        c.times.push_back(b.ts);
    }
    return c;
}

SmartInput smartInputOf(const SmartColumns& c)
{
    SmartInput in;
    in.keys = c.keys;
    in.outcomes = c.outcomes;
    in.times = c.times;
    in.inds.resize(c.outcomes.size());
    for (size_t k = 0; k < c.cols.size(); ++k)
        for (size_t i = 0; i < c.cols[k].size(); ++i)
            if (!std::isnan(c.cols[k][i]))
                in.inds[i].insert(c.keys[qsizetype(k)], c.cols[k][i]);
    return in;
}

SmartResult smartRowsOf(const SmartColumns& c, const BetList& way, std::vector<SmartPick> picks)
{
    SmartResult out;
    const size_t n = way.size();
    const size_t cut = size_t(std::lround(double(n) * 0.7));
    for (size_t i = 0; i < n; ++i) {
        out.all.add(way[i]);
        if (i >= cut)
            out.recent.add(way[i]);
    }
    for (SmartPick& p : picks) {
        SmartRow row;
        // Each condition as numbers once, so the pass over the way compares doubles only.
        struct C {
            const std::vector<double>* col;
            int sign; // 0 as is, 1 negated, 2 absolute
            bool list;
            std::vector<double> picks;
            double lo, hi;
        };
        std::vector<C> conds;
        bool known = true;
        for (const auto& [key, r] : p.conds) {
            const qsizetype k = c.keys.indexOf(key);
            const Ind* ind = indOf(key);
            if (k < 0) {
                known = false;
                break;
            }
            if (!r.on)
                continue;
            C cc{&c.cols[size_t(k)], 0, r.isList(), r.picks, -std::numeric_limits<double>::infinity(),
                 std::numeric_limits<double>::infinity()};
            if (ind && ind->hasDir)
                cc.sign = r.dir == QLatin1String("down") ? 1 : r.dir == QLatin1String("any") ? 2 : 0;
            if (r.min)
                cc.lo = *r.min - 1e-9;
            if (r.max)
                cc.hi = *r.max + 1e-9;
            conds.push_back(std::move(cc));
        }
        if (known)
            for (size_t i = 0; i < n; ++i) {
                bool ok = true;
                for (const C& cc : conds) {
                    double v = (*cc.col)[i];
                    if (std::isnan(v)) {
                        ok = false;
                        break;
                    }
                    v = cc.sign == 1 ? -v : cc.sign == 2 ? std::fabs(v) : v;
                    if (cc.list) {
                        ok = std::any_of(cc.picks.begin(), cc.picks.end(), [v](double q) { return std::fabs(q - v) < 1e-6; });
                    } else {
                        ok = v >= cc.lo && v <= cc.hi;
                    }
                    if (!ok)
                        break;
                }
                if (!ok)
                    continue;
                row.all.add(way[i]);
                if (i >= cut)
                    row.recent.add(way[i]);
            }
        row.pick = std::move(p);
        out.rows.push_back(std::move(row));
    }
    std::stable_sort(out.rows.begin(), out.rows.end(), [&](const SmartRow& a, const SmartRow& b) {
        const bool ga = smartGood(a.recent, a.pick.lose, out.recent), gb = smartGood(b.recent, b.pick.lose, out.recent);
        if (ga != gb)
            return ga;
        return a.pick.score > b.pick.score;
    });
    return out;
}

SmartResult smartAnalyse(const BetList& way, const QStringList& keys, bool findWin, bool findLose, int maxConds,
                         int minConds, const QString& pref, bool slow)
{
    try {
        const SmartColumns cols = smartColumns(way, keys);
        const SmartInput in = smartInputOf(cols);
        std::vector<SmartPick> picks;
        if (findWin)
            picks = smartSearch(in, false, maxConds, minConds, pref, slow);
        if (findLose) {
            auto lose = smartSearch(in, true, maxConds, minConds, pref, slow);
            picks.insert(picks.end(), std::make_move_iterator(lose.begin()), std::make_move_iterator(lose.end()));
        }
        return smartRowsOf(cols, way, std::move(picks));
    } catch (const std::exception& e) {
        SmartResult r;
        r.error = QString::fromUtf8(e.what());
        return r;
    }
}

int smartKeepPct(int rowN, int allN) { return allN <= 0 ? 0 : int(std::lround(double(rowN) * 100 / allN)); }

double lossShare(const BetSum& s)
{
    const int d = s.win + s.loss;
    return d == 0 ? 0 : double(s.loss) / d;
}

int winPctWhole(const BetSum& s)
{
    const int d = s.win + s.loss;
    return d == 0 ? 0 : int(std::lround(double(s.win) / d * 100));
}

void applySmartPick(Plan& plan, const SmartPick& pick, bool newestReversed)
{
    for (const auto& [key, pr] : pick.conds) {
        Rng* cur = plan.condOf(key);
        if (!cur)
            continue;
        const Ind* ind = indOf(key);
        Rng r;
        r.on = true;
        r.min = pr.min;
        r.max = pr.max;
        r.dir = pr.dir;
        if (cur->on && !cur->isList() && !(ind && ind->hasDir)) {
            auto pickMax = [](std::optional<double> a, std::optional<double> b) -> std::optional<double> {
                if (!a)
                    return b;
                if (!b)
                    return a;
                return std::max(*a, *b);
            };
            auto pickMin = [](std::optional<double> a, std::optional<double> b) -> std::optional<double> {
                if (!a)
                    return b;
                if (!b)
                    return a;
                return std::min(*a, *b);
            };
            r.min = pickMax(cur->min, pr.min);
            r.max = pickMin(cur->max, pr.max);
        }
        *cur = r;
    }
    plan.reverse = pick.lose ? !newestReversed : newestReversed;
}
