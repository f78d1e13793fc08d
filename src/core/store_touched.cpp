#include "core/store.h"

#include <algorithm>

// The touched set. Every write of the ingest notes its quote slot and match in a journal; each
// TouchCursor reads the journal from where it last stopped. Entries are not deduplicated while
// they are written (a push per record is all the ingest pays); a take lists each slot once.

namespace {

constexpr quint32 kAltBit = 0x80000000u;

quint64 entry(quint32 quote, quint32 match) { return quint64(match) << 32 | quote; }

} // namespace

TouchCursor::TouchCursor(const Store& store) : m_store(&store) { store.m_cursors.push_back(this); }

TouchCursor::~TouchCursor()
{
    if (!m_store)
        return;
    auto& list = m_store->m_cursors;
    list.erase(std::find(list.begin(), list.end(), this));
    if (list.empty()) {
        // Nobody reads the journal: drop it, and let the next cursor start with a full change.
        m_store->m_journalBase += m_store->m_journal.size() + 1;
        m_store->m_journal.clear();
    }
}

StoreChanges TouchCursor::take()
{
    if (!m_store)
        return {};
    return m_store->takeChanges(*this);
}

StoreChanges Store::takeChanges(TouchCursor& cursor) const
{
    StoreChanges out;
    const quint64 end = m_journalBase + m_journal.size();
    if (cursor.m_at >= m_journalBase) {
        out.full = false;
        if (++m_seenGen == 0) { // wrapped: forget the old marks
            for (auto& v : m_seenQuote)
                std::fill(v.begin(), v.end(), 0);
            std::fill(m_seenMatch.begin(), m_seenMatch.end(), 0);
            m_seenGen = 1;
        }
        auto firstTime = [&](std::vector<quint32>& seen, quint32 i) {
            if (i >= seen.size())
                seen.resize(std::max<size_t>(i + 1, seen.size() * 2), 0);
            if (seen[i] == m_seenGen)
                return false;
            seen[i] = m_seenGen;
            return true;
        };
        for (size_t k = size_t(cursor.m_at - m_journalBase); k < m_journal.size(); ++k) {
            const quint64 e = m_journal[k];
            const auto quote = quint32(e);
            const auto match = quint32(e >> 32);
            if (quote != kNoQuote) {
                const auto map = quote & kAltBit ? QuoteSlot::Alt : QuoteSlot::Main;
                const quint32 index = quote & ~kAltBit;
                if (firstTime(m_seenQuote[map], index))
                    out.quotes.push_back(QuoteSlot{map, index});
            }
            if (match != kNoMatch && firstTime(m_seenMatch, match))
                out.matches.push_back(match);
        }
    }
    cursor.m_at = end;
    trimJournal();
    return out;
}

void Store::trimJournal() const
{
    // Entries every cursor has read go, once they are at least half of the journal.
    quint64 oldest = m_journalBase + m_journal.size();
    for (const TouchCursor* c : m_cursors)
        oldest = std::min(oldest, std::max(c->m_at, m_journalBase));
    const size_t read = size_t(oldest - m_journalBase);
    if (read == 0 || read * 2 < m_journal.size())
        return;
    m_journal.erase(m_journal.begin(), m_journal.begin() + qsizetype(read));
    m_journalBase = oldest;
}

void Store::markFull()
{
    // Past every cursor: each reads a full change next.
    m_journalBase += m_journal.size() + 1;
    m_journal.clear();
}

void Store::fixtureWrites()
{
    markFull();
    for (int map : {QuoteSlot::Main, QuoteSlot::Alt}) {
        ++m_structureRev[map];
        m_quoteMatch[map].clear();
    }
    resetSlotLog();
    m_compactions[0] = m_quotes.table().compactions();
    m_compactions[1] = m_altQuotes.table().compactions();
}

void Store::structureMoved(QuoteSlot::Map map)
{
    ++m_structureRev[map];
    const size_t now = (map == QuoteSlot::Alt ? m_altQuotes : m_quotes).table().compactions();
    if (now != m_compactions[map]) {
        m_compactions[map] = now;
        m_quoteMatch[map].clear(); // renumbered: found again by key when next asked
        resetSlotLog();
        markFull();
    }
}

quint32 Store::matchOfKey(const QString& m) const { return quint32(m_matchIds.insert(m).first.index()); }

quint32 Store::matchSlot(const QString& m) const
{
    const auto it = m_matchIds.find(m);
    return it == m_matchIds.end() ? kNoMatch : quint32(it.index());
}

const QString& Store::matchKey(quint32 slot) const
{
    static const QString none;
    const auto& t = m_matchIds.table();
    return slot < t.slotCount() ? t.slot(slot).v : none;
}

const Q* Store::quoteAt(QuoteSlot slot) const
{
    const auto& t = (slot.map == QuoteSlot::Alt ? m_altQuotes : m_quotes).table();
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
    std::vector<quint32>& known = m_quoteMatch[map];
    if (index < known.size() && known[index] != kNoMatch)
        return known[index];
    const quint32 match = matchOfKey(q->m);
    if (index >= known.size())
        known.resize(std::max(index + 1, (map == QuoteSlot::Alt ? m_altQuotes : m_quotes).table().slotCount()),
                     kNoMatch);
    known[index] = match;
    return match;
}

quint32 Store::matchOf(QuoteSlot slot) const { return matchOfSlot(slot.map, slot.index); }

void Store::touchQuote(QuoteSlot::Map map, size_t index, const QString& m, bool inserted)
{
    if (!inserted && !journaling())
        return; // the quote's match was given when it came in
    std::vector<quint32>& known = m_quoteMatch[map];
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
        std::max(kJournalMin, 2 * (m_quotes.table().slotCount() + m_altQuotes.table().slotCount() + m_matchIds.size()));
    if (m_journal.size() >= bound) [[unlikely]] {
        trimJournal();
        if (m_journal.size() >= bound / 2) {
            const size_t drop = m_journal.size() - bound / 2;
            m_journal.erase(m_journal.begin(), m_journal.begin() + qsizetype(drop));
            m_journalBase += drop; // the cursors before the new base read a full change
        }
    }
    m_journal.push_back(e);
}
