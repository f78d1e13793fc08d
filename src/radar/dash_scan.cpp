#include "core/numfmt.h"
#include "radar/dash_stake.h"
#include "radar/radar_filters.h"
#include "radar/radar_hub.h"
#include "radar/radar_settings.h"

#include <QHash>
#include <QMetaMethod>
#include <algorithm>
#include <cmath>
#include <cstring>

using namespace RadarSettings;

namespace {

const char* const kMarkets[4] = {"ah", "ou", "ah_ht", "ou_ht"};

// Index of a dash market (trailing "_all" ignored), or -1.
int marketIndex(const QString& mk)
{
    const QChar* c = mk.constData();
    qsizetype n = mk.size();
    if (n > 4 && c[n - 4] == u'_' && c[n - 3] == u'a' && c[n - 2] == u'l' && c[n - 1] == u'l')
        n -= 4;
    if (n != 2 && n != 5)
        return -1;
    const bool ah = c[0] == u'a' && c[1] == u'h';
    const bool ou = c[0] == u'o' && c[1] == u'u';
    if (!ah && !ou)
        return -1;
    if (n == 2)
        return ah ? 0 : 1;
    if (c[2] != u'_' || c[3] != u'h' || c[4] != u't')
        return -1;
    return ah ? 2 : 3;
}

double round2(double v) { return NumFmt::roundHalfAway(v, 2); }

// A value against optional bounds (0 = no bound; swapped when both are set the wrong way round).
bool withinBounds(double v, double lo, double hi)
{
    if (lo == 0 && hi == 0)
        return true;
    if (lo > 0 && hi > 0 && lo > hi)
        std::swap(lo, hi);
    if (lo > 0 && v < lo - kEps)
        return false;
    if (hi > 0 && v > hi + kEps)
        return false;
    return true;
}

double displayOdds(bool my, double hk) { return my && hk > 1 ? round2(-1.0 / hk) : hk; }

// A parsed rule with what this scan adds: the books' display formats and interned codes.
struct Rule : DashRule {
    QString fmtA, fmtB;
    bool myA = false, myB = false;
    int idA = -1, idB = -1; // interned book codes; -1 when no quote has them
};

struct MatchInfo {
    QString m;
    bool live = false;
    bool league = false;
    QString score;
    signed char timeOk[RadarHub::kMaxDashRules];
    QVarLengthArray<int, 8> groups; // line groups of the match
};

// One book's newest quote in a line group, with the prices copied out for the candidate loop.
struct Entry {
    int book;
    double p0, p1;
    qint64 t;
    const QRef* ref;
};

struct Group {
    int match = 0;
    int market = 0;
    quint64 lineBits = 0;
    QVarLengthArray<Entry, 8> books;

    const Entry* find(int book) const
    {
        for (const Entry& e : books)
            if (e.book == book)
                return &e;
        return nullptr;
    }
};

// A candidate stays light until it is accepted.
struct Cand {
    double rate;
    int rule;
    int group;
    int side;
};

quint64 lineBits(double l)
{
    if (std::isnan(l))
        l = std::numeric_limits<double>::quiet_NaN();
    quint64 bits;
    std::memcpy(&bits, &l, sizeof bits);
    return bits;
}

} // namespace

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
        return withinBounds(lv->second.minNow(), JsonField::numberOr(rule, "liveFrom", 0.0),
                            JsonField::numberOr(rule, "liveTo", 0.0));
    const double from = JsonField::numberOr(rule, "preFrom", 0.0), to = JsonField::numberOr(rule, "preTo", 0.0);
    if (from == 0 && to == 0)
        return true;
    auto meta = store.metas().find(matchId);
    if (meta == store.metas().end() || meta->second.kickoff == 0)
        return false;
    const double minutes = double(meta->second.kickoff * 1000 - now) / 60000.0;
    return withinBounds(minutes, from, to);
}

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

