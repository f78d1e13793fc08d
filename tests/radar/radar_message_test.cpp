/*
 * Builds hits by hand and compares the push texts made from them, line by line, then checks the
 * request that carries a text to the main window. Each hit goes through radarMessage() with the
 * store, which supplies league, kick-off, live score and book names, and with an optional
 * settings-group index. Expected texts hold local times, so the clock and the time zone are fixed
 * before any text is built. The delivery tests replace the network with a function that answers at
 * once.
 */
#include "core/clock.h"
#include "core/store.h"
#include "radar/radar_message.h"
#include "support/store_fixture.h"

#include <gtest/gtest.h>
#include <ctime>

using namespace RadarMessage;

// True when radarMessage() accepts the record type. A type without an overload makes the concept
// false instead of breaking the build, which lets the second assertion demand a refusal.
template <class R>
concept Pushable = requires(const R& r, const Store& s)
{
    radarMessage(QString(), r, s, std::nullopt);
};
static_assert(Pushable<MisHit> && Pushable<EuRec> && Pushable<WaterRec> && Pushable<LineRec>);
static_assert(!Pushable<DashHit>, "dash hits have their own push text");

namespace {

constexpr qint64 kNow = 1750000000000; // 2025-06-15 23:06:40 in Shanghai
// Match ids have the form "date home v away"; the texts split the names out and join them with
// "vs".
const QString kMatch = QStringLiteral("06-15 Arsenal v Chelsea");

// Prices are decimal odds that include the stake. Hong Kong odds are one less, so 1.95 shows as
// 0.950.
QConstRef quote(const QString& mk, const QString& b, double l, Prices p)
{
    return std::make_shared<const Q>(kMatch, mk, b, l, p);
}

class RadarMessageText : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        qputenv("TZ", "Asia/Shanghai");
        // The C library reads TZ again here; without the call a zone cached earlier could remain
        // in use.
        tzset();
    }
    void SetUp() override
    {
        Clock::setFixed(kNow);
        StoreFixture(store).bookNames = {};
        // X alone has a display name, so any other book shows as its code.
        StoreFixture(store).bookNames.insert({QStringLiteral("X"), QStringLiteral("皇冠")});
        // Kick-off is in seconds while the clock is in milliseconds. One hour after kNow gives
        // 2025-06-16 00:06:40 in the texts.
        StoreFixture(store).metas[kMatch] = Meta{kNow / 1000 + 3600, QStringLiteral("英超")};
    }
    void TearDown() override
    {
        Clock::reset();
        StoreFixture(store).bookNames = {};
    }
    // Puts a running match into the store, received at the fixed time. The first two values of p
    // appear as the score, so {1, 0, 1} reads 1-0.
    void goLive(double minute, std::vector<double> p)
    {
        Live lv;
        lv.minute = minute;
        lv.p = std::move(p);
        lv.recvMs = kNow;
        StoreFixture(store).live[kMatch] = lv;
    }
    static QString lines(std::initializer_list<const char*> ls)
    {
        QStringList out;
        for (const char* l : ls)
            out << QString::fromUtf8(l);
        return out.join(u'\n');
    }

    Store store;
};

} // namespace

TEST_F(RadarMessageText, WaterHitOnTheUnder)
{
    WaterRec h;
    h.t = kNow;
    h.baseT = kNow - 60000;
    h.m = kMatch;
    h.mk = "ou";
    h.book = "X";
    h.line = 2.5;
    // Index 1 is the second side: the under for totals, the away team for a handicap.
    h.idx = 1;
    h.price = 1.85;
    h.base = 1.90;
    // The difference is not exactly -0.05 in binary; the text rounds it to three decimals. Its
    // sign agrees with the falling direction that is printed.
    h.delta = 1.85 - 1.90;
    EXPECT_EQ(
        radarMessage("water", h, store, std::nullopt).value(),
        lines({"升降水", "联赛：英超", "比赛：Arsenal vs Chelsea", "开赛时间：2025-06-16 00:06:40", "玩法：全场大小球",
               "公司：皇冠", "方向：降水  小球 2.5", "水位：0.900（香港盘） → 0.850（香港盘）", "变化：-0.050",
               "对比时间：2025-06-15 23:05:40", "出单时间：2025-06-15 23:06:40"}));
}

