#include "board/board_rows.h"

#include "core/clock.h"
#include "core/markets.h"

#include <QDateTime>
#include <QHash>
#include <QThreadPool>
#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numeric>

// One computed board. The line rows name their quotes by plain pointer and their bookmakers by
// texts that carry no count of their own, so building and dropping 100,000+ entries costs no
// atomic count per entry; the references held here keep all of it valid.
struct BoardRows::Hold {
    std::vector<MatchRow> rows;
    std::vector<QConstRef> keep;                     // every quote of the line rows, match by match
    OMap<QString, std::pair<size_t, size_t>> keepOf; // match key -> its range in keep
    std::vector<QString> bookTexts;                  // what the line rows' bookmaker keys point into
};

namespace {

constexpr qint64 kBucketMs = 30000;
constexpr size_t kMaxOwnLines = 4;
// An old board that still holds more quote references than this (few were taken over: the
// settings changed or the store was cleared) is dropped on a pool thread: letting them go touches
// every quote, long out of cache, and may free them. Otherwise freeing it here is cheaper than on
// a thread that competes with this one for the allocator.
constexpr size_t kFreeAsideRefs = 4096;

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

// A collected quote with what the rows need of it, so that building them reads no quote again.
// The quotes lie all over the heap; the links are read in order.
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

struct Link {
    const QRef* ref; // in the store's map
    const Q* q;
    double l;
    std::array<double, 3> p; // the first prices
    int book : 29;
    unsigned np : 3; // how many prices the quote has; kManyPrices: read the quote
    int next;        // the next link of the same chain, -1 at the end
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

// Links of one match and market (or one alternative line), in arrival order.
struct Chain {
    int head = -1;
    int tail = -1;
};

struct AltLine {
    double l;
    Chain quotes;
    int next; // the next line of the same match and market, in arrival order
};

[[gnu::always_inline]] inline void push(std::vector<Link>& links, Chain& c, const QRef& ref, int book)
{
    const Q& q = *ref;
    const int at = int(links.size());
    Link& k = links.emplace_back();
    k.ref = &ref;
    k.q = &q;
    k.l = q.l;
    const qsizetype n = q.p.size();
    k.np = unsigned(std::min<qsizetype>(n, kManyPrices));
    for (qsizetype j = 0, m = std::min<qsizetype>(n, 3); j < m; ++j)
        k.p[size_t(j)] = q.p[j];
    k.book = book;
    k.next = -1;
    if (c.tail >= 0)
        links[size_t(c.tail)].next = at;
    else
        c.head = at;
    c.tail = at;
}

// The bookmaker codes of one computation as small numbers. The store keeps one text per code,
// so a cache keyed by the text's address settles nearly every lookup without reading it.
class BookIds {
public:
    explicit BookIds(const OSet<QString>& hiddenBooks) : m_hidden(hiddenBooks) {}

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
            id = int(texts.size());
            texts.push_back(b);
            hidden.push_back(m_hidden.contains(b));
            m_byText.insert_or_assign(b, id);
        }
        hit = Hit{p, b.size(), id};
        return id;
    }

    std::vector<QString> texts;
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

struct MatchGroup {
    const QString* m;   // a text of the store, valid during the computation
    const QChar* mData; // its text, compared without reading the quote that holds m
    qsizetype mSize;
    int first;          // index of its first chain: markets are chains first .. first + markets - 1
    bool susp;          // the match has suspension entries
    // Spans of its main and alternative links, fetched ahead before the group is laid out.
    std::array<int, 2> lo{INT_MAX, INT_MAX};
    std::array<int, 2> hi{-1, -1};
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

// The quote references of the new board. The previous board, when nobody else holds it any more,
// hands its references over (moved, not counted again; the counts lie in quotes long out of
// cache) as each match's quotes come by in the same order as last time.
class RefKeeper {
public:
    RefKeeper(std::vector<QConstRef>& keep, std::shared_ptr<BoardRows::Hold> old)
        : m_keep(keep), m_old(std::move(old))
    {
        m_keep.reserve(m_old ? m_old->keep.size() : 0);
    }

    bool hasOld() const { return bool(m_old); }

