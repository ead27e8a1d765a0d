/*
 * Generates shell-completion scripts and Markdown pages from the root of the command tree. Each
 * constructor binds its flag to a shared string and captures the disk; the root is looked up only
 * when the command runs, so commands added to the tree after this one are included.
 */
#include "cmd/zel/cmd/completion.h"

#include <ctime>
#include <ostream>

#include "pkg/command/completion.h"
#include "pkg/command/markdown.h"
#include "pkg/logger/logger.h"

namespace cmd {
namespace {

// Files these commands create get the usual mode of new files.
constexpr files::FileMode kNewFile{0666, false};

// Today's local date with no leading zero on the day: `tm_mday` 6, `tm_mon` 8 and `tm_year` 123
// give "6-Sep-2023", as `tm_mon` counts from 0 and `tm_year` from 1900.
std::string Today() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  return std::to_string(local.tm_mday) + "-" + kMonths[local.tm_mon] + "-" +
         std::to_string(local.tm_year + 1900);
}

}  // namespace

std::unique_ptr<command::Command> NewCompletionCommand(files::Disk& disk) {
  auto c = std::make_unique<command::Command>("completion [SHELLNAME]");
  c->short_help = "Generate auto complete for zel commands in the current shell";
  c->valid_args = {"bash", "fish", "zsh", "powershell"};
  c->args = command::OnlyValidArgs();
  // The flag stores its value through the raw pointer; the copy of `file` in the run function
  // keeps the string alive as long as that function exists.
  auto file = std::make_shared<std::string>();
  c->Flags().String("file", "f", file.get(), "",
                    "the name of the file to save the autocomplete script to");
  // `disk` is captured by reference, so it must outlive the command.
  c->run = [file, &disk](command::Command& self, const command::Args& args) -> errors::Status {
    if (args.empty()) return errors::Error("atleast one argument is required");
    self.silence_usage = true;
    command::Command& root = self.Root();
    std::string script;
    // A name added to `valid_args` without a branch here would give an empty script and no error.
    if (args[0] == "bash") script = command::BashCompletion(root);
    if (args[0] == "fish") script = command::FishCompletion(root);
    if (args[0] == "zsh") script = command::ZshCompletion(root);
    if (args[0] == "powershell") script = command::PowerShellCompletion(root);
    if (file->empty()) {
      self.Out() << script;
      return errors::Ok();
    }
    // A script that could not be written is an error, not a silent success.
    return disk.WriteFile(*file, script, kNewFile);
  };
  return c;
}

std::unique_ptr<command::Command> NewDocsCommand(files::Disk& disk) {
  auto c = std::make_unique<command::Command>("docs");
  c->short_help = "This command will generate all the docs for the zel commands";
  auto dir = std::make_shared<std::string>();
  c->Flags().String("dir", "d", dir.get(), "./",
                    "the directory locattion that the docs should be saved to");
  c->run = [dir, &disk](command::Command& self, const command::Args&) -> errors::Status {
    self.silence_usage = true;
    logger::Log().Info("Saving the docs in {} folder", *dir);
    // The date is worked out once and passed in as text, so the pages of one run share it.
    errors::Status s = command::MarkdownTree(
        self.Root(), *dir, Today(), [&disk](const std::string& path, const std::string& text) {
          return disk.WriteFile(path, text, kNewFile);
        });
    if (!s.ok()) logger::Log().Error("Could not create markdown. Err: {}", s.error().Message());
    return s;
  };
  return c;
}

}  // namespace cmd
