/*
 * Scans /proc/self/smaps for the mapping that holds an address and looks for one flag in that
 * mapping's VmFlags line.
 */
#include "tests/memory_maps.h"

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace testfixtures {

bool MarkedForHugePages(const void* address) {
  const auto a = reinterpret_cast<uintptr_t>(address);
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  while (std::getline(smaps, line)) {
    // A mapping's first line: "lo-hi perms offset ..."; its fields follow as "Name: value".
    unsigned long lo = 0, hi = 0;
    // In "lo-hi perms ..." a space comes before any colon; in "Size: 4 kB" the colon comes first,
    // so field lines fail this test.
    if (line.find(':') > line.find(' ') && std::sscanf(line.c_str(), "%lx-%lx", &lo, &hi) == 2) {
      // The upper bound is exclusive: an address equal to hi belongs to the next mapping, if any.
      inside = lo <= a && a < hi;
    } else if (inside && line.rfind("VmFlags:", 0) == 0) {
      std::istringstream flags(line.substr(8));
      std::string flag;
      while (flags >> flag) {
        if (flag == "hg") return true;
      }
      return false;
    }
  }
  return false;
}

}  // namespace testfixtures
