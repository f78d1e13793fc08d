#include "core/decode.h"

#include <simdjson.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

// Short texts are read a word at a time with fixed-size loads: a tail copied byte by byte into a
// word and read back at once stalls on store forwarding, which showed in profiles.
uint64_t load8(const char* p)
{
    uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
}

// Bytes 0..n-1 (n <= 8) folded into a word; words of equal texts of equal length are equal.
uint64_t loadShort(const char* p, size_t n)
{
    if (n >= 4) {
        uint32_t a, b;
        std::memcpy(&a, p, 4);
        std::memcpy(&b, p + n - 4, 4);
        return uint64_t(a) | uint64_t(b) << 32;
    }
    if (n == 0)
        return 0;
    return uint64_t(uint8_t(p[0])) | uint64_t(uint8_t(p[n / 2])) << 8 | uint64_t(uint8_t(p[n - 1])) << 16;
}

// The last word of a text: the final 8 bytes (overlapping earlier words) or the short text itself.
uint64_t lastWord(const char* p, size_t n) { return n >= 8 ? load8(p + n - 8) : loadShort(p, n); }

uint64_t hashText(std::string_view s)
{
    const char* p = s.data();
    const size_t n = s.size();
    uint64_t h = 0x9e3779b97f4a7c15ULL ^ (n * 0xff51afd7ed558ccdULL);
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        h = (h ^ load8(p + i)) * 0xff51afd7ed558ccdULL;
        h ^= h >> 31;
    }
    if (i < n)
        h = (h ^ lastWord(p, n)) * 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    return h ^ (h >> 29);
}

bool sameBytes(const char* a, const char* b, size_t n)
{
    size_t i = 0;
    for (; i + 8 <= n; i += 8)
        if (load8(a + i) != load8(b + i))
            return false;
    return i == n || lastWord(a, n) == lastWord(b, n);
}

// One process-wide copy of each short feed text, kept for the life of the process. The QStrings
// it hands out refer to it without a reference count (QString::fromRawData), so copying them -
// every record, quote and odds event carries the match, market and bookmaker - costs no atomic
// operations, and equal texts share one pointer. The texts (match ids, markets, bookmakers,
// league names) number a few thousand a day; past kPoolTexts or kPoolChars (weeks of them) new
// texts get ordinary QStrings.
class TextPool {
public:
    static TextPool& instance()
    {
        static TextPool* pool = new TextPool; // never destroyed: QStrings anywhere may point into it
        return *pool;
    }

    // The pool's copy of s, or a null QString when the pool is full.
    QString intern(const QString& s)
    {
        const std::string_view bytes(reinterpret_cast<const char*>(s.constData()), size_t(s.size()) * sizeof(QChar));
        const uint64_t h = hashText(bytes);
        const std::lock_guard lock(mutex_);
        if ((used_ + 1) * 2 > tab_.size())
            grow();
        const size_t mask = tab_.size() - 1;
        for (size_t i = h & mask;; i = (i + 1) & mask) {
            Entry& e = tab_[i];
            if (!e.p) {
                const QChar* p = used_ < kPoolTexts ? store(s) : nullptr;
                if (!p)
                    return {};
                e = Entry{h, p, s.size()};
                ++used_;
                return QString::fromRawData(p, s.size());
            }
            if (e.h == h && e.n == s.size()
                && sameBytes(reinterpret_cast<const char*>(e.p), bytes.data(), bytes.size()))
                return QString::fromRawData(e.p, e.n);
        }
    }

private:
    static constexpr size_t kChunkChars = 1 << 15;
    static constexpr size_t kPoolChars = 1 << 21; // 4 MB of text
    static constexpr size_t kPoolTexts = 1 << 17; // a table of at most 6 MB

    struct Entry {
        uint64_t h = 0;
        const QChar* p = nullptr; // null: free
        qsizetype n = 0;
    };

    const QChar* store(const QString& s)
    {
        const size_t n = size_t(s.size());
        if (n > left_) {
            if (chunks_.size() * kChunkChars >= kPoolChars)
                return nullptr;
            chunks_.push_back(std::make_unique<QChar[]>(kChunkChars));
            next_ = chunks_.back().get();
            left_ = kChunkChars;
        }
        QChar* p = next_;
        std::copy_n(s.constData(), n, p);
        next_ += n;
        left_ -= n;
        return p;
    }

    void grow()
    {
        std::vector<Entry> old = std::move(tab_);
        tab_.assign(old.empty() ? 4096 : old.size() * 2, Entry{});
        const size_t mask = tab_.size() - 1;
        for (const Entry& e : old) {
            if (!e.p)
                continue;
            size_t i = e.h & mask;
            while (tab_[i].p)
                i = (i + 1) & mask;
            tab_[i] = e;
        }
    }

