#include "core/numfmt.h"
#include "radar/dash_index.h"
#include "radar/dash_stake.h"
#include "radar/radar_filters.h"
#include "radar/radar_hub.h"
#include "radar/radar_settings.h"

#include <QMetaMethod>
#include <algorithm>
#include <cmath>

using namespace RadarSettings;
using namespace DashMath;

static_assert(RadarHub::kMaxDashRules <= DashIndex::kMaxRules);

namespace {

// Whether a rule's time window and ranges take the match now.
bool dashTimeOK(const Store& store, const Json& rule, const QString& matchId, qint64 now)
{
    auto lv = store.live().find(matchId);
    const bool live = lv != store.live().end();
    if (live && lv->second.phase() == 2)
        return false; // half time
    if (!RadarFilters::radarRangeAllowed(store, rule, matchId))
        return false;
    if (live)
        return withinBounds(lv->second.minNow(), JsonField::numberOr(rule, RadarKeys::kLiveFrom, 0.0),
                            JsonField::numberOr(rule, RadarKeys::kLiveTo, 0.0));
    const double from = JsonField::numberOr(rule, RadarKeys::kPreFrom, 0.0),
                 to = JsonField::numberOr(rule, RadarKeys::kPreTo, 0.0);
    if (from == 0 && to == 0)
        return true;
    auto meta = store.metas().find(matchId);
    if (meta == store.metas().end() || meta->second.kickoff == 0)
        return false;
    const double minutes = double(meta->second.kickoff * 1000 - now) / 60000.0;
    return withinBounds(minutes, from, to);
}

// What one scan reads of a match, once: live or not, league, suspensions and each rule's time
// window. Taken afresh every scan, as the clock and the match's records move them.
struct MatchFacts {
    bool taken = false;
    bool live = false;
    bool league = false;
    bool susp = false;                           // the match has suspensions
    signed char timeOk[DashIndex::kMaxRules];    // -1: not asked yet
    signed char booksOpen[DashIndex::kMaxRules]; // neither of the rule's books suspended; -1: not asked yet
};

} // namespace

DashRule dashRuleOf(Json completed)
{
    DashRule r;
    r.json = std::move(completed);
    const Json& j = r.json;
    r.a = JsonField::textOr(j, RadarKeys::kA);
    r.b = JsonField::textOr(j, RadarKeys::kB);
    r.active = JsonField::notFalse(j, RadarKeys::kOn) && !r.a.isEmpty() && !r.b.isEmpty() && r.a != r.b;
    for (const QString& t : RadarFilters::dashSelectedTypes(j)) {
        const bool live = t.startsWith(u"live_");
        const int mi = marketIndex(t.mid(live ? 5 : 4));
        if (mi >= 0)
            r.typeMask |= 1u << ((live ? 4 : 0) + mi);
    }
    r.disp = JsonField::textOr(j, RadarKeys::kDisp);
    r.sideMin = JsonField::numberOr(j, RadarKeys::kSideMin, 0.0);
    r.sideMax = JsonField::numberOr(j, RadarKeys::kSideMax, 0.0);
    r.totalMin = JsonField::numberOr(j, RadarKeys::kTotalMin, 0.0);
    r.totalMax = JsonField::numberOr(j, RadarKeys::kTotalMax, 0.0);
    r.mul = JsonField::textOr(j, RadarKeys::kSumMode) == u"mul";
    r.fixed = JsonField::textOr(j, RadarKeys::kFixSide) == u"B" ? FixedSide::B : FixedSide::A;
    r.round = JsonField::intOr(j, RadarKeys::kRound, 1);
    r.amount = JsonField::numberOr(j, RadarKeys::kAmount, 0.0);
    r.ratioA = JsonField::numberOr(j, RadarKeys::kRatioA, 0.0);
    r.ratioB = JsonField::numberOr(j, RadarKeys::kRatioB, 0.0);
    r.rebA = JsonField::numberOr(j, RadarKeys::kRebA, 0.0) / 100.0;
    r.rebB = JsonField::numberOr(j, RadarKeys::kRebB, 0.0) / 100.0;
    return r;
}

std::vector<DashRule> parseDashRules(const Json& ds, int maxRules)
{
    std::vector<DashRule> rules;
    const Json* list = JsonField::member(ds, RadarKeys::kRules);
    if (!list || !list->is_array())
        return rules;
    for (const Json& e : *list) {
        if (int(rules.size()) == maxRules)
            break;
        rules.push_back(dashRuleOf(dashRule(e.is_object() ? &e : nullptr)));
    }
    return rules;
}

bool RadarHub::dashListened() const { return isSignalConnected(QMetaMethod::fromSignal(&RadarHub::dashHit)); }

