// `app kube deploy` (and the deprecated `app deploy`): sends an application's
// values file to the platform (the git road), or creates, updates or resyncs
// a chart deployment on a cluster (the custom and add-on roads).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cmd/zel/cmd/cmdutil/services.h"
#include "pkg/command/command.h"

namespace cmd::app {

/// The chart flags of a custom or add-on deploy.
struct CustomAddonAppDeployOptions {
  std::string Type{};             // --type ("git", "custom" or "addon")
  std::string Addon{};            // --addon
  std::string AppName{};          // --appName
  std::string Namespace{};        // --namespace
  std::string RepoURL{};          // --repoUrl
  std::string Chart{};            // --chart ("repoName/chartName")
  std::string ChartVersion{};     // --chartVersion
  std::string ClusterId{};        // --cluster
  std::string ClusterName{};      // --clusterName
  std::string EnvironmentName{};  // --environmentName
  std::string Region{};           // --region
};

struct AppDeployOptions {
  cli::Platform platform;
  cmdutil::IO io{};
  std::vector<std::string> SetOptions{};  // --set
  std::string Filename{};                 // --file / -f
  bool DryRun = false;                    // --dryRun / -d
  bool Wait = false;                      // --wait
  bool Upsert = false;                    // --upsert / -u
  CustomAddonAppDeployOptions CustomDeploy{};
  std::string deprecated{};  // set by the parent: the deprecation text of the instance under `app`
};

/// One deploy command, deprecated when `o.deprecated` says so. It takes the
/// record its parent starts (platform and `deprecated`) in place of the
/// services; the flags fill in the rest.
std::unique_ptr<command::Command> NewDeployCommand(AppDeployOptions o,
                                                   cmdutil::RunOverride<AppDeployOptions> run = {});

/// The deploy. Type "custom" or "addon" (exactly) takes the chart road: the
/// cluster (given, or found by environment and cluster name; not found is an
/// error before anything else is sent), then an update with the new values
/// (`Upsert`), a resync of the stored configuration, or a creation. Any other
/// type sends the values file to the platform's deploy operation.
errors::Status RunDeploy(AppDeployOptions& o);

}  // namespace cmd::app
