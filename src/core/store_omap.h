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
    const auto* p = static_cast<const unsigned char*>(data);
    uint64_t h = seed ^ (len * 0x9e3779b97f4a7c15ULL);
    size_t i = 0;
    for (; i + 8 <= len; i += 8) {
        uint64_t w;
        std::memcpy(&w, p + i, 8);
        h = (h ^ w) * 0xff51afd7ed558ccdULL;
        h ^= h >> 31;
    }
    uint64_t tail = 0;
    std::memcpy(&tail, p + i, len - i);
    h = (h ^ tail) * 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    return h ^ (h >> 33);
}

inline uint64_t processSeed() noexcept
{
    static const uint64_t seed = uint64_t(size_t(QHashSeed::globalSeed())) | 1;
    return seed;
}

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
        if (a.constData() == b.constData() || a.isEmpty())
            return true;
        return a.front() == b.front() && a.back() == b.back() && a == b;
    }
    template <class A, class B> bool operator()(const A& a, const B& b) const noexcept { return a == b; }
};

template <class Value, class Key, class KeyOf, class Hash, class Eq> class Table {
public:
    struct Slot {
        Value v{};
        uint32_t h = 0;
        bool live = false;
    };

    // Maps up to this size are searched linearly and allocate no bucket array.
    static constexpr size_t kLinearMax = 16;

    size_t size() const noexcept { return m_live; }
    bool empty() const noexcept { return m_live == 0; }
    size_t slotCount() const noexcept { return m_slots.size(); }
    Slot& slot(size_t i) noexcept { return m_slots[i]; }
    const Slot& slot(size_t i) const noexcept { return m_slots[i]; }

    size_t nextLive(size_t i) const noexcept
    {
        const size_t n = m_slots.size();
        if (m_live == n)
            return i < n ? i : n;
        while (i < n && !m_slots[i].live)
            ++i;
        return i;
    }
    // Previous live slot before i; returns slotCount() when none.
    size_t prevLive(size_t i) const noexcept
    {
        while (i > 0) {
            --i;
            if (m_slots[i].live)
                return i;
        }
        return m_slots.size();
    }

    void clear() noexcept
    {
        m_slots.clear();
        m_buckets.clear();
        m_live = 0;
    }

    // Empties the table and hands over its entries (holes included), for release elsewhere.
    std::vector<Slot> takeSlots() noexcept
    {
        std::vector<Slot> out = std::move(m_slots);
        m_slots.clear();
        m_buckets.clear();
        m_buckets.shrink_to_fit();
        m_live = 0;
        return out;
    }

    void reserve(size_t n)
    {
        m_slots.reserve(n);
        if (n > kLinearMax) {
            hashAll();
            growBuckets(n);
        }
    }

    // Small tables keep no hashes: they are searched by key, and hashed once they grow.
    bool linear() const noexcept { return m_buckets.empty(); }

    template <class K> size_t find(const K& key) const noexcept
    {
        if (m_live == 0)
            return npos;
        if (linear())
            return findLinear(key);
        return findHashed(key, hashOf(key));
    }

    template <class K> size_t findLinear(const K& key) const noexcept
    {
        for (size_t i = 0, n = m_slots.size(); i < n; ++i) {
            const Slot& s = m_slots[i];
            if (s.live && m_eq(KeyOf()(s.v), key))
                return i;
        }
        return npos;
    }

    template <class K> size_t findHashed(const K& key, uint32_t h) const noexcept
    {
        if (m_buckets.empty())
            return findLinear(key);
        const size_t mask = m_buckets.size() - 1;
        for (size_t b = h & mask;; b = (b + 1) & mask) {
            const Bucket& bk = m_buckets[b];
            if (bk.idx == kEmpty)
                return npos;
            if (bk.h == h && m_eq(KeyOf()(m_slots[bk.idx].v), key))
                return bk.idx;
        }
    }

    template <class K> uint32_t hashOf(const K& key) const noexcept
    {
        const uint64_t x = uint64_t(m_hash(key));
        return uint32_t(x ^ (x >> 32));
    }

    // Appends a new entry built from args; the caller has checked that the key is absent.
    template <class... Args> size_t append(uint32_t h, Args&&... args)
    {
        if (m_slots.size() - m_live > 16 && m_slots.size() - m_live > m_live)
            compact();
        const size_t idx = m_slots.size();
        m_slots.push_back(Slot{Value(std::forward<Args>(args)...), h, true});
        ++m_live;
        if (!m_buckets.empty()) {
            if ((m_live + 1) * 5 > m_buckets.size() * 3)
                growBuckets(m_live + 1);
            else
                placeBucket(uint32_t(idx), h);
        } else if (m_live > kLinearMax) {
            hashAll();
            growBuckets(m_live + 1);
        }
        return idx;
    }

    void eraseAt(size_t idx)
    {
        Slot& s = m_slots[idx];
        if (!m_buckets.empty())
            removeBucket(uint32_t(idx), s.h);
        s.v = Value{};
        s.live = false;
        --m_live;
        if (m_live == 0) {
            m_slots.clear();
            m_buckets.clear();
        } else if (idx + 1 == m_slots.size()) {
            while (!m_slots.empty() && !m_slots.back().live)
                m_slots.pop_back();
        }
    }

    // Squeezes out erased slots (order kept) and rebuilds the index without rehashing keys.
    // Every slot after the first hole gets a new number.
    void compact()
    {
        ++m_compactions;
        size_t w = 0;
        for (size_t r = 0; r < m_slots.size(); ++r) {
            if (!m_slots[r].live)
                continue;
            if (w != r)
                m_slots[w] = std::move(m_slots[r]);
            ++w;
        }
        m_slots.resize(w);
        rebuildBuckets(m_buckets.size());
    }

    static constexpr size_t npos = size_t(-1);

    // How many times compact() renumbered the slots (on its own, by an insert, or by squeeze).
    size_t compactions() const noexcept { return m_compactions; }

    // Prefetch hints for batch lookups; they read nothing that an insert or erase could make unsafe.
    void prefetchBucket(uint32_t h) const noexcept
    {
        if (!m_buckets.empty())
            __builtin_prefetch(&m_buckets[h & (m_buckets.size() - 1)]);
    }
    // The first slot along h's probe path whose stored hash is h (the key is not compared).
    size_t guessSlot(uint32_t h) const noexcept
    {
        if (m_buckets.empty())
            return npos;
        const size_t mask = m_buckets.size() - 1;
        for (size_t b = h & mask;; b = (b + 1) & mask) {
            const Bucket& bk = m_buckets[b];
            if (bk.idx == kEmpty)
                return npos;
            if (bk.h == h)
                return bk.idx;
        }
    }
    // Both lines of a slot that straddles two (its live flag is at its end).
    void prefetchSlot(size_t i) const noexcept
    {
        if (i >= m_slots.size())
            return;
        const auto* p = reinterpret_cast<const char*>(&m_slots[i]);
        __builtin_prefetch(p);
        __builtin_prefetch(p + sizeof(Slot) - 1);
    }

private:
    static constexpr uint32_t kEmpty = 0xffffffffu;
    struct Bucket {
        uint32_t idx = kEmpty;
        uint32_t h = 0;
    };

    void hashAll() noexcept
    {
        if (!m_buckets.empty())
            return;
        for (Slot& sl : m_slots)
            if (sl.live)
                sl.h = hashOf(KeyOf()(sl.v));
    }

    void growBuckets(size_t want)
    {
        size_t n = 16;
        while (n * 3 < want * 5)
            n *= 2;
        if (n > m_buckets.size())
            rebuildBuckets(n);
    }

    void rebuildBuckets(size_t n)
    {
        if (n == 0)
            return;
        m_buckets.assign(n, Bucket{});
        for (size_t i = 0; i < m_slots.size(); ++i)
            if (m_slots[i].live)
                placeBucket(uint32_t(i), m_slots[i].h);
    }

    void placeBucket(uint32_t idx, uint32_t h)
    {
        const size_t mask = m_buckets.size() - 1;
        size_t b = h & mask;
        while (m_buckets[b].idx != kEmpty)
            b = (b + 1) & mask;
        m_buckets[b] = Bucket{idx, h};
    }

    // Linear probing with backward-shift deletion: no bucket tombstones.
    void removeBucket(uint32_t idx, uint32_t h)
    {
        const size_t mask = m_buckets.size() - 1;
        size_t b = h & mask;
        while (m_buckets[b].idx != idx)
            b = (b + 1) & mask;
        size_t hole = b;
        for (size_t j = (hole + 1) & mask; m_buckets[j].idx != kEmpty; j = (j + 1) & mask) {
            const size_t home = m_buckets[j].h & mask;
            // Move j into the hole when its home position does not lie in (hole, j].
            const bool between = hole <= j ? (hole < home && home <= j) : (hole < home || home <= j);
            if (!between) {
                m_buckets[hole] = m_buckets[j];
                hole = j;
            }
        }
        m_buckets[hole] = Bucket{};
    }

    std::vector<Slot> m_slots;
    std::vector<Bucket> m_buckets;
    size_t m_live = 0;
    size_t m_compactions = 0;
    [[no_unique_address]] Hash m_hash;
    [[no_unique_address]] Eq m_eq;
};

