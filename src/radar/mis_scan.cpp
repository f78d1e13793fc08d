/*
 * Searches for pairs of quotes on the same match and market, the home or over side of one against
 * the away or under side of another, whose stake split earns enough or loses little enough. A Scan
 * lives for one call of scanTool: it collects usable quotes, reads the groups, fixes the tie
 * order, then files and searches the quotes group by group. The steps must run in that order,
 * since candidates hold only indexes into the scan's vectors and ranking needs the finished book
 * and match lists. The best candidates become full hits and go to the hub's list through
 * RankedMerge.
 */
#include "radar/mis_scan.h"

#include "core/store.h"
#include "radar/dash_stake.h"
#include "radar/mis_stake.h"
#include "radar/radar_filters.h"
#include "radar/radar_hub.h"
#include "radar/radar_settings.h"
#include "radar/scan_support.h"

#include <QHash>
#include <QSet>
#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_map>

using namespace RadarSettings;

namespace MisScan {
namespace {

const QString kType = QStringLiteral("mis");
// The position is the market's number throughout: a bit in the group masks, the low bits of the
// filing key and a tie-breaker in the ranking. Reordering must keep totals at 1 and 3 for
// isTotals.
const char* const kMarkets[4] = {"ah", "ou", "ah_ht", "ou_ht"};

int marketIndex(QStringView mk)
{
    for (int i = 0; i < 4; ++i)
        if (mk == QLatin1StringView(kMarkets[i]))
            return i;
    return -1;
}

bool isTotals(int market) { return market == 1 || market == 3; }

// A quote offered to the groups: market, match and book worked out once per scan.
struct Offered {
    // Points at the store's own handle, not at a copy, so the store's quotes must stay unmodified
    // until the hits are built.
    const QRef* ref;
    int match;
    int market;
    int book;
};

// One quote filed under an entry. The odds stay 0 until fileQuotes has filed everything, because a
// later quote may still replace the slot.
struct Slot {
    const QRef* ref;
    int book;
    double line;
    qint64 t;
    double hkA = 0;    // home/over side, Hong Kong
    double hkB = 0;    // away/under side, Hong Kong
    double shownA = 0; // the same in the group's display form
    double shownB = 0;
};

// The quotes of one match and market that a group takes, with one slot per book and line.
struct Entry {
    int match;
    int market;
    std::vector<Slot> filed; // in filing order
};

// Facts about a match that hold for the whole scan. A match whose league is refused is remembered
// too, so the hub is asked only once.
struct MatchInfo {
    QString m;
    bool live = false;
    bool halfTime = false;
    bool league = true;
};

// A group with the quotes it files in this scan.
struct Group {
    const MisGroup* set;
    std::vector<Entry> entries;
};

// A qualifying pair, light until it reaches the best 150.
struct Cand {
    double rate;
    CalcRes res;
    double gap;
    int group;
    int entry;
    // Slot of the quote played on its home or over side; q is the slot played on its away or under
    // side.
    int p;
    int q;
    int moveA;
    int moveB;
};

// Lets filing compare lines exactly, bit for bit, with no tolerance.
quint64 lineBits(double l)
{
    quint64 bits;
    std::memcpy(&bits, &l, sizeof bits);
    return bits;
}

// Markets and types become bit masks over kMarkets: markets "ah" and "ou_ht" give bits 0 and 3, so
// 9. Names that kMarkets lacks are dropped.
MisGroup readGroup(const Json& j, int index)
{
    MisGroup g;
    g.index = index;
    g.json = j;
    g.enabled = JsonField::notFalse(j, RadarKeys::kEnabled);
    for (const QString& mk : RadarFilters::radarMarkets(kType, j))
        if (const int i = marketIndex(mk); i >= 0)
            g.markets |= 1u << i;
    for (const QString& t : RadarFilters::radarSelectedTypes(kType, j)) {
        const bool live = t.startsWith(u"live_");
        // Cuts five characters after "live_" and four otherwise: "live_ou_ht" sets bit 3 of
        // liveTypes, "pre_ou" bit 1 of preTypes.
        const int i = marketIndex(QStringView(t).mid(live ? 5 : 4));
        if (i >= 0)
            (live ? g.liveTypes : g.preTypes) |= 1u << i;
    }
    g.a = JsonField::textOr(j, RadarKeys::kA);
    g.b = JsonField::textOr(j, RadarKeys::kB);
    g.booksMode = !g.a.isEmpty() || !g.b.isEmpty();
    // Naming one book switches on books mode, but a pair needs two different ones; with one
    // missing or both equal the group is skipped.
    g.nothing = g.booksMode && (g.a.isEmpty() || g.b.isEmpty() || g.a == g.b);
    const QString legs = JsonField::textOr(j, RadarKeys::kLegs);
    g.disp = JsonField::textOr(j, RadarKeys::kDisp);
    g.legs = legs == u"home" ? 1 : legs == u"away" ? 2 : 0;
    g.sameCo = JsonField::isTrue(j, RadarKeys::kSameCo);
    g.useCo = JsonField::isTrue(j, RadarKeys::kUseCo);
    // A list that is not an array leaves the set empty, and with useCo on and no named books no
    // pair then passes.
    if (const Json* cos = JsonField::member(j, RadarKeys::kCos); cos && cos->is_array())
        for (const Json& c : *cos)
            g.cos.insert(JsonUtil::textOfQ(c));
    g.maxGap = JsonField::numberOr(j, RadarKeys::kMaxGap, 0.0);
    g.minGap = JsonField::numberOr(j, RadarKeys::kMinGap, 0.0);
    g.onlyGap = JsonField::isTrue(j, RadarKeys::kOnlyGap);
    g.low = JsonField::numberOr(j, RadarKeys::kLow, 0.0);
    g.maxLoss = JsonField::numberOr(j, RadarKeys::kMaxLoss, 0.0);
    g.minRate = JsonField::numberOr(j, RadarKeys::kMinRate, 0.0);
    g.preMin = JsonField::numberOr(j, RadarKeys::kPreMin, 0.0);
    g.skipMin = JsonField::numberOr(j, RadarKeys::kSkipMin, 0.0);
    g.fUp = JsonField::isTrue(j, RadarKeys::kFUp);
    g.fDown = JsonField::isTrue(j, RadarKeys::kFDown);
    g.fAny = JsonField::isTrue(j, RadarKeys::kFAny);
    g.calc = MisCalcSettings::from(j);
    // Prepared once for pairs in which book b takes the home or over side.
    g.calcRev = g.calc.reversed();
    return g;
}

// Direction of the quote's last move on side i (0 home or over, 1 away or under). It counts only
// while the quote is less than 60000 old by `now`; after that, or with no entry for the side, it
// is 0.
int moveOf(const Q& q, int i, qint64 now)
{
    if (now - q.t < 60000 && q.dirs.size() > i)
        return q.dirs[i];
    return 0;
}

// The order of hits: rate, highest first; equal rates by a fixed key (group, match, market, then
// both quotes' books and lines), so hits of equal rate keep their places from scan to scan.
struct Ranking {
    const std::vector<Group>* groups = nullptr;
    std::vector<int> matchRank; // by match id
    std::vector<int> bookRank;  // by book code

