#include "pkg/strutil/huge_pages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace strutil {

void AdviseHugePages(const void* data, std::size_t size) {
#ifdef MADV_HUGEPAGE
  if (data == nullptr || size < kHugePageWorthwhile) return;
  static const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  // Only the pages wholly inside the buffer: the partial ones at its ends may
  // belong to other allocations.
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + page - 1) & ~(page - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + size) & ~(page - 1);
  if (end <= begin) return;
  // A hint: failure (no huge page support) leaves the buffer as it was.
  static_cast<void>(madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE));
#else
  static_cast<void>(data);
  static_cast<void>(size);
#endif
}

}  // namespace strutil
