/*
 * Wraps three platform look-ups so that their failures look alike to the commands. `Reported`
 * passes a found record through unchanged and swaps an error for a fixed text.
 */
#include "cmd/zel/cmd/configure/platform_records.h"

#include "pkg/cli/lookups.h"
#include "pkg/cli/platform_lookups.h"
#include "pkg/logger/logger.h"

namespace cmd::configure {
namespace {

template <class T>
errors::Result<T> Reported(errors::Result<T> found, const char* failure) {
  if (found) return found;
  // The cause goes to the log alone; the returned error is a new one with just the fixed text, so
  // callers cannot tell causes apart.
  logger::Log().Error("{}", found.error().Message());
  return errors::Error(failure);
}

}  // namespace

errors::Result<cli::FetchOrgResponse> LoadOrg(cli::Platform& p) {
  return Reported(cli::GetOrgInfo(p), "failed to load org details");
}

errors::Result<sdk::Environment> LoadEnvironment(cli::Platform& p, const std::string& name) {
  return Reported(cli::GetEnvironmentInfo(p, name), "failed to load environment information");
}

errors::Result<sdk::CommonsInfraDetail> LoadCluster(cli::Platform& p,
                                                    const sdk::Environment& environment,
                                                    const std::string& name) {
  return Reported(cli::GetClusterInfo(p, static_cast<std::uint64_t>(environment.GetId()), name),
                  "failed to load cluster information");
}

}  // namespace cmd::configure
