// The client core every API operation runs through.
//
// `ApiClientCore` holds the `Configuration` by shared reference and offers the
// services the operations need: `prepareRequest` (assemble one HTTP request),
// `callAPI` (send it, with debug dumps), `decode` (read a response body into
// a result) and `Execute`, the one execute sequence of every operation,
// driven by the operation's literals (`OperationSpec`) and the values of one
// call (`CallValues`). The generated `APIClient` derives from it.
//
// Results and error models come from generated code, so decoding is handed
// to callbacks: `BodyDecoder` fills a result from a body, `ErrorModel` makes
// and fills a fresh error model per failed call.
//
//   sdk::OperationSpec spec{.operation_key = "V1AppApiService.AppDeploy", .method = "POST",
//                           .path = "/appDeploy", .consumes = {"application/json"}, ...};
//   sdk::CallValues call;
//   call.body = sdk::RequestBody::Record(request_body);
//   auto out = core.Execute(spec, call, [&](std::string_view body, sdk::BodyFormat f) {...});
//   if (!out.status) { ... out.status.error().As<sdk::GenericOpenAPIError>() ... }
#pragma once

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pkg/errors/error.h"
#include "pkg/sdk/configuration.h"
#include "pkg/sdk/context.h"
#include "pkg/sdk/generic_error.h"
#include "pkg/sdk/http_client.h"
#include "pkg/sdk/parameters.h"
#include "pkg/sdk/request.h"
#include "pkg/sdk/url.h"

namespace sdk {

/// The kind of an operation's result or of a declared error model.
enum class ResultKind {
  kNone,  ///< no result
  kText,  ///< the whole body as text, whatever the content type
  kJson,  ///< a record, list or map, read as JSON (or XML under an XML type)
};

/// How a body is to be read.
enum class BodyFormat { kText, kJson, kXml };

/// Fills a result from a non-empty body read as `format`. Decoders that
/// cannot read XML return an error for kXml.
using BodyDecoder = std::function<errors::Status(std::string_view body, BodyFormat format)>;

/// A declared error model: made fresh for each failed answer, then filled.
struct ErrorModel {
  ResultKind kind = ResultKind::kJson;
  /// A fresh, empty model (a record, a std::string, an nlohmann::json).
  std::function<std::any()> make;
  /// Fills `model` (as made by `make`) from a non-empty body.
  std::function<errors::Status(std::any& model, std::string_view body, BodyFormat format)> fill;
};

/// An error model whose value is the body text (a std::string).
ErrorModel TextErrorModel();

/// The literals of one operation.
struct OperationSpec {
  std::string operation_key;          ///< "V1AppApiService.AppDeploy"
  std::string method;                 ///< "GET", "POST", ...
  std::string path;                   ///< template below the base URL: "/apps/{name}"
  std::vector<std::string> consumes;  ///< request media types
  std::vector<std::string> produces;  ///< response media types
  std::vector<std::string> security;  ///< "JWTKeyAuth", "TessaryAdminSecretAuth"
  ResultKind result = ResultKind::kNone;
  /// Error models per status, in declared order.
  std::vector<std::pair<int, ErrorModel>> error_models;
  /// The model for every status not listed above.
  std::optional<ErrorModel> default_error_model;
};

/// The values of one call, prepared by the operation.
struct CallValues {
  const Context* ctx = nullptr;
  /// Placeholder name (without braces) to the parameter's text from
  /// `parameterValueToString`; the core escapes it as one path segment.
  std::vector<std::pair<std::string, std::string>> path_params;
  /// The name of the first required parameter found unset, in declared
  /// order; reported (after the server URL is chosen) before anything is sent.
  std::optional<std::string> missing_required;
  /// Query parameters, added with parameterAddToHeaderOrQuery in declared order.
  QueryValues query;
  /// Header parameters, added with parameterAddToHeaderOrQuery in declared order.
  HeaderParams headers;
  /// The body, when the operation has one (an unset optional record included).
  std::optional<RequestBody> body;
};

/// What a call gives back besides its result: the response (absent when
/// none was received) and the error.
struct CallResult {
  std::shared_ptr<HttpResponse> response;
  errors::Status status;
};

/// Security schemes and the headers they set.
inline constexpr const char kJWTKeyAuth[] = "JWTKeyAuth";
inline constexpr const char kTessaryAdminSecretAuth[] = "TessaryAdminSecretAuth";

class ApiClientCore {
 public:
  /// A client over `cfg` (a fresh default configuration when null). Installs
  /// the default HTTP client into `cfg` when it has none. Sends nothing.
  explicit ApiClientCore(std::shared_ptr<Configuration> cfg);
  virtual ~ApiClientCore() = default;

  /// The configuration this client reads at every call.
  const std::shared_ptr<Configuration>& GetConfig() const { return cfg_; }

  /// Where debug dumps go; by default standard error. For tests.
  void SetDebugLog(std::function<void(std::string_view)> log) { debug_log_ = std::move(log); }

  /// Assembles one request (body, forms, URL with host/scheme overrides and
  /// query, headers as given, "User-Agent", context, default headers under
  /// their canonical names). `header_params` gains "Content-Type" and
  /// "Content-Length" where forms or a guessed body type need them.
  errors::Result<HttpRequest> prepareRequest(const Context* ctx, const std::string& path,
                                             const std::string& method, const RequestBody* body,
                                             HeaderParams& header_params,
                                             const QueryValues& query_params,
                                             const QueryValues& form_params,
                                             const std::vector<FormFile>& form_files) const;

  /// Sends a prepared request with the configuration's HTTP client; with
  /// `Debug` set, dumps the request and the response (credential header
  /// values masked).
  CallResult callAPI(const HttpRequest& request) const;

  /// Reads `body` into a result of `kind` through `into`: an empty body
  /// leaves the result alone; a text result takes the body whatever the
  /// content type; XML and JSON types are read as such; any other type
  /// fails with "undefined response type".
  errors::Status decode(ResultKind kind, const BodyDecoder& into, std::string_view body,
                        std::string_view content_type) const;

  /// The execute sequence of one operation: server URL, path, the
  /// missing-parameter report, Content-Type and Accept, header parameters,
  /// security headers, the request, sending, and the status rules (300 or
  /// more: a GenericOpenAPIError with the declared error model; below: the
  /// result decoded through `result`).
  CallResult Execute(const OperationSpec& spec, const CallValues& call,
                     const BodyDecoder& result = nullptr) const;

 private:
  void Log(const std::string& text) const;

  std::shared_ptr<Configuration> cfg_;
  std::function<void(std::string_view)> debug_log_;
};

/// The canonical form of a header name ("content-type" -> "Content-Type");
/// names holding a blank or a byte that may not stand in a name stay as given.
std::string CanonicalHeaderKey(std::string_view name);

/// A readable dump of a request as it is sent (request line, Host, headers,
/// body), with the values of "Authorization" and "X-Tessary-Admin-Secret"
/// replaced by "[masked]".
errors::Result<std::string> DumpRequest(const HttpRequest& request);
/// A dump of a response (status line, headers, body).
std::string DumpResponse(const HttpResponse& response);

}  // namespace sdk
