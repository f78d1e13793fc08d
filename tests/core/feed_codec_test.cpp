/*
 * Checks that FeedCodec cuts messages by type correctly and that quotes survive the way through
 * JSON. The cut tests compare whole texts, so key order and formatting count as well as content.
 * The snapshot test carries state from one Store through JSON records into a second one, and the
 * reader test runs the same text through simdjson and through the tree reader. Each test builds
 * its own objects, and none needs an event loop.
 */
#include "core/feed_codec.h"

#include "core/store.h"

#include <gtest/gtest.h>
#include <simdjson.h>

namespace {

// The empty type is included because it is valid input too and takes the uncut message.
const char* kTypes[] = {"", "sim", "dash", "mis", "water", "line", "eu", "hist", "other"};

} // namespace

// The per-type texts are put together from the parts' texts; they must be the very bytes of the
// whole cut message's dump, whatever the message holds.
TEST(FeedCodec, CutTextsAreTheDumpsOfTheCuts)
{
    // Besides regular messages these hold items that are not objects, quotes without mk or with
    // one of the wrong type, an items value that is not a list, keys in unusual order, escapes and
    // non-ASCII text. The cutter must handle them exactly as the cut of the whole tree does.
    const char* messages[] = {
        R"({"type":"deltas","items":[{"s":5,"q":{"m":"a","mk":"1x2","b":"pin","l":0,"p":[2,3.5,4e0]}},{"s":6,"q":{"m":"a","mk":"ah","b":"p","l":-0.25,"p":[1.9,2.0],"t":1.5}},{"s":7,"q":"x"},8,{"s":9}],"x":{"k":[1,"\u00e9\n"]}})",
        R"({"type":"snapshot","seq":9,"quotes":[{"mk":"ah"},{"mk":"stat"},{"b":"x"},7,{"mk":3},{"mk":null},{"mk":"score","i":"主队"}]})",
        R"({"seq":1,"type":"snapshot"})",
        R"({"type":"deltas","items":{"not":"a list"},"z":null})",
        R"({"type":"deltas","items":[]})",
        R"({"type":"fresh","books":{"pin":{"age":3,"avg":4}}})",
        R"({"type":"alerts","items":[{"mk":"ah"}]})",
        R"({"type":"snapshot","quotes":[{"mk":"meta","m":"a\"b\\c"}],"seq":3})",
    };
    for (const char* text : messages) {
        const Json msg = Json::parse(text);
        // One Cuts object serves all the types in turn, so a text kept for one type and wrongly
        // returned for another would show as a mismatch.
        FeedCodec::Cuts cuts(msg);
        for (const char* type : kTypes)
            EXPECT_EQ(cuts.textFor(QString::fromLatin1(type)),
                      JsonUtil::dumpBytes(FeedCodec::cut(msg, QString::fromLatin1(type))))
                << text << " / " << type;
    }
}

TEST(FeedCodec, CutsKeepTheirPlacesAndItems)
{
    // The first item is ah and the second 1x2: eu keeps only the second, sim keeps neither. The
    // list stays in its place before seq even when nothing is left in it.
    const Json deltas =
        Json::parse(R"({"type":"deltas","items":[{"s":1,"q":{"mk":"ah"}},{"s":2,"q":{"mk":"1x2"}}],"seq":4})");
    EXPECT_EQ(JsonUtil::dump(FeedCodec::cut(deltas, u"eu")),
              R"({"type":"deltas","items":[{"s":2,"q":{"mk":"1x2"}}],"seq":4})");
    EXPECT_EQ(JsonUtil::dump(FeedCodec::cut(deltas, u"sim")), R"({"type":"deltas","items":[],"seq":4})");
    // A deltas message without items gets an empty list, added after the existing keys.
    const Json noItems = Json::parse(R"({"type":"deltas","seq":4})");
    EXPECT_EQ(JsonUtil::dump(FeedCodec::cut(noItems, u"dash")), R"({"type":"deltas","seq":4,"items":[]})");
}

TEST(FeedCodec, CutsByType)
{
    // "Dash" is here because type names are case-sensitive: a name that is not known falls back to
    // the uncut message.
    struct Case {
        const char* type;
        FeedCodec::Cut cut;
    } cases[] = {
        {"sim", FeedCodec::Cut::MetaScore}, {"dash", FeedCodec::Cut::AhOu}, {"mis", FeedCodec::Cut::AhOu},
        {"water", FeedCodec::Cut::AhOu},    {"line", FeedCodec::Cut::AhOu}, {"eu", FeedCodec::Cut::Eu},
        {"hist", FeedCodec::Cut::All},      {"", FeedCodec::Cut::All},      {"Dash", FeedCodec::Cut::All},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FeedCodec::cutOf(QString::fromLatin1(c.type)), c.cut) << c.type;
    EXPECT_TRUE(FeedCodec::accepts(u"dash", u"susp"));
    EXPECT_FALSE(FeedCodec::accepts(u"sim", u"ah"));
    // "null" is ordinary text here, a market name that no narrow cut lists. Only an uncut type
    // such as hist lets it through.
    EXPECT_FALSE(FeedCodec::accepts(u"eu", u"null"));
    EXPECT_TRUE(FeedCodec::accepts(u"hist", u"null"));
}

