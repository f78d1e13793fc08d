#include "core/clock.h"
#include "core/feed_codec.h"
#include "core/numfmt.h"
#include "core/store.h"

#include <QMetaMethod>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <tuple>

namespace {

constexpr qint64 kClockSkewMs = 300000;
constexpr qint64 kHistAgeMs = 2700000;
constexpr size_t kEventsMax = 4000;
constexpr size_t kEventsKeep = 3000;
constexpr size_t kAlertsMax = 500;

using FeedCodec::kJc;
using FeedCodec::kTitan;
const EvKind kLineKind(QStringLiteral("line"));
const EvKind kWaterKind(QStringLiteral("water"));
const QString kBook = QStringLiteral("book");
const QString kMatch = QStringLiteral("match");

// The same text data: the raw pointers (constData() tests for null on every call).
[[gnu::always_inline]] inline bool sameData(const QString& a, const QString& b)
{
    return a.data_ptr().data() == b.data_ptr().data() && a.size() == b.size();
}

// dst takes src's data; nothing to do (no reference counting) when it has it already.
[[gnu::always_inline]] inline void shareText(QString& dst, const QString& src)
{
    if (!sameData(dst, src))
        dst = QString(src); // copy and move: QString's copy assignment is an out-of-line call
}

// The record's own time when it is close to ours, else ours.
qint64 quoteTime(qint64 serverTime, qint64 now)
{
    return serverTime > 0 && std::llabs(serverTime - now) < kClockSkewMs ? serverTime : now;
}

using Kind = RecordKind;

Kind kindOf(const QString& mk) { return recordKind(mk); }

// Writes "m|mk|b" (and "|line" for an alternative line) into key, reusing its buffer.
void buildKey(QString& key, const Q& q, bool alt)
{
    char line[32];
    qsizetype lineLen = 0;
    if (alt) {
        const std::string s = NumFmt::shortest(q.l);
        lineLen = qsizetype(std::min(s.size(), sizeof line));
        std::memcpy(line, s.data(), size_t(lineLen));
    }
    const qsizetype total = q.m.size() + q.mk.size() + q.b.size() + 2 + (alt ? 1 + lineLen : 0);
    key.resize(total);
    QChar* out = key.data();
    auto put = [&](const QString& s) {
        std::memcpy(static_cast<void*>(out), s.constData(), size_t(s.size()) * sizeof(QChar));
        out += s.size();
    };
    put(q.m);
    *out++ = u'|';
    put(q.mk);
    *out++ = u'|';
    put(q.b);
    if (alt) {
        *out++ = u'|';
        for (qsizetype i = 0; i < lineLen; ++i)
            *out++ = QLatin1Char(line[i]);
    }
}

void trimHistory(HistList& h, qint64 e)
{
    while (h.size() > kHistMax || (h.size() > 2 && e - h.front().t > kHistAgeMs))
        h.pop_front();
}

std::vector<double> toVector(const Prices& p) { return std::vector<double>(p.begin(), p.end()); }

// Cache hints for every line of [p, p + n).
void prefetchRange(const void* p, size_t n)
{
    const auto* c = static_cast<const char*>(p);
    const auto first = reinterpret_cast<uintptr_t>(c) & ~uintptr_t(63);
    for (uintptr_t a = first; a < reinterpret_cast<uintptr_t>(c + n); a += 64)
        __builtin_prefetch(reinterpret_cast<const void*>(a));
}

// make_shared puts the reference counts right before the object (allocate_shared too).
constexpr size_t kControlBlock = 16;

// The store's quotes and history lists, with their reference counts, each in a block of
// QuoteBlocks.
template <class T> struct QuoteAlloc {
    using value_type = T;
    QuoteAlloc() = default;
    template <class U> QuoteAlloc(const QuoteAlloc<U>&) noexcept {}
    T* allocate(size_t n)
    {
        const size_t bytes = n * sizeof(T);
        if (bytes <= QuoteBlocks::kListBlock)
            return static_cast<T*>(QuoteBlocks::takeList());
        if (bytes <= QuoteBlocks::kBlock)
            return static_cast<T*>(QuoteBlocks::take());
        return static_cast<T*>(::operator new(bytes));
    }
    void deallocate(T* p, size_t n) noexcept
    {
        const size_t bytes = n * sizeof(T);
        if (bytes <= QuoteBlocks::kListBlock)
            QuoteBlocks::giveList(p);
        else if (bytes <= QuoteBlocks::kBlock)
            QuoteBlocks::give(p);
        else
            ::operator delete(p);
    }
    template <class U> bool operator==(const QuoteAlloc<U>&) const noexcept { return true; }
};
static_assert(sizeof(Q) + kControlBlock <= QuoteBlocks::kBlock && sizeof(Q) + kControlBlock > QuoteBlocks::kListBlock);
static_assert(sizeof(HistList) + kControlBlock <= QuoteBlocks::kListBlock);

// A batch's look-ahead (both batch paths): stages run for a record a few records before it is
// applied, each a few records after the one before it has fetched what it reads: the record's
// entry, its quote, the quote's history list, the history points the update writes. The batch
// is memory-bound without them.
constexpr size_t kSlotAhead = 12, kQuoteAhead = 9, kListAhead = 6, kPointAhead = 3;
constexpr size_t kRing = 16; // what the stages of the records in flight noted

template <class F> struct Stage {
    size_t ahead;
    F run; // run(j): this stage for record j
};
template <class F> Stage(size_t, F) -> Stage<F>;

// Applies records [0, n) in order through the stages, furthest first; the first records go
// through the stages they would have passed.
template <class Apply, class... F> void lookAhead(size_t n, Apply&& apply, const Stage<F>&... stages)
{
    auto prime = [n](const auto& st) {
        for (size_t j = 0; j < std::min(n, st.ahead); ++j)
            st.run(j);
    };
    (prime(stages), ...);
    for (size_t i = 0; i < n; ++i) {
        ((i + stages.ahead < n ? stages.run(i + stages.ahead) : void()), ...);
        apply(i);
    }
}

// The stages from the quote on. q is the quote the record's entry holds now (re-read at each
// stage, as the records in between may replace it); each stage notes it in seen: without a store
// of their own GCC takes them for pure functions (prefetches do not count) and drops the calls.
// For the same reason the hints are given here rather than in helpers of the lists.
void fetchQuote(const Q*& seen, const Q* q)
{
    seen = q;
    if (q)
        prefetchRange(reinterpret_cast<const char*>(q) - kControlBlock, sizeof(Q) + kControlBlock);
}

void fetchList(const Q*& seen, const Q* q)
{
    seen = q;
    if (q && q->hist)
        __builtin_prefetch(q->hist.get());
}

void fetchPoints(const Q*& seen, const Q* q)
{
    seen = q;
    if (q && q->hist)
        for (const HistPoint* pt : q->hist->pushTargets())
            if (pt)
                prefetchRange(pt, sizeof(HistPoint));
}

bool sameLine(double a, double b) { return std::bit_cast<quint64>(a) == std::bit_cast<quint64>(b); }

// The base markets whose alternative lines can switch, by index.
const QString kBases[4] = {QStringLiteral("ah"), QStringLiteral("ou"), QStringLiteral("ah_ht"),
                           QStringLiteral("ou_ht")};

int baseIndex(QStringView base)
{
    // "ah", "ou", "ah_ht", "ou_ht" by their characters.
    const qsizetype n = base.size();
    if (n != 2 && n != 5)
        return -1;
    int i;
    if (base[0] == u'a' && base[1] == u'h')
        i = 0;
    else if (base[0] == u'o' && base[1] == u'u')
        i = 1;
    else
        return -1;
    if (n == 2)
        return i;
    return base[2] == u'_' && base[3] == u'h' && base[4] == u't' ? i + 2 : -1;
}

// (match, base market, bookmaker) without building a joined text.
struct DetectKey {
    QString m;
    QString b;
    int base = 0;
    bool operator==(const DetectKey& o) const { return base == o.base && m == o.m && b == o.b; }
};

struct DetectKeyHash {
    size_t operator()(const DetectKey& k) const noexcept
    {
        const omap_detail::DefaultHash h;
        return h(k.m) ^ (h(k.b) * 0x9e3779b97f4a7c15ULL) ^ size_t(k.base);
    }
};

} // namespace

