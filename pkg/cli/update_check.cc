/*
 * Compares the running version with the minimum and latest ones in the fetched server
 * configuration and turns the outcome into an error, a notice or a stored time. The local reasons
 * to stop come first, so no request goes out when the own version does not parse, the settings or
 * config file are missing, or the last check is too recent. Only a run that passes both
 * comparisons stores its time.
 */
#include "pkg/cli/update_check.h"

#include <chrono>

#include "pkg/cli/config_files.h"
#include "pkg/cli/lookups.h"
#include "pkg/cli/settings.h"
#include "pkg/logger/logger.h"
#include "pkg/sdk/deadline_http_client.h"
#include "pkg/semver/version.h"

namespace cli {
namespace {

constexpr std::chrono::hours kInterval{1};
// The check runs before every command: a platform that does not answer may
// hold the command up this long, no longer.
constexpr std::chrono::seconds kFetchBudget{5};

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
  // A stored time in the future gives a negative difference and skips the fetch too. At exactly 60
  // minutes the difference is no longer below kInterval, so the fetch runs.
  if (file->LastUpdateCheckTime && now - *file->LastUpdateCheckTime < kInterval) {
    return errors::Ok();
  }

  auto bounded = std::make_shared<sdk::DeadlineHttpClient>(
      p.http, std::chrono::steady_clock::now() + kFetchBudget);
  Platform within_budget{p.state, p.env, p.disk, bounded, p.clock, p.runner};
  auto server = GetServerConfig(within_budget, "", "", "");
  // The plain REST client made here serves the command too, without the bound.
  bounded->Disarm();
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
  // The minimum is tested first: 0.15.4 against a minimum and latest of 0.16.0 is an error, not a
  // notice.
  if (*own < *min) {
    return errors::Error("zel-cli " + own->String() +
                         " is not supported. Min supported version: " + info.MinSupportedVersion);
  }
  if (*own < *latest) {
    logger::Log().Info("New version of zel-cli is available. Please update to version {}",
                       info.LatestVersion);
    return errors::Ok();
  }

  ZelPaths paths{settings->ZelFolder, settings->ConfigFile, settings->CredentialFile};
  // `now` was taken before the fetch, so the hour counts from the start of the check. A failed
  // write is only logged, and the command still goes on.
  auto st = UpdateConfigFile(paths, p.disk, [&](ConfigFile& f) {
    f.LastUpdateCheckTime = now;
    return errors::Ok();
  });
  if (!st) {
    if (FailedStep(st.error()) == UpdateStep::kCreate) {
      logger::Log().Debug("Failed to create config folder and file. Err: {}", st.error().Message());
    } else {
      logger::Log().Debug("Could not write data to config file {}", st.error().Message());
    }
  }
  return errors::Ok();
}

}  // namespace cli