struct RadarHub::DashScratch {
    std::vector<MatchInfo> matches;
    std::vector<Group> groups;
    std::vector<Cand> cands;
    std::vector<QString> keys;

    void clear()
    {
        matches.clear();
        groups.clear();
        cands.clear();
        keys.clear();
    }
};

void RadarHub::DashScratchDelete::operator()(DashScratch* s) const { delete s; }

// One dash scan over the store: its rules, line groups and candidates, each step a function.
struct RadarHub::DashPass {
    RadarHub& hub;
    const Store& store;
    const qint64 now;
    std::vector<Rule> rules;
    std::vector<MatchInfo>& matches;
    QHash<QString, int> matchIndex;
    std::vector<Group>& groups;
    std::vector<QString> bookCodes;
    QHash<QString, int> bookIndex;
    std::vector<Cand>& cands;
    std::vector<QString>& keys; // of cands, filled as the acceptance walk reaches them
    size_t sortedEnd = 0;       // cands [0, sortedEnd) are in order
    size_t runEnd = 0;          // keys of [.., runEnd) are computed and the run sorted by them
    QString lastMatch;
    int lastMatchIndex = -1;

    DashPass(RadarHub& h, DashScratch& s, qint64 t)
        : hub(h), store(*h.store_), now(t), matches(s.matches), groups(s.groups), cands(s.cands), keys(s.keys)
    {
        s.clear();
    }

    // Rules: parsed once per settings change; the display formats follow the books' own.
    void takeRules(const std::vector<DashRule>& parsed)
    {
        for (const DashRule& p : parsed) {
            Rule r;
            static_cast<DashRule&>(r) = p;
            r.fmtA = hub.fmtFor(r.disp, r.a);
            r.fmtB = hub.fmtFor(r.disp, r.b);
            r.myA = r.fmtA == u"my";
            r.myB = r.fmtB == u"my";
            rules.push_back(std::move(r));
        }
    }

    int matchOf(const QString& m)
    {
        // Quotes of one match mostly come one after another.
        if (lastMatchIndex >= 0 && (m.constData() == lastMatch.constData() || m == lastMatch))
            return lastMatchIndex;
        auto it = matchIndex.constFind(m);
        int idx;
        if (it != matchIndex.constEnd()) {
            idx = it.value();
        } else {
            MatchInfo info;
            info.m = m;
            auto lv = store.live().find(m);
            info.live = lv != store.live().end();
            if (info.live)
                info.score = QString::number(lv->second.g(HomeGoals)) + u'-' + QString::number(lv->second.g(AwayGoals));
            info.league = hub.leagueAllowed(QStringLiteral("dash"), m);
            std::fill(std::begin(info.timeOk), std::end(info.timeOk), -1);
            matches.push_back(std::move(info));
            idx = int(matches.size()) - 1;
            matchIndex.insert(m, idx);
        }
        lastMatch = m;
        lastMatchIndex = idx;
        return idx;
    }

    int bookOf(const QString& b)
    {
        for (int i = 0; i < int(bookCodes.size()) && i < 4; ++i) // shared text of the feed: pointer first
            if (bookCodes[size_t(i)].constData() == b.constData())
                return i;
        auto it = bookIndex.constFind(b);
        if (it != bookIndex.constEnd())
            return it.value();
        bookCodes.push_back(b);
        const int id = int(bookCodes.size()) - 1;
        bookIndex.insert(b, id);
        return id;
    }

    void offer(const QRef& ref)
    {
        const Q& q = *ref;
        if (q.p.size() != 2)
            return;
        const int market = marketIndex(q.mk);
        if (market < 0)
            return;
        const int mi = matchOf(q.m);
        if (!matches[mi].league || store.isSusp(q.m, q.b))
            return;
        const int book = bookOf(q.b);
        const quint64 bits = lineBits(q.l);
        MatchInfo& info = matches[mi];
        int gi = -1;
        for (int c : info.groups)
            if (groups[c].market == market && groups[c].lineBits == bits) {
                gi = c;
                break;
            }
        if (gi < 0) {
            gi = int(groups.size());
            Group g;
            g.match = mi;
            g.market = market;
            g.lineBits = bits;
            groups.push_back(std::move(g));
            info.groups.append(gi);
        }
        Group& g = groups[gi];
        for (Entry& e : g.books) {
            if (e.book == book) {
                if (q.t > e.t)
                    e = Entry{book, q.p[0], q.p[1], q.t, &ref};
                return;
            }
        }
        g.books.append(Entry{book, q.p[0], q.p[1], q.t, &ref});
    }

