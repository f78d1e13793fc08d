#include "sim/water.h"

#include <algorithm>

namespace {

// Steps kept for lists with pending points; beyond it every list is settled and the log restarts.
constexpr size_t kStepLog = 8192;

} // namespace

WaterList::WaterList(std::initializer_list<WP> points)
{
    for (const WP& p : points)
        push(p);
}

void WaterList::push(const WP& p)
{
    if (!pts.empty() && p.t < pts.back().t)
        ordered = false;
    pts.push_back(p);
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
    stepBase += qint64(steps.size());
    steps.clear();
    ++gen;
}

WaterList& WaterHistory::operator[](const QString& key)
{
    auto it = ids.find(key);
    if (it == ids.end()) {
        ++gen; // a number looked up as missing before may exist now
        it = ids.insert({key, int(lists.size())}).first;
        lists.emplace_back();
    }
    WaterList& w = lists[size_t(it->second)];
    settle(w);
    return w;
}

const WaterList* WaterHistory::find(const QString& key) const
{
    const auto it = ids.find(key);
    if (it == ids.end())
        return nullptr;
    WaterList& w = lists[size_t(it->second)];
    settle(w);
    return &w;
}

int WaterHistory::idOf(const QString& key, bool create)
{
    if (!create) {
        const auto it = ids.find(key);
        return it == ids.end() ? -1 : it->second;
    }
    const auto [it, fresh] = ids.try_emplace(key, int(lists.size()));
    if (fresh)
        lists.emplace_back();
    return it->second;
}

void WaterHistory::reserve(size_t n)
{
    ids.reserve(n);
    lists.reserve(n);
}

const WaterList& WaterHistory::list(int id) const
{
    WaterList& w = lists[size_t(id)];
    settle(w);
    return w;
}

void WaterHistory::beginStep(qint64 now)
{
    if (steps.size() >= kStepLog) {
        for (WaterList& w : lists)
            settle(w);
        stepBase += qint64(steps.size());
        steps.clear();
    }
    steps.push_back(now);
}

void WaterHistory::visit(int id, double p0, double p1, double l)
{
    WaterList& w = lists[size_t(id)];
    const qint64 step = stepBase + qint64(steps.size()) - 1;
    if (w.last == step)
        return;
    if (w.last >= 0 && w.last != step - 1)
        settle(w); // a step that did not visit the quote lies between
    const bool moved = w.empty() || w.tail.p0 != p0 || w.tail.p1 != p1 || w.tail.l != l;
    if (moved) {
        settle(w);
        const qint64 now = stepTime(step);
        w.push(WP{now, p0, p1, l});
        trim(w, now);
        w.from = step + 1;
    } else if (w.from > w.last) {
        w.from = step;
    }
    w.last = step;
}

void WaterHistory::settle(WaterList& w) const
{
    if (w.from > w.last)
        return;
    for (qint64 i = w.from; i <= w.last; ++i) {
        const qint64 t = stepTime(i);
        const WP b = w.tail;
        if (t - b.t > kStepMs)
            w.push(WP{t, b.p0, b.p1, b.l});
        trim(w, t);
    }
    w.from = w.last + 1;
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
