// A small YAML document whose aliases expand to billions of nodes.
#pragma once

#include <string>

namespace testfixtures {

/// Nine anchors, each a list of ten aliases of the one before: about 460
/// bytes that stand for 10^9 scalars.
inline std::string AliasBomb() {
  std::string bomb = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
  for (char c = 'b'; c <= 'i'; ++c) {
    const std::string prev(1, static_cast<char>(c - 1));
    bomb += std::string(1, c) + ": &" + c + " [*" + prev;
    for (int i = 0; i < 9; ++i) bomb += ", *" + prev;
    bomb += "]\n";
  }
  return bomb;
}

}  // namespace testfixtures
