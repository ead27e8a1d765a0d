// Huge pages for large buffers that are about to be filled.
#pragma once

#include <cstddef>

namespace strutil {

/// Buffers from this size on are worth backing with huge pages.
inline constexpr std::size_t kHugePageWorthwhile = std::size_t{4} << 20;

/// Asks the kernel to back the whole pages inside [data, data + size) with
/// huge pages as they are first touched, when `size` is at least
/// kHugePageWorthwhile; smaller buffers are left alone. Filling a buffer of
/// tens of megabytes otherwise takes a page fault per 4 KiB, which can cost more
/// than the filling. Only a hint: a kernel without huge pages ignores it, and
/// the memory stays the caller's, whose contents it does not change.
void AdviseHugePages(const void* data, std::size_t size);

}  // namespace strutil
