// Indicator values of one scanned quote.
#include "sim/engine.h"
#include "sim/ind_values.h"
#include "sim/scan_index.h"

#include <algorithm>
#include <cmath>

// ---------------------------------------------------------------- the map

const std::array<int, kIndCount>& indWriteOrder()
{
    using namespace IK;
    // The order in which toJson writes the keys, apart from the order of the enum. Each indicator
    // has to stand here exactly once: toJson appends without looking for an earlier key, so a
    // repeated entry would be written twice and a left out one would never be written.
    static const std::array<int, kIndCount> order{
        totalWater,  preAh,         preOu,         liveAh,          liveOu,       openAh,      openOu,    nowVsOpen,
        preVsOpenAh, preVsOpenOu,   lineDiff,      xAhGap,          xOverAh,      xUnderAh,    xOuGap,    minute,
        goalsTotal,  goalsStrong,   goalsWeak,     goalDiff,        goalsSame,    lineGap,     redStrong, redWeak,
        yellowTotal, yellowStrong,  yellowWeak,    cornerTotal,     cornerStrong, cornerWeak,  htTotal,   htStrong,
        htWeak,      possStrong,    possWeak,      possDiff,        attStrong,    attWeak,     attTotal,  dangStrong,
        dangWeak,    dangTotal,     dangDiff,      shotStrong,      shotWeak,     shotTotal,   shotDiff,  onStrong,
        onWeak,      onTotal,       onDiff,        offStrong,       offWeak,      offTotal,    waterMove, lineMove,
        price,       sideWaterMove, openSideWater, sideWaterVsOpen, bookCount,    priceVsBest, dashRate};
    return order;
}

// Missing values leave no key at all, while Null ones are written as a JSON null, so a reader can
// tell "not worked out" from "worked out, no answer". With withSh a last key "_sh" holds the
// strong side: 1.0 for home, 0.0 for away, null when neither is known.
Json IndMap::toJson(bool withSh) const
{
    Json out = Json::object();
    // Every key comes once: appended without the object's search for an earlier one.
    auto& obj = out.get_ref<Json::object_t&>();
    // Reserved to the size it gets: a bet keeps it, and a first tick makes many at once.
    obj.reserve(size_t(std::count_if(st.begin(), st.end(), [](uint8_t s) { return s != Missing; })) + (withSh ? 1 : 0));
    const auto& table = indTable();
    for (int k : indWriteOrder()) {
        const uint8_t s = st[size_t(k)];
        if (s != Missing)
            obj.emplace_back(table[size_t(k)].key, s == Null ? Json(nullptr) : Json(v[size_t(k)]));
    }
    if (withSh)
        obj.emplace_back("_sh", strongHome ? Json(*strongHome ? 1.0 : 0.0) : Json(nullptr));
    return out;
}

// ---------------------------------------------------------------- the values

namespace {

// A quote's prices as last read, when it has two at least.
const ScanIndex::BookQuote::Now* twoPrices(const ScanIndex::BookQuote* q, quint32 reads)
{
    // With fewer than two prices the quote counts as absent, so callers need only test the pointer
    // before reading p0 and p1.
    return q && q->now(reads).np >= 2 ? &q->now(reads) : nullptr;
}

// The opening line and prices at an offset of a match's opening list (the layout Store::openOf
// reads); none for no offset, a short list or a price that is not above 0.
std::optional<OpenLine> openIn(const std::vector<double>* v, int off)
{
    // Each opening is three numbers in a row: line, first price, second price. The largest offset
    // openOffset gives is 12, which reads up to index 14, inside the 18 asked for here. An offset
    // of -1 ends here as "no opening".
    if (off < 0 || !v || v->size() < 18)
        return std::nullopt;
    const auto& x = *v;
    // Written as a negated "both above 0" so that a NaN price is refused too.
    if (!(x[size_t(off + 1)] > 0 && x[size_t(off + 2)] > 0))
        return std::nullopt;
    return OpenLine{x[size_t(off)], {x[size_t(off + 1)], x[size_t(off + 2)]}};
}

constexpr int kAhOff = 0;
constexpr int kOuOff = 3;

} // namespace

