#include "core/decode.h"

#include <gtest/gtest.h>

namespace {

FeedMessage dec(const char* text)
{
    FeedDecoder d;
    return d.decode(QByteArray(text));
}

} // namespace

TEST(Decode, DropsWhatIsNotAFeedMessage)
{
    const char* cases[] = {
        "",
        "not json",
        "[1,2]",
        "{\"type\":\"deltas\",\"items\":[]", // truncated
        "{\"type\":\"other\"}",
        "{\"type\":5}",
        "{\"items\":[]}",
        "{\"type\":\"snapshot\"}", // no quotes list
        "{\"type\":\"snapshot\",\"quotes\":{}}",
        "{\"type\":\"deltas\",\"items\":[],\"x\":tru}", // invalid JSON anywhere
        "{\"type\":\"books\",\"items\":[\"\xff\"]}",    // invalid UTF-8
    };
    for (const char* c : cases)
        EXPECT_EQ(dec(c).type, FeedMessage::Type::Invalid) << c;
}

TEST(Decode, SnapshotRecordsFollowTheQuoteParseRules)
{
    const auto msg = dec(R"({"seq":48211,"type":"snapshot","quotes":[
        {"m":"03-07 A v B","mk":"ah","b":"皇冠","l":-0.25,"p":[1.9,2.0]},
        7, null, "x",
        {"m":123,"mk":"meta","b":"main","l":1709816400,"p":[1],"i":"英超","t":1709815000000.9},
        {"m":true,"mk":{"a":[1,2.50]},"b":null,"l":null,"p":null,"t":"9","zz":[1,{"y":2}]},
        {"mk":"ah","p":{"a":1},"l":2,"l":3, "i":1.0}
    ]})");
    ASSERT_EQ(msg.type, FeedMessage::Type::Snapshot);
    EXPECT_FALSE(msg.failed);
    EXPECT_EQ(msg.seq, 48211);
    ASSERT_EQ(msg.quotes.size(), 4u);
    const Q& a = msg.quotes[0];
    EXPECT_EQ(a.m, "03-07 A v B");
    EXPECT_EQ(a.b, QStringLiteral("皇冠"));
    EXPECT_EQ(a.l, -0.25);
    ASSERT_EQ(a.p.size(), 2);
    EXPECT_EQ(a.dirs.size(), 2);
    EXPECT_EQ(a.serverTime, 0);
    const Q& b = msg.quotes[1];
    EXPECT_EQ(b.m, "123");
    EXPECT_EQ(b.i, QStringLiteral("英超"));
    EXPECT_EQ(b.serverTime, 1709815000000);
    EXPECT_EQ(b.l, 1709816400.0);
    const Q& c = msg.quotes[2];
    EXPECT_EQ(c.m, "true");
    EXPECT_EQ(c.mk, R"({"a":[1,2.5]})");
    EXPECT_TRUE(c.b.isEmpty());
    EXPECT_EQ(c.l, 0);
    EXPECT_TRUE(c.p.isEmpty());
    EXPECT_EQ(c.serverTime, 0);
    const Q& d = msg.quotes[3];
    EXPECT_EQ(d.l, 3); // the last of a repeated key wins
    EXPECT_TRUE(d.p.isEmpty());
    EXPECT_EQ(d.i, "1.0");
}

TEST(Decode, AgreesWithTheGenericReader)
{
    const char* records[] = {
        R"({"m":"x","mk":"ou_all","b":"b","l":2.75,"p":[1.91,1.99],"t":1709815000000})",
        R"({"m":-5,"mk":"score","b":"titan","l":23.4,"p":[1,0,1,0,0,1,2,3,1]})",
        R"({"m":"a\"b\\c\u4e2d","mk":"ev","i":"0|3|12|0|王磊\n1|1|34|0|李强"})",
        R"({"m":1e3,"b":12345678901234567,"l":-0.0,"p":[0,-1,1e-3]})",
        R"({"m":[1,"a",null,false]})",
    };
    for (const char* r : records) {
        const auto viaJson = Q::fromJson(Json::parse(r));
        const QByteArray text = QByteArray(R"({"type":"snapshot","quotes":[)") + r + "]}";
        const auto msg = dec(text.constData());
        ASSERT_EQ(msg.quotes.size(), 1u) << r;
        const Q& q = msg.quotes[0];
        EXPECT_EQ(q.m, viaJson->m) << r;
        EXPECT_EQ(q.mk, viaJson->mk) << r;
        EXPECT_EQ(q.b, viaJson->b) << r;
        EXPECT_EQ(q.i, viaJson->i) << r;
        EXPECT_EQ(q.l, viaJson->l) << r;
        EXPECT_EQ(std::signbit(q.l), std::signbit(viaJson->l)) << r;
        EXPECT_EQ(q.p, viaJson->p) << r;
        EXPECT_EQ(q.serverTime, viaJson->serverTime) << r;
    }
}

