// The deprecated `log`: follows the plain log stream of a platform endpoint.
#pragma once

#include <memory>
#include <string>

#include "cmd/zel/cmd/cmdutil/services.h"
#include "pkg/command/command.h"

namespace cmd::log {

struct LogOptions {
  cli::Platform platform;
  cmdutil::IO io{};
  std::string endpoint{};  // --endpoint / -e (required)
};

/// `log -e endpoint`: logs every frame of "<ws base>/ws/test/<endpoint>"
/// until the stream ends or the user interrupts. A stream that cannot be
/// opened fails the command.
std::unique_ptr<command::Command> NewLogCommand(const cmdutil::Services& s,
                                                cmdutil::RunOverride<LogOptions> run = {});
errors::Status RunLog(LogOptions& o);

}  // namespace cmd::log
