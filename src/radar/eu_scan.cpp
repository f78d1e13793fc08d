#include "radar/eu_scan.h"

#include "core/store.h"
#include "radar/dash_stake.h"
#include "radar/eu_stake.h"
#include "radar/radar_filters.h"
#include "radar/radar_hub.h"
#include "radar/radar_settings.h"
#include "radar/scan_support.h"

#include <QHash>
#include <QSet>
#include <cmath>
#include <map>

using namespace RadarSettings;

namespace EuScan {
namespace {

const QString kType = QStringLiteral("eu");

struct Entry {
    QString m;
    QString mk; // without "_all"
    double line = 0;
    std::vector<QRef> quotes; // one per book, in filing order
};

struct Found {
    EuRec hit;
    int group = 0;
};

// The per-match search of one entry; the best combination, if any, becomes a hit.
std::optional<EuRec> searchEntry(RadarHub& hub, const EuGroup& g, const Entry& e, qint64 now)
{
    const Store& store = *hub.store();
    if (!hub.leagueAllowed(kType, e.m))
        return std::nullopt;
    const auto lv = store.live().find(e.m);
    const bool live = lv != store.live().end();
    if (live && lv->second.phase() == 2)
        return std::nullopt;
    if (!RadarFilters::radarRangeAllowed(store, g.json, e.m) || !g.types.allows(e.mk, live))
        return std::nullopt;
    if (!live && !ScanSupport::kickWindowOk(store, e.m, g.preMin, g.skipMin, now))
        return std::nullopt;

    const std::optional<int>& count = g.count;
    const bool counted = count.has_value();
    std::vector<const QRef*> cands;
    const bool onlyCos = !counted && g.useCo;
    for (const QRef& q : e.quotes)
        if (!onlyCos || g.cos.contains(q->b))
            cands.push_back(&q);
    if (cands.empty() || (counted && int(cands.size()) != *count))
        return std::nullopt;

    auto legs = [&](int outcome) {
        if (counted)
            return cands;
        const QRef* best = cands.front();
        for (const QRef* q : cands)
            if ((*q)->p[outcome] > (*best)->p[outcome])
                best = q;
        return std::vector<const QRef*>{best};
    };
    const auto homes = legs(0), draws = legs(1), aways = legs(2);
    // Counted groups take only the named books, so every leg has its letter.
    auto feeOf = [&](const QString& book) { return g.feeAt[size_t(g.letterOf.value(book))]; };
    auto rebOf = [&](const QString& book) { return g.rebAt[size_t(g.letterOf.value(book))]; };

    struct Best {
        double rate;
        EuCalc res;
        const QRef* h;
        const QRef* d;
        const QRef* w;
    };
    std::optional<Best> best;
    for (const QRef* h : homes) {
        for (const QRef* d : draws) {
            for (const QRef* w : aways) {
                const QString& bh = (*h)->b;
                const QString& bd = (*d)->b;
                const QString& bw = (*w)->b;
                const int k = 1 + (bd != bh) + (bw != bh && bw != bd);
                if (counted ? k != *count : (k == 1 && !g.sameCo))
                    continue;
                const std::array<double, 3> prices{(*h)->p[0], (*d)->p[1], (*w)->p[2]};
                bool ok = true;
                for (double p : prices)
                    if (!(p > 1) || p < g.low - kEps)
                        ok = false;
                if (!ok)
                    continue;
                std::array<double, 3> fees{g.fee, g.fee, g.fee}, rebates{g.rebate, g.rebate, g.rebate};
                if (counted) {
                    fees = {feeOf(bh), feeOf(bd), feeOf(bw)};
                    rebates = {rebOf(bh), rebOf(bd), rebOf(bw)};
                }
                const std::optional<EuCalc> res = computeEu(prices, g.calc, fees, rebates, g.total);
                if (!res || !(res->outlay > 0))
                    continue;
                const double rate = res->minProfit / res->outlay;
                // Within 1e-9 the earlier combination stays, so the same prices give the same stakes.
                if (rate >= g.minRate - kEps && (!best || rate > best->rate + kEps))
                    best = Best{rate, *res, h, d, w};
            }
        }
    }
    if (!best)
        return std::nullopt;
    EuRec hit;
    hit.key = QString::number(g.index) + u'|' + e.m + u'|' + e.mk + u'|' + RadarRecords::lineText(e.line);
    hit.m = e.m;
    hit.mk = e.mk;
    hit.line = std::isfinite(e.line) ? e.line : 0;
    hit.a = *best->h;
    hit.b = *best->d;
    hit.c = *best->w;
    hit.rate = best->rate;
    hit.minProfit = best->res.minProfit;
    hit.stakes.assign(best->res.stakes.begin(), best->res.stakes.end());
    hit.profits.assign(best->res.profits.begin(), best->res.profits.end());
    hit.t = now;
    return hit;
}

void findEu(RadarHub& hub, const EuGroup& g, qint64 now, std::vector<Found>& found)
{
    const Store& store = *hub.store();
    const std::optional<int>& count = g.count;
    const QStringList& markets = g.markets;
    const QHash<QString, int>& letters = g.letterOf;

    // File the quotes: match, market and line, then book; a later move replaces.
    std::vector<Entry> entries;
    QHash<QString, int> entryOf;
    auto add = [&](const QRef& ref) {
        if (!ref)
            return;
        const Q& q = *ref;
        const QStringView base = ScanSupport::baseMarket(q.mk);
        bool listed = false;
        for (const QString& mk : markets)
            if (mk == base)
                listed = true;
        if (!listed || q.p.size() < 3 || (count && !letters.contains(q.b)))
            return;
        const QString key = q.m + u'|' + base.toString() + u'|' + RadarRecords::lineText(q.l);
        auto it = entryOf.constFind(key);
        int ei;
        if (it == entryOf.constEnd()) {
            entries.push_back({q.m, base.toString(), q.l, {}});
            ei = int(entries.size()) - 1;
            entryOf.insert(key, ei);
        } else {
            ei = it.value();
        }
        for (QRef& held : entries[size_t(ei)].quotes) {
            if (held->b == q.b) {
                if (held->t < q.t)
                    held = ref;
                return;
            }
        }
        entries[size_t(ei)].quotes.push_back(ref);
    };
    for (const auto& [k, ref] : store.quotes())
        if (ref && !store.isSusp(ref->m, ref->b))
            add(ref);
    for (const auto& [k, ref] : store.altQuotes())
        if (ref && !store.isSusp(ref->m, ref->b))
            add(ref);

    for (const Entry& e : entries)
        if (auto hit = searchEntry(hub, g, e, now))
            found.push_back({std::move(*hit), g.index});
}

EuGroup readGroup(const Json& g, int index)
{
    EuGroup t;
    t.index = index;
    t.json = g;
    t.enabled = JsonField::notFalse(g, RadarKeys::kEnabled);
    t.markets = RadarFilters::radarMarkets(kType, g);
    t.types = ScanSupport::TypeFilter(kType, g);
    const QString countText = JsonField::textOr(g, RadarKeys::kCount);
    QStringList named{JsonField::textOr(g, RadarKeys::kA), JsonField::textOr(g, RadarKeys::kB)};
    if (countText == u"3")
        named << JsonField::textOr(g, RadarKeys::kC);
    for (int i = 0; i < named.size(); ++i)
        t.letterOf.insert(named[i], i); // a book named twice keeps the later letter
    bool isNumber = false;
    const int n = countText.toInt(&isNumber);
    if (isNumber)
        t.count = n;
    if (t.count)
        t.nothing = named.contains(QString()) || t.letterOf.size() != *t.count;
    const char* const fees[] = {RadarKeys::kFeeA, RadarKeys::kFeeB, RadarKeys::kFeeC};
    const char* const rebates[] = {RadarKeys::kRebA, RadarKeys::kRebB, RadarKeys::kRebC};
    for (size_t i = 0; i < 3; ++i) {
        t.feeAt[i] = JsonField::numberOr(g, fees[i], 0.0) / 100;
        t.rebAt[i] = JsonField::numberOr(g, rebates[i], 0.0) / 100;
    }
    t.fee = JsonField::numberOr(g, RadarKeys::kFee, 0.0) / 100;
    t.rebate = JsonField::numberOr(g, RadarKeys::kRebate, 0.0) / 100;
    t.useCo = JsonField::isTrue(g, RadarKeys::kUseCo);
    t.sameCo = JsonField::isTrue(g, RadarKeys::kSameCo);
    if (const Json* list = JsonField::member(g, RadarKeys::kCos); list && list->is_array())
        for (const Json& c : *list)
            t.cos.insert(JsonUtil::textOfQ(c));
    const double stake = JsonField::numberOr(g, RadarKeys::kStake, 0.0);
    t.total = stake > 0 ? stake : 1000;
    t.low = JsonField::numberOr(g, RadarKeys::kLow, 0.0);
    t.minRate = JsonField::numberOr(g, RadarKeys::kMinRate, 0.0) / 100;
    t.preMin = JsonField::numberOr(g, RadarKeys::kPreMin, 0.0);
    t.skipMin = JsonField::numberOr(g, RadarKeys::kSkipMin, 0.0);
    t.calc = EuCalcSettings::from(g);
    return t;
}

} // namespace

bool scanEu(RadarHub& hub, qint64 now, const RecordFn& record)
{
    const std::vector<EuGroup>& groups = hub.euGroups();
    std::vector<Found> found;
    for (const EuGroup& g : groups)
        if (g.enabled && !g.nothing)
            findEu(hub, g, now, found);

    const auto best = ScanSupport::rankTop(
        std::move(found), kMaxHits,
        ScanSupport::byRateThenKey<Found>([](const Found& f) { return f.hit.rate; },
                                          [](const Found& x, const Found& y) { return x.hit.key < y.hit.key; }));

    ScanSupport::RankedMerge<EuRec> merge(hub, kType, RadarScanAccess::euHits(hub));
    for (const Found& f : best) {
        const EuRec& hit = f.hit;
        merge.offer(hit, groups[size_t(f.group)].json, f.group,
                    hit.a->b + u'|' + hit.b->b + u'|' + hit.c->b + u'|' + hit.key, record);
    }
    return merge.finish();
}

} // namespace EuScan

std::vector<EuGroup> parseEuGroups(const Json& euSettings)
{
    std::vector<EuGroup> out;
    int i = 0;
    for (const Json& j : radarGroups(EuScan::kType, euSettings))
        out.push_back(EuScan::readGroup(j, i++));
    return out;
}