    std::mutex mutex_;
    std::vector<Entry> tab_; // open addressing, size a power of two
    size_t used_ = 0;
    std::vector<std::unique_ptr<QChar[]>> chunks_;
    QChar* next_ = nullptr;
    size_t left_ = 0;
};

// A decoder's own map from the UTF-8 of a short text to its QString (the pool's, as a rule), read
// without locking. Bounded: past kMaxTexts distinct texts it starts afresh.
class TextCache {
public:
    static constexpr uint32_t kNoId = ~uint32_t(0);

    // Texts numbered for one message from here on: get() with an id gives each cached text an
    // index into *texts the first time the message meets it.
    void numberInto(std::vector<QString>* texts)
    {
        texts_ = texts;
        if (++stamp_ == 0) { // wrapped: no entry may claim the new stamp
            for (Entry& e : tab_)
                e.stamp = 0;
            stamp_ = 1;
        }
    }

    QString get(std::string_view s) { return lookup<false>(s, nullptr); }
    // The same, with the text's index for the message being numbered (kNoId: a text not cached).
    QString get(std::string_view s, uint32_t& id) { return lookup<true>(s, &id); }
    // Only the index (kNoId: a text not cached, which get() gives as it is).
    uint32_t idOf(std::string_view s)
    {
        uint32_t id = kNoId;
        if (cached(s))
            number(entry(s), id);
        return id;
    }

private:
    static bool cached(std::string_view s) { return !s.empty() && s.size() <= kMaxLen; }

    // Two copies: the plain one is the decoder's hottest loop, and an unused id costs it inlining.
    template <bool Numbered> QString lookup(std::string_view s, uint32_t* id)
    {
        if (!cached(s)) {
            if constexpr (Numbered)
                *id = kNoId; // a later field of the same name replaces a numbered text
            return s.empty() ? QString() : QString::fromUtf8(s.data(), qsizetype(s.size()));
        }
        Entry& e = entry(s);
        if constexpr (Numbered)
            number(e, *id);
        return e.value;
    }

    static constexpr size_t kMaxLen = 64;
    static constexpr size_t kMaxTexts = 1 << 14;

    struct Entry {
        uint64_t first = 0;
        uint64_t last = 0;
        // Packed so that an entry stays 48 bytes (wider ones cost lookups).
        uint32_t off : 24 = 0; // into bytes_
        uint32_t len : 8 = 0;  // 0: free
        uint32_t id : 24 = 0;
        uint32_t stamp : 8 = 0; // the message id was given for
        QString value;
    };
    static constexpr uint32_t kMaxId = (1u << 24) - 1;
    static_assert(kMaxLen < 256 && kMaxTexts * kMaxLen < (1u << 24) && sizeof(Entry) == 48);

    // The entry of a text of 1..kMaxLen bytes, made when new.
    [[gnu::always_inline]] inline Entry& entry(std::string_view s)
    {
        const size_t n = s.size();
        if ((used_ + 1) * 2 > tab_.size()) {
            if (used_ >= kMaxTexts)
                clear();
            grow();
        }
        // The first and last words settle texts up to 16 bytes; longer ones compare the middle too.
        const char* p = s.data();
        const uint64_t first = n <= 8 ? loadShort(p, n) : load8(p);
        const uint64_t last = n <= 8 ? 0 : load8(p + n - 8);
        const size_t mask = tab_.size() - 1;
        for (size_t i = hashOf(p, n, first, last) & mask;; i = (i + 1) & mask) {
            Entry& e = tab_[i];
            if (e.len == 0) {
                add(e, s, first, last);
                return e;
            }
            if (e.first == first && e.last == last && e.len == n
                && (n <= 16 || sameBytes(bytes_.data() + e.off + 8, p + 8, n - 16)))
                return e;
        }
    }

    void number(Entry& e, uint32_t& id)
    {
        if (e.stamp != stamp_) {
            if (texts_->size() >= kMaxId) {
                id = kNoId; // a message of millions of texts: numbered by pointer instead
                return;
            }
            e.stamp = stamp_;
            e.id = uint32_t(texts_->size());
            texts_->push_back(e.value);
        }
        id = e.id;
    }

    static uint64_t hashOf(const char* p, size_t n, uint64_t first, uint64_t last)
    {
        uint64_t h = (first ^ (n * 0x9e3779b97f4a7c15ULL)) * 0xff51afd7ed558ccdULL;
        h ^= h >> 32;
        for (size_t i = 8; i + 8 < n; i += 8) {
            h = (h ^ load8(p + i)) * 0xff51afd7ed558ccdULL;
            h ^= h >> 31;
        }
        h = (h ^ last) * 0xc4ceb9fe1a85ec53ULL;
        h ^= h >> 33;
        h *= 0xff51afd7ed558ccdULL;
        return h ^ (h >> 29);
    }

