// The deprecated `container-registry` family: registers a container registry
// of an environment with the platform, or removes it, from a small YAML file
// (`cli::CRConf`) that `generate-config` writes.
#pragma once

#include <memory>
#include <string>

#include "cmd/zel/cmd/cmdutil/services.h"
#include "pkg/command/command.h"

namespace cmd::container_registry {

/// The registry operation a command performs: "create" or "delete".
using CRUD = std::string;
inline constexpr char kCreate[] = "create";
inline constexpr char kDelete[] = "delete";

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

struct RegistryOptions {
  cli::Platform platform;
  cmdutil::IO io{};
  CRUD operation{};    // what the command does
  std::string file{};  // --file / -f (required)
};

/// `container-registry` with its children.
std::unique_ptr<command::Command> NewContainerRegistryCommand(const cmdutil::Services& s);

/// `generate-config`: writes the flags as a container-registry file (".yaml"
/// normalised, 0600 since it holds the access token).
std::unique_ptr<command::Command> NewGenerateConfigCommand(
    const cmdutil::Services& s, cmdutil::RunOverride<GenerateConfigOptions> run = {});
errors::Status RunGenerateConfig(GenerateConfigOptions& o);

/// `create` or `delete` (by `operation`) of the registry the file describes.
std::unique_ptr<command::Command> NewRegistryCommand(
    const cmdutil::Services& s, const CRUD& operation,
    cmdutil::RunOverride<RegistryOptions> run = {});

/// Finds the file's environment and the id of its cluster (the last cluster
/// of that name), then creates the registry, or deletes every registry of
/// the file's name listed for that environment and cluster. `delete` fails,
/// deleting nothing, when no cluster has the file's cluster name.
errors::Status RunRegistry(RegistryOptions& o);

}  // namespace cmd::container_registry
