// The plain REST client: the platform endpoints the generated operations do
// not cover (organisation, server configuration, sample downloads, tool
// installation and removal, log test).
//
// One client per process, made by the first successful `GetTessaryClient`,
// which obtains the access token it then sends bare as "Authorization" for
// the rest of the run.
//
//   auto client = cli::GetTessaryClient();
//   if (!client) return client.error();
//   auto org = (*client)->FetchOrg();
//   if (!org.status) return org.status;
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/cli/rest_client.h"
#include "pkg/cli/tool_records.h"
#include "pkg/errors/error.h"
#include "pkg/files/disk.h"

namespace cli {

struct FetchOrgResponse {
  std::string OrganizationID;  // "organization_id"
  std::string Name;            // "name"
  std::string TenantID;        // "tenant_id"
  std::uint64_t OwnerID = 0;   // "owner_id"
  bool FirstRun = false;       // "first_run"
};

struct ServerConfigResponse {
  struct Devspace {
    std::string HelmRepo;    // "helm_repo"
    std::string HelmBranch;  // "helm_branch"
  };
  struct CliVersionInfo {
    std::string LatestVersion;        // "latest_version"
    std::string MinSupportedVersion;  // "min_supported_version"
  };
  Devspace Devspace_;              // "devspace"
  CliVersionInfo CliVersionInfo_;  // "cli_version_info"
};

errors::Status FromJson(std::string_view text, FetchOrgResponse* out);
errors::Status FromJson(std::string_view text, ServerConfigResponse* out);

/// What a call of the plain REST client gives back.
template <class T>
struct RestAnswer {
  T value{};  ///< the decoded answer (filled, partly filled or empty)
  std::optional<sdk::HttpResponse> response;  ///< absent when nothing came back
  errors::Status status;                      ///< the call's error
};

class TessaryClient {
 public:
  TessaryClient(RestClient rest, files::Disk& disk) : rest_(std::move(rest)), disk_(disk) {}

  /// GET "/media/download/<name>". A successful answer (status below 400) is
  /// saved under `name` relative to the current directory, creating missing
  /// folders; an error answer writes nothing and keeps its body in the
  /// response. `name` must be a relative path without "." or ".." parts; a
  /// symbolic link standing at `name` is refused, not written through.
  /// `status` holds a transport or writing failure only.
  RestAnswer<std::monostate> Download(const std::string& name) const;
  /// POST "/toolInstall".
  RestAnswer<ConnectionResponse> ToolInstall(const InstallCapsulesBody& body) const;
  /// POST "/tool/all-essentials/install".
  RestAnswer<ConnectionResponse> ToolInstallEssentials(const InstallCapsulesBody& body) const;
  /// POST "/log/test" without a body.
  RestAnswer<ConnectionResponse> LogTest() const;
  /// POST "/tools/delete".
  RestAnswer<std::vector<AppDeleteResponse>> ToolsUninstall(const ToolDeleteRequest& body) const;
  /// GET "/org".
  RestAnswer<FetchOrgResponse> FetchOrg() const;
  /// GET "/zel/server-config" with all three names, empty ones included.
  RestAnswer<ServerConfigResponse> FetchServerConfig(const std::string& environment_name,
                                                     const std::string& cluster_name,
                                                     const std::string& app_name) const;

  const RestClient& rest() const { return rest_; }

 private:
  template <class T>
  RestAnswer<T> Call(const std::string& method, const std::string& path,
                     const sdk::QueryValues& query, const std::optional<std::string>& body) const;

  RestClient rest_;
  files::Disk& disk_;
};

struct Platform;

/// The run's plain REST client (kept in `tessaryRestClient`); the first call
/// (and every call until one succeeds) asks the identity provider for a token.
errors::Result<std::shared_ptr<TessaryClient>> GetTessaryClient(Platform& p);

/// A failed send is logged ("Could not send request. Err: ...") and
/// returned; a status of 400 or more logs "Error status from server.\n" with
/// the body laid out as coloured JSON and gives `ErrErrorCodeInResponse`;
/// anything else is no error.
errors::Status LogResponseErrorOrRequestCreationError(
    const std::optional<sdk::HttpResponse>& response, const errors::Status& send_error);

/// The check above, then `decode` of the body; a decoding failure is logged
/// ("Could not parse body, unexpected response type sent from server. Err:
/// ...") and returned.
errors::Status UnmarshalAndLog(const std::optional<sdk::HttpResponse>& response,
                               const std::function<errors::Status(std::string_view)>& decode,
                               const errors::Status& send_error);

/// Whether `name` is a plain file name: not empty, no "/", not "." or "..".
/// Names that come from outside data must pass it before they are used as
/// file names.
bool IsPlainFileName(std::string_view name);

}  // namespace cli
