// The check of the tool's version against the one the platform supports.
//
// At most once an hour (the time of the last check that found the tool up to
// date is kept in "config.yaml"), the server configuration is fetched with
// the plain REST client. A version below the minimum is an error; below the
// latest one the user is told, and the time is not recorded, so the check
// repeats on every run until the tool is updated. The fetch (token request
// included) gets five seconds; a platform that has not answered by then
// counts as a failed fetch.
#pragma once

#include <string>

#include "pkg/cli/platform.h"
#include "pkg/errors/error.h"

namespace cli {

/// Runs the check for the tool's `version`. Only an unsupported version is an
/// error ("zel-cli <version> is not supported. Min supported version: <min>");
/// no "config.yaml", a failed fetch or versions that do not parse let the
/// command go on.
errors::Status CheckForUpdates(Platform& p, const std::string& version);

}  // namespace cli
