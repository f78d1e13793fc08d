#pragma once
// The scan's view of the store: the main-line quotes grouped by (market, book) in the store's
// insertion order, live and pre-match entries apart, and per match the quotes of each market by
// book. The grouping is kept across ticks and made again only when quotes are inserted or erased
// (the store's structure revision, or a change of the quote table's shape); in between, entries
// read line and prices through their quote's slot, and keep what they read until the store's
// touched set names the quote. What may change without that (a match's live state, metadata,
// statistics, suspension and lottery mark) is looked up once per view, i.e. per outermost
// ScanScope, while the store stands still.
#include "core/store.h"
#include "sim/engine.h"
#include "sim/map_shape.h"

#include <QString>
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Small integer ids for the market and bookmaker texts of one build. The store shares those
// texts, so most lookups are settled by the text's data pointer.
class TextIds {
public:
    int find(const QString& s) const; // -1 when unknown
    int get(const QString& s);        // adds an unknown text
    const QString& text(int id) const { return texts[size_t(id)]; }
    int size() const { return int(texts.size()); }
    void clear();

private:
    OMap<QString, int> ids;
    std::vector<QString> texts;
    struct Hint {
        const void* data = nullptr;
        qsizetype size = -1;
        int id = -1;
    };
    std::array<Hint, 64> hints{};
};

// Lookups in one of the engine's maps, valid while its shape and the view stand.
struct LookupStamp {
    MapShape shape;
    quint32 stamp = 1;
    template <class M> quint32 current(const M& m)
    {
        const MapShape now = MapShape::of(m);
        if (!(now == shape)) {
            shape = now;
            ++stamp;
        }
        return stamp;
    }
    void newView() { ++stamp; }
};

// Local weekday and time of day from the zone's offset, looked up once per day of UTC and used
// for the whole day when it is the same at its start, middle and end.
class LocalDays {
public:
    struct Local {
        int weekday; // 1 Monday .. 7 Sunday
        int minutes; // of the day
    };
    Local of(qint64 secs);

private:
    struct Day {
        qint64 day;
        int offset;
        bool steady;
    };
    std::vector<Day> days; // the last few days asked for
};

// A run of elements of one of the scan index's pools (made once per build, so that a build
// allocates a few blocks instead of several per match).
template <class T> struct PoolRun {
    T* first = nullptr;
    size_t n = 0;
    T* begin() const { return first; }
    T* end() const { return first + n; }
    size_t size() const { return n; }
    bool empty() const { return n == 0; }
    T& operator[](size_t i) const { return first[i]; }
};

struct ScanIndex {
    // A quote read through its slot of Store::quotes.
    struct Slot {
        const QRef* ref = nullptr;
        const Q* q() const { return ref->get(); }
    };
    struct BookQuote : Slot {
        int book = -1;
        mutable int preSlot = -1; // where updateTracks last found the quote's line in its track
        int entry = -1;           // the quote's place in its bucket

        // Line and first two prices as last read (when first asked after a build or a full change,
        // and by each view for the quotes the store wrote), so that the passes over many quotes
        // read one compact copy.
        struct Now {
            int np = 0; // number of prices; first, on the line of readAt
            double l = 0, p0 = 0, p1 = 0;
            double inv0 = 0, inv1 = 0; // 1 / p0, 1 / p1 for the return rates
            double price(int i) const { return i == 0 ? p0 : p1; }
        };
        const Now& now(quint32 reads) const
        {
            if (readAt != reads)
                read(reads);
            return cur;
        }
        void prefetch() const { __builtin_prefetch(&readAt); }
        void read(quint32 reads) const
        {
            const Q* q = Slot::q();
            cur.np = q ? int(q->p.size()) : 0;
            cur.l = q ? q->l : 0;
            cur.p0 = cur.np > 0 ? q->p[0] : 0;
            cur.p1 = cur.np > 1 ? q->p[1] : 0;
            cur.inv0 = 1 / cur.p0;
            cur.inv1 = 1 / cur.p1;
            readAt = reads;
        }

    private:
        mutable quint32 readAt = 0; // before cur: fills the gap after entry
        mutable Now cur;
    };
    struct MarketGroup {
        int mk = -1;
        PoolRun<BookQuote> books; // in store order
        PoolRun<int> byBook;      // book id -> index into books, -1 for none

