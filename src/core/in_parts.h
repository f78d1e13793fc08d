#pragma once
#include <algorithm>
#include <cstddef>
#include <thread>
#include <vector>

// How many parts inParts cuts count items into: up to four when there are at least minCount.
inline size_t partCount(size_t count, size_t minCount)
{
    return count >= minCount ? std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 4) : 1;
}

// Runs part(from, to, index) over [0, count) cut into partCount contiguous parts in order, each on
// its own thread (the caller's is the first) and returns when all are done. A part must not throw
// and must write nothing another part reads or writes.
template <class Part> void inParts(size_t count, size_t minCount, Part&& part)
{
    const size_t parts = partCount(count, minCount);
    const size_t step = (count + parts - 1) / parts;
    std::vector<std::thread> pool;
    for (size_t p = 1; p < parts; ++p)
        pool.emplace_back(
            [&part, count, step, p] { part(std::min(count, p * step), std::min(count, (p + 1) * step), p); });
    part(size_t(0), std::min(count, step), size_t(0));
    for (std::thread& t : pool)
        t.join();
}
