/*
 * Defines the version and build time from build macros and logs them through an options-based
 * command whose run can be overridden.
 */
#include "cmd/zel/cmd/version/version.h"

#include "pkg/logger/logger.h"

namespace cmd::version {

// A namespace-scope `const` is private to its source file by default; the header's `extern`
// declaration is what lets other files link to these two.
const char Version[] = ZEL_VERSION;
const char Time[] = ZEL_BUILD_TIME;

std::unique_ptr<command::Command> NewVersionCommand(const cmdutil::Services&,
                                                    cmdutil::RunOverride<VersionOptions> run) {
  auto o = std::make_shared<VersionOptions>();
  auto c = std::make_unique<command::Command>("version");
  c->short_help = "Version";
  c->run = cmdutil::BindRun(o, std::move(run), RunVersion);
  return c;
}

errors::Status RunVersion(VersionOptions&) {
  logger::Log().Info("Version: {}\n", Version);
  logger::Log().Info("BuiltOn: {}\n", Time);
  return errors::Ok();
}

}  // namespace cmd::version