    // Line groups over main-line, then alternative-line quotes.
    void groupLines()
    {
        groups.reserve(store.quotes().size() / 4 + 16);
        for (const auto& [k, ref] : store.quotes())
            if (ref)
                offer(ref);
        for (const auto& [k, ref] : store.altQuotes())
            if (ref)
                offer(ref);
        for (Rule& r : rules) {
            r.idA = bookIndex.value(r.a, -1);
            r.idB = bookIndex.value(r.b, -1);
        }
    }

    // Candidates: every active rule's two books in every line group its types take.
    void findCandidates()
    {
        cands.reserve(groups.size() * 2);
        for (int ri = 0; ri < int(rules.size()); ++ri) {
            const Rule& r = rules[ri];
            if (!r.active || r.idA < 0 || r.idB < 0)
                continue;
            for (int gi = 0; gi < int(groups.size()); ++gi) {
                const Group& g = groups[gi];
                const Entry* qa = g.find(r.idA);
                if (!qa)
                    continue;
                const Entry* qb = g.find(r.idB);
                if (!qb)
                    continue;
                MatchInfo& mi = matches[g.match];
                if (!(r.typeMask & (1u << ((mi.live ? 4 : 0) + g.market))))
                    continue;
                if (mi.timeOk[ri] < 0)
                    mi.timeOk[ri] = dashTimeOK(store, r.json, mi.m, now) ? 1 : 0;
                if (!mi.timeOk[ri])
                    continue;
                offerSides(r, ri, gi, *qa, *qb);
            }
        }
        keys.resize(cands.size());
    }

    void offerSides(const Rule& r, int ri, int gi, const Entry& qa, const Entry& qb)
    {
        const double pa[2] = {qa.p0, qa.p1};
        const double pb[2] = {qb.p0, qb.p1};
        for (int side = 0; side < 2; ++side) {
            const double hA = pa[side] - 1, hB = pb[1 - side] - 1;
            if (!(hA > 0) || !(hB > 0))
                continue;
            if (r.sideMin != 0 || r.sideMax != 0) {
                if (!withinBounds(round2(hA), r.sideMin, r.sideMax) || !withinBounds(round2(hB), r.sideMin, r.sideMax))
                    continue;
            }
            if (r.totalMin != 0 || r.totalMax != 0) {
                const double tA = round2(toHk(hA)), tB = round2(toHk(hB));
                const double total = r.mul ? round2(tA * tB) + 1 : round2(tA + tB);
                if (!withinBounds(total, r.totalMin > 0 ? r.totalMin : 0, r.totalMax > 0 ? r.totalMax : 0))
                    continue;
            }
            const DashStake st = dashStake(r.fixed, r.round, displayOdds(r.myA, hA), displayOdds(r.myB, hB), r.amount,
                                           r.ratioA, r.ratioB, r.rebA, r.rebB);
            if (!(st.stakeA > 0) || !(st.stakeB > 0) || !std::isfinite(st.stakeA + st.stakeB))
                continue;
            cands.push_back({st.rate(), ri, gi, side});
        }
    }

    QString hitKey(const Cand& c) const
    {
        const Rule& r = rules[c.rule];
        const Group& g = groups[c.group];
        const MatchInfo& mi = matches[g.match];
        return QString::number(c.rule) + u'|' + r.a + u'|' + r.b + u'|' + mi.m + u'|'
            + (mi.live ? QStringLiteral("live_") : QStringLiteral("pre_")) + QLatin1String(kMarkets[g.market]) + u'|'
            + RadarRecords::lineText((*g.find(r.idA)->ref)->l) + u'|' + QString::number(c.side);
    }

