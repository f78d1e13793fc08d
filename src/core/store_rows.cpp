#include "core/clock.h"
#include "core/store.h"

#include <QDateTime>
#include <QHash>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

namespace {

constexpr qint64 kBucketMs = 30000;
constexpr size_t kMaxOwnLines = 4;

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

// The collected quotes live in flat arrays, chained per (match, market) and per line, so that
// grouping 100,000+ quotes allocates a handful of times instead of once per small list.
struct Link {
    const QRef* r;
    int next;
};
struct Chain {
    int head = -1;
    int tail = -1;
};
struct AltLine {
    double l;
    Chain quotes; // into the alternative links
    int next;     // the next line of the same match and market, in arrival order
};

void push(std::vector<Link>& links, Chain& c, const QRef* r)
{
    const int at = int(links.size());
    links.push_back(Link{r, -1});
    if (c.tail >= 0)
        links[size_t(c.tail)].next = at;
    else
        c.head = at;
    c.tail = at;
}

struct MatchGroup {
    QString m;
    int first = 0; // index of its first chain: markets are chains first .. first + markets - 1
};

std::vector<double> bestOf(const OMap<QString, QConstRef>& quotes)
{
    if (quotes.empty())
        return {};
    const qsizetype n = quotes.begin()->second->p.size();
    std::vector<double> best(size_t(n), 0.0);
    for (const auto& [b, q] : quotes) {
        const qsizetype k = std::min(n, q->p.size());
        for (qsizetype j = 0; j < k; ++j)
            best[size_t(j)] = std::max(best[size_t(j)], q->p[j]);
    }
    return best;
}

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
    std::vector<bool> altAllowed;
    for (const QString& mk : mks) {
        altMks.append(mk + QStringLiteral("_all"));
        shareMarketText(altMks.back());
        altAllowed.push_back(!mk.startsWith(u"1x2"));
    }
    std::vector<bool> is1x2Market;
    for (const QString& mk : mks)
        is1x2Market.push_back(mk.startsWith(u"1x2"));
    // Texts from one message share their data, so a pointer check settles most comparisons.
    auto same = [](const QString& a, const QString& b) {
        return a.size() == b.size()
            && (a.constData() == b.constData()
                || std::memcmp(a.constData(), b.constData(), size_t(a.size()) * sizeof(QChar)) == 0);
    };
    auto marketIndex = [&](const QString& mk, const QStringList& names) {
        for (int i = 0; i < nm; ++i)
            if (same(mk, names[i]))
                return i;
        return -1;
    };
    enum class Tab { Jc, Live, Today, Early, All };
    const Tab tabKind = tab == u"jc"      ? Tab::Jc
                        : tab == u"live"  ? Tab::Live
                        : tab == u"today" ? Tab::Today
                        : tab == u"early" ? Tab::Early
                                          : Tab::All;

    // 1. Main quotes by match, market and bookmaker, in the order of `quotes`.
    std::vector<MatchGroup> groups;
    std::vector<Chain> mainChains;   // per group and market
    std::vector<int> altFirst;       // per group and market: its first alternative line, -1 for none
    std::vector<int> altLast;
    std::vector<Link> mainLinks;
    std::vector<Link> altLinks;
    std::vector<AltLine> altLines;
    mainLinks.reserve(quotes.size());
    QHash<QString, int> groupOf;
    int lastGroup = -1;
    auto groupFor = [&](const QString& m, bool create) -> int {
        if (lastGroup >= 0 && same(groups[size_t(lastGroup)].m, m))
            return lastGroup;
        const auto it = groupOf.constFind(m);
        if (it != groupOf.constEnd())
            return lastGroup = *it;
        if (!create)
            return -1;
        groups.push_back(MatchGroup{m, int(mainChains.size())});
        mainChains.resize(mainChains.size() + size_t(nm));
        altFirst.resize(altFirst.size() + size_t(nm), -1);
        altLast.resize(altLast.size() + size_t(nm), -1);
        groupOf.insert(m, int(groups.size() - 1));
        return lastGroup = int(groups.size() - 1);
    };
    const bool anySusp = !susp.empty();
    // The quotes live all over the heap: fetch a few ahead while walking the table in order.
    auto prefetchAhead = [](const auto& table, size_t i) {
        if (i < table.slotCount()) {
            const auto& sl = table.slot(i);
            if (sl.live && sl.v.second) {
                __builtin_prefetch(sl.v.second.get());
                __builtin_prefetch(reinterpret_cast<const char*>(sl.v.second.get()) + 64);
            }
        }
    };
    for (auto it = quotes.begin(); it != quotes.end(); ++it) {
        prefetchAhead(quotes.table(), it.index() + 8);
        const QRef& ref = it->second;
        const Q& q = *ref;
        const int mi = marketIndex(q.mk, mks);
        if (mi < 0 || (anySusp && isSusp(q.m, q.b)))
            continue;
        push(mainLinks, mainChains[size_t(groups[size_t(groupFor(q.m, true))].first + mi)], &ref);
    }

