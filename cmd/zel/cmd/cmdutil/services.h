// What the commands work with, handed to every command when the tree is
// built: the platform client's state and services (environment, disk, HTTP,
// clock) and the terminal for prompts. No command reaches process-wide state
// directly; the program builds one `Services` from the process
// (`ProcessServices`), a test builds its own.
//
// Each command follows one shape, in a folder per family under cmd/zel/cmd/:
//
//   struct FooOptions {            // the flags and the services the run uses
//     cli::Platform platform;
//     cmdutil::IO io;
//     std::string file;            // --file / -f
//   };
//   std::unique_ptr<command::Command> NewFooCommand(const cmdutil::Services& s,
//                                                   cmdutil::RunOverride<FooOptions> run = {});
//   errors::Status RunFoo(FooOptions& o);   // callable by tests without a process
//
// The constructor binds the flags into the options record and calls
// `run` (when given) or `RunFoo` with it. A command whose parent chooses part
// of its record (which operation, whether it is deprecated) takes that
// record, platform included, in place of the services. A parent takes the services only and
// builds its children without overrides; a test that replaces a child's run
// builds that child itself.
#pragma once

#include <functional>
#include <memory>
#include <ostream>

#include "pkg/cli/platform.h"
#include "pkg/command/command.h"
#include "pkg/errors/error.h"
#include "pkg/prompt/terminal.h"

namespace cmdutil {

/// Makes the terminal a prompt talks to.
using TerminalFactory = std::function<std::unique_ptr<prompt::Terminal>()>;

struct Services {
  cli::Platform platform;
  TerminalFactory terminal;
};

/// The program's services: the process-wide client state, the process
/// environment, the real disk, the default HTTP client, the system clock and
/// the controlling terminal.
Services ProcessServices();

/// The streams of one run, and what the run asks of the command framework.
struct IO {
  std::ostream* out = nullptr;  ///< data (standard output)
  std::ostream* err = nullptr;  ///< standard error
  /// Set by a run that wants no usage text printed after its error.
  bool silence_usage = false;
};

/// A replacement for a command's run function, for tests of the command's
/// construction and flags.
template <class Options>
using RunOverride = std::function<errors::Status(Options&)>;

/// Wires a command's run function to its options record: fills `io` from the
/// command, its positional arguments into `args` and the tree's root into
/// `root` (when the record has them), calls `override_run` or `run`, and passes the run's wish
/// about the usage text on to the framework.
template <class Options>
command::RunFunc BindRun(std::shared_ptr<Options> options, RunOverride<Options> override_run,
                         errors::Status (*run)(Options&)) {
  return [options, override_run, run](command::Command& c, const command::Args& args) {
    options->io = IO{&c.Out(), &c.Err(), false};
    if constexpr (requires { options->args; }) options->args = args;
    if constexpr (requires { options->root; }) options->root = &c.Root();
    errors::Status s = override_run ? override_run(*options) : run(*options);
    if (options->io.silence_usage) c.silence_usage = true;
    return s;
  };
}

}  // namespace cmdutil
