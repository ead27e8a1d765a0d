// The row store: a small layer of our own over libpqxx in place of an ORM.
//
// A `DB` is a cheap value: the shared store (a pool of connections per
// database, safe to use from many threads), an optional transaction, and the
// clauses added so far. Adding a clause returns a new value, as in
//
//   rowstore::DB db = *rowstore::DB::Open(params);
//   models::Environment env;
//   auto st = db.Where("organization_id = ?", {org}).Where("name = ? and region = ?", {n, r})
//                .First(env);
//   if (!st.ok() && rowstore::IsNotFound(st.error())) ...
//
// Rules the store keeps:
// - Values only ever travel as bound parameters. A condition text is a
//   compile-time constant (`SqlText`, sql_text.h) holding "?" placeholders
//   (numbered for PostgreSQL when the statement is built), no quotes,
//   semicolons or comments, and balanced parentheses; its argument count
//   must match.
// - Column names come only from the row's fixed table (`table.h`):
//   conditions by column (`Eq`), orderings and updates are checked against it.
// - Rows with a soft-delete stamp are invisible, and deleting sets the stamp.
// - An update or delete with no condition (neither a key nor a clause) is
//   refused (`ErrMissingWhere`) rather than touching every row; a scope
//   (`Scope`, such as the caller's organisation) narrows it but is no such
//   condition.
// - A pooled connection whose server end has gone (the server restarted or
//   ended the backend) is dropped before a statement is sent on it, and the
//   statement goes on another one or a new one; a statement that was sent
//   is never sent again, and one whose connection is lost while it runs
//   fails with the cause libpq was told.
// - Every statement has a deadline on the client too (the server's
//   statement time-out plus `deadline_margin`, or the caller's deadline,
//   `WithDeadline`, when sooner): then it is cancelled, and when the cancel
//   gets no answer within `cancel_timeout` (a network path that went quiet
//   while the connection stays up) the connection is closed and dropped
//   from the pool. The error says which deadline passed and what was done
//   (`IsDeadlineExceeded`). A deadline already passed fails the operation
//   before a connection is taken. A cancel request may reach the server
//   after its statement ended: a transaction whose statement had one sent
//   cannot go on (the statement fails, its connection is closed, so the
//   server rolls the transaction back, and nothing more is sent on it).
// - A COMMIT, or a statement in autocommit, whose answer never came (its
//   connection closed at the deadline, or lost during a COMMIT) may have
//   taken effect: its error has SQLSTATE 08007 (`IsOutcomeUnknown`), apart
//   from failures, and must not be taken for one (nor the work done again).
// - Database failures keep their SQLSTATE (`SqlState`); "no row" is the
//   distinct `ErrRecordNotFound` (`IsNotFound`).
// - Connection parameters are separate keywords (`ConnParams`), never one
//   formatted string, so a value cannot add keywords of its own.
// - `AddResolver` routes one table to a second database (its own pool).
// Nothing throws: libpqxx's exceptions stop at this layer.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pkg/errors/error.h"
#include "pkg/rowstore/sql_text.h"
#include "pkg/rowstore/table.h"
#include "pkg/rowstore/value.h"

