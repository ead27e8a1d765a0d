// `configure kubectl-context`: has the AWS CLI add an environment's EKS
// cluster to the user's kubeconfig under the organisation's context alias,
// authenticating with the organisation's AWS CLI profile.
#pragma once

#include <memory>
#include <string>

#include "cmd/zel/cmd/cmdutil/services.h"
#include "pkg/command/command.h"

namespace cmd::configure {

struct KubectlContextOptions {
  cli::Platform platform;
  cmdutil::IO io{};
  std::string name{};    // --name
  std::string env{};     // --env
  std::string region{};  // --region
};

std::unique_ptr<command::Command> NewKubectlContextCommand(
    const cmdutil::Services& s, cmdutil::RunOverride<KubectlContextOptions> run = {});

/// Passes the flags on to `configureKubectlContextImpl`.
errors::Status RunKubectlContext(KubectlContextOptions& o);

/// The kubectl context alias (and DevSpace kube context) of a cluster:
/// "zel-<org>-<environment>-<cluster>", each part in lower case.
std::string KubeContextAlias(const std::string& org_name, const std::string& environment,
                             const std::string& cluster);

/// Runs `aws eks update-kubeconfig` for the cluster with the region (the
/// given one, else the environment's), the organisation's AWS CLI profile
/// and `KubeContextAlias`; a failed run ends it with the run's output.
errors::Status configureKubectlContextImpl(cli::Platform& p, const std::string& environment,
                                           const std::string& cluster, const std::string& region);

}  // namespace cmd::configure
