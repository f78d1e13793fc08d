// The researcher's heartbeat: sampling through the engine's scan, writing, resolving results
// and the automatic mining start.
#include "ai/researcher.h"

#include "core/clock.h"
#include "core/session.h"
#include "sim/engine.h"
#include "sim/ind_values.h"

#include <QPointer>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <stdexcept>

namespace {

// Collects samples from the engine's scan, holds them for a while, writes them to the folder and
// finds the results of their matches. tick() drives the steps, each at its own interval, and may
// start mining at the end. A sample goes from the scan into pending and leaves it through
// flushAt(), or through dropNear() if it is withdrawn in time. Its match waits in unresolved until
// resolve() finds a final result in the engine or askServer() gets one. lastSampled records the
// last sampling time by text key, and gateTable holds the same times by match slot and plan for
// quick tests during the scan.
const PlanMode kModes[] = {PlanMode::Live, PlanMode::Pre};
const char* const kMarkets[] = {"ah", "ou", "ah_ht", "ou_ht"};

// The value as printed with four decimals and read back. The cheap product is exact unless the
// scaled value sits next to a rounding tie or is too large for it; those go through the text.
double round4(double v)
{
    // For 1.23456 x is 12345.6 and r is 12346, a distance of 0.4 and so well away from a tie: the
    // result is 1.2346. For 0.00005 x is about 0.5, right at a tie, and the text decides.
    const double x = v * 10000.0;
    if (std::fabs(x) < 1e11) {
        // The nearest integer by adding and taking away 1.5 * 2^52 (exact far below that), with
        // the sign of x for a zero, as std::round gives it away from a tie.
        constexpr double kShift = 6755399441055744.0;
        const double r = std::copysign((x + kShift) - kShift, x);
        if (0.5 - std::fabs(x - r) > 1e-6)
            return r / 10000.0;
    }
    // The point and four decimals take 5 of the 64 characters. A number too long for the rest is
    // returned unrounded.
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 4);
    if (r.ec != std::errc())
        return v;
    double out = v;
    std::from_chars(buf, r.ptr, out);
    return out;
}

// Interned ids of the indicator keys in writing order, then "_sh".
struct KeyIds {
    // Indexed by the indicator's place in the table, the same k that numbers the mask bits and
    // ind.v in sample().
    std::array<SampleKeys::Id, kIndCount> ind{};
    SampleKeys::Id sh = 0;
    KeyIds()
    {
        const auto& table = indTable();
        for (int i = 0; i < kIndCount; ++i)
            ind[size_t(i)] = *SampleKeys::intern(table[size_t(i)].keyQ());
        sh = SampleKeys::sh();
    }
};

const KeyIds& keyIds()
{
    // Built on the first call, not at program start, and only once.
    static const KeyIds ids;
    return ids;
}

} // namespace

void Researcher::tick(qint64 now)
{
    if (!enabled() || !vault || blocked())
        return;
    try {
        if (now - lastSampleAt >= kSampleEveryMs) {
            // Noted before the call, so if sample() throws, the next attempt waits a full
            // interval. The same holds for resolve() below.
            lastSampleAt = now;
            sample(now);
        }
        // settle is true here, which leaves fresh samples in pending where dropNear() can still
        // remove them.
        if (now - lastFlushAt >= kFlushEveryMs)
            flushAt(now, true);
        if (now - lastResolveAt >= kResolveEveryMs) {
            lastResolveAt = now;
            resolve(now);
        }
        const Json* au = cfg.is_object() && cfg.contains("auto") ? &cfg["auto"] : nullptr;
        const Json* sm = sum.contains("settledMatches") ? &sum["settledMatches"] : nullptr;
        // An automatic run needs "auto" switched on, a successful boot more than 10 minutes ago,
        // more than 6 hours since the last start and at least 100 settled matches.
        if (!mining && au && au->is_boolean() && au->get<bool>() && bootedAt > 0 && now - bootedAt > 600000
            && now - lastMineAt > 21600000 && sm && sm->is_number() && sm->get<double>() >= 100)
            (void)startMining();
    } catch (const std::exception& e) {
        status = QStringLiteral("研究员出错（已跳过，不影响看盘）：") + QString::fromUtf8(e.what());
    }
}

