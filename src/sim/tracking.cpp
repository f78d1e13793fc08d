// Match tracking: live states, pre-match lines and the price history of scanned quotes.
#include "sim/engine.h"

#include "core/clock.h"
#include "core/numfmt.h"
#include "core/session.h"
#include "sim/scan_index.h"

#include <cmath>

namespace {

constexpr qint64 kWaterKeepMs = 4200000; // 70 minutes
constexpr qint64 kWaterStepMs = 5000;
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

void SimEngine::updateTracks()
{
    ScanScope scope(*this);
    const ScanIndex& ix = *scanIndex;
    // "<market>|<book>" for the ah and ou quotes, made once per market and book.
    std::vector<std::vector<QString>> keys(size_t(ix.mks.size()));
    for (const ScanIndex::MatchInfo& mi : ix.matches) {
        if (mi.live)
            continue;
        Track* t = nullptr;
        for (const ScanIndex::MarketGroup& g : mi.markets) {
            const QString& mk = ix.mks.text(g.mk);
            if (mk != QLatin1String("ah") && mk != QLatin1String("ou"))
                continue;
            std::vector<QString>& row = keys[size_t(g.mk)];
            for (const ScanIndex::BookQuote& bq : g.books) {
                if (bq.np == 0)
                    continue;
                if (row.size() <= size_t(bq.book))
                    row.resize(size_t(bq.book) + 1);
                QString& key = row[size_t(bq.book)];
                if (key.isEmpty())
                    key = mk + QLatin1Char('|') + ix.books.text(bq.book);
                if (!t)
                    t = &tracks[*mi.m];
                auto cur = t->pre.find(key);
                if (cur == t->pre.end() || cur->second != bq.l) {
                    t->pre[key] = bq.l;
                    dirty = true;
                }
            }
        }
    }
    if (tracks.size() > size_t(kTracksMax)) {
        while (tracks.size() > size_t(kTracksKeep))
            tracks.erase(tracks.begin());
    }
}

void SimEngine::recordWater(qint64 now)
{
    ScanScope scope(*this);
    // Plans on one market and book share their quotes' points: each bucket is recorded once.
    std::vector<const ScanIndex::Bucket*> seen;
    for (const PlanRef& p : plans) {
        if (!p->enabled || p->bookGone(store.serverBooks()))
            continue;
        const ScanIndex::Bucket* bucket = scanIndex->bucket(p->market, p->book);
        if (!bucket || std::find(seen.begin(), seen.end(), bucket) != seen.end())
            continue;
        seen.push_back(bucket);
        for (const ScanIndex::Entry& e : bucket->entries) {
            if (e.np < 2 || (scanIndex->matches[size_t(e.match)].susp && store.isSusp(e.q->m, e.q->b)))
                continue;
            std::vector<WP>& list = waterHistory[*e.key];
            if (list.empty() || now - list.back().t > kWaterStepMs || list.back().p0 != e.p0 || list.back().p1 != e.p1
                || list.back().l != e.l)
                list.push_back(WP{now, e.p0, e.p1, e.l});
            size_t drop = 0;
            while (list.size() - drop > 2 && list[drop].t < now - kWaterKeepMs)
                ++drop;
            if (drop)
                list.erase(list.begin(), list.begin() + qsizetype(drop));
        }
    }
}

const WP* SimEngine::baseWp(const QString& key, int minutes) const
{
    auto it = waterHistory.find(key);
    if (it == waterHistory.end() || it->second.size() < 2)
        return nullptr;
    const qint64 at = Clock::nowMs() - qint64(minutes) * 60000;
    const WP* found = nullptr;
    for (const WP& w : it->second) {
        if (w.t > at)
            break; // points are in time order
        found = &w;
    }
    return found;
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
    const QString path = QStringLiteral("/api/history?match=") + Session::encodeQuery(m) + QStringLiteral("&market=")
        + mk + QStringLiteral("&book=") + Session::encodeQuery(book) + QStringLiteral("&hours=") + QString::number(hours)
        + QStringLiteral("&limit=20000");
    QPointer<SimEngine> self(this);
    historySession->getJson(path, [self, m, mk, book, kick](std::optional<Json> ans) {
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
        self->dirty = true;
    }, 20, this);
}
