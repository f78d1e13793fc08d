// The mirror's decode of a pulled state document: odd but valid bets read as they always did.
#include "sim/engine.h"
#include "sim/indicators.h"
#include "sim/stats.h"

#include <gtest/gtest.h>
#include <cmath>
#include <cstdio>

namespace {

// Strange spellings of valid JSON: escapes, surrogate pairs, exponents, duplicate keys (the last
// value counts), an escaped "bets" and "snap" key, blanks inside a snapshot, missing and null
// optional fields, texts given as other kinds.
const char kOdd[] =
    R"({"rev":4,"log":"l\u00f6g","bets":[{"bad":1}],"path":"C:\\data","sb":["皇冠"],"bn":{"皇冠":"crown"},
 "jc":{"m":"足彩"},"first":false,"plans":[],"ph":"0-2914",
 "b\u0065ts":[
  {"id":1767000000000001,"plan":"A","m":"12-01 主队\u0041 v \"客\"\\队 \ud83d\ude00\/\b\f\n\r\t\u0001\u007f","league":"Ligue \u00e9t\u00E9",
   "mk":"ah","book":"皇冠","sk":"home","sl":"主队","line":-2.5e-1,"price":1.95E0,"stake":1e3,"ts":1.767e12,"kick":-0,
   "minute":45.7,"h":1,"a":0,
   "snap": { "ind" : {"price":9.5e-1, "minute":45, "lineDiff":-0.0, "dashRate":1E2, "unknownKey":3, "preAh":null,
                      "xAhGap":"1.5", "totalWater":1, "totalWater":2.50, "onDiff":1e21, "offTotal":0.1e-5 },
             "books":{"皇冠":{"l":-0.25,"p":[1.95,2.0e0]},"澳\u95e8":{"l":0,"p":[]}},
             "strongHome":true,"plan":"A",
             "planCfg":{"mode":"live","side":"strong","conds":[{"k":"minute","min":1.0e1,"deep":[[],{},[1,[2,[3,{"x":null}]]]]}]},
             "reverse":false,"weekday":3.0,"kickHour":20,"reverse":true },
   "status":"settled","result":"赢半","profit":4.75e2,"fh":2.9,"fa":-1},
  {"id":18446744073709551615,"plan":5,"m":{"x":[1,2]},"mk":"ou","book":"b","sk":"over","sl":"大球","line":2.75,"price":2,
   "stake":100,"ts":9223372036854775807,"kick":0,"minute":0,"h":0,"a":0},
  {"id":-3,"plan":null,"m":"m","league":"","mk":"ou_ht","book":"b","sk":"under","sl":"小球","line":1,"price":1.5,"stake":0.1,
   "ts":1,"kick":1,"minute":1,"h":0,"a":0,"snap":null,"status":null,"profit":null,"fh":null},
  {"id":7,"id":8,"plan":"B","m":"m2","league":"L","mk":"ah","book":"b","sk":"away","sl":"客队","line":0.5,"price":1.8,
   "stake":10,"ts":2,"kick":2,"minute":2,"h":0,"a":0,
   "sn\u0061p":{"ind":{"minute":1e-320,"price":123456789012345678},
                "ind":{"minute":-1.5e-7,"price":18446744073709551615,"dashRate":-9223372036854775808,"mi\u006eute":4},
                "planCfg":{"mode":5,"side":["x"]},"weekday":"3"},
   "status":"void","result":"进球作废"},
  {"id":9,"plan":"C","m":"m3","league":"L","mk":"ou","book":"b","sk":"over","sl":"大球","line":2.5,"price":1.9,
   "stake":10,"ts":3,"kick":3,"minute":0,"h":0,"a":0,"snap":{},
   "snap":{"ind":[1,2],"planCfg":{"mode":"pre"},"reverse":1,"weekday":7.9}}
 ]})";

