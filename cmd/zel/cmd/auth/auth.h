// `auth` (hidden) and its `token`: prints an access token for the configured
// key and secret, so that scripts can call the platform's API themselves.
#pragma once

#include <memory>

#include "cmd/zel/cmd/cmdutil/services.h"
#include "pkg/command/command.h"

namespace cmd::auth {

struct TokenOptions {
  cli::Platform platform;
  cmdutil::IO io{};
};

/// `auth` with its child `token`.
std::unique_ptr<command::Command> NewAuthCommand(const cmdutil::Services& s);

/// `token`: asks the identity provider for a token with the current key and
/// secret and writes it to standard output, bare, without a line feed. A
/// failure is returned (with the usage text: this command never silences it).
std::unique_ptr<command::Command> NewTokenCommand(const cmdutil::Services& s,
                                                  cmdutil::RunOverride<TokenOptions> run = {});
errors::Status RunToken(TokenOptions& o);

}  // namespace cmd::auth