    // 2. Alternative lines, only read with more than one line per market.
    if (numLines > 1) {
        lastGroup = -1;
        altLinks.reserve(altQuotes.size());
        for (auto it = altQuotes.begin(); it != altQuotes.end(); ++it) {
            prefetchAhead(altQuotes.table(), it.index() + 8);
            const QRef& ref = it->second;
            const Q& q = *ref;
            const int mi = marketIndex(q.mk, altMks);
            if (mi < 0 || !altAllowed[size_t(mi)] || (anySusp && isSusp(q.m, q.b)))
                continue;
            const int gi = groupFor(q.m, false);
            if (gi < 0)
                continue; // a match without main quotes gets no block from its alternative lines
            const size_t ci = size_t(groups[size_t(gi)].first + mi);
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
            push(altLinks, altLines[size_t(ln)].quotes, &ref);
        }
    }

    // 3. Lottery matches without quotes still get a row on their tab.
    if (tabKind == Tab::Jc)
        for (const QString& m : jcSet)
            groupFor(m, true);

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

    auto out = std::make_shared<std::vector<MatchRow>>();
    out->reserve(groups.size());
    std::vector<double> progress;
    progress.reserve(groups.size());
    OSet<QString> tabLeagues;
    OSet<QString> shown;
    std::vector<const QChar*> shownSeen;
    std::vector<const QRef*> mbooks;
    std::vector<double> lineVals;
    std::vector<int> counts;
    std::vector<double> ls;
    std::vector<size_t> pick;
    std::vector<int> candAlt; // index of a candidate line's alternative group, -1 for a main line
    std::vector<const QRef*> rowQ;
    const bool noHidden = hiddenBooks.empty();

