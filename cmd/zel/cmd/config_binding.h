// The configuration steps of the pre-run: migration of the old
// "config.yaml" layout, and the binding of every flag of the running command
// to the environment, "config.yaml" and the active profile's credentials.
//
// Precedence for every flag: the command line; "ZEL_<NAME>" (and, for a
// dashed name, "ZEL_<NAME_WITH_UNDERSCORES>"), which ".env" may have set; the
// top-level key of "config.yaml"; the flag's default. For `key` and `secret`
// the active profile's entry of "credentials.yaml" comes before the default.
#pragma once

#include "pkg/cli/platform.h"
#include "pkg/command/command.h"
#include "pkg/errors/error.h"
#include "pkg/settings/reader.h"

namespace cmd {

/// Rewrites a "config.yaml" without "config-version" in the new layout, under
/// the folder's lock. Only what the old layout carries moves: a non-empty key
/// or secret becomes the "default" entry of "credentials.yaml" beside the
/// other profiles, the context goes to "profiles" -> "default". A file
/// without any old-layout key just gains its version. Returns the first
/// failure (the caller ignores it).
errors::Status runConfigMigrations(const cli::Platform& p);

/// Reads "config.yaml" and "credentials.yaml" and binds the command's flags.
/// A file that exists but cannot be read or parsed is an error.
errors::Status initializeConfig(command::Command& c, const cli::Platform& p);

/// Fills each flag not given on the command line from the reader, visiting
/// the flags in name order.
void bindConfigs(command::Command& c, settings::Reader& reader);

/// Fills `key` and `secret`, when neither the command line nor `bindConfigs`
/// set them, from the entry of the active profile (`profile`).
void bindCredentials(command::Command& c, settings::Reader& reader);

}  // namespace cmd
