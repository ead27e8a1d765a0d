// The HTTP client behind every API call.
//
// Abstract so that callers can swap it; the real implementation is
// `CurlHttpClient` (curl_http_client.h). Requests carry their headers exactly
// as they are to be sent (names in their own case, duplicates kept, in
// order); responses carry the status line as received and the whole body.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pkg/errors/error.h"
#include "pkg/sdk/context.h"

namespace sdk {

/// Header lines in order, names in their own case, duplicates kept.
using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

/// The first value of `name` in `headers`, names compared without regard to
/// case; "" when absent.
std::string HeaderValue(const HttpHeaders& headers, std::string_view name);
/// Every value of `name`, in order (names compared without case).
std::vector<std::string> HeaderValues(const HttpHeaders& headers, std::string_view name);

struct HttpResponse;

/// Where the body of an answer goes in place of `HttpResponse::body`: a
/// download written to its file as it arrives, so that its size does not
/// matter.
class BodySink {
 public:
  virtual ~BodySink() = default;
  /// Asked once, when the body of the final answer starts (the answers of
  /// redirects that are followed are not offered), with that answer's status
  /// and headers: true sends the body to `Write`, false keeps it in
  /// `HttpResponse::body` as usual.
  virtual bool Accept(const HttpResponse& head) = 0;
  /// The next piece of the body; an error ends the call with that error.
  virtual errors::Status Write(std::string_view bytes) = 0;
};

struct HttpRequest {
  std::string method;               ///< "GET", "POST", ...
  std::string url;                  ///< absolute URL; a fragment is not sent
  HttpHeaders headers;              ///< sent as given ("Host" and "Content-Length" excepted)
  std::optional<std::string> body;  ///< sent when present, whatever the method
  std::optional<Context> context;   ///< cancellation of the context stops the call
  /// The body carries a secret: a redirect that would send it again to
  /// another origin (scheme, host and port) fails the call instead.
  bool credentials_in_body = false;
  /// When set, may take the body of the answer (see `BodySink`).
  BodySink* sink = nullptr;
};

struct HttpResponse {
  int status_code = 0;
  /// The status line after the protocol, as received: "404 Not Found".
  std::string status;
  std::string proto;    ///< "HTTP/1.1", "HTTP/2"
  HttpHeaders headers;  ///< as received
  /// The whole body; it stays readable for as long as the response lives.
  std::string body;

  /// The first value of header `name` (any case); "" when absent.
  std::string Header(std::string_view name) const { return HeaderValue(headers, name); }
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  /// Sends `request` and reads the whole response. Transport failures (and
  /// cancellation) are errors; any HTTP status is a response.
  virtual errors::Result<HttpResponse> Do(const HttpRequest& request) = 0;
};

/// The process-wide default client (a `CurlHttpClient`), made on first use.
std::shared_ptr<HttpClient> DefaultHttpClient();

}  // namespace sdk
