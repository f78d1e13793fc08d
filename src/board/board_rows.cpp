#include "board/board_rows.h"

#include "core/clock.h"
#include "core/markets.h"

#include <QDateTime>
#include <QHash>
#include <QThreadPool>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numeric>

using Entry = BoardRowList::Entry;

namespace {

constexpr qint64 kBucketMs = 30000;
constexpr size_t kMaxOwnLines = 4;
// Old rows that still hold more quote references than this (few were taken over: the settings
// changed or the store was cleared) are dropped on a pool thread: letting them go touches every
// quote, long out of cache, and may free them. Otherwise freeing them here is cheaper than on a
// thread that competes with this one for the allocator.
constexpr size_t kFreeAsideRefs = 4096;
constexpr quint32 kNone = Store::kNoMatch;

const QString kOther = QStringLiteral("其他");

const QStringList& builtInBooks()
{
    static const QStringList list = {
        QStringLiteral("皇冠"),  QStringLiteral("澳门"),  QStringLiteral("沙巴"),  QStringLiteral("马会"),
        QStringLiteral("1XBET"), QStringLiteral("bet365"), QStringLiteral("易胜博"), QStringLiteral("韦德"),
        QStringLiteral("利记"),  QStringLiteral("188BET"), QStringLiteral("10bet"),  QStringLiteral("盈丰"),
        QStringLiteral("立博"),
    };
    return list;
}

void shareMarket(QString& mk)
{
    if (const QString* k = sharedMarketText(mk))
        mk = *k;
}

// The quotes live all over the heap: while a quote table is walked in order, the quote 16 slots
// ahead is fetched (its texts, line and prices).
template <class Map, class It>
void prefetchAhead(const Map& quotes, const It& it)
{
    const size_t ahead = it.index() + 16;
    if (ahead >= quotes.table().slotCount())
        return;
    const auto& sl = quotes.table().slot(ahead);
    if (sl.live && sl.v.second) {
        const char* p = reinterpret_cast<const char*>(sl.v.second.get());
        __builtin_prefetch(p);
        __builtin_prefetch(p + 64);
        __builtin_prefetch(p + 120);
    }
}

// A quote of one of the board's markets with what the rows need of it, so that laying out a match
// reads no quote again. Kept from computation to computation: a slot the store wrote is read again.
struct Link {
    const Q* q;
    double l;
    std::array<double, 3> p; // the first prices
    quint32 slot;            // in its map
    int book : 29;
    unsigned np : 3; // how many prices the quote has; kManyPrices: read the quote
    quint8 mi;       // the market's place among the board's markets
};
constexpr unsigned kManyPrices = 7;

int priceCount(const Link& k)
{
    return k.np < kManyPrices ? int(k.np) : int(k.q->p.size());
}

double priceAt(const Link& k, int j)
{
    return j < 3 ? k.p[size_t(j)] : k.q->p[j];
}

[[gnu::always_inline]] inline void setLink(Link& k, const Q& q, quint32 slot, int book, int mi)
{
    k.q = &q;
    k.l = q.l;
    const qsizetype n = q.p.size();
    k.np = unsigned(std::min<qsizetype>(n, kManyPrices));
    for (qsizetype j = 0, m = std::min<qsizetype>(n, 3); j < m; ++j)
        k.p[size_t(j)] = q.p[j];
    k.slot = slot;
    k.book = book;
    k.mi = quint8(mi);
}

// The bookmaker codes as small numbers, from one full computation to the next. The store keeps
// one text per code, so a cache keyed by the text's address settles nearly every lookup without
// reading it. The line rows' keys point into texts, which the rows hold.
class BookIds {
public:
    explicit BookIds(const OSet<QString>& hiddenBooks)
        : texts(std::make_shared<std::vector<QString>>()), m_hidden(hiddenBooks)
    {
    }

    [[gnu::always_inline]] int of(const QString& b)
    {
        const QChar* p = b.constData();
        Hit& hit = m_cache[(uintptr_t(p) >> 4 ^ uintptr_t(b.size())) & (m_cache.size() - 1)];
        if (hit.p == p && hit.n == b.size())
            return hit.id;
        auto it = m_byText.find(b);
        int id;
        if (it != m_byText.end()) {
            id = it->second;
        } else {
            id = int(texts->size());
            texts->push_back(b);
            // A moved text keeps its characters where they are: keys made now stay valid.
            keys.push_back(QString::fromRawData(texts->back().constData(), b.size()));
            hidden.push_back(m_hidden.contains(b));
            m_byText.insert_or_assign(b, id);
        }
        hit = Hit{p, b.size(), id};
        return id;
    }

    // -1 for a code no quote has had.
    int find(const QString& b) const
    {
        const auto it = m_byText.find(b);
        return it == m_byText.end() ? -1 : it->second;
    }

    size_t size() const { return keys.size(); }