    bool keyLess(const Cand& x, const Cand& y) const
    {
        // Entry indexes mean something only inside their own group, so the group is compared first
        // and both entries are then read from it.
        if (x.group != y.group)
            return x.group < y.group;
        const Group& g = (*groups)[size_t(x.group)];
        const Entry& ex = g.entries[size_t(x.entry)];
        const Entry& ey = g.entries[size_t(y.entry)];
        if (ex.match != ey.match)
            return matchRank[size_t(ex.match)] < matchRank[size_t(ey.match)];
        if (ex.market != ey.market)
            return ex.market < ey.market;
        const Slot& ax = ex.filed[size_t(x.p)];
        const Slot& ay = ey.filed[size_t(y.p)];
        if (ax.book != ay.book)
            return bookRank[size_t(ax.book)] < bookRank[size_t(ay.book)];
        if (ax.line != ay.line)
            return ax.line < ay.line;
        const Slot& bx = ex.filed[size_t(x.q)];
        const Slot& by = ey.filed[size_t(y.q)];
        if (bx.book != by.book)
            return bookRank[size_t(bx.book)] < bookRank[size_t(by.book)];
        return bx.line < by.line;
    }
    bool operator()(const Cand& a, const Cand& b) const
    {
        // Rates must be finite here: a NaN would break the strict ordering that sorting relies on.
        // searchEntry filters them out.
        if (a.rate != b.rate)
            return a.rate > b.rate;
        return keyLess(a, b);
    }
};

// Collects qualifying pairs, holding no more than needed for the best 150.
struct Collector {
    const Ranking& better;
    std::vector<Cand> items;
    bool full = false;
    Cand worst{}; // the last of the best 150 once full

