// Fuzzes the command-line parser with any argument vector, over a tree
// shaped like the tool's (persistent and local flags of every kind and
// shorthand, aliases, a lazily built child, hidden and deprecated commands,
// argument checks, a required flag a pre-run step may set, the help command
// and an early end): running must never crash, hang or leak; it ends with 0
// or 1, the same for the same arguments; what follows a "--" that no flag
// takes reaches the command as it is; and every flag's printed value reads
// back as the same value (a list's "[a,b]", as its CSV reader reads it).
//
// The input is the arguments, separated by NUL bytes.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/command/command.h"
#include "pkg/command/flag.h"

namespace {

using command::Args;
using command::Command;

void Check(bool ok) {
  if (!ok) std::abort();
}

// The tree and what its commands saw.
struct Tree {
  std::unique_ptr<Command> root = std::make_unique<Command>("zel");
  std::ostringstream out, err;
  bool debug = false, force = false, follow = false, auto_env = false;
  std::string profile, output, env, name;
  int64_t count = 0, since = 0;
  std::vector<std::string> tags, names, sets, labels;
  bool ran = false;
  Args ran_args;

  command::RunFunc Record() {
    return [this](Command& c, const Args& args) -> errors::Status {
      ran = true;
      ran_args = args;
      if (!args.empty() && args[0] == "fail") return errors::Error("failed");
      if (!args.empty() && args[0] == "quiet") {
        c.silence_usage = true;
        return errors::Error("quiet failure");
      }
      if (!args.empty() && args[0] == "end") c.EndRun(args.size() % 2);
      return errors::Ok();
    };
  }

  Tree() {
    root->short_help = "The platform's tool";
    root->SetOutput(&out, &err);
    root->PersistentFlags().Bool("debug", "d", &debug, false, "debug output");
    root->PersistentFlags().String("profile", "p", &profile, "default", "the `name` of a profile");
    root->PersistentFlags().StringArray("set", "", &sets, {}, "values to set");

    auto app = std::make_unique<Command>("app");
    app->short_help = "Manage apps";
    app->aliases = {"apps", "a"};
    app->PersistentFlags().Bool("auto-env", "", &auto_env, false, "choose the environment");
    app->persistent_pre_run = [this](Command& c, const Args&) -> errors::Status {
      if (auto_env) return c.AllFlags().Set("env", "dev");
      return errors::Ok();
    };

    auto list = std::make_unique<Command>("list [NAME ...]");
    list->aliases = {"ls"};
    list->Flags().StringSlice("tags", "t", &tags, {"a", "b c", "d,e"}, "tags to match");
    list->Flags().StringArray("names", "n", &names, {}, "names");
    list->Flags().Int("count", "c", &count, 10, "how many");
    list->Flags().Bool("force", "f", &force, false, "force");
    list->Flags().String("output", "o", &output, "table", "the format");
    list->args = command::MaximumNArgs(3);
    list->run = Record();
    app->AddCommand(std::move(list));

    auto deploy = std::make_unique<Command>("deploy NAME");
    deploy->Flags().String("env", "e", &env, "", "the environment");
    deploy->Flags().StringSlice("label", "l", &labels, {}, "labels");
    deploy->MarkFlagRequired("env");
    deploy->args = command::ExactArgs(1);
    deploy->run = Record();
    app->AddCommand(std::move(deploy));

    app->AddLazyCommand("logs", [this] {
      auto logs = std::make_unique<Command>("logs");
      logs->Flags().Bool("follow", "F", &follow, false, "follow");
      logs->Flags().Int("since", "s", &since, 0, "seconds");
      logs->args = command::MinimumNArgs(1);
      logs->run = Record();
      return logs;
    });
    auto old = std::make_unique<Command>("old");
    old->deprecated = "use \"list\" instead";
    old->run = Record();
    app->AddCommand(std::move(old));
    root->AddCommand(std::move(app));

    auto secret = std::make_unique<Command>("secret");
    secret->hidden = true;
    secret->Flags().String("name", "", &name, "", "a name");
    secret->run = Record();
    root->AddCommand(std::move(secret));

    auto completion = std::make_unique<Command>("completion SHELL");
    completion->valid_args = {"bash", "zsh", "fish", "powershell\tPowerShell"};
    completion->args = command::OnlyValidArgs();
    completion->run = Record();
    root->AddCommand(std::move(completion));

    auto version = std::make_unique<Command>("version");
    version->args = command::NoArgs();
    version->run = Record();
    root->AddCommand(std::move(version));
  }