// Cases the strict parser refuses, read as before through the lenient one: an integer beyond
// 64 bits and a text that is not valid UTF-8.
const char kBigInt[] =
    R"({"rev":1,"bets":[{"id":1,"plan":"A","m":"m","league":"L","mk":"ah","book":"b","sk":"home","sl":"主队",
 "line":0,"price":2,"stake":1,"ts":1,"kick":0,"minute":0,"h":0,"a":0,
 "snap":{"ind":{"price":123456789012345678901234567890,"minute":3},"reverse":false}}]})";

// Spells out a document whose bad bytes sit in two places: the bet's own "m" text and a key inside
// its snapshot. Both matter because a bet's fields and its snapshot are held differently, and the
// replacement must come out the same in each.
std::string badUtf8()
{
    std::string s = R"({"rev":2,"bets":[{"id":1,"plan":"A","m":"m)";
    // Raw literals don't process escapes, so the bytes are appended from ordinary ones. 0xff and
    // 0xfe can't occur in UTF-8 at all, and the expected text shows one replacement character for
    // each.
    s += "\xff\xfe";
    // Starts with the quote that closes the "m" text left open above.
    s += R"(","league":"L","mk":"ah","book":"b","sk":"home","sl":"主队","line":0,"price":2,"stake":1,"ts":1,"kick":0,)"
         R"("minute":0,"h":0,"a":0,"snap":{"ind":{"minute":12},"books":{"x)";
    // 0xc3 opens a two-byte sequence, but the next byte is the key's closing quote. The expected
    // text replaces the lone lead byte and still ends the key there, so the quote must not be
    // swallowed as its second half.
    s += "\xc3";
    s += R"(":{"l":1}}}}]})";
    return s;
}

