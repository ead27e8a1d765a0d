// Running external programs (aws, docker, kubectl, git, devspace, bash, ...)
// with an argument vector, never through a shell.
//
// Abstract so a caller can be handed another implementation; the real one is
// `RealRunner` (posix_spawn). Tests use the real runner with scripts on PATH
// that stand in for programs that cannot run here.
//
//   proc::Spec spec{.program = "aws", .args = {"sts", "get-caller-identity"}};
//   auto done = runner.Run(spec);
//   if (!done) return done.error();            // could not be started
//   if (done->exit_code != 0) ...              // done->ExitError(): "exit status 254"
//
//   // aws ecr get-login-password ... | docker login --password-stdin ...
//   auto both = runner.RunPipe(aws_spec, docker_spec);
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pkg/errors/error.h"

namespace proc {

/// What to run.
struct Spec {
  std::string program{};               ///< a name looked up on PATH, or a path
  std::vector<std::string> args{};     ///< the arguments after the program name
  std::optional<std::string> input{};  ///< written to standard input, then closed
  std::string dir{};                   ///< working directory; "" for the current one
  std::vector<std::string> env{};      ///< "NAME=value" entries added to the environment
  /// Standard output and error: captured together (the default); standard
  /// output captured and standard error left to the tool's own (a program
  /// whose answer is its output and whose complaints the user should see);
  /// or both left to the tool's own (an interactive program the user
  /// watches).
  enum class Output { kCombined, kStdout, kInherit } output = Output::kCombined;
};

/// How a program ended.
struct Outcome {
  int exit_code = 0;   ///< 0 on success; -1 for a program ended by a signal
  int signal = 0;      ///< the signal that ended it, if any
  std::string output;  ///< standard output and error as written (kCombined)
  /// The failure a non-zero end stands for, in the usual wording: "exit
  /// status 1", "signal: killed". Ok for exit code 0.
  errors::Status ExitError() const;
};

/// How two programs joined by a pipe ended.
struct PipeOutcome {
  Outcome first;       ///< the program that wrote into the pipe (no output here)
  Outcome second;      ///< the program that read from it (no output here)
  std::string output;  ///< the first one's standard error and the second one's
                       ///< standard output and error, in the order written
  /// The first program's failure, else the second one's; Ok when both
  /// ended with status 0.
  errors::Status ExitError() const;
};

class Runner {
 public:
  virtual ~Runner() = default;
  /// The path of `program` in the absolute folders of PATH (or `program`
  /// itself when it holds a "/" and is executable). Empty and relative
  /// entries, and an unset PATH, never stand for the working folder: a
  /// program found only through them gives `exec: "<program>": cannot run
  /// executable found relative to current directory`. Not found: `exec:
  /// "<program>": executable file not found in $PATH`.
  virtual errors::Result<std::string> LookPath(const std::string& program) = 0;
  /// Runs `spec` to its end. An error only when the program cannot be
  /// started (not found, not executable, bad folder); any exit status is an
  /// outcome.
  virtual errors::Result<Outcome> Run(const Spec& spec) = 0;
  /// Runs `first` and `second` together, the standard output of `first`
  /// feeding the standard input of `second` (as a shell's "a | b" does, but
  /// without a shell); `first.input` is written to the standard input of
  /// `first`, and the output modes and `second.input` are not used. An error
  /// only when either program cannot be started; then neither runs on.
  virtual errors::Result<PipeOutcome> RunPipe(const Spec& first, const Spec& second) = 0;
};

/// posix_spawn with pipes; PATH and the environment of the process. A
/// program gets the process's environment, then the runner's added entries
/// for the names the process's environment lacks, then `Spec::env`, which
/// replaces either.
class RealRunner : public Runner {
 public:
  RealRunner() = default;
  /// A runner that adds `added` ("NAME=value" entries) to every program's
  /// environment.
  explicit RealRunner(std::vector<std::string> added) : added_(std::move(added)) {}

  errors::Result<std::string> LookPath(const std::string& program) override;
  errors::Result<Outcome> Run(const Spec& spec) override;
  errors::Result<PipeOutcome> RunPipe(const Spec& first, const Spec& second) override;

  /// Replaces the entries added to every program's environment: what the
  /// program's start hands on beyond the environment it was given. Set it
  /// before the first run; runs do not read it while it changes.
  void SetAddedEnvironment(std::vector<std::string> added) { added_ = std::move(added); }

 private:
  std::vector<std::string> added_;
};

/// The process's runner.
RealRunner& RealRunnerInstance();

/// Installs handlers for SIGINT, SIGTERM and SIGHUP that pass the signal on
/// to the programs `RealRunner` is running, wait for them to end (killing
/// any still running after 5 seconds), then hand the signal to the handler
/// installed before, or end the process by its default action. So a signal
/// never leaves a program the tool started running on its own after the
/// tool, and the locks the tool holds are released only when it is done. A signal
/// the process ignores stays ignored. Call once, early in `main`, after the
/// handlers it should pass signals on to.
void EndChildrenOnSignals();

/// Runs `spec` and gives its captured output. A program that cannot be
/// started gives the start error; one that fails gives an error whose
/// message is its captured output (the tool's convention for the programs
/// it drives).
errors::Result<std::string> OutputOrError(Runner& runner, const Spec& spec);

}  // namespace proc
