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

  // The families are built when the arguments name them (help and completion
  // build them all): a run builds only what it uses, which keeps start-up
  // short. Each is built with the usage event wrapped around its run
  // functions, as if it had been there when the event was attached.
  root->on_lazy_built = [p = s.platform](command::Command& c) { attachPosthogSender(c, p); };
  root->AddLazyCommand("auth", [s] { return auth::NewAuthCommand(s); });
  root->AddLazyCommand("server-config", [s] { return devspace::NewServerConfigCommand(s); });
  root->AddLazyCommand("devspace-hook", [s] { return devspace::NewDevspaceHookCommand(s); });
  root->AddLazyCommand("devspace-init", [s] { return devspace::NewDevspaceInitCommand(s); });
  root->AddLazyCommand("devspace-context", [s] { return devspace::NewDevspaceContextCommand(s); });
  root->AddLazyCommand("docker-login", [s] { return registry::NewDockerLoginCommand(s); });
  root->AddLazyCommand("update-kubeconfig",
                       [s] { return kubeconfig::NewUpdateKubeconfigCommand(s); });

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

  root->AddLazyCommand("docs", [s] { return completion::NewDocsCommand(s); });
  root->AddLazyCommand("completion", [s] { return completion::NewCompletionCommand(s); });
  root->AddLazyCommand("app", [s] { return app::NewAppCommand(s); });
  root->AddLazyCommand("ci", [s] { return ci::NewCICommand(s); });
  root->AddLazyCommand("configure", [s] { return configure::NewConfigureCommand(s); });
  root->AddLazyCommand("container-registry",
                       [s] { return container_registry::NewContainerRegistryCommand(s); });
  root->AddLazyCommand("context", [s] { return context::NewContextCommand(s); });
  root->AddLazyCommand("env", [s] { return env::NewEnvCommand(s); });
  root->AddLazyCommand("log", [s] { return log::NewLogCommand(s); });
  root->AddLazyCommand("tool", [s] { return tool::NewToolCommand(s); });
  root->AddLazyCommand("workflow", [s] { return workflow::NewWorkflowCommand(s); });
  // `version` sends no usage event: it is built now, without the wrapping.
  root->AddCommand(version::NewVersionCommand(s));
  return root;
}

}  // namespace cmd
