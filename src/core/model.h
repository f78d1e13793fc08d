#pragma once
#include "core/hist_blocks.h"
#include "core/json.h"

#include <QList>
#include <QString>
#include <QVarLengthArray>
#include <algorithm>
#include <array>
#include <compare>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <optional>
#include <vector>

// The words of the records (the server's short field names in brackets stay on the wire):
//   match (m)      the match key "MM-dd home v away"; Store::split gives the teams
//   market (mk)    "ah" handicap, "ou" over/under, "1x2", "hh" handicap 1X2, "_ht" the first
//                  half, "_all" the alternative lines of a market (core/markets.h)
//   bookmaker (b)  a bookmaker code; the server's list gives its name (Store::bookLabel)
//   line (l)       the handicap or goal line of a quote; 0 for 1X2
//   prices (p)     decimal prices, one per side
//   quote          the latest prices of (match, market, bookmaker), with a short history
//   event          a line move ("line") or a price move ("water") of a quote
//   meta           kick-off and league of a match; live: the running score and statistics
//   susp           a suspended bookmaker, or a whole match ("match")
//   jc             the lottery's matches
//   hk / my        Hong Kong (decimal - 1) and Malay price formats

// The statistics of a live state (Live::g), by index.
enum LiveIdx : int {
    HomeGoals = 0,
    AwayGoals = 1,
    Phase = 2, // 1 first half, 2 half time, 3 second half, 4 extra time
    HomeRed = 3,
    AwayRed = 4,
    HomeYellow = 5,
    AwayYellow = 6,
    HomeCorners = 7,
    AwayCorners = 8,
};

// Decimal prices of one quote: two for handicap and totals, three for 1X2; control kinds carry more.
using Prices = QVarLengthArray<double, 3>;

// dst = the n values at s. QVarLengthArray's own copy goes through its out-of-line reallocation
// path and a memmove call; prices and move markers are copied several times for every feed record.
template <class T, qsizetype N>
[[gnu::always_inline]] inline void copyPrices(QVarLengthArray<T, N>& dst, const T* s, qsizetype n)
{
    if (dst.size() != n) [[unlikely]] {
        if (dst.size() > n || n > dst.capacity()) {
            dst.clear();
            dst.append(s, n);
            return;
        }
        while (dst.size() < n)
            dst.emplace_back(); // within the capacity: inline
    }
    T* d = dst.data();
    for (qsizetype i = 0; i < n; ++i)
        d[i] = s[i];
}

// dst = src.
template <class T, qsizetype N>
[[gnu::always_inline]] inline void copyPrices(QVarLengthArray<T, N>& dst, const QVarLengthArray<T, N>& src)
{
    copyPrices(dst, src.data(), src.size());
}

// What a record is, by its market key: a price record of a market or one of the control kinds.
enum class RecordKind { Price, Meta, Ev, Tech, Susp, Open, Stat, Score };

// Plain character checks: this runs for every record.
inline RecordKind recordKind(const QString& mk)
{
    const QChar* d = mk.constData();
    auto is = [&](const char* w, int n) {
        for (int i = 0; i < n; ++i)
            if (d[i] != QLatin1Char(w[i]))
                return false;
        return true;
    };
    using K = RecordKind;
    switch (mk.size()) {
    case 2: return is("ev", 2) ? K::Ev : K::Price;
    case 4:
        switch (d[0].unicode()) {
        case 'm': return is("meta", 4) ? K::Meta : K::Price;
        case 't': return is("tech", 4) ? K::Tech : K::Price;
        case 's': return is("susp", 4) ? K::Susp : is("stat", 4) ? K::Stat : K::Price;
        case 'o': return is("open", 4) ? K::Open : K::Price;
        default: return K::Price;
        }
    case 5: return is("score", 5) ? K::Score : K::Price;
    default: return K::Price;
    }
}

// A market key of alternative lines (ending in "_all").
inline bool isAltMarket(const QString& mk)
{
    const qsizetype n = mk.size();
    const QChar* d = mk.constData();
    return n >= 4 && d[n - 4] == u'_' && d[n - 3] == u'a' && d[n - 2] == u'l' && d[n - 1] == u'l';
}

// The one text of a known market key of price records ("ah", "ou_ht_all", ...), so that every
// quote of a market shares it (the decoder hands it out, the store and the board compare by
// pointer); nullptr for any other text.
const QString* sharedMarketText(QStringView mk);

