/*
 * Turns one event into a JSON batch and posts it, blocking until an answer or the deadline.
 * Capture checks the endpoint, builds the URL and takes its payload from Body, which sends nothing
 * and so can be used alone. Failures come back as a status, and nothing is retried.
 */
#include "pkg/posthog/client.h"

#include <ctime>

#include "pkg/sdk/deadline_http_client.h"

namespace posthog {
namespace {

// Integer division cuts to milliseconds: 5999999 ns gives 5, printed as ".005Z". The padding to
// three digits keeps 5 ms from reading as ".5".
std::string Rfc3339Utc(timeutil::Time t) {
  timeutil::Civil c = timeutil::InUtc(t);
  char frac[8];
  std::snprintf(frac, sizeof frac, ".%03dZ", c.nanos / 1000000);
  return timeutil::DateAndTime(c) + frac;
}

}  // namespace

Client::Client(Settings settings, std::shared_ptr<sdk::HttpClient> http)
    : settings_(std::move(settings)), http_(std::move(http)) {}

std::string Client::Body(const Event& event) const {
  nlohmann::json message = {
      {"type", "capture"},
      {"event", event.name},
      {"distinct_id", event.distinct_id},
      {"properties", event.properties},
      {"timestamp", Rfc3339Utc(event.timestamp)},
  };
  nlohmann::json body = {{"api_key", settings_.api_key},
                         {"batch", nlohmann::json::array({message})}};
  // Flags and arguments may hold any bytes: invalid UTF-8 goes out as U+FFFD.
  return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

errors::Status Client::Capture(const Event& event) {
  if (settings_.endpoint.empty()) return errors::Error("no analytics endpoint");
  std::string base = settings_.endpoint;
  while (!base.empty() && base.back() == '/') base.pop_back();

  sdk::HttpRequest request;
  request.method = "POST";
  request.url = base + "/batch/";
  request.headers = {{"Content-Type", "application/json"}, {"User-Agent", "zel-analytics"}};
  request.body = Body(event);
  // The caller waits for the answer, but never long.
  sdk::DeadlineHttpClient bounded(http_, std::chrono::steady_clock::now() + settings_.deadline);
  auto response = bounded.Do(request);
  if (!response) {
    // A passed deadline gets fixed wording; other transport errors keep their own.
    if (sdk::IsDeadlineExceeded(response.error())) {
      return errors::Error("analytics service did not answer in time");
    }
    return response.error();
  }
  if (response->status_code < 200 || response->status_code > 299) {
    return errors::Error("analytics service answered " + response->status);
  }
  return errors::Ok();
}

}  // namespace posthog