    std::shared_ptr<std::vector<QString>> texts;
    std::vector<QString> keys; // per bookmaker: its code without a count of its own, into texts
    std::vector<char> hidden;

private:
    struct Hit {
        const QChar* p = nullptr;
        qsizetype n = -1;
        int id = -1;
    };
    const OSet<QString>& m_hidden;
    std::array<Hit, 64> m_cache{};
    OMap<QString, int> m_byText;
};

// The sort key of a row, taken as it is made: live first (furthest on first), then kick-off,
// league and match key.
struct RowKey {
    bool live = false;
    double progress = 0;
    qint64 kickoff = 0;
    int league = -1; // into the leagues' ranks
};

// One match of the store (by its match slot): its quotes of the board's markets and its row.
struct Group {
    std::vector<Link> main; // main quotes, by slot: the order of the store's `quotes`
    std::vector<Link> alt;  // alternative lines (more than one line a market), by slot
    std::shared_ptr<Entry> row; // null when the match has no row
    std::vector<int> books;     // the bookmakers its row shows
    RowKey key;
    int league = -1;    // its league when it is on the tab (and so in `leagues`), else -1
    bool watch = false; // in play at its layout: its progress and the stale rule move with time
    bool stale = false; // dropped by the stale rule
    bool dirty = false; // to be laid out again
};

double progressOf(const Live& st)
{
    switch (st.phase()) {
    case 1:
        return st.minNow();
    case 2:
        return 45.5;
    case 3:
        return 46 + std::clamp(st.minNow() - 45, 0.0, 60.0);
    case 4:
        return 120;
    default:
        return 0;
    }
}

// A second half that should long be over, with no news for ten minutes, is stale.
bool staleAt(const Live& st, qint64 now)
{
    if (st.phase() != 3)
        return false;
    const qint64 age = now - st.recvMs;
    return st.minute + double(age) / 60000.0 >= 110 && age >= 600000;
}

// Stable order of line indices by distance from the main line (into idx, reused).
void byDistance(const std::vector<double>& lines, double mainLine, std::vector<size_t>& idx)
{
    idx.resize(lines.size());
    std::iota(idx.begin(), idx.end(), 0);
    // Insertion sort: a handful of lines, and it is stable.
    for (size_t i = 1; i < idx.size(); ++i) {
        const size_t v = idx[i];
        const double d = std::fabs(lines[v] - mainLine);
        size_t j = i;
        while (j > 0 && std::fabs(lines[idx[j - 1]] - mainLine) > d) {
            idx[j] = idx[j - 1];
            --j;
        }
        idx[j] = v;
    }
}

enum class Tab { Jc, Live, Today, Early, All };

Tab tabOf(const QString& tab)
{
    return tab == u"jc"      ? Tab::Jc
           : tab == u"live"  ? Tab::Live
           : tab == u"today" ? Tab::Today
           : tab == u"early" ? Tab::Early
                             : Tab::All;
}

QDate boardDay(qint64 now) { return QDateTime::fromMSecsSinceEpoch(now - 43200000).date(); }

bool sameKeys(const OSet<QString>& a, const OSet<QString>& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

const OSet<QString>& focusOf(const DisplaySettings& d)
{
    static const OSet<QString> none;
    const auto it = d.focusByTab.find(d.tab);
    return it == d.focusByTab.end() ? none : it->second;
}

// The quote references of a new row. The match's previous row, when nobody else holds it any
// more, hands its references over (moved, not counted again; the counts lie in quotes long out of
// cache) as its quotes come by in the same order as last time.
class RefKeeper {
public:
    RefKeeper(std::vector<QConstRef>& keep, Entry* old) : m_keep(keep), m_old(old)
    {
        if (m_old)
            m_keep.reserve(m_old->keep.size());
    }

    bool hasOld() const { return m_old != nullptr; }
    size_t moved() const { return m_moved; }

    void take(const Q* q, const QRef& ref)
    {
        if (m_old) {
            std::vector<QConstRef>& was = m_old->keep;
            const size_t end = std::min(was.size(), m_at + 16);
            for (size_t j = m_at; j < end; ++j) {
                if (was[j].get() == q) {
                    m_keep.push_back(std::move(was[j]));
                    m_at = j + 1;
                    ++m_moved;
                    return;
                }
            }
        }
        m_keep.push_back(ref);
    }

private:
    std::vector<QConstRef>& m_keep;
    Entry* m_old;
    size_t m_at = 0;
    size_t m_moved = 0;
};

} // namespace

// The kept grouping of one store under one set of display settings: the groups by match slot,
// which group holds each quote slot, the bookmakers, leagues and the counts behind `books` and
// `leagues`. Made anew by a full computation; brought up to date by the touched set otherwise.
class BoardRows::Index {
public:
    Index(Store& s, qint64 now)
        : m_s(s), m_display(s.display), m_focus(focusOf(s.display)), m_serverBooks(s.serverBooks),
          m_today(boardDay(now)), m_now(now), m_books(m_display.hiddenBooks), m_tab(tabOf(m_display.tab))
    {
        m_mks = m_display.market.split(u'+');
        for (QString& mk : m_mks)
            shareMarket(mk);
        m_nm = int(m_mks.size());
        for (const QString& mk : m_mks) {
            m_altMks.append(mk + Markets::kAltSuffix.toString());
            shareMarket(m_altMks.back());
            m_is1x2.push_back(Markets::is1x2(mk));
        }
        m_alt = m_display.numLines > 1;
        m_needle = m_display.search.trimmed().toLower();
    }