    for (const MatchGroup& g : groups) {
        const QString& m = g.m;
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
        tabLeagues.insert(league);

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
        {
            QString first;
            for (int mi = 0; mi < nm; ++mi) {
                for (int k = mainChains[size_t(g.first + mi)].head; k >= 0; k = mainLinks[size_t(k)].next) {
                    const QString& b = (*mainLinks[size_t(k)].r)->b;
                    if (hiddenBooks.contains(b))
                        continue;
                    if (bookCount == 0) {
                        first = b;
                        bookCount = 1;
                    } else if (!same(b, first)) {
                        bookCount = 2;
                        break;
                    }
                }
                if (bookCount > 1)
                    break;
            }
        }
        if (bookCount == 0 && tabKind != Tab::Jc)
            continue;
        if (commonOnly && bookCount <= 1)
            continue;

        MatchRow row;
        row.id = m;
        row.league = league;
        std::tie(row.home, row.away) = split(m);
        row.kickoff = kick;
        row.live = isLive;
        row.blocks.reserve(size_t(nm));

        for (int mi = 0; mi < nm; ++mi) {
            mbooks.clear();
            for (int k = mainChains[size_t(g.first + mi)].head; k >= 0; k = mainLinks[size_t(k)].next) {
                const QRef* r = mainLinks[size_t(k)].r;
                if (noHidden || !hiddenBooks.contains((*r)->b))
                    mbooks.push_back(r);
            }
            if (mbooks.empty())
                continue;

            // The line most of the bookmakers hold; on a tie the first met.
            lineVals.clear();
            counts.clear();
            for (const QRef* r : mbooks) {
                const double l = (*r)->l;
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
                LineRow lr;
                lr.line = 0;
                lr.quotes.reserve(mbooks.size());
                for (const QRef* r : mbooks)
                    lr.quotes.append_unique((*r)->b, QConstRef(*r)); // one quote per bookmaker
                lr.best = bestOf(lr.quotes);
                lr.main = true;
                block.lines.push_back(std::move(lr));
            } else if (numLines > 1) {
                // Candidate lines: the alternative lines that have a shown bookmaker, in arrival
                // order, then the main quotes' own lines. Only the chosen ones get their quotes.
                ls.clear();
                candAlt.clear();
                for (int a = altFirst[size_t(g.first + mi)]; a >= 0; a = altLines[size_t(a)].next) {
                    bool any = noHidden;
                    for (int k = altLines[size_t(a)].quotes.head; !any && k >= 0; k = altLinks[size_t(k)].next)
                        any = !hiddenBooks.contains((*altLinks[size_t(k)].r)->b);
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
                    LineRow lr;
                    lr.line = ls[i];
                    rowQ.clear();
                    if (candAlt[i] >= 0) {
                        const AltLine& al = altLines[size_t(candAlt[i])];
                        for (int k = al.quotes.head; k >= 0; k = altLinks[size_t(k)].next) {
                            const QRef* r = altLinks[size_t(k)].r;
                            if (noHidden || !hiddenBooks.contains((*r)->b))
                                rowQ.push_back(r); // one per bookmaker and line
                        }
                    }
                    // A main quote replaces the same bookmaker's alternative quote on its line.
                    for (const QRef* r : mbooks) {
                        if ((*r)->l != lr.line)
                            continue;
                        const QString& b = (*r)->b;
                        // Bookmaker codes share their text: look by pointer first.
                        size_t at = 0;
                        while (at < rowQ.size()
                               && ((*rowQ[at])->b.constData() != b.constData() || (*rowQ[at])->b.size() != b.size()))
                            ++at;
                        if (at == rowQ.size()) {
                            at = 0;
                            while (at < rowQ.size() && !same((*rowQ[at])->b, b))
                                ++at;
                        }
                        if (at < rowQ.size())
                            rowQ[at] = r;
                        else
                            rowQ.push_back(r);
                    }
                    lr.quotes.reserve(rowQ.size());
                    for (const QRef* r : rowQ)
                        lr.quotes.append_unique((*r)->b, QConstRef(*r));
                    lr.best = bestOf(lr.quotes);
                    lr.main = lr.line == mainLine;
                    block.lines.push_back(std::move(lr));
                }
            } else {
                byDistance(lineVals, mainLine, pick);
                pick.resize(std::min(pick.size(), kMaxOwnLines));
                block.lines.reserve(pick.size());
                for (size_t i : pick) {
                    LineRow lr;
                    lr.line = lineVals[i];
                    lr.quotes.reserve(size_t(counts[i]));
                    for (const QRef* r : mbooks)
                        if ((*r)->l == lr.line)
                            lr.quotes.append_unique((*r)->b, QConstRef(*r));
                    lr.best = bestOf(lr.quotes);
                    lr.main = i == mainAt;
                    block.lines.push_back(std::move(lr));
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
        for (const Block& bl : row.blocks)
            for (const LineRow& lr : bl.lines)
                for (const auto& [b, q] : lr.quotes) {
                    // Bookmaker codes share their text, so most repeats are found by pointer.
                    if (std::find(shownSeen.begin(), shownSeen.end(), b.constData()) != shownSeen.end())
                        continue;
                    if (shownSeen.size() < 64)
                        shownSeen.push_back(b.constData());
                    shown.insert(b);
                }
        progress.push_back(st && isLive ? progressOf(*st) : 0);
        out->push_back(std::move(row));
    }

    // Live first (furthest on first), then kick-off, league and match key.
    std::vector<size_t> order(out->size());
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        const MatchRow& x = (*out)[a];
        const MatchRow& y = (*out)[b];
        if (x.live != y.live)
            return x.live;
        if (x.live && progress[a] != progress[b])
            return progress[a] > progress[b];
        if (x.kickoff != y.kickoff)
            return x.kickoff < y.kickoff;
        if (!same(x.league, y.league))
            return x.league < y.league;
        return x.id < y.id;
    });
    auto sorted = std::make_shared<std::vector<MatchRow>>();
    sorted->reserve(out->size());
    for (size_t i : order)
        sorted->push_back(std::move((*out)[i]));

    leagues.clear();
    for (const QString& l : tabLeagues)
        leagues.append(l);
    std::sort(leagues.begin(), leagues.end());

    const QStringList& defaults = serverBooks.isEmpty() ? builtInBooks() : serverBooks;
    struct BookPos {
        int idx;
        QString code;
    };
    std::vector<BookPos> bp;
    for (const QString& b : shown) {
        if (!serverBooks.isEmpty() && !serverBooks.contains(b))
            continue;
        int idx = int(bookOrder.indexOf(b));
        if (idx < 0) {
            const qsizetype d = defaults.indexOf(b);
            idx = d >= 0 ? 500 + int(d) : 999;
        }
        bp.push_back({idx, b});
    }
    std::sort(bp.begin(), bp.end(), [](const BookPos& a, const BookPos& b) {
        return a.idx != b.idx ? a.idx < b.idx : a.code < b.code;
    });
    books.clear();
    for (const BookPos& p : bp)
        books.append(p.code);

    return sorted;
}
