/*
 * Turns the radar's hits and the store's event log into table definitions: headers, widths, a row
 * count, a build function that formats one row when asked, and a tap action that jumps to the
 * market. Each table first copies its records into an immutable snapshot that build and onTap
 * share, so a row index means the same record in both even after the source's lists change. Names,
 * labels and kick-off times are not in the snapshot; they are looked up in the store when a row is
 * built, so the store must outlive the table. In history mode the archived records replace the
 * live ones and a record-time column is added, whose header, width and cell must stay last.
 */
#include "radar/ui/radar_tables.h"

#include "core/league.h"
#include "core/markets.h"
#include "core/numfmt.h"
#include "core/ui/theme.h"
#include "radar/dash_stake.h"
#include "radar/radar_message.h"
#include "radar/radar_settings.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <numeric>

using NumFmt::fixed;
using RadarMessage::hms;
using RadarMessage::mkLabel;

namespace {

// The cells every scanner table shares.
struct Shared {
    RadarTableInput in;
    // Not owned. The build closures keep this object through a shared_ptr and use the reference
    // long after the table function has returned.
    Store& st;

    explicit Shared(const RadarTableInput& input) : in(input), st(input.src.store()) {}

    // History rows hand over the archived data of the match; live rows pass nullopt and rely on
    // the store alone.
    QString kick(const QString& m) const
    {
        return RadarMessage::kick(st, m, in.history ? in.src.archivedMeta(m) : std::nullopt);
    }
    QString league(const QString& m) const
    {
        // An archived league name wins in history mode. Without an archive record, or with an
        // empty name in it, the store's name is used as for a live row.
        if (in.history) {
            if (auto meta = in.src.archivedMeta(m); meta && !meta->league.isEmpty())
                return meta->league;
        }
        return RadarMessage::lg(st, m);
    }
    // The cell shows the short league name, but its action copies the full one.
    RadarCell leagueCell(const QString& m) const
    {
        const QString full = league(m);
        return {shortLeague(full), false, {}, copyAction(full)};
    }
    static QString team(const QString& m)
    {
        const auto [home, away] = Store::split(m);
        return home + QStringLiteral(" - ") + away;
    }
    // Gives an empty function when the table has no copy hook, so the cell gets no action.
    // Otherwise the hook and the text are captured by value, and the action depends on neither
    // this object nor the record.
    std::function<void()> copyAction(const QString& text) const
    {
        if (!in.copy)
            return {};
        return [copy = in.copy, text] { copy(text); };
    }
    // The cell shows both teams, yet copying takes just one name: the home team, or the away team
    // when copyAway is set. The suffix is never copied.
    RadarCell teamCell(const QString& m, const QString& suffix = {}, bool copyAway = false) const
    {
        const auto [home, away] = Store::split(m);
        return {team(m) + suffix, false, {}, copyAction(copyAway ? away : home)};
    }
    // The text of the history column. Rows push it after all other cells because addHistoryColumn
    // appends its header at the end.
    static RadarCell recordTime(qint64 end, const QString& why) { return {hms(end) + u' ' + why}; }
    // Builds a tap action from a function that maps a row to match, market and bookmaker. It
    // captures the store's address instead of this, because the action does not keep the Shared
    // object alive.
    std::function<void(int)> jumpTo(std::function<std::tuple<QString, QString, QString>(int)> target) const
    {
        Store* store = &st;
        return [store, target = std::move(target)](int row) {
            const auto [m, mk, b] = target(row);
            store->jump(m, mk, b);
        };
    }
};

// Zero takes the up colour; a NaN fails the comparison and takes the down colour.
QColor sign(double v) { return v >= 0 ? Pal::up() : Pal::down(); }

// The rate is a fraction: 0.0123 becomes "1.23%".
QString rateText(double rate) { return fixed(rate * 100, 2) + u'%'; }

// A price of a quote at an index, or none when the quote or the index is missing.
std::optional<double> priceOf(const QConstRef& q, int index)
{
    // The null test has to come first, since the size is read through the quote.
    if (!q || index < 0 || index >= int(q->p.size()))
        return std::nullopt;
    return q->p[index];
}

// A missing quote gives an empty bookmaker, so callers can build labels and jump targets without
// testing for null.
QString bookOf(const QConstRef& q) { return q ? q->b : QString(); }

// A prefix test, so half-time ("ou_ht") and "_all" variants count as over/under too.
bool startsOu(const QString& mk) { return mk.startsWith(u"ou"); }

// The hits of one build in display order: the records are copied once and never moved, the
// order is a list of their indices.
template <class R> class Snapshot {
public:
    // order_ is sized from rows_, which works because rows_ is declared first and so initialised
    // first; list is already moved from by then. Reversing for newestFirst assumes that the list
    // arrives oldest first.
    Snapshot(std::vector<R> list, bool newestFirst) : rows_(std::move(list)), order_(rows_.size())
    {
        std::iota(order_.begin(), order_.end(), 0);
        if (newestFirst)
            std::reverse(order_.begin(), order_.end());
    }
    // Highest first; equal keys keep their order.
    template <class Key> void sortDescending(Key key)
    {
        // Keys are computed once per record and stored by record index, not by display position,
        // because order_ holds record indices. The sort starts from the present order, so ties
        // keep it: rates {0.01, 0.03, 0.01} loaded newest first start as 2, 1, 0 and end as 1, 2,
        // 0.
        std::vector<double> k(rows_.size());
        for (size_t i = 0; i < rows_.size(); ++i)
            k[i] = key(rows_[i]);
        std::stable_sort(order_.begin(), order_.end(), [&k](int a, int b) { return k[size_t(a)] > k[size_t(b)]; });
    }
    int size() const { return int(order_.size()); }
    // i is a display position from 0 to size() - 1; order_ translates it to the record. There is
    // no range check.
    const R& at(int i) const { return rows_[size_t(order_[size_t(i)])]; }

private:
    std::vector<R> rows_;
    std::vector<int> order_;
};

template <class R> std::shared_ptr<const Snapshot<R>> newestFirst(const std::vector<R>& list)
{
    return std::make_shared<const Snapshot<R>>(list, true);
}

// The snapshot is sorted while still private to this function and becomes const on return, so the
// closures sharing it can't see its order change.
template <class R, class Key> std::shared_ptr<const Snapshot<R>> byRate(std::vector<R> list, bool newestFirst, Key key)
{
    auto snap = std::make_shared<Snapshot<R>>(std::move(list), newestFirst);
    snap->sortDescending(key);
    return snap;
}

QString amountText(double v)
{
    // Whole amounts lose their decimals: 200.0 gives "200", 199.5 gives "199.50". The 1e15 bound
    // keeps the cast to qint64 in range, and infinities and NaN skip the cast.
    if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 1e15)
        return QString::number(qint64(v));
    return fixed(v, 2);
}