std::vector<PlanRef> Researcher::vplans() const
{
    // One plan for each mode, market, book and side: with 3 books that is 2 * 4 * 3 * 2 = 48. A
    // plan's position in this list is its number throughout sample().
    std::vector<PlanRef> out;
    const QStringList bookList = books();
    for (const PlanMode mode : kModes)
        for (const char* mk : kMarkets)
            for (const QString& book : bookList) {
                // The over/under markets are the ones starting with "o"; the others get the strong
                // and weak sides.
                const bool ou = mk[0] == 'o';
                for (const PlanSide side :
                     ou ? std::array{PlanSide::Over, PlanSide::Under} : std::array{PlanSide::Strong, PlanSide::Weak}) {
                    auto p = std::make_shared<Plan>(QStringLiteral("~"));
                    p->mode = mode;
                    p->market = QLatin1String(mk);
                    p->book = book;
                    p->side = side;
                    // Set high enough that the limit per match does not hold back sampling, whose
                    // pace is set by the gate.
                    p->maxPerMatch = 1048576;
                    for (Rng& r : p->cond)
                        r = Rng{};
                    out.push_back(std::move(p));
                }
            }
    return out;
}

void Researcher::sample(qint64 now)
{
    const KeyIds& ids = keyIds();
    const auto& order = indWriteOrder();
    SimEngine::ScanScope scope(eng);
    const QStringList bookList = books();
    // list holds bare pointers into plans, and tails is matched to it by position, so the three
    // are rebuilt together.
    if (virtuals.plans.empty() || virtuals.books != bookList) {
        // The virtual plans and the tails of their sampling keys follow the collected books alone.
        virtuals.books = bookList;
        virtuals.plans = vplans();
        virtuals.list.clear();
        virtuals.tails.clear();
        for (const PlanRef& p : virtuals.plans) {
            virtuals.list.push_back(p.get());
            virtuals.tails.push_back(QLatin1Char('|') + p->market + QLatin1Char('|') + p->book + QLatin1Char('|')
                                     + p->side.text() + QLatin1Char('|') + p->mode.text());
        }
    }
    const std::vector<PlanRef>& plans = virtuals.plans;
    const std::vector<QString>& tails = virtuals.tails; // "|market|book|side|mode" of each plan
    const size_t columns = plans.size();
    // A cell is meaningful only for the same slot numbering, plan count and books. The map's size
    // is compared as well, to notice that lastSampled was cleared elsewhere, by a wipe for
    // example.
    if (gateTable.slotGen != eng.matchSlotGeneration() || gateTable.columns != columns || gateTable.books != bookList
        || gateTable.mapSize != lastSampled.size()) {
        gateTable.at.clear();
        gateTable.slotGen = eng.matchSlotGeneration();
        gateTable.columns = columns;
        gateTable.books = bookList;
        gateTable.complete = lastSampled.isEmpty(); // every key to come is one this table writes
    }
    // One row per match slot, one column per plan. With 48 plans, slot 7 and plan 5 give index
    // 341, and the table grows to 8 * 48 = 384 cells. Growing can move the cells, so the returned
    // reference holds only until the next call.
    auto cell = [&](int slot, int plan) -> qint64& {
        const size_t i = size_t(slot) * columns + size_t(plan);
        if (i >= gateTable.at.size())
            gateTable.at.resize((size_t(slot) + 1) * columns, GateTable::kUnknown);
        return gateTable.at[i];
    };
    QString keyBuf;
    keyBuf.reserve(128);
    // One buffer serves all keys, so the returned text is valid only until the next call.
    auto keyOf = [&](int plan, const QString& m) -> const QString& {
        keyBuf.resize(0);
        keyBuf.append(m).append(tails[size_t(plan)]);
        return keyBuf;
    };
    const SampleGate gate = [&](int plan, int slot, const QString& m) {
        qint64& last = cell(slot, plan);
        // An unknown cell is looked up by text once and then filled with the time or kNever, so
        // later scans need no key for it.
        if (last == GateTable::kUnknown) {
            auto it = gateTable.complete ? lastSampled.constEnd() : lastSampled.constFind(keyOf(plan, m));
            last = it == lastSampled.constEnd() ? GateTable::kNever : *it;
        }
        // Live and pre-match plans have separate gaps. A sample is due as soon as the full gap has
        // passed, or at once if there was none before.
        const qint64 gap = plans[size_t(plan)]->mode == PlanMode::Live ? kLiveGapMs : kPreGapMs;
        return last == GateTable::kNever || now - last >= gap;
    };
    // The samples come match by match; they are kept in the order of one scan per plan.
    std::vector<Sample> taken;
    std::vector<int> numbers;                        // the match number of each
    std::vector<int> planOf;                         // and its plan
    std::vector<std::pair<quint64, quint32>> sorted; // (order, index into taken)
    const SampleSink sink = [&](int plan, quint64 at, int slot, const QString& m, double line, double price,
                                const IndMap& ind, qint64 kick) {
        const Plan& p = *plans[size_t(plan)];
        cell(slot, plan) = now; // the gate reads the table, not lastSampled, for the rest of the walk
        // Bit k stands for indicator k and bit 63 for strongHome, so indicator numbers must stay
        // below 63. With indicators 2 and 5 and strongHome present, bits 2, 5 and 63 are set and
        // vals has three entries. A value that is not finite gets neither bit nor entry.
        quint64 mask = 0;
        std::vector<double> vals;
        vals.reserve(kIndCount + 1);
        for (int k : order)
            if (ind.has(k) && std::isfinite(ind.v[size_t(k)])) {
                mask |= quint64(1) << k;
                vals.push_back(round4(ind.v[size_t(k)]));
            }
        if (ind.strongHome) {
            mask |= quint64(1) << 63;
            vals.push_back(*ind.strongHome ? 1.0 : 0.0);
        }
        // Samples with the same mask share one list of keys. It must be built in the same order in
        // which vals was filled, since values and keys are matched by position.
        std::shared_ptr<const Sample::Layout>& layout = layouts[mask];
        if (!layout) {
            auto l = std::make_shared<Sample::Layout>();
            for (int k : order)
                if (mask & (quint64(1) << k))
                    l->push_back(ids.ind[size_t(k)]);
            if (mask & (quint64(1) << 63))
                l->push_back(ids.sh);
            layout = std::move(l);
        }
        Sample s;
        s.m = m;
        s.mk = p.market;
        s.b = p.book;
        s.mo = p.mode.text();
        s.sd = p.side.text();
        s.ts = now;
        s.k = kick;
        s.l = line;
        s.p = price;
        s.setInds(layout, std::move(vals));
        sorted.emplace_back(at, quint32(taken.size()));
        numbers.push_back(slot);
        planOf.push_back(plan);
        taken.push_back(std::move(s));
    };
    eng.scanSampling(virtuals.list, now, gate, sink);
    // The text keys of the samples, once the walk is over, into room made once.
    lastSampled.reserve(lastSampled.size() + qsizetype(taken.size()));
    // Has to run before the samples are moved into pending, as it still reads their match names.
    for (size_t i = 0; i < taken.size(); ++i) {
        const QString& key = keyOf(planOf[i], taken[i].m);
        // Copies the characters on purpose. Sharing keyBuf's storage with the map would make the
        // next key allocate a new buffer.
        lastSampled.insert(QString(key.constData(), key.size()), now);
    }
    // Sorts by the scan's order number, then by the index of arrival, so equal numbers keep their
    // sequence.
    std::sort(sorted.begin(), sorted.end());
    std::vector<char> known; // by match number: in unresolved already
    for (const auto& [at, i] : sorted) {
        Sample& s = taken[i];
        const size_t slot = size_t(numbers[i]);
        if (slot >= known.size())
            known.resize(slot + 1, 0);
        // The map is searched once per match, not once per sample. An entry already waiting keeps
        // the kick it was first given.
        if (!known[slot]) {
            if (unresolved.find(s.m) == unresolved.end())
                unresolved[s.m] = s.k;
            known[slot] = 1;
        }
        pending.push_back(std::move(s));
    }
    // Old keys are cleared only when the map has outgrown its limit, so most calls skip the walk.
    if (lastSampled.size() > kSampledMax)
        for (auto it = lastSampled.begin(); it != lastSampled.end();)
            it = *it < now - kSampledKeepMs ? lastSampled.erase(it) : std::next(it);
    // Noted after both the inserts and the clearing, so the changes made here do not force a
    // rebuild next time.
    gateTable.mapSize = lastSampled.size();
}

