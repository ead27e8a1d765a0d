// The tool's process-wide client state: the endpoints and file paths
// (`CLISettings`) and the values of the root's persistent flags.
#pragma once

#include <any>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "pkg/cli/config_files.h"
#include "pkg/config/environment.h"
#include "pkg/errors/error.h"
#include "pkg/sdk/configuration.h"

namespace cli {

class TessaryClient;

/// The client settings record.
struct Config {
  std::string TessaryURL;           // "https://<tessary-server>/api/v1"
  std::string TessaryWsURL;         // "wss://<tessary-server>/api/v1"
  std::string FronteggVelkoranURL;  // "https://<frontegg-server>"
  std::string ZelFolder;
  std::string ConfigFile;
  std::string CredentialFile;
};

/// Build settings: the default hosts of the hidden server flags.
extern const char kDefaultTessaryServer[];
extern const char kDefaultFronteggServer[];

/// Everything the run keeps process-wide: one per program (`State()`), a
/// fresh one per test.
struct ClientState {
  /// Absent until the pre-run step first builds it.
  std::optional<Config> CLISettings;
  /// `ClientID`, `ClientSecret` and `Profile` hold the flags `key`, `secret`
  /// and `profile`.
  ApiTokenConfigStruct ApiTokenConfig;
  /// The hidden flags `tessary-server` and `frontegg-server`.
  std::string TessaryServer = kDefaultTessaryServer;
  std::string FronteggServer = kDefaultFronteggServer;
  /// The API client configuration every `APIClient` reads.
  std::shared_ptr<sdk::Configuration> OpenApiConfiguration =
      std::make_shared<sdk::Configuration>(sdk::NewConfiguration());
  /// The access token obtained last (sent on log streams).
  std::string SavedAccessToken;
  /// The plain REST client, once its token request has succeeded.
  std::shared_ptr<TessaryClient> tessaryRestClient;
  /// Successful platform look-ups of this run, by key.
  std::map<std::string, std::any> lookupMemo;
};

/// The program's state. Code below the command tree reaches it only through
/// the `Platform` the commands hand it.
ClientState& State();

struct Platform;

/// The user's home directory ($HOME of `env`); an error when it is not set.
errors::Result<std::string> HomeDir(const config::Environment& env);

/// The settings for the given hosts, home and mode: in mode "dev" (exactly)
/// the API and WebSocket bases are local ("http://localhost:8000/api/v1",
/// "ws://localhost:8000/api/v1"); the identity provider's URL stays.
Config BuildSettings(const std::string& tessary_server, const std::string& frontegg_server,
                     const std::string& home, const std::string& mode);

/// Builds `CLISettings` from the current flag values and `EnvConf`'s mode. An
/// unreadable current directory writes "Unable to read Current Dir <err>" to
/// standard output and goes on; a missing home directory writes "Could not
/// find home directory <err>" to standard error and returns an error: the
/// process must then end with status 1.
errors::Status PopulateCLISettingsAndEndpoints(Platform& p);

/// Replaces `OpenApiConfiguration` with a fresh configuration for the current
/// API host (scheme https, server "//<host>/api/v1"; in mode "dev" scheme
/// http and "//localhost:8000/api/v1"). The commands of the app family build
/// their API clients over it.
void InitializeTessaryClientForOpenApi(ClientState& state);

}  // namespace cli
