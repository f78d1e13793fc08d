#include "radar/dash_index.h"

#include "core/numfmt.h"
#include "radar/dash_stake.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace DashMath {

const char* const kMarkets[4] = {"ah", "ou", "ah_ht", "ou_ht"};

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

} // namespace DashMath

using namespace DashMath;

namespace {

constexpr double kNone = std::numeric_limits<double>::quiet_NaN();
constexpr size_t kAhead = 12; // slots between a prefetch and the read

quint64 lineBits(double l)
{
    if (std::isnan(l))
        l = std::numeric_limits<double>::quiet_NaN();
    quint64 bits;
    std::memcpy(&bits, &l, sizeof bits);
    return bits;
}

// The rate of one side of a rule's pair (A's price pa against B's price pb); NaN when the rule
// does not take it.
double sideRate(const DashScanRule& r, double pa, double pb)
{
    const double hA = pa - 1, hB = pb - 1;
    if (!(hA > 0) || !(hB > 0))
        return kNone;
    if (r.sideMin != 0 || r.sideMax != 0) {
        if (!withinBounds(round2(hA), r.sideMin, r.sideMax) || !withinBounds(round2(hB), r.sideMin, r.sideMax))
            return kNone;
    }
    if (r.totalMin != 0 || r.totalMax != 0) {
        const double tA = round2(toHk(hA)), tB = round2(toHk(hB));
        const double total = r.mul ? round2(tA * tB) + 1 : round2(tA + tB);
        if (!withinBounds(total, r.totalMin > 0 ? r.totalMin : 0, r.totalMax > 0 ? r.totalMax : 0))
            return kNone;
    }
    const DashStake st = dashStake(r.fixed, r.round, displayOdds(r.myA, hA), displayOdds(r.myB, hB), r.amount, r.ratioA,
                                   r.ratioB, r.rebA, r.rebB);
    if (!(st.stakeA > 0) || !(st.stakeB > 0) || !std::isfinite(st.stakeA + st.stakeB))
        return kNone;
    return st.rate();
}

bool before(const DashIndex::Entry& a, QuoteSlot b) { return DashIndex::rank(a.slot) < DashIndex::rank(b); }

} // namespace

// Groups and members follow the quotes alone; the rates follow the books' formats, which update()
// compares itself, so display changes need not read the whole store again.
DashIndex::DashIndex(const Store& store) : store_(store), cursor_(store, true) {}

void DashIndex::update(const std::vector<DashScanRule>& rules, qint64 rulesRev, bool order)
{
    const StoreChanges changes = cursor_.take();
    // As the board rows: a full change with no record applied and no quote inserted or erased
    // since the last look is a display change only; counters that moved while the touched set
    // names nothing mean the store was written around its methods.
    const bool structureMoved = store_.structureRev() != structureSeen_;
    const bool dataMoved = store_.dataRev() != dataSeen_ || structureMoved;
    const bool unnoted = dataMoved && !changes.full && changes.quotes.empty() && changes.matches.empty();
    const bool regroup = !built_;
    dataSeen_ = store_.dataRev();
    structureSeen_ = store_.structureRev();
    if (regroup)
        build();
    else if (unnoted || (changes.full && dataMoved))
        recheck();
    else
        for (size_t k = 0; k < changes.quotes.size(); ++k) {
            if (k + 2 * kAhead < changes.quotes.size())
                prefetchSlot(changes.quotes[k + 2 * kAhead]);
            if (k + kAhead < changes.quotes.size())
                prefetch(changes.quotes[k + kAhead]);
            retake(changes.quotes[k]);
        }

    // The rules' books first, so that their ids hold through the update. The rates follow the
    // rules and the formats of their books (a display setting).
    const size_t n = std::min(rules.size(), size_t(kMaxRules));
    ruleBooks_.assign(kMaxRules, {-1, -1});
    for (size_t i = 0; i < n; ++i)
        ruleBooks_[i] = {bookOf(rules[i].a), bookOf(rules[i].b)};
    bool sameRules = rulesRev == rulesRev_ && n == ruleCount_;
    for (size_t i = 0; sameRules && i < n; ++i)
        sameRules = fmts_[i].first == rules[i].fmtA && fmts_[i].second == rules[i].fmtB;
    if (!sameRules) {
        rulesRev_ = rulesRev;
        ruleCount_ = n;
        fmts_.clear();
        for (size_t i = 0; i < n; ++i)
            fmts_.emplace_back(rules[i].fmtA, rules[i].fmtB);
        for (Group& g : groups_) // the keys name the rules' books
            g.hitKeys.clear();
    }
    const bool allRates = !sameRules || regroup;
    rates_.resize(groups_.size() * kSides, kNone);
    isMoved_.resize(rates_.size(), 0);

    for (int g : dirty_) {
        isDirty_[size_t(g)] = 0;
        Group& group = groups_[size_t(g)];
        if (!allRates)
            was_ = group.books;
        takeEntries(group);
        if (!allRates)
            takeRates(size_t(g), rules, &was_);
    }
    groupsTaken += qint64(dirty_.size());
    dirty_.clear();
    if (allRates)
        for (size_t g = 0; g < groups_.size(); ++g)
            takeRates(g, rules, nullptr);
    if (allRates || order)
        orderRates(allRates);
}

