// Runs a program for a test: an argument vector and an environment, no shell.
//
// Standard input is fed from a text (or closed at once), standard output and
// standard error are captured separately, and the exit status is reported.
//
//   auto r = testfixtures::RunProcess({zel, "version"}, testfixtures::CurrentEnvironment());
//   EXPECT_EQ(r.exit_code, 0);
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testfixtures {

struct ProcessResult {
  /// The exit status; 128 + the signal number when a signal ended the
  /// program; -1 when it could not be started (then `error` says why).
  int exit_code = -1;
  std::string out;    ///< everything written to standard output
  std::string err;    ///< everything written to standard error
  std::string error;  ///< why the program could not be started, else ""
};

struct ProcessOptions {
  /// Fed to standard input, which is then closed; nothing means an empty input.
  std::optional<std::string> stdin_text;
  /// The child's working directory; "" keeps the current one.
  std::string working_dir;
};

/// Runs `argv[0]` (looked up on the PATH of `env` when it holds no "/")
/// with `argv` and exactly the environment `env`, and waits for it.
ProcessResult RunProcess(const std::vector<std::string>& argv,
                         const std::map<std::string, std::string>& env,
                         const ProcessOptions& options = {});

/// The current process's environment as a map, to change and pass on.
std::map<std::string, std::string> CurrentEnvironment();

/// `env` for a program that keeps files of its own in its home (a shell's
/// history and settings, a tool's configuration): HOME at `home`, created
/// when missing, and XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_STATE_HOME and
/// XDG_CACHE_HOME at their usual places below it, whatever `env` named for
/// them; XDG_RUNTIME_DIR left out. The program then writes nothing into the
/// user's own home.
std::map<std::string, std::string> WithOwnHome(std::map<std::string, std::string> env,
                                               const std::string& home);

}  // namespace testfixtures
