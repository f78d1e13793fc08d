/*
 * Finds small sets of value ranges by a beam search over the oldest 70% of the samples. smartCands
 * turns the training values of one indicator into candidate ranges, and each candidate gets a mask
 * of the training samples it matches. A state holds its candidate ids and the sample positions it
 * still keeps; extend narrows these by one more mask, and the best twelve states go on to the next
 * level. Accepted states are collected on the way, then ranked and thinned of repeats into picks.
 */
#include "sim/smart.h"

#include "core/numfmt.h"
#include "sim/indicators.h"
#include "sim/sim_fmt.h"

#include <QSet>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>

namespace {

constexpr double kNoScore = -std::numeric_limits<double>::infinity();
constexpr size_t kBeam = 12;
// A level is cut back to its best kBeam states when it reaches this size, which bounds the
// position lists held in memory. The sort is stable, so cutting early leaves the same final twelve
// as one cut at the end.
constexpr size_t kCollectCut = 96;
constexpr size_t kMaxPicks = 15;
constexpr int kPerCombination = 3;

// Share of the decided training bets that a set must keep. Any other text, "mid" included, gives a
// quarter.
double keepOf(const QString& pref)
{
    if (pref == QLatin1String("more"))
        return 0.5;
    if (pref == QLatin1String("high"))
        return 0.1;
    return 0.25;
}

QString boundText(std::optional<double> v) { return v ? NumFmt::shortestQ(*v) : QString(); }

struct State {
    std::vector<int> ids;
    std::vector<uint32_t> hits;
    double score = kNoScore;
    // Which training bets it keeps: their number and a hash of their positions.
    std::pair<size_t, uint32_t> sig() const
    {
        uint32_t h = 0;
        // Adding 1 makes position 0 count too: positions 0 and 2 give 1, then 1 x 31 + 3 = 34. The
        // result depends on order, which holds because extend walks positions upwards.
        for (uint32_t p : hits)
            h = (h * 31u + p + 1u) & 0x3fffffffu;
        return {hits.size(), h};
    }
};

struct Found {
    std::vector<int> ids;
    double score;
    std::pair<size_t, uint32_t> sig;
};

struct Search {
    std::vector<int8_t> out; // training outcomes in the searched direction
    std::vector<QString> candKey;
    std::vector<Rng> candRng;
    std::vector<std::vector<uint8_t>> masks;
    // Work buffer of extend, as long as the training set, so that a rejected candidate allocates
    // nothing. Because it is shared, one Search cannot be extended from two threads at once.
    std::vector<uint32_t> scratch;
    double p = 0;
    size_t floor = 0;
    bool high = false;

    double scoreOf(size_t w, size_t l) const
    {
        const size_t t = w + l;
        // Pushes are not in t. The floor is at least 8 once smartSearch has set it, so the
        // divisions below never see a zero.
        if (t < floor)
            return kNoScore;
        const double td = double(t);
        const double r = double(w) / td;
        if (r <= p)
            return kNoScore;
        // Lower end of the Wilson interval at one standard error, which marks down small samples:
        // 8 won and 2 lost gives about 0.65 instead of 0.8.
        if (high)
            return (r + 1 / (2 * td) - std::sqrt(r * (1 - r) / td + 1 / (4 * td * td))) / (1 + 1 / td);
        // Lead over the base rate in standard errors: with p 0.5, 30 won and 20 lost gives 0.1 /
        // 0.0707, about 1.41. The lower limit of 0.01 stops a p near 0 or 1 from inflating the
        // score.
        return (r - p) / std::sqrt(std::max(p * (1 - p), 0.01) / td);
    }

    // The state of parent (null: the empty set) with candidate k added, or none.
    std::optional<State> extend(const State* parent, int k, double minScore)
    {
        const std::vector<uint8_t>& mask = masks[size_t(k)];
        size_t kept = 0, walked = 0, w = 0, l = 0;
        auto visit = [&](uint32_t pos) {
            ++walked;
            if (mask[pos]) {
                scratch[kept++] = pos;
                const int8_t o = out[pos];
                w += o > 0;
                l += o < 0;
            }
        };
        if (parent) {
            for (uint32_t pos : parent->hits)
                visit(pos);
        } else {
            for (uint32_t pos = 0; pos < uint32_t(out.size()); ++pos)
                visit(pos);
        }
        if (kept == walked)
            return std::nullopt; // keeps everything: adds nothing
        const double s = scoreOf(w, l);
        if (!std::isfinite(s) || !(s > minScore))
            return std::nullopt;
        State st;
        if (parent)
            st.ids = parent->ids;
        // Ids stay in rising order, so the same set reached through different parents has the same
        // id list; the duplicate check in smartSearch depends on this.
        st.ids.insert(std::upper_bound(st.ids.begin(), st.ids.end(), k), k);
        st.hits.assign(scratch.begin(), scratch.begin() + qsizetype(kept));
        st.score = s;
        return st;
    }
};

void keepBest(std::vector<State>& list)
{
    std::stable_sort(list.begin(), list.end(), [](const State& a, const State& b) { return a.score > b.score; });
    if (list.size() > kBeam)
        list.resize(kBeam);
}

} // namespace

