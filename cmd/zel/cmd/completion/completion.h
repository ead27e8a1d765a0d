// The `completion` and `docs` commands: shell-completion scripts and
// Markdown pages of the whole command tree.
#pragma once

#include <memory>
#include <string>

#include "cmd/zel/cmd/cmdutil/services.h"
#include "pkg/command/command.h"

namespace cmd::completion {

struct CompletionOptions {
  files::Disk& disk;
  cmdutil::IO io{};
  command::Args args{};              // SHELLNAME
  command::Command* root = nullptr;  // the tree to describe
  std::string file{};                // --file / -f
};

/// `completion [SHELLNAME]`: the completion script of the whole tree for bash,
/// fish, zsh or powershell, on standard output or into the file of `-f`.
std::unique_ptr<command::Command> NewCompletionCommand(
    const cmdutil::Services& s, cmdutil::RunOverride<CompletionOptions> run = {});
errors::Status RunCompletion(CompletionOptions& o);

struct DocsOptions {
  files::Disk& disk;
  const timeutil::Clock& clock;
  cmdutil::IO io{};
  command::Command* root = nullptr;
  std::string dir{};  // --dir / -d
};

/// `docs`: one Markdown page per available command into the existing folder
/// of `-d` (default "./").
std::unique_ptr<command::Command> NewDocsCommand(const cmdutil::Services& s,
                                                 cmdutil::RunOverride<DocsOptions> run = {});
errors::Status RunDocs(DocsOptions& o);

}  // namespace cmd::completion