    void add(Entry& e, std::string_view s, uint64_t first, uint64_t last)
    {
        QString text = QString::fromUtf8(s.data(), qsizetype(s.size()));
        if (const QString* market = sharedMarketText(text)) {
            e.value = *market;
        } else {
            QString pooled = TextPool::instance().intern(text);
            e.value = pooled.isNull() ? std::move(text) : std::move(pooled);
        }
        e.first = first;
        e.last = last;
        e.off = uint32_t(bytes_.size());
        e.len = uint32_t(s.size());
        bytes_.append(s);
        ++used_;
    }

    void clear()
    {
        tab_.clear();
        bytes_.clear();
        used_ = 0;
    }

    void grow()
    {
        std::vector<Entry> old = std::move(tab_);
        tab_.assign(old.empty() ? 1024 : old.size() * 2, Entry{});
        const size_t mask = tab_.size() - 1;
        for (Entry& e : old) {
            if (e.len == 0)
                continue;
            size_t i = hashOf(bytes_.data() + e.off, e.len, e.first, e.last) & mask;
            while (tab_[i].len != 0)
                i = (i + 1) & mask;
            tab_[i] = std::move(e);
        }
    }

    std::vector<Entry> tab_; // open addressing, size a power of two
    std::string bytes_;      // the UTF-8 of every entry, back to back
    size_t used_ = 0;
    std::vector<QString>* texts_ = nullptr;
    uint8_t stamp_ = 0;
};

// The texts of one message's updates, each once, by data pointer (the decoder's texts are shared,
// so equal texts have one pointer; an unshared one just gets an entry of its own): for the texts
// the decoder's cache did not number (long, absent or not strings).
class TextIds {
public:
    void clear()
    {
        std::fill(tab_.begin(), tab_.end(), Entry{});
        used_ = 0;
    }
    uint32_t of(const QString& s, std::vector<QString>& texts)
    {
        if ((used_ + 1) * 2 > tab_.size())
            grow(texts);
        const QChar* p = s.constData();
        const size_t mask = tab_.size() - 1;
        for (size_t i = hashOf(p, s.size()) & mask;; i = (i + 1) & mask) {
            Entry& e = tab_[i];
            if (!e.p) {
                e = Entry{p, s.size(), uint32_t(texts.size())};
                texts.push_back(s);
                ++used_;
                return e.id;
            }
            if (e.p == p && e.n == s.size())
                return e.id;
        }
    }

private:
    struct Entry {
        const QChar* p = nullptr;
        qsizetype n = 0;
        uint32_t id = 0;
    };
    static size_t hashOf(const QChar* p, qsizetype n)
    {
        const uint64_t h = (uint64_t(reinterpret_cast<uintptr_t>(p)) ^ uint64_t(n)) * 0x9e3779b97f4a7c15ULL;
        return size_t(h ^ (h >> 29));
    }
    void grow(const std::vector<QString>& texts)
    {
        tab_.assign(tab_.empty() ? 256 : tab_.size() * 2, Entry{});
        const size_t mask = tab_.size() - 1;
        for (uint32_t id = 0; id < texts.size(); ++id) {
            const QString& s = texts[id];
            size_t i = hashOf(s.constData(), s.size()) & mask;
            while (tab_[i].p)
                i = (i + 1) & mask;
            tab_[i] = Entry{s.constData(), s.size(), id};
        }
    }

    std::vector<Entry> tab_; // open addressing, size a power of two
    size_t used_ = 0;
};

// A resolved message's records: compact updates for price records (not deletes, at most three
// prices, no free text) of keys the index knows, whole records for everything else. Each record
// is resolved a few records after it was read, so that the hint it needs (the hints are larger
// than the cache) arrives while the next ones are parsed.
class Resolver {
public:
    // A record's fields as the decoder reads them (readQuote), without the quote's own. A text
    // the decoder's cache numbered is held by its index in the message's texts alone (the tape
    // walk leaves the QString null then); the others as QStrings.
    struct Rec {
        QString m;
        QString mk;
        QString b;
        QString i;
        double l = 0;
        Prices p;
        qint64 serverTime = 0;
        // The texts' indices in the message's texts, as the decoder's cache numbered them.
        uint32_t mId = TextCache::kNoId, mkId = TextCache::kNoId, bId = TextCache::kNoId;
    };

    Resolver(const SlotIndex& index, TextIds& ids, FeedMessage& msg) : index_(index), ids_(ids), msg_(msg) {}