void Store::apply(Q q, bool delta) { applyAt(std::move(q), delta, Clock::nowMs()); }

// A batch record's lookup, done a few records ahead so that its table entry and quote are
// already in cache when the record is applied (the batch is memory-bound otherwise).
struct Store::Ahead {
    uint64_t texts = 0;       // textsHash of the record
    size_t slot = size_t(-1); // the hinted (or guessed) slot; checked when applied
    QString key;              // built only when the hint fails
    uint32_t h = 0;           // the key's hash, once built
    bool keyBuilt = false;
    bool price = false;
    bool alt = false;
    const Q* seen = nullptr; // a look-ahead's view of the entry's quote; never read once applied
};

namespace {

uint64_t textsOf(const Q& r, bool alt) { return textsHash(r.m, r.mk, r.b, r.l, alt); }

} // namespace

void Store::applyAt(Q&& q, bool delta, qint64 now, Ahead* pre)
{
    ++dataRev_;
    const Kind kind = pre && pre->price ? Kind::Price : kindOf(q.mk);
    if (kind != Kind::Price)
        touchMatch(q.m); // price records note their quote's slot and match as they write it
    switch (kind) {
    case Kind::Meta: applyMeta(q); break;
    case Kind::Ev:
        if (!q.p.isEmpty())
            timelines_.insert_or_assign(q.m, TLine::parse(q.i));
        else
            timelines_.erase(q.m);
        break;
    case Kind::Tech:
        if (!q.p.isEmpty())
            tech_.insert_or_assign(q.m, toVector(q.p));
        else
            tech_.erase(q.m);
        return; // shown with the next change; no notification of its own
    case Kind::Susp:
        if (!q.p.isEmpty()) {
            susp_[q.m].insert_or_assign(q.b, q.i == kBook ? kBook : kMatch);
        } else if (auto it = susp_.find(q.m); it != susp_.end()) {
            it.value().erase(q.b);
            if (it->second.empty())
                susp_.erase(it);
        }
        break;
    case Kind::Open:
        if (!q.p.isEmpty())
            openOdds_.insert_or_assign(openKey(q.m, q.b), toVector(q.p));
        else
            openOdds_.erase(openKey(q.m, q.b));
        return;
    case Kind::Stat:
        if (!q.p.isEmpty())
            stat_.insert_or_assign(q.m, toVector(q.p));
        else
            stat_.erase(q.m);
        return;
    case Kind::Score: applyScore(q, now); return; // marks dirty itself (ended matches stay quiet)
    case Kind::Price: applyPrice(std::move(q), delta, now, pre && pre->price ? pre : nullptr); break;
    }
    dirty_ = true;
}

