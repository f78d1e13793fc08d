// The kept board rows against a full computation: random evenings of batches and display changes,
// where after every step the rows brought up to date equal, field by field, the rows a new
// BoardRows computes from nothing.
#include "board/board_rows.h"
#include "core/clock.h"
#include "core/store.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <ctime>
#include <optional>
#include <random>
#include <sstream>

namespace {

// 11:40 UTC: the board's day (which turns at noon) changes during each evening.
constexpr qint64 kStart = 1'699'962'000'345;
constexpr int kMatches = 24;
const char* const kBooks[] = {"b0", "b1", "b2", "b3", "b4", "b5"};
const char* const kMainMarkets[] = {"ah", "ou", "1x2", "ah_ht"};
const char* const kAltMarkets[] = {"ah_all", "ou_all", "1x2_all"};
const char* const kLeagues[] = {"L0", "L1", "L2", "L3", ""};
const char* const kShownMarkets[] = {"ah", "ou", "ah+ou", "1x2", "ah+1x2", "ou+ah", "ah_ht"};
const char* const kTabs[] = {"all", "live", "today", "early", "jc"};

QString matchOf(int i) { return QStringLiteral("03-07 H%1 v A%1").arg(i); }

std::string describe(const MatchRow& r)
{
    std::ostringstream o;
    o << r.id.toStdString() << " [" << r.league.toStdString() << "] " << r.kickoff << (r.live ? " live" : "");
    for (const Block& b : r.blocks) {
        o << " {" << b.mk.toStdString();
        for (const LineRow& lr : b.lines) {
            o << " (" << lr.line << (lr.main ? "*" : "");
            for (const auto& [book, q] : lr.quotes)
                o << ' ' << book.toStdString() << '=' << (q ? q->p.value(0) : -1);
            o << ')';
        }
        o << '}';
    }
    return o.str();
}

// Equal rows: the same fields, lines and quotes (the very quote objects of the store).
void expectSame(const BoardRowList& kept, const BoardRowList& full, const std::string& step)
{
    ASSERT_EQ(kept.size(), full.size()) << step;
    for (size_t i = 0; i < full.size(); ++i) {
        const MatchRow& a = kept[i];
        const MatchRow& b = full[i];
        SCOPED_TRACE(step + " row " + std::to_string(i) + "\n kept " + describe(a) + "\n full " + describe(b));
        ASSERT_EQ(a.id, b.id);
        EXPECT_EQ(a.league, b.league);
        EXPECT_EQ(a.home, b.home);
        EXPECT_EQ(a.away, b.away);
        EXPECT_EQ(a.kickoff, b.kickoff);
        EXPECT_EQ(a.live, b.live);
        ASSERT_EQ(a.blocks.size(), b.blocks.size());
        for (size_t k = 0; k < b.blocks.size(); ++k) {
            EXPECT_EQ(a.blocks[k].mk, b.blocks[k].mk);
            ASSERT_EQ(a.blocks[k].lines.size(), b.blocks[k].lines.size());
            for (size_t l = 0; l < b.blocks[k].lines.size(); ++l) {
                const LineRow& x = a.blocks[k].lines[l];
                const LineRow& y = b.blocks[k].lines[l];
                EXPECT_EQ(x.line, y.line);
                EXPECT_EQ(x.main, y.main);
                EXPECT_EQ(x.best, y.best);
                ASSERT_EQ(x.quotes.size(), y.quotes.size());
                auto xi = x.quotes.begin();
                for (auto yi = y.quotes.begin(); yi != y.quotes.end(); ++yi, ++xi) {
                    EXPECT_EQ(xi->first, yi->first);
                    EXPECT_EQ(xi->second, yi->second);
                }
            }
        }
    }
}

class Evening {
public:
    explicit Evening(unsigned seed) : rng(seed) {}

    std::mt19937 rng;
    Store s;

    int pick(int n) { return int(rng() % unsigned(n)); }
    bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(rng) < p; }

    Q price(int m, const char* mk, const char* b, double line)
    {
        const double a = 1.7 + 0.05 * pick(8);
        if (mk[0] == '1')
            return Q(matchOf(m), mk, b, 0, {a, 3.2, 4.0 - a / 2});
        return Q(matchOf(m), mk, b, line, {a, 3.7 - a});
    }

