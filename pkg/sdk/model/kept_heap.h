// A heap that keeps what large work freed, for a program that decodes large
// texts once or a few times and then ends.
#pragma once

namespace sdk {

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

}  // namespace sdk
