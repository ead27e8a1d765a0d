// `devspace-context`: points the local tools at an application's
// environment: the organisation's AWS CLI profile, the cluster's kubectl
// context, DevSpace's profile, kube context and namespace, and Docker's
// login to the application's registry.
#pragma once

#include <memory>
#include <string>

#include "cmd/zel/cmd/cmdutil/services.h"
#include "cmd/zel/cmd/registry/app_flags.h"
#include "pkg/command/command.h"

namespace cmd::devspace {

struct DevspaceContextOptions {
  cli::Platform platform;
  cmdutil::TerminalFactory terminal{};
  cmdutil::IO io{};
  registry::AppFlags target{};  // --env, --cluster, --app
};

std::unique_ptr<command::Command> NewDevspaceContextCommand(
    const cmdutil::Services& s, cmdutil::RunOverride<DevspaceContextOptions> run = {});

/// Passes the flags on to `configureDevspaceContextImpl`.
errors::Status RunDevspaceContext(DevspaceContextOptions& o);

/// The DevSpace profile of an application: "zel-<org>-<environment>-
/// <cluster>-<app>", case kept.
std::string DevspaceProfileName(const std::string& org_name, const std::string& environment,
                                const std::string& cluster, const std::string& app);

/// Writes the organisation's AWS CLI profile, adds the kubectl context,
/// selects the DevSpace profile, kube context and namespace with
/// `devspace use`, and logs Docker in (`dockerLoginImpl`). A failed
/// `devspace` run ends it with the run's output as the error.
errors::Status configureDevspaceContextImpl(cli::Platform& p,
                                            const cmdutil::TerminalFactory& terminal,
                                            const std::string& environment,
                                            const std::string& cluster, const std::string& app);

}  // namespace cmd::devspace
