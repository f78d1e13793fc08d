// The plan scan: the store view, filters, conditions, bet placement, the test run's counting and
// the research sampling's sinks.
#include "core/clock.h"
#include "core/numfmt.h"
#include "sim/engine.h"
#include "sim/ind_values.h"
#include "sim/scan_index.h"

#include <QDateTime>
#include <QRegularExpression>
#include <cmath>

// ---------------------------------------------------------------- the store view

int TextIds::find(const QString& s) const
{
    const Hint& h = hints[(reinterpret_cast<uintptr_t>(s.constData()) >> 4) & 63];
    if (h.data == s.constData() && h.size == s.size())
        return h.id;
    // An unknown text gives -1 and is not added, so asking for a market or bookmaker that nobody
    // quotes does not grow the numbering.
    auto it = ids.find(s);
    return it == ids.end() ? -1 : it->second;
}

// Numbers are handed out from 0 without gaps and double as positions in texts, which is why the
// index can size its arrays by size() and address them by id.
int TextIds::get(const QString& s)
{
    Hint& h = hints[(reinterpret_cast<uintptr_t>(s.constData()) >> 4) & 63];
    if (h.data == s.constData() && h.size == s.size())
        return h.id;
    int id;
    auto it = ids.find(s);
    if (it != ids.end()) {
        id = it->second;
    } else {
        id = int(texts.size());
        texts.push_back(s);
        ids.insert({s, id});
    }
    h = Hint{s.constData(), s.size(), id};
    return id;
}

// The hints go with the numbers: one left behind would give out an id that the emptied list soon
// assigns to another text.
void TextIds::clear()
{
    ids.clear();
    texts.clear();
    hints.fill(Hint{});
}

// Turns a UTC time into the local weekday (Monday 1 to Sunday 7) and minute of the day. The zone
// offset is kept per UTC day, because asking QDateTime for each kickoff is far slower than the
// arithmetic.
LocalDays::Local LocalDays::of(qint64 secs)
{
    // C++ division rounds towards zero; this rounds down, so times before 1970 fall into the right
    // day: -1 / 86400 gives day -1, not 0.
    auto floorDiv = [](qint64 a, qint64 b) { return a / b - (a % b < 0 ? 1 : 0); };
    const qint64 day = floorDiv(secs, 86400);
    const Day* d = nullptr;
    for (const Day& x : days)
        if (x.day == day) {
            d = &x;
            break;
        }
    auto offsetAt = [](qint64 s) { return QDateTime::fromSecsSinceEpoch(s).offsetFromUtc(); };
    if (!d) {
        // The offset is sampled at the start, middle and end of the UTC day. Three equal values
        // mark the day as steady and let its offset serve all its times.
        const int a = offsetAt(day * 86400), b = offsetAt(day * 86400 + 43200), c = offsetAt(day * 86400 + 86399);
        // At most 32 days are kept; the one added first makes room.
        if (days.size() >= 32)
            days.erase(days.begin());
        days.push_back(Day{day, a, a == b && b == c});
        d = &days.back();
    }
    // A day on which the zone changes its offset is read for each time.
    const qint64 local = secs + (d->steady ? d->offset : offsetAt(secs));
    // The local day can differ from the UTC day used for the lookup. With an offset of 8 hours,
    // 1970-01-01 20:00 UTC is local day 1 at 04:00, so the result is weekday 5, minute 240.
    const qint64 localDay = floorDiv(local, 86400);
    return Local{int((localDay % 7 + 10) % 7) + 1, int((local - localDay * 86400) / 60)}; // day 0 was a Thursday
}

// Tells whether the index still matches the store's set of quotes. Changed values in existing
// quotes do not need a rebuild; refresh picks those up.
bool ScanIndex::current(const Store& s) const
{
    return store == &s && structureRev == s.structureRev(QuoteSlot::Main) && quotesShape == MapShape::of(s.quotes());
}

