#pragma once
#include "core/json.h"
#include "core/model.h"
#include "core/store_slots.h"

#include <QByteArray>
#include <QString>
#include <memory>
#include <vector>

namespace simdjson::dom {
class object;
}

// A price record of a known quote as the decode worker hands it over: the slot the worker's copy
// of the store's hints gave its key, and what the write takes; its texts are indices into the
// message's texts. The store writes it into that slot when the slot still holds its key, and
// gives it the path of a whole record otherwise. One cache line.
struct QuoteUpdate {
    static constexpr uint32_t kWhole = ~uint32_t(0); // slot of an entry for a whole record: quotes[m]
    uint32_t slot = kWhole;
    uint32_t m = 0, mk = 0, b = 0;
    uint8_t alt = 0; // in altQuotes
    uint8_t n = 0;   // prices in p
    double l = 0;
    double p[3] = {};
    qint64 serverTime = 0;
};
static_assert(sizeof(QuoteUpdate) == 64);

// One feed message as the feed needs it: the type, a snapshot's "seq", the quote records parsed
// by the rules of Q::fromJson (strings as they are, other values as their JSON text, "t"
// truncated), the delta items with their sequence numbers, and for the small types the message
// itself as Json.
struct FeedMessage {
    enum class Type {
        Invalid,  // not JSON, not an object, an unknown "type", or a snapshot without a "quotes" list: drop it
        Snapshot, // seq, quotes
        Deltas,   // items (with quotes)
        Fresh,    // body
        Books,    // body
        Alerts,   // body ("alerts" and "alert")
    };
    struct Item {
        qint64 s = 0; // "s", truncated; absent or null give 0
        int q = -1;   // index into quotes; -1 when "q" is not an object (the item only advances seq)
    };

    Type type = Type::Invalid;
    QString typeName; // "type" as sent
    qint64 seq = 0;   // snapshot "seq"; absent or null give 0
    // Snapshot: its records in order (entries that are not objects are left out).
    // Deltas: the quotes of the items, in item order.
    std::vector<Q> quotes;
    std::vector<Item> items; // deltas only, in order

    // A record, a delta item or the snapshot's "seq" was bad. What came before it is decoded and
    // may be applied; nothing after it was read, and the message must not be passed on.
    // For deltas a failing item whose quote did not parse is still in `items` (its "s" counts).
    bool failed = false;
    QString error;

    Json body; // Fresh, Books, Alerts: the whole message

    // Deltas decoded with a slot index: every item's record is an update, in item order
    // (Item::q indexes `updates`): a compact one of a quote the index knew, or an entry naming
    // its whole record in `quotes` (new keys, deletes, control records). `texts` are the
    // updates' texts.
    bool resolved = false;
    std::vector<QuoteUpdate> updates;
    std::vector<QString> texts;

    bool accepted() const { return type != Type::Invalid; }

    // The feed's walk over the delta items: items not above seq are skipped, each other item
    // advances seq, and its quote (when it has one) is moved into the returned batch.
    std::vector<Q> takeNewer(qint64& seq);
    // The same walk over the items [from, to) of a resolved message: their updates, in order.
    // When that is every update of the message, they are moved from.
    std::vector<QuoteUpdate> takeNewerUpdates(qint64& seq, size_t from, size_t to);
};

// Reads quote records from simdjson objects by the rules of Q::fromJson (strings as they are,
// other values as their JSON text, "t" truncated), with the decoder's shared texts. The feed's
// decoder and the radar archive's reader of history lines both read their quotes here. Not
// thread-safe: one reader per thread.
class QuoteReader {
public:
    QuoteReader();
    ~QuoteReader();
    QuoteReader(const QuoteReader&) = delete;
    QuoteReader& operator=(const QuoteReader&) = delete;

    // False (with *error set when given) for a non-number "l" or price; q is then unspecified.
    bool read(const simdjson::dom::object& obj, Q& q, QString* error = nullptr);

private:
    struct Texts;
    std::unique_ptr<Texts> texts;
};

// Decodes feed messages with simdjson. Not thread-safe: give each thread its own decoder. The
// decoder keeps its buffers between messages, sized to the largest message seen. Short texts
// (match ids, markets, bookmakers) come out as shared QStrings: equal texts from any message and
// any decoder point to the same data, and copying them counts no references.
class FeedDecoder {
public:
    FeedDecoder();
    ~FeedDecoder();
    FeedDecoder(const FeedDecoder&) = delete;
    FeedDecoder& operator=(const FeedDecoder&) = delete;

    // With an index, the price records of a deltas message that it knows come out as compact
    // updates (FeedMessage::resolved).
    FeedMessage decode(const QByteArray& utf8, const SlotIndex* index = nullptr);
    FeedMessage decode(const QString& text) { return decode(text.toUtf8()); }

    // With a decoder made for this one message (for background workers).
    static FeedMessage decodeOnce(const QByteArray& utf8, const SlotIndex* index = nullptr);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
