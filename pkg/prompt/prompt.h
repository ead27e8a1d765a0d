// Interactive prompts: a line of text (optionally masked, optionally checked
// while it is typed) and a selection list.
//
//   prompt::TtyTerminal term;
//   auto name = prompt::AskText(term, {.label = "Environment Name", .validate = Check});
//   auto region = prompt::Select(term, {.label = "Region", .items = regions});
//
// Both end with the error "^C" on Ctrl-C and "^D" at the end of input; the
// terminal is back in its normal mode when they return.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "pkg/errors/error.h"
#include "pkg/prompt/terminal.h"

namespace prompt {

struct TextOptions {
  std::string label;
  /// Checks the input after every key; Enter is accepted only when it passes.
  /// Unset accepts anything.
  std::function<errors::Status(const std::string&)> validate;
  /// Shows "*" for every character typed (for secrets).
  bool mask = false;
};

/// Asks for one line of text and returns it.
errors::Result<std::string> AskText(Terminal& term, const TextOptions& options);

struct SelectOptions {
  std::string label;
  std::vector<std::string> items;
  /// Items shown at a time; the window scrolls with the cursor.
  std::size_t window = 5;
  /// Item the cursor starts on.
  std::size_t start = 0;
};

/// Lets the user pick one item with the arrow keys and Enter; returns its
/// index. An empty list is an error.
errors::Result<std::size_t> Select(Terminal& term, const SelectOptions& options);

}  // namespace prompt
