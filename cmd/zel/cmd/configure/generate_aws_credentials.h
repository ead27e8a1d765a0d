// `configure generate-aws-credentials`: temporary AWS credentials, of a
// connected account's integration or of the organisation's settings, printed
// as JSON or as shell export lines.
#pragma once

#include <memory>
#include <string>

#include "cmd/zel/cmd/cmdutil/services.h"
#include "pkg/command/command.h"

namespace cmd::configure {

struct GenerateAwsCredentialsOptions {
  cli::Platform platform;
  cmdutil::IO io{};
  std::string region{};   // --region
  std::string account{};  // --account
  std::string format{};   // --format: "json" or "eval"
};

std::unique_ptr<command::Command> NewGenerateAwsCredentialsCommand(
    const cmdutil::Services& s, cmdutil::RunOverride<GenerateAwsCredentialsOptions> run = {});

/// Requests the credentials (from the account's connected "aws" integration
/// when `account` is given) and writes them to standard output: "json" as the
/// compact record without a line feed, "eval" as five export lines. Any
/// failure of the request fails the command with nothing written.
errors::Status RunGenerateAwsCredentials(GenerateAwsCredentialsOptions& o);

}  // namespace cmd::configure
