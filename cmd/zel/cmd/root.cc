#include "cmd/zel/cmd/root.h"

#include "cmd/zel/cmd/app/app.h"
#include "cmd/zel/cmd/auth/auth.h"
#include "cmd/zel/cmd/ci/ci.h"
#include "cmd/zel/cmd/completion/completion.h"
#include "cmd/zel/cmd/config_binding.h"
#include "cmd/zel/cmd/configure/configure.h"
#include "cmd/zel/cmd/container_registry/container_registry.h"
#include "cmd/zel/cmd/context/context.h"
#include "cmd/zel/cmd/devspace/devspace_context.h"
#include "cmd/zel/cmd/devspace/devspace_hook.h"
#include "cmd/zel/cmd/devspace/devspace_init.h"
#include "cmd/zel/cmd/devspace/server_config.h"
#include "cmd/zel/cmd/env/env.h"
#include "cmd/zel/cmd/kubeconfig/update_kubeconfig.h"
#include "cmd/zel/cmd/log/log.h"
#include "cmd/zel/cmd/registry/docker_login.h"
#include "cmd/zel/cmd/tool/tool.h"
#include "cmd/zel/cmd/usage_event.h"
#include "cmd/zel/cmd/version/version.h"
#include "cmd/zel/cmd/workflow/workflow.h"
#include "pkg/cli/settings.h"
#include "pkg/cli/update_check.h"
#include "pkg/logger/logger.h"

namespace cmd {

errors::Status PreRun(command::Command& c, const cmdutil::Services& s) {
  cli::Platform p = s.platform;
  if (!cli::PopulateCLISettingsAndEndpoints(p).ok()) {
    c.EndRun(1);
    return errors::Ok();
  }
  (void)runConfigMigrations(p);
  if (errors::Status st = initializeConfig(c, p); !st.ok()) return st;
  // Again, now that the flags may have come from the environment or the files.
  if (!cli::PopulateCLISettingsAndEndpoints(p).ok()) {
    c.EndRun(1);
    return errors::Ok();
  }
  cli::InitializeTessaryClientForOpenApi(p.state);
  if (errors::Status st = cli::CheckForUpdates(p, version::Version); !st.ok()) {
    logger::Log().Error(
        "Your version of zel-cli is outdated and has been deprecated. Please update zel-cli to "
        "the latest version to continue usage. Error message: {}",
        st.error().Message());
    c.EndRun(1);
  }
  return errors::Ok();
}

std::unique_ptr<command::Command> NewRootCommand(const cmdutil::Services& s) {
  auto root = std::make_unique<command::Command>("zel");
  root->short_help = "Velkoran CLI";
  root->long_help = "zel CLI helps you manage applications and infrastructure using Velkoran.";
  root->persistent_pre_run = [s](command::Command& c, const command::Args&) {
    return PreRun(c, s);
  };

  root->AddCommand(auth::NewAuthCommand(s));
  root->AddCommand(devspace::NewServerConfigCommand(s));
  root->AddCommand(devspace::NewDevspaceHookCommand(s));
  root->AddCommand(devspace::NewDevspaceInitCommand(s));
  root->AddCommand(devspace::NewDevspaceContextCommand(s));
  root->AddCommand(registry::NewDockerLoginCommand(s));
  root->AddCommand(kubeconfig::NewUpdateKubeconfigCommand(s));

  cli::ClientState& state = s.platform.state;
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

  root->AddCommand(completion::NewDocsCommand(s));
  root->AddCommand(completion::NewCompletionCommand(s));
  root->AddCommand(app::NewAppCommand(s));
  root->AddCommand(ci::NewCICommand(s));
  root->AddCommand(configure::NewConfigureCommand(s));
  root->AddCommand(container_registry::NewContainerRegistryCommand(s));
  root->AddCommand(context::NewContextCommand(s));
  root->AddCommand(env::NewEnvCommand(s));
  root->AddCommand(log::NewLogCommand(s));
  root->AddCommand(tool::NewToolCommand(s));
  root->AddCommand(workflow::NewWorkflowCommand(s));
  // The usage event wraps the run functions of the tree built so far;
  // `version`, added after it, sends no event.
  attachPosthogSender(*root, s.platform);
  root->AddCommand(version::NewVersionCommand(s));
  return root;
}

}  // namespace cmd
