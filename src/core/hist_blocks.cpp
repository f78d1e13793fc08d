#include "core/hist_blocks.h"

#include <QtConcurrent/QtConcurrentRun>

#include <array>
#include <cstdint>
#include <mutex>
#include <new>
#include <utility>

#ifdef __linux__
#include <sys/mman.h>
#endif
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define GL_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define GL_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define GL_POISON(p, n) ((void)(p), (void)(n))
#define GL_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace {

constexpr size_t kUnit = 64;
constexpr size_t kRegion = size_t(2) << 20;

class Pool {
public:
    static Pool& instance()
    {
        static Pool* pool = new Pool; // never destroyed: histories may outlive every static
        return *pool;
    }

    void* take(size_t units)
    {
        const size_t bytes = units * kUnit;
        const std::lock_guard lock(m_mu);
        if (void* p = m_free[units]) {
            GL_UNPOISON(p, bytes);
            m_free[units] = *static_cast<void**>(p);
            return p;
        }
        if (m_left < bytes)
            newRegion();
        void* p = m_next;
        GL_UNPOISON(p, bytes);
        m_next += bytes;
        m_left -= bytes;
        return p;
    }

    void give(void* p, size_t units) noexcept
    {
        const std::lock_guard lock(m_mu);
        *static_cast<void**>(p) = m_free[units];
        m_free[units] = p;
        GL_POISON(p, units * kUnit); // under the address sanitizer, a freed block stays off limits
    }

private:
    // Under m_mu. The rest of the old region (less than one block) goes unused.
    void newRegion()
    {
        m_next = m_spare ? std::exchange(m_spare, nullptr) : mapRegion();
        m_left = kRegion;
        GL_POISON(m_next, kRegion);
        // The first touch of a huge page clears 2 MB and may wait for the kernel to find one:
        // the next region is made ready on a worker, away from the ingest.
        if (!m_preparing) {
            m_preparing = true;
            (void)QtConcurrent::run([this] {
                char* r = nullptr;
                try {
                    r = mapRegion();
                } catch (const std::bad_alloc&) {
                }
                const std::lock_guard lock(m_mu);
                m_spare = r;
                m_preparing = false;
            });
        }
    }

    static char* mapRegion()
    {
#ifdef __linux__
        // Mapped at twice the size and cut down to an aligned region, so that it can be huge pages.
        void* raw = mmap(nullptr, 2 * kRegion, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (raw == MAP_FAILED)
            throw std::bad_alloc();
        const auto start = reinterpret_cast<uintptr_t>(raw);
        const uintptr_t aligned = (start + kRegion - 1) & ~(kRegion - 1);
        if (aligned > start)
            munmap(raw, aligned - start);
        if (const uintptr_t end = start + 2 * kRegion; end > aligned + kRegion)
            munmap(reinterpret_cast<void*>(aligned + kRegion), end - (aligned + kRegion));
        auto* region = reinterpret_cast<char*>(aligned);
        madvise(region, kRegion, MADV_HUGEPAGE); // a hint: fine if refused
#else
        auto* region = static_cast<char*>(::operator new(kRegion, std::align_val_t(kUnit)));
#endif
        *static_cast<volatile char*>(region) = 0; // fault it in now
        return region;
    }

    std::mutex m_mu;
    std::array<void*, HistBlocks::kHistBlockMax / kUnit + 1> m_free{}; // by size in units
    char* m_next = nullptr;
    size_t m_left = 0;
    char* m_spare = nullptr; // a region made ready ahead of need
    bool m_preparing = false;
};

size_t unitsOf(size_t bytes) { return bytes == 0 ? 1 : (bytes + kUnit - 1) / kUnit; }

} // namespace

void* HistBlocks::take(size_t bytes)
{
    if (bytes > kHistBlockMax)
        return ::operator new(bytes, std::align_val_t(kUnit));
    return Pool::instance().take(unitsOf(bytes));
}

void HistBlocks::give(void* p, size_t bytes) noexcept
{
    if (!p)
        return;
    if (bytes > kHistBlockMax) {
        ::operator delete(p, std::align_val_t(kUnit));
        return;
    }
    Pool::instance().give(p, unitsOf(bytes));
}
