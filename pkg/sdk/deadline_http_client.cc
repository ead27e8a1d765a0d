/*
 * Bounds a call by running the inner client on a worker thread while the caller waits on a future.
 * When time runs out, the context is cancelled, the worker joined and its late answer dropped for
 * a tagged error. The deadline is one fixed instant for the whole object, not a span per request.
 */
#include "pkg/sdk/deadline_http_client.h"

#include <future>
#include <thread>

#include "pkg/sdk/context.h"
#include "pkg/strutil/quote.h"

namespace sdk {
namespace {

struct DeadlineExceeded : errors::Payload {};

}  // namespace

DeadlineHttpClient::DeadlineHttpClient(std::shared_ptr<HttpClient> inner,
                                       std::chrono::steady_clock::time_point deadline)
    : inner_(std::move(inner)), deadline_(deadline) {}

errors::Result<HttpResponse> DeadlineHttpClient::Do(const HttpRequest& request) {
  if (!armed_) return inner_->Do(request);
  HttpRequest bounded = request;
  auto [context, cancel] = (request.context ? *request.context : Context()).WithCancel();
  bounded.context = context;

  std::promise<errors::Result<HttpResponse>> outcome;
  auto answer = outcome.get_future();
  std::thread worker([this, &bounded, &outcome] { outcome.set_value(inner_->Do(bounded)); });
  bool in_time = answer.wait_until(deadline_) == std::future_status::ready;
  if (!in_time) cancel();
  // The worker uses this call's locals by reference, so it must end before they do.
  worker.join();
  auto response = answer.get();
  if (in_time) return response;

  std::string method = request.method.empty() ? "GET" : request.method;
  // The first letter keeps its case: "DELETE" becomes "Delete", and an empty method ends as "Get".
  for (size_t i = 1; i < method.size(); ++i) {
    method[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(method[i])));
  }
  return errors::Error(method + " " + strutil::Quote(request.url) + ": context deadline exceeded",
                       std::make_shared<DeadlineExceeded>());
}

bool IsDeadlineExceeded(const errors::Error& e) { return e.As<DeadlineExceeded>() != nullptr; }

}  // namespace sdk