// Seventeen significant digits tell any two doubles apart, so a value that is off in its last bit
// changes the text: 0.95 prints as 0.94999999999999996 and -0.0 as -0. The six decimals of
// std::to_string would hide such differences.
std::string num(double v)
{
    // The longest results, such as -1.7976931348623157e+308, take 24 characters, so 40 leaves room
    // for the terminator.
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

// Everything a view or a save reads of a bet, as one text.
std::string describe(const Bet& b)
{
    // Starts with the saved form, so key order, number spelling and defaults are compared too,
    // then adds what the accessors give. A snapshot that is written correctly but read wrongly, or
    // the reverse, therefore still shows up.
    std::string out = b.jsonText() + "\n ind:";
    // Walks the indicator table, so values print in table order and not in the document's: the
    // first odd bet has lineDiff before totalWater but prints totalWater first. An indicator
    // without a number prints nothing, as with its null preAh and its xAhGap given as the text
    // "1.5".
    for (int k = 0; k < kIndCount; ++k)
        if (auto v = b.indAt(k))
            out += " " + std::string(indTable()[size_t(k)].key) + "=" + num(*v);
    // The lookup by name is a second way in and must agree with the one by index. "price" is
    // reached by both, "unknownKey" has no table row but is still found when the snapshot holds
    // it, and "nothere" must yield nothing.
    for (const char* key : {"unknownKey", "price", "nothere"})
        if (auto v = b.ind(QString::fromLatin1(key)))
            out += " [" + std::string(key) + "]=" + num(*v);
    // Dumped as JSON to keep the kind visible: 3.0, "3" and 7.9 stay distinct, and a missing
    // weekday shows as a dash.
    auto wd = b.snap.find("weekday");
    // These are derived from the snapshot with fallbacks, which the expected texts pin down.
    // Without a text for the mode, the snapshot's indicator minute decides and not the bet's own:
    // odd bet 2 has minute 1 but an empty snapshot and reads pre, while the big integer document
    // has bet minute 0 but indicator minute 3 and reads live. Without a configured side, the bet's
    // sk stands in.
    out += "\n mode=" + betMode(b).toStdString() + " side=" + b.cfgSide().toStdString() + " sig="
        + betSig(b).toStdString() + " weekday=" + (wd == b.snap.end() ? std::string("-") : JsonUtil::dump(*wd))
        + " pick=" + b.pickText().toStdString() + "\n";
    return out;
}

// Puts flags, errors, remaining head and bets into one text, so each case needs a single
// comparison. The flags print as 0 or 1.
std::string describe(const SimEngine::Pulled& p)
{
    std::string out = "ok=" + std::to_string(p.ok) + " full=" + std::to_string(p.full)
        + " hasPlans=" + std::to_string(p.hasPlans) + " plans=" + std::to_string(p.plans.size())
        + " betsError=" + p.betsError.toStdString() + " plansError=" + p.plansError.toStdString()
        + "\nhead=" + JsonUtil::dump(p.head) + "\n";
    // A result that carries a betsError is expected to print no bet lines here, even if some bets
    // in the document were good.
    for (size_t i = 0; i < p.bets.size(); ++i)
        out += "bet " + std::to_string(i) + " " + describe(*p.bets[i]);
    return out;
}

// A document of one good bet and one that ends with the given fields.
std::string withBet(const std::string& tail)
{
    // The good bet comes first so that the cases can show that one bad bet drops the whole list:
    // their expected texts hold an error and no "bet 0".
    const std::string good =
        R"({"id":1,"plan":"A","m":"m","league":"L","mk":"ah","book":"b","sk":"home","sl":"主队","line":0,)"
        R"("price":2,"stake":1,"ts":1,"kick":0,"minute":0,"h":0,"a":0,"snap":{"ind":{"minute":1}}})";
    // The second bet leaves out "ts", so a case can omit it or give it the wrong kind without a
    // duplicate key. The tail goes in before the closing brace and must therefore begin with its
    // own comma.
    return R"({"rev":5,"plans":[],"bets":[)" + good
        + R"(,{"id":2,"plan":"A","m":"m","league":"L","mk":"ah","book":"b",)"
        + R"("sk":"home","sl":"主队","line":0,"price":2,"stake":1,"kick":0,"minute":0,"h":0,"a":0)" + tail + "}]}";
}

// The texts, values, errors and head below are what the decode gave before bets kept their
// snapshots as text.
TEST(MirrorDecode, DocumentsReadAsBefore)
{
    // The name is printed when a case fails, since the compared texts alone are long and hard to
    // place.
    struct Case {
        const char* name;
        std::string doc;
        // Must match describe() to the byte, including line breaks and the space before each
        // indented line. A change to describe() means changing each expected text.
        std::string want;
    };
    // In the odd document the last duplicate wins but keeps the first one's position: "reverse"
    // goes from false to true and still prints before "weekday". Fractions are cut where whole
    // numbers are wanted, so minute 45.7 becomes 45 and fh 2.9 becomes 2. The id
    // 18446744073709551615 is capped at 9223372036854775807, yet the same number inside a snapshot
    // is kept. A "bets" value that isn't an array stays in the head and clears "full".
    const Case cases[] = {
        {"odd spellings", std::string(kOdd),
         "ok=1 full=1 hasPlans=1 plans=0 betsError= plansError=\n"
         "head={\"rev\":4,\"log\":\"lög\",\"path\":\"C:\\\\data\",\"sb\":[\"皇冠\"],\"bn\":{\"皇冠\":\"crown\"},\"jc\":"
         "{\"m\":\"足彩\"},\"first\":false,\"ph\":\"0-2914\"}\n"
         "bet 0 {\"id\":1767000000000001,\"plan\":\"A\",\"m\":\"12-01 主队A v \\\"客\\\"\\\\队 "
         "😀/\\b\\f\\n\\r\\t\\u0001\x7f"
         "\",\"league\":\"Ligue "
         "été\",\"mk\":\"ah\",\"book\":\"皇冠\",\"sk\":\"home\",\"sl\":\"主队\",\"line\":-0.25,\"price\":1.95,"
         "\"stake\":1000.0,\"ts\":1767000000000,\"kick\":0,\"minute\":45,\"h\":1,\"a\":0,\"snap\":{\"ind\":{\"price\":"
         "0.95,\"minute\":45,\"lineDiff\":-0.0,\"dashRate\":100.0,\"unknownKey\":3,\"preAh\":null,\"xAhGap\":\"1.5\","
         "\"totalWater\":2.5,\"onDiff\":1e+21,\"offTotal\":1e-06},\"books\":{\"皇冠\":{\"l\":-0.25,\"p\":[1.95,2.0]},"
         "\"澳门\":{\"l\":0,\"p\":[]}},\"strongHome\":true,\"plan\":\"A\",\"planCfg\":{\"mode\":\"live\",\"side\":"
         "\"strong\",\"conds\":[{\"k\":\"minute\",\"min\":10.0,\"deep\":[[],{},[1,[2,[3,{\"x\":null}]]]]}]},"
         "\"reverse\":true,\"weekday\":3.0,\"kickHour\":20},\"status\":\"settled\",\"result\":\"赢半\",\"profit\":475."
         "0,\"fh\":2,\"fa\":-1}\n"
         " ind: price=0.94999999999999996 totalWater=2.5 lineDiff=-0 dashRate=100 minute=45 onDiff=1e+21 "
         "offTotal=9.9999999999999995e-07 [unknownKey]=3 [price]=0.94999999999999996\n"
         " mode=live side=strong sig=A|live|ah|皇冠|strong|true weekday=3.0 pick=主队 让0/0.5\n"
         "bet 1 "
         "{\"id\":9223372036854775807,\"plan\":\"5\",\"m\":\"{\\\"x\\\":[1,2]}\",\"league\":\"null\",\"mk\":\"ou\","
         "\"book\":\"b\",\"sk\":\"over\",\"sl\":\"大球\",\"line\":2.75,\"price\":2.0,\"stake\":100.0,\"ts\":"
         "9223372036854775807,\"kick\":0,\"minute\":0,\"h\":0,\"a\":0,\"snap\":{},\"status\":\"pending\",\"result\":"
         "\"\",\"profit\":0.0,\"fh\":-1,\"fa\":-1}\n"
         " ind:\n"
         " mode=pre side=over sig=5|pre|ou|b|over|false weekday=- pick=大球 2.5/3\n"
         "bet 2 "
         "{\"id\":-3,\"plan\":\"null\",\"m\":\"m\",\"league\":\"\",\"mk\":\"ou_ht\",\"book\":\"b\",\"sk\":\"under\","
         "\"sl\":\"小球\",\"line\":1.0,\"price\":1.5,\"stake\":0.1,\"ts\":1,\"kick\":1,\"minute\":1,\"h\":0,\"a\":0,"
         "\"snap\":{},\"status\":\"pending\",\"result\":\"\",\"profit\":0.0,\"fh\":-1,\"fa\":-1}\n"
         " ind:\n"
         " mode=pre side=under sig=null|pre|ou_ht|b|under|false weekday=- pick=小球 1\n"
         "bet 3 "
         "{\"id\":8,\"plan\":\"B\",\"m\":\"m2\",\"league\":\"L\",\"mk\":\"ah\",\"book\":\"b\",\"sk\":\"away\",\"sl\":"
         "\"客队\",\"line\":0.5,\"price\":1.8,\"stake\":10.0,\"ts\":2,\"kick\":2,\"minute\":2,\"h\":0,\"a\":0,\"snap\":"
         "{\"ind\":{\"minute\":4,\"price\":18446744073709551615,\"dashRate\":-9223372036854775808},\"planCfg\":{"
         "\"mode\":5,\"side\":[\"x\"]},\"weekday\":\"3\"},\"status\":\"void\",\"result\":\"进球作废\",\"profit\":0.0,"
         "\"fh\":-1,\"fa\":-1}\n"
         " ind: price=1.8446744073709552e+19 dashRate=-9.2233720368547758e+18 minute=4 [price]=1.8446744073709552e+19\n"
         " mode=live side=[\"x\"] sig=B|live|ah|b|[\"x\"]|false weekday=\"3\" pick=客队 让0.5\n"
         "bet 4 "
         "{\"id\":9,\"plan\":\"C\",\"m\":\"m3\",\"league\":\"L\",\"mk\":\"ou\",\"book\":\"b\",\"sk\":\"over\",\"sl\":"
         "\"大球\",\"line\":2.5,\"price\":1.9,\"stake\":10.0,\"ts\":3,\"kick\":3,\"minute\":0,\"h\":0,\"a\":0,\"snap\":"
         "{\"ind\":[1,2],\"planCfg\":{\"mode\":\"pre\"},\"reverse\":1,\"weekday\":7.9},\"status\":\"pending\","
         "\"result\":\"\",\"profit\":0.0,\"fh\":-1,\"fa\":-1}\n"
         " ind:\n"
         " mode=pre side=over sig=C|pre|ou|b|over|false weekday=7.9 pick=大球 2.5\n"},
        {"an integer beyond 64 bits", std::string(kBigInt),
         "ok=1 full=1 hasPlans=0 plans=0 betsError= plansError=\n"
         "head={\"rev\":1}\n"
         "bet 0 "
         "{\"id\":1,\"plan\":\"A\",\"m\":\"m\",\"league\":\"L\",\"mk\":\"ah\",\"book\":\"b\",\"sk\":\"home\",\"sl\":"
         "\"主队\",\"line\":0.0,\"price\":2.0,\"stake\":1.0,\"ts\":1,\"kick\":0,\"minute\":0,\"h\":0,\"a\":0,\"snap\":{"
         "\"ind\":{\"price\":1.2345678901234568e+29,\"minute\":3},\"reverse\":false},\"status\":\"pending\",\"result\":"
         "\"\",\"profit\":0.0,\"fh\":-1,\"fa\":-1}\n"
         " ind: price=1.2345678901234568e+29 minute=3 [price]=1.2345678901234568e+29\n"
         " mode=live side=home sig=A|live|ah|b|home|false weekday=- pick=主队 平手\n"},
        {"not valid UTF-8", badUtf8(),
         "ok=1 full=1 hasPlans=0 plans=0 betsError= plansError=\n"
         "head={\"rev\":2}\n"
         "bet 0 "
         "{\"id\":1,\"plan\":\"A\",\"m\":\"m��\",\"league\":\"L\",\"mk\":\"ah\",\"book\":\"b\",\"sk\":\"home\",\"sl\":"
         "\"主队\",\"line\":0.0,\"price\":2.0,\"stake\":1.0,\"ts\":1,\"kick\":0,\"minute\":0,\"h\":0,\"a\":0,\"snap\":{"
         "\"ind\":{\"minute\":12},\"books\":{\"x�\":{\"l\":1}}},\"status\":\"pending\",\"result\":\"\",\"profit\":0.0,"
         "\"fh\":-1,\"fa\":-1}\n"
         " ind: minute=12\n"
         " mode=live side=home sig=A|live|ah|b|home|false weekday=- pick=主队 平手\n"},
        {"a snapshot that is an array", withBet(R"(,"ts":1,"snap":[1,2])"),
         "ok=1 full=1 hasPlans=1 plans=0 betsError=格式错误：snap plansError=\n"
         "head={\"rev\":5}\n"},
        {"a snapshot that is a text", withBet(R"(,"ts":1,"snap":"{}")"),
         "ok=1 full=1 hasPlans=1 plans=0 betsError=格式错误：snap plansError=\n"
         "head={\"rev\":5}\n"},
        {"no ts", withBet(R"(,"snap":{})"),
         "ok=1 full=1 hasPlans=1 plans=0 betsError=格式错误：ts plansError=\n"
         "head={\"rev\":5}\n"},
        {"ts as a text", withBet(R"(,"ts":"1")"),
         "ok=1 full=1 hasPlans=1 plans=0 betsError=格式错误：ts plansError=\n"
         "head={\"rev\":5}\n"},
        {"profit as a text", withBet(R"(,"ts":1,"snap":{"ind":{}},"profit":"5")"),
         "ok=1 full=1 hasPlans=1 plans=0 betsError=格式错误：profit plansError=\n"
         "head={\"rev\":5}\n"},
        {"fa as a truth value", withBet(R"(,"ts":1,"fa":true)"),
         "ok=1 full=1 hasPlans=1 plans=0 betsError=格式错误：fa plansError=\n"
         "head={\"rev\":5}\n"},
        {"bets not an array", std::string(R"({"rev":6,"bets":{"x":1},"plans":[{"id":"A","conds":5}]})"),
         "ok=1 full=0 hasPlans=1 plans=1 betsError= plansError=\n"
         "head={\"rev\":6,\"bets\":{\"x\":1}}\n"},
        {"not an object", std::string(R"([1,2])"),
         "ok=0 full=0 hasPlans=0 plans=0 betsError= plansError=\n"
         "head=null\n"},
        {"a bet that is not an object", std::string(R"({"rev":1,"bets":[1]})"),
         "ok=1 full=1 hasPlans=0 plans=0 betsError=格式错误：bet plansError=\n"
         "head={\"rev\":1}\n"},
        {"text after the document", std::string(R"({"rev":1,"bets":[{"id":1}]} x)"),
         "ok=0 full=0 hasPlans=0 plans=0 betsError= plansError=\n"
         "head=null\n"},
    };
    // The conversion copies by length, so the invalid bytes reach the decoder unchanged.
    for (const Case& c : cases)
        EXPECT_EQ(describe(SimEngine::decodeState(QByteArray::fromStdString(c.doc))), c.want) << c.name;
}

// The bets' snapshots stay text until read, and read as the tree of the same bet would.
TEST(MirrorDecode, SnapshotsHeldAsTextReadAsTrees)
{
    const SimEngine::Pulled p = SimEngine::decodeState(QByteArray(kOdd));
    // Stops here on a wrong count, because the loop below indexes up to bet 4.
    ASSERT_EQ(p.bets.size(), 5u);
    // These three bets carry a snapshot object with content. Bet 1 has none and bet 2 has null, so
    // they are left out.
    for (size_t i : {0, 3, 4})
        EXPECT_TRUE(p.bets[i]->snap.heldAsText()) << i;
    for (const BetRef& b : p.bets) {
        // toJson() yields a tree, and a bet read from a tree holds its snapshot as one. That gives
        // the same bet in the other form to compare against.
        const Bet fromTree = Bet::fromJson(b->toJson());
        EXPECT_FALSE(fromTree.snap.heldAsText());
        EXPECT_EQ(describe(fromTree), describe(*b));
        // Equality must look at content and not at how the snapshot is held, since one side here
        // has a tree and the other may have text.
        EXPECT_EQ(fromTree, *b);
        // A copy shares the snapshot; a changed copy writes its own text.
        Bet copy = *b;
        // describe(*b) has already asked the original for its text, so a text kept with the bet
        // would be carried into the copy. Changing a field must not let that old text come back.
        copy.result = "x";
        // Changing a plain field must not turn a snapshot held as text into a tree.
        EXPECT_EQ(copy.snap.heldAsText(), b->snap.heldAsText());
        // The tree writer serves as the reference, so the copy's text must contain the new result
        // along with the untouched snapshot.
        EXPECT_EQ(copy.jsonText(), JsonUtil::dump(copy.toJson()));
    }
}

} // namespace
