/*
 * Checks how the bookmaker list is put together and how edits to it reach the store. listFor
 * merges the server's list, the board's quotes and the display settings into ordered codes.
 * BooksState then takes such codes, lets rows be ticked, moved and given a format on its own
 * copies, and writes them to the store only in confirm().
 */
#include "board/books_model.h"
#include "board_fixture.h"
#include "support/store_fixture.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace boardtest;

namespace {

const QString kM = QStringLiteral("03-07 A v B");

TEST(Books, ServerListAloneIsListedInItsOrder)
{
    // X is quoted on the board, Y is hidden and Z, q and p are only in the user's order; with a
    // server list present none of them may appear, and the repeated b1 appears once.
    auto s = store();
    quote(*s, kM, QStringLiteral("ah"), QStringLiteral("X"), 0, {1.9, 1.9});
    s->editDisplay([&](DisplaySettings& d) { d.hiddenBooks.insert(QStringLiteral("Y")); });
    StoreFixture(*s).serverBooks = {QStringLiteral("b1"), QStringLiteral("b2"), QStringLiteral("b1"),
                                    QStringLiteral("b3")};
    s->editDisplay([&](DisplaySettings& d) {
        d.bookOrder = {QStringLiteral("Z"), QStringLiteral("q"), QStringLiteral("p"), QStringLiteral("b3")};
    });
    // b3 is in the user's order at index 3, before b1 (only the first of the server list: 500).
    EXPECT_EQ(BooksState::listFor(*s), (QStringList{"b3", "b1", "b2"}));
    StoreFixture(*s).serverBooks.clear();
}

TEST(Books, WithoutServerListBoardThenHiddenThenOrdered)
{
    // With no server list the codes are gathered from three places: X from the board, H from the
    // hidden set, O from the user's order.
    auto s = store();
    quote(*s, kM, QStringLiteral("ah"), QStringLiteral("X"), 0, {1.9, 1.9});
    s->editDisplay([&](DisplaySettings& d) { d.hiddenBooks.insert(QStringLiteral("H")); });
    s->editDisplay([&](DisplaySettings& d) { d.bookOrder = {QStringLiteral("O")}; });
    // O has key 0; X and H have 999 and sort by code.
    EXPECT_EQ(BooksState::listFor(*s), (QStringList{"O", "H", "X"}));
}

TEST(Books, ConfirmWritesTheCopiesAndSwitchesToMixedFormat)
{
    struct Case {
        const char* global;
        bool chooseFmt;
        const char* after;
    };
    // Choosing a format for one book turns the global format into "mix" whatever it was; the last
    // case chooses none, so "hk" stays and no book format is written.
    const Case cases[] = {{"hk", true, "mix"}, {"my", true, "mix"}, {"mix", true, "mix"}, {"hk", false, "hk"}};
    for (const Case& c : cases) {
        auto s = store();
        s->editDisplay([&](DisplaySettings& d) { d.oddsFmt = QString::fromLatin1(c.global); });
        BooksState st(*s, {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")});
        EXPECT_EQ(st.selected(), QStringLiteral("A"));
        st.setTicked(QStringLiteral("B"), false);
        EXPECT_EQ(st.selected(), QStringLiteral("B")); // ticking selects the row
        if (c.chooseFmt)
            st.setFmt(QStringLiteral("my"));
        st.move(+1);
        EXPECT_EQ(st.names(), (QStringList{"A", "C", "B"}));
        EXPECT_TRUE(s->display().hiddenBooks.empty()); // nothing before confirm
        // The spy and the revision start after the setup edits, so the single signal and single
        // step belong to confirm() alone.
        QSignalSpy spy(s.get(), &Store::changed);
        const qint64 rev = s->touchRev();
        st.confirm();
        EXPECT_EQ(spy.size(), 1);
        EXPECT_EQ(s->touchRev(), rev + 1);
        EXPECT_TRUE(s->display().hiddenBooks.contains(QStringLiteral("B")));
        EXPECT_EQ(s->display().bookOrder, (QStringList{"A", "C", "B"}));
        EXPECT_EQ(s->display().oddsFmt, QString::fromLatin1(c.after)) << c.global;
        EXPECT_EQ(s->display().bookFmt.contains(QStringLiteral("B")), c.chooseFmt);
    }
}

TEST(Books, MovesAllAndCounts)
{
    auto s = store();
    BooksState st(*s, {QStringLiteral("A"), QStringLiteral("B")});
    EXPECT_FALSE(st.canUp());
    EXPECT_TRUE(st.canDown());
    EXPECT_EQ(st.positionText(), QStringLiteral("当前位于第 1 位，列表顺序同步到主界面"));
    st.move(-1); // nothing
    EXPECT_EQ(st.names(), (QStringList{"A", "B"}));
    st.move(+1);
    EXPECT_TRUE(st.canUp());
    EXPECT_FALSE(st.canDown());
    EXPECT_TRUE(st.allTicked());
    st.setAll(false);
    EXPECT_EQ(st.countText(), QStringLiteral("已选择 0 / 2"));
    st.confirm();
    EXPECT_EQ(s->display().hiddenBooks.size(), 2u);

    auto e = store();
    e->editDisplay([&](DisplaySettings& d) { d.hiddenBooks.insert(QStringLiteral("K")); });
    e->editDisplay([&](DisplaySettings& d) { d.bookOrder = {QStringLiteral("K")}; });
    // An empty list has no selection and does not count as all ticked. Confirming it empties the
    // order but keeps K hidden, as K was not among the listed books.
    BooksState empty(*e, {});
    EXPECT_TRUE(empty.selected().isEmpty());
    EXPECT_FALSE(empty.allTicked());
    empty.confirm();
    EXPECT_TRUE(e->display().bookOrder.isEmpty());
    EXPECT_TRUE(e->display().hiddenBooks.contains(QStringLiteral("K")));
}

} // namespace
