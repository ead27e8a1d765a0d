// Paging of list reads: the request (`Pagination`, also read from the query
// parameters "limit", "page" and "sort") and a page of rows (`PaginatedT`).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "pkg/errors/error.h"

namespace internal::core {

/// The largest page size a listing reads (default 100); a larger "limit"
/// is read as this. The server's wiring may change it before the first
/// request; values below 1 are taken as 1.
int MaxPageSize();
void SetMaxPageSize(int n);

struct Pagination {
  int Limit = 0;          ///< "limit" (left out when 0): page size, 0 means 20
  int Page = 0;           ///< "page" (left out when 0): from 1, 0 means 1
  std::string Sort;       ///< "sort" (left out when empty): "column [asc|desc]"
  int64_t TotalRows = 0;  ///< "total_rows", filled by the count
  int TotalPages = 0;     ///< "total_pages", filled by the count

  /// Each stores the value it returns back into the member: its default
  /// when the member is 0 or empty, a limit clamped to [1, MaxPageSize()],
  /// a page below 1 as 1.
  int GetLimit();
  int GetPage();
  std::string GetSort();
  /// (page - 1) x limit, after both, in 64 bits.
  int64_t GetOffset();

  /// The query parameters "limit", "page" and "sort"; other keys are
  /// ignored, a number that does not read is an error.
  static errors::Result<Pagination> FromQuery(const std::map<std::string, std::string>& query);
};
std::string ToJson(const Pagination& p);

template <class T>
struct PaginatedT {
  std::shared_ptr<std::vector<T>> Items = std::make_shared<std::vector<T>>();  ///< "items"
  uint64_t TotalRows = 0;                                                      ///< "total_rows"
  uint64_t TotalPages = 0;                                                     ///< "total_pages"
  uint64_t Page = 0;                                                           ///< "page"
  uint64_t PerPage = 0;                                                        ///< "per_page"
  uint64_t Next = 0;  ///< "next": the next page, 0 after the last
};

}  // namespace internal::core
