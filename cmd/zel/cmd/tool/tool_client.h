// What the `tool` commands share: the platform client of a run and the
// installation log stream they follow.
#pragma once

#include <memory>
#include <string>

#include "pkg/cli/platform.h"
#include "pkg/cli/tessary_client.h"
#include "pkg/errors/error.h"

namespace cmd::tool {

/// The run's plain REST client; a failure is logged as "Could not
/// authenticate you" and returned.
errors::Result<std::shared_ptr<cli::TessaryClient>> AuthenticatedClient(cli::Platform& p);

/// Follows the log stream "<ws base>/ws/test/<uuid>" with the run's access
/// token until it ends; only a stream that cannot be opened is an error.
errors::Status FollowToolStream(const cli::Platform& p, const std::string& uuid);

}  // namespace cmd::tool
