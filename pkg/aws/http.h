// HTTP requests and answers of the AWS layer, and the transport that sends
// them. The real transport is `CurlTransport` (libcurl); every call it makes
// is bounded by a connect time-out and a total time-out, so a region that
// never answers cannot hold a caller for longer than that.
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

namespace aws {

using Headers = curlhttp::Headers;
/// `url` is the full URL, path and query already escaped the way AWS signs
/// them.
using HttpRequest = curlhttp::Request;
using HttpResponse = curlhttp::Response;

/// Limits and cancellation of one call.
struct CallLimits {
  std::chrono::milliseconds connect_timeout{10000};
  std::chrono::milliseconds total_timeout{60000};
  /// Polled while the call runs; a true answer ends the call with an error.
  std::function<bool()> cancelled;
};

/// Takes an answer's body piece by piece as it arrives; false stops the call.
using BodySink = std::function<bool(std::string_view)>;

/// Sends one HTTP request. Abstract so tests can record or fake calls; the
/// real implementation is `CurlTransport`.
class Transport {
 public:
  virtual ~Transport() = default;
  /// The answer, whatever its status; an error only when no answer came
  /// (connection refused, time-out, cancellation).
  virtual errors::Result<HttpResponse> Send(const HttpRequest& request,
                                            const CallLimits& limits) = 0;
  /// As `Send`, but the body of a 2xx answer goes to `sink` as it arrives
  /// and is not kept (the answer's `body` stays empty); other answers are
  /// kept whole. Since a body may take long to pass, the total time-out
  /// bounds each wait for more bytes instead of the whole call. A sink that
  /// stops the call makes it an error. This default sends with `Send` and
  /// hands the body over in one piece.
  virtual errors::Result<HttpResponse> SendStreaming(const HttpRequest& request,
                                                     const CallLimits& limits,
                                                     const BodySink& sink);
};

class CurlTransport : public Transport {
 public:
  errors::Result<HttpResponse> Send(const HttpRequest& request, const CallLimits& limits) override;
  errors::Result<HttpResponse> SendStreaming(const HttpRequest& request, const CallLimits& limits,
                                             const BodySink& sink) override;
};

/// Prepares libcurl's process-wide state and parses the service
/// descriptions; the server's start-up calls it before any thread makes AWS
/// calls (later calls do nothing; the layer also does it on first use).
void Initialize();

/// The process-wide real transport.
std::shared_ptr<Transport> DefaultTransport();

}  // namespace aws
