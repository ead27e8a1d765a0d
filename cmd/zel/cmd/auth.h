// `auth` (hidden) and its `token`: prints an access token for the configured
// key and secret, so that scripts can call the platform's API themselves.
#pragma once

#include <memory>

#include "pkg/command/command.h"

namespace cmd {

/// `auth` with its child `token`.
std::unique_ptr<command::Command> NewAuthCommand();

}  // namespace cmd