    // Until the first pruning nothing is cut, so the limit is minus infinity.
    double cutRate() const { return full ? worst.rate : -std::numeric_limits<double>::infinity(); }
    void add(const Cand& c)
    {
        // `worst` may be out of date between prunings, but the real 150th place can only be
        // better, so nothing that belongs is refused.
        if (full && !better(c, worst))
            return;
        items.push_back(c);
        // Pruning in batches avoids a sort per pair. The list can grow past 150 again afterwards,
        // which is why scanTool ranks it once more.
        if (items.size() >= 4096) {
            ScanSupport::pruneToTop(items, MisScan::kMaxHits, better);
            worst = *std::max_element(items.begin(), items.end(), better);
            full = true;
        }
    }
};

// The pair search of one candidates entry of one group.
void searchEntry(const Group& group, int gi, int ei, const std::vector<QString>& books, qint64 now, Collector& out)
{
    const MisGroup& g = *group.set;
    // Read once per entry. It can lag behind while pairs are added, which only lets more through
    // to the check in add.
    const double cutRate = out.cutRate();
    const Entry& e = group.entries[size_t(ei)];
    const bool totals = isTotals(e.market);
    const int n = int(e.filed.size());
    // Both loops cover all slots, so two quotes are tried in both roles: first one as home or
    // over, then the other.
    for (int pi = 0; pi < n; ++pi) {
        const Slot& ps = e.filed[size_t(pi)];
        const Q& p = **ps.ref;
        const double oddsA = ps.hkA;
        if (!(oddsA > 0))
            continue;
        for (int qi = 0; qi < n; ++qi) {
            if (qi == pi)
                continue;
            const Slot& qs = e.filed[size_t(qi)];
            if (ps.book == qs.book && !g.sameCo)
                continue;
            bool reversed = false;
            if (g.booksMode) {
                const QString& pb = books[size_t(ps.book)];
                const QString& qb = books[size_t(qs.book)];
                // Normal means book a on the home or over side. legs 1 keeps only that
                // arrangement, legs 2 only the reverse, 0 both.
                const bool normal = pb == g.a && qb == g.b;
                reversed = pb == g.b && qb == g.a;
                if (!normal && !reversed)
                    continue;
                if ((g.legs == 1 && reversed) || (g.legs == 2 && normal))
                    continue;
            } else if (g.useCo) {
                if (!g.cos.contains(books[size_t(ps.book)]) || !g.cos.contains(books[size_t(qs.book)]))
                    continue;
            }
            // The gap is positive when the two lines leave room between them: over 2.5 with under
            // 3 gives 0.5, over 3 with under 2.5 gives -0.5 and is refused. A maxGap of 0 allows
            // equal lines only.
            const double gap = totals ? qs.line - ps.line : ps.line - qs.line;
            if (gap < -kEps || gap > g.maxGap + kEps || (g.onlyGap && gap < g.minGap - kEps))
                continue;
            const Q& q = **qs.ref;
            const double oddsB = qs.hkB;
            if (!(oddsB > 0) || std::min(oddsA, oddsB) < g.low - kEps)
                continue;
            const MisCalcSettings& cs = reversed ? g.calcRev : g.calc;
            // Settings are percentages, rates fractions. A pair with a gap may lose up to maxLoss,
            // so 2 gives -0.02; equal lines must earn minRate, so 1 gives 0.01.
            const double threshold = (gap > kEps ? -g.maxLoss : g.minRate) / 100 - kEps;
            // The quick bound is not used for totals whose lower line is below 0.75; over 0.5, for
            // example, goes straight to the full calculation.
            if (!totals || std::min(ps.line, qs.line) >= 0.75 - kEps) {
                // Most pairs cannot reach the limit (or the best 150) whatever the split: skip them.
                const double ceiling = rateCeiling(cs, ps.shownA, qs.shownB) + kEps;
                if (ceiling < threshold || ceiling < cutRate)
                    continue;
            }
            const CalcRes res = calcShown(totals, cs, ps.line, ps.shownA, qs.line, qs.shownB);
            if (!(res.stakeA > 0) || !(res.stakeB > 0))
                continue;
            // The worst outcome per unit staked: stakes 520 and 480 with a minimum profit of 15
            // give 0.015.
            const double rate = res.minProfit / (res.stakeA + res.stakeB);
            if (!std::isfinite(rate))
                continue;
            // Strictly below, so a pair that ties with the cut still reaches add, where the key
            // decides.
            if (rate < threshold || rate < cutRate)
                continue; // below the limit, or below what the best 150 already hold
            const int moveA = moveOf(p, 0, now), moveB = moveOf(q, 1, now);
            // The ticked filters are alternatives and either side may satisfy them: with fUp and
            // fDown on, moves 0 and -1 pass through fDown. With none ticked, pairs pass unmoved as
            // well.
            if (g.fUp || g.fDown || g.fAny) {
                const bool pass = (g.fUp && (moveA >= 1 || moveB >= 1)) || (g.fDown && (moveA < 0 || moveB < 0))
                    || (g.fAny && (moveA != 0 || moveB != 0));
                if (!pass)
                    continue;
            }
            out.add({rate, res, gap, gi, ei, pi, qi, moveA, moveB});
        }
    }
}

// One scan of the mis radar: the quotes, the groups and what they found, each step a function.
struct Scan {
    RadarHub& hub;
    const Store& store;
    const qint64 now;
    std::vector<MatchInfo> matches;
    QHash<QString, int> matchIndex;
    std::vector<QString> books;
    QHash<QString, int> bookIndex;
    std::vector<Offered> offered;
    std::vector<Group> groups;
    Ranking ranking;

