// The fixed table of one row type: its SQL table, its columns and hooks.
//
// A row type names its table once, and only these column names ever reach a
// statement (conditions by column, orderings and updates are checked
// against it):
//
//   struct Environment : models::Model { std::string Name; ... };
//   const rowstore::Table<Environment>& EnvironmentTable() {
//     static const auto* t = &(*new rowstore::Table<Environment>("environments"))
//         .Col("id", &Model::ID, rowstore::kPrimaryKey | rowstore::kAutoIncrement)
//         .Col("created_at", &Model::CreatedAt, rowstore::kCreatedAt)
//         ...
//         .BeforeSave([](Environment& e) { return CheckName(e.Name); });
//     return *t;
//   }
//   // and in the row:  static const rowstore::Table<Environment>& RowTable();
//
// Column flags: the primary key (`kPrimaryKey`; with `kAutoIncrement` the
// database assigns it, so a zero key is left out of an insert), the time
// stamps the store fills (`kCreatedAt`, `kUpdatedAt`), the soft-delete stamp
// (`kDeletedAt`: rows holding one are invisible, and deleting sets it) and
// `kDefault` (a zero value is left out of an insert so the column's default
// applies).
#pragma once

#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "pkg/rowstore/value.h"

namespace rowstore {

enum ColumnFlag : unsigned {
  kPrimaryKey = 1,
  kAutoIncrement = 2,
  kCreatedAt = 4,
  kUpdatedAt = 8,
  kDeletedAt = 16,
  kDefault = 32,
};

/// One column, its member reached through a row pointer.
struct ColumnInfo {
  std::string name;
  unsigned flags = 0;
  std::function<errors::Result<Arg>(const void*)> get;
  std::function<errors::Status(void*, const char*)> read;
  std::function<bool(const void*)> is_zero;
  /// Sets a time stamp member (kCreatedAt, kUpdatedAt, kDeletedAt only).
  std::function<void(void*, timeutil::Time)> set_time;
  /// Sets the member from text (texts and integers only; for owner columns).
  std::function<errors::Status(void*, const std::string&)> set_text;
};

/// What the store needs of a table, without its row type.
class TableBase {
 public:
  explicit TableBase(std::string name);
  virtual ~TableBase() = default;

  const std::string& name() const { return name_; }
  const std::vector<ColumnInfo>& columns() const { return columns_; }
  /// The column, or nullptr when the table has none of that name.
  const ColumnInfo* Find(std::string_view column) const;
  const ColumnInfo* primary_key() const { return Find(pk_); }
  /// The soft-delete column, or nullptr.
  const ColumnInfo* deleted_at() const;
  /// "col1, col2, ...", every column in declaration order.
  const std::string& select_list() const { return select_list_; }

  /// Runs the hooks before an insert (BeforeSave, then BeforeCreate).
  virtual errors::Status RunBeforeCreate(void* row) const = 0;
  /// Runs the hook before an update (BeforeSave).
  virtual errors::Status RunBeforeSave(void* row) const = 0;

 protected:
  void Add(ColumnInfo c);

 private:
  std::string name_, pk_, select_list_;
  std::vector<ColumnInfo> columns_;
};

template <class T>
class Table : public TableBase {
 public:
  explicit Table(std::string name) : TableBase(std::move(name)) {}

  /// Adds the column `name` over `member` (of T or a base of T).
  template <class C, class M>
  Table& Col(std::string name, M C::*member, unsigned flags = 0) {
    static_assert(std::is_base_of_v<C, T>, "the member must belong to the row or its base");
    ColumnInfo c;
    c.name = std::move(name);
    c.flags = flags;
    c.get = [member](const void* row) -> errors::Result<Arg> {
      return Codec<M>::ToArg(static_cast<const T*>(row)->*member);
    };
    c.read = [member](void* row, const char* text) {
      return Codec<M>::Read(text, static_cast<T*>(row)->*member);
    };
    c.is_zero = [member](const void* row) {
      return Codec<M>::IsZero(static_cast<const T*>(row)->*member);
    };
    if constexpr (std::is_same_v<M, timeutil::Time>) {
      c.set_time = [member](void* row, timeutil::Time t) { static_cast<T*>(row)->*member = t; };
    } else if constexpr (std::is_same_v<M, std::optional<timeutil::Time>>) {
      c.set_time = [member](void* row, timeutil::Time t) { static_cast<T*>(row)->*member = t; };
    }
    if constexpr (std::is_same_v<M, std::string> ||
                  (std::is_integral_v<M> && !std::is_same_v<M, bool>)) {
      c.set_text = [member](void* row, const std::string& text) {
        return Codec<M>::Read(text.c_str(), static_cast<T*>(row)->*member);
      };
    }
    Add(std::move(c));
    return *this;
  }

  /// A hook run before every insert and update; its failure stops the write.
  Table& BeforeSave(std::function<errors::Status(T&)> hook) {
    before_save_ = std::move(hook);
    return *this;
  }
  /// A hook run before every insert, after BeforeSave.
  Table& BeforeCreate(std::function<errors::Status(T&)> hook) {
    before_create_ = std::move(hook);
    return *this;
  }

  errors::Status RunBeforeCreate(void* row) const override {
    if (auto st = RunBeforeSave(row); !st.ok()) return st;
    return before_create_ ? before_create_(*static_cast<T*>(row)) : errors::Ok();
  }
  errors::Status RunBeforeSave(void* row) const override {
    return before_save_ ? before_save_(*static_cast<T*>(row)) : errors::Ok();
  }

 private:
  std::function<errors::Status(T&)> before_save_, before_create_;
};

/// Row types name their table through a static `RowTable()`.
template <class T>
concept Row = requires {
  { T::RowTable() } -> std::convertible_to<const TableBase&>;
};

}  // namespace rowstore
