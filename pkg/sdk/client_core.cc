/*
 * Carries one API operation from its description and call values to a decoded result or error.
 * Execute builds the path, headers and credentials, prepareRequest turns them into an HttpRequest
 * with body, URL and ordered headers, and callAPI sends it through the configured client. Execute
 * then picks a decoder by status code, and decode chooses the format by content type. All of these
 * read the shared configuration at call time, so later changes to it affect later calls. Failures
 * come back as statuses; once a response has arrived, it is returned along with the error.
 */
#include "pkg/sdk/client_core.h"

#include <strings.h>

#include <cstdio>
#include <filesystem>

#include "pkg/sdk/media.h"
#include "pkg/strutil/quote.h"

namespace sdk {
namespace {

// The bytes of an HTTP token, which both header names and methods must consist of. The search runs
// over a string_view without its terminator, so a zero byte is refused.
bool IsTokenByte(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// Restores "[" and "]" in the key of every pair of an encoded query, so that
// map parameters read "filter[kind]=value" while brackets in values stay
// escaped.
std::string UnescapeBracketsInKeys(const std::string& encoded) {
  // For example "filter%5Bkind%5D=a%5Bb" becomes "filter[kind]=a%5Bb".
  std::string out;
  size_t pos = 0;
  // The "<=" lets an empty query or a trailing "&" take one last pass with an empty pair; pos then
  // moves past the size and ends the loop.
  while (pos <= encoded.size()) {
    size_t amp = encoded.find('&', pos);
    if (amp == std::string::npos) amp = encoded.size();
    std::string pair = encoded.substr(pos, amp - pos);
    size_t eq = pair.find('=');
    // Without a "=" eq is npos, and the whole pair counts as the key.
    std::string key = pair.substr(0, eq);
    strutil::ReplaceAll(key, "%5B", "[");
    strutil::ReplaceAll(key, "%5D", "]");
    out += key;
    if (eq != std::string::npos) out += pair.substr(eq);
    if (amp < encoded.size()) out += '&';
    pos = amp + 1;
  }
  return out;
}

// Decides which values DumpRequest masks. It ignores case because header names reach the request
// in the caller's own spelling.
bool IsCredentialHeader(std::string_view name) {
  return strutil::EqualFold(name, "Authorization") ||
         strutil::EqualFold(name, "X-Tessary-Admin-Secret");
}

bool ValidMethod(std::string_view method) {
  if (method.empty()) return false;
  for (unsigned char c : method) {
    if (!IsTokenByte(c)) return false;
  }
  return true;
}

}  // namespace

// Upper-cases the first letter and each letter after a hyphen and lower-cases the rest:
// "x-tessary-ORG" becomes "X-Tessary-Org". A name with a non-token byte, or an empty one, is
// returned unchanged.
std::string CanonicalHeaderKey(std::string_view name) {
  for (unsigned char c : name) {
    if (!IsTokenByte(c)) return std::string(name);
  }
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    upper = c == '-';
  }
  return out;
}

// The text kind makes decode call fill whatever the content type. On an empty body fill is not
// called, so the model stays the empty string from make.
ErrorModel TextErrorModel() {
  ErrorModel m;
  m.kind = ResultKind::kText;
  m.make = [] { return std::any(std::string()); };
  m.fill = [](std::any& model, std::string_view body, BodyFormat) {
    model = std::string(body);
    return errors::Ok();
  };
  return m;
}

// A missing HTTP client is filled into the shared configuration itself, so other holders of it see
// the default client too.
ApiClientCore::ApiClientCore(std::shared_ptr<Configuration> cfg) : cfg_(std::move(cfg)) {
  if (!cfg_) cfg_ = std::make_shared<Configuration>(NewConfiguration());
  if (!cfg_->HTTPClient) cfg_->HTTPClient = DefaultHttpClient();
}

void ApiClientCore::Log(const std::string& text) const {
  if (debug_log_) {
    debug_log_(text);
  } else {
    // Written by length, not as a format string, because dumps may contain "%" or zero bytes.
    std::fwrite(text.data(), 1, text.size(), stderr);
  }
}

// Changes header_params: the content type and, for forms, the length are written back before the
// headers are copied into the request. Execute passes empty forms, so its calls skip steps 2 and
// 3.
errors::Result<HttpRequest> ApiClientCore::prepareRequest(
    const Context* ctx, const std::string& path, const std::string& method, const RequestBody* body,
    HeaderParams& header_params, const QueryValues& query_params, const QueryValues& form_params,
    const std::vector<FormFile>& form_files) const {
  const Configuration& cfg = *cfg_;
  std::optional<std::string> body_bytes;

  // 1. Body, with a guessed content type when the operation gives none.
  if (body) {
    // A reference into the map, so a detected type is also the header that gets sent, and setBody
    // encodes for that same type.
    std::string& content_type = header_params["Content-Type"];
    if (content_type.empty()) content_type = detectContentType(*body);
    auto encoded = setBody(*body, content_type);
    if (!encoded) return encoded.error();
    body_bytes = std::move(*encoded);
  }

  // 2. Multipart form.
  auto ct = header_params.find("Content-Type");
  std::string content_type = ct == header_params.end() ? "" : ct->second;
  // A prefix test, so a type with parameters after it still matches. Form files force multipart
  // whatever the type says.
  if ((content_type.rfind("multipart/form-data", 0) == 0 && !form_params.empty()) ||
      !form_files.empty()) {
    if (body_bytes) {
      return errors::Error("Cannot specify postBody and multipart form at the same time.");
    }
    MultipartWriter writer;
    for (const auto& [key, values] : form_params) {
      for (const auto& value : values) {
        // A leading "@" marks a file field: for "@doc" the field is "doc" and the value goes to
        // addFile.
        if (!key.empty() && key[0] == '@') {
          if (auto st = addFile(writer, std::string_view(key).substr(1), value); !st) {
            return st.error();
          }
        } else {
          writer.WriteField(key, value);
        }
      }
    }
    for (const auto& file : form_files) {
      if (!file.file_bytes.empty() && !file.file_name.empty()) {
        // Only the last path component is sent: "/tmp/a.txt" is uploaded as "a.txt".
        std::string base = std::filesystem::path(file.file_name).filename().string();
        writer.WriteFile(file.form_file_name, base, file.file_bytes);
      }
    }
    std::string form_type = writer.FormDataContentType();
    body_bytes = writer.Close();
    // Replaces any earlier value, since the receiver needs the boundary this writer used.
    header_params["Content-Type"] = form_type;
    header_params["Content-Length"] = std::to_string(body_bytes->size());
  }

  // 3. URL-encoded form.
  ct = header_params.find("Content-Type");
  // Looked up again because step 2 may have added or replaced the header.
  content_type = ct == header_params.end() ? "" : ct->second;
  if (content_type.rfind("application/x-www-form-urlencoded", 0) == 0 && !form_params.empty()) {
    if (body_bytes) {
      return errors::Error(
          "Cannot specify postBody and x-www-form-urlencoded form at the same time.");
    }
    body_bytes = EncodeQuery(form_params);
    header_params["Content-Length"] = std::to_string(body_bytes->size());
  }

  // 4-7. URL, overrides and query.
  auto url = Url::Parse(path);
  if (!url) return url.error();
  if (!cfg.Host.empty()) url->host = cfg.Host;
  if (!cfg.Scheme.empty()) url->scheme = cfg.Scheme;
  // A query already in the path is kept and parameters are appended per key: "?a=1" with a=2 gives
  // a=1&a=2.
  QueryValues query = ParseQuery(url->raw_query);
  for (const auto& [key, values] : query_params) {
    auto& all = query[key];
    all.insert(all.end(), values.begin(), values.end());
  }
  url->raw_query = UnescapeBracketsInKeys(EncodeQuery(query));

  // 8. The request.
  if (!ValidMethod(method)) return errors::Error("net/http: invalid method " + strutil::Quote(method));
  HttpRequest request;
  request.method = method;
  request.url = url->String();
  // Checks the URL as assembled, since the host and scheme overrides were not part of the first
  // parse.
  if (auto reparsed = Url::Parse(request.url); !reparsed) return reparsed.error();
  request.body = std::move(body_bytes);

  // 9-12. Headers as given, the user agent, the context, default headers.
  for (const auto& [name, value] : header_params) request.headers.emplace_back(name, value);
  request.headers.emplace_back("User-Agent", cfg.UserAgent);
  if (ctx) request.context = *ctx;
  for (const auto& [name, value] : cfg.DefaultHeader) {
    request.headers.emplace_back(CanonicalHeaderKey(name), value);
  }
  return request;
}

// With Debug on, a request that cannot be dumped is not sent.
CallResult ApiClientCore::callAPI(const HttpRequest& request) const {
  const Configuration& cfg = *cfg_;
  if (cfg.Debug) {
    auto dump = DumpRequest(request);
    if (!dump) return {nullptr, dump.error()};
    Log("\n" + *dump + "\n");
  }
  // Falls back again because the configuration is shared and its client may have been reset after
  // construction.
  std::shared_ptr<HttpClient> client = cfg.HTTPClient ? cfg.HTTPClient : DefaultHttpClient();
  auto response = client->Do(request);
  if (!response) return {nullptr, response.error()};
  auto shared = std::make_shared<HttpResponse>(std::move(*response));
  // Named first: on "\n" + a temporary, g++ 12 at -O3 warns falsely (-Wrestrict).
  if (cfg.Debug) {
    const std::string dump = DumpResponse(*shared);
    Log("\n" + dump + "\n");
  }
  return {std::move(shared), errors::Ok()};
}

// An empty body succeeds and leaves the target untouched. Text ignores the content type; otherwise
// XML is tested before JSON, and a type that is neither is an error.
errors::Status ApiClientCore::decode(ResultKind kind, const BodyDecoder& into,
                                     std::string_view body, std::string_view content_type) const {
  if (body.empty()) return errors::Ok();
  if (kind == ResultKind::kText) return into(body, BodyFormat::kText);
  if (IsXmlMediaType(content_type)) return into(body, BodyFormat::kXml);
  if (IsJsonMediaType(content_type)) return into(body, BodyFormat::kJson);
  return errors::Error("undefined response type");
}

CallResult ApiClientCore::Execute(const OperationSpec& spec, const CallValues& call,
                                  const BodyDecoder& result) const {
  const Configuration& cfg = *cfg_;
  auto base = cfg.ServerURLWithContext(call.ctx, spec.operation_key);
  if (!base) return {nullptr, GenericOpenAPIError::Make("", base.error().Message())};

  std::string path = *base + spec.path;
  // The value is escaped before insertion, so "a/b c" fills one segment as a%2Fb%20c. A parameter
  // whose placeholder is not in the path has no effect.
  for (const auto& [name, text] : call.path_params) {
    strutil::ReplaceAll(path, "{" + name + "}", PathEscape(text));
  }

  // Comes after the server URL lookup, so a bad server setting is reported ahead of a missing
  // parameter.
  if (call.missing_required) {
    return {nullptr, reportError(RequiredParameterMessage(*call.missing_required))};
  }

  HeaderParams headers;
  if (std::string ct = selectHeaderContentType(spec.consumes); !ct.empty()) {
    headers["Content-Type"] = ct;
  }
  if (std::string accept = selectHeaderAccept(spec.produces); !accept.empty()) {
    headers["Accept"] = accept;
  }
  // Applied after the media types, so a header given by the call wins over the selected one.
  for (const auto& [name, value] : call.headers) headers[name] = value;

  if (call.ctx) {
    static const std::pair<const char*, const char*> kSchemes[] = {
        {kJWTKeyAuth, "Authorization"}, {kTessaryAdminSecretAuth, "X-Tessary-Admin-Secret"}};
    // Runs after the call's headers, so a context key overrides a header parameter of the same
    // name. A scheme not declared by the operation is skipped even when its key is present.
    for (const auto& [scheme, header] : kSchemes) {
      bool declared = false;
      for (const auto& s : spec.security) declared = declared || s == scheme;
      if (!declared) continue;
      const std::any* v = call.ctx->Value(ContextAPIKeys);
      // The pointer form of any_cast returns null on a type mismatch instead of throwing.
      const auto* keys = v ? std::any_cast<std::map<std::string, APIKey>>(v) : nullptr;
      if (!keys) continue;
      auto it = keys->find(scheme);
      if (it == keys->end()) continue;
      // Prefix "Bearer" with key "tok" gives "Bearer tok". An empty key still sets the header.
      headers[header] =
          it->second.Prefix.empty() ? it->second.Key : it->second.Prefix + " " + it->second.Key;
    }
  }

  auto request = prepareRequest(call.ctx, path, spec.method, call.body ? &*call.body : nullptr,
                                headers, call.query, {}, {});
  if (!request) return {nullptr, request.error()};

  CallResult sent = callAPI(*request);
  if (!sent.status || !sent.response) return sent;
  const HttpResponse& response = *sent.response;
  std::string content_type = response.Header("Content-Type");

  if (response.status_code >= 300) {
    const ErrorModel* model_spec = nullptr;
    // The first model with the exact code wins; the default serves only codes without a match.
    for (const auto& [code, model] : spec.error_models) {
      if (code == response.status_code) {
        model_spec = &model;
        break;
      }
    }
    if (!model_spec && spec.default_error_model) model_spec = &*spec.default_error_model;
    if (!model_spec) {
      return {sent.response, GenericOpenAPIError::Make(response.body, response.status)};
    }
    std::any model = model_spec->make ? model_spec->make() : std::any();
    auto st = decode(
        model_spec->kind,
        [&](std::string_view body, BodyFormat format) {
          if (!model_spec->fill) return errors::Status(errors::Error("undefined response type"));
          return model_spec->fill(model, body, format);
        },
        response.body, content_type);
    // The message then tells why decoding failed, while the raw body stays available in the error.
    if (!st) return {sent.response, GenericOpenAPIError::Make(response.body, st.error().Message())};
    // Has to be formed before the model is moved into the error on the next line.
    std::string message = formatErrorMessage(response.status, model);
    return {sent.response, GenericOpenAPIError::Make(response.body, message, std::move(model))};
  }

  // Without a declared result the body is not decoded, so its content type cannot cause an error.
  if (spec.result == ResultKind::kNone) return sent;
  auto st = decode(
      spec.result,
      [&](std::string_view body, BodyFormat format) {
        if (!result) return errors::Status(errors::Error("undefined response type"));
        return result(body, format);
      },
      response.body, content_type);
  if (!st) return {sent.response, GenericOpenAPIError::Make(response.body, st.error().Message())};
  return sent;
}

errors::Result<std::string> DumpRequest(const HttpRequest& request) {
  auto url = Url::Parse(request.url);
  if (!url) return url.error();
  std::string out = request.method + " " + url->RequestURI() + " HTTP/1.1\r\n";
  out += "Host: " + url->host + "\r\n";
  for (const auto& [name, value] : request.headers) {
    // Skipped here and written below from the actual body size, so the dump shows the length once.
    if (strutil::EqualFold(name, "Content-Length")) continue;
    out += name + ": " + (IsCredentialHeader(name) ? std::string("[masked]") : value) + "\r\n";
  }
  if (request.body) out += "Content-Length: " + std::to_string(request.body->size()) + "\r\n";
  out += "\r\n";
  if (request.body) out += *request.body;
  return out;
}

std::string DumpResponse(const HttpResponse& response) {
  std::string out =
      (response.proto.empty() ? "HTTP/1.1" : response.proto) + " " + response.status + "\r\n";
  for (const auto& [name, value] : response.headers) out += name + ": " + value + "\r\n";
  out += "\r\n" + response.body;
  return out;
}

}  // namespace sdk
