/*
 * Generates completion scripts and Markdown pages of the command tree from options records. The
 * constructors bind the flags into a record and hand it to `BindRun`, which fills in the streams,
 * arguments and root before each run. The run functions reach the disk and the clock only through
 * the record, so a caller can substitute both.
 */
#include "cmd/zel/cmd/completion/completion.h"

#include <ctime>
#include <ostream>

#include "pkg/command/completion.h"
#include "pkg/command/markdown.h"
#include "pkg/logger/logger.h"

namespace cmd::completion {
namespace {

// Files these commands create get the usual mode of new files; they are
// written in place of a planted link, never through it.
constexpr files::FileMode kNewFile{.create = 0666, .refuse_links = true};

// The day of `t` in the local time zone, as the pages' footer shows it
// ("6-Sep-2023").
std::string Day(timeutil::Time t) {
  timeutil::Civil local = timeutil::InLocal(t);
  static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // `month` counts from 1 and the table from 0, so month 9 reads index 8, "Sep"; the year needs no
  // offset.
  return std::to_string(local.day) + "-" + kMonths[local.month - 1] + "-" +
         std::to_string(local.year);
}

}  // namespace

std::unique_ptr<command::Command> NewCompletionCommand(
    const cmdutil::Services& s, cmdutil::RunOverride<CompletionOptions> run) {
  // The record holds the disk by reference, so the disk behind `s` must outlive the command.
  auto o = std::make_shared<CompletionOptions>(CompletionOptions{.disk = s.platform.disk});
  auto c = std::make_unique<command::Command>("completion [SHELLNAME]");
  c->short_help = "Generate auto complete for zel commands in the current shell";
  c->valid_args = {"bash", "fish", "zsh", "powershell"};
  c->args = command::OnlyValidArgs();
  // The flag writes straight into the record; the run function shares ownership of it, which keeps
  // this address valid.
  c->Flags().String("file", "f", &o->file, "",
                    "the name of the file to save the autocomplete script to");
  c->run = cmdutil::BindRun(o, std::move(run), RunCompletion);
  return c;
}

errors::Status RunCompletion(CompletionOptions& o) {
  // Returned before `silence_usage` is set, so the usage text follows this error but not a failed
  // write.
  if (o.args.empty()) return errors::Error("atleast one argument is required");
  o.io.silence_usage = true;
  std::string script;
  const std::string& shell = o.args[0];
  // `root` must be set by now: `BindRun` does it, and a direct caller has to do it itself.
  if (shell == "bash") script = command::BashCompletion(*o.root);
  if (shell == "fish") script = command::FishCompletion(*o.root);
  if (shell == "zsh") script = command::ZshCompletion(*o.root);
  if (shell == "powershell") script = command::PowerShellCompletion(*o.root);
  // An empty name, the default, means standard output.
  if (o.file.empty()) {
    *o.io.out << script;
    return errors::Ok();
  }
  // A script that could not be written is an error, not a silent success.
  return o.disk.WriteFile(o.file, script, kNewFile);
}

std::unique_ptr<command::Command> NewDocsCommand(const cmdutil::Services& s,
                                                 cmdutil::RunOverride<DocsOptions> run) {
  auto o = std::make_shared<DocsOptions>(
      DocsOptions{.disk = s.platform.disk, .clock = s.platform.clock});
  auto c = std::make_unique<command::Command>("docs");
  c->short_help = "This command will generate all the docs for the zel commands";
  c->Flags().String("dir", "d", &o->dir, "./",
                    "the directory locattion that the docs should be saved to");
  c->run = cmdutil::BindRun(o, std::move(run), RunDocs);
  return c;
}

errors::Status RunDocs(DocsOptions& o) {
  o.io.silence_usage = true;
  logger::Log().Info("Saving the docs in {} folder", o.dir);
  // The clock is read once, so one date serves the whole set of pages, even across midnight.
  errors::Status s = command::MarkdownTree(*o.root, o.dir, Day(o.clock.Now()),
                                           [&o](const std::string& path, const std::string& text) {
                                             return o.disk.WriteFile(path, text, kNewFile);
                                           });
  if (!s.ok()) logger::Log().Error("Could not create markdown. Err: {}", s.error().Message());
  return s;
}

}  // namespace cmd::completion
