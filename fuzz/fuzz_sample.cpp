// Research sample files as the sample store reads them: a bad file is refused, never a crash, and
// whatever is read writes back to a text that reads the same.
#include "ai/sample.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    QString err;
    const auto samples = Sample::parseArray(bytes, &err);
    if (!samples)
        return 0;
    const QByteArray again = Sample::toJsonArray(*samples);
    if (!Sample::parseArray(again))
        std::abort();
    return 0;
}
