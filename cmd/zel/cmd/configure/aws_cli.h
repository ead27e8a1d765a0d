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

/// Refuses a value that `aws configure set` would not write as the one value
/// of `setting` ("aws_access_key_id", "aws_secret_access_key",
/// "aws_session_token", "region", or "profile" for the profile's name): one
/// holding a line end or another control character (the AWS CLI's files are
/// lines, and a line such as "credential_process = ..." runs a program on
/// every AWS call), and a region that is neither empty nor an AWS region
/// name (`basic::IsAWSRegionName`). The error names the setting; it shows
/// the value of a region or a profile, never that of a credential.
errors::Status CheckAwsCliValue(const std::string& setting, const std::string& value);

/// Writes the access key, secret key, session token and region of the
/// organisation's temporary credentials into the AWS CLI profile `profile`
/// ("" for `OrgAwsProfile`) with four `aws configure set` runs, once every
/// value and the profile's name pass `CheckAwsCliValue`. A run that
/// cannot start ends it with the start error, a failed run with that run's
/// output; values written before stay. The runs hold the lock of the tool's
/// folder (`LockToolFolder`): the AWS CLI rewrites its files without one,
/// and runs at the same time would otherwise corrupt them.
errors::Status configureAwsCliProfileImpl(cli::Platform& p, const std::string& profile,
                                          const std::string& region);

}  // namespace cmd::configure
