// The deprecated `tool` family: add-on tools ("capsules") that the platform
// installs on a cluster of an environment, from a YAML tool definition file
// (`cli::AppConf`) that `generate-config` writes.
#pragma once

#include <memory>

#include "cmd/zel/cmd/cmdutil/services.h"
#include "pkg/command/command.h"

namespace cmd::tool {

/// `tool` with its children.
std::unique_ptr<command::Command> NewToolCommand(const cmdutil::Services& s);

}  // namespace cmd::tool
