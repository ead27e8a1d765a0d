// Markdown documentation of a command tree: one page per available command.
#pragma once

#include <functional>
#include <string>

#include "pkg/command/command.h"
#include "pkg/errors/error.h"

namespace command {

/// The page of `cmd`: heading, short help, synopsis (long help and usage
/// line), examples, options, inherited options, links to the parent and the
/// available children, and a generation note with `date` ("2-Jan-2006").
std::string MarkdownPage(Command& cmd, const std::string& date);

/// The file name of a command's page: its path with blanks as "_", then ".md".
std::string MarkdownFileName(const Command& cmd);

/// Writes the page of `cmd` and of every available descendant (children
/// first) into `dir` through `write(path, content)`; stops at the first error.
errors::Status MarkdownTree(
    Command& cmd, const std::string& dir, const std::string& date,
    const std::function<errors::Status(const std::string&, const std::string&)>& write);

}  // namespace command
