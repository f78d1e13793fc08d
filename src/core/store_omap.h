/*
 * Keeps the entries in one vector of slots in insertion order, with a separate open-addressing
 * bucket array that maps hashes to slot numbers. The map and the set are thin wrappers over the
 * same table: an insert takes the hash once, searches with it, and appends a slot when the key is
 * absent. Small tables have no buckets and are scanned slot by slot; the index is built when the
 * table grows past the linear limit or when room is reserved for more. Iterators hold a pointer to
 * their container and a slot number, so anything that renumbers slots leaves them pointing at the
 * wrong entry.
 */
#pragma once
#include <QHash>
#include <QString>

#include <cstdint>
#include <cstring>
#include <iterator>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

// Insertion-ordered hash map and set with the interface of tsl::ordered_map / tsl::ordered_set
// (iterators give const pairs; it.key(), it.value() for the mapped value).
//
// Why not tsl itself: its order-keeping erase shifts every later entry and rehashes its key
// (about 10 ms per erase at 117,000 keys), and the feed deletes and re-adds keys all the time.
// Here an erase leaves a hole that iteration skips; holes are squeezed out on a later insert once
// they outnumber the live entries, so erase and insert are O(1) amortized and order is kept:
// a key set again keeps its place, a removed and re-added key goes last.
//
// Invalidation: insertions may invalidate every iterator and reference; erase invalidates only
// iterators to the erased entry (so `it = m.erase(it)` loops work).
namespace omap_detail {

// A seeded multiply-mix hash over 8-byte words: several times faster than qHash's SipHash on
// the store's 30-80 character keys, and the per-process seed keeps its layout unpredictable.
inline uint64_t hashBytes(const void* data, size_t len, uint64_t seed) noexcept
{
    // The length goes into the starting state because the tail below is padded with zeros;
    // otherwise a short text and the same text followed by zero bytes would start out alike.
    const auto* p = static_cast<const unsigned char*>(data);
    uint64_t h = seed ^ (len * 0x9e3779b97f4a7c15ULL);
    size_t i = 0;
    for (; i + 8 <= len; i += 8) {
        // Copied rather than read through a cast pointer, so the data needs no alignment. A
        // QString of 10 characters is 20 bytes: two full words here, then a tail of 4 bytes.
        uint64_t w;
        std::memcpy(&w, p + i, 8);
        h = (h ^ w) * 0xff51afd7ed558ccdULL;
        h ^= h >> 31;
    }
    uint64_t tail = 0;
    std::memcpy(&tail, p + i, len - i);
    // Runs even when the length is a multiple of 8; the tail is then 0 and the step only mixes
    // further.
    h = (h ^ tail) * 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    return h ^ (h >> 33);
}

inline uint64_t processSeed() noexcept
{
    // Read once and then fixed: hashes are stored in slots and buckets, so a seed that changed
    // later would make existing keys unfindable. The low bit is set so that the seed is never
    // zero.
    static const uint64_t seed = uint64_t(size_t(QHashSeed::globalSeed())) | 1;
    return seed;
}

// QString keys take the first overload, as a non-template match wins over the template; other key
// types go through qHash with Qt's global seed.
struct DefaultHash {
    size_t operator()(const QString& k) const noexcept
    {
        return size_t(hashBytes(k.constData(), size_t(k.size()) * sizeof(QChar), processSeed()));
    }
    template <class K> size_t operator()(const K& k) const noexcept { return qHash(k, QHashSeed::globalSeed()); }
};

struct DefaultEq {
    bool operator()(const QString& a, const QString& b) const noexcept
    {
        // Shared texts (the store shares market and bookmaker texts) compare by pointer.
        if (a.size() != b.size())
            return false;
        // The empty test also guards the next line, since front() and back() need at least one
        // character. The sizes are equal here, so testing one side is enough.
        if (a.constData() == b.constData() || a.isEmpty())
            return true;
        // Comparing the two end characters first turns away many unequal texts of the same length
        // without a full comparison.
        return a.front() == b.front() && a.back() == b.back() && a == b;
    }
    template <class A, class B> bool operator()(const A& a, const B& b) const noexcept { return a == b; }
};

// Invariants: live_ counts the slots with live set; the last slot is live unless the table is
// empty; when buckets exist, each live slot has exactly one bucket and holes have none. KeyOf
// extracts the key from a Value, which lets one table serve both map and set. Value must be
// default constructible, because erasing resets it.
template <class Value, class Key, class KeyOf, class Hash, class Eq> class Table {
public:
    // h is meaningful only while buckets exist: entries appended to a linear table carry 0 until
    // hashAll() fills it in. A slot with live unset is a hole whose value has already been reset.
    struct Slot {
        Value v{};
        uint32_t h = 0;
        bool live = false;
    };

    // Maps up to this size are searched linearly and allocate no bucket array.
    static constexpr size_t kLinearMax = 16;

    size_t size() const noexcept { return live_; }
    bool empty() const noexcept { return live_ == 0; }
    size_t slotCount() const noexcept { return slots_.size(); }
    Slot& slot(size_t i) noexcept { return slots_[i]; }
    const Slot& slot(size_t i) const noexcept { return slots_[i]; }

    size_t nextLive(size_t i) const noexcept
    {
        // With no holes the answer is i itself, so walking a table without erased entries does not
        // read the flags. An i at or past the end gives slotCount(), which is the position of
        // end().
        const size_t n = slots_.size();
        if (live_ == n)
            return i < n ? i : n;
        while (i < n && !slots_[i].live)
            ++i;
        return i;
    }
    // Previous live slot before i; returns slotCount() when none.
    size_t prevLive(size_t i) const noexcept
    {
        while (i > 0) {
            --i;
            if (slots_[i].live)
                return i;
        }
        return slots_.size();
    }

    void clear() noexcept
    {
        // Dropping the buckets puts the table back into linear mode, so the next entries are
        // stored without hashes. Both vectors keep their capacity.
        slots_.clear();
        buckets_.clear();
        live_ = 0;
    }

    // Empties the table and hands over its entries (holes included), for release elsewhere.
    std::vector<Slot> takeSlots() noexcept
    {
        // The caller has to check live on each slot it receives. A moved-from vector is only
        // guaranteed to be valid, so slots_ is cleared explicitly before the table is used again.
        std::vector<Slot> out = std::move(slots_);
        slots_.clear();
        buckets_.clear();
        buckets_.shrink_to_fit();
        live_ = 0;
        return out;
    }

    void reserve(size_t n)
    {
        // Reserving more than the linear limit builds the index at once, even for an empty table;
        // linear() is false from then on and real hashes must be passed to append(). For example,
        // reserve(100) makes 256 buckets, since 128 * 3 is below 100 * 5. hashAll() has to come
        // first because the buckets are filled from the stored hashes.
        slots_.reserve(n);
        if (n > kLinearMax) {
            hashAll();
            growBuckets(n);
        }
    }

    // Small tables keep no hashes: they are searched by key, and hashed once they grow.
    bool linear() const noexcept { return buckets_.empty(); }

    template <class K> size_t find(const K& key) const noexcept
    {
        // Besides saving work, this skips hashing the key when a reserved but empty table is
        // searched.
        if (live_ == 0)
            return npos;
        if (linear())
            return findLinear(key);
        return findHashed(key, hashOf(key));
    }

    template <class K> size_t findLinear(const K& key) const noexcept
    {
        for (size_t i = 0, n = slots_.size(); i < n; ++i) {
            const Slot& s = slots_[i];
            // Holes hold a default value that could equal a searched key, such as an empty text,
            // so live is tested first.
            if (s.live && eq_(KeyOf()(s.v), key))
                return i;
        }
        return npos;
    }

    template <class K> size_t findHashed(const K& key, uint32_t h) const noexcept
    {
        // On a linear table h is ignored, which is why callers may pass 0 instead of hashing the
        // key.
        if (buckets_.empty())
            return findLinear(key);
        const size_t mask = buckets_.size() - 1;
        // The loop ends because the load limit in append() leaves empty buckets. Bucket counts are
        // powers of two, so the mask replaces a modulo and wraps the probe to the start.
        for (size_t b = h & mask;; b = (b + 1) & mask) {
            const Bucket& bk = buckets_[b];
            if (bk.idx == kEmpty)
                return npos;
            // Comparing the stored hash first avoids reading the slot for nearly all other keys on
            // the path. No live test is needed, as erasing a slot removes its bucket.
            if (bk.h == h && eq_(KeyOf()(slots_[bk.idx].v), key))
                return bk.idx;
        }
    }

    template <class K> uint32_t hashOf(const K& key) const noexcept
    {
        // Folds the upper half into the lower, so that all 64 bits affect the 32 that are stored
        // and used to choose a bucket.
        const uint64_t x = uint64_t(hash_(key));
        return uint32_t(x ^ (x >> 32));
    }

    // Appends a new entry built from args; the caller has checked that the key is absent.
    template <class... Args> size_t append(uint32_t h, Args&&... args)
    {
        // Compacting waits for more than 16 holes and more holes than live entries: 41 slots with
        // 20 live are squeezed, 40 with 20 live are not. It happens before the new entry is built,
        // so args must not refer to entries of this table.
        if (slots_.size() - live_ > 16 && slots_.size() - live_ > live_)
            compact();
        const size_t idx = slots_.size();
        slots_.push_back(Slot{Value(std::forward<Args>(args)...), h, true});
        ++live_;
        // Buckets stay at most 60% full, counting one entry ahead. With 32 buckets the 18th entry
        // is simply placed (19 * 5 = 95, not above 96), while the 19th gives 100 and doubles them
        // to 64. growBuckets() needs no separate placing, since the rebuild walks the slots and
        // finds the new one there.
        if (!buckets_.empty()) {
            if ((live_ + 1) * 5 > buckets_.size() * 3)
                growBuckets(live_ + 1);
            else
                placeBucket(uint32_t(idx), h);
        } else if (live_ > kLinearMax) {
            // The 17th entry ends linear mode. The hash passed in was 0 for a linear table, so
            // every live slot, the new one included, is hashed before 32 buckets are filled.
            hashAll();
            growBuckets(live_ + 1);
        }
        return idx;
    }

    void eraseAt(size_t idx)
    {
        // idx must name a live slot: a hole has no bucket for removeBucket() to find, and live_
        // would be counted down twice.
        Slot& s = slots_[idx];
        if (!buckets_.empty())
            removeBucket(uint32_t(idx), s.h);
        // Releases what the key and value hold now instead of when the hole is squeezed out.
        s.v = Value{};
        s.live = false;
        --live_;
        // The last entry gone also drops the index, so the table starts again in linear mode with
        // slot 0.
        if (live_ == 0) {
            slots_.clear();
            buckets_.clear();
        } else if (idx + 1 == slots_.size()) {
            // Removes the erased tail and any holes just before it: A, hole, C becomes A alone
            // once C is erased. This keeps the last slot live, so stepping back from end() finds
            // an entry at once.
            while (!slots_.empty() && !slots_.back().live)
                slots_.pop_back();
        }
    }

    // Squeezes out erased slots (order kept) and rebuilds the index without rehashing keys.
    // Every slot after the first hole gets a new number.
    void compact()
    {
        // Counted even when there is no hole to remove, so a changed count means that slot numbers
        // may have moved, not that they did.
        ++compactions_;
        size_t w = 0;
        // r reads each slot and w marks where the next live one goes. A, hole, B, hole, C ends as
        // A, B, C, with B moving from slot 2 to 1 and C from 4 to 2.
        for (size_t r = 0; r < slots_.size(); ++r) {
            if (!slots_[r].live)
                continue;
            // The slot moved from still has live set; that does no harm, because r has passed it
            // and it is either overwritten later or cut off by the resize. The test avoids moving
            // an entry onto itself.
            if (w != r)
                slots_[w] = std::move(slots_[r]);
            ++w;
        }
        slots_.resize(w);
        // The number of live entries is unchanged, so the same bucket count still meets the load
        // limit. For a linear table the size is 0 and nothing is built.
        rebuildBuckets(buckets_.size());
    }

    static constexpr size_t npos = size_t(-1);

    // How many times compact() renumbered the slots (on its own, by an insert, or by squeeze).
    size_t compactions() const noexcept { return compactions_; }

    // Prefetch hints for batch lookups; they read nothing that an insert or erase could make unsafe.
    void prefetchBucket(uint32_t h) const noexcept
    {
        if (!buckets_.empty())
            __builtin_prefetch(&buckets_[h & (buckets_.size() - 1)]);
    }
    // The first slot along h's probe path whose stored hash is h (the key is not compared).
    size_t guessSlot(uint32_t h) const noexcept
    {
        if (buckets_.empty())
            return npos;
        const size_t mask = buckets_.size() - 1;
        for (size_t b = h & mask;; b = (b + 1) & mask) {
            const Bucket& bk = buckets_[b];
            if (bk.idx == kEmpty)
                return npos;
            // May name a different key with the same hash, so the result serves as a hint only and
            // a real lookup must still compare keys.
            if (bk.h == h)
                return bk.idx;
        }
    }
    // Both lines of a slot that straddles two (its live flag is at its end).
    void prefetchSlot(size_t i) const noexcept
    {
        // Also catches npos from guessSlot(), which is larger than any slot count.
        if (i >= slots_.size())
            return;
        const auto* p = reinterpret_cast<const char*>(&slots_[i]);
        __builtin_prefetch(p);
        __builtin_prefetch(p + sizeof(Slot) - 1);
    }

private:
    // Marks an unused bucket. Slot numbers are stored in 32 bits, so real ones must stay below
    // this value.
    static constexpr uint32_t kEmpty = 0xffffffffu;
    struct Bucket {
        uint32_t idx = kEmpty;
        uint32_t h = 0;
    };

    void hashAll() noexcept
    {
        // Once buckets exist the stored hashes are already current, as append() was given real
        // ones from then on.
        if (!buckets_.empty())
            return;
        for (Slot& sl : slots_)
            if (sl.live)
                sl.h = hashOf(KeyOf()(sl.v));
    }

    void growBuckets(size_t want)
    {
        // Finds the smallest power of two, from 16 up, that holds want entries at 60% load or
        // less. It never shrinks the index.
        size_t n = 16;
        while (n * 3 < want * 5)
            n *= 2;
        if (n > buckets_.size())
            rebuildBuckets(n);
    }

    void rebuildBuckets(size_t n)
    {
        if (n == 0)
            return;
        // n must be a power of two, for the masks, and larger than the number of live slots, or
        // placeBucket() would find no empty bucket.
        buckets_.assign(n, Bucket{});
        for (size_t i = 0; i < slots_.size(); ++i)
            if (slots_[i].live)
                placeBucket(uint32_t(i), slots_[i].h);
    }

    void placeBucket(uint32_t idx, uint32_t h)
    {
        const size_t mask = buckets_.size() - 1;
        size_t b = h & mask;
        // Does not look for an equal key: the caller guarantees that this slot is not in the index
        // yet.
        while (buckets_[b].idx != kEmpty)
            b = (b + 1) & mask;
        buckets_[b] = Bucket{idx, h};
    }

    // Linear probing with backward-shift deletion: no bucket tombstones.
    void removeBucket(uint32_t idx, uint32_t h)
    {
        // Finds the bucket by slot number, so the key is not compared. h must be the hash the slot
        // was placed with; the walk has no other stop than finding idx.
        const size_t mask = buckets_.size() - 1;
        size_t b = h & mask;
        while (buckets_[b].idx != idx)
            b = (b + 1) & mask;
        // A lookup stops at the first empty bucket, so simply emptying this one would hide entries
        // that were pushed past it. With homes 3, 3 and 4 in buckets 3, 4 and 5, removing bucket 3
        // moves the other two down to 3 and 4 and empties 5. An entry already in its home bucket
        // stays, as moving it ahead of its home would lose it. The second half of the test below
        // handles runs that wrap past the end of the array.
        size_t hole = b;
        for (size_t j = (hole + 1) & mask; buckets_[j].idx != kEmpty; j = (j + 1) & mask) {
            const size_t home = buckets_[j].h & mask;
            // Move j into the hole when its home position does not lie in (hole, j].
            const bool between = hole <= j ? (hole < home && home <= j) : (hole < home || home <= j);
            if (!between) {
                buckets_[hole] = buckets_[j];
                hole = j;
            }
        }
        buckets_[hole] = Bucket{};
    }

    std::vector<Slot> slots_;
    std::vector<Bucket> buckets_;
    size_t live_ = 0;
    size_t compactions_ = 0;
    // Hash and equality objects without members need take no space here.
    [[no_unique_address]] Hash hash_;
    [[no_unique_address]] Eq eq_;
};

// Walks live slots by number, looking up the slot on each access, so growth of the slot vector
// alone does not break it; compaction does. Dereferencing gives a const entry, because changing a
// key in place would leave its bucket under the old hash.
template <class Owner, class Value, bool IsConst> class Iter {
    using OwnerPtr = std::conditional_t<IsConst, const Owner*, Owner*>;

public:
    using iterator_category = std::bidirectional_iterator_tag;
    using value_type = const Value;
    using difference_type = std::ptrdiff_t;
    using reference = const Value&;
    using pointer = const Value*;

    Iter() = default;
    Iter(OwnerPtr o, size_t i) : table_(o), index_(i) {}
    // Allows iterator to const_iterator and, through the condition on C, not the reverse.
    template <bool C = IsConst, class = std::enable_if_t<C>> Iter(const Iter<Owner, Value, false>& other)
        : table_(other.owner()), index_(other.index())
    {}

    reference operator*() const { return table_->table().slot(index_).v; }
    pointer operator->() const { return &table_->table().slot(index_).v; }
    const auto& key() const { return typename Owner::KeyOfT()(table_->table().slot(index_).v); }
    // The mapped value (maps only); writable through a non-const iterator.
    template <class O = Owner> auto& value() const
    {
        // Removes the const only for a non-const iterator, and hands out just the mapped part, so
        // the key stays protected.
        auto& v = const_cast<std::conditional_t<IsConst, const Value&, Value&>>(table_->table().slot(index_).v);
        return v.second;
    }

    Iter& operator++()
    {
        index_ = table_->table().nextLive(index_ + 1);
        return *this;
    }
    Iter operator++(int)
    {
        Iter t = *this;
        ++*this;
        return t;
    }
    Iter& operator--()
    {
        // Works from end(), whose index is the slot count. Stepping back from the first entry
        // yields end() again, as prevLive() returns the slot count when it finds nothing.
        index_ = table_->table().prevLive(index_);
        return *this;
    }
    Iter operator--(int)
    {
        Iter t = *this;
        --*this;
        return t;
    }
    friend bool operator==(const Iter& a, const Iter& b) { return a.index_ == b.index_ && a.table_ == b.table_; }
    friend bool operator!=(const Iter& a, const Iter& b) { return !(a == b); }

    OwnerPtr owner() const { return table_; }
    size_t index() const { return index_; }

private:
    OwnerPtr table_ = nullptr;
    size_t index_ = 0;
};

struct PairFirst {
    template <class P> const auto& operator()(const P& p) const noexcept { return p.first; }
};
struct Identity {
    template <class K> const K& operator()(const K& k) const noexcept { return k; }
};

} // namespace omap_detail

