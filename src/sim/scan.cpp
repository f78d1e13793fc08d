// The plan scan: filters, conditions, bet placement, the test run's counting and the research
// sampling's sink.
#include "core/clock.h"
#include "core/numfmt.h"
#include "sim/engine.h"
#include "sim/ind_values.h"
#include "sim/scan_index.h"

#include <QDateTime>
#include <QRegularExpression>
#include <cmath>

// ---------------------------------------------------------------- the store view

int TextIds::find(const QString& s) const
{
    const Hint& h = hints[(reinterpret_cast<uintptr_t>(s.constData()) >> 4) & 63];
    if (h.data == s.constData() && h.size == s.size())
        return h.id;
    auto it = ids.find(s);
    return it == ids.end() ? -1 : it->second;
}

int TextIds::get(const QString& s)
{
    Hint& h = hints[(reinterpret_cast<uintptr_t>(s.constData()) >> 4) & 63];
    if (h.data == s.constData() && h.size == s.size())
        return h.id;
    int id;
    auto it = ids.find(s);
    if (it != ids.end()) {
        id = it->second;
    } else {
        id = int(texts.size());
        texts.push_back(s);
        ids.insert({s, id});
    }
    h = Hint{s.constData(), s.size(), id};
    return id;
}

void TextIds::clear()
{
    ids.clear();
    texts.clear();
    hints.fill(Hint{});
}

void ScanIndex::build(const Store& store)
{
    dataRev = store.dataRev();
    matches.clear();
    buckets.clear();
    bucketAt.clear();
    mks.clear();
    books.clear();
    OMap<QString, int> matchAt;
    matchAt.reserve(store.metas().size() + 64);
    int lastMatch = -1;
    for (auto it = store.quotes().begin(); it != store.quotes().end(); ++it) {
        const Q* q = it->second.get();
        if (!q)
            continue;
        int mi = -1;
        if (lastMatch >= 0 && sameText(*matches[size_t(lastMatch)].m, q->m)) {
            mi = lastMatch;
        } else {
            auto f = matchAt.find(q->m);
            if (f != matchAt.end()) {
                mi = f->second;
            } else {
                mi = int(matches.size());
                matchAt.insert({q->m, mi});
                MatchInfo info;
                info.m = &q->m;
                if (auto l = store.live().find(q->m); l != store.live().end())
                    info.live = &l->second;
                if (auto md = store.metas().find(q->m); md != store.metas().end())
                    info.meta = &md->second;
                if (auto t = store.tech().find(q->m); t != store.tech().end())
                    info.tech = &t->second;
                info.susp = !store.susp().empty() && store.susp().find(q->m) != store.susp().end();
                info.jc = store.jcSet().contains(q->m);
                matches.push_back(std::move(info));
            }
            lastMatch = mi;
        }
        const int mk = mks.get(q->mk);
        const int book = books.get(q->b);
        MatchInfo& info = matches[size_t(mi)];
        MarketGroup* g = nullptr;
        for (MarketGroup& x : info.markets)
            if (x.mk == mk) {
                g = &x;
                break;
            }
        if (!g) {
            info.markets.push_back(MarketGroup{mk, {}});
            g = &info.markets.back();
        }
        const Prices2 pv{q, q->l, q->p.size() > 0 ? q->p[0] : 0.0, q->p.size() > 1 ? q->p[1] : 0.0, int(q->p.size())};
        g->books.push_back(BookQuote{pv, book});
        if (size_t(mk) >= bucketAt.size())
            bucketAt.resize(size_t(mk) + 1);
        std::vector<int>& row = bucketAt[size_t(mk)];
        if (size_t(book) >= row.size())
            row.resize(size_t(book) + 1, -1);
        int& bi = row[size_t(book)];
        if (bi < 0) {
            bi = int(buckets.size());
            buckets.push_back(Bucket{mk, book, {}});
        }
        buckets[size_t(bi)].entries.push_back(Entry{pv, &it->first, mi});
    }
}

