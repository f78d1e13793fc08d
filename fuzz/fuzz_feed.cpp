// Feeds arbitrary bytes to the feed message decoder and the record parsers: none may crash,
// hang or read out of bounds, whatever the server sends.
#include "core/decode.h"
#include "core/model.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));

    FeedMessage msg = FeedDecoder::decodeOnce(bytes);
    qint64 seq = 0;
    if (msg.type == FeedMessage::Type::Deltas)
        (void)msg.takeNewer(seq);

    if (auto j = JsonUtil::parse(bytes)) {
        (void)Q::fromJson(*j);
        if (j->is_object())
            (void)Alert::fromJson(*j);
    }
    (void)TLine::parse(QString::fromUtf8(bytes));
    return 0;
}
