// The flags that name where an application runs, shared by the registry
// and DevSpace commands.
#pragma once

#include <string>

#include "pkg/command/command.h"

namespace cmd::registry {

struct AppFlags {
  std::string env{};      // --env
  std::string cluster{};  // --cluster
  std::string app{};      // --app
};

/// Binds --env, --cluster and --app of `c` into `flags` (empty defaults),
/// marked required when `required`.
void BindAppFlags(command::Command& c, AppFlags* flags, bool required);

}  // namespace cmd::registry