namespace {

struct Higher {
    bool operator()(const DashIndex::Rate& x, const DashIndex::Rate& y) const
    {
        if (x.rate != y.rate)
            return x.rate > y.rate;
        if (x.group != y.group)
            return x.group < y.group;
        if (x.rule != y.rule)
            return x.rule < y.rule;
        return x.side < y.side;
    }
};
constexpr Higher higher;

} // namespace

// The rates in order: all of them sorted again, or the kept order with the changed rates taken
// out and put in, in one pass.
void DashIndex::orderRates(bool all)
{
    if (all) {
        byRate_.clear();
        for (size_t g = 0; g < groups_.size(); ++g)
            for (int k = 0; k < kSides; ++k)
                if (const double r = rates_[g * kSides + size_t(k)]; !std::isnan(r))
                    byRate_.push_back({r, int(g), qint16(k / 2), qint16(k % 2)});
        std::sort(byRate_.begin(), byRate_.end(), higher);
    } else if (!moved_.empty()) {
        came_.clear();
        for (const size_t at : moved_)
            if (const double r = rates_[at]; !std::isnan(r))
                came_.push_back({r, int(at / kSides), qint16(at % kSides / 2), qint16(at % 2)});
        std::sort(came_.begin(), came_.end(), higher);
        merged_.clear();
        merged_.reserve(byRate_.size() + came_.size());
        auto came = came_.begin();
        const Rate* r = byRate_.data();
        const Rate* const end = r + byRate_.size();
        // A moved rate's old place goes; its new value comes with the others that came.
        const auto isGone = [&](const Rate& x) {
            return isMoved_[size_t(x.group) * kSides + size_t(x.rule * 2 + x.side)];
        };
        while (r != end) {
            // The kept rates up to the next change come over in one piece.
            const Rate* run = r;
            while (r != end && !isGone(*r) && !(came != came_.end() && higher(*came, *r)))
                ++r;
            merged_.insert(merged_.end(), run, r);
            if (r == end)
                break;
            if (came != came_.end() && higher(*came, *r))
                merged_.push_back(*came++);
            else
                ++r;
        }
        merged_.insert(merged_.end(), came, came_.end());
        std::swap(byRate_, merged_);
    }
    for (const size_t at : moved_)
        isMoved_[at] = 0;
    moved_.clear();
}

std::vector<int>& DashIndex::owners(QuoteSlot::Map map, size_t count)
{
    std::vector<int>& o = owner_[map];
    if (o.size() < count)
        o.resize(std::max(count, o.size() * 2), -1);
    return o;
}

void DashIndex::build()
{
    ++storeReads;
    built_ = true;
    groups_.clear();
    groupOf_.clear();
    free_.clear();
    dirty_.clear();
    isDirty_.clear();
    if (bookCodes_.size() > 1000) { // codes are few; a flood of odd ones must not grow this
        bookCodes_.clear();
        bookIndex_.clear();
    }
    for (const auto map : {QuoteSlot::Main, QuoteSlot::Alt}) {
        const auto& quotes = map == QuoteSlot::Main ? store_.quotes() : store_.altQuotes();
        owner_[map].assign(quotes.table().slotCount(), -1);
        for (auto it = quotes.begin(); it != quotes.end(); ++it) {
            if (!it->second)
                continue;
            const Q& q = *it->second;
            if (q.p.size() != 2)
                continue;
            const int market = marketIndex(q.mk);
            if (market >= 0)
                admit(QuoteSlot{map, quint32(it.index())}, q, market);
        }
    }
}

// Every quote slot against what its group holds of it, when the touched set cannot tell what
// changed (a snapshot, renumbered slots, a journal overflow): the slots whose quote
// is not the one kept are taken again, so that a full change costs a walk over the quotes, and
// rates only where prices changed.
void DashIndex::recheck()
{
    ++storeReads;
    for (const auto map : {QuoteSlot::Main, QuoteSlot::Alt}) {
        const auto& quotes = map == QuoteSlot::Main ? store_.quotes() : store_.altQuotes();
        const size_t n = std::max(quotes.table().slotCount(), owner_[map].size());
        for (size_t i = 0; i < n; ++i) {
            if (i + kAhead < n)
                prefetch(QuoteSlot{map, quint32(i + kAhead)});
            const QuoteSlot slot{map, quint32(i)};
            const int own = i < owner_[map].size() ? owner_[map][i] : -1;
            const Q* q = store_.quoteAt(slot);
            if (own < 0 ? !q || q->p.size() != 2 || marketIndex(q->mk) < 0 : q && holds(own, slot, *q))
                continue;
            retake(slot);
        }
    }
}

