#include "cmd/zel/cmd/root.h"

#include <memory>

#include "cmd/zel/cmd/config_binding.h"
#include "cmd/zel/cmd/families.inc"
#include "cmd/zel/cmd/usage_event.h"
#include "cmd/zel/cmd/version/version.h"
#include "pkg/cli/settings.h"
#include "pkg/cli/update_check.h"
#include "pkg/logger/logger.h"

namespace cmd {
namespace {

// The command families under the root, by the name each gives its command.
struct Family {
  const char* name;
  std::unique_ptr<command::Command> (*make)(const cmdutil::Services&);
};
// Each family's zel_command_family in its CMakeLists.txt lists its rows.
#define ZEL_FAMILY(name, make) {name, [](const cmdutil::Services& s) { return make(s); }},
constexpr Family kFamilies[] = {ZEL_COMMAND_FAMILIES};
#undef ZEL_FAMILY

}  // namespace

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
  // One copy of the services, shared by the run hooks and the families.
  auto services = std::make_shared<const cmdutil::Services>(s);
  root->persistent_pre_run = [services](command::Command& c, const command::Args&) {
    return PreRun(c, *services);
  };

  // The families are built when the arguments name them (help and completion
  // build them all): a run builds only what it uses, which keeps start-up
  // short. Each is built with the usage event wrapped around its run
  // functions, as if it had been there when the event was attached.
  root->on_lazy_built = [p = s.platform](command::Command& c) { attachPosthogSender(c, p); };
  for (const Family& family : kFamilies) {
    root->AddLazyCommand(family.name, [services, make = family.make] { return make(*services); });
  }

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

  // `version` sends no usage event: it is built now, without the wrapping.
  root->AddCommand(version::NewVersionCommand(s));
  return root;
}

}  // namespace cmd
