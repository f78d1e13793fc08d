#include "sim/water.h"

#include "core/model.h"

#include <algorithm>

namespace {

// Steps kept for lists with pending points; beyond it every list is settled and the log restarts.
constexpr size_t kStepLog = 8192;
// Lists made while recording whose keys are entered in the key table per step.
constexpr size_t kMapPerStep = 4096;

} // namespace

WaterList::WaterList(std::initializer_list<WP> points)
{
    for (const WP& p : points)
        push(p);
}

void WaterList::push(const WP& p)
{
    if (empty()) {
        one = true;
    } else {
        if (p.t < tail.t)
            ordered = false;
        if (pts.empty()) {
            pts.reserve(4);
            pts.push_back(tail);
            one = false;
        }
        pts.push_back(p);
    }
    tail = p;
}

const WP* WaterList::lastUpTo(qint64 t) const
{
    const WP* first = begin();
    const WP* stop = ordered ? std::upper_bound(first, end(), t, [](qint64 x, const WP& w) { return x < w.t; })
                             : std::find_if(first, end(), [t](const WP& w) { return w.t > t; });
    return stop == first ? nullptr : stop - 1;
}

void WaterHistory::clear()
{
    ids.clear();
    lists.clear();
    keys.clear();
    listSlot.clear();
    bySlot.clear();
    mapped = 0;
    stepFirst = 0;
    stepBase += qint64(steps.size());
    steps.clear();
    run_ = -1;
    runEnds.clear();
    ++gen;
    ++edits_;
}

void WaterHistory::mapUpTo(size_t n) const
{
    for (; mapped < n; ++mapped)
        ids.insert({keys[mapped], int(mapped)});
}

int WaterHistory::make(const QString& key, quint32 slot)
{
    const int id = int(lists.size());
    lists.emplace_back();
    keys.push_back(key);
    listSlot.push_back(slot);
    return id;
}

WaterList& WaterHistory::operator[](const QString& key)
{
    ++edits_; // the list may be written: the next step looks at every quote again
    int id = idOf(key, false);
    if (id < 0) {
        ++gen; // a number looked up as missing before may exist now
        id = idOf(key, true);
    }
    WaterList& w = lists[size_t(id)];
    settle(w);
    return w;
}

const WaterList* WaterHistory::find(const QString& key) const
{
    mapUpTo(lists.size());
    const auto it = ids.find(key);
    if (it == ids.end())
        return nullptr;
    WaterList& w = lists[size_t(it->second)];
    settle(w);
    return &w;
}

int WaterHistory::idOf(const QString& key, bool create)
{
    mapUpTo(lists.size());
    if (!create) {
        const auto it = ids.find(key);
        return it == ids.end() ? -1 : it->second;
    }
    const auto [it, fresh] = ids.try_emplace(key, int(lists.size()));
    if (fresh) {
        make(key, ~0u);
        mapped = lists.size();
    }
    return it->second;
}

int WaterHistory::idAt(quint32 slot, const QString& key, bool create)
{
    if (slot < bySlot.size()) {
        const int id = bySlot[slot];
        if (id >= 0 && listSlot[size_t(id)] == slot && sameText(keys[size_t(id)], key))
            return id;
    }
    // Lists made in this step are other quotes' (a step visits each quote once), so the key table
    // needs only the lists made before it.
    mapUpTo(create ? stepFirst : lists.size());
    const auto it = ids.find(key);
    int id = it != ids.end() ? it->second : -1;
    if (id < 0 && !create)
        return -1;
    if (id < 0)
        id = make(key, slot);
    listSlot[size_t(id)] = slot;
    if (slot >= bySlot.size())
        bySlot.resize(std::max<size_t>(slot + 1, bySlot.size() * 2), -1);
    bySlot[slot] = id;
    return id;
}

