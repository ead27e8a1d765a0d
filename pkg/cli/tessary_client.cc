/*
 * Calls the platform's plain REST endpoints and turns each answer into a value, the raw response
 * and a status. JSON calls share one path: send, check the status code, then decode by the type of
 * the wanted value. Downloads take another path, in which the body streams into a pending file
 * that is put in place at the end. The client itself is made once a token has been obtained and is
 * then kept in the run's state.
 */
#include "pkg/cli/tessary_client.h"

#include "pkg/cli/auth.h"
#include "pkg/cli/color_json.h"
#include "pkg/cli/json_fields.h"
#include "pkg/cli/platform.h"
#include "pkg/errors/values.h"
#include "pkg/logger/logger.h"

namespace cli {
namespace {

// Keeps empty parts, so that the name check can refuse them: "a//b" gives "a", "", "b", and "a/"
// gives "a", "". The parts are views into `path` and must not outlive it.
std::vector<std::string_view> Segments(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // With `<=` the loop runs once more when the text ends in a slash, or is empty, and adds the
  // final empty part.
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    parts.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return parts;
}

// A relative path of plain names ("a/b.yaml"), or an error.
errors::Status CheckDownloadName(const std::string& name) {
  errors::Error bad("refusing to save a download as " + json::Quote(name) +
                    ": the name must be a relative path without \".\" or \"..\" parts");
  if (name.empty() || name.front() == '/') return bad;
  for (std::string_view part : Segments(name)) {
    if (!IsPlainFileName(part)) return bad;
  }
  return errors::Ok();
}

// A download written into its file as it arrives, so that its size does not
// matter; the file is replaced only once the whole body is there. An error
// answer stays in memory for the caller's report and leaves the file alone.
class DownloadFile : public sdk::BodySink {
 public:
  DownloadFile(files::Disk& disk, std::string name) : disk_(disk), name_(std::move(name)) {}

  // Returns true even when the file could not be opened. The failure is kept in `status_` and
  // comes out of the next `Write` or of `Finish`; returning false would treat a good answer like
  // an error answer.
  bool Accept(const sdk::HttpResponse& head) override {
    if (head.status_code >= 400) return false;
    status_ = Open();
    return true;
  }

  errors::Status Write(std::string_view bytes) override {
    if (!status_) return status_;
    return file_->Write(bytes);
  }

  /// Puts the file in place (an empty one when the answer had no body).
  errors::Status Finish() {
    // No file and no error together mean that `Open` has not run yet. After a failed `Open` it is
    // not tried again; the first error is returned.
    if (!file_ && status_) status_ = Open();
    if (!status_) return status_;
    return file_->Commit();
  }

 private:
  // The folders have to exist before the pending file can be created in them. `file_` is set only
  // when both steps succeed, so `Write` may use it whenever `status_` is good.
  errors::Status Open() {
    // A downloaded file lands in the working folder: never through a link,
    // neither at its name nor at a folder on the way.
    if (auto st = disk_.MakeFoldersOf(name_, 0777); !st) return st;
    auto file =
        disk_.CreatePendingFile(name_, files::FileMode{.create = 0666, .refuse_links = true});
    if (!file) return file.error();
    file_ = std::move(*file);
    return errors::Ok();
  }

