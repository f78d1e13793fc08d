// The strategy window's mirror: the state document pulled from the main window is decoded on a
// worker; whatever arrives is refused or read, never a crash.
#include "sim/engine.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    (void)SimEngine::decodeState(bytes);
    return 0;
}
