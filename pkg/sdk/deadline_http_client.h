// An HTTP client that holds its caller up no longer than a deadline.
//
// Each request runs on a thread of its own so that the wait ends on time even
// while a name lookup or connect is still under way; at the deadline the
// request's context is cancelled, which makes the inner client give up at its
// next progress check.
//
//   auto bounded = std::make_shared<sdk::DeadlineHttpClient>(http, now + 5s);
//   ... requests through `bounded` ...
//   bounded->Disarm();  // later requests through it are no longer bounded
#pragma once

#include <atomic>
#include <chrono>
#include <memory>

#include "pkg/sdk/http_client.h"

namespace sdk {

class DeadlineHttpClient : public HttpClient {
 public:
  DeadlineHttpClient(std::shared_ptr<HttpClient> inner,
                     std::chrono::steady_clock::time_point deadline);

  /// From now on requests pass straight to the inner client.
  void Disarm() { armed_ = false; }

  /// The inner client's answer, or, when the deadline passes first, an error
  /// `<Method> "<url>": context deadline exceeded`.
  errors::Result<HttpResponse> Do(const HttpRequest& request) override;

 private:
  std::shared_ptr<HttpClient> inner_;
  std::chrono::steady_clock::time_point deadline_;
  std::atomic<bool> armed_{true};
};

/// Whether `e` is the error of a request that ran past its deadline.
bool IsDeadlineExceeded(const errors::Error& e);

}  // namespace sdk