const ScanIndex::Bucket* ScanIndex::bucket(const QString& mk, const QString& book) const
{
    const int m = mks.find(mk), b = books.find(book);
    if (m < 0 || b < 0 || size_t(m) >= bucketAt.size() || size_t(b) >= bucketAt[size_t(m)].size())
        return nullptr;
    const int i = bucketAt[size_t(m)][size_t(b)];
    return i < 0 ? nullptr : &buckets[size_t(i)];
}

SimEngine::ScanScope::ScanScope(SimEngine& e) : engine(e)
{
    if (engine.scanDepth++ == 0 || !engine.scanIndex) {
        if (!engine.scanIndex)
            engine.scanIndex = std::make_unique<ScanIndex>();
        engine.scanIndex->build(engine.store);
    }
}

SimEngine::ScanScope::~ScanScope()
{
    if (--engine.scanDepth == 0 && engine.scanIndex) {
        engine.scanIndex->matches.clear();
        engine.scanIndex->buckets.clear();
    }
}

// ---------------------------------------------------------------- per-match bet counts

namespace {

void addCount(OMap<QString, SimEngine::MatchBetCounts>& counts, const Bet& b)
{
    auto& list = counts[b.plan][b.m];
    for (auto& [mk, n] : list)
        if (mk == b.mk) {
            ++n;
            return;
        }
    list.emplace_back(b.mk, 1);
}

} // namespace

const SimEngine::MatchBetCounts* SimEngine::betCountsOf(const QString& plan)
{
    if (betCountsFor != bets.size()) {
        betCounts.clear();
        for (const BetRef& b : bets)
            addCount(betCounts, *b);
        betCountsFor = bets.size();
    }
    auto it = betCounts.find(plan);
    return it == betCounts.end() ? nullptr : &it->second;
}

int SimEngine::countIn(const MatchBetCounts* counts, const QString& m, const QString& mk)
{
    if (!counts)
        return 0;
    auto it = counts->find(m);
    if (it == counts->end())
        return 0;
    for (const auto& [k, n] : it->second)
        if (sameText(k, mk))
            return n;
    return 0;
}

void SimEngine::countBet(const Bet& b)
{
    if (betCountsFor + 1 != bets.size()) {
        betCountsFor = size_t(-1); // out of step: counted afresh at the next use
        return;
    }
    addCount(betCounts, b);
    betCountsFor = bets.size();
}

// ---------------------------------------------------------------- filters

QStringList SimEngine::splitWords(const QString& words)
{
    static const QRegularExpression sep(QStringLiteral("[,;，；\\s]+"));
    return words.split(sep, Qt::SkipEmptyParts);
}

bool SimEngine::wordsHit(const QString& words, const QString& text)
{
    for (const QString& w : splitWords(words))
        if (text.contains(w, Qt::CaseSensitive))
            return true;
    return false;
}

Json SimEngine::bookSnap(const QString& m, const QString& mk) const
{
    Json out = Json::object();
    auto add = [&](const QString& code, const Q& q) {
        Json p = Json::array();
        for (double x : q.p)
            p.push_back(x);
        out[JsonUtil::toStd(code)] = Json{{"l", double(q.l)}, {"p", std::move(p)}};
    };
    if (scanIndex && scanDepth > 0) {
        const int mkId = scanIndex->mks.find(mk);
        for (const ScanIndex::MatchInfo& mi : scanIndex->matches) {
            if (!sameText(*mi.m, m))
                continue;
            for (const QString& code : store.books())
                if (const ScanIndex::BookQuote* bq = mkId < 0 ? nullptr : mi.quote(mkId, scanIndex->books.find(code)))
                    add(code, *bq->q);
            return out;
        }
        return out;
    }
    for (const QString& code : store.books()) {
        auto it = store.quotes().find(Store::quoteKey(m, mk, code));
        if (it != store.quotes().end() && it->second)
            add(code, *it->second);
    }
    return out;
}

