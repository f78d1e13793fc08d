/*
 * Finds indicator ranges that would have paid, by a beam search run apart in each segment of
 * settled samples. mine groups the samples and calls mineSeg per group, which has prepare number
 * the matches by age and split them into an older training part and a newer verification part.
 * keyPool turns training values into candidate ranges, and each level of the search adds one range
 * to the best combinations so far. Verification matches only decide which combinations are
 * recorded as rules; they never steer the search. Statistics count matches rather than samples, so
 * a match sampled often weighs no more than one sampled once.
 */
#include "ai/miner.h"

#include "ai/mining_worker.h"
#include "core/numfmt.h"
#include "sim/indicators.h"

#include <QHash>
#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace MinerDetail {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Per-match accumulation with a generation stamp per match, so no clearing between candidates.
class MatchCounter {
public:
    explicit MatchCounter(int matches) : stamp_(size_t(matches), 0) {}
    // Raising gen_ outdates all stamps at once. Stamps start at 0 and gen_ is at least 1 after a
    // reset, so reset has to run before the first add; otherwise 0 would equal 0 and each match
    // would look already counted.
    void reset()
    {
        if (++gen_ == 0) { // wrapped: clear once
            // Without this, a stamp left from the previous round of the counter could equal a
            // reused generation and hide a match.
            std::fill(stamp_.begin(), stamp_.end(), 0);
            gen_ = 1;
        }
        n = 0;
        wins = 0;
        total = squares = 0;
    }
    // Only the first sample of a match since the last reset counts, so callers pass samples oldest
    // first to have the earliest one represent the match.
    void add(int match, double v)
    {
        if (stamp_[size_t(match)] == gen_)
            return;
        stamp_[size_t(match)] = gen_;
        ++n;
        total += v;
        squares += v * v;
        wins += v > 0;
    }
    Stat result() const
    {
        Stat s;
        s.n = n;
        // One match has no spread to estimate, so the error is set to 1, which pulls roi - se far
        // down instead of making a lone win look certain.
        if (n < 2) {
            s.roi = n == 0 ? 0 : total;
            s.se = 1;
            s.win = 0;
            return s;
        }
        const double mean = total / n;
        // Sample variance from the running sums. Profits 1, -1, 1, 1 give mean 0.5, squares 4,
        // variance (4 - 4 * 0.25) / 3 = 1, error 0.5 and win 0.75. Rounding can push the
        // difference just below zero, which sqrt would turn into NaN, hence the max.
        const double var = std::max(0.0, (squares - n * mean * mean) / (n - 1));
        s.roi = mean;
        s.se = std::sqrt(var / n);
        s.win = double(wins) / n;
        return s;
    }

    int n = 0;
    int wins = 0;
    double total = 0, squares = 0;

private:
    std::vector<quint32> stamp_;
    quint32 gen_ = 0;
};

// One range of the pool with its text made once, since signatures are built from it for many
// candidates.
struct PoolCond {
    int key; // column
    double lo, hi;
    QString text;
};

// A combination in the beam. Its samples are the training samples that pass all its conditions,
// still oldest first, so the next level tests only these.
struct Entry {
    std::vector<int> conds; // pool indices, in the order added
    std::vector<int> samples;
};

// Sorting the texts makes the signature independent of the order in which conditions were added: A
// then B equals B then A.
QString sigOfConds(const std::vector<const QString*>& texts)
{
    std::vector<const QString*> sorted = texts;
    std::sort(sorted.begin(), sorted.end(), [](const QString* a, const QString* b) { return *a < *b; });
    QString out;
    for (const QString* t : sorted) {
        if (!out.isEmpty())
            out += u'&';
        out += *t;
    }
    return out;
}

} // namespace

double up(double x)
{
    if (!std::isfinite(x))
        return x;
    // ceil(x * 100) alone turns 1.85 into 1.86 (185.00000000000003); step back when the smaller
    // two-decimal number still covers x.
    double k = std::ceil(x * 100);
    if ((k - 1) / 100 >= x)
        k -= 1;
    return k / 100;
}

