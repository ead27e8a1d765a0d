/*
 * Turns query text into a page request and the request into bounds for a listing. FromQuery checks
 * only that numbers read and fit an int; defaults and limits are applied later by the getters,
 * which share one process-wide atomic cap.
 */
#include "internal/core/pagination.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <nlohmann/json.hpp>

#include "pkg/strutil/go_int.h"

namespace internal::core {

namespace {
std::atomic<int> max_page_size{100};
}  // namespace

int MaxPageSize() { return max_page_size.load(); }
// A cap of at least 1 keeps the bounds in GetLimit ordered; std::clamp is undefined when the low
// bound exceeds the high one.
void SetMaxPageSize(int n) { max_page_size.store(std::max(n, 1)); }

int Pagination::GetLimit() {
  if (Limit == 0) Limit = 20;
  Limit = std::clamp(Limit, 1, MaxPageSize());
  return Limit;
}
int Pagination::GetPage() {
  if (Page < 1) Page = 1;
  return Page;
}
std::string Pagination::GetSort() {
  if (Sort.empty()) Sort = "created_at desc";
  return Sort;
}
int64_t Pagination::GetOffset() {
  // Page 3 with limit 20 gives (3 - 1) x 20 = 40. Both factors are widened first, so the product
  // cannot overflow int.
  return (static_cast<int64_t>(GetPage()) - 1) * static_cast<int64_t>(GetLimit());
}

errors::Result<Pagination> Pagination::FromQuery(const std::map<std::string, std::string>& query) {
  Pagination p;
  for (auto [key, member] : {std::pair{"limit", &p.Limit}, std::pair{"page", &p.Page}}) {
    auto it = query.find(key);
    if (it == query.end() || it->second.empty()) continue;
    // A decimal integer as the framework's binding reads one ("+5" too).
    int64_t n = 0;
    if (!strutil::GoAtoi(it->second, &n) || n < std::numeric_limits<int>::min() ||
        n > std::numeric_limits<int>::max()) {
      return errors::Error(std::string("the query parameter \"") + key + "\" is not a number");
    }
    *member = static_cast<int>(n);
  }
  if (auto it = query.find("sort"); it != query.end()) p.Sort = it->second;
  return p;
}

std::string ToJson(const Pagination& p) {
  nlohmann::ordered_json j;
  if (p.Limit != 0) j["limit"] = p.Limit;
  if (p.Page != 0) j["page"] = p.Page;
  if (!p.Sort.empty()) j["sort"] = p.Sort;
  j["total_rows"] = p.TotalRows;
  j["total_pages"] = p.TotalPages;
  return j.dump();
}

}  // namespace internal::core
