// What /proc/self/smaps tells of this process's own memory.
#pragma once

namespace testfixtures {

/// Whether the mapping holding `address` is marked for huge pages ("hg" among
/// its VmFlags); false when no mapping holds it.
bool MarkedForHugePages(const void* address);

}  // namespace testfixtures