void Researcher::flushAt(std::optional<qint64> nowMs, bool settle)
{
    const qint64 t = nowMs ? *nowMs : Clock::nowMs();
    // Set before anything can fail, so a failing write is retried after the usual interval and not
    // at each tick.
    lastFlushAt = t;
    if (!vault)
        return;
    try {
        // With settle a sample must be older than kHoldMs; without it everything is written. The
        // same test, with the same t, later removes exactly the samples in the batch.
        auto due = [&](const Sample& s) { return !settle || t - s.ts > kHoldMs; };
        std::vector<Sample> batch;
        for (const Sample& s : pending)
            if (due(s))
                batch.push_back(s);
        if (!batch.empty()) {
            // A failed write leaves every sample pending.
            if (QString err = ResearchIO::writeSegment(*vault, dir, batch); !err.isEmpty())
                throw std::runtime_error(err.toStdString());
            pending.erase(std::remove_if(pending.begin(), pending.end(), due), pending.end());
            // The count is carried forward here so that the folder need not be read again for it.
            sum["n"] = qint64(sum.value("n", 0.0)) + qint64(batch.size());
        }
        // Comes after the samples: if their write throws, the results stay dirty and go with a
        // later flush.
        if (resultsDirty) {
            if (QString err = ResearchIO::saveResults(*vault, dir, results); !err.isEmpty())
                throw std::runtime_error(err.toStdString());
            resultsDirty = false;
        }
        sum["bytes"] = ResearchIO::bytes(dir);
    } catch (const std::exception& e) {
        status = QStringLiteral("写本地数据失败：") + QString::fromUtf8(e.what());
    }
}

