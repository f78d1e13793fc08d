#include "board/board_text.h"
#include "board/match_card_model.h"

#include <gtest/gtest.h>

using namespace BoardText;

TEST(BoardText, LeagueColourIsStableHsl)
{
    EXPECT_EQ(leagueColor(QStringLiteral("abc")), 0xFF303CA6u); // hue 234: 48, 60, 166
    EXPECT_EQ(leagueColor(QString()), 0xFFA63030u);             // hue 0: 166, 48, 48
    EXPECT_EQ(leagueColor(QStringLiteral("英格兰超级联赛")), leagueColor(QStringLiteral("英格兰超级联赛")));
    EXPECT_EQ(leagueColor(QStringLiteral("x")) >> 24, 0xFFu);
}

TEST(BoardText, HandicapWords)
{
    struct Case {
        bool known;
        double line;
        const char* text;
    };
    const Case cases[] = {{true, -0.75, "*半/一"}, {true, 0, "平手"},       {true, 5.5, "5.5"}, {false, 1, ""},
                          {true, 4, "四球"},       {true, 1.25, "一/球半"}, {true, 5, "5.0"}};
    for (const Case& c : cases)
        EXPECT_EQ(hcpText(c.known, c.line), QString::fromUtf8(c.text)) << c.line;
}

TEST(BoardText, HoverCardPlacement)
{
    struct Case {
        int px, py, cw, sw, sh;
        int left, top;
        int h = 0; // the card's height, when known
    };
    const Case cases[] = {
        {100, 200, 86, 1600, 900, 192, 190},      // right of the cell
        {1400, 200, 86, 1600, 900, 1014, 190},    // near the right edge: left of the cell
        {200, 5, 86, 1600, 900, 292, 8},          // never above 8
        {100, 880, 86, 1600, 900, 192, 780},      // at most 120 above the bottom
        {10, 50, 86, 300, 100, 4, 8},             // window smaller than the card: no failure
        {100, 200, 86, 1600, 900, 192, 190, 500}, // fits where it is
        {100, 600, 86, 1600, 900, 192, 392, 500}, // moved up to end 8 above the bottom
        {100, 880, 86, 1600, 900, 192, 392, 500}, // from the lowest row too
        {100, 600, 86, 1600, 900, 192, 8, 884},   // as tall as the window allows: at the top
        {100, 600, 86, 1600, 300, 192, 8, 284},   // taller than a small window: cut, never above 8
    };
    for (const Case& c : cases) {
        const CardPos p = hoverCardPos(c.px, c.py, c.cw, 380, c.sw, c.sh, c.h);
        EXPECT_EQ(p.left, c.left) << c.px << "," << c.py;
        EXPECT_EQ(p.top, c.top) << c.px << "," << c.py;
    }
    EXPECT_EQ(safeClamp(5, 10, 2), 10); // crossed range: lo wins, no assertion
}

TEST(BoardText, MenuTextsKeepAmpersands)
{
    EXPECT_EQ(menuEscaped(QStringLiteral("隐藏联赛：A&B")), QStringLiteral("隐藏联赛：A&&B"));
}

TEST(MatchCardText, MinutesEventsAndSubstitutions)
{
    TLine e;
    e.minute = 90;
    e.extra = 3;
    EXPECT_EQ(MatchCardText::minuteText(e), QStringLiteral("90'+3"));
    e.extra = 0;
    EXPECT_EQ(MatchCardText::minuteText(e), QStringLiteral("90'"));
    e.kind = 8;
    e.text = QStringLiteral("张三");
    EXPECT_EQ(MatchCardText::eventText(e), QStringLiteral("张三（乌龙）"));

    struct Case {
        const char* text;
        const char* on;
        const char* off;
    };
    const Case cases[] = {
        {"李四↑王五↓", "李四", "王五"},
        {"李四 (换下: 王五)", "李四", "王五"},
        {"李四（被换：王五）", "李四", "王五"},
        {"李四 上场", "李四 上场", ""},
    };
    for (const Case& c : cases) {
        const auto sub = MatchCardText::splitSub(QString::fromUtf8(c.text));
        EXPECT_EQ(sub.on, QString::fromUtf8(c.on)) << c.text;
        EXPECT_EQ(sub.off, QString::fromUtf8(c.off)) << c.text;
    }
}

TEST(MatchCardText, StatRowsSkipNegativePairsAndNeverLoseABar)
{
    // possession 55/45, attacks -1/3 (skipped), dangerous 0/0, shots 10/0
    const auto rows = MatchCardText::statRows({55, 45, -1, 3, 0, 0, 10, 0, 7});
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].label, QStringLiteral("控球"));
    EXPECT_EQ(rows[0].home, QStringLiteral("55%"));
    EXPECT_EQ(rows[0].homeWeight, 550);
    EXPECT_EQ(rows[1].label, QStringLiteral("危险进攻"));
    EXPECT_EQ(rows[1].homeWeight, 500);
    EXPECT_EQ(rows[2].homeWeight, 999);
    EXPECT_EQ(rows[2].awayWeight, 1);
}
