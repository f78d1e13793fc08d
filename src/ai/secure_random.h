#pragma once
#include <cstddef>
#include <functional>

// The platform's cryptographically secure generator (OpenSSL's RAND_bytes) for nonces, keys and
// salts. A failed draw is reported, never papered over.
namespace SecureRandom {

// Fills n bytes; false when the generator failed (the bytes are then not to be used).
[[nodiscard]] bool fill(void* out, std::size_t n);

// Tests replace the generator (for example with one that fails); an empty function restores it.
void setSourceForTest(std::function<bool(void*, std::size_t)> source);

} // namespace SecureRandom