// Where a market's opening triple starts in the opening list. Markets without one get -1, which
// openIn turns into no opening.
int openOffset(const QString& mk)
{
    if (mk == u"ah")
        return kAhOff;
    if (mk == u"ou")
        return kOuOff;
    if (mk == u"ah_ht")
        return 9;
    if (mk == u"ou_ht")
        return 12;
    return -1;
}

namespace {

// Finds the opening list of the run's book for this match and remembers it in mi.opens. The
// pointer leads into the store's own entry, so it holds only while that entry stays in place.
const std::vector<double>* openListOf(const Store& store, const ScanRun& run, ScanIndex::MatchInfo& mi)
{
    for (const auto& [book, list] : mi.opens)
        if (book == run.book)
            return list;
    const std::vector<double>* list = nullptr;
    if (!store.openOdds().empty())
        if (auto o = store.openOdds().find(Store::openKey(mi.m, run.plan->book)); o != store.openOdds().end())
            list = &o->second;
    // A null is remembered as well: later calls for a match without openings then stop at the loop
    // above and do not build the key and search the store again.
    mi.opens.emplace_back(run.book, list);
    return list;
}

} // namespace

// Works out the values that are the same for both sides of the quote; sideInds adds those of one
// side. It must run first for a given at, because it leaves at.open and at.base there for sideInds
// to read.
void SimEngine::computeInds(const ScanRun& run, const ScanAt& at, IndMap& out)
{
    using namespace IK;
    const quint32 reads = scanIndex->reads;
    const ScanIndex::BookQuote::Now& q = at.q->now(reads);
    ScanIndex::MatchInfo& mi = *at.mi;
    const QString& m = mi.m;
    const QString& mk = run.plan->market;
    const double l = q.l;
    const double P0 = q.p0;
    const double P1 = q.p1;
    const Live* L = mi.live;
    static const QString kAh = QStringLiteral("ah");
    static const QString kOu = QStringLiteral("ou");

    const ScanIndex::BookQuote::Now* AH = twoPrices(mi.quoteIn(mi.ahGroup, run.book), reads);
    const ScanIndex::BookQuote::Now* OU = twoPrices(mi.quoteIn(mi.ouGroup, run.book), reads);
    const std::vector<double>* openList = openListOf(store, run, mi);
    at.open = openList;
    const std::optional<OpenLine> openAhL = openIn(openList, kAhOff);
    const std::optional<OpenLine> openOuL = openIn(openList, kOuOff);
    // The two full openings are already read above; only another market's offset needs a further
    // read.
    const std::optional<OpenLine> openMk = run.openOff == kAhOff ? openAhL
        : run.openOff == kOuOff                                  ? openOuL
                                                                 : openIn(openList, run.openOff);

    // The tracked closing lines of this book; a missing one is asked of the server.
    const Track* track = trackOf(at);
    // Handicap lines come back without their sign, so they compare with the other handicap sizes
    // here; the sign matters only to strongSide. A missing line gives none now and is requested
    // through fetchPre, so a later scan may have it.
    auto preOf = [&](const QString& market, const QString& key) -> std::optional<double> {
        if (track)
            if (auto v = track->pre.find(key); v != track->pre.end())
                return market == kAh ? std::fabs(v->second) : v->second;
        fetchPre(run, m, market);
        return std::nullopt;
    };
    out.strongHome = strongSide(run, at, openList, true);
    const std::optional<bool> sh = out.strongHome;
    // S picks the strong side's figure from a home and away pair and W the weak side's. Both give
    // none while the strong side is unknown. With home strong and a score of 2:1, S gives 2 and W
    // gives 1; with away strong they swap.
    auto S = [&](double home, double away) -> std::optional<double> {
        if (!sh)
            return std::nullopt;
        return *sh ? home : away;
    };
    auto W = [&](double home, double away) -> std::optional<double> {
        if (!sh)
            return std::nullopt;
        return *sh ? away : home;
    };

    // Prices include the stake, so 1 comes off each: 1.95 and 1.93 give 0.95 + 0.93 = 1.88.
    const double totalW = (P0 - 1) + (P1 - 1);
    out.set(totalWater, totalW);
    std::optional<double> preAhV, preOuV;
    if (L) {
        preAhV = preOf(kAh, run.trackKey);
        preOuV = preOf(kOu, run.ouTrackKey);
        out.setOpt(preAh, preAhV);
        out.setOpt(preOu, preOuV);
        out.setOpt(liveAh, AH ? std::optional<double>(std::fabs(AH->l)) : std::nullopt);
        out.setOpt(liveOu, OU ? std::optional<double>(OU->l) : std::nullopt);
    }
    out.setOpt(openAh, openAhL ? std::optional<double>(std::fabs(openAhL->line)) : std::nullopt);
    out.setOpt(openOu, openOuL ? std::optional<double>(openOuL->line) : std::nullopt);
    out.setOpt(nowVsOpen,
               openMk ? std::optional<double>(Store::lineSize(mk, l) - Store::lineSize(mk, openMk->line))
                      : std::nullopt);
    if (L) {
        out.setOpt(preVsOpenAh,
                   preAhV && openAhL ? std::optional<double>(*preAhV - std::fabs(openAhL->line)) : std::nullopt);
        out.setOpt(preVsOpenOu, preOuV && openOuL ? std::optional<double>(*preOuV - openOuL->line) : std::nullopt);
    }
    // A live match has both closing lines from above, and reusing them avoids a second request.
    // Before the match only the line of the quote's own market is looked up. Other markets have no
    // closing line to compare with and get null.
    if (run.mk == run.ahId || run.mk == run.ouId) {
        const bool isAh = run.mk == run.ahId;
        const std::optional<double> p =
            L ? (isAh ? preAhV : preOuV) : preOf(isAh ? kAh : kOu, isAh ? run.trackKey : run.ouTrackKey);
        out.setOpt(lineDiff, p ? std::optional<double>(Store::lineSize(mk, l) - *p) : std::nullopt);
    } else {
        out.setNull(lineDiff);
    }
    // These gaps need to know which handicap price is the strong side's. With prices 1.90 and 2.00
    // and home strong, xAhGap is 0.90 - 1.00 = -0.10; with away strong it is +0.10. The two totals
    // gaps measure over and under against the same strong side price.
    if (AH && sh) {
        const double s = *sh ? AH->p0 : AH->p1;
        const double w = *sh ? AH->p1 : AH->p0;
        out.set(xAhGap, (s - 1) - (w - 1));
        if (OU) {
            out.set(xOverAh, (OU->p0 - 1) - (s - 1));
            out.set(xUnderAh, (OU->p1 - 1) - (s - 1));
        }
    }
    if (OU)
        out.set(xOuGap, OU->p0 - OU->p1);

    if (L) {
        const double h = L->g(0), a = L->g(1);
        out.set(minute, L->minNow());
        out.set(goalsTotal, h + a);
        out.setOpt(goalsStrong, S(h, a));
        out.setOpt(goalsWeak, W(h, a));
        // S and W can be dereferenced here because both have a value whenever sh has one.
        out.setOpt(goalDiff, sh ? std::optional<double>(*S(h, a) - *W(h, a)) : std::nullopt);
        out.set(goalsSame, h == a ? 1 : 0);
        // For totals markets, the goals still needed to reach the line: a line of 2.5 at 1:0
        // leaves 1.5. Other markets get no value.
        out.setOpt(lineGap, run.ou || mk.startsWith(kOu) ? std::optional<double>(l - (h + a)) : std::nullopt);
        const double rh = L->g(3), ra = L->g(4), yh = L->g(5), ya = L->g(6), ch = L->g(7), ca = L->g(8);
        out.setOpt(redStrong, S(rh, ra));
        out.setOpt(redWeak, W(rh, ra));
        out.set(yellowTotal, yh + ya);
        out.setOpt(yellowStrong, S(yh, ya));
        out.setOpt(yellowWeak, W(yh, ya));
        out.set(cornerTotal, ch + ca);
        out.setOpt(cornerStrong, S(ch, ca));
        out.setOpt(cornerWeak, W(ch, ca));
        const MState* st = stateOf(at);
        if (st && st->htHome && st->htAway) {
            const double hh = *st->htHome, ha = *st->htAway;
            out.set(htTotal, hh + ha);
            out.setOpt(htStrong, S(hh, ha));
            out.setOpt(htWeak, W(hh, ha));
        }
    }

    // The list holds home and away figures in pairs, kind k at 2k and 2k + 1. A negative figure
    // means there is none.
    if (mi.tech && mi.tech->size() >= 24) {
        const std::vector<double>& t = *mi.tech;
        auto side = [&](int kind, bool strong) -> std::optional<double> {
            const double hv = t[size_t(2 * kind)], av = t[size_t(2 * kind + 1)];
            const std::optional<double> v = strong ? S(hv, av) : W(hv, av);
            return v && *v >= 0 ? v : std::nullopt;
        };
        // A total needs both figures but not the strong side, so it can be known while the two
        // side values are not.
        auto total = [&](int kind) -> std::optional<double> {
            const double hv = t[size_t(2 * kind)], av = t[size_t(2 * kind + 1)];
            return hv >= 0 && av >= 0 ? std::optional<double>(hv + av) : std::nullopt;
        };
        auto diff = [&](int kind) -> std::optional<double> {
            const auto s = side(kind, true), w = side(kind, false);
            return s && w ? std::optional<double>(*s - *w) : std::nullopt;
        };
        out.setOpt(possStrong, side(0, true));
        out.setOpt(possWeak, side(0, false));
        out.setOpt(possDiff, diff(0));
        out.setOpt(attStrong, side(1, true));
        out.setOpt(attWeak, side(1, false));
        out.setOpt(attTotal, total(1));
        out.setOpt(dangStrong, side(2, true));
        out.setOpt(dangWeak, side(2, false));
        out.setOpt(dangTotal, total(2));
        out.setOpt(dangDiff, diff(2));
        out.setOpt(shotStrong, side(3, true));
        out.setOpt(shotWeak, side(3, false));
        out.setOpt(shotTotal, total(3));
        out.setOpt(shotDiff, diff(3));
        out.setOpt(onStrong, side(4, true));
        out.setOpt(onWeak, side(4, false));
        out.setOpt(onTotal, total(4));
        out.setOpt(onDiff, diff(4));
        out.setOpt(offStrong, side(5, true));
        out.setOpt(offWeak, side(5, false));
        out.setOpt(offTotal, total(5));
    }

    // Kept in at for sideInds, which measures its single price against the same point. If that
    // point had prices 1.90 and 1.90 (1.80 in all) and the total is 1.88 now, waterMove is +0.08.
    at.base = baseOf(at, run.plan->waterMoveMin);
    if (const WP* base = at.base) {
        out.set(waterMove, totalW - ((base->p0 - 1) + (base->p1 - 1)));
        out.set(lineMove, Store::lineSize(mk, l) - Store::lineSize(mk, base->l));
    }
}