namespace {

// Local weekday, minutes of the day and hour of a match's kick-off, once per step.
void localKick(ScanIndex::MatchInfo& mi)
{
    if (mi.localDone)
        return;
    mi.localDone = true;
    if (!mi.meta || mi.meta->kickoff <= 0)
        return;
    const QDateTime t = QDateTime::fromSecsSinceEpoch(mi.meta->kickoff);
    mi.weekday = t.date().dayOfWeek();
    mi.kickHour = t.time().hour();
    mi.kickMinutes = t.time().hour() * 60 + t.time().minute();
}

QString reversed(const QString& side)
{
    static const std::pair<const char*, const char*> swaps[] = {
        {"home", "away"}, {"away", "home"}, {"strong", "weak"}, {"weak", "strong"}, {"over", "under"}, {"under", "over"}};
    for (const auto& [a, b] : swaps)
        if (side == QLatin1String(a))
            return QString::fromLatin1(b);
    return side;
}

QString pickLabel(const QString& pick)
{
    if (pick == QLatin1String("home"))
        return QStringLiteral("主队");
    if (pick == QLatin1String("away"))
        return QStringLiteral("客队");
    if (pick == QLatin1String("over"))
        return QStringLiteral("大球");
    return QStringLiteral("小球");
}

} // namespace

// ---------------------------------------------------------------- the scan

