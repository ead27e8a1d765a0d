// The configuration steps of the pre-run: migration of the old
// "config.yaml" layout, and the binding of every flag of the running command
// to the environment, "config.yaml" and the active profile's credentials.
//
// Precedence for every flag: the command line; "ZEL_<NAME>" (and, for a
// dashed name, "ZEL_<NAME_WITH_UNDERSCORES>"), which ".env" may have set
// within what `FlagDotenvUses` allows; the top-level key of "config.yaml";
// the flag's default. For `key` and `secret` the active profile's entry of
// "credentials.yaml" comes before the default.
#pragma once

#include <string>
#include <vector>

#include "pkg/cli/platform.h"
#include "pkg/command/command.h"
#include "pkg/config/dotenv_reach.h"
#include "pkg/config/environment.h"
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

/// The environment variables the binding reads for the flag `name`, in the
/// order it reads them: "ZEL_" and the name in upper case with its dashes,
/// then, for a dashed name, with "_" for each "-" ("ZEL_TESSARY-SERVER",
/// "ZEL_TESSARY_SERVER"). Every flag of that name, in any command, reads the
/// same variables.
std::vector<std::string> FlagVariables(const std::string& name);

/// What a ".env" may do with the flags of a name.
struct FlagDotenvUse {
  std::string flag;
  config::DotenvUse use;
};

/// The flags a ".env" may not simply set: the hosts where the key, the
/// secret and the token go (refused); the credentials and profiles
/// (announced); the paths of files read and written (inside the working
/// folder). Every other flag is taken.
const std::vector<FlagDotenvUse>& FlagDotenvUses();

/// The settings of `flags`, each reached by its `FlagVariables`.
std::vector<config::DotenvSetting> FlagDotenvSettings(const std::vector<FlagDotenvUse>& flags);

/// Every setting a ".env" may reach in zel: those of `flags`, `EnvConf`'s and
/// those the environment is read for.
std::vector<config::DotenvSetting> ZelDotenvSettings(const std::vector<FlagDotenvUse>& flags);

/// The rules of `ZelDotenvSettings(FlagDotenvUses())`.
const config::DotenvRules& ZelDotenvRules();

/// What the programs zel runs get from a ".env": "NAME=value" for each name
/// `env` holds from it that `rules` passes on, with a value (an empty one
/// counts as unset), sorted. No other name of a ".env" reaches them.
std::vector<std::string> DotenvEntriesPassedOn(const config::Environment& env,
                                               const config::DotenvRules& rules);

/// The names `env` holds from a ".env" that no reader of zel's takes and the
/// programs zel runs do not get: they reach no setting of `rules`, and none
/// is a variable the binding reads for a flag of a command under `root`
/// (`FlagVariables`; the whole tree is built only when such a name is left
/// to look for). Sorted.
std::vector<std::string> DotenvNamesNotPassedOn(command::Command& root,
                                                const config::Environment& env,
                                                const config::DotenvRules& rules);

/// Reads "config.yaml" and "credentials.yaml" and binds the command's flags.
/// A file that exists but cannot be read or parsed is an error, and so is a
/// path a ".env" gave a flag (`FlagDotenvUses`) that does not resolve inside
/// the working folder. Once the flags are bound, and so before the first
/// request, the variables a ".env" set that reached a credential or profile
/// setting are named on standard error: "Using ZEL_KEY, ZEL_SECRET from
/// .env".
errors::Status initializeConfig(command::Command& c, const cli::Platform& p);

/// Fills each flag not given on the command line from the reader, visiting
/// the flags in name order, each through its `FlagVariables` before the
/// configuration file. A flag whose value comes from a variable `env` holds
/// from a ".env" is judged by `rules`: a path outside the working folder is
/// an error naming the variable; an announced one is added to `announced`.
errors::Status bindConfigs(command::Command& c, settings::Reader& reader,
                           const config::Environment& env, const config::DotenvRules& rules,
                           std::vector<std::string>& announced);

/// Fills `key` and `secret`, when neither the command line nor `bindConfigs`
/// set them, from the entry of the active profile (`profile`).
void bindCredentials(command::Command& c, settings::Reader& reader);

}  // namespace cmd