TEST_F(RadarMessageText, WaterSidesOfAHandicap)
{
    WaterRec h;
    h.t = h.baseT = kNow;
    h.m = kMatch;
    h.mk = "ah_all"; // an alternative line is labelled as its market
    h.book = "Z";    // no display name: the code
    h.line = -0.5;
    h.price = 1.95;
    h.base = 1.90;
    h.delta = 0.05;
    // Without match data the league and kick-off lines are left out altogether, not printed empty.
    StoreFixture(store).metas.clear();
    const QString home = radarMessage("water", h, store, std::nullopt).value();
    EXPECT_EQ(home,
              lines({"升降水", "比赛：Arsenal vs Chelsea", "玩法：全场让球", "公司：Z", "方向：升水  主队 让0.5",
                     "水位：0.900（香港盘） → 0.950（香港盘）", "变化：0.050", "对比时间：2025-06-15 23:06:40",
                     "出单时间：2025-06-15 23:06:40"}));
    // The line is stored from the home side. At -0.5 home gives half a goal, so the same hit on
    // side 1 reads as away receiving it; at 0 both sides read as level.
    h.idx = 1;
    EXPECT_TRUE(radarMessage("water", h, store, std::nullopt)->contains(QStringLiteral("方向：升水  客队 受让0.5")));
    h.line = 0;
    EXPECT_TRUE(radarMessage("water", h, store, std::nullopt)->contains(QStringLiteral("方向：升水  客队 平手")));
    h.idx = 0;
    EXPECT_TRUE(radarMessage("water", h, store, std::nullopt)->contains(QStringLiteral("方向：升水  主队 平手")));
}

TEST_F(RadarMessageText, LineHitInMalayOdds)
{
    store.editDisplay([&](DisplaySettings& d) { d.oddsFmt = "mix"; });
    store.editDisplay([&](DisplaySettings& d) { d.bookFmt.insert({QStringLiteral("X"), QStringLiteral("my")}); });
    goLive(30, {1, 0, 1});
    LineRec h;
    h.t = kNow;
    h.m = kMatch;
    h.mk = "ah";
    h.book = "X";
    // Quarter lines are written as a pair of neighbours: -0.75 becomes -0.5/1. The move from -0.5
    // is one step.
    h.line = -0.75;
    h.base = -0.5;
    h.up = true;
    h.steps = 1;
    h.prices = {2.25, 1.70};
    // "mix" resolves to X's own Malay format. Decimal 2.25 is 1.25 in Hong Kong odds, above 1, so
    // it turns into -1/1.25 = -0.800; 1.70 is 0.70 and stays positive.
    h.disp = "mix";
    EXPECT_EQ(
        radarMessage("line", h, store, 1).value(),
        lines({"升降盘", "设置组：2", "联赛：英超", "比赛：Arsenal vs Chelsea", "开赛时间：2025-06-16 00:06:40",
               "玩法：全场让球", "比赛进行：30分钟  比分 1-0", "公司：皇冠", "方向：升盘  1个盘", "盘口：-0.5 → -0.5/1",
               "两边水位：-0.800（马来盘） / 0.700（马来盘）", "出单时间：2025-06-15 23:06:40"}));
    // "hk" shows Hong Kong odds whatever the book's own format; a base time adds its line.
    h.disp = "hk";
    h.baseT = kNow - 120000;
    const QString hk = radarMessage("line", h, store, 0).value();
    EXPECT_TRUE(hk.contains(QStringLiteral("两边水位：1.250（香港盘） / 0.700（香港盘）")));
    EXPECT_TRUE(hk.endsWith(QStringLiteral("对比时间：2025-06-15 23:04:40\n出单时间：2025-06-15 23:06:40")));
}

TEST_F(RadarMessageText, MisHit)
{
    MisHit h;
    h.t = kNow;
    h.m = kMatch;
    h.mk = "ah";
    // The text takes the first price of a and the second price of b, as the two quotes back
    // opposite sides: home at 0.950 and away at 0.920.
    h.a = quote("ah", "X", 0, {1.95, 1.90});
    h.b = quote("ah_all", "Y", -0.5, {1.85, 1.92});
    h.gap = 0.5;
    h.minProfit = -145;
    h.maxProfit = 855;
    h.disp = "hk";
    EXPECT_EQ(radarMessage("mis", h, store, 0).value(),
              lines({"错盘雷达", "设置组：1", "联赛：英超", "比赛：Arsenal vs Chelsea", "开赛时间：2025-06-16 00:06:40",
                     "玩法：全场让球", "A网：皇冠  主队 平手  0.950（香港盘）", "B网：Y  客队 受让0.5  0.920（香港盘）",
                     "盘口差：0.5", "最低盈亏：-145.00  最高盈亏：855.00", "出单时间：2025-06-15 23:06:40"}));
    // A gap of 0.25 is written as a pair too, 0/0.5.
    h.gap = 0.25;
    h.mk = "ou_ht";
    h.a = quote("ou_ht", "X", 1.25, {2.30, 1.60});
    h.b = quote("ou_ht", "Y", 1.5, {1.90, 2.20});
    h.disp = "my";
    const QString totals = radarMessage("mis", h, store, 0).value();
    EXPECT_TRUE(totals.contains(QStringLiteral("玩法：半场大小球")));
    // Malay odds are rounded to two decimals before three are printed: 2.30 gives -1/1.30 =
    // -0.769, which becomes -0.77 and shows as -0.770. Likewise 2.20 gives -0.830.
    EXPECT_TRUE(totals.contains(QStringLiteral("A网：皇冠  大球 1/1.5  -0.770（马来盘）")));
    EXPECT_TRUE(totals.contains(QStringLiteral("B网：Y  小球 1.5  -0.830（马来盘）")));
    EXPECT_TRUE(totals.contains(QStringLiteral("盘口差：0/0.5")));
}

