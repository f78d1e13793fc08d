/*
 * Feeds quotes, scores, kickoffs and suspensions into an in-memory store and checks the board rows
 * computed from them: which matches appear and in what order, which lines a block shows, and which
 * bookmakers and best prices each line holds. Data goes in through Store::apply, display settings
 * through editDisplay, and rowsOf turns both into a snapshot, which is reused until a revision or
 * the 30 s time bucket changes. After a display edit that follows an earlier read, the tests call
 * touch() before reading again. The global Clock is pinned for each test, so results don't depend
 * on real time.
 */
#include "board/board_rows.h"
#include "core/clock.h"
#include "core/store.h"

#include <QDateTime>
#include <gtest/gtest.h>

namespace {

// The bucket starts at 1'700'000'010'000, so this lies 2'345 ms into it and leaves more than 27 s
// before cached rows expire with time.
constexpr qint64 kNow = 1'700'000'012'345; // inside a 30 s bucket

// Gives each test its own store, but the clock is global: TearDown has to reset it or the fixed
// time would carry over into tests that run later.
struct RowsTest : ::testing::Test {
    Store s;
    void SetUp() override
    {
        Clock::setFixed(kNow);
        // The "all" tab keeps phase and kickoff day from filtering matches, so a test that is not
        // about tabs needs neither scores nor kickoffs.
        s.editDisplay([&](DisplaySettings& d) { d.tab = "all"; });
    }
    void TearDown() override { Clock::reset(); }

    void quote(const QString& m, const QString& mk, const QString& b, double l, Prices p)
    {
        s.apply(Q(m, mk, b, l, std::move(p)), false);
    }
    // The kickoff, in seconds, travels in the line argument and the league in the last one.
    void meta(const QString& m, qint64 kick, const QString& league)
    {
        s.apply(Q(m, "meta", "main", double(kick), {1}, league), false);
    }
    // The clock is moved back by ageMs only while the score is applied, then restored, so rows
    // computed afterwards see a score that is ageMs old. The minute travels as the line. The third
    // price is the phase: 1 to 4 count as live, 0 does not, and -1 takes the match off the board.
    void score(const QString& m, double minute, Prices p, qint64 ageMs = 0)
    {
        Clock::setFixed(kNow - ageMs);
        s.apply(Q(m, "score", "titan", minute, std::move(p)), false);
        Clock::setFixed(kNow);
    }
    // Keeps the display order, so comparisons check the sorting as well as the set of lines.
    std::vector<double> lines(const Block& b)
    {
        std::vector<double> out;
        for (const LineRow& lr : b.lines)
            out.push_back(lr.line);
        return out;
    }
    // Goes through rowsOf and therefore through its cache: after a display edit it can be relied
    // on only once touch() has been called.
    QStringList ids()
    {
        QStringList out;
        for (const MatchRow& r : *rowsOf(s))
            out.append(r.id);
        return out;
    }
};

} // namespace

TEST_F(RowsTest, MainLineIsTheMostHeldLineFirstMetOnATie)
{
    for (auto [b, l] : std::vector<std::pair<QString, double>>{
             {"b1", -0.25}, {"b2", -0.5}, {"b3", -0.5}, {"b4", -0.25}, {"b5", -0.5}})
        quote("m", "ah", b, l, {1.9, 1.9});
    auto rows = rowsOf(s);
    ASSERT_EQ(rows->size(), 1u);
    const Block& blk = (*rows)[0].blocks[0];
    EXPECT_EQ(lines(blk), (std::vector<double>{-0.5, -0.25}));
    EXPECT_TRUE(blk.lines[0].main);
    EXPECT_FALSE(blk.lines[1].main);
    EXPECT_EQ(blk.lines[0].quotes.size(), 3u);
    EXPECT_EQ(blk.lines[0].quotes.begin()->first, "b2"); // bookmaker order of arrival

    // Removing b5 leaves b1 and b4 on -0.25 against b2 and b3 on -0.5. b1 arrived first, so -0.25
    // moves to the front and becomes the main line.
    quote("m", "ah", "b5", 0, {}); // two on each line now: the first collected bookmaker's line wins
    rows = rowsOf(s);
    EXPECT_EQ(lines((*rows)[0].blocks[0]), (std::vector<double>{-0.25, -0.5}));
}

