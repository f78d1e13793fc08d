/*
 * Pins down the exact wording that Notifier gives to bet, void, radar and test messages. bet() and
 * dash() return filled-in samples, and a test changes just the fields it is about before comparing
 * the whole text or single lines after a split at newlines. Line order, spacing and rounding are
 * therefore part of the check. The texts also read the fixture's Store, for book names and, in
 * radar messages, for league, kickoff and live score. Where a text contains the current time,
 * Clock has to be fixed before the text is built.
 */
#include "alerts/notify.h"
#include "core/clock.h"
#include "core/store.h"
#include "support/store_fixture.h"

#include <QDateTime>
#include <gtest/gtest.h>

namespace {

// Qt reads a date and time given without a zone as local time. The epoch value thus varies with
// the machine's zone, while the text formatted back to local time stays the same everywhere.
qint64 localMs(int y, int mo, int d, int h, int mi, int s)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s)).toMSecsSinceEpoch();
}

// A match key is a date, a space and the two teams joined by " v ". The texts drop the date and
// show "vs" instead.
const QString kMatch = QStringLiteral("03-07 北城联 v 南港");

NotifyBet bet()
{
    NotifyBet b;
    b.m = kMatch;
    b.league = QStringLiteral("英超");
    b.mk = QStringLiteral("ah");
    b.sk = QStringLiteral("away");
    b.sl = QStringLiteral("客");
    // The line is written from the home side, whatever side is picked: -0.5 means home gives half
    // a goal, so this away bet reads as receiving 0.5.
    b.line = -0.5;
    // The price includes the stake. The text shows it in Hong Kong form, so 1.956 - 1 = 0.956,
    // printed as 0.96.
    b.price = 1.956;
    b.book = QStringLiteral("hg");
    b.ts = localMs(2024, 3, 7, 21, 5, 9);
    // Kickoff is in seconds while ts is in milliseconds, hence the division.
    b.kick = localMs(2024, 3, 7, 20, 0, 30) / 1000;
    b.planId = QStringLiteral("B");
    return b;
}

class NotifyText : public ::testing::Test {
protected:
    // The temporary fixture object writes into the store itself, so the name is still there after
    // the object is gone.
    void SetUp() override { StoreFixture(store).bookNames[QStringLiteral("hg")] = QStringLiteral("皇冠"); }
    // A fixed clock is shared by the whole process and would otherwise leak into later tests.
    void TearDown() override { Clock::reset(); }
    Store store;
};

} // namespace

TEST_F(NotifyText, DateTimeIsLocalWithLeadingZeros)
{
    EXPECT_EQ(Notifier::dt(localMs(2024, 3, 5, 7, 8, 9)), QStringLiteral("2024-03-05 07:08:09"));
    EXPECT_EQ(Notifier::dt(localMs(2025, 12, 31, 23, 59, 58)), QStringLiteral("2025-12-31 23:59:58"));
    EXPECT_EQ(Notifier::two(5), QStringLiteral("05"));
    // Padding sets a minimum width and cuts nothing off, so three digits stay three digits.
    EXPECT_EQ(Notifier::two(123), QStringLiteral("123"));
}

TEST_F(NotifyText, Titles)
{
    NotifyDash d;
    // Rules count from 0 in the data and from 1 in the text, so 2 is shown as 3.
    d.rule = 2;
    EXPECT_EQ(Notifier::betTitle(bet()), QStringLiteral("云帆观澜 · 出单 · 方案B"));
    EXPECT_EQ(Notifier::voidTitle(bet()), QStringLiteral("云帆观澜 · 无效注单已作废 · 方案B"));
    EXPECT_EQ(Notifier::dashTitle(d), QStringLiteral("云帆观澜 · 打水雷达 · 对打规则 3"));
    EXPECT_EQ(Notifier::testTitle(), QStringLiteral("云帆观澜 · 测试"));
}

TEST_F(NotifyText, WholeBetText)
{
    EXPECT_EQ(Notifier::betText(bet(), store),
              QStringLiteral("联赛：英超\n"
                             "比赛：北城联 vs 南港\n"
                             "开赛时间：2024-03-07 20:00\n"
                             "投注：让球  南港  受让0.5\n"
                             "赔率：0.96（港盘）  公司：皇冠\n"
                             "出单时间：2024-03-07 21:05:09"));
}

