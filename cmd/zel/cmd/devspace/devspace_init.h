// `devspace-init`: adds (or replaces) the DevSpace profile of an application
// in one environment and cluster in "./devspace.yaml", writes the
// pre-deploy script, then does what `devspace-context` does.
#pragma once

#include <memory>
#include <string>

#include "cmd/zel/cmd/cmdutil/services.h"
#include "cmd/zel/cmd/registry/app_flags.h"
#include "pkg/command/command.h"

namespace cmd::devspace {

struct DevspaceInitOptions {
  cli::Platform platform;
  cmdutil::TerminalFactory terminal{};
  cmdutil::IO io{};
  registry::AppFlags target{};  // --env, --cluster, --app
};

std::unique_ptr<command::Command> NewDevspaceInitCommand(
    const cmdutil::Services& s, cmdutil::RunOverride<DevspaceInitOptions> run = {});

/// Looks up the organisation, environment and cluster, reads the local
/// values file, finds the registry's address ("ecr": the account's ECR host
/// under "/velkoran"; none: "uknown.container.registry"; else the platform's
/// registry of that name), saves the profile and the script, and ends with
/// `configureDevspaceContextImpl`.
errors::Status RunDevspaceInit(DevspaceInitOptions& o);

}  // namespace cmd::devspace