// The snapshot, applied to an empty store, gives back the sources' choices of the store it was
// taken from: primary metadata stays primary, a lottery match keeps its fallback, an ended match
// stays ended.
TEST(FeedCodec, SnapshotRebuildsTheIngestState)
{
    Store src;
    // m1 has metadata from a primary source only. m2 gets it from titan first and then from the
    // lottery source, which must leave it both in jcSet and in fallbackMetas.
    src.apply(Q("m1", "meta", "bet", 100, {1}, "L1"), false);
    src.apply(Q("m2", "meta", FeedCodec::kTitan, 200, {1}, "L2"), false);
    src.apply(Q("m2", "meta", FeedCodec::kJc, 200, {1}, "L2"), false);
    // This score record is what puts m3 among the ended matches.
    src.apply(Q("m3", "score", FeedCodec::kTitan, 0, {0, 0, -1}), false);
    src.apply(Q("m1", "ah", "pin", -0.25, {1.9, 2.0}), false);
    // hist is an uncut type, so metadata, scores and prices all reach the snapshot.
    const Json snap = FeedCodec::snapshot(src, u"hist", 0);
    Store dst;
    for (const Json& rec : snap["quotes"])
        dst.apply(*Q::fromJson(rec), false);
    EXPECT_FALSE(dst.fallbackMetas().contains("m1"));
    EXPECT_TRUE(dst.fallbackMetas().contains("m2"));
    EXPECT_TRUE(dst.jcSet().contains("m2"));
    EXPECT_TRUE(dst.ended().contains("m3"));
    // A later titan withdrawal leaves the primary metadata and the lottery match's fallback.
    dst.apply(Q("m1", "meta", FeedCodec::kTitan, 0, {}), false);
    // The empty price list makes this a withdrawal. m2 must survive it because the lottery source
    // still supplies its metadata.
    dst.apply(Q("m2", "meta", FeedCodec::kTitan, 0, {}), false);
    EXPECT_TRUE(dst.metas().contains("m1"));
    EXPECT_TRUE(dst.metas().contains("m2"));
    ASSERT_TRUE(dst.quotes().contains(Store::quoteKey("m1", "ah", "pin")));
}

// One reader for every simdjson quote: the same record as Q::fromJson reads from the tree.
TEST(FeedCodec, QuoteReaderAgreesWithTheTreeReader)
{
    // Covers a numeric match id, nulls, values of the wrong type, a fractional and a textual time,
    // and repeated keys, where both readers must pick the same occurrence.
    const char* records[] = {
        R"({"m":123,"mk":"ah","b":"pin","l":-0.25,"p":[1.9,2],"t":5.9})",
        R"({"m":"a","mk":null,"p":null,"i":["x",1],"t":"7"})",
        R"({"m":"a","l":null,"p":{"x":1},"b":true})",
        R"({"m":"a","m":"b","p":[1],"p":[3,4]})",
    };
    // Reader and parser are reused for all the records, so anything left over from one record
    // would show up in the next. An element refers to the parser's memory and must be read before
    // the next parse.
    QuoteReader reader;
    simdjson::dom::parser parser;
    for (const char* text : records) {
        const auto tree = Q::fromJson(Json::parse(text));
        ASSERT_TRUE(tree) << text;
        simdjson::dom::element e;
        ASSERT_EQ(parser.parse(text, strlen(text)).get(e), simdjson::SUCCESS);
        Q q;
        ASSERT_TRUE(reader.read(e.get_object().value_unsafe(), q)) << text;
        EXPECT_EQ(q.m, tree->m) << text;
        EXPECT_EQ(q.mk, tree->mk) << text;
        EXPECT_EQ(q.b, tree->b) << text;
        EXPECT_EQ(q.i, tree->i) << text;
        EXPECT_EQ(q.l, tree->l) << text;
        EXPECT_EQ(q.p, tree->p) << text;
        EXPECT_EQ(q.dirs.size(), tree->dirs.size()) << text;
        EXPECT_EQ(q.serverTime, tree->serverTime) << text;
    }
    // A line given as text and a price list holding text are errors, not values to skip: both
    // readers refuse the record, and this one also fills in a message.
    for (const char* bad : {R"({"l":"1"})", R"({"p":[1,"2"]})"}) {
        simdjson::dom::element e;
        ASSERT_EQ(parser.parse(bad, strlen(bad)).get(e), simdjson::SUCCESS);
        Q q;
        QString err;
        EXPECT_FALSE(reader.read(e.get_object().value_unsafe(), q, &err)) << bad;
        EXPECT_FALSE(err.isEmpty());
        EXPECT_FALSE(Q::fromJson(Json::parse(bad))) << bad;
    }
}

// Without a reader of the tree nothing parses the message a second time.
TEST(FeedCodec, TheBatchParsesOnlyWhenAsked)
{
    // json() parses utf8 on the first call and sets parsed.
    FeedBatch b;
    b.type = FeedMessage::Type::Deltas;
    b.utf8 = R"({"type":"deltas","items":[]})";
    EXPECT_FALSE(b.parsed);
    EXPECT_EQ(b.json()["type"], "deltas");
    EXPECT_TRUE(b.parsed);
    const Json body = Json::parse(R"({"type":"books"})");
    FeedBatch books;
    // With body set, json() hands back that very object, as the address comparison shows, and
    // parses nothing. The tree must outlive the batch.
    books.body = &body;
    EXPECT_EQ(&books.json(), &body);
    EXPECT_FALSE(books.parsed);
}