// Rebuilds the index from the store's quote table in two passes: the first numbers matches,
// markets, bookmakers and buckets and counts them, the second fills pools sized from those counts.
// It leaves the live, meta and tech pointers and the live/pre lists unset, so refresh has to
// follow before a scan.
void ScanIndex::build(const Store& s)
{
    // The cursor follows one store's changes, so another store needs a new one. For the same store
    // it is kept and goes on from where it last read.
    if (store != &s)
        readCursor.reset();
    store = &s;
    structureRev = s.structureRev(QuoteSlot::Main);
    // Old matches are moved aside so that the kickoff's local time and the split team names can be
    // carried over and not worked out again. lastAt maps a match's lasting slot number to its old
    // index.
    quotesShape = MapShape::of(s.quotes());
    // What stays true of a match from one build to the next, by its number.
    std::vector<MatchInfo> last = std::move(matches);
    std::vector<int> lastAt;
    for (size_t i = 0; i < last.size(); ++i) {
        if (size_t(last[i].slot) >= lastAt.size())
            lastAt.resize(size_t(last[i].slot) + 1, -1);
        lastAt[size_t(last[i].slot)] = int(i);
    }
    matches.clear();
    matchAt.clear();
    // trackWritten holds pointers to bucket entries that are about to be destroyed, so it is
    // emptied, and trackFull stands in for the lost details.
    trackKeys.clear();
    trackWritten.clear();
    trackFull = true;
    buckets.clear();
    bucketAt.clear();
    clearTallies();
    mks.clear();
    books.clear();
    const auto& table = s.quotes().table();
    const size_t slotCount = table.slotCount();
    atSlot.assign(slotCount, At{});
    matchAt.reserve(s.metas().size() + 64);
    matches.reserve(std::max(last.size(), s.metas().size()) + 64);
    // First pass: each quote's match, market, bookmaker and bucket, in store order.
    struct Row {
        quint32 slot;
        int match, bucket; // the bucket names market and bookmaker
    };
    std::vector<Row> rows;
    rows.reserve(s.quotes().size());
    std::vector<int> bucketSize;
    int lastMatch = -1;
    for (size_t i = table.nextLive(0); i < slotCount; i = table.nextLive(i + 1)) {
        // The quotes are apart in memory; their match, market and bookmaker texts span two lines.
        if (const char* ahead =
                i + 8 < slotCount ? reinterpret_cast<const char*>(table.slot(i + 8).v.second.get()) : nullptr) {
            __builtin_prefetch(ahead);
            __builtin_prefetch(ahead + 64);
        }
        const Q* q = table.slot(i).v.second.get();
        if (!q)
            continue;
        int mi = -1;
        // Quotes of the same match often follow each other; comparing with the previous one saves
        // the hash lookup.
        if (lastMatch >= 0 && sameText(matches[size_t(lastMatch)].m, q->m)) {
            mi = lastMatch;
        } else {
            auto f = matchAt.find(q->m);
            if (f != matchAt.end()) {
                mi = f->second;
            } else {
                mi = int(matches.size());
                matchAt.insert({q->m, mi});
                MatchInfo info;
                info.m = q->m;
                // slotOf outlives the build, so a match keeps its slot number while its index in
                // matches may change. Sampling passes this number to its gate and sink.
                auto sl = slotOf.find(q->m);
                if (sl == slotOf.end())
                    sl = slotOf.insert({q->m, int(slotOf.size())}).first;
                info.slot = sl->second;
                // kickFor travels with the weekday and minutes: localKick compares it with the
                // present kickoff and recalculates if the match was moved.
                if (size_t(info.slot) < lastAt.size() && lastAt[size_t(info.slot)] >= 0) {
                    const MatchInfo& was = last[size_t(lastAt[size_t(info.slot)])];
                    info.kickFor = was.kickFor;
                    info.weekday = was.weekday;
                    info.kickMinutes = was.kickMinutes;
                    info.namesDone = was.namesDone;
                    info.home = was.home;
                    info.away = was.away;
                }
                matches.push_back(std::move(info));
            }
            lastMatch = mi;
        }
        const int mk = mks.get(q->mk);
        const int book = books.get(q->b);
        // How many markets and bookmakers there are is not known during this pass, so both levels
        // grow on demand, with -1 for a pair that has no bucket yet.
        if (size_t(mk) >= bucketAt.size())
            bucketAt.resize(size_t(mk) + 1);
        std::vector<int>& row = bucketAt[size_t(mk)];
        if (size_t(book) >= row.size())
            row.resize(size_t(book) + 1, -1);
        int& bi = row[size_t(book)];
        if (bi < 0) {
            bi = int(buckets.size());
            buckets.push_back(Bucket{mk, book, {}, {}, {}, {}});
            bucketSize.push_back(0);
        }
        ++bucketSize[size_t(bi)];
        rows.push_back(Row{quint32(i), mi, bi});
    }
    // Emptied before the pools are reassigned, so that no old match is left with runs into memory
    // that is being replaced.
    last.clear(); // its groups pointed into the pools made again below
    ahId = mks.find(QStringLiteral("ah"));
    ouId = mks.find(QStringLiteral("ou"));
    // Each match's groups in the order of their first quote, and the size of each.
    const size_t nMk = size_t(mks.size()), nBook = size_t(books.size()), nMatch = matches.size();
    // cell is a match-by-market grid holding the group's place within its match, or -1. A match
    // whose quotes come as ou, ah, ou gets group 0 for ou with size 2 and group 1 for ah with size
    // 1.
    std::vector<int> cell(nMatch * nMk, -1), cellSize(nMatch * nMk, 0), groupsOf(nMatch, 0);
    for (const Row& r : rows) {
        const size_t c = size_t(r.match) * nMk + size_t(buckets[size_t(r.bucket)].mk);
        if (cell[c] < 0)
            cell[c] = groupsOf[size_t(r.match)]++;
        ++cellSize[c];
    }
    // Running totals: matches with 2, 0 and 3 groups start at 0, 2 and 2, and the last element, 5,
    // is the size of the pool.
    std::vector<int> groupBase(nMatch + 1, 0);
    for (size_t m = 0; m < nMatch; ++m)
        groupBase[m + 1] = groupBase[m] + groupsOf[m];
    // The pools get their final size here. Groups, entries and atMatch keep raw pointers into
    // them, so they must not grow until the next build.
    groupPool.assign(size_t(groupBase[nMatch]), MarketGroup{});
    quotePool.assign(rows.size(), BookQuote{});
    byBookPool.assign(groupPool.size() * nBook, -1);
    for (size_t m = 0; m < nMatch; ++m) {
        MatchInfo& info = matches[m];
        info.markets = PoolRun<MarketGroup>{groupPool.data() + groupBase[m], size_t(groupsOf[m])};
        for (size_t mk = 0; mk < nMk; ++mk)
            if (const int gi = cell[m * nMk + mk]; gi >= 0) {
                MarketGroup& g = info.markets[size_t(gi)];
                g.mk = int(mk);
                g.books.n = size_t(cellSize[m * nMk + mk]); // the run's size until its place is known
                if (g.mk == ahId)
                    info.ahGroup = gi;
                else if (g.mk == ouId)
                    info.ouGroup = gi;
            }
    }
    // Hands each group its stretch of the quote pool. Sizes 3, 2 and 4 start at 0, 3 and 5; n is
    // then reset because the second pass uses it as the fill position.
    size_t placed = 0;
    for (size_t gi = 0; gi < groupPool.size(); ++gi) {
        MarketGroup& g = groupPool[gi];
        g.books.first = quotePool.data() + placed;
        placed += g.books.n;
        g.books.n = 0; // filled below
        g.byBook = PoolRun<int>{byBookPool.data() + gi * nBook, nBook};
    }
    // entries is reserved to its exact count, so filling it does not move entries already placed.
    // atMatch is addressed by match index and stays null where the bucket has no quote of that
    // match.
    for (size_t bi = 0; bi < buckets.size(); ++bi) {
        buckets[bi].entries.reserve(size_t(bucketSize[bi]));
        buckets[bi].atMatch.assign(nMatch, nullptr);
    }
    // Second pass: every quote into its group and bucket; the pools stand, so entries point into them.
    for (const Row& r : rows) {
        Bucket& bucket = buckets[size_t(r.bucket)];
        const int gi = cell[size_t(r.match) * nMk + size_t(bucket.mk)];
        MarketGroup& g = matches[size_t(r.match)].markets[size_t(gi)];
        const auto& slot = table.slot(r.slot);
        // Takes the group's next free place. byBook then leads from a bookmaker's number to that
        // place, and bq.entry leads back from the quote to its bucket entry.
        BookQuote& bq = g.books.first[g.books.n];
        g.byBook[size_t(bucket.book)] = int(g.books.n++);
        bq.ref = &slot.v.second;
        bq.book = bucket.book;
        bq.entry = int(bucket.entries.size());
        // The way back from a store slot, through which refresh finds the entry of a quote the
        // store reports as written.
        atSlot[r.slot] = At{r.bucket, bq.entry};
        bucket.entries.push_back(Entry{{&slot.v.second}, &slot.v.first, r.match, gi, r.bucket, r.slot, &bq});
        bucket.atMatch[size_t(r.match)] = &bq;
    }
    // Numbers of matches long gone are given up once they are most of them.
    if (slotOf.size() > 4 * matches.size() + 4096) {
        // Renumbering breaks slot numbers that callers may have kept, so slotGen is raised;
        // matchSlotGeneration() lets them notice it.
        slotOf.clear();
        for (MatchInfo& mi : matches) {
            mi.slot = int(slotOf.size());
            slotOf.insert({mi.m, mi.slot});
        }
        ++slotGen;
    }
    // The live and pre lists of the new buckets are still empty; this makes the next refresh fill
    // them even if no match changed its state.
    splitDue = true;
}

// Brings the index up to date with the store's values without touching its structure, then opens a
// new view. It must run on an index that current() accepts or that build has just made, because
// written slots are resolved through atSlot.
void ScanIndex::refresh(const Store& s)
{
    // The quotes the store wrote since the last view are read again; the other reads stand.
    if (!readCursor) // the reads follow the quotes alone, not the display
        readCursor = std::make_unique<TouchCursor>(s, true);
    const StoreChanges changes = readCursor->take();
    if (changes.full) {
        // When everything may have changed, no quote is read here; the read number moves on, and
        // users of a quote ask for its values with now(reads). The number steps over 0 when it
        // wraps.
        if (++reads == 0)
            reads = 1;
        trackWritten.clear();
        trackFull = true;
    } else {
        const std::vector<QuoteSlot>& written = changes.quotes;
        auto entryOf = [&](size_t k) { return entryAt(written, k); };
        for (size_t k = 0; k < written.size(); ++k) {
            // The entries, their quotes' slots and the quotes lie apart: each is asked for ahead.
            if (k + 16 < written.size() && written[k + 16].index < atSlot.size())
                __builtin_prefetch(&atSlot[written[k + 16].index]);
            if (const Entry* ahead = entryOf(k + 12))
                __builtin_prefetch(ahead);
            if (const Entry* ahead = entryOf(k + 8)) {
                __builtin_prefetch(ahead->ref);
                __builtin_prefetch(ahead->bq);
            }
            if (const Entry* ahead = entryOf(k + 4))
                if (const Q* q = ahead->q()) {
                    __builtin_prefetch(&q->l);
                    __builtin_prefetch(&q->p);
                }
            const Entry* e = entryOf(k);
            // A written slot without an entry in this index is passed over.
            if (!e)
                continue;
            e->bq->read(reads);
            const int mk = buckets[size_t(e->bucket)].mk;
            // Only handicap and over/under quotes are noted for the tracks. Once trackFull is set,
            // single entries add nothing.
            if (!trackFull && (mk == ahId || mk == ouId))
                trackWritten.push_back(e);
        }
        if (trackWritten.size() > 2 * atSlot.size() + 4096) { // updateTracks has not run for long
            trackWritten.clear();
            trackFull = true;
        }
    }
    bool split = splitDue;
    // These pointers lead into the store's own maps and are looked up again for every view, since
    // a match can gain or lose its live, meta or tech record without any change to the quotes.
    for (MatchInfo& mi : matches) {
        const auto l = s.live().find(mi.m);
        mi.live = l != s.live().end() ? &l->second : nullptr;
        const auto md = s.metas().find(mi.m);
        mi.meta = md != s.metas().end() ? &md->second : nullptr;
        const auto t = s.tech().find(mi.m);
        mi.tech = t != s.tech().end() ? &t->second : nullptr;
        mi.susp = !s.susp().empty() && s.susp().find(mi.m) != s.susp().end();
        mi.jc = !s.jcSet().empty() && s.jcSet().contains(mi.m);
        // The day is counted relative to today, so it cannot be carried from one view to the next
        // the way the kickoff's weekday is.
        mi.dayDone = false;
        mi.opens.clear();
        // One match that went live or stopped being live is enough to redo the split for all
        // buckets.
        split = split || mi.split != (mi.live != nullptr);
    }
    // Makes the remembered map entries of all matches stale at once; lookedUp then searches again
    // on first use.
    states.newView();
    tracks.newView();
    // Values worked out once per view, such as snapBooks and allBooks, compare their stamp with
    // this number.
    ++view;
    if (!split)
        return;
    for (MatchInfo& mi : matches)
        mi.split = mi.live != nullptr;
    // Indexes are added in entry order, so both lists keep the store's order. Scans visit quotes
    // and place bets in that order, and scanPlans sorts its bets to reproduce it.
    for (Bucket& b : buckets) {
        b.live.clear();
        b.pre.clear();
        b.live.reserve(b.entries.size());
        b.pre.reserve(b.entries.size());
        for (size_t i = 0; i < b.entries.size(); ++i)
            (matches[size_t(b.entries[i].match)].split ? b.live : b.pre).push_back(int(i));
    }
    splitDue = false;
}