    // The settings the rows were made for are still the store's, and it is the same day.
    bool fits(qint64 now) const
    {
        const DisplaySettings& d = m_s.display;
        return d.market == m_display.market && d.numLines == m_display.numLines && d.tab == m_display.tab
            && d.commonOnly == m_display.commonOnly && d.favsOnly == m_display.favsOnly
            && d.search == m_display.search && d.bookOrder == m_display.bookOrder
            && sameKeys(d.hiddenL, m_display.hiddenL) && sameKeys(d.hiddenM, m_display.hiddenM)
            && sameKeys(d.favs, m_display.favs) && sameKeys(d.hiddenBooks, m_display.hiddenBooks)
            && sameKeys(focusOf(d), m_focus) && m_s.serverBooks == m_serverBooks && boardDay(now) == m_today;
    }

    // Everything from the store; the rows of old (the index before, if any) hand over their
    // references where they can.
    void buildAll(Index* old)
    {
        collectMain();
        if (m_alt)
            collectAlt(); // alternative lines are only read with more than one line per market
        // Lottery matches without quotes still get a row on their tab.
        if (m_tab == Tab::Jc)
            for (const QString& m : m_s.jcSet)
                if (const quint32 ms = m_s.matchSlot(m); ms != kNone)
                    groupAt(ms);
        fitBooks();
        for (size_t ms = 0; ms < m_groups.size(); ++ms) {
            Group& g = m_groups[ms];
            if (g.main.empty() && m_tab != Tab::Jc)
                continue; // no main quote of a shown market: no row
            std::shared_ptr<Entry> was;
            if (old && ms < old->m_groups.size())
                was = old->m_groups[ms].row;
            layOut(quint32(ms), g, was, old);
        }
    }

    // The quote slots and matches the store touched.
    void update(const StoreChanges& changes, qint64 now)
    {
        m_now = now;
        for (const QuoteSlot& slot : changes.quotes)
            retake(slot);
        for (const quint32 ms : changes.matches)
            markDirty(ms);
        // Rows in play move with the clock: their progress, and a second half may go stale.
        for (size_t ms = 0; ms < m_groups.size(); ++ms) {
            Group& g = m_groups[ms];
            if (!g.watch || g.dirty)
                continue;
            const auto it = m_s.live.find(m_s.matchKey(quint32(ms)));
            if (it == m_s.live.end() || staleAt(it->second, now) != g.stale) {
                markDirty(quint32(ms));
                continue;
            }
            if (g.row)
                g.key.progress = progressOf(it->second);
        }
        fitBooks();
        for (const quint32 ms : m_dirty) {
            Group& g = m_groups[ms];
            g.dirty = false;
            std::shared_ptr<Entry> was = g.row;
            layOut(ms, g, was, this);
        }
        m_dirty.clear();
    }

    // The rows in board order; also sets the store's books and leagues.
    RowsRef publish()
    {
        freeRetired();
        if (m_leaguesDirty)
            rankLeagues();
        m_order.clear();
        for (size_t ms = 0; ms < m_groups.size(); ++ms)
            if (m_groups[ms].row)
                m_order.push_back(quint32(ms));
        std::sort(m_order.begin(), m_order.end(), [&](quint32 a, quint32 b) {
            const RowKey& x = m_groups[a].key;
            const RowKey& y = m_groups[b].key;
            if (x.live != y.live)
                return x.live;
            if (x.live && x.progress != y.progress)
                return x.progress > y.progress;
            if (x.kickoff != y.kickoff)
                return x.kickoff < y.kickoff;
            if (x.league != y.league)
                return m_leagueRank[size_t(x.league)] < m_leagueRank[size_t(y.league)];
            return m_groups[a].row->row.id < m_groups[b].row->row.id;
        });
        auto list = std::make_shared<BoardRowList>();
        list->m_rows.reserve(m_order.size());
        for (const quint32 ms : m_order)
            list->m_rows.push_back(m_groups[ms].row);
        if (m_booksDirty)
            orderBooks();
        m_s.books = m_bookList;
        m_s.leagues = m_leagueList;
        return list;
    }

    // References the rows hold that nothing took over.
    size_t refs() const { return m_refs; }

private:
    Group& groupAt(quint32 ms)
    {
        if (ms >= m_groups.size())
            m_groups.resize(std::max<size_t>(ms + 1, m_s.matchCount()));
        return m_groups[ms];
    }

    void markDirty(quint32 ms)
    {
        Group& g = groupAt(ms);
        if (!g.dirty) {
            g.dirty = true;
            m_dirty.push_back(ms);
        }
    }

    [[gnu::always_inline]] int marketIndex(const QString& mk, const QStringList& names) const
    {
        for (int i = 0; i < m_nm; ++i)
            if (sameText(mk, names[i]))
                return i;
        return -1;
    }