std::vector<Rng> smartCands(const QString& key, std::vector<double> v)
{
    std::vector<Rng> out;
    std::sort(v.begin(), v.end());
    const size_t M = v.size();
    if (M < 5)
        return out;
    std::vector<double> distinct = v;
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    if (distinct.size() < 2)
        return out;
    std::vector<double> cuts;
    if (distinct.size() > 12) {
        cuts.push_back(v.front());
        // Takes the nine inner deciles by position, for 100 values those at 10, 20 and so on to
        // 90. A frequent value can fill several of them, hence the unique step below.
        for (size_t i = 1; i <= 9; ++i)
            cuts.push_back(v[std::min(i * M / 10, M - 1)]);
        cuts.push_back(v.back());
        std::sort(cuts.begin(), cuts.end());
        cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    } else {
        cuts = distinct;
    }
    const size_t m = cuts.size();
    QSet<QString> seen;
    auto add = [&](std::optional<double> lo, std::optional<double> hi) {
        Rng r = rngFor(key, lo, hi);
        const QString text = r.dir + QLatin1Char('|') + boundText(r.min) + QLatin1Char('|') + boundText(r.max);
        if (seen.contains(text))
            return;
        seen.insert(text);
        out.push_back(std::move(r));
    };
    // Cuts a, b, c give the open ranges from b, from c, up to a and up to b, and the closed ranges
    // between any two cuts or on a single one. The range a to c is left out because it covers
    // every value.
    for (size_t i = 0; i < m; ++i) {
        if (i > 0)
            add(cuts[i], std::nullopt);
        if (i + 1 < m)
            add(std::nullopt, cuts[i]);
        for (size_t j = i; j < m; ++j)
            if (!(i == 0 && j == m - 1))
                add(cuts[i], cuts[j]);
    }
    return out;
}