  // Every flag of the tree, once.
  std::vector<command::Flag*> Flags() {
    std::vector<command::Flag*> all;
    std::vector<Command*> todo = {root.get()};
    while (!todo.empty()) {
      Command* c = todo.back();
      todo.pop_back();
      for (command::Flag* f : c->LocalFlags().Sorted()) {
        bool seen = false;
        for (command::Flag* g : all) seen = seen || g == f;
        if (!seen) all.push_back(f);
      }
      for (Command* child : c->Commands()) todo.push_back(child);
    }
    return all;
  }
};

// A list's printed value, "[" CSV "]", read back by the CSV reader.
void ListReadsBack(const command::Flag& f) {
  std::string printed = f.value().String();
  Check(printed.size() >= 2 && printed.front() == '[' && printed.back() == ']');
  std::vector<std::string> items = f.value().Items();
  std::vector<std::string> back;
  command::FlagSet fresh;
  fresh.StringSlice("x", "", &back, {"default"}, "");
  Check(fresh.Set("x", printed.substr(1, printed.size() - 2)).ok());
  // As Go's CSV writer, a lone empty item is written as nothing, which
  // reads as no item.
  if (items.size() == 1 && items[0].empty()) {
    Check(back.empty());
    return;
  }
  Check(back == items);
}

// Any other flag's printed value, set again, prints the same.
void ValueReadsBack(const command::Flag& f) {
  std::string printed = f.value().String();
  std::string s;
  bool b = false;
  int64_t i = 0;
  command::FlagSet fresh;
  const std::string type = f.value().Type();
  if (type == "string") {
    fresh.String("x", "", &s, "", "");
  } else if (type == "bool") {
    fresh.Bool("x", "", &b, !f.value().String().empty(), "");
  } else if (type == "int") {
    fresh.Int("x", "", &i, 7, "");
  } else {
    std::abort();
  }
  Check(fresh.Set("x", printed).ok() && fresh.Lookup("x")->value().String() == printed);
}

struct Outcome {
  int status;
  std::string out, err;
  bool ran;
  Args ran_args;
};

Outcome Run(const Args& args, bool check_flags) {
  Tree tree;
  int status = tree.root->Execute(args);
  if (check_flags) {
    for (command::Flag* f : tree.Flags()) {
      const std::string type = f->value().Type();
      if (type == "stringSlice" || type == "stringArray") {
        ListReadsBack(*f);
      } else {
        ValueReadsBack(*f);
      }
    }
  }
  return {status, tree.out.str(), tree.err.str(), tree.ran, tree.ran_args};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  Args args;
  for (size_t start = 0; start <= text.size() && args.size() < 48;) {
    size_t nul = text.find('\0', start);
    if (nul == std::string_view::npos) nul = text.size();
    args.emplace_back(text.substr(start, nul - start));
    start = nul + 1;
  }
  if (size == 0) args.clear();

  Outcome first = Run(args, true);
  Check(first.status == 0 || first.status == 1);
  Outcome again = Run(args, false);
  Check(again.status == first.status && again.out == first.out && again.err == first.err);

  // Past a "--" that comes before any flag, every argument is the command's.
  for (size_t k = 0; k < args.size(); ++k) {
    if (!args[k].empty() && args[k][0] == '-' && args[k] != "--") break;
    if (args[k] != "--" || !first.ran) continue;
    size_t tail = args.size() - k - 1;
    Check(first.ran_args.size() >= tail);
    Check(std::equal(args.begin() + static_cast<long>(k) + 1, args.end(),
                     first.ran_args.end() - static_cast<long>(tail)));
    break;
  }
  return 0;
}