    // The old board's references of match m are looked at next.
    void startMatch(const QString& m)
    {
        if (!m_old)
            return;
        const auto was = m_old->keepOf.find(m);
        std::tie(m_at, m_end) = was != m_old->keepOf.end() ? was->second : std::pair<size_t, size_t>(0, 0);
    }

    void take(const Link& k)
    {
        if (m_old) {
            std::vector<QConstRef>& was = m_old->keep;
            const size_t end = std::min(m_end, m_at + 16);
            for (size_t j = m_at; j < end; ++j) {
                if (was[j].get() == k.q) {
                    m_keep.push_back(std::move(was[j]));
                    m_at = j + 1;
                    ++m_reused;
                    return;
                }
            }
        }
        m_keep.push_back(*k.ref);
    }

    // Lets the old board go: aside on a pool thread when it still holds many references.
    void finish()
    {
        if (m_old && m_old->keep.size() - m_reused > kFreeAsideRefs)
            QThreadPool::globalInstance()->start([last = std::move(m_old)]() mutable { last.reset(); });
        m_old.reset();
    }

private:
    std::vector<QConstRef>& m_keep;
    std::shared_ptr<BoardRows::Hold> m_old;
    size_t m_at = 0; // within the current match's old range
    size_t m_end = 0;
    size_t m_reused = 0;
};

// One computation of the board: collect the quotes by match and market (collectMain, collectAlt),
// lay out each shown match (layOut), then sort the rows and the bookmaker columns.
class RowsBuild {
public:
    RowsBuild(Store& s, qint64 now, BoardRows::Hold& hold, std::shared_ptr<BoardRows::Hold> old)
        : m_s(s), m_now(now), m_hold(hold), m_refs(hold.keep, std::move(old)), m_bookIds(s.display().hiddenBooks),
          m_tab(tabOf(s.display().tab)), m_today(QDateTime::fromMSecsSinceEpoch(now - 43200000).date())
    {
        m_mks = s.display().market.split(u'+');
        for (QString& mk : m_mks)
            shareMarket(mk);
        m_nm = int(m_mks.size());
        for (const QString& mk : m_mks) {
            m_altMks.append(mk + Markets::kAltSuffix.toString());
            shareMarket(m_altMks.back());
            m_is1x2.push_back(Markets::is1x2(mk));
        }
    }

    void run()
    {
        m_links.reserve(m_s.quotes().size() + (m_s.display().numLines > 1 ? m_s.altQuotes().size() : 0));
        collectMain();
        if (m_s.display().numLines > 1)
            collectAlt(); // alternative lines are only read with more than one line per market
        // Lottery matches without quotes still get a row on their tab.
        if (m_tab == Tab::Jc)
            for (const QString& m : m_s.jcSet())
                if (findGroup(m) < 0)
                    addGroup(m);
        startLayout();
        layOut();
        sortRows();
        orderBooks();
        m_refs.finish();
    }

private:
    // Sort keys of the rows, taken as they are made.
    struct RowKey {
        bool live;
        double progress;
        qint64 kickoff;
        size_t league; // slot of the league in m_tabLeagues; ranked below
    };

    [[gnu::always_inline]] int marketIndex(const QString& mk, const QStringList& names) const
    {
        for (int i = 0; i < m_nm; ++i)
            if (sameText(mk, names[i]))
                return i;
        return -1;
    }

    [[gnu::always_inline]] int findGroup(const QString& m)
    {
        if (m_lastGroup >= 0) {
            const MatchGroup& g = m_groups[size_t(m_lastGroup)];
            if (g.mSize == m.size()
                && (g.mData == m.constData()
                    || std::memcmp(g.mData, m.constData(), size_t(m.size()) * sizeof(QChar)) == 0))
                return m_lastGroup;
        }
        const auto it = m_groupOf.find(m);
        if (it == m_groupOf.end())
            return -1;
        return m_lastGroup = it->second;
    }

