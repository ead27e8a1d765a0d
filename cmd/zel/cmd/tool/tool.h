// The deprecated `tool` family: third-party tools installed by the platform.
#pragma once

#include <memory>

#include "cmd/zel/cmd/cmdutil/services.h"
#include "pkg/command/command.h"

namespace cmd::tool {

/// `tool` with its children.
std::unique_ptr<command::Command> NewToolCommand(const cmdutil::Services& s);

}  // namespace cmd::tool