void Store::applyMeta(const Q& q)
{
    const Meta meta{NumFmt::roundInt(q.l), q.i};
    const bool sets = !q.p.isEmpty();
    // A fallback fills in only where the primary source has said nothing.
    auto fallbackFill = [&] {
        if (!metas_.contains(q.m) || fallbackMetas_.contains(q.m)) {
            metas_.insert_or_assign(q.m, meta);
            fallbackMetas_.insert(q.m);
        }
    };
    if (q.b == kJc) {
        if (sets) {
            jcSet_.insert(q.m);
            fallbackFill();
        } else if (jcSet_.erase(q.m) && fallbackMetas_.erase(q.m)) {
            metas_.erase(q.m);
        }
    } else if (q.b == kTitan) {
        if (sets)
            fallbackFill();
        else if (!jcSet_.contains(q.m) && fallbackMetas_.erase(q.m))
            metas_.erase(q.m);
    } else {
        fallbackMetas_.erase(q.m);
        if (sets)
            metas_.insert_or_assign(q.m, meta);
        else
            metas_.erase(q.m);
    }
}

void Store::applyScore(const Q& q, qint64 now)
{
    if (q.b == kTitan && q.p.size() >= 3 && q.p[2] == -1) {
        ended_.insert(q.m);
        liveBySource_.erase(q.m);
        live_.erase(q.m);
        dirty_ = true;
        return;
    }
    if (ended_.contains(q.m))
        return;
    dirty_ = true;
    auto srcIt = liveBySource_.try_emplace(q.m).first;
    auto& sources = srcIt.value();
    if (!q.p.isEmpty())
        sources.insert_or_assign(q.b, Live{q.l, toVector(q.p), now});
    else
        sources.erase(q.b);

    // The chosen state: "titan" when present, else the newest; the first met wins a tie.
    const Live* chosen = nullptr;
    if (const auto t = sources.find(kTitan); t != sources.end()) {
        chosen = &t->second;
    } else {
        for (const auto& [src, st] : sources)
            if (!chosen || st.recvMs > chosen->recvMs)
                chosen = &st;
    }
    if (!chosen) {
        liveBySource_.erase(q.m);
        live_.erase(q.m);
        return;
    }
    const Live state = *chosen;
    const bool hadPrevious = live_.contains(q.m);
    live_.insert_or_assign(q.m, state);

    const int home = state.g(HomeGoals);
    const int away = state.g(AwayGoals);
    auto gm = goalMax_.try_emplace(q.m, std::array<int, 2>{home, away}).first;
    auto& best = gm.value();
    const bool homeUp = best[0] < home;
    const bool awayUp = best[1] < away;
    if (homeUp)
        best[0] = home;
    if (awayUp)
        best[1] = away;
    if (hadPrevious && (homeUp || awayUp) && goalListened()) {
        GoalEvent ev;
        ev.m = q.m;
        if (const auto meta = metas_.find(q.m); meta != metas_.end())
            ev.league = meta->second.league;
        std::tie(ev.home, ev.away) = split(q.m);
        ev.side = homeUp ? 0 : 1;
        ev.homeGoals = home;
        ev.awayGoals = away;
        ev.minute = int(NumFmt::roundInt(state.minNow()));
        emit goal(ev);
    }
}

