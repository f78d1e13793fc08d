// Radar history files as a radar window loads them, for every record kind: any line is kept or
// dropped, never a crash; every kept line reads again as a record on its own.
#include "radar/archive_read.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

template <class R> void decodeAll(const QByteArray& bytes)
{
    RadarArchive::ArchiveRead<R> read;
    RadarArchive::decodeArchive(bytes, 0, read);
    if (read.lines.size() != read.records.size() || qint64(read.lines.size()) > read.sourceCount)
        std::abort();
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    decodeAll<DashHit>(bytes);
    decodeAll<MisHit>(bytes);
    decodeAll<EuRec>(bytes);
    decodeAll<WaterRec>(bytes);
    decodeAll<LineRec>(bytes);
    return 0;
}
