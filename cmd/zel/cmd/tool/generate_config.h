// `tool generate-config`: a sample tool definition file.
#pragma once

#include <memory>
#include <string>

#include "cmd/zel/cmd/cmdutil/services.h"
#include "pkg/command/command.h"

namespace cmd::tool {

struct GenerateConfigOptions {
  cli::Platform platform;
  cmdutil::IO io{};
  std::string tool{};      // --tool / -t (required)
  std::string filename{};  // --filename / -f
};

/// `generate-config`: a sample file for the tool "elk", "datadog" or
/// "clickhouse" (the last two fetch their configuration from the platform),
/// written 0600 since users fill in passwords.
std::unique_ptr<command::Command> NewGenerateConfigCommand(
    const cmdutil::Services& s, cmdutil::RunOverride<GenerateConfigOptions> run = {});
errors::Status RunGenerateConfig(GenerateConfigOptions& o);

}  // namespace cmd::tool
