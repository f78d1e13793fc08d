/*
 * Pins the JSON form of the radar alert records by encoding hand-built records, decoding the
 * result and comparing both ends. The dash tests share one sample hit: its key order and
 * positional arrays are compared as text, and copies of its tree are then damaged to show which
 * losses decodeDash tolerates and which make it return no record. The other record kinds get
 * shorter round trips that stress defaults and fields rebuilt from the quotes. The last test holds
 * the direct text writer to the tree encoder's output.
 */
#include "radar/radar_records.h"

#include <gtest/gtest.h>

using namespace RadarRecords;

namespace {

QConstRef quote(const QString& m, const QString& mk, const QString& b, double l, Prices p, const QString& i = {})
{
    return std::make_shared<const Q>(m, mk, b, l, p, i);
}

DashHit sampleDash()
{
    DashHit h;
    h.t = 1700000000123;
    h.key = "0|X|Y|01-02 甲 v 乙|live_ah|-0.25|1";
    h.m = "01-02 甲 v 乙";
    h.mk = "ah";
    h.type = "live_ah";
    h.score = "1-0";
    h.rule = 0;
    h.a = quote(h.m, "ah", "X", -0.25, {1.9, 2.0}, "txt");
    h.b = quote(h.m, "ah_all", "Y", -0.25, {1.95, 1.95});
    h.side = 1;
    h.line = -0.25;
    h.oddsA = 1.0;
    h.oddsB = 0.95;
    h.total = 1.95;
    h.fmtA = "hk";
    h.fmtB = "my";
    h.stake = dashStake("A", 1, 1.0, 0.95, 1000, 1, 1, 0.01, 0);
    return h;
}

void expectSameQuote(const QConstRef& a, const QConstRef& b)
{
    // A fatal assertion leaves just this helper, which keeps a null pointer from being
    // dereferenced; the calling test goes on. Contents are compared because decoding builds new
    // quotes.
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->m, b->m);
    EXPECT_EQ(a->mk, b->mk);
    EXPECT_EQ(a->b, b->b);
    EXPECT_EQ(a->l, b->l);
    EXPECT_EQ(a->p, b->p);
    EXPECT_EQ(a->i, b->i);
}

} // namespace

TEST(RadarRecords, DashRoundTrip)
{
    const DashHit h = sampleDash();
    const Json j = encodeAlert(h);
    EXPECT_EQ(JsonUtil::dump(j).rfind(R"({"t":1700000000123,"key":"0|X|Y|01-02 甲 v 乙|live_ah|)", 0), 0u);
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it)
        keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"t", "key", "mk", "a", "b", "v", "type", "score", "s"}));
    EXPECT_EQ(JsonUtil::dump(j["a"]), R"({"m":"01-02 甲 v 乙","mk":"ah","b":"X","l":-0.25,"p":[1.9,2.0],"i":"txt"})");
    // Position is the format here: rule, side, line, oddsA, oddsB, total, fmtA, fmtB. Rule and
    // side are integers, while a whole odds value keeps its decimal as 1.0.
    EXPECT_EQ(JsonUtil::dump(j["v"]), R"([0,1,-0.25,1.0,0.95,1.95,"hk","my"])");

    auto back = decodeDash(j);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->t, h.t);
    EXPECT_EQ(back->key, h.key);
    // No top-level m is among the nine keys, so decoding has to recover it from inside the record.
    EXPECT_EQ(back->m, h.m);
    EXPECT_EQ(back->type, h.type);
    EXPECT_EQ(back->score, h.score);
    EXPECT_EQ(back->side, 1);
    EXPECT_EQ(back->fmtB, "my");
    EXPECT_EQ(back->stake.stakeB, h.stake.stakeB);
    EXPECT_EQ(back->stake.winIfB, h.stake.winIfB);
    EXPECT_EQ(back->end, 0);
    EXPECT_EQ(back->why, "");
    expectSameQuote(back->a, h.a);
    expectSameQuote(back->b, h.b);
    EXPECT_EQ(JsonUtil::dump(encodeAlert(*back)), JsonUtil::dump(j));
}

TEST(RadarRecords, DashDecodingFailsAsAWhole)
{
    const Json good = encodeAlert(sampleDash());
    auto with = [&](auto edit) {
        Json j = good;
        edit(j);
        return decodeDash(j).has_value();
    };
    EXPECT_TRUE(with([](Json& j) {
        j.erase("type");
        j.erase("score");
    }));
    EXPECT_EQ(decodeDash([&] {
                  Json j = good;
                  j.erase("type");
                  return j;
              }())
                  ->type,
              "");
    EXPECT_TRUE(with([](Json& j) { j["s"].push_back(9.0); }));
    EXPECT_FALSE(with([](Json& j) { j["s"].erase(7); }));
    EXPECT_FALSE(with([](Json& j) { j["s"][0] = "1"; }));
    // A whole number stored as a real is refused: t and the rule at v[0] must be JSON integers.
    EXPECT_FALSE(with([](Json& j) { j["t"] = 5.0; }));
    EXPECT_FALSE(with([](Json& j) { j["v"][0] = 0.0; }));
    EXPECT_FALSE(with([](Json& j) { j["v"].erase(7); }));
    EXPECT_FALSE(with([](Json& j) { j["a"] = "quote"; }));
    EXPECT_FALSE(with([](Json& j) { j["a"]["l"] = "x"; }));
    EXPECT_FALSE(with([](Json& j) { j.erase("key"); }));
    EXPECT_FALSE(decodeDash(Json::array()).has_value());
}