    // The record to read next: empty.
    Rec& next()
    {
        if (count_ == kDepth)
            finishOldest();
        Rec& r = ring_[(head_ + count_) % kDepth].r;
        // Each its own move (a chain of assignments copies), and only when set: the tape walk
        // leaves them null as a rule.
        for (QString* t : {&r.m, &r.mk, &r.b, &r.i})
            if (!t->isNull())
                *t = QString();
        r.l = 0;
        if (!r.p.isEmpty())
            r.p.clear(); // an out-of-line call even on an empty list
        r.serverTime = 0;
        r.mId = r.mkId = r.bId = TextCache::kNoId;
        return r;
    }
    // The record next() gave was read: its update's place in msg.updates.
    int commit()
    {
        Pending& p = ring_[(head_ + count_) % kDepth];
        const qsizetype n = p.r.p.size();
        const QString& mk = text(p.r.mkId, p.r.mk);
        p.candidate = n > 0 && n <= 3 && p.r.i.isEmpty() && recordKind(mk) == RecordKind::Price;
        if (p.candidate) {
            p.alt = isAltMarket(mk);
            p.texts = textsHash(text(p.r.mId, p.r.m), mk, text(p.r.bId, p.r.b), p.r.l, p.alt);
            index_.prefetch(p.texts, p.alt);
        }
        ++count_;
        return committed_++;
    }
    void flush()
    {
        while (count_ > 0)
            finishOldest();
    }

private:
    static constexpr size_t kDepth = 8;
    struct Pending {
        Rec r;
        uint64_t texts = 0;
        bool alt = false;
        bool candidate = false;
    };

    // A record's text: the numbered one, or the QString it holds.
    const QString& text(uint32_t id, const QString& s) const { return id != TextCache::kNoId ? msg_.texts[id] : s; }
    // The same for a whole record of its own.
    QString own(uint32_t id, QString& s) const { return id != TextCache::kNoId ? msg_.texts[id] : std::move(s); }

    uint32_t idOf(uint32_t cached, const QString& s)
    {
        return cached != TextCache::kNoId ? cached : ids_.of(s, msg_.texts);
    }

    void finishOldest()
    {
        Pending& p = ring_[head_];
        head_ = (head_ + 1) % kDepth;
        --count_;
        Rec& r = p.r;
        if (p.candidate) {
            if (const size_t slot = index_.find(p.texts, p.alt); slot < QuoteUpdate::kWhole) {
                // Written in place, field by field: an update built on the stack and copied
                // stalls on store forwarding.
                QuoteUpdate& u = msg_.updates.emplace_back();
                u.slot = uint32_t(slot);
                u.m = idOf(r.mId, r.m);
                u.mk = idOf(r.mkId, r.mk);
                u.b = idOf(r.bId, r.b);
                u.alt = p.alt;
                u.n = uint8_t(r.p.size());
                u.l = r.l;
                const double* p = r.p.constData();
                for (qsizetype k = 0; k < 3; ++k) // a fixed count: no call to memcpy
                    u.p[k] = k < u.n ? p[k] : 0;
                u.serverTime = r.serverTime;
                return;
            }
        }
        msg_.updates.emplace_back().m = uint32_t(msg_.quotes.size());
        Q& q = msg_.quotes.emplace_back(own(r.mId, r.m), own(r.mkId, r.mk), own(r.bId, r.b), r.l, std::move(r.p),
                                        std::move(r.i));
        q.serverTime = r.serverTime;
    }

    const SlotIndex& index_;
    TextIds& ids_;
    FeedMessage& msg_;
    std::array<Pending, kDepth> ring_;
    size_t head_ = 0;
    size_t count_ = 0;
    int committed_ = 0;
};

bool isNumber(element_type t)
{
    return t == element_type::INT64 || t == element_type::UINT64 || t == element_type::DOUBLE;
}

// Unsigned and fractional JSON numbers as integers: fractions truncated, clamped to the 64-bit range.
qint64 clampedInt(uint64_t u)
{
    return u > uint64_t(std::numeric_limits<qint64>::max()) ? std::numeric_limits<qint64>::max() : qint64(u);
}

qint64 truncatedInt(double x)
{
    const double d = std::trunc(x);
    if (d >= 9.2233720368547758e18)
        return std::numeric_limits<qint64>::max();
    if (d <= -9.2233720368547758e18)
        return std::numeric_limits<qint64>::min();
    return qint64(d);
}

// A JSON number as an integer, fractions truncated and clamped to the 64-bit range.
qint64 truncInt(element v)
{
    switch (v.type()) {
    case element_type::INT64: return v.get_int64().value_unsafe();
    case element_type::UINT64: return clampedInt(v.get_uint64().value_unsafe());
    default: return truncatedInt(v.get_double().value_unsafe());
    }
}

