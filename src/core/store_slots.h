#pragma once
// Where a price record's quote sits, found by the data pointers of the record's shared texts
// (the decoder hands out one text per match, market and bookmaker, so equal keys have equal
// pointers). The store keeps these hints for its own lookups; the decode worker keeps a copy,
// fed by the store's log of the slots it learnt (SlotLog), to resolve records before they reach
// the GUI thread. A hint is only a guess: the store checks the slot still holds the record's key.
#include <QString>

#include <bit>
#include <cstdint>
#include <vector>

// A hash of a record's texts by their data pointers (and of the line for an alternative line).
inline uint64_t textsHash(const QChar* m, const QChar* mk, const QChar* b, double l, bool alt)
{
    auto p = [](const QChar* s) { return uint64_t(reinterpret_cast<uintptr_t>(s)); };
    uint64_t h = p(m) * 0x9e3779b97f4a7c15ULL;
    h ^= p(mk) * 0xc2b2ae3d27d4eb4fULL;
    h ^= p(b) * 0x165667b19e3779f9ULL;
    if (alt)
        h ^= std::bit_cast<uint64_t>(l) * 0xff51afd7ed558ccdULL;
    h ^= h >> 32;
    h *= 0xd6e8feb86659fd93ULL;
    return h ^ (h >> 29);
}

inline uint64_t textsHash(const QString& m, const QString& mk, const QString& b, double l, bool alt)
{
    return textsHash(m.constData(), mk.constData(), b.constData(), l, alt);
}

// The hints of one map: pairs of (tag, slot + 1) words, the pair picked by a texts hash and the
// entry by the tag (the hash's high half). Two entries per pair; a third pushes out the older.
class SlotHints {
public:
    static constexpr size_t npos = size_t(-1);

    size_t find(uint64_t texts) const noexcept
    {
        if (words_.empty())
            return npos;
        const uint64_t tag = texts >> 32;
        const size_t i = pairOf(texts);
        for (size_t k = i; k < i + 2; ++k)
            if (words_[k] >> 32 == tag && uint32_t(words_[k]) != 0)
                return size_t(uint32_t(words_[k])) - 1;
        return npos;
    }
    void prefetch(uint64_t texts) const noexcept
    {
        if (!words_.empty())
            __builtin_prefetch(&words_[pairOf(texts)]);
    }
    // Hints slot for texts; entries is the map's size, which the table follows (it is made
    // afresh, empty, when the map has grown past half of it).
    void note(uint64_t texts, size_t slot, size_t entries)
    {
        if (words_.size() < 2 * entries || words_.empty()) {
            size_t n = 256;
            while (n < 4 * entries)
                n *= 2;
            words_.assign(n, 0);
        }
        const uint64_t tag = texts >> 32;
        const uint64_t word = tag << 32 | uint32_t(slot + 1);
        uint64_t* pair = &words_[pairOf(texts)];
        if (pair[0] >> 32 == tag || uint32_t(pair[0]) == 0) {
            pair[0] = word;
        } else if (pair[1] >> 32 == tag || uint32_t(pair[1]) == 0) {
            pair[1] = word;
        } else {
            pair[1] = pair[0]; // the older one goes
            pair[0] = word;
        }
    }
    void clear() noexcept { words_.clear(); }

private:
    size_t pairOf(uint64_t texts) const noexcept { return texts & (words_.size() - 2); }

    std::vector<uint64_t> words_; // size a power of two
};

// What the store learnt about its slots since the log was last taken (Store::takeSlotLog), for a
// worker's copy of the hints (SlotIndex).
struct SlotLog {
    struct Note {
        uint64_t texts = 0;
        uint32_t slot = 0;
        uint8_t alt = 0;
    };
    bool reset = false;      // slots were renumbered or cleared: forget every hint first
    size_t entries[2] = {};  // the sizes of the maps (quotes, altQuotes) when taken
    std::vector<Note> notes; // in the order learnt
};

// A worker's copy of the store's slot hints, built from its logs. Owned by one thread at a time.
class SlotIndex {
public:
    void apply(const SlotLog& log)
    {
        if (log.reset)
            for (SlotHints& h : hints_)
                h.clear();
        for (const SlotLog::Note& n : log.notes)
            hints_[n.alt].note(n.texts, n.slot, log.entries[n.alt]);
    }
    size_t find(uint64_t texts, bool alt) const noexcept { return hints_[alt].find(texts); }
    void prefetch(uint64_t texts, bool alt) const noexcept { hints_[alt].prefetch(texts); }

private:
    SlotHints hints_[2];
};