TEST_F(RowsTest, OwnLinesWithOneLinePerMarket)
{
    quote("m", "ou", "b1", 2.5, {1.9, 1.9});
    quote("m", "ou", "b2", 2.75, {1.8, 2.0});
    quote("m", "ou", "b3", 2.5, {1.95, 1.85});
    quote("m", "ou", "b4", 2.25, {2.0, 1.8});
    quote("m", "ou_all", "b1", 3.0, {1.9, 1.9}); // not read with one line
    s.editDisplay([&](DisplaySettings& d) { d.market = "ou"; });
    const auto rows = rowsOf(s);
    const Block& blk = (*rows)[0].blocks[0];
    EXPECT_EQ(blk.mk, "ou");
    // 2.5 leads with two bookmakers. 2.75 and 2.25 have one each and keep their order of arrival,
    // so this list is not sorted by value.
    EXPECT_EQ(lines(blk), (std::vector<double>{2.5, 2.75, 2.25}));
    // The best price is taken per position across bookmakers: max(1.9, 1.95) and max(1.9, 1.85),
    // here from two different ones.
    EXPECT_EQ(blk.lines[0].best, (std::vector<double>{1.95, 1.9}));
    EXPECT_EQ(blk.lines[1].quotes.begin()->first, "b2");
}

TEST_F(RowsTest, OwnLinesAreCappedAtFour)
{
    // Six distinct lines come from seven bookmakers. 0 is held twice and leads; -0.5 and 1 arrive
    // last and fall beyond the cap.
    const double ls[] = {0, 0, 0.25, -0.25, 0.5, -0.5, 1};
    int i = 0;
    for (double l : ls)
        quote("m", "ah", QString("b%1").arg(i++), l, {1.9, 1.9});
    const auto rows = rowsOf(s);
    EXPECT_EQ(lines((*rows)[0].blocks[0]), (std::vector<double>{0, 0.25, -0.25, 0.5}));
}

TEST_F(RowsTest, SeveralLinesNearestToTheMainLineSortedAscending)
{
    quote("m", "ah", "b1", -0.5, {1.9, 1.9});
    quote("m", "ah_all", "b1", -0.25, {2.1, 1.7});
    quote("m", "ah_all", "b2", -0.75, {1.7, 2.1});
    quote("m", "ah_all", "b1", -1.0, {1.5, 2.4});
    quote("m", "ah_all", "b1", -0.5, {1.0, 1.0}); // replaced by b1's main quote on that line
    // Besides the main line there is room for one more. -0.25 and -0.75 are both 0.25 away, and
    // -0.25 was collected first. Sorting comes after the choice, which is why the main line -0.5
    // ends up at index 0 here.
    s.editDisplay([&](DisplaySettings& d) { d.numLines = 2; });
    auto rows = rowsOf(s);
    const Block& blk = (*rows)[0].blocks[0];
    EXPECT_EQ(lines(blk), (std::vector<double>{-0.5, -0.25}));
    EXPECT_TRUE(blk.lines[0].main);
    EXPECT_EQ(blk.lines[0].quotes.at("b1")->p[0], 1.9);
    EXPECT_EQ(blk.lines[0].best, (std::vector<double>{1.9, 1.9}));

    s.editDisplay([&](DisplaySettings& d) { d.numLines = 5; });
    s.touch();
    rows = rowsOf(s);
    EXPECT_EQ(lines((*rows)[0].blocks[0]), (std::vector<double>{-1.0, -0.75, -0.5, -0.25}));

    // Only b2 quotes -0.75, so hiding b2 removes that line, while -0.5, -1.0 and -0.25 live on
    // through b1.
    s.editDisplay(
        [](DisplaySettings& d) { d.hiddenBooks.insert("b2"); }); // a line left without shown bookmakers is not entered
    s.touch();
    rows = rowsOf(s);
    EXPECT_EQ(lines((*rows)[0].blocks[0]), (std::vector<double>{-1.0, -0.5, -0.25}));
}

