// The `configure` family: the API key and secret of a profile, the default
// profile, and temporary cloud credentials printed for a shell or as JSON.
#pragma once

#include <memory>

#include "cmd/zel/cmd/cmdutil/services.h"
#include "pkg/command/command.h"

namespace cmd::configure {

struct ConfigureOptions {
  cli::Platform platform;
  cmdutil::TerminalFactory terminal{};
  cmdutil::IO io{};
};

/// `configure` with its children.
std::unique_ptr<command::Command> NewConfigureCommand(
    const cmdutil::Services& s, cmdutil::RunOverride<ConfigureOptions> run = {});

/// Asks for the key, then the secret, unless the bound flag holds a value
/// that differs from the one stored for the active profile; stores both as
/// that profile's entry of "credentials.yaml" (0600, the other profiles
/// kept), then proves them with a token request. A failed token request
/// keeps the stored credentials and fails the command.
errors::Status RunConfigure(ConfigureOptions& o);

}  // namespace cmd::configure