    Scan(RadarHub& h, qint64 t) : hub(h), store(*h.store()), now(t) {}

    int matchOf(const Q& q, bool leagueOnly)
    {
        auto mi = matchIndex.constFind(q.m);
        if (mi != matchIndex.constEnd())
            return mi.value();
        MatchInfo info;
        info.m = q.m;
        const auto lv = store.live().find(q.m);
        info.live = lv != store.live().end();
        info.halfTime = info.live && lv->second.phase() == 2;
        info.league = !leagueOnly || hub.leagueAllowed(kType, q.m);
        matches.push_back(std::move(info));
        const int match = int(matches.size()) - 1;
        matchIndex.insert(q.m, match);
        return match;
    }

    // Codes follow first appearance, so they are not alphabetical; rank supplies the order by
    // name.
    int bookOf(const QString& b)
    {
        auto bi = bookIndex.constFind(b);
        if (bi != bookIndex.constEnd())
            return bi.value();
        books.push_back(b);
        const int book = int(books.size()) - 1;
        bookIndex.insert(b, book);
        return book;
    }

    // Every quote once: the groups differ only in what they take of it.
    void offerQuotes()
    {
        offered.reserve(store.quotes().size() + store.altQuotes().size());
        const bool leagueOnly = hub.typedSettings(kType).leagueOnly;
        // Later steps read p[0] and p[1] unchecked, so quotes with fewer than two prices must stop
        // here. Books get a code only once a quote has passed all tests.
        auto offer = [&](const QRef& ref) {
            if (!ref)
                return;
            const Q& q = *ref;
            if (store.isSusp(q.m, q.b))
                return;
            const int market = marketIndex(ScanSupport::baseMarket(q.mk));
            if (market < 0 || q.p.size() < 2)
                return;
            const int match = matchOf(q, leagueOnly);
            if (!matches[size_t(match)].league)
                return;
            offered.push_back({&ref, match, market, bookOf(q.b)});
        };
        for (const auto& [k, ref] : store.quotes())
            offer(ref);
        for (const auto& [k, ref] : store.altQuotes())
            offer(ref);
    }