namespace rowstore {

/// libpq connection keywords and values, in order ("host", "port", "user",
/// "password", "dbname", "sslmode", ...), each passed on as it is, and the
/// bounds of the store's waits. A keyword given in `keywords` wins over the
/// one a bound below would add ("connect_timeout", "keepalives", ...).
struct ConnParams {
  std::vector<std::pair<std::string, std::string>> keywords;
  /// Connections kept open at most per database.
  int pool_size = 8;
  /// How long an operation waits for a free connection of a full pool
  /// before it fails.
  std::chrono::milliseconds acquire_timeout{std::chrono::seconds(30)};
  /// How long opening a connection may take (libpq counts whole seconds,
  /// and at least 2).
  std::chrono::seconds connect_timeout{10};
  /// The server's limit on each statement (0: none).
  std::chrono::milliseconds statement_timeout{std::chrono::seconds(60)};
  /// How long past `statement_timeout` the client waits for a statement's
  /// answer before it cancels the statement itself (the server's own
  /// time-out answers first when the path to it works).
  std::chrono::milliseconds deadline_margin{std::chrono::seconds(2)};
  /// How long a statement cancelled at its deadline may take to end before
  /// its connection is closed (and dropped from the pool).
  std::chrono::milliseconds cancel_timeout{std::chrono::seconds(2)};
  /// TCP keepalives, so a peer that vanished is noticed on an idle or
  /// waiting connection: the first probe after `keepalive_idle` of silence,
  /// then every `keepalive_interval`, the connection given up after
  /// `keepalive_count` unanswered ones (none at all when the count is 0).
  std::chrono::seconds keepalive_idle{30};
  std::chrono::seconds keepalive_interval{10};
  int keepalive_count = 3;
};

/// A failure reported by PostgreSQL (or by the connection).
class DbErrorInfo : public errors::Payload {
 public:
  DbErrorInfo(std::string sqlstate, bool not_found, bool invalid_tx, bool deadline = false)
      : sqlstate_(std::move(sqlstate)),
        not_found_(not_found),
        invalid_tx_(invalid_tx),
        deadline_(deadline) {}
  const std::string& sqlstate() const { return sqlstate_; }
  bool not_found() const { return not_found_; }
  bool invalid_transaction() const { return invalid_tx_; }
  bool deadline_exceeded() const { return deadline_; }

 private:
  std::string sqlstate_;
  bool not_found_, invalid_tx_, deadline_;
};

/// "record not found": a first-row query matched nothing.
extern const errors::Error ErrRecordNotFound;
/// "invalid transaction": commit or roll back outside a transaction.
extern const errors::Error ErrInvalidTransaction;
/// "WHERE conditions required": an update or delete limited by neither a
/// key nor a condition.
extern const errors::Error ErrMissingWhere;
bool IsNotFound(const errors::Error& e);
bool IsInvalidTransaction(const errors::Error& e);
/// Whether an operation failed for a deadline: the client's own limit on a
/// statement, or the caller's (`WithDeadline`), before or while it ran.
bool IsDeadlineExceeded(const errors::Error& e);
/// The SQLSTATE of a database error ("23505" for a unique violation), or "".
std::string SqlState(const errors::Error& e);
/// Whether a COMMIT, or a statement in autocommit, ended without its answer:
/// its work may or may not have been committed (SQLSTATE 08007, "transaction
/// resolution unknown"). Such an error may also be `IsDeadlineExceeded`.
bool IsOutcomeUnknown(const errors::Error& e);

/// A condition: text written in the program with "?" placeholders and its
/// arguments, or equality on named columns (checked against the row's table;
/// a NULL argument becomes "IS NULL").
struct Cond {
  SqlText text;
  Args args;
  std::vector<std::pair<std::string, Arg>> eq;

  Cond() = default;
  Cond(SqlText t, Args a = {}) : text(t), args(std::move(a)) {}  // NOLINT
  static Cond Eq(std::vector<std::pair<std::string, Arg>> columns) {
    Cond c;
    c.eq = std::move(columns);
    return c;
  }
  bool empty() const { return text.empty() && eq.empty(); }
};

class Store;
struct TxState;

class DB {
 public:
  /// A handle on no database: every operation fails with "no database".
  DB() = default;
  /// Opens the store (checking one connection) over `params`.
  static errors::Result<DB> Open(const ConnParams& params);

  /// Adds a condition (ignored when empty).
  DB Where(Cond cond) const;
  DB Where(SqlText text, Args args) const { return Where(Cond(text, std::move(args))); }
  /// Adds a scope: a condition every statement keeps, which does not count
  /// as one for the guard of updates and deletes (ignored when empty).
  DB Scope(Cond cond) const;
  /// Orders listings by "column", "column asc" or "column desc".
  DB Order(std::string order) const;
  DB Limit(int64_t n) const;
  DB Offset(int64_t n) const;
  /// Ends every operation of the handle (its wait for a connection and each
  /// statement) by `deadline` at the latest, as a caller's context does; the
  /// sooner of this and the statement's own deadline applies. Opening a
  /// connection keeps its connect time-out.
  DB WithDeadline(std::chrono::steady_clock::time_point deadline) const;
  bool valid() const { return store_ != nullptr; }