    // The market of an alternative quote among the board's, -1 when none or a 1X2 one.
    [[gnu::always_inline]] int altIndex(const QString& mk) const
    {
        const int mi = marketIndex(mk, m_altMks);
        return mi >= 0 && !m_is1x2[size_t(mi)] ? mi : -1;
    }

    std::vector<quint32>& ownersOf(QuoteSlot::Map map, size_t count)
    {
        std::vector<quint32>& owners = m_owner[map];
        if (owners.size() < count)
            owners.resize(std::max(count, owners.size() * 2), kNone);
        return owners;
    }

    // Main quotes by match and market, in the order of `quotes`.
    void collectMain()
    {
        const auto& quotes = m_s.quotes;
        std::vector<quint32>& owners = ownersOf(QuoteSlot::Main, quotes.table().slotCount());
        for (auto it = quotes.begin(); it != quotes.end(); ++it) {
            prefetchAhead(quotes, it);
            const Q& q = *it->second;
            const int mi = marketIndex(q.mk, m_mks);
            if (mi < 0)
                continue;
            const auto slot = quint32(it.index());
            const quint32 ms = m_s.matchOf(QuoteSlot{QuoteSlot::Main, slot});
            setLink(groupAt(ms).main.emplace_back(), q, slot, m_books.of(q.b), mi);
            owners[slot] = ms;
        }
    }

    // Alternative lines by match and market, in the order of `altQuotes`.
    void collectAlt()
    {
        const auto& altQuotes = m_s.altQuotes;
        std::vector<quint32>& owners = ownersOf(QuoteSlot::Alt, altQuotes.table().slotCount());
        for (auto it = altQuotes.begin(); it != altQuotes.end(); ++it) {
            prefetchAhead(altQuotes, it);
            const Q& q = *it->second;
            const int mi = altIndex(q.mk);
            if (mi < 0)
                continue;
            const auto slot = quint32(it.index());
            const quint32 ms = m_s.matchOf(QuoteSlot{QuoteSlot::Alt, slot});
            setLink(groupAt(ms).alt.emplace_back(), q, slot, m_books.of(q.b), mi);
            owners[slot] = ms;
        }
    }

    // A quote slot the store wrote, inserted or erased: its link moves to its match's group, is
    // read again or goes.
    void retake(QuoteSlot slot)
    {
        std::vector<quint32>& owners = ownersOf(slot.map, size_t(slot.index) + 1);
        const quint32 was = owners[slot.index];
        const Q* q = m_s.quoteAt(slot);
        int mi = -1;
        if (q)
            mi = slot.map == QuoteSlot::Main ? marketIndex(q->mk, m_mks) : m_alt ? altIndex(q->mk) : -1;
        const quint32 ms = mi >= 0 ? m_s.matchOf(slot) : kNone;
        auto linksOf = [&](Group& g) -> std::vector<Link>& { return slot.map == QuoteSlot::Main ? g.main : g.alt; };
        auto bySlot = [](const Link& k, quint32 s) { return k.slot < s; };
        if (was != kNone && was != ms) {
            std::vector<Link>& links = linksOf(m_groups[was]);
            const auto at = std::lower_bound(links.begin(), links.end(), slot.index, bySlot);
            if (at != links.end() && at->slot == slot.index)
                links.erase(at);
            markDirty(was);
        }
        owners[slot.index] = ms;
        if (ms == kNone)
            return;
        std::vector<Link>& links = linksOf(groupAt(ms));
        auto at = std::lower_bound(links.begin(), links.end(), slot.index, bySlot);
        if (at == links.end() || at->slot != slot.index)
            at = links.insert(at, Link{});
        setLink(*at, *q, slot.index, m_books.of(q->b), mi);
        markDirty(ms);
    }

    // Scratch per bookmaker, for the bookmakers known so far.
    void fitBooks()
    {
        const size_t n = m_books.size();
        if (m_rowAt.size() == n)
            return;
        m_rowAt.resize(n, -1);
        m_susp.resize(n, 0);
        m_inRow.resize(n, 0);
        m_bookRows.resize(n, 0);
        m_noHidden = std::find(m_books.hidden.begin(), m_books.hidden.end(), 1) == m_books.hidden.end();
    }

    // ---- layout ----

