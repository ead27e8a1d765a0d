// The generic data-access object of the server's repositories.
//
// `OrmDao<T>` works on one row type `T` (a row-store row with a text
// primary key, such as rows built on repkg::db::BaseModel) over a database
// handle. It scopes every read AND every write to the caller's
// organisation when it has an organisation column: reads add
// "<column> = <caller's org>", writes set the row's organisation from the
// claims (never from the row a caller filled in) and update or delete only
// the caller's rows; a context without an organisation is refused
// ("FVE_005") before the database is read. Failures come back as coded
// errors (repkg/ierror) and most are logged as "Dao Error : ..." on the
// request's logger:
//
//   | failure                              | code    |
//   | create violating a unique constraint | FVE_003 |
//   | create inserting not exactly one row | PE_001  |
//   | update not changing exactly one row  | PE_002 (rolled back: nothing changed) |
//   | delete removing no row               | PE_003  |
//   | look-up finding no row               | FVE_004 |
//   | look-up failing otherwise            | PE_000  |
//   | anything else                        | ISE_001 |
//
// An update or delete limited by neither the row's key nor a condition of
// the caller's is refused with the row store's `ErrMissingWhere` (ISE_001),
// and nothing changes: the organisation scope narrows it, but is no
// condition of the caller's.
//
//   internal::core::OrmDao<WorkflowRun> dao(repkg::db::ServerDB(), "WorkflowRun",
//   "organization_id"); auto run = dao.FindById(*ctx, id); internal::core::Pagination page{.Limit =
//   10}; auto listed = dao.FindWithPagination(*ctx, page, {"status = ?", {"Running"}});
//
// The object keeps no state between calls; a transaction handle (from
// `DB().Begin()`) belongs to one request and makes Commit and Rollback
// meaningful.
#pragma once

#include <fmt/format.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "internal/core/context.h"
#include "internal/core/pagination.h"
#include "pkg/rowstore/db.h"
#include "repkg/ierror/ierror.h"

namespace internal::core {

template <class T>
class IDao {
 public:
  virtual ~IDao() = default;
  virtual errors::Status Create(ITessaryContext& ctx, T& row) = 0;
  virtual rowstore::DB DB() = 0;
  virtual errors::Status Delete(ITessaryContext& ctx, T& row, const rowstore::Cond& cond = {}) = 0;
  virtual errors::Result<std::shared_ptr<std::vector<T>>> Find(ITessaryContext& ctx,
                                                               const rowstore::Cond& cond = {}) = 0;
  virtual errors::Result<std::shared_ptr<T>> FindById(ITessaryContext& ctx,
                                                      const std::string& id) = 0;
  virtual errors::Result<std::shared_ptr<T>> FindFirst(ITessaryContext& ctx,
                                                       const rowstore::Cond& cond = {}) = 0;
  virtual errors::Result<std::shared_ptr<PaginatedT<T>>> FindWithPagination(
      ITessaryContext& ctx, Pagination& page, const rowstore::Cond& cond = {}) = 0;
  virtual errors::Status FirstOrCreate(ITessaryContext& ctx, T& row,
                                       const rowstore::Cond& cond = {}) = 0;
  virtual std::string GetPublicName() = 0;
  virtual errors::Status Update(ITessaryContext& ctx, T& row, const rowstore::Cond& cond = {}) = 0;
};

namespace dao_detail {
/// The error for a context without an organisation.
errors::Error NoOrganisation(const std::string& public_name);
/// A condition in log lines.
std::string Describe(const rowstore::Cond& cond);
/// Logs "Dao Error : <err>" on the request's logger and passes `err` on.
errors::Error Logged(ITessaryContext& ctx, errors::Error err);
/// The ordering of a sort text when it names a column of `table`.
errors::Result<std::string> CheckedSort(const rowstore::TableBase& table, const std::string& sort);
/// `db` bounded by the caller's deadline, when the context has one: the wait
/// for a connection and each statement end by then at the latest.
rowstore::DB WithCallerDeadline(const rowstore::DB& db, const ITessaryContext& ctx);
}  // namespace dao_detail

template <class T>
class OrmDao : public IDao<T> {
  rowstore::DB db_;  // first, as the constructor fills it

 public:
  OrmDao(rowstore::DB db, std::string public_name, std::string org_column, bool can_cache = false)
      : db_(std::move(db)),
        PublicName(std::move(public_name)),
        OrgColumn(std::move(org_column)),
        CanCache(can_cache) {}