// Null when the store has no quote of this market and bookmaker, including when either text has no
// number at all.
const ScanIndex::Bucket* ScanIndex::bucket(const QString& mk, const QString& book) const
{
    const int m = mks.find(mk), b = books.find(book);
    if (m < 0 || b < 0 || size_t(m) >= bucketAt.size() || size_t(b) >= bucketAt[size_t(m)].size())
        return nullptr;
    const int i = bucketAt[size_t(m)][size_t(b)];
    return i < 0 ? nullptr : &buckets[size_t(i)];
}

// Needs mi.meta to be set, which callers ensure by testing the kickoff first. The result is tied
// to the kickoff in kickFor, so it survives views and builds until the kickoff changes.
void ScanIndex::localKick(MatchInfo& mi)
{
    const qint64 kick = mi.meta->kickoff;
    if (mi.kickFor == kick)
        return;
    const LocalDays::Local at = localDays.of(kick);
    mi.kickFor = kick;
    mi.weekday = at.weekday;
    mi.kickMinutes = at.minutes;
}

// Opens a view when the outermost scope starts. Nested scopes share it, so that a scan within a
// scan does not rebuild or refresh the index while the outer one holds pointers into it.
SimEngine::ScanScope::ScanScope(SimEngine& e) : engine(e)
{
    if (engine.scanDepth++ == 0)
        engine.openView();
}

SimEngine::ScanScope::~ScanScope() { --engine.scanDepth; }

void SimEngine::openView()
{
    if (!scanIndex)
        scanIndex = std::make_unique<ScanIndex>();
    // A rebuild is needed only when the set of quotes changed; the refresh runs for every view.
    if (!scanIndex->current(store)) {
        scanIndex->build(store);
        betsReplaced(); // the counts are by match index
    }
    scanIndex->refresh(store);
}

quint64 SimEngine::matchSlotGeneration() const { return scanIndex ? scanIndex->slotGen : 0; }

namespace {

// A match's entry in one of the engine's maps, looked up again only when the view or the map's
// shape moved since.
template <class Map> const typename Map::mapped_type* lookedUp(LookupStamp& stamp, const Map& map, const QString& m,
                                                               quint32& at, const typename Map::mapped_type*& found)
{
    // The stamp stands for the present view and map shape. A miss is remembered as null as well,
    // so a match without an entry is not searched for again under the same stamp.
    const quint32 now = stamp.current(map);
    if (at != now) {
        const auto it = map.find(m);
        found = it != map.end() ? &it->second : nullptr;
        at = now;
    }
    return found;
}

} // namespace

const MState* SimEngine::stateOf(const ScanAt& at)
{
    return lookedUp(scanIndex->states, matchStates, at.mi->m, at.mi->stateAt, at.mi->state);
}

const Track* SimEngine::trackOf(const ScanAt& at)
{
    return lookedUp(scanIndex->tracks, tracks.get(), at.mi->m, at.mi->trackAt, at.mi->track);
}

// ---------------------------------------------------------------- per-match bet counts

void ScanIndex::clearTallies()
{
    tallies.clear();
    tallyPlans.clear();
    tallyAt.clear();
}

// Finds the per-match counts of a plan in a market. With add false it changes nothing and gives
// null if there are none. With add true it may append to tallies, which can move them, so pointers
// from earlier calls must be fetched again.
ScanIndex::Tally* ScanIndex::tally(const QString& plan, int mk, bool add)
{
    if (mk < 0)
        return nullptr;
    auto p = tallyPlans.find(plan);
    if (p == tallyPlans.end()) {
        if (!add)
            return nullptr;
        p = tallyPlans.insert({plan, int(tallyPlans.size())}).first;
    }
    // A grid with one row per plan: with 5 markets, plan 2 and market 3 land at 13. The row width
    // is mks.size(), so the grid holds only while the markets stand; build clears both.
    const size_t at = size_t(p->second) * size_t(mks.size()) + size_t(mk);
    if (at >= tallyAt.size()) {
        if (!add)
            return nullptr;
        tallyAt.resize(at + 1, -1);
    }
    int& i = tallyAt[at];
    if (i < 0) {
        if (!add)
            return nullptr;
        i = int(tallies.size());
        // One counter per match of the present build, starting at zero.
        tallies.push_back(Tally{plan, mk, std::vector<int>(matches.size(), 0)});
    }
    return &tallies[size_t(i)];
}

// Counts for one plan and market, addressed by match index, or null if it has no bet on a quoted
// match. The pointer holds until a tally is added or the counts are cleared. Needs an open view,
// as it uses scanIndex.
const std::vector<int>* SimEngine::betCountsOf(const QString& plan, int mk)
{
    ScanIndex& ix = *scanIndex;
    // betCountsFor is the number of bets counted so far. If it differs from the list, all bets are
    // counted again; otherwise countBet has kept them in step.
    if (betCountsFor != bets_.size()) {
        ix.clearTallies();
        for (const BetRef& b : bets_) {
            const auto m = ix.matchAt.find(b->m);
            if (m == ix.matchAt.end())
                continue; // a match the store does not quote
            if (const int id = ix.mks.find(b->mk); id >= 0)
                ++ix.tally(b->plan, id, true)->n[size_t(m->second)];
        }
        betCountsFor = bets_.size();
    }
    const ScanIndex::Tally* t = ix.tally(plan, mk, false);
    return t ? &t->n : nullptr;
}

// Called after the bet has joined bets_, hence the + 1: counts made for 10 bets are in step when
// the list now holds 11, and one increment brings them up to date.
void SimEngine::countBet(const Bet& b, int match, int mk)
{
    if (betCountsFor + 1 != bets_.size()) {
        betCountsFor = size_t(-1); // out of step: counted afresh at the next use
        return;
    }
    ++scanIndex->tally(b.plan, mk, true)->n[size_t(match)];
    betCountsFor = bets_.size();
}

// ---------------------------------------------------------------- filters

QStringList SimEngine::splitWords(const QString& words)
{
    // Splits at commas and semicolons, Western or Chinese, and at white space. Runs of them count
    // as one, so "A， B;;C" gives three words.
    static const QRegularExpression sep(QStringLiteral("[,;，；\\s]+"));
    return words.split(sep, Qt::SkipEmptyParts);
}

// One matching word is enough, and letter case matters. A text without words hits nothing.
bool SimEngine::wordsHit(const QString& words, const QString& text)
{
    for (const QString& w : splitWords(words))
        if (text.contains(w, Qt::CaseSensitive))
            return true;
    return false;
}

namespace {

// One bookmaker's line and prices in a bet's snapshot.
Json bookEntry(const Q& q)
{
    // Made by kind, not from an (empty) initializer list: a bet's snapshot holds one per bookmaker.
    static const std::string kLine("l"), kPrices("p");
    Json p(Json::value_t::array);
    auto& prices = p.get_ref<Json::array_t&>();
    prices.reserve(size_t(q.p.size()));
    for (double x : q.p)
        prices.emplace_back(x);
    Json one(Json::value_t::object);
    auto& o = one.get_ref<Json::object_t&>();
    o.reserve(2);
    o.emplace_back(kLine, double(q.l));
    o.emplace_back(kPrices, std::move(p));
    return one;
}

} // namespace

