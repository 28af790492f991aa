// ENet's one-time set-up for the process, shared by the client transport and the server's host.
#pragma once

#include <cstddef>

namespace ka::net {

/// Initialises ENet once per process (thread-safe) with the block pool below as its allocator. Must run
/// before any other ENet call: memory ENet took from one allocator must go back to the same one.
void ensureEnetInitialised();

/// The allocator ENet is given: blocks of up to 1 KiB come from per-thread free lists by 64-byte size
/// class, larger ones from malloc. A busy server allocates and frees a few ENet commands and packets per
/// datagram, in bursts of hundreds, which overflow the C library's small per-thread caches; the lists keep
/// up to `kPoolBytesPerThread` bytes ready per thread. Exposed for tests.
void* enetPoolAllocate(std::size_t bytes);
void enetPoolFree(void* block);
inline constexpr std::size_t kPoolBytesPerThread = 8u << 20;

}  // namespace ka::net
