/*
 * Filters, groups and sums bets held in columns, and prepares and judges the condition search.
 * statsFiltered yields row numbers; the grouping, lock and source functions index the columns with
 * such a list, so it is valid only with the columns it came from. Totals go through BetSum, whose
 * win rate leaves pushes out. For the smart analysis, smartInputOf copies rows into search input,
 * smartSearch learns from the older part, smartRowsOf counts each pick over all and over recent
 * rows, and applySmartPick writes a pick into a plan.
 */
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

QString oneDecimalPct(double x) { return NumFmt::fixed(x, 1) + QLatin1Char('%'); }

} // namespace

// ---------------------------------------------------------------- sums

void BetSum::add(double p, double s)
{
    ++n;
    stake += s;
    profit += p;
    // Profits within 0.001 of zero count as pushes, so a rounding remainder does not become a win
    // or a loss. Each bet lands in exactly one of the three counters, which therefore add up to n.
    if (p > 0.001)
        ++win;
    else if (p < -0.001)
        ++loss;
    else
        ++push;
}

BetSum sumOf(const BetColumns& c, const BetRows& rows)
{
    BetSum s;
    for (uint32_t r : rows)
        s.add(c, r);
    return s;
}

QString BetSum::rate() const
{
    // Pushes are left out: 3 won, 1 lost and 2 pushed gives 75.0%. Without a decided bet there is
    // no rate, and a dash is shown.
    const int d = win + loss;
    return d == 0 ? QStringLiteral("-") : oneDecimalPct(double(win) / d * 100);
}

// Unlike the win rate, this divides by the full stake, that of pushed bets included.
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
    static const std::pair<const char*, const char*> labels[] = {{"strong", "投强队"}, {"weak", "投弱队"},
                                                                 {"home", "投主队"},   {"away", "投客队"},
                                                                 {"over", "投大球"},   {"under", "投小球"}};
    for (const auto& [k, l] : labels)
        if (side == QLatin1String(k))
            return QString::fromUtf8(l);
    // An unknown side is shown as it is instead of being hidden.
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

QString betModeOf(const QString& cfgMode, bool hasMinute)
{
    // A mode stored with the bet's settings wins. Without one, a bet that carries a match minute
    // counts as live.
    if (!cfgMode.isEmpty())
        return cfgMode;
    return hasMinute ? QStringLiteral("live") : QStringLiteral("pre");
}

QString betMode(const Bet& b) { return betModeOf(b.cfgMode(), b.ind(QStringLiteral("minute")).has_value()); }

QString betSigOf(const QString& plan, bool live, const QString& mk, const QString& book, const QString& side,
                 bool reversed)
{
    // The signature is plain joined text, so the order of the parts and the words used are part of
    // its identity; changing either makes it differ from signatures built before.
    return QStringList{plan, live ? QStringLiteral("live") : QStringLiteral("pre"),      mk, book,
                       side, reversed ? QStringLiteral("true") : QStringLiteral("false")}
        .join(QLatin1Char('|'));
}

QString betSig(const Bet& b)
{
    // Any mode other than "live" ends up as "pre" here.
    return betSigOf(b.plan, betMode(b) == QLatin1String("live"), b.mk, b.book, b.cfgSide(), b.reversed());
}

QString betSigText(const Bet& b, const Store& store)
{
    const QString dot = QStringLiteral(" · ");
    QString t = QStringLiteral("方案") + b.plan + dot
        + (betMode(b) == QLatin1String("live") ? QStringLiteral("滚球") : QStringLiteral("赛前")) + dot
        + marketLabel(b.mk) + dot + store.bookLabel(b.book) + dot + sideWayLabel(b.cfgSide());
    if (b.reversed())
        t += QStringLiteral("（反投）");
    return t;
}