// Takes the first handicap line found and reads its sign: below 0 home is strong, above 0 away is.
// A line of exactly 0 is an answer too: it ends the search with no strong side instead of trying
// the next source. Pass openKnown only when openList has already been looked up, since a null list
// is then taken as "no openings".
std::optional<bool> SimEngine::strongSide(const ScanRun& run, const ScanAt& at, const std::vector<double>* openList,
                                          bool openKnown)
{
    // The tracked closing handicap of the book, of 皇冠, the book's handicap now, its opening.
    std::optional<double> r;
    if (const Track* t = trackOf(at)) {
        auto v = t->pre.find(run.trackKey);
        if (v == t->pre.end())
            v = t->pre.find(run.crownKey);
        if (v != t->pre.end())
            r = v->second;
    }
    if (!r)
        if (const ScanIndex::BookQuote* ah = at.mi->quoteIn(at.mi->ahGroup, run.book); ah && ah->q())
            r = ah->now(scanIndex->reads).l;
    if (!r) {
        if (!openKnown)
            openList = openListOf(store, run, *at.mi);
        if (auto open = openIn(openList, kAhOff))
            r = open->line;
    }
    if (r && *r < 0)
        return true;
    if (r && *r > 0)
        return false;
    return std::nullopt;
}

// Requests a closing line, either noted in run.fetches or queued at once. Only the market goes
// into that list, so whoever works through it must know the match it belongs to.
void SimEngine::fetchPre(const ScanRun& run, const QString& m, const QString& market)
{
    if (!historySession || isMirror())
        return; // nothing would be asked
    if (run.fetches)
        run.fetches->push_back(market);
    else
        queueFetch(m, market, run.plan->book);
}

