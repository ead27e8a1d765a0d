// The `version` command and the version the tool reports.
#pragma once

#include <memory>

#include "pkg/command/command.h"

namespace cmd {

/// The tool's version ("0.15.4") and build time, fixed when it is built.
extern const char Version[];
extern const char Time[];

/// `version`: logs "Version: <Version>\n" and "BuiltOn: <Time>\n".
std::unique_ptr<command::Command> NewVersionCommand();

}  // namespace cmd
