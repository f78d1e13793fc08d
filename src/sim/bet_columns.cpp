/*
 * Turns a list of bets into parallel columns in one pass: numbers are copied, texts become ids
 * into tables of distinct texts, and row i of each column belongs to the bet at position i. One
 * constructor reads the bets themselves; the other cuts chosen rows out of a finished view and
 * takes over its text tables whole, so the ids keep their meaning. The destructor hands the
 * storage of a large view to a worker.
 */
#include "sim/bet_columns.h"

#include "sim/stats.h"

#include <QHash>
#include <QtConcurrent/QtConcurrentRun>
#include <cmath>
#include <limits>

namespace {

// Gives each distinct text a small integer, in order of first appearance.
class Ids {
public:
    // The table is filled in place and must outlive this object. An id is the table's size at
    // insertion, so nothing else may append to the table meanwhile.
    explicit Ids(QStringList& table) : table_(table) {}
    uint32_t operator()(const QString& text)
    {
        if (lastId_ != kNone && text == last_)
            return lastId_; // neighbouring bets mostly share plan, market and book
        auto it = ids_.constFind(text);
        if (it == ids_.constEnd()) {
            it = ids_.insert(text, uint32_t(table_.size()));
            table_ << text;
        }
        last_ = text;
        lastId_ = *it;
        return lastId_;
    }

private:
    // Marks that no text has been seen yet; without it an empty first text would equal the empty
    // last_ and get an id with no table entry.
    static constexpr uint32_t kNone = std::numeric_limits<uint32_t>::max();
    QStringList& table_;
    QHash<QString, uint32_t> ids_;
    QString last_;
    uint32_t lastId_ = kNone;
};

// Maps case by case, not by a cast, so the two enums need not share an order.
uint8_t statusOf(BetStatus s)
{
    switch (s) {
    case BetStatus::Pending: return BetColumns::Pending;
    case BetStatus::Settled: return BetColumns::Settled;
    case BetStatus::Void: return BetColumns::Void;
    case BetStatus::Other: break;
    }
    return BetColumns::OtherStatus;
}

} // namespace

BetColumns::BetColumns(BetList bets) : bets_(std::move(bets))
{
    const size_t n = bets_.size();
    status.resize(n);
    plan.resize(n);
    market.resize(n);
    league.resize(n);
    match.resize(n);
    live.resize(n);
    side.resize(n);
    reverse.resize(n);
    weekday.resize(n);
    way.resize(n);
    profit.resize(n);
    stake.resize(n);
    ts.resize(n);
    for (auto& c : ind)
        c.resize(n);
    QStringList books;
    Ids planId(plans), marketId(markets), leagueId(leagues), matchId(matches), sideId(sides), bookId(books);
    // A way is the signature text; its parts as ids find it without joining texts for every bet.
    QHash<QByteArray, uint32_t> wayOfParts;
    QHash<QString, uint32_t> wayOfSig;
    // Found once per process. It indexes the snapshot values below without a range check, so
    // "minute" has to stay an indicator key.
    static const int minute = indIndex(QStringLiteral("minute"));
    for (size_t i = 0; i < n; ++i) {
        const Bet& b = *bets_[i];
        status[i] = statusOf(b.status.value());
        plan[i] = planId(b.plan);
        market[i] = marketId(b.mk);
        league[i] = leagueId(b.league);
        match[i] = matchId(b.m);
        const SnapFacts::Values& v = b.inds();
        for (int k = 0; k < kIndCount; ++k)
            ind[size_t(k)][i] = v[size_t(k)];
        live[i] = betModeOf(b.cfgMode(), !std::isnan(v[size_t(minute)])) == QLatin1String("live");
        side[i] = sideId(b.cfgSide());
        reverse[i] = b.reversed();
        weekday[i] = uint8_t(b.weekday());
        profit[i] = b.profit;
        stake[i] = b.stake;
        ts[i] = b.ts;
        // Six 32-bit numbers, 24 bytes without padding, form the lookup key; live and reverse are
        // widened for that. The ids come from this pass's tables, so such a key means nothing
        // outside this constructor.
        const uint32_t parts[] = {plan[i], market[i], bookId(b.book), side[i], live[i], reverse[i]};
        const QByteArray key(reinterpret_cast<const char*>(parts), sizeof parts);
        auto w = wayOfParts.constFind(key);
        if (w == wayOfParts.constEnd()) {
            // Reached only for a new combination of parts. Two combinations may still give the
            // same signature, so the lookup by text comes before a new way is added: both then
            // point to one entry in ways.
            const QString sig = betSigOf(b.plan, live[i], b.mk, b.book, sides[qsizetype(side[i])], reverse[i]);
            auto s = wayOfSig.constFind(sig);
            if (s == wayOfSig.constEnd()) {
                s = wayOfSig.insert(sig, uint32_t(ways.size()));
                ways << sig;
            }
            w = wayOfParts.insert(key, *s);
        }
        way[i] = *w;
    }
}

BetColumns::BetColumns(const BetColumns& from, const std::vector<uint32_t>& keep)
    : plans(from.plans), markets(from.markets), leagues(from.leagues), matches(from.matches), sides(from.sides),
      ways(from.ways)
{
    // Row keep[i] of the old column becomes row i of the new one: with keep {0, 2, 5}, new row 1
    // is old row 2. The rows are not range-checked, and since the tables are copied whole, they
    // may list texts that no kept row uses.
    auto take = [&keep](auto& to, const auto& col) {
        to.resize(keep.size());
        for (size_t i = 0; i < keep.size(); ++i)
            to[i] = col[keep[i]];
    };
    take(bets_, from.bets_);
    take(status, from.status);
    take(plan, from.plan);
    take(market, from.market);
    take(league, from.league);
    take(match, from.match);
    take(live, from.live);
    take(side, from.side);
    take(reverse, from.reverse);
    take(weekday, from.weekday);
    take(way, from.way);
    take(profit, from.profit);
    take(stake, from.stake);
    take(ts, from.ts);
    for (int k = 0; k < kIndCount; ++k)
        take(ind[size_t(k)], from.ind[size_t(k)]);
}

BetColumns::~BetColumns()
{
    // Up to 200 bets are freed right here. Above that, the task below takes the members by move
    // and has an empty body: they are freed when the task itself is destroyed.
    if (bets_.size() <= kBetsOnWorker)
        return;
    // Megabytes of columns, and texts shared with the bets (their counts in other cores' caches):
    // letting go of them would cost the UI thread milliseconds.
    (void)QtConcurrent::run([b = std::move(bets_), s = std::move(status), p = std::move(plan), mk = std::move(market),
                             lg = std::move(league), m = std::move(match), l = std::move(live), sd = std::move(side),
                             r = std::move(reverse), wd = std::move(weekday), w = std::move(way),
                             pr = std::move(profit), st = std::move(stake), t = std::move(ts), i = std::move(ind),
                             ps = std::move(plans), mks = std::move(markets), lgs = std::move(leagues),
                             ms = std::move(matches), sds = std::move(sides), ws = std::move(ways)] {});
}

BetList BetColumns::betsAt(const std::vector<uint32_t>& rows) const
{
    // Copies references, so the records are shared with this view. A row given twice yields its
    // bet twice, and each row must be below size().
    BetList out;
    out.reserve(rows.size());
    for (uint32_t r : rows)
        out.push_back(bets_[r]);
    return out;
}