    // Lays the group's row out again; its old row (was) hands its references over when only
    // `from` (the index that made it) holds it.
    void layOut(quint32 ms, Group& g, std::shared_ptr<Entry>& was, Index* from)
    {
        if (g.league >= 0 && --m_leagueCount[size_t(g.league)] == 0)
            m_leaguesDirty = true;
        for (const int b : g.books)
            if (--m_bookRows[size_t(b)] == 0)
                m_booksDirty = true;
        g.books.clear();
        g.league = -1;
        g.watch = g.stale = false;
        m_movedLast = 0;
        if (g.row && from == this)
            m_refs -= g.row->keep.size();
        g.row.reset(); // now `was` and a list still published may hold it

        const QString& m = m_s.matchKey(ms);
        const bool handOver = was && was.use_count() == 1 + (from != this ? 1 : 0) && was->row.id == m;
        markSuspended(m);
        g.row = makeRow(m, g, handOver ? was.get() : nullptr);
        clearSuspended();
        if (g.row) {
            m_refs += g.row->keep.size();
            for (const int b : g.books)
                if (m_bookRows[size_t(b)]++ == 0)
                    m_booksDirty = true;
        }
        if (was && from == this) {
            // Shared rows lose only this reference; their holders let the quotes go.
            m_retiredRefs += handOver ? was->keep.size() - m_movedLast : 0;
            m_retired.push_back(std::move(was));
        } else if (was && handOver) {
            from->m_refs -= m_movedLast;
        }
        was.reset();
    }

    // The bookmakers suspended for match m (isSusp), marked for its layout.
    void markSuspended(const QString& m)
    {
        m_allSusp = false;
        if (m_s.susp.empty())
            return;
        const auto it = m_s.susp.find(m);
        if (it == m_s.susp.end())
            return;
        for (const auto& [book, scope] : it->second) {
            if (scope == u"match")
                m_allSusp = true;
            const int b = m_books.find(book);
            if (b >= 0) {
                m_susp[size_t(b)] = 1;
                m_suspMarked.push_back(b);
            }
        }
    }

    void clearSuspended()
    {
        for (const int b : m_suspMarked)
            m_susp[size_t(b)] = 0;
        m_suspMarked.clear();
        m_allSusp = false;
    }

    // Not on the board at all for this match: as if never collected.
    [[gnu::always_inline]] bool suspended(const Link& k) const { return m_allSusp || m_susp[size_t(k.book)]; }
    [[gnu::always_inline]] bool shown(const Link& k) const { return !suspended(k) && !m_books.hidden[size_t(k.book)]; }

    std::shared_ptr<Entry> makeRow(const QString& m, Group& g, Entry* old)
    {
        // A match takes part with a main quote of a shown market that is not suspended, or as a
        // lottery match on its tab.
        const bool any = std::any_of(g.main.begin(), g.main.end(), [&](const Link& k) { return !suspended(k); });
        if (!any && !(m_tab == Tab::Jc && m_s.jcSet.contains(m)))
            return {};
        if (m_s.ended.contains(m))
            return {};
        const auto meta = m_s.metas.find(m);
        const bool hasMeta = meta != m_s.metas.end();
        const QString& league = hasMeta && !meta->second.league.isEmpty() ? meta->second.league : kOther;
        const auto liveIt = m_s.live.find(m);
        const Live* st = liveIt == m_s.live.end() ? nullptr : &liveIt->second;
        const int phase = st ? st->phase() : 0;
        const bool isLive = phase >= 1 && phase <= 4;
        g.watch = isLive;
        if (st && staleAt(*st, m_now)) {
            g.stale = true;
            return {};
        }

        const qint64 kick = hasMeta ? meta->second.kickoff : 0;
        if (!onTab(m, isLive, kick))
            return {};
        // Every league of the tab is listed, also those the filters hide.
        g.league = leagueId(league);
        if (m_leagueCount[size_t(g.league)]++ == 0)
            m_leaguesDirty = true;
        if (!passesFilters(m, league))
            return {};
        const int books = bookCount(g);
        if (books == 0 && m_tab != Tab::Jc)
            return {};
        if (m_display.commonOnly && books <= 1)
            return {};

        auto entry = std::make_shared<Entry>();
        entry->bookTexts = m_books.texts;
        RefKeeper refs(entry->keep, old);
        MatchRow& row = entry->row;
        row.id = m;
        row.league = league;
        std::tie(row.home, row.away) = Store::split(m);
        row.kickoff = kick;
        row.live = isLive;
        row.blocks.reserve(size_t(m_nm));
        for (int mi = 0; mi < m_nm; ++mi)
            addBlock(row, g, mi, refs);
        for (const int b : g.books)
            m_inRow[size_t(b)] = 0;
        m_movedLast = refs.moved();

        if (row.blocks.empty()) {
            if (m_tab != Tab::Jc)
                return {};
            Block ph; // a lottery match without quotes: one empty main line
            ph.mk = m_mks.value(0);
            LineRow lr;
            lr.main = true;
            ph.lines.push_back(std::move(lr));
            row.blocks.push_back(std::move(ph));
        }
        g.key = RowKey{isLive, st && isLive ? progressOf(*st) : 0, kick, g.league};
        return entry;
    }

    int leagueId(const QString& league)
    {
        const auto [it, fresh] = m_leagueIds.try_emplace(league, int(m_leagueTexts.size()));
        if (fresh) {
            m_leagueTexts.push_back(league);
            m_leagueCount.push_back(0);
            m_leaguesDirty = true;
        }
        return it->second;
    }

    int dayOffset(qint64 kick)
    {
        if (kick < 1)
            return 0;
        const auto it = m_dayMemo.constFind(kick);
        if (it != m_dayMemo.constEnd())
            return *it;
        const int d = int(m_today.daysTo(QDateTime::fromSecsSinceEpoch(kick - 43200).date()));
        m_dayMemo.insert(kick, d);
        return d;
    }

