// A small command framework in the manner of Go command-line tools.
//
// A `Command` has a Use line, help texts, flags (local and persistent, that
// is inherited by every descendant), children, aliases, and a run function.
// `Execute` on the root finds the command named by the arguments and runs it:
//
//   1. a deprecated command first prints `Command "<name>" is deprecated, <text>`
//      on standard error;
//   2. the flags are parsed (an unknown flag or bad value is an error);
//   3. "-h"/"--help", or a command without run function, prints the help on
//      standard output and ends with status 0;
//   4. the positional arguments are checked by `args`;
//   5. the nearest `persistent_pre_run` of the command or its ancestors runs;
//   6. required flags are checked (`required flag(s) "x" not set`), so a
//      pre-run step that sets flags can satisfy them;
//   7. `run`.
// An error prints "Error: <message>" on standard error, then the usage text
// unless the command set `silence_usage`, and gives status 1. A pre-run or
// run function may end the run early, with a status of its choice, through
// `EndRun`.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pkg/command/flag.h"
#include "pkg/errors/error.h"

namespace command {

class Command;

using Args = std::vector<std::string>;
/// A run or pre-run function: the command being run and its positional arguments.
using RunFunc = std::function<errors::Status(Command&, const Args&)>;
/// A check of the positional arguments.
using ArgsFunc = std::function<errors::Status(Command&, const Args&)>;

/// Argument checks.
ArgsFunc OnlyValidArgs();  // every argument is in `valid_args`
ArgsFunc NoArgs();         // no argument at all
ArgsFunc ExactArgs(size_t n);
ArgsFunc MinimumNArgs(size_t n);
ArgsFunc MaximumNArgs(size_t n);

class Command {
 public:
  /// `use` is the one-line usage; its first word is the command's name.
  explicit Command(std::string use);
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  std::string use;
  std::string short_help;
  std::string long_help;
  std::string example;
  /// When set, the command is deprecated: left out of help, completion and
  /// docs, and announced when it runs.
  std::string deprecated;
  std::vector<std::string> aliases;
  /// Left out of help, completion and docs, but runs.
  bool hidden = false;
  /// Words offered by completion, and checked by `OnlyValidArgs`.
  std::vector<std::string> valid_args;
  /// Positional-argument check; when absent, a root with children rejects an
  /// unknown first word and every other command takes any arguments.
  ArgsFunc args;
  RunFunc run;
  RunFunc persistent_pre_run;
  /// No usage text after an error of this command (a run function may set it).
  bool silence_usage = false;
  /// No "Error:" line at all.
  bool silence_errors = false;

  /// Adds `child` and returns it.
  Command& AddCommand(std::unique_ptr<Command> child);
  /// Adds a child named `name` that `make` (giving a command of that name,
  /// never null) builds when first needed: when the arguments name it, or when
  /// anything lists, searches by alias or counts the children (help,
  /// completion, docs, suggestions). A run that names one command builds only
  /// that one. `on_lazy_built`, when set, sees each such child once it is
  /// built and added.
  void AddLazyCommand(std::string name, std::function<std::unique_ptr<Command>()> make);
  std::function<void(Command&)> on_lazy_built;

  /// The flags of this command alone.
  FlagSet& Flags() { return local_; }
  /// The flags this command and all its descendants have.
  FlagSet& PersistentFlags() { return persistent_; }
  /// Marks a flag (local or persistent) as required; false if there is none.
  bool MarkFlagRequired(const std::string& name);
  /// Makes shell completion offer, for the flag's value, only files with one
  /// of `extensions` (without the dot) and folders; false if there is no flag.
  bool MarkFlagFilename(const std::string& name, std::vector<std::string> extensions);
  /// Every flag the command accepts: its own, its persistent ones, those it
  /// inherits, and "help".
  FlagSet AllFlags();
  /// The command's own and persistent flags, and "help".
  FlagSet LocalFlags();
  /// The persistent flags of its ancestors that it does not shadow.
  FlagSet InheritedFlags();

  std::string Name() const;
  /// The names from the root down, separated by blanks ("zel app kube").
  std::string CommandPath() const;
  /// The parent's path followed by `use`, with " [flags]" added.
  std::string UseLine();
  Command* Parent() const { return parent_; }
  Command& Root();
  /// Children sorted by name.
  std::vector<Command*> Commands() const;
  Command* FindChild(const std::string& name_or_alias) const;

  bool Runnable() const { return static_cast<bool>(run); }
  /// Neither hidden nor deprecated, not the help command, and runnable or
  /// with available children.
  bool IsAvailableCommand() const;
  bool HasAvailableSubCommands() const;
  bool IsAdditionalHelpTopicCommand() const;

  /// The usage text (ends in "\n") and the full help (long or short help,
  /// then the usage).
  std::string UsageString();
  std::string HelpString();

  /// Ends the run with `status` once the current step (pre-run or run)
  /// returns without error: later steps are skipped and nothing more is
  /// printed. An error returned by the step still wins (status 1).
  void EndRun(int status);
  /// The status `EndRun` set during the current run, if any.
  std::optional<int> EndedWith();

  /// Where output goes; the root's streams serve the whole tree.
  void SetOutput(std::ostream* out, std::ostream* err);
  std::ostream& Out();
  std::ostream& Err();

  /// Runs the command named by `args` (without the program name) and returns
  /// the exit status. Call on the root.
  int Execute(const Args& args);

  /// Finds the command named by the leading words of `args`, skipping flags;
  /// returns it and the arguments left for it. The error is the one for an
  /// unknown command under the root.
  errors::Result<std::pair<Command*, Args>> Find(const Args& args);

 private:
  errors::Status ExecuteFound(const Args& args);
  void EnsureHelpFlag();
  void EnsureHelpCommand();
  std::string Suggestions(const std::string& typed) const;
  Args StripFlags(const Args& args);
  Args ArgsMinusFirst(const Args& args, const std::string& word);
  bool HasChildren() const { return !children_.empty() || !lazy_.empty(); }
  // Builds the lazy child at `index` of `lazy_` (removing it there) and adds it.
  Command* BuildLazy(size_t index) const;
  void BuildAllLazy() const;

  struct LazyChild {
    std::string name;
    std::function<std::unique_ptr<Command>()> make;
  };

  FlagSet local_;
  FlagSet persistent_;
  // Building a lazy child changes no answer a caller could see, so the
  // const look-ups may do it.
  mutable std::vector<std::unique_ptr<Command>> children_;
  mutable std::vector<LazyChild> lazy_;
  Command* parent_ = nullptr;
  Command* help_command_ = nullptr;
  bool help_value_ = false;
  size_t max_name_len_ = 0;
  std::ostream* out_ = nullptr;
  std::ostream* err_ = nullptr;
  std::optional<int> end_status_;  // on the root

  friend errors::Error UnknownCommand(Command& c, const std::string& word);
  friend ArgsFunc OnlyValidArgs();
};

}  // namespace command