// Makes the requests computeInds would make for this quote without working out any values. The
// cases follow its use of preOf: both lines for a live match, otherwise only the quote's own
// market. A change to one has to be made in the other.
void SimEngine::touchPre(const ScanRun& run, const ScanAt& at)
{
    if (!historySession)
        return;
    const QString& m = at.mi->m;
    const Track* track = trackOf(at);
    auto touch = [&](const QString& market, const QString& key) {
        if (!track || track->pre.find(key) == track->pre.end())
            fetchPre(run, m, market);
    };
    static const QString kAh = QStringLiteral("ah"), kOu = QStringLiteral("ou");
    if (at.mi->live) {
        touch(kAh, run.trackKey);
        touch(kOu, run.ouTrackKey);
    } else if (run.mk == run.ahId) {
        touch(kAh, run.trackKey);
    } else if (run.mk == run.ouId) {
        touch(kOu, run.ouTrackKey);
    }
}

// Adds the values of side i, which must be 0 or 1, as the other side is taken as 1 - i. It reads
// at.open and at.base as computeInds left them.
void SimEngine::sideInds(const ScanRun& run, const ScanAt& at, int i, IndMap& out)
{
    using namespace IK;
    const quint32 reads = scanIndex->reads;
    const ScanIndex::BookQuote::Now& q = at.q->now(reads);
    const double Pi = q.price(i);
    const int j = 1 - i;
    if (const WP* base = at.base)
        out.set(sideWaterMove, Pi - (i == 0 ? base->p0 : base->p1));
    const std::optional<OpenLine> open = openIn(at.open, run.openOff);
    out.setOpt(openSideWater, open ? std::optional<double>(open->prices[size_t(i)] - 1) : std::nullopt);
    // Prices are compared only at an unchanged line, since a moved line changes what a price is
    // worth. Opening at -0.5 for 1.90 and standing at -0.5 for 1.96 gives +0.06; at -0.75 there is
    // no value.
    out.setOpt(sideWaterVsOpen,
               open && std::fabs(open->line - q.l) <= 1e-9 ? std::optional<double>(Pi - open->prices[size_t(i)])
                                                           : std::nullopt);
    // Starts at 1 for the quote itself; the loop adds the other books that offer the same line.
    int count = 1;
    std::optional<double> best, rate;
    const double invPi = 1 / Pi;
    {
        const ScanIndex::MarketGroup& g = at.mi->markets[size_t(at.e->group)];
        for (const ScanIndex::BookQuote& other : g.books) {
            // A book numbered past the end of otherBook counts as not chosen, which also keeps the
            // index in range.
            if (size_t(other.book) >= run.otherBook.size() || !run.otherBook[size_t(other.book)])
                continue;
            const ScanIndex::BookQuote::Now& bq = other.now(reads);
            if (bq.np < 2 || std::fabs(bq.l - q.l) > 1e-9)
                continue;
            if (at.mi->susp && store.isSusp(at.mi->m, scanIndex->books.text(other.book)))
                continue;
            ++count;
            const double pi = i == 0 ? bq.p0 : bq.p1;
            if (!best || pi > *best)
                best = pi;
            // The return in percent from backing side i here and the opposite side at the other
            // book, with stakes split for an equal payout. With 2.10 here and 2.00 there, 1 / (0.5
            // + 0.4762) - 1 is about 2.44 percent; below 0 the pair loses. The best book's rate is
            // kept.
            const double T = j == 0 ? bq.p0 : bq.p1;
            if (T > 1 && Pi > 1) {
                const double rr = (1 / ((j == 0 ? bq.inv0 : bq.inv1) + invPi) - 1) * 100; // 1 / T and 1 / Pi made once
                if (!rate || rr > *rate)
                    rate = rr;
            }
        }
    }
    out.set(bookCount, count);
    // The best price covers the other books only, so a positive result means this quote beats them
    // all: 1.98 against 1.95 gives +0.03. With no other book on the line there is no value.
    out.setOpt(priceVsBest, best ? std::optional<double>(Pi - *best) : std::nullopt);
    out.setOpt(dashRate, rate);
}