// Map over Table with std::pair<Key, T> entries. The key in the pair is not const, since compact()
// and eraseAt() assign whole entries; users see it only through const access.
template <class Key, class T, class Hash = omap_detail::DefaultHash, class Eq = omap_detail::DefaultEq>
class OrderedMap {
public:
    using key_type = Key;
    using mapped_type = T;
    using value_type = std::pair<Key, T>;
    using size_type = size_t;
    using KeyOfT = omap_detail::PairFirst;
    using TableT = omap_detail::Table<value_type, Key, KeyOfT, Hash, Eq>;
    using iterator = omap_detail::Iter<OrderedMap, value_type, false>;
    using const_iterator = omap_detail::Iter<OrderedMap, value_type, true>;
    using reverse_iterator = std::reverse_iterator<iterator>;
    using const_reverse_iterator = std::reverse_iterator<const_iterator>;

    OrderedMap() = default;
    OrderedMap(std::initializer_list<value_type> init)
    {
        // For a key listed twice the first value wins, as insert() leaves an existing entry alone.
        for (const auto& v : init)
            insert(v);
    }

    size_t size() const noexcept { return table_.size(); }
    bool empty() const noexcept { return table_.empty(); }
    void clear() noexcept { table_.clear(); }
    void reserve(size_t n) { table_.reserve(n); }

