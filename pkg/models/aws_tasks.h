// The task pattern of the regional queries (private to the package): the
// items of a query run as one batch on the process-wide worker pool and are
// all ended before returning, and a result list that tasks append to under a
// lock held only for the append.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "pkg/aws/client.h"
#include "pkg/basic/aws_regions.h"
#include "pkg/logger/logger.h"
#include "pkg/webctx/context.h"
#include "pkg/workpool/workpool.h"

namespace models::internal {

/// Runs `task(item)` for every item on the worker pool and waits for them
/// all; the pool's error when a task could not start or threw.
template <class Items, class Task>
errors::Status ForEachAtOnce(const Items& items, Task task) {
  return workpool::ForEach(items, task);
}

/// Runs `task(region)` for every region of the fixed list at once;
/// `before(region)` runs for each region, in the list's order, before the
/// tasks start.
template <class Task>
errors::Status ForEachRegion(Task task) {
  return ForEachAtOnce(basic::AWSRegions(), task);
}
template <class Task, class Before>
errors::Status ForEachRegion(Task task, Before before) {
  for (const auto& region : basic::AWSRegions()) before(region);
  return ForEachAtOnce(basic::AWSRegions(), task);
}

/// Logs a fan-out that could not run, for the queries whose answer has no
/// room for an error (they answer with what they gathered: nothing).
inline void LogFanOut(const errors::Status& st) {
  if (!st.ok())
    logger::Log().Error("Could not run the regional queries. Err: {}", st.error().Message());
}

/// A list that many tasks append to.
template <class T>
class Gathered {
 public:
  void Add(T item) {
    std::lock_guard<std::mutex> lock(mu_);
    items_.push_back(std::move(item));
  }
  void AddAll(std::vector<T> items) {
    std::lock_guard<std::mutex> lock(mu_);
    for (auto& i : items) items_.push_back(std::move(i));
  }
  /// The items; only after every task has been joined.
  std::vector<T>& Items() { return items_; }

 private:
  std::mutex mu_;
  std::vector<T> items_;
};

/// `client` with the request's cancellation (the request outlives the call).
inline aws::Client WithRequest(const aws::Client& client, const webctx::Context& ctx) {
  aws::Config cfg = client.config();
  const webctx::Context* c = &ctx;
  cfg.limits.cancelled = [c] { return c->Done(); };
  return aws::Client(client.service(), std::move(cfg));
}

/// One filter {"Name": name, "Values": [value]}.
inline aws::Json OneFilter(const std::string& name, const std::string& value) {
  return aws::Json::array({{{"Name", name}, {"Values", aws::Json::array({value})}}});
}

}  // namespace models::internal
