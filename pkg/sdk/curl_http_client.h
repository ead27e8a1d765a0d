// The real HTTP client, over libcurl.
//
// It behaves like the default client of the reference implementation's
// platform, because servers and proxies see the same traffic from every
// client of this API:
// - Trust: the CA bundle named by SSL_CERT_FILE and the folders named by
//   SSL_CERT_DIR when set, else the system's defaults (read at every call).
// - A connect time-out (name lookup, TCP and TLS handshakes) and a no-progress
//   time-out (nothing sent or received for that long), both 30 seconds by
//   default, so a host that accepts and never answers cannot hold a command
//   for ever; and an overall deadline per call (5 minutes by default,
//   redirects included), so that neither can one that sends a byte now and
//   then. Cancelling the request's context also stops a call.
// - An answer's body held in memory may be 256 MiB at most by default; a
//   larger one fails the call as soon as it grows past the limit. A body
//   given to the request's sink (a download) has no limit.
// - Proxies from HTTP_PROXY/http_proxy, HTTPS_PROXY/https_proxy and
//   NO_PROXY/no_proxy; requests to localhost and loopback addresses never go
//   through a proxy.
// - Headers go out exactly as given: names in their case, duplicates kept,
//   no "Accept", "Expect" or form "Content-Type" added; "Host",
//   "Content-Length" and "Transfer-Encoding" entries are ignored (the URL and
//   the body decide them). Names and values that could split a header line
//   are refused.
// - A body is sent whenever one is given, GET included; POST, PUT and PATCH
//   without a body send "Content-Length: 0".
// - Redirects (301, 302, 303, 307, 308 with a Location) are followed up to 10
//   times: 307 and 308 keep the method and body, the others turn into GET
//   without a body (GET and HEAD stay as they are); "Authorization" and
//   cookies are dropped when the new host is neither the same nor a
//   subdomain; a body marked as holding credentials is never sent to another
//   origin (the call fails); "Referer" names the previous URL unless that
//   leaves https for http.
// - Connections are kept and reused across calls.
// Failures read `<Method> "<url>": <cause>`, e.g. `Get "http://h/x": context canceled`.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "pkg/sdk/http_client.h"

namespace sdk {

struct CurlTimeouts {
  std::chrono::milliseconds connect{30000};
  /// Whole seconds (libcurl's granularity).
  std::chrono::seconds no_progress{30};
  /// The most one call may take, redirects included; zero for no limit.
  std::chrono::milliseconds total{std::chrono::minutes(5)};
  /// The largest answer body held in memory.
  std::uint64_t max_body = std::uint64_t{256} << 20;
};

class CurlHttpClient : public HttpClient {
 public:
  explicit CurlHttpClient(CurlTimeouts timeouts = {});
  ~CurlHttpClient() override;
  CurlHttpClient(const CurlHttpClient&) = delete;
  CurlHttpClient& operator=(const CurlHttpClient&) = delete;

  errors::Result<HttpResponse> Do(const HttpRequest& request) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

/// The reason phrase of a status code ("Not Found"), "" when unknown.
std::string StatusText(int code);

}  // namespace sdk