    iterator begin() noexcept { return iterator(this, table_.nextLive(0)); }
    // The end position is the current slot count, so it shifts when entries are appended or
    // trailing slots are dropped. Loops that change the map should call end() again for each
    // comparison.
    iterator end() noexcept { return iterator(this, table_.slotCount()); }
    const_iterator begin() const noexcept { return const_iterator(this, table_.nextLive(0)); }
    const_iterator end() const noexcept { return const_iterator(this, table_.slotCount()); }
    const_iterator cbegin() const noexcept { return begin(); }
    const_iterator cend() const noexcept { return end(); }
    reverse_iterator rbegin() noexcept { return reverse_iterator(end()); }
    reverse_iterator rend() noexcept { return reverse_iterator(begin()); }
    const_reverse_iterator rbegin() const noexcept { return const_reverse_iterator(end()); }
    const_reverse_iterator rend() const noexcept { return const_reverse_iterator(begin()); }

    // Neither front() nor back() checks for an empty map; the caller has to.
    const value_type& front() const { return *begin(); }
    const value_type& back() const { return *std::prev(end()); }

    iterator find(const Key& key) { return wrap(table_.find(key)); }
    const_iterator find(const Key& key) const { return wrap(table_.find(key)); }
    // With the key's hash already taken (table().hashOf(key)).
    iterator find(const Key& key, uint32_t hash)
    {
        // hash must come from this table's hashOf() for an equal key. The empty test is needed
        // because findHashed() does not make it itself.
        return wrap(table_.empty() ? TableT::npos : table_.findHashed(key, hash));
    }
    size_t count(const Key& key) const { return table_.find(key) == TableT::npos ? 0 : 1; }
    bool contains(const Key& key) const { return table_.find(key) != TableT::npos; }

