// The sealed-file open: any bytes on disk are refused or opened, never a crash; and what a vault
// seals, it opens to the same bytes.
#include "ai/vault.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const Vault vault = [] {
        Vault::Key enc{};
        Vault::Key mac{};
        for (size_t i = 0; i < enc.size(); ++i) {
            enc[i] = static_cast<unsigned char>(i);
            mac[i] = static_cast<unsigned char>(0xA5 ^ i);
        }
        return Vault::fromSubkeys(enc, mac);
    }();
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    (void)vault.open(bytes);
    (void)Vault::fromHex(QString::fromLatin1(bytes));
    (void)Vault::fromBase64Strict(bytes);
    if (const auto sealed = vault.seal(bytes)) {
        const auto opened = vault.open(*sealed);
        if (!opened || *opened != bytes)
            std::abort();
    }
    return 0;
}
