// `app envvars get`: prints the run-time or build-time environment variables
// the platform keeps for the application named by a values file.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cmd/zel/cmd/cmdutil/services.h"
#include "pkg/command/command.h"

namespace cmd::app {

struct EnvVarsGetOptions {
  cli::Platform platform;
  cmdutil::IO io{};
  std::string file{};              // --file / -f
  std::vector<std::string> set{};  // --set
  std::string format{};            // --format ("json" or "dotenv")
  std::string type{};              // --type ("runtime" or "buildtime")
  bool quote = false;              // --quote
};

/// One variable as printed.
struct SecretEnv {
  bool IsBuildVar = false;    // "is_build_var"
  bool IsRuntimeVar = false;  // "is_runtime_var"
  std::string Key;            // "key"
  std::string Value;          // "value"
};

/// `envvars` with its child `get`.
std::unique_ptr<command::Command> NewEnvVarsCommand(const cmdutil::Services& s);
std::unique_ptr<command::Command> NewEnvVarsGetCommand(
    const cmdutil::Services& s, cmdutil::RunOverride<EnvVarsGetOptions> run = {});

/// Reads the values file, looks the variables up by `type` (none for another
/// type) and prints them in `format` on standard output.
errors::Status RunEnvVarsGet(EnvVarsGetOptions& o);

/// The items as a JSON array indented by two blanks, "<", ">" and "&"
/// escaped, followed by a newline.
std::string FormatJSON(const std::vector<SecretEnv>& items);
/// What dotenv output leaves out, by key (sorted, once each).
struct DotenvLeftOut {
  /// Keys that are not plain variable names (a letter or "_", then letters,
  /// digits and "_"): a shell that sources the text would run them as code.
  std::vector<std::string> not_names;
  /// Keys of values holding a line end ("\n" or "\r"), in unquoted output
  /// only: written as they are, they would read as further variables the
  /// platform never sent.
  std::vector<std::string> line_ends;
};

/// The items as dotenv lines ("KEY=value\n" each, or with `quote`
/// `KEY="escaped"` joined by newlines), a later key replacing an earlier
/// one, sorted by whole line, without the items `left_out` names.
std::string FormatDotenv(const std::vector<SecretEnv>& items, bool quote,
                         DotenvLeftOut* left_out = nullptr);

}  // namespace cmd::app