Plan planOfBet(const SimEngine& engine, const Bet& b)
{
    Plan p;
    bool made = false;
    // Prefers the settings stored with the bet, then the engine's plan of that id, then a fresh
    // plan A. If reading the stored settings throws, made stays false and p is assigned anew
    // below.
    if (const Json* cfg = b.planCfg()) {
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
    // Market and book come from the bet itself, whichever source the plan had.
    p.market = b.mk;
    p.book = b.book;
    return p;
}

// ---------------------------------------------------------------- the view's filter

BetRows statsFiltered(const StatsFilter& f, const BetColumns& c, const std::function<bool(const QString&)>& isJc)
{
    BetRows out;
    // A text no bet has matches none; -2 takes every bet.
    const int scope = f.scope.isEmpty() ? -2 : BetColumns::idOf(c.plans, f.scope);
    const int market = f.market.isEmpty() ? -2 : BetColumns::idOf(c.markets, f.market);
    // An unknown plan or market can match no row, so the scan is skipped. This also keeps -1 out
    // of the unsigned comparisons below.
    if (scope == -1 || market == -1)
        return out;
    const bool jcOnly = f.mode == QLatin1String("jc");
    // 1 takes live bets, 0 takes those before the match, and -1, for any other mode, takes both.
    const int live = f.mode == QLatin1String("live") ? 1 : f.mode == QLatin1String("pre") ? 0 : -1;
    std::vector<uint8_t> jcMatch;
    // isJc is asked once per match and not once per bet, as several bets can share a match.
    if (jcOnly) {
        jcMatch.resize(size_t(c.matches.size()));
        for (qsizetype m = 0; m < c.matches.size(); ++m)
            jcMatch[size_t(m)] = isJc(c.matches[m]) ? 1 : 0;
    }
    struct Test {
        const std::vector<double>* col;
        RngCheck check;
    };
    // The filters that are on are gathered once, so the row loop does not go through the whole
    // indicator table for each bet.
    std::vector<Test> tests;
    const auto& table = indTable();
    for (int i = 0; i < kIndCount; ++i)
        if (const Rng& r = f.filters[size_t(i)]; r.on)
            tests.push_back(Test{&c.ind[size_t(i)], RngCheck(r, table[size_t(i)].hasDir)});
    for (uint32_t row = 0; row < uint32_t(c.size()); ++row) {
        if (c.status[row] != BetColumns::Settled || (scope >= 0 && c.plan[row] != uint32_t(scope))
            || (market >= 0 && c.market[row] != uint32_t(market)))
            continue;
        // In "jc" mode the match decides alone, and live and earlier bets both pass.
        if (jcOnly ? !jcMatch[c.match[row]] : live >= 0 && c.live[row] != live)
            continue;
        bool ok = true;
        for (const Test& t : tests) {
            const double v = (*t.col)[row];
            // The columns mark a missing value with NaN, while the check expects an empty
            // optional; whether a missing value passes is up to the check.
            if (!t.check.ok(std::isnan(v) ? std::nullopt : std::optional<double>(v))) {
                ok = false;
                break;
            }
        }
        if (ok)
            out.push_back(row);
    }
    return out;
}

bool statsUsable(const StatsFilter& f, const QString& key)
{
    // With no market chosen, "ah" stands in for it, so an indicator blocked there before the match
    // is unusable for the whole view.
    if (f.mode == QLatin1String("pre")
        && indBlocked(key, f.market.isEmpty() ? QStringLiteral("ah") : f.market, QStringLiteral("pre")))
        return false;
    if (f.market.isEmpty())
        return true;
    // Every mode other than "pre", "jc" and an empty one included, is judged by the live rules.
    return !indBlocked(key, f.market, f.mode == QLatin1String("pre") ? QStringLiteral("pre") : QStringLiteral("live"));
}

int statsFilterCount(const StatsFilter& f)
{
    return int(std::count_if(f.filters.begin(), f.filters.end(), [](const Rng& r) { return r.on; }));
}

// ---------------------------------------------------------------- grouped rows

namespace {

// One row per distinct id of the column, in order of first appearance; label gets the id.
std::vector<StatRow> byFirstSeen(const BetColumns& c, const BetRows& rows, const std::vector<uint32_t>& ids,
                                 qsizetype idCount, const std::function<void(StatRow&, uint32_t id)>& label)
{
    std::vector<StatRow> out;
    std::vector<int> at(size_t(idCount), -1);
    for (uint32_t r : rows) {
        // i refers into the lookup table, so setting it below also records the new row's place for
        // later bets with the same id.
        int& i = at[ids[r]];
        if (i < 0) {
            i = int(out.size());
            out.push_back(StatRow{});
            label(out.back(), ids[r]);
        }
        out[size_t(i)].sum.add(c, r);
        out[size_t(i)].rows.push_back(r);
    }
    return out;
}

// The values of one indicator for the rows (NaN where none); keys outside the table are read
// from each bet's snapshot.
std::vector<double> valuesOf(const BetColumns& c, const BetRows& rows, const QString& key)
{
    std::vector<double> out(rows.size());
    const int k = indIndex(key);
    for (size_t i = 0; i < rows.size(); ++i) {
        if (k >= 0) {
            out[i] = c.ind[size_t(k)][rows[i]];
        } else {
            const auto v = c.bet(rows[i])->ind(key);
            out[i] = v ? *v : std::numeric_limits<double>::quiet_NaN();
        }
    }
    return out;
}

std::vector<StatRow> indicatorRows(const BetColumns& c, const BetRows& rows, const QString& key)
{
    const std::vector<double> at = valuesOf(c, rows, key);
    std::vector<double> vals;
    vals.reserve(at.size());
    for (double v : at)
        if (!std::isnan(v))
            vals.push_back(v);
    std::sort(vals.begin(), vals.end());
    std::vector<std::pair<double, double>> buckets;
    std::vector<double> distinct = vals;
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    // Up to eight different values each get a row of their own; more are split into ranges of
    // about equal numbers of bets.
    if (distinct.size() <= 8) {
        for (double v : distinct)
            buckets.emplace_back(v, v);
    } else {
        const size_t N = vals.size();
        size_t start = 0;
        for (int j = 1; j <= 6; ++j) {
            // Last position of the j-th sixth: 20 values end at positions 2, 6, 9, 12, 16 and 19.
            // A sixth already swallowed by the tie step below is skipped, so fewer than six
            // buckets can result.
            const qint64 e = NumFmt::roundInt(double(j) * double(N) / 6.0) - 1;
            if (e < qint64(start))
                continue;
            size_t end = size_t(e);
            // Moves the end past equal values, so that one value is not split between two buckets.
            while (end + 1 < N && vals[end + 1] == vals[end])
                ++end;
            buckets.emplace_back(vals[start], vals[end]);
            if (end + 1 >= N)
                break;
            start = end + 1;
        }
    }
    std::vector<StatRow> out(buckets.size());
    for (size_t i = 0; i < buckets.size(); ++i) {
        const auto [lo, hi] = buckets[i];
        out[i].lo = lo;
        out[i].hi = hi;
        out[i].label = lo == hi ? fnum(lo) : fnum(lo) + QStringLiteral(" – ") + fnum(hi);
    }
    // One pass in input order, so every sum adds its bets in the order of the list. The buckets
    // rise, so a value's first bucket is found by its upper bound; with the tolerance a value may
    // fall into the next one too.
    StatRow none;
    none.label = QStringLiteral("无数据");
    for (size_t i = 0; i < rows.size(); ++i) {
        const double v = at[i];
        if (std::isnan(v)) {
            none.sum.add(c, rows[i]);
            none.rows.push_back(rows[i]);
            continue;
        }
        auto b = std::lower_bound(buckets.begin(), buckets.end(), v,
                                  [](const std::pair<double, double>& k, double x) { return k.second + 1e-9 < x; });
        // Because a value within 1e-9 of two buckets is counted in both, the rows' counts can add
        // up to more than the bets given.
        for (; b != buckets.end() && v >= b->first - 1e-9; ++b) {
            if (v > b->second + 1e-9)
                continue;
            StatRow& r = out[size_t(b - buckets.begin())];
            r.sum.add(c, rows[i]);
            r.rows.push_back(rows[i]);
        }
    }
    // Bets without the value come last, and just when there are some, so none is lost from the
    // table.
    if (none.sum.n > 0)
        out.push_back(std::move(none));
    return out;
}

} // namespace

std::vector<StatRow> statsRows(const StatsFilter& f, const BetColumns& c, const BetRows& rows)
{
    if (rows.empty())
        return {};
    const QString& g = f.group;
    if (g == QLatin1String("plan"))
        return byFirstSeen(c, rows, c.plan, c.plans.size(), [&c](StatRow& r, uint32_t id) {
            r.label = QStringLiteral("方案 ") + c.plans[qsizetype(id)];
        });
    if (g == QLatin1String("league")) {
        auto out = byFirstSeen(c, rows, c.league, c.leagues.size(), [&c](StatRow& r, uint32_t id) {
            r.league = c.leagues[qsizetype(id)];
            r.label = shortLeague(*r.league) + QStringLiteral("  ") + *r.league;
        });
        // Highest profit first; leagues with equal profit stay in the order they first appeared.
        std::stable_sort(out.begin(), out.end(),
                         [](const StatRow& a, const StatRow& b) { return a.sum.profit > b.sum.profit; });
        return out;
    }
    if (g == QLatin1String("weekday")) {
        std::array<StatRow, 8> days;
        // Weekday 0 means that none is known. Such bets are left out, so the seven rows may add up
        // to fewer bets than given.
        for (uint32_t r : rows)
            if (const uint8_t d = c.weekday[r]) {
                days[d].sum.add(c, r);
                days[d].rows.push_back(r);
            }
        static const QString names = QStringLiteral("一二三四五六日");
        std::vector<StatRow> out;
        for (int d = 1; d <= 7; ++d)
            if (days[size_t(d)].sum.n > 0) {
                StatRow& r = days[size_t(d)];
                r.label = QStringLiteral("周") + names[d - 1];
                r.weekday = d;
                out.push_back(std::move(r));
            }
        return out;
    }
    if (g == QLatin1String("mk"))
        return byFirstSeen(c, rows, c.market, c.markets.size(),
                           [&c](StatRow& r, uint32_t id) { r.label = marketLabel(c.markets[qsizetype(id)]); });
    // Any other group text is taken as an indicator key.
    return indicatorRows(c, rows, g);
}

int wayCount(const BetColumns& c, const BetRows& rows)
{
    std::vector<uint8_t> seen(size_t(c.ways.size()));
    int n = 0;
    for (uint32_t r : rows)
        if (!seen[c.way[r]]) {
            seen[c.way[r]] = 1;
            ++n;
        }
    return n;
}

std::vector<BetSource> betSources(const BetColumns& c, const BetRows& rows, const Store& store)
{
    std::vector<BetSource> out;
    std::vector<int> at(size_t(c.ways.size()), -1);
    for (uint32_t r : rows) {
        // Bets of one way share a source, and its label is built from the first bet met.
        int& i = at[c.way[r]];
        if (i < 0) {
            i = int(out.size());
            out.push_back(BetSource{betSigText(*c.bet(r), store), {}, {}});
        }
        out[size_t(i)].rows.push_back(r);
    }
    for (BetSource& s : out) {
        // Rows are put oldest first before summing; bets with the same time keep their input
        // order.
        std::stable_sort(s.rows.begin(), s.rows.end(), [&c](uint32_t a, uint32_t b) { return c.ts[a] < c.ts[b]; });
        s.sum = sumOf(c, s.rows);
    }
    std::stable_sort(out.begin(), out.end(), [](const BetSource& a, const BetSource& b) { return a.sum.n > b.sum.n; });
    return out;
}

// ---------------------------------------------------------------- the lock search

std::vector<LockRow> lockFind(const StatsFilter& f, const BetColumns& c, const BetRows& rows)
{
    bool ok = false;
    // Text that cannot be read falls back to a setting that filters nothing: rate 0, count 1 and
    // width 0. The finite test is needed because Qt also reads "inf" and "nan" as numbers.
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
    std::vector<std::vector<double>> cols;
    for (const QString& k : keys)
        cols.push_back(valuesOf(c, rows, k));
    // A bet's group is its way and, per key, the value's step (w above 0) or its text with four
    // decimals; texts get small integers once per distinct value.
    std::vector<QHash<double, qint64>> textIdOf(size_t(keys.size()));
    std::vector<QHash<QString, qint64>> textIds(size_t(keys.size()));
    auto valueKey = [&](size_t k, double v) -> qint64 {
        // With width 0.1 the value 0.3 divides to 2.9999999999999996; a plain floor would put it
        // in step 2, the snapped one puts it in step 3.
        if (w > 0)
            return qint64(snapFloor(v / w));
        // Formatting is done once per distinct number. 0.95001 and 0.95004 are two entries here
        // but share the text "0.9500" and so the same id.
        auto it = textIdOf[k].constFind(v);
        if (it == textIdOf[k].constEnd()) {
            const QString t = NumFmt::fixed(v, 4);
            auto id = textIds[k].constFind(t);
            // The size is read before the insertion, so ids run 0, 1, 2 without gaps.
            if (id == textIds[k].constEnd())
                id = textIds[k].insert(t, textIds[k].size());
            it = textIdOf[k].insert(v, *id);
        }
        return *it;
    };
    std::vector<LockRow> groups;
    QHash<QByteArray, size_t> at;
    std::vector<double> vals(size_t(keys.size()));
    // Slot 0 holds the way and the others one step or id per key. The buffer is reused for each
    // bet.
    std::vector<qint64> gk(size_t(keys.size()) + 1);
    for (size_t i = 0; i < rows.size(); ++i) {
        bool all = true;
        for (size_t k = 0; k < cols.size() && all; ++k) {
            vals[k] = cols[k][i];
            // A bet lacking even one of the chosen values joins no group.
            all = !std::isnan(vals[k]);
        }
        if (!all)
            continue;
        const uint32_t r = rows[i];
        gk[0] = c.way[r];
        for (size_t k = 0; k < vals.size(); ++k)
            gk[k + 1] = valueKey(k, vals[k]);
        // The raw bytes of the numbers serve as hash key. All keys have the same length and
        // layout, so different groups cannot share one. QByteArray copies the bytes, which matters
        // because gk is overwritten for the next bet.
        const QByteArray key(reinterpret_cast<const char*>(gk.data()), qsizetype(gk.size() * sizeof(qint64)));
        auto it = at.constFind(key);
        if (it == at.constEnd()) {
            it = at.insert(key, groups.size());
            groups.push_back(LockRow{c.bet(r)->plan, {}, {}, {}});
        }
        // Taken after the push_back above, which may move the groups in memory.
        LockRow& g = groups[*it];
        // Stores the lowest and highest value actually seen, not the edges of the step: 0.81 and
        // 0.84 with width 0.1 give 0.81 to 0.84.
        for (qsizetype k = 0; k < keys.size(); ++k) {
            const double v = vals[size_t(k)];
            auto rg = g.ranges.find(keys[k]);
            if (rg == g.ranges.end())
                g.ranges.emplace(keys[k], std::make_pair(v, v));
            else
                rg->second = {std::min(rg->second.first, v), std::max(rg->second.second, v)};
        }
        g.sum.add(c, r);
        g.rows.push_back(r);
    }
    std::vector<LockRow> kept;
    for (LockRow& g : groups) {
        const int d = g.sum.win + g.sum.loss;
        // The minimum count includes pushes, while the rate does not. The wanted rate is in
        // percent, and the 1e-9 lets 3 of 5 pass at 60 despite rounding. Groups without a decided
        // bet are dropped, which rateOf below needs for its division.
        if (g.sum.n >= C && d > 0 && double(g.sum.win) / d + 1e-9 >= W / 100)
            kept.push_back(std::move(g));
    }
    auto rateOf = [](const LockRow& g) { return double(g.sum.win) / (g.sum.win + g.sum.loss); };
    // Best rate first, then the larger group; full ties stay in order of first appearance.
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
    // For a losing pick both rates are loss rates. 6 of 10 against a base of 55 of 100 is good; an
    // equal rate is not. A base without decided bets counts as 0.
    const double baseRate = bd == 0 ? 0 : double(lose ? base.loss : base.win) / bd;
    return double(lose ? r.loss : r.win) / d > baseRate;
}

QString smartEmptyWhy(int allN, const QString& pref, int minConds)
{
    // The same shares as keepOf in the search; the two must be changed together or the message
    // names a wrong number.
    const double f = pref == QLatin1String("more") ? 0.5 : pref == QLatin1String("high") ? 0.1 : 0.25;
    // An estimate of the search's floor: 100 bets at the middle share give 17.5, shown as 18, and
    // at 0.1 give 7, raised to 8. It starts from all bets, while the search counts decided ones,
    // so its real floor can be lower.
    const qint64 k = std::max<qint64>(8, qint64(snapCeil(f * allN * 0.7)));
    return QStringLiteral("在 ") + QString::number(allN) + QStringLiteral(" 张单里，找不到「至少 ")
        + QString::number(minConds) + QStringLiteral(" 个条件」同时「至少保留约 ") + QString::number(k)
        + QStringLiteral(" 张单（偏好：") + prefLabel(pref)
        + QStringLiteral("）」、胜率又比原来高的组合。每多加一个条件，剩下的单就更少，所以条件越多越需要更多的单。")
        + QLatin1Char('\n')
        + QStringLiteral(
               "可以：减少最少条件个数；把偏好改成“少而精”（只要求保留 1/10 的单）；或者等出单更多以后再分析。");
}

// ---------------------------------------------------------------- the smart analysis panel

int smartCondCap(const std::optional<PcInfo>& pc, qint64 n)
{
    // An unknown machine gets the highest cap.
    if (!pc)
        return 10;
    const int c = pc->cores, m = pc->memGb;
    // The weaker of cores and memory decides: 4 cores with 16 GB give 8, and 2 cores give 5
    // whatever the memory. The checks below can lower this for large inputs but not raise it.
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
        // A directional condition that is already on is not searched again, because applySmartPick
        // would replace it instead of narrowing it.
        if (ind.hasDir && r && r->on)
            continue;
        out << key;
    }
    return out;
}