// The text form of a field: a string as it is, null as "", anything else as its JSON text
// (written the way JsonUtil writes it, so both readers agree).
QString textOf(element v, TextCache& in)
{
    if (std::string_view s; v.get_string().get(s) == simdjson::SUCCESS)
        return in.get(s);
    if (v.is_null())
        return {};
    const auto j = JsonUtil::parse(simdjson::to_string(v));
    return j ? JsonUtil::textOfQ(*j) : QString();
}

// The same, with the text's index in the message's texts (kNoId: the texts by pointer then).
QString textOf(element v, TextCache& in, uint32_t* id)
{
    if (!id)
        return textOf(v, in);
    if (std::string_view s; v.get_string().get(s) == simdjson::SUCCESS)
        return in.get(s, *id);
    *id = TextCache::kNoId;
    return textOf(v, in);
}

// One quote record by the rules of Q::fromJson. The last occurrence of a key wins, as with the
// generic JSON reader. False (with err) for a non-number "l" or price.
template <class R> bool readQuote(simdjson::dom::object obj, R& q, TextCache& in, QString& err)
{
    // A resolver's record keeps the texts' indices too.
    uint32_t* mId = nullptr;
    uint32_t* mkId = nullptr;
    uint32_t* bId = nullptr;
    if constexpr (requires { q.mId; }) {
        mId = &q.mId;
        mkId = &q.mkId;
        bId = &q.bId;
    }
    bool badLine = false;
    bool badPrice = false;
    // The iterator's own accessors: a key/value pair built per field is copied through the stack
    // and stalls on store forwarding.
    for (auto it = obj.begin(), end = obj.end(); it != end; ++it) {
        const std::string_view key(it.key_c_str(), it.key_length());
        const element v = it.value();
        if (key.size() == 1) {
            switch (key[0]) {
            case 'm': q.m = textOf(v, in, mId); break;
            case 'b': q.b = textOf(v, in, bId); break;
            case 'i': q.i = textOf(v, in); break;
            case 'l': {
                // get_double takes any number (integers too) and nothing else.
                double d;
                const bool number = v.get_double().get(d) == simdjson::SUCCESS;
                badLine = !number && !v.is_null();
                q.l = number ? d : 0;
                break;
            }
            case 'p': {
                if (!q.p.isEmpty())
                    q.p.clear(); // clear() is an out-of-line call even on an empty list
                badPrice = false;
                // Keep the array in a named value: a range-for over the temporary result dangles.
                simdjson::dom::array arr;
                if (v.get_array().get(arr) != simdjson::SUCCESS)
                    break;
                for (const element e : arr) {
                    double d;
                    if (e.get_double().get(d) != simdjson::SUCCESS) {
                        badPrice = true;
                        q.p.clear();
                        break;
                    }
                    q.p.append(d);
                }
                break;
            }
            case 't':
                if (isNumber(v.type()))
                    q.serverTime = truncInt(v);
                break;
            default: break;
            }
        } else if (key == "mk") {
            q.mk = textOf(v, in, mkId);
        }
    }
    if (badLine || badPrice) {
        err = badLine ? QStringLiteral("quote record: \"l\" is not a number")
                      : QStringLiteral("quote record: a price is not a number");
        return false;
    }
    if constexpr (requires { q.dirs; }) {
        q.dirs.resize(q.p.size()); // in place up to MoveMarks::kInline
        std::fill(q.dirs.begin(), q.dirs.end(), 0);
    }
    return true;
}

// The last field of that name, or nullopt.
std::optional<element> lastField(simdjson::dom::object obj, std::string_view name)
{
    std::optional<element> out;
    for (const auto field : obj)
        if (field.key == name)
            out = field.value;
    return out;
}

// simdjson's DOM tape read word by word, for the resolved deltas walk: its element accessors
// and iterators cost a few times what the walk itself does. A word holds its type in the top
// byte; an object or array its end (the word after it) in the low 32 bits; a number its value in
// the next word; a string its offset into the string buffer, which holds a 32-bit length, then
// the bytes.
class Tape {
public:
    explicit Tape(const simdjson::dom::document& doc) : tape_(doc.tape.get()), strings_(doc.string_buf.get()) {}

