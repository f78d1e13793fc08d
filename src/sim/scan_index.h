#pragma once
// The scan's view of the store for one step: the main-line quotes grouped by (market, book) in
// the store's insertion order, and per match the quotes of each market by book, its live state,
// metadata and a few facts computed once per step. Built in one walk; valid only while the store
// is unchanged (the engine builds it for a step and drops it afterwards).
#include "core/store.h"

#include <QString>
#include <optional>
#include <vector>

struct ScanIndex {
    struct BookQuote {
        const QString* book;
        const Q* q;
    };
    struct MarketGroup {
        const QString* mk;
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
        int weekday = 0;     // 1 Monday .. 7 Sunday; 0 without a kick-off
        int kickMinutes = -1; // local minutes of the day
        int kickHour = -1;
        bool dayDone = false;
        int day = 0; // Store::dayOf of the kick-off
        bool namesDone = false;
        QString home, away;

        const Q* quote(const QString& mk, const QString& book) const;
        const MarketGroup* market(const QString& mk) const;
    };
    struct Entry {
        const QString* key; // the store's quote key
        const Q* q;
        int match; // index into matches
    };
    struct Bucket {
        const QString* mk;
        const QString* book;
        std::vector<Entry> entries;
    };

    qint64 dataRev = -1;
    std::vector<MatchInfo> matches;
    std::vector<Bucket> buckets;

    void build(const Store& store);
    const Bucket* bucket(const QString& mk, const QString& book) const;
};

class Plan;
struct Rng;

// One candidate being valued: its match and its index entry.
struct ScanAt {
    ScanIndex::MatchInfo* mi;
    const ScanIndex::Entry* e;
};

// What one scan call prepares once from its plan.
struct ScanRun {
    const Plan* plan = nullptr;
    qint64 nowMs = 0;
    bool live = false, ou = false, half = false;
    QStringList books;   // the other-books pass's list
    QString trackKey;    // "ah|" + book
    QString crownKey;    // "ah|皇冠"
    struct Cond {
        int idx;
        const Rng* rng;
        bool hasDir;
        QString key;
        QString label;
    };
    std::vector<Cond> conds; // switched-on conditions in table order
};
