#include "pkg/sdk/model/huge_pages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace sdk {
namespace {

std::atomic<bool> g_freed_memory_kept{false};

// AdviseHugePages for the buffer at the address `data`.
void AdviseAddress(uintptr_t data, std::size_t size) {
#ifdef MADV_HUGEPAGE
  if (data == 0 || size < kHugePageWorthwhile) return;
  static const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  // Only the pages wholly inside the buffer: the partial ones at its ends may
  // belong to other allocations.
  const uintptr_t begin = (data + page - 1) & ~(page - 1);
  const uintptr_t end = (data + size) & ~(page - 1);
  if (end <= begin) return;
  // A hint: failure (no huge page support) leaves the buffer as it was.
  static_cast<void>(madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE));
#else
  static_cast<void>(data);
  static_cast<void>(size);
#endif
}

}  // namespace

void AdviseHugePages(const void* data, std::size_t size) {
  AdviseAddress(reinterpret_cast<uintptr_t>(data), size);
}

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

void ReserveHeap(std::size_t size) {
  if (size < kHugePageWorthwhile || !FreedMemoryKept()) return;
  // One block of the whole size: where no free block is that large, it comes
  // from the heap's free top, which grows by what it lacks. Only its edges are
  // written, so its room is advised before first use, and freeing the block
  // gives the room back. Room used before keeps the pages it has.
  void* room = std::malloc(size);
  if (room == nullptr) return;
  AdviseAddress(reinterpret_cast<uintptr_t>(room), size);
  std::free(room);
}

}  // namespace sdk