bool RadarHub::soundListened() const { return isSignalConnected(QMetaMethod::fromSignal(&RadarHub::sound)); }

void RadarHub::DashIndexDelete::operator()(DashIndex* s) const { delete s; }

// Rules: parsed once per settings change; the display formats follow the books' own.
std::vector<DashScanRule> RadarHub::dashScanRules() const
{
    std::vector<DashScanRule> rules;
    for (const DashRule& p : config_.dashRules(kMaxDashRules)) {
        DashScanRule r;
        static_cast<DashRule&>(r) = p;
        r.fmtA = fmtFor(r.disp, r.a);
        r.fmtB = fmtFor(r.disp, r.b);
        r.myA = r.fmtA == u"my";
        r.myB = r.fmtB == u"my";
        rules.push_back(std::move(r));
    }
    return rules;
}

// Between scans the kept line groups take the store's changes batch by batch, so that the
// heartbeat's scan finds them up to date and its turn stays short.
void RadarHub::followDash(bool order)
{
    if (!dashIndex_ || relayBase_ || !authority_.ok()
        || !JsonField::isTrue(settingsOf(QStringLiteral("dash")), RadarKeys::kOn))
        return;
    dashIndex_->update(dashScanRules(), settingsRevision(QStringLiteral("dash")), order);
}

// One dash scan: its rules, the candidates of the kept line groups that the matches take now,
// and the acceptance, each step a function.
struct RadarHub::DashPass {
    using Cand = DashIndex::Cand;
    using Group = DashIndex::Group;

    RadarHub& hub;
    const Store& store;
    DashIndex& index;
    const qint64 now;
    std::vector<DashScanRule> rules;
    std::vector<MatchFacts> facts; // by match slot
    std::vector<Cand>& cands;
    std::vector<QString>& keys; // of cands, filled as the acceptance walk reaches them
    size_t next = 0;            // the index's next rate to be a candidate
    size_t runEnd = 0;          // keys of [.., runEnd) are computed and the run sorted by them

    DashPass(RadarHub& h, DashIndex& i, qint64 t)
        : hub(h), store(*h.store_), index(i), now(t), rules(h.dashScanRules()), cands(i.cands), keys(i.keys)
    {
        cands.clear();
        keys.clear();
    }


    MatchFacts& factsOf(quint32 match)
    {
        MatchFacts& f = facts[match];
        if (!f.taken) {
            const QString& m = store.matchKey(match);
            f.taken = true;
            f.live = store.live().contains(m);
            f.league = hub.leagueAllowed(QStringLiteral("dash"), m);
            f.susp = store.susp().contains(m);
            std::fill(std::begin(f.timeOk), std::end(f.timeOk), -1);
            std::fill(std::begin(f.booksOpen), std::end(f.booksOpen), -1);
        }
        return f;
    }

    // Where a walk over every quote would have made the group: at its first member whose book is
    // not suspended (a walk leaves suspended books' quotes out).
    quint64 rankOf(const Group& g, const MatchFacts& f) const
    {
        if (f.susp) {
            const QString& m = store.matchKey(g.match);
            for (const DashIndex::Entry& e : g.members)
                if (!store.isSusp(m, index.ref(e.slot)->b))
                    return DashIndex::rank(e.slot);
        }
        return DashIndex::rank(g.members.front().slot);
    }

    // Candidates: the kept rates of every active rule's two books in every line group, highest
    // first, where the match takes the rule now; taken from the index's order as the acceptance
    // walk reaches them.
    void findCandidates()
    {
        index.update(rules, hub.settingsRevision(QStringLiteral("dash")));
        facts.assign(store.matchCount(), MatchFacts{});
    }

    // The next candidate in the rates' order; false when there is none.
    bool pull()
    {
        const std::vector<DashIndex::Rate>& order = index.byRate();
        while (next < order.size()) {
            const DashIndex::Rate& at = order[next++];
            const int ri = at.rule;
            if (ri >= int(rules.size()))
                continue;
            const Group& g = index.groups()[size_t(at.group)];
            MatchFacts& f = factsOf(g.match);
            if (!f.league)
                continue;
            const DashScanRule& r = rules[size_t(ri)];
            if (!(r.typeMask & (1u << ((f.live ? 4 : 0) + g.market))))
                continue;
            if (f.booksOpen[ri] < 0) {
                const QString& m = store.matchKey(g.match);
                f.booksOpen[ri] = !f.susp || (!store.isSusp(m, r.a) && !store.isSusp(m, r.b));
            }
            if (!f.booksOpen[ri])
                continue;
            if (f.timeOk[ri] < 0)
                f.timeOk[ri] = dashTimeOK(store, r.json, store.matchKey(g.match), now) ? 1 : 0;
            if (!f.timeOk[ri])
                continue;
            cands.push_back({at.rate, ri, at.group, at.side, rankOf(g, f)});
            keys.emplace_back();
            return true;
        }
        return false;
    }

