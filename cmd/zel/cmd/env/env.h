// `env` (alias `environment`): environment management moved to the web
// interface; the command only says so.
#pragma once

#include <memory>

#include "cmd/zel/cmd/cmdutil/services.h"
#include "pkg/command/command.h"

namespace cmd::env {

struct EnvOptions {
  cmdutil::IO io{};
};

/// Always fails, without usage text, with "Environment management has been
/// moved to velkoran UI.", whatever the arguments.
std::unique_ptr<command::Command> NewEnvCommand(const cmdutil::Services& s,
                                                cmdutil::RunOverride<EnvOptions> run = {});
errors::Status RunEnv(EnvOptions& o);

}  // namespace cmd::env
