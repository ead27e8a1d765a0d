// Client configuration and server selection.
//
// A `Configuration` shapes every call: host and scheme overrides, default
// headers, the user agent, debug dumps, the server lists and the HTTP client.
// Clients hold it by shared reference and read it at every call, so changes
// apply to every later request of every client built over it. It is not
// locked: set it up before requests run.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pkg/errors/error.h"
#include "pkg/sdk/context.h"
#include "pkg/sdk/http_client.h"

namespace sdk {

/// One template variable of a server URL.
struct ServerVariable {
  std::string Description;
  std::string DefaultValue;             ///< used when the caller gives no value
  std::vector<std::string> EnumValues;  ///< allowed values; empty allows any
};

/// A server: a URL template with "{name}" placeholders and its variables.
struct ServerConfiguration {
  std::string URL;
  std::string Description;
  std::map<std::string, ServerVariable> Variables;
};

/// An ordered server list; a server is chosen by position, from 0.
class ServerConfigurations : public std::vector<ServerConfiguration> {
 public:
  using std::vector<ServerConfiguration>::vector;

  /// The URL of the server at `index` with its placeholders filled from
  /// `variables` (nullptr: none given). Fails with
  /// "index %v out of range %v" or, for a value outside a variable's allowed
  /// values, "the variable %s in the server URL has invalid value %v. Must be %v".
  errors::Result<std::string> URL(int index,
                                  const std::map<std::string, std::string>* variables) const;
};

/// An API key of one security scheme, sent as "Prefix Key" or "Key".
struct APIKey {
  std::string Key;
  std::string Prefix;
};

struct Configuration {
  std::string Host;                                  ///< replaces every request's host when set
  std::string Scheme;                                ///< replaces every request's scheme when set
  std::map<std::string, std::string> DefaultHeader;  ///< added to every request
  std::string UserAgent;                             ///< the "User-Agent" of every request
  bool Debug = false;                                ///< dump requests and responses to stderr
  ServerConfigurations Servers;
  std::map<std::string, ServerConfigurations> OperationServers;  ///< per operation key
  std::shared_ptr<HttpClient> HTTPClient;  ///< filled by the client when absent

  /// Sets the default header `key` to `value`, replacing an earlier value.
  void AddDefaultHeader(const std::string& key, const std::string& value);

  /// `Servers.URL(index, variables)`.
  errors::Result<std::string> ServerURL(int index,
                                        const std::map<std::string, std::string>* variables) const;

  /// The base URL of one operation: its own server list when
  /// `OperationServers` has one, else `Servers`; position and variables
  /// come from `ctx` (nullptr: position 0, no variables).
  errors::Result<std::string> ServerURLWithContext(const Context* ctx,
                                                   const std::string& operation_key) const;
};

#ifndef ZEL_DEFAULT_API_HOST
#define ZEL_DEFAULT_API_HOST "api.velkoran.com"
#endif
/// The platform's API host, a setting of the build (-DZEL_DEFAULT_API_HOST=...).
inline constexpr const char kDefaultApiHost[] = ZEL_DEFAULT_API_HOST;
/// The platform API's base URL in the default configuration.
inline constexpr const char kDefaultServerURL[] = "https://" ZEL_DEFAULT_API_HOST "/api/v1";
/// The client library's own product token, the default user agent.
inline constexpr const char kDefaultUserAgent[] = "OpenAPI-Generator/1.0.0/cpp";

/// The default configuration: no host or scheme override, no default
/// headers, the library's user agent, debug off, one server (the platform's
/// API base URL, "No description provided"), no per-operation servers and no
/// HTTP client.
Configuration NewConfiguration();

// The context readers behind ServerURLWithContext. Failure texts name the
// type found the way Go's %T would (see type_name.h).
errors::Result<int> getServerIndex(const Context* ctx);
errors::Result<int> getServerOperationIndex(const Context* ctx, const std::string& operation_key);
/// Nothing (no error) when the context holds no variables.
errors::Result<std::optional<std::map<std::string, std::string>>> getServerVariables(
    const Context* ctx);
errors::Result<std::optional<std::map<std::string, std::string>>> getServerOperationVariables(
    const Context* ctx, const std::string& operation_key);

}  // namespace sdk