    int addGroup(const QString& m)
    {
        m_groups.push_back(MatchGroup{&m, m.constData(), m.size(), int(m_mainChains.size()), m_s.susp().contains(m)});
        m_mainChains.resize(m_mainChains.size() + size_t(m_nm));
        m_altFirst.resize(m_altFirst.size() + size_t(m_nm), -1);
        m_altLast.resize(m_altLast.size() + size_t(m_nm), -1);
        m_groupOf.insert_or_assign(m, int(m_groups.size() - 1));
        return m_lastGroup = int(m_groups.size() - 1);
    }

    // Main quotes by match, market and bookmaker, in the order of `quotes`.
    void collectMain()
    {
        const bool anySusp = !m_s.susp().empty();
        auto& quotes = m_s.quotes();
        for (auto it = quotes.begin(); it != quotes.end(); ++it) {
            prefetchAhead(quotes, it);
            const QRef& ref = it->second;
            const Q& q = *ref;
            const int mi = marketIndex(q.mk, m_mks);
            if (mi < 0)
                continue;
            int gi = findGroup(q.m);
            if (gi < 0) {
                if (anySusp && m_s.isSusp(q.m, q.b))
                    continue;
                gi = addGroup(q.m);
            } else if (m_groups[size_t(gi)].susp && m_s.isSusp(q.m, q.b)) {
                continue;
            }
            MatchGroup& g = m_groups[size_t(gi)];
            g.lo[0] = std::min(g.lo[0], int(m_links.size()));
            g.hi[0] = int(m_links.size());
            push(m_links, m_mainChains[size_t(g.first + mi)], ref, m_bookIds.of(q.b));
        }
    }

    // Alternative lines by match, market and line, for the matches that have main quotes.
    void collectAlt()
    {
        m_lastGroup = -1;
        auto& altQuotes = m_s.altQuotes();
        for (auto it = altQuotes.begin(); it != altQuotes.end(); ++it) {
            prefetchAhead(altQuotes, it);
            const QRef& ref = it->second;
            const Q& q = *ref;
            const int mi = marketIndex(q.mk, m_altMks);
            if (mi < 0 || m_is1x2[size_t(mi)])
                continue;
            const int gi = findGroup(q.m);
            if (gi < 0)
                continue; // a match without main quotes gets no block from its alternative lines
            MatchGroup& g = m_groups[size_t(gi)];
            if (g.susp && m_s.isSusp(q.m, q.b))
                continue;
            const size_t ci = size_t(g.first + mi);
            int ln = m_altFirst[ci];
            while (ln >= 0 && !(m_altLines[size_t(ln)].l == q.l))
                ln = m_altLines[size_t(ln)].next;
            if (ln < 0) {
                ln = int(m_altLines.size());
                m_altLines.push_back(AltLine{q.l, {}, -1});
                if (m_altLast[ci] >= 0)
                    m_altLines[size_t(m_altLast[ci])].next = ln;
                else
                    m_altFirst[ci] = ln;
                m_altLast[ci] = ln;
            }
            g.lo[1] = std::min(g.lo[1], int(m_links.size()));
            g.hi[1] = int(m_links.size());
            push(m_links, m_altLines[size_t(ln)].quotes, ref, m_bookIds.of(q.b));
        }
    }