    // Disabled groups are kept, so a position here matches the hub's list; the hit key uses it.
    void readGroups()
    {
        for (const MisGroup& g : hub.misGroups())
            groups.push_back({&g, {}});
    }

    // The fixed order of matches and books that equal rates fall back on.
    void rank()
    {
        ranking.groups = &groups;
        // Sorts the ids, then inverts the result: books coded 0 "c", 1 "a", 2 "b" sort to 1, 2, 0,
        // so their ranks are 2, 0, 1. Comparing ranks spares string comparisons for tied
        // candidates.
        auto rankOf = [](size_t n, auto less) {
            std::vector<int> order(n), rank(n);
            for (size_t i = 0; i < n; ++i)
                order[i] = int(i);
            std::sort(order.begin(), order.end(), less);
            for (size_t r = 0; r < n; ++r)
                rank[size_t(order[r])] = int(r);
            return rank;
        };
        ranking.matchRank =
            rankOf(matches.size(), [&](int x, int y) { return matches[size_t(x)].m < matches[size_t(y)].m; });
        ranking.bookRank = rankOf(books.size(), [&](int x, int y) { return books[size_t(x)] < books[size_t(y)]; });
    }

    // File the quotes: match and market, then book and line; a later move replaces.
    void fileQuotes(Group& group) const
    {
        const MisGroup& g = *group.set;
        std::unordered_map<quint64, int> entryOf;
        for (const Offered& o : offered) {
            if (!(g.markets & (1u << o.market)))
                continue;
            if (g.booksMode && books[size_t(o.book)] != g.a && books[size_t(o.book)] != g.b)
                continue;
            // Three low bits hold the market, the rest the match: match 5, market 2 gives 42. More
            // than eight markets would need a wider shift.
            const quint64 ek = (quint64(o.match) << 3) | quint64(o.market);
            // The index is taken before the entry is pushed, so a new key points at the element
            // about to be added.
            auto [it, inserted] = entryOf.try_emplace(ek, int(group.entries.size()));
            if (inserted)
                group.entries.push_back({o.match, o.market, {}});
            Entry& e = group.entries[size_t(it->second)];
            const Q& q = **o.ref;
            const quint64 lb = lineBits(q.l);
            bool filed = false;
            for (Slot& s : e.filed) {
                if (s.book == o.book && lineBits(s.line) == lb) {
                    // Only a strictly later time replaces; on equal times the first offered stays,
                    // which puts main quotes ahead of alternative ones.
                    if (s.t < q.t)
                        s = {o.ref, o.book, q.l, q.t};
                    filed = true;
                    break;
                }
            }
            if (!filed)
                e.filed.push_back({o.ref, o.book, q.l, q.t});
        }
        const QString disp = g.calc.malay ? QStringLiteral("my") : QStringLiteral("hk");
        for (Entry& e : group.entries) {
            for (Slot& s : e.filed) {
                // Prices include the stake, Hong Kong odds do not: 1.95 becomes 0.95. The shown
                // odds use the form the calculator settings expect.
                s.hkA = (*s.ref)->p[0] - 1;
                s.hkB = (*s.ref)->p[1] - 1;
                s.shownA = oddsIn(disp, s.hkA);
                s.shownB = oddsIn(disp, s.hkB);
            }
        }
    }