int Researcher::dropNear(const QString& m, qint64 g)
{
    const size_t before = pending.size();
    // Removes the match's pending samples taken at g or up to kHoldMs before it; later ones stay.
    // Both ends are included, which fits flushAt(): a sample exactly kHoldMs old is not yet due
    // there and can still be removed. Samples already written are out of reach.
    pending.erase(std::remove_if(pending.begin(), pending.end(),
                                 [&](const Sample& s) { return s.m == m && g - s.ts >= 0 && g - s.ts <= kHoldMs; }),
                  pending.end());
    return int(before - pending.size());
}

void Researcher::resolve(qint64 now)
{
    qint64 local = 0;
    // The keys are copied because the loop erases from unresolved as it goes.
    std::vector<QString> keys;
    keys.reserve(unresolved.size());
    for (auto it = unresolved.begin(); it != unresolved.end(); ++it)
        keys.push_back(it->first);
    for (const QString& m : keys)
        if (auto f = eng.finalOf(m)) {
            results[m] = QList<int>{(*f)[0], (*f)[1], (*f)[2], (*f)[3]};
            unresolved.erase(m);
            resultsDirty = true;
            ++local;
        }
    // Follows the engine's own results, so the server is asked only about matches that are still
    // open.
    askServer(now);
    if (local > 0)
        sum["settledMatches"] = qint64(sum.value("settledMatches", 0.0)) + local;
    // Kick times are in seconds, now in milliseconds. Matches more than 259200 seconds (3 days)
    // past their kick are given up; a kick of 0 is unknown here and never expires. A request
    // already sent is not affected, as it carries its own list of matches.
    const qint64 nowS = now / 1000;
    for (auto it = unresolved.begin(); it != unresolved.end();)
        it = it->second > 0 && it->second < nowS - 259200 ? unresolved.erase(it) : std::next(it);
}

