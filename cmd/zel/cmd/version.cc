/*
 * Defines the version and build time from macros that the build must supply as string literals,
 * and a command that logs both and always returns success.
 */
#include "cmd/zel/cmd/version.h"

#include "pkg/logger/logger.h"

namespace cmd {

const char Version[] = ZEL_VERSION;
const char Time[] = ZEL_BUILD_TIME;

std::unique_ptr<command::Command> NewVersionCommand() {
  auto c = std::make_unique<command::Command>("version");
  c->short_help = "Version";
  c->run = [](command::Command&, const command::Args&) {
    logger::Log().Info("Version: {}\n", Version);
    logger::Log().Info("BuiltOn: {}\n", Time);
    return errors::Ok();
  };
  return c;
}

}  // namespace cmd