std::vector<SmartPick> smartSearch(const SmartInput& in, bool lose, int maxConds, int minConds, const QString& pref,
                                   bool slow)
{
    const size_t N = std::min({in.inds.size(), in.outcomes.size(), in.times.size()});
    if (N < 20)
        return {};
    std::vector<size_t> order(N);
    std::iota(order.begin(), order.end(), size_t(0));
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return in.times[a] < in.times[b]; });
    const size_t nTrain = size_t(std::round(double(N) * 0.7));
    order.resize(nTrain); // the newest samples are never read

    Search s;
    s.out.resize(nTrain);
    size_t W = 0, L = 0;
    for (size_t t = 0; t < nTrain; ++t) {
        int o = in.outcomes[order[t]];
        o = o > 0 ? 1 : o < 0 ? -1 : 0;
        if (lose)
            o = -o;
        s.out[t] = int8_t(o);
        W += o > 0;
        L += o < 0;
    }
    if (W + L < 10)
        return {};
    s.p = double(W) / double(W + L);
    // With 200 decided bets "high" needs 20; with 40 it would need 4, which is raised to 8.
    s.floor = std::max<size_t>(8, size_t(snapCeil(keepOf(pref) * double(W + L))));
    s.high = pref == QLatin1String("high");
    s.scratch.resize(nTrain);

    for (const QString& key : in.keys) {
        const Ind* ind = indOf(key);
        const bool hasDir = ind && ind->hasDir;
        std::vector<std::optional<double>> vals(nTrain);
        std::vector<double> present;
        for (size_t t = 0; t < nTrain; ++t) {
            auto it = in.inds[order[t]].constFind(key);
            if (it != in.inds[order[t]].constEnd()) {
                vals[t] = *it;
                present.push_back(*it);
            }
        }
        for (Rng& r : smartCands(key, std::move(present))) {
            std::vector<uint8_t> mask(nTrain);
            // A sample without the value never matches, whatever the range. Testing once here lets
            // the search work on masks alone.
            for (size_t t = 0; t < nTrain; ++t)
                mask[t] = vals[t] && r.ok(vals[t], hasDir) ? 1 : 0;
            s.candKey.push_back(key);
            s.candRng.push_back(std::move(r));
            s.masks.push_back(std::move(mask));
        }
    }
    const int nCand = int(s.candKey.size());

    std::vector<Found> found;
    // States are recorded before the beam is cut, so one that is dropped from the beam can still
    // become a pick.
    auto record = [&](const State& st) { found.push_back(Found{st.ids, st.score, st.sig()}); };
    std::vector<State> beam;
    {
        std::vector<State> level;
        for (int k = 0; k < nCand; ++k)
            if (auto st = s.extend(nullptr, k, kNoScore)) {
                record(*st);
                level.push_back(std::move(*st));
                if (level.size() >= kCollectCut)
                    keepBest(level);
            }
        keepBest(level);
        beam = std::move(level);
    }
    qint64 attempts = 0;
    for (int depth = 2; depth <= maxConds && !beam.empty(); ++depth) {
        std::vector<State> level;
        QSet<QString> made;
        for (const State& st : beam) {
            QSet<QString> used;
            // A set takes at most one range per indicator, so every candidate of an indicator
            // already in it is passed over.
            for (int id : st.ids)
                used.insert(s.candKey[size_t(id)]);
            for (int k = 0; k < nCand; ++k) {
                if (used.contains(s.candKey[size_t(k)]))
                    continue;
                if (slow && ++attempts % 32 == 0)
                    QThread::msleep(4);
                // Up to minConds conditions a set may score lower than its parent, since shorter
                // sets are no use in the end. Beyond that each added condition must raise the
                // score: with minConds 3, this starts at depth 4.
                auto next = s.extend(&st, k, depth > minConds ? st.score : kNoScore);
                if (!next)
                    continue;
                QString idText;
                for (int id : next->ids)
                    idText += QString::number(id) + QLatin1Char(',');
                if (made.contains(idText))
                    continue;
                made.insert(idText);
                record(*next);
                level.push_back(std::move(*next));
                if (level.size() >= kCollectCut)
                    keepBest(level);
            }
        }
        keepBest(level);
        beam = std::move(level);
    }

    std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.score > b.score; });
    std::vector<SmartPick> picks;
    QSet<QPair<qint64, uint32_t>> seenSig;
    QHash<QString, int> perCombination;
    for (const Found& f : found) {
        // Comes before the signature is noted; otherwise a set that is too short would shut out a
        // longer one keeping the same bets.
        if (int(f.ids.size()) < minConds)
            continue;
        const auto sig = qMakePair(qint64(f.sig.first), f.sig.second);
        if (seenSig.contains(sig))
            continue; // keeps exactly the bets of a better set
        seenSig.insert(sig);
        QStringList keys;
        for (int id : f.ids)
            keys << s.candKey[size_t(id)];
        keys.sort();
        // Sets over the same indicators that differ only in their ranges share this counter, so
        // they cannot fill the whole list.
        int& n = perCombination[keys.join(QLatin1Char('+'))];
        if (n >= kPerCombination)
            continue;
        ++n;
        SmartPick p;
        for (int id : f.ids)
            p.conds.emplace_back(s.candKey[size_t(id)], s.candRng[size_t(id)]);
        p.score = f.score;
        p.lose = lose;
        picks.push_back(std::move(p));
        if (picks.size() >= kMaxPicks)
            break;
    }
    return picks;
}

QFuture<std::vector<SmartPick>> smartSearchAsync(SmartInput in, int maxConds, int minConds, QString pref, bool slow,
                                                 bool lose)
{
    // The closure owns the input and the preference text, so the caller's objects may go away
    // while the search runs.
    return QtConcurrent::run([in = std::move(in), maxConds, minConds, pref = std::move(pref), slow, lose] {
        return smartSearch(in, lose, maxConds, minConds, pref, slow);
    });
}

QString smartCondText(const QString& key, const Rng& r)
{
    const Ind* ind = indOf(key);
    const QString label = ind ? ind->labelQ() : key;
    QString bound;
    if (!r.min)
        bound = QStringLiteral("≤ ") + fnum(r.max);
    else if (!r.max)
        bound = QStringLiteral("≥ ") + fnum(r.min);
    else if (*r.min != *r.max)
        bound = fnum(r.min) + QStringLiteral("～") + fnum(r.max);
    else
        bound = QStringLiteral("= ") + fnum(r.min);
    if (!ind || !ind->hasDir)
        return label + QLatin1Char(' ') + bound;
    const QString word = r.dir == QLatin1String("up") ? QStringLiteral(" 升 ")
        : r.dir == QLatin1String("down")              ? QStringLiteral(" 降 ")
                                                      : QStringLiteral(" 相差 ");
    return label + word + bound;
}