// Quarter lines are printed as the two half lines around them: 0.75 becomes 0.5/1 and 1.25 becomes
// 1/1.5. For handicaps the sign decides who gives, seen from the picked side: -1.0 gives for home,
// -0.5 receives for away. The "strong" pick has no team of its own and shows its label, and totals
// show the bare number.
TEST_F(NotifyText, BetPicks)
{
    const struct {
        const char* mk;
        const char* sk;
        const char* sl;
        double line;
        const char* pick;
    } rows[] = {
        {"ah", "away", "客", -0.5, "让球  南港  受让0.5"},
        {"ah", "away", "客", 0.75, "让球  南港  让0.5/1"},
        {"ah", "home", "主", 0, "让球  北城联  平手"},
        {"ah", "away", "客", 0, "让球  南港  平手"},
        {"ah", "home", "主", -1.0, "让球  北城联  让1"},
        {"ah_ht", "home", "主", 0.25, "半场让球  北城联  受让0/0.5"},
        {"ah", "strong", "强队", -0.5, "让球  强队  让0.5"},
        {"ou", "over", "大", 2.5, "大小球  大  2.5"},
        {"ou_ht", "under", "小", 1.25, "半场大小球  小  1/1.5"},
    };
    for (const auto& r : rows) {
        NotifyBet b = bet();
        b.mk = QString::fromLatin1(r.mk);
        b.sk = QString::fromLatin1(r.sk);
        b.sl = QString::fromUtf8(r.sl);
        b.line = r.line;
        const QStringList lines = Notifier::betText(b, store).split(u'\n');
        // Searching the list of lines matches a whole line, so extra text before or after the pick
        // fails too.
        EXPECT_TRUE(lines.contains(QStringLiteral("投注：") + QString::fromUtf8(r.pick)))
            << r.mk << " " << r.sk << " " << r.line << ": " << Notifier::betText(b, store).toStdString();
    }
}

// The progress line is left out when the minute and both goals are all zero. A goal at minute 0 is
// enough to bring it back.
TEST_F(NotifyText, BetOptionalLines)
{
    const struct {
        int minute, h, a;
        const char* line; // "" for none
    } rows[] = {
        {0, 0, 0, ""},
        {0, 1, 0, "比赛进行：0分钟  比分 1-0"},
        {37, 0, 0, "比赛进行：37分钟  比分 0-0"},
        {88, 2, 3, "比赛进行：88分钟  比分 2-3"},
    };
    for (const auto& r : rows) {
        NotifyBet b = bet();
        b.minute = r.minute;
        b.h = r.h;
        b.a = r.a;
        const QStringList lines = Notifier::betText(b, store).split(u'\n');
        const auto it = std::find_if(lines.begin(), lines.end(),
                                     [](const QString& l) { return l.startsWith(QStringLiteral("比赛进行")); });
        // Qt treats a null and an empty QString as equal, so a missing line needs no separate
        // branch.
        EXPECT_EQ(it == lines.end() ? QString() : *it, QString::fromUtf8(r.line)) << r.minute;
    }

    // Without league and kickoff two of the six lines vanish, which leaves four. A name without "
    // v " is shown whole, and a book the store has no name for is printed as given.
    NotifyBet bare = bet();
    bare.m = QStringLiteral("友谊赛");
    bare.league.clear();
    bare.kick = 0;
    bare.book = QStringLiteral("立博");
    const QStringList lines = Notifier::betText(bare, store).split(u'\n');
    EXPECT_EQ(lines.value(0), QStringLiteral("比赛：友谊赛"));
    EXPECT_EQ(lines.value(1), QStringLiteral("投注：让球    受让0.5")); // no away team to name
    EXPECT_EQ(lines.value(2), QStringLiteral("赔率：0.96（港盘）  公司：立博"));
    EXPECT_EQ(lines.size(), 4);
}

TEST_F(NotifyText, VoidText)
{
    NotifyBet b = bet();
    // Just the reason inside the parentheses reaches the message; the word in front of them is
    // dropped.
    b.result = QStringLiteral("作废(进球前1分钟内出单，已进球)");
    EXPECT_EQ(Notifier::voidText(b, store),
              QStringLiteral("这张单无效，已作废：进球前1分钟内出单，已进球\n\n") + Notifier::betText(b, store));
}

TEST_F(NotifyText, TestMessage)
{
    Clock::setFixed(localMs(2024, 3, 7, 21, 5, 9));
    EXPECT_EQ(Notifier::testText(),
              QStringLiteral("这是一条测试消息。收到它，说明推送设置正确。\n发送时间：2024-03-07 21:05:09"));
}

