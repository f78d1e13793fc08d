#pragma once
#include <cstddef>

// Memory for full quote histories. The ingest touches the history of one moving quote after
// another at random, over tens of megabytes; taken from 2 MB regions the kernel may back with huge
// pages, those touches stop missing the TLB nearly every time. Every block has one size (a full
// history ring), so a freed block always serves the next full history; a region whose blocks are
// all free goes back to the system. Thread-safe: the last holder of a history may let it go on
// any thread.
namespace HistBlocks {

inline constexpr size_t kBlock = 5120;

// A kBlock-byte block aligned to 64 bytes.
void* take();
void give(void* p) noexcept;

// Regions held now (for tests).
size_t regions();

} // namespace HistBlocks

// Memory for the store's quotes and their history lists, each with its reference counts in one
// block: from regions of the same kind, so that the ingest's touches of one quote after another
// miss the TLB no more than those of histories, and a quote takes four whole cache lines, a list
// one. Thread-safe likewise.
namespace QuoteBlocks {

inline constexpr size_t kBlock = 256;
inline constexpr size_t kListBlock = 64;

// A kBlock-byte block aligned to 64 bytes.
void* take();
void give(void* p) noexcept;
// A kListBlock-byte block aligned to 64 bytes.
void* takeList();
void giveList(void* p) noexcept;

} // namespace QuoteBlocks