SmartInput smartInputOf(const BetColumns& c, const BetRows& way, const QStringList& keys)
{
    SmartInput in;
    in.keys = keys;
    // inds, outcomes and times must stay aligned: entry i of each belongs to row i of the way.
    in.inds.resize(way.size());
    in.outcomes.reserve(way.size());
    in.times.reserve(way.size());
    for (uint32_t r : way) {
        in.outcomes.push_back(c.outcome(r));
        in.times.push_back(c.ts[r]);
    }
    for (const QString& key : keys) {
        const int k = indIndex(key);
        // A key outside the table gets no values, so the search finds no candidates for it.
        if (k < 0)
            continue;
        const std::vector<double>& col = c.ind[size_t(k)];
        // Missing values are left out of the map, which is how the search recognises them.
        for (size_t i = 0; i < way.size(); ++i)
            if (const double v = col[way[i]]; !std::isnan(v))
                in.inds[i].insert(key, v);
    }
    return in;
}

SmartResult smartRowsOf(const BetColumns& c, const BetRows& way, const QStringList& keys, std::vector<SmartPick> picks)
{
    SmartResult out;
    const size_t n = way.size();
    // The same 70% as in smartSearch, but taken by position, while the search sorts by time. The
    // rows must therefore arrive oldest first for the recent part to be the bets the search did
    // not learn from. With 10 rows, positions 7 to 9 are recent.
    const size_t cut = size_t(std::lround(double(n) * 0.7));
    for (size_t i = 0; i < n; ++i) {
        out.all.add(c, way[i]);
        if (i >= cut)
            out.recent.add(c, way[i]);
    }
    for (SmartPick& p : picks) {
        SmartRow row;
        struct Test {
            const std::vector<double>* col;
            RngCheck check;
        };
        std::vector<Test> tests;
        bool known = true;
        for (const auto& [key, r] : p.conds) {
            // A pick that uses a key not offered keeps its place in the result, but with empty
            // sums and no rows.
            if (!keys.contains(key)) {
                known = false;
                break;
            }
            if (!r.on)
                continue;
            const int k = indIndex(key);
            const Ind* ind = indOf(key);
            tests.push_back(Test{k >= 0 ? &c.ind[size_t(k)] : nullptr, RngCheck(r, ind && ind->hasDir)});
        }
        if (known)
            for (size_t i = 0; i < n; ++i) {
                const uint32_t r = way[i];
                bool ok = true;
                for (const Test& t : tests) {
                    // A condition without a column is tested as a missing value for each bet.
                    const double v = t.col ? (*t.col)[r] : std::numeric_limits<double>::quiet_NaN();
                    if (!t.check.ok(std::isnan(v) ? std::nullopt : std::optional<double>(v))) {
                        ok = false;
                        break;
                    }
                }
                if (!ok)
                    continue;
                row.all.add(c, r);
                row.rows.push_back(r);
                if (i >= cut)
                    row.recent.add(c, r);
            }
        // Moved only now, as the tests above were built from its conditions.
        row.pick = std::move(p);
        out.rows.push_back(std::move(row));
    }
    // Picks that also beat the recent base rate come first, so one that did well just in training
    // falls behind. Within both groups the training score decides.
    std::stable_sort(out.rows.begin(), out.rows.end(), [&](const SmartRow& a, const SmartRow& b) {
        const bool ga = smartGood(a.recent, a.pick.lose, out.recent), gb = smartGood(b.recent, b.pick.lose, out.recent);
        if (ga != gb)
            return ga;
        return a.pick.score > b.pick.score;
    });
    return out;
}