  errors::Status Create(ITessaryContext& ctx, T& row) override {
    if (auto st = Own(ctx, row); !st.ok()) return st;
    auto n = dao_detail::WithCallerDeadline(db_, ctx).Create(row);
    if (!n) {
      if (rowstore::SqlState(n.error()) == "23505") {
        return dao_detail::Logged(
            ctx, repkg::ierror::New(n.error(), "record details voilate unique condition",
                                    repkg::ierror::FVE_003));
      }
      return dao_detail::Logged(
          ctx, repkg::ierror::WrapWithMessage(n.error(), Text("failed to create [{}] record")));
    }
    if (*n != 1) {
      return dao_detail::Logged(
          ctx, repkg::ierror::WrapWithCode(errors::Error(Text("failed to create [{}] record")),
                                           repkg::ierror::PE_001));
    }
    return errors::Ok();
  }

  rowstore::DB DB() override { return db_; }

  errors::Status Delete(ITessaryContext& ctx, T& row, const rowstore::Cond& cond = {}) override {
    auto scoped = GetOI(ctx);
    if (!scoped) return scoped.error();
    auto n = scoped->Where(cond).Delete(row);
    if (!n) {
      return dao_detail::Logged(
          ctx, repkg::ierror::WrapWithMessage(n.error(), Text("failed to delete [{}] record")));
    }
    if (*n < 1) {
      return dao_detail::Logged(
          ctx, repkg::ierror::WrapWithCode(errors::Error(Text("failed to delete [{}] record")),
                                           repkg::ierror::PE_003));
    }
    return errors::Ok();
  }

  errors::Result<std::shared_ptr<std::vector<T>>> Find(ITessaryContext& ctx,
                                                       const rowstore::Cond& cond = {}) override {
    auto scoped = GetOI(ctx);
    if (!scoped) return scoped.error();
    auto rows = std::make_shared<std::vector<T>>();
    auto st = scoped->Where(cond).Find(*rows);
    if (!st.ok()) {
      return dao_detail::Logged(
          ctx, repkg::ierror::WrapWithMessage(st.error(), Text("failed to find [{}] records")));
    }
    return rows;
  }

  errors::Result<std::shared_ptr<T>> FindById(ITessaryContext& ctx,
                                              const std::string& id) override {
    auto found = First(ctx, rowstore::Cond::Eq({{ModelInstance.PrimaryKey(), id}}),
                       Text("failed to find [{}] for given identifier"));
    if (!found) return dao_detail::Logged(ctx, found.error());
    return found;
  }

  errors::Result<std::shared_ptr<T>> FindFirst(ITessaryContext& ctx,
                                               const rowstore::Cond& cond = {}) override {
    return First(ctx, cond, Text("failed to find [{}] record "));
  }

  errors::Result<std::shared_ptr<PaginatedT<T>>> FindWithPagination(
      ITessaryContext& ctx, Pagination& page, const rowstore::Cond& cond = {}) override {
    auto result = std::make_shared<PaginatedT<T>>();
    auto scoped = GetOI(ctx);
    if (!scoped) return scoped.error();
    rowstore::DB matching = scoped->Where(cond);
    // The count honours the caller's condition, so the page figures
    // describe the rows the listing reads.
    auto count = matching.template Count<T>();
    if (!count) {
      return dao_detail::Logged(
          ctx, repkg::ierror::WrapWithMessage(count.error(), Text("failed to find [{}] records")));
    }
    page.TotalRows = *count;
    int limit = page.GetLimit();
    page.TotalPages = static_cast<int>(std::ceil(static_cast<double>(*count) / limit));
    auto order = dao_detail::CheckedSort(T::RowTable(), page.GetSort());
    if (!order) {
      return dao_detail::Logged(ctx,
                                repkg::ierror::WrapWithCode(order.error(), repkg::ierror::IVE_002));
    }
    auto st = matching.Offset(page.GetOffset()).Limit(limit).Order(*order).Find(*result->Items);
    if (!st.ok()) {
      return dao_detail::Logged(
          ctx, repkg::ierror::WrapWithMessage(st.error(), Text("failed to find [{}] records")));
    }
    result->PerPage = static_cast<uint64_t>(limit);
    result->Page = static_cast<uint64_t>(page.GetPage());
    result->TotalRows = static_cast<uint64_t>(page.TotalRows);
    result->TotalPages = static_cast<uint64_t>(page.TotalPages);
    const int64_t next = static_cast<int64_t>(page.Page) + 1;
    result->Next = next > page.TotalPages ? 0 : static_cast<uint64_t>(next);
    return result;
  }

  errors::Status FirstOrCreate(ITessaryContext& ctx, T& row,
                               const rowstore::Cond& cond = {}) override {
    if (auto st = Own(ctx, row); !st.ok()) return st;
    auto scoped = GetOI(ctx);
    if (!scoped) return scoped.error();
    auto st = scoped->Where(cond).FirstOrCreate(row);
    if (!st.ok()) {
      return dao_detail::Logged(ctx, repkg::ierror::WrapWithMessage(
                                         st.error(), Text("failed to first/create [{}] record")));
    }
    return errors::Ok();
  }