  files::Disk& disk_;
  std::string name_;
  std::unique_ptr<files::PendingFile> file_;
  errors::Status status_;
};

}  // namespace

bool IsPlainFileName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

errors::Status FromJson(std::string_view text, FetchOrgResponse* out) {
  // The parser owns the parsed document, so it has to live until `ReadObject` has finished with
  // `root`.
  simdjson::dom::parser parser;
  auto root = json::Parse(parser, text);
  if (!root) return root.error();
  return json::ReadObject(
      *root, "FetchOrgResponse",
      {
          {"organization_id",
           [&](json::Element e) { return json::ReadText(e, &out->OrganizationID); }},
          {"name", [&](json::Element e) { return json::ReadText(e, &out->Name); }},
          {"tenant_id", [&](json::Element e) { return json::ReadText(e, &out->TenantID); }},
          {"owner_id", [&](json::Element e) { return json::ReadUint64(e, &out->OwnerID); }},
          {"first_run", [&](json::Element e) { return json::ReadBool(e, &out->FirstRun); }},
      });
}

errors::Status FromJson(std::string_view text, ServerConfigResponse* out) {
  simdjson::dom::parser parser;
  auto root = json::Parse(parser, text);
  if (!root) return root.error();
  // Both inner readers write straight into `out` through these references.
  auto& dev = out->Devspace_;
  auto& ver = out->CliVersionInfo_;
  return json::ReadObject(
      *root, "ServerConfigResponse",
      {
          {"devspace",
           [&](json::Element e) {
             return json::ReadObject(
                 e, "DevspaceConfig",
                 {
                     {"helm_repo",
                      [&](json::Element x) { return json::ReadText(x, &dev.HelmRepo); }},
                     {"helm_branch",
                      [&](json::Element x) { return json::ReadText(x, &dev.HelmBranch); }},
                 });
           }},
          {"cli_version_info",
           [&](json::Element e) {
             return json::ReadObject(
                 e, "CliVersionInfo",
                 {
                     {"latest_version",
                      [&](json::Element x) { return json::ReadText(x, &ver.LatestVersion); }},
                     {"min_supported_version",
                      [&](json::Element x) { return json::ReadText(x, &ver.MinSupportedVersion); }},
                 });
           }},
      });
}

// A send error is looked at first, since there is then no answer to judge. Codes below 400 pass,
// so a 302 that reaches this point is no error.
errors::Status LogResponseErrorOrRequestCreationError(
    const std::optional<sdk::HttpResponse>& response, const errors::Status& send_error) {
  if (!send_error) {
    logger::Log().Error("Could not send request. Err: {}", send_error.error().Message());
    return send_error;
  }
  if (!response || response->status_code < 400) return errors::Ok();
  logger::Log().Error("Error status from server.\n{}", ColorizeJson(response->body));
  return errors::ErrErrorCodeInResponse;
}

errors::Status UnmarshalAndLog(const std::optional<sdk::HttpResponse>& response,
                               const std::function<errors::Status(std::string_view)>& decode,
                               const errors::Status& send_error) {
  if (auto st = LogResponseErrorOrRequestCreationError(response, send_error); !st) return st;
  // With no response and no send error, `decode` gets an empty text and decides itself whether
  // that is acceptable.
  auto st = decode(response ? std::string_view(response->body) : std::string_view());
  if (!st) {
    logger::Log().Error("Could not parse body, unexpected response type sent from server. Err: {}",
                        st.error().Message());
    return st;
  }
  return errors::Ok();
}

// The type `T` selects the `FromJson` overload through `answer.value`. The response is stored
// before any check, so a caller can still read the code and body when `status` holds an error.
template <class T>
RestAnswer<T> TessaryClient::Call(const std::string& method, const std::string& path,
                                  const sdk::QueryValues& query,
                                  const std::optional<std::string>& body) const {
  RestAnswer<T> answer;
  auto sent = rest_.Do(method, path, query, body);
  errors::Status send_error;
  if (sent) {
    answer.response = std::move(*sent);
  } else {
    send_error = sent.error();
  }
  answer.status = UnmarshalAndLog(
      answer.response, [&](std::string_view text) { return FromJson(text, &answer.value); },
      send_error);
  return answer;
}

RestAnswer<std::monostate> TessaryClient::Download(const std::string& name) const {
  RestAnswer<std::monostate> answer;
  // Checked before anything is sent, so a refused name costs no request and leaves `response`
  // absent.
  if (auto st = CheckDownloadName(name); !st) {
    answer.status = st;
    return answer;
  }
  std::string path = "/media/download";
  // Each part is escaped by itself; escaping the whole name at once would also touch the slashes
  // that separate the parts.
  for (std::string_view part : Segments(name)) path += "/" + sdk::PathEscape(part);
  DownloadFile file(disk_, name);
  // `file` is handed over as a plain pointer and lives on this stack frame, so it has to outlast
  // the call. If the call fails, `Finish` is skipped and the part received so far is not
  // committed.
  auto sent = rest_.Do("GET", path, {}, std::nullopt, {.sink = &file});
  if (!sent) {
    answer.status = sent.error();
    return answer;
  }
  answer.response = std::move(*sent);
  // An error answer is the server's message, not the file: leave any file
  // of that name as it is.
  if (answer.response->status_code >= 400) return answer;
  answer.status = file.Finish();
  return answer;
}

RestAnswer<ConnectionResponse> TessaryClient::ToolInstall(const InstallCapsulesBody& body) const {
  return Call<ConnectionResponse>("POST", "/toolInstall", {}, ToJson(body));
}

RestAnswer<ConnectionResponse> TessaryClient::ToolInstallEssentials(
    const InstallCapsulesBody& body) const {
  return Call<ConnectionResponse>("POST", "/tool/all-essentials/install", {}, ToJson(body));
}

RestAnswer<ConnectionResponse> TessaryClient::LogTest() const {
  // `nullopt` differs from an empty text: it sends no body and adds no JSON content type.
  return Call<ConnectionResponse>("POST", "/log/test", {}, std::nullopt);
}

RestAnswer<std::vector<AppDeleteResponse>> TessaryClient::ToolsUninstall(
    const ToolDeleteRequest& body) const {
  return Call<std::vector<AppDeleteResponse>>("POST", "/tools/delete", {}, ToJson(body));
}

RestAnswer<FetchOrgResponse> TessaryClient::FetchOrg() const {
  return Call<FetchOrgResponse>("GET", "/org", {}, std::nullopt);
}

RestAnswer<ServerConfigResponse> TessaryClient::FetchServerConfig(
    const std::string& environment_name, const std::string& cluster_name,
    const std::string& app_name) const {
  // Each key holds a list with one value, so an empty name still appears as "app_name=".
  sdk::QueryValues query{{"environment_name", {environment_name}},
                         {"cluster_name", {cluster_name}},
                         {"app_name", {app_name}}};
  return Call<ServerConfigResponse>("GET", "/zel/server-config", query, std::nullopt);
}

// A failed token request returns before anything is stored, which is why the next call tries
// again.
errors::Result<std::shared_ptr<TessaryClient>> GetTessaryClient(Platform& p) {
  ClientState& s = p.state;
  if (s.tessaryRestClient) return s.tessaryRestClient;
  auto token = NewClientToken(p);
  if (!token) return token.error();
  RestClient rest(p.http);
  rest.SetHeader("Authorization", *token);
  // The address is copied into the client. `CLISettings` has to be filled before the first call,
  // and a later change to it has no effect until `tessaryRestClient` is reset.
  rest.SetBaseURL(s.CLISettings ? s.CLISettings->TessaryURL : "");
  s.tessaryRestClient = std::make_shared<TessaryClient>(std::move(rest), p.disk);
  return s.tessaryRestClient;
}

}  // namespace cli
