// Deltas resolved by the decode worker against its copy of the store's slot hints: known quotes
// come as compact updates, everything else whole, and applying them leaves the store exactly as
// applying the whole records would, also when the store changed between decode and apply.
#include "core/clock.h"
#include "core/decode.h"
#include "core/numfmt.h"
#include "core/store.h"
#include "support/store_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

namespace {

constexpr qint64 kNow = 1'700'000'000'000;

struct Rec {
    std::string m, mk, b;
    double l;
    std::vector<double> p;
};

QByteArray deltas(const std::vector<Rec>& recs, qint64 firstSeq)
{
    std::string out = R"({"type":"deltas","items":[)";
    for (size_t i = 0; i < recs.size(); ++i) {
        const Rec& r = recs[i];
        if (i)
            out += ',';
        out += R"({"s":)" + std::to_string(firstSeq + qint64(i)) + R"(,"q":{"m":")" + r.m + R"(","mk":")" + r.mk
            + R"(","b":")" + r.b + R"(","l":)" + NumFmt::shortest(r.l) + R"(,"p":[)";
        for (size_t k = 0; k < r.p.size(); ++k)
            out += (k ? "," : "") + NumFmt::shortest(r.p[k]);
        out += "]}}";
    }
    out += "]}";
    return QByteArray::fromStdString(out);
}

// Everything the ingest writes, in order.
std::string stateOf(const Store& s)
{
    std::string out;
    auto num = [&](double x) { out += NumFmt::shortest(x) + ' '; };
    for (const auto* map : {&s.quotes(), &s.altQuotes()}) {
        for (const auto& [k, q] : *map) {
            out += k.toStdString() + ": ";
            num(q->l);
            for (double x : q->p)
                num(x);
            for (qint8 d : q->dirs)
                num(d);
            num(double(q->t));
            num(double(q->serverTime));
            num(q->lineDir);
            out += "hist";
            for (const HistPoint& pt : *q->hist) {
                num(double(pt.t));
                num(pt.l);
                for (double x : pt.p)
                    num(x);
            }
            out += '\n';
        }
    }
    for (const Ev& e : s.events()) {
        out += std::to_string(e.id) + ' ' + e.kind.text().toStdString() + ' ' + e.m.toStdString() + '|'
            + e.mk.toStdString() + '|' + e.b.toStdString() + ' ';
        num(e.l);
        num(e.from);
        num(e.to);
        num(e.idx);
        out += '\n';
    }
    out += "rev " + std::to_string(s.dataRev()) + " seq " + std::to_string(s.seq()) + '\n';
    return out;
}

// Two stores fed alike: `plain` by whole records, `fast` by resolved ones through a worker's index.
struct Twin {
    Twin()
    {
        feedBoth({
            {"m1", "ah", "b1", -0.5, {1.9, 2.0}},
            {"m1", "ah", "b2", -0.5, {1.85, 2.05}},
            {"m1", "ou", "b1", 2.5, {1.9, 1.9}},
            {"m1", "ah_all", "b1", -0.75, {2.2, 1.7}},
            {"m2", "1x2", "b1", 0, {2.1, 3.3, 3.4}},
            {"m2", "ah_all", "b1", 0.25, {1.8, 2.1}},
        });
    }

    // The fast store's message, decoded against the index with what that store learnt so far.
    FeedMessage decodeFast(const std::vector<Rec>& recs)
    {
        index.apply(fast.takeSlotLog());
        return FeedDecoder().decode(deltas(recs, ++seq * 100), &index);
    }
    // A store's message of whole records, as the feed applies one decoded without the index.
    void applyWhole(Store& to, const std::vector<Rec>& recs)
    {
        FeedMessage msg = FeedDecoder().decode(deltas(recs, seq * 100));
        qint64 s = to.seq();
        std::vector<Q> batch = msg.takeNewer(s);
        to.setSeq(s);
        to.applyDeltas(batch, false);
    }
    void applyPlain(const std::vector<Rec>& recs) { applyWhole(plain, recs); }
    void applyFast(FeedMessage& msg)
    {
        ASSERT_TRUE(msg.resolved);
        qint64 s = fast.seq();
        const std::vector<QuoteUpdate> batch = msg.takeNewerUpdates(s, 0, msg.items.size());
        fast.setSeq(s);
        fast.applyDeltas(batch, msg.quotes, msg.texts);
    }
    void feedBoth(const std::vector<Rec>& recs)
    {
        FeedMessage msg = decodeFast(recs);
        applyFast(msg);
        applyPlain(recs);
    }

    Store plain, fast;
    SlotIndex index;
    qint64 seq = 0;
};

size_t compact(const FeedMessage& msg)
{
    return size_t(std::count_if(msg.updates.begin(), msg.updates.end(),
                                [](const QuoteUpdate& u) { return u.slot != QuoteUpdate::kWhole; }));
}

