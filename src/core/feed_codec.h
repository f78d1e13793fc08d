#pragma once
// The write side of the feed's records, beside their readers (decode.h, Q::fromJson): the sources
// the ingest tells apart, which records each radar type's child window takes, the snapshot a child
// starts from (the inverse of the ingest rules: applied to an empty store it rebuilds what the
// child needs) and the cut of a forwarded message per radar type.
#include "core/decode.h"
#include "core/json.h"

#include <QByteArray>
#include <QString>
#include <optional>
#include <string>
#include <vector>

class Store;

namespace FeedCodec {

// Sources of "meta" and "score" records. Meta from any other source counts as the primary one;
// the store does not keep that source's name, so a snapshot writes it as kPrimarySource.
extern const QString kTitan; // fallback metadata, preferred live state
extern const QString kJc;    // the sports-lottery list
extern const QString kPrimarySource;

// The records a child window of radar type `type` receives, by record kind or market key.
enum class Cut { MetaScore, AhOu, Eu, All };
Cut cutOf(QStringView type);
bool accepts(Cut cut, QStringView kind);
inline bool accepts(QStringView type, QStringView kind) { return accepts(cutOf(type), kind); }

// The snapshot a child of that type starts from, as {"type":"snapshot","seq","quotes"}; live
// minutes are carried forward to `now`.
Json snapshot(const Store& store, QStringView type, qint64 now);
// {"type":"snapshot","seq":0,"quotes":[]}: every child drops its quotes.
Json emptySnapshot();

// A message cut for one radar type: "quotes" of a snapshot and "items" of deltas keep the
// records the type accepts (and only JSON objects); other types pass unchanged.
Json cut(const Json& msg, QStringView type);

// One message cut for several radar types: the same bytes as dumping cut(msg, type), but each
// record is written once however many types take it, and types with the same cut share a text.
class Cuts {
public:
    explicit Cuts(const Json& msg);
    const QByteArray& textFor(QStringView type);

private:
    struct Entry {
        bool object = false;
        QString kind; // of the record ("quotes") or of its "q" ("items"); "" when it has none
        std::optional<std::string> text;
    };
    const Json& msg_;
    const char* listKey_ = nullptr; // "quotes" or "items"; null: the message goes unchanged
    std::vector<Entry> entries_;
    std::optional<QByteArray> byCut_[4];
};

} // namespace FeedCodec

// One accepted feed message as the feed hands it on after applying it: what it was, and the
// received text (shared, not copied). The JSON tree is built only when a listener asks for it,
// or ahead on the decoding worker when the feed was told one will (Feed::needsJson).
struct FeedBatch {
    FeedMessage::Type type = FeedMessage::Type::Invalid;
    QString typeName; // "type" as sent ("alert" and "alerts" are one type)
    QByteArray utf8;
    const Json* body = nullptr; // fresh, books, alerts: the message as decoded

    // The whole message; parsed from utf8 at the first call unless the decoder had it.
    const Json& json() const;
    mutable std::optional<Json> parsed;
};
