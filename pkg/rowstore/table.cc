/*
 * Collects a table's columns as they are declared and finds them by name or flag. Each name is
 * checked before it is stored, and one bad name aborts the process.
 */
#include "pkg/rowstore/table.h"

#include <cstdio>
#include <cstdlib>

namespace rowstore {
namespace {

// Table and column names are fixed in code; anything else is a programming
// error caught at start-up.
void CheckIdentifier(const std::string& name) {
  bool ok = !name.empty() && (name[0] == '_' || (name[0] >= 'a' && name[0] <= 'z'));
  for (char c : name) {
    ok = ok && (c == '_' || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'));
  }
  if (!ok) {
    std::fprintf(stderr, "rowstore: \"%s\" is not a plain lower-case identifier\n", name.c_str());
    std::abort();
  }
}

}  // namespace

TableBase::TableBase(std::string name) : name_(std::move(name)) { CheckIdentifier(name_); }

void TableBase::Add(ColumnInfo c) {
  CheckIdentifier(c.name);
  // A later column with this flag replaces the earlier one.
  if (c.flags & kPrimaryKey) pk_ = c.name;
  if (!select_list_.empty()) select_list_ += ", ";
  select_list_ += c.name;
  columns_.push_back(std::move(c));
}

// The pointer goes into `columns_`, so a later `Add` may leave it dangling. With no primary key,
// `pk_` is empty and matches no column.
const ColumnInfo* TableBase::Find(std::string_view column) const {
  for (const auto& c : columns_) {
    if (c.name == column) return &c;
  }
  return nullptr;
}

const ColumnInfo* TableBase::deleted_at() const {
  for (const auto& c : columns_) {
    if (c.flags & kDeletedAt) return &c;
  }
  return nullptr;
}

}  // namespace rowstore