TEST(RadarRecords, OtherRecordKinds)
{
    MisHit mis;
    mis.t = 5;
    mis.key = "0|m|ah|X|0.0|Y|-0.5";
    mis.mk = "ah";
    mis.a = quote("m", "ah", "X", 0, {1.95, 1.9});
    mis.b = quote("m", "ah", "Y", -0.5, {1.9, 1.9});
    mis.moveA = -1;
    mis.disp = "my";
    Json mj = encodeAlert(mis);
    auto m2 = decodeMis(mj);
    ASSERT_TRUE(m2);
    EXPECT_EQ(m2->m, "m");
    EXPECT_EQ(m2->moveA, -1);
    EXPECT_EQ(m2->disp, "my");
    // disp sits at v[10] and may be missing: the reader then falls back to hk, here in place of
    // my.
    mj["v"].erase(10);
    EXPECT_EQ(decodeMis(mj)->disp, "hk");

    LineRec line;
    line.t = 7;
    line.row = quote("m", "ou", "", 2.75, {1.9, 1.9});
    line.line = 2.75;
    line.base = 2.5;
    line.up = true;
    line.prices = {1.9, 1.9};
    line.disp = "hk";
    Json lj = encodeAlert(line);
    // A missing baseT holds its place as null, so the later positions do not shift, and a second
    // encoding must not turn it into 0.
    EXPECT_TRUE(lj["v"][0].is_null());
    auto l2 = decodeLine(lj);
    ASSERT_TRUE(l2);
    EXPECT_FALSE(l2->baseT);
    EXPECT_EQ(l2->book, "");
    EXPECT_EQ(l2->mk, "ou");
    EXPECT_TRUE(encodeAlert(*l2)["v"][0].is_null());
    lj["v"].erase(8);
    EXPECT_EQ(decodeLine(lj)->disp, "mix");

    WaterRec w;
    w.t = 9;
    w.baseT = 3;
    w.idx = 1;
    w.row = quote("m", "ah", "X", 0, {1.8, 2.0});
    Json wj = encodeAlert(w);
    ASSERT_TRUE(decodeWater(wj));
    EXPECT_EQ(decodeWater(wj)->book, "X");
    wj["v"][2] = 1.0;
    EXPECT_FALSE(decodeWater(wj));

    EuRec eu;
    eu.t = 11;
    eu.key = "0|m|1x2|0.0";
    eu.mk = "1x2";
    eu.a = quote("m", "1x2", "X", 0, {2.5, 3.2, 3.0});
    eu.b = eu.a;
    eu.c = quote("m", "1x2", "Z", 0, {2.4, 3.1, 3.3});
    // The figures agree with the prices: of 1000 staked, 400 x 2.5 returns 1000, 300 x 3.2 returns
    // 960 and 300 x 3.3 returns 990, hence profits of 0, -40 and -10.
    eu.stakes = {400, 300, 300};
    eu.profits = {0, -40, -10};
    auto e2 = decodeEu(encodeAlert(eu));
    ASSERT_TRUE(e2);
    EXPECT_EQ(e2->stakes, eu.stakes);
    EXPECT_EQ(e2->c->b, "Z");

    EXPECT_EQ(lineText(2), "2.0");
    EXPECT_EQ(lineText(-0.25), "-0.25");
    EXPECT_FALSE(radarNumbers(Json::parse(R"([1, "2"])")));
}

TEST(RadarRecords, DirectDashTextEqualsTheTreeForm)
{
    DashHit h = sampleDash();
    std::vector<DashHit> hits{h};
    h.key = "q\"uote\\ back\x01 tab\t 中";
    h.line = 1e-5;
    h.oddsA = -0.0;
    h.total = 1e21;
    // NaN has no JSON number form, and 0.1 + 0.2 below needs 17 significant digits to survive, so
    // these values catch a writer that formats doubles differently from the tree.
    h.stake.winIfA = std::nan("");
    h.a = quote("m\n", "ah", "", 0.1 + 0.2, {}, "\x1f");
    h.b = nullptr;
    hits.push_back(h);
    for (const DashHit& x : hits) {
        std::string text;
        appendDashJson(text, x);
        EXPECT_EQ(text, JsonUtil::dump(encodeAlert(x)));
    }
}