// Mirror of up: 0.29 * 100 comes out as 28.999999999999996 and floors to 28, but 29 / 100 still
// does not exceed 0.29, so k steps up to 29. With down for lower and up for upper bounds, a
// rounded range still holds the values it was made from.
double down(double x)
{
    if (!std::isfinite(x))
        return x;
    double k = std::floor(x * 100);
    if ((k + 1) / 100 <= x)
        k += 1;
    return k / 100;
}

// Each part counts with its return less one standard error, verification weighing more.
// Verification 0.10 ± 0.04 and training 0.20 ± 0.05 give 0.6 * 0.06 + 0.4 * 0.15 = 0.096.
double rank(const Rule& r) { return 0.6 * (r.va.roi - r.va.se) + 0.4 * (r.tr.roi - r.tr.se); }

// Entries of idx index both values and matchOf. The highest match number sizes the counter, so
// numbers must start at 0; an empty matchOf allows only an empty idx.
Stat stat(const std::vector<double>& values, const std::vector<int>& idx, const std::vector<int>& matchOf)
{
    const int matches = matchOf.empty() ? 0 : *std::max_element(matchOf.begin(), matchOf.end()) + 1;
    MatchCounter c(matches);
    c.reset();
    for (int i : idx)
        c.add(matchOf[size_t(i)], values[size_t(i)]);
    return c.result();
}

// The inner decile positions of an ascending list. With 40 values last is 39: i = 1 gives (78 +
// 10) / 20 = 4 and i = 5 gives (390 + 10) / 20 = 20. Equal values are adjacent in sorted input, so
// comparing with the previous cut is enough to drop repeats.
std::vector<double> cutValues(const std::vector<double>& sorted)
{
    std::vector<double> cuts;
    if (sorted.empty())
        return cuts;
    const qint64 last = qint64(sorted.size()) - 1;
    for (qint64 i = 1; i <= 9; ++i) {
        // i * last / 10 rounded half away from zero, in integers.
        const qint64 pos = (2 * i * last + 10) / 20;
        const double c = sorted[size_t(pos)];
        if (!cuts.empty() && cuts.back() == c)
            continue;
        cuts.push_back(c);
    }
    return cuts;
}

// Too few values, or one value throughout, give no conditions, as such a key cannot separate
// samples with enough support. Nine distinct cuts yield up to 18 ranges open to one end of the
// data and 8 + 7 + 6 = 21 ranges between cuts.
std::vector<Cond> keyPool(const QString& key, std::vector<double> values, bool hasDir)
{
    std::vector<Cond> out;
    std::sort(values.begin(), values.end());
    if (int(values.size()) < kMinSupport || values.front() == values.back())
        return out;
    const std::vector<double> cuts = cutValues(values);
    const double lowAll = down(values.front());
    const double highAll = up(values.back());
    // For a key with a direction, -0.5 to 0.25 is refused while 0 to 0.25 passes.
    auto add = [&](double lo, double hi) {
        // A range over both signs says nothing about the direction of a move.
        if (hasDir && !(lo >= 0 || hi <= 0))
            return;
        out.push_back(Cond{key, lo, hi});
    };
    // The open side is closed with the rounded training extreme, so each condition has both bounds
    // and mineSeg may read them unconditionally. The comparisons skip ranges that would shrink to
    // a single point.
    for (double c : cuts) {
        if (down(c) < highAll)
            add(down(c), highAll);
        if (lowAll < up(c))
            add(lowAll, up(c));
    }
    // Spans one to three cuts, roughly 10 to 30 % of the values when the cuts are distinct. Cuts
    // rise strictly, so lo stays below hi without a check.
    for (size_t j = 0; j < cuts.size(); ++j)
        for (size_t m = j + 1; m < cuts.size() && m <= j + 3; ++m)
            add(down(cuts[j]), up(cuts[m]));
    return out;
}