    const DashIndex::Entry& entryOf(const Group& g, int rule, bool a) const
    {
        const auto [idA, idB] = index.ruleBooks(rule);
        return *g.find(a ? idA : idB);
    }

    // rule|a|b|match|type|line|side, kept with the group once made.
    const QString& hitKey(const Cand& c)
    {
        const Group& g = index.groups()[size_t(c.group)];
        const bool live = facts[g.match].live;
        return index.hitKey(size_t(c.group), c.rule, c.side, live, [&] {
            const DashScanRule& r = rules[size_t(c.rule)];
            const QString& m = store.matchKey(g.match);
            const QString line = RadarRecords::lineText(index.ref(entryOf(g, c.rule, true).slot)->l);
            QString k;
            k.reserve(r.a.size() + r.b.size() + m.size() + line.size() + 32);
            k += QString::number(c.rule);
            k += u'|';
            k += r.a;
            k += u'|';
            k += r.b;
            k += u'|';
            k += m;
            k += u'|';
            k += live ? QLatin1String("live_") : QLatin1String("pre_");
            k += QLatin1String(kMarkets[g.market]);
            k += u'|';
            k += line;
            k += u'|';
            k += QString::number(c.side);
            return k;
        });
    }

    // What the guard needs of a candidate: match, type, books, line and side.
    DashHit lightHit(size_t i) const
    {
        const Cand& c = cands[i];
        const Group& g = index.groups()[size_t(c.group)];
        DashHit h;
        h.key = keys[i];
        h.m = store.matchKey(g.match);
        // Shared texts: a scan makes hundreds of hits.
        struct Texts {
            QString market[4], type[2][4]; // type by live, then market
            Texts()
            {
                for (int k = 0; k < 4; ++k) {
                    market[k] = QLatin1String(kMarkets[k]);
                    type[0][k] = QStringLiteral("pre_") + market[k];
                    type[1][k] = QStringLiteral("live_") + market[k];
                }
            }
        };
        static const Texts texts;
        h.mk = texts.market[g.market];
        h.type = texts.type[facts[g.match].live ? 1 : 0][g.market];
        h.rule = c.rule;
        h.a = index.ref(entryOf(g, c.rule, true).slot);
        h.b = index.ref(entryOf(g, c.rule, false).slot);
        h.side = c.side;
        h.line = h.a->l;
        return h;
    }

    void completeHit(DashHit& h) const
    {
        const DashScanRule& r = rules[size_t(h.rule)];
        const double hA = h.a->p[h.side] - 1, hB = h.b->p[1 - h.side] - 1;
        const double tA = round2(toHk(hA)), tB = round2(toHk(hB));
        h.total = r.mul ? round2(tA * tB) + 1 : round2(tA + tB);
        h.fmtA = r.fmtA;
        h.fmtB = r.fmtB;
        h.oddsA = displayOdds(r.myA, hA);
        h.oddsB = displayOdds(r.myB, hB);
        h.stake = dashStake(r.fixed, r.round, h.oddsA, h.oddsB, r.amount, r.ratioA, r.ratioB, r.rebA, r.rebB);
        h.t = now;
        h.end = 0;
        h.why.clear();
        h.score.clear();
        if (auto lv = store.live().find(h.m); lv != store.live().end())
            h.score = QString::number(lv->second.g(HomeGoals)) + u'-' + QString::number(lv->second.g(AwayGoals));
    }

    // Order: rate, highest first; rates within 1e-9 of each other by key. Only as much of the list
    // is put in order as the acceptance walk reaches.
    static bool before(const Cand& x, const Cand& y)
    {
        if (x.rate != y.rate)
            return x.rate > y.rate;
        if (x.rule != y.rule)
            return x.rule < y.rule;
        if (x.rank != y.rank)
            return x.rank < y.rank;
        return x.side < y.side;
    }