void Store::addEvent(const EvKind& kind, qint64 t, const QString& m, const QString& mk, const QString& b, double l,
                     const double* p, qsizetype n, double from, double to, int idx, const QRef& ref)
{
    if (events_.size() + 1 > kEventsMax)
        events_.pop_front(events_.size() + 1 - kEventsKeep); // above 4000: keep the newest 3000
    // Filled in place, every field (the slot may hold a dropped event's): no temporary is built
    // and moved, and texts the slot holds already are left as they are.
    Ev& ev = events_.emplace_back();
    ev.id = ++evSeq_;
    ev.kind = kind;
    ev.t = t;
    shareText(ev.m, m);
    shareText(ev.mk, mk);
    shareText(ev.b, b);
    ev.l = l;
    ev.from = from;
    ev.to = to;
    ev.idx = idx;
    copyPrices(ev.p, p, n);
    ev.q = ref;
}

namespace {

// map.find(key, h): the first entry with that hash nearly always holds the key, and comparing
// it here is cheaper than the table's general comparison.
OMap<QString, QRef>::iterator findHashed(OMap<QString, QRef>& map, const QString& key, uint32_t h)
{
    const auto& t = map.table();
    if (t.linear())
        return map.find(key);
    const size_t i = t.guessSlot(h);
    if (i == t.npos)
        return map.end(); // no entry of that hash at all
    if (sameText(t.slot(i).v.first, key))
        return OMap<QString, QRef>::iterator(&map, i);
    return map.find(key, h);
}

} // namespace

// Every entry's key is the key of its quote's own texts (and line): applyPrice writes them
// together. So an entry whose quote has the record's texts is the record's entry, and a hinted
// slot is settled without building the key.
OMap<QString, QRef>::iterator Store::findQuote(const Q& rec, bool alt, uint64_t texts, Ahead* pre)
{
    auto& map = alt ? altQuotes_ : quotes_;
    auto& t = map.table();
    const size_t slot = pre ? pre->slot : hints_[alt].find(texts);
    if (slot < t.slotCount()) {
        const auto& sl = t.slot(slot);
        if (sl.live && sl.v.second) {
            const Q& q = *sl.v.second;
            if (sameText(q.m, rec.m) && sameText(q.mk, rec.mk) && sameText(q.b, rec.b)
                && (!alt || sameLine(q.l, rec.l))) {
                if (pre && pre->keyBuilt)
                    noteSlot(texts, alt, slot); // found by its key's hash: hint it for next time
                else if (!pre)
                    logSlot(texts, alt, slot); // a record the worker's copy did not resolve
                return OMap<QString, QRef>::iterator(&map, slot);
            }
        }
    }
    QString& key = pre ? pre->key : keyBuf;
    uint32_t h = 0;
    if (pre && pre->keyBuilt) {
        h = pre->h;
    } else {
        buildKey(key, rec, alt);
        h = t.hashOf(key);
        if (pre) {
            pre->h = h;
            pre->keyBuilt = true;
        }
    }
    const auto it = findHashed(map, key, h);
    if (it != map.end()) {
        if (pre)
            noteSlot(texts, alt, it.index());
        else
            logSlot(texts, alt, it.index()); // the worker's copy learns it all the same
    }
    return it;
}

void Store::noteSlot(uint64_t texts, bool alt, size_t slot)
{
    hints_[alt].note(texts, slot, (alt ? altQuotes_ : quotes_).size());
    logSlot(texts, alt, slot);
}

void Store::logSlot(uint64_t texts, bool alt, size_t slot)
{
    // Bounded: a log nobody takes starts over (its reader then learns again from the records it
    // could not resolve). A snapshot and the first batch after it note every slot twice.
    if (slotLog_.notes.size() >= std::max<size_t>(4096, 4 * (quotes_.size() + altQuotes_.size()))) {
        slotLog_.notes.clear();
        slotLog_.reset = true;
    }
    slotLog_.notes.push_back(SlotLog::Note{texts, uint32_t(slot), uint8_t(alt)});
}

void Store::resetSlotLog()
{
    slotLog_.notes.clear();
    slotLog_.reset = true;
}

SlotLog Store::takeSlotLog()
{
    SlotLog out = std::move(slotLog_);
    slotLog_ = SlotLog{};
    out.entries[0] = quotes_.size();
    out.entries[1] = altQuotes_.size();
    return out;
}

// A price record's values as the write takes them, from a whole record or a compact update.
struct Store::Incoming {
    const QString& m;
    const QString& mk;
    const QString& b;
    const QString& i;
    double l = 0;
    const double* p = nullptr;
    qsizetype n = 0;
    qint64 serverTime = 0;
    HistRef* switches = nullptr; // a whole record's own list, taken by a new quote
};

