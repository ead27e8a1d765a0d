/*
 * Settles an environment name and region for the active profile and stores them in the config
 * file. NewContextCommand fills the options record with the platform and terminal from the
 * services, and RunContext works from that record alone, which lets a caller supply its own disk,
 * state and terminal. The file is read twice: first to compare the flags with the stored values,
 * then inside the update that writes the answer. The prompts come between the two, so a failed
 * prompt returns before anything is written.
 */
#include "cmd/zel/cmd/context/context.h"

#include "pkg/basic/aws_regions.h"
#include "pkg/basic/names.h"
#include "pkg/cli/config_files.h"
#include "pkg/logger/logger.h"
#include "pkg/prompt/prompt.h"

namespace cmd::context {

std::unique_ptr<command::Command> NewContextCommand(const cmdutil::Services& s,
                                                    cmdutil::RunOverride<ContextOptions> run) {
  // Shared between the flags, which hold the addresses of its fields, and the bound run.
  auto o = std::make_shared<ContextOptions>(
      ContextOptions{.platform = s.platform, .terminal = s.terminal});
  auto c = std::make_unique<command::Command>("context [flags]");
  c->short_help = "Set context for environment and region";
  c->Flags().String("environment-name", "e", &o->environment_name, "",
                    "the environment name to be set in the context");
  c->Flags().String("region", "r", &o->region, "", "the region for the environment");
  c->run = cmdutil::BindRun(o, std::move(run), RunContext);
  return c;
}

errors::Status RunContext(ContextOptions& o) {
  o.io.silence_usage = true;
  cli::ClientState& state = o.platform.state;
  const cli::Config& settings = *state.CLISettings;
  auto file = cli::ReadConfigFile(settings.ConfigFile, o.platform.disk);
  if (!file) return file.error();

  const std::string& profile = state.ApiTokenConfig.Profile;
  // Copied out of the file so that operator[] below may add missing keys without touching the
  // file's record. An unknown profile leaves it empty.
  cli::ProfileConfig stored;
  if (auto it = file->Profiles.find(profile); it != file->Profiles.end()) stored = it->second;

  std::unique_ptr<prompt::Terminal> term = o.terminal();

  // An empty flag, or one that repeats the stored value, means: ask.
  std::string name = o.environment_name;
  // With "old" stored, `-e old` asks again while `-e prod` is taken without a question. The
  // validator is attached to the prompt, so a name taken from the flag does not pass through it
  // here.
  if (name.empty() || name == stored["environment-name"]) {
    auto answer = prompt::AskText(
        *term, {.label = "Environment Name",
                .validate =
                    [](const std::string& s) { return basic::CheckIfNameIsValidAndReturnError(s); },
                .mask = false});
    if (!answer) {
      logger::Log().Error("Invalid environment name. Err: {}", answer.error().Message());
      return answer.error();
    }
    name = *answer;
  }

  std::string region = o.region;
  if (region.empty() || region == stored["region"]) {
    auto chosen = prompt::Select(*term, {.label = "Region", .items = basic::AWSRegions()});
    if (!chosen) return chosen.error();
    // The answer is an index into the list just shown, so both calls have to give the same order.
    region = basic::AWSRegions()[*chosen];
  }

  // The file is read again under the lock: only this profile's entry changes.
  cli::ZelPaths paths{settings.ZelFolder, settings.ConfigFile, settings.CredentialFile};
  return cli::UpdateConfigFileLogged(paths, o.platform.disk, [&](cli::ConfigFile& f) {
    // Assigns to the freshly read record `f`, not to `file`, which may be out of date by now. The
    // entry is replaced whole: these three keys are what the profile holds afterwards, and a
    // profile that was missing is added.
    f.Profiles[profile] = {{"environment-name", name}, {"region", region}, {"eks-name", name}};
    return errors::Ok();
  });
}

}  // namespace cmd::context