struct ResolvedTest : ::testing::Test {
    void SetUp() override { Clock::setFixed(kNow); }
    void TearDown() override { Clock::reset(); }
};

} // namespace

TEST_F(ResolvedTest, KnownQuotesComeCompactAndApplyAsWholeRecordsWould)
{
    Twin t;
    ASSERT_EQ(stateOf(t.fast), stateOf(t.plain));
    const std::vector<Rec> batch = {
        {"m1", "ah", "b1", -0.5, {1.8, 2.1}},      // prices move
        {"m1", "ah", "b2", -0.75, {1.9, 2.0}},     // the line moves
        {"m1", "ah", "b1", -0.5, {1.8, 2.1}},      // the same again: markers carry over
        {"m1", "ah_all", "b1", -0.75, {2.3, 1.6}}, // an alternative line
        {"m2", "1x2", "b1", 0, {2.0, 3.3, 3.6}},   // three prices
        {"m3", "ah", "b1", 0, {1.9, 2.0}},         // a new key: whole
        {"m1", "ou", "b1", 2.5, {}},               // a delete: whole
        {"m1", "meta", "x", 1700000000, {1}},      // a control record: whole
    };
    FeedMessage msg = t.decodeFast(batch);
    EXPECT_EQ(compact(msg), 5u);
    EXPECT_EQ(msg.quotes.size(), 3u);
    t.applyFast(msg);
    t.applyPlain(batch);
    EXPECT_EQ(stateOf(t.fast), stateOf(t.plain));

    // The new key is known from the next message on.
    FeedMessage next = t.decodeFast({{"m3", "ah", "b1", 0, {1.95, 1.95}}});
    EXPECT_EQ(compact(next), 1u);
}

TEST_F(ResolvedTest, AChangeBetweenDecodeAndApplyTakesTheWholePath)
{
    // Each change reaches both stores after the fast message was decoded and before it is applied.
    const std::vector<std::pair<const char*, std::function<void(Store&)>>> cases = {
        {"the quote was deleted", [](Store& s) { s.apply(Q("m1", "ah", "b2", -0.5, {}), true); }},
        {"the quote was deleted and its slot reused by another key",
         [](Store& s) {
             s.apply(Q("m2", "ah_all", "b1", 0.25, {}), true);      // the last alternative slot goes
             s.apply(Q("m9", "ah_all", "b7", 1, {1.9, 1.9}), true); // and is taken again
         }},
        {"a new quote moved the structure",
         [](Store& s) {
             s.apply(Q("m4", "ou", "b3", 3, {1.9, 1.9}), true);
         }},
        {"the store was cleared", [](Store& s) { s.clearAll(); }},
        {"a snapshot came",
         [](Store& s) {
             s.clearAll();
             s.apply(Q("m2", "ah_all", "b5", 0.25, {1.8, 2.1}), false);
             s.apply(Q("m1", "ah", "b2", -0.5, {1.85, 2.05}), false);
         }},
    };
    const std::vector<Rec> batch = {
        {"m1", "ah", "b2", -0.5, {1.8, 2.1}},
        {"m2", "ah_all", "b1", 0.25, {1.7, 2.2}},
        {"m1", "ah", "b1", -0.5, {1.95, 1.95}},
    };
    for (const auto& [name, change] : cases) {
        SCOPED_TRACE(name);
        Twin t;
        FeedMessage msg = t.decodeFast(batch);
        ASSERT_EQ(compact(msg), 3u); // resolved while the slots held those keys
        change(t.fast);
        change(t.plain);
        t.applyFast(msg);
        t.applyPlain(batch);
        EXPECT_EQ(stateOf(t.fast), stateOf(t.plain));
    }
}

TEST_F(ResolvedTest, AStaleIndexOnlyCostsTheWholePath)
{
    // An index that never learnt (or learnt of another store) resolves nothing or wrongly; the
    // store checks every slot, so the result is the same.
    Twin t;
    SlotIndex other;
    Store elsewhere;
    for (const std::vector<Rec>& recs :
         std::vector<std::vector<Rec>>{{{"x", "ah", "b1", 0, {1.9, 1.9}}, {"m1", "ah", "b2", -0.5, {1.9, 1.9}}},
                                       {{"m1", "ah", "b2", -0.5, {1.8, 2.0}}, {"x", "ah", "b1", 0, {1.8, 2.0}}}}) {
        FeedMessage msg = FeedDecoder().decode(deltas(recs, 1));
        std::vector<Q> batch = std::move(msg.quotes);
        elsewhere.applyDeltas(batch, false);
    }
    // Learnt there: x|ah|b1 at slot 0, which `fast` holds m1|ah|b1 in, and m1|ah|b2 at slot 1,
    // which it holds there too.
    other.apply(elsewhere.takeSlotLog());
    const std::vector<Rec> batch = {{"x", "ah", "b1", 0, {1.7, 2.1}}, {"m1", "ah", "b2", -0.5, {1.7, 2.2}}};
    FeedMessage msg = FeedDecoder().decode(deltas(batch, ++t.seq * 100), &other);
    EXPECT_EQ(compact(msg), 2u);
    t.applyFast(msg);
    t.applyPlain(batch);
    EXPECT_EQ(stateOf(t.fast), stateOf(t.plain));
}

