/*
 * Builds a BoardModel over a small store and checks what a view reads from it: texts, headers,
 * best marks, flashes, row geometry and jumps. Data put in before the model is constructed shows
 * in its first build; later data needs a moved counter and the store's changed signal, and the
 * helpers quote, meta and live move the counter but do not emit. The fixture holds the clock at
 * kNow, and tests move it by hand to age a flash or a highlight. The model's timer still runs in
 * real time, so the flash tests set the clock and then wait for a rebuild.
 */
#include "board/board_model.h"
#include "board_fixture.h"
#include "support/store_fixture.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

using namespace boardtest;

namespace {

// The team names on the board come from these ids, as the helpers set no names of their own. Tests
// with both matches look rows up with rowOf and do not rely on their order.
const QString kM1 = QStringLiteral("03-07 Arsenal v Chelsea");
const QString kM2 = QStringLiteral("03-07 Lyon v Nice");

class BoardModelTest : public ::testing::Test {
protected:
    // The clock is shared by the whole process, so each test fixes it before building a model and
    // gives it back afterwards.
    void SetUp() override { Clock::setFixed(kNow); }
    void TearDown() override { Clock::reset(); }

    // The column of a bookmaker in the current build.
    static int bookColumn(const BoardModel& m, const QString& book)
    {
        // An unknown bookmaker has index -1 and would yield the last fixed column, so the name
        // must be in the current build.
        return m.fixedColumns() + int(m.books().indexOf(book));
    }
    static QString text(const BoardModel& m, int row, int col)
    {
        return m.data(m.index(row, col), Qt::DisplayRole).toString();
    }
};

TEST_F(BoardModelTest, ShowsTheTextsOfEveryColumn)
{
    auto s = store();
    // The kickoff is in seconds while kNow is in milliseconds: this is one hour after the fixed
    // clock.
    meta(*s, kM1, QStringLiteral("英格兰超级联赛"), 1'700'003'600);
    quote(*s, kM1, QStringLiteral("ah"), QStringLiteral("皇冠"), -0.25, {1.90, 1.98});
    quote(*s, kM1, QStringLiteral("ah"), QStringLiteral("澳门"), -0.25, {1.93, 1.95});
    BoardModel m(s.get());
    QAbstractItemModelTester tester(&m, QAbstractItemModelTester::FailureReportingMode::Fatal);

    ASSERT_EQ(m.rowCount(), 1);
    // Six fixed columns and one for each of the two bookmakers.
    ASSERT_EQ(m.columnCount(), 6 + 2);
    EXPECT_EQ(text(m, 0, 0), QStringLiteral("1"));
    EXPECT_EQ(text(m, 0, 3), QStringLiteral("Arsenal\nChelsea"));
    // A quarter line is written as the two lines it is split between: -0.25 becomes -0/0.5.
    EXPECT_EQ(text(m, 0, 4), QStringLiteral("-0/0.5"));
    // Handicap prices are shown less the stake, and the best is taken for each side on its own:
    // 1.93 from one bookmaker gives 0.93, 1.98 from the other gives 0.98.
    EXPECT_EQ(text(m, 0, 5), QStringLiteral("0.93 0.98"));
    EXPECT_EQ(text(m, 0, bookColumn(m, QStringLiteral("皇冠"))), QStringLiteral("0.90 0.98"));
    EXPECT_EQ(text(m, 0, bookColumn(m, QStringLiteral("澳门"))), QStringLiteral("0.93 0.95"));
    // Formatted in local time here as well, so the check holds in any time zone.
    const QDateTime kick = QDateTime::fromSecsSinceEpoch(1'700'003'600);
    EXPECT_EQ(text(m, 0, 2), kick.toString(QStringLiteral("MM-dd\nHH:mm")));
    EXPECT_EQ(m.data(m.index(0, 0), BoardModel::MatchIdRole).toString(), kM1);

    EXPECT_EQ(m.headerData(1, Qt::Horizontal).toString(), QStringLiteral("赛事"));
    EXPECT_EQ(m.headerData(4, Qt::Horizontal).toString(), QStringLiteral("盘口"));
    EXPECT_EQ(m.headerData(5, Qt::Horizontal).toString(), QStringLiteral("最佳"));
    // The name is added after the build and without a signal: headerData reads it from the store
    // when called.
    StoreFixture(*s).bookNames.insert_or_assign(QStringLiteral("皇冠"), QStringLiteral("Crown"));
    EXPECT_EQ(m.headerData(bookColumn(m, QStringLiteral("皇冠")), Qt::Horizontal).toString(), QStringLiteral("Crown"));
    StoreFixture(*s).bookNames.clear();
}

// A market setting that joins two markets adds a type column at index 4, which moves the line
// header to 5 and widens the fixed part by 58, from 540 to 598. The win-draw-win markets have no
// line, so their header is empty.
TEST_F(BoardModelTest, MarketSettingShapesTheColumns)
{
    struct Case {
        const char* market;
        int fixed;
        const char* lineHeader;
    };
    const Case cases[] = {
        {"ah", 6, "盘口"}, {"1x2", 6, ""},        {"1x2_ht", 6, ""},
        {"hh", 6, "盘口"}, {"ah+1x2", 7, "盘口"}, {"1x2+1x2_ht", 7, "盘口"},
    };
    for (const Case& c : cases) {
        auto s = store(QString::fromLatin1(c.market));
        BoardModel m(s.get());
        EXPECT_EQ(m.fixedColumns(), c.fixed) << c.market;
        const int lineCol = c.fixed == 7 ? 5 : 4;
        EXPECT_EQ(m.headerData(lineCol, Qt::Horizontal).toString(), QString::fromUtf8(c.lineHeader)) << c.market;
        if (c.fixed == 7) {
            EXPECT_EQ(m.headerData(4, Qt::Horizontal).toString(), QStringLiteral("类型")) << c.market;
        }
        EXPECT_EQ(m.fixedWidth(), c.fixed == 7 ? 598 : 540) << c.market;
    }
}

TEST_F(BoardModelTest, BestMarksNeedTwoBookmakersAndTheRowsLine)
{
    auto s = store();
    // kM1: two bookmakers share the best home price; a third sits on another line.
    quote(*s, kM1, QStringLiteral("ah"), QStringLiteral("A"), -0.5, {1.95, 1.90});
    // On home, A and B tie at 1.95 and both are marked. On away, B's 1.92 beats A's 1.90 and C's
    // 1.85, so B alone is marked.
    quote(*s, kM1, QStringLiteral("ah"), QStringLiteral("B"), -0.5, {1.95, 1.92});
    quote(*s, kM1, QStringLiteral("ah"), QStringLiteral("C"), -0.5, {1.80, 1.85});
    quote(*s, kM2, QStringLiteral("ah"), QStringLiteral("A"), 0.25, {1.99, 1.99}); // alone
    BoardModel m(s.get());
    ASSERT_EQ(m.rowCount(), 2);
    const int r1 = m.rowOf(kM1), r2 = m.rowOf(kM2);
    const BoardLine& l1 = m.cells(r1).blocks.at(0).lines.at(0);
    // An index into BoardLine::books, which counts bookmakers only; the fixed columns are not
    // added here.
    const auto col = [&](const char* b) { return size_t(m.books().indexOf(QString::fromLatin1(b))); };
    EXPECT_TRUE(l1.books[col("A")].p[0].best);
    EXPECT_TRUE(l1.books[col("B")].p[0].best);
    EXPECT_FALSE(l1.books[col("C")].p[0].best);
    EXPECT_FALSE(l1.books[col("A")].p[1].best);
    EXPECT_TRUE(l1.books[col("B")].p[1].best);

    const BoardLine& l2 = m.cells(r2).blocks.at(0).lines.at(0);
    // With a single bookmaker on the line there is nothing to compare, so its price gets no mark.
    EXPECT_FALSE(l2.books[col("A")].p[0].best);
    EXPECT_EQ(l2.best[0], QStringLiteral("0.99")); // the best column still shows it
}

TEST_F(BoardModelTest, BookmakerOnAnotherLineGetsALineRowOfItsOwn)
{
    auto s = store();
    quote(*s, kM1, QStringLiteral("ah"), QStringLiteral("A"), -0.5, {1.90, 1.90});
    quote(*s, kM1, QStringLiteral("ah"), QStringLiteral("B"), -0.5, {1.90, 1.90});
    quote(*s, kM1, QStringLiteral("ah"), QStringLiteral("C"), -0.5, {1.90, 1.90});
    quote(*s, kM1, QStringLiteral("ah"), QStringLiteral("D"), -0.75, {1.90, 1.90});
    BoardModel m(s.get());
    const BoardRowCells& c = m.cells(0);
    // numLines 1: the main line -0.5 first, then -0.75 as its own line row.
    ASSERT_EQ(c.blocks.at(0).lines.size(), 2u);
    // Two line rows of 40 each.
    EXPECT_EQ(m.rowHeight(0), 80);
    const int colD = m.fixedColumns() + int(m.books().indexOf(QStringLiteral("D")));
    // The empty first part keeps D's prices level with the second line row, where the line column
    // shows -0.5/1.
    EXPECT_EQ(text(m, 0, colD), QStringLiteral("\n0.90 0.90"));
    EXPECT_EQ(text(m, 0, 4), QStringLiteral("-0.5\n-0.5/1"));
    EXPECT_TRUE(c.blocks[0].lines[0].main);
    EXPECT_FALSE(c.blocks[0].lines[1].main);
    EXPECT_FALSE(c.blocks[0].lines[1].books[size_t(colD - m.fixedColumns())].p[0].best); // alone on its line
}

// A flash lasts while the quote is less than 5000 ms old: 4999 still shows it, 5000 does not. Its
// sign is the direction of the move, and direction 0 gives none.
TEST_F(BoardModelTest, FlashesAreJudgedAgainstTheBuildTime)
{
    struct Case {
        qint64 age;
        int dir;
        qint8 flash;
    };
    const Case cases[] = {{4999, 1, 1}, {4999, -1, -1}, {5000, 1, 0}, {0, 0, 0}, {100, -1, -1}};
    for (const Case& c : cases) {
        auto s = store();
        quote(*s, kM1, QStringLiteral("ah"), QStringLiteral("A"), 0, {1.90, 1.90}, kNow - c.age, {c.dir, 0});
        BoardModel m(s.get());
        const BoardBookLine& cell = m.cells(0).blocks[0].lines[0].books[0];
        EXPECT_EQ(cell.p[0].flash, c.flash) << c.age << " " << c.dir;
        EXPECT_EQ(cell.p[1].flash, 0);
        // A later read between rebuilds shows the same state.
        Clock::setFixed(kNow + 10'000);
        // A new model built ten seconds later shows no flash, while `m` keeps the state of its own
        // build: no event loop runs here, so its timer cannot rebuild it.
        EXPECT_EQ(BoardModel(s.get()).cells(0).blocks[0].lines[0].books[0].p[0].flash, 0);
        EXPECT_EQ(m.cells(0).blocks[0].lines[0].books[0].p[0].flash, c.flash);
        // The next case ages its quote from kNow, so the clock must be back there before its model
        // is built.
        Clock::setFixed(kNow);
    }
}

TEST_F(BoardModelTest, FlashRebuildClearsFlashesAfterFiveSeconds)
{
    auto s = store();
    // Built while the store is empty, so the flash arrives through a change, which is what starts
    // the five-second timer.
    BoardModel m(s.get());
    quote(*s, kM1, QStringLiteral("ah"), QStringLiteral("A"), 0, {1.90, 1.90}, kNow, {1, 0});
    emit s->changed();
    ASSERT_EQ(m.rowCount(), 1);
    EXPECT_EQ(m.cells(0).blocks[0].lines[0].books[0].p[0].flash, 1);
    EXPECT_TRUE(m.flashPending());
    const int before = m.rebuildCount();
    // Moved before the timer can fire: its rebuild then finds the quote exactly 5000 ms old and
    // drops the flash. The wait below is in real time.
    Clock::setFixed(kNow + 5000);
    QTest::qWait(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return m.rebuildCount() > before; }, 6000));
    EXPECT_EQ(m.cells(0).blocks[0].lines[0].books[0].p[0].flash, 0);
    EXPECT_FALSE(m.flashPending()); // the timer's own rebuild starts no new one
}

// A rebuild that still shows a flash (its step came a little early, or nothing started the timer)
// arms the timer for the rest of that flash, so no flash outlives its 5 s. The clock stands still
// here: by it, every step comes early until it moves on.
TEST_F(BoardModelTest, AFlashStillShownAfterARebuildGetsARebuildWhenItEnds)
{
    auto s = store();
    // 100 ms of the flash are left at the fixed clock.
    quote(*s, kM1, QStringLiteral("ah"), QStringLiteral("A"), 0, {1.90, 1.90}, kNow - 4900, {1, 0});
    BoardModel m(s.get()); // a rebuild of its own, which starts no timer of 5 s
    auto flash = [&] { return m.cells(0).blocks[0].lines[0].books[0].p[0].flash; };
    ASSERT_EQ(flash(), 1);
    EXPECT_TRUE(m.flashPending());
    int before = m.rebuildCount();
    // The step comes in real time, but by the fixed clock the quote is still 4900 ms old, so the
    // rebuild shows the flash again.
    ASSERT_TRUE(QTest::qWaitFor([&] { return m.rebuildCount() > before; }, 10000));
    EXPECT_EQ(flash(), 1);
    EXPECT_TRUE(m.flashPending()) << "an early step arms the timer again";
    // The quote's age is now 4900 + 100 = 5000 ms, so the next step ends the flash.
    Clock::setFixed(kNow + 100);
    before = m.rebuildCount();
    ASSERT_TRUE(QTest::qWaitFor([&] { return m.rebuildCount() > before; }, 10000));
    EXPECT_EQ(flash(), 0);
    EXPECT_FALSE(m.flashPending());
}

TEST_F(BoardModelTest, RowHeightsFollowTheLinesOfEachBlock)
{
    auto s = store(QStringLiteral("ah+1x2"));
    quote(*s, kM1, QStringLiteral("ah"), QStringLiteral("A"), -0.5, {1.9, 1.9});
    quote(*s, kM1, QStringLiteral("ah"), QStringLiteral("B"), -0.25, {1.9, 1.9});
    quote(*s, kM1, QStringLiteral("1x2"), QStringLiteral("A"), 0, {2.1, 3.4, 3.2});
    quote(*s, kM2, QStringLiteral("1x2"), QStringLiteral("A"), 0, {2.1, 3.4, 3.2});
    BoardModel m(s.get());
    ASSERT_EQ(m.rowCount(), 2);
    const int r1 = m.rowOf(kM1), r2 = m.rowOf(kM2);
    // Two handicap lines of 40 each and one three-price block of 58 make 138; kM2 has just the 58,
    // and the board 196.
    EXPECT_EQ(m.rowHeight(r1), 2 * 40 + 58);
    EXPECT_EQ(m.rowHeight(r2), 58);
    EXPECT_EQ(m.totalHeight(), 2 * 40 + 58 + 58);
    EXPECT_EQ(m.rowTop(1), m.rowHeight(0));
    EXPECT_EQ(m.rowAt(0), 0);
    // A row owns the pixels from its top up to, but not including, the next row's top. At the
    // total height there is no row, hence -1.
    EXPECT_EQ(m.rowAt(m.rowHeight(0) - 1), 0);
    EXPECT_EQ(m.rowAt(m.rowHeight(0)), 1);
    EXPECT_EQ(m.rowAt(m.totalHeight()), -1);
    EXPECT_EQ(text(m, r1, 4), QStringLiteral("让球\n胜平负"));
    EXPECT_EQ(m.cells(r1).blocks[1].top, 80);
    EXPECT_EQ(m.cells(r1).blocks[1].n, 3);

    MatchRow none;
    // A row without blocks still has the height of one line.
    EXPECT_EQ(BoardLayout::heightOf(none), 40);
}

// The width left after the fixed columns is shared among the n bookmakers and held within 80 to
// 150. For 13 bookmakers, (1840 - 540) / 13 = 100. For 600 the share is under 5 and becomes 80;
// for 5000 and two bookmakers it is 2230 and becomes 150. No bookmakers or a width that is not a
// number gives 80.
TEST_F(BoardModelTest, ColumnWidthStaysWithinItsRange)
{
    struct Case {
        double avail;
        bool typed;
        int n;
        double w;
    };
    const Case cases[] = {
        {1000, false, 0, 80}, {540 + 13 * 100, false, 13, 100}, {5000, false, 2, 150},
        {600, false, 13, 80}, {598 + 2 * 90, true, 2, 90},      {std::nan(""), false, 3, 80},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(BoardLayout::colWidth(c.avail, c.typed, c.n), c.w) << c.avail << " " << c.n;
}

// The model compares the store's counters and status text on each changed signal and rebuilds when
// they differ from its last build.
TEST_F(BoardModelTest, RebuildsOnlyWhenTheCountersMove)
{
    auto s = store();
    quote(*s, kM1, QStringLiteral("ah"), QStringLiteral("A"), 0, {1.9, 1.9});
    BoardModel m(s.get());
    QAbstractItemModelTester tester(&m);
    const int base = m.rebuildCount();

    emit s->changed(); // nothing the gate compares changed
    EXPECT_EQ(m.rebuildCount(), base);
    EXPECT_FALSE(m.flashPending());

    ++StoreFixture(*s).dataRev;
    emit s->changed();
    EXPECT_EQ(m.rebuildCount(), base + 1);
    // The quote carries no move, yet the timer runs: a rebuild caused by a change starts it
    // whether or not anything flashes.
    EXPECT_TRUE(m.flashPending());

    s->touch(); // one notification, one rebuild
    EXPECT_EQ(m.rebuildCount(), base + 2);

    // No counter moves here; the status text alone is enough for a rebuild.
    StoreFixture(*s).status = QStringLiteral("重连中");
    emit s->changed();
    EXPECT_EQ(m.rebuildCount(), base + 3);

    // The sum counts, not the pair.
    ++StoreFixture(*s).dataRev;
    // One up and one down leave the sum as it was, so the model sees no change.
    --StoreFixture(*s).touchRev;
    emit s->changed();
    EXPECT_EQ(m.rebuildCount(), base + 3);

    // An inactive model lets changes pass without rebuilding, even when a counter has moved.
    m.setActive(false);
    ++StoreFixture(*s).dataRev;
    emit s->changed();
    EXPECT_EQ(m.rebuildCount(), base + 3);
}

TEST_F(BoardModelTest, JumpFindsTheRowByLookupAndHighlightsIt)
{
    auto s = store();
    quote(*s, kM1, QStringLiteral("ah"), QStringLiteral("A"), 0, {1.9, 1.9});
    quote(*s, kM2, QStringLiteral("1x2"), QStringLiteral("B"), 0, {2.0, 3.0, 3.5});
    // kM1 has a handicap quote only and kM2 a win-draw-win quote only, so both markets must be
    // shown for both rows to exist. No touch is needed, as the model is built afterwards.
    s->editDisplay([&](DisplaySettings& d) { d.market = QStringLiteral("ah+1x2"); });
    BoardModel m(s.get());
    QSignalSpy jumps(&m, &BoardModel::jumpTo);
    const int target = m.rowOf(kM2);
    ASSERT_GE(target, 0);

    s->jump(kM2, QStringLiteral("1x2"), QStringLiteral("B"));
    ASSERT_EQ(jumps.size(), 1);
    // The signal carries the row, the pixel where it starts and the bookmaker, and arrives during
    // the call to jump.
    EXPECT_EQ(jumps[0][0].toInt(), target);
    EXPECT_EQ(jumps[0][1].toInt(), m.rowTop(target));
    EXPECT_EQ(jumps[0][2].toString(), QStringLiteral("B"));
    EXPECT_TRUE(m.highlighted(target));
    EXPECT_FALSE(m.highlighted(m.rowOf(kM1)));
    EXPECT_TRUE(m.data(m.index(target, 0), BoardModel::HighlightRole).toBool());

    // A rebuild without a new jump never scrolls again; the highlight ends after 3 s.
    Clock::setFixed(kNow + 3000);
    // The counter has to move for the signal to cause a rebuild; otherwise the check for a second
    // scroll would prove nothing.
    ++StoreFixture(*s).dataRev;
    emit s->changed();
    EXPECT_EQ(jumps.size(), 1);
    EXPECT_FALSE(m.highlighted(m.rowOf(kM2)));
}

// A jump to a match without a row does not scroll, but it is remembered by match. When the row
// arrives two seconds later, within the three of the highlight, it is highlighted and the view is
// still not scrolled.
TEST_F(BoardModelTest, JumpToAMatchNotYetOnTheBoardHighlightsItWhenItArrives)
{
    auto s = store();
    quote(*s, kM1, QStringLiteral("ah"), QStringLiteral("A"), 0, {1.9, 1.9});
    BoardModel m(s.get());
    QSignalSpy jumps(&m, &BoardModel::jumpTo);
    s->jump(kM2, QStringLiteral("ah"), QStringLiteral("A"));
    EXPECT_EQ(jumps.size(), 0);
    Clock::setFixed(kNow + 2000);
    quote(*s, kM2, QStringLiteral("ah"), QStringLiteral("A"), 0, {1.9, 1.9});
    emit s->changed();
    EXPECT_EQ(jumps.size(), 0);
    EXPECT_TRUE(m.highlighted(m.rowOf(kM2)));
}

// No jumpTo can be received for a jump made before the model exists, so the constructor has to
// take the row and bookmaker over from the store.
TEST_F(BoardModelTest, BoardCreatedAfterAJumpTakesItAsNew)
{
    auto s = store();
    quote(*s, kM1, QStringLiteral("ah"), QStringLiteral("A"), 0, {1.9, 1.9});
    s->jump(kM1, QStringLiteral("ah"), QStringLiteral("A"));
    BoardModel m(s.get());
    EXPECT_TRUE(m.highlighted(0));
    EXPECT_EQ(m.hlBook().value_or(QString()), QStringLiteral("A"));
}

TEST_F(BoardModelTest, SuspendedBookmakerShowsSealOnTheFirstLineOnly)
{
    auto s = store();
    quote(*s, kM1, QStringLiteral("ah"), QStringLiteral("A"), -0.5, {1.9, 1.9});
    // C's other line gives kM1 a second line row, so that B's cell has two parts: the seal and an
    // empty one.
    quote(*s, kM1, QStringLiteral("ah"), QStringLiteral("C"), -0.75, {1.9, 1.9});
    quote(*s, kM1, QStringLiteral("ah"), QStringLiteral("B"), -0.5, {1.9, 1.9});
    quote(*s, kM2, QStringLiteral("ah"), QStringLiteral("B"), -0.5, {1.9, 1.9});
    // B suspended in kM1 (its quote leaves the board), still a column through kM2.
    StoreFixture(*s).susp[kM1].insert_or_assign(QStringLiteral("B"), QStringLiteral("book"));
    ++StoreFixture(*s).dataRev;
    BoardModel m(s.get());
    const int colB = m.fixedColumns() + int(m.books().indexOf(QStringLiteral("B")));
    // Guards against index -1, which would make the texts below come from a fixed column.
    ASSERT_GE(colB, m.fixedColumns());
    EXPECT_EQ(text(m, m.rowOf(kM1), colB), QStringLiteral("封\n"));
    EXPECT_EQ(text(m, m.rowOf(kM2), colB), QStringLiteral("0.90 0.90"));
}

TEST_F(BoardModelTest, LiveRowShowsScoreCardsAndCorners)
{
    auto s = store();
    meta(*s, kM1, QStringLiteral("英格兰超级联赛"), 1'700'000'000);
    quote(*s, kM1, QStringLiteral("ah"), QStringLiteral("A"), 0, {1.9, 1.9});
    // goals 2:1, phase 1, reds 0/1, yellows 2/0, corners 5/3
    live(*s, kM1, {2, 1, 1, 0, 1, 2, 0, 5, 3}, 30);
    BoardModel m(s.get());
    // Counts of zero are left out: Arsenal has no red card and Chelsea no yellow, so neither is
    // mentioned.
    EXPECT_EQ(text(m, 0, 3), QStringLiteral("Arsenal 黄2 角5\nChelsea 红1 角3"));
    EXPECT_TRUE(text(m, 0, 1).endsWith(QStringLiteral("\n2:1")));
    // The minute being played is shown: after 30 full minutes it is the 31st.
    EXPECT_EQ(text(m, 0, 2), QStringLiteral("31'"));
}

// Takes the model from empty to two rows and back while bookmakers and the market change its
// columns. The tester aborts the run if a rebuild breaks the rules for item models.
TEST_F(BoardModelTest, ModelTesterFollowsRebuildsWithChangingColumns)
{
    auto s = store();
    BoardModel m(s.get());
    QAbstractItemModelTester tester(&m, QAbstractItemModelTester::FailureReportingMode::Fatal);
    EXPECT_EQ(m.rowCount(), 0);
    quote(*s, kM1, QStringLiteral("ah"), QStringLiteral("A"), 0, {1.9, 1.9});
    emit s->changed();
    quote(*s, kM2, QStringLiteral("ah"), QStringLiteral("B"), 0, {1.9, 1.9});
    s->editDisplay([&](DisplaySettings& d) { d.market = QStringLiteral("ah+ou"); });
    // The new quote and the new market were not announced one by one; this single notification
    // brings in both.
    s->touch();
    EXPECT_EQ(m.rowCount(), 2);
    // The joined market has seven fixed columns, and the two matches bring one bookmaker each.
    EXPECT_EQ(m.columnCount(), 7 + 2);
    StoreFixture(*s).quotes.clear();
    // The quotes were cleared directly, so the counter is moved by hand; without it the model
    // would keep its two rows.
    ++StoreFixture(*s).dataRev;
    emit s->changed();
    EXPECT_EQ(m.rowCount(), 0);
}

} // namespace