int WaterHistory::idAtSlot(quint32 slot) const
{
    const int id = slot < bySlot.size() ? bySlot[slot] : -1;
    return id >= 0 && listSlot[size_t(id)] == slot ? id : -1;
}

void WaterHistory::reserve(size_t n)
{
    lists.reserve(n);
    keys.reserve(n);
    listSlot.reserve(n);
}

const WaterList& WaterHistory::list(int id) const
{
    WaterList& w = lists[size_t(id)];
    settle(w);
    return w;
}

qint64 WaterHistory::lastOf(const WaterList& w) const
{
    if (w.run < 0)
        return w.last;
    return w.run == run_ ? current() : runEnds[size_t(w.run)];
}

void WaterHistory::restartLog()
{
    // Every list settled: nothing pending reads the old steps; the runs are numbered again.
    for (WaterList& w : lists) {
        settle(w);
        if (w.run >= 0 && w.run != run_) {
            w.last = runEnds[size_t(w.run)];
            w.run = -1;
        } else if (w.run >= 0) {
            w.run = 0;
        }
    }
    runEnds.assign(run_ >= 0 ? 1 : 0, -1);
    if (run_ >= 0)
        run_ = 0;
    stepBase += qint64(steps.size());
    steps.clear();
}

void WaterHistory::beginStep(qint64 now, bool fresh)
{
    if (steps.size() >= kStepLog)
        restartLog();
    steps.push_back(now);
    stepFirst = lists.size();
    mapUpTo(std::min(stepFirst, mapped + kMapPerStep));
    if (fresh || run_ < 0) {
        if (run_ >= 0)
            runEnds[size_t(run_)] = current() - 1;
        run_ = int(runEnds.size());
        runEnds.push_back(-1);
    }
}

void WaterHistory::visit(int id, double p0, double p1, double l)
{
    WaterList& w = lists[size_t(id)];
    const qint64 step = current();
    if (w.run == run_ && w.last == step)
        return;
    // A list of the current run was visited in every step before this one.
    const qint64 prev = w.run == run_ ? step - 1 : lastOf(w);
    if (prev >= 0 && prev != step - 1)
        settle(w, prev); // a step that did not visit the quote lies between
    const bool moved = w.empty() || w.tail.p0 != p0 || w.tail.p1 != p1 || w.tail.l != l;
    if (moved) {
        settle(w, prev);
        const qint64 now = stepTime(step);
        w.push(WP{now, p0, p1, l});
        trim(w, now);
        w.from = step + 1;
    } else if (w.from > prev) {
        w.from = step;
    }
    w.last = step;
    w.run = run_;
}

void WaterHistory::leave(int id)
{
    WaterList& w = lists[size_t(id)];
    const qint64 step = current();
    if (w.run != run_ || w.last == step)
        return;
    w.last = step - 1;
    w.run = -1;
}

void WaterHistory::settle(WaterList& w, qint64 upTo) const
{
    if (w.from > upTo)
        return;
    // While the steps' times do not go down, the oldest points go once, as of the last step:
    // trimming at each of them takes the same points (from the front, while more than two are left).
    qint64 before = stepTime(w.from);
    bool rising = true;
    for (qint64 i = w.from; i <= upTo; ++i) {
        const qint64 t = stepTime(i);
        if (rising && t < before) {
            trim(w, before);
            rising = false;
        }
        before = t;
        const WP b = w.tail;
        if (t - b.t > kStepMs)
            w.push(WP{t, b.p0, b.p1, b.l});
        if (!rising)
            trim(w, t);
    }
    if (rising)
        trim(w, before);
    w.from = upTo + 1;
}

void WaterHistory::trim(WaterList& w, qint64 now)
{
    while (w.size() > 2 && w.pts[w.head].t < now - kKeepMs)
        ++w.head;
    if (w.head > 64 && w.head * 2 > w.pts.size()) {
        w.pts.erase(w.pts.begin(), w.pts.begin() + qsizetype(w.head));
        w.head = 0;
    }
}