    // What the guard needs of a candidate: match, type, books, line and side.
    DashHit lightHit(size_t i) const
    {
        const Cand& c = cands[i];
        const Rule& r = rules[c.rule];
        const Group& g = groups[c.group];
        const MatchInfo& mi = matches[g.match];
        DashHit h;
        h.key = keys[i];
        h.m = mi.m;
        h.mk = QLatin1String(kMarkets[g.market]);
        h.type = (mi.live ? QStringLiteral("live_") : QStringLiteral("pre_")) + h.mk;
        h.rule = c.rule;
        h.a = *g.find(r.idA)->ref;
        h.b = *g.find(r.idB)->ref;
        h.side = c.side;
        h.line = h.a->l;
        return h;
    }

    void completeHit(DashHit& h, size_t i) const
    {
        const Rule& r = rules[h.rule];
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
        h.score = matches[groups[cands[i].group].match].score;
    }

    // Order: rate, highest first; rates within 1e-9 of each other by key. Only as much of the list
    // is put in order as the acceptance walk reaches.
    static bool before(const Cand& x, const Cand& y)
    {
        if (x.rate != y.rate)
            return x.rate > y.rate;
        if (x.rule != y.rule)
            return x.rule < y.rule;
        if (x.group != y.group)
            return x.group < y.group;
        return x.side < y.side;
    }

    void sortUpTo(size_t k)
    {
        if (k <= sortedEnd)
            return;
        k = std::min(std::max(k, sortedEnd * 2 + 1024), cands.size());
        if (k < cands.size())
            std::nth_element(cands.begin() + qsizetype(sortedEnd), cands.begin() + qsizetype(k), cands.end(), before);
        std::sort(cands.begin() + qsizetype(sortedEnd), cands.begin() + qsizetype(k), before);
        sortedEnd = k;
    }

    // Puts candidate i in its final place: the run of rates equal to its own sorted by key.
    void settleRun(size_t i)
    {
        if (i < runEnd)
            return;
        sortUpTo(i + 1);
        size_t j = i + 1;
        for (;; ++j) {
            sortUpTo(j + 1);
            if (j >= cands.size() || cands[i].rate - cands[j].rate > kEps)
                break;
        }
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
        for (size_t i = 0; i < cands.size() && int(accepted.size()) < kMaxDashHits; ++i) {
            settleRun(i);
            DashHit h = lightHit(i);
            if (!hub.dash_.hits.contains(h.key)) {
                if (!work.allows(h, rules[h.rule].json, mixedNoHead))
                    continue;
                work.record(h, &undo);
            }
            completeHit(h, i);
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

    if (!dashScratch_)
        dashScratch_.reset(new DashScratch);
    DashPass pass(*this, *dashScratch_, now);
    pass.takeRules(config_.dashRules(kMaxDashRules));
    pass.groupLines();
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
    for (DashHit& h : accepted) {
        const Rule& r = pass.rules[h.rule];
        const QString notified = r.a + u'|' + r.b + u'|' + h.key;
        acceptedKeys.insert(h.key);
        acceptedNotified.insert(notified);
        if (!JsonField::isTrue(r.json, "notify")) {
            dashNotified_.erase(notified);
        } else if (!relayBase_ && dashListened()) {
            if (dashNotified_.insert(notified).second)
                handOff.push_back(h);
        }
        auto old = dash_.hits.find(h.key);
        if (old == dash_.hits.end()) {
            recordAlert(QStringLiteral("dash"), h.m, h);
            changedAny = true;
            if (sound.isEmpty() && JsonField::notFalse(r.json, "snd"))
                sound = JsonField::textOr(r.json, "sndId", QStringLiteral("bell"));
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
