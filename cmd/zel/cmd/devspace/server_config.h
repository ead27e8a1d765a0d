// `server-config`: prints the platform's client configuration for an
// environment, cluster and application, as the platform sent it.
#pragma once

#include <memory>
#include <string>

#include "cmd/zel/cmd/cmdutil/services.h"
#include "cmd/zel/cmd/registry/app_flags.h"
#include "pkg/command/command.h"

namespace cmd::devspace {

struct ServerConfigOptions {
  cli::Platform platform;
  cmdutil::IO io{};
  registry::AppFlags target{};  // --env, --cluster, --app
};

std::unique_ptr<command::Command> NewServerConfigCommand(
    const cmdutil::Services& s, cmdutil::RunOverride<ServerConfigOptions> run = {});

/// Fetches the configuration (the three names sent even when empty) and
/// writes the answer's body to standard output unchanged.
errors::Status RunServerConfig(ServerConfigOptions& o);

}  // namespace cmd::devspace
