// Match tracking: live states, pre-match lines and the price history of scanned quotes.
#include "sim/engine.h"

#include "core/clock.h"
#include "core/numfmt.h"
#include "core/session.h"
#include "sim/scan_index.h"

#include <cmath>

namespace {

constexpr qint64 kHistoryAgainMs = 600000;
constexpr int kHistoryMax = 2;

} // namespace

void SimEngine::updateStates(qint64 now)
{
    for (auto it = store.live().begin(); it != store.live().end(); ++it) {
        const QString& m = it->first;
        const Live& L = it->second;
        MState& s = matchStates[m];
        s.updatedMs = now;
        s.home = L.g(0);
        s.away = L.g(1);
        const int total = s.home + s.away;
        const bool rose = s.lastTotal >= 0 && total > s.lastTotal;
        if (s.lastTotal >= 0 && total != s.lastTotal)
            s.lastChangeMs = now;
        s.lastTotal = total;
        s.phase = L.g(2);
        s.minute = L.minNow();
        if (s.phase == 2) {
            s.htHome = s.home;
            s.htAway = s.away;
            s.htSeen = true;
        } else if (s.phase >= 3 && !s.htSeen && !s.htHome) {
            if (total == 0) {
                s.htHome = 0;
                s.htAway = 0;
            } else {
                auto st = store.stat().find(m);
                if (st != store.stat().end() && st->second.size() >= 2) {
                    const int e = int(NumFmt::roundInt(st->second[0]));
                    const int f = int(NumFmt::roundInt(st->second[1]));
                    if (e + f > 0 && e <= s.home && f <= s.away) {
                        s.htHome = e;
                        s.htAway = f;
                    }
                }
            }
        }
        // The void may change the bet list; the state above is complete first.
        if (rose)
            voidNearGoal(m, now);
    }
}

namespace {

// The entry of a map in a slot found before, while the slot still holds that key; else none.
template <class M> typename M::mapped_type* inSlot(M& map, int slot, const QString& key)
{
    auto& t = map.table();
    if (slot < 0 || size_t(slot) >= t.slotCount())
        return nullptr;
    auto& sl = t.slot(size_t(slot));
    return sl.live && sameText(sl.v.first, key) ? &sl.v.second : nullptr;
}

} // namespace