    // One record of any kind the feed sends, for match m. Every sixth match is quiet in a late
    // second half: its live state comes once, so that the clock alone makes it stale.
    Q record(int m)
    {
        const char* b = kBooks[pick(6)];
        const int kind = pick(20);
        if (kind < 9) { // a main quote: set, moved in line or price, or gone
            const char* mk = kMainMarkets[pick(4)];
            if (chance(0.1))
                return Q(matchOf(m), mk, b, 0, {});
            return price(m, mk, b, -0.25 * pick(4) + (mk[0] == 'o' ? 2.5 : 0));
        }
        if (kind < 14) { // an alternative line
            const char* mk = kAltMarkets[pick(3)];
            const double line = -0.25 * pick(6) + (mk[0] == 'o' ? 2.5 : 0);
            if (chance(0.15))
                return Q(matchOf(m), mk, b, line, {});
            return price(m, mk, b, line);
        }
        if (kind == 14) { // kick-off and league
            const qint64 kick = Clock::nowMs() / 1000 + 3600 * (pick(60) - 20);
            return Q(matchOf(m), "meta", "main", double(kick), {1}, QString::fromLatin1(kLeagues[pick(5)]));
        }
        if (kind == 15) // the lottery's list
            return chance(0.7) ? Q(matchOf(m), "meta", "jc", double(Clock::nowMs() / 1000), {1}, "L0")
                               : Q(matchOf(m), "meta", "jc", 0, {});
        if (kind == 16) { // suspended bookmakers
            if (chance(0.5))
                return Q(matchOf(m), "susp", b, 0, {});
            return Q(matchOf(m), "susp", b, 0, {1}, chance(0.2) ? "match" : "book");
        }
        if (m % 6 == 0)
            return price(m, "ah", b, -0.5);
        return score(m);
    }

    // The live state: halves, half time, extra time, late second halves, and the end.
    Q score(int m)
    {
        const int phase = m % 6 == 0 ? 3 : pick(12) == 0 ? -1 : 1 + pick(4);
        const double minute = m % 6 == 0 ? 98 + pick(6) : phase == 3 ? 46 + pick(60) : phase == 1 ? pick(45) : 90;
        return Q(matchOf(m), "score", "titan", minute, {double(pick(3)), double(pick(3)), double(phase)});
    }

    void snapshot()
    {
        for (int m = 0; m < kMatches; ++m) {
            s.apply(Q(matchOf(m), "meta", "main", double(Clock::nowMs() / 1000 + 1800 * (m % 7 - 2)), {1},
                      QString::fromLatin1(kLeagues[m % 5])),
                    false);
            for (int b = 0; b < 6; ++b)
                for (int k = 0; k < 4; ++k)
                    if (chance(0.7))
                        s.apply(price(m, kMainMarkets[k], kBooks[b], -0.25 * pick(3) + (k == 1 ? 2.5 : 0)), false);
            for (int n = pick(10); n > 0; --n) {
                const char* mk = kAltMarkets[pick(3)];
                s.apply(price(m, mk, kBooks[pick(6)], -0.25 * pick(6) + (mk[0] == 'o' ? 2.5 : 0)), false);
            }
            if (m % 3 == 0)
                s.apply(score(m), false);
        }
    }

    // A new line or price for a quote the store holds; none when it holds no quote there.
    std::optional<Q> move(const OMap<QString, QRef>& map, bool alt)
    {
        const auto& t = map.table();
        if (t.slotCount() == 0)
            return std::nullopt;
        const auto& sl = t.slot(size_t(pick(int(t.slotCount()))));
        if (!sl.live)
            return std::nullopt;
        const Q& q = *sl.v.second;
        Q next = price(0, "ah", "b0", 0);
        next.m = q.m;
        next.mk = q.mk;
        next.b = q.b;
        next.l = alt || chance(0.7) ? q.l : q.l + 0.25 * (pick(3) - 1);
        // Now and then a price more or one less: the line's columns follow its first quote.
        next.p.resize(std::max<qsizetype>(1, q.p.size() + (chance(0.1) ? pick(3) - 1 : 0)));
        for (double& p : next.p)
            p = 1.6 + 0.05 * pick(12);
        return next;
    }

    // Moves of quotes the store holds, nothing inserted or erased: every slot keeps its quote (most
    // move their prices only).
    void moves()
    {
        std::vector<Q> records;
        for (int n = 1 + pick(30); n > 0; --n)
            if (auto q = move(chance(0.5) ? s.quotes() : s.altQuotes(), false))
                records.push_back(std::move(*q));
        s.applyDeltas(records, false);
    }

