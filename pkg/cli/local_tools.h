// The look-ups that ask programs on the user's machine: the AWS identity of
// a CLI profile, and whether `aws` and `docker` are installed.
#pragma once

#include <string>

#include "pkg/cli/platform.h"
#include "pkg/errors/error.h"

namespace cli {

/// The AWS CLI's caller-identity answer; JSON keys as the members' names,
/// each left out of output when empty.
struct CallerIdentityResponse {
  std::string UserId;   // "UserId"
  std::string Account;  // "Account"
  std::string Arn;      // "Arn"
};

/// Runs `aws sts get-caller-identity --profile <profile>`. A run that cannot
/// start or ends non-zero logs "failed to fetch aws caller identity : <run's
/// failure>" and fails with the CLI's own output as the error text; an answer
/// that does not read as the record fails with the reader's error.
errors::Result<CallerIdentityResponse> GetAwsCallerIdentity(Platform& p,
                                                            const std::string& profile);

/// Whether `aws` is on the search path; when not, logs how to install it and
/// fails with "could not locate aws in $PATH : <search failure>".
errors::Status CheckAwsInstallation(Platform& p);

/// The same for `docker` ("could not locate docker in $PATH : ...").
errors::Status CheckDockerInstallation(Platform& p);

/// The address of the AWS CLI installation guide the `aws` message names.
inline constexpr char kAwsCliInstallGuide[] =
    "https://docs.aws.amazon.com/cli/latest/userguide/getting-started-install.html";

}  // namespace cli
