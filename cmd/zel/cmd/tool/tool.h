// The deprecated `tool` family: add-on tools ("capsules") that the platform
// installs on a cluster of an environment, from a YAML tool definition file
// (`cli::AppConf`) that `generate-config` writes.
#pragma once

#include <memory>
#include <string>

#include "cmd/zel/cmd/cmdutil/services.h"
#include "pkg/cli/tessary_client.h"
#include "pkg/command/command.h"

namespace cmd::tool {

struct GenerateConfigOptions {
  cli::Platform platform;
  cmdutil::IO io{};
  std::string tool{};      // --tool / -t (required)
  std::string filename{};  // --filename / -f
};

struct InstallOptions {
  cli::Platform platform;
  cmdutil::IO io{};
  std::string filename{};        // --filename / -f (required)
  bool essentials_only = false;  // --essentials-only
};

struct ListOptions {
  cmdutil::IO io{};
};

struct UninstallOptions {
  cli::Platform platform;
  cmdutil::IO io{};
  std::string filename{};  // --filename / -f (required)
};

struct TestOptions {
  cli::Platform platform;
  cmdutil::IO io{};
};

/// `tool` with its children.
std::unique_ptr<command::Command> NewToolCommand(const cmdutil::Services& s);

/// `generate-config`: a sample file for the tool "elk", "datadog" or
/// "clickhouse" (the last two fetch their configuration from the platform),
/// written 0600 since users fill in passwords.
std::unique_ptr<command::Command> NewGenerateConfigCommand(
    const cmdutil::Services& s, cmdutil::RunOverride<GenerateConfigOptions> run = {});
errors::Status RunGenerateConfig(GenerateConfigOptions& o);

/// `install`: sends the file's request, then follows the installation's log
/// stream until it ends. A stream that cannot be opened fails the command.
std::unique_ptr<command::Command> NewInstallCommand(const cmdutil::Services& s,
                                                    cmdutil::RunOverride<InstallOptions> run = {});
errors::Status RunInstall(InstallOptions& o);

/// `list`: the supported tools (none at present), as log lines.
std::unique_ptr<command::Command> NewListCommand(const cmdutil::Services& s,
                                                 cmdutil::RunOverride<ListOptions> run = {});
errors::Status RunList(ListOptions& o);

/// `uninstall`: asks the platform to remove every tool the file names.
std::unique_ptr<command::Command> NewUninstallCommand(
    const cmdutil::Services& s, cmdutil::RunOverride<UninstallOptions> run = {});
errors::Status RunUninstall(UninstallOptions& o);

/// `test`: starts the platform's log test and follows its stream.
std::unique_ptr<command::Command> NewTestCommand(const cmdutil::Services& s,
                                                 cmdutil::RunOverride<TestOptions> run = {});
errors::Status RunTest(TestOptions& o);

/// The run's plain REST client; a failure is logged as "Could not
/// authenticate you" and returned.
errors::Result<std::shared_ptr<cli::TessaryClient>> AuthenticatedClient(cli::Platform& p);

/// Follows the log stream "<ws base>/ws/test/<uuid>" with the run's access
/// token until it ends; only a stream that cannot be opened is an error.
errors::Status FollowToolStream(const cli::Platform& p, const std::string& uuid);

}  // namespace cmd::tool
