/*
 * Runs a tree of commands: Execute adds the help command, Find walks down the tree by the words
 * that are not flags or flag values, and ExecuteFound parses the flags, checks the arguments,
 * calls the hook and then the command. Children may be registered as factories and are built when
 * a look-up or listing needs them, even from const methods. The output streams and the end status
 * are read from the root, so commands at any depth share them. Usage and help texts are put
 * together from the same flag sets that parsing uses.
 */
#include "pkg/command/command.h"

#include <algorithm>
#include <cctype>
#include <iostream>
#include <stdexcept>

#include "pkg/command/text.h"
#include "pkg/strutil/quote.h"

namespace command {
namespace {

// An unknown flag counts as taking a value, so in "--nope x" the word x is not mistaken for a
// command. A flag with a non-empty no_opt_default can stand alone and leaves the next argument
// untouched.
bool TakesValue(const FlagSet& flags, const std::string& name) {
  Flag* f = flags.Lookup(name);
  return f == nullptr || f->no_opt_default().empty();
}

bool ShortTakesValue(const FlagSet& flags, char c) {
  Flag* f = flags.LookupShorthand(c);
  return f == nullptr || f->no_opt_default().empty();
}

// Whether `s` is a flag whose value is the next argument.
bool FlagWithSeparateValue(const std::string& s, const FlagSet& flags) {
  // In "--name=x" the value is already part of the argument.
  if (s.find('=') != std::string::npos) return false;
  if (s.rfind("--", 0) == 0) return TakesValue(flags, s.substr(2));
  // Only a single letter such as "-o" can claim the next argument; longer forms such as "-ofile"
  // or "-abc" are taken as complete.
  return s.size() == 2 && s[0] == '-' && ShortTakesValue(flags, s[1]);
}

}  // namespace

errors::Error UnknownCommand(Command& c, const std::string& word) {
  return errors::Error("unknown command " + strutil::Quote(word) + " for " +
                       strutil::Quote(c.CommandPath()) + c.Suggestions(word));
}

ArgsFunc OnlyValidArgs() {
  return [](Command& c, const Args& args) -> errors::Status {
    if (c.valid_args.empty()) return errors::Ok();
    for (const std::string& a : args) {
      bool found = false;
      for (const std::string& v : c.valid_args) {
        // An entry may carry more text after a tab, and only the part before it is compared.
        // Without a tab, find returns npos and the whole entry is used.
        if (v.substr(0, v.find('\t')) == a) found = true;
      }
      if (!found) {
        return errors::Error("invalid argument " + strutil::Quote(a) + " for " +
                             strutil::Quote(c.CommandPath()) + c.Suggestions(args[0]));
      }
    }
    return errors::Ok();
  };
}

// The first surplus word is reported as an unknown command, suggestions included, rather than as a
// wrong count.
ArgsFunc NoArgs() {
  return [](Command& c, const Args& args) -> errors::Status {
    if (!args.empty()) return UnknownCommand(c, args[0]);
    return errors::Ok();
  };
}

ArgsFunc ExactArgs(size_t n) {
  return [n](Command&, const Args& args) -> errors::Status {
    if (args.size() != n) {
      return errors::Error("accepts " + std::to_string(n) + " arg(s), received " +
                           std::to_string(args.size()));
    }
    return errors::Ok();
  };
}

ArgsFunc MinimumNArgs(size_t n) {
  return [n](Command&, const Args& args) -> errors::Status {
    if (args.size() < n) {
      return errors::Error("requires at least " + std::to_string(n) + " arg(s), only received " +
                           std::to_string(args.size()));
    }
    return errors::Ok();
  };
}

ArgsFunc MaximumNArgs(size_t n) {
  return [n](Command&, const Args& args) -> errors::Status {
    if (args.size() > n) {
      return errors::Error("accepts at most " + std::to_string(n) + " arg(s), received " +
                           std::to_string(args.size()));
    }
    return errors::Ok();
  };
}

Command::Command(std::string use_line) : use(std::move(use_line)) {}

// Takes ownership of the child and links it to this command. The returned reference stays valid as
// more children are added, since the vector holds pointers and not the commands themselves.
Command& Command::AddCommand(std::unique_ptr<Command> child) {
  child->parent_ = this;
  max_name_len_ = std::max(max_name_len_, child->Name().size());
  children_.push_back(std::move(child));
  return *children_.back();
}

void Command::AddLazyCommand(std::string name, std::function<std::unique_ptr<Command>()> make) {
  // The name counts towards the column width at once, although the child does not exist yet.
  max_name_len_ = std::max(max_name_len_, name.size());
  lazy_.push_back({std::move(name), std::move(make)});
}

// Builds one registered child and moves it into children_. `index` must be within lazy_, and
// indexes held by the caller are stale afterwards because the entry is erased.
Command* Command::BuildLazy(size_t index) const {
  // The entry leaves the list before its factory runs, so a look-up made from inside the factory
  // cannot build the same child again.
  LazyChild entry = std::move(lazy_[index]);
  lazy_.erase(lazy_.begin() + static_cast<long>(index));
  std::unique_ptr<Command> child = entry.make();
  // A name that differs would leave the child unreachable by it: a fault of
  // the tree's code, which every listing of the children shows at once.
  if (child->Name() != entry.name) {
    throw std::logic_error("command added as \"" + entry.name + "\" is named \"" + child->Name() +
                           "\"");
  }
  // Commands are only ever created mutable (std::make_unique), so the const
  // look-ups may add the child to this one.
  auto* self = const_cast<Command*>(this);
  Command& added = self->AddCommand(std::move(child));
  // The callback runs after the child is attached, so it can already reach the parent and the
  // root.
  if (on_lazy_built) on_lazy_built(added);
  return &added;
}

// Taking the front entry each time keeps the order of registration, and the loop ends because
// BuildLazy removes the entry even when the factory throws.
void Command::BuildAllLazy() const {
  while (!lazy_.empty()) BuildLazy(0);
}

// Looks only at flags defined on this command, local ones first; a flag inherited from a parent is
// not found and gives false.
bool Command::MarkFlagRequired(const std::string& name) {
  Flag* f = local_.Lookup(name);
  if (f == nullptr) f = persistent_.Lookup(name);
  if (f == nullptr) return false;
  f->set_required(true);
  return true;
}

bool Command::MarkFlagFilename(const std::string& name, std::vector<std::string> extensions) {
  Flag* f = local_.Lookup(name);
  if (f == nullptr) f = persistent_.Lookup(name);
  if (f == nullptr) return false;
  f->set_file_extensions(std::move(extensions));
  return true;
}

// Can be called repeatedly: once a "help" flag exists nothing is added. A command that defines its
// own keeps it, and help_value_ is then not bound to that flag.
void Command::EnsureHelpFlag() {
  if (local_.Lookup("help") != nullptr || persistent_.Lookup("help") != nullptr) return;
  std::string name = Name().empty() ? "this command" : Name();
  local_.Bool("help", "h", &help_value_, false, "help for " + name);
}

FlagSet Command::LocalFlags() {
  EnsureHelpFlag();
  FlagSet out;
  for (const auto& f : local_.flags()) out.Add(f);
  for (const auto& f : persistent_.flags()) out.Add(f);
  return out;
}

// Walks from the parent up to the root and collects persistent flags. A flag of this command hides
// an ancestor's flag of the same name.
FlagSet Command::InheritedFlags() {
  FlagSet local = LocalFlags();
  FlagSet out;
  for (Command* p = parent_; p != nullptr; p = p->parent_) {
    for (const auto& f : p->persistent_.flags()) {
      if (local.Lookup(f->name()) == nullptr) out.Add(f);
    }
  }
  return out;
}

FlagSet Command::AllFlags() {
  FlagSet out = LocalFlags();
  FlagSet inherited = InheritedFlags();
  for (const auto& f : inherited.flags()) out.Add(f);
  return out;
}

// The name is the first word of the use line, so "help [command]" gives "help"; a line without a
// space is used whole.
std::string Command::Name() const { return use.substr(0, use.find(' ')); }

std::string Command::CommandPath() const {
  return parent_ == nullptr ? Name() : parent_->CommandPath() + " " + Name();
}

std::string Command::UseLine() {
  std::string line = parent_ == nullptr ? use : parent_->CommandPath() + " " + use;
  // A use line that already places "[flags]" itself does not get a second one.
  if (AllFlags().HasVisibleFlags() && line.find("[flags]") == std::string::npos) {
    line += " [flags]";
  }
  return line;
}

Command& Command::Root() { return parent_ == nullptr ? *this : parent_->Root(); }

// Builds whatever is still pending, so the listing is complete. The pointers belong to this
// command and must not be deleted by the caller.
std::vector<Command*> Command::Commands() const {
  BuildAllLazy();
  std::vector<Command*> out;
  for (const auto& c : children_) out.push_back(c.get());
  std::stable_sort(out.begin(), out.end(),
                   [](Command* a, Command* b) { return a->Name() < b->Name(); });
  return out;
}

// Tries the cheap ways first: children already built, then a pending child by its registered name,
// which builds just that one. Only then is everything built, because a pending entry does not tell
// its aliases.
Command* Command::FindChild(const std::string& word) const {
  auto built = [&]() -> Command* {
    for (const auto& c : children_) {
      if (c->Name() == word) return c.get();
      for (const auto& a : c->aliases) {
        if (a == word) return c.get();
      }
    }
    return nullptr;
  };
  if (Command* found = built()) return found;
  for (size_t i = 0; i < lazy_.size(); ++i) {
    // Returning at once matters here, since BuildLazy has changed the vector this loop walks over.
    if (lazy_[i].name == word) return BuildLazy(i);
  }
  // An alias, or a word no child has: only the built children can tell.
  BuildAllLazy();
  return built();
}

bool Command::IsAvailableCommand() const {
  if (!deprecated.empty() || hidden) return false;
  // The generated help command is not counted, or a command with no other usable child would seem
  // to have some. UsageString lists it by name instead.
  if (parent_ != nullptr && parent_->help_command_ == this) return false;
  return Runnable() || HasAvailableSubCommands();
}

bool Command::HasAvailableSubCommands() const {
  BuildAllLazy();
  return std::any_of(children_.begin(), children_.end(),
                     [](const auto& c) { return c->IsAvailableCommand(); });
}

bool Command::IsAdditionalHelpTopicCommand() const {
  if (Runnable() || !deprecated.empty() || hidden) return false;
  BuildAllLazy();
  // all_of is true for no children, so a leaf that cannot run is a help topic, as is a group
  // holding nothing but topics.
  return std::all_of(children_.begin(), children_.end(),
                     [](const auto& c) { return c->IsAdditionalHelpTopicCommand(); });
}

std::string Command::UsageString() {
  std::string out = "Usage:";
  if (Runnable()) out += "\n  " + UseLine();
  bool available_children = HasAvailableSubCommands();
  if (available_children) out += "\n  " + CommandPath() + " [command]";
  if (!aliases.empty()) {
    std::string names = Name();
    for (const auto& a : aliases) names += ", " + a;
    out += "\n\nAliases:\n  " + names;
  }
  if (!example.empty()) out += "\n\nExamples:\n" + example;
  if (available_children) {
    out += "\n\nAvailable Commands:";
    // The name column is at least 11 wide and grows with the longest child name, hidden children
    // included.
    size_t pad = std::max<size_t>(11, max_name_len_);
    for (Command* c : Commands()) {
      if (c->IsAvailableCommand() || c->Name() == "help") {
        out += "\n  " + PadRight(c->Name(), pad) + " " + c->short_help;
      }
    }
  }
  FlagSet local = LocalFlags();
  if (local.HasVisibleFlags()) out += "\n\nFlags:\n" + TrimRight(local.Usages());
  FlagSet inherited = InheritedFlags();
  if (inherited.HasVisibleFlags()) out += "\n\nGlobal Flags:\n" + TrimRight(inherited.Usages());
  bool topics = false;
  // Topics are listed by full path, so this first pass finds the widest path and the second one
  // prints with that padding.
  size_t path_pad = 11;
  for (Command* c : Commands()) {
    if (c->IsAdditionalHelpTopicCommand()) {
      topics = true;
      path_pad = std::max(path_pad, c->CommandPath().size());
    }
  }
  if (topics) {
    out += "\n\nAdditional help topics:";
    for (Command* c : Commands()) {
      if (c->IsAdditionalHelpTopicCommand()) {
        out += "\n  " + PadRight(c->CommandPath(), path_pad) + " " + c->short_help;
      }
    }
  }
  if (available_children) {
    out +=
        "\n\nUse \"" + CommandPath() + " [command] --help\" for more information about a command.";
  }
  return out + "\n";
}

// The long text wins over the short one. A command that neither runs nor has children shows its
// text alone, without a usage part.
std::string Command::HelpString() {
  std::string out;
  std::string text = TrimRight(long_help.empty() ? short_help : long_help);
  if (!text.empty()) out += text + "\n\n";
  if (Runnable() || HasChildren()) out += UsageString();
  return out;
}

void Command::SetOutput(std::ostream* out, std::ostream* err) {
  out_ = out;
  err_ = err;
}

std::ostream& Command::Out() {
  // The streams are read from the root, so a command deep in the tree writes where the root was
  // told to, or to the standard stream if none was set.
  Command& root = Root();
  return root.out_ != nullptr ? *root.out_ : std::cout;
}

std::ostream& Command::Err() {
  Command& root = Root();
  return root.err_ != nullptr ? *root.err_ : std::cerr;
}

// A child is suggested when its distance is at most 2 or its name starts with the typed word,
// ignoring ASCII case: "dep" suggests "deploy" by its prefix whatever the distance. Hidden and
// deprecated children are passed over.
std::string Command::Suggestions(const std::string& typed) const {
  std::string out;
  for (Command* c : Commands()) {
    if (!c->IsAvailableCommand()) continue;
    if (LevenshteinFold(typed, c->Name()) <= 2 ||
        strutil::AsciiLower(c->Name()).rfind(strutil::AsciiLower(typed), 0) == 0) {
      out += "\t" + c->Name() + "\n";
    }
  }
  return out.empty() ? "" : "\n\nDid you mean this?\n" + out;
}

// Returns the words that could name a command. If "--out" takes a value, {"--out", "x", "deploy"}
// gives {"deploy"}; which flags take one is judged by this command's own and inherited flags.
Args Command::StripFlags(const Args& args) {
  FlagSet flags = AllFlags();
  Args words;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& s = args[i];
    if (s == "--") break;
    if (s.size() > 1 && s[0] == '-' && FlagWithSeparateValue(s, flags)) {
      // The value of this flag is the next argument; at the very end nothing
      // more can name a command.
      if (args.size() - i - 1 <= 1) break;
      ++i;
      continue;
    }
    // Empty arguments and a lone "-" are dropped as well, so neither can name a command.
    if (!s.empty() && s[0] != '-') words.push_back(s);
  }
  return words;
}

