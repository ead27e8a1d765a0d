// The task pattern of the regional queries (private to the package): one
// thread per item, all started at once and all joined before returning, and
// a result list that tasks append to under a lock held only for the append.
#pragma once

#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "pkg/aws/client.h"
#include "pkg/basic/aws_regions.h"
#include "pkg/webctx/context.h"

namespace models::internal {

/// Runs `task(item)` for every item on its own thread and joins them all.
template <class Items, class Task>
void ForEachAtOnce(const Items& items, Task task) {
  std::vector<std::thread> threads;
  threads.reserve(items.size());
  for (const auto& item : items) threads.emplace_back([&task, &item] { task(item); });
  for (auto& t : threads) t.join();
}

/// Runs `task(region)` for every region of the fixed list at once;
/// `before(region)` runs just before each task starts.
template <class Task>
void ForEachRegion(Task task) {
  ForEachAtOnce(basic::AWSRegions(), task);
}
template <class Task, class Before>
void ForEachRegion(Task task, Before before) {
  std::vector<std::thread> threads;
  for (const auto& region : basic::AWSRegions()) {
    before(region);
    threads.emplace_back([&task, &region] { task(region); });
  }
  for (auto& t : threads) t.join();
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