    bool onTab(const QString& m, bool isLive, qint64 kick)
    {
        switch (m_tab) {
        case Tab::Jc:
            return m_s.jcSet.contains(m);
        case Tab::Live:
            return isLive;
        case Tab::Today:
            return !isLive && dayOffset(kick) < 1;
        case Tab::Early:
            return !isLive && dayOffset(kick) > 0;
        case Tab::All:
            break;
        }
        return true;
    }

    // The user's filters: hidden leagues and matches, the focused leagues, favourites, search.
    bool passesFilters(const QString& m, const QString& league) const
    {
        if (m_display.hiddenL.contains(league) || m_display.hiddenM.contains(m))
            return false;
        if (!m_focus.empty() && !m_focus.contains(league))
            return false;
        if (m_display.favsOnly && !m_display.favs.contains(m))
            return false;
        if (!m_needle.isEmpty() && !m.toLower().contains(m_needle) && !league.toLower().contains(m_needle))
            return false;
        return true;
    }

    // How many shown bookmakers the match has across its markets: 0, 1, or 2 for more.
    int bookCount(const Group& g) const
    {
        int firstBook = -1;
        for (const Link& k : g.main) {
            if (!shown(k))
                continue;
            if (firstBook < 0)
                firstBook = k.book;
            else if (k.book != firstBook)
                return 2;
        }
        return firstBook < 0 ? 0 : 1;
    }

    // The block of market mi, when a shown bookmaker quotes it.
    void addBlock(MatchRow& row, Group& g, int mi, RefKeeper& refs)
    {
        m_mb.clear();
        for (const Link& k : g.main)
            if (k.mi == mi && shown(k))
                m_mb.push_back(&k);
        if (m_mb.empty())
            return;

        // The line most of the bookmakers hold; on a tie the first met.
        m_lineVals.clear();
        m_counts.clear();
        for (const Link* k : m_mb) {
            const auto it = std::find(m_lineVals.begin(), m_lineVals.end(), k->l);
            if (it == m_lineVals.end()) {
                m_lineVals.push_back(k->l);
                m_counts.push_back(1);
            } else {
                ++m_counts[size_t(it - m_lineVals.begin())];
            }
        }
        size_t mainAt = 0;
        for (size_t i = 1; i < m_counts.size(); ++i)
            if (m_counts[i] > m_counts[mainAt])
                mainAt = i;
        const double mainLine = m_lineVals[mainAt];

        Block block;
        block.mk = m_mks[mi];
        if (m_is1x2[size_t(mi)])
            block.lines.push_back(lineRow(0, true, m_mb, g, refs));
        else if (m_alt)
            pickLines(block, g, mi, mainLine, refs);
        else
            ownLines(block, mainAt, g, refs);
        row.blocks.push_back(std::move(block));
    }

    // One line: up to kMaxOwnLines of the main quotes' own lines, nearest the main line first.
    void ownLines(Block& block, size_t mainAt, Group& g, RefKeeper& refs)
    {
        byDistance(m_lineVals, m_lineVals[mainAt], m_pick);
        m_pick.resize(std::min(m_pick.size(), kMaxOwnLines));
        block.lines.reserve(m_pick.size());
        for (size_t i : m_pick) {
            m_rowQ.clear();
            for (const Link* k : m_mb)
                if (k->l == m_lineVals[i])
                    m_rowQ.push_back(k);
            block.lines.push_back(lineRow(m_lineVals[i], i == mainAt, m_rowQ, g, refs));
        }
    }

