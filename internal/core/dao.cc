/*
 * Helpers for OrmDao that do not depend on the row type: they word, code and log its errors, check
 * a sort text against the table, and bound a database handle by the caller's deadline.
 */
#include "internal/core/dao.h"

#include <chrono>
#include <optional>

#include "pkg/strutil/quote.h"
#include "pkg/timeutil/timestamp.h"

namespace internal::core::dao_detail {

errors::Error NoOrganisation(const std::string& public_name) {
  return repkg::ierror::WrapWithCode(
      errors::Error("no caller organisation in the request context for [" + public_name + "]"),
      repkg::ierror::FVE_005);
}

std::string Describe(const rowstore::Cond& cond) {
  if (!cond.text.empty()) return cond.text.str();
  std::string out;
  for (const auto& [column, arg] : cond.eq) {
    if (!out.empty()) out += " ";
    out += column + ":" + arg.text().value_or("<nil>");
  }
  return "map[" + out + "]";
}

errors::Error Logged(ITessaryContext& ctx, errors::Error err) {
  ctx.Logger()->Errorf("Dao Error : " + err.Message());
  return err;
}

errors::Result<std::string> CheckedSort(const rowstore::TableBase& table, const std::string& sort) {
  // Text up to the first space must name a column, so "name; DROP TABLE jobs" fails on "name;",
  // while "name DESC" comes back as "name desc".
  std::string column = sort.substr(0, sort.find(' '));
  std::string rest =
      strutil::AsciiLower(sort.size() > column.size() ? sort.substr(column.size() + 1) : "");
  if (table.Find(column) == nullptr || !(rest.empty() || rest == "asc" || rest == "desc")) {
    return errors::Error("cannot sort [" + table.name() + "] by \"" + sort + "\"");
  }
  return rest.empty() ? column : column + " " + rest;
}

rowstore::DB WithCallerDeadline(const rowstore::DB& db, const ITessaryContext& ctx) {
  std::optional<timeutil::Time> deadline = ctx.Deadline();
  if (!deadline) return db;
  // The caller's deadline is wall-clock time and the handle's is steady-clock time, so the time
  // left is what carries over.
  timeutil::Nanos left = *deadline - timeutil::Utc::now();
  // Further off than any statement may run: the statement's own bound holds.
  if (left > std::chrono::hours(24 * 366)) return db;
  // A deadline already past becomes one due now.
  if (left < timeutil::Nanos(0)) left = timeutil::Nanos(0);
  return db.WithDeadline(std::chrono::steady_clock::now() +
                         std::chrono::duration_cast<std::chrono::nanoseconds>(left));
}

}  // namespace internal::core::dao_detail