TEST_F(RowsTest, OneXTwoHasOneLineRowWhateverNumLines)
{
    quote("m", "1x2", "b1", 0, {2.1, 3.2, 3.5});
    // The fourth price has no place in this market: best still has three entries, each the higher
    // of b1's and b2's.
    quote("m", "1x2", "b2", 0, {2.2, 3.1, 3.3, 9.9});
    quote("m", "1x2_all", "b1", 0, {2.0, 3.0, 3.0});
    s.editDisplay([&](DisplaySettings& d) { d.market = "1x2"; });
    for (int n : {1, 5}) {
        s.editDisplay([&](DisplaySettings& d) { d.numLines = n; });
        s.touch();
        const auto rows = rowsOf(s);
        const Block& blk = (*rows)[0].blocks[0];
        ASSERT_EQ(blk.lines.size(), 1u) << n;
        EXPECT_TRUE(blk.lines[0].main);
        EXPECT_EQ(blk.lines[0].line, 0);
        EXPECT_EQ(blk.lines[0].best, (std::vector<double>{2.2, 3.2, 3.5})) << n;
    }
}

TEST_F(RowsTest, BestPricesSkipMissingPositions)
{
    quote("m", "ah", "b1", 0, {1.8});
    quote("m", "ah", "b2", 0, {1.7, 2.2});
    const auto rows = rowsOf(s);
    // b2's 2.2 has no counterpart from b1 and is left out, so best can be shorter than a quote on
    // the same line. Check its size before indexing.
    EXPECT_EQ((*rows)[0].blocks[0].lines[0].best, (std::vector<double>{1.8}));
}

TEST_F(RowsTest, SuspensionsHideQuotesAndMatches)
{
    quote("m1", "ah", "b1", 0, {1.9, 1.9});
    quote("m1", "ah", "b2", 0, {1.9, 1.9});
    quote("m2", "ah", "b1", 0, {1.9, 1.9});
    // The last argument sets the scope of the suspension. With "book", m1 loses b1's quote but
    // stays on the board through b2.
    s.apply(Q("m1", "susp", "b1", 0, {1}, "book"), false);
    auto rows = rowsOf(s);
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_EQ((*rows)[0].blocks[0].lines[0].quotes.size(), 1u);
    s.apply(Q("m2", "susp", "b1", 0, {1}, "match"), false);
    EXPECT_EQ(ids(), QStringList({"m1"}));
    s.editDisplay([&](DisplaySettings& d) { d.tab = "jc"; });
    s.apply(Q("m2", "meta", "jc", 0, {1}, ""), false);
    s.touch();
    rows = rowsOf(s);
    ASSERT_EQ(rows->size(), 1u); // m1 is not a lottery match
    EXPECT_EQ((*rows)[0].id, "m2");
    ASSERT_EQ((*rows)[0].blocks.size(), 1u);
    // The suspended m2 is back because the "jc" tab lists lottery matches even with nothing to
    // quote. Its line row exists but is empty, so code that reads the first quote must check for
    // that.
    EXPECT_TRUE((*rows)[0].blocks[0].lines[0].quotes.empty());
}

TEST_F(RowsTest, LotteryMatchWithoutQuotesGetsAPlaceholder)
{
    s.editDisplay([&](DisplaySettings& d) { d.market = "ou+ah"; });
    s.editDisplay([&](DisplaySettings& d) { d.tab = "jc"; });
    s.apply(Q("j", "meta", "jc", 1, {1}, "L"), false);
    const auto rows = rowsOf(s);
    ASSERT_EQ(rows->size(), 1u);
    const MatchRow& r = (*rows)[0];
    ASSERT_EQ(r.blocks.size(), 1u);
    // The placeholder takes the first market of "ou+ah" and gets a single block, not one per
    // market.
    EXPECT_EQ(r.blocks[0].mk, "ou");
    ASSERT_EQ(r.blocks[0].lines.size(), 1u);
    EXPECT_TRUE(r.blocks[0].lines[0].main);
    EXPECT_TRUE(r.blocks[0].lines[0].best.empty());
    EXPECT_EQ(s.leagues(), QStringList({"L"}));
}