    char type(size_t i) const { return char(tape_[i] >> 56); }
    // The index after the value at i, of type t.
    size_t after(size_t i, char t) const
    {
        switch (t) {
        case '{':
        case '[': return uint32_t(tape_[i]);
        case 'l':
        case 'u':
        case 'd': return i + 2;
        default: return i + 1;
        }
    }
    size_t after(size_t i) const { return after(i, type(i)); }
    // The end of the object or array at i (its closing word).
    size_t closing(size_t i) const { return uint32_t(tape_[i]) - 1; }
    std::string_view text(size_t i) const
    {
        const uint8_t* p = strings_ + (tape_[i] & simdjson::internal::JSON_VALUE_MASK);
        uint32_t n;
        std::memcpy(&n, p, sizeof n);
        return {reinterpret_cast<const char*>(p) + sizeof n, n};
    }
    static bool isNumber(char t) { return t == 'd' || t == 'l' || t == 'u'; }
    // As element::get_double: any number, false for anything else.
    bool number(size_t i, double& d) const
    {
        switch (type(i)) {
        case 'd': d = std::bit_cast<double>(tape_[i + 1]); return true;
        case 'l': d = double(std::bit_cast<int64_t>(tape_[i + 1])); return true;
        case 'u': d = double(tape_[i + 1]); return true;
        default: return false;
        }
    }
    // As truncInt, of a number.
    qint64 truncated(size_t i) const
    {
        switch (type(i)) {
        case 'l': return std::bit_cast<int64_t>(tape_[i + 1]);
        case 'u': return clampedInt(tape_[i + 1]);
        default: return truncatedInt(std::bit_cast<double>(tape_[i + 1]));
        }
    }
    // The value of the object at i's last field of that name; 0 for none.
    size_t lastField(size_t i, std::string_view name) const
    {
        size_t out = 0;
        for (size_t k = i + 1, end = closing(i); k < end; k = after(k + 1))
            if (text(k) == name)
                out = k + 1;
        return out;
    }

private:
    const uint64_t* tape_;
    const uint8_t* strings_;
};

// A key of one or two characters as a number ('m', "mk" as 'm' | 'k' << 8); 0 for a longer or
// empty one.
unsigned shortKey(std::string_view k)
{
    if (k.size() == 1)
        return uint8_t(k[0]);
    if (k.size() == 2)
        return uint8_t(k[0]) | unsigned(uint8_t(k[1])) << 8;
    return 0;
}
constexpr unsigned kMk = 'm' | 'k' << 8;

// Each field of the object at obj: fn(key, value, end) with the field's short key, its value's
// tape index and where the value ends; false as soon as fn is.
template <class Fn> bool eachField(const Tape& tape, size_t obj, Fn fn)
{
    for (size_t k = obj + 1, end = tape.closing(obj); k < end;) {
        const size_t v = k + 1;
        const char type = tape.type(v);
        const unsigned key = shortKey(tape.text(k));
        k = tape.after(v, type);
        if (!fn(key, v, type, k))
            return false;
    }
    return true;
}

// A record's text as the tape walk keeps it: the cache's index, or the text itself for one the
// cache does not number (the QString stays null otherwise).
[[gnu::always_inline]] inline void readText(std::string_view s, QString& text, uint32_t& id, TextCache& in)
{
    id = in.idOf(s);
    if (id != TextCache::kNoId) {
        if (!text.isNull())
            text = QString(); // an earlier field of the same name
    } else {
        text = in.get(s);
    }
}

// The quote record at q (an object) by readQuote's rules, for the records it reads without
// complaint; false for anything else (a text that is not a string, a line or price that is not a
// number, a "p" that is not a list), which the DOM walk then reads with its rules.
bool readPlain(const Tape& tape, size_t q, Resolver::Rec& r, TextCache& in)
{
    return eachField(tape, q, [&](unsigned key, size_t v, char type, size_t k) {
        switch (key) {
        case 'm':
            if (type != '"')
                return false;
            readText(tape.text(v), r.m, r.mId, in);
            break;
        case kMk:
            if (type != '"')
                return false;
            readText(tape.text(v), r.mk, r.mkId, in);
            break;
        case 'b':
            if (type != '"')
                return false;
            readText(tape.text(v), r.b, r.bId, in);
            break;
        case 'i':
            if (type != '"')
                return false;
            r.i = in.get(tape.text(v));
            break;
        case 'l':
            if (!tape.number(v, r.l))
                return false;
            break;
        case 'p': {
            if (type != '[')
                return false;
            if (!r.p.isEmpty())
                r.p.clear();
            for (size_t e = v + 1; e < k - 1; e += 2) { // each a number: two words
                double d;
                if (!tape.number(e, d))
                    return false;
                r.p.append(d);
            }
            break;
        }
        case 't':
            if (Tape::isNumber(type))
                r.serverTime = tape.truncated(v);
            break;
        default: break;
        }
        return true;
    });
}