SmartResult smartAnalyse(const BetColumns& c, const BetRows& way, const QStringList& keys, bool findWin, bool findLose,
                         int maxConds, int minConds, const QString& pref, bool slow)
{
    try {
        // One input serves both directions; smartSearch turns the outcomes round itself when it
        // looks for losing sets.
        const SmartInput in = smartInputOf(c, way, keys);
        std::vector<SmartPick> picks;
        if (findWin)
            picks = smartSearch(in, false, maxConds, minConds, pref, slow);
        if (findLose) {
            auto lose = smartSearch(in, true, maxConds, minConds, pref, slow);
            picks.insert(picks.end(), std::make_move_iterator(lose.begin()), std::make_move_iterator(lose.end()));
        }
        return smartRowsOf(c, way, keys, std::move(picks));
    } catch (const std::exception& e) {
        SmartResult r;
        r.error = QString::fromUtf8(e.what());
        return r;
    }
}

// Whole percent of bets kept: 37 of 120 gives 31.
int smartKeepPct(int rowN, int allN) { return allN <= 0 ? 0 : int(std::lround(double(rowN) * 100 / allN)); }

double lossShare(const BetSum& s)
{
    const int d = s.win + s.loss;
    // Without decided bets the share is 0, so callers need no check of their own.
    return d == 0 ? 0 : double(s.loss) / d;
}

