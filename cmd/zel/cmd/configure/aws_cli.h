// `configure aws-cli`: stores the organisation's temporary AWS credentials,
// with a region, in a named profile of the user's AWS CLI, by running `aws`.
#pragma once

#include <memory>
#include <string>

#include "cmd/zel/cmd/cmdutil/services.h"
#include "pkg/command/command.h"

namespace cmd::configure {

struct AwsCliOptions {
  cli::Platform platform;
  cmdutil::IO io{};
  std::string region{};       // --region
  std::string aws_profile{};  // --aws-profile
};

std::unique_ptr<command::Command> NewAwsCliCommand(const cmdutil::Services& s,
                                                   cmdutil::RunOverride<AwsCliOptions> run = {});

/// Passes the flags on to `configureAwsCliProfileImpl`.
errors::Status RunAwsCli(AwsCliOptions& o);

/// The lock of the tool's folder (created when missing), for changes to
/// other programs' files that runs at the same time must make in turn.
errors::Result<std::unique_ptr<files::FolderLock>> LockToolFolder(cli::Platform& p);

/// The organisation's AWS CLI profile: "ZEL-" and the organisation name in
/// upper case.
std::string OrgAwsProfile(const std::string& org_name);

/// Writes the access key, secret key, session token and region of the
/// organisation's temporary credentials into the AWS CLI profile `profile`
/// ("" for `OrgAwsProfile`) with four `aws configure set` runs. A run that
/// cannot start ends it with the start error, a failed run with that run's
/// output; values written before stay. The runs hold the lock of the tool's
/// folder (`LockToolFolder`): the AWS CLI rewrites its files without one,
/// and runs at the same time would otherwise corrupt them.
errors::Status configureAwsCliProfileImpl(cli::Platform& p, const std::string& profile,
                                          const std::string& region);

}  // namespace cmd::configure