// The quote of a slot and its group, a few slots before they are read: both are far apart in memory.
void DashIndex::prefetch(QuoteSlot slot) const
{
    if (const Q* q = store_.quoteAt(slot)) {
        __builtin_prefetch(q);
        __builtin_prefetch(reinterpret_cast<const char*>(q) + 64);
    }
    const std::vector<int>& own = owner_[slot.map];
    if (slot.index < own.size() && own[slot.index] >= 0) {
        const Group& g = groups_[size_t(own[slot.index])];
        __builtin_prefetch(&g);
        __builtin_prefetch(g.members.data());
    }
}

// A touched slot's table entry and owner, before prefetch() reads them: the touched slots are
// scattered over both.
void DashIndex::prefetchSlot(QuoteSlot slot) const
{
    const auto& t = (slot.map == QuoteSlot::Main ? store_.quotes() : store_.altQuotes()).table();
    if (slot.index < t.slotCount())
        __builtin_prefetch(&t.slot(slot.index));
    if (slot.index < owner_[slot.map].size())
        __builtin_prefetch(&owner_[slot.map][slot.index]);
}

// Whether group gi holds the quote of the slot as it is now.
bool DashIndex::holds(int gi, QuoteSlot slot, const Q& q)
{
    const Group& g = groups_[size_t(gi)];
    if (q.p.size() != 2 || marketIndex(q.mk) != g.market || lineBits(q.l) != g.lineBits
        || store_.matchOf(slot) != g.match)
        return false;
    const auto at = std::lower_bound(g.members.begin(), g.members.end(), slot, before);
    return at != g.members.end() && at->slot == slot && at->book == bookOf(q.b) && at->p0 == q.p[0] && at->p1 == q.p[1]
        && at->t == q.t;
}

// A quote slot the store wrote, inserted or erased: it leaves its group when its group changed,
// joins its new one, and both are taken again.
void DashIndex::retake(QuoteSlot slot)
{
    std::vector<int>& own = owners(slot.map, size_t(slot.index) + 1);
    const int was = own[slot.index];
    const Q* q = store_.quoteAt(slot);
    const int market = q && q->p.size() == 2 ? marketIndex(q->mk) : -1;
    if (was >= 0) {
        Group& g = groups_[size_t(was)];
        if (market >= 0 && g.market == market && g.lineBits == lineBits(q->l) && g.match == store_.matchOf(slot)) {
            Entry& m = *std::lower_bound(g.members.begin(), g.members.end(), slot, before);
            const Entry e = entryOf(slot, *q, m.book);
            const bool same = e.book == m.book && e.p0 == m.p0 && e.p1 == m.p1 && e.t == m.t;
            const bool kept = same || (!isDirty_[size_t(was)] && e.book == m.book && staysBehind(g, e));
            m = e;
            if (!kept)
                dirty(was);
            return;
        }
        release(was, slot);
    }
    if (market >= 0)
        admit(slot, *q, market);
}

void DashIndex::admit(QuoteSlot slot, const Q& q, int market)
{
    const quint32 match = store_.matchOf(slot);
    const Key key{quint64(match) << 2 | quint64(market), lineBits(q.l)};
    int gi = groupOf_.value(key, -1);
    if (gi < 0) {
        if (!free_.empty()) {
            gi = free_.back();
            free_.pop_back();
        } else {
            gi = int(groups_.size());
            groups_.emplace_back();
            isDirty_.push_back(0);
        }
        Group& g = groups_[size_t(gi)];
        g.match = match;
        g.market = market;
        g.lineBits = key.second;
        g.hitKeys.clear();
        groupOf_.insert(key, gi);
    }
    std::vector<Entry>& members = groups_[size_t(gi)].members;
    if (members.empty() || before(members.back(), slot))
        members.push_back(entryOf(slot, q)); // a walk over the store comes in this order
    else
        members.insert(std::lower_bound(members.begin(), members.end(), slot, before), entryOf(slot, q));
    owners(slot.map, size_t(slot.index) + 1)[slot.index] = gi;
    dirty(gi);
}