// The line and prices of one market of a match at each bookmaker in codes that quotes it, read
// from the index. An object without members means that the match has no such market.
Json ScanIndex::bookSnap(const MatchInfo& mi, int mk, const QStringList& codes)
{
    // The code list is converted once per view. Later calls in that view use this list whatever
    // codes they pass, so callers must pass the same one; both callers here pass store.books().
    if (snapBooksAt != view) {
        // A code listed twice names the same quote: its first place holds it.
        snapBooks.clear();
        for (const QString& code : codes) {
            std::string text = JsonUtil::toStd(code);
            if (std::none_of(snapBooks.begin(), snapBooks.end(), [&](const SnapBook& b) { return b.code == text; }))
                snapBooks.push_back(SnapBook{std::move(text), books.find(code)});
        }
        snapBooksAt = view;
    }
    Json out = Json::object();
    const MarketGroup* g = mi.market(mk);
    if (!g)
        return out;
    auto& o = out.get_ref<Json::object_t&>();
    // Reserved to its size: a growing object copies its members, and the bet keeps the block.
    o.reserve(size_t(std::count_if(snapBooks.begin(), snapBooks.end(), [&](const SnapBook& b) {
        const BookQuote* bq = g->of(b.book);
        return bq && bq->q();
    })));
    for (const SnapBook& b : snapBooks)
        if (const BookQuote* bq = g->of(b.book); bq && bq->q())
            o.emplace_back(b.code, bookEntry(*bq->q()));
    return out;
}

Json SimEngine::bookSnap(const QString& m, const QString& mk) const
{
    // During a scan the index answers without building a quote key per bookmaker. Outside a scan
    // it may be out of date, so the store itself is searched below.
    if (scanIndex && scanDepth > 0) {
        const auto at = scanIndex->matchAt.find(m);
        if (at == scanIndex->matchAt.end())
            return Json::object();
        return scanIndex->bookSnap(scanIndex->matches[size_t(at->second)], scanIndex->mks.find(mk), store.books());
    }
    Json out = Json::object();
    out.get_ref<Json::object_t&>().reserve(size_t(store.books().size()));
    for (const QString& code : store.books()) {
        auto it = store.quotes().find(Store::quoteKey(m, mk, code));
        if (it != store.quotes().end() && it->second)
            out[JsonUtil::toStd(code)] = bookEntry(*it->second);
    }
    return out;
}

namespace {

// The opposite side, for plans that bet in reverse. Other has no opposite and stays as it is.
PlanSide reversed(PlanSide side)
{
    switch (side) {
    case PlanSide::Home: return PlanSide::Away;
    case PlanSide::Away: return PlanSide::Home;
    case PlanSide::Strong: return PlanSide::Weak;
    case PlanSide::Weak: return PlanSide::Strong;
    case PlanSide::Over: return PlanSide::Under;
    case PlanSide::Under: return PlanSide::Over;
    case PlanSide::Other: break;
    }
    return side;
}

// Has no case for unknown picks: whatever is not home, away or over is labelled as under. The
// picks passed in come from kPicks.
QString pickLabel(const QString& pick)
{
    if (pick == QLatin1String("home"))
        return QStringLiteral("主队");
    if (pick == QLatin1String("away"))
        return QStringLiteral("客队");
    if (pick == QLatin1String("over"))
        return QStringLiteral("大球");
    return QStringLiteral("小球");
}

// Laid out for ScanSide::pick: handicap picks at 0 and 1, over/under at 2 and 3, each pair in
// price index order.
const QString kPicks[] = {QStringLiteral("home"), QStringLiteral("away"), QStringLiteral("over"),
                          QStringLiteral("under")};

} // namespace

// How a plan's side becomes a pick: the price index (home/over 0, away/under 1), from the strong
// side flag for "strong" and "weak".
struct ScanSide {
    bool strongBased = false;
    bool wantStrong = false;
    int fixedIndex = 0;
    bool ou = false;

    ScanSide(const Plan& plan, bool isOu) : ou(isOu)
    {
        // Reversal is applied here once, so the later steps see only the side that is really bet.
        // Strong with reverse on becomes Weak.
        const PlanSide side = plan.reverse ? reversed(plan.side.value()) : plan.side.value();
        strongBased = !ou && (side == PlanSide::Strong || side == PlanSide::Weak);
        wantStrong = side == PlanSide::Strong;
        fixedIndex = ou ? (side == PlanSide::Under ? 1 : 0) : (side == PlanSide::Away ? 1 : 0);
    }
    // For "strong" and "weak" sh must hold a value, so callers drop quotes without a strong side
    // first. If home is strong and the plan wants the weak side, true differs from false and the
    // index is 1, the away price.
    int index(std::optional<bool> sh) const { return strongBased ? (*sh == wantStrong ? 0 : 1) : fixedIndex; }
    const QString& pick(int idx) const { return kPicks[(ou ? 2 : 0) + idx]; }
};

// The plan's filters of match and quote that need no indicator value, in one place for every
// caller of the scan.
struct ScanFilters {
    enum Range { All, Jc, Today, Early } range = All;
    bool wordsOn = false, include = false;
    QStringList words;
    int from = -1, to = -1;
    unsigned dayMask = 0;
    double minuteLimit = 85;
    bool includeHT = false;

    ScanFilters(const Plan& plan, bool half, bool sampling)
    {
        // PlanRange::Other falls through to All.
        range = plan.range == PlanRange::Jc  ? Jc
            : plan.range == PlanRange::Today ? Today
            : plan.range == PlanRange::Early ? Early
                                             : All;
        // Blank keywords switch the word filter off in both modes; otherwise "include" would
        // refuse every match.
        wordsOn = plan.leagueMode != LeagueMode::Off && !plan.leagueWords.trimmed().isEmpty();
        if (wordsOn)
            words = SimEngine::splitWords(plan.leagueWords);
        include = plan.leagueMode == LeagueMode::Include;
        // -1 for an end that cannot be read; admits applies the window only when both ends are
        // valid.
        from = Plan::mins(plan.kickFrom);
        to = Plan::mins(plan.kickTo);
        // Bit d stands for weekday d, so bit 0 stays unused: Monday and Wednesday give 2 + 8 = 10.
        // Days outside 1 to 7 are skipped and do not shift out of the mask.
        for (int d : plan.days)
            if (d >= 1 && d <= 7)
                dayMask |= 1u << d;
        // The half-time limit comes first, so sampling a half-time market also stops at 40 minutes
        // and not at 80.
        minuteLimit = half ? 40 : sampling ? 80 : 85;
        includeHT = plan.includeHT;
    }
};

// Fills run with everything a walk needs that is the same for all its quotes. False means the plan
// cannot yield a candidate now: its side does not fit the market, or nobody quotes its market and
// book. Needs an open view; run keeps pointers to the plan and its conditions, so the plan must
// outlive it unchanged.
bool SimEngine::prepareRun(const Plan& plan, qint64 nowMs, ScanRun& run)
{
    if (!plan.sideOk())
        return false;
    run.bucket = scanIndex->bucket(plan.market, plan.book);
    if (!run.bucket)
        return false;
    run.plan = &plan;
    run.nowMs = nowMs;
    run.live = plan.mode == PlanMode::Live;
    run.ou = plan.isOu();
    run.half = plan.isHalf();
    run.trackKey = QStringLiteral("ah|") + plan.book;
    run.ouTrackKey = QStringLiteral("ou|") + plan.book;
    run.crownKey = QStringLiteral("ah|皇冠");
    run.mk = run.bucket->mk;
    run.book = run.bucket->book;
    run.ahId = scanIndex->ahId;
    run.ouId = scanIndex->ouId;
    run.openOff = openOffset(plan.market);
    ScanIndex& ix = *scanIndex;
    // The flags of all bookmakers are the same for every plan, so the first run of a view makes
    // them and later ones copy them.
    if (ix.allBooksAt != ix.view) {
        ix.allBooks.assign(size_t(ix.books.size()), 0);
        for (const QString& code : allBooks())
            if (const int id = ix.books.find(code); id >= 0)
                ix.allBooks[size_t(id)] = 1;
        ix.allBooksAt = ix.view;
    }
    run.otherBook = ix.allBooks;
    // A plan's own bookmaker is not one of the others it is compared with.
    run.otherBook[size_t(run.book)] = 0;
    const auto& table = indTable();
    // Only switched-on conditions are collected, in table order, so quotes do not pay for the ones
    // that are off.
    for (int i = 0; i < kIndCount; ++i) {
        const Rng& r = plan.cond[size_t(i)];
        if (r.on)
            run.conds.push_back(
                ScanRun::Cond{i, &r, table[size_t(i)].hasDir, table[size_t(i)].keyQ(), table[size_t(i)].labelQ()});
    }
    return true;
}

