/*
 * Stores an environment name and region under the active profile of the config file.
 * NewContextCommand binds the flags to an options record, and RunContext reads the file, settles
 * each value from its flag or a prompt, changes the record in memory and writes the whole file
 * back. Settings and the active profile come from the process-wide cli::State(), which must be
 * filled in before the command runs. Nothing is written until both values are settled, so an
 * abandoned prompt leaves the file as it was.
 */
#include "cmd/zel/cmd/context.h"

#include "pkg/basic/aws_regions.h"
#include "pkg/basic/names.h"
#include "pkg/cli/config_files.h"
#include "pkg/cli/settings.h"
#include "pkg/logger/logger.h"
#include "pkg/prompt/prompt.h"

namespace cmd {
namespace {

errors::Status RunContext(command::Command& c, ContextOptions& o) {
  c.silence_usage = true;
  cli::ClientState& state = cli::State();
  const cli::Config& settings = *state.CLISettings;
  auto file = cli::ReadConfigFile(settings.ConfigFile);
  if (!file) return file.error();

  const std::string& profile = state.ApiTokenConfig.Profile;
  // A copy, because the operator[] lookups below add empty entries for missing keys, and those
  // must not reach the file's record. For a profile not yet in the file it stays empty, so a flag
  // that has a value is taken without a question.
  cli::ProfileConfig stored;
  if (auto it = file->Profiles.find(profile); it != file->Profiles.end()) stored = it->second;

  std::unique_ptr<prompt::Terminal> term =
      o.terminal ? o.terminal() : std::make_unique<prompt::TtyTerminal>();

  // An empty flag, or one that repeats the stored value, means: ask.
  std::string name = o.environment_name;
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
    // Select answers with an index, so this call must give the regions in the same order as the
    // list shown.
    region = basic::AWSRegions()[*chosen];
  }

  // Replaces the profile's whole entry, so a key other than these three is not kept. Other
  // profiles are written back as they were read.
  file->Profiles[profile] = {{"environment-name", name}, {"region", region}, {"eks-name", name}};
  cli::ZelPaths paths{settings.ZelFolder, settings.ConfigFile, settings.CredentialFile};
  if (auto st = cli::CreateConfigFolderAndFileIfNotExists(paths); !st) return st;
  if (auto st = cli::WriteConfigFile(settings.ConfigFile, *file); !st) {
    logger::Log().Error("Could not write data to config file {}", st.error().Message());
    return st;
  }
  return errors::Ok();
}

}  // namespace

std::unique_ptr<command::Command> NewContextCommand(std::shared_ptr<ContextOptions> options) {
  auto c = std::make_unique<command::Command>("context [flags]");
  c->short_help = "Set context for environment and region";
  c->Flags().String("environment-name", "e", &options->environment_name, "",
                    "the environment name to be set in the context");
  c->Flags().String("region", "r", &options->region, "", "the region for the environment");
  // The closure holds the shared pointer, which keeps the fields that the flags write to alive as
  // long as the command.
  c->run = [options](command::Command& self, const command::Args&) {
    return RunContext(self, *options);
  };
  return c;
}

}  // namespace cmd
