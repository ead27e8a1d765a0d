// HTTP requests of the Kubernetes layer and the transport that sends them.
//
// The real transport is `CurlTransport` (libcurl): TLS checked against the
// cluster's own certificate authority when one is given (else the system's,
// or SSL_CERT_FILE / SSL_CERT_DIR), a connect time-out on every call, a total
// time-out where the caller sets one (log streams have none), and
// cancellation polled while the call runs. A 2xx answer's body can be handed
// over piece by piece as it arrives (follow-mode log streams); any other
// answer is read whole so that its Status can be decoded.
//
// A `TransportWrapper` (the server's wiring supplies one) is given the
// transport a client would use and returns the one to use instead, e.g. one
// that adds headers or records calls; the identity wrapper changes nothing.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pkg/curlhttp/curlhttp.h"
#include "pkg/errors/error.h"

namespace kube::rest {

using Headers = curlhttp::Headers;
using HttpRequest = curlhttp::Request;
using HttpResponse = curlhttp::Response;  ///< `body` empty when it went to `CallOptions::on_body`
using curlhttp::FindHeader;

/// Limits, cancellation and body handling of one call.
struct CallOptions {
  std::chrono::milliseconds connect_timeout{10000};
  /// Bound of the whole call; zero means none (follow-mode streams).
  std::chrono::milliseconds total_timeout{0};
  /// Polled while the call runs (at least once a second); true ends the call
  /// with an error.
  std::function<bool()> cancelled;
  /// When set, the body of a 2xx answer is handed over as it arrives instead
  /// of being kept; returning false stops reading (the call then succeeds).
  std::function<bool(std::string_view)> on_body;
};

/// Sends one HTTP request. Abstract so that calls can be wrapped, recorded or
/// faked; the real implementation is `CurlTransport`.
class Transport {
 public:
  virtual ~Transport() = default;
  /// The answer, whatever its status; an error only when no answer came
  /// (connection refused, TLS failure, time-out, cancellation, a broken
  /// stream).
  virtual errors::Result<HttpResponse> Do(const HttpRequest& request,
                                          const CallOptions& options) = 0;
};

class CurlTransport : public Transport {
 public:
  /// `ca_pem`: the certificate authorities to trust, PEM text; empty for the
  /// system's.
  explicit CurlTransport(std::string ca_pem) : ca_pem_(std::move(ca_pem)) {}
  errors::Result<HttpResponse> Do(const HttpRequest& request, const CallOptions& options) override;

 private:
  std::string ca_pem_;
};

/// Prepares libcurl's process-wide state; the server's start-up calls it
/// before any thread makes calls (later calls do nothing; the transport also
/// does it on first use).
void Initialize();

/// Given the transport a client would use, returns the one to use instead.
using TransportWrapper = std::function<std::shared_ptr<Transport>(std::shared_ptr<Transport>)>;

/// The wrapper that returns its transport unchanged.
TransportWrapper IdentityWrapper();

}  // namespace kube::rest