    // The bookmakers are known: the line rows' keys point into texts the board keeps.
    void startLayout()
    {
        m_hold.bookTexts = std::move(m_bookIds.texts);
        m_hidden = std::move(m_bookIds.hidden);
        const size_t nBooks = m_hold.bookTexts.size();
        m_bookKey.reserve(nBooks);
        for (const QString& t : m_hold.bookTexts)
            m_bookKey.push_back(QString::fromRawData(t.constData(), t.size()));
        m_shownBook.assign(nBooks, 0);
        m_rowAt.assign(nBooks, -1);
        m_noHidden = std::find(m_hidden.begin(), m_hidden.end(), 1) == m_hidden.end();
        m_needle = m_s.display().search.trimmed().toLower();
        const auto focusIt = m_s.display().focusByTab.find(m_s.display().tab);
        m_focused = focusIt == m_s.display().focusByTab.end() ? nullptr : &focusIt->second;
        m_out.reserve(m_groups.size());
        m_keys.reserve(m_groups.size());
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

    // A match's links were written long ago; the next match's are fetched while this one is laid
    // out (when they lie together, as they do when its quotes came together).
    void prefetchLinks(size_t gi) const
    {
        if (gi >= m_groups.size())
            return;
        const MatchGroup& g = m_groups[gi];
        for (size_t s = 0; s < 2; ++s) {
            if (g.hi[s] < 0 || g.hi[s] - g.lo[s] > 1024)
                continue;
            const char* p = reinterpret_cast<const char*>(&m_links[size_t(g.lo[s])]);
            const char* end = reinterpret_cast<const char*>(&m_links[size_t(g.hi[s])] + 1);
            for (; p < end; p += 64)
                __builtin_prefetch(p);
        }
    }

    bool onTab(const QString& m, bool isLive, qint64 kick)
    {
        switch (m_tab) {
        case Tab::Jc:
            return m_s.jcSet().contains(m);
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
        if (m_s.display().hiddenL.contains(league) || m_s.display().hiddenM.contains(m))
            return false;
        if (m_focused && !m_focused->empty() && !m_focused->contains(league))
            return false;
        if (m_s.display().favsOnly && !m_s.display().favs.contains(m))
            return false;
        if (!m_needle.isEmpty() && !m.toLower().contains(m_needle) && !league.toLower().contains(m_needle))
            return false;
        return true;
    }

    // The layout steps read the collected links through local pointers: a store through a char
    // (the bookmaker flags) could otherwise alias every member, and each would be read again.

    // How many shown bookmakers the match has across its markets: 0, 1, or 2 for more.
    int bookCount(const MatchGroup& g) const
    {
        const Link* const links = m_links.data();
        const char* const hiddenBook = m_hidden.data();
        int count = 0;
        int firstBook = -1;
        for (int mi = 0; mi < m_nm && count < 2; ++mi) {
            for (int k = m_mainChains[size_t(g.first + mi)].head; k >= 0; k = links[size_t(k)].next) {
                const int b = links[size_t(k)].book;
                if (hiddenBook[size_t(b)])
                    continue;
                if (count == 0) {
                    firstBook = b;
                    count = 1;
                } else if (b != firstBook) {
                    count = 2;
                    break;
                }
            }
        }
        return count;
    }

    void layOut()
    {
        prefetchLinks(0);
        for (size_t gi = 0; gi < m_groups.size(); ++gi) {
            prefetchLinks(gi + 1);
            layOutMatch(m_groups[gi]);
        }
    }

    [[gnu::always_inline]] void layOutMatch(const MatchGroup& g)
    {
        const QString& m = *g.m;
        if (m_s.ended().contains(m))
            return;
        const auto meta = m_s.metas().find(m);
        const bool hasMeta = meta != m_s.metas().end();
        const QString& league = hasMeta && !meta->second.league.isEmpty() ? meta->second.league : kOther;
        const auto liveIt = m_s.live().find(m);
        const Live* st = liveIt == m_s.live().end() ? nullptr : &liveIt->second;
        const int phase = st ? st->phase() : 0;
        const bool isLive = phase >= 1 && phase <= 4;

        // A second half that should long be over, with no news for ten minutes, is stale.
        if (st && phase == 3) {
            const qint64 age = m_now - st->recvMs;
            if (st->minute + double(age) / 60000.0 >= 110 && age >= 600000)
                return;
        }

        const qint64 kick = hasMeta ? meta->second.kickoff : 0;
        if (!onTab(m, isLive, kick))
            return;
        // Every league of the tab is listed, also those the filters hide.
        const size_t leagueSlot = m_tabLeagues.insert(league).first.index();
        if (!passesFilters(m, league))
            return;
        const int books = bookCount(g);
        if (books == 0 && m_tab != Tab::Jc)
            return;
        if (m_s.display().commonOnly && books <= 1)
            return;

        const size_t keepFrom = m_hold.keep.size();
        m_refs.startMatch(m);

        MatchRow row;
        row.id = m;
        row.league = league;
        std::tie(row.home, row.away) = Store::split(m);
        row.kickoff = kick;
        row.live = isLive;
        row.blocks.reserve(size_t(m_nm));
        for (int mi = 0; mi < m_nm; ++mi)
            addBlock(row, g, mi);

        if (row.blocks.empty()) {
            if (m_tab != Tab::Jc)
                return;
            Block ph; // a lottery match without quotes: one empty main line
            ph.mk = m_mks.value(0);
            LineRow lr;
            lr.main = true;
            ph.lines.push_back(std::move(lr));
            row.blocks.push_back(std::move(ph));
        }
        if (m_hold.keep.size() > keepFrom)
            m_hold.keepOf.insert_or_assign(m, std::pair<size_t, size_t>(keepFrom, m_hold.keep.size()));
        m_keys.push_back(RowKey{isLive, st && isLive ? progressOf(*st) : 0, kick, leagueSlot});
        m_out.push_back(std::move(row));
    }

    // The block of market mi, when a shown bookmaker quotes it.
    [[gnu::always_inline]] void addBlock(MatchRow& row, const MatchGroup& g, int mi)
    {
        const Link* const links = m_links.data();
        const char* const hiddenBook = m_hidden.data();
        m_mb.clear();
        for (int k = m_mainChains[size_t(g.first + mi)].head; k >= 0; k = links[size_t(k)].next)
            if (!hiddenBook[size_t(links[size_t(k)].book)])
                m_mb.push_back(k);
        if (m_mb.empty())
            return;

        // The line most of the bookmakers hold; on a tie the first met.
        m_lineVals.clear();
        m_counts.clear();
        for (int k : m_mb) {
            const double l = links[size_t(k)].l;
            const auto it = std::find(m_lineVals.begin(), m_lineVals.end(), l);
            if (it == m_lineVals.end()) {
                m_lineVals.push_back(l);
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
            block.lines.push_back(lineRow(0, true, m_mb));
        else if (m_s.display().numLines > 1)
            pickLines(block, g, mi, mainLine);
        else
            ownLines(block, mainAt);
        row.blocks.push_back(std::move(block));
    }

    // One line: up to kMaxOwnLines of the main quotes' own lines, nearest the main line first.
    void ownLines(Block& block, size_t mainAt)
    {
        const Link* const links = m_links.data();
        byDistance(m_lineVals, m_lineVals[mainAt], m_pick);
        m_pick.resize(std::min(m_pick.size(), kMaxOwnLines));
        block.lines.reserve(m_pick.size());
        for (size_t i : m_pick) {
            m_rowQ.clear();
            for (int k : m_mb)
                if (links[size_t(k)].l == m_lineVals[i])
                    m_rowQ.push_back(k);
            block.lines.push_back(lineRow(m_lineVals[i], i == mainAt, m_rowQ));
        }
    }

    // Several lines: the numLines nearest the main line, shown by line. Candidate lines are the
    // alternative lines that have a shown bookmaker, in arrival order, then the main quotes' own
    // lines; only the chosen ones get their quotes.
    void pickLines(Block& block, const MatchGroup& g, int mi, double mainLine)
    {
        const Link* const links = m_links.data();
        const char* const hiddenBook = m_hidden.data();
        const AltLine* const altLines = m_altLines.data();
        int* const rowAt = m_rowAt.data();
        m_ls.clear();
        m_candAlt.clear();
        for (int a = m_altFirst[size_t(g.first + mi)]; a >= 0; a = altLines[size_t(a)].next) {
            bool any = m_noHidden;
            for (int k = altLines[size_t(a)].quotes.head; !any && k >= 0; k = links[size_t(k)].next)
                any = !hiddenBook[size_t(links[size_t(k)].book)];
            if (any) {
                m_ls.push_back(altLines[size_t(a)].l);
                m_candAlt.push_back(a);
            }
        }
        for (double l : m_lineVals) {
            if (std::find(m_ls.begin(), m_ls.end(), l) == m_ls.end()) {
                m_ls.push_back(l);
                m_candAlt.push_back(-1);
            }
        }
        byDistance(m_ls, mainLine, m_pick);
        m_pick.resize(std::min(m_pick.size(), size_t(m_s.display().numLines)));
        std::sort(m_pick.begin(), m_pick.end(), [&](size_t a, size_t b) { return m_ls[a] < m_ls[b]; });
        block.lines.reserve(m_pick.size());
        for (size_t i : m_pick) {
            const double line = m_ls[i];
            m_rowQ.clear();
            if (m_candAlt[i] >= 0)
                for (int k = altLines[size_t(m_candAlt[i])].quotes.head; k >= 0; k = links[size_t(k)].next)
                    if (!hiddenBook[size_t(links[size_t(k)].book)])
                        enterOnce(k);
            for (int k : m_mb)
                if (links[size_t(k)].l == line)
                    enterOnce(k);
            for (int k : m_rowQ)
                rowAt[size_t(links[size_t(k)].book)] = -1;
            block.lines.push_back(lineRow(line, line == mainLine, m_rowQ));
        }
    }

    // One quote per bookmaker and line; a main quote replaces the same bookmaker's alternative
    // quote in its place.
    [[gnu::always_inline]] void enterOnce(int k)
    {
        const Link* const links = m_links.data();
        int* const rowAt = m_rowAt.data();
        int& at = rowAt[size_t(links[size_t(k)].book)];
        if (at >= 0) {
            m_rowQ[size_t(at)] = k;
        } else {
            at = int(m_rowQ.size());
            m_rowQ.push_back(k);
        }
    }

    [[gnu::always_inline]] LineRow lineRow(double line, bool isMain, const std::vector<int>& at)
    {
        const Link* const links = m_links.data();
        char* const shownBook = m_shownBook.data();
        LineRow lr;
        lr.line = line;
        lr.main = isMain;
        if (at.empty())
            return lr;
        if (!m_refs.hasOld()) {
            // Every reference is taken anew: fetch the slots and the counts (kept just ahead of
            // each quote) together.
            for (int k : at) {
                __builtin_prefetch(links[size_t(k)].ref);
                __builtin_prefetch(reinterpret_cast<const void*>(uintptr_t(links[size_t(k)].q) - 16), 1);
            }
        }
        lr.quotes.reserve(at.size());
        for (int k : at) {
            const Link& lk = links[size_t(k)];
            lr.quotes.append_unique(m_bookKey[size_t(lk.book)], lk.q); // one quote per bookmaker
            shownBook[size_t(lk.book)] = 1;
            m_refs.take(lk);
        }
        // One column per price of the first quote; a quote with fewer takes no part in the rest.
        const int n = priceCount(links[size_t(at.front())]);
        lr.best.assign(size_t(n), 0.0);
        for (int k : at) {
            const Link& lk = links[size_t(k)];
            const int m = std::min(n, priceCount(lk));
            for (int j = 0; j < m; ++j)
                lr.best[size_t(j)] = std::max(lr.best[size_t(j)], priceAt(lk, j));
        }
        return lr;
    }

    // Live first (furthest on first), then kick-off, league and match key; the store's leagues
    // are the tab's, sorted.
    void sortRows()
    {
        // Leagues ranked once, so that sorting the rows compares numbers.
        const auto& leagues = m_tabLeagues.table();
        std::vector<size_t> leagueOrder(leagues.slotCount());
        std::iota(leagueOrder.begin(), leagueOrder.end(), 0);
        std::sort(leagueOrder.begin(), leagueOrder.end(),
                  [&](size_t a, size_t b) { return leagues.slot(a).v < leagues.slot(b).v; });
        std::vector<size_t> leagueRank(leagueOrder.size());
        QStringList tabLeagues;
        tabLeagues.reserve(qsizetype(leagueOrder.size()));
        for (size_t r = 0; r < leagueOrder.size(); ++r) {
            leagueRank[leagueOrder[r]] = r;
            tabLeagues.append(leagues.slot(leagueOrder[r]).v);
        }
        m_s.setLeagues(std::move(tabLeagues));

        std::vector<size_t> order(m_out.size());
        std::iota(order.begin(), order.end(), 0);
        std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
            const RowKey& x = m_keys[a];
            const RowKey& y = m_keys[b];
            if (x.live != y.live)
                return x.live;
            if (x.live && x.progress != y.progress)
                return x.progress > y.progress;
            if (x.kickoff != y.kickoff)
                return x.kickoff < y.kickoff;
            if (x.league != y.league)
                return leagueRank[x.league] < leagueRank[y.league];
            return m_out[a].id < m_out[b].id;
        });
        m_hold.rows.reserve(m_out.size());
        for (size_t i : order)
            m_hold.rows.push_back(std::move(m_out[i]));
    }

    // The store's books: the shown bookmakers in the user's order, then the server's (or the
    // built-in) order, then by code; with a server list, only the bookmakers on it.
    void orderBooks()
    {
        const QStringList& serverBooks = m_s.serverBooks();
        const QStringList& defaults = serverBooks.isEmpty() ? builtInBooks() : serverBooks;
        struct BookPos {
            int idx;
            const QString* code;
        };
        std::vector<BookPos> bp;
        for (size_t b = 0; b < m_shownBook.size(); ++b) {
            if (!m_shownBook[b])
                continue;
            const QString& code = m_hold.bookTexts[b];
            if (!serverBooks.isEmpty() && !serverBooks.contains(code))
                continue;
            int idx = int(m_s.display().bookOrder.indexOf(code));
            if (idx < 0) {
                const qsizetype d = defaults.indexOf(code);
                idx = d >= 0 ? 500 + int(d) : 999;
            }
            bp.push_back({idx, &code});
        }
        std::sort(bp.begin(), bp.end(), [](const BookPos& a, const BookPos& b) {
            return a.idx != b.idx ? a.idx < b.idx : *a.code < *b.code;
        });
        QStringList shown;
        shown.reserve(qsizetype(bp.size()));
        for (const BookPos& p : bp)
            shown.append(*p.code);
        m_s.setBooks(std::move(shown));
    }

    Store& m_s;
    const qint64 m_now;
    BoardRows::Hold& m_hold;
    RefKeeper m_refs;
    BookIds m_bookIds;
    const Tab m_tab;
    const QDate m_today;
    QStringList m_mks;
    QStringList m_altMks;
    int m_nm = 0;
    std::vector<bool> m_is1x2; // per market

    // Collected quotes.
    std::vector<MatchGroup> m_groups;
    OMap<QString, int> m_groupOf;
    int m_lastGroup = -1;
    std::vector<Chain> m_mainChains; // per group and market
    std::vector<int> m_altFirst;     // per group and market: its first alternative line, -1 for none
    std::vector<int> m_altLast;
    std::vector<Link> m_links;
    std::vector<AltLine> m_altLines;

    // Layout.
    std::vector<char> m_hidden;     // per bookmaker
    std::vector<QString> m_bookKey; // per bookmaker: a key into m_hold.bookTexts
    std::vector<char> m_shownBook;  // per bookmaker: on some line row
    bool m_noHidden = true;
    QString m_needle;
    const OSet<QString>* m_focused = nullptr;
    QHash<qint64, int> m_dayMemo;
    std::vector<MatchRow> m_out;
    std::vector<RowKey> m_keys;
    OSet<QString> m_tabLeagues;

    // Scratch of one block, reused.
    std::vector<int> m_mb; // the market's shown main links, in bookmaker order
    std::vector<double> m_lineVals;
    std::vector<int> m_counts;
    std::vector<double> m_ls;
    std::vector<int> m_candAlt; // a candidate line's alternative line, -1 for a main quotes' line
    std::vector<size_t> m_pick;
    std::vector<int> m_rowQ;  // links of one line row
    std::vector<int> m_rowAt; // per bookmaker: its position in m_rowQ, -1 for none
};

} // namespace

BoardRows::BoardRows(Store& store) : m_store(store) {}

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
    m_cache = compute(now);
    rowsRev = rev;
    rowsBucket = bucket;
    return m_cache;
}

RowsRef BoardRows::compute(qint64 now)
{
    m_cache.reset();
    std::shared_ptr<Hold> old = std::move(m_hold);
    if (old && old.use_count() > 1)
        old.reset(); // a reader still has it: it stays theirs
    auto hold = std::make_shared<Hold>();
    RowsBuild(m_store, now, *hold, std::move(old)).run();
    m_hold = hold;
    return RowsRef(hold, &hold->rows);
}