TEST_F(ResolvedTest, AnIndexThatForgotLearnsAgainFromWhatItCouldNotResolve)
{
    Twin t;
    const std::vector<Rec> batch = {{"m1", "ah", "b1", -0.5, {1.8, 2.1}}, {"m2", "ah_all", "b1", 0.25, {1.7, 2.2}}};
    // A message decoded while the index was lent out: the store finds and hints the slots itself.
    ++t.seq;
    t.applyWhole(t.fast, batch);
    t.applyPlain(batch);
    {
        const StoreFixture direct(t.fast);
    } // direct writes: the slots may have moved, the index starts over
    FeedMessage msg = t.decodeFast(batch);
    EXPECT_EQ(compact(msg), 0u);
    t.applyFast(msg);
    t.applyPlain(batch);
    EXPECT_EQ(stateOf(t.fast), stateOf(t.plain));
    EXPECT_EQ(compact(t.decodeFast(batch)), 2u);
}

TEST_F(ResolvedTest, TheTouchedSetIsTheSameEitherWay)
{
    Twin t;
    TouchCursor a(t.fast), b(t.plain);
    a.take();
    b.take();
    t.feedBoth({{"m1", "ah", "b1", -0.5, {1.8, 2.1}},
                {"m2", "ah_all", "b1", 0.25, {1.7, 2.2}},
                {"m5", "ou", "b1", 2, {1.9, 1.9}}});
    const StoreChanges ca = a.take(), cb = b.take();
    EXPECT_EQ(ca.quotes, cb.quotes);
    EXPECT_EQ(ca.matches.size(), cb.matches.size());
    EXPECT_EQ(ca.quotes.size(), 3u);
}

namespace {

// Each item of a deltas message and its record, as text: "s", then the record's fields (resolved
// records from their updates).
std::string itemsOf(const FeedMessage& msg)
{
    std::string out = msg.failed ? "failed: " + msg.error.toStdString() + '\n' : std::string();
    auto num = [&](double x) { out += NumFmt::shortest(x) + ' '; };
    for (const FeedMessage::Item& it : msg.items) {
        out += std::to_string(it.s) + ' ';
        if (it.q >= 0) {
            const QuoteUpdate* u = msg.resolved ? &msg.updates.at(size_t(it.q)) : nullptr;
            if (u && u->slot != QuoteUpdate::kWhole) {
                out += msg.texts.at(u->m).toStdString() + '|' + msg.texts.at(u->mk).toStdString() + '|'
                    + msg.texts.at(u->b).toStdString() + "|| ";
                num(u->l);
                for (int k = 0; k < u->n; ++k)
                    num(u->p[k]);
                num(double(u->serverTime));
            } else {
                const Q& q = msg.quotes.at(u ? u->m : size_t(it.q));
                out += q.m.toStdString() + '|' + q.mk.toStdString() + '|' + q.b.toStdString() + '|' + q.i.toStdString()
                    + "| ";
                num(q.l);
                for (double x : q.p)
                    num(x);
                num(double(q.serverTime));
            }
        }
        out += '\n';
    }
    return out;
}

} // namespace