    // Several lines: the numLines nearest the main line, shown by line. Candidate lines are the
    // alternative lines that have a shown bookmaker, in arrival order, then the main quotes' own
    // lines; only the chosen ones get their quotes.
    void pickLines(Block& block, Group& g, int mi, double mainLine, RefKeeper& refs)
    {
        // The market's alternative lines in arrival order, each with its quotes: a line's quotes
        // are chained through m_altNext, and a line starts where one of its quotes first comes.
        const Link* const alt = g.alt.data();
        m_altNext.assign(g.alt.size(), -1);
        m_altLines.clear();
        for (size_t k = 0; k < g.alt.size(); ++k) {
            const Link& lk = alt[k];
            if (lk.mi != mi || suspended(lk))
                continue;
            auto line = std::find_if(m_altLines.begin(), m_altLines.end(), [&](const AltLine& a) { return a.l == lk.l; });
            if (line == m_altLines.end()) {
                m_altLines.push_back(AltLine{lk.l, int(k), int(k)});
            } else {
                m_altNext[size_t(line->tail)] = int(k);
                line->tail = int(k);
            }
        }
        const char* const hiddenBook = m_books.hidden.data();
        m_ls.clear();
        m_candAlt.clear();
        for (size_t a = 0; a < m_altLines.size(); ++a) {
            bool any = m_noHidden;
            for (int k = m_altLines[a].head; !any && k >= 0; k = m_altNext[size_t(k)])
                any = !hiddenBook[size_t(alt[k].book)];
            if (any) {
                m_ls.push_back(m_altLines[a].l);
                m_candAlt.push_back(int(a));
            }
        }
        for (double l : m_lineVals) {
            if (std::find(m_ls.begin(), m_ls.end(), l) == m_ls.end()) {
                m_ls.push_back(l);
                m_candAlt.push_back(-1);
            }
        }
        byDistance(m_ls, mainLine, m_pick);
        m_pick.resize(std::min(m_pick.size(), size_t(m_display.numLines)));
        std::sort(m_pick.begin(), m_pick.end(), [&](size_t a, size_t b) { return m_ls[a] < m_ls[b]; });
        block.lines.reserve(m_pick.size());
        for (size_t i : m_pick) {
            const double line = m_ls[i];
            m_rowQ.clear();
            if (m_candAlt[i] >= 0)
                for (int k = m_altLines[size_t(m_candAlt[i])].head; k >= 0; k = m_altNext[size_t(k)])
                    if (!hiddenBook[size_t(alt[k].book)])
                        enterOnce(&alt[k]);
            for (const Link* k : m_mb)
                if (k->l == line)
                    enterOnce(k);
            for (const Link* k : m_rowQ)
                m_rowAt[size_t(k->book)] = -1;
            block.lines.push_back(lineRow(line, line == mainLine, m_rowQ, g, refs));
        }
    }

    // One quote per bookmaker and line; a main quote replaces the same bookmaker's alternative
    // quote in its place.
    [[gnu::always_inline]] void enterOnce(const Link* k)
    {
        int& at = m_rowAt[size_t(k->book)];
        if (at >= 0) {
            m_rowQ[size_t(at)] = k;
        } else {
            at = int(m_rowQ.size());
            m_rowQ.push_back(k);
        }
    }

    // The store's reference to a link's quote.
    const QRef& refOf(const Link& k, const Group& g) const
    {
        const bool alt = !g.alt.empty() && &k >= g.alt.data() && &k < g.alt.data() + g.alt.size();
        return (alt ? m_s.altQuotes : m_s.quotes).table().slot(k.slot).v.second;
    }

    LineRow lineRow(double line, bool isMain, const std::vector<const Link*>& at, Group& g, RefKeeper& refs)
    {
        LineRow lr;
        lr.line = line;
        lr.main = isMain;
        if (at.empty())
            return lr;
        if (!refs.hasOld()) {
            // Every reference is taken anew: fetch the counts (kept just ahead of each quote).
            for (const Link* k : at)
                __builtin_prefetch(reinterpret_cast<const void*>(uintptr_t(k->q) - 16), 1);
        }
        lr.quotes.reserve(at.size());
        for (const Link* k : at) {
            lr.quotes.append_unique(m_books.keys[size_t(k->book)], k->q); // one quote per bookmaker
            if (!m_inRow[size_t(k->book)]) {
                m_inRow[size_t(k->book)] = 1;
                g.books.push_back(k->book);
            }
            refs.take(k->q, refOf(*k, g));
        }
        // One column per price of the first quote; a quote with fewer takes no part in the rest.
        const int n = priceCount(*at.front());
        lr.best.assign(size_t(n), 0.0);
        for (const Link* k : at) {
            const int m = std::min(n, priceCount(*k));
            for (int j = 0; j < m; ++j)
                lr.best[size_t(j)] = std::max(lr.best[size_t(j)], priceAt(*k, j));
        }
        return lr;
    }

    // ---- books and leagues ----

    // Leagues ranked by text, so that sorting the rows compares numbers; `leagues` is the tab's.
    void rankLeagues()
    {
        m_leaguesDirty = false;
        std::vector<int> order(m_leagueTexts.size());
        std::iota(order.begin(), order.end(), 0);
        std::sort(order.begin(), order.end(), [&](int a, int b) { return m_leagueTexts[size_t(a)] < m_leagueTexts[size_t(b)]; });
        m_leagueRank.assign(order.size(), 0);
        m_leagueList.clear();
        for (size_t r = 0; r < order.size(); ++r) {
            m_leagueRank[size_t(order[r])] = int(r);
            if (m_leagueCount[size_t(order[r])] > 0)
                m_leagueList.append(m_leagueTexts[size_t(order[r])]);
        }
    }

    // The store's books: the shown bookmakers in the user's order, then the server's (or the
    // built-in) order, then by code; with a server list, only the bookmakers on it.
    void orderBooks()
    {
        m_booksDirty = false;
        const QStringList& defaults = m_serverBooks.isEmpty() ? builtInBooks() : m_serverBooks;
        struct BookPos {
            int idx;
            const QString* code;
        };
        std::vector<BookPos> bp;
        for (size_t b = 0; b < m_bookRows.size(); ++b) {
            if (m_bookRows[b] == 0)
                continue;
            const QString& code = (*m_books.texts)[b];
            if (!m_serverBooks.isEmpty() && !m_serverBooks.contains(code))
                continue;
            int idx = int(m_display.bookOrder.indexOf(code));
            if (idx < 0) {
                const qsizetype d = defaults.indexOf(code);
                idx = d >= 0 ? 500 + int(d) : 999;
            }
            bp.push_back({idx, &code});
        }
        std::sort(bp.begin(), bp.end(), [](const BookPos& a, const BookPos& b) {
            return a.idx != b.idx ? a.idx < b.idx : *a.code < *b.code;
        });
        m_bookList.clear();
        m_bookList.reserve(qsizetype(bp.size()));
        for (const BookPos& p : bp)
            m_bookList.append(*p.code);
    }