TEST_F(RadarMessageText, OneXTwoHit)
{
    EuRec h;
    h.t = kNow;
    h.m = kMatch;
    h.mk = "hh";
    h.line = -1;
    // Each quote backs one outcome: a the home win at 2.10, b the draw at 3.60, c the away win at
    // 4.0. The prices not used differ between the quotes, so taking an outcome from the wrong one
    // would show.
    h.a = quote("hh", "X", -1, {2.10, 3.3, 3.1});
    h.b = quote("hh", "Y", -1, {2.0, 3.60, 3.2});
    h.c = quote("hh", "X", -1, {2.10, 3.3, 4.0});
    h.profits = {-13, 8, 0};
    const QString hh = radarMessage("eu", h, store, 2).value();
    EXPECT_EQ(
        hh,
        lines({"胜平负雷达", "设置组：3", "联赛：英超", "比赛：Arsenal vs Chelsea", "开赛时间：2025-06-16 00:06:40",
               "玩法：让球胜平负", "让球盘口：-1", "主胜：皇冠  2.100（欧洲盘）", "平局：Y  3.600（欧洲盘）",
               "客胜：皇冠  4.000（欧洲盘）", "三种结果盈亏：-13.00 / 8.00 / 0.00", "出单时间：2025-06-15 23:06:40"}));
    // The line is still -1, so it is the market that decides whether the handicap line is printed.
    h.mk = "1x2";
    const QString plain = radarMessage("eu", h, store, 2).value();
    EXPECT_FALSE(plain.contains(QStringLiteral("让球盘口")));
    EXPECT_TRUE(plain.contains(QStringLiteral("玩法：全场胜平负")));
}

TEST_F(RadarMessageText, OddMatchIdsAndTypes)
{
    EuRec h;
    h.t = kNow;
    // The id has no " v " to split at, so all of it becomes the home name and the away name stays
    // empty. An unknown market is shown unchanged, with its suffix, and the text is built although
    // no quotes are set.
    h.m = "not a match id";
    h.mk = "weird_all";
    h.profits = {1, 2, 3};
    const QString text = radarMessage("eu", h, store, std::nullopt).value();
    EXPECT_TRUE(text.startsWith(QStringLiteral("胜平负雷达\n比赛：not a match id vs \n玩法：weird_all\n")));
    // An unknown radar type gives no text at all, even with a record that could be printed.
    EXPECT_FALSE(radarMessage("nope", h, store, std::nullopt));
}

TEST_F(RadarMessageText, NamesAndFormatters)
{
    EXPECT_EQ(radarName("dash"), "打水雷达");
    EXPECT_EQ(radarName("sim"), "策略雷达");
    EXPECT_EQ(radarName("hist"), "赔率历史");
    EXPECT_EQ(radarName("xyz"), "雷达");
    EXPECT_EQ(radarNames().size(), 7u);

    // Built from local time, so the expected hour holds in whichever zone the process runs.
    const qint64 nineFive = QDateTime(QDate(2025, 6, 15), QTime(9, 5, 0)).toMSecsSinceEpoch();
    EXPECT_EQ(hms(nineFive), "09:05:00");
    EXPECT_EQ(lg(store, kMatch), "英超");
    EXPECT_EQ(lg(store, "other"), "其他");
    EXPECT_EQ(mkLabel("ah_ht"), "让球(半)");
    EXPECT_EQ(mkLabel("ou"), "大小");
    EXPECT_EQ(mkLabel("ou_ht_all"), "大小(半)");
    // Kick-off has no seconds, so 00:06:40 is cut to 00:06.
    EXPECT_EQ(kick(store, kMatch), "06-16 00:06");
    // Match data passed in takes precedence over the store's, and a kick-off of 0 means none is
    // known. It also serves a match the store lacks.
    EXPECT_EQ(kick(store, kMatch, Meta{0, "x"}), "");
    EXPECT_EQ(kick(store, "other"), "");
    EXPECT_EQ(kick(store, "other", Meta{nineFive / 1000, "x"}), "06-15 09:05");
}