void SimEngine::updateTracks()
{
    ScanScope scope(*this);
    ScanIndex& ix = *scanIndex;
    ix.trackKeys.resize(size_t(ix.mks.size()));
    // A pass follows the last one when only the quotes the store wrote since moved (the views
    // collect them): the tracks stand as that pass left them, so every other quote's line is in
    // its track already.
    const bool full = ix.trackFull || tracksEdited;
    std::vector<const ScanIndex::Entry*> written = std::move(ix.trackWritten);
    ix.trackWritten.clear();
    ix.trackFull = false;
    tracksEdited = false;
    // The pre-match ah and ou quotes to visit, in the order of the full walk (the pool's order:
    // match, market group, bookmaker).
    struct Visit {
        const ScanIndex::BookQuote* bq;
        int match, mk;
        bool operator<(const Visit& o) const { return bq < o.bq; }
        bool operator==(const Visit& o) const { return bq == o.bq; }
    };
    std::vector<Visit> visit;
    auto addMatch = [&](int m) {
        const ScanIndex::MatchInfo& mi = ix.matches[size_t(m)];
        for (const ScanIndex::MarketGroup& g : mi.markets)
            if (g.mk == ix.ahId || g.mk == ix.ouId)
                for (const ScanIndex::BookQuote& bq : g.books)
                    visit.push_back(Visit{&bq, m, g.mk});
    };
    for (size_t m = 0; m < ix.matches.size(); ++m) {
        ScanIndex::MatchInfo& mi = ix.matches[m];
        // A match that was live at the last pass has lines the full walk would write now.
        if (!mi.live && (full || !mi.trackedPre))
            addMatch(int(m));
        mi.trackedPre = !mi.live;
    }
    if (!full) {
        const size_t whole = visit.size();
        for (const ScanIndex::Entry* e : written)
            if (!ix.matches[size_t(e->match)].live)
                visit.push_back(Visit{e->bq, e->match, ix.buckets[size_t(e->bucket)].mk});
        if (visit.size() > whole) {
            std::sort(visit.begin(), visit.end());
            visit.erase(std::unique(visit.begin(), visit.end()), visit.end());
        }
    }
    // Tracks and their lines are found again through the slots where they were last, checked by key.
    // A save's worker may hold the tracks: the first change then copies them, once per save.
    OMap<QString, Track>* trackMap = visit.empty() ? nullptr : &tracks.edit();
    Track* t = nullptr;
    int tMatch = -1;
    for (size_t i = 0; i < visit.size(); ++i) {
        // Quotes not read since the store wrote them lie apart: their slots, then the quotes are
        // asked for ahead.
        if (i + 16 < visit.size())
            __builtin_prefetch(visit[i + 16].bq->ref);
        if (i + 8 < visit.size())
            if (const Q* q = visit[i + 8].bq->q()) {
                __builtin_prefetch(&q->l);
                __builtin_prefetch(&q->p);
            }
        const ScanIndex::BookQuote& bq = *visit[i].bq;
        const int m = visit[i].match, mk = visit[i].mk;
        if (m != tMatch) {
            t = nullptr;
            tMatch = m;
        }
        const ScanIndex::BookQuote::Now& q = bq.now(ix.reads);
        if (q.np == 0)
            continue;
        ScanIndex::MatchInfo& mi = ix.matches[size_t(m)];
        std::vector<QString>& row = ix.trackKeys[size_t(mk)];
        if (row.size() <= size_t(bq.book))
            row.resize(size_t(bq.book) + 1);
        QString& key = row[size_t(bq.book)];
        if (key.isEmpty())
            key = ix.mks.text(mk) + QLatin1Char('|') + ix.books.text(bq.book);
        if (!t && !(t = inSlot(*trackMap, mi.trackSlot, mi.m))) {
            auto it = trackMap->try_emplace(mi.m).first;
            mi.trackSlot = int(it.index());
            t = &it.value();
            if (t->pre.empty()) // a new track: its lines come in one go
                t->pre.reserve((mi.ahGroup < 0 ? 0 : mi.markets[size_t(mi.ahGroup)].books.size())
                               + (mi.ouGroup < 0 ? 0 : mi.markets[size_t(mi.ouGroup)].books.size()));
        }
        double* line = inSlot(t->pre, bq.preSlot, key);
        if (!line) {
            auto it = t->pre.find(key);
            if (it == t->pre.end()) {
                it = t->pre.insert({key, q.l}).first;
                dirty = true;
            }
            bq.preSlot = int(it.index());
            line = &it.value();
        }
        if (*line != q.l) {
            *line = q.l;
            dirty = true;
        }
    }
    if (tracks.size() > size_t(kTracksMax)) {
        while (tracks.size() > size_t(kTracksKeep))
            tracks.erase(tracks.begin());
        tracksEdited = true; // the full walk makes the tracks of pre-match matches again
    }
}

