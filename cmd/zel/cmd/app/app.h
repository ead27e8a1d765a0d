// The `app` family: application deploys, sample download, environment
// variables and Lambda applications.
#pragma once

#include <memory>

#include "cmd/zel/cmd/cmdutil/services.h"
#include "pkg/command/command.h"

namespace cmd::app {

/// `app` with `generate-config`, the deprecated `deploy`, `kube` (with
/// `deploy`), `envvars` and `lambda`.
std::unique_ptr<command::Command> NewAppCommand(const cmdutil::Services& s);

}  // namespace cmd::app
