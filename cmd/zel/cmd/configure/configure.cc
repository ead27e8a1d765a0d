/*
 * Builds the `configure` command with its children and carries out the command itself. A run reads
 * the active profile's stored entry, settles the key and the secret from flags or questions,
 * writes both back through `StoreCredential`, and then tries them in a token request. Nothing is
 * written until both values are known, so a cancelled question leaves the file as it was.
 */
#include "cmd/zel/cmd/configure/configure.h"

#include "cmd/zel/cmd/configure/aws_cli.h"
#include "cmd/zel/cmd/configure/generate_aws_credentials.h"
#include "cmd/zel/cmd/configure/generate_gcp_credentials.h"
#include "cmd/zel/cmd/configure/kubectl_context.h"
#include "cmd/zel/cmd/configure/set.h"
#include "pkg/cli/auth.h"
#include "pkg/cli/config_files.h"
#include "pkg/logger/logger.h"
#include "pkg/prompt/prompt.h"

namespace cmd::configure {
namespace {

// Replaces the entry of `profile` in "credentials.yaml", keeping the other
// profiles, under the folder's lock so that parallel runs keep theirs too.
errors::Status StoreCredential(const cli::Platform& p, const std::string& profile,
                               const cli::Credential& credential) {
  const cli::Config& settings = *p.state.CLISettings;
  cli::ZelPaths paths{settings.ZelFolder, settings.ConfigFile, settings.CredentialFile};
  // The callback changes just one entry of the map it is handed; assigning adds the profile when
  // it is new and overwrites it otherwise.
  auto st = cli::UpdateCredentialFile(paths, p.disk, [&](cli::CredentialFile& file) {
    file[profile] = credential;
    return errors::Ok();
  });
  // Only a failed write is logged here; a failure of another step is just returned. `!st` comes
  // first because there is an error to inspect only then.
  if (!st && cli::FailedStep(st.error()) == cli::UpdateStep::kWrite) {
    logger::Log().Error("Could not write data to credentials file {}", st.error().Message());
  }
  return st;
}

}  // namespace

std::unique_ptr<command::Command> NewConfigureCommand(const cmdutil::Services& s,
                                                      cmdutil::RunOverride<ConfigureOptions> run) {
  auto o = std::make_shared<ConfigureOptions>(
      ConfigureOptions{.platform = s.platform, .terminal = s.terminal});
  auto c = std::make_unique<command::Command>("configure");
  c->short_help = "Authenticate your machine. ";
  c->long_help =
      "Running this command starts an interactive shell to set your ZEL_KEY and ZEL_SECRET in "
      "your local config file so that you don't have to authenticate yourself every time you run "
      "an zel command.";
  c->run = cmdutil::BindRun(o, std::move(run), RunConfigure);
  c->AddCommand(NewGenerateAwsCredentialsCommand(s));
  c->AddCommand(NewGenerateGcpCredentialsCommand(s));
  c->AddCommand(NewAwsCliCommand(s));
  c->AddCommand(NewKubectlContextCommand(s));
  c->AddCommand(NewSetCommand(s));
  return c;
}

errors::Status RunConfigure(ConfigureOptions& o) {
  o.io.silence_usage = true;
  const cli::ClientState& state = o.platform.state;
  const cli::ApiTokenConfigStruct& flags = state.ApiTokenConfig;

  cli::Credential stored;
  // A file that cannot be read, or has no entry for the profile, leaves `stored` empty. That is no
  // failure: any flag that is not empty then differs from the stored value and is taken as given.
  if (auto file = cli::ReadCredentialFile(state.CLISettings->CredentialFile, o.platform.disk)) {
    if (auto it = file->find(flags.Profile); it != file->end()) stored = it->second;
  }

  // A flag that is empty, or repeats the stored value, means: ask.
  std::unique_ptr<prompt::Terminal> term;
  auto value = [&](const std::string& given, const std::string& stored_value, const char* label,
                   bool mask) -> errors::Result<std::string> {
    // With "k1" stored, the flag "k2" is returned unasked, while "k1" and "" both lead to the
    // question.
    if (!given.empty() && given != stored_value) return given;
    // The terminal is opened at the first question and reused for the second. When both flags
    // bring new values it is never opened, so the command can run without one.
    if (!term) term = o.terminal();
    return prompt::AskText(*term, {.label = label, .validate = {}, .mask = mask});
  };
  auto key = value(flags.ClientID, stored.Key, "Key (Client Id)", false);
  if (!key) return key.error();
  auto secret = value(flags.ClientSecret, stored.Secret, "Secret", true);
  if (!secret) return secret.error();

  if (auto st = StoreCredential(o.platform, flags.Profile, {*key, *secret}); !st) return st;
  logger::Log().Info("Zel configured to use new clientId and secret");
  logger::Log().Info(
      "Doing a test authentication, if the cliendId and secret are valid this should likely "
      "succeed");
  // The settled pair is passed explicitly, since `flags` still holds what it held before the
  // questions.
  auto answer = cli::GetClientAuthInfo(o.platform, *key, *secret);
  if (!answer) {
    logger::Log().Error("Error when authenticating. Error: {}", answer.error().Message());
    return answer.error();
  }
  logger::Log().Info("Authentication Successful!");
  return errors::Ok();
}

}  // namespace cmd::configure
