// simdjson's one exported entry that zel's JSON decoding calls (everything
// else it uses is inline in the header), forwarded to libsimdjson opened on the
// first decode (pkg/lazylib): commands that decode nothing never load it.
#include <simdjson.h>

#include "pkg/lazylib/lazylib.h"

namespace simdjson {

internal::atomic_ptr<const implementation>& get_active_implementation() {
  using Entry = internal::atomic_ptr<const implementation>& (*)();
  static const auto target = reinterpret_cast<Entry>(
      lazylib::Require(ZEL_SIMDJSON_SONAME, "_ZN8simdjson25get_active_implementationEv"));
  return target();
}

}  // namespace simdjson