  std::string GetPublicName() override { return PublicName; }

  errors::Status Update(ITessaryContext& ctx, T& row, const rowstore::Cond& cond = {}) override {
    if (auto st = Own(ctx, row); !st.ok()) return st;
    auto scoped = GetOI(ctx);
    if (!scoped) return scoped.error();
    // The row count is checked inside a transaction (a savepoint on a
    // transaction handle) that is rolled back when it is not exactly one,
    // so a failed update changes nothing.
    int64_t changed = 0;
    errors::Status failure;
    auto st = dao_detail::WithCallerDeadline(db_, ctx).Transaction(
        [&](const rowstore::DB& tx) -> errors::Status {
          rowstore::DB in_tx = tx.Scope(ScopeCond(ctx)).Where(cond);
          auto n = in_tx.Updates(row);
          if (!n) {
            failure = dao_detail::Logged(ctx, repkg::ierror::WrapWithMessage(
                                                  n.error(), Text("failed to update [{}] record")));
            return failure;
          }
          changed = *n;
          if (changed != 1) {
            failure = repkg::ierror::WrapWithCode(
                errors::Error(Text("failed to update [{}] record")), repkg::ierror::PE_002);
            ctx.Logger()->Errorf(fmt::format("Dao Error : [{}] [{}] [{}]", changed,
                                             dao_detail::Describe(cond),
                                             failure.error().Message()));
            return failure;
          }
          return errors::Ok();
        });
    if (!failure.ok()) return failure;
    if (!st.ok()) {
      return dao_detail::Logged(
          ctx, repkg::ierror::WrapWithMessage(st.error(), Text("failed to update [{}] record")));
    }
    return errors::Ok();
  }

  errors::Status Commit(ITessaryContext& ctx) {
    auto st = db_.Commit();
    if (st.ok()) return st;
    return dao_detail::Logged(
        ctx, repkg::ierror::WrapWithMessage(st.error(), Text("failed to commit [{}] transaction")));
  }

  errors::Status Rollback(ITessaryContext& ctx) {
    auto st = db_.Rollback();
    if (st.ok() || rowstore::IsInvalidTransaction(st.error())) return errors::Ok();
    return dao_detail::Logged(ctx, repkg::ierror::WrapWithMessage(
                                       st.error(), Text("failed to rollback [{}] transaction")));
  }

  /// The handle scoped to the caller's organisation (the handle itself
  /// without an organisation column), bounded by the caller's deadline; refused without an
  /// organisation. The scope is no condition of the caller's: an update or delete with neither a
  /// key nor a condition is still refused by the row store.
  errors::Result<rowstore::DB> GetOI(ITessaryContext& ctx) {
    rowstore::DB db = dao_detail::WithCallerDeadline(db_, ctx);
    if (OrgColumn.empty()) return db;
    if (ctx.GetOrgId().empty()) return dao_detail::NoOrganisation(PublicName);
    return db.Scope(ScopeCond(ctx));
  }

  T ModelInstance{};
  std::string PublicName;
  std::string OrgColumn;
  bool CanCache = false;

 private:
  std::string Text(const char* pattern) const {
    return fmt::format(fmt::runtime(pattern), PublicName);
  }

  rowstore::Cond ScopeCond(ITessaryContext& ctx) const {
    if (OrgColumn.empty()) return {};
    // The column is checked against the row's table, the id bound.
    return rowstore::Cond::Eq({{OrgColumn, ctx.GetOrgId()}});
  }

  // Writes carry the caller's organisation, whatever the row held.
  errors::Status Own(ITessaryContext& ctx, T& row) {
    if (OrgColumn.empty()) return errors::Ok();
    if (ctx.GetOrgId().empty()) return dao_detail::NoOrganisation(PublicName);
    const rowstore::ColumnInfo* col = T::RowTable().Find(OrgColumn);
    if (col == nullptr || !col->set_text) {
      return errors::Error("[" + PublicName + "] has no text column " + OrgColumn);
    }
    return col->set_text(&row, ctx.GetOrgId());
  }

  errors::Result<std::shared_ptr<T>> First(ITessaryContext& ctx, const rowstore::Cond& cond,
                                           const std::string& text) {
    auto scoped = GetOI(ctx);
    if (!scoped) return scoped.error();
    auto row = std::make_shared<T>();
    auto st = scoped->Where(cond).First(*row);
    if (!st.ok()) {
      return repkg::ierror::New(
          st.error(), text,
          rowstore::IsNotFound(st.error()) ? repkg::ierror::FVE_004 : repkg::ierror::PE_000);
    }
    return row;
  }
};

}  // namespace internal::core
