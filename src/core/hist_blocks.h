#pragma once
#include <cstddef>

// Memory for quote histories. The ingest touches the history of one quote after another at
// random, over tens of megabytes; taken from 2 MB regions the kernel may back with huge pages,
// those touches stop missing the TLB nearly every time. Blocks up to kHistBlockMax bytes are
// kept for reuse (never handed back to the system); larger ones come from operator new.
// Thread-safe: the last holder of a history may let it go on any thread.
namespace HistBlocks {

inline constexpr size_t kHistBlockMax = 8192;

// bytes > 0; the block is aligned to 64 bytes.
void* take(size_t bytes);
void give(void* p, size_t bytes) noexcept;

template <class T>
struct Alloc {
    using value_type = T;
    Alloc() = default;
    template <class U>
    Alloc(const Alloc<U>&) noexcept
    {
    }
    T* allocate(size_t n) { return static_cast<T*>(take(n * sizeof(T))); }
    void deallocate(T* p, size_t n) noexcept { give(p, n * sizeof(T)); }
    template <class U>
    bool operator==(const Alloc<U>&) const noexcept
    {
        return true;
    }
};

} // namespace HistBlocks