TEST_F(RowsTest, CommonOnlyAndFilters)
{
    quote("m1", "ah", "b1", 0, {1.9, 1.9});
    quote("m1", "ou", "b1", 2.5, {1.9, 1.9});
    quote("m2", "ah", "b1", 0, {1.9, 1.9});
    quote("m2", "ah", "b2", 0, {1.9, 1.9});
    meta("m1", 100, "Liga");
    meta("m2", 200, "Cup");
    s.editDisplay([&](DisplaySettings& d) { d.market = "ah+ou"; });
    s.editDisplay([&](DisplaySettings& d) { d.commonOnly = true; });
    // m1 also has two quotes, but both are from b1, in different markets. Only m2 has two
    // bookmakers on the same market.
    EXPECT_EQ(ids(), QStringList({"m2"}));
    s.editDisplay([&](DisplaySettings& d) { d.commonOnly = false; });
    s.editDisplay([&](DisplaySettings& d) { d.hiddenL.insert("Cup"); });
    s.touch();
    EXPECT_EQ(ids(), QStringList({"m1"}));
    EXPECT_EQ(s.leagues(), QStringList({"Cup", "Liga"})); // hidden leagues are still listed
    s.editDisplay([&](DisplaySettings& d) { d.hiddenL.clear(); });
    // The search text is trimmed and compared without regard to case, so " LIG " finds the league
    // "Liga". The next search shows that a match id is found too.
    s.editDisplay([&](DisplaySettings& d) { d.search = " LIG "; });
    s.touch();
    EXPECT_EQ(ids(), QStringList({"m1"}));
    s.editDisplay([&](DisplaySettings& d) { d.search = "m2"; });
    s.touch();
    EXPECT_EQ(ids(), QStringList({"m2"}));
    s.editDisplay([&](DisplaySettings& d) { d.search.clear(); });
    s.editDisplay([&](DisplaySettings& d) { d.favsOnly = true; });
    s.editDisplay([&](DisplaySettings& d) { d.favs.insert("m1"); });
    s.touch();
    EXPECT_EQ(ids(), QStringList({"m1"}));
    s.editDisplay([&](DisplaySettings& d) { d.favsOnly = false; });
    s.editDisplay([&](DisplaySettings& d) { d.focus().insert("Cup"); });
    s.touch();
    EXPECT_EQ(ids(), QStringList({"m2"}));
    s.editDisplay([&](DisplaySettings& d) { d.focus().clear(); });
    // Hiding b1 alone would not empty the board, as m2 still has b2's quote, so m2 is hidden by
    // itself.
    s.editDisplay([&](DisplaySettings& d) { d.hiddenM.insert("m2"); });
    s.editDisplay([&](DisplaySettings& d) { d.hiddenBooks.insert("b1"); });
    s.touch();
    EXPECT_TRUE(ids().isEmpty()); // m1 has no shown bookmaker left
}

TEST_F(RowsTest, StaleSecondHalfMatchesAreDropped)
{
    quote("old", "ah", "b1", 0, {1.9, 1.9});
    quote("quiet", "ah", "b1", 0, {1.9, 1.9});
    quote("fine", "ah", "b1", 0, {1.9, 1.9});
    // A match is dropped only when it is both late and silent: "old" is at minute 100 with an
    // 11-minute-old score. "quiet" is later still but was updated 9 minutes ago, and "fine" has
    // been silent for 20 minutes but stood at minute 60.
    score("old", 100, {0, 0, 3}, 11 * 60000);
    score("quiet", 105, {0, 0, 3}, 9 * 60000);
    score("fine", 60, {0, 0, 3}, 20 * 60000);
    s.editDisplay([&](DisplaySettings& d) { d.tab = "live"; });
    EXPECT_EQ(ids(), QStringList({"quiet", "fine"}));
}

