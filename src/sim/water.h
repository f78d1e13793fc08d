#pragma once
// The price history of the scanned quotes (the water history of the match tracking).
//
// Each recording step visits the quotes of the enabled plans' markets and books. A quote whose
// line and prices are those of its last point gets a "same price again" point once the last one
// is more than 5 s old; only a move is written at once. The points of a quote that did not move
// follow from the steps that visited it, so they are written when its next move comes or when
// its list is read: every read sees the list as if each step had written its own point.
#include "core/store_omap.h"

#include <QString>
#include <QtGlobal>
#include <initializer_list>
#include <vector>

// One point of a scanned quote's price history.
struct WP {
    qint64 t = 0;
    double p0 = 0;
    double p1 = 0;
    double l = 0;
};

// One quote's points in time order. Dropping the oldest costs nothing per point.
class WaterList {
public:
    WaterList() = default;
    WaterList(std::initializer_list<WP> points);

    size_t size() const { return pts.size() - head; }
    bool empty() const { return size() == 0; }
    const WP& operator[](size_t i) const { return pts[head + i]; }
    const WP& front() const { return pts[head]; }
    const WP& back() const { return pts.back(); }
    const WP* begin() const { return pts.data() + head; }
    const WP* end() const { return pts.data() + pts.size(); }
    // The point before the first one later than t, reading from the oldest; none when the first
    // is later.
    const WP* lastUpTo(qint64 t) const;

private:
    friend class WaterHistory;
    void push(const WP& p);

    std::vector<WP> pts;
    WP tail; // a copy of the last point, for the visits' comparison
    size_t head = 0;
    bool ordered = true; // times never go down (the clock may)
    // Steps from..last visited the quote at its last point's prices; their points are not
    // written yet (none when from > last). -1: never visited.
    qint64 from = 0;
    qint64 last = -1;
};

// The lists by quote key ("match|market|book"). The recording step finds a list once by key and
// then by its number; reads by key write what is pending first.
class WaterHistory {
public:
    static constexpr qint64 kKeepMs = 4200000; // 70 minutes
    static constexpr qint64 kStepMs = 5000;

    size_t size() const { return ids.size(); }
    bool empty() const { return ids.empty(); }
    void clear();
    // The list of a key, created empty when missing.
    WaterList& operator[](const QString& key);
    // The list of a key; null when there is none.
    const WaterList* find(const QString& key) const;

    // ---- the recording step ----
    // Starts a step at now; the visits that follow belong to it.
    void beginStep(qint64 now);
    // The number of a key's list (created when missing); -1 for none when not creating.
    int idOf(const QString& key, bool create);
    void reserve(size_t lists);
    // A visit of the current step: the quote of list id has these prices and line.
    void visit(int id, double p0, double p1, double l);
    void prefetch(int id) const
    {
        if (size_t(id) < lists.size())
            __builtin_prefetch(lists.data() + id);
    }
    const WaterList& list(int id) const;
    // Raised when numbers found before may be wrong (clear) or a list was made outside a step.
    quint64 generation() const { return gen; }

private:
    void settle(WaterList& w) const; // writes the pending points
    static void trim(WaterList& w, qint64 now);
    qint64 stepTime(qint64 step) const { return steps[size_t(step - stepBase)]; }

    OMap<QString, int> ids;
    mutable std::vector<WaterList> lists;
    std::vector<qint64> steps; // times of the steps since stepBase
    qint64 stepBase = 0;
    quint64 gen = 0;
};