// The match filters of a plan, which need no quote. Day, team names and local kickoff are worked
// out when a filter first needs them and kept in the match for the other plans.
bool ScanRun::admits(SimEngine& e, const ScanFilters& f, bool pause, const ScanAt& at) const
{
    ScanIndex& ix = *e.scanIndex;
    ScanIndex::MatchInfo& mi = *at.mi;
    const Live* L = mi.live;
    if (live != (L != nullptr))
        return false;
    const Meta* M = mi.meta;
    // A pre-match plan needs a known kickoff that still lies ahead. kickoff is in seconds and
    // nowMs in milliseconds, hence the factor.
    if (!live && (!M || M->kickoff < 1 || nowMs >= M->kickoff * 1000))
        return false;
    if (f.range == ScanFilters::Jc) {
        if (!mi.jc)
            return false;
    } else if (f.range != ScanFilters::All) {
        const bool kick = M && M->kickoff > 0;
        if (kick && !mi.dayDone) {
            mi.day = e.store.dayOf(M->kickoff);
            mi.dayDone = true;
        }
        // The two ranges treat an unknown kickoff differently: "today" lets it pass, "early"
        // refuses it, as it takes only matches known to start on a later day.
        if (f.range == ScanFilters::Today ? (kick && mi.day > 0) : !(kick && mi.day >= 1))
            return false;
    }
    if (f.wordsOn) {
        if (!mi.namesDone) {
            std::tie(mi.home, mi.away) = Store::split(mi.m);
            mi.namesDone = true;
        }
        const QString league = M && !M->league.isEmpty() ? M->league : QStringLiteral("其他");
        // Keywords are searched in the league and both team names together, with blanks between
        // them, so that a word cannot match across the end of one name and the start of the next.
        const QString text = league + QLatin1Char(' ') + mi.home + QLatin1Char(' ') + mi.away;
        bool hit = false;
        for (const QString& w : f.words)
            if (text.contains(w)) {
                hit = true;
                break;
            }
        // One comparison serves both modes: with include a hit is required, without it a hit
        // refuses the match.
        if (hit != f.include)
            return false;
    }
    // Weekday and time window apply only to a known kickoff; a live match without one passes them.
    if (M && M->kickoff > 0) {
        ix.localKick(mi);
        if (!(f.dayMask & (1u << mi.weekday)))
            return false;
        if (f.from >= 0 && f.to >= 0) {
            const int t = mi.kickMinutes;
            // A start later than the end runs over midnight. For 22:00 to 02:00 (1320 to 120),
            // 01:00 is minute 60 and passes, while noon, 720, is below 1320 and above 120 and is
            // refused.
            if (f.from <= f.to ? (t < f.from || t > f.to) : (t < f.from && t > f.to))
                return false;
        }
    }
    if (L) {
        const int p = L->g(2);
        // State 2 is the break: it needs includeHT and a full-time market. Otherwise 1 and 3 are
        // admitted, and for half-time markets just 1.
        if (p == 2 ? (half || !f.includeHT) : (p < 1 || p > 3 || (half && p != 1)))
            return false;
        if (L->minNow() > f.minuteLimit)
            return false;
        // Waits two minutes after the match's last recorded change. Test runs switch this off so
        // that such matches are still counted.
        if (pause) {
            const MState* st = e.stateOf(at);
            if (st && st->lastChangeMs > 0 && nowMs - st->lastChangeMs < 120000)
                return false;
        }
    }
    return true;
}

bool ScanRun::quoteOk(SimEngine& e, const ScanIndex::MatchInfo& mi, const ScanIndex::BookQuote& q) const
{
    // Both price indexes, 0 and 1, must exist, since the side may pick either one. mi.susp is a
    // cheap first test that spares most matches the lookup by bookmaker.
    return q.now(e.scanIndex->reads).np >= 2
        && !(mi.susp && e.store.isSusp(mi.m, e.scanIndex->books.text(bucket->book)));
}

// Walks the live or pre-match half of the plan's bucket and calls body for each quote that passes.
// early is called before at.q is set, so it may use only the match and the entry.
template <class Early, class Body>
void ScanRun::eachCandidate(SimEngine& e, const ScanFilters& f, bool pause, Early&& early, Body&& body) const
{
    ScanIndex& ix = *e.scanIndex;
    const std::vector<int>& list = live ? bucket->live : bucket->pre;
    for (size_t i = 0; i < list.size(); ++i) {
        const ScanIndex::Entry& en = bucket->entries[size_t(list[i])];
        ScanAt at{&ix.matches[size_t(en.match)], &en, nullptr};
        // What needs no more than the entry comes first, then the match's filters, then the quote.
        if (!early(at) || !admits(e, f, pause, at) || !quoteOk(e, *at.mi, *en.bq))
            continue;
        at.q = en.bq;
        body(at);
    }
}

// ---------------------------------------------------------------- the scan

// One call of SimEngine::scan: what it prepares from its plan and each step a candidate takes.
struct ScanCall {
    SimEngine& e;
    const Plan& plan;
    PlanReport* rep;
    const ScanGate& gate;
    const ScanSink& sink;
    ScanRun run;
    bool placing = false;
    std::optional<ScanFilters> filters;
    std::optional<ScanSide> side;
    QString gateTail; // "|market|book|side" after the match of every gate key
    QString gateKey;
    const Rng* priceCond = nullptr;
    PlanRef planRef;
    // Made when the first bet needs it and then copied, so a scan that places nothing does not
    // write any plan JSON.
    std::optional<Json> planCfg; // the plan's settings as every bet of this call keeps them
    const std::vector<int>* counts = nullptr;
    bool countsLoaded = false;
    bool placed = false;

    ScanCall(SimEngine& engine, const Plan& p, PlanReport* report, const ScanGate& g, const ScanSink& s)
        : e(engine), plan(p), rep(report), gate(g), sink(s)
    {}

    // What the call needs besides the run, once prepareRun has made it.
    void prepare()
    {
        // Three uses share one scan: a report counts, a sink receives, and with neither of them
        // bets are placed.
        placing = !rep && !sink;
        filters.emplace(plan, run.half, bool(sink));
        side.emplace(plan, run.ou);
        if (gate) {
            // Uses the plan's side as set, before any reversal. A full key reads
            // match|market|book|side.
            gateTail =
                QLatin1Char('|') + plan.market + QLatin1Char('|') + plan.book + QLatin1Char('|') + plan.side.text();
            gateKey.reserve(gateTail.size() + 64);
        }
        priceCond = plan.cond[size_t(IK::price)].on ? &plan.cond[size_t(IK::price)] : nullptr;
    }

    // The per-match limit of a placing plan; it needs no quote.
    bool underLimit(const ScanAt& at)
    {
        if (!placing)
            return true;
        // Fetched at the first quote and again after each bet, because placing one can move the
        // lists.
        if (!countsLoaded) {
            counts = e.betCountsOf(plan.id, run.mk);
            countsLoaded = true;
        }
        return (counts ? (*counts)[size_t(at.e->match)] : 0) < plan.maxPerMatch;
    }

    // The gate (which may note what it is asked) sees the quotes every filter before it admitted.
    bool gateTakes(const ScanAt& at)
    {
        if (!gate)
            return true;
        // One buffer for every quote's key: a refused quote costs no allocation.
        gateKey.resize(0);
        gateKey.append(at.mi->m).append(gateTail);
        return gate(gateKey);
    }

