/*
 * Works out which hosts and files the run uses and keeps the result in one process-wide state. The
 * server names in that state are the input: they have to be final before the settings or the API
 * configuration are built, since both copy them into finished URLs. Mode "dev" swaps the API host
 * for a local one in both places.
 */
#include "pkg/cli/settings.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <fmt/format.h>

#include "pkg/cli/platform.h"
#include "pkg/config/envconf.h"
#include "pkg/files/disk.h"

namespace cli {

const char kDefaultTessaryServer[] = ZEL_DEFAULT_TESSARY_SERVER;
const char kDefaultFronteggServer[] = ZEL_DEFAULT_FRONTEGG_SERVER;

// Built on the first call and shared by reference from then on, so a change made by one caller is
// seen by the others.
ClientState& State() {
  static ClientState state;
  return state;
}

errors::Result<std::string> HomeDir(const config::Environment& env) {
  auto home = env.Get("HOME");
  // An empty HOME counts as missing; otherwise the file paths would be built under an empty folder
  // name.
  if (!home || home->empty()) return errors::Error("$HOME is not defined");
  return *home;
}

Config BuildSettings(const std::string& tessary_server, const std::string& frontegg_server,
                     const std::string& home, const std::string& mode) {
  ZelPaths paths = PathsUnder(home);
  Config c;
  c.TessaryURL = fmt::format("https://{}/api/v1", tessary_server);
  c.TessaryWsURL = fmt::format("wss://{}/api/v1", tessary_server);
  c.FronteggVelkoranURL = fmt::format("https://{}", frontegg_server);
  c.ZelFolder = paths.ZelFolder;
  c.ConfigFile = paths.ConfigFile;
  c.CredentialFile = paths.CredentialFile;
  // Only the two API addresses change; the identity provider and the file paths computed above
  // stay as they are.
  if (mode == "dev") {
    c.TessaryURL = "http://localhost:8000/api/v1";
    c.TessaryWsURL = "ws://localhost:8000/api/v1";
  }
  return c;
}

errors::Status PopulateCLISettingsAndEndpoints(Platform& p) {
  char cwd[4096];
  if (::getcwd(cwd, sizeof cwd) == nullptr) {
    std::string reason = files::PathError("getwd", ".", errno).Message();
    std::fputs(("Unable to read Current Dir " + reason).c_str(), stdout);
    std::fflush(stdout);
  }
  auto home = HomeDir(p.env);
  if (!home) {
    // The general-purpose log: a date and time in front of the message.
    timeutil::Civil local = timeutil::InLocal(p.clock.Now());
    char stamp[48];
    std::snprintf(stamp, sizeof stamp, "%04lld/%02d/%02d %02d:%02d:%02d",
                  static_cast<long long>(local.year), local.month, local.day, local.hour,
                  local.minute, local.second);
    std::fprintf(stderr, "%s Could not find home directory %s\n", stamp,
                 home.error().Message().c_str());
    return home.error();
  }
  ClientState& s = p.state;
  // The whole record is replaced, so a second call picks up server names changed since the first.
  s.CLISettings =
      BuildSettings(s.TessaryServer, s.FronteggServer, *home, config::GetEnvConf().Mode);
  return errors::Ok();
}

void InitializeTessaryClientForOpenApi(ClientState& s) {
  // A new object instead of an edit in place: whoever still holds the old pointer keeps the old
  // values.
  auto cfg = std::make_shared<sdk::Configuration>(sdk::NewConfiguration());
  if (config::GetEnvConf().Mode == "dev") {
    cfg->Scheme = "http";
    cfg->Servers.at(0).URL = "//localhost:8000/api/v1";
  } else {
    cfg->Scheme = "https";
    // The address starts with "//" because the scheme is kept in its own field.
    cfg->Servers.at(0).URL = fmt::format("//{}/api/v1", s.TessaryServer);
  }
  s.OpenApiConfiguration = std::move(cfg);
}

}  // namespace cli