bool SimEngine::scan(const Plan& plan, qint64 nowMs, PlanReport* rep, const ScanGate& gate, const ScanSink& sink)
{
    if (!plan.sideOk())
        return false;
    ScanScope scope(*this);
    const ScanIndex::Bucket* bucket = scanIndex->bucket(plan.market, plan.book);
    if (!bucket)
        return false;

    ScanRun run;
    run.plan = &plan;
    run.nowMs = nowMs;
    run.live = plan.mode == QLatin1String("live");
    run.ou = plan.isOu();
    run.half = plan.isHalf();
    run.books = allBooks();
    run.trackKey = QStringLiteral("ah|") + plan.book;
    run.ouTrackKey = QStringLiteral("ou|") + plan.book;
    run.crownKey = QStringLiteral("ah|皇冠");
    run.mk = bucket->mk;
    run.book = bucket->book;
    run.ahId = scanIndex->mks.find(QStringLiteral("ah"));
    run.ouId = scanIndex->mks.find(QStringLiteral("ou"));
    run.openOff = openOffset(plan.market);
    run.otherBook.assign(size_t(scanIndex->books.size()), 0);
    for (const QString& code : run.books)
        if (const int id = scanIndex->books.find(code); id >= 0 && id != run.book)
            run.otherBook[size_t(id)] = 1;
    const auto& table = indTable();
    for (int i = 0; i < kIndCount; ++i) {
        const Rng& r = plan.cond[size_t(i)];
        if (r.on)
            run.conds.push_back(ScanRun::Cond{i, &r, table[size_t(i)].hasDir, table[size_t(i)].keyQ(), table[size_t(i)].labelQ()});
    }
    const bool placing = !rep && !sink;
    const bool wordsOn = plan.leagueMode != QLatin1String("off") && !plan.leagueWords.trimmed().isEmpty();
    const QStringList words = wordsOn ? splitWords(plan.leagueWords) : QStringList();
    const bool include = plan.leagueMode == QLatin1String("include");
    const int from = Plan::mins(plan.kickFrom);
    const int to = Plan::mins(plan.kickTo);
    unsigned dayMask = 0;
    for (int d : plan.days)
        if (d >= 1 && d <= 7)
            dayMask |= 1u << d;
    const double minuteLimit = run.half ? 40 : sink ? 80 : 85;
    const QString side = plan.reverse ? reversed(plan.side) : plan.side;
    const QString gateTail = gate ? QLatin1Char('|') + plan.market + QLatin1Char('|') + plan.book + QLatin1Char('|') + plan.side
                                  : QString();
    QString gateKey;
    if (gate)
        gateKey.reserve(gateTail.size() + 64);
    // The pick's price index: home/over 0, away/under 1.
    const bool strongBased = !run.ou && (side == QLatin1String("strong") || side == QLatin1String("weak"));
    const bool wantStrong = side == QLatin1String("strong");
    const int fixedIndex = run.ou ? (side == QLatin1String("under") ? 1 : 0) : (side == QLatin1String("away") ? 1 : 0);
    auto pickIndex = [&](std::optional<bool> sh) { return strongBased ? (*sh == wantStrong ? 0 : 1) : fixedIndex; };
    const Rng* priceCond = plan.cond[size_t(IK::price)].on ? &plan.cond[size_t(IK::price)] : nullptr;
    PlanRef planRef;
    const MatchBetCounts* counts = nullptr;
    bool countsLoaded = false;

    bool placed = false;
    for (const ScanIndex::Entry& e : bucket->entries) {
        if (e.np < 2)
            continue;
        ScanIndex::MatchInfo& mi = scanIndex->matches[size_t(e.match)];
        const Q& q = *e.q; // read only for the match id, and for a bet
        if (mi.susp && store.isSusp(q.m, q.b))
            continue;
        const Live* L = mi.live;
        if (run.live != (L != nullptr))
            continue;
        const Meta* M = mi.meta;
        if (!run.live && (!M || M->kickoff < 1 || nowMs >= M->kickoff * 1000))
            continue;
        if (plan.range == QLatin1String("jc")) {
            if (!mi.jc)
                continue;
        } else if (plan.range == QLatin1String("today") || plan.range == QLatin1String("early")) {
            const bool kick = M && M->kickoff > 0;
            if (kick && !mi.dayDone) {
                mi.day = store.dayOf(M->kickoff);
                mi.dayDone = true;
            }
            if (plan.range == QLatin1String("today") ? (kick && mi.day > 0) : !(kick && mi.day >= 1))
                continue;
        }
        if (wordsOn) {
            if (!mi.namesDone) {
                std::tie(mi.home, mi.away) = Store::split(q.m);
                mi.namesDone = true;
            }
            const QString league = M && !M->league.isEmpty() ? M->league : QStringLiteral("其他");
            const QString text = league + QLatin1Char(' ') + mi.home + QLatin1Char(' ') + mi.away;
            bool hit = false;
            for (const QString& w : words)
                if (text.contains(w)) {
                    hit = true;
                    break;
                }
            if (hit != include)
                continue;
        }
        if (M && M->kickoff > 0) {
            localKick(mi);
            if (!(dayMask & (1u << mi.weekday)))
                continue;
            if (from >= 0 && to >= 0) {
                const int t = mi.kickMinutes;
                if (from <= to ? (t < from || t > to) : (t < from && t > to))
                    continue;
            }
        }
        if (L) {
            const int p = L->g(2);
            if (p == 2 ? (run.half || !plan.includeHT) : (p < 1 || p > 3 || (run.half && p != 1)))
                continue;
            if (L->minNow() > minuteLimit)
                continue;
            if (!rep) {
                auto st = matchStates.find(q.m);
                if (st != matchStates.end() && st->second.lastChangeMs > 0 && nowMs - st->second.lastChangeMs < 120000)
                    continue;
            }
        }
        if (gate) {
            // One buffer for every quote's key: a refused quote costs no allocation.
            gateKey.resize(0);
            gateKey.append(q.m).append(gateTail);
            if (!gate(gateKey))
                continue;
        }
        if (placing) {
            if (!countsLoaded) {
                counts = betCountsOf(plan.id);
                countsLoaded = true;
            }
            if (countIn(counts, q.m, plan.market) >= plan.maxPerMatch)
                continue;
        }

        const ScanAt at{&mi, &e};
        if (placing && priceCond) {
            // The price condition first: a quote it refuses needs no other value (only the
            // closing-line requests that valuing it would have made).
            const std::optional<bool> sh = strongBased ? strongSide(run, at, nullptr, false) : std::nullopt;
            if (strongBased && !sh) {
                touchPre(run, at);
                continue;
            }
            const int i = pickIndex(sh);
            if (!priceCond->ok((i ? e.p1 : e.p0) - 1, false)) {
                touchPre(run, at);
                continue;
            }
        }
        IndMap ind;
        computeInds(run, at, ind);
        if (strongBased && !ind.strongHome)
            continue;
        const int idx = pickIndex(ind.strongHome);
        static const QString kPicks[] = {QStringLiteral("home"), QStringLiteral("away"), QStringLiteral("over"),
                                         QStringLiteral("under")};
        const QString& pick = kPicks[(run.ou ? 2 : 0) + idx];
        const double price = idx ? e.p1 : e.p0;
        ind.set(IK::price, price - 1);
        sideInds(run, at, idx, ind);

        if (sink) {
            sink(q.m, pick, e.l, price, ind, M && M->kickoff > 0 ? M->kickoff : 0, L != nullptr);
            continue;
        }
        if (rep) {
            ++rep->cand;
            bool fail = false;
            for (const ScanRun::Cond& c : run.conds) {
                CondStat& s = rep->stat(c.key, c.label);
                const std::optional<double> v = ind.get(c.idx);
                if (v)
                    ++s.has;
                if (c.rng->ok(v, c.hasDir))
                    ++s.ok;
                else
                    fail = true;
            }
            if (!fail) {
                ++rep->pass;
                if (rep->samples.size() < 5)
                    rep->samples << q.m;
            }
            continue;
        }
        bool pass = true;
        for (const ScanRun::Cond& c : run.conds)
            if (!c.rng->ok(ind.get(c.idx), c.hasDir)) {
                pass = false;
                break;
            }
        if (!pass)
            continue;

        Bet b;
        b.id = nowMs * 1000 + qint64(bets.size() % 1000);
        b.plan = plan.id;
        b.m = q.m;
        b.league = M && !M->league.isEmpty() ? M->league : QStringLiteral("其他");
        b.mk = plan.market;
        b.book = plan.book;
        b.sk = pick;
        b.sl = pickLabel(pick);
        b.line = e.l;
        b.price = price;
        b.stake = plan.stake;
        b.ts = nowMs;
        b.kick = M && M->kickoff > 0 ? M->kickoff : 0;
        b.minute = L ? int(NumFmt::roundInt(L->minNow())) : 0;
        b.h = L ? L->g(0) : 0;
        b.a = L ? L->g(1) : 0;
        Json snap = Json::object();
        snap["ind"] = ind.toJson();
        snap["books"] = bookSnap(q.m, plan.market);
        snap["strongHome"] = ind.strongHome ? Json(*ind.strongHome) : Json(nullptr);
        snap["plan"] = JsonUtil::toStd(plan.id);
        snap["planCfg"] = plan.snapshotJson();
        snap["reverse"] = plan.reverse;
        if (M && M->kickoff > 0) {
            localKick(mi);
            snap["weekday"] = mi.weekday;
            snap["kickHour"] = mi.kickHour;
        } else {
            snap["weekday"] = nullptr;
            snap["kickHour"] = nullptr;
        }
        b.snap = std::move(snap);
        auto ref = std::make_shared<const Bet>(std::move(b));
        bets.push_back(ref);
        countBet(*ref);
        countsLoaded = false; // the count maps may have moved
        placed = true;
        if (plan.notify && onBet) {
            if (!planRef) {
                for (const PlanRef& p : plans)
                    if (p.get() == &plan)
                        planRef = p;
                if (!planRef)
                    planRef = std::make_shared<Plan>(plan);
            }
            queueBetCallback(onBet, ref, planRef);
        }
    }
    return placed;
}

