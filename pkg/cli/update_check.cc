#include "pkg/cli/update_check.h"

#include <chrono>

#include "pkg/cli/config_files.h"
#include "pkg/cli/lookups.h"
#include "pkg/cli/settings.h"
#include "pkg/logger/logger.h"
#include "pkg/semver/version.h"

namespace cli {
namespace {

constexpr std::chrono::hours kInterval{1};

}  // namespace

errors::Status CheckForUpdates(Platform& p, const std::string& version) {
  auto own = semver::Parse(version);
  if (!own) {
    logger::Log().Debug("Unable to parse Version");
    return errors::Ok();
  }
  const auto& settings = p.state.CLISettings;
  if (!settings) return errors::Ok();
  auto file = ReadConfigFile(settings->ConfigFile, p.disk);
  if (!file) return errors::Ok();

  timeutil::Time now = p.clock.Now();
  if (file->LastUpdateCheckTime && now - *file->LastUpdateCheckTime < kInterval) {
    return errors::Ok();
  }

  auto server = GetServerConfig(p, "", "", "");
  if (!server.status) {
    logger::Log().Warn("Unable to fetch information about latest version");
    return errors::Ok();
  }
  const auto& info = server.value.CliVersionInfo_;
  auto min = semver::Parse(info.MinSupportedVersion);
  if (!min) {
    logger::Log().Debug("Unable to parse MinSupportedVersion");
    return errors::Ok();
  }
  auto latest = semver::Parse(info.LatestVersion);
  if (!latest) {
    logger::Log().Debug("Unable to parse LatestVersion");
    return errors::Ok();
  }
  if (*own < *min) {
    return errors::Error("zel-cli " + own->String() +
                         " is not supported. Min supported version: " + info.MinSupportedVersion);
  }
  if (*own < *latest) {
    logger::Log().Info("New version of zel-cli is available. Please update to version {}",
                       info.LatestVersion);
    return errors::Ok();
  }

  file->LastUpdateCheckTime = now;
  ZelPaths paths{settings->ZelFolder, settings->ConfigFile, settings->CredentialFile};
  if (auto st = CreateConfigFolderAndFileIfNotExists(paths, p.disk); !st) {
    logger::Log().Debug("Failed to create config folder and file. Err: {}", st.error().Message());
    return errors::Ok();
  }
  if (auto st = WriteConfigFile(settings->ConfigFile, *file, p.disk); !st) {
    logger::Log().Debug("Could not write data to config file {}", st.error().Message());
  }
  return errors::Ok();
}

}  // namespace cli
