// The platform records the local-tool commands start from (organisation,
// environment, cluster), each failure logged and reported in the commands'
// own words.
#pragma once

#include <string>

#include "pkg/cli/platform.h"
#include "pkg/cli/tessary_client.h"
#include "pkg/errors/error.h"
#include "pkg/sdk/model/models.h"

namespace cmd::configure {

/// `GetOrgInfo`; on failure logs the look-up's error and fails with "failed
/// to load org details".
errors::Result<cli::FetchOrgResponse> LoadOrg(cli::Platform& p);

/// `GetEnvironmentInfo`; on failure logs the look-up's error and fails with
/// "failed to load environment information".
errors::Result<sdk::Environment> LoadEnvironment(cli::Platform& p, const std::string& name);

/// `GetClusterInfo` in `environment`; on failure logs the look-up's error and
/// fails with "failed to load cluster information".
errors::Result<sdk::CommonsInfraDetail> LoadCluster(cli::Platform& p,
                                                    const sdk::Environment& environment,
                                                    const std::string& name);

}  // namespace cmd::configure