  /// The first matching row in primary-key order (limited to the row's own
  /// key when it is set) into `row`; `ErrRecordNotFound` when none.
  template <Row T>
  errors::Status First(T& row) const {
    T found = row;  // `row` changes only on success
    auto st = FirstImpl(T::RowTable(), &found);
    if (st.ok()) row = std::move(found);
    return st;
  }
  /// Every matching row, in the given order (or primary-key order).
  template <Row T>
  errors::Status Find(std::vector<T>& rows) const {
    rows.clear();
    return FindImpl(T::RowTable(), [&]() -> void* { return &rows.emplace_back(); });
  }
  /// The number of matching rows (order, limit and offset are not applied).
  template <Row T>
  errors::Result<int64_t> Count() const {
    return CountImpl(T::RowTable());
  }
  /// Inserts `row` (hooks first, then time stamps) and reads it back with
  /// its assigned key and defaults; gives the number of inserted rows.
  template <Row T>
  errors::Result<int64_t> Create(T& row) const {
    return CreateImpl(T::RowTable(), &row);
  }
  /// The first row matching the clauses, or `row` inserted when none does.
  template <Row T>
  errors::Status FirstOrCreate(T& row) const {
    auto st = First(row);
    if (st.ok() || !IsNotFound(st.error())) return st;
    auto created = Create(row);
    if (!created) return created.error();
    return errors::Ok();
  }
  /// Sets the non-zero members of `row` (and the update stamp) on the row
  /// with its key and the clauses; gives the number of changed rows.
  template <Row T>
  errors::Result<int64_t> Updates(T& row) const {
    return UpdatesImpl(T::RowTable(), &row, "");
  }
  /// Sets one column (and the update stamp) from `row`'s member, on the
  /// rows with its key (when set) and the clauses.
  template <Row T>
  errors::Result<int64_t> UpdateColumn(T& row, const std::string& column) const {
    return UpdatesImpl(T::RowTable(), &row, column);
  }
  /// Deletes (soft, when the table has a stamp) the row with `row`'s key
  /// (when set) and the clauses; gives the number of rows deleted.
  template <Row T>
  errors::Result<int64_t> Delete(const T& row) const {
    return DeleteImpl(T::RowTable(), &row);
  }

  /// Runs trusted SQL written in code (schema set-up, savepoints, tools)
  /// as it is, with "$1"-style parameters when `args` are given; several
  /// statements are allowed without arguments. Gives the affected rows.
  errors::Result<int64_t> Exec(const std::string& sql, const Args& args = {}) const;

  /// A handle on a new transaction (on one pooled connection).
  errors::Result<DB> Begin() const;
  /// Commits; `ErrInvalidTransaction` outside a transaction. When the
  /// COMMIT's answer never came the error is `IsOutcomeUnknown`: the
  /// transaction may have been committed.
  errors::Status Commit() const;
  /// Rolls back; `ErrInvalidTransaction` outside a transaction.
  errors::Status Rollback() const;
  bool InTransaction() const { return tx_ != nullptr; }
  /// Runs `fn` in a transaction (a savepoint inside one): committed when it
  /// succeeds, rolled back when it fails.
  errors::Status Transaction(const std::function<errors::Status(const DB&)>& fn) const;

  /// Sends every operation on `table` to the database of `params` from now
  /// on. Fails when that database cannot be reached or the table is routed
  /// already (the earlier routes stay).
  errors::Status AddResolver(const ConnParams& params, const std::string& table) const;

 private:
  errors::Status FirstImpl(const TableBase& t, void* row) const;
  errors::Status FindImpl(const TableBase& t, const std::function<void*()>& next) const;
  errors::Result<int64_t> CountImpl(const TableBase& t) const;
  errors::Result<int64_t> CreateImpl(const TableBase& t, void* row) const;
  errors::Result<int64_t> UpdatesImpl(const TableBase& t, void* row,
                                      const std::string& only_column) const;
  errors::Result<int64_t> DeleteImpl(const TableBase& t, const void* row) const;
  errors::Status EndTransaction(bool commit) const;

  std::shared_ptr<Store> store_;
  std::shared_ptr<TxState> tx_;
  std::vector<Cond> scopes_;
  std::vector<Cond> conds_;
  std::string order_;
  int64_t limit_ = -1, offset_ = -1;
  std::optional<std::chrono::steady_clock::time_point> deadline_;

  friend class StatementBuilder;
};

}  // namespace rowstore
