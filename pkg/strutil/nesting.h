// How deep a text nests, found by a scan that builds nothing: readers whose
// tree building or walking recurses once per level refuse a text that nests
// deeper than they can take before they build it.
#pragma once

#include <cstddef>
#include <string_view>

namespace strutil {

/// Whether the arrays and objects of a JSON text nest deeper than `limit`
/// ("[]" is one level, "[{}]" two). Brackets inside strings do not count. Of
/// a text that is no JSON the answer is never lower than the depth a JSON
/// reader reaches in it before it stops.
bool JsonDeeperThan(std::string_view text, std::size_t limit);

}  // namespace strutil
