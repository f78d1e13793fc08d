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
        Hit& hit = cache_[(uintptr_t(p) >> 4 ^ uintptr_t(t.size())) & (cache_.size() - 1)];
        if (hit.p == p && hit.n == t.size())
            return hit.id;
        auto it = byText_.find(t);
        int id;
        if (it != byText_.end()) {
            id = it->second;
        } else {
            id = int(texts->size());
            texts->push_back(t);
            // A moved text keeps its characters where they are: keys made now stay valid.
            keys.push_back(QString::fromRawData(texts->back().constData(), t.size()));
            byText_.insert_or_assign(t, id);
        }
        hit = Hit{p, t.size(), id};
        return id;
    }

    // -1 for a text not seen.
    int find(const QString& t) const
    {
        const auto it = byText_.find(t);
        return it == byText_.end() ? -1 : it->second;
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
    std::array<Hit, 64> cache_{};
    OMap<QString, int> byText_;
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
    RefKeeper(std::vector<QConstRef>& keep, std::vector<QConstRef>* old) : keep_(keep), old_(old)
    {
        if (old_)
            keep_.reserve(old_->size());
    }

    bool hasOld() const { return old_ != nullptr; }
    size_t size() const { return keep_.size(); }

    // The reference to q: handed over, or a new count of the store's (ref() gives it).
    template <class RefFn> void take(const Q* q, RefFn ref)
    {
        if (old_) {
            std::vector<QConstRef>& was = *old_;
            const size_t end = std::min(was.size(), at_ + 16);
            for (size_t j = at_; j < end; ++j) {
                if (was[j].get() == q) {
                    keep_.push_back(std::move(was[j]));
                    at_ = j + 1;
                    return;
                }
            }
        }
        keep_.push_back(ref());
    }

private:
    std::vector<QConstRef>& keep_;
    std::vector<QConstRef>* old_;
    size_t at_ = 0;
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
    explicit Grouping(const Store& s) : store_(s) {}

    // Everything from the store (the alternative lines with alt).
    void build(bool alt)
    {
        if (books.size() > 1000)
            books = TextIds(); // codes are few; a flood of odd ones must not grow this
        // The links' storage is kept: a new snapshot is mostly of the same size.
        for (Links& l : links_) {
            l.main.clear();
            l.alt.clear();
        }
        links_.resize(std::max(links_.size(), store_.matchCount()));
        collect(store_.quotes(), QuoteSlot::Main);
        withAlt_ = false;
        if (alt)
            addAlt();
    }

    // The alternative lines too, from now on.
    void addAlt()
    {
        if (withAlt_)
            return;
        withAlt_ = true;
        collect(store_.altQuotes(), QuoteSlot::Alt);
    }
    bool withAlt() const { return withAlt_; }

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
            ownersOf(map, (map == QuoteSlot::Main ? store_.quotes() : store_.altQuotes()).table().slotCount());
        auto storeSlot = [&](QuoteSlot slot) -> const auto*
        {
            const auto& t = (slot.map == QuoteSlot::Main ? store_.quotes() : store_.altQuotes()).table();
            return slot.index < t.slotCount() ? &t.slot(slot.index) : nullptr;
        };
        auto owner = [&](QuoteSlot slot) -> Owner* {
            std::vector<Owner>& owners = owner_[slot.map];
            return slot.index < owners.size() ? &owners[slot.index] : nullptr;
        };
        for (size_t i = 0; i < n; ++i) {
            if (written[i].map == QuoteSlot::Alt && !withAlt_)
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
                if (const Owner* o = owner(written[i + kQuoteAhead]); o && o->match < links_.size())
                    __builtin_prefetch(&links_[o->match]);
            }
            if (i + kLinkAhead < n) {
                const QuoteSlot ahead = written[i + kLinkAhead];
                if (const Owner* o = owner(ahead); o && o->match < links_.size()) {
                    const std::vector<Link>& v =
                        ahead.map == QuoteSlot::Main ? links_[o->match].main : links_[o->match].alt;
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
        return ms < links_.size() ? links_[ms] : none;
    }
    size_t matches() const { return links_.size(); }

    TextIds books;
    TextIds markets;

private:
    const QRef& storeRef(QuoteSlot slot) const
    {
        return (slot.map == QuoteSlot::Main ? store_.quotes() : store_.altQuotes()).table().slot(slot.index).v.second;
    }

    // Where a quote slot's link is: its match and its place in the match's links.
    struct Owner {
        quint32 match = kNone;
        quint32 pos = 0;
    };

    std::vector<Owner>& ownersOf(QuoteSlot::Map map, size_t count)
    {
        std::vector<Owner>& owners = owner_[map];
        if (owners.size() < count)
            owners.resize(std::max(count, owners.size() * 2));
        return owners;
    }

    void retakeOne(QuoteSlot slot, bool moved)
    {
        std::vector<Owner>& owners = ownersOf(slot.map, size_t(slot.index) + 1);
        Owner& own = owners[slot.index];
        const Q* q = store_.quoteAt(slot);
        auto linksOf = [&](quint32 m) -> std::vector<Link>& {
            Links& l = links_[m];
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
        const quint32 ms = q ? store_.matchOf(slot) : kNone;
        if (was != kNone && was != ms) {
            std::vector<Link>& links = linksOf(was);
            links.erase(links.begin() + own.pos);
            renumber(slot.map, links, own.pos);
            touched.push_back(was);
        }
        own.match = ms;
        if (ms == kNone)
            return;
        if (ms >= links_.size())
            links_.resize(std::max<size_t>(ms + 1, store_.matchCount()));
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
        std::vector<Owner>& owners = owner_[map];
        for (size_t i = from; i < links.size(); ++i)
            owners[links[i].slot].pos = quint32(i);
    }

    template <class Map> void collect(const Map& quotes, QuoteSlot::Map map)
    {
        std::vector<Owner>& owners = owner_[map];
        owners.assign(quotes.table().slotCount(), Owner{});
        const QChar* lastM = nullptr; // the quotes of a match mostly come together
        quint32 ms = kNone;
        for (auto it = quotes.begin(); it != quotes.end(); ++it) {
            prefetchAhead(quotes.table(), it.index());
            const Q& q = *it->second;
            const auto slot = quint32(it.index());
            if (q.m.constData() != lastM || ms == kNone) {
                ms = store_.matchOf(QuoteSlot{map, slot});
                lastM = q.m.constData();
            }
            if (ms >= links_.size())
                links_.resize(size_t(ms) + 1);
            std::vector<Link>& links = map == QuoteSlot::Main ? links_[ms].main : links_[ms].alt;
            owners[slot] = Owner{ms, quint32(links.size())};
            setLink(links.emplace_back(), q, slot, books.of(q.b), markets.of(q.mk));
        }
    }

    const Store& store_;
    bool withAlt_ = false;
    std::vector<Links> links_;    // by match slot
    std::vector<Owner> owner_[2]; // per map and quote slot
};

// The layout of the rows under one set of display settings: each match's row, the leagues and the
// counts behind `books` and `leagues`, and the board order. Made anew by a full computation (a
// display change, a new day, a new grouping); brought up to date by the touched matches otherwise.
class BoardRows::Index {
public:
    Index(Store& s, const Grouping& grouping, qint64 now)
        : store_(s), grouping_(grouping), display_(s.display()), focus_(focusOf(s.display())),
          serverBooks_(s.serverBooks()), today_(boardDay(now)), now_(now),
          hold_(std::make_shared<BoardRowList::Hold>()), tab_(tabOf(display_.tab))
    {
        hold_->bookTexts = grouping.books.texts;
        mks_ = display_.market.split(u'+');
        for (QString& mk : mks_)
            shareMarket(mk);
        marketCount_ = int(mks_.size());
        for (const QString& mk : mks_) {
            altMks_.append(mk + Markets::kAltSuffix.toString());
            shareMarket(altMks_.back());
            is1x2_.push_back(Markets::is1x2(mk));
        }
        alt_ = display_.numLines > 1;
        needle_ = display_.search.trimmed().toLower();
    }

    ~Index()
    {
        // Lists still held keep the rows they show.
        for (Group& g : groups_)
            if (g.row)
                hold_->retired.push_back(std::move(g.row));
    }

    // The settings the rows were made for are still the store's, and it is the same day.
    bool fits(qint64 now) const
    {
        const DisplaySettings& d = store_.display();
        return d.market == display_.market && d.numLines == display_.numLines && d.tab == display_.tab
            && d.commonOnly == display_.commonOnly && d.favsOnly == display_.favsOnly && d.search == display_.search
            && d.bookOrder == display_.bookOrder && sameKeys(d.hiddenL, display_.hiddenL)
            && sameKeys(d.hiddenM, display_.hiddenM) && sameKeys(d.favs, display_.favs)
            && sameKeys(d.hiddenBooks, display_.hiddenBooks) && sameKeys(focusOf(d), focus_)
            && store_.serverBooks() == serverBooks_ && boardDay(now) == today_;
    }

    // Every match. The rows of old (the layout before, if any), when no list of them is held
    // any more, are laid out again in place.
    void layOutAll(Index* old)
    {
        groups_.resize(grouping_.matches());
        fitIds();
        const bool reuse = old && old->hold_.use_count() == 1;
        for (size_t ms = 0; ms < groups_.size(); ++ms) {
            Group& g = groups_[ms];
            // A match without main quotes has no row, but a lottery match on its tab.
            if (grouping_.of(quint32(ms)).main.empty() && tab_ != Tab::Jc)
                continue;
            std::unique_ptr<Entry> was;
            if (reuse && ms < old->groups_.size() && old->groups_[ms].row) {
                was = std::move(old->groups_[ms].row);
                old->refs_ -= was->keep.size();
            }
            if (old && ms < old->groups_.size())
                for (const auto map : {QuoteSlot::Main, QuoteSlot::Alt})
                    g.places[map].swap(old->groups_[ms].places[map]); // their storage

            layOut(quint32(ms), g, std::move(was), reuse);
        }
        sortAll_ = true;
    }

    // After a batch: the matches whose quotes changed more than their prices (touched), the
    // matches of every record applied (matches), the quotes that moved their prices only
    // (patches, let go here). Gives how many quotes came in by their price move alone.
    size_t update(const std::vector<quint32>& touched, const std::vector<quint32>& matches, std::vector<Patch>& patches,
                  qint64 now)
    {
        size_t patched = 0;
        now_ = now;
        // Without a reader of an older list, rows are laid out again in place.
        const bool reuse = hold_.use_count() == 1;
        if (reuse)
            for (std::unique_ptr<Entry>& e : hold_->retired)
                bury(std::move(e));
        hold_->retired.clear();
        for (const quint32 ms : touched)
            markDirty(ms);
        // A record about the match itself (kick-off, live state, suspension, lottery, end)
        // changes what its row is made from.
        for (const quint32 ms : matches)
            if (!groupAt(ms).dirty && seenOf(store_.matchKey(ms)) != groups_[ms].seen)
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
        std::sort(rebest_.begin(), rebest_.end());
        rebest_.erase(std::unique(rebest_.begin(), rebest_.end()), rebest_.end());
        for (const Rebest& r : rebest_)
            if (!groups_[r.match].dirty)
                rebest(r);
        rebest_.clear();
        // Rows in play move with the clock: their progress, and a second half may go stale.
        for (size_t ms = 0; ms < groups_.size(); ++ms) {
            Group& g = groups_[ms];
            if (!g.watch || g.dirty)
                continue;
            const auto it = store_.live().find(store_.matchKey(quint32(ms)));
            if (it == store_.live().end() || staleAt(it->second, now) != g.stale) {
                markDirty(quint32(ms));
                continue;
            }
            if (g.row) {
                g.key.progress = progressOf(it->second);
                markMoved(quint32(ms));
            }
        }
        fitIds();
        for (size_t i = 0; i < dirty_.size(); ++i) {
            if (i + 1 < dirty_.size())
                prefetchGroup(dirty_[i + 1]);
            const quint32 ms = dirty_[i];
            Group& g = groups_[ms];
            g.dirty = false;
            std::unique_ptr<Entry> was = std::move(g.row);
            if (was)
                refs_ -= was->keep.size();
            layOut(ms, g, std::move(was), reuse);
        }
        dirty_.clear();
        return patched;
    }

    // The rows in board order, into the list nobody holds any more when there is one (its
    // storage is reused); also sets the store's books and leagues.
    RowsRef publish(std::shared_ptr<BoardRowList> list)
    {
        freeBuried();
        if (leaguesDirty_)
            rankLeagues();
        order();
        if (!list)
            list = std::make_shared<BoardRowList>();
        list->rows_.clear();
        list->rows_.reserve(order_.size());
        for (const quint32 ms : order_)
            list->rows_.push_back(groups_[ms].row.get());
        list->hold_ = hold_;
        if (booksDirty_)
            orderBooks();
        store_.setBooks(bookList_);
        store_.setLeagues(leagueList_);
        return list;
    }

    // References the rows hold that nothing took over.
    size_t refs() const { return refs_; }

private:
    Group& groupAt(quint32 ms)
    {
        if (ms >= groups_.size())
            groups_.resize(std::max<size_t>(ms + 1, store_.matchCount()));
        return groups_[ms];
    }

    void markDirty(quint32 ms)
    {
        Group& g = groupAt(ms);
        if (!g.dirty) {
            g.dirty = true;
            dirty_.push_back(ms);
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
        const Links& L = grouping_.of(ms);
        span(L.main, 160);
        span(L.alt, 160);
        const Group& g = groups_[ms];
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
        Group& g = groups_[ms];
        if (!g.moved) {
            g.moved = true;
            moved_.push_back(ms);
        }
    }

    [[gnu::always_inline]] bool before(quint32 a, quint32 b) const
    {
        const RowKey& x = groups_[a].key;
        const RowKey& y = groups_[b].key;
        if (x.live != y.live)
            return x.live;
        if (x.live && x.progress != y.progress)
            return x.progress > y.progress;
        if (x.kickoff != y.kickoff)
            return x.kickoff < y.kickoff;
        if (x.league != y.league)
            return leagueRank_[size_t(x.league)] < leagueRank_[size_t(y.league)];
        return groups_[a].row->row.id < groups_[b].row->row.id;
    }

    // The rows in board order: live first (furthest on first), then kick-off, league and match
    // key. Rows whose key did not change keep their order; those that moved are sorted and
    // merged in.
    void order()
    {
        auto cmp = [this](quint32 a, quint32 b) { return before(a, b); };
        if (sortAll_) {
            sortAll_ = false;
            order_.clear();
            for (size_t ms = 0; ms < groups_.size(); ++ms)
                if (groups_[ms].row)
                    order_.push_back(quint32(ms));
            std::sort(order_.begin(), order_.end(), cmp);
        } else {
            std::erase_if(order_, [this](quint32 ms) { return groups_[ms].moved; });
            std::erase_if(moved_, [this](quint32 ms) { return !groups_[ms].row; });
            std::sort(moved_.begin(), moved_.end(), cmp);
            const size_t kept = order_.size();
            order_.insert(order_.end(), moved_.begin(), moved_.end());
            std::inplace_merge(order_.begin(), order_.begin() + std::ptrdiff_t(kept), order_.end(), cmp);
        }
        for (Group& g : groups_)
            g.moved = false;
        moved_.clear();
    }

    // What is kept per bookmaker and market, for those the grouping knows so far: which are
    // hidden, and where each market stands among the board's (main quotes and alternative lines).
    void fitIds()
    {
        const size_t n = grouping_.books.size();
        for (size_t b = hidden_.size(); b < n; ++b) {
            const bool hidden = display_.hiddenBooks.contains(grouping_.books.text(int(b)));
            hidden_.push_back(hidden);
            noHidden_ = noHidden_ && !hidden;
        }
        rowAt_.resize(n, -1);
        susp_.resize(n, 0);
        inRow_.resize(n, 0);
        bookRows_.resize(n, 0);
        for (size_t k = mainMi_.size(); k < grouping_.markets.size(); ++k) {
            const QString& mk = grouping_.markets.text(int(k));
            qint8 main = -1, alt = -1;
            for (int i = 0; i < marketCount_; ++i) {
                if (mk == mks_[i])
                    main = qint8(i);
                else if (mk == altMks_[i] && !is1x2_[size_t(i)])
                    alt = qint8(i); // 1X2 alternative lines are never shown
            }
            mainMi_.push_back(main);
            altMi_.push_back(alt);
        }
    }

    // ---- layout ----

    // Lays the group's row out again. Its previous row `was`, with `reuse` (no list that shows it
    // is held any more), is rebuilt in place: its storage and references are taken over. Without,
    // it stays readable in the hold and a new row is made.
    void layOut(quint32 ms, Group& g, std::unique_ptr<Entry> was, bool reuse)
    {
        if (g.league >= 0 && --leagueCount_[size_t(g.league)] == 0)
            leaguesDirty_ = true;
        for (const int b : g.books)
            if (--bookRows_[size_t(b)] == 0)
                booksDirty_ = true;
        g.books.clear();
        g.league = -1;
        g.watch = g.stale = false;
        markMoved(ms);

        const QString& m = store_.matchKey(ms);
        g.seen = seenOf(m, &liveState_);
        const Links& L = grouping_.of(ms);
        g.places[QuoteSlot::Main].assign(L.main.size(), Place{});
        g.places[QuoteSlot::Alt].assign(L.alt.size(), Place{});
        std::unique_ptr<Entry> e;
        std::vector<QConstRef>* old = nullptr;
        if (was && reuse) {
            if (was->row.id == m) {
                e = std::move(was);
                oldKeep_.swap(e->keep);
                old = &oldKeep_;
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
            for (QConstRef& r : oldKeep_)
                if (r)
                    letGo_.push_back(std::move(r));
            oldKeep_.clear();
        }
        if (shown) {
            g.row = std::move(e);
            refs_ += g.row->keep.size();
            for (const int b : g.books)
                if (bookRows_[size_t(b)]++ == 0)
                    booksDirty_ = true;
        } else if (!fresh) {
            bury(std::move(e));
        }
        if (was)
            hold_->retired.push_back(std::move(was)); // an older list still shows it
    }

    // A row nobody can read any more: freed with the next publish.
    void bury(std::unique_ptr<Entry> e)
    {
        deadRefs_ += e->keep.size();
        dead_.push_back(std::move(e));
    }

    // Buried rows and let-go references, freed aside when they are many.
    void freeBuried()
    {
        if (deadRefs_ + letGo_.size() > kFreeAsideLetGo) {
            auto rest = std::make_shared<std::pair<std::vector<std::unique_ptr<Entry>>, std::vector<QConstRef>>>(
                std::move(dead_), std::move(letGo_));
            // Moved in: the pool's copy must be the last.
            QThreadPool::globalInstance()->start([rest = std::move(rest)]() mutable { rest.reset(); });
        }
        dead_.clear();
        letGo_.clear();
        deadRefs_ = 0;
    }

    // The bookmakers suspended for match m (isSusp), marked for its layout.
    void markSuspended(const QString& m)
    {
        allSusp_ = false;
        if (store_.susp().empty())
            return;
        const auto it = store_.susp().find(m);
        if (it == store_.susp().end())
            return;
        for (const auto& [book, scope] : it->second) {
            if (scope == u"match")
                allSusp_ = true;
            const int b = grouping_.books.find(book);
            if (b >= 0) {
                susp_[size_t(b)] = 1;
                suspMarked_.push_back(b);
            }
        }
    }

    void clearSuspended()
    {
        for (const int b : suspMarked_)
            susp_[size_t(b)] = 0;
        suspMarked_.clear();
        allSusp_ = false;
    }

    // Not on the board at all for this match: as if never collected.
    [[gnu::always_inline]] bool suspended(const Link& k) const { return allSusp_ || susp_[size_t(k.book)]; }
    [[gnu::always_inline]] bool shown(const Link& k) const { return !suspended(k) && !hidden_[size_t(k.book)]; }
    // A main quote of market mi (any of the board's for -1).
    [[gnu::always_inline]] bool inMarket(const Link& k, int mi) const
    {
        return mi < 0 ? mainMi_[k.mk] >= 0 : mainMi_[k.mk] == mi;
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
        if (!any && !(tab_ == Tab::Jc && seen.jc))
            return false;
        if (seen.ended)
            return false;
        const QString& league = seen.hasMeta && !seen.league.isEmpty() ? seen.league : kOther;
        const Live* st = liveState_;
        const bool isLive = seen.live;
        g.watch = isLive;
        if (st && staleAt(*st, now_)) {
            g.stale = true;
            return false;
        }

        const qint64 kick = seen.kickoff;
        if (!onTab(seen.jc, isLive, kick))
            return false;
        // Every league of the tab is listed, also those the filters hide.
        g.league = leagueId(league);
        if (leagueCount_[size_t(g.league)]++ == 0)
            leaguesDirty_ = true;
        if (!passesFilters(m, league))
            return false;
        const int books = bookCount(L);
        if (books == 0 && tab_ != Tab::Jc)
            return false;
        if (display_.commonOnly && books <= 1)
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
        blockCount_ = 0;
        for (int mi = 0; mi < marketCount_; ++mi)
            addBlock(row, g, L, mi, refs);
        for (const int b : g.books)
            inRow_[size_t(b)] = 0;

        if (blockCount_ == 0) {
            if (tab_ != Tab::Jc)
                return false;
            Block& ph = claim(row.blocks, blockCount_++); // a lottery match without quotes: one empty main line
            ph.mk = mks_.value(0);
            ph.lines.resize(1);
            fillLine(ph.lines[0], 0, true, {}, g, L, refs);
        }
        row.blocks.resize(blockCount_);
        g.key = RowKey{isLive, st && isLive ? progressOf(*st) : 0, kick, g.league};
        return true;
    }

    int leagueId(const QString& league)
    {
        const auto [it, fresh] = leagueIds_.try_emplace(league, int(leagueTexts_.size()));
        if (fresh) {
            leagueTexts_.push_back(league);
            leagueCount_.push_back(0);
            leaguesDirty_ = true;
        }
        return it->second;
    }

    int dayOffset(qint64 kick)
    {
        if (kick < 1)
            return 0;
        const auto it = dayMemo_.constFind(kick);
        if (it != dayMemo_.constEnd())
            return *it;
        const int d = int(today_.daysTo(QDateTime::fromSecsSinceEpoch(kick - 43200).date()));
        dayMemo_.insert(kick, d);
        return d;
    }

    bool onTab(bool jc, bool isLive, qint64 kick)
    {
        switch (tab_) {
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
        if (display_.hiddenL.contains(league) || display_.hiddenM.contains(m))
            return false;
        if (!focus_.empty() && !focus_.contains(league))
            return false;
        if (display_.favsOnly && !display_.favs.contains(m))
            return false;
        if (!needle_.isEmpty() && !m.toLower().contains(needle_) && !league.toLower().contains(needle_))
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
        mainLinks_.clear();
        for (const Link& k : L.main)
            if (inMarket(k, mi) && shown(k))
                mainLinks_.push_back(&k);
        if (mainLinks_.empty())
            return;

        // The line most of the bookmakers hold; on a tie the first met.
        lineVals_.clear();
        counts_.clear();
        for (const Link* k : mainLinks_) {
            const auto it = std::find(lineVals_.begin(), lineVals_.end(), k->l);
            if (it == lineVals_.end()) {
                lineVals_.push_back(k->l);
                counts_.push_back(1);
            } else {
                ++counts_[size_t(it - lineVals_.begin())];
            }
        }
        size_t mainAt = 0;
        for (size_t i = 1; i < counts_.size(); ++i)
            if (counts_[i] > counts_[mainAt])
                mainAt = i;
        const double mainLine = lineVals_[mainAt];

        Block& block = claim(row.blocks, blockCount_++);
        block.mk = mks_[mi];
        lineCount_ = 0;
        if (is1x2_[size_t(mi)])
            fillLine(claim(block.lines, lineCount_++), 0, true, mainLinks_, g, L, refs);
        else if (alt_)
            pickLines(block, g, L, mi, mainLine, refs);
        else
            ownLines(block, mainAt, g, L, refs);
        block.lines.resize(lineCount_);
    }

    // One line: up to kMaxOwnLines of the main quotes' own lines, nearest the main line first.
    void ownLines(Block& block, size_t mainAt, Group& g, const Links& L, RefKeeper& refs)
    {
        byDistance(lineVals_, lineVals_[mainAt], pick_);
        pick_.resize(std::min(pick_.size(), kMaxOwnLines));
        for (size_t i : pick_) {
            rowQ_.clear();
            for (const Link* k : mainLinks_)
                if (k->l == lineVals_[i])
                    rowQ_.push_back(k);
            fillLine(claim(block.lines, lineCount_++), lineVals_[i], i == mainAt, rowQ_, g, L, refs);
        }
    }

    // Several lines: the numLines nearest the main line, shown by line. Candidate lines are the
    // alternative lines that have a shown bookmaker, in arrival order, then the main quotes' own
    // lines; only the chosen ones get their quotes.
    void pickLines(Block& block, Group& g, const Links& L, int mi, double mainLine, RefKeeper& refs)
    {
        // The market's alternative lines in arrival order, each with its quotes: a line's quotes
        // are chained through altNext_, and a line starts where one of its quotes first comes.
        const Link* const alt = L.alt.data();
        altNext_.assign(L.alt.size(), -1);
        altLines_.clear();
        for (size_t k = 0; k < L.alt.size(); ++k) {
            const Link& lk = alt[k];
            if (altMi_[lk.mk] != mi || suspended(lk))
                continue;
            auto line = std::find_if(altLines_.begin(), altLines_.end(), [&](const AltLine& a) { return a.l == lk.l; });
            if (line == altLines_.end()) {
                altLines_.push_back(AltLine{lk.l, int(k), int(k)});
            } else {
                altNext_[size_t(line->tail)] = int(k);
                line->tail = int(k);
            }
        }
        const char* const hiddenBook = hidden_.data();
        lineList_.clear();
        candAlt_.clear();
        for (size_t a = 0; a < altLines_.size(); ++a) {
            bool any = noHidden_;
            for (int k = altLines_[a].head; !any && k >= 0; k = altNext_[size_t(k)])
                any = !hiddenBook[size_t(alt[k].book)];
            if (any) {
                lineList_.push_back(altLines_[a].l);
                candAlt_.push_back(int(a));
            }
        }
        for (double l : lineVals_) {
            if (std::find(lineList_.begin(), lineList_.end(), l) == lineList_.end()) {
                lineList_.push_back(l);
                candAlt_.push_back(-1);
            }
        }
        byDistance(lineList_, mainLine, pick_);
        pick_.resize(std::min(pick_.size(), size_t(display_.numLines)));
        std::sort(pick_.begin(), pick_.end(), [&](size_t a, size_t b) { return lineList_[a] < lineList_[b]; });
        for (size_t i : pick_) {
            const double line = lineList_[i];
            rowQ_.clear();
            if (candAlt_[i] >= 0)
                for (int k = altLines_[size_t(candAlt_[i])].head; k >= 0; k = altNext_[size_t(k)])
                    if (!hiddenBook[size_t(alt[k].book)])
                        enterOnce(&alt[k]);
            for (const Link* k : mainLinks_)
                if (k->l == line)
                    enterOnce(k);
            for (const Link* k : rowQ_)
                rowAt_[size_t(k->book)] = -1;
            fillLine(claim(block.lines, lineCount_++), line, line == mainLine, rowQ_, g, L, refs);
        }
    }

    // One quote per bookmaker and line; a main quote replaces the same bookmaker's alternative
    // quote in its place.
    [[gnu::always_inline]] void enterOnce(const Link* k)
    {
        int& at = rowAt_[size_t(k->book)];
        if (at >= 0) {
            rowQ_[size_t(at)] = k;
        } else {
            at = int(rowQ_.size());
            rowQ_.push_back(k);
        }
    }

    static bool isAlt(const Link& k, const Links& L)
    {
        return !L.alt.empty() && &k >= L.alt.data() && &k < L.alt.data() + L.alt.size();
    }

    // The store's reference to a link's quote.
    const QRef& refOf(const Link& k, const Links& L) const
    {
        return (isAlt(k, L) ? store_.altQuotes() : store_.quotes()).table().slot(k.slot).v.second;
    }

    // What match m's row is made from besides its quotes; its live state, if any, into st.
    Seen seenOf(const QString& m, const Live** st = nullptr) const
    {
        Seen seen;
        seen.ended = store_.ended().contains(m);
        seen.jc = store_.jcSet().contains(m);
        if (const auto meta = store_.metas().find(m); meta != store_.metas().end()) {
            seen.hasMeta = true;
            seen.kickoff = meta->second.kickoff;
            seen.league = meta->second.league;
        }
        const auto live = store_.live().find(m);
        if (st)
            *st = live == store_.live().end() ? nullptr : &live->second;
        if (live != store_.live().end())
            seen.live = live->second.phase() >= 1 && live->second.phase() <= 4;
        if (!store_.susp().empty())
            if (const auto it = store_.susp().find(m); it != store_.susp().end())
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
        const Links& L = grouping_.of(p.match);
        const Link& k = (p.map == QuoteSlot::Main ? L.main : L.alt)[p.pos];
        Entry& e = *g.row;
        LineRow& lr = e.row.blocks[at.block].lines[at.line];
        lr.quotes.table().slot(at.slot).v.second = k.q;
        QConstRef& ref = e.keep[at.keep];
        if (ref.get() != k.q) {
            letGo_.push_back(std::move(ref));
            ref = std::move(p.ref);
        }
        rebest_.push_back(Rebest{p.match, at.block, at.line});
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
        Group& g = groups_[r.match];
        const Links& L = grouping_.of(r.match);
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
                lr.quotes.append_unique(grouping_.books.keys[size_t(k->book)], k->q); // one quote per bookmaker
            if (!inRow_[size_t(k->book)]) {
                inRow_[size_t(k->book)] = 1;
                g.books.push_back(k->book);
            }
            const bool alt = isAlt(*k, L);
            g.places[alt ? QuoteSlot::Alt : QuoteSlot::Main][size_t(k - (alt ? L.alt.data() : L.main.data()))] =
                Place{quint16(blockCount_ - 1), quint16(lineCount_ - 1), quint32(in.index()), quint32(refs.size())};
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
        leaguesDirty_ = false;
        std::vector<int> order(leagueTexts_.size());
        std::iota(order.begin(), order.end(), 0);
        std::sort(order.begin(), order.end(),
                  [&](int a, int b) { return leagueTexts_[size_t(a)] < leagueTexts_[size_t(b)]; });
        leagueRank_.assign(order.size(), 0);
        leagueList_.clear();
        for (size_t r = 0; r < order.size(); ++r) {
            leagueRank_[size_t(order[r])] = int(r);
            if (leagueCount_[size_t(order[r])] > 0)
                leagueList_.append(leagueTexts_[size_t(order[r])]);
        }
    }

    // The store's books: the shown bookmakers in the user's order, then the server's (or the
    // built-in) order, then by code; with a server list, only the bookmakers on it.
    void orderBooks()
    {
        booksDirty_ = false;
        const QStringList& defaults = serverBooks_.isEmpty() ? builtInBooks() : serverBooks_;
        struct BookPos {
            int idx;
            const QString* code;
        };
        std::vector<BookPos> bp;
        for (size_t b = 0; b < bookRows_.size(); ++b) {
            if (bookRows_[b] == 0)
                continue;
            const QString& code = grouping_.books.text(int(b));
            if (!serverBooks_.isEmpty() && !serverBooks_.contains(code))
                continue;
            int idx = int(display_.bookOrder.indexOf(code));
            if (idx < 0) {
                const qsizetype d = defaults.indexOf(code);
                idx = d >= 0 ? 500 + int(d) : 999;
            }
            bp.push_back({idx, &code});
        }
        std::sort(bp.begin(), bp.end(), [](const BookPos& a, const BookPos& b) {
            return a.idx != b.idx ? a.idx < b.idx : *a.code < *b.code;
        });
        bookList_.clear();
        bookList_.reserve(qsizetype(bp.size()));
        for (const BookPos& p : bp)
            bookList_.append(*p.code);
    }

    Store& store_;
    const Grouping& grouping_;
    // What the rows were made for.
    const DisplaySettings display_;
    const OSet<QString> focus_;
    const QStringList serverBooks_;
    const QDate today_;
    qint64 now_;

    std::shared_ptr<BoardRowList::Hold> hold_;
    const Tab tab_;
    QStringList mks_;
    QStringList altMks_;
    int marketCount_ = 0;
    std::vector<bool> is1x2_; // per market
    bool alt_ = false;        // alternative lines are read
    QString needle_;
    QHash<qint64, int> dayMemo_;

    std::vector<Group> groups_;  // by match slot
    std::vector<qint8> mainMi_;  // per market id: its place among the board's markets, -1 for none
    std::vector<qint8> altMi_;   // the same for alternative lines
    std::vector<quint32> dirty_; // groups to lay out again
    std::vector<quint32> moved_; // groups to take their place in the order again
    std::vector<quint32> order_; // the groups with rows, in board order
    bool sortAll_ = true;
    size_t refs_ = 0;                          // quote references of the rows
    std::vector<std::unique_ptr<Entry>> dead_; // rows nobody can read, to free
    size_t deadRefs_ = 0;
    std::vector<QConstRef> letGo_;   // references of quotes rows no longer show, to free
    std::vector<QConstRef> oldKeep_; // a row's references while it is laid out again
    std::vector<Rebest> rebest_;     // line rows whose best prices are to be taken again

    // Leagues and bookmakers.
    OMap<QString, int> leagueIds_;
    std::vector<QString> leagueTexts_;
    std::vector<int> leagueCount_; // per league: the groups on the tab with it
    std::vector<int> leagueRank_;
    bool leaguesDirty_ = true;
    QStringList leagueList_;
    std::vector<int> bookRows_; // per bookmaker: the rows that show it
    bool booksDirty_ = true;
    QStringList bookList_;

    // Per bookmaker.
    std::vector<char> hidden_;
    std::vector<int> rowAt_; // its position in rowQ_, -1 for none
    std::vector<char> susp_; // suspended for the match being laid out
    std::vector<int> suspMarked_;
    bool allSusp_ = false;    // the whole match is suspended
    std::vector<char> inRow_; // on the row being laid out
    bool noHidden_ = true;

    // Scratch of one block, reused.
    struct AltLine {
        double l;
        int head; // its first and last quote in the group's alternative links
        int tail;
    };
    std::vector<const Link*> mainLinks_; // the market's shown main links, in bookmaker order
    std::vector<double> lineVals_;
    std::vector<int> counts_;
    std::vector<AltLine> altLines_;
    std::vector<int> altNext_;
    std::vector<double> lineList_;
    std::vector<int> candAlt_; // a candidate line's alternative line, -1 for a main quotes' line
    std::vector<size_t> pick_;
    std::vector<const Link*> rowQ_;   // links of one line row
    size_t blockCount_ = 0;           // blocks of the row being laid out
    size_t lineCount_ = 0;            // lines of the block being laid out
    const Live* liveState_ = nullptr; // the live state of the match being laid out
};

BoardRows::BoardRows(Store& store) : store_(store), cursor_(store) {}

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
    const qint64 rev = store_.dataRev() + store_.touchRev();
    const qint64 bucket = now >= 0 ? now / kBucketMs : (now - (kBucketMs - 1)) / kBucketMs;
    if (cache_ && rowsRev == rev && rowsBucket == bucket)
        return cache_;
    const StoreChanges changes = cursor_.take();
    // The grouping holds while every write reached it: a full change with no record applied and
    // no quote inserted or erased since the last look is a display change only. The counters
    // moving while the touched set names nothing means the store was written around its methods.
    const bool structureMoved = store_.structureRev() != structureSeen_;
    const bool dataMoved = store_.dataRev() != dataSeen_ || structureMoved;
    const bool unnoted = rev != rowsRev && !changes.full && changes.quotes.empty() && changes.matches.empty();
    const bool regroup = !grouping_ || unnoted || (changes.full && dataMoved);
    dataSeen_ = store_.dataRev();
    structureSeen_ = store_.structureRev();
    const bool alt = store_.display().numLines > 1;
    if (regroup) {
        if (!grouping_)
            grouping_ = std::make_unique<Grouping>(store_);
        grouping_->build(alt);
        ++storeReads;
    } else {
        grouping_->retake(changes.quotes, structureMoved);
    }
    const bool newAlt = alt && !grouping_->withAlt();
    if (newAlt) {
        grouping_->addAlt();
        ++storeReads;
    }
    // When nobody else holds them, the rows are laid out again in place and the list is reused.
    std::shared_ptr<BoardRowList> spare;
    if (cache_.use_count() == 1) {
        spare = std::const_pointer_cast<BoardRowList>(std::move(cache_));
        spare->hold_.reset();
    }
    cache_.reset();
    if (regroup || newAlt || changes.full || !index_->fits(now)) {
        auto next = std::make_unique<Index>(store_, *grouping_, now);
        next->layOutAll(index_.get());
        if (index_ && index_->refs() > kFreeAsideRefs)
            QThreadPool::globalInstance()->start(
                [last = std::shared_ptr<Index>(std::move(index_))]() mutable { last.reset(); });
        index_ = std::move(next);
        ++fullComputes;
    } else {
        priceMoves += qint64(index_->update(grouping_->touched, changes.matches, grouping_->patches, now));
        ++keptComputes;
    }
    cache_ = index_->publish(std::move(spare));
    rowsRev = rev;
    rowsBucket = bucket;
    return cache_;
}