    T& at(const Key& key)
    {
        const size_t i = table_.find(key);
        if (i == TableT::npos)
            throw std::out_of_range("OrderedMap::at: key not found");
        return table_.slot(i).v.second;
    }
    // Removing const is harmless here, as the other overload only searches and returns a
    // reference.
    const T& at(const Key& key) const { return const_cast<OrderedMap*>(this)->at(key); }

    // A missing key is added with a value-initialized T, so a number starts at 0. Use find() or
    // at() to look without adding.
    T& operator[](const Key& key) { return try_emplace(key).first.value(); }
    T& operator[](Key&& key) { return try_emplace(std::move(key)).first.value(); }

    template <class... Args> std::pair<iterator, bool> try_emplace(const Key& key, Args&&... args)
    {
        return tryEmplaceImpl(key, std::forward<Args>(args)...);
    }
    template <class... Args> std::pair<iterator, bool> try_emplace(Key&& key, Args&&... args)
    {
        return tryEmplaceImpl(std::move(key), std::forward<Args>(args)...);
    }
    template <class M> std::pair<iterator, bool> insert_or_assign(const Key& key, M&& obj)
    {
        return assignImpl(key, std::forward<M>(obj));
    }
    template <class M> std::pair<iterator, bool> insert_or_assign(Key&& key, M&& obj)
    {
        return assignImpl(std::move(key), std::forward<M>(obj));
    }
    // Appends an entry whose key the caller knows to be absent (no search).
    template <class M> iterator append_unique(const Key& key, M&& obj)
    {
        // A key that is present after all would end up in the map twice, and size() would count
        // both.
        return iterator(this, table_.append(table_.linear() ? 0 : table_.hashOf(key), key, std::forward<M>(obj)));
    }
    std::pair<iterator, bool> insert(const value_type& v) { return try_emplace(v.first, v.second); }
    std::pair<iterator, bool> insert(value_type&& v) { return try_emplace(std::move(v.first), std::move(v.second)); }
    template <class... Args> std::pair<iterator, bool> emplace(const Key& key, Args&&... args)
    {
        return try_emplace(key, std::forward<Args>(args)...);
    }
    template <class... Args> std::pair<iterator, bool> emplace(Key&& key, Args&&... args)
    {
        return try_emplace(std::move(key), std::forward<Args>(args)...);
    }

