#pragma once
// The price history of the scanned quotes (the water history of the match tracking).
//
// Each recording step visits the quotes of the enabled plans' markets and books. A quote whose
// line and prices are those of its last point gets a "same price again" point once the last one
// is more than 5 s old; only a move is written at once. The points of a quote that did not move
// follow from the steps that visited it, so they are written when its next move comes or when
// its list is read: every read sees the list as if each step had written its own point. A step
// that follows the one before is told only what changed: the quotes it does not name are
// visited as before.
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

// One quote's points in time order. Dropping the oldest costs nothing per point; a list of one
// point holds it without a block of its own.
class WaterList {
public:
    WaterList() = default;
    WaterList(std::initializer_list<WP> points);

    size_t size() const { return pts.empty() ? size_t(one) : pts.size() - head; }
    bool empty() const { return size() == 0; }
    const WP& operator[](size_t i) const { return begin()[i]; }
    const WP& front() const { return *begin(); }
    const WP& back() const { return tail; }
    const WP* begin() const { return pts.empty() ? &tail : pts.data() + head; }
    const WP* end() const { return begin() + size(); }
    // The point before the first one later than t, reading from the oldest; none when the first
    // is later.
    const WP* lastUpTo(qint64 t) const;

private:
    friend class WaterHistory;
    void push(const WP& p);

    std::vector<WP> pts; // empty while the list holds one point, tail
    WP tail;             // the last point
    size_t head = 0;
    bool one = false;    // the one point is tail
    bool ordered = true; // times never go down (the clock may)
    // Steps from..last visited the quote at its last point's prices; their points are not
    // written yet (none when from > last). -1: never visited. While run is the history's current
    // run, the quote is also visited in every step after last, up to the current one.
    qint64 from = 0;
    qint64 last = -1;
    int run = -1;
};

// The lists by quote key ("match|market|book"). The recording step finds a list by the quote's
// store slot (checked by key), by key when the slot does not know it; reads by key write what is
// pending first. Lists made while recording are entered in the key table later, a part per step.
//
// A step is fresh, or follows the one before: then every quote the step before visited is
// visited again, at the same prices, unless the step says otherwise (visit with its new prices,
// or leave when the step does not visit it).
class WaterHistory {
public:
    static constexpr qint64 kKeepMs = 4200000; // 70 minutes
    static constexpr qint64 kStepMs = 5000;

    size_t size() const { return lists.size(); }
    bool empty() const { return lists.empty(); }
    void clear();
    // The list of a key, created empty when missing. The next step is fresh.
    WaterList& operator[](const QString& key);
    // The list of a key; null when there is none.
    const WaterList* find(const QString& key) const;

    // ---- the recording step ----
    // Starts a step at now; the visits that follow belong to it. A step that follows needs a
    // step before it in this history and no change by hand since (edits()).
    void beginStep(qint64 now, bool fresh = true);
    // The number of a key's list (created when missing); -1 for none when not creating.
    int idOf(const QString& key, bool create);
    // The same for the quote in store slot slot; the slot remembers the list it was last asked for.
    int idAt(quint32 slot, const QString& key, bool create);
    // The list last asked for at slot, whatever quote holds the slot now; -1 for none.
    int idAtSlot(quint32 slot) const;
    void reserve(size_t lists);
    // A visit of the current step: the quote of list id has these prices and line.
    void visit(int id, double p0, double p1, double l);
    // The current step does not visit the quote of list id.
    void leave(int id);
    void prefetch(int id) const
    {
        if (size_t(id) < lists.size())
            __builtin_prefetch(lists.data() + id);
    }
    const WaterList& list(int id) const;
    // Raised when numbers found before may be wrong (clear) or a list was made outside a step.
    quint64 generation() const { return gen; }
    // Raised by every change by hand (operator[], clear).
    quint64 edits() const { return edits_; }

private:
    qint64 current() const { return stepBase + qint64(steps.size()) - 1; }
    // The last step that visited the list's quote.
    qint64 lastOf(const WaterList& w) const;
    void settle(WaterList& w) const { settle(w, lastOf(w)); }
    void settle(WaterList& w, qint64 upTo) const; // writes the pending points of steps up to upTo
    static void trim(WaterList& w, qint64 now);
    qint64 stepTime(qint64 step) const { return steps[size_t(step - stepBase)]; }
    int make(const QString& key, quint32 slot);
    void mapUpTo(size_t n) const; // enters the keys of lists [mapped, n)
    void restartLog();

    mutable std::vector<WaterList> lists;
    std::vector<QString> keys;      // by list
    std::vector<quint32> listSlot;  // by list: the store slot it was last found at
    std::vector<int> bySlot;        // store slot -> list
    mutable OMap<QString, int> ids; // keys of lists [0, mapped)
    mutable size_t mapped = 0;
    size_t stepFirst = 0;      // lists made before the current step
    std::vector<qint64> steps; // times of the steps since stepBase
    qint64 stepBase = 0;
    int run_ = -1;               // the current run of steps that follow one another
    std::vector<qint64> runEnds; // by run: its last step (the current run's is not known yet)
    quint64 gen = 0;
    quint64 edits_ = 0;
};