// Returns indices into scores. The stable sort lets the earlier candidate win a tie, which keeps
// results repeatable, and sigOf runs only until the width is filled.
std::vector<int> pickBeam(const std::vector<double>& scores, const std::function<QString(int)>& sigOf, int width)
{
    std::vector<int> order(scores.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return scores[size_t(a)] > scores[size_t(b)]; });
    std::vector<int> picked;
    QSet<QString> taken;
    for (int i : order) {
        if (int(picked.size()) >= width)
            break;
        const QString sig = sigOf(i);
        if (taken.contains(sig))
            continue;
        taken.insert(sig);
        picked.push_back(i);
    }
    return picked;
}

// Sorting comes before numbering, so a lower match number means an earlier first sample. The split
// depends on that.
std::optional<Segment> prepare(std::vector<const Sample*> samples, const QString& goal,
                               const std::optional<QSet<QString>>& only)
{
    samples.erase(std::remove_if(samples.begin(), samples.end(), [](const Sample* s) { return !s->u; }), samples.end());
    std::stable_sort(samples.begin(), samples.end(), [](const Sample* a, const Sample* b) { return a->ts < b->ts; });

    Segment seg;
    const size_t n = samples.size();
    seg.matchOf.resize(n);
    QHash<QString, int> matchNo;
    for (size_t i = 0; i < n; ++i) {
        auto it = matchNo.constFind(samples[i]->m);
        if (it == matchNo.constEnd())
            it = matchNo.insert(samples[i]->m, int(matchNo.size()));
        seg.matchOf[i] = *it;
    }
    seg.matches = int(matchNo.size());
    if (seg.matches < kMinMatches)
        return std::nullopt;
    // The cut is made between matches, never inside one, so no match both trains and verifies. 60
    // matches give 36 for training and 24 for verification. A match's later samples stay in its
    // part even if they are newer than samples of the other part.
    seg.trainCut = int(NumFmt::roundInt(0.6 * seg.matches));
    const bool loss = goal == QLatin1String("loss");
    seg.value.resize(n);
    for (size_t i = 0; i < n; ++i) {
        seg.value[i] = loss ? -*samples[i]->u : *samples[i]->u;
        (seg.matchOf[i] < seg.trainCut ? seg.train : seg.verify).push_back(int(i));
    }

    // Key id -> column; -2 once a key is known to be left out.
    std::vector<int> colOf(size_t(std::numeric_limits<SampleKeys::Id>::max()) + 1, -1);
    for (const Sample* s : samples) {
        for (SampleKeys::Id id : s->keys()) {
            if (colOf[id] != -1)
                continue;
            const std::string& name = SampleKeys::name(id);
            const QString key = QString::fromStdString(name);
            if (name.empty() || name[0] == '_' || (only && !only->contains(key))) {
                colOf[id] = -2;
                continue;
            }
            colOf[id] = int(seg.keys.size());
            seg.keys.push_back(key);
        }
    }
    // A rule for picked keys must use all of them, so one missing column ends the segment here.
    if (only) {
        for (const QString& k : *only)
            if (std::find(seg.keys.begin(), seg.keys.end(), k) == seg.keys.end())
                return std::nullopt;
    }
    // Columns start as NaN because a sample need not carry each key; NaN fails both range
    // comparisons, so such a sample never meets a condition on that key.
    seg.cols.assign(seg.keys.size(), std::vector<double>(n, kNaN));
    for (size_t i = 0; i < n; ++i) {
        const auto& ids = samples[i]->keys();
        const auto& vals = samples[i]->values();
        for (size_t j = 0; j < ids.size() && j < vals.size(); ++j)
            if (const int c = colOf[ids[j]]; c >= 0)
                seg.cols[size_t(c)][i] = vals[j];
    }
    return seg;
}