template <class Owner, class Value, bool IsConst> class Iter {
    using OwnerPtr = std::conditional_t<IsConst, const Owner*, Owner*>;

public:
    using iterator_category = std::bidirectional_iterator_tag;
    using value_type = const Value;
    using difference_type = std::ptrdiff_t;
    using reference = const Value&;
    using pointer = const Value*;

    Iter() = default;
    Iter(OwnerPtr o, size_t i) : m_o(o), m_i(i) {}
    template <bool C = IsConst, class = std::enable_if_t<C>> Iter(const Iter<Owner, Value, false>& other)
        : m_o(other.owner()), m_i(other.index())
    {}

    reference operator*() const { return m_o->table().slot(m_i).v; }
    pointer operator->() const { return &m_o->table().slot(m_i).v; }
    const auto& key() const { return typename Owner::KeyOfT()(m_o->table().slot(m_i).v); }
    // The mapped value (maps only); writable through a non-const iterator.
    template <class O = Owner> auto& value() const
    {
        auto& v = const_cast<std::conditional_t<IsConst, const Value&, Value&>>(m_o->table().slot(m_i).v);
        return v.second;
    }

    Iter& operator++()
    {
        m_i = m_o->table().nextLive(m_i + 1);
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
        m_i = m_o->table().prevLive(m_i);
        return *this;
    }
    Iter operator--(int)
    {
        Iter t = *this;
        --*this;
        return t;
    }
    friend bool operator==(const Iter& a, const Iter& b) { return a.m_i == b.m_i && a.m_o == b.m_o; }
    friend bool operator!=(const Iter& a, const Iter& b) { return !(a == b); }

    OwnerPtr owner() const { return m_o; }
    size_t index() const { return m_i; }

private:
    OwnerPtr m_o = nullptr;
    size_t m_i = 0;
};

