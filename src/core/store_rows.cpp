#include "core/clock.h"
#include "core/store.h"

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
struct Store::RowsHold {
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

// A collected quote with what the rows need of it, so that building them reads no quote again.
// The quotes lie all over the heap; the links are read in order.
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
struct Chain {
    int head = -1;
    int tail = -1;
};
struct AltLine {
    double l;
    Chain quotes;
    int next; // the next line of the same match and market, in arrival order
};

void push(std::vector<Link>& links, Chain& c, const QRef& ref, int book)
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

double priceAt(const Link& k, int j)
{
    return j < 3 ? k.p[size_t(j)] : k.q->p[j];
}

// The bookmaker codes of one computation as small numbers. The store keeps one text per code,
// so a cache keyed by the text's address settles nearly every lookup without reading it.
class BookIds {
public:
    explicit BookIds(const OSet<QString>& hiddenBooks) : m_hidden(hiddenBooks) {}

    int of(const QString& b)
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

} // namespace

RowsRef Store::rows()
{
    const qint64 now = Clock::nowMs();
    const qint64 rev = dataRev + touchRev;
    const qint64 bucket = now >= 0 ? now / kBucketMs : (now - (kBucketMs - 1)) / kBucketMs;
    if (rowsCache && rowsRev == rev && rowsBucket == bucket)
        return rowsCache;
    rowsCache = computeRows(now);
    rowsRev = rev;
    rowsBucket = bucket;
    return rowsCache;
}

RowsRef Store::computeRows(qint64 now)
{
    QStringList mks = market.split(u'+');
    for (QString& mk : mks)
        shareMarketText(mk);
    const int nm = int(mks.size());
    QStringList altMks;
    std::vector<bool> is1x2Market;
    for (const QString& mk : mks) {
        altMks.append(mk + QStringLiteral("_all"));
        shareMarketText(altMks.back());
        is1x2Market.push_back(mk.startsWith(u"1x2"));
    }
    auto marketIndex = [&](const QString& mk, const QStringList& names) {
        for (int i = 0; i < nm; ++i)
            if (sameText(mk, names[i]))
                return i;
        return -1;
    };
    enum class Tab { Jc, Live, Today, Early, All };
    const Tab tabKind = tab == u"jc"      ? Tab::Jc
                        : tab == u"live"  ? Tab::Live
                        : tab == u"today" ? Tab::Today
                        : tab == u"early" ? Tab::Early
                                          : Tab::All;

    // The previous board, when nobody else holds it any more: the new one takes over its quote
    // references (moved, not counted again; the counts lie in quotes long out of cache) as each
    // match's quotes come by in the same order as last time.
    rowsCache.reset();
    std::shared_ptr<RowsHold> old = std::move(rowsHold);
    if (old && old.use_count() > 1)
        old.reset(); // a reader still has it: it stays theirs
    auto hold = std::make_shared<RowsHold>();
    std::vector<QConstRef>& keep = hold->keep;
    keep.reserve(old ? old->keep.size() : 0);
    size_t reuseAt = 0;  // within the current match's old range
    size_t reuseEnd = 0;
    size_t reused = 0;
    auto keepRef = [&](const Link& k) {
        if (old) {
            std::vector<QConstRef>& was = old->keep;
            const size_t end = std::min(reuseEnd, reuseAt + 16);
            for (size_t j = reuseAt; j < end; ++j) {
                if (was[j].get() == k.q) {
                    keep.push_back(std::move(was[j]));
                    reuseAt = j + 1;
                    ++reused;
                    return;
                }
            }
        }
        keep.push_back(*k.ref);
    };

    // 1. Main quotes by match, market and bookmaker, in the order of `quotes`.
    BookIds bookIds(hiddenBooks);
    std::vector<MatchGroup> groups;
    std::vector<Chain> mainChains; // per group and market
    std::vector<int> altFirst;     // per group and market: its first alternative line, -1 for none
    std::vector<int> altLast;
    std::vector<Link> links;
    std::vector<AltLine> altLines;
    links.reserve(quotes.size() + (numLines > 1 ? altQuotes.size() : 0));
    OMap<QString, int> groupOf;
    int lastGroup = -1;
    auto findGroup = [&](const QString& m) -> int {
        if (lastGroup >= 0) {
            const MatchGroup& g = groups[size_t(lastGroup)];
            if (g.mSize == m.size()
                && (g.mData == m.constData()
                    || std::memcmp(g.mData, m.constData(), size_t(m.size()) * sizeof(QChar)) == 0))
                return lastGroup;
        }
        const auto it = groupOf.find(m);
        if (it == groupOf.end())
            return -1;
        return lastGroup = it->second;
    };
    auto addGroup = [&](const QString& m) -> int {
        groups.push_back(MatchGroup{&m, m.constData(), m.size(), int(mainChains.size()), susp.contains(m)});
        mainChains.resize(mainChains.size() + size_t(nm));
        altFirst.resize(altFirst.size() + size_t(nm), -1);
        altLast.resize(altLast.size() + size_t(nm), -1);
        groupOf.insert_or_assign(m, int(groups.size() - 1));
        return lastGroup = int(groups.size() - 1);
    };
    const bool anySusp = !susp.empty();
    // The quotes live all over the heap: fetch a few ahead while walking the table in order.
    auto prefetchAhead = [](const auto& table, size_t i) {
        if (i < table.slotCount()) {
            const auto& sl = table.slot(i);
            if (sl.live && sl.v.second) {
                // The quote's texts, line and prices.
                const char* p = reinterpret_cast<const char*>(sl.v.second.get());
                __builtin_prefetch(p);
                __builtin_prefetch(p + 64);
                __builtin_prefetch(p + 120);
            }
        }
    };
    for (auto it = quotes.begin(); it != quotes.end(); ++it) {
        prefetchAhead(quotes.table(), it.index() + 16);
        const QRef& ref = it->second;
        const Q& q = *ref;
        const int mi = marketIndex(q.mk, mks);
        if (mi < 0)
            continue;
        int gi = findGroup(q.m);
        if (gi < 0) {
            if (anySusp && isSusp(q.m, q.b))
                continue;
            gi = addGroup(q.m);
        } else if (groups[size_t(gi)].susp && isSusp(q.m, q.b)) {
            continue;
        }
        MatchGroup& g = groups[size_t(gi)];
        g.lo[0] = std::min(g.lo[0], int(links.size()));
        g.hi[0] = int(links.size());
        push(links, mainChains[size_t(g.first + mi)], ref, bookIds.of(q.b));
    }

    // 2. Alternative lines, only read with more than one line per market.
    if (numLines > 1) {
        lastGroup = -1;
        for (auto it = altQuotes.begin(); it != altQuotes.end(); ++it) {
            prefetchAhead(altQuotes.table(), it.index() + 16);
            const QRef& ref = it->second;
            const Q& q = *ref;
            const int mi = marketIndex(q.mk, altMks);
            if (mi < 0 || is1x2Market[size_t(mi)])
                continue;
            const int gi = findGroup(q.m);
            if (gi < 0)
                continue; // a match without main quotes gets no block from its alternative lines
            MatchGroup& g = groups[size_t(gi)];
            if (g.susp && isSusp(q.m, q.b))
                continue;
            const size_t ci = size_t(g.first + mi);
            int ln = altFirst[ci];
            while (ln >= 0 && !(altLines[size_t(ln)].l == q.l))
                ln = altLines[size_t(ln)].next;
            if (ln < 0) {
                ln = int(altLines.size());
                altLines.push_back(AltLine{q.l, {}, -1});
                if (altLast[ci] >= 0)
                    altLines[size_t(altLast[ci])].next = ln;
                else
                    altFirst[ci] = ln;
                altLast[ci] = ln;
            }
            g.lo[1] = std::min(g.lo[1], int(links.size()));
            g.hi[1] = int(links.size());
            push(links, altLines[size_t(ln)].quotes, ref, bookIds.of(q.b));
        }
    }

    // 3. Lottery matches without quotes still get a row on their tab.
    if (tabKind == Tab::Jc)
        for (const QString& m : jcSet)
            if (findGroup(m) < 0)
                addGroup(m);

    // The line rows' bookmaker keys point into texts the board keeps.
    hold->bookTexts = std::move(bookIds.texts);
    const std::vector<char>& hidden = bookIds.hidden;
    const size_t nBooks = hold->bookTexts.size();
    std::vector<QString> bookKey;
    bookKey.reserve(nBooks);
    for (const QString& t : hold->bookTexts)
        bookKey.push_back(QString::fromRawData(t.constData(), t.size()));
    std::vector<char> shownBook(nBooks, 0);

    const QString needle = search.trimmed().toLower();
    const auto focusIt = focusByTab.find(tab);
    const OSet<QString>* focused = focusIt == focusByTab.end() ? nullptr : &focusIt->second;

    const QDate today = QDateTime::fromMSecsSinceEpoch(now - 43200000).date();
    QHash<qint64, int> dayMemo;
    auto dayOffset = [&](qint64 kick) {
        if (kick < 1)
            return 0;
        const auto it = dayMemo.constFind(kick);
        if (it != dayMemo.constEnd())
            return *it;
        const int d = int(today.daysTo(QDateTime::fromSecsSinceEpoch(kick - 43200).date()));
        dayMemo.insert(kick, d);
        return d;
    };

    // Sort keys of the rows, taken as they are made.
    struct RowKey {
        bool live;
        double progress;
        qint64 kickoff;
        size_t league; // slot of the league in tabLeagues; ranked below
    };
    std::vector<MatchRow> out;
    out.reserve(groups.size());
    std::vector<RowKey> keys;
    keys.reserve(groups.size());
    OSet<QString> tabLeagues;
    std::vector<int> mb; // the market's shown main links, in bookmaker order
    std::vector<double> lineVals;
    std::vector<int> counts;
    std::vector<double> ls;
    std::vector<int> candAlt; // a candidate line's alternative line, -1 for a main quotes' line
    std::vector<size_t> pick;
    std::vector<int> rowQ;              // links of one line row
    std::vector<int> rowAt(nBooks, -1); // position of a bookmaker in rowQ
    const bool noHidden = std::find(hidden.begin(), hidden.end(), 1) == hidden.end();

    auto lineRow = [&](double line, bool isMain, const std::vector<int>& at) {
        LineRow lr;
        lr.line = line;
        lr.main = isMain;
        if (at.empty())
            return lr;
        if (!old) {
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
            lr.quotes.append_unique(bookKey[size_t(lk.book)], lk.q); // one quote per bookmaker
            shownBook[size_t(lk.book)] = 1;
            keepRef(lk);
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
    };

    // A match's links were written long ago; the next match's are fetched while this one is laid
    // out (when they lie together, as they do when its quotes came together).
    auto prefetchLinks = [&](size_t gi) {
        if (gi >= groups.size())
            return;
        const MatchGroup& g = groups[gi];
        for (size_t s = 0; s < 2; ++s) {
            if (g.hi[s] < 0 || g.hi[s] - g.lo[s] > 1024)
                continue;
            const char* p = reinterpret_cast<const char*>(&links[size_t(g.lo[s])]);
            const char* end = reinterpret_cast<const char*>(&links[size_t(g.hi[s])] + 1);
            for (; p < end; p += 64)
                __builtin_prefetch(p);
        }
    };
    prefetchLinks(0);
    for (size_t gi = 0; gi < groups.size(); ++gi) {
        prefetchLinks(gi + 1);
        const MatchGroup& g = groups[gi];
        const QString& m = *g.m;
        if (ended.contains(m))
            continue;
        const auto meta = metas.find(m);
        const bool hasMeta = meta != metas.end();
        const QString& league = hasMeta && !meta->second.league.isEmpty() ? meta->second.league : kOther;
        const auto liveIt = live.find(m);
        const Live* st = liveIt == live.end() ? nullptr : &liveIt->second;
        const int phase = st ? st->phase() : 0;
        const bool isLive = phase >= 1 && phase <= 4;

        // A second half that should long be over, with no news for ten minutes, is stale.
        if (st && phase == 3) {
            const qint64 age = now - st->recvMs;
            if (st->minute + double(age) / 60000.0 >= 110 && age >= 600000)
                continue;
        }

        const qint64 kick = hasMeta ? meta->second.kickoff : 0;
        bool tabOk = true;
        switch (tabKind) {
        case Tab::Jc:
            tabOk = jcSet.contains(m);
            break;
        case Tab::Live:
            tabOk = isLive;
            break;
        case Tab::Today:
            tabOk = !isLive && dayOffset(kick) < 1;
            break;
        case Tab::Early:
            tabOk = !isLive && dayOffset(kick) > 0;
            break;
        case Tab::All:
            break;
        }
        if (!tabOk)
            continue;
        const size_t leagueSlot = tabLeagues.insert(league).first.index();

        if (hiddenL.contains(league) || hiddenM.contains(m))
            continue;
        if (focused && !focused->empty() && !focused->contains(league))
            continue;
        if (favsOnly && !favs.contains(m))
            continue;
        if (!needle.isEmpty() && !m.toLower().contains(needle) && !league.toLower().contains(needle))
            continue;

        // Bookmakers of the match across its markets (only how many matters here).
        int bookCount = 0;
        int firstBook = -1;
        for (int mi = 0; mi < nm && bookCount < 2; ++mi) {
            for (int k = mainChains[size_t(g.first + mi)].head; k >= 0; k = links[size_t(k)].next) {
                const int b = links[size_t(k)].book;
                if (hidden[size_t(b)])
                    continue;
                if (bookCount == 0) {
                    firstBook = b;
                    bookCount = 1;
                } else if (b != firstBook) {
                    bookCount = 2;
                    break;
                }
            }
        }
        if (bookCount == 0 && tabKind != Tab::Jc)
            continue;
        if (commonOnly && bookCount <= 1)
            continue;

        const size_t keepFrom = keep.size();
        if (old) {
            const auto was = old->keepOf.find(m);
            std::tie(reuseAt, reuseEnd) = was != old->keepOf.end() ? was->second : std::pair<size_t, size_t>(0, 0);
        }

        MatchRow row;
        row.id = m;
        row.league = league;
        std::tie(row.home, row.away) = split(m);
        row.kickoff = kick;
        row.live = isLive;
        row.blocks.reserve(size_t(nm));

        for (int mi = 0; mi < nm; ++mi) {
            mb.clear();
            for (int k = mainChains[size_t(g.first + mi)].head; k >= 0; k = links[size_t(k)].next)
                if (!hidden[size_t(links[size_t(k)].book)])
                    mb.push_back(k);
            if (mb.empty())
                continue;

            // The line most of the bookmakers hold; on a tie the first met.
            lineVals.clear();
            counts.clear();
            for (int k : mb) {
                const double l = links[size_t(k)].l;
                const auto it = std::find(lineVals.begin(), lineVals.end(), l);
                if (it == lineVals.end()) {
                    lineVals.push_back(l);
                    counts.push_back(1);
                } else {
                    ++counts[size_t(it - lineVals.begin())];
                }
            }
            size_t mainAt = 0;
            for (size_t i = 1; i < counts.size(); ++i)
                if (counts[i] > counts[mainAt])
                    mainAt = i;
            const double mainLine = lineVals[mainAt];

            Block block;
            block.mk = mks[mi];
            if (is1x2Market[size_t(mi)]) {
                block.lines.push_back(lineRow(0, true, mb));
            } else if (numLines > 1) {
                // Candidate lines: the alternative lines that have a shown bookmaker, in arrival
                // order, then the main quotes' own lines. Only the chosen ones get their quotes.
                ls.clear();
                candAlt.clear();
                for (int a = altFirst[size_t(g.first + mi)]; a >= 0; a = altLines[size_t(a)].next) {
                    bool any = noHidden;
                    for (int k = altLines[size_t(a)].quotes.head; !any && k >= 0; k = links[size_t(k)].next)
                        any = !hidden[size_t(links[size_t(k)].book)];
                    if (any) {
                        ls.push_back(altLines[size_t(a)].l);
                        candAlt.push_back(a);
                    }
                }
                for (double l : lineVals) {
                    if (std::find(ls.begin(), ls.end(), l) == ls.end()) {
                        ls.push_back(l);
                        candAlt.push_back(-1);
                    }
                }
                byDistance(ls, mainLine, pick);
                pick.resize(std::min(pick.size(), size_t(numLines)));
                std::sort(pick.begin(), pick.end(), [&](size_t a, size_t b) { return ls[a] < ls[b]; });
                block.lines.reserve(pick.size());
                for (size_t i : pick) {
                    const double line = ls[i];
                    rowQ.clear();
                    // One quote per bookmaker and line; a main quote replaces the same bookmaker's
                    // alternative quote in its place.
                    auto enter = [&](int k) {
                        int& at = rowAt[size_t(links[size_t(k)].book)];
                        if (at >= 0) {
                            rowQ[size_t(at)] = k;
                        } else {
                            at = int(rowQ.size());
                            rowQ.push_back(k);
                        }
                    };
                    if (candAlt[i] >= 0)
                        for (int k = altLines[size_t(candAlt[i])].quotes.head; k >= 0; k = links[size_t(k)].next)
                            if (!hidden[size_t(links[size_t(k)].book)])
                                enter(k);
                    for (int k : mb)
                        if (links[size_t(k)].l == line)
                            enter(k);
                    for (int k : rowQ)
                        rowAt[size_t(links[size_t(k)].book)] = -1;
                    block.lines.push_back(lineRow(line, line == mainLine, rowQ));
                }
            } else {
                byDistance(lineVals, mainLine, pick);
                pick.resize(std::min(pick.size(), kMaxOwnLines));
                block.lines.reserve(pick.size());
                for (size_t i : pick) {
                    rowQ.clear();
                    for (int k : mb)
                        if (links[size_t(k)].l == lineVals[i])
                            rowQ.push_back(k);
                    block.lines.push_back(lineRow(lineVals[i], i == mainAt, rowQ));
                }
            }
            row.blocks.push_back(std::move(block));
        }

        if (row.blocks.empty()) {
            if (tabKind != Tab::Jc)
                continue;
            Block ph;
            ph.mk = mks.value(0);
            LineRow lr;
            lr.main = true;
            ph.lines.push_back(std::move(lr));
            row.blocks.push_back(std::move(ph));
        }
        if (keep.size() > keepFrom)
            hold->keepOf.insert_or_assign(m, std::pair<size_t, size_t>(keepFrom, keep.size()));
        keys.push_back(RowKey{isLive, st && isLive ? progressOf(*st) : 0, kick, leagueSlot});
        out.push_back(std::move(row));
    }

    // Leagues ranked once, so that sorting the rows compares numbers.
    std::vector<size_t> leagueOrder(tabLeagues.table().slotCount());
    std::iota(leagueOrder.begin(), leagueOrder.end(), 0);
    std::sort(leagueOrder.begin(), leagueOrder.end(), [&](size_t a, size_t b) {
        return tabLeagues.table().slot(a).v < tabLeagues.table().slot(b).v;
    });
    std::vector<size_t> leagueRank(leagueOrder.size());
    leagues.clear();
    leagues.reserve(qsizetype(leagueOrder.size()));
    for (size_t r = 0; r < leagueOrder.size(); ++r) {
        leagueRank[leagueOrder[r]] = r;
        leagues.append(tabLeagues.table().slot(leagueOrder[r]).v);
    }

    // Live first (furthest on first), then kick-off, league and match key.
    std::vector<size_t> order(out.size());
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        const RowKey& x = keys[a];
        const RowKey& y = keys[b];
        if (x.live != y.live)
            return x.live;
        if (x.live && x.progress != y.progress)
            return x.progress > y.progress;
        if (x.kickoff != y.kickoff)
            return x.kickoff < y.kickoff;
        if (x.league != y.league)
            return leagueRank[x.league] < leagueRank[y.league];
        return out[a].id < out[b].id;
    });
    hold->rows.reserve(out.size());
    for (size_t i : order)
        hold->rows.push_back(std::move(out[i]));

    const QStringList& defaults = serverBooks.isEmpty() ? builtInBooks() : serverBooks;
    struct BookPos {
        int idx;
        const QString* code;
    };
    std::vector<BookPos> bp;
    for (size_t b = 0; b < nBooks; ++b) {
        if (!shownBook[b])
            continue;
        const QString& code = hold->bookTexts[b];
        if (!serverBooks.isEmpty() && !serverBooks.contains(code))
            continue;
        int idx = int(bookOrder.indexOf(code));
        if (idx < 0) {
            const qsizetype d = defaults.indexOf(code);
            idx = d >= 0 ? 500 + int(d) : 999;
        }
        bp.push_back({idx, &code});
    }
    std::sort(bp.begin(), bp.end(), [](const BookPos& a, const BookPos& b) {
        return a.idx != b.idx ? a.idx < b.idx : *a.code < *b.code;
    });
    books.clear();
    books.reserve(qsizetype(bp.size()));
    for (const BookPos& p : bp)
        books.append(*p.code);

    if (old && old->keep.size() - reused > kFreeAsideRefs)
        QThreadPool::globalInstance()->start([last = std::move(old)]() mutable { last.reset(); });
    old.reset();

    rowsHold = hold;
    return RowsRef(hold, &hold->rows);
}
