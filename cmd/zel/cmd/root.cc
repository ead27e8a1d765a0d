#include "cmd/zel/cmd/root.h"

#include "cmd/zel/cmd/auth.h"
#include "cmd/zel/cmd/ci.h"
#include "cmd/zel/cmd/completion.h"
#include "cmd/zel/cmd/config_binding.h"
#include "cmd/zel/cmd/context.h"
#include "cmd/zel/cmd/log.h"
#include "cmd/zel/cmd/parents.h"
#include "cmd/zel/cmd/usage_event.h"
#include "cmd/zel/cmd/version.h"
#include "pkg/cli/settings.h"
#include "pkg/logger/logger.h"

namespace cmd {

errors::Status PreRun(command::Command& c, const PreRunServices& services) {
  if (!cli::PopulateCLISettingsAndEndpoints().ok()) return command::ExitWith(1);
  (void)runConfigMigrations(c);
  if (errors::Status s = initializeConfig(c); !s.ok()) return s;
  // Again, now that the flags may have come from the environment or the files.
  if (!cli::PopulateCLISettingsAndEndpoints().ok()) return command::ExitWith(1);
  if (services.initialize_api_client) services.initialize_api_client();
  if (services.check_for_updates) {
    if (errors::Status s = services.check_for_updates(); !s.ok()) {
      logger::Log().Error(
          "Your version of zel-cli is outdated and has been deprecated. Please update zel-cli to "
          "the latest version to continue usage. Error message: {}",
          s.error().Message());
      return command::ExitWith(1);
    }
  }
  return errors::Ok();
}

std::unique_ptr<command::Command> NewRootCommand(PreRunServices services) {
  auto root = std::make_unique<command::Command>("zel");
  root->short_help = "Velkoran CLI";
  root->long_help = "zel CLI helps you manage applications and infrastructure using Velkoran.";
  root->persistent_pre_run = [services](command::Command& c, const command::Args&) {
    return PreRun(c, services);
  };

  root->AddCommand(NewAuthCommand());

  cli::ClientState& state = cli::State();
  command::FlagSet& flags = root->PersistentFlags();
  flags.String("key", "", &state.ApiTokenConfig.ClientID, "",
               "zel key (clientID you get when a token is generated from the ui)");
  flags.String("secret", "", &state.ApiTokenConfig.ClientSecret, "",
               "zel secret (secret you get when a token is generated from the ui)");
  flags
      .String("tessary-server", "", &state.TessaryServer, cli::kDefaultTessaryServer,
              "The host url of the tessary server you want to use.")
      .set_hidden(true);
  flags
      .String("frontegg-server", "", &state.FronteggServer, cli::kDefaultFronteggServer,
              "The frontegg server url to use for authentication")
      .set_hidden(true);
  flags.String("profile", "", &state.ApiTokenConfig.Profile, "default", "zel profile");

  root->AddCommand(NewDocsCommand());
  root->AddCommand(NewCompletionCommand());
  root->AddCommand(NewAppCommand());
  root->AddCommand(NewCICommand()).AddCommand(NewCIGenerateConfigCommand());
  root->AddCommand(NewContainerRegistryCommand());
  root->AddCommand(NewContextCommand());
  root->AddCommand(NewEnvCommand());
  root->AddCommand(NewLogCommand());
  root->AddCommand(NewToolCommand());
  // The usage event wraps the run functions of the tree built so far;
  // `version`, added after it, sends no event.
  attachPosthogSender(*root);
  root->AddCommand(NewVersionCommand());
  return root;
}

}  // namespace cmd
