#include "pkg/sdk/model/kept_heap.h"

#include <atomic>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace sdk {
namespace {

std::atomic<bool> g_freed_memory_kept{false};

}  // namespace

void KeepFreedMemory() {
#if defined(__GLIBC__)
  // Large blocks come from the heap too (a mapped block is unmapped when
  // freed, and mapped afresh for the next), and the heap's free top is never
  // handed back (-1: no size is large enough to trim). A sanitizer's allocator
  // refuses both and is left as it is.
  if (mallopt(M_MMAP_MAX, 0) == 1 && mallopt(M_TRIM_THRESHOLD, -1) == 1) {
    g_freed_memory_kept.store(true, std::memory_order_relaxed);
  }
#endif
}

bool FreedMemoryKept() { return g_freed_memory_kept.load(std::memory_order_relaxed); }

}  // namespace sdk