// Equal texts; a shared data pointer settles it without reading them (the decoder and the store
// share their texts, so that is the usual case).
[[gnu::always_inline]] inline bool sameText(const QString& a, const QString& b)
{
    return a.size() == b.size()
        && (a.data_ptr().data() == b.data_ptr().data()
            || std::memcmp(a.constData(), b.constData(), size_t(a.size()) * sizeof(QChar)) == 0);
}

// Longest history and switch list a quote keeps.
inline constexpr size_t kHistMax = 80;

// (time ms, line, prices) — an element of a quote's short history and of its switch list.
struct HistPoint {
    qint64 t = 0;
    double l = 0;
    Prices p;
};
static_assert(kHistMax * sizeof(HistPoint) == HistBlocks::kBlock);

// Full history rings (those of the quotes that move) come from HistBlocks, line-aligned so that
// each point is one cache line (every update writes the newest point and reads the oldest);
// others come from the heap.
template <class T> struct HistRingAlloc {
    using value_type = T;
    HistRingAlloc() = default;
    template <class U> HistRingAlloc(const HistRingAlloc<U>&) noexcept {}
    T* allocate(size_t n)
    {
        if (n * sizeof(T) == HistBlocks::kBlock)
            return static_cast<T*>(HistBlocks::take());
        return static_cast<T*>(::operator new(n * sizeof(T)));
    }
    void deallocate(T* p, size_t n) noexcept
    {
        if (n * sizeof(T) == HistBlocks::kBlock)
            HistBlocks::give(p);
        else
            ::operator delete(p);
    }
    template <class U> bool operator==(const HistRingAlloc<U>&) const noexcept { return true; }
};

// A quote's short history: a ring, so dropping the oldest point costs nothing. Read it like a
// vector (size, [], front, back, range-for, oldest first); the store appends and drops.
class HistList {
public:
    class const_iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = HistPoint;
        using difference_type = std::ptrdiff_t;
        using reference = const HistPoint&;
        using pointer = const HistPoint*;
        const_iterator() = default;
        const_iterator(const HistList* l, size_t i) : list_(l), index_(i) {}
        reference operator*() const { return (*list_)[index_]; }
        pointer operator->() const { return &(*list_)[index_]; }
        reference operator[](difference_type n) const { return (*list_)[size_t(difference_type(index_) + n)]; }
        const_iterator& operator++()
        {
            ++index_;
            return *this;
        }
        const_iterator operator++(int)
        {
            auto t = *this;
            ++index_;
            return t;
        }
        const_iterator& operator--()
        {
            --index_;
            return *this;
        }
        const_iterator operator--(int)
        {
            auto t = *this;
            --index_;
            return t;
        }
        const_iterator& operator+=(difference_type n)
        {
            index_ = size_t(difference_type(index_) + n);
            return *this;
        }
        const_iterator& operator-=(difference_type n) { return *this += -n; }
        friend const_iterator operator+(const_iterator a, difference_type n) { return a += n; }
        friend const_iterator operator+(difference_type n, const_iterator a) { return a += n; }
        friend const_iterator operator-(const_iterator a, difference_type n) { return a -= n; }
        friend difference_type operator-(const const_iterator& a, const const_iterator& b)
        {
            return difference_type(a.index_) - difference_type(b.index_);
        }
        friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.index_ == b.index_; }
        friend auto operator<=>(const const_iterator& a, const const_iterator& b) { return a.index_ <=> b.index_; }

    private:
        const HistList* list_ = nullptr;
        size_t index_ = 0;
    };
    using iterator = const_iterator;
    using value_type = HistPoint;

    HistList() = default;
    HistList(std::initializer_list<HistPoint> pts)
    {
        for (const auto& p : pts)
            push_back(p);
    }

    size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    const HistPoint& operator[](size_t i) const noexcept { return buf_[wrap(head_ + i)]; }
    const HistPoint& front() const noexcept { return buf_[head_]; }
    const HistPoint& back() const noexcept { return (*this)[size_ - 1]; }
    const_iterator begin() const noexcept { return {this, 0}; }
    const_iterator end() const noexcept { return {this, size_}; }
    void push_back(HistPoint p);
    // Appends (t, l, the n prices at p), first dropping the oldest points while kHistMax or more
    // are held. A full ring turns its oldest slot into the newest, so a long-lived quote's points
    // allocate nothing.
    void pushBounded(qint64 t, double l, const double* p, qsizetype n);
    void pushBounded(qint64 t, double l, const Prices& p) { pushBounded(t, l, p.data(), p.size()); }
    void pop_front() noexcept;
    void clear() noexcept
    {
        buf_.clear();
        head_ = size_ = 0;
    }
    std::vector<HistPoint> toVector() const { return {begin(), end()}; }
    // The points a coming pushBounded touches (the slot it fills and the oldest point, read by
    // trims), for cache hints; null when the list holds no slots yet.
    std::array<const HistPoint*, 2> pushTargets() const noexcept
    {
        if (buf_.empty())
            return {nullptr, nullptr};
        return {&buf_[head_], &buf_[wrap(head_ + (size_ < buf_.size() ? size_ : 1))]};
    }

