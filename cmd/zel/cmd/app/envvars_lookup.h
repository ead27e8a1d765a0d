// The look-ups of `app envvars get`: the application's deployment or build
// configuration, found by the names in its values file, and their secrets.
#pragma once

#include <string>
#include <vector>

#include "pkg/errors/error.h"
#include "pkg/sdk/apis.h"
#include "pkg/sdk/model/models.h"

namespace cmd::app::fo {

/// The application a values file names: what the look-ups are made for. The
/// command fills `values` and `set`; the look-ups fill the names from the
/// values file.
struct AppFromValues {
  std::string app_name{};
  std::string environment_name{};
  std::string region{};
  std::string cluster_name{};
  std::string values{};
  std::string file{};  // the values file's name, for errors
  std::vector<std::string> set{};
};

/// The first deployment named `appName` on the cluster `velkoran.cluster` of
/// the environment `velkoran.env` in `velkoran.region`.
errors::Result<sdk::CommonsDeploymentConfig> GetDeployment(sdk::APIClient& client,
                                                           AppFromValues& l);
/// The secrets of that deployment.
errors::Result<sdk::CommonsDeploymentSecret> GetDeploymentSecret(sdk::APIClient& client,
                                                                 AppFromValues& l);
/// The build configuration named "<env>-<cluster>-<app>".
errors::Result<sdk::CommonsBuildConfig> GetBuild(sdk::APIClient& client, AppFromValues& l);
/// The secrets of that build configuration.
errors::Result<sdk::CommonsBuildSecretFetch> GetBuildSecrets(sdk::APIClient& client,
                                                             AppFromValues& l);

}  // namespace cmd::app::fo
