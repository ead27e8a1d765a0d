/*
 * Changes the default profile in the tool's configuration file from name=value arguments. The
 * arguments are split and applied in order inside the update callback, and the name that results
 * is checked before the callback reports success.
 */
#include "cmd/zel/cmd/configure/set.h"

#include "pkg/cli/config_files.h"

namespace cmd::configure {
namespace {

// The parts of `arg` between its "=" signs.
std::vector<std::string> SplitAtEquals(const std::string& arg) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  // "profile=dev" gives "profile" and "dev", "a=b=c" gives three parts, and "profile=" gives
  // "profile" and an empty part.
  for (std::size_t at = arg.find('='); at != std::string::npos; at = arg.find('=', start)) {
    parts.push_back(arg.substr(start, at - start));
    start = at + 1;
  }
  parts.push_back(arg.substr(start));
  return parts;
}

}  // namespace

std::unique_ptr<command::Command> NewSetCommand(const cmdutil::Services& s,
                                                cmdutil::RunOverride<SetOptions> run) {
  auto o = std::make_shared<SetOptions>(SetOptions{.platform = s.platform});
  auto c = std::make_unique<command::Command>("set");
  c->short_help = "Set global config parameters for zel-cli";
  c->example =
      "\n## Set default profile: output json\nzel configure set profile=profile1\n## Set default "
      "profile: output export commands\neval $(zel configure set profile=profile1 --format "
      "eval)\n";
  c->run = cmdutil::BindRun(o, std::move(run), RunSet);
  return c;
}

errors::Status RunSet(SetOptions& o) {
  if (o.args.empty()) return errors::Ok();
  const cli::Config& settings = *o.platform.state.CLISettings;
  cli::ZelPaths paths{settings.ZelFolder, settings.ConfigFile, settings.CredentialFile};
  return cli::UpdateConfigFileLogged(paths, o.platform.disk, [&](cli::ConfigFile& file) {
    bool chosen = false;
    for (const std::string& arg : o.args) {
      std::vector<std::string> parts = SplitAtEquals(arg);
      // Exactly two parts are required, so "profile=a=b" is ignored and not cut short to "a".
      if (parts.size() == 2 && parts[0] == "profile") {
        file.DefaultProfile = parts[1];
        chosen = true;
      }
    }
    // The default profile names the entries later commands write: a name
    // they would refuse must not pass here and stop every later run.
    if (!chosen || file.DefaultProfile.empty()) return errors::Ok();
    return cli::CheckProfileName(paths, file, file.DefaultProfile);
  });
}

}  // namespace cmd::configure