std::vector<Rule> mineSeg(const QString& segKey, std::vector<const Sample*> samples, Throttle& throttle,
                          const QString& goal, const std::optional<QSet<QString>>& only)
{
    const std::optional<Segment> prepared = prepare(std::move(samples), goal, only);
    if (!prepared)
        return {};
    const Segment& seg = *prepared;

    std::vector<PoolCond> pool;
    // Ranges come from training values alone. Cuts taken from verification values too would let
    // the later check influence what is proposed.
    for (size_t k = 0; k < seg.keys.size(); ++k) {
        std::vector<double> t;
        t.reserve(seg.train.size());
        for (int i : seg.train)
            if (const double v = seg.cols[k][size_t(i)]; !std::isnan(v))
                t.push_back(v);
        const Ind* ind = indOf(seg.keys[k]);
        for (const Cond& c : keyPool(seg.keys[k], std::move(t), ind && ind->hasDir))
            pool.push_back({int(k), *c.lo, *c.hi, c.toString()});
    }

    // Picked keys need one level each, as a combination uses a key at most once; otherwise up to
    // three conditions are combined.
    const int depth = only ? int(only->size()) : 3;
    const int topN = only ? 5 : 3;
    MatchCounter counter(seg.matches);
    std::vector<Rule> recorded;
    QHash<QString, int> recordedAt;

    auto condsOf = [&](const std::vector<int>& conds) {
        std::vector<Cond> out;
        out.reserve(conds.size());
        for (int p : conds)
            out.push_back(Cond{seg.keys[size_t(pool[size_t(p)].key)], pool[size_t(p)].lo, pool[size_t(p)].hi});
        return out;
    };
    auto passes = [&](int p, int i) {
        const double v = seg.cols[size_t(pool[size_t(p)].key)][size_t(i)];
        return v >= pool[size_t(p)].lo && v <= pool[size_t(p)].hi; // false for NaN
    };

    // The search starts from one entry without conditions that holds the whole training part.
    std::vector<Entry> beam{Entry{{}, seg.train}};
    for (int level = 1; level <= depth; ++level) {
        struct Cand {
            int entry, cond;
        };
        std::vector<Cand> cands;
        std::vector<double> scores;
        for (size_t e = 0; e < beam.size(); ++e) {
            const Entry& entry = beam[e];
            for (size_t p = 0; p < pool.size(); ++p) {
                const PoolCond& x = pool[p];
                if (std::any_of(entry.conds.begin(), entry.conds.end(),
                                [&](int q) { return pool[size_t(q)].key == x.key; }))
                    continue;
                // Checked per candidate, the finest step of the search, so pauses and stops take
                // effect quickly. A stop returns what finished levels recorded, and mine ranks it
                // with the rest.
                throttle.tick();
                if (throttle.stopRequested())
                    return recorded;
                const std::vector<double>& col = seg.cols[size_t(x.key)];
                counter.reset();
                int count = 0;
                for (int i : entry.samples) {
                    const double v = col[size_t(i)];
                    if (v >= x.lo && v <= x.hi) {
                        ++count;
                        counter.add(seg.matchOf[size_t(i)], seg.value[size_t(i)]);
                    }
                }
                if (count < kMinSupport || counter.n < kMinSupport)
                    continue;
                const Stat s = counter.result();
                cands.push_back({int(e), int(p)});
                // Subtracting the error favours steady returns over a high mean from few or
                // scattered matches.
                scores.push_back(s.roi - s.se);
            }
        }
        // The same set of conditions can be reached from several entries; its signature keeps it
        // from filling more than one place in the beam.
        const std::vector<int> picked = pickBeam(
            scores,
            [&](int c) {
                std::vector<const QString*> texts;
                for (int q : beam[size_t(cands[size_t(c)].entry)].conds)
                    texts.push_back(&pool[size_t(q)].text);
                texts.push_back(&pool[size_t(cands[size_t(c)].cond)].text);
                return sigOfConds(texts);
            },
            kBeamWidth);

        std::vector<Entry> next;
        next.reserve(picked.size());
        for (int c : picked) {
            const Entry& from = beam[size_t(cands[size_t(c)].entry)];
            const int p = cands[size_t(c)].cond;
            Entry e;
            e.conds = from.conds;
            e.conds.push_back(p);
            for (int i : from.samples)
                if (passes(p, i))
                    e.samples.push_back(i);
            next.push_back(std::move(e));
        }

        for (const Entry& e : next) {
            // With picked keys, shorter combinations only lead on to the next level and are not
            // recorded.
            if (only && int(e.conds.size()) != depth)
                continue;
            const Stat tr = stat(seg.value, e.samples, seg.matchOf);
            if (!(tr.roi > 0))
                continue;
            // Verification samples are filtered afresh, since entries carry training samples only.
            std::vector<int> v;
            for (int i : seg.verify)
                if (std::all_of(e.conds.begin(), e.conds.end(), [&](int p) { return passes(p, i); }))
                    v.push_back(i);
            const Stat va = stat(seg.value, v, seg.matchOf);
            if (va.n < kMinVerify || !(va.roi > 0))
                continue;
            Rule r;
            r.seg = segKey;
            r.c = condsOf(e.conds);
            r.tr = tr;
            r.va = va;
            r.g = goal;
            r.pk = only.has_value();
            const QString sig = condSig(r.c);
            // Replacing in place keeps the positions stored in recordedAt valid.
            if (const auto at = recordedAt.constFind(sig); at != recordedAt.constEnd())
                recorded[size_t(*at)] = std::move(r);
            else {
                recordedAt.insert(sig, int(recorded.size()));
                recorded.push_back(std::move(r));
            }
        }
        if (next.empty())
            break;
        // Combinations that failed verification stay in the beam too, so a further condition can
        // still turn them into a rule.
        beam = std::move(next);
    }

    std::stable_sort(recorded.begin(), recorded.end(), [](const Rule& a, const Rule& b) { return rank(a) > rank(b); });
    if (int(recorded.size()) > topN)
        recorded.resize(size_t(topN));
    return recorded;
}

} // namespace MinerDetail