TEST_F(RowsTest, LiveRowsSortByProgressThenKickoffLeagueAndKey)
{
    const char* ms[] = {"h1", "ht", "s2", "et", "pre1", "pre2", "pre3", "pre0"};
    for (const char* m : ms)
        quote(m, "ah", "b1", 0, {1.9, 1.9});
    score("h1", 30, {0, 0, 1});
    score("ht", 45, {0, 0, 2});
    score("s2", 46, {0, 0, 3});
    score("et", 95, {0, 0, 4});
    meta("pre1", 300, "B");
    meta("pre2", 300, "A");
    meta("pre3", 200, "Z");
    meta("pre0", 300, "A");
    // Live matches come first, the furthest advanced on top. The rest go by kickoff (pre3 at 200),
    // then league (A before B), then key: pre0 precedes pre2 although it arrived last.
    EXPECT_EQ(ids(), QStringList({"et", "s2", "ht", "h1", "pre3", "pre0", "pre2", "pre1"}));
    for (const MatchRow& r : *rowsOf(s))
        EXPECT_EQ(r.live, QString(r.id).startsWith("pre") ? false : true) << r.id.toStdString();
}

TEST_F(RowsTest, TabsSplitLiveTodayAndEarly)
{
    // The split between today and early depends on the local calendar day. kNow is 22:13 in UTC,
    // so a kickoff one hour later is still today, whereas in a zone further east it could fall on
    // the next day. tzset makes the C library pick up the changed variable before any rows are
    // computed.
    qputenv("TZ", "UTC");
    tzset();
    quote("live", "ah", "b1", 0, {1.9, 1.9});
    quote("today", "ah", "b1", 0, {1.9, 1.9});
    quote("early", "ah", "b1", 0, {1.9, 1.9});
    quote("nometa", "ah", "b1", 0, {1.9, 1.9});
    quote("phase0", "ah", "b1", 0, {1.9, 1.9});
    score("live", 10, {0, 0, 1});
    score("phase0", 0, {0, 0, 0});
    // A kickoff five days ahead would mean early, but the running phase takes precedence over it.
    meta("live", kNow / 1000 + 5 * 86400, "L");
    meta("today", kNow / 1000 + 3600, "L");
    meta("early", kNow / 1000 + 3 * 86400, "L");
    s.editDisplay([&](DisplaySettings& d) { d.tab = "live"; });
    EXPECT_EQ(ids(), QStringList({"live"}));
    s.editDisplay([&](DisplaySettings& d) { d.tab = "today"; });
    s.touch();
    // Matches without a kickoff count as today and sort ahead of those that have one, by key among
    // themselves.
    EXPECT_EQ(ids(), QStringList({"nometa", "phase0", "today"}));
    s.editDisplay([&](DisplaySettings& d) { d.tab = "early"; });
    s.touch();
    EXPECT_EQ(ids(), QStringList({"early"}));
    s.apply(Q("early", "score", "titan", 90, {0, 0, -1}), false);
    EXPECT_TRUE(ids().isEmpty()); // ended matches leave the board
}

TEST_F(RowsTest, BookmakerColumnsFollowOrderDefaultsAndServerList)
{
    for (const QString& b : QStringList{"zz", QStringLiteral("沙巴"), "bet365", "aa", QStringLiteral("皇冠")})
        quote("m", "ah", b, 0, {1.9, 1.9});
    // Called for its side effect: computing the rows also refreshes the list that books() returns.
    rowsOf(s);
    // Names with a built-in rank lead in that rank, whatever their order of arrival. The others
    // follow alphabetically, so aa precedes zz although zz came first.
    EXPECT_EQ(s.books(), QStringList({QStringLiteral("皇冠"), QStringLiteral("沙巴"), "bet365", "aa", "zz"}));
    s.editDisplay([&](DisplaySettings& d) { d.bookOrder = {"zz"}; });
    s.touch();
    rowsOf(s);
    EXPECT_EQ(s.books().first(), "zz");
    s.setServerBooks(Json::parse(R"([{"b":"aa"},{"b":"bet365"},{"b":"zz"}])"));
    rowsOf(s);
    // The user's order still puts zz first and the server's order decides the rest. Bookmakers
    // absent from the server list lose their column even though they have quotes.
    EXPECT_EQ(s.books(), QStringList({"zz", "aa", "bet365"}));
}

