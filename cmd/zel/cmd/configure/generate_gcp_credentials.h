// `configure generate-gcp-credentials`: a temporary GCP access token of a
// project's integration, printed as JSON or as a shell export line.
#pragma once

#include <memory>
#include <string>

#include "cmd/zel/cmd/cmdutil/services.h"
#include "pkg/command/command.h"

namespace cmd::configure {

struct GenerateGcpCredentialsOptions {
  cli::Platform platform;
  cmdutil::IO io{};
  std::string project{};  // --project (required)
  std::string format{};   // --format: "json" or "eval"
};

std::unique_ptr<command::Command> NewGenerateGcpCredentialsCommand(
    const cmdutil::Services& s, cmdutil::RunOverride<GenerateGcpCredentialsOptions> run = {});

/// Requests a token for the project's "gcp" integration and writes it:
/// "json" as {"access_token": ...} indented by four blanks, without a line
/// feed after it; "eval" as one export line.
errors::Status RunGenerateGcpCredentials(GenerateGcpCredentialsOptions& o);

}  // namespace cmd::configure