void Store::applyPrice(Q&& rec, bool delta, qint64 now, Ahead* pre)
{
    const bool alt = pre ? pre->alt : isAltMarket(rec.mk);
    auto& map = alt ? altQuotes_ : quotes_;
    const uint64_t texts = pre ? pre->texts : textsOf(rec, alt); // before the texts are shared
    auto it = findQuote(rec, alt, texts, pre);
    if (!dropped.empty())
        releaseDropped(1); // one old quote per new one: the new allocations reuse the memory
    const auto slotMap = alt ? QuoteSlot::Alt : QuoteSlot::Main;
    if (rec.p.isEmpty()) {
        if (it != map.end()) {
            touchQuote(slotMap, it.index(), rec.m);
            map.erase(it);
            structureMoved(slotMap);
        } else {
            touchMatch(rec.m);
        }
        return;
    }
    QRef* slot = it != map.end() ? &it.value() : nullptr;
    const Incoming in{rec.m, rec.mk, rec.b, rec.i, rec.l, rec.p.data(), rec.p.size(), rec.serverTime, &rec.switches};
    QRef next = writeQuote(slot, alt, in, delta, now);
    if (slot) {
        touchQuote(slotMap, it.index(), (*slot)->m);
        if (next)
            *slot = std::move(next);
        return;
    }
    const QString& key = pre ? pre->key : keyBuf; // built by findQuote, as no entry was found
    const size_t at = map.insert_or_assign(key, std::move(next)).first.index();
    structureMoved(slotMap);
    touchQuote(slotMap, at, map.table().slot(at).v.second->m, true);
    // The store's own hints are kept for delta batches only: a snapshot's records all make new
    // entries, and resizing the hints while one streams in would add to its slices.
    if (pre)
        noteSlot(texts, alt, at);
    else
        logSlot(texts, alt, at);
}

// The quote in slot (null: a new key) takes the record: its markers, history and events follow
// from the quote it had. A quote nobody else holds is updated in place (no holder can tell) and
// null is returned; one held by an event, a row or a reader is kept as it was, and the successor
// to put in its slot is returned.
QRef Store::writeQuote(QRef* slot, bool alt, const Incoming& in, bool delta, qint64 now)
{
    Q* pred = slot ? slot->get() : nullptr;
    const qint64 e = quoteTime(in.serverTime, now);
    // Shared texts: less memory, and the board compares them by pointer.
    const QString* mk = &in.mk;
    if (pred && sameText(pred->mk, in.mk))
        mk = &pred->mk;
    else if (const QString* known = sharedMarketText(in.mk))
        mk = known;
    const QString* b = &in.b;
    if (pred && sameText(pred->b, in.b)) {
        b = &pred->b;
    } else {
        if (bookTexts.size() > 1000)
            bookTexts.clear(); // codes are few; a flood of odd ones must not grow this
        b = &*bookTexts.insert(in.b).first;
    }

    // Move markers start from nothing; only this update's changes set them.
    MoveMarks dirs;
    dirs.resize(in.n);
    qint64 t = 0;
    qint8 lineDir = 0;
    const bool moves = pred && delta;
    bool lineChanged = false;
    qsizetype common = 0;
    if (moves) {
        lineChanged = pred->l != in.l;
        common = std::min(pred->p.size(), in.n);
        for (qsizetype i = 0; i < common; ++i) {
            if (pred->p[i] != in.p[i]) {
                dirs[i] = in.p[i] > pred->p[i] ? 1 : -1;
                t = e;
            }
        }
        if (lineChanged) {
            const double steps = lineSteps(*mk, pred->l, in.l);
            lineDir = steps > 0 ? 1 : steps < 0 ? -1 : 0;
            t = e;
        }
        if (t == 0) {
            dirs = pred->dirs;
            t = pred->t;
            lineDir = pred->lineDir;
        }
    }

    const bool inPlace = slot && slot->use_count() == 1;
    QRef next;
    if (!inPlace) {
        next = std::allocate_shared<Q>(QuoteAlloc<Q>());
        if (pred) {
            // The successor carries on the same lists: holders of older quotes see them grow.
            next->hist = pred->hist;
            next->switches = pred->switches;
        } else {
            next->hist = std::allocate_shared<HistList>(QuoteAlloc<HistList>());
            if (in.switches)
                next->switches = std::move(*in.switches);
        }
    }
    const QRef& ref = inPlace ? *slot : next;
    if (!pred) {
        ref->hist->pushBounded(e, in.l, in.p, in.n);
    } else if (moves) {
        HistList& h = *ref->hist;
        h.pushBounded(e, in.l, in.p, in.n);
        trimHistory(h, e);
        if (!alt && lineChanged) {
            addEvent(kLineKind, e, in.m, *mk, *b, in.l, in.p, in.n, pred->l, in.l, 0, ref);
        } else {
            for (qsizetype i = 0; i < common; ++i)
                if (pred->p[i] != in.p[i])
                    addEvent(kWaterKind, e, in.m, *mk, *b, in.l, in.p, in.n, pred->p[i], in.p[i], int(i), ref);
        }
    }

    Q& q = *ref;
    shareText(q.m, in.m);
    shareText(q.mk, *mk);
    shareText(q.b, *b);
    q.l = in.l;
    q.t = t;
    q.serverTime = in.serverTime;
    q.dirs = dirs;
    q.lineDir = lineDir;
    copyPrices(q.p, in.p, in.n);
    shareText(q.i, in.i);
    return next;
}