namespace {
NotifyDash dash()
{
    NotifyDash d;
    d.m = kMatch;
    d.mk = QStringLiteral("ah");
    d.type = QStringLiteral("live_ah");
    d.rule = 0;
    d.bookA = QStringLiteral("hg");
    d.bookB = QStringLiteral("澳门");
    // Side 0 puts leg A on home, or on over for totals, and leg B takes the opposite. The line is
    // again the home side's, so -0.25 reads as giving for A and receiving for B.
    d.side = 0;
    d.line = -0.25;
    d.oddsA = 0.956;
    d.oddsB = -0.9;
    d.fmtA = QStringLiteral("hk");
    d.fmtB = QStringLiteral("my");
    d.total = 2.046;
    d.winIfA = 12.344;
    d.winIfB = -3.5;
    d.t = localMs(2024, 3, 7, 21, 6, 0);
    return d;
}
} // namespace

TEST_F(NotifyText, WholeDashText)
{
    // Fixed before recvMs is derived below, so that the age of the live data is exactly 20 seconds
    // when the text is built.
    Clock::setFixed(localMs(2024, 3, 7, 21, 6, 0));
    StoreFixture(store).metas[kMatch] = Meta{localMs(2024, 3, 7, 20, 0, 30) / 1000, QStringLiteral("英超")};
    Live live;
    live.minute = 60;
    live.p = {1, 0, 3};
    live.recvMs = Clock::nowMs() - 20000; // 60' 20" now
    StoreFixture(store).live[kMatch] = live;
    EXPECT_EQ(Notifier::dashText(dash(), store),
              QStringLiteral("对打规则 1：皇冠 VS 澳门\n"
                             "联赛：英超\n"
                             "比赛：北城联 vs 南港\n"
                             "开赛时间：2024-03-07 20:00:30\n"
                             "类型：滚球让球\n"
                             "比赛进行：60分钟  比分 1-0\n"
                             "A网：皇冠  北城联 让0/0.5  0.96（香港盘）\n"
                             "B网：澳门  南港 受让0/0.5  -0.90（马来盘）\n"
                             "总水：2.05\n"
                             "A赢盈亏：12.34  B赢盈亏：-3.50\n"
                             "出单时间：2024-03-07 21:06:00"));
}

TEST_F(NotifyText, DashWithoutStoreDataAndOtherLegs)
{
    // This test puts no league, kickoff or live data in the store, so three of the eleven lines
    // drop out and eight remain. An unknown type falls back to the name of the market, and when
    // that is unknown as well the raw word is shown.
    NotifyDash d = dash();
    d.m = QStringLiteral("友谊赛");
    d.type = QStringLiteral("odd");
    d.mk = QStringLiteral("ah_ht");
    QStringList lines = Notifier::dashText(d, store).split(u'\n');
    EXPECT_EQ(lines.value(1), QStringLiteral("比赛：友谊赛 vs "));
    EXPECT_EQ(lines.value(2), QStringLiteral("类型：半场让球"));
    EXPECT_EQ(lines.value(3), QStringLiteral("A网：皇冠  友谊赛 让0/0.5  0.96（香港盘）"));
    EXPECT_EQ(lines.value(4), QStringLiteral("B网：澳门   受让0/0.5  -0.90（马来盘）"));
    EXPECT_EQ(lines.size(), 8);

    d.mk = QStringLiteral("odd");
    EXPECT_EQ(Notifier::dashText(d, store).split(u'\n').value(2), QStringLiteral("类型：odd"));

    // Totals, with leg A on the under side.
    d = dash();
    d.type = QStringLiteral("pre_ou");
    d.mk = QStringLiteral("ou");
    d.side = 1;
    // Both legs of a total share one line, 2.75 shown as 2.5/3, because neither side gives
    // anything.
    d.line = 2.75;
    lines = Notifier::dashText(d, store).split(u'\n');
    EXPECT_EQ(lines.value(2), QStringLiteral("类型：单式大小"));
    EXPECT_EQ(lines.value(3), QStringLiteral("A网：皇冠  小球 2.5/3  0.96（香港盘）"));
    EXPECT_EQ(lines.value(4), QStringLiteral("B网：澳门  大球 2.5/3  -0.90（马来盘）"));

    // A level line, with leg A on the away side.
    d = dash();
    d.side = 1;
    d.line = 0;
    lines = Notifier::dashText(d, store).split(u'\n');
    EXPECT_EQ(lines.value(3), QStringLiteral("A网：皇冠  南港 平手  0.96（香港盘）"));
    EXPECT_EQ(lines.value(4), QStringLiteral("B网：澳门  北城联 平手  -0.90（马来盘）"));
}