TEST_F(RowsTest, CacheFollowsRevisionsAndThirtySecondBuckets)
{
    quote("m", "ah", "b1", 0, {1.9, 1.9});
    // The handles a, b and c stay alive to the end, so a newly computed board cannot land at an
    // old one's address and be mistaken for it.
    const auto a = rowsOf(s);
    EXPECT_EQ(rowsOf(s), a);
    EXPECT_EQ(BoardRows::of(s).rowsRev, s.dataRev() + s.touchRev());
    // The last millisecond of the current bucket, where the cached board must still be returned.
    Clock::setFixed((kNow / 30000 + 1) * 30000 - 1);
    EXPECT_EQ(rowsOf(s), a);
    Clock::advance(1); // into the next bucket
    const auto b = rowsOf(s);
    EXPECT_NE(b, a);
    EXPECT_EQ(rowsOf(s), b);
    s.touch();
    const auto c = rowsOf(s);
    EXPECT_NE(c, b);
    s.apply(Q("m", "ah", "b1", 0, {1.8, 1.9}), true);
    EXPECT_NE(rowsOf(s), c);
}

TEST_F(RowsTest, LineTableTiesOrderAndOneQuotePerBookmaker)
{
    struct Case {
        const char* name;
        std::vector<std::tuple<const char*, const char*, double, Prices>> quotes; // mk, book, line, prices
        std::vector<double> lines;                                                // the block's line rows
        double at;                 // the line whose bookmakers are checked
        QStringList books;         // its bookmakers, in order
        std::vector<double> first; // the first of them: its prices
    };
    const std::vector<Case> cases = {
        {"an alternative line wins a tie with a main quote's own line",
         {{"ah", "b1", -0.5, {1.9, 1.9}},
          {"ah", "b2", -0.5, {1.9, 1.9}},
          {"ah", "b3", -0.25, {1.9, 1.9}},
          {"ah_all", "b1", -0.75, {1.7, 2.1}}},
         {-0.75, -0.5},
         -0.75,
         {"b1"},
         {1.7, 2.1}},
        {"a main quote takes its bookmaker's place on the line, others follow",
         {{"ah_all", "b2", -0.5, {1.8, 2.0}},
          {"ah_all", "b1", -0.5, {1.0, 1.0}},
          {"ah", "b1", -0.5, {1.9, 1.9}},
          {"ah", "b3", -0.5, {1.85, 1.95}}},
         {-0.5},
         -0.5,
         {"b2", "b1", "b3"},
         {1.8, 2.0}},
        {"lines that compare equal hold one quote per bookmaker",
         {{"ah", "b2", 0.5, {1.9, 1.9}}, {"ah_all", "b1", -0.0, {1.7, 2.1}}, {"ah_all", "b1", 0.0, {1.6, 2.2}}},
         {0.0, 0.5},
         0.0,
         {"b1"},
         {1.6, 2.2}},
    };
    for (const Case& c : cases) {
        Store st;
        for (const auto& [mk, b, l, p] : c.quotes)
            st.apply(Q("m", mk, b, l, p), false);
        st.editDisplay([&](DisplaySettings& d) { d.tab = "all"; });
        st.editDisplay([&](DisplaySettings& d) { d.numLines = 2; });
        const auto rows = rowsOf(st);
        ASSERT_EQ(rows->size(), 1u) << c.name;
        const Block& blk = (*rows)[0].blocks[0];
        EXPECT_EQ(lines(blk), c.lines) << c.name;
        for (const LineRow& lr : blk.lines) {
            if (lr.line != c.at)
                continue;
            QStringList got;
            for (const auto& [b, q] : lr.quotes)
                got.append(b);
            EXPECT_EQ(got, c.books) << c.name;
            ASSERT_FALSE(lr.quotes.empty()) << c.name;
            const Q* q = lr.quotes.begin()->second;
            EXPECT_EQ(std::vector<double>(q->p.begin(), q->p.end()), c.first) << c.name;
        }
    }
}