// Extends headers and widths together so they stay the same length. Call it after both have been
// assigned, as a later assignment would drop the extra column.
void addHistoryColumn(RadarTableDef& tableDef, bool history, double width)
{
    if (!history)
        return;
    tableDef.headers << QStringLiteral("记录时间");
    tableDef.widths.push_back(width);
}

} // namespace

namespace RadarTables {

RadarTableDef dash(const RadarTableInput& in)
{
    // Held by shared_ptr because the build closure outlives this call and needs the helpers for
    // every row.
    auto sh = std::make_shared<Shared>(in);
    RadarTableDef tableDef;
    tableDef.headers = {QStringLiteral("开赛时间"),        QStringLiteral("类型"),    QStringLiteral("联赛"),
                        QStringLiteral("球队 / 滚球比分"), QStringLiteral("盘口"),    QStringLiteral("A网"),
                        QStringLiteral("A网投注"),         QStringLiteral("A网金额"), QStringLiteral("B网"),
                        QStringLiteral("B网投注"),         QStringLiteral("B网金额"), QStringLiteral("总水"),
                        QStringLiteral("回报率")};
    tableDef.widths = {92, 120, 60, 220, 64, 72, 88, 76, 72, 88, 76, 52, 64};
    addHistoryColumn(tableDef, in.history, 110);

    std::shared_ptr<const Snapshot<DashHit>> rows;
    // History stays in time order, newest first. Live hits are ranked by return rate, with ties in
    // the order the source gives them.
    if (in.history) {
        rows = newestFirst(in.src.dashHistory());
    } else {
        rows = byRate(in.src.dashHits(), false, [](const DashHit& h) { return h.stake.rate(); });
        // The notices are worked out for the live table only. Rules that are missing, not an array
        // or empty all raise rulesNotice.
        const Json& s = in.src.settings(QStringLiteral("dash"));
        tableDef.offNotice = !JsonField::isTrue(s, RadarKeys::kOn);
        const Json* rules = JsonField::member(s, RadarKeys::kRules);
        tableDef.rulesNotice = !rules || !rules->is_array() || rules->empty();
    }
    tableDef.rowCount = rows->size();
    // Copied to a local because in is a reference that may be gone when build runs.
    const bool history = in.history;
    tableDef.build = [sh, rows, history](int i, const std::vector<double>&) {
        const DashHit& h = rows->at(i);
        // The side index from the stored record: anything but 0 reads as 1.
        const int sideA = h.side == 0 ? 0 : 1;
        // Book B takes the side opposite to A. With h.side 1, A has index 1 ("小" or "客") and B has
        // index 0 ("大" or "主").
        auto side = [&](bool bookA) {
            const int idx = bookA ? sideA : 1 - sideA;
            if (startsOu(h.mk))
                return idx == 0 ? QStringLiteral("大") : QStringLiteral("小");
            return idx == 0 ? QStringLiteral("主") : QStringLiteral("客");
        };
        auto odds = [](double v, const QString& fmt) {
            return fixed(v, 2) + (fmt == u"my" ? QStringLiteral("(马)") : QString());
        };
        // A type without a label of its own falls back to the market's label.
        QString type = Markets::radarTypeLabel(h.type);
        if (type.isEmpty())
            type = mkLabel(h.mk);
        QString team = Shared::team(h.m);
        if (!h.score.isEmpty())
            team += QStringLiteral("  [") + h.score + u']';
        const auto [home, away] = Store::split(h.m);
        const double rate = h.stake.rate();
        // The cells must follow the order of the headers above. The team cell is built by hand
        // because its text may carry the score, while its action copies the home name alone.
        RadarRow r = {
            {sh->kick(h.m)},
            {type},
            sh->leagueCell(h.m),
            {team, false, {}, sh->copyAction(home)},
            {sh->st.fmtLine(h.line)},
            {sh->st.bookLabel(bookOf(h.a))},
            {side(true) + u' ' + odds(h.oddsA, h.fmtA)},
            {amountText(h.stake.stakeA), true},
            {sh->st.bookLabel(bookOf(h.b))},
            {side(false) + u' ' + odds(h.oddsB, h.fmtB)},
            {amountText(h.stake.stakeB), true},
            {fixed(h.total, 2)},
            {rateText(rate), true, sign(rate)},
        };
        if (history)
            r.push_back(Shared::recordTime(h.end, h.why));
        return r;
    };
    tableDef.onTap = sh->jumpTo([rows](int i) {
        const DashHit& h = rows->at(i);
        return std::tuple{h.m, h.mk, bookOf(h.a)};
    });
    return tableDef;
}

RadarTableDef mis(const RadarTableInput& in, const QString& type)
{
    auto sh = std::make_shared<Shared>(in);
    RadarTableDef tableDef;
    tableDef.headers = {QStringLiteral("开赛时间"),       QStringLiteral("玩法"),      QStringLiteral("联赛"),
                        QStringLiteral("球队"),           QStringLiteral("主/大公司"), QStringLiteral("赔率"),
                        QStringLiteral("盘口"),           QStringLiteral("赔率"),      QStringLiteral("客/小公司"),
                        QStringLiteral("投注金额"),       QStringLiteral("回报率"),    QStringLiteral("盘差"),
                        QStringLiteral("最低 / 最高盈亏")};
    tableDef.widths = {90, 110, 60, 156, 80, 58, 100, 58, 80, 125, 66, 48, 116};
    addHistoryColumn(tableDef, in.history, 110);

    // Unlike the dash and 1X2 tables, history is ranked by rate here too. It is loaded newest
    // first, so among equal rates the latest record comes first.
    auto rate = [](const MisHit& h) { return h.rate; };
    std::shared_ptr<const Snapshot<MisHit>> rows;
    if (in.history) {
        rows = byRate(in.src.misHistory(), true, rate);
    } else {
        rows = byRate(in.src.misHits(), false, rate);
        tableDef.offNotice = !in.src.typedSettings(type).on;
    }
    tableDef.rowCount = rows->size();
    const bool history = in.history;
    tableDef.build = [sh, rows, history](int i, const std::vector<double>&) {
        const MisHit& h = rows->at(i);
        // Decides two cells at once. With a gap the line cell shows both lines as "A / B" and the
        // gap cell shows the number; without one, A's line stands for both and the gap cell reads
        // "同盘".
        const bool gap = h.gap > kEps; // false for NaN too
        // The quote's price minus 1 is what oddsIn converts, so 1.95 goes in as 0.95. The row
        // takes index 0 from quote a and index 1 from quote b; a missing price leaves the cell
        // blank.
        auto dd = [&](std::optional<double> price) { return price ? fixed(oddsIn(h.disp, *price - 1), 3) : QString(); };
        // A move of zero keeps the plain text colour.
        auto cl = [](int move) { return move >= 1 ? Pal::up() : move < 0 ? Pal::down() : Pal::text(); };
        // Either quote may be null, so each line is read only behind its own test.
        const QString lineA = h.a ? sh->st.fmtLine(h.a->l) : QString();
        const QString lineB = h.b ? sh->st.fmtLine(h.b->l) : QString();
        RadarRow r = {
            {sh->kick(h.m)},
            {mkLabel(h.mk) + (startsOu(h.mk) ? QStringLiteral(" 大↔小") : QStringLiteral(" 主↔客"))},
            sh->leagueCell(h.m),
            sh->teamCell(h.m),
            {sh->st.bookLabel(bookOf(h.a))},
            {dd(priceOf(h.a, 0)), false, cl(h.moveA)},
            {gap ? lineA + QStringLiteral(" / ") + lineB : lineA},
            {dd(priceOf(h.b, 1)), false, cl(h.moveB)},
            {sh->st.bookLabel(bookOf(h.b))},
            {fixed(h.stakeA, 2) + QStringLiteral(" / ") + fixed(h.stakeB, 2)},
            {rateText(h.rate), true, sign(h.rate)},
            {gap ? fixed(h.gap, 2) : QStringLiteral("同盘")},
            {fixed(h.minProfit, 1) + QStringLiteral(" / ") + fixed(h.maxProfit, 1)},
        };
        if (history)
            r.push_back(Shared::recordTime(h.end, h.why));
        return r;
    };
    tableDef.onTap = sh->jumpTo([rows](int i) {
        const MisHit& h = rows->at(i);
        return std::tuple{h.m, h.mk, bookOf(h.a)};
    });
    return tableDef;
}

RadarTableDef eu(const RadarTableInput& in)
{
    auto sh = std::make_shared<Shared>(in);
    RadarTableDef tableDef;
    tableDef.headers = {QStringLiteral("开赛时间"),    QStringLiteral("玩法"),
                        QStringLiteral("联赛"),        QStringLiteral("球队"),
                        QStringLiteral("盘口"),        QStringLiteral("主胜"),
                        QStringLiteral("平"),          QStringLiteral("客胜"),
                        QStringLiteral("回报率"),      QStringLiteral("投注额 主 / 平 / 客"),
                        QStringLiteral("保底盈亏(净)")};
    tableDef.widths = {92, 86, 60, 200, 56, 112, 112, 112, 70, 150, 96};
    addHistoryColumn(tableDef, in.history, 110);

    // Live hits are ranked by rate, while history keeps its time order.
    std::shared_ptr<const Snapshot<EuRec>> rows;
    if (in.history) {
        rows = newestFirst(in.src.euHistory());
    } else {
        rows = byRate(in.src.euHits(), false, [](const EuRec& h) { return h.rate; });
        tableDef.offNotice = !in.src.typedSettings(QStringLiteral("eu")).on;
    }
    tableDef.rowCount = rows->size();
    const bool history = in.history;
    tableDef.build = [sh, rows, history](int i, const std::vector<double>&) {
        const EuRec& h = rows->at(i);
        // Prices are shown as stored, without the minus 1 and odds conversion of the other tables.
        // A price that was found also proves that q is not null, so q->b can be read.
        auto px = [&](const QConstRef& q, int idx) {
            const auto price = priceOf(q, idx);
            return price ? sh->st.bookLabel(q->b) + u' ' + fixed(*price, 2) : QString();
        };
        // A market outside the three named below shows its raw key.
        QString market = h.mk;
        if (h.mk == u"1x2")
            market = QStringLiteral("胜平负");
        else if (h.mk == u"1x2_ht")
            market = QStringLiteral("半场胜平负");
        else if (h.mk == u"hh")
            market = QStringLiteral("让球胜平负");
        // At most three stakes, one per outcome; a shorter list simply gives a shorter text.
        QStringList stakes;
        for (size_t k = 0; k < h.stakes.size() && k < 3; ++k)
            stakes << fixed(h.stakes[k], 0);
        // Each outcome has its own quote: a at index 0, b at 1 and c at 2, so the three may come
        // from different bookmakers. Only "hh" has a line to show.
        RadarRow r = {
            {sh->kick(h.m)},
            {market},
            sh->leagueCell(h.m),
            sh->teamCell(h.m),
            {h.mk == u"hh" ? sh->st.fmtLine(h.line) : QString()},
            {px(h.a, 0)},
            {px(h.b, 1)},
            {px(h.c, 2)},
            {rateText(h.rate), true, sign(h.rate)},
            {stakes.join(QStringLiteral(" / "))},
            {fixed(h.minProfit, 1), false, sign(h.minProfit)},
        };
        if (history)
            r.push_back(Shared::recordTime(h.end, h.why));
        return r;
    };
    tableDef.onTap = sh->jumpTo([rows](int i) {
        const EuRec& h = rows->at(i);
        return std::tuple{h.m, h.mk, bookOf(h.a)};
    });
    return tableDef;
}

// Decimals for the water table, kept between 1 and 4: a missing setting reads as 0 and gives 1,
// while 7 gives 4. Clamping happens in 64 bits, before the narrowing to int, so a huge setting
// can't wrap round.
int waterDecimals(const Json& settings)
{
    const qint64 d = NumFmt::roundInt(JsonField::numberOr(settings, RadarKeys::kDec, 0.0));
    return int(std::clamp<qint64>(d, 1, 4));
}

RadarTableDef water(const RadarTableInput& in)
{
    auto sh = std::make_shared<Shared>(in);
    RadarTableDef tableDef;
    tableDef.headers = {QStringLiteral("开赛时间"), QStringLiteral("玩法"),     QStringLiteral("联赛"),
                        QStringLiteral("球队"),     QStringLiteral("公司"),     QStringLiteral("当前赔率"),
                        QStringLiteral("盘口"),     QStringLiteral("上次赔率"), QStringLiteral("赔率时间"),
                        QStringLiteral("赔率差")};
    tableDef.widths = {92, 84, 60, 220, 70, 80, 70, 70, 70, 60};
    addHistoryColumn(tableDef, in.history, 184);
    auto rows = newestFirst(in.history ? in.src.waterHistory() : in.src.waterHits());
    tableDef.rowCount = rows->size();
    // The decimals and the display format are read once and captured by value. A later change of
    // the settings shows only in a table made after it.
    const Json& s = in.src.settings(QStringLiteral("water"));
    const int d = waterDecimals(s);
    const Json* dispValue = JsonField::member(s, RadarKeys::kDisp);
    const QString disp = dispValue ? JsonUtil::textOfQ(*dispValue) : QString();
    const bool history = in.history;
    RadarSource src = in.src;
    tableDef.build = [sh, rows, history, d, disp, src](int i, const std::vector<double>&) {
        const WaterRec& h = rows->at(i);
        // The format is resolved for each row, as it can depend on the bookmaker as well as on the
        // setting.
        const QString fmt = src.fmtFor(disp, h.book);
        auto shown = [&](double price) { return fixed(oddsIn(fmt, price - 1), d); };
        const bool up = h.delta > 0;
        const QColor dir = up ? Pal::up() : Pal::down();
        // Only over/under markets name the side in the text. In the others the index still
        // matters: it selects which team name the team cell copies.
        QString market = mkLabel(h.mk);
        if (startsOu(h.mk))
            market += h.idx == 0 ? QStringLiteral(" 大") : QStringLiteral(" 小");
        // The difference is printed without its sign because the arrow and the colour give the
        // direction. It is the stored delta rounded to d decimals, not passed through the odds
        // conversion as the two prices are.
        RadarRow r = {
            {sh->kick(h.m)},
            {market},
            sh->leagueCell(h.m),
            sh->teamCell(h.m, {}, h.idx != 0),
            {sh->st.bookLabel(h.book)},
            {(up ? QStringLiteral("▲") : QStringLiteral("▼")) + shown(h.price), true, dir},
            {sh->st.fmtLine(h.line)},
            {shown(h.base)},
            {hms(h.t)},
            {fixed(std::fabs(h.delta), d), false, dir},
        };
        if (history)
            r.push_back(Shared::recordTime(h.end, h.why));
        return r;
    };
    tableDef.onTap = sh->jumpTo([rows](int i) {
        const WaterRec& h = rows->at(i);
        return std::tuple{h.m, h.mk, h.book};
    });
    return tableDef;
}

RadarTableDef line(const RadarTableInput& in)
{
    auto sh = std::make_shared<Shared>(in);
    RadarTableDef tableDef;
    tableDef.headers = {QStringLiteral("开赛时间"), QStringLiteral("玩法"),   QStringLiteral("联赛"),
                        QStringLiteral("球队"),     QStringLiteral("公司"),   QStringLiteral("主队/大"),
                        QStringLiteral("客队/小"),  QStringLiteral("新盘口"), QStringLiteral("旧盘口"),
                        QStringLiteral("旧盘时间"), QStringLiteral("盘口差")};
    tableDef.widths = {92, 120, 60, 220, 70, 70, 70, 80, 80, 70, 60};
    addHistoryColumn(tableDef, in.history, 184);
    auto rows = newestFirst(in.history ? in.src.lineHistory() : in.src.lineHits());
    tableDef.rowCount = rows->size();
    const bool history = in.history;
    // Captured by value in build, since in does not outlive this call.
    RadarSource src = in.src;
    tableDef.build = [sh, rows, history, src](int i, const std::vector<double>&) {
        const LineRec& h = rows->at(i);
        // The format comes from the display setting stored in the record, where the water table
        // uses the current setting. An index beyond the stored prices gives an empty cell.
        auto lp = [&](size_t k) {
            if (k >= h.prices.size())
                return QString();
            return fixed(oddsIn(src.fmtFor(h.disp, h.book), h.prices[k] - 1), 2);
        };
        const QColor dir = h.up ? Pal::up() : Pal::down();
        // Markets ending in "_all" are tagged as side lines, and a record without a time for its
        // old line leaves that cell blank.
        RadarRow r = {
            {sh->kick(h.m)},
            {mkLabel(h.mk) + (h.mk.endsWith(u"_all") ? QStringLiteral("（副盘）") : QString())},
            sh->leagueCell(h.m),
            sh->teamCell(h.m),
            {sh->st.bookLabel(h.book)},
            {lp(0)},
            {lp(1)},
            {(h.up ? QStringLiteral("▲") : QStringLiteral("▼")) + sh->st.fmtLine(h.line), true, dir},
            {sh->st.fmtLine(h.base)},
            {h.baseT ? hms(*h.baseT) : QString()},
            {fixed(h.steps, 1), false, dir},
        };
        if (history)
            r.push_back(Shared::recordTime(h.end, h.why));
        return r;
    };
    tableDef.onTap = sh->jumpTo([rows](int i) {
        const LineRec& h = rows->at(i);
        return std::tuple{h.m, h.mk, h.book};
    });
    return tableDef;
}

// Collects matching events newest first by walking the log backwards. cap limits the events
// returned, not those examined, so a narrow query may scan far back; a cap of 0 gives an empty
// list.
std::vector<Ev> histEvents(const Store& store, qint64 cleared, const QString& scope, const QString& query, int cap)
{
    // "half" covers both half-time markets and a single market key covers itself. Anything else,
    // including "full", means the two full-time markets.
    QStringList markets;
    if (scope == u"half")
        markets = {QStringLiteral("ah_ht"), QStringLiteral("ou_ht")};
    else if (scope == u"ah" || scope == u"ou" || scope == u"ah_ht" || scope == u"ou_ht")
        markets = {scope};
    else
        markets = {QStringLiteral("ah"), QStringLiteral("ou")};
    const QString q = query.trimmed().toLower();
    std::vector<Ev> out;
    QString hay;
    for (auto it = store.events().rbegin(); it != store.events().rend() && int(out.size()) < cap; ++it) {
        const Ev& e = *it;
        // Stopping here instead of skipping relies on ids growing along the log: once one is at or
        // below the cleared mark, all older ones are too.
        if (e.id <= cleared)
            break;
        // Side lines count with their main market: "ah_ht_all" is compared as "ah_ht". Chopping
        // shortens only the view, so the event's own key stays whole.
        QStringView mk(e.mk);
        if (mk.endsWith(u"_all"))
            mk.chop(4);
        bool inScope = false;
        for (const QString& m : markets)
            inScope = inScope || mk == m;
        if (!inScope)
            continue;
        // One search covers the match key, the league, the bookmaker's key and its label. With an
        // empty query none of this text is built.
        if (!q.isEmpty()) {
            hay.truncate(0); // keeps its buffer for the next event
            hay += e.m;
            hay += RadarMessage::lg(store, e.m);
            hay += e.b;
            hay += store.bookLabel(e.b);
            if (!hay.contains(q, Qt::CaseInsensitive))
                continue;
        }
        out.push_back(e);
    }
    return out;
}

RadarTableDef hist(const RadarTableInput& in, const QString& query)
{
    // Captured as a plain pointer by both closures, so the store has to outlive this table as
    // well.
    Store* st = &in.src.store();
    RadarTableDef tableDef;
    tableDef.headers = {QStringLiteral("时间"), QStringLiteral("开赛时间"), QStringLiteral("玩法"),
                        QStringLiteral("联赛"), QStringLiteral("球队"),     QStringLiteral("公司"),
                        QStringLiteral("盘口"), QStringLiteral("类型"),     QStringLiteral("变化")};
    tableDef.widths = {70, 92, 70, 60, 220, 70, 80, 90, 150};
    const QString scope =
        JsonField::textOr(in.src.settings(QStringLiteral("hist")), RadarKeys::kScope, QStringLiteral("full"));
    // histEvents already returns the newest first, so the snapshot must not reverse the list
    // again.
    auto rows = std::make_shared<const Snapshot<Ev>>(histEvents(*st, in.src.histCleared(), scope, query), false);
    tableDef.rowCount = rows->size();
    tableDef.build = [st, rows](int i, const std::vector<double>&) {
        const Ev& e = rows->at(i);
        QString type, change;
        QColor colour;
        // Every kind other than "line" is shown as a price change.
        if (e.kind == "line") {
            // Compares the sizes of the two lines, not the raw values. From size 0.5 to 0.75 the
            // difference is 0.25, a rise; from 0.5 to 0.5 it is 0, which falls through to "换边", a
            // change of side. kEps lets a difference of 0.125 count despite floating-point
            // rounding.
            const double size = Store::lineSize(e.mk, e.to) - Store::lineSize(e.mk, e.from);
            if (size >= 0.125 - kEps) {
                type = QStringLiteral("升盘");
                colour = Pal::up();
            } else if (size <= -0.125 + kEps) {
                type = QStringLiteral("降盘");
                colour = Pal::down();
            } else {
                type = QStringLiteral("换边");
                colour = Pal::text();
            }
            change = st->fmtLine(e.from) + QStringLiteral(" → ") + st->fmtLine(e.to);
        } else {
            // The direction comes from the stored prices, while the change text below shows them
            // converted for the market by the store.
            const bool rose = e.to > e.from;
            type = rose ? QStringLiteral("升水") : QStringLiteral("降水");
            colour = rose ? Pal::up() : Pal::down();
            if (startsOu(e.mk))
                type += e.idx == 0 ? QStringLiteral("(大)") : QStringLiteral("(小)");
            else
                type += e.idx == 0 ? QStringLiteral("(主)") : QStringLiteral("(客)");
            change = fixed(st->shown(e.mk, e.from), 3) + QStringLiteral(" → ") + fixed(st->shown(e.mk, e.to), 3);
        }
        // The line cell shows the line stored with the event. For a line event the old and new
        // lines are in the last cell.
        return RadarRow{
            {hms(e.t)},
            {RadarMessage::kick(*st, e.m)},
            {mkLabel(e.mk)},
            {shortLeague(RadarMessage::lg(*st, e.m))},
            {Shared::team(e.m)},
            {st->bookLabel(e.b)},
            {st->fmtLine(e.l)},
            {type, true, colour},
            {change},
        };
    };
    // Reads the same snapshot as build, so events that arrive after the table was made can't shift
    // the row a tap refers to.
    tableDef.onTap = [st, rows](int i) {
        const Ev& e = rows->at(i);
        st->jump(e.m, e.mk, e.b);
    };
    return tableDef;
}

} // namespace RadarTables
