// `tool list`: the tools these commands install.
#pragma once

#include <memory>

#include "cmd/zel/cmd/cmdutil/services.h"
#include "pkg/command/command.h"

namespace cmd::tool {

struct ListOptions {
  cmdutil::IO io{};
};

/// `list`: the supported tools (none at present), as log lines.
std::unique_ptr<command::Command> NewListCommand(const cmdutil::Services& s,
                                                 cmdutil::RunOverride<ListOptions> run = {});
errors::Status RunList(ListOptions& o);

}  // namespace cmd::tool