    size_t erase(const Key& key)
    {
        const size_t i = table_.find(key);
        if (i == TableT::npos)
            return 0;
        table_.eraseAt(i);
        return 1;
    }
    iterator erase(const_iterator pos)
    {
        // The number is taken first, because the erase may shorten the slot vector. Erasing B from
        // A, B, C returns slot 2; erasing C leaves two slots, so 3 is clipped to 2, which is the
        // new end().
        const size_t i = pos.index();
        table_.eraseAt(i);
        return iterator(this, table_.nextLive(i + 1 > table_.slotCount() ? table_.slotCount() : i + 1));
    }
    iterator erase(iterator pos) { return erase(const_iterator(pos)); }

    // Drops the holes left by erases (iteration order unchanged).
    void squeeze() { table_.compact(); }

    friend bool operator==(const OrderedMap& a, const OrderedMap& b)
    {
        // Entries are compared in order, so the same pairs inserted in a different order are
        // unequal. Holes do not count. Equal sizes let j advance without its own end test.
        if (a.size() != b.size())
            return false;
        auto j = b.begin();
        for (auto i = a.begin(); i != a.end(); ++i, ++j)
            if (!(i->first == j->first) || !(i->second == j->second))
                return false;
        return true;
    }
    friend bool operator!=(const OrderedMap& a, const OrderedMap& b) { return !(a == b); }