        const BookQuote* of(int book) const
        {
            const int i = size_t(book) < byBook.size() ? byBook[size_t(book)] : -1;
            return i < 0 ? nullptr : &books[size_t(i)];
        }
    };
    struct MatchInfo {
        QString m;
        int slot = -1;                  // the match's number, kept across builds (matchSlot)
        PoolRun<MarketGroup> markets;   // in the order of their first quote
        int ahGroup = -1, ouGroup = -1; // the full-time markets' groups
        // Looked up for each view.
        const Live* live = nullptr;
        const Meta* meta = nullptr;
        const std::vector<double>* tech = nullptr;
        bool susp = false; // the match has a suspension entry
        bool jc = false;
        bool split = false; // live when the buckets were split
        // Computed on first use within a view.
        bool dayDone = false;
        int day = 0; // Store::dayOf of the kick-off
        quint32 stateAt = 0, trackAt = 0;
        const MState* state = nullptr;
        const Track* track = nullptr;
        // Store::openOdds of the match by book id.
        std::vector<std::pair<int, const std::vector<double>*>> opens;
        // Kept while the kick-off stays the same.
        qint64 kickFor = 0;
        int weekday = 0;      // 1 Monday .. 7 Sunday; 0 without a kick-off
        int kickMinutes = -1; // local minutes of the day
        bool namesDone = false;
        QString home, away;
        int trackSlot = -1;      // where updateTracks last found the match's track
        bool trackedPre = false; // pre-match at updateTracks' last pass

        const MarketGroup* market(int mk) const
        {
            for (const MarketGroup& g : markets)
                if (g.mk == mk)
                    return &g;
            return nullptr;
        }
        const BookQuote* quote(int mk, int book) const
        {
            const MarketGroup* g = market(mk);
            return g ? g->of(book) : nullptr;
        }
        // A book's quote of a group; none for group -1.
        const BookQuote* quoteIn(int group, int book) const
        {
            return group < 0 ? nullptr : markets[size_t(group)].of(book);
        }
    };
    struct Entry : Slot {
        const QString* key;            // the store's quote key
        int match;                     // index into matches
        int group;                     // index into the match's markets
        int bucket;                    // index into buckets
        quint32 slot;                  // the quote's slot in Store::quotes
        const BookQuote* bq = nullptr; // the same quote in its market group
        // The quote's water list (WaterHistory::idAt), as of generation waterGen; -1 none.
        mutable int water = -1;
        mutable quint64 waterGen = ~quint64(0);
    };
    struct Bucket {
        int mk;
        int book;
        std::vector<Entry> entries;            // in store order
        std::vector<int> live, pre;            // entries of live and pre-match matches, in store order
        std::vector<const BookQuote*> atMatch; // match index -> the quote, none for none
    };
    // Bets of any status of one plan per match index, for one market.
    struct Tally {
        QString plan;
        int mk;
        std::vector<int> n;
    };

    // What the grouping was made of.
    qint64 structureRev = -1;
    MapShape quotesShape;
    const Store* store = nullptr;

    TextIds mks, books;
    std::vector<MatchInfo> matches;
    // What the matches' groups point into.
    std::vector<MarketGroup> groupPool;
    std::vector<BookQuote> quotePool;
    std::vector<int> byBookPool;
    OMap<QString, int> matchAt; // match id -> index into matches
    std::vector<Bucket> buckets;
    std::vector<std::vector<int>> bucketAt; // [mk][book] -> bucket, -1 for none
    struct At {
        int bucket = -1, entry = -1;
    };
    std::vector<At> atSlot; // slot of Store::quotes -> its entry
    int ahId = -1, ouId = -1;

    // Match numbers: given at a match's first build and kept; renumbered (slotGen + 1) only when
    // matches long gone make up most of them.
    OMap<QString, int> slotOf;
    quint64 slotGen = 0;

    // The view's per-match lookups in the engine's maps.
    LookupStamp states, tracks;
    quint32 view = 1; // raised by each refresh
    // The generation of the quotes' kept reads (BookQuote::now): raised by a full change of the
    // store; a quote the store wrote is read again by the refresh that follows.
    quint32 reads = 1;
    std::unique_ptr<TouchCursor> readCursor;
    LocalDays localDays;

    // "<market>|<book>" of the ah and ou quotes, by market and book id (updateTracks).
    std::vector<std::vector<QString>> trackKeys;
    // The ah and ou entries the views' refreshes found written since updateTracks last took them;
    // all of them (trackFull) after a build, a full change or too many to keep.
    std::vector<const Entry*> trackWritten;
    bool trackFull = true;
    // The bookmakers of a bet's "books" (Store::books, each once) with their ids, made once per view.
    struct SnapBook {
        std::string code;
        int book;
    };
    std::vector<SnapBook> snapBooks;
    quint32 snapBooksAt = 0;
    // By book id: one of SimEngine::allBooks (the other-books pass's list), made once per view.
    std::vector<char> allBooks;
    quint32 allBooksAt = 0;
    // Per-plan bet counts, made for SimEngine::betCountsFor bets.
    std::vector<Tally> tallies;
    OMap<QString, int> tallyPlans; // plan id -> its number among the tallies' plans
    std::vector<int> tallyAt;      // plan number * mks.size() + market id -> index into tallies, -1 for none
    // The tally of a plan and market; with add, made when missing (else none).
    Tally* tally(const QString& plan, int mk, bool add);
    void clearTallies();
    bool splitDue = true;