int winPctWhole(const BetSum& s)
{
    const int d = s.win + s.loss;
    // Pushes do not count: 2 won, 1 lost and 4 pushed gives 67.
    return d == 0 ? 0 : int(std::lround(double(s.win) / d * 100));
}

void applySmartPick(Plan& plan, const SmartPick& pick, bool newestReversed)
{
    for (const auto& [key, pr] : pick.conds) {
        Rng* cur = plan.condOf(key);
        // A condition the plan does not have is skipped, and the rest of the pick is still
        // applied.
        if (!cur)
            continue;
        const Ind* ind = indOf(key);
        Rng r;
        r.on = true;
        r.min = pr.min;
        r.max = pr.max;
        r.dir = pr.dir;
        // A plain range that is on is narrowed by the pick. A condition that is off, a list or a
        // directional one is replaced by the pick's range.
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
            // The higher minimum and the lower maximum win, and a missing bound sets no limit: 0.8
            // to 1.0 in the plan and 0.9 to 1.1 in the pick give 0.9 to 1.0.
            r.min = pickMax(cur->min, pr.min);
            r.max = pickMin(cur->max, pr.max);
        }
        *cur = r;
    }
    // A losing pick is used by betting the other way, so it flips the direction the newest bets
    // had; a winning pick keeps it.
    plan.reverse = pick.lose ? !newestReversed : newestReversed;
}