void SimEngine::recordWater(qint64 now)
{
    ScanScope scope(*this);
    ScanIndex& ix = *scanIndex;
    if (!waterCursor) // the history follows the quotes alone, not the display
        waterCursor = std::make_unique<TouchCursor>(store, true);
    const StoreChanges changes = waterCursor->take();
    // Plans on one market and book share their quotes' points: each bucket is recorded once.
    std::vector<std::pair<QString, QString>> pairs;
    std::vector<const ScanIndex::Bucket*> seen;
    std::vector<char> inScope(ix.buckets.size(), 0);
    size_t entries = 0;
    for (const PlanRef& p : plans_) {
        if (!p->enabled || p->bookGone(store.serverBooks()))
            continue;
        if (std::find(pairs.begin(), pairs.end(), std::pair(p->market, p->book)) == pairs.end())
            pairs.emplace_back(p->market, p->book);
        const ScanIndex::Bucket* bucket = ix.bucket(p->market, p->book);
        if (!bucket || inScope[size_t(bucket - ix.buckets.data())])
            continue;
        inScope[size_t(bucket - ix.buckets.data())] = 1;
        seen.push_back(bucket);
        entries += bucket->entries.size();
    }
    // A step follows the last one when only the quotes and matches the store names changed.
    const bool fresh = changes.full || pairs != waterScope || waterEdits != waterHistory.edits();
    waterScope = std::move(pairs);
    waterHistory.beginStep(now, fresh);
    waterEdits = waterHistory.edits();
    auto record = [&](const ScanIndex::Entry& e) {
        const ScanIndex::BookQuote::Now& q = e.bq->now(ix.reads);
        const ScanIndex::MatchInfo& mi = ix.matches[size_t(e.match)];
        if (q.np < 2 || (mi.susp && store.isSusp(mi.m, ix.books.text(ix.buckets[size_t(e.bucket)].book))))
            return false;
        if (e.water < 0 || e.waterGen != waterHistory.generation()) {
            e.water = waterHistory.idAt(e.slot, *e.key, true);
            e.waterGen = waterHistory.generation();
        }
        waterHistory.visit(e.water, q.p0, q.p1, q.l);
        return true;
    };
    if (!fresh) {
        // The quotes the store wrote, inserted or erased, and those of matches whose suspensions
        // changed.
        auto again = [&](const ScanIndex::Entry* e, quint32 slot) {
            if (e && inScope[size_t(e->bucket)] && record(*e))
                return;
            if (const int id = waterHistory.idAtSlot(slot); id >= 0)
                waterHistory.leave(id);
        };
        const std::vector<QuoteSlot>& written = changes.quotes;
        auto entryOf = [&](size_t k) { return ix.entryAt(written, k); };
        for (size_t k = 0; k < written.size(); ++k) {
            // The entries and their lists lie apart: each is asked for ahead.
            if (const ScanIndex::Entry* ahead = entryOf(k + 8))
                __builtin_prefetch(ahead);
            if (const ScanIndex::Entry* ahead = entryOf(k + 4); ahead && ahead->water >= 0)
                waterHistory.prefetch(ahead->water);
            if (written[k].map == QuoteSlot::Main)
                again(entryOf(k), written[k].index);
        }
        for (const quint32 m : changes.matches) {
            const QString& key = store.matchKey(m);
            const bool susp = !store.susp().empty() && store.susp().find(key) != store.susp().end();
            if (m >= waterSusp.size())
                waterSusp.resize(size_t(m) + 1, 0);
            const bool was = std::exchange(waterSusp[m], char(susp));
            if (!susp && !was)
                continue;
            const auto at = ix.matchAt.find(key);
            if (at == ix.matchAt.end())
                continue;
            for (const ScanIndex::Bucket* bucket : seen)
                if (const ScanIndex::BookQuote* bq = bucket->atMatch[size_t(at->second)]) {
                    const ScanIndex::Entry& e = bucket->entries[size_t(bq->entry)];
                    again(&e, e.slot);
                }
        }
        return;
    }
    waterSusp.clear();
    for (auto it = store.susp().begin(); it != store.susp().end(); ++it) {
        const quint32 m = store.matchSlot(it->first);
        if (m == Store::kNoMatch)
            continue;
        if (m >= waterSusp.size())
            waterSusp.resize(size_t(m) + 1, 0);
        waterSusp[m] = 1;
    }
    if (waterHistory.size() < entries)
        waterHistory.reserve(entries + entries / 4);
    for (const ScanIndex::Bucket* bucket : seen) {
        const std::vector<ScanIndex::Entry>& entries = bucket->entries;
        for (size_t i = 0; i < entries.size(); ++i) {
            // The quotes lie far apart: their slots and then the quotes are asked for ahead.
            if (i + 16 < entries.size())
                __builtin_prefetch(entries[i + 16].ref);
            if (i + 8 < entries.size()) {
                const ScanIndex::Entry& ahead = entries[i + 8];
                __builtin_prefetch(ahead.bq);
                if (const Q* aq = ahead.q())
                    __builtin_prefetch(&aq->p);
                if (ahead.water >= 0)
                    waterHistory.prefetch(ahead.water);
                else
                    __builtin_prefetch(ahead.key->constData()); // a new list takes a reference on its key
            }
            record(entries[i]);
        }
    }
}

