// The simple REST layer under the token request and the plain REST client:
// a base URL, default headers, and one call per request over the tool's HTTP
// client. No time-out, retry or redirect rule of its own.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pkg/errors/error.h"
#include "pkg/sdk/http_client.h"
#include "pkg/sdk/url.h"

namespace cli {

/// How one call of the REST layer treats its body and its answer.
struct CallOptions {
  /// The body holds a secret: a redirect that would re-send it to another
  /// origin fails the call.
  bool credentials_in_body = false;
  /// Takes the answer's body instead of memory (a download).
  sdk::BodySink* sink = nullptr;
};

class RestClient {
 public:
  /// A client over `http`; the process's default HTTP client when null.
  explicit RestClient(std::shared_ptr<sdk::HttpClient> http = nullptr);

  /// The base URL; trailing "/" characters are dropped.
  void SetBaseURL(std::string url);
  const std::string& BaseURL() const { return base_url_; }
  /// Sets a header sent with every request, replacing an earlier value
  /// under that name in any case.
  void SetHeader(const std::string& name, const std::string& value);

  /// Sends `method` to the base URL followed by `path`, with `query` (keys
  /// sorted) and, when given, `json_body` as "application/json"; "User-Agent"
  /// and that "Content-Type" replace headers of those names. Any answer is a
  /// response; only a transport failure is an error.
  errors::Result<sdk::HttpResponse> Do(const std::string& method, const std::string& path,
                                       const sdk::QueryValues& query = {},
                                       const std::optional<std::string>& json_body = {},
                                       const CallOptions& options = {}) const;

 private:
  std::shared_ptr<sdk::HttpClient> http_;
  std::string base_url_;
  sdk::HttpHeaders headers_;
};

}  // namespace cli
