#include "core/hist_blocks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

TEST(HistBlocks, BlocksAreAlignedAndReusedBySize)
{
    for (const size_t bytes : {size_t(1), size_t(64), size_t(320), size_t(5120), HistBlocks::kHistBlockMax,
                               HistBlocks::kHistBlockMax + 1, size_t(1) << 20}) {
        void* p = HistBlocks::take(bytes);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 64, 0u) << bytes;
        std::memset(p, 0xab, bytes); // the whole block is usable
        HistBlocks::give(p, bytes);
    }
    void* a = HistBlocks::take(5120);
    HistBlocks::give(a, 5120);
    void* b = HistBlocks::take(5100); // the same size class: the block just given back
    EXPECT_EQ(a, b);
    void* c = HistBlocks::take(5120);
    EXPECT_NE(b, c); // a block in use is never handed out twice
    HistBlocks::give(b, 5100);
    HistBlocks::give(c, 5120);
}

TEST(HistBlocks, ThreadsNeverShareABlock)
{
    // Each thread fills its blocks with its own mark while the others take and give back theirs.
    constexpr int kThreads = 4;
    std::vector<std::thread> threads;
    std::vector<int> bad(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &bad] {
            std::vector<std::pair<unsigned char*, size_t>> held;
            for (int i = 0; i < 4000; ++i) {
                const size_t bytes = 64 * size_t(1 + (i * 7 + t) % 80);
                auto* p = static_cast<unsigned char*>(HistBlocks::take(bytes));
                std::memset(p, t + 1, bytes);
                held.emplace_back(p, bytes);
                if (held.size() > 50) {
                    for (auto [q, n] : held)
                        for (size_t k = 0; k < n; k += 61)
                            bad[size_t(t)] += q[k] != t + 1;
                    for (auto [q, n] : held)
                        HistBlocks::give(q, n);
                    held.clear();
                }
            }
            for (auto [q, n] : held)
                HistBlocks::give(q, n);
        });
    }
    for (auto& th : threads)
        th.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(bad[size_t(t)], 0) << t;
}

TEST(HistBlocks, CarriesOnAcrossRegions)
{
    // 8 MB of full-history blocks: several 2 MB regions, some of them made ready on a worker.
    std::vector<unsigned char*> held;
    for (int i = 0; i < 1600; ++i) {
        auto* p = static_cast<unsigned char*>(HistBlocks::take(5120));
        std::memset(p, i & 0xff, 5120);
        held.push_back(p);
    }
    int bad = 0;
    for (size_t i = 0; i < held.size(); ++i)
        bad += held[i][0] != (i & 0xff) || held[i][5119] != (i & 0xff);
    EXPECT_EQ(bad, 0);
    for (unsigned char* p : held)
        HistBlocks::give(p, 5120);
}