struct PairFirst {
    template <class P> const auto& operator()(const P& p) const noexcept { return p.first; }
};
struct Identity {
    template <class K> const K& operator()(const K& k) const noexcept { return k; }
};

} // namespace omap_detail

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
        for (const auto& v : init)
            insert(v);
    }

    size_t size() const noexcept { return m_t.size(); }
    bool empty() const noexcept { return m_t.empty(); }
    void clear() noexcept { m_t.clear(); }
    void reserve(size_t n) { m_t.reserve(n); }

    iterator begin() noexcept { return iterator(this, m_t.nextLive(0)); }
    iterator end() noexcept { return iterator(this, m_t.slotCount()); }
    const_iterator begin() const noexcept { return const_iterator(this, m_t.nextLive(0)); }
    const_iterator end() const noexcept { return const_iterator(this, m_t.slotCount()); }
    const_iterator cbegin() const noexcept { return begin(); }
    const_iterator cend() const noexcept { return end(); }
    reverse_iterator rbegin() noexcept { return reverse_iterator(end()); }
    reverse_iterator rend() noexcept { return reverse_iterator(begin()); }
    const_reverse_iterator rbegin() const noexcept { return const_reverse_iterator(end()); }
    const_reverse_iterator rend() const noexcept { return const_reverse_iterator(begin()); }

    const value_type& front() const { return *begin(); }
    const value_type& back() const { return *std::prev(end()); }

    iterator find(const Key& key) { return wrap(m_t.find(key)); }
    const_iterator find(const Key& key) const { return wrap(m_t.find(key)); }
    // With the key's hash already taken (table().hashOf(key)).
    iterator find(const Key& key, uint32_t hash)
    {
        return wrap(m_t.empty() ? TableT::npos : m_t.findHashed(key, hash));
    }
    size_t count(const Key& key) const { return m_t.find(key) == TableT::npos ? 0 : 1; }
    bool contains(const Key& key) const { return m_t.find(key) != TableT::npos; }

    T& at(const Key& key)
    {
        const size_t i = m_t.find(key);
        if (i == TableT::npos)
            throw std::out_of_range("OrderedMap::at: key not found");
        return m_t.slot(i).v.second;
    }
    const T& at(const Key& key) const { return const_cast<OrderedMap*>(this)->at(key); }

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
        return iterator(this, m_t.append(m_t.linear() ? 0 : m_t.hashOf(key), key, std::forward<M>(obj)));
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
        const size_t i = m_t.find(key);
        if (i == TableT::npos)
            return 0;
        m_t.eraseAt(i);
        return 1;
    }
    iterator erase(const_iterator pos)
    {
        const size_t i = pos.index();
        m_t.eraseAt(i);
        return iterator(this, m_t.nextLive(i + 1 > m_t.slotCount() ? m_t.slotCount() : i + 1));
    }
    iterator erase(iterator pos) { return erase(const_iterator(pos)); }

    // Drops the holes left by erases (iteration order unchanged).
    void squeeze() { m_t.compact(); }

    friend bool operator==(const OrderedMap& a, const OrderedMap& b)
    {
        if (a.size() != b.size())
            return false;
        auto j = b.begin();
        for (auto i = a.begin(); i != a.end(); ++i, ++j)
            if (!(i->first == j->first) || !(i->second == j->second))
                return false;
        return true;
    }
    friend bool operator!=(const OrderedMap& a, const OrderedMap& b) { return !(a == b); }

    const TableT& table() const noexcept { return m_t; }
    TableT& table() noexcept { return m_t; }