    // Rows replaced since the last publish: dropped aside when they still hold many references.
    void freeRetired()
    {
        if (m_retiredRefs > kFreeAsideRefs)
            QThreadPool::globalInstance()->start([last = std::move(m_retired)]() mutable { last.clear(); });
        m_retired.clear();
        m_retiredRefs = 0;
    }

    Store& m_s;
    // What the rows were made for.
    const DisplaySettings m_display;
    const OSet<QString> m_focus;
    const QStringList m_serverBooks;
    const QDate m_today;
    qint64 m_now;

    BookIds m_books;
    const Tab m_tab;
    QStringList m_mks;
    QStringList m_altMks;
    int m_nm = 0;
    std::vector<bool> m_is1x2; // per market
    bool m_alt = false;        // alternative lines are read
    QString m_needle;
    QHash<qint64, int> m_dayMemo;

    std::vector<Group> m_groups;       // by match slot
    std::vector<quint32> m_owner[2];   // per map and quote slot: the group holding its link, or kNone
    std::vector<quint32> m_dirty;      // groups to lay out again
    std::vector<quint32> m_order;      // the groups with rows, in board order
    size_t m_refs = 0;                 // quote references of the rows
    std::vector<std::shared_ptr<Entry>> m_retired;
    size_t m_retiredRefs = 0;
    size_t m_movedLast = 0; // references the last row took over

    // Leagues and bookmakers.
    OMap<QString, int> m_leagueIds;
    std::vector<QString> m_leagueTexts;
    std::vector<int> m_leagueCount; // per league: the groups on the tab with it
    std::vector<int> m_leagueRank;
    bool m_leaguesDirty = true;
    QStringList m_leagueList;
    std::vector<int> m_bookRows; // per bookmaker: the rows that show it
    bool m_booksDirty = true;
    QStringList m_bookList;

    // Scratch per bookmaker.
    std::vector<int> m_rowAt; // its position in m_rowQ, -1 for none
    std::vector<char> m_susp; // suspended for the match being laid out
    std::vector<int> m_suspMarked;
    bool m_allSusp = false;   // the whole match is suspended
    std::vector<char> m_inRow; // on the row being laid out
    bool m_noHidden = true;

    // Scratch of one block, reused.
    struct AltLine {
        double l;
        int head; // its first and last quote in the group's alternative links
        int tail;
    };
    std::vector<const Link*> m_mb; // the market's shown main links, in bookmaker order
    std::vector<double> m_lineVals;
    std::vector<int> m_counts;
    std::vector<AltLine> m_altLines;
    std::vector<int> m_altNext;
    std::vector<double> m_ls;
    std::vector<int> m_candAlt; // a candidate line's alternative line, -1 for a main quotes' line
    std::vector<size_t> m_pick;
    std::vector<const Link*> m_rowQ; // links of one line row
};

BoardRows::BoardRows(Store& store) : m_store(store), m_cursor(store) {}

BoardRows::~BoardRows() = default;

BoardRows& BoardRows::of(Store& store)
{
    if (!store.boardRows)
        store.boardRows = std::make_shared<BoardRows>(store);
    return *store.boardRows;
}

RowsRef BoardRows::rows()
{
    const qint64 now = Clock::nowMs();
    const qint64 rev = m_store.dataRev + m_store.touchRev;
    const qint64 bucket = now >= 0 ? now / kBucketMs : (now - (kBucketMs - 1)) / kBucketMs;
    if (m_cache && rowsRev == rev && rowsBucket == bucket)
        return m_cache;
    const StoreChanges changes = m_cursor.take();
    // The counters moved but the store noted nothing: it was written around its methods.
    const bool unnoted = rev != rowsRev && changes.quotes.empty() && changes.matches.empty();
    m_cache.reset(); // when nobody else holds them, the rows hand their references over
    if (!m_index || changes.full || unnoted || !m_index->fits(now)) {
        auto next = std::make_unique<Index>(m_store, now);
        next->buildAll(m_index.get());
        if (m_index && m_index->refs() > kFreeAsideRefs)
            QThreadPool::globalInstance()->start([last = std::shared_ptr<Index>(std::move(m_index))]() mutable { last.reset(); });
        m_index = std::move(next);
        ++fullComputes;
    } else {
        m_index->update(changes, now);
        ++keptComputes;
    }
    m_cache = m_index->publish();
    rowsRev = rev;
    rowsBucket = bucket;
    return m_cache;
}