    // A quote refused by a condition gives no bet and leaves the counts as they are.
    void place(const ScanAt& at)
    {
        if (std::optional<Bet> b = run.betFor(e, at, *side, priceCond, planCfg)) {
            e.addBet(std::move(*b), at.e->match, run.mk, plan, planRef);
            countsLoaded = false; // the count lists may have moved
            placed = true;
        }
    }

    // A test run: every switched-on condition is counted.
    void count(const ScanAt& at, const IndMap& ind)
    {
        // Does not stop at the first failed condition, since the report shows for each one how
        // many candidates had a value and how many passed. With 10 candidates, has 8 and ok 3 mean
        // that two had no value and five were out of range.
        ++rep->cand;
        bool fail = false;
        for (const ScanRun::Cond& c : run.conds) {
            CondStat& st = rep->stat(c.key, c.label);
            const std::optional<double> v = ind.get(c.idx);
            if (v)
                ++st.has;
            if (c.rng->ok(v, c.hasDir))
                ++st.ok;
            else
                fail = true;
        }
        if (!fail) {
            ++rep->pass;
            // Five match names are enough as examples for the user.
            if (rep->samples.size() < 5)
                rep->samples << at.mi->m;
        }
    }

    // A candidate that every filter admitted: placed, handed to the sink or counted.
    void take(const ScanAt& at)
    {
        if (!gateTakes(at))
            return;
        // Placing goes its own way because betFor tests the price before it works out the other
        // values, which counting and sampling need in full.
        if (placing) {
            place(at);
            return;
        }
        IndMap ind;
        e.computeInds(run, at, ind);
        // Without a strong side there is nothing to bet on, so the match is left out and does not
        // count as a candidate in a report.
        if (side->strongBased && !ind.strongHome)
            return;
        const auto [idx, price] = run.sideValues(e, at, *side, ind);
        if (sink) {
            const Meta* M = at.mi->meta;
            sink(at.mi->m, side->pick(idx), at.q->now(e.scanIndex->reads).l, price, ind,
                 M && M->kickoff > 0 ? M->kickoff : 0, at.mi->live != nullptr);
            return;
        }
        count(at, ind);
    }
};

// Runs one plan over the present view and tells whether it placed a bet, so it returns false for
// reports and sinks. The scope must exist before prepareRun, which reads the index.
bool SimEngine::scan(const Plan& plan, qint64 nowMs, PlanReport* rep, const ScanGate& gate, const ScanSink& sink)
{
    if (!plan.sideOk())
        return false;
    ScanScope scope(*this);
    ScanCall call(*this, plan, rep, gate, sink);
    if (!prepareRun(plan, nowMs, call.run))
        return false;
    call.prepare();
    // Passing !rep applies the pause after a change to placing and sampling, but not to test runs.
    call.run.eachCandidate(
        *this, *call.filters, !rep, [&](const ScanAt& at) { return call.underLimit(at); },
        [&](const ScanAt& at) { call.take(at); });
    return call.placed;
}

// Adds the values that depend on the chosen side. ind must already hold the strong side if the
// plan needs one, so computeInds comes first.
std::pair<int, double> ScanRun::sideValues(SimEngine& e, const ScanAt& at, const ScanSide& side, IndMap& ind) const
{
    const int idx = side.index(ind.strongHome);
    const double price = at.q->now(e.scanIndex->reads).price(idx);
    // The indicator is the profit part of the price: a quote of 1.85 is stored as 0.85.
    ind.set(IK::price, price - 1);
    e.sideInds(*this, at, idx, ind);
    return {idx, price};
}

// Tests all conditions of a plan on one quote and builds the bet, or gives nothing if one fails.
// It does not add the bet; scan does that at once and scanPlans after its walk. planCfg is the
// caller's cache, shared by all bets of one plan in a call.
std::optional<Bet> ScanRun::betFor(SimEngine& e, const ScanAt& at, const ScanSide& side, const Rng* priceCond,
                                   std::optional<Json>& planCfg) const
{
    const Plan& p = *plan;
    const ScanIndex::BookQuote::Now& q = at.q->now(e.scanIndex->reads);
    if (priceCond) {
        // The price condition first: a quote it refuses needs no other value (only the
        // closing-line requests that valuing it would have made).
        const std::optional<bool> sh = side.strongBased ? e.strongSide(*this, at, nullptr, false) : std::nullopt;
        if ((side.strongBased && !sh) || !priceCond->ok(q.price(side.index(sh)) - 1, false)) {
            // Still makes the closing-line requests, so that leaving early does not change what is
            // fetched.
            e.touchPre(*this, at);
            return std::nullopt;
        }
    }
    IndMap ind;
    e.computeInds(*this, at, ind);
    if (side.strongBased && !ind.strongHome)
        return std::nullopt;
    const auto [idx, price] = sideValues(e, at, side, ind);
    const QString& pick = side.pick(idx);
    // An indicator without a value fails a switched-on condition.
    for (const ScanRun::Cond& c : conds)
        if (!c.rng->ok(ind.get(c.idx), c.hasDir))
            return std::nullopt;

    ScanIndex::MatchInfo& mi = *at.mi;
    const Meta* M = mi.meta;
    const Live* L = mi.live;
    Bet b;
    b.plan = p.id;
    b.m = mi.m;
    b.league = M && !M->league.isEmpty() ? M->league : QStringLiteral("其他");
    b.mk = p.market;
    b.book = p.book;
    b.sk = pick;
    b.sl = pickLabel(pick);
    b.line = q.l;
    b.price = price;
    b.stake = p.stake;
    b.ts = nowMs;
    b.kick = M && M->kickoff > 0 ? M->kickoff : 0;
    // A pre-match bet has no live record and stores 0 for minute and score.
    b.minute = L ? int(NumFmt::roundInt(L->minNow())) : 0;
    b.h = L ? L->g(0) : 0;
    b.a = L ? L->g(1) : 0;
    // Reserved and appended: a growing object copies (not moves) its members, trees and all.
    Json snap = Json::object();
    // Room for exactly the eight members appended below; a ninth would make the object grow and
    // copy them.
    snap.get_ref<Json::object_t&>().reserve(8);
    JsonUtil::appendNew(snap, "ind", ind.toJson());
    JsonUtil::appendNew(snap, "books", e.scanIndex->bookSnap(mi, mk, e.store.books()));
    JsonUtil::appendNew(snap, "strongHome", ind.strongHome ? Json(*ind.strongHome) : Json(nullptr));
    JsonUtil::appendNew(snap, "plan", JsonUtil::toStd(p.id));
    if (!planCfg)
        planCfg = p.snapshotJson();
    JsonUtil::appendNew(snap, "planCfg", *planCfg);
    JsonUtil::appendNew(snap, "reverse", p.reverse);
    // Weekday and hour are local time, as in the filters: 19:30 is minute 1170 and gives hour 19.
    // An unknown kickoff is stored as null, which keeps it apart from hour 0.
    if (M && M->kickoff > 0) {
        e.scanIndex->localKick(mi);
        JsonUtil::appendNew(snap, "weekday", mi.weekday);
        JsonUtil::appendNew(snap, "kickHour", mi.kickMinutes / 60);
    } else {
        JsonUtil::appendNew(snap, "weekday", nullptr);
        JsonUtil::appendNew(snap, "kickHour", nullptr);
    }
    b.snap = std::move(snap);
    return b;
}

void SimEngine::addBet(Bet&& b, int match, int mk, const Plan& plan, PlanRef& planRef)
{
    // The id is the time in ms followed by three digits from the number of bets so far: ts 5000
    // with 42 bets gives 5000042. It must be set before the bet joins the list, so that bets of
    // the same millisecond differ.
    b.id = b.ts * 1000 + qint64(bets_.size() % 1000);
    auto ref = std::make_shared<const Bet>(std::move(b));
    bets_.push_back(ref);
    betsChanged();
    // Has to follow push_back, as countBet expects the list to be one longer than its counts.
    countBet(*ref, match, mk);
    if (plan.notify) {
        // The signal needs shared ownership, but the scan has just a reference. The engine's own
        // pointer is used if the plan is in plans_, otherwise a copy is made; planRef keeps it for
        // the further bets of the call.
        if (!planRef) {
            for (const PlanRef& p : plans_)
                if (p.get() == &plan)
                    planRef = p;
            if (!planRef)
                planRef = std::make_shared<Plan>(plan);
        }
        queueBetSignal(&SimEngine::onBet, ref, planRef);
    }
}

