/*
 * Tests the block allocators, which cut fixed-size, 64-byte aligned blocks out of larger regions
 * and take them back for reuse. The tests fill blocks with a mark and read it later, so a block
 * that overlaps another or is handed out twice shows up as a changed byte. Whatever is taken is
 * given back by the end of a test, since the region count is shared by the whole process.
 */
#include "core/hist_blocks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

using HistBlocks::kBlock;

TEST(HistBlocks, BlocksAreAlignedDistinctAndReused)
{
    void* a = HistBlocks::take();
    void* b = HistBlocks::take();
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 64, 0u);
    EXPECT_NE(a, b);
    std::memset(a, 0xab, kBlock); // the whole block is usable
    std::memset(b, 0xcd, kBlock);
    // Read after b was filled: had the blocks overlapped at this byte, it would hold 0xcd.
    EXPECT_EQ(static_cast<unsigned char*>(a)[kBlock - 1], 0xab);
    HistBlocks::give(a);
    EXPECT_EQ(HistBlocks::take(), a); // the block just given back
    // This answers the second take of a, so takes and gives stay balanced.
    HistBlocks::give(a);
    HistBlocks::give(b);
}

TEST(HistBlocks, EveryBlockSizeHandsOutAlignedDistinctBlocksOverSeveralRegions)
{
    // Ties a take to the give that belongs to it, as a block must return to the allocator it came
    // from.
    struct Kind {
        void* (*take)();
        void (*give)(void*) noexcept;
        size_t size;
    };
    for (const Kind& k : {Kind{HistBlocks::take, HistBlocks::give, HistBlocks::kBlock},
                          Kind{QuoteBlocks::take, QuoteBlocks::give, QuoteBlocks::kBlock},
                          Kind{QuoteBlocks::takeList, QuoteBlocks::giveList, QuoteBlocks::kListBlock}}) {
        SCOPED_TRACE(k.size);
        const size_t n = (size_t(5) << 20) / k.size; // two and a half regions' worth
        std::vector<unsigned char*> held;
        for (size_t i = 0; i < n; ++i) {
            auto* p = static_cast<unsigned char*>(k.take());
            // The mark is the block's index modulo 256. It repeats after 256 blocks, so the set of
            // addresses below checks distinctness separately.
            std::memset(p, int(i & 0xff), k.size);
            held.push_back(p);
        }
        EXPECT_EQ(std::set<unsigned char*>(held.begin(), held.end()).size(), held.size());
        int bad = 0;
        for (size_t i = 0; i < held.size(); ++i)
            bad += reinterpret_cast<uintptr_t>(held[i]) % 64 != 0 || held[i][0] != (i & 0xff)
                || held[i][k.size - 1] != (i & 0xff);
        EXPECT_EQ(bad, 0);
        for (unsigned char* p : held)
            k.give(p);
    }
}

TEST(HistBlocks, EmptyRegionsGoBackButOneStays)
{
    // 8 MB of blocks: several 2 MB regions, some of them made ready on a worker.
    const size_t before = HistBlocks::regions();
    std::vector<unsigned char*> held;
    for (int i = 0; i < 1600; ++i) {
        auto* p = static_cast<unsigned char*>(HistBlocks::take());
        std::memset(p, i & 0xff, kBlock);
        held.push_back(p);
    }
    // 8 MB fills about four regions of 2 MB, but the first blocks may still fit into a region
    // already counted in before, hence three.
    EXPECT_GE(HistBlocks::regions(), before + 3);
    EXPECT_EQ(std::set<unsigned char*>(held.begin(), held.end()).size(), held.size());
    int bad = 0;
    for (size_t i = 0; i < held.size(); ++i)
        bad += held[i][0] != (i & 0xff) || held[i][kBlock - 1] != (i & 0xff);
    EXPECT_EQ(bad, 0);
    for (unsigned char* p : held)
        HistBlocks::give(p);
    // before is 0 when no earlier test has taken a block, and even then one region stays.
    EXPECT_EQ(HistBlocks::regions(), std::max<size_t>(before, 1)); // one kept for the next block

    // Taking and giving back one block at that edge keeps the region rather than mapping anew.
    for (int i = 0; i < 100; ++i)
        HistBlocks::give(HistBlocks::take());
    EXPECT_EQ(HistBlocks::regions(), std::max<size_t>(before, 1));
}

TEST(HistBlocks, ThreadsNeverShareABlock)
{
    // Each thread fills its blocks with its own mark while the others take and give back theirs.
    constexpr int kThreads = 4;
    std::vector<std::thread> threads;
    // Sized before the threads start and written by each at its own index only, so it needs no
    // lock; it is read after the joins.
    std::vector<int> bad(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &bad] {
            std::vector<unsigned char*> held;
            for (int i = 0; i < 3000; ++i) {
                auto* p = static_cast<unsigned char*>(HistBlocks::take());
                // Marks run from 1 to 4, so memory still filled with zeros cannot pass for a
                // thread's own.
                std::memset(p, t + 1, kBlock);
                held.push_back(p);
                // At 61 blocks the thread samples every 61st byte and then gives all of them back.
                // The check has to come first, because a block given back may at once be filled by
                // another thread.
                if (held.size() > 60) {
                    for (unsigned char* q : held)
                        for (size_t k = 0; k < kBlock; k += 61)
                            bad[size_t(t)] += q[k] != t + 1;
                    for (unsigned char* q : held)
                        HistBlocks::give(q);
                    held.clear();
                }
            }
            for (unsigned char* q : held)
                HistBlocks::give(q);
        });
    }
    for (auto& th : threads)
        th.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(bad[size_t(t)], 0) << t;
}
