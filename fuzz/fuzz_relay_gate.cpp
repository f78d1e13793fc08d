// The relay's front door judges request heads from any local process: every head is admitted or
// refused, never a crash, and nothing without the key (as is or percent-encoded) is admitted.
#include "app/relay_gate.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray head(reinterpret_cast<const char*>(data), qsizetype(size));
    const QByteArray key("k3y-for-the-fuzzer");
    const RelayGate::Verdict v = RelayGate::judge(head, 45123, key, RelayGate::Limits{});
    if (v.status == 0 && !head.contains(key) && !head.contains('%'))
        std::abort();
    (void)RelayGate::sameKey(head, key);
    return 0;
}