    // The newest main quote goes and a new one takes its slot (a table's last slot is reused).
    void reuse()
    {
        const auto& t = s.quotes().table();
        if (t.slotCount() == 0 || !t.slot(t.slotCount() - 1).live)
            return;
        const Q& last = *t.slot(t.slotCount() - 1).v.second;
        std::vector<Q> records{Q(last.m, last.mk, last.b, 0, {}), price(pick(kMatches), "ah", "b9", -0.5)};
        s.applyDeltas(records, false);
    }

    // Records of a few matches, as most of a board stays as it is from one batch to the next.
    void batch()
    {
        std::array<int, 3> hot{};
        for (int& m : hot)
            m = pick(kMatches);
        std::vector<Q> records;
        for (int n = 1 + pick(30); n > 0; --n)
            records.push_back(record(hot[size_t(pick(3))]));
        s.applyDeltas(records, chance(0.5));
    }

    // A change of what the board shows, at times after data the board has not looked at yet;
    // usually announced (touch), sometimes only written, as a dialog does until it closes, and
    // then read with the next data.
    void displayChange()
    {
        if (chance(0.3))
            batch(); // data the board has not seen yet
        s.editDisplay([&](DisplaySettings& d) {
            switch (pick(11)) {
            case 0: d.market = QString::fromLatin1(kShownMarkets[pick(7)]); break;
            case 1: d.numLines = std::array{1, 2, 3, 5}[size_t(pick(4))]; break;
            case 2: d.tab = QString::fromLatin1(kTabs[pick(5)]); break;
            case 3: d.commonOnly = !d.commonOnly; break;
            case 4: {
                const QString b = QString::fromLatin1(kBooks[pick(6)]);
                if (!d.hiddenBooks.erase(b))
                    d.hiddenBooks.insert(b);
                break;
            }
            case 5: {
                const QString l = QString::fromLatin1(kLeagues[pick(4)]);
                if (!d.hiddenL.erase(l))
                    d.hiddenL.insert(l);
                break;
            }
            case 6: {
                const QString m = matchOf(pick(kMatches));
                if (!d.hiddenM.erase(m))
                    d.hiddenM.insert(m);
                break;
            }
            case 7:
                d.favs.insert(matchOf(pick(kMatches)));
                d.favsOnly = chance(0.5);
                break;
            case 8: d.search = chance(0.5) ? QStringLiteral(" h1") : QString(); break;
            case 9: {
                OSet<QString>& f = d.focusByTab[d.tab];
                if (f.empty())
                    f.insert(QString::fromLatin1(kLeagues[pick(4)]));
                else
                    f.clear();
                break;
            }
            default: {
                QStringList order;
                for (int i = 0; i < 3; ++i)
                    order << QString::fromLatin1(kBooks[pick(6)]);
                order.removeDuplicates();
                d.bookOrder = order;
                break;
            }
            }
        });
        if (chance(0.7))
            s.touch();
        else
            batch();
    }
};

struct Step {
    RowsRef rows;
    QStringList books;
    QStringList leagues;
};

Step keptRows(Store& s)
{
    Step out{rowsOf(s), {}, {}};
    out.books = s.books();
    out.leagues = s.leagues();
    return out;
}

Step fullRows(Store& s)
{
    BoardRows fresh(s);
    Step out{fresh.rows(), {}, {}};
    out.books = s.books();
    out.leagues = s.leagues();
    return out;
}

} // namespace