TEST(RadarNotify, PostCarriesTypeTextAndKey)
{
    const RelayPost post = notifyPost("mis", QStringLiteral("错盘雷达\n比赛：a vs b"), "k123");
    EXPECT_EQ(post.path, "/radar/notify");
    EXPECT_EQ(post.timeoutMs, 100000);
    EXPECT_TRUE(post.headers.contains(std::pair<QByteArray, QByteArray>("Authorization", "Bearer k123")));
    // Compared as parsed JSON, so key order and the escaping of line breaks do not matter.
    const Json body = Json::parse(post.body.toStdString());
    EXPECT_EQ(body, Json::parse(R"({"type":"mis","text":"错盘雷达\n比赛：a vs b"})"));
}

TEST(RadarNotify, TextsAreCappedWithoutSplittingAPair)
{
    const QString pair = QString::fromUtf8("😀"); // two UTF-16 units
    EXPECT_EQ(capNotifyText(QString(kMaxNotifyText, u'a')).size(), kMaxNotifyText);
    EXPECT_EQ(capNotifyText(QString(kMaxNotifyText + 5, u'a')).size(), kMaxNotifyText);
    // The pair starts on the last allowed unit. Cutting at the limit would keep half a character,
    // so the whole pair is dropped and the result is one unit short.
    const QString straddling = QString(kMaxNotifyText - 1, u'a') + pair + u'b';
    EXPECT_EQ(capNotifyText(straddling), QString(kMaxNotifyText - 1, u'a'));
    // notifyPost() applies the cap itself, so callers may hand over long texts.
    const RelayPost post = notifyPost("water", QString(20000, u'x'), "k");
    EXPECT_EQ(JsonUtil::toQ(Json::parse(post.body.toStdString())["text"].get<std::string>()).size(), kMaxNotifyText);
}

TEST(RadarNotify, DeliveryResults)
{
    // An empty result means delivered. A status such as 500 or 400 is judged before the body is
    // read; status 0, or a body that does not parse, counts as no connection to the main window.
    struct Case {
        int status;
        const char* body;
        const char* result;
    } cases[] = {
        {200, R"({"error":""})", ""},
        {200, "{}", ""},
        {200, R"({"error":"请先在主窗口“推送”中设置 Telegram 或邮箱"})", "请先在主窗口“推送”中设置 Telegram 或邮箱"},
        {500, "", "推送请求失败（HTTP 500）"},
        {400, "ok", "推送请求失败（HTTP 400）"},
        {200, "not json", "无法连接主窗口发送消息"},
        {0, "", "无法连接主窗口发送消息"},
    };
    for (const Case& c : cases) {
        // Starts with a value that no case expects, so a callback that never runs fails even where
        // the expected result is empty.
        QString got = QStringLiteral("unset");
        RelayPost seen;
        postRadarNotify(
            [&](const RelayPost& p, std::function<void(const PostAnswer&)> done) {
                seen = p;
                done({c.status, c.body});
            },
            "k", "eu", "text", [&](const QString& r) { got = r; });
        EXPECT_EQ(got, QString::fromUtf8(c.result)) << c.status << " " << c.body;
        EXPECT_EQ(seen.path, "/radar/notify");
    }
    QString got;
    // With no send function the callback still runs and reports a connection failure.
    postRadarNotify({}, "k", "eu", "text", [&](const QString& r) { got = r; });
    EXPECT_EQ(got, "无法连接主窗口发送消息");
}

TEST(RadarMessageClock, LocalTimesFollowSummerTime)
{
    // The zone belongs to the whole process, so it is kept here and put back at the end. A null
    // value means TZ was unset, which differs from being set but empty.
    const QByteArray old = qgetenv("TZ");
    qputenv("TZ", "Europe/London");
    tzset();
    // At 01:00 UTC on this day London clocks jump from 01:00 to 02:00, so one second separates
    // 00:59:59 from 02:00:00.
    const qint64 change = QDateTime(QDate(2025, 3, 30), QTime(1, 0), Qt::UTC).toMSecsSinceEpoch();
    EXPECT_EQ(hms(change - 1000), "00:59:59");
    EXPECT_EQ(hms(change), "02:00:00");
    Store store;
    StoreFixture(store).metas["m"] = Meta{change / 1000 + 3600, "L"};
    // One hour after the change is 02:00 UTC, which is 03:00 in summer time.
    EXPECT_EQ(kick(store, "m"), "03-30 03:00");
    if (old.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", old);
    tzset();
}
