// One HTTP call over libcurl: the request and answer records and the call
// itself, shared by the server's transports (pkg/aws, pkg/kube/rest). Each
// transport keeps its own interface (so tests can fake it) and its own
// error words; this is what they have in common.
//
// Every call has a connect time-out; TLS is checked against the given
// certificate authorities (else the system's, or SSL_CERT_FILE /
// SSL_CERT_DIR); cancellation is polled while the call runs (at least once a
// second). The body of a 2xx answer can be handed over piece by piece as it
// arrives; any other answer is read whole, so that its error can be decoded.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace curlhttp {

using Headers = std::vector<std::pair<std::string, std::string>>;

/// The first value of a header in `headers`, names compared without regard to
/// case; "" when absent.
std::string FindHeader(const Headers& headers, std::string_view name);

struct Request {
  std::string method = "GET";
  /// Full URL, path and query already escaped (and, for AWS, signed as is).
  std::string url;
  Headers headers;
  std::string body;

  std::string Header(std::string_view name) const { return FindHeader(headers, name); }
  /// Sets a header, replacing any earlier one of that name (any case).
  void SetHeader(std::string_view name, std::string value);
  /// Removes every header of that name (any case).
  void RemoveHeader(std::string_view name);
};

struct Response {
  int status = 0;
  Headers headers;   ///< names in lower case
  std::string body;  ///< empty when the body went to `Options::on_body`

  std::string Header(std::string_view name) const { return FindHeader(headers, name); }
};

struct Options {
  std::chrono::milliseconds connect_timeout{10000};
  /// Zero means none.
  std::chrono::milliseconds total_timeout{0};
  /// The total time-out bounds each wait for more bytes instead of the whole
  /// call (for bodies that may take long to pass).
  bool timeout_per_wait = false;
  /// Polled while the call runs; true ends the call.
  std::function<bool()> cancelled;
  /// When set, the body of a 2xx answer goes here as it arrives and is not
  /// kept; false stops reading.
  std::function<bool(std::string_view)> on_body;
  /// The certificate authorities to trust, PEM text; empty for the system's.
  std::string_view ca_pem;
  /// Offer every encoding libcurl can undo, and undo it.
  bool decompress = false;
};

/// How a call ended.
enum class End {
  kAnswered,         ///< an answer came (whatever its status)
  kCancelled,        ///< `Options::cancelled` said so
  kStoppedByReader,  ///< `Options::on_body` returned false (the status is known)
  kFailed,           ///< no answer: connection, TLS, time-out, broken stream
};

struct Outcome {
  End end = End::kFailed;
  Response response;
  std::string failure;  ///< libcurl's words, for kFailed
};

/// Sends `request`. The "Host" header is libcurl's to write, from the URL.
Outcome Perform(const Request& request, const Options& options);

/// Prepares libcurl's process-wide state; the server's start-up calls it
/// before any thread makes calls (later calls do nothing; `Perform` also does
/// it on first use).
void Initialize();

}  // namespace curlhttp