    const TableT& table() const noexcept { return table_; }
    // Gives write access to slots for callers that work by slot number; a live entry's key must
    // not be changed this way, as its bucket depends on it.
    TableT& table() noexcept { return table_; }

private:
    template <class K, class... Args> std::pair<iterator, bool> tryEmplaceImpl(K&& key, Args&&... args)
    {
        // One hash serves both the search and the append. The key is forwarded only when it is
        // appended, so a caller's moved-in key is left intact if an equal one exists.
        const uint32_t h = table_.linear() ? 0 : table_.hashOf(key);
        const size_t i = table_.empty() ? TableT::npos : table_.findHashed(key, h);
        if (i != TableT::npos)
            return {iterator(this, i), false};
        // Builds key and value in place from their own argument lists, so T needs no default
        // constructor or copy when arguments are given for it.
        const size_t n = table_.append(h, std::piecewise_construct, std::forward_as_tuple(std::forward<K>(key)),
                                       std::forward_as_tuple(std::forward<Args>(args)...));
        return {iterator(this, n), true};
    }
    template <class K, class M> std::pair<iterator, bool> assignImpl(K&& key, M&& obj)
    {
        const uint32_t h = table_.linear() ? 0 : table_.hashOf(key);
        const size_t i = table_.empty() ? TableT::npos : table_.findHashed(key, h);
        if (i != TableT::npos) {
            // Only the value is replaced; the stored key and its position remain.
            table_.slot(i).v.second = std::forward<M>(obj);
            return {iterator(this, i), false};
        }
        const size_t n = table_.append(h, std::forward<K>(key), std::forward<M>(obj));
        return {iterator(this, n), true};
    }

