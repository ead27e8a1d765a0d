// A small client of the analytics service's capture endpoint.
//
// One event per request (POST <endpoint>/batch/ with a batch of one). Sending
// never holds the caller up for long: when the service has not answered
// within the deadline, the request is abandoned. Nothing here logs; the
// caller decides what a failure means (for usage events: nothing).
//
//   posthog::Client client(posthog::DefaultSettings(env), http);
//   (void)client.Capture({.distinct_id = id, .name = "zel app", .properties = props});
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "pkg/config/environment.h"
#include "pkg/errors/error.h"
#include "pkg/sdk/http_client.h"
#include "pkg/timeutil/timestamp.h"

namespace posthog {

struct Settings {
  /// Base URL of the service, e.g. "https://app.posthog.com".
  std::string endpoint;
  /// The project key the events are filed under.
  std::string api_key;
  /// Longest wait for the service's answer.
  std::chrono::milliseconds deadline{1500};
};

/// The build's endpoint and key; a non-empty ZEL_ANALYTICS_ENDPOINT in `env`
/// replaces the endpoint.
Settings DefaultSettings(const config::Environment& env);

struct Event {
  std::string distinct_id;
  std::string name;
  nlohmann::json properties = nlohmann::json::object();
  timeutil::Time timestamp = timeutil::Utc::now();
};

class Client {
 public:
  Client(Settings settings, std::shared_ptr<sdk::HttpClient> http);

  /// Sends `event` and waits for the service's answer, at most about the
  /// deadline. A transport failure, a status outside 2xx and a deadline that
  /// passed are errors.
  errors::Status Capture(const Event& event);

  /// The request body for `event`.
  std::string Body(const Event& event) const;

 private:
  Settings settings_;
  std::shared_ptr<sdk::HttpClient> http_;
};

}  // namespace posthog
