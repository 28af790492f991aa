#include "platform/net/EnetInit.h"

#include <enet/enet.h>

#include <cstdlib>
#include <mutex>

namespace ka::net {

namespace {

constexpr std::size_t kClassBytes = 64;
constexpr std::size_t kClasses = 16;  // blocks of up to 1 KiB
/// Before each block: its size class (0: from malloc directly). 16 bytes keep the block's alignment.
constexpr std::size_t kHeader = 16;

struct FreeBlock {
  FreeBlock* next;
};

struct Pool {
  FreeBlock* head[kClasses] = {};
  std::size_t bytes = 0;  ///< held in the lists
  ~Pool();
};

thread_local Pool t_pool;
/// Set once this thread's pool is gone (its exit): later frees on the thread go to free() directly. Plain
/// data, so it stays readable after the pool's destructor has run.
thread_local bool t_poolGone = false;

Pool::~Pool() {
  for (auto*& h : head)
    while (h) {
      FreeBlock* b = h;
      h = b->next;
      std::free(reinterpret_cast<unsigned char*>(b) - kHeader);
    }
  bytes = 0;
  t_poolGone = true;
}

void* withHeader(void* raw, std::size_t cls) {
  if (!raw) return nullptr;
  *static_cast<std::size_t*>(raw) = cls;
  return static_cast<unsigned char*>(raw) + kHeader;
}

}  // namespace

void* enetPoolAllocate(std::size_t bytes) {
  std::size_t cls = bytes == 0 ? 1 : (bytes + kClassBytes - 1) / kClassBytes;
  if (cls > kClasses || t_poolGone) return withHeader(std::malloc(bytes + kHeader), 0);
  Pool& pool = t_pool;
  if (FreeBlock* b = pool.head[cls - 1]) {
    pool.head[cls - 1] = b->next;
    // The next taker of this class reads the new head's link: a block freed a while ago has left the
    // cache, and that miss was most of the pool's time.
    if (b->next) __builtin_prefetch(b->next, 1);
    pool.bytes -= cls * kClassBytes;
    return b;  // its header still holds the class
  }
  return withHeader(std::malloc(cls * kClassBytes + kHeader), cls);
}

void enetPoolFree(void* block) {
  if (!block) return;
  unsigned char* raw = static_cast<unsigned char*>(block) - kHeader;
  std::size_t cls = *reinterpret_cast<std::size_t*>(raw);
  if (cls == 0 || t_poolGone) {
    std::free(raw);
    return;
  }
  Pool& pool = t_pool;
  if (pool.bytes + cls * kClassBytes > kPoolBytesPerThread) {
    std::free(raw);
    return;
  }
  // A block freed on another thread than the one that took it joins this thread's lists.
  auto* b = static_cast<FreeBlock*>(block);
  b->next = pool.head[cls - 1];
  pool.head[cls - 1] = b;
  pool.bytes += cls * kClassBytes;
}

namespace {
void* ENET_CALLBACK poolMalloc(std::size_t bytes) { return enetPoolAllocate(bytes); }
void ENET_CALLBACK poolFree(void* block) { enetPoolFree(block); }
}  // namespace

void ensureEnetInitialised() {
  static std::once_flag once;
  std::call_once(once, [] {
    ENetCallbacks callbacks{};
    callbacks.malloc = &poolMalloc;
    callbacks.free = &poolFree;
    if (enet_initialize_with_callbacks(ENET_VERSION, &callbacks) == 0) std::atexit(enet_deinitialize);
  });
}

namespace {
/// At load, before main: code that calls ENet directly (tools, tests) before it makes a transport or a
/// host must not allocate with malloc what the pool would later be asked to free.
[[maybe_unused]] const bool g_initialisedAtLoad = (ensureEnetInitialised(), true);
}  // namespace

}  // namespace ka::net