void DashIndex::release(int gi, QuoteSlot slot)
{
    Group& g = groups_[size_t(gi)];
    const auto at = std::lower_bound(g.members.begin(), g.members.end(), slot, before);
    if (at != g.members.end() && at->slot == slot)
        g.members.erase(at);
    owner_[slot.map][slot.index] = -1;
    dirty(gi);
    if (g.members.empty()) {
        groupOf_.remove(Key{quint64(g.match) << 2 | quint64(g.market), g.lineBits});
        free_.push_back(gi);
    }
}

void DashIndex::dirty(int g)
{
    if (isDirty_[size_t(g)])
        return;
    isDirty_[size_t(g)] = 1;
    dirty_.push_back(g);
}

int DashIndex::bookOf(const QString& b)
{
    for (size_t i = 0; i < bookCodes_.size() && i < 16; ++i) // shared text of the feed: pointer first
        if (bookCodes_[i].constData() == b.constData())
            return int(i);
    auto it = bookIndex_.constFind(b);
    if (it != bookIndex_.constEnd())
        return it.value();
    bookCodes_.push_back(b);
    const int id = int(bookCodes_.size()) - 1;
    bookIndex_.insert(b, id);
    return id;
}

DashIndex::Entry DashIndex::entryOf(QuoteSlot slot, const Q& q, int known)
{
    // A quote's book text is shared by the store: the id it had before is the likely one.
    const bool same =
        known >= 0 && size_t(known) < bookCodes_.size() && bookCodes_[size_t(known)].constData() == q.b.constData();
    return Entry{same ? known : bookOf(q.b), q.p[0], q.p[1], q.t, slot};
}

// Whether a member written in place (e) neither was nor becomes its book's newest in a group whose
// entries are up to date: then the group's entries, and so its rates, stay as they are.
bool DashIndex::staysBehind(const Group& g, const Entry& e)
{
    const Entry* newest = g.find(e.book);
    return newest && newest->slot != e.slot && (e.t < newest->t || (e.t == newest->t && before(*newest, e.slot)));
}

// The newest quote per book, from the members in offer order: a later quote replaces the one
// before only when it is newer, so the first of equal times stays.
void DashIndex::takeEntries(Group& g)
{
    g.books.clear();
    quint64 seen = 0; // the books of small ids so far, and where each is in g.books
    int at[64];
    for (const Entry& m : g.members) {
        if (m.book >= 0 && m.book < 64) {
            const quint64 bit = quint64(1) << m.book;
            if (seen & bit) {
                Entry& e = g.books[at[m.book]];
                if (m.t > e.t)
                    e = m;
            } else {
                seen |= bit;
                at[m.book] = int(g.books.size());
                g.books.append(m);
            }
            continue;
        }
        bool known = false;
        for (Entry& e : g.books) {
            if (e.book == m.book) {
                if (m.t > e.t)
                    e = m;
                known = true;
                break;
            }
        }
        if (!known)
            g.books.append(m);
    }
}

namespace {

bool samePrices(const DashIndex::Entry& a, const DashIndex::Entry& b) { return a.p0 == b.p0 && a.p1 == b.p1; }

} // namespace

// The rates of a group's rules; with the group's entries before (was), only those of the rules
// whose two books' prices changed.
void DashIndex::takeRates(size_t gi, const std::vector<DashScanRule>& rules, const QVarLengthArray<Entry, 8>* was)
{
    double* out = &rates_[gi * kSides];
    const Group& g = groups_[gi];
    for (size_t ri = 0; ri < size_t(kMaxRules); ++ri) {
        const auto [idA, idB] = ruleBooks_[ri];
        const Entry* qa = ri < ruleCount_ && rules[ri].active ? g.find(idA) : nullptr;
        const Entry* qb = qa ? g.find(idB) : nullptr;
        if (was) {
            auto before = [&](int book) -> const Entry* {
                for (const Entry& e : *was)
                    if (e.book == book)
                        return &e;
                return nullptr;
            };
            const Entry* oa = ri < ruleCount_ && rules[ri].active ? before(idA) : nullptr;
            const Entry* ob = oa ? before(idB) : nullptr;
            const bool had = oa && ob, has = qa && qb;
            if (had == has && (!has || (samePrices(*qa, *oa) && samePrices(*qb, *ob))))
                continue;
        }
        for (int side = 0; side < 2; ++side) {
            const double r = qa && qb ? sideRate(rules[ri], side ? qa->p1 : qa->p0, side ? qb->p0 : qb->p1) : kNone;
            double& o = out[ri * 2 + size_t(side)];
            const bool same = std::isnan(r) ? std::isnan(o) : r == o && std::signbit(r) == std::signbit(o);
            if (was && !same) {
                const size_t at = gi * kSides + ri * 2 + size_t(side);
                if (!isMoved_[at]) {
                    isMoved_[at] = 1;
                    moved_.push_back(at);
                }
            }
            o = r;
        }
    }
}
