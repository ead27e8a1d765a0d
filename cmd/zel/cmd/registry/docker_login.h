// `docker-login` (deprecated): logs the local Docker client in to the
// registry named in the application's local values file: the
// organisation's ECR registry (password from the AWS CLI) or a registry
// registered on the platform (user name and password typed in).
#pragma once

#include <memory>
#include <string>

#include "cmd/zel/cmd/cmdutil/services.h"
#include "cmd/zel/cmd/registry/app_flags.h"
#include "pkg/command/command.h"

namespace cmd::registry {

struct DockerLoginOptions {
  cli::Platform platform;
  cmdutil::TerminalFactory terminal{};
  cmdutil::IO io{};
  AppFlags target{};  // --env, --cluster, --app
};

std::unique_ptr<command::Command> NewDockerLoginCommand(
    const cmdutil::Services& s, cmdutil::RunOverride<DockerLoginOptions> run = {});

/// Passes the flags on to `dockerLoginImpl`.
errors::Status RunDockerLogin(DockerLoginOptions& o);

/// The host of an AWS account's private ECR registry in a region.
std::string EcrRegistryHost(const std::string& account, const std::string& region);

/// Logs Docker in to the registry of the values file of `environment` and
/// `app`. ECR ("ecr"): writes the organisation's AWS CLI profile, asks it for
/// the account and pipes `aws ecr get-login-password` into `docker login
/// --password-stdin`. Another name: the platform's registry of that name,
/// with a user name and a masked password asked on the terminal; the password
/// reaches Docker on its standard input only. A failed program ends it with
/// the captured output as the error.
errors::Status dockerLoginImpl(cli::Platform& p, const cmdutil::TerminalFactory& terminal,
                               const std::string& environment, const std::string& cluster,
                               const std::string& app);

}  // namespace cmd::registry
