// `context`: records the environment name and AWS region of the active
// profile in "config.yaml", asking for whichever is not given.
#pragma once

#include <memory>
#include <string>

#include "cmd/zel/cmd/cmdutil/services.h"
#include "pkg/command/command.h"

namespace cmd::context {

struct ContextOptions {
  cli::Platform platform;
  cmdutil::TerminalFactory terminal{};
  cmdutil::IO io{};
  std::string environment_name{};  // --environment-name / -e
  std::string region{};            // --region / -r
};

std::unique_ptr<command::Command> NewContextCommand(const cmdutil::Services& s,
                                                    cmdutil::RunOverride<ContextOptions> run = {});

/// Reads "config.yaml", asks for the environment name (validated) when the
/// flag is empty or repeats the stored value, and likewise for the region
/// (a selection of the AWS regions), then stores both, and the name again as
/// "eks-name", under the active profile.
errors::Status RunContext(ContextOptions& o);

}  // namespace cmd::context
