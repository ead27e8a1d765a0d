// JSON laid out for people: two-space indentation and terminal colours
// (keys blue, texts green, numbers cyan, booleans yellow, null magenta).
#pragma once

#include <string>
#include <string_view>

namespace cli {

/// `text` indented and coloured when it is JSON; otherwise `text` as it is.
std::string ColorizeJson(std::string_view text);

}  // namespace cli
