// Huge pages for large buffers that are about to be filled, and a heap that
// keeps what large work freed.
#pragma once

#include <cstddef>

namespace sdk {

/// Buffers from this size on are worth backing with huge pages.
inline constexpr std::size_t kHugePageWorthwhile = std::size_t{4} << 20;

/// Asks the kernel to back the whole pages inside [data, data + size) with
/// huge pages as they are first touched, when `size` is at least
/// kHugePageWorthwhile; smaller buffers are left alone. Filling a buffer of
/// tens of megabytes otherwise takes a page fault per 4 KiB, which can cost more
/// than the filling. Only a hint: a kernel without huge pages ignores it, and
/// the memory stays the caller's, whose contents it does not change.
void AdviseHugePages(const void* data, std::size_t size);

/// Allocator settings for a program that decodes large texts, chosen once at
/// the start of its main, before any thread: large blocks come from the heap
/// too, and memory freed stays there for later allocations. Otherwise each
/// large decode faults fresh memory in, 4 KiB at a time, for records and
/// buffers that the last one freed and the allocator handed back to the
/// system. The cost: the process keeps its highest resident size until it
/// ends, which suits a command, not a service. Where the allocator refuses the
/// settings (a sanitizer's), nothing changes.
void KeepFreedMemory();

/// True once KeepFreedMemory has taken effect.
bool FreedMemoryKept();

/// Readies the heap for about `size` bytes of allocations about to be made (a
/// large decode's parser buffers and records): grows it at once by what its free top
/// lacks and marks that room for huge pages before anything touches it, so that
/// filling it takes a fault per 2 MiB, not per 4 KiB. Only where the program
/// keeps freed memory (the heap would hand the room back at once otherwise),
/// and only from kHugePageWorthwhile on. The room is address space until used:
/// it adds nothing to the resident size.
void ReserveHeap(std::size_t size);

}  // namespace sdk