void Store::ingestResolved(const std::vector<QuoteUpdate>& updates, std::vector<Q>& whole,
                           const std::vector<QString>& texts)
{
    const qint64 now = Clock::nowMs(); // one batch arrives at one moment
    // The slots are known: the look-ahead starts at the entry.
    std::array<const Q*, kRing> seen{};
    auto quoteAt = [&](size_t j) -> const Q* {
        const QuoteUpdate& u = updates[j];
        if (u.slot == QuoteUpdate::kWhole)
            return nullptr;
        const auto& t = (u.alt ? altQuotes_ : quotes_).table();
        if (u.slot >= t.slotCount())
            return nullptr;
        const auto& sl = t.slot(u.slot);
        return sl.live ? sl.v.second.get() : nullptr;
    };
    const bool journal = journaling();
    // The slot stage notes the slot count it saw, as the later stages note their quote: GCC drops
    // a stage that only gives hints.
    std::array<size_t, kRing> staged{};
    auto stageSlot = [&](size_t j) {
        const QuoteUpdate& u = updates[j];
        if (u.slot == QuoteUpdate::kWhole)
            return;
        const auto& t = (u.alt ? altQuotes_ : quotes_).table();
        staged[j % kRing] = t.slotCount();
        t.prefetchSlot(u.slot);
        if (const auto& known = quoteMatch_[u.alt]; journal && u.slot < known.size())
            __builtin_prefetch(&known[u.slot]); // the match the journal entry names
    };
    auto apply = [&](size_t i) {
        const QuoteUpdate& u = updates[i];
        if (u.slot == QuoteUpdate::kWhole) {
            applyAt(std::move(whole[u.m]), true, now);
            return;
        }
        const QString& m = texts[u.m];
        const QString& mk = texts[u.mk];
        const QString& b = texts[u.b];
        const Q* q = quoteAt(i);
        // The worker's slot holds the record's key still unless the quote went or the hint was old.
        if (!q || !sameText(q->m, m) || !sameText(q->mk, mk) || !sameText(q->b, b) || (u.alt && !sameLine(q->l, u.l))) {
            Q rec(m, mk, b, u.l, Prices(u.p, u.p + u.n));
            rec.serverTime = u.serverTime;
            applyAt(std::move(rec), true, now);
            return;
        }
        ++dataRev_;
        if (!dropped.empty())
            releaseDropped(1);
        auto& map = u.alt ? altQuotes_ : quotes_;
        QRef& ref = map.table().slot(u.slot).v.second;
        static const QString noText;
        const Incoming in{m, mk, b, noText, u.l, u.p, u.n, u.serverTime};
        QRef next = writeQuote(&ref, u.alt, in, true, now);
        if (journaling()) // else nothing to note: the quote's match was given when it came in
            touchQuote(u.alt ? QuoteSlot::Alt : QuoteSlot::Main, u.slot, ref->m);
        if (next)
            ref = std::move(next);
        dirty_ = true;
    };
    lookAhead(updates.size(), apply, Stage{kSlotAhead, stageSlot},
              Stage{kQuoteAhead, [&](size_t j) { fetchQuote(seen[j % kRing], quoteAt(j)); }},
              Stage{kListAhead, [&](size_t j) { fetchList(seen[j % kRing], quoteAt(j)); }},
              Stage{kPointAhead, [&](size_t j) { fetchPoints(seen[j % kRing], quoteAt(j)); }});
}

// One (match, base market, bookmaker) of a detecting batch: its main line before the batch and
// the alternative quotes of each line it touched, as they were before.
struct Store::DetectEntry {
    QString m;
    QString base;
    QString b;
    // Read when first needed: before the batch's first main-line record of this key, or at the
    // end when the batch had none (the main line is then unchanged).
    bool mainRead = false;
    std::optional<double> mainBefore;
    struct Line {
        double l;
        QRef before;
    };
    QVarLengthArray<Line, 2> lines;
};