private:
    // A ring position below twice the capacity, without a division.
    size_t wrap(size_t j) const noexcept { return j >= buf_.size() ? j - buf_.size() : j; }
    void grow();

    std::vector<HistPoint, HistRingAlloc<HistPoint>> buf_;
    size_t head_ = 0;
    size_t size_ = 0;
};
// History lists are handed from a quote to its successor, so holders of an older quote see them grow.
using HistRef = std::shared_ptr<HistList>;

// Move markers of a quote's prices, one per price (+1 up, -1 down, 0 not moved in the last move).
// Fifteen bytes: up to kInline markers in place, longer lists (control records) on the heap.
class MoveMarks {
public:
    static constexpr qsizetype kInline = 14;

    MoveMarks() = default;
    MoveMarks(std::initializer_list<int> v) { assign(v.begin(), qsizetype(v.size())); }
    // From any list of integers with size() and [] (a QVarLengthArray<int, 3>, say).
    template <class R>
    requires requires(const R& r)
    {
        r.size();
        int(r[0]);
    }
    MoveMarks(const R& r)
    {
        resize(qsizetype(r.size()));
        for (qsizetype k = 0; k < size(); ++k)
            data()[k] = qint8(r[k]);
    }
    MoveMarks(const MoveMarks& o) { assign(o.data(), o.size()); }
    MoveMarks& operator=(const MoveMarks& o)
    {
        if (this != &o) {
            if (!o.onHeap() && !onHeap()) { // the usual case: both in place
                std::memcpy(raw_, o.raw_, sizeof raw_);
                size_ = o.size_;
            } else {
                assign(o.data(), o.size());
            }
        }
        return *this;
    }
    ~MoveMarks() { release(); }

    qsizetype size() const noexcept { return onHeap() ? qsizetype(heapSize()) : qsizetype(size_); }
    qsizetype capacity() const noexcept { return onHeap() ? size() : kInline; }
    bool isEmpty() const noexcept { return size() == 0; }
    qint8* data() noexcept { return onHeap() ? heap() : reinterpret_cast<qint8*>(raw_); }
    const qint8* data() const noexcept { return onHeap() ? heap() : reinterpret_cast<const qint8*>(raw_); }
    qint8& operator[](qsizetype k) noexcept { return data()[k]; }
    qint8 operator[](qsizetype k) const noexcept { return data()[k]; }
    qint8* begin() noexcept { return data(); }
    qint8* end() noexcept { return data() + size(); }
    const qint8* begin() const noexcept { return data(); }
    const qint8* end() const noexcept { return data() + size(); }
    // New markers are 0.
    void resize(qsizetype n)
    {
        const qsizetype old = size();
        if (n == old)
            return;
        if (!onHeap() && n <= kInline) {
            if (n > old)
                std::memset(raw_ + old, 0, size_t(n - old));
            size_ = quint8(n);
            return;
        }
        auto* next = new qint8[size_t(n)]();
        std::memcpy(next, data(), size_t(std::min(old, n)));
        release();
        setHeap(next, n);
    }
    void emplace_back(int v)
    {
        resize(size() + 1);
        data()[size() - 1] = qint8(v);
    }
    friend bool operator==(const MoveMarks& a, const MoveMarks& b)
    {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
    }

private:
    static constexpr quint8 kHeap = 0xFF;
    bool onHeap() const noexcept { return size_ == kHeap; }
    qint8* heap() const noexcept
    {
        qint8* p;
        std::memcpy(&p, raw_, sizeof p);
        return p;
    }
    quint32 heapSize() const noexcept
    {
        quint32 n;
        std::memcpy(&n, raw_ + sizeof(void*), sizeof n);
        return n;
    }
    void setHeap(qint8* p, qsizetype n) noexcept
    {
        const auto size = quint32(n);
        std::memcpy(raw_, &p, sizeof p);
        std::memcpy(raw_ + sizeof p, &size, sizeof size);
        size_ = kHeap;
    }
    void release() noexcept
    {
        if (onHeap())
            delete[] heap();
        size_ = 0;
    }
    void assign(const auto* v, qsizetype n)
    {
        release();
        resize(n);
        for (qsizetype k = 0; k < n; ++k)
            data()[k] = qint8(v[k]);
    }

