// The deprecated `log`: follows the plain log stream of a platform endpoint.
#pragma once

#include <memory>

#include "pkg/command/command.h"

namespace cmd {

std::unique_ptr<command::Command> NewLogCommand();

}  // namespace cmd
