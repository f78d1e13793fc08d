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

// What the rows of the lists of one layout point into: the bookmaker texts of their keys, and the
// rows replaced while a reader still held an older list (freed once no list but the newest is
// held). The layout's own rows join them when it goes, so that a list that outlives it stays whole.
struct BoardRowList::Hold {
    std::shared_ptr<const std::vector<QString>> bookTexts;
    std::vector<std::unique_ptr<Entry>> retired;
};

namespace {

constexpr qint64 kBucketMs = 30000;
constexpr size_t kMaxOwnLines = 4;
// A layout whose rows still hold more quote references than this (few were taken over: the
// settings changed or the store was cleared) is dropped on a pool thread: letting them go touches
// every quote, long out of cache, and may free them. Otherwise freeing it here is cheaper than on
// a thread that competes with this one for the allocator.
constexpr size_t kFreeAsideRefs = 4096;
// The same for the quotes and rows a batch's layout let go: they are mostly the quotes the store
// replaced while the rows held them, freed at once by the last reference.
constexpr size_t kFreeAsideLetGo = 256;
constexpr quint32 kNone = Store::kNoMatch;

const QString kOther = QStringLiteral("其他");

const QStringList& builtInBooks()
{
    static const QStringList list = {
        QStringLiteral("皇冠"),  QStringLiteral("澳门"),   QStringLiteral("沙巴"),   QStringLiteral("马会"),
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

// The quotes live all over the heap: while a quote table is walked in order, the quote 32 slots
// ahead is fetched (its texts, line and prices). A free slot holds no quote.
template <class Table> [[gnu::always_inline]] inline void prefetchAhead(const Table& t, size_t i)
{
    if (i + 32 >= t.slotCount())
        return;
    if (const Q* q = t.slot(i + 32).v.second.get()) {
        const char* p = reinterpret_cast<const char*>(q);
        __builtin_prefetch(p);
        __builtin_prefetch(p + 64);
        __builtin_prefetch(p + 120);
    }
}

// A price quote with what the rows need of it, so that laying out a match reads no quote again.
// Kept from computation to computation: a slot the store wrote is read again.
struct Link {
    const Q* q;
    double l;
    std::array<double, 3> p; // the first prices
    quint32 slot;            // in its map
    int book : 29;
    unsigned np : 3; // how many prices the quote has; kManyPrices: read the quote
    quint16 mk;      // market id
};
constexpr unsigned kManyPrices = 7;

int priceCount(const Link& k) { return k.np < kManyPrices ? int(k.np) : int(k.q->p.size()); }

double priceAt(const Link& k, int j) { return j < 3 ? k.p[size_t(j)] : k.q->p[j]; }

[[gnu::always_inline]] inline void setLink(Link& k, const Q& q, quint32 slot, int book, int mk)
{
    k.q = &q;
    k.l = q.l;
    const qsizetype n = q.p.size();
    k.np = unsigned(std::min<qsizetype>(n, kManyPrices));
    for (qsizetype j = 0, m = std::min<qsizetype>(n, 3); j < m; ++j)
        k.p[size_t(j)] = q.p[j];
    k.slot = slot;
    k.book = book;
    k.mk = quint16(mk);
}

// Texts (bookmaker codes, market keys) as small numbers. The store keeps one text per code and
// market, so a cache keyed by the text's address settles nearly every lookup without reading it.
// Line rows key their quotes by texts that point into `texts` and carry no count of their own.
class TextIds {
public:
    [[gnu::always_inline]] int of(const QString& t)
    {
        const QChar* p = t.constData();
        Hit& hit = m_cache[(uintptr_t(p) >> 4 ^ uintptr_t(t.size())) & (m_cache.size() - 1)];
        if (hit.p == p && hit.n == t.size())
            return hit.id;
        auto it = m_byText.find(t);
        int id;
        if (it != m_byText.end()) {
            id = it->second;
        } else {
            id = int(texts->size());
            texts->push_back(t);
            // A moved text keeps its characters where they are: keys made now stay valid.
            keys.push_back(QString::fromRawData(texts->back().constData(), t.size()));
            m_byText.insert_or_assign(t, id);
        }
        hit = Hit{p, t.size(), id};
        return id;
    }

    // -1 for a text not seen.
    int find(const QString& t) const
    {
        const auto it = m_byText.find(t);
        return it == m_byText.end() ? -1 : it->second;
    }

    size_t size() const { return keys.size(); }
    const QString& text(int id) const { return (*texts)[size_t(id)]; }

    std::shared_ptr<std::vector<QString>> texts = std::make_shared<std::vector<QString>>();
    std::vector<QString> keys;

private:
    struct Hit {
        const QChar* p = nullptr;
        qsizetype n = -1;
        int id = -1;
    };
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

// A link whose quote moved its prices only (same slot, line, market and bookmaker): the rows it
// is on need only its new quote and their best prices.
struct Patch {
    quint32 match;
    quint32 pos; // in the match's links of the map
    QuoteSlot::Map map;
    QConstRef ref; // the new quote, taken while it was at hand
};

// The price quotes of one match: main quotes by slot (the order of the store's `quotes`), and
// alternative lines by slot (the order of `altQuotes`).
struct Links {
    std::vector<Link> main;
    std::vector<Link> alt;
};

// What a match's row was made from besides its quotes and the display settings (the clock of a
// row in play is followed apart).
struct Seen {
    bool ended = false;
    bool jc = false;
    bool hasMeta = false;
    bool live = false; // in play (phase 1 to 4)
    qint64 kickoff = 0;
    QString league;
    std::vector<std::pair<QString, QString>> susp; // its suspended bookmakers and their scope
    friend bool operator==(const Seen&, const Seen&) = default;
};

// Where a link sits in its match's row: block, line, place in the line's quotes and in the row's
// references.
struct Place {
    static constexpr quint16 kNowhere = 0xffff;
    quint16 block = kNowhere;
    quint16 line = 0;
    quint32 slot = 0;
    quint32 keep = 0;
};

// One match of the layout (by its match slot): its row and what the counts and the order know of it.
struct Group {
    std::unique_ptr<Entry> row; // null when the match has no row
    Seen seen;
    std::vector<Place> places[2]; // per map, parallel to the match's links
    std::vector<int> books;       // the bookmakers its row shows
    RowKey key;
    int league = -1;    // its league when it is on the tab (and so in `leagues`), else -1
    bool watch = false; // in play at its layout: its progress and the stale rule move with time
    bool stale = false; // dropped by the stale rule
    bool dirty = false; // to be laid out again
    bool moved = false; // its row or its sort key changed: it takes its place in the order again
};

double progressOf(const Live& st)
{
    switch (st.phase()) {
    case 1: return st.minNow();
    case 2: return 45.5;
    case 3: return 46 + std::clamp(st.minNow() - 45, 0.0, 60.0);
    case 4: return 120;
    default: return 0;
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
    return tab == u"jc"   ? Tab::Jc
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

// The quote references of a row laid out again. Its previous references, when nobody else can
// read them any more, are handed over (moved, not counted again; the counts lie in quotes long out
// of cache) as its quotes come by in the same order as last time.
class RefKeeper {
public:
    RefKeeper(std::vector<QConstRef>& keep, std::vector<QConstRef>* old) : m_keep(keep), m_old(old)
    {
        if (m_old)
            m_keep.reserve(m_old->size());
    }

    bool hasOld() const { return m_old != nullptr; }
    size_t size() const { return m_keep.size(); }

    // The reference to q: handed over, or a new count of the store's (ref() gives it).
    template <class RefFn> void take(const Q* q, RefFn ref)
    {
        if (m_old) {
            std::vector<QConstRef>& was = *m_old;
            const size_t end = std::min(was.size(), m_at + 16);
            for (size_t j = m_at; j < end; ++j) {
                if (was[j].get() == q) {
                    m_keep.push_back(std::move(was[j]));
                    m_at = j + 1;
                    return;
                }
            }
        }
        m_keep.push_back(ref());
    }

private:
    std::vector<QConstRef>& m_keep;
    std::vector<QConstRef>* m_old;
    size_t m_at = 0;
};

// A vector's element i, made when the vector is not that long: rows laid out again reuse their
// blocks and lines (and what those hold) where they can.
template <class T> T& claim(std::vector<T>& v, size_t i) { return i < v.size() ? v[i] : v.emplace_back(); }

} // namespace

// Every price quote of the store, grouped by match (slot) into links, with the bookmaker and market
// ids; which match holds each quote slot. Read from the store once, then kept up to date by the
// touched set, also across display changes: only a snapshot, renumbered slots or changes the
// touched set did not keep make it read the store again. The alternative lines are read (and
// kept) from the first time a board shows more than one line per market.
class BoardRows::Grouping {
public:
    explicit Grouping(const Store& s) : m_s(s) {}

    // Everything from the store (the alternative lines with alt).
    void build(bool alt)
    {
        if (books.size() > 1000)
            books = TextIds(); // codes are few; a flood of odd ones must not grow this
        // The links' storage is kept: a new snapshot is mostly of the same size.
        for (Links& l : m_links) {
            l.main.clear();
            l.alt.clear();
        }
        m_links.resize(std::max(m_links.size(), m_s.matchCount()));
        collect(m_s.quotes(), QuoteSlot::Main);
        m_withAlt = false;
        if (alt)
            addAlt();
    }

    // The alternative lines too, from now on.
    void addAlt()
    {
        if (m_withAlt)
            return;
        m_withAlt = true;
        collect(m_s.altQuotes(), QuoteSlot::Alt);
    }
    bool withAlt() const { return m_withAlt; }

    // The quote slots the store wrote, inserted or erased: their links move to their matches,
    // are read again or go (what changed is in touched and patches). `moved`: quotes were
    // inserted or erased since the last look; without, every slot still holds the quote it held.
    void retake(const std::vector<QuoteSlot>& written, bool moved)
    {
        touched.clear();
        patches.clear();
        // The slots lie all over the tables: each stage fetches what the next one reads, a few
        // slots ahead (the owner and the store's slot, then the quote, then its link).
        constexpr size_t kOwnerAhead = 12, kQuoteAhead = 6, kLinkAhead = 3;
        const size_t n = written.size();
        for (const auto map : {QuoteSlot::Main, QuoteSlot::Alt})
            ownersOf(map, (map == QuoteSlot::Main ? m_s.quotes() : m_s.altQuotes()).table().slotCount());
        auto storeSlot = [&](QuoteSlot slot) -> const auto*
        {
            const auto& t = (slot.map == QuoteSlot::Main ? m_s.quotes() : m_s.altQuotes()).table();
            return slot.index < t.slotCount() ? &t.slot(slot.index) : nullptr;
        };
        auto owner = [&](QuoteSlot slot) -> Owner* {
            std::vector<Owner>& owners = m_owner[slot.map];
            return slot.index < owners.size() ? &owners[slot.index] : nullptr;
        };
        for (size_t i = 0; i < n; ++i) {
            if (written[i].map == QuoteSlot::Alt && !m_withAlt)
                continue;
            if (i + kOwnerAhead < n) {
                if (const Owner* o = owner(written[i + kOwnerAhead]))
                    __builtin_prefetch(o);
                if (const auto* sl = storeSlot(written[i + kOwnerAhead]))
                    __builtin_prefetch(sl);
            }
            if (i + kQuoteAhead < n) {
                if (const auto* sl = storeSlot(written[i + kQuoteAhead]); sl && sl->live && sl->v.second) {
                    const char* q = reinterpret_cast<const char*>(sl->v.second.get());
                    __builtin_prefetch(q - 16, 1); // its counts: the rows take a reference
                    __builtin_prefetch(q + 24);
                    __builtin_prefetch(q + 88);
                }
                if (const Owner* o = owner(written[i + kQuoteAhead]); o && o->match < m_links.size())
                    __builtin_prefetch(&m_links[o->match]);
            }
            if (i + kLinkAhead < n) {
                const QuoteSlot ahead = written[i + kLinkAhead];
                if (const Owner* o = owner(ahead); o && o->match < m_links.size()) {
                    const std::vector<Link>& v =
                        ahead.map == QuoteSlot::Main ? m_links[o->match].main : m_links[o->match].alt;
                    if (o->pos < v.size())
                        __builtin_prefetch(&v[o->pos]);
                }
            }
            retakeOne(written[i], moved);
        }
    }

    // What the last retake found: the matches whose quotes changed more than their prices, and
    // the quotes that moved their prices only.
    std::vector<quint32> touched;
    std::vector<Patch> patches;

    const Links& of(quint32 ms) const
    {
        static const Links none;
        return ms < m_links.size() ? m_links[ms] : none;
    }
    size_t matches() const { return m_links.size(); }

    TextIds books;
    TextIds markets;

private:
    const QRef& storeRef(QuoteSlot slot) const
    {
        return (slot.map == QuoteSlot::Main ? m_s.quotes() : m_s.altQuotes()).table().slot(slot.index).v.second;
    }

    // Where a quote slot's link is: its match and its place in the match's links.
    struct Owner {
        quint32 match = kNone;
        quint32 pos = 0;
    };

    std::vector<Owner>& ownersOf(QuoteSlot::Map map, size_t count)
    {
        std::vector<Owner>& owners = m_owner[map];
        if (owners.size() < count)
            owners.resize(std::max(count, owners.size() * 2));
        return owners;
    }

    void retakeOne(QuoteSlot slot, bool moved)
    {
        std::vector<Owner>& owners = ownersOf(slot.map, size_t(slot.index) + 1);
        Owner& own = owners[slot.index];
        const Q* q = m_s.quoteAt(slot);
        auto linksOf = [&](quint32 m) -> std::vector<Link>& {
            Links& l = m_links[m];
            return slot.map == QuoteSlot::Main ? l.main : l.alt;
        };
        if (!moved && q && own.match != kNone) {
            // The slot holds the quote it held: only its line and prices may have moved.
            Link& k = linksOf(own.match)[own.pos];
            const int book = books.of(q->b), mk = markets.of(q->mk);
            const bool same = k.l == q->l && k.book == book && k.mk == mk;
            setLink(k, *q, slot.index, book, mk);
            if (same)
                patches.push_back(Patch{own.match, own.pos, slot.map, storeRef(slot)});
            else
                touched.push_back(own.match);
            return;
        }
        const quint32 was = own.match;
        const quint32 ms = q ? m_s.matchOf(slot) : kNone;
        if (was != kNone && was != ms) {
            std::vector<Link>& links = linksOf(was);
            links.erase(links.begin() + own.pos);
            renumber(slot.map, links, own.pos);
            touched.push_back(was);
        }
        own.match = ms;
        if (ms == kNone)
            return;
        if (ms >= m_links.size())
            m_links.resize(std::max<size_t>(ms + 1, m_s.matchCount()));
        std::vector<Link>& links = linksOf(ms);
        if (was != ms) {
            const auto at = std::lower_bound(links.begin(), links.end(), slot.index,
                                             [](const Link& k, quint32 s) { return k.slot < s; });
            own.pos = quint32(at - links.begin());
            links.insert(at, Link{});
            renumber(slot.map, links, own.pos + 1);
        }
        setLink(links[own.pos], *q, slot.index, books.of(q->b), markets.of(q->mk));
        touched.push_back(ms);
    }

    // The owners of a match's links from `from` on, after an insert or erase moved them.
    void renumber(QuoteSlot::Map map, const std::vector<Link>& links, size_t from)
    {
        std::vector<Owner>& owners = m_owner[map];
        for (size_t i = from; i < links.size(); ++i)
            owners[links[i].slot].pos = quint32(i);
    }

    template <class Map> void collect(const Map& quotes, QuoteSlot::Map map)
    {
        std::vector<Owner>& owners = m_owner[map];
        owners.assign(quotes.table().slotCount(), Owner{});
        const QChar* lastM = nullptr; // the quotes of a match mostly come together
        quint32 ms = kNone;
        for (auto it = quotes.begin(); it != quotes.end(); ++it) {
            prefetchAhead(quotes.table(), it.index());
            const Q& q = *it->second;
            const auto slot = quint32(it.index());
            if (q.m.constData() != lastM || ms == kNone) {
                ms = m_s.matchOf(QuoteSlot{map, slot});
                lastM = q.m.constData();
            }
            if (ms >= m_links.size())
                m_links.resize(size_t(ms) + 1);
            std::vector<Link>& links = map == QuoteSlot::Main ? m_links[ms].main : m_links[ms].alt;
            owners[slot] = Owner{ms, quint32(links.size())};
            setLink(links.emplace_back(), q, slot, books.of(q.b), markets.of(q.mk));
        }
    }

    const Store& m_s;
    bool m_withAlt = false;
    std::vector<Links> m_links;    // by match slot
    std::vector<Owner> m_owner[2]; // per map and quote slot
};

// The layout of the rows under one set of display settings: each match's row, the leagues and the
// counts behind `books` and `leagues`, and the board order. Made anew by a full computation (a
// display change, a new day, a new grouping); brought up to date by the touched matches otherwise.
class BoardRows::Index {
public:
    Index(Store& s, const Grouping& grouping, qint64 now)
        : m_s(s), m_grouping(grouping), m_display(s.display()), m_focus(focusOf(s.display())),
          m_serverBooks(s.serverBooks()), m_today(boardDay(now)), m_now(now),
          m_hold(std::make_shared<BoardRowList::Hold>()), m_tab(tabOf(m_display.tab))
    {
        m_hold->bookTexts = grouping.books.texts;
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

    ~Index()
    {
        // Lists still held keep the rows they show.
        for (Group& g : m_groups)
            if (g.row)
                m_hold->retired.push_back(std::move(g.row));
    }

    // The settings the rows were made for are still the store's, and it is the same day.
    bool fits(qint64 now) const
    {
        const DisplaySettings& d = m_s.display();
        return d.market == m_display.market && d.numLines == m_display.numLines && d.tab == m_display.tab
            && d.commonOnly == m_display.commonOnly && d.favsOnly == m_display.favsOnly && d.search == m_display.search
            && d.bookOrder == m_display.bookOrder && sameKeys(d.hiddenL, m_display.hiddenL)
            && sameKeys(d.hiddenM, m_display.hiddenM) && sameKeys(d.favs, m_display.favs)
            && sameKeys(d.hiddenBooks, m_display.hiddenBooks) && sameKeys(focusOf(d), m_focus)
            && m_s.serverBooks() == m_serverBooks && boardDay(now) == m_today;
    }

    // Every match. The rows of old (the layout before, if any), when no list of them is held
    // any more, are laid out again in place.
    void layOutAll(Index* old)
    {
        m_groups.resize(m_grouping.matches());
        fitIds();
        const bool reuse = old && old->m_hold.use_count() == 1;
        for (size_t ms = 0; ms < m_groups.size(); ++ms) {
            Group& g = m_groups[ms];
            // A match without main quotes has no row, but a lottery match on its tab.
            if (m_grouping.of(quint32(ms)).main.empty() && m_tab != Tab::Jc)
                continue;
            std::unique_ptr<Entry> was;
            if (reuse && ms < old->m_groups.size() && old->m_groups[ms].row) {
                was = std::move(old->m_groups[ms].row);
                old->m_refs -= was->keep.size();
            }
            if (old && ms < old->m_groups.size())
                for (const auto map : {QuoteSlot::Main, QuoteSlot::Alt})
                    g.places[map].swap(old->m_groups[ms].places[map]); // their storage

            layOut(quint32(ms), g, std::move(was), reuse);
        }
        m_sortAll = true;
    }

    // After a batch: the matches whose quotes changed more than their prices (touched), the
    // matches of every record applied (matches), the quotes that moved their prices only
    // (patches, let go here). Gives how many quotes came in by their price move alone.
    size_t update(const std::vector<quint32>& touched, const std::vector<quint32>& matches, std::vector<Patch>& patches,
                  qint64 now)
    {
        size_t patched = 0;
        m_now = now;
        // Without a reader of an older list, rows are laid out again in place.
        const bool reuse = m_hold.use_count() == 1;
        if (reuse)
            for (std::unique_ptr<Entry>& e : m_hold->retired)
                bury(std::move(e));
        m_hold->retired.clear();
        for (const quint32 ms : touched)
            markDirty(ms);
        // A record about the match itself (kick-off, live state, suspension, lottery, end)
        // changes what its row is made from.
        for (const quint32 ms : matches)
            if (!groupAt(ms).dirty && seenOf(m_s.matchKey(ms)) != m_groups[ms].seen)
                markDirty(ms);
        // A price move changes only the quote its line row shows and the line's best prices; rows
        // a reader may still show are not changed but made anew.
        for (Patch& p : patches) {
            Group& g = groupAt(p.match);
            if (g.dirty)
                continue;
            if (reuse)
                patched += patch(g, p);
            else
                markDirty(p.match);
        }
        patches.clear();
        std::sort(m_rebest.begin(), m_rebest.end());
        m_rebest.erase(std::unique(m_rebest.begin(), m_rebest.end()), m_rebest.end());
        for (const Rebest& r : m_rebest)
            if (!m_groups[r.match].dirty)
                rebest(r);
        m_rebest.clear();
        // Rows in play move with the clock: their progress, and a second half may go stale.
        for (size_t ms = 0; ms < m_groups.size(); ++ms) {
            Group& g = m_groups[ms];
            if (!g.watch || g.dirty)
                continue;
            const auto it = m_s.live().find(m_s.matchKey(quint32(ms)));
            if (it == m_s.live().end() || staleAt(it->second, now) != g.stale) {
                markDirty(quint32(ms));
                continue;
            }
            if (g.row) {
                g.key.progress = progressOf(it->second);
                markMoved(quint32(ms));
            }
        }
        fitIds();
        for (size_t i = 0; i < m_dirty.size(); ++i) {
            if (i + 1 < m_dirty.size())
                prefetchGroup(m_dirty[i + 1]);
            const quint32 ms = m_dirty[i];
            Group& g = m_groups[ms];
            g.dirty = false;
            std::unique_ptr<Entry> was = std::move(g.row);
            if (was)
                m_refs -= was->keep.size();
            layOut(ms, g, std::move(was), reuse);
        }
        m_dirty.clear();
        return patched;
    }

    // The rows in board order, into the list nobody holds any more when there is one (its
    // storage is reused); also sets the store's books and leagues.
    RowsRef publish(std::shared_ptr<BoardRowList> list)
    {
        freeBuried();
        if (m_leaguesDirty)
            rankLeagues();
        order();
        if (!list)
            list = std::make_shared<BoardRowList>();
        list->m_rows.clear();
        list->m_rows.reserve(m_order.size());
        for (const quint32 ms : m_order)
            list->m_rows.push_back(m_groups[ms].row.get());
        list->m_hold = m_hold;
        if (m_booksDirty)
            orderBooks();
        m_s.setBooks(m_bookList);
        m_s.setLeagues(m_leagueList);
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

    // A match's links were written long ago; the next match's are fetched while this one is laid
    // out, with its row's blocks.
    void prefetchGroup(quint32 ms) const
    {
        auto span = [](const auto& v, size_t most) {
            const char* p = reinterpret_cast<const char*>(v.data());
            const char* end = reinterpret_cast<const char*>(v.data() + std::min(v.size(), most));
            for (; p < end; p += 64)
                __builtin_prefetch(p);
        };
        const Links& L = m_grouping.of(ms);
        span(L.main, 160);
        span(L.alt, 160);
        const Group& g = m_groups[ms];
        for (const auto& places : g.places)
            span(places, 160);
        if (const Entry* e = g.row.get()) {
            __builtin_prefetch(e);
            for (const Block& b : e->row.blocks)
                __builtin_prefetch(b.lines.data());
        }
    }

    void markMoved(quint32 ms)
    {
        Group& g = m_groups[ms];
        if (!g.moved) {
            g.moved = true;
            m_moved.push_back(ms);
        }
    }

    [[gnu::always_inline]] bool before(quint32 a, quint32 b) const
    {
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
    }

    // The rows in board order: live first (furthest on first), then kick-off, league and match
    // key. Rows whose key did not change keep their order; those that moved are sorted and
    // merged in.
    void order()
    {
        auto cmp = [this](quint32 a, quint32 b) { return before(a, b); };
        if (m_sortAll) {
            m_sortAll = false;
            m_order.clear();
            for (size_t ms = 0; ms < m_groups.size(); ++ms)
                if (m_groups[ms].row)
                    m_order.push_back(quint32(ms));
            std::sort(m_order.begin(), m_order.end(), cmp);
        } else {
            std::erase_if(m_order, [this](quint32 ms) { return m_groups[ms].moved; });
            std::erase_if(m_moved, [this](quint32 ms) { return !m_groups[ms].row; });
            std::sort(m_moved.begin(), m_moved.end(), cmp);
            const size_t kept = m_order.size();
            m_order.insert(m_order.end(), m_moved.begin(), m_moved.end());
            std::inplace_merge(m_order.begin(), m_order.begin() + std::ptrdiff_t(kept), m_order.end(), cmp);
        }
        for (Group& g : m_groups)
            g.moved = false;
        m_moved.clear();
    }

    // What is kept per bookmaker and market, for those the grouping knows so far: which are
    // hidden, and where each market stands among the board's (main quotes and alternative lines).
    void fitIds()
    {
        const size_t n = m_grouping.books.size();
        for (size_t b = m_hidden.size(); b < n; ++b) {
            const bool hidden = m_display.hiddenBooks.contains(m_grouping.books.text(int(b)));
            m_hidden.push_back(hidden);
            m_noHidden = m_noHidden && !hidden;
        }
        m_rowAt.resize(n, -1);
        m_susp.resize(n, 0);
        m_inRow.resize(n, 0);
        m_bookRows.resize(n, 0);
        for (size_t k = m_mainMi.size(); k < m_grouping.markets.size(); ++k) {
            const QString& mk = m_grouping.markets.text(int(k));
            qint8 main = -1, alt = -1;
            for (int i = 0; i < m_nm; ++i) {
                if (mk == m_mks[i])
                    main = qint8(i);
                else if (mk == m_altMks[i] && !m_is1x2[size_t(i)])
                    alt = qint8(i); // 1X2 alternative lines are never shown
            }
            m_mainMi.push_back(main);
            m_altMi.push_back(alt);
        }
    }

    // ---- layout ----

    // Lays the group's row out again. Its previous row `was`, with `reuse` (no list that shows it
    // is held any more), is rebuilt in place: its storage and references are taken over. Without,
    // it stays readable in the hold and a new row is made.
    void layOut(quint32 ms, Group& g, std::unique_ptr<Entry> was, bool reuse)
    {
        if (g.league >= 0 && --m_leagueCount[size_t(g.league)] == 0)
            m_leaguesDirty = true;
        for (const int b : g.books)
            if (--m_bookRows[size_t(b)] == 0)
                m_booksDirty = true;
        g.books.clear();
        g.league = -1;
        g.watch = g.stale = false;
        markMoved(ms);

        const QString& m = m_s.matchKey(ms);
        g.seen = seenOf(m, &m_st);
        const Links& L = m_grouping.of(ms);
        g.places[QuoteSlot::Main].assign(L.main.size(), Place{});
        g.places[QuoteSlot::Alt].assign(L.alt.size(), Place{});
        std::unique_ptr<Entry> e;
        std::vector<QConstRef>* old = nullptr;
        if (was && reuse) {
            if (was->row.id == m) {
                e = std::move(was);
                m_oldKeep.swap(e->keep);
                old = &m_oldKeep;
            } else {
                bury(std::move(was));
            }
        }
        const bool fresh = !e;
        if (fresh)
            e = std::make_unique<Entry>();
        markSuspended(m);
        const bool shown = makeRow(m, g, L, *e, fresh, old);
        clearSuspended();
        if (old) {
            // References of quotes the row no longer shows.
            for (QConstRef& r : m_oldKeep)
                if (r)
                    m_letGo.push_back(std::move(r));
            m_oldKeep.clear();
        }
        if (shown) {
            g.row = std::move(e);
            m_refs += g.row->keep.size();
            for (const int b : g.books)
                if (m_bookRows[size_t(b)]++ == 0)
                    m_booksDirty = true;
        } else if (!fresh) {
            bury(std::move(e));
        }
        if (was)
            m_hold->retired.push_back(std::move(was)); // an older list still shows it
    }

    // A row nobody can read any more: freed with the next publish.
    void bury(std::unique_ptr<Entry> e)
    {
        m_deadRefs += e->keep.size();
        m_dead.push_back(std::move(e));
    }

    // Buried rows and let-go references, freed aside when they are many.
    void freeBuried()
    {
        if (m_deadRefs + m_letGo.size() > kFreeAsideLetGo) {
            auto rest = std::make_shared<std::pair<std::vector<std::unique_ptr<Entry>>, std::vector<QConstRef>>>(
                std::move(m_dead), std::move(m_letGo));
            // Moved in: the pool's copy must be the last.
            QThreadPool::globalInstance()->start([rest = std::move(rest)]() mutable { rest.reset(); });
        }
        m_dead.clear();
        m_letGo.clear();
        m_deadRefs = 0;
    }

    // The bookmakers suspended for match m (isSusp), marked for its layout.
    void markSuspended(const QString& m)
    {
        m_allSusp = false;
        if (m_s.susp().empty())
            return;
        const auto it = m_s.susp().find(m);
        if (it == m_s.susp().end())
            return;
        for (const auto& [book, scope] : it->second) {
            if (scope == u"match")
                m_allSusp = true;
            const int b = m_grouping.books.find(book);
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
    [[gnu::always_inline]] bool shown(const Link& k) const { return !suspended(k) && !m_hidden[size_t(k.book)]; }
    // A main quote of market mi (any of the board's for -1).
    [[gnu::always_inline]] bool inMarket(const Link& k, int mi) const
    {
        return mi < 0 ? m_mainMi[k.mk] >= 0 : m_mainMi[k.mk] == mi;
    }

    // The row of match m into e (a new entry, or its previous row to rebuild in place, whose
    // references are in old); false when the match has no row.
    bool makeRow(const QString& m, Group& g, const Links& L, Entry& e, bool fresh, std::vector<QConstRef>* old)
    {
        // A match takes part with a main quote of a shown market that is not suspended, or as a
        // lottery match on its tab.
        const bool any =
            std::any_of(L.main.begin(), L.main.end(), [&](const Link& k) { return inMarket(k, -1) && !suspended(k); });
        const Seen& seen = g.seen;
        if (!any && !(m_tab == Tab::Jc && seen.jc))
            return false;
        if (seen.ended)
            return false;
        const QString& league = seen.hasMeta && !seen.league.isEmpty() ? seen.league : kOther;
        const Live* st = m_st;
        const bool isLive = seen.live;
        g.watch = isLive;
        if (st && staleAt(*st, m_now)) {
            g.stale = true;
            return false;
        }

        const qint64 kick = seen.kickoff;
        if (!onTab(seen.jc, isLive, kick))
            return false;
        // Every league of the tab is listed, also those the filters hide.
        g.league = leagueId(league);
        if (m_leagueCount[size_t(g.league)]++ == 0)
            m_leaguesDirty = true;
        if (!passesFilters(m, league))
            return false;
        const int books = bookCount(L);
        if (books == 0 && m_tab != Tab::Jc)
            return false;
        if (m_display.commonOnly && books <= 1)
            return false;

        RefKeeper refs(e.keep, old);
        MatchRow& row = e.row;
        if (fresh) {
            row.id = m;
            std::tie(row.home, row.away) = Store::split(m);
        }
        row.league = league;
        row.kickoff = kick;
        row.live = isLive;
        m_nb = 0;
        for (int mi = 0; mi < m_nm; ++mi)
            addBlock(row, g, L, mi, refs);
        for (const int b : g.books)
            m_inRow[size_t(b)] = 0;

        if (m_nb == 0) {
            if (m_tab != Tab::Jc)
                return false;
            Block& ph = claim(row.blocks, m_nb++); // a lottery match without quotes: one empty main line
            ph.mk = m_mks.value(0);
            ph.lines.resize(1);
            fillLine(ph.lines[0], 0, true, {}, g, L, refs);
        }
        row.blocks.resize(m_nb);
        g.key = RowKey{isLive, st && isLive ? progressOf(*st) : 0, kick, g.league};
        return true;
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

    bool onTab(bool jc, bool isLive, qint64 kick)
    {
        switch (m_tab) {
        case Tab::Jc: return jc;
        case Tab::Live: return isLive;
        case Tab::Today: return !isLive && dayOffset(kick) < 1;
        case Tab::Early: return !isLive && dayOffset(kick) > 0;
        case Tab::All: break;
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
    int bookCount(const Links& L) const
    {
        int firstBook = -1;
        for (const Link& k : L.main) {
            if (!inMarket(k, -1) || !shown(k))
                continue;
            if (firstBook < 0)
                firstBook = k.book;
            else if (k.book != firstBook)
                return 2;
        }
        return firstBook < 0 ? 0 : 1;
    }

    // The block of market mi, when a shown bookmaker quotes it.
    void addBlock(MatchRow& row, Group& g, const Links& L, int mi, RefKeeper& refs)
    {
        m_mb.clear();
        for (const Link& k : L.main)
            if (inMarket(k, mi) && shown(k))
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

        Block& block = claim(row.blocks, m_nb++);
        block.mk = m_mks[mi];
        m_nl = 0;
        if (m_is1x2[size_t(mi)])
            fillLine(claim(block.lines, m_nl++), 0, true, m_mb, g, L, refs);
        else if (m_alt)
            pickLines(block, g, L, mi, mainLine, refs);
        else
            ownLines(block, mainAt, g, L, refs);
        block.lines.resize(m_nl);
    }

    // One line: up to kMaxOwnLines of the main quotes' own lines, nearest the main line first.
    void ownLines(Block& block, size_t mainAt, Group& g, const Links& L, RefKeeper& refs)
    {
        byDistance(m_lineVals, m_lineVals[mainAt], m_pick);
        m_pick.resize(std::min(m_pick.size(), kMaxOwnLines));
        for (size_t i : m_pick) {
            m_rowQ.clear();
            for (const Link* k : m_mb)
                if (k->l == m_lineVals[i])
                    m_rowQ.push_back(k);
            fillLine(claim(block.lines, m_nl++), m_lineVals[i], i == mainAt, m_rowQ, g, L, refs);
        }
    }

    // Several lines: the numLines nearest the main line, shown by line. Candidate lines are the
    // alternative lines that have a shown bookmaker, in arrival order, then the main quotes' own
    // lines; only the chosen ones get their quotes.
    void pickLines(Block& block, Group& g, const Links& L, int mi, double mainLine, RefKeeper& refs)
    {
        // The market's alternative lines in arrival order, each with its quotes: a line's quotes
        // are chained through m_altNext, and a line starts where one of its quotes first comes.
        const Link* const alt = L.alt.data();
        m_altNext.assign(L.alt.size(), -1);
        m_altLines.clear();
        for (size_t k = 0; k < L.alt.size(); ++k) {
            const Link& lk = alt[k];
            if (m_altMi[lk.mk] != mi || suspended(lk))
                continue;
            auto line =
                std::find_if(m_altLines.begin(), m_altLines.end(), [&](const AltLine& a) { return a.l == lk.l; });
            if (line == m_altLines.end()) {
                m_altLines.push_back(AltLine{lk.l, int(k), int(k)});
            } else {
                m_altNext[size_t(line->tail)] = int(k);
                line->tail = int(k);
            }
        }
        const char* const hiddenBook = m_hidden.data();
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
            fillLine(claim(block.lines, m_nl++), line, line == mainLine, m_rowQ, g, L, refs);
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

    static bool isAlt(const Link& k, const Links& L)
    {
        return !L.alt.empty() && &k >= L.alt.data() && &k < L.alt.data() + L.alt.size();
    }

    // The store's reference to a link's quote.
    const QRef& refOf(const Link& k, const Links& L) const
    {
        return (isAlt(k, L) ? m_s.altQuotes() : m_s.quotes()).table().slot(k.slot).v.second;
    }

    // What match m's row is made from besides its quotes; its live state, if any, into st.
    Seen seenOf(const QString& m, const Live** st = nullptr) const
    {
        Seen seen;
        seen.ended = m_s.ended().contains(m);
        seen.jc = m_s.jcSet().contains(m);
        if (const auto meta = m_s.metas().find(m); meta != m_s.metas().end()) {
            seen.hasMeta = true;
            seen.kickoff = meta->second.kickoff;
            seen.league = meta->second.league;
        }
        const auto live = m_s.live().find(m);
        if (st)
            *st = live == m_s.live().end() ? nullptr : &live->second;
        if (live != m_s.live().end())
            seen.live = live->second.phase() >= 1 && live->second.phase() <= 4;
        if (!m_s.susp().empty())
            if (const auto it = m_s.susp().find(m); it != m_s.susp().end())
                for (const auto& [book, scope] : it->second)
                    seen.susp.emplace_back(book, scope);
        return seen;
    }

    // A link's new quote into the line row that shows it (a row not shown, or a quote the row does
    // not show, changes nothing); the line's best prices are taken again after.
    bool patch(Group& g, Patch& p)
    {
        const std::vector<Place>& places = g.places[p.map];
        if (!g.row || p.pos >= places.size() || places[p.pos].block == Place::kNowhere)
            return false;
        const Place& at = places[p.pos];
        const Links& L = m_grouping.of(p.match);
        const Link& k = (p.map == QuoteSlot::Main ? L.main : L.alt)[p.pos];
        Entry& e = *g.row;
        LineRow& lr = e.row.blocks[at.block].lines[at.line];
        lr.quotes.table().slot(at.slot).v.second = k.q;
        QConstRef& ref = e.keep[at.keep];
        if (ref.get() != k.q) {
            m_letGo.push_back(std::move(ref));
            ref = std::move(p.ref);
        }
        m_rebest.push_back(Rebest{p.match, at.block, at.line});
        return true;
    }

    struct Rebest {
        quint32 match;
        quint16 block;
        quint16 line;
        // NOLINTNEXTLINE(modernize-use-nullptr): clang-tidy 14 misreads a defaulted comparison
        friend auto operator<=>(const Rebest&, const Rebest&) = default;
    };

    // A line row's best prices from its quotes' links, as fillLine takes them.
    void rebest(const Rebest& r)
    {
        Group& g = m_groups[r.match];
        const Links& L = m_grouping.of(r.match);
        LineRow& lr = g.row->row.blocks[r.block].lines[r.line];
        auto eachOnLine = [&](auto fn) {
            for (const auto map : {QuoteSlot::Main, QuoteSlot::Alt}) {
                const std::vector<Place>& places = g.places[map];
                const std::vector<Link>& links = map == QuoteSlot::Main ? L.main : L.alt;
                for (size_t i = 0; i < places.size(); ++i)
                    if (places[i].block == r.block && places[i].line == r.line)
                        fn(places[i], links[i]);
            }
        };
        int n = 0;
        eachOnLine([&](const Place& at, const Link& k) {
            if (at.slot == 0)
                n = priceCount(k);
        });
        lr.best.assign(size_t(n), 0.0);
        eachOnLine([&](const Place&, const Link& k) {
            const int m = std::min(n, priceCount(k));
            for (int j = 0; j < m; ++j)
                lr.best[size_t(j)] = std::max(lr.best[size_t(j)], priceAt(k, j));
        });
    }

    void fillLine(LineRow& lr, double line, bool isMain, const std::vector<const Link*>& at, Group& g, const Links& L,
                  RefKeeper& refs)
    {
        lr.line = line;
        lr.main = isMain;
        lr.quotes.clear();
        if (at.empty()) {
            lr.best.clear();
            return;
        }
        if (!refs.hasOld()) {
            // Every reference is taken anew: fetch the counts (kept just ahead of each quote).
            for (const Link* k : at)
                __builtin_prefetch(reinterpret_cast<const void*>(uintptr_t(k->q) - 16), 1);
        }
        lr.quotes.reserve(at.size());
        for (const Link* k : at) {
            const auto in =
                lr.quotes.append_unique(m_grouping.books.keys[size_t(k->book)], k->q); // one quote per bookmaker
            if (!m_inRow[size_t(k->book)]) {
                m_inRow[size_t(k->book)] = 1;
                g.books.push_back(k->book);
            }
            const bool alt = isAlt(*k, L);
            g.places[alt ? QuoteSlot::Alt : QuoteSlot::Main][size_t(k - (alt ? L.alt.data() : L.main.data()))] =
                Place{quint16(m_nb - 1), quint16(m_nl - 1), quint32(in.index()), quint32(refs.size())};
            refs.take(k->q, [&]() -> const QRef& { return refOf(*k, L); });
        }
        // One column per price of the first quote; a quote with fewer takes no part in the rest.
        const int n = priceCount(*at.front());
        lr.best.assign(size_t(n), 0.0);
        for (const Link* k : at) {
            const int m = std::min(n, priceCount(*k));
            for (int j = 0; j < m; ++j)
                lr.best[size_t(j)] = std::max(lr.best[size_t(j)], priceAt(*k, j));
        }
    }

    // ---- books and leagues ----

    // Leagues ranked by text, so that sorting the rows compares numbers; `leagues` is the tab's.
    void rankLeagues()
    {
        m_leaguesDirty = false;
        std::vector<int> order(m_leagueTexts.size());
        std::iota(order.begin(), order.end(), 0);
        std::sort(order.begin(), order.end(),
                  [&](int a, int b) { return m_leagueTexts[size_t(a)] < m_leagueTexts[size_t(b)]; });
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
            const QString& code = m_grouping.books.text(int(b));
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

    Store& m_s;
    const Grouping& m_grouping;
    // What the rows were made for.
    const DisplaySettings m_display;
    const OSet<QString> m_focus;
    const QStringList m_serverBooks;
    const QDate m_today;
    qint64 m_now;

    std::shared_ptr<BoardRowList::Hold> m_hold;
    const Tab m_tab;
    QStringList m_mks;
    QStringList m_altMks;
    int m_nm = 0;
    std::vector<bool> m_is1x2; // per market
    bool m_alt = false;        // alternative lines are read
    QString m_needle;
    QHash<qint64, int> m_dayMemo;

    std::vector<Group> m_groups;  // by match slot
    std::vector<qint8> m_mainMi;  // per market id: its place among the board's markets, -1 for none
    std::vector<qint8> m_altMi;   // the same for alternative lines
    std::vector<quint32> m_dirty; // groups to lay out again
    std::vector<quint32> m_moved; // groups to take their place in the order again
    std::vector<quint32> m_order; // the groups with rows, in board order
    bool m_sortAll = true;
    size_t m_refs = 0;                          // quote references of the rows
    std::vector<std::unique_ptr<Entry>> m_dead; // rows nobody can read, to free
    size_t m_deadRefs = 0;
    std::vector<QConstRef> m_letGo;   // references of quotes rows no longer show, to free
    std::vector<QConstRef> m_oldKeep; // a row's references while it is laid out again
    std::vector<Rebest> m_rebest;     // line rows whose best prices are to be taken again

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

    // Per bookmaker.
    std::vector<char> m_hidden;
    std::vector<int> m_rowAt; // its position in m_rowQ, -1 for none
    std::vector<char> m_susp; // suspended for the match being laid out
    std::vector<int> m_suspMarked;
    bool m_allSusp = false;    // the whole match is suspended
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
    size_t m_nb = 0;                 // blocks of the row being laid out
    size_t m_nl = 0;                 // lines of the block being laid out
    const Live* m_st = nullptr;      // the live state of the match being laid out
};

BoardRows::BoardRows(Store& store) : m_store(store), m_cursor(store) {}

BoardRows::~BoardRows() = default;

BoardRows& BoardRows::of(Store& store)
{
    if (!store.boardRows())
        store.setBoardRows(std::make_shared<BoardRows>(store));
    return *store.boardRows();
}

RowsRef BoardRows::rows()
{
    const qint64 now = Clock::nowMs();
    const qint64 rev = m_store.dataRev() + m_store.touchRev();
    const qint64 bucket = now >= 0 ? now / kBucketMs : (now - (kBucketMs - 1)) / kBucketMs;
    if (m_cache && rowsRev == rev && rowsBucket == bucket)
        return m_cache;
    const StoreChanges changes = m_cursor.take();
    // The grouping holds while every write reached it: a full change with no record applied and
    // no quote inserted or erased since the last look is a display change only. The counters
    // moving while the touched set names nothing means the store was written around its methods.
    const bool structureMoved = m_store.structureRev() != m_structureSeen;
    const bool dataMoved = m_store.dataRev() != m_dataSeen || structureMoved;
    const bool unnoted = rev != rowsRev && !changes.full && changes.quotes.empty() && changes.matches.empty();
    const bool regroup = !m_grouping || unnoted || (changes.full && dataMoved);
    m_dataSeen = m_store.dataRev();
    m_structureSeen = m_store.structureRev();
    const bool alt = m_store.display().numLines > 1;
    if (regroup) {
        if (!m_grouping)
            m_grouping = std::make_unique<Grouping>(m_store);
        m_grouping->build(alt);
        ++storeReads;
    } else {
        m_grouping->retake(changes.quotes, structureMoved);
    }
    const bool newAlt = alt && !m_grouping->withAlt();
    if (newAlt) {
        m_grouping->addAlt();
        ++storeReads;
    }
    // When nobody else holds them, the rows are laid out again in place and the list is reused.
    std::shared_ptr<BoardRowList> spare;
    if (m_cache.use_count() == 1) {
        spare = std::const_pointer_cast<BoardRowList>(std::move(m_cache));
        spare->m_hold.reset();
    }
    m_cache.reset();
    if (regroup || newAlt || changes.full || !m_index->fits(now)) {
        auto next = std::make_unique<Index>(m_store, *m_grouping, now);
        next->layOutAll(m_index.get());
        if (m_index && m_index->refs() > kFreeAsideRefs)
            QThreadPool::globalInstance()->start(
                [last = std::shared_ptr<Index>(std::move(m_index))]() mutable { last.reset(); });
        m_index = std::move(next);
        ++fullComputes;
    } else {
        priceMoves += qint64(m_index->update(m_grouping->touched, changes.matches, m_grouping->patches, now));
        ++keptComputes;
    }
    m_cache = m_index->publish(std::move(spare));
    rowsRev = rev;
    rowsBucket = bucket;
    return m_cache;
}
