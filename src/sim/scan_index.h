#pragma once
// The scan's view of the store for one step: the main-line quotes grouped by (market, book) in
// the store's insertion order, and per match the quotes of each market by book, its live state,
// metadata and a few facts computed once per step. Built in one walk; valid only while the store
// is unchanged (the engine builds it for a step and drops it afterwards).
#include "core/store.h"
#include "sim/engine.h"

#include <QString>
#include <array>
#include <optional>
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

struct ScanIndex {
    // A quote's line and first two prices copied at the build, so that passes over many quotes
    // (other bookmakers, tracks, water history) read one compact array instead of each quote.
    struct Prices2 {
        const Q* q;
        double l;
        double p0, p1;
        int np; // number of prices
    };
    struct BookQuote : Prices2 {
        int book;
    };
    struct MarketGroup {
        int mk;
        std::vector<BookQuote> books; // in store order
    };
    struct MatchInfo {
        const QString* m = nullptr;
        const Live* live = nullptr;
        const Meta* meta = nullptr;
        const std::vector<double>* tech = nullptr;
        bool susp = false; // the match has a suspension entry
        bool jc = false;
        std::vector<MarketGroup> markets;
        // Computed on first use within the step.
        bool localDone = false;
        int weekday = 0;      // 1 Monday .. 7 Sunday; 0 without a kick-off
        int kickMinutes = -1; // local minutes of the day
        int kickHour = -1;
        bool dayDone = false;
        int day = 0; // Store::dayOf of the kick-off
        bool namesDone = false;
        QString home, away;
        // Store::openOdds of the match by book id, looked up on first use within the step.
        std::vector<std::pair<int, const std::vector<double>*>> opens;

        const MarketGroup* market(int mk) const
        {
            for (const MarketGroup& g : markets)
                if (g.mk == mk)
                    return &g;
            return nullptr;
        }
        const BookQuote* quote(int mk, int book) const
        {
            if (const MarketGroup* g = market(mk))
                for (const BookQuote& bq : g->books)
                    if (bq.book == book)
                        return &bq;
            return nullptr;
        }
    };
    struct Entry : Prices2 {
        const QString* key; // the store's quote key
        int match;          // index into matches
    };
    struct Bucket {
        int mk;
        int book;
        std::vector<Entry> entries;
    };

    qint64 dataRev = -1;
    TextIds mks, books;
    std::vector<MatchInfo> matches;
    std::vector<Bucket> buckets;
    std::vector<std::vector<int>> bucketAt; // [mk][book] -> bucket, -1 for none

    void build(const Store& store);
    const Bucket* bucket(const QString& mk, const QString& book) const;
};

class Plan;
struct Rng;

// Where a market's line and prices sit in a match's opening list; -1 for a market it lacks.
int openOffset(const QString& mk);

// One candidate being valued: its match and its index entry.
struct ScanAt {
    ScanIndex::MatchInfo* mi;
    const ScanIndex::Entry* e;
    // Found while valuing the quote, reused for its side values.
    mutable const std::vector<double>* open = nullptr;
    mutable const WP* base = nullptr;
};

// What one scan call prepares once from its plan.
struct ScanRun {
    const Plan* plan = nullptr;
    qint64 nowMs = 0;
    bool live = false, ou = false, half = false;
    QStringList books;   // the other-books pass's list
    QString trackKey;    // "ah|" + book
    QString ouTrackKey;  // "ou|" + book
    QString crownKey;    // "ah|皇冠"
    int mk = -1, book = -1, ahId = -1, ouId = -1; // ids in the index
    int openOff = -1; // where the plan's market sits in an opening list; -1 for none
    std::vector<char> otherBook; // by book id: counted by the other-books pass
    struct Cond {
        int idx;
        const Rng* rng;
        bool hasDir;
        QString key;
        QString label;
    };
    std::vector<Cond> conds; // switched-on conditions in table order
};
