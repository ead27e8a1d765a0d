// `configure set name=value...`: global settings of "config.yaml"; only
// "profile" (the default profile) is known.
#pragma once

#include <memory>

#include "cmd/zel/cmd/cmdutil/services.h"
#include "pkg/command/command.h"

namespace cmd::configure {

struct SetOptions {
  cli::Platform platform;
  cmdutil::IO io{};
  command::Args args{};  // name=value
};

std::unique_ptr<command::Command> NewSetCommand(const cmdutil::Services& s,
                                                cmdutil::RunOverride<SetOptions> run = {});

/// Without arguments: nothing. Else rewrites "config.yaml" (which must
/// exist) with "profile" set by the last argument of the form profile=X,
/// every other key of the file kept; other arguments are ignored.
errors::Status RunSet(SetOptions& o);

}  // namespace cmd::configure
