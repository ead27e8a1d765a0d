// `devspace-hook`: run by every generated DevSpace profile before a
// deployment. Makes sure kubectl points at the expected context and
// namespace (asking the user otherwise), then brings the platform's helm
// chart repository into ".devspace/chart-repo": a pull when the copy follows
// the repository and branch the platform names, a fresh clone otherwise.
//
// The hook works on absolute, canonical paths and never changes the working
// directory: git runs with "-C", and the chart folder must be a real folder
// inside the current one (not reached through a symbolic link) before it is
// used or removed.
#pragma once

#include <memory>
#include <ostream>
#include <string>

#include "cmd/zel/cmd/cmdutil/services.h"
#include "cmd/zel/cmd/registry/app_flags.h"
#include "pkg/command/command.h"

namespace cmd::devspace {

struct DevspaceHookOptions {
  cli::Platform platform;
  cmdutil::TerminalFactory terminal{};
  cmdutil::IO io{};
  registry::AppFlags target{};  // --env, --cluster, --app
  std::string name_space{};     // --namespace
  std::string context{};        // --context
};

std::unique_ptr<command::Command> NewDevspaceHookCommand(
    const cmdutil::Services& s, cmdutil::RunOverride<DevspaceHookOptions> run = {});

/// Checks the kubectl context and namespace (a y/n prompt on a mismatch;
/// anything but "y" or "Y" fails), fetches the server configuration and
/// brings the chart folder up to date. A repository or branch from the
/// platform that starts with "-" is refused.
errors::Status RunDevspaceHook(DevspaceHookOptions& o);

/// Creates `chart_dir` (an absolute, canonical path) and clones only
/// `branch` of `repository` into it, writing git's standard output to `out`.
/// Refuses a chart folder, or a parent of it, that resolves elsewhere.
errors::Status helmChartFreshCheckout(cli::Platform& p, std::ostream& out,
                                      const std::string& chart_dir, const std::string& repository,
                                      const std::string& branch);

}  // namespace cmd::devspace