void Store::ingestDeltas(std::vector<Q>& records, bool detect, bool complete)
{
    const qint64 now = Clock::nowMs(); // one batch arrives at one moment
    const size_t n = records.size();
    // The look-ahead starts a stage earlier, at the record's slot hint; without a hint it builds
    // the key and fetches its bucket, then guesses the entry.
    constexpr size_t kKeyAhead = 14;
    std::array<Ahead, kRing> ring;
    auto tableOf = [&](const Ahead& a) -> const auto& { return (a.alt ? altQuotes_ : quotes_).table(); };
    auto stageKey = [&](size_t j) {
        Ahead& a = ring[j % kRing];
        const Q& r = records[j];
        a.price = kindOf(r.mk) == Kind::Price; // deletes too: they use the key
        a.slot = size_t(-1);
        a.keyBuilt = false;
        if (!a.price)
            return;
        a.alt = isAltMarket(r.mk);
        a.texts = textsOf(r, a.alt);
        hints_[a.alt].prefetch(a.texts);
    };
    // The hinted entry; without a hint, the key and its bucket (the slot is guessed a stage later).
    auto stageSlot = [&](size_t j) {
        Ahead& a = ring[j % kRing];
        if (!a.price)
            return;
        const auto& t = tableOf(a);
        a.slot = hints_[a.alt].find(a.texts);
        if (a.slot < t.slotCount()) {
            t.prefetchSlot(a.slot);
            return;
        }
        buildKey(a.key, records[j], a.alt);
        a.h = t.hashOf(a.key);
        a.keyBuilt = true;
        t.prefetchBucket(a.h);
    };
    auto quoteAt = [&](size_t j) -> const Q* {
        const Ahead& a = ring[j % kRing];
        const auto& t = tableOf(a);
        if (!a.price || a.slot >= t.slotCount())
            return nullptr;
        const auto& sl = t.slot(a.slot);
        return sl.live ? sl.v.second.get() : nullptr;
    };
    auto stageQuote = [&](size_t j) {
        Ahead& a = ring[j % kRing];
        if (a.price && a.keyBuilt && a.slot == size_t(-1)) {
            a.slot = tableOf(a).guessSlot(a.h);
            tableOf(a).prefetchSlot(a.slot);
            a.seen = nullptr;
            return;
        }
        fetchQuote(a.seen, quoteAt(j));
    };
    auto run = [&](auto&& apply) {
        lookAhead(n, apply, Stage{kKeyAhead, stageKey}, Stage{kSlotAhead, stageSlot}, Stage{kQuoteAhead, stageQuote},
                  Stage{kListAhead, [&](size_t j) { fetchList(ring[j % kRing].seen, quoteAt(j)); }},
                  Stage{kPointAhead, [&](size_t j) { fetchPoints(ring[j % kRing].seen, quoteAt(j)); }});
    };

    // Only a key with alternative-line records in this batch can switch; a batch without any
    // (the usual delta stream) needs no bookkeeping at all.
    OrderedSet<DetectKey, DetectKeyHash> altKeys;
    if (detect) {
        for (const Q& r : records) {
            if (!isAltMarket(r.mk))
                continue;
            const int bi = baseIndex(QStringView(r.mk).chopped(4));
            if (bi >= 0)
                altKeys.insert(DetectKey{r.m, r.b, bi});
        }
    }
    if (altKeys.empty()) {
        run([&](size_t i) { applyAt(std::move(records[i]), true, now, &ring[i % kRing]); });
        return;
    }
    std::vector<DetectEntry> entries;
    entries.reserve(n);
    OrderedMap<DetectKey, size_t, DetectKeyHash> index;
    index.reserve(n);
    run([&](size_t i) {
        Q& r = records[i];
        const bool alt = isAltMarket(r.mk);
        const int bi = baseIndex(alt ? QStringView(r.mk).chopped(4) : QStringView(r.mk));
        if (bi >= 0 && (alt || altKeys.contains(DetectKey{r.m, r.b, bi}))) {
            auto [pos, added] = index.try_emplace(DetectKey{r.m, r.b, bi}, entries.size());
            if (added)
                entries.push_back(DetectEntry{r.m, kBases[bi], r.b, false, std::nullopt, {}});
            DetectEntry& en = entries[pos->second];
            Ahead& a = ring[i % kRing];
            if (!alt && !en.mainRead) {
                // This record's own key is the main-line key: read the line before applying it.
                if (const auto mq = findQuote(r, false, a.texts, &a); mq != quotes_.end())
                    en.mainBefore = mq->second->l;
                en.mainRead = true;
            }
            if (alt) {
                const bool seen = std::any_of(en.lines.begin(), en.lines.end(),
                                              [&](const DetectEntry::Line& ln) { return sameLine(ln.l, r.l); });
                if (!seen) {
                    const auto aq = findQuote(r, true, a.texts, &a);
                    en.lines.push_back({r.l, aq != altQuotes_.end() ? aq->second : QRef()});
                }
            }
        }
        applyAt(std::move(r), true, now, &ring[i % kRing]);
    });
    if (complete)
        detectSwitches(entries, now);
}

