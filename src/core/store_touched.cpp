#include "core/store.h"

#include <algorithm>

// The touched set. Every write of the ingest notes its quote slot and match in a journal; each
// TouchCursor reads the journal from where it last stopped. Entries are not deduplicated while
// they are written (a push per record is all the ingest pays); a take lists each slot once.

namespace {

constexpr quint32 kAltBit = 0x80000000u;

quint64 entry(quint32 quote, quint32 match) { return quint64(match) << 32 | quote; }

} // namespace

TouchCursor::TouchCursor(const Store& store, bool displayApart) : store_(&store), displayApart_(displayApart)
{
    store.cursors_.push_back(this);
}

TouchCursor::~TouchCursor()
{
    if (!store_)
        return;
    auto& list = store_->cursors_;
    list.erase(std::find(list.begin(), list.end(), this));
    if (list.empty()) {
        // Nobody reads the journal: drop it, and let the next cursor start with a full change.
        store_->journalBase_ += store_->journal_.size() + 1;
        store_->journal_.clear();
    }
}

StoreChanges TouchCursor::take()
{
    if (!store_)
        return {};
    return store_->takeChanges(*this);
}

StoreChanges Store::takeChanges(TouchCursor& cursor) const
{
    StoreChanges out;
    const quint64 end = journalBase_ + journal_.size();
    if (cursor.at_ >= journalBase_) {
        out.full = false;
        if (++seenGen_ == 0) { // wrapped: forget the old marks
            for (auto& v : seenQuote_)
                std::fill(v.begin(), v.end(), 0);
            std::fill(seenMatch_.begin(), seenMatch_.end(), 0);
            seenGen_ = 1;
        }
        auto firstTime = [&](std::vector<quint32>& seen, quint32 i) {
            if (i >= seen.size())
                seen.resize(std::max<size_t>(i + 1, seen.size() * 2), 0);
            if (seen[i] == seenGen_)
                return false;
            seen[i] = seenGen_;
            return true;
        };
        for (size_t k = size_t(cursor.at_ - journalBase_); k < journal_.size(); ++k) {
            const quint64 e = journal_[k];
            const auto quote = quint32(e);
            const auto match = quint32(e >> 32);
            if (quote != kNoQuote) {
                const auto map = quote & kAltBit ? QuoteSlot::Alt : QuoteSlot::Main;
                const quint32 index = quote & ~kAltBit;
                if (firstTime(seenQuote_[map], index))
                    out.quotes.push_back(QuoteSlot{map, index});
            }
            if (match == kDisplayMark && quote == kNoQuote) {
                if (!cursor.displayApart_) {
                    out = StoreChanges{};
                    break;
                }
                out.display = true;
                continue;
            }
            if (match != kNoMatch && firstTime(seenMatch_, match))
                out.matches.push_back(match);
        }
    }
    cursor.at_ = end;
    trimJournal();
    return out;
}

void Store::trimJournal() const
{
    // Entries every cursor has read go, once they are at least half of the journal.
    quint64 oldest = journalBase_ + journal_.size();
    for (const TouchCursor* c : cursors_)
        oldest = std::min(oldest, std::max(c->at_, journalBase_));
    const size_t read = size_t(oldest - journalBase_);
    if (read == 0 || read * 2 < journal_.size())
        return;
    journal_.erase(journal_.begin(), journal_.begin() + qsizetype(read));
    journalBase_ = oldest;
}

void Store::markFull()
{
    // Past every cursor: each reads a full change next.
    journalBase_ += journal_.size() + 1;
    journal_.clear();
}

void Store::markDisplay()
{
    if (journaling())
        journalPush(entry(kNoQuote, kDisplayMark));
}

void Store::fixtureWrites()
{
    markFull();
    for (int map : {QuoteSlot::Main, QuoteSlot::Alt}) {
        ++structureRev_[map];
        quoteMatch_[map].clear();
    }
    resetSlotLog();
    compactions_[0] = quotes_.table().compactions();
    compactions_[1] = altQuotes_.table().compactions();
}

void Store::structureMoved(QuoteSlot::Map map)
{
    ++structureRev_[map];
    const size_t now = (map == QuoteSlot::Alt ? altQuotes_ : quotes_).table().compactions();
    if (now != compactions_[map]) {
        compactions_[map] = now;
        quoteMatch_[map].clear(); // renumbered: found again by key when next asked
        resetSlotLog();
        markFull();
    }
}

quint32 Store::matchOfKey(const QString& m) const { return quint32(matchIds_.insert(m).first.index()); }

quint32 Store::matchSlot(const QString& m) const
{
    const auto it = matchIds_.find(m);
    return it == matchIds_.end() ? kNoMatch : quint32(it.index());
}

const QString& Store::matchKey(quint32 slot) const
{
    static const QString none;
    const auto& t = matchIds_.table();
    return slot < t.slotCount() ? t.slot(slot).v : none;
}

const Q* Store::quoteAt(QuoteSlot slot) const
{
    const auto& t = (slot.map == QuoteSlot::Alt ? altQuotes_ : quotes_).table();
    if (slot.index >= t.slotCount())
        return nullptr;
    const auto& sl = t.slot(slot.index);
    return sl.live ? sl.v.second.get() : nullptr;
}

quint32 Store::matchOfSlot(QuoteSlot::Map map, size_t index) const
{
    const Q* q = quoteAt(QuoteSlot{map, quint32(index)});
    if (!q)
        return kNoMatch;
    std::vector<quint32>& known = quoteMatch_[map];
    if (index < known.size() && known[index] != kNoMatch)
        return known[index];
    const quint32 match = matchOfKey(q->m);
    if (index >= known.size())
        known.resize(std::max(index + 1, (map == QuoteSlot::Alt ? altQuotes_ : quotes_).table().slotCount()), kNoMatch);
    known[index] = match;
    return match;
}

quint32 Store::matchOf(QuoteSlot slot) const { return matchOfSlot(slot.map, slot.index); }

void Store::touchQuote(QuoteSlot::Map map, size_t index, const QString& m, bool inserted)
{
    if (!inserted && !journaling())
        return; // the quote's match was given when it came in
    std::vector<quint32>& known = quoteMatch_[map];
    quint32 match = index < known.size() && !inserted ? known[index] : kNoMatch;
    if (match == kNoMatch) {
        match = matchOfKey(m);
        if (index >= known.size())
            known.resize(std::max(index + 1, known.size() * 2), kNoMatch);
        known[index] = match;
    }
    if (journaling())
        journalPush(entry(quint32(index) | (map == QuoteSlot::Alt ? kAltBit : 0), match));
}

void Store::touchMatch(const QString& m)
{
    const quint32 match = matchOfKey(m);
    if (journaling())
        journalPush(entry(kNoQuote, match));
}

void Store::journalPush(quint64 e)
{
    // Bounded by the store's size: a cursor that is further behind than twice the slots would
    // read about as much as a full change makes it read, and gets one.
    const size_t bound =
        std::max(kJournalMin, 2 * (quotes_.table().slotCount() + altQuotes_.table().slotCount() + matchIds_.size()));
    if (journal_.size() >= bound) [[unlikely]] {
        trimJournal();
        if (journal_.size() >= bound / 2) {
            const size_t drop = journal_.size() - bound / 2;
            journal_.erase(journal_.begin(), journal_.begin() + qsizetype(drop));
            journalBase_ += drop; // the cursors before the new base read a full change
        }
    }
    journal_.push_back(e);
}
