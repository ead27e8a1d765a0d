// `context`: records the environment name and AWS region of the active
// profile in "config.yaml", asking for whichever is not given.
#pragma once

#include <functional>
#include <memory>

#include "pkg/command/command.h"
#include "pkg/prompt/terminal.h"

namespace cmd {

struct ContextOptions {
  std::string environment_name;  // --environment-name / -e
  std::string region;            // --region / -r
  /// The terminal the prompts use; standard input and output when unset.
  std::function<std::unique_ptr<prompt::Terminal>()> terminal;
};

std::unique_ptr<command::Command> NewContextCommand(
    std::shared_ptr<ContextOptions> options = std::make_shared<ContextOptions>());

}  // namespace cmd