    unsigned char raw_[kInline]; // the markers, or the heap pointer and size
    quint8 size_ = 0;            // count in place, or kHeap
};
static_assert(sizeof(MoveMarks) == 15 && alignof(MoveMarks) == 1);

[[gnu::always_inline]] inline void copyPrices(MoveMarks& dst, const MoveMarks& src) { dst = src; }

// Quotes are read and written whole by every update, so they are kept small: with their
// reference counts 232 bytes. The fields an update reads and writes come first, in the order it
// goes through them: the texts it checks and the events copy, the line, times and markers, the
// prices and the history; the free text and the switch list, which price updates leave alone
// as a rule, last.
struct Q {
    QString m;
    QString mk;
    QString b;
    double l = 0;
    qint64 t = 0;          // last price or line move, ms; 0 while none seen
    qint64 serverTime = 0; // wire key "t"
    MoveMarks dirs;
    qint8 lineDir = 0; // in the byte the markers leave
    Prices p;
    HistRef hist; // never null once the quote is in the store
    QString i;
    HistRef switches; // alternative-line quotes only; null for none

    Q() = default;
    Q(QString m, QString mk, QString b, double l, Prices p, QString i = {});

    // Parses one feed record; nullopt for a non-object. Throws nothing: a wrong-typed "l" or a
    // non-number price sets *error (when given) and gives nullopt; *error is false otherwise.
    static std::optional<Q> fromJson(const Json& v, bool* error = nullptr);
    // The record as the system writes it (no "t"; "i" only when not empty).
    Json toJson() const;
};
static_assert(sizeof(Q) <= 4 * 64 - 16 - 24, "a quote and its reference counts in four cache lines");
using QRef = std::shared_ptr<Q>;
using QConstRef = std::shared_ptr<const Q>;

struct Live {
    double minute = 0;
    std::vector<double> p;
    qint64 recvMs = 0;

    int g(int i) const;
    int phase() const { return g(Phase); }
    QString clock() const; // read at the moment of the call
    double minNow() const;
};

struct Meta {
    qint64 kickoff = 0;
    QString league;
};

struct TLine {
    int side = 0;
    int kind = 0;
    int minute = 0;
    int extra = 0;
    QString text;

    static QList<TLine> parse(const QString& text);
};

// The kind of an odds event, "line" or "water": one shared text per kind, held by pointer.
class EvKind {
public:
    EvKind() = default;
    EvKind(const QString& s) : text_(intern(s)) {}
    EvKind(const char* s) : text_(intern(QString::fromUtf8(s))) {}
    operator const QString&() const noexcept { return *text_; }
    const QString& text() const noexcept { return *text_; }
    friend bool operator==(const EvKind& a, const EvKind& b) noexcept { return a.text_ == b.text_; }
    friend bool operator==(const EvKind& a, const QString& b) noexcept { return *a.text_ == b; }
    friend bool operator==(const EvKind& a, const char* b) { return *a.text_ == QLatin1String(b); }

private:
    static const QString* intern(const QString& s);
    const QString* text_ = intern(QString());
};

// Odds events live in a ring the feed writes steadily: three cache lines each.
struct alignas(64) Ev {
    qint64 id = 0;
    EvKind kind; // "line" or "water"
    qint64 t = 0;
    QString m, mk, b;
    double l = 0;
    double from = 0;
    double to = 0;
    int idx = 0;
    Prices p;
    QConstRef q;
};
static_assert(sizeof(Ev) == 3 * 64);

struct GoalEvent {
    QString m;
    QString league;
    QString home;
    QString away;
    int side = 0;
    int homeGoals = 0;
    int awayGoals = 0;
    int minute = 0;
    QString scorer;
};

struct Alert {
    qint64 t = 0;
    // nullopt when a number field holds something else (the item fails).
    static std::optional<Alert> fromJson(const Json& obj);
};