private:
    template <class K, class... Args> std::pair<iterator, bool> tryEmplaceImpl(K&& key, Args&&... args)
    {
        const uint32_t h = m_t.linear() ? 0 : m_t.hashOf(key);
        const size_t i = m_t.empty() ? TableT::npos : m_t.findHashed(key, h);
        if (i != TableT::npos)
            return {iterator(this, i), false};
        const size_t n = m_t.append(h, std::piecewise_construct, std::forward_as_tuple(std::forward<K>(key)),
                                    std::forward_as_tuple(std::forward<Args>(args)...));
        return {iterator(this, n), true};
    }
    template <class K, class M> std::pair<iterator, bool> assignImpl(K&& key, M&& obj)
    {
        const uint32_t h = m_t.linear() ? 0 : m_t.hashOf(key);
        const size_t i = m_t.empty() ? TableT::npos : m_t.findHashed(key, h);
        if (i != TableT::npos) {
            m_t.slot(i).v.second = std::forward<M>(obj);
            return {iterator(this, i), false};
        }
        const size_t n = m_t.append(h, std::forward<K>(key), std::forward<M>(obj));
        return {iterator(this, n), true};
    }

    iterator wrap(size_t i) { return iterator(this, i == TableT::npos ? m_t.slotCount() : i); }
    const_iterator wrap(size_t i) const { return const_iterator(this, i == TableT::npos ? m_t.slotCount() : i); }

    TableT m_t;
};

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
        for (; first != last; ++first)
            insert(*first);
    }

    size_t size() const noexcept { return m_t.size(); }
    bool empty() const noexcept { return m_t.empty(); }
    void clear() noexcept { m_t.clear(); }
    void reserve(size_t n) { m_t.reserve(n); }

    iterator begin() const noexcept { return iterator(this, m_t.nextLive(0)); }
    iterator end() const noexcept { return iterator(this, m_t.slotCount()); }
    iterator cbegin() const noexcept { return begin(); }
    iterator cend() const noexcept { return end(); }
    reverse_iterator rbegin() const noexcept { return reverse_iterator(end()); }
    reverse_iterator rend() const noexcept { return reverse_iterator(begin()); }
    const Key& front() const { return *begin(); }
    const Key& back() const { return *std::prev(end()); }

    iterator find(const Key& key) const
    {
        const size_t i = m_t.find(key);
        return iterator(this, i == TableT::npos ? m_t.slotCount() : i);
    }
    size_t count(const Key& key) const { return m_t.find(key) == TableT::npos ? 0 : 1; }
    bool contains(const Key& key) const { return m_t.find(key) != TableT::npos; }

    std::pair<iterator, bool> insert(const Key& key) { return insertImpl(key); }
    std::pair<iterator, bool> insert(Key&& key) { return insertImpl(std::move(key)); }
    std::pair<iterator, bool> emplace(const Key& key) { return insertImpl(key); }
    std::pair<iterator, bool> emplace(Key&& key) { return insertImpl(std::move(key)); }

    size_t erase(const Key& key)
    {
        const size_t i = m_t.find(key);
        if (i == TableT::npos)
            return 0;
        m_t.eraseAt(i);
        return 1;
    }
    iterator erase(iterator pos)
    {
        const size_t i = pos.index();
        m_t.eraseAt(i);
        return iterator(this, m_t.nextLive(i + 1 > m_t.slotCount() ? m_t.slotCount() : i + 1));
    }

    void squeeze() { m_t.compact(); }

    friend bool operator==(const OrderedSet& a, const OrderedSet& b)
    {
        if (a.size() != b.size())
            return false;
        auto j = b.begin();
        for (auto i = a.begin(); i != a.end(); ++i, ++j)
            if (!(*i == *j))
                return false;
        return true;
    }
    friend bool operator!=(const OrderedSet& a, const OrderedSet& b) { return !(a == b); }

    const TableT& table() const noexcept { return m_t; }

private:
    template <class K> std::pair<iterator, bool> insertImpl(K&& key)
    {
        const uint32_t h = m_t.linear() ? 0 : m_t.hashOf(key);
        const size_t i = m_t.empty() ? TableT::npos : m_t.findHashed(key, h);
        if (i != TableT::npos)
            return {iterator(this, i), false};
        return {iterator(this, m_t.append(h, std::forward<K>(key))), true};
    }

    TableT m_t;
};

// Insertion-ordered containers: a key set again keeps its place, a removed and re-added key goes last.
// The tsl::ordered_map interface (it.key(), it.value()), with O(1) erase.
template <class K, class V> using OMap = OrderedMap<K, V>;
template <class K> using OSet = OrderedSet<K>;
