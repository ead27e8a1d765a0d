#include "internal/core/dao.h"

#include "pkg/strutil/quote.h"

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
  std::string column = sort.substr(0, sort.find(' '));
  std::string rest =
      strutil::AsciiLower(sort.size() > column.size() ? sort.substr(column.size() + 1) : "");
  if (table.Find(column) == nullptr || !(rest.empty() || rest == "asc" || rest == "desc")) {
    return errors::Error("cannot sort [" + table.name() + "] by \"" + sort + "\"");
  }
  return rest.empty() ? column : column + " " + rest;
}

}  // namespace internal::core::dao_detail
