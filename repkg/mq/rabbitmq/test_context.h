// A request context for the driver's tests and benchmark: it ends (`Done`)
// once its time limit has passed, or when `Cancel` is called.
#pragma once

#include <atomic>
#include <chrono>

#include "repkg/logging/logging.h"

namespace repkg::mq::rabbitmq {

class TestContext : public logging::IContext {
 public:
  explicit TestContext(std::chrono::milliseconds limit = std::chrono::seconds(30))
      : deadline_(std::chrono::steady_clock::now() + limit) {}
  std::optional<timeutil::Time> Deadline() const override {
    return timeutil::Utc::now() + (deadline_ - std::chrono::steady_clock::now());
  }
  bool Done() const override { return cancelled_ || std::chrono::steady_clock::now() >= deadline_; }
  errors::Status Err() const override {
    if (!Done()) return errors::Ok();
    return errors::Error(cancelled_ ? "context canceled" : "context deadline exceeded");
  }
  std::map<std::string, std::string> GetRequestContext() const override { return {}; }
  std::any Value(const std::string&) const override { return {}; }
  void Cancel() { cancelled_ = true; }

 private:
  std::chrono::steady_clock::time_point deadline_;
  std::atomic<bool> cancelled_{false};
};

}  // namespace repkg::mq::rabbitmq