namespace {

// The last point at least minutes old by the clock, when the list holds two points or more.
const WP* baseIn(const WaterList* list, int minutes)
{
    if (!list || list->size() < 2)
        return nullptr;
    return list->lastUpTo(Clock::nowMs() - qint64(minutes) * 60000);
}

} // namespace

const WP* SimEngine::baseWp(const QString& key, int minutes) const { return baseIn(waterHistory.find(key), minutes); }

const WP* SimEngine::baseOf(const ScanAt& at, int minutes)
{
    const ScanIndex::Entry& e = *at.e;
    if (e.waterGen != waterHistory.generation()) {
        e.water = waterHistory.idAt(e.slot, *e.key, false);
        e.waterGen = waterHistory.generation();
    }
    return e.water < 0 ? nullptr : baseIn(&waterHistory.list(e.water), minutes);
}

std::optional<double> SimEngine::pre(const QString& m, const QString& mk, const QString& book)
{
    auto t = tracks.find(m);
    if (t != tracks.end()) {
        auto v = t->second.pre.find(mk + QLatin1Char('|') + book);
        if (v != t->second.pre.end())
            return mk == QLatin1String("ah") ? std::fabs(v->second) : v->second;
    }
    queueFetch(m, mk, book);
    return std::nullopt;
}

void SimEngine::queueFetch(const QString& m, const QString& mk, const QString& book)
{
    if (!historySession || isMirror() || historyInFlight >= kHistoryMax)
        return;
    const QString key = m + QLatin1Char('|') + mk + QLatin1Char('|') + book;
    const qint64 now = Clock::nowMs();
    auto asked = historyAskedMs.constFind(key);
    if (asked != historyAskedMs.constEnd() && now - *asked < kHistoryAgainMs)
        return;
    auto meta = store.metas().find(m);
    const qint64 kick = meta == store.metas().end() ? 0 : meta->second.kickoff;
    if (kick <= 0)
        return;
    historyAskedMs.insert(key, now);
    ++historyInFlight;
    const double hoursRaw = std::ceil(double(now / 1000 - kick) / 3600.0) + 2;
    const qint64 hours = qint64(std::clamp(hoursRaw, 1.0, 168.0));
    const QString path = QStringLiteral("/api/history?")
        + Session::queryText({{QStringLiteral("match"), m},
                              {QStringLiteral("market"), mk},
                              {QStringLiteral("book"), book},
                              {QStringLiteral("hours"), QString::number(hours)},
                              {QStringLiteral("limit"), QStringLiteral("20000")}});
    QPointer<SimEngine> self(this);
    historySession->getJson(
        path,
        [self, m, mk, book, kick](std::optional<Json> ans) {
            if (!self)
                return;
            --self->historyInFlight;
            if (!ans || !ans->is_object())
                return;
            auto pts = ans->find("points");
            if (pts == ans->end() || !pts->is_array())
                return;
            const std::string b = JsonUtil::toStd(book);
            const Json* best = nullptr;
            qint64 bestT = 0;
            for (const Json& p : *pts) {
                if (!p.is_object())
                    continue;
                auto t = p.find("t");
                const qint64 pt = t != p.end() && t->is_number() ? serverInt(*t) : 0;
                if (pt > kick * 1000)
                    continue;
                auto pb = p.find("b");
                if (pb == p.end() || JsonUtil::textOf(*pb) != b)
                    continue;
                auto pp = p.find("p");
                if (pp == p.end() || !pp->is_array() || pp->size() < 2)
                    continue;
                if (!best || pt > bestT) {
                    best = &p;
                    bestT = pt;
                }
            }
            if (!best)
                return;
            auto l = best->find("l");
            const double line = l != best->end() && l->is_number() ? l->get<double>() : 0.0;
            self->tracks[m].pre[mk + QLatin1Char('|') + book] = line;
            self->tracksEdited = true;
            self->dirty = true;
        },
        20, this);
}
