// Platform records found by name through the generated API, kept in the
// run's memo table (`lookupMemo`) so that a command asking twice asks the
// platform once.
//
// Each look-up that misses the memo gets a fresh API client (a new token)
// with `GetTessaryClientFromOpenApi`. Only successful look-ups are stored;
// failures of the client set-up and of the operations are returned as they
// are.
#pragma once

#include <cstdint>
#include <string>

#include "pkg/cli/platform.h"
#include "pkg/errors/error.h"
#include "pkg/sdk/model/models.h"

namespace cli {

/// The first cloud integration of `cloud_provider` for `cloud_entity`
/// (memo "zel_cloud_integration_<entity>"); none: "failed to find cloud
/// integration for <entity>".
errors::Result<sdk::V1CloudIntegration> GetCloudIntegration(Platform& p,
                                                            const std::string& cloud_provider,
                                                            const std::string& cloud_entity);

/// The first environment named `name` (memo "zel_env_<name>", a hit logs
/// "Returning cached environment data."); none: "failed to find environment
/// with name : <name>".
errors::Result<sdk::Environment> GetEnvironmentInfo(Platform& p, const std::string& name);

/// The first cluster of the environment whose name is exactly `cluster_name`
/// (not memoised); none: "failed to find cluster with name : <name>".
errors::Result<sdk::CommonsInfraDetail> GetClusterInfo(Platform& p, std::uint64_t environment_id,
                                                       const std::string& cluster_name);

/// The first registry of the cluster named exactly `registry_name` (memo
/// "zel_cr_<environment name>_<region>_<registry name>", a hit logs
/// "Returning cached registry data."); none: "failed to find container
/// registry with name : <name>".
errors::Result<sdk::CommonsContainerRegistry> GetContainerRegistryInfo(
    Platform& p, std::uint64_t environment_id, const std::string& cluster_id,
    const std::string& environment_name, const std::string& region,
    const std::string& registry_name);

/// Temporary AWS credentials of the organisation's integration (memo
/// "zel_awscli_cred_<region>", a hit logs "Returning cached aws cli
/// configuration data."). The region only keys the memo.
errors::Result<sdk::V1CloudTemporaryCreds> FetchTemporaryAwsCliCredentials(
    Platform& p, const std::string& region);

}  // namespace cli