void Store::detectSwitches(std::vector<DetectEntry>& entries, qint64 now)
{
    for (DetectEntry& en : entries) {
        if (en.lines.size() < 2 || ended_.contains(en.m) || isSusp(en.m, en.b))
            continue;
        std::optional<double> mainAfter;
        if (const auto mq = quotes_.find(quoteKey(en.m, en.base, en.b)); mq != quotes_.end())
            mainAfter = mq->second->l;
        if (!en.mainRead)
            en.mainBefore = mainAfter; // no main-line record of this key in the batch
        const QString altMk = en.base + QStringLiteral("_all");
        int gone = 0, added = 0;
        QRef goneQ, newQ;
        for (const auto& ln : en.lines) {
            const auto cur = altQuotes_.find(altKey(en.m, altMk, en.b, ln.l));
            const bool exists = cur != altQuotes_.end();
            if (ln.before && !exists) {
                ++gone;
                goneQ = ln.before;
            } else if (!ln.before && exists) {
                ++added;
                newQ = cur->second;
            }
        }
        if (gone != 1 || added != 1 || goneQ->p.size() != 2 || newQ->p.size() != 2)
            continue;
        auto isMain = [&](double l) {
            return (en.mainBefore && *en.mainBefore == l) || (mainAfter && *mainAfter == l);
        };
        if (isMain(goneQ->l) || isMain(newQ->l))
            continue;
        if (lineSteps(en.base, goneQ->l, newQ->l) == 0)
            continue;
        const qint64 t = quoteTime(newQ->serverTime, now);

        HistList start;
        if (goneQ->switches) {
            start = *goneQ->switches;
        } else {
            const qint64 t0 = goneQ->hist && !goneQ->hist->empty() ? goneQ->hist->front().t : t;
            start.push_back(HistPoint{t0, goneQ->l, goneQ->p});
        }
        auto list = std::make_shared<HistList>();
        const size_t from = start.size() > kHistMax - 1 ? start.size() - (kHistMax - 1) : 0;
        for (size_t i = from; i < start.size(); ++i) {
            const HistPoint& pt = start[i];
            if (pt.t <= t && t - pt.t <= kHistAgeMs)
                list->push_back(pt);
        }
        list->push_back(HistPoint{t, newQ->l, newQ->p});
        newQ->switches = list;
        addEvent(kLineKind, t, en.m, altMk, en.b, newQ->l, newQ->p.data(), newQ->p.size(), goneQ->l, newQ->l, 0, newQ);
    }
}

void Store::setServerBooks(const Json& items)
{
    if (!items.is_null() && !items.is_array())
        return;
    ++touchRev_;
    QStringList list;
    OMap<QString, QString> names;
    if (items.is_array()) {
        for (const Json& it : items) {
            if (!it.is_object())
                continue;
            const auto b = it.find("b");
            const QString code = b == it.end() ? QString() : JsonUtil::textOfQ(*b);
            if (code.isEmpty())
                continue;
            list.append(code);
            const auto n = it.find("n");
            const QString name = n == it.end() ? QString() : JsonUtil::textOfQ(*n).trimmed();
            if (!name.isEmpty() && name != code)
                names.insert_or_assign(code, name);
        }
    }
    markFull(); // the bookmaker settings are pruned below
    serverBooks_ = list;
    bookNames_ = std::move(names);
    const OSet<QString> known(list.begin(), list.end());
    QStringList order;
    for (const QString& b : display_.bookOrder)
        if (known.contains(b))
            order.append(b);
    display_.bookOrder = order;
    for (auto it = display_.hiddenBooks.begin(); it != display_.hiddenBooks.end();)
        it = known.contains(*it) ? std::next(it) : display_.hiddenBooks.erase(it);
    for (auto it = display_.bookFmt.begin(); it != display_.bookFmt.end();)
        it = known.contains(it->first) ? std::next(it) : display_.bookFmt.erase(it);
    save();
    dirty_ = true;
}

bool Store::goalListened() const { return isSignalConnected(QMetaMethod::fromSignal(&Store::goal)); }

bool Store::pushAlerts(const Json& items)
{
    if (!items.is_null() && !items.is_array())
        return false;
    bool ok = true;
    if (items.is_array()) {
        for (const Json& it : items) {
            if (!it.is_object())
                continue;
            const auto a = Alert::fromJson(it);
            if (!a) {
                ok = false;
                break;
            }
            alerts_.push_back(*a);
        }
    }
    while (alerts_.size() > kAlertsMax)
        alerts_.pop_front();
    dirty_ = true;
    return ok;
}