// Removes the command word but leaves the flags around it for the later parse. It skips flag
// values as StripFlags does: for "deploy" in {"--name", "deploy", "deploy"} the second one goes,
// and the value of "--name" stays.
Args Command::ArgsMinusFirst(const Args& args, const std::string& word) {
  FlagSet flags = AllFlags();
  for (size_t pos = 0; pos < args.size(); ++pos) {
    const std::string& s = args[pos];
    if (s == "--") break;
    if (s.size() > 1 && s[0] == '-' && FlagWithSeparateValue(s, flags)) {
      ++pos;
      continue;
    }
    if (!s.empty() && s[0] != '-' && s == word) {
      Args out(args.begin(), args.begin() + static_cast<long>(pos));
      out.insert(out.end(), args.begin() + static_cast<long>(pos) + 1, args.end());
      return out;
    }
  }
  return args;
}

errors::Result<std::pair<Command*, Args>> Command::Find(const Args& args) {
  Command* c = this;
  Args rest = args;
  while (true) {
    // Stripped anew at each level, because the command just reached may define flags its parent
    // does not know.
    Args words = c->StripFlags(rest);
    if (words.empty()) break;
    Command* next = c->FindChild(words[0]);
    if (next == nullptr) break;
    rest = c->ArgsMinusFirst(rest, words[0]);
    c = next;
  }
  // Only a command without a parent and without its own argument check rejects a leftover word
  // here. Further down the word is passed on as an argument for the command's own check.
  if (!c->args && c->HasChildren() && c->parent_ == nullptr) {
    Args words = c->StripFlags(rest);
    if (!words.empty()) return UnknownCommand(*c, words[0]);
  }
  return std::make_pair(c, rest);
}