    // Puts candidate i in its final place: the run of rates equal to its own sorted by key, from
    // the run in rate order (the order in which equal keys come to the sort).
    void settleRun(size_t i)
    {
        if (i < runEnd)
            return;
        size_t j = i + 1;
        while ((j < cands.size() || pull()) && cands[i].rate - cands[j].rate <= kEps)
            ++j;
        if (j == i + 1) { // a rate of its own
            keys[i] = hitKey(cands[i]);
            runEnd = j;
            return;
        }
        std::sort(cands.begin() + qsizetype(i), cands.begin() + qsizetype(j), before);
        std::vector<std::pair<QString, Cand>> run;
        run.reserve(j - i);
        for (size_t k = i; k < j; ++k)
            run.emplace_back(hitKey(cands[k]), cands[k]);
        if (run.size() > 1)
            std::sort(run.begin(), run.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
        for (size_t k = i; k < j; ++k) {
            keys[k] = std::move(run[k - i].first);
            cands[k] = run[k - i].second;
        }
        runEnd = j;
    }

    // Acceptance: the hits of this scan, best first. The guard counts each hit not shown before as
    // it goes; undo says what it changed.
    std::vector<DashHit> accept(DashGuard& work, bool mixedNoHead, DashGuard::Undo& undo)
    {
        std::vector<DashHit> accepted;
        for (size_t i = 0; int(accepted.size()) < kMaxDashHits && (i < cands.size() || pull()); ++i) {
            settleRun(i);
            DashHit h = lightHit(i);
            if (!hub.dash_.hits.contains(h.key)) {
                if (!work.allows(h, rules[h.rule].json, mixedNoHead))
                    continue;
                work.record(h, &undo);
            }
            completeHit(h);
            accepted.push_back(std::move(h));
        }
        return accepted;
    }
};

bool RadarHub::scanDash(qint64 now, bool withSound)
{
    if (relayBase_) {
        syncDashState();
        return false;
    }
    if (!authority_.ok())
        return false;
    if (!needsScan(QStringLiteral("dash"), now))
        return false;
    const RadarTypeSettings& ds = config_.typed(QStringLiteral("dash"));

    if (!dashIndex_)
        dashIndex_.reset(new DashIndex(*store_));
    DashPass pass(*this, *dashIndex_, now);
    pass.findCandidates();
    DashGuard::Undo undo;
    std::vector<DashHit> accepted = pass.accept(authority_.guard(), ds.mixedNoHead, undo);

    // Guard commit: nothing changes unless the new counts are on disk.
    if (!undo.empty() && !saveDashGuard(authority_.guard())) {
        authority_.guard().undo(undo);
        return false;
    }
    return mergeDashHits(pass, accepted, withSound && ds.sound);
}

// Merge: the accepted hits replace the shown ones; new ones are archived, sound and are handed to
// the push path once per stay.
bool RadarHub::mergeDashHits(const DashPass& pass, std::vector<DashHit>& accepted, bool withSound)
{
    bool changedAny = false;
    QString sound;
    OSet<QString> acceptedKeys;
    OSet<QString> acceptedNotified;
    std::vector<DashHit> handOff;
    const bool pushing = !relayBase_ && dashListened();
    for (DashHit& h : accepted) {
        const DashScanRule& r = pass.rules[size_t(h.rule)];
        acceptedKeys.insert(h.key);
        // A hit's notified key is unique to its rule: only a rule that notifies keeps one.
        const bool notify = JsonField::isTrue(r.json, RadarKeys::kNotify);
        if (notify || !dashNotified_.empty()) {
            const QString notified = r.a + u'|' + r.b + u'|' + h.key;
            if (!notify) {
                dashNotified_.erase(notified);
            } else {
                acceptedNotified.insert(notified);
                if (pushing && dashNotified_.insert(notified).second)
                    handOff.push_back(h);
            }
        }
        auto old = dash_.hits.find(h.key);
        if (old == dash_.hits.end()) {
            recordAlert(QStringLiteral("dash"), h.m, h);
            changedAny = true;
            if (sound.isEmpty() && JsonField::notFalse(r.json, RadarKeys::kSnd))
                sound = JsonField::textOr(r.json, RadarKeys::kSndId, QStringLiteral("bell"));
            dash_.hits.insert({h.key, std::move(h)});
        } else {
            DashHit& cur = old.value();
            if (h.oddsA != cur.oddsA || h.oddsB != cur.oddsB || h.score != cur.score
                || h.stake.rate() != cur.stake.rate())
                changedAny = true;
            h.t = cur.t;
            h.type = cur.type;
            cur = std::move(h);
        }
    }
    for (auto it = dash_.hits.begin(); it != dash_.hits.end();) {
        if (acceptedKeys.contains(it->first)) {
            ++it;
            continue;
        }
        it = dash_.hits.erase(it); // ended: "不再达标" at now; the history keeps its first sighting
        changedAny = true;
    }
    for (auto it = dashNotified_.begin(); it != dashNotified_.end();)
        it = acceptedNotified.contains(*it) ? std::next(it) : dashNotified_.erase(it);

    if (withSound && !sound.isEmpty())
        this->playSound(sound);
    if (changedAny)
        authority_.touch();
    for (const DashHit& h : handOff)
        emit dashHit(h);
    return changedAny || !dash_.hits.empty();
}