// ---------------------------------------------------------------- the test run

QString SimEngine::missingReason(const QString& key)
{
    static const std::pair<const char*, const char*> reasons[] = {
        {"preAh", "这家公司现在没开让球盘；或滚球比赛在服务器历史记录里找不到开赛时这家公司的让球盘口（也可能还在向服务器取，稍后点“重新测试”）"},
        {"preOu", "这家公司现在没开大小盘；或滚球比赛在服务器历史记录里找不到开赛时这家公司的大小盘口（也可能还在向服务器取，稍后点“重新测试”）"},
        {"lineDiff", "找不到开赛时这家公司的这个盘口（服务器历史记录里没有，或还在取，稍后点“重新测试”）"},
        {"openAh", "这家公司没有初盘数据：初盘只有澳门、立博、皇冠、沙巴、利记、易胜博、bet365 有（来自捷报，服务器要运行捷报采集器）；比赛页还没读到时请稍后点“重新测试”"},
        {"openOu", "这家公司没有初盘数据：初盘只有澳门、立博、皇冠、沙巴、利记、易胜博、bet365 有（来自捷报，服务器要运行捷报采集器）"},
        {"openSideWater", "这家公司这个盘口没有初盘数据（半场初盘同样只有那 7 家公司）"},
        {"nowVsOpen", "这家公司这个盘口没有初盘数据（半场初盘同样只有那 7 家公司）"},
        {"sideWaterVsOpen", "没有初盘数据，或现在的盘口和初盘不同（盘口变了就不比水位）"},
        {"preVsOpenAh", "没有初盘，或找不到开赛时的让球盘口"},
        {"preVsOpenOu", "没有初盘，或找不到开赛时的大小盘口"},
        {"waterMove", "监测分钟内还没有足够的水位记录（软件要连续运行一段时间）"},
        {"sideWaterMove", "监测分钟内还没有足够的水位记录（软件要连续运行一段时间）"},
        {"lineMove", "监测分钟内还没有足够的盘口记录（软件要连续运行一段时间）"},
        {"dashRate", "没有其它公司开着同样的盘口可以对比"},
        {"priceVsBest", "没有其它公司开着同样的盘口可以对比"},
        {"xOverAh", "分不出强弱队，或这家公司没有同时开让球盘和大小盘"},
        {"xUnderAh", "分不出强弱队，或这家公司没有同时开让球盘和大小盘"},
        {"xAhGap", "分不出强弱队，或这家公司没有开让球盘"},
        {"xOuGap", "这家公司没有开大小盘"},
    };
    for (const auto& [k, r] : reasons)
        if (key == QLatin1String(k))
            return QString::fromUtf8(r);
    return QStringLiteral("当前比赛没有这项数据");
}

