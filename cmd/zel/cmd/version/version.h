// The `version` command and the version the tool reports.
#pragma once

#include <memory>

#include "cmd/zel/cmd/cmdutil/services.h"
#include "pkg/command/command.h"

namespace cmd::version {

/// The tool's version ("0.15.4") and build time, fixed when it is built.
extern const char Version[];
extern const char Time[];

struct VersionOptions {
  cmdutil::IO io{};
};

/// `version`: logs "Version: <Version>\n" and "BuiltOn: <Time>\n". Added to
/// the tree after the usage-event wrapping, so it sends no event.
std::unique_ptr<command::Command> NewVersionCommand(const cmdutil::Services& s,
                                                    cmdutil::RunOverride<VersionOptions> run = {});
errors::Status RunVersion(VersionOptions& o);

}  // namespace cmd::version