void Researcher::askServer(qint64 now)
{
    if (!session || now - lastSettleAskAt <= kSettleAskEveryMs)
        return;
    const qint64 nowS = now / 1000;
    Json items = Json::array();
    QStringList taken;
    for (auto it = unresolved.begin(); it != unresolved.end() && taken.size() < kSettleBatch; ++it) {
        const qint64 k = it->second;
        // Asks only once 10800 seconds (3 hours) have passed since the kick. A match without a
        // kick time is not asked about.
        if (k > 0 && nowS - k > 10800) {
            Json item = Json::object();
            item["m"] = it->first.toStdString();
            item["kick"] = k;
            items.push_back(std::move(item));
            taken << it->first;
        }
    }
    if (taken.isEmpty())
        return;
    // Noted only when a request goes out, so a round with nothing to ask does not delay the next
    // one.
    lastSettleAskAt = now;
    Json body = Json::object();
    body["items"] = std::move(items);
    const quint64 gen = dataGen;
    QPointer<Researcher> self(this);
    session->postJson(
        body,
        [self, gen, taken](std::optional<Json> answer) {
            // After a wipe or folder change the answer belongs to discarded data and is dropped.
            if (!self || self->dataGen != gen || !answer)
                return;
            try {
                const Json* res = answer->is_object() && answer->contains("results") ? &(*answer)["results"] : nullptr;
                if (!res || !res->is_object())
                    return;
                // A missing required number throws and ends the whole answer; a missing optional
                // one becomes -1. Fractions are cut off, and the clamp keeps the conversion within
                // int, outside which it would be undefined.
                auto num = [](const Json& e, const char* k, bool required) -> int {
                    auto it = e.find(k);
                    if (it == e.end() || it->is_null()) {
                        if (required)
                            throw std::runtime_error(k);
                        return -1;
                    }
                    if (!it->is_number())
                        throw std::runtime_error(k);
                    return int(std::clamp(std::trunc(it->get<double>()), -2147483648.0, 2147483647.0));
                };
                // Goes through the matches that were asked about, so extra entries in the answer
                // are ignored.
                for (const QString& m : taken) {
                    auto it = res->find(m.toStdString());
                    if (it == res->end() || !it->is_object())
                        continue;
                    const Json& e = *it;
                    auto s = e.find("s");
                    // An entry is applied only when its s is -1. Otherwise the match stays in
                    // unresolved and can be asked about again.
                    if (s == e.end() || !s->is_number() || s->get<double>() != -1)
                        continue;
                    // All four numbers are read before anything is changed, so a bad entry leaves
                    // its match unresolved. With h 2, a 1 and neither of the others the list is 2,
                    // 1, -1, -1.
                    const QList<int> four{num(e, "h", true), num(e, "a", true), num(e, "hh", false),
                                          num(e, "ha", false)};
                    self->unresolved.erase(m);
                    // A match the engine's own data settled meanwhile is counted once.
                    const bool fresh = !self->results.contains(m);
                    // fresh has to be taken before this line, which creates the entry if it was
                    // missing.
                    self->results[m] = four;
                    self->resultsDirty = true;
                    if (fresh)
                        self->sum["settledMatches"] = qint64(self->sum.value("settledMatches", 0.0)) + 1;
                }
            } catch (...) {
                // What was applied before the bad entry stays; the rest is asked again later.
            }
        },
        this);
}
