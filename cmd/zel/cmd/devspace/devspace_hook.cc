/*
 * Runs kubectl and git as child processes and lets their exit status and standard output decide
 * each step. Three gates come before the chart folder is touched: the kubectl context or the
 * user's consent, the server configuration, and the refusal of names that look like options. Then
 * the folder is cloned, pulled, or removed and cloned again. A failing step ends the run and its
 * error is returned.
 */
#include "cmd/zel/cmd/devspace/devspace_hook.h"

#include "pkg/cli/lookups.h"
#include "pkg/logger/logger.h"
#include "pkg/prompt/prompt.h"
#include "pkg/strutil/quote.h"

namespace cmd::devspace {

std::unique_ptr<command::Command> NewDevspaceHookCommand(
    const cmdutil::Services& s, cmdutil::RunOverride<DevspaceHookOptions> run) {
  // The flags write into this shared object through the pointers bound below, and the run function
  // is bound to the same object, which is how it sees the parsed values.
  auto o = std::make_shared<DevspaceHookOptions>(
      DevspaceHookOptions{.platform = s.platform, .terminal = s.terminal});
  auto c = std::make_unique<command::Command>(
      "devspace-hook --env env --cluster cluster --app app --namespace namespace --context "
      "context");
  c->short_help = "fetches the cli config from the server";
  registry::BindAppFlags(*c, &o->target, false);
  c->Flags().String("namespace", "", &o->name_space, "", "The name of the kubectl namespace");
  c->Flags().String("context", "", &o->context, "", "The name of the kubectl context");
  c->run = cmdutil::BindRun(o, std::move(run), RunDevspaceHook);
  return c;
}

namespace {

constexpr char kChartFolder[] = ".devspace/chart-repo";

// A string of blanks only becomes empty: the first `erase` gets `npos` as its count and clears it,
// and in the second `npos + 1` wraps to 0.
std::string TrimSpace(std::string s) {
  const char* blanks = " \t\r\n\v\f";
  s.erase(0, s.find_first_not_of(blanks));
  s.erase(s.find_last_not_of(blanks) + 1);
  return s;
}

// jsonpath prints text outside the braces as it stands, so the quotes in the kubectl argument come
// back in its output: `'dev'` becomes `dev`, and a bare pair of quotes becomes empty.
std::string TrimQuotes(std::string s) {
  s.erase(0, s.find_first_not_of('\''));
  s.erase(s.find_last_not_of('\'') + 1);
  return s;
}

// Runs a program for its standard output; its complaints go to the user.
errors::Result<std::string> Output(cli::Platform& p, const std::string& program,
                                   std::vector<std::string> args) {
  auto run = p.runner.Run(
      {.program = program, .args = std::move(args), .output = proc::Spec::Output::kStdout});
  // Failing to run and exiting with an error are separate cases. In the second, the output
  // collected so far is dropped.
  if (!run) return run.error();
  if (auto st = run->ExitError(); !st) return st.error();
  return run->output;
}

// A value from the platform that git would take as an option.
errors::Status RefuseOption(const char* what, const std::string& value) {
  if (!value.empty() && value[0] == '-') {
    return errors::Error(std::string("refusing the chart ") + what + " " + strutil::Quote(value) +
                         " sent by the platform: it starts with \"-\"");
  }
  return errors::Ok();
}

// `path` (absolute, under `base`) must resolve to itself: no symbolic link
// on the way, so that what is used or removed lies inside the project.
errors::Status VerifyInside(files::Disk& disk, const std::string& path) {
  // If `/p/.devspace` is a link to `/q`, then `/p/.devspace/chart-repo` resolves to
  // `/q/chart-repo`, differs and is refused. Callers must build the path on a canonical base, or a
  // link above the project would fail the comparison too.
  auto real = disk.Canonical(path);
  if (!real) return real.error();
  if (*real != path) {
    return errors::Error("refusing to use " + path + ": it is reached through a symbolic link (" +
                         *real + ")");
  }
  return errors::Ok();
}

}  // namespace

errors::Status helmChartFreshCheckout(cli::Platform& p, std::ostream& out,
                                      const std::string& chart_dir, const std::string& repository,
                                      const std::string& branch) {
  std::string parent = chart_dir.substr(0, chart_dir.find_last_of('/'));
  // The parent is checked before `MakeDirs`, which could otherwise create the folder on the far
  // side of a link. The second check covers the chart folder itself.
  if (auto exists = p.disk.Exists(parent); exists && *exists) {
    if (auto st = VerifyInside(p.disk, parent); !st) return st;
  }
  if (auto st = p.disk.MakeDirs(chart_dir, 0777); !st) return st;
  if (auto st = VerifyInside(p.disk, chart_dir); !st) return st;
  // git clones into an existing folder only when it is empty. The `--` keeps the repository from
  // being read as an option.
  auto cloned = Output(
      p, "git", {"clone", "--single-branch", "--branch", branch, "--", repository, chart_dir});
  if (!cloned) return cloned.error();
  out << *cloned;
  return errors::Ok();
}

errors::Status RunDevspaceHook(DevspaceHookOptions& o) {
  o.io.silence_usage = true;
  cli::Platform& p = o.platform;
  auto context = Output(p, "kubectl", {"config", "current-context"});
  if (!context) return context.error();
  auto name_space =
      Output(p, "kubectl", {"config", "view", "--minify", "-o", "jsonpath='{..namespace}'"});
  if (!name_space) return name_space.error();
  std::string current_context = TrimSpace(*context);
  std::string current_namespace = TrimQuotes(TrimSpace(*name_space));
  logger::Log().Info("Current Context : {} Current Namespace : {}", current_context,
                     current_namespace);

  // Both values must match exactly. The terminal is created only on a mismatch, so a hook with the
  // right context runs without asking.
  if (current_namespace != o.name_space || current_context != o.context) {
    std::unique_ptr<prompt::Terminal> term = o.terminal();
    auto answer = prompt::AskText(
        *term, {.label = "\33[0;31m Devspace Deployment Context seems to be set incorrectly, Do "
                         "you still wish to continue with deployment(y/n) : \33[0m",
                .validate = {},
                .mask = false});
    if (!answer) return answer.error();
    if (!strutil::EqualFold(*answer, "y")) {
      return errors::Error(
          "deployment stopped: the kubectl context or namespace was not confirmed");
    }
  }

  auto config = cli::GetServerConfig(p, o.target.env, o.target.cluster, o.target.app);
  if (!config.status) return config.status;
  const std::string& repository = config.value.Devspace_.HelmRepo;
  const std::string& branch = config.value.Devspace_.HelmBranch;
  if (auto st = RefuseOption("repository", repository); !st) return st;
  if (auto st = RefuseOption("branch", branch); !st) return st;

  auto base = p.disk.Canonical(".");
  if (!base) return base.error();
  std::string chart_dir = *base + "/" + kChartFolder;
  auto has_copy = p.disk.Exists(chart_dir + "/.git");
  if (has_copy && !*has_copy) {
    logger::Log().Info("Local Repo not found, loading charts from remote repo...");
    return helmChartFreshCheckout(p, *o.io.out, chart_dir, repository, branch);
  }

  logger::Log().Info("Local Repo found, checking it");
  if (auto st = VerifyInside(p.disk, chart_dir); !st) return st;
  auto remote = Output(p, "git", {"-C", chart_dir, "config", "--get", "remote.origin.url"});
  if (!remote) return remote.error();
  auto current = Output(p, "git", {"-C", chart_dir, "rev-parse", "--abbrev-ref", "HEAD"});
  if (!current) return current.error();
  std::string current_remote = TrimSpace(*remote);
  std::string current_branch = TrimSpace(*current);
  logger::Log().Info("Current Remote : {} Current Branch : {}", current_remote, current_branch);

  // The comparison is textual, so a repository address that differs only by a trailing `.git`
  // leads to a fresh clone. A detached checkout reports its branch as `HEAD`, which normally leads
  // there as well.
  if (current_branch == branch && current_remote == repository) {
    logger::Log().Info("Local Repo found, updating to latest for same...");
    auto pulled = Output(p, "git", {"-C", chart_dir, "pull", "--", "origin", branch});
    if (!pulled) return pulled.error();
    *o.io.out << *pulled;
    return errors::Ok();
  }
  logger::Log().Info("App helm charts have changed, reloading the fresh charts....");
  // `VerifyInside` has to come before this removal, as it does above. Switching branches in place
  // would not do, since `--single-branch` fetched only the old one.
  if (auto removed = Output(p, "rm", {"-rf", "--", chart_dir}); !removed) return removed.error();
  return helmChartFreshCheckout(p, *o.io.out, chart_dir, repository, branch);
}

}  // namespace cmd::devspace