// The deltas walk of a resolved message straight on the tape (the items list at `items`), as
// the DOM walk does it for the messages it decodes without complaint. False, with msg and the
// resolver part way, at the first item it does not take (a bad one, or one it leaves to the DOM
// walk's rules); the DOM walk then decodes the message afresh.
bool walkPlain(const Tape& tape, size_t items, TextCache& in, Resolver& resolver, FeedMessage& msg)
{
    for (size_t j = items + 1, end = tape.closing(items); j < end; j = tape.after(j)) {
        if (tape.type(j) != '{')
            return false;
        FeedMessage::Item it;
        size_t q = 0;
        const bool read = eachField(tape, j, [&](unsigned key, size_t v, char type, size_t) {
            if (key == 's') {
                if (Tape::isNumber(type))
                    it.s = tape.truncated(v);
                else if (type == 'n')
                    it.s = 0;
                else
                    return false;
            } else if (key == 'q') {
                q = v;
            }
            return true;
        });
        if (!read)
            return false;
        if (q && tape.type(q) == '{') {
            if (!readPlain(tape, q, resolver.next(), in))
                return false;
            it.q = resolver.commit();
        }
        msg.items.push_back(it);
    }
    return true;
}

} // namespace

struct QuoteReader::Texts {
    TextCache cache;
};

QuoteReader::QuoteReader() : texts(std::make_unique<Texts>()) {}

QuoteReader::~QuoteReader() = default;

bool QuoteReader::read(const simdjson::dom::object& obj, Q& q, QString* error)
{
    QString err;
    const bool ok = readQuote(obj, q, texts->cache, err);
    if (!ok && error)
        *error = err;
    return ok;
}

struct FeedDecoder::Impl {
    simdjson::dom::parser parser;
    TextCache texts;
    TextIds ids;
};

FeedDecoder::FeedDecoder() : d(std::make_unique<Impl>()) {}

FeedDecoder::~FeedDecoder() = default;

FeedMessage FeedDecoder::decodeOnce(const QByteArray& utf8, const SlotIndex* index)
{
    FeedDecoder dec;
    return dec.decode(utf8, index);
}