namespace {

// The closing-line requests of a walk over the matches for many plans: noted per quote valued,
// sent after the walk in the order of one scan per plan (order: the plan's place, then the entry).
struct ScanAsks {
    struct Ask {
        quint64 order;
        int match;
        std::vector<QString> markets;
    };
    std::vector<Ask> asks;
    std::vector<QString> fetches; // the markets the quote being valued asks for

    // Collects what valuing a quote of run asks for.
    void begin(ScanRun& run)
    {
        fetches.clear();
        run.fetches = &fetches;
    }
    // The list is copied, because the next begin empties it. Quotes that asked for nothing leave
    // no record.
    void note(quint64 order, int match)
    {
        if (!fetches.empty())
            asks.push_back(Ask{order, match, fetches});
    }
    template <class BookOf> void send(SimEngine& e, const ScanIndex& ix, BookOf&& bookOf)
    {
        // order has the plan's place in the upper 32 bits and the entry in the lower, so plain
        // sorting puts plan 0, entry 7 before plan 1, entry 2. The shift below gets the plan back
        // to find its bookmaker.
        std::sort(asks.begin(), asks.end(), [](const Ask& a, const Ask& b) { return a.order < b.order; });
        for (const Ask& a : asks)
            for (const QString& mk : a.markets)
                e.queueFetch(ix.matches[size_t(a.match)].m, mk, bookOf(size_t(a.order >> 32)));
    }
};

} // namespace

// Gives the same bets as one scan per plan, but walks match by match. Bets are collected during
// the walk and added afterwards, so counts and index pointers stay put while it runs.
bool SimEngine::scanPlans(const std::vector<const Plan*>& list, qint64 nowMs)
{
    // Two plans of one id and market count each other's bets: then one after the other.
    for (size_t i = 0; i < list.size(); ++i)
        for (size_t j = i + 1; j < list.size(); ++j)
            if (list[i]->id == list[j]->id && list[i]->market == list[j]->market) {
                bool placed = false;
                // scan stands on the left of the || so that it still runs for the plans after one
                // that has placed a bet.
                for (const Plan* p : list)
                    placed = scan(*p, nowMs) || placed;
                return placed;
            }
    ScanScope scope(*this);
    ScanIndex& ix = *scanIndex;
    struct Made {
        int entry, match;
        Bet bet;
    };
    struct Job {
        const Plan* plan;
        ScanRun run;
        std::optional<ScanFilters> filters;
        std::optional<ScanSide> side;
        const Rng* priceCond = nullptr;
        const std::vector<int>* counts = nullptr;
        std::optional<Json> planCfg;
        std::vector<Made> made;
    };
    std::vector<Job> jobs;
    jobs.reserve(list.size());
    for (const Plan* p : list) {
        Job j;
        j.plan = p;
        // Plans that cannot scan get no job. From here on plans are numbered by their place in
        // jobs, not in list.
        if (!p->sideOk() || !prepareRun(*p, nowMs, j.run))
            continue;
        j.filters.emplace(*p, j.run.half, false);
        j.side.emplace(*p, j.run.ou);
        j.priceCond = p->cond[size_t(IK::price)].on ? &p->cond[size_t(IK::price)] : nullptr;
        jobs.push_back(std::move(j));
    }
    // Each plan's count of its bets stands still until every plan has walked: no other plan's bet counts.
    for (Job& j : jobs)
        j.counts = betCountsOf(j.plan->id, j.run.mk);
    ScanAsks asks;
    // One match at a time, for every plan: its data stays at hand.
    for (size_t m = 0; m < ix.matches.size(); ++m) {
        ScanIndex::MatchInfo& mi = ix.matches[m];
        for (size_t k = 0; k < jobs.size(); ++k) {
            Job& j = jobs[k];
            ScanRun& run = j.run;
            const auto& atMatch = run.bucket->atMatch;
            if (m + 16 < atMatch.size()) {
                __builtin_prefetch(&atMatch[m + 16]);
                if (j.counts)
                    __builtin_prefetch(&(*j.counts)[m + 16]);
            }
            if (m + 4 < atMatch.size() && atMatch[m + 4])
                atMatch[m + 4]->prefetch();
            const ScanIndex::BookQuote* bq = atMatch[m];
            // The limit can be tested against the counts from before the walk, because a bucket
            // has at most one quote per match: a plan gains no more than one bet per match here.
            if (run.live != (mi.live != nullptr) || !bq || (j.counts ? (*j.counts)[m] : 0) >= j.plan->maxPerMatch)
                continue;
            ScanAt at{&mi, nullptr, nullptr};
            if (!run.admits(*this, *j.filters, true, at) || !run.quoteOk(*this, mi, *bq))
                continue;
            at.e = &run.bucket->entries[size_t(bq->entry)];
            at.q = bq;
            asks.begin(run);
            std::optional<Bet> b = run.betFor(*this, at, *j.side, j.priceCond, j.planCfg);
            run.fetches = nullptr;
            // Noted whether or not a bet came out, since refused quotes may have asked for closing
            // lines too.
            asks.note(quint64(k) << 32 | quint32(bq->entry), int(m));
            if (b)
                j.made.push_back(Made{bq->entry, int(m), std::move(*b)});
        }
    }
    // What the plans asked and placed, in the order of one scan per plan in turn.
    asks.send(*this, ix, [&](size_t k) -> const QString& { return jobs[k].plan->book; });
    bool placed = false;
    for (Job& j : jobs) {
        // The walk found the bets in match order; sorting by entry restores the order in which a
        // single scan would have placed them, on which their ids and signals depend.
        std::sort(j.made.begin(), j.made.end(), [](const Made& a, const Made& b) { return a.entry < b.entry; });
        PlanRef planRef;
        for (Made& made : j.made) {
            addBet(std::move(made.bet), made.match, j.run.mk, *j.plan, planRef);
            placed = true;
        }
    }
    return placed;
}

namespace {

// Two sampling plans that one walk serves: their filters and values are the same but for the side.
bool sameButSide(const Plan& a, const Plan& b)
{
    return a.market == b.market && a.book == b.book && a.mode == b.mode && a.range == b.range
        && a.leagueMode == b.leagueMode && a.leagueWords == b.leagueWords && a.days == b.days
        && a.kickFrom == b.kickFrom && a.kickTo == b.kickTo && a.includeHT == b.includeHT
        && a.waterMoveMin == b.waterMoveMin && a.sideOk() == b.sideOk();
}

} // namespace

