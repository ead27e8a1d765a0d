// `container-registry generate-config`: a container-registry file from flags.
#pragma once

#include <memory>
#include <string>

#include "cmd/zel/cmd/cmdutil/services.h"
#include "pkg/command/command.h"

namespace cmd::container_registry {

struct GenerateConfigOptions {
  cli::Platform platform;
  cmdutil::IO io{};
  std::string file{};                // --file / -f: the output path
  std::string environment_name{};    // --environment-name / -e
  std::string cluster_name{};        // --cluster-name
  std::string environment_region{};  // --environment-region / -r
  std::string cr_name{};             // --cr-name / -c
  std::string cr_access_token{};     // --cr-access-token / -a (a secret)
  std::string cr_url{};              // --cr-url / -u
  std::string cr_username{};         // --cr-username / -n
};

/// `generate-config`: writes the flags as a container-registry file (".yaml"
/// normalised, 0600 since it holds the access token).
std::unique_ptr<command::Command> NewGenerateConfigCommand(
    const cmdutil::Services& s, cmdutil::RunOverride<GenerateConfigOptions> run = {});
errors::Status RunGenerateConfig(GenerateConfigOptions& o);

}  // namespace cmd::container_registry