    // The pair search over the entries of a group that its time, range and type rules take.
    void searchGroup(int gi, Collector& cands) const
    {
        const Group& group = groups[size_t(gi)];
        const MisGroup& g = *group.set;
        // A match can have several entries in a group, one per market, so its range answer is
        // kept.
        QHash<int, bool> rangeOk;
        for (int ei = 0; ei < int(group.entries.size()); ++ei) {
            const Entry& e = group.entries[size_t(ei)];
            if (e.filed.size() < 2)
                continue;
            const MatchInfo& mi = matches[size_t(e.match)];
            if (mi.halfTime)
                continue;
            auto r = rangeOk.find(e.match);
            if (r == rangeOk.end())
                r = rangeOk.insert(e.match, RadarFilters::radarRangeAllowed(store, g.json, mi.m));
            if (!r.value())
                continue;
            if (!((mi.live ? g.liveTypes : g.preTypes) & (1u << e.market)))
                continue;
            // The kick-off window applies only before the match has started.
            if (!mi.live && !ScanSupport::kickWindowOk(store, mi.m, g.preMin, g.skipMin, now))
                continue;
            searchEntry(group, gi, ei, books, now, cands);
        }
    }

    // The candidates of every enabled group.
    std::vector<Cand> candidates()
    {
        // One collector serves all groups, so strong pairs from earlier groups raise the cut for
        // later ones.
        Collector cands{ranking, {}};
        for (int gi = 0; gi < int(groups.size()); ++gi) {
            Group& g = groups[size_t(gi)];
            if (!g.set->enabled || g.set->nothing)
                continue;
            fileQuotes(g);
            searchGroup(gi, cands);
        }
        // A member of a local is not moved implicitly; without std::move the whole list would be
        // copied.
        return std::move(cands.items);
    }

    const QRef& quoteOf(const Cand& c, int slot) const
    {
        return *groups[size_t(c.group)].entries[size_t(c.entry)].filed[size_t(slot)].ref;
    }

    MisHit hitOf(const Cand& c) const
    {
        const Group& g = groups[size_t(c.group)];
        const Entry& e = g.entries[size_t(c.entry)];
        const QRef& qa = quoteOf(c, c.p);
        const QRef& qb = quoteOf(c, c.q);
        MisHit hit;
        // Odds and time stay out of the key, so a pair keeps it from scan to scan while its prices
        // move.
        hit.key = QString::number(c.group) + u'|' + matches[size_t(e.match)].m + u'|'
            + QLatin1StringView(kMarkets[e.market]) + u'|' + qa->b + u'|' + RadarRecords::lineText(qa->l) + u'|' + qb->b
            + u'|' + RadarRecords::lineText(qb->l);
        hit.m = matches[size_t(e.match)].m;
        hit.mk = QLatin1StringView(kMarkets[e.market]);
        hit.a = qa;
        hit.b = qb;
        hit.oddsA = hit.a->p[0] - 1;
        hit.oddsB = hit.b->p[1] - 1;
        hit.gap = c.gap;
        hit.stakeA = c.res.stakeA;
        hit.stakeB = c.res.stakeB;
        hit.minProfit = c.res.minProfit;
        hit.maxProfit = c.res.maxProfit;
        hit.rate = c.rate;
        hit.t = now;
        hit.disp = g.set->disp;
        hit.moveA = c.moveA;
        hit.moveB = c.moveB;
        return hit;
    }
};

} // namespace

bool scanTool(RadarHub& hub, qint64 now, const RecordFn& record)
{
    Scan scan(hub, now);
    scan.offerQuotes();
    scan.readGroups();
    scan.rank();
    const std::vector<Cand> best = ScanSupport::rankTop(scan.candidates(), kMaxHits, scan.ranking);

    ScanSupport::RankedMerge<MisHit> merge(hub, kType, RadarScanAccess::misHits(hub));
    for (const Cand& c : best) {
        MisHit hit = scan.hitOf(c);
        const MisGroup& g = *scan.groups[size_t(c.group)].set;
        // Built before the call, because offer receives the hit by move.
        const QString pushKey = hit.a->b + u'|' + hit.b->b + u'|' + hit.key;
        merge.offer(std::move(hit), g.json, g.index, pushKey, record);
    }
    return merge.finish();
}

} // namespace MisScan

std::vector<MisGroup> parseMisGroups(const Json& misSettings)
{
    std::vector<MisGroup> out;
    int i = 0;
    for (const Json& j : radarGroups(MisScan::kType, misSettings))
        out.push_back(MisScan::readGroup(j, i++));
    return out;
}