TEST(Decode, BadRecordStopsTheMessageKeepingWhatCameBefore)
{
    auto msg = dec(R"({"type":"snapshot","seq":9,"quotes":[{"m":"a","p":[1]},{"m":"b","l":"x"},{"m":"c"}]})");
    EXPECT_EQ(msg.type, FeedMessage::Type::Snapshot);
    EXPECT_TRUE(msg.failed);
    EXPECT_FALSE(msg.error.isEmpty());
    ASSERT_EQ(msg.quotes.size(), 1u);
    EXPECT_EQ(msg.quotes[0].m, "a");

    msg = dec(R"({"type":"snapshot","seq":"9","quotes":[{"m":"a"}]})");
    EXPECT_TRUE(msg.failed); // all records read, but the sequence number is unusable
    EXPECT_EQ(msg.quotes.size(), 1u);

    msg = dec(
        R"({"type":"deltas","items":[{"s":5,"q":{"m":"a"}},{"s":6,"q":{"m":"b","p":[1,"2"]}},{"s":7,"q":{"m":"c"}}]})");
    EXPECT_TRUE(msg.failed);
    ASSERT_EQ(msg.items.size(), 2u); // the failing item's "s" still counts
    EXPECT_EQ(msg.items[1].s, 6);
    EXPECT_EQ(msg.items[1].q, -1);
    qint64 seq = 0;
    const auto batch = msg.takeNewer(seq);
    EXPECT_EQ(seq, 6);
    ASSERT_EQ(batch.size(), 1u);
    EXPECT_EQ(batch[0].m, "a");

    for (const char* text : {R"({"type":"deltas","items":[{"s":1,"q":{}}, 5]})",
                             R"({"type":"deltas","items":[{"s":1,"q":{}}, {"s":"2","q":{}}]})"}) {
        msg = dec(text);
        EXPECT_EQ(msg.type, FeedMessage::Type::Deltas) << text;
        EXPECT_TRUE(msg.failed) << text;
        EXPECT_EQ(msg.items.size(), 1u) << text;
    }
    msg = dec(R"({"type":"deltas","items":{}})");
    EXPECT_EQ(msg.type, FeedMessage::Type::Deltas);
    EXPECT_TRUE(msg.failed);
}

TEST(Decode, DeltaWalkSkipsOldItemsAndItemsWithoutAQuote)
{
    auto msg = dec(R"({"type":"deltas","items":[
        {"s":5,"q":{"m":"a"}}, {"s":4,"q":{"m":"old"}}, {"q":{"m":"nos"}}, {"s":6,"q":7},
        {"s":6.9,"q":{"m":"dup"}}, {"s":8,"q":{"m":"b"}}]})");
    ASSERT_EQ(msg.type, FeedMessage::Type::Deltas);
    EXPECT_FALSE(msg.failed);
    EXPECT_EQ(msg.items.size(), 6u);
    qint64 seq = 4;
    const auto batch = msg.takeNewer(seq);
    EXPECT_EQ(seq, 8);
    ASSERT_EQ(batch.size(), 2u);
    EXPECT_EQ(batch[0].m, "a");
    EXPECT_EQ(batch[1].m, "b");

    msg = dec(R"({"type":"deltas","items":[{"s":1,"q":{"m":"x"}},{"s":2,"q":{"m":"y"}}]})");
    seq = 0;
    EXPECT_EQ(msg.takeNewer(seq).size(), 2u);
    EXPECT_EQ(seq, 2);

    for (const char* keepAlive : {R"({"type":"deltas","items":[]})", R"({"type":"deltas"})"}) {
        msg = dec(keepAlive);
        EXPECT_TRUE(msg.accepted()) << keepAlive;
        EXPECT_FALSE(msg.failed) << keepAlive;
        seq = 3;
        EXPECT_TRUE(msg.takeNewer(seq).empty());
        EXPECT_EQ(seq, 3);
    }
}

TEST(Decode, SmallTypesCarryTheWholeMessage)
{
    struct Case {
        const char* text;
        FeedMessage::Type type;
    };
    const Case cases[] = {
        {R"({"type":"fresh","books":{"b":{"age":3,"avg":5}}})", FeedMessage::Type::Fresh},
        {R"({"type":"books","items":[{"b":"b","n":"n"}]})", FeedMessage::Type::Books},
        {R"({"type":"alerts","items":[{"t":1}]})", FeedMessage::Type::Alerts},
        {R"({"type":"alert","items":[]})", FeedMessage::Type::Alerts},
    };
    for (const Case& c : cases) {
        const auto msg = dec(c.text);
        EXPECT_EQ(msg.type, c.type) << c.text;
        EXPECT_EQ(JsonUtil::dump(msg.body), c.text) << c.text;
    }
    EXPECT_EQ(dec(R"({"type":"alert"})").typeName, "alert");
}