    iterator wrap(size_t i) { return iterator(this, i == TableT::npos ? table_.slotCount() : i); }
    const_iterator wrap(size_t i) const { return const_iterator(this, i == TableT::npos ? table_.slotCount() : i); }

    TableT table_;
};

// Set over the same table, with the entry itself as the key. Both iterator types are the const
// one, so elements cannot be altered in place, and even a const set can hand out iterators that
// erase() accepts.
template <class Key, class Hash = omap_detail::DefaultHash, class Eq = omap_detail::DefaultEq> class OrderedSet {
public:
    using key_type = Key;
    using value_type = Key;
    using size_type = size_t;
    using KeyOfT = omap_detail::Identity;
    using TableT = omap_detail::Table<Key, Key, KeyOfT, Hash, Eq>;
    using iterator = omap_detail::Iter<OrderedSet, Key, true>;
    using const_iterator = iterator;
    using reverse_iterator = std::reverse_iterator<iterator>;
    using const_reverse_iterator = reverse_iterator;

    OrderedSet() = default;
    OrderedSet(std::initializer_list<Key> init)
    {
        for (const auto& k : init)
            insert(k);
    }
    template <class It> OrderedSet(It first, It last)
    {
        // Later duplicates in the range are skipped, so each key stands where it first occurred.
        for (; first != last; ++first)
            insert(*first);
    }

    size_t size() const noexcept { return table_.size(); }
    bool empty() const noexcept { return table_.empty(); }
    void clear() noexcept { table_.clear(); }
    void reserve(size_t n) { table_.reserve(n); }

    iterator begin() const noexcept { return iterator(this, table_.nextLive(0)); }
    iterator end() const noexcept { return iterator(this, table_.slotCount()); }
    iterator cbegin() const noexcept { return begin(); }
    iterator cend() const noexcept { return end(); }
    reverse_iterator rbegin() const noexcept { return reverse_iterator(end()); }
    reverse_iterator rend() const noexcept { return reverse_iterator(begin()); }
    const Key& front() const { return *begin(); }
    const Key& back() const { return *std::prev(end()); }

    iterator find(const Key& key) const
    {
        const size_t i = table_.find(key);
        return iterator(this, i == TableT::npos ? table_.slotCount() : i);
    }
    size_t count(const Key& key) const { return table_.find(key) == TableT::npos ? 0 : 1; }
    bool contains(const Key& key) const { return table_.find(key) != TableT::npos; }

    std::pair<iterator, bool> insert(const Key& key) { return insertImpl(key); }
    std::pair<iterator, bool> insert(Key&& key) { return insertImpl(std::move(key)); }
    std::pair<iterator, bool> emplace(const Key& key) { return insertImpl(key); }
    std::pair<iterator, bool> emplace(Key&& key) { return insertImpl(std::move(key)); }

    size_t erase(const Key& key)
    {
        const size_t i = table_.find(key);
        if (i == TableT::npos)
            return 0;
        table_.eraseAt(i);
        return 1;
    }
    iterator erase(iterator pos)
    {
        const size_t i = pos.index();
        table_.eraseAt(i);
        // As in the map, the next position is clipped to the slot count, which the erase may have
        // reduced.
        return iterator(this, table_.nextLive(i + 1 > table_.slotCount() ? table_.slotCount() : i + 1));
    }

    void squeeze() { table_.compact(); }

    friend bool operator==(const OrderedSet& a, const OrderedSet& b)
    {
        // Order matters here too: the sets {a, b} and {b, a} are not equal.
        if (a.size() != b.size())
            return false;
        auto j = b.begin();
        for (auto i = a.begin(); i != a.end(); ++i, ++j)
            if (!(*i == *j))
                return false;
        return true;
    }
    friend bool operator!=(const OrderedSet& a, const OrderedSet& b) { return !(a == b); }

    const TableT& table() const noexcept { return table_; }

private:
    template <class K> std::pair<iterator, bool> insertImpl(K&& key)
    {
        // Same order as in the map: hash once, search, and move the key only if it is really
        // appended.
        const uint32_t h = table_.linear() ? 0 : table_.hashOf(key);
        const size_t i = table_.empty() ? TableT::npos : table_.findHashed(key, h);
        if (i != TableT::npos)
            return {iterator(this, i), false};
        return {iterator(this, table_.append(h, std::forward<K>(key))), true};
    }

    TableT table_;
};

// Insertion-ordered containers: a key set again keeps its place, a removed and re-added key goes last.
// The tsl::ordered_map interface (it.key(), it.value()), with O(1) erase.
template <class K, class V> using OMap = OrderedMap<K, V>;
template <class K> using OSet = OrderedSet<K>;
