#include "core/hist_blocks.h"

#include <QtConcurrent/QtConcurrentRun>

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

constexpr size_t kRegion = size_t(2) << 20;
constexpr size_t kHead = 64; // the region's header, before its blocks

// Lives at the start of its region (regions are aligned to their size, so a block finds it).
template <size_t kBlock> struct Region {
    static constexpr size_t kPerRegion = (kRegion - kHead) / kBlock;

    void* free = nullptr;   // blocks given back, linked through their first word
    size_t used = 0;        // blocks handed out
    size_t carved = 0;      // blocks ever handed out; the rest of the region is untouched
    Region* prev = nullptr; // in the list of regions with room
    Region* next = nullptr;
    bool listed = false;

    char* block(size_t i) { return reinterpret_cast<char*>(this) + kHead + i * kBlock; }
    bool hasRoom() const { return free || carved < kPerRegion; }
};
static_assert(sizeof(Region<HistBlocks::kBlock>) <= kHead);

// Blocks of one size, kBlock bytes each.
template <size_t kBlock> class Pool {
public:
    using Region = ::Region<kBlock>;

    static Pool& instance()
    {
        static Pool* pool = new Pool; // never destroyed: its blocks may outlive every static
        return *pool;
    }

    static Region* regionOf(void* p)
    {
        return reinterpret_cast<Region*>(reinterpret_cast<uintptr_t>(p) & ~(kRegion - 1));
    }

    void* take()
    {
        const std::lock_guard lock(mutex_);
        if (!room_)
            list(newRegion());
        Region* r = room_;
        void* p;
        if (r->free) {
            p = r->free;
            GL_UNPOISON(p, kBlock);
            r->free = *static_cast<void**>(p);
        } else {
            p = r->block(r->carved++);
            GL_UNPOISON(p, kBlock);
        }
        ++r->used;
        if (!r->hasRoom())
            unlist(r);
        return p;
    }

    void give(void* p) noexcept
    {
        const std::lock_guard lock(mutex_);
        Region* r = regionOf(p);
        *static_cast<void**>(p) = r->free;
        r->free = p;
        GL_POISON(p, kBlock); // under the address sanitizer, a freed block stays off limits
        if (!r->listed)
            list(r);
        if (--r->used > 0)
            return;
        if (room_ == r && !r->next)
            return; // the only region with room: kept for the next block
        unlist(r);
        --regions_;
        if (!spare_ && !preparing_) {
            spare_ = fresh(reinterpret_cast<char*>(r)); // kept for the next need
            return;
        }
        unmapRegion(reinterpret_cast<char*>(r));
    }

    size_t regions()
    {
        const std::lock_guard lock(mutex_);
        return regions_;
    }

private:
    // Under mutex_.
    Region* newRegion()
    {
        Region* r = spare_ ? std::exchange(spare_, nullptr) : fresh(mapRegion());
        ++regions_;
        // The first touch of a huge page clears 2 MB and may wait for the kernel to find one: the
        // next region is made ready on a worker, away from the ingest.
        if (!spare_ && !preparing_) {
            preparing_ = true;
            (void)QtConcurrent::run([this] {
                char* mem = nullptr;
                try {
                    mem = mapRegion();
                } catch (const std::bad_alloc&) {}
                const std::lock_guard lock(mutex_);
                preparing_ = false;
                if (!mem)
                    return;
                if (spare_)
                    unmapRegion(mem);
                else
                    spare_ = fresh(mem);
            });
        }
        return r;
    }

    static Region* fresh(char* mem)
    {
        auto* r = new (mem) Region;
        GL_POISON(mem + kHead, kRegion - kHead);
        return r;
    }

    void list(Region* r)
    {
        r->prev = nullptr;
        r->next = room_;
        if (room_)
            room_->prev = r;
        room_ = r;
        r->listed = true;
    }

    void unlist(Region* r)
    {
        (r->prev ? r->prev->next : room_) = r->next;
        if (r->next)
            r->next->prev = r->prev;
        r->prev = r->next = nullptr;
        r->listed = false;
    }

    static char* mapRegion()
    {
        char* region;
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
        region = reinterpret_cast<char*>(aligned);
        madvise(region, kRegion, MADV_HUGEPAGE); // a hint: fine if refused
#else
        region = static_cast<char*>(::operator new(kRegion, std::align_val_t(kRegion)));
#endif
        *static_cast<volatile char*>(region) = 0; // fault it in now
        return region;
    }

    static void unmapRegion(char* region) noexcept
    {
        GL_UNPOISON(region, kRegion);
#ifdef __linux__
        munmap(region, kRegion);
#else
        ::operator delete(region, std::align_val_t(kRegion));
#endif
    }

    std::mutex mutex_;
    Region* room_ = nullptr;  // regions with room, the latest first
    size_t regions_ = 0;      // regions with blocks in use or room to carve
    Region* spare_ = nullptr; // an empty region, ready
    bool preparing_ = false;
};

} // namespace

void* HistBlocks::take() { return Pool<kBlock>::instance().take(); }

void HistBlocks::give(void* p) noexcept
{
    if (p)
        Pool<kBlock>::instance().give(p);
}

size_t HistBlocks::regions() { return Pool<kBlock>::instance().regions(); }

void* QuoteBlocks::take() { return Pool<kBlock>::instance().take(); }

void QuoteBlocks::give(void* p) noexcept
{
    if (p)
        Pool<kBlock>::instance().give(p);
}

void* QuoteBlocks::takeList() { return Pool<kListBlock>::instance().take(); }

void QuoteBlocks::giveList(void* p) noexcept
{
    if (p)
        Pool<kListBlock>::instance().give(p);
}