TEST_F(ResolvedTest, EveryItemReadsAsTheWholeDecodeReadsIt)
{
    // Known records around odd ones: each message decodes against the index to what the decode
    // without it gives, the known records compact.
    const std::string known = R"({"s":1,"q":{"m":"m1","mk":"ah","b":"b1","l":-0.5,"p":[1.8,2.1],"t":17}})";
    const std::string known2 = R"({"s":9,"q":{"mk":"ou","m":"m1","p":[2,1.8],"b":"b1","l":2.5,"x":[{"m":1}]}})";
    const std::vector<std::string> odd = {
        R"({"s":2,"q":{"m":5,"mk":"ah","b":"b1","l":-0.5,"p":[1,2]}})",
        R"({"s":2,"q":{"m":"m1","mk":"ah","b":"b1","l":null,"p":[1,2]}})",
        R"({"s":2,"q":{"m":"m1","mk":"ah","b":"b1","l":"x","p":[1,2]}})",
        R"({"s":2,"q":{"m":"m1","mk":"ah","b":"b1","l":-0.5,"p":[1,"x"]}})",
        R"({"s":2,"q":{"m":"m1","mk":"ah","b":"b1","l":-0.5,"p":[1,"x"],"p":[1.7,2.2]}})",
        R"({"s":2,"q":{"m":"m1","mk":"ah","b":"b1","l":-0.5,"p":5}})",
        R"({"s":2,"q":{"m":"m1","mk":"ah","b":"b1","l":-0.5,"p":[1,1,1],"p":[1.7,2.2]}})",
        R"({"s":2,"q":{"m":"m1","mk":"ah","b":"b1","l":-0.5,"p":[1.7,2.2],"t":"x"}})",
        R"({"s":2,"q":{"m":"m1","mk":"ah","b":"b1","l":-0.5,"p":[1.7,2.2],"t":5.9}})",
        R"({"s":18446744073709551615,"q":{"m":"m1","mk":"ah","b":"b1","l":-0.5,"p":[1.7,2.2],"t":-1e30}})",
        R"({"s":-2.5e30,"q":{"m":"m1","mk":"ah","b":"b1","l":-0.5,"p":[1.7,2.2],"t":1e300}})",
        R"({"s":2,"q":{"m":"m1","mk":"ah","b":"b1","l":-0.5,"p":[1.7,2.2],"i":"note"}})",
        R"({"s":2,"q":{"m":"m1","mk":"ah","b":"b1","l":-0.5,"p":[1.7,2.2],"i":7}})",
        R"({"s":2,"q":{"m":"m2","m":"m1","mk":"ah","b":[],"b":"b1","l":-0.5,"p":[18446744073709551615,-3]}})",
        R"({"s":2,"q":{"m":"m1","mk":"ah","b":"b1","l":-0.5,"p":[1.7,2.2,1,4]}})",
        R"({"s":2,"q":{"m":"m1","mk":"meta","b":"b1","l":170,"p":[1]}})",
        R"({"s":2,"q":{"m":"","mk":"ah","b":"b1","l":-0.5}})",
        // A later text of the same name replaces the earlier, also one the decoder does not cache.
        R"({"s":2,"q":{"m":"m1","mk":"ah","b":"b1","m":"","l":-0.5,"p":[1.7,2.2]}})",
        R"({"s":2,"q":{"m":"m1","mk":"ah","b":"b1","m":"","l":null,"p":[1.7,2.2]}})",
        R"({"s":2,"q":{"m":"m1","mk":"ah","b":"b1","b":")" + std::string(70, 'b') + R"(","l":-0.5,"p":[1.7,2.2]}})",
        R"({"s":2,"q":{"m":")" + std::string(70, 'm') + R"(","m":"m1","mk":"ah","b":"b1","l":-0.5,"p":[1.7,2.2]}})",
        R"({"s":2})",
        R"({"s":2,"q":3})",
        R"({"s":null,"q":{"m":"m1","mk":"ah","b":"b1","l":-0.5,"p":[1.7,2.2]}})",
        R"({"s":"2","s":2.7,"q":{"m":"m1","mk":"ah","b":"b1","l":-0.5,"p":[1.7,2.2]}})",
        R"({"s":"2","q":{"m":"m1","mk":"ah","b":"b1","l":-0.5,"p":[1.7,2.2]}})",
        R"({"s":true})",
        R"(5)",
        R"({"s":2,"q":{"m":"m1","mk":"ah","b":"b1","l":-0.5,"p":[1.7,2.2]},"q":{"m":"m1","mk":"ou","b":"b1","l":2.5,"p":[1,1]}})",
    };
    for (const std::string& o : odd) {
        for (const std::string& items : {o, known + ',' + o + ',' + known2, known + ',' + known2 + ',' + o}) {
            for (const std::string& text :
                 {R"({"type":"deltas","items":[)" + items + "]}",
                  R"({"items":[)" + known + R"(],"type":"deltas","items":[)" + items + "]}"}) {
                SCOPED_TRACE(text);
                Twin t;
                t.index.apply(t.fast.takeSlotLog());
                const QByteArray bytes = QByteArray::fromStdString(text);
                const FeedMessage fast = FeedDecoder().decode(bytes, &t.index);
                const FeedMessage whole = FeedDecoder().decode(bytes);
                ASSERT_TRUE(fast.resolved);
                EXPECT_EQ(itemsOf(fast), itemsOf(whole));
                if (items != o && !whole.failed)
                    EXPECT_GE(compact(fast), 2u);
            }
        }
    }
    // The plain messages come out alike too.
    Twin t;
    t.index.apply(t.fast.takeSlotLog());
    const QByteArray plain = QByteArray::fromStdString(R"({"type":"deltas","items":[)" + known + ',' + known2 + "]}");
    const FeedMessage fast = FeedDecoder().decode(plain, &t.index);
    EXPECT_EQ(itemsOf(fast), itemsOf(FeedDecoder().decode(plain)));
    EXPECT_EQ(compact(fast), 2u);
}