PlanReport SimEngine::check(const Plan& plan)
{
    PlanReport r;
    const Plan::Problems pr = plan.problems();
    r.errors = pr.errors;
    r.notes = pr.notes;
    QSet<QString> blocked;
    const auto& table = indTable();
    for (int i = 0; i < kIndCount; ++i) {
        const Rng& c = plan.cond[size_t(i)];
        if (!c.on)
            continue;
        const QString key = table[size_t(i)].keyQ();
        const QString label = table[size_t(i)].labelQ();
        if (auto why = indBlocked(key, plan.market, plan.mode)) {
            r.errors << QStringLiteral("「") + label + QStringLiteral("」") + *why + QStringLiteral("，请取消勾选");
            blocked.insert(key);
        }
        if (auto self = c.selfError())
            r.errors << QStringLiteral("「") + label + QStringLiteral("」") + *self;
    }
    scan(plan, Clock::nowMs(), &r);
    if (r.cand == 0) {
        r.errors << QStringLiteral("现在没有一场比赛符合这个方案的扫描设置（类别、公司、赛事类型/范围、联赛、开赛时间），没法试跑。可能是这家公司此刻没有开这个盘口。");
        return r;
    }
    std::erase_if(r.conds, [&](const CondStat& s) { return blocked.contains(s.key); });
    for (const CondStat& s : r.conds) {
        if (s.has > 0 && 2 * s.has < r.cand)
            r.notes << QStringLiteral("「%1」只有 %2/%3 场有数据，其余的比赛会被排除。").arg(s.label).arg(s.has).arg(r.cand);
        else if (s.has == 0)
            r.errors << QStringLiteral("「%1」：试跑的 %2 场比赛全都取不到这项数据，方案不会出单。原因：").arg(s.label).arg(r.cand)
                    + missingReason(s.key);
    }
    if (r.pass > 0 || !r.errors.isEmpty())
        return r;
    QStringList never;
    for (const CondStat& s : r.conds)
        if (s.ok == 0)
            never << QStringLiteral("「") + s.label + QStringLiteral("」");
    if (!never.isEmpty())
        r.errors << never.join(QStringLiteral("、")) + QStringLiteral("：没有任何一场满足，放宽它。");
    else if (r.conds.size() > 1)
        r.errors << QStringLiteral("每个条件单独都有比赛满足，但全部一起满足的是 0 场：条件之间可能互相冲突，或组合太严。");
    return r;
}