TEST(KeptBoardRows, EqualAFullComputationAfterEveryStep)
{
    qputenv("TZ", "UTC");
    tzset();
    qint64 priceMoves = 0;
    for (unsigned seed = 0; seed < 5; ++seed) {
        Clock::setFixed(kStart);
        Evening ev(seed);
        ev.s.editDisplay([&](DisplaySettings& d) { d.tab = QString::fromLatin1(kTabs[seed]); });
        ev.snapshot();
        RowsRef held; // a reader that keeps an older board now and then
        for (int step = 0; step < 150; ++step) {
            const int what = ev.pick(8);
            if (what == 0) {
                ev.displayChange();
            } else if (what == 1 && ev.chance(0.2)) {
                ev.s.clearAll();
                ev.snapshot();
            } else if (what == 2) {
                ev.reuse();
            } else if (what < 5) {
                ev.moves();
            } else {
                ev.batch();
            }
            Clock::advance(ev.pick(50'000)); // stale second halves, buckets, the clock of live rows
            const std::string where = "seed " + std::to_string(seed) + " step " + std::to_string(step);
            const Step kept = keptRows(ev.s);
            const Step full = fullRows(ev.s);
            expectSame(*kept.rows, *full.rows, where);
            EXPECT_EQ(kept.books, full.books) << where;
            EXPECT_EQ(kept.leagues, full.leagues) << where;
            if (testing::Test::HasFailure())
                break;
            if (ev.chance(0.1))
                held = kept.rows;
            else if (ev.chance(0.3))
                held.reset();
        }
        const BoardRows& rows = BoardRows::of(ev.s);
        EXPECT_GT(rows.keptComputes, 2 * rows.fullComputes) << seed; // the kept path did most of the work
        priceMoves += rows.priceMoves;
        Clock::reset();
        if (testing::Test::HasFailure())
            break;
    }
    EXPECT_GT(priceMoves, 0); // price moves took their own path
}

// A held board keeps what it showed while the kept rows move on: the rows of the matches that
// changed are new, the others are shared.
TEST(KeptBoardRows, ABatchLaysOutOnlyTheMatchesItTouched)
{
    Clock::setFixed(kStart);
    Store s;
    s.editDisplay([](DisplaySettings& d) { d.tab = QStringLiteral("all"); });
    for (int m = 0; m < 3; ++m)
        for (const char* b : {"b0", "b1"})
            s.apply(Q(matchOf(m), "ah", b, -0.5, {1.9, 1.9}), false);
    const RowsRef before = rowsOf(s);
    ASSERT_EQ(before->size(), 3u);
    std::vector<Q> batch{Q(matchOf(1), "ah", "b0", -0.5, {1.8, 2.0})};
    s.applyDeltas(batch, false);
    const RowsRef after = rowsOf(s);
    ASSERT_EQ(after->size(), 3u);
    EXPECT_EQ(BoardRows::of(s).keptComputes, 1);
    for (size_t i = 0; i < 3; ++i) {
        const bool touched = (*after)[i].id == matchOf(1);
        EXPECT_EQ(&(*after)[i] == &(*before)[i], !touched) << i;
    }
    const auto price = [](const MatchRow& r) { return r.blocks[0].lines[0].quotes.begin()->second->p[0]; };
    EXPECT_EQ(price((*before)[1]), 1.9);
    EXPECT_EQ(price((*after)[1]), 1.8);
    Clock::reset();
}

// A quote that moved its prices only is taken into its line row with the line's best prices; a
// move of its line lays its match out again.
TEST(KeptBoardRows, APriceMoveTakesItsQuoteIntoTheLineRowThatShowsIt)
{
    Clock::setFixed(kStart);
    Store s;
    s.editDisplay([](DisplaySettings& d) { d.tab = QStringLiteral("all"); });
    s.apply(Q(matchOf(0), "ah", "b0", -0.5, {1.9, 1.9}), false);
    s.apply(Q(matchOf(0), "ah", "b1", -0.5, {1.95, 1.85}), false);
    rowsOf(s);
    const BoardRows& board = BoardRows::of(s);
    struct Case {
        Q record;
        qint64 priceMoves;
        double line;
        std::vector<double> best;
    };
    const Case cases[] = {
        {Q(matchOf(0), "ah", "b1", -0.5, {2.05, 1.75}), 1, -0.5, {2.05, 1.9}},
        {Q(matchOf(0), "ah", "b1", -0.5, {1.8, 2.1, 3.0}), 2, -0.5, {1.9, 2.1}}, // the first quote sets the columns
        {Q(matchOf(0), "ah", "b0", -0.5, {1.7, 2.2, 3.1}), 3, -0.5, {1.8, 2.2, 3.1}},
        {Q(matchOf(0), "ah", "b0", -0.75, {1.7, 2.2}), 3, -0.75, {1.7, 2.2}}, // the line moved: laid out
    };
    for (const Case& c : cases) {
        std::vector<Q> batch{c.record};
        s.applyDeltas(batch, false);
        const RowsRef rows = rowsOf(s);
        SCOPED_TRACE(describe((*rows)[0]));
        ASSERT_EQ(rows->size(), 1u);
        EXPECT_EQ(board.priceMoves, c.priceMoves);
        const LineRow& lr = (*rows)[0].blocks[0].lines[0];
        EXPECT_EQ(lr.line, c.line);
        EXPECT_EQ(lr.best, c.best);
        expectSame(*rows, *BoardRows(s).rows(), "after " + c.record.b.toStdString());
    }
    Clock::reset();
}