FeedMessage FeedDecoder::decode(const QByteArray& utf8, const SlotIndex* index)
{
    FeedMessage msg;
    // The parser reads up to SIMDJSON_PADDING bytes past the end; spare capacity saves a copy.
    const bool padded = utf8.capacity() - utf8.size() >= qsizetype(simdjson::SIMDJSON_PADDING);
    element root;
    if (d->parser.parse(utf8.constData(), size_t(utf8.size()), !padded).get(root) != simdjson::SUCCESS)
        return msg;
    simdjson::dom::object top;
    if (root.get_object().get(top) != simdjson::SUCCESS)
        return msg;
    const auto typeEl = lastField(top, "type");
    std::string_view type;
    if (!typeEl || typeEl->get_string().get(type) != simdjson::SUCCESS)
        return msg;
    msg.typeName = QString::fromUtf8(type.data(), qsizetype(type.size()));

    if (type == "fresh" || type == "books" || type == "alerts" || type == "alert") {
        auto body = JsonUtil::parse(utf8);
        if (!body)
            return msg;
        msg.body = std::move(*body);
        msg.type = type == "fresh" ? FeedMessage::Type::Fresh
            : type == "books"      ? FeedMessage::Type::Books
                                   : FeedMessage::Type::Alerts;
        return msg;
    }

    TextCache& in = d->texts;
    if (type == "snapshot") {
        const auto quotesEl = lastField(top, "quotes");
        if (!quotesEl || quotesEl->type() != element_type::ARRAY)
            return msg;
        msg.type = FeedMessage::Type::Snapshot;
        const auto arr = quotesEl->get_array().value_unsafe();
        msg.quotes.reserve(arr.size());
        for (const element e : arr) {
            if (e.type() != element_type::OBJECT)
                continue; // not a record: skipped
            Q& q = msg.quotes.emplace_back();
            if (!readQuote(e.get_object().value_unsafe(), q, in, msg.error)) {
                msg.quotes.pop_back();
                msg.failed = true;
                break;
            }
        }
        if (!msg.failed) {
            if (const auto seqEl = lastField(top, "seq"); seqEl && seqEl->type() != element_type::NULL_VALUE) {
                if (isNumber(seqEl->type())) {
                    msg.seq = truncInt(*seqEl);
                } else {
                    msg.failed = true;
                    msg.error = QStringLiteral("snapshot: \"seq\" is not a number");
                }
            }
        }
        return msg;
    }

    if (type == "deltas") {
        msg.type = FeedMessage::Type::Deltas;
        const auto itemsEl = lastField(top, "items");
        if (!itemsEl || itemsEl->type() == element_type::NULL_VALUE)
            return msg;
        if (itemsEl->type() != element_type::ARRAY) {
            msg.failed = true;
            msg.error = QStringLiteral("deltas: \"items\" is not a list");
            return msg;
        }
        const auto arr = itemsEl->get_array().value_unsafe();
        msg.items.reserve(arr.size());
        msg.resolved = index != nullptr;
        std::optional<Resolver> resolver;
        if (index) {
            msg.updates.reserve(arr.size());
            auto startResolved = [&] {
                msg.items.clear();
                msg.updates.clear();
                msg.quotes.clear();
                msg.texts.clear();
                d->ids.clear();
                d->texts.numberInto(&msg.texts);
                resolver.emplace(*index, d->ids, msg);
            };
            startResolved();
            const Tape tape(d->parser.doc);
            const size_t items = tape.lastField(1, "items"); // the root's value follows the root word
            if (items && tape.type(items) == '[' && walkPlain(tape, items, in, *resolver, msg)) {
                resolver->flush();
                return msg;
            }
            startResolved(); // decoded afresh by the DOM walk, with the texts numbered anew
        } else {
            msg.quotes.reserve(arr.size());
        }
        for (const element e : arr) {
            simdjson::dom::object item;
            if (e.get_object().get(item) != simdjson::SUCCESS) {
                msg.failed = true;
                msg.error = QStringLiteral("deltas: an item is not an object");
                break;
            }
            FeedMessage::Item it;
            std::optional<element> qEl;
            bool badSeq = false;
            for (auto f = item.begin(), end = item.end(); f != end; ++f) { // as in readQuote
                if (f.key_length() != 1)
                    continue;
                const char k = *f.key_c_str();
                if (k == 's') {
                    const element value = f.value();
                    const element_type t = value.type();
                    badSeq = !(isNumber(t) || t == element_type::NULL_VALUE);
                    it.s = isNumber(t) ? truncInt(value) : 0;
                } else if (k == 'q') {
                    qEl = f.value();
                }
            }
            if (badSeq) {
                msg.failed = true;
                msg.error = QStringLiteral("deltas: an item's \"s\" is not a number");
                break;
            }
            if (qEl && qEl->type() == element_type::OBJECT && resolver) {
                if (!readQuote(qEl->get_object().value_unsafe(), resolver->next(), in, msg.error)) {
                    msg.items.push_back(it); // its "s" is taken before the record is read
                    msg.failed = true;
                    break;
                }
                it.q = resolver->commit();
            } else if (qEl && qEl->type() == element_type::OBJECT) {
                Q& q = msg.quotes.emplace_back();
                if (!readQuote(qEl->get_object().value_unsafe(), q, in, msg.error)) {
                    msg.quotes.pop_back();
                    msg.items.push_back(it); // its "s" is taken before the record is read
                    msg.failed = true;
                    break;
                }
                it.q = int(msg.quotes.size() - 1);
            }
            msg.items.push_back(it);
        }
        if (resolver)
            resolver->flush();
        return msg;
    }
    return msg; // unknown type
}

namespace {

// Whether the walk from seq takes every item's record, in order (the usual case): each item is
// newer than the last and carries the record of its own place.
bool takesAll(const std::vector<FeedMessage::Item>& items, size_t records, qint64 seq)
{
    if (items.size() != records)
        return false;
    for (size_t i = 0; i < items.size(); ++i) {
        if (items[i].q != int(i) || items[i].s <= seq)
            return false;
        seq = items[i].s;
    }
    return true;
}

} // namespace

std::vector<Q> FeedMessage::takeNewer(qint64& cur)
{
    if (takesAll(items, quotes.size(), cur)) {
        if (!items.empty())
            cur = items.back().s;
        return std::move(quotes);
    }
    std::vector<Q> out;
    out.reserve(quotes.size());
    for (const Item& it : items) {
        if (it.s <= cur)
            continue;
        cur = it.s;
        if (it.q >= 0)
            out.push_back(std::move(quotes[size_t(it.q)]));
    }
    return out;
}

std::vector<QuoteUpdate> FeedMessage::takeNewerUpdates(qint64& cur, size_t from, size_t to)
{
    // The whole message, taken whole: the updates as they are, without a copy.
    if (from == 0 && to == items.size() && takesAll(items, updates.size(), cur)) {
        if (!items.empty())
            cur = items.back().s;
        return std::move(updates);
    }
    std::vector<QuoteUpdate> out;
    out.reserve(to - from);
    for (size_t i = from; i < to; ++i) {
        const Item& it = items[i];
        if (it.s <= cur)
            continue;
        cur = it.s;
        if (it.q >= 0)
            out.push_back(updates[size_t(it.q)]);
    }
    return out;
}
