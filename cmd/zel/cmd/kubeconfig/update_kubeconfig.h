// `update-kubeconfig` (deprecated): has the AWS CLI add a named EKS cluster
// to the user's kubeconfig with its default profile and no alias.
#pragma once

#include <memory>
#include <string>

#include "cmd/zel/cmd/cmdutil/services.h"
#include "pkg/command/command.h"

namespace cmd::kubeconfig {

struct UpdateKubeconfigOptions {
  cli::Platform platform;
  cmdutil::IO io{};
  std::string name{};    // --name
  std::string region{};  // --region
};

std::unique_ptr<command::Command> NewUpdateKubeconfigCommand(
    const cmdutil::Services& s, cmdutil::RunOverride<UpdateKubeconfigOptions> run = {});

/// Runs `aws eks update-kubeconfig --name <name> --region <region>`; a
/// failed run ends it with the run's output as the error.
errors::Status RunUpdateKubeconfig(UpdateKubeconfigOptions& o);

}  // namespace cmd::kubeconfig