void Command::EnsureHelpCommand() {
  if (help_command_ != nullptr || !HasChildren()) return;
  auto help = std::make_unique<Command>("help [command]");
  help->short_help = "Help about any command";
  help->long_help = "Help provides help for any command in the application.\nSimply type " +
                    Name() + " help [path to command] for full details.";
  help->run = [](Command& self, const Args& args) -> errors::Status {
    // The search starts at the root, so "help a b" explains the command at path "a b", not a child
    // of help.
    auto found = self.Root().Find(args);
    if (!found) {
      std::string topics = "[";
      for (size_t i = 0; i < args.size(); ++i) topics += (i ? " `" : "`") + args[i] + "`";
      self.Err() << "Unknown help topic " << topics << "]\n" << self.Root().UsageString();
      return errors::Ok();
    }
    found->first->EnsureHelpFlag();
    self.Out() << found->first->HelpString();
    return errors::Ok();
  };
  // Remembering the command stops a second Execute from adding another and lets IsAvailableCommand
  // recognise it.
  help_command_ = &AddCommand(std::move(help));
}

errors::Status Command::ExecuteFound(const Args& arguments) {
  if (!deprecated.empty()) {
    Err() << "Command " << strutil::Quote(Name()) << " is deprecated, " << deprecated << "\n";
  }
  FlagSet flags = AllFlags();
  auto positional = flags.Parse(arguments);
  if (!positional) return positional.error();
  // Help comes before the argument and required flag checks, so "--help" works on an otherwise
  // incomplete line. A command that cannot run shows its help as well.
  if (help_value_ || !Runnable()) {
    Out() << HelpString();
    EndRun(0);
    return errors::Ok();
  }
  if (args) {
    errors::Status s = args(*this, *positional);
    if (!s.ok()) return s;
  }
  // Only the nearest hook runs, starting with the command itself; the break keeps those further up
  // from running too. It receives the command being run, not the one that defines it.
  for (Command* p = this; p != nullptr; p = p->parent_) {
    if (p->persistent_pre_run) {
      errors::Status s = p->persistent_pre_run(*this, *positional);
      // A hook can finish the run successfully through EndRun, in which case the command is not
      // called.
      if (!s.ok() || EndedWith()) return s;
      break;
    }
  }
  std::string missing;
  for (Flag* f : flags.Sorted()) {
    // Each further name first closes the quote before it: for a and b this builds "a", "b and the
    // message adds the last quote.
    if (f->required() && !f->changed()) missing += (missing.empty() ? "\"" : "\", \"") + f->name();
  }
  if (!missing.empty()) return errors::Error("required flag(s) " + missing + "\" not set");
  return run(*this, *positional);
}

void Command::EndRun(int status) { Root().end_status_ = status; }

std::optional<int> Command::EndedWith() { return Root().end_status_; }

int Command::Execute(const Args& args) {
  // Clears the status of an earlier run, which would otherwise become this run's result.
  end_status_.reset();
  EnsureHelpCommand();
  auto found = Find(args);
  if (!found) {
    // A word that matches no command gets a short hint, not the whole usage text.
    if (!silence_errors) {
      Err() << "Error: " << found.error().Message() << "\n"
            << "Run '" << CommandPath() << " --help' for usage.\n";
    }
    return 1;
  }
  Command* cmd = found->first;
  errors::Status s = cmd->ExecuteFound(found->second);
  // A status set through EndRun counts only when no error came back; an error gives 1 in any case.
  if (s.ok()) return end_status_.value_or(0);
  // Either the command that ran or the one Execute was called on can silence the message, and the
  // usage text below follows the same rule.
  if (!cmd->silence_errors && !silence_errors) Err() << "Error: " << s.error().Message() << "\n";
  if (!cmd->silence_usage && !silence_usage) Err() << cmd->UsageString() << "\n";
  return 1;
}

}  // namespace command