TEST(Decode, ReusedDecoderGivesEachMessageItsOwnValues)
{
    FeedDecoder d;
    const auto first = d.decode(
        QByteArray(R"({"type":"snapshot","quotes":[{"m":"aaaa","mk":"ah","b":"x"},{"m":"aaaa","mk":"ah","b":"y"}]})"));
    const auto second = d.decode(QStringLiteral(R"({"type":"snapshot","quotes":[{"m":"bbbb","mk":"ou","b":"x"}]})"));
    EXPECT_EQ(first.quotes[0].m, "aaaa");
    EXPECT_EQ(first.quotes[1].m, "aaaa");
    EXPECT_EQ(first.quotes[1].b, "y");
    EXPECT_EQ(second.quotes[0].m, "bbbb");
    EXPECT_EQ(second.quotes[0].mk, "ou");

    QByteArray padded(R"({"type":"deltas","items":[{"s":1,"q":{"m":"p"}}]})");
    padded.reserve(padded.size() + 256); // spare capacity: parsed in place
    EXPECT_EQ(d.decode(padded).quotes.at(0).m, "p");
}

TEST(Decode, TextsAreSharedAcrossMessagesAndDecoders)
{
    // The store and the board settle most text comparisons by pointer.
    FeedDecoder d;
    const QByteArray text(R"({"type":"deltas","items":[{"s":1,"q":{"m":"03-07 北城 v 南港","mk":"ah","b":"皇冠"}}]})");
    const auto first = d.decode(text);
    const auto second = d.decode(text);
    const auto other = FeedDecoder::decodeOnce(text);
    ASSERT_EQ(first.quotes.size(), 1u);
    for (const FeedMessage* msg : {&second, &other}) {
        const Q& q = msg->quotes.at(0);
        EXPECT_EQ(q.m.constData(), first.quotes[0].m.constData());
        EXPECT_EQ(q.b.constData(), first.quotes[0].b.constData());
        EXPECT_EQ(q.m, QStringLiteral("03-07 北城 v 南港"));
    }
    ASSERT_NE(sharedMarketText(u"ah"), nullptr);
    EXPECT_EQ(first.quotes[0].mk.constData(), sharedMarketText(u"ah")->constData());
    EXPECT_EQ(sharedMarketText(u"ahx"), nullptr);
}

TEST(Decode, TextCacheTellsApartTextsAlikeAtBothEnds)
{
    // Texts of every length the cache keeps (and beyond), texts equal in their first and last
    // eight bytes, and multibyte texts: each record must come out as the generic reader reads it.
    std::vector<std::string> texts;
    for (int n = 1; n <= 70; ++n)
        texts.push_back(std::string(size_t(n), 'a'));
    for (int n : {17, 20, 33, 64}) {
        for (int k = 0; k < 150; ++k) { // enough of them that some share a probe run
            std::string t(size_t(n), 'a');
            t[size_t(n / 2)] = char('0' + k % 10);
            t[size_t(n / 2 - 1)] = char('0' + k / 10);
            texts.push_back(t);
        }
    }
    texts.push_back("03-07 主队12 v 客队12");
    texts.push_back("03-07 主队21 v 客队12");
    texts.push_back("皇冠");
    texts.push_back("a\\\"b");
    QByteArray json(R"({"type":"snapshot","quotes":[)");
    for (size_t i = 0; i < texts.size(); ++i) {
        if (i)
            json += ',';
        json += "{\"m\":\"" + QByteArray::fromStdString(texts[i]) + "\",\"b\":\""
            + QByteArray::fromStdString(texts[texts.size() - 1 - i]) + "\"}";
    }
    json += "]}";
    const auto viaJson = JsonUtil::parse(json);
    ASSERT_TRUE(viaJson);
    FeedDecoder d;
    for (int round = 0; round < 2; ++round) { // the second round reads the cache
        const auto msg = d.decode(json);
        ASSERT_EQ(msg.quotes.size(), texts.size());
        for (size_t i = 0; i < texts.size(); ++i) {
            const auto want = Q::fromJson((*viaJson)["quotes"][i]);
            EXPECT_EQ(msg.quotes[i].m, want->m) << texts[i];
            EXPECT_EQ(msg.quotes[i].b, want->b) << texts[i];
        }
    }
}

TEST(Decode, FloodOfDistinctTextsStillDecodesRight)
{
    // More distinct ids than the decoder's cache and the shared text store keep: the ones past
    // their bounds are plain texts, and every record still reads right.
    constexpr int kIds = 70000;
    auto id = [](int i) { return QByteArray::number(i).rightJustified(64, 'm'); };
    QByteArray json(R"({"type":"snapshot","quotes":[)");
    json.reserve(kIds * 80);
    for (int i = 0; i < kIds; ++i) {
        if (i)
            json += ',';
        json += "{\"m\":\"" + id(i) + "\",\"mk\":\"ou\",\"p\":[1.9]}";
    }
    json += "]}";
    FeedDecoder d;
    for (int round = 0; round < 2; ++round) {
        const auto msg = d.decode(json);
        ASSERT_EQ(msg.quotes.size(), size_t(kIds));
        int wrong = 0;
        for (int i = 0; i < kIds; ++i)
            wrong += msg.quotes[size_t(i)].m != QString::fromLatin1(id(i));
        EXPECT_EQ(wrong, 0);
    }
}