// Line rows point at quotes instead of copying them, so a board must keep those quotes alive after
// the store has replaced or removed them. Without that, the held board would read freed or changed
// prices.
TEST_F(RowsTest, AHeldBoardOutlivesTheQuotesItShows)
{
    // Returns 0.0 when the bookmaker is not on the line, which is how a removed quote shows up
    // below.
    auto price = [](const RowsRef& rows, const char* b) {
        const LineRow& lr = (*rows)[0].blocks[0].lines[0];
        const auto it = lr.quotes.find(b);
        return it == lr.quotes.end() ? 0.0 : it->second->p[0];
    };
    quote("m", "ah", "b1", -0.5, {1.9, 1.9});
    quote("m", "ah", "b2", -0.5, {1.8, 2.0});
    RowsRef held = rowsOf(s);
    s.apply(Q("m", "ah", "b1", -0.5, {1.7, 2.1}), true); // a successor
    s.apply(Q("m", "ah", "b2", -0.5, {}), true);         // gone
    RowsRef next = rowsOf(s);                            // the old board is still held here
    EXPECT_EQ(price(held, "b1"), 1.9);
    EXPECT_EQ(price(held, "b2"), 1.8);
    EXPECT_EQ(price(next, "b1"), 1.7);
    EXPECT_EQ(price(next, "b2"), 0.0);

    // Nobody holds the board any more when the next one is computed.
    held.reset();
    next.reset();
    s.apply(Q("m", "ah", "b1", -0.5, {1.6, 2.2}), true);
    s.apply(Q("m", "ah", "b3", -0.5, {1.5, 2.3}), true);
    held = rowsOf(s);
    EXPECT_EQ(price(held, "b1"), 1.6);
    EXPECT_EQ(price(held, "b3"), 1.5);
    EXPECT_EQ(s.books(), QStringList({"b1", "b3"}));

    // A snapshot's quotes stay readable after the store has dropped them all.
    s.clearAll();
    // New quotes go in after the clear, when any memory it released could be reused, and the held
    // board must still read its old prices.
    for (int i = 0; i < 4; ++i)
        quote(QString("n%1").arg(i), "ah", "b1", 0, {1.9, 1.9});
    EXPECT_EQ(price(held, "b1"), 1.6);
    EXPECT_EQ(price(held, "b3"), 1.5);
    EXPECT_EQ((*held)[0].blocks[0].lines[0].quotes.begin()->first, "b1");
    EXPECT_EQ(rowsOf(s)->size(), 4u);
}

TEST_F(RowsTest, ASuspendedBookmakersQuoteDoesNotPlaceItsLine)
{
    // Two alternative lines as near the main line -0.5: the one collected first is shown. b3's
    // quote came first on -0.75, but a suspended bookmaker's quotes are not collected at all.
    for (const bool suspended : {true, false}) {
        Store st;
        st.editDisplay([](DisplaySettings& d) {
            d.tab = "all";
            d.numLines = 2;
        });
        st.apply(Q("m", "ah", "b1", -0.5, {1.9, 1.9}), false);
        st.apply(Q("m", "ah", "b2", -0.5, {1.9, 1.9}), false);
        st.apply(Q("m", "ah_all", "b3", -0.75, {1.7, 2.1}), false);
        st.apply(Q("m", "ah_all", "b1", -0.25, {2.1, 1.7}), false);
        st.apply(Q("m", "ah_all", "b2", -0.75, {1.7, 2.1}), false);
        // The suspension arrives after all quotes, so it has to be honoured when rows are
        // computed. b2 still holds -0.75 then, but was collected after b1's -0.25, so the tie goes
        // the other way.
        if (suspended)
            st.apply(Q("m", "susp", "b3", 0, {1}, "book"), false);
        const auto rows = rowsOf(st);
        ASSERT_EQ(rows->size(), 1u);
        EXPECT_EQ(lines((*rows)[0].blocks[0]),
                  suspended ? (std::vector<double>{-0.5, -0.25}) : (std::vector<double>{-0.75, -0.5}));
    }
}