// Collects research samples for many plans in one walk. Values that do not depend on the side are
// computed once per quote and shared by a pair of plans; no condition is tested and no bet is
// placed.
void SimEngine::scanSampling(const std::vector<const Plan*>& plans, qint64 nowMs, const SampleGate& gate,
                             const SampleSink& sink)
{
    ScanScope scope(*this);
    ScanIndex& ix = *scanIndex;
    // Plans next to each other that differ only in side share their walk and side-independent values.
    struct Group {
        size_t first = 0, count = 0;
        ScanRun run;
        std::optional<ScanFilters> filters;
        std::vector<ScanSide> sides;
    };
    std::vector<Group> groups;
    for (size_t i = 0; i < plans.size();) {
        // Pairs only direct neighbours, so callers gain by listing the two sides of a setup
        // together. Four plans where just the first two match give groups of 2, 1 and 1.
        const size_t n = i + 1 < plans.size() && sameButSide(*plans[i], *plans[i + 1]) ? 2 : 1;
        Group g;
        g.first = i;
        g.count = n;
        // If the first plan cannot run, its partner is dropped with it; i still moves past both,
        // so first keeps naming places in plans.
        if (prepareRun(*plans[i], nowMs, g.run)) {
            g.filters.emplace(*plans[i], g.run.half, true);
            for (size_t k = 0; k < n; ++k)
                g.sides.emplace_back(*plans[i + k], g.run.ou);
            groups.push_back(std::move(g));
        }
        i += n;
    }
    ScanAsks asks;
    // One match at a time: its quotes, other books, tracks and statistics stay at hand for every
    // plan that takes it.
    for (size_t m = 0; m < ix.matches.size(); ++m) {
        ScanIndex::MatchInfo& mi = ix.matches[m];
        for (Group& g : groups) {
            ScanRun& run = g.run;
            const auto& atMatch = run.bucket->atMatch;
            if (m + 4 < atMatch.size() && atMatch[m + 4])
                atMatch[m + 4]->prefetch();
            const ScanIndex::BookQuote* bq = atMatch[m];
            if (run.live != (mi.live != nullptr) || !bq)
                continue;
            // The gate first: between a match's samples it refuses most quotes, and it asks nothing
            // of the store.
            unsigned in = 0; // the plans whose gate took the quote
            // Both plans are asked even if the first refuses. Bit k records the answer: 3 means
            // both take the quote, 2 just the second.
            for (size_t k = 0; k < g.count; ++k)
                if (gate(int(g.first + k), mi.slot, mi.m))
                    in |= 1u << k;
            ScanAt at{&mi, nullptr, nullptr};
            if (!in || !run.admits(*this, *g.filters, true, at) || !run.quoteOk(*this, mi, *bq))
                continue;
            at.e = &run.bucket->entries[size_t(bq->entry)];
            at.q = bq;
            asks.begin(run);
            IndMap base;
            computeInds(run, at, base);
            for (size_t k = 0; k < g.count; ++k) {
                if (!(in & (1u << k)))
                    continue;
                // Uses the plan's place in plans, by which the requests are sorted and their
                // bookmaker is found at the end. The sink gets the same number and can restore the
                // order of separate scans with it.
                const quint64 order = quint64(g.first + k) << 32 | quint32(bq->entry);
                asks.note(order, int(m));
                const ScanSide& side = g.sides[k];
                if (side.strongBased && !base.strongHome)
                    continue;
                // A copy for each side, so that the price and side values of the first plan do not
                // show up in the second one's sample.
                IndMap ind = base;
                const double price = run.sideValues(*this, at, side, ind).second;
                const Meta* M = mi.meta;
                sink(int(g.first + k), order, mi.slot, mi.m, at.q->now(ix.reads).l, price, ind,
                     M && M->kickoff > 0 ? M->kickoff : 0);
            }
        }
    }
    asks.send(*this, ix, [&](size_t k) -> const QString& { return plans[k]->book; });
}

// ---------------------------------------------------------------- the test run

QString SimEngine::missingReason(const QString& key)
{
    static const std::pair<const char*, const char*> reasons[] = {
        {"preAh",
         "这家公司现在没开让球盘；或滚球比赛在服务器历史记录里找不到开赛时这家公司的让球盘口（也可能还在向服务器取，稍"
         "后点“重新测试”）"},
        {"preOu",
         "这家公司现在没开大小盘；或滚球比赛在服务器历史记录里找不到开赛时这家公司的大小盘口（也可能还在向服务器取，稍"
         "后点“重新测试”）"},
        {"lineDiff", "找不到开赛时这家公司的这个盘口（服务器历史记录里没有，或还在取，稍后点“重新测试”）"},
        {"openAh",
         "这家公司没有初盘数据：初盘只有澳门、立博、皇冠、沙巴、利记、易胜博、bet365 "
         "有（来自捷报，服务器要运行捷报采集器）；比赛页还没读到时请稍后点“重新测试”"},
        {"openOu",
         "这家公司没有初盘数据：初盘只有澳门、立博、皇冠、沙巴、利记、易胜博、bet365 "
         "有（来自捷报，服务器要运行捷报采集器）"},
        {"openSideWater", "这家公司这个盘口没有初盘数据（半场初盘同样只有那 7 家公司）"},
        {"nowVsOpen", "这家公司这个盘口没有初盘数据（半场初盘同样只有那 7 家公司）"},
        {"sideWaterVsOpen", "没有初盘数据，或现在的盘口和初盘不同（盘口变了就不比水位）"},
        {"preVsOpenAh", "没有初盘，或找不到开赛时的让球盘口"},
        {"preVsOpenOu", "没有初盘，或找不到开赛时的大小盘口"},
        {"waterMove", "监测分钟内还没有足够的水位记录（软件要连续运行一段时间）"},
        {"sideWaterMove", "监测分钟内还没有足够的水位记录（软件要连续运行一段时间）"},
        {"lineMove", "监测分钟内还没有足够的盘口记录（软件要连续运行一段时间）"},
        {"dashRate", "没有其它公司开着同样的盘口可以对比"},
        {"priceVsBest", "没有其它公司开着同样的盘口可以对比"},
        {"xOverAh", "分不出强弱队，或这家公司没有同时开让球盘和大小盘"},
        {"xUnderAh", "分不出强弱队，或这家公司没有同时开让球盘和大小盘"},
        {"xAhGap", "分不出强弱队，或这家公司没有开让球盘"},
        {"xOuGap", "这家公司没有开大小盘"},
    };
    for (const auto& [k, r] : reasons)
        if (key == QLatin1String(k))
            return QString::fromUtf8(r);
    return QStringLiteral("当前比赛没有这项数据");
}

// Test-runs a plan without placing bets and explains the result. Settings are checked first, then
// the scan counts candidates, and the counts are turned into notes and errors. Reasons of a
// general kind come last and only if nothing more exact was found.
PlanReport SimEngine::check(const Plan& plan)
{
    PlanReport r;
    const Plan::Problems pr = plan.problems();
    r.errors = pr.errors;
    r.notes = pr.notes;
    QSet<QString> blocked;
    const auto& table = indTable();
    for (int i = 0; i < kIndCount; ++i) {
        const Rng& c = plan.cond[size_t(i)];
        if (!c.on)
            continue;
        const QString key = table[size_t(i)].keyQ();
        const QString label = table[size_t(i)].labelQ();
        if (auto why = indBlocked(key, plan.market, plan.mode.text())) {
            r.errors << QStringLiteral("「") + label + QStringLiteral("」") + *why + QStringLiteral("，请取消勾选");
            blocked.insert(key);
        }
        if (auto self = c.selfError())
            r.errors << QStringLiteral("「") + label + QStringLiteral("」") + *self;
    }
    scan(plan, Clock::nowMs(), &r);
    // With no candidates the counts say nothing about the conditions, so the report ends here.
    if (r.cand == 0) {
        r.errors << QStringLiteral("现在没有一场比赛符合这个方案的扫描设置（类别、公司、赛事类型/"
                                   "范围、联赛、开赛时间），没法试跑。可能是这家公司此刻没有开这个盘口。");
        return r;
    }
    // A blocked condition already has its own error; its count would only add a second, misleading
    // reason.
    std::erase_if(r.conds, [&](const CondStat& s) { return blocked.contains(s.key); });
    for (const CondStat& s : r.conds) {
        // Warns when fewer than half of the candidates have the value: with 10 candidates, 4 gives
        // a note and 5 does not. No value at all is an error, since the condition then fails for
        // all of them.
        if (s.has > 0 && 2 * s.has < r.cand)
            r.notes << QStringLiteral("「%1」只有 %2/%3 场有数据，其余的比赛会被排除。")
                           .arg(s.label)
                           .arg(s.has)
                           .arg(r.cand);
        else if (s.has == 0)
            r.errors << QStringLiteral("「%1」：试跑的 %2 场比赛全都取不到这项数据，方案不会出单。原因：")
                            .arg(s.label)
                            .arg(r.cand)
                    + missingReason(s.key);
    }
    // Past this point nothing passed although every remaining condition had data, so the bounds
    // themselves are to blame.
    if (r.pass > 0 || !r.errors.isEmpty())
        return r;
    QStringList never;
    for (const CondStat& s : r.conds)
        if (s.ok == 0)
            never << QStringLiteral("「") + s.label + QStringLiteral("」");
    // A condition that no match met explains the result by itself. If each one was met somewhere,
    // only their combination is left as the cause, which takes at least two.
    if (!never.isEmpty())
        r.errors << never.join(QStringLiteral("、")) + QStringLiteral("：没有任何一场满足，放宽它。");
    else if (r.conds.size() > 1)
        r.errors << QStringLiteral(
            "每个条件单独都有比赛满足，但全部一起满足的是 0 场：条件之间可能互相冲突，或组合太严。");
    return r;
}
