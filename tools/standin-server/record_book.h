#pragma once
#include "core/json.h"

#include <QtGlobal>
#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

namespace standin {

// True for "meta", "ev", "tech", "stat", "susp", "open" and "score".
bool isControlKind(const std::string& mk);
bool isAltMarket(const std::string& mk);
// The key a client files the record under: match, kind and source or bookmaker, plus the line
// for alternative lines. Records without a usable match or kind give "".
std::string recordKey(const Json& rec);
std::string textField(const Json& rec, const char* key);
double lineOf(const Json& rec);
std::string lineText(double l);

// The current state of the feed: every live price record and every current control record.
// It is what a snapshot carries. A record with a non-empty "p" sets its key, an empty one removes it.
class RecordBook {
public:
    void apply(const Json& rec);
    void clear();
    void removeMatch(const std::string& m);
    size_t size() const { return entries_.size(); }
    const Json* find(const std::string& key) const;
    // Raised whenever a key comes or goes (not when a record of a kept key changes).
    quint64 keysRev() const { return keysRev_; }
    // Every entry with its key, in no particular order.
    template <class Fn> void forEach(Fn fn) const
    {
        for (const auto& [key, e] : entries_)
            fn(key, e.rec);
    }

    // The records of one match, in snapshot order.
    std::vector<const Json*> matchRecords(const std::string& m) const;
    // All records in snapshot order: matches by first appearance; per match primary meta, jc
    // meta, fallback meta, score, ev, stat, tech, susp, open, then prices by market and bookmaker.
    Json snapshotQuotes(const std::vector<std::string>& bookOrder) const;

private:
    struct Entry {
        Json rec;
        std::string m;
        quint64 seq = 0;
    };
    std::unordered_map<std::string, Entry> entries_;
    std::unordered_map<std::string, std::pair<quint64, int>> matches_; // first seq, record count
    quint64 seq_ = 0;
    quint64 keysRev_ = 0;
};

struct HistPoint {
    std::string b;
    qint64 t = 0;
    double l = 0;
    std::vector<double> p;
};

// Odds history behind /api/history: every change of every main-line price record, and the
// score log [home goals, away goals, home reds * 100 + away reds] of each match.
class HistoryRecorder {
public:
    static constexpr qint64 kKeepMs = 168LL * 3600 * 1000;

    void record(const Json& rec, qint64 nowMs);
    // Points with t >= now - hours, of one bookmaker when book is not empty, ascending by time;
    // the newest `limit` when there are more.
    std::vector<HistPoint> query(const std::string& m, const std::string& market, const std::string& book, double hours,
                                 qint64 limit, qint64 nowMs) const;
    void prune(qint64 nowMs);
    size_t pointCount() const;

private:
    std::unordered_map<std::string, std::deque<HistPoint>> series_; // m + "\x1f" + market
    std::unordered_map<std::string, HistPoint> last_;               // m, market, b
};

} // namespace standin
