/*
 * Fills a buffer from OpenSSL's generator unless a replacement source is installed; one mutex
 * guards that replacement in both functions.
 */
#include "ai/secure_random.h"

#include <openssl/rand.h>

#include <climits>
#include <mutex>

namespace SecureRandom {
namespace {

std::mutex& sourceMutex()
{
    static std::mutex m;
    return m;
}

std::function<bool(void*, std::size_t)>& testSource()
{
    static std::function<bool(void*, std::size_t)> f;
    return f;
}

} // namespace

bool fill(void* out, std::size_t n)
{
    {
        std::lock_guard lock(sourceMutex());
        if (testSource())
            return testSource()(out, n);
    }
    // RAND_bytes takes an int length, so a larger count is refused here rather than cut short by
    // the cast.
    if (n > std::size_t(INT_MAX))
        return false;
    return RAND_bytes(static_cast<unsigned char*>(out), int(n)) == 1;
}

void setSourceForTest(std::function<bool(void*, std::size_t)> source)
{
    std::lock_guard lock(sourceMutex());
    testSource() = std::move(source);
}

} // namespace SecureRandom