    bool current(const Store& s) const;
    void build(const Store& s);
    // Looks up what may change between views; splits the buckets again when a match went live or
    // stopped being live.
    void refresh(const Store& s);
    const Bucket* bucket(const QString& mk, const QString& book) const;
    // The entry of the quote in a slot of Store::quotes; none for a slot without a quote.
    const Entry* entryAt(quint32 slot) const
    {
        const At a = slot < atSlot.size() ? atSlot[slot] : At{};
        return a.bucket < 0 ? nullptr : &buckets[size_t(a.bucket)].entries[size_t(a.entry)];
    }
    // The entry of touched[k] (a touched set's quotes); none past the end or for an alternative line.
    const Entry* entryAt(const std::vector<QuoteSlot>& touched, size_t k) const
    {
        return k < touched.size() && touched[k].map == QuoteSlot::Main ? entryAt(touched[k].index) : nullptr;
    }
    // A bet's "books": each bookmaker's line and prices of market mk at the match, in the order
    // of codes (the board's bookmakers).
    Json bookSnap(const MatchInfo& mi, int mk, const QStringList& codes);
    // The local weekday and kick-off minutes of a match with a kick-off.
    void localKick(MatchInfo& mi);
};

class Plan;
struct Rng;
struct ScanFilters;
struct ScanSide;

// Where a market's line and prices sit in a match's opening list; -1 for a market it lacks.
int openOffset(const QString& mk);

// One candidate being valued: its match and its index entry.
struct ScanAt {
    ScanIndex::MatchInfo* mi;
    const ScanIndex::Entry* e;
    const ScanIndex::BookQuote* q; // the entry's quote (two prices at least)
    // Found while valuing the quote, reused for its side values.
    mutable const std::vector<double>* open = nullptr;
    mutable const WP* base = nullptr;
};

// What one scan call prepares once from its plan.
struct ScanRun {
    const Plan* plan = nullptr;
    qint64 nowMs = 0;
    bool live = false, ou = false, half = false;
    QString trackKey;   // "ah|" + book
    QString ouTrackKey; // "ou|" + book
    QString crownKey;   // "ah|皇冠"
    const ScanIndex::Bucket* bucket = nullptr;
    int mk = -1, book = -1, ahId = -1, ouId = -1; // ids in the index
    int openOff = -1;                             // where the plan's market sits in an opening list; -1 for none
    std::vector<char> otherBook;                  // by book id: counted by the other-books pass (but the plan's)
    struct Cond {
        int idx;
        const Rng* rng;
        bool hasDir;
        QString key;
        QString label;
    };
    std::vector<Cond> conds; // switched-on conditions in table order
    // The research sampling: the closing-line requests of the quote being valued are collected
    // here instead of being sent (they go out in the order of a pass per side).
    std::vector<QString>* fetches = nullptr; // the markets asked for

    // body(at) for every quote of the bucket that the plan's filters admit, in store order;
    // early(at) is a filter that needs only the entry, asked first.
    template <class Early, class Body>
    void eachCandidate(SimEngine& e, const ScanFilters& f, bool pause, Early&& early, Body&& body) const;
    // The filters that need the match only; pause: the 120 s after a change of its goals keep a
    // live match out.
    bool admits(SimEngine& e, const ScanFilters& f, bool pause, const ScanAt& at) const;
    // The quote has two prices and its book is not suspended for the match.
    bool quoteOk(SimEngine& e, const ScanIndex::MatchInfo& mi, const ScanIndex::BookQuote& q) const;
    // The side's pick index and price, with the price and side values added to ind, which holds
    // the side-independent values.
    std::pair<int, double> sideValues(SimEngine& e, const ScanAt& at, const ScanSide& side, IndMap& ind) const;
    // The bet a placing plan makes of a candidate when its conditions pass; its id is given when
    // it joins the list (SimEngine::addBet). planCfg: the plan's settings, made once.
    std::optional<Bet> betFor(SimEngine& e, const ScanAt& at, const ScanSide& side, const Rng* priceCond,
                              std::optional<Json>& planCfg) const;
};
