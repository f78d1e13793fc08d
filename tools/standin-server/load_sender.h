#pragma once
#include "core/json.h"
#include "dice.h"
#include "record_book.h"

#include <QByteArray>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

namespace standin {

// The load of the switch feed.rate: small price moves on the main-line price records of the book,
// written straight into the text of deltas items (no JSON tree per record), so that the stand-in
// can push hundreds of thousands of records per second.
//
// The moves are kept per record ("lane") and written back into the book in one go (sync): before
// every snapshot, before the lanes are rebuilt and about once a second, so that a snapshot holds
// everything up to its "seq" and the odds history gets one point per moved record and second.
class LoadSender {
public:
    explicit LoadSender(RecordBook& book, uint64_t seed = 1) : book_(book), rng_(seed) {}

    // Files one moved record into the book, the history and the freshness figures.
    std::function<void(const Json&)> file;

    // Appends n items numbered from firstSeq, joined by ",", to out; returns how many were made
    // (0 when the book holds no price record to move).
    int make(int n, qint64 firstSeq, qint64 nowMs, QByteArray& out);

    // A record that went out the ordinary way: a lane of that key takes its prices.
    void observe(const std::string& key, const Json& rec);

    // Files every moved record that the book still holds.
    void sync();

    size_t laneCount() const { return lanes_.size(); }

private:
    struct Lane {
        std::string key;
        Json rec;         // the record as the book had it
        std::string head; // {"m":…,"mk":…,"b":…,"l":…,"p":[
        std::vector<double> p;
        qint64 t = 0; // time of the last move
        bool moved = false;
    };

    void rebuild();

    RecordBook& book_;
    Dice rng_;
    std::vector<Lane> lanes_;
    std::unordered_map<std::string, size_t> byKey_;
    quint64 builtRev_ = ~quint64(0);
};

} // namespace standin
