// `generate-config` under the deprecated `ci`: downloads the platform's
// pipeline file for a CI system (GitLab only) into the current directory.
#pragma once

#include <memory>

#include "pkg/command/command.h"

namespace cmd {

std::unique_ptr<command::Command> NewCIGenerateConfigCommand();

}  // namespace cmd