std::vector<Rule> mine(const std::vector<Sample>& samples, const QString& goal,
                       const std::function<void(const QString&)>& progress, Throttle& throttle,
                       const std::optional<QSet<QString>>& only, const std::function<bool(const Sample&)>& where)
{
    // Groups hold pointers into samples, which must stay unchanged until mine returns. groupOf
    // stores indices, as growing the vector moves its elements.
    std::vector<std::pair<QString, std::vector<const Sample*>>> groups;
    QHash<QString, int> groupOf;
    for (const Sample& s : samples) {
        if (!s.u || (where && !where(s)))
            continue;
        const QString key = s.mo + u'|' + s.mk + u'|' + s.b + u'|' + s.sd;
        auto it = groupOf.constFind(key);
        if (it == groupOf.constEnd()) {
            it = groupOf.insert(key, int(groups.size()));
            groups.emplace_back(key, std::vector<const Sample*>{});
        }
        groups[size_t(*it)].second.push_back(&s);
    }

    std::vector<Rule> rules;
    const int total = int(groups.size());
    for (int k = 0; k < total; ++k) {
        // A stop between segments keeps the rules found so far, which are still sorted below.
        if (throttle.stopRequested())
            break;
        if (progress)
            progress(QStringLiteral("正在研究 ") + QString::number(k + 1) + u'/' + QString::number(total)
                     + QStringLiteral("：") + segLabel(groups[size_t(k)].first));
        std::vector<Rule> found =
            MinerDetail::mineSeg(groups[size_t(k)].first, std::move(groups[size_t(k)].second), throttle, goal, only);
        std::move(found.begin(), found.end(), std::back_inserter(rules));
    }
    std::stable_sort(rules.begin(), rules.end(),
                     [](const Rule& a, const Rule& b) { return MinerDetail::rank(a) > MinerDetail::rank(b); });
    return rules;
}
